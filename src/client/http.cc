// The HTTP/1.1 exchange of one request over a connected Unix socket. The only file of the client
// that includes the HTTP library, which is slow to compile.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <expected>
#include <limits>
#include <new>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/span.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "client/client.h"
#include "util/file.h"
#include "util/quote.h"
#include "util/text.h"

namespace hotmend::client {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

// Heads are small; the limit only guards against a stream that never ends its head.
constexpr std::uint32_t kHeaderLimit = 1 << 20;

// No answer may hold more: the largest record known is about 50 MB and a refresh answer carries
// two, while a daemon with a fault (or a process that took its socket) could send without end
// and take the machine's memory through every client and every monitoring run.
constexpr std::uint64_t kAnswerLimit = 256 << 20;

Error answerTooLarge() {
  return Error("answer larger than 256 MiB", std::make_shared<const TooLarge>(kAnswerLimit));
}

std::string reason(const error_code& ec) {
  if (ec == asio::error::timed_out) return "timed out waiting for the daemon";
  if (ec == http::error::end_of_stream) return "connection closed before an answer arrived";
  if (ec == http::error::partial_message) return "unexpected end of the answer";
  if (ec.category() == boost::system::system_category()) return SystemReason(ec.value());
  return ec.message();
}

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1; this C library's headers predate it
#endif

constexpr uintptr_t kHuge = 2 << 20;

// Asks the kernel to back the fresh room at [p, p + n), of which the first have bytes are about
// to be filled, with few faults: a first touch of a page costs 10-14 us on the machines we
// measured, 1,200 of them for a 5 MB answer. Huge pages cover the 2 MiB-aligned middle, and the
// pages of what has arrived are prefaulted at once, which spares a trap per page. Nothing beyond
// is prefaulted: a declared length is only the daemon's word, and a growing room's old pages are
// still held while it is copied, so that prefaulting the whole room would hold both at their full
// size. Both are advice: where huge pages are off or the call is unknown, the room is faulted in
// as it fills.
void prepareRoom(char* p, size_t n, size_t have) {
  constexpr uintptr_t kPage = 4096;
  if (n < kHuge) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p), end = begin + n;
  const uintptr_t hugeBegin = (begin + kHuge - 1) & ~(kHuge - 1), hugeEnd = end & ~(kHuge - 1);
  if (hugeBegin < hugeEnd) {
    ::madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
  }
  if (have == 0) return;
  const uintptr_t pageBegin = begin & ~(kPage - 1), pageEnd = (begin + have) & ~(kPage - 1);
  if (pageBegin < pageEnd) {
    ::madvise(reinterpret_cast<void*>(pageBegin), pageEnd - pageBegin, MADV_POPULATE_WRITE);
  }
}

// The socket as the exchange reads and writes it. Without a deadline each call blocks for as long
// as the daemon takes. With one the socket is non-blocking, and a call that would block waits with
// poll for the time left, then fails with timed_out.
class DeadlineSocket {
 public:
  DeadlineSocket(asio::local::stream_protocol::socket& sock, const Deadline& deadline)
      : sock_(sock), deadline_(deadline) {}

  // Puts the socket in the mode the deadline needs.
  void prepare(error_code& ec) {
    if (deadline_) sock_.non_blocking(true, ec);
  }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, error_code& ec) {
    return retry(POLLIN, ec, [&] { return sock_.read_some(buffers, ec); });
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, error_code& ec) {
    return retry(POLLOUT, ec, [&] { return sock_.write_some(buffers, ec); });
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // The one place where interrupted calls are made again: a signal that interrupts a call
  // changes nothing that the serializer, the parser or the body's reading hold.
  template <class Op>
  size_t retry(short events, error_code& ec, Op op) {
    for (;;) {
      size_t n = op();
      if (ec == asio::error::interrupted) continue;
      if (!deadline_ || ec != asio::error::would_block) return n;
      if (!wait(events, ec)) return 0;
    }
  }

  // Whether the socket became ready (or failed, which the next call reports) before the deadline.
  bool wait(short events, error_code& ec) {
    for (;;) {
      auto left = *deadline_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        ec = asio::error::timed_out;
        return false;
      }
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      pollfd p{sock_.native_handle(), events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) {
        ec = error_code(errno, boost::system::system_category());
        return false;
      }
    }
  }

  asio::local::stream_protocol::socket& sock_;
  Deadline deadline_;
};

// The C library gives a block this large a mapping of its own, with its header in the 16 bytes
// before the block; a block 25 bytes short of whole 2 MiB pages makes a mapping of exactly those
// pages (the string asks for one byte more than its capacity, for the terminating NUL).
constexpr size_t kMappingHeader = 16, kMappingOverhead = 25;

