// Request building, the dial loop and the reading of the daemon's answer. The HTTP exchange
// itself is in http.cc.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "client/client.h"
#include "util/fd.h"
#include "util/file.h"
#include "util/json.h"
#include "util/path.h"
#include "util/quote.h"
#include "util/text.h"
#include "util/utf8.h"

namespace hotmend::client {

namespace {

// How long is left before deadline, at least 1 ms while any is (0 means no time limit to the
// system); zero once it has passed.
std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::milliseconds(0);
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

Result<Conn> dialDefault(const Deadline& deadline, const std::string& network,
                         const std::string& address) {
  if (network != "unix") {
    return Fail(Errorf("dial {} {}: unknown network {}", network, address, network));
  }
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (address.size() >= sizeof(sa.sun_path)) {
    return Fail(Errorf("dial unix {}: connect: socket path too long", address));
  }
  std::memcpy(sa.sun_path, address.data(), address.size());
  Conn conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (conn.fd() < 0) {
    return Fail(Errorf("dial unix {}: socket: {}", address, SystemReason(errno)));
  }
  if (deadline) {
    // A daemon that does not accept fills its listen queue, and connecting then waits for room:
    // with a deadline, only until then (the kernel's send timeout bounds a Unix connect).
    std::chrono::milliseconds left = timeLeft(*deadline);
    if (left.count() == 0) return Fail(Errorf("dial unix {}: timed out", address));
    timeval tv{static_cast<time_t>(left.count() / 1000),
               static_cast<suseconds_t>(left.count() % 1000 * 1000)};
    ::setsockopt(conn.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  }
  if (::connect(conn.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
    int err = errno;
    if (err == EINTR || err == EINPROGRESS) {
      // The connection goes on in the background: wait for its outcome.
      pollfd p{conn.fd(), POLLOUT, 0};
      RetryOnEintr([&] { return ::poll(&p, 1, -1); });
      socklen_t len = sizeof(err);
      if (::getsockopt(conn.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    if (err != 0) return Fail(Errorf("dial unix {}: connect: {}", address, SystemReason(err)));
  }
  if (deadline) {
    timeval none{};  // the exchange keeps the deadline itself
    ::setsockopt(conn.fd(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
  }
  return conn;
}

Result<bool> isTerminalDefault() {
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0) {
    return Fail(Errorf("fstat /dev/stdout: {}", SystemReason(errno)));
  }
  return S_ISCHR(st.st_mode);
}

// Bytes that the form encoding leaves as they are.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void appendFormEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

bool isTokenChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The most of a refusal's body its message keeps. A refusal may carry up to the answer's limit,
// and its message is printed, wrapped and put on a monitoring plugin's one line (which the
// common monitoring systems cut at 8 KiB); a daemon's own refusals are one short sentence.
constexpr size_t kRefusalMessageMax = 4096;

// The message of a refusal: its body without the surrounding blanks, cut after
// kRefusalMessageMax bytes (never inside a character), with the count of the bytes left out. Only
// the part kept is copied.
std::string refusalMessage(std::string body) {
  std::string_view text = TrimSpace(body);
  if (text.size() <= kRefusalMessageMax) {
    if (text.size() == body.size()) return body;
    return std::string(text);
  }
  size_t cut = kRefusalMessageMax;
  // Back to the start of a character the cut would split; bytes that are no UTF-8 are cut where
  // they stand.
  for (size_t p = cut; p > 0 && p + 3 > cut;) {
    --p;
    if (utf8::IsContinuation(text[p])) continue;
    char32_t r;
    size_t len = utf8::Decode(text, p, r);
    if (len > 0 && p + len > cut) cut = p;
    break;
  }
  const size_t left = text.size() - cut;
  return fmt::format("{} [... {} more byte{}]", text.substr(0, cut), left, left == 1 ? "" : "s");
}

}  // namespace

std::function<Result<Conn>(const Deadline&, const std::string&, const std::string&)>
    netDialContext = dialDefault;
std::function<bool()> isRoot = [] { return ::geteuid() == 0; };
std::function<Result<bool>()> isTerminal = isTerminalDefault;
std::function<void(std::chrono::milliseconds)> dialSleep = [](std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
};

const Error errNeedSudo("please re-run using sudo");
const Error ErrUndecodableAnswer("the daemon's answer cannot be read");

std::string_view HttpRequest::urlWithoutQuery() const {
  std::string_view u = url;
  return u.substr(0, u.find('?'));
}

Result<HttpRequest> httpRequest(const apiCall& call, const std::string& serverURL) {
  std::string_view base = serverURL;
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string_view endpoint = call.endpoint;
  if (!endpoint.empty() && endpoint.front() == '/') endpoint.remove_prefix(1);

  HttpRequest req;
  req.method = call.method;
  req.url.reserve(base.size() + 1 + endpoint.size());
  req.url.append(base).append("/").append(endpoint);

  if (req.method.empty()) return Fail(Errorf("invalid method {}", Quote(req.method)));
  for (unsigned char c : req.method) {
    if (!isTokenChar(c)) return Fail(Errorf("invalid method {}", Quote(req.method)));
  }
  for (unsigned char c : req.url) {
    if (c <= 0x20 || c == 0x7f) {
      return Fail(Errorf("parse {}: invalid character in URL", Quote(req.url)));
    }
  }
  static constexpr std::string_view kScheme = "http://";
  if (!req.url.starts_with(kScheme)) {
    return Fail(Errorf("parse {}: unsupported address, want {}host/path", Quote(req.url), kScheme));
  }
  std::string_view afterScheme = std::string_view(req.url).substr(kScheme.size());
  size_t pathStart = afterScheme.find_first_of("/?#");
  req.host = afterScheme.substr(0, pathStart);
  if (req.host.empty()) return Fail(Errorf("parse {}: no host in URL", Quote(req.url)));
  std::string_view path =
      pathStart == std::string_view::npos ? std::string_view() : afterScheme.substr(pathStart);
  path = path.substr(0, path.find('#'));

  if (call.args && !call.args->empty()) {
    std::string query;
    for (const auto& [name, value] : *call.args) {  // std::map: names in byte order
      if (!query.empty()) query += '&';
      appendFormEscaped(query, name);
      query += '=';
      appendFormEscaped(query, value);
    }
    // The encoded arguments replace any query the address had.
    path = path.substr(0, path.find('?'));
    size_t q = req.url.find('?');
    if (q != std::string::npos) req.url.resize(q);
    req.target.assign(path.empty() ? "/" : path).append("?").append(query);
    req.url.append("?").append(query);
  } else {
    req.target = path.empty() ? "/" : path;
  }

  if (call.jsonBody) {
    // Nothing beyond what JSON needs is escaped; a bad byte would make the document invalid.
    static constexpr JSONStringStyle kStyle{
        .escapeHTML = false, .escapeLineSeparators = false, .badByteAsEscape = true};
    std::string body = "{";
    for (const auto& [key, value] : *call.jsonBody) {
      if (body.size() > 1) body += ',';
      AppendJSONString(body, key, kStyle);
      body += ':';
      AppendJSONString(body, value, kStyle);
    }
    body += '}';
    req.body = std::move(body);
  }
  return req;
}

Result<HttpResponse> send(const std::string& socketPath, const HttpRequest& request,
                          const Deadline& deadline) {
  HttpClient client;
  client.socketPath = socketPath;
  client.deadline = deadline;
  // The connection factory ignores the address of the request: every connection goes to the
  // socket. Only connecting is retried; the daemon may still be starting up.
  client.dial = [socketPath, deadline]() -> Result<Conn> {
    Error last;
    for (int i = 0; i < 10; ++i) {
      if (deadline && timeLeft(*deadline).count() == 0) {
        if (!last) return Fail(Errorf("dial unix {}: timed out", socketPath));
        return Fail(Wrapf(last, "{} (gave up at the time limit)", last));
      }
      Result<Conn> conn = netDialContext(deadline, "unix", socketPath);
      if (conn) return conn;
      last = std::move(conn.error());
      std::chrono::milliseconds pause(100 * i);
      if (deadline) pause = std::min(pause, timeLeft(*deadline));
      dialSleep(pause);
    }
    return Fail(last);
  };
  return clientDo(client, request);
}

Result<std::string> Client::send(const apiCall& call) const {
  Result<HttpRequest> req = httpRequest(call, serverURL);
  if (!req) return Fail(Wrapf(req.error(), "couldn't format new request: {}", req.error()));
  Result<HttpResponse> resp = client::send(call.public_ ? pubSock : privSock, *req, deadline);
  if (!resp) return Fail(Wrapf(resp.error(), "connection to the daemon failed: {}", resp.error()));
  // A refusal's message is its body as far as it arrived, unless it passed the answer's limit.
  if (resp->bodyError && (resp->status == 200 || As<TooLarge>(resp->bodyError))) {
    return Fail(Wrapf(resp->bodyError, "couldn't read body from result: {}", resp->bodyError));
  }
  if (resp->status == 200) return std::move(resp->body);
  return Fail(Error(refusalMessage(std::move(resp->body))));
}

Error Client::DaemonError() {
  Result<std::string> contents = ReadPath(errFile);
  if (!contents) {
    const SystemFailure* failure = As<SystemFailure>(contents.error());
    if (failure && failure->errnum == ENOENT) return Error();
    return contents.error();
  }
  return Errorf("hotmendd error: {}", *contents);
}

Client New(const std::string& dataDir) {
  Client c;
  c.serverURL = "http://127.0.0.1";
  c.pubSock = JoinPath(dataDir, "hotmendd.sock");
  c.privSock = JoinPath(dataDir, "hotmendd-priv.sock");
  c.errFile = JoinPath(dataDir, "hotmendd.err");
  return c;
}

}  // namespace hotmend::client
