/*
 * Serves HTTP/1.1 over two Unix-domain stream sockets on a single io_context. Server::Listen
 * clears stale socket files, binds the private socket with mode 0600 and the public one with 0666,
 * and starts an accept loop on each. Each accepted connection gets the peer's uid from SO_PEERCRED
 * and becomes a Session. A Session reads one request with a fresh parser, asks the Daemon for a
 * delay and then a Response, writes it, and loops while keep-alive holds. Each pending handler
 * captures shared_from_this, so a session lives exactly as long as it has work queued; Connection
 * runs the same Session over a given descriptor on its own io_context, driven by Poll.
 */
#include "sim/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace hotmend::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Local = asio::local::stream_protocol;
using Stream = beast::basic_stream<Local, asio::any_io_executor, beast::unlimited_rate_policy>;

// The daemon and the options are held by reference and must outlive the session: for Server they
// are members of Impl, for Connection the options live in Connection::Impl.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Local::socket socket, bool privateSocket, std::optional<uid_t> peerUid, Daemon& daemon,
          const ServerOptions& options)
      : stream_(std::move(socket)),
        delay_(stream_.get_executor()),
        privateSocket_(privateSocket),
        peerUid_(peerUid),
        daemon_(daemon),
        options_(options) {}

  void Start() { Next(); }

 private:
  // A beast request_parser handles one message, so each request gets a new one, with the body
  // limit set before any bytes reach it. buffer_ is kept across requests, so bytes already read
  // past the previous request are parsed next.
  void Next() {
    parser_.emplace();
    parser_->body_limit(options_.bodyLimit);
    Read();
  }

  // Reads piece by piece so that the time limit counts silence, not the length of the request.
  void Read() {
    // The timer restarts on every read, so a client that keeps sending bytes is never cut off,
    // while one silent for idleTimeout gets beast::error::timeout in OnRead.
    stream_.expires_after(options_.idleTimeout);
    http::async_read_some(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    // These end the connection with no answer: the peer closed, went silent, or the operation was
    // cancelled by Close. A request cut off mid-message gives a different error and is answered
    // 400 below.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
      return Close();
    }
    // Checked before the general case so that an oversized body gets 413 naming the limit rather
    // than 400.
    if (ec == http::error::body_limit) {
      return Refuse(
          413, fmt::format("request body too large: the limit is {} bytes", options_.bodyLimit));
    }
    if (ec == http::error::header_limit) return Refuse(431, "request header too large");
    if (ec) return Refuse(400, fmt::format("malformed request: {}", ec.message()));
    // async_read_some can complete before the whole message is in; keep reading, which restarts
    // the idle timer.
    if (!parser_->is_done()) return Read();

    http::request<http::string_body>& msg = parser_->get();
    // Stored on the session because Answer needs them after the request has been taken apart;
    // Refuse overwrites both.
    keepAlive_ = msg.keep_alive();
    head_ = msg.method() == http::verb::head;
    // Request owns its strings, so it stays valid inside the delayed handler that captures it
    // below.
    Request req{std::string(msg.method_string()), std::string(msg.target()), std::move(msg.body()),
                privateSocket_, peerUid_};
    // No idle limit while the daemon prepares the answer, so a long delay is not taken for client
    // silence; Answer sets the limit again for the write.
    stream_.expires_never();
    std::chrono::milliseconds delay = daemon_.DelayFor(req);
    // With a zero delay the answer is written at once on this call chain, without the timer.
    if (delay.count() == 0) return Answer(daemon_.Handle(req));
    delay_.expires_after(delay);
    // If the wait fails, nothing is written and nothing else is queued, so the session is released
    // along with this handler.
    delay_.async_wait([self = shared_from_this(), req = std::move(req)](beast::error_code ec) {
      if (!ec) self->Answer(self->daemon_.Handle(req));
    });
  }

  void Refuse(int status, std::string message) {
    // A refusal always closes the connection after the answer and always carries the error text as
    // body, even for HEAD.
    keepAlive_ = false;
    head_ = false;
    Answer(Response{status, std::move(message) + "\n"});
  }

  void Answer(Response r) {
    // Reset each time so fields of the previous answer on a kept-alive connection do not carry
    // over.
    res_ = {};
    res_.version(11);
    res_.result(static_cast<unsigned>(r.status));
    res_.set(http::field::content_type, r.contentType);
    if (!r.allow.empty()) res_.set(http::field::allow, r.allow);
    res_.body() = std::move(r.body);
    res_.keep_alive(keepAlive_);
    // prepare_payload sets Content-Length from the body, so it must run before the HEAD body is
    // cleared below.
    res_.prepare_payload();
    // An answer to HEAD says how long the body would be but does not carry it: a body sent
    // anyway would be read as the start of the next answer.
    if (head_) res_.body().clear();
    // The write gets the same idle limit, so a client that stops reading is dropped too.
    stream_.expires_after(options_.idleTimeout);
    http::async_write(stream_, res_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        // keep_alive here reflects the request and any Refuse; when it holds, the
                        // loop goes back to Next for another request on the same connection.
                        if (ec || !self->res_.keep_alive()) return self->Close();
                        self->Next();
                      });
  }

  void Close() {
    beast::error_code ignored;
    // Shutting down the sending side first gives the peer an orderly end of stream after the last
    // answer; errors are ignored because the peer may already be gone.
    stream_.socket().shutdown(Local::socket::shutdown_send, ignored);
    stream_.close();
  }

  Stream stream_;
  // Used only for the daemon's per-request delay, separate from the stream's own idle timer.
  asio::steady_timer delay_;
  beast::flat_buffer buffer_;
  // Optional so Next can build a new parser in place for each request.
  std::optional<http::request_parser<http::string_body>> parser_;
  // A member because async_write reads it until its handler runs.
  http::response<http::string_body> res_;
  bool keepAlive_ = false;
  bool head_ = false;
  bool privateSocket_;
  std::optional<uid_t> peerUid_;
  Daemon& daemon_;
  const ServerOptions& options_;
};