// Whether the kernel keeps huge pages off ("never"), where advice would still collapse the first
// page but leave the rest to fault in 4 KiB at a time.
bool hugePagesOff() {
  const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char mode[128];
  const ssize_t n = ::read(fd, mode, sizeof mode);
  ::close(fd);
  return n <= 0 ||
         std::string_view(mode, static_cast<size_t>(n)).find("[never]") != std::string_view::npos;
}

// A string with room for at least n bytes, holding the first have bytes of from, whose memory the
// kernel backs with 2 MiB pages where it allows them: a fault then maps 2 MiB at once instead of
// 4 KiB. The room is sized so that its mapping is whole 2 MiB pages, which the kernel places on a
// 2 MiB boundary; advised so before a byte is written, all of it is in huge pages but the first,
// whose header the allocator has written already: that one is collapsed into a huge page at
// once. Where the block does not lie so (another allocator, a kernel that does not align the
// mapping or refuses the advice, huge pages off), the room is prepared as before (prepareRoom).
std::string hugeRoom(const std::string& from, size_t have, size_t n) {
  std::string room;
  const size_t pages = (n + kMappingOverhead + kHuge - 1) / kHuge;
  room.reserve(pages * kHuge - kMappingOverhead);
  const uintptr_t base = reinterpret_cast<uintptr_t>(room.data()) - kMappingHeader;
  const size_t length = room.capacity() + kMappingOverhead;
  void* const mapping = reinterpret_cast<void*>(base);
  const bool huge = base % kHuge == 0 && length % kHuge == 0 && !hugePagesOff() &&
                    ::madvise(mapping, length, MADV_HUGEPAGE) == 0 &&
                    ::madvise(mapping, kHuge, MADV_COLLAPSE) == 0;
  if (!huge) prepareRoom(room.data(), n, have);
  room.assign(from.data(), have);
  return room;
}

// Reads a body of known length straight into the answer's one buffer: a status record may be
// several megabytes, and the parser would pass every byte through its own buffer first.
void readSizedBody(DeadlineSocket& sock, beast::flat_buffer& buf, std::uint64_t length,
                   HttpResponse& out) {
  if (length > kAnswerLimit) {
    out.bodyError = answerTooLarge();
    return;
  }
  if (length > out.body.max_size()) {
    out.bodyError = Errorf("answer of {} bytes is too large", length);
    return;
  }
  // Room for the whole body at once, read straight into it: one room, never made again and
  // copied. A declared length is only the daemon's word, but within the limit it costs only
  // address space: the room's pages are taken as the bytes arrive (hugeRoom).
  error_code ec;
  try {
    if (length >= kHuge) out.body = hugeRoom(out.body, 0, length);
    // The callback uses length, not its second argument: this standard library may offer more
    // room than was asked for (it passes the grown capacity).
    out.body.resize_and_overwrite(length, [&](char* p, size_t) noexcept {
      size_t got = std::min<size_t>(length, buf.size());
      std::memcpy(p, buf.data().data(), got);
      buf.consume(got);
      while (got < length && !ec) got += sock.read_some(asio::buffer(p + got, length - got), ec);
      return got;
    });
  } catch (const std::bad_alloc&) {
    out.bodyError = Errorf("answer of {} bytes is too large", length);
    return;
  }
  if (ec == asio::error::eof) {
    out.bodyError = Error("unexpected end of the answer");
  } else if (ec) {
    out.bodyError = Error(reason(ec));
  }
}

bool wantsEmptyLength(std::string_view method) {
  // Servers may refuse a PUT or POST that declares no length (411), even without a body.
  return method == "PUT" || method == "POST" || method == "PATCH";
}

// Writes the request, its body chunked. A daemon that refuses a request may answer and close
// before reading all of it, so the failure is handed back for the caller to weigh.
error_code writeRequest(DeadlineSocket& sock, const HttpRequest& req) {
  http::request<http::span_body<const char>> msg;
  msg.method_string(req.method);
  msg.target(req.target);
  msg.version(11);
  msg.set(http::field::host, req.host);
  if (req.body) {
    msg.body() = beast::span<const char>(req.body->data(), req.body->size());
    msg.chunked(true);
  } else if (wantsEmptyLength(req.method)) {
    msg.set(http::field::content_length, "0");
  }
  error_code ec;
  http::request_serializer<http::span_body<const char>> serializer(msg);
  http::write(sock, serializer, ec);
  return ec;
}

