/*
 * Binds and listens on a Unix socket path, then a background thread serves exactly one connection.
 * That connection's HTTP request is optionally parsed into got_, the answer's raw bytes are
 * written (in two halves around pauses when pauseMs is set), and the thread optionally waits for
 * the client to close. received() joins the thread before returning got_, so got_ is only read
 * after the thread finished writing it.
 */
#include "client/test_server.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "util/fd.h"

namespace hotmend::client::testing {

// A linear scan, so the first of duplicate headers wins; stored names are lower case, so name must
// be too.
std::string ReceivedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return "";
}

bool ReceivedRequest::hasHeader(const std::string& name) const {
  for (const auto& h : headers) {
    if (h.first == name) return true;
  }
  return false;
}

// The reason phrase is always "X": httpAnswer(404, "no") gives "HTTP/1.1 404 X\r\nContent-Length:
// 2\r\n\r\nno".
std::string httpAnswer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TestServer::TestServer(std::string path, Answer answer)
    : path_(std::move(path)), answer_(std::move(answer)) {
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // A path as long as sun_path is refused, so the zeroed last byte stays as the terminator.
  if (listenFd_ < 0 || path_.size() >= sizeof(sa.sun_path)) throw std::runtime_error("socket");
  std::memcpy(sa.sun_path, path_.data(), path_.size());
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      ::listen(listenFd_, 4) != 0) {
    throw std::runtime_error("bind " + path_ + ": " + std::strerror(errno));
  }
  // The thread starts last, after every member it reads has been set.
  thread_ = std::thread([this] { serve(); });
}

TestServer::~TestServer() {
  // Wakes an accept that no client will satisfy.
  ::shutdown(listenFd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
}

ReceivedRequest TestServer::received() {
  // A second call finds the thread no longer joinable and returns the same got_ again.
  if (thread_.joinable()) thread_.join();
  return got_;
}

namespace {

// Reads from fd into buf until it holds at least n bytes; false on end of stream.
bool fill(int fd, std::string& buf, size_t n) {
  char chunk[65536];
  while (buf.size() < n) {
    ssize_t r = RetryOnEintr([&] { return ::read(fd, chunk, sizeof(chunk)); });
    if (r <= 0) return false;
    buf.append(chunk, static_cast<size_t>(r));
  }
  return true;
}

// Reads until buf holds delim at or after from; returns its position or npos.
size_t fillUntil(int fd, std::string& buf, size_t from, std::string_view delim) {
  for (;;) {
    size_t at = buf.find(delim, from);
    if (at != std::string::npos) return at;
    // Asking for one byte more than buf holds makes fill read at least once before the search
    // repeats from from.
    if (!fill(fd, buf, buf.size() + 1)) return std::string::npos;
  }
}

ReceivedRequest readRequest(int fd) {
  ReceivedRequest req;
  std::string buf;
  size_t headEnd = fillUntil(fd, buf, 0, "\r\n\r\n");
  if (headEnd == std::string::npos) return req;
  std::string_view head = std::string_view(buf).substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  req.requestLine = head.substr(0, lineEnd);
  // The head stops before the blank line, so the last header has no line end and lineEnd turns
  // npos; a line without a colon becomes a name with an empty value.
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(std::move(name), std::string(value));
  }
  size_t pos = headEnd + 4;
  if (req.header("transfer-encoding") == "chunked") {
    for (;;) {
      size_t sizeEnd = fillUntil(fd, buf, pos, "\r\n");
      if (sizeEnd == std::string::npos) return req;
      // The size line is hex, e.g. "1a" gives 26; pos then moves past its line end.
      size_t size = std::stoul(buf.substr(pos, sizeEnd - pos), nullptr, 16);
      pos = sizeEnd + 2;
      // The chunk's data plus its trailing line end must be present; the zero-size chunk ends the
      // loop, and trailers are not read.
      if (!fill(fd, buf, pos + size + 2)) return req;
      req.body.append(buf, pos, size);
      pos += size + 2;
      if (size == 0) break;
    }
  } else if (req.hasHeader("content-length")) {
    size_t size = std::stoul(req.header("content-length"));
    if (!fill(fd, buf, pos + size)) return req;
    req.body = buf.substr(pos, size);
  }
  // Any early return leaves complete false.
  req.complete = true;
  return req;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = RetryOnEintr([&] { return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
    // On an error or zero bytes written, the rest is dropped silently; MSG_NOSIGNAL stops a closed
    // peer from raising SIGPIPE.
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void TestServer::serve() {
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // A client that waits for something the server never sends must not hang the test forever.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  if (answer_.readRequest) got_ = readRequest(fd);
  if (answer_.pauseMs > 0) {
    auto pause = std::chrono::milliseconds(answer_.pauseMs);
    std::this_thread::sleep_for(pause);
    // E.g. a raw answer of 5 bytes goes out as 2 bytes, then 3.
    writeAll(fd, answer_.raw.substr(0, answer_.raw.size() / 2));
    std::this_thread::sleep_for(pause);
    writeAll(fd, answer_.raw.substr(answer_.raw.size() / 2));
  } else {
    writeAll(fd, answer_.raw);
  }
  if (answer_.waitForClose) {
    char chunk[4096];
    ssize_t n;
    while ((n = RetryOnEintr([&] { return ::read(fd, chunk, sizeof(chunk)); })) > 0) {
    }
    // read returns 0 only on an orderly close; the 10 s receive timeout gives -1, so
    // closedByClient stays false.
    got_.closedByClient = n == 0;
  }
  ::close(fd);
}

}  // namespace hotmend::client::testing