// Makes path free for a new socket: a socket file that no longer accepts is left over and goes.
Error ClearSocketPath(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // No file at the path: nothing to clear.
    if (errno == ENOENT) return Error();
    return Errorf("cannot examine {}: {}", path, std::strerror(errno));
  }
  // Anything other than a socket is left untouched and refused.
  if (!S_ISSOCK(st.st_mode)) return Errorf("{} exists and is not a socket", path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errorf("cannot make a socket: {}", std::strerror(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the terminating NUL too; it fits because Bind, the only caller, checks the length
  // first.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A successful connect means a listener still owns the file; a failed one marks it as left over
  // and it is unlinked.
  bool live = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  if (live) return Errorf("another daemon is listening on {}", path);
  if (unlink(path.c_str()) != 0) {
    return Errorf("cannot remove the stale socket {}: {}", path, std::strerror(errno));
  }
  return Error();
}

// Joins without doubling the slash: both "/run/x/" and "/run/x" with "a.sock" give
// "/run/x/a.sock"; an empty dir gives the bare name, relative to the working directory.
std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
}

}  // namespace

// io is declared first, so it is built before pub, priv and signals, which are made from it, and
// destroyed after them.
struct Server::Impl {
  Impl(Daemon& d, ServerOptions o) : daemon(d), options(o), pub(io), priv(io), signals(io) {}

  // Binds one socket with the given mode. The file takes its mode at bind, from the umask: set
  // by path afterwards, the mode would go to whatever stood at the path by then (a symlink swapped
  // in for the socket, to a file of root's).
  Error Bind(Local::acceptor& acceptor, const std::string& path, mode_t mode) {
    // Checked before ClearSocketPath, which copies the path with its NUL into sun_path.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      return Errorf("socket path too long: {}", path);
    }
    if (Error err = ClearSocketPath(path)) return err;
    beast::error_code ec;
    acceptor.open(Local(), ec);
    if (ec) return Errorf("cannot make a socket: {}", ec.message());
    // umask(~mode & 0777) masks exactly the bits not in mode: 0600 gives 0177 and 0666 gives 0111,
    // so the socket gets mode whatever the process umask was.
    mode_t old = umask(~mode & 0777);
    acceptor.bind(Local::endpoint(path), ec);
    // Restored right away, whether bind failed or not, so later files made by the process are
    // unaffected.
    umask(old);
    if (ec) return Errorf("cannot bind {}: {}", path, ec.message());
    // Recorded as soon as the file exists and before listen, so the destructor removes it even if
    // listen fails.
    bound.push_back(path);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Errorf("cannot listen on {}: {}", path, ec.message());
    return Error();
  }

  void Accept(Local::acceptor& acceptor, bool privateSocket) {
    acceptor.async_accept([this, &acceptor, privateSocket](beast::error_code ec,
                                                           Local::socket socket) {
      // Cancellation or a closed acceptor ends the loop for good, since nothing re-arms it.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors, say: try again shortly rather than spin.
        std::fprintf(stderr, "hotmendd-sim: accept: %s\n", ec.message().c_str());
        // The timer is captured in its own handler so it lives until the wait completes.
        auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(100));
        timer->async_wait([this, &acceptor, privateSocket, timer](beast::error_code) {
          Accept(acceptor, privateSocket);
        });
        return;
      }
      // Both sockets need the peer: the private one serves only root, the public one shows
      // proxy passwords only to root.
      std::optional<uid_t> uid;
      ucred cred{};
      socklen_t len = sizeof cred;
      // If the credentials cannot be read, uid stays empty and the daemon sees no peer uid.
      if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        uid = cred.uid;
      }
      // The session is kept alive by its own pending read, not by this temporary pointer.
      std::make_shared<Session>(std::move(socket), privateSocket, uid, daemon, options)->Start();
      // Re-armed once on every path that does not end the loop, so each acceptor has one accept
      // pending at a time.
      Accept(acceptor, privateSocket);
    });
  }

  // The hint of 1 matches Run, which drives io on one thread only.
  asio::io_context io{1};
  Daemon& daemon;
  ServerOptions options;
  Local::acceptor pub;
  Local::acceptor priv;
  asio::signal_set signals;
  std::string pubPath;
  std::string privPath;
  // Socket files this server created; the destructor unlinks each.
  std::vector<std::string> bound;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The acceptors are closed before their files are unlinked, so no connection is accepted on a path
