// The HTTP answer reader on any bytes served on a socket pair. The first input byte picks the
// mode: raw bytes as they come, or a well-formed answer built from the rest (status, framing by
// length or by chunks of varying size) whose body must come back exactly. The reader either
// gives an answer or an error; it never crashes, never hangs once the peer has closed, and
// closes its connection.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "client/client.h"
#include "fuzz_check.h"
#include "util/fd.h"

namespace {

using hotmend::client::Conn;
using hotmend::client::HttpClient;
using hotmend::client::HttpRequest;

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n =
        hotmend::RetryOnEintr([&] { return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
    if (n <= 0) return;  // the reader has gone
    data.remove_prefix(static_cast<size_t>(n));
  }
}

struct Built {
  std::string wire;
  int status;
  std::string body;
};

// A valid answer: status and framing from the first bytes, the body from the rest.
Built buildAnswer(std::string_view in) {
  auto take = [&]() -> uint8_t {
    if (in.empty()) return 0;
    uint8_t c = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    return c;
  };
  Built b;
  b.status = 200 + (take() % 4) * 100 + take() % 10;   // 200..509
  if (b.status == 204 || b.status == 304) ++b.status;  // these never carry a body
  const bool chunked = take() & 1;
  const size_t chunk = 1 + take();
  b.body = in;
  b.wire = fmt::format("HTTP/1.1 {} Whatever\r\nServer: test\r\n", b.status);
  if (!chunked) {
    b.wire += fmt::format("Content-Length: {}\r\n\r\n", b.body.size());
    b.wire += b.body;
    return b;
  }
  b.wire += "Transfer-Encoding: chunked\r\n\r\n";
  for (size_t i = 0; i < b.body.size(); i += chunk) {
    std::string_view piece = std::string_view(b.body).substr(i, chunk);
    b.wire += fmt::format("{:x}\r\n", piece.size());
    b.wire.append(piece).append("\r\n");
  }
  b.wire += "0\r\n\r\n";
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = hotmend::fuzz::asText(data, size);
  const bool structured = !in.empty() && (in.front() & 1);
  if (!in.empty()) in.remove_prefix(1);
  Built built = structured ? buildAnswer(in) : Built{std::string(in), 0, ""};

  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  const int peer = fds[1];
  int clientFd = fds[0];

  // The daemon's side: serve the bytes, end the stream, then take whatever the client wrote.
  std::thread daemon([&] {
    writeAll(peer, built.wire);
    ::shutdown(peer, SHUT_WR);
    char sink[4096];
    while (::recv(peer, sink, sizeof sink, 0) > 0) {
    }
  });

  HttpClient client;
  client.socketPath = "/fuzz/hotmendd.sock";
  bool dialled = false;
  client.dial = [&]() -> hotmend::Result<Conn> {
    FUZZ_CHECK(!dialled, "the reader dialled twice");
    dialled = true;
    return Conn(clientFd);
  };
  HttpRequest req;
  req.method = "GET";
  req.url = "http://127.0.0.1/status?format=json&verbosity=2";
  req.host = "127.0.0.1";
  req.target = "/status?format=json&verbosity=2";

  auto resp = hotmend::client::clientDo(client, req);
  // Whatever happened, the reader has closed its end; make sure the daemon thread ends anyway.
  bool closed = ::fcntl(clientFd, F_GETFD) == -1;
  ::shutdown(peer, SHUT_RDWR);
  daemon.join();
  ::close(peer);
  if (!closed) ::close(clientFd);
  FUZZ_CHECK(closed, "the reader left its connection open");

  if (resp) {
    // Three digits, not always a known class: "050" is read as 50 and is then only an error.
    FUZZ_CHECK(resp->status >= 0 && resp->status <= 999, "status {}", resp->status);
  } else {
    const std::string& m = resp.error().message();
    FUZZ_CHECK(m.find("verbosity") == std::string::npos, "the query leaks into an error: {}", m);
    FUZZ_CHECK(m.starts_with("GET \"http://127.0.0.1/status\": "), "error names no address: {}", m);
  }
  if (structured) {
    FUZZ_CHECK(resp.has_value(), "a well-formed answer failed: {}", resp.error().message());
    FUZZ_CHECK(resp->status == built.status, "status {} read as {}", built.status, resp->status);
    FUZZ_CHECK(!resp->bodyError, "body error on a well-formed answer: {}",
               resp->bodyError.message());
    FUZZ_CHECK(resp->body == built.body, "body of {} bytes read as {} bytes", built.body.size(),
               resp->body.size());
  }
  return 0;
}