// Reads a body of no declared length: into a room of 1 MiB, and past it into one room of the
// limit, in huge pages, which costs only address space until the bytes arrive. A room that grew
// in steps would hold the old room and the copy of it at once: a body just past 128 MiB would
// take 256 MiB.
void readGrowing(DeadlineSocket& sock, beast::flat_buffer& buf,
                 http::response_parser<http::string_body>& parser, error_code& ec) {
  std::string& body = parser.get().body();
  constexpr size_t kFirstRoom = 1 << 20, kSpare = 1 << 20;
  while (!parser.is_done() && !ec) {
    if (body.capacity() < kAnswerLimit && body.capacity() - body.size() < kSpare) {
      if (body.capacity() < kFirstRoom) {
        body.reserve(kFirstRoom);
      } else {
        body = hugeRoom(body, body.size(), kAnswerLimit);
      }
    }
    http::read_some(sock, buf, parser, ec);
  }
}

// Reads the body of the answer whose head parser holds into out.body; a body that cannot be read
// whole is out.bodyError.
void readBody(DeadlineSocket& sock, beast::flat_buffer& buf,
              http::response_parser<http::string_body>& parser, HttpResponse& out) {
  if (parser.is_done()) {
    out.body = std::move(parser.get().body());
  } else if (!parser.chunked() && parser.content_length()) {
    readSizedBody(sock, buf, *parser.content_length(), out);
  } else {
    // Chunked or ended by the close: the limit is counted as the body arrives (a chunk that
    // declares more than is left fails at once).
    parser.body_limit(kAnswerLimit);
    std::string& body = parser.get().body();
    error_code ec;
    try {
      readGrowing(sock, buf, parser, ec);
    } catch (const std::bad_alloc&) {
      out.bodyError = Errorf("not enough memory for an answer of more than {} bytes", body.size());
      return;
    }
    if (ec == http::error::body_limit) {
      out.bodyError = answerTooLarge();
    } else if (ec) {
      out.bodyError = Error(reason(ec));
    }
    out.body = std::move(body);
  }
}

// Reads the answer, after any interim answers. Fails only when no head can be read.
std::expected<HttpResponse, error_code> readAnswer(DeadlineSocket& sock) {
  beast::flat_buffer buf;
  for (;;) {
    http::response_parser<http::string_body> parser;
    // The answer's limit is applied to the body, not to the head: a declared length over it is
    // an error of the body. Not boost::none: this version of the parser compares the length with
    // the empty optional and then refuses every body.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.header_limit(kHeaderLimit);
    error_code ec;
    http::read_header(sock, buf, parser, ec);
    if (ec) return std::unexpected(ec);
    unsigned status = parser.get().result_int();
    // Interim answers precede the real one.
    if (status >= 100 && status < 200 && status != 101) continue;

    HttpResponse out;
    out.status = static_cast<int>(status);
    readBody(sock, buf, parser, out);
    return out;
  }
}

Result<HttpResponse> exchange(const HttpClient& client, const HttpRequest& req) {
  auto fail = [&](std::string_view why, Error cause = Error()) -> std::unexpected<Error> {
    // The address without its query: the query may hold an auth token.
    return Fail(
        Wrapf(std::move(cause), "{} {}: {}", req.method, Quote(req.urlWithoutQuery()), why));
  };
  if (!client.dial) return fail("no connection factory");
  Result<Conn> conn = client.dial();
  if (!conn) return fail(conn.error().message(), conn.error());

  asio::io_context ioc(1);
  asio::local::stream_protocol::socket raw(ioc);
  error_code ec;
  raw.assign(asio::local::stream_protocol(), conn->fd(), ec);
  if (ec) return fail(fmt::format("unix {}: {}", client.socketPath, reason(ec)));
  conn->release();
  DeadlineSocket sock(raw, client.deadline);
  sock.prepare(ec);
  if (ec) return fail(fmt::format("unix {}: {}", client.socketPath, reason(ec)));

  // A write failure counts only when no answer can be read.
  const error_code writeErr = writeRequest(sock, req);
  std::expected<HttpResponse, error_code> out = readAnswer(sock);
  if (!out) {
    if (writeErr)
      return fail(fmt::format("write unix {}: {}", client.socketPath, reason(writeErr)));
    return fail(fmt::format("read unix {}: {}", client.socketPath, reason(out.error())));
  }
  if (out->bodyError) {
    out->bodyError = Wrapf(out->bodyError, "read unix {}: {}", client.socketPath, out->bodyError);
  }
  return std::move(*out);
}

Result<HttpResponse> doRequest(const HttpClient& client, const HttpRequest& req) {
  try {
    return exchange(client, req);
  } catch (const std::bad_alloc&) {
    return Fail(Errorf("{} {}: not enough memory", req.method, Quote(req.urlWithoutQuery())));
  } catch (const std::exception& e) {
    return Fail(Errorf("{} {}: {}", req.method, Quote(req.urlWithoutQuery()), e.what()));
  }
}

}  // namespace

std::function<Result<HttpResponse>(const HttpClient&, const HttpRequest&)> clientDo = doRequest;

}  // namespace hotmend::client