// that is gone.
Server::~Server() {
  beast::error_code ignored;
  impl_->pub.close(ignored);
  impl_->priv.close(ignored);
  for (const std::string& path : impl_->bound) unlink(path.c_str());
}

Result<std::unique_ptr<Server>> Server::Listen(const std::string& dataDir, Daemon& daemon,
                                               ServerOptions options) {
  try {
    auto impl = std::make_unique<Impl>(daemon, options);
    // Owned from here on, so that a failure below still removes what was bound.
    std::unique_ptr<Server> server(new Server(std::move(impl)));
    Impl& s = *server->impl_;
    s.pubPath = Join(dataDir, "hotmendd.sock");
    s.privPath = Join(dataDir, "hotmendd-priv.sock");
    // Stopping io makes io.stopped() true, which ends the loop in Run.
    if (options.stopOnSignals) {
      s.signals.add(SIGTERM);
      s.signals.add(SIGINT);
      s.signals.async_wait([&s](beast::error_code ec, int) {
        if (!ec) s.io.stop();
      });
    }
    if (Error err = s.Bind(s.priv, s.privPath, 0600)) return Fail(err);
    if (Error err = s.Bind(s.pub, s.pubPath, 0666)) return Fail(err);
    // Accepting starts only after both binds succeeded; the handlers run once Run drives io.
    s.Accept(s.pub, false);
    s.Accept(s.priv, true);
    return server;
  } catch (const std::exception& e) {
    // Any exception during setup becomes an error result instead of leaving Listen.
    return Fail(Errorf("cannot start serving in {}: {}", dataDir, e.what()));
  }
}

void Server::Run() {
  // io.run returns when stopped, when no work is left (which also marks it stopped), or when a
  // handler throws; only in the last case does the loop run it again.
  while (!impl_->io.stopped()) {
    try {
      impl_->io.run();
    } catch (const std::exception& e) {
      // One connection's failure must not end the daemon.
      std::fprintf(stderr, "hotmendd-sim: %s\n", e.what());
    }
  }
}

// io_context::stop may be called from another thread; the tests call it from the main thread while
// Run runs on another.
void Server::Stop() { impl_->io.stop(); }

// Holds the options by value so the Session's reference to them stays valid as long as the
// Connection.
struct Connection::Impl {
  explicit Impl(ServerOptions o) : options(o) {}
  ServerOptions options;
  asio::io_context io{1};
};

Connection::Connection(int fd, bool privateSocket, std::optional<uid_t> peerUid, Daemon& daemon,
                       ServerOptions options)
    : impl_(std::make_unique<Impl>(options)) {
  // The socket takes ownership of fd and closes it when the session ends.
  Local::socket socket(impl_->io, Local(), fd);
  // Only the first read is queued here; nothing runs until Poll.
  std::make_shared<Session>(std::move(socket), privateSocket, peerUid, daemon, impl_->options)
      ->Start();
}

Connection::~Connection() = default;

bool Connection::Poll() {
  // poll runs only handlers that are ready and never blocks; once no work is left the context
  // counts as stopped and Poll returns false.
  impl_->io.poll();
  return !impl_->io.stopped();
}

const std::string& Server::publicSocket() const { return impl_->pubPath; }
const std::string& Server::privateSocket() const { return impl_->privPath; }

}  // namespace hotmend::sim
