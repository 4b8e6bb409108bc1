/*
 * Exercises the daemon client's transport: New's socket and error-file paths, httpRequest's
 * address, query and JSON body, and send's exchange with a TestServer that listens on a Unix
 * socket, replies with raw bytes and records what it received. Tests that replace the seams
 * netDialContext, dialSleep and clientDo hold a SeamGuard while the replacements are in place;
 * they use the seams to count dials, record retry sleeps and deadlines, or stub the HTTP exchange.
 * ServerTest gives each test a fresh temporary data directory and a dialSleep that returns at
 * once. Each case unlinks the socket path before binding a new TestServer to it. Further tests
 * cover DaemonError's reading of the error file and isTerminal on several kinds of standard
 * output.
 */
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/client.h"
#include "client/test_server.h"
#include "util/testing.h"

namespace hotmend::client {
namespace {

using hotmend::testing::TempDir;
using hotmend::testing::WriteFile;
using testing::Answer;
using ::testing::HasSubstr;
using testing::httpAnswer;
using ::testing::Not;
using testing::SeamGuard;
using testing::TestServer;

using Args = std::map<std::string, std::string>;

// Each data directory is joined with three fixed names and the result cleaned lexically. Doubled
// slashes and "." vanish, and ".." removes the element before it. ".." above the root is dropped,
// leading ".." of a relative path stays, and an empty directory gives bare names. For example,
// "a/../b" becomes "b", so the public socket is "b/hotmendd.sock".
TEST(NewTest, JoinsAndCleansPaths) {
  struct Case {
    std::string dataDir, pub, priv, err;
  };
  const Case cases[] = {
      {"/run/x", "/run/x/hotmendd.sock", "/run/x/hotmendd-priv.sock", "/run/x/hotmendd.err"},
      {"", "hotmendd.sock", "hotmendd-priv.sock", "hotmendd.err"},
      {"/run//x/./", "/run/x/hotmendd.sock", "/run/x/hotmendd-priv.sock", "/run/x/hotmendd.err"},
      {"a/../b", "b/hotmendd.sock", "b/hotmendd-priv.sock", "b/hotmendd.err"},
      {"a/..", "hotmendd.sock", "hotmendd-priv.sock", "hotmendd.err"},
      {"/../x/..", "/hotmendd.sock", "/hotmendd-priv.sock", "/hotmendd.err"},
      {"../../d", "../../d/hotmendd.sock", "../../d/hotmendd-priv.sock", "../../d/hotmendd.err"},
      {"/", "/hotmendd.sock", "/hotmendd-priv.sock", "/hotmendd.err"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataDir);
    Client client = New(c.dataDir);
    // The address is the same for every data directory; only the socket and error-file paths
    // follow it.
    EXPECT_EQ(client.serverURL, "http://127.0.0.1");
    EXPECT_EQ(client.pubSock, c.pub);
    EXPECT_EQ(client.privSock, c.priv);
    EXPECT_EQ(client.errFile, c.err);
  }
}

// One slash joins serverURL and endpoint: a trailing slash on the base or a missing leading one on
// the endpoint is evened out, but "//x" keeps both slashes. Query names come out in byte order and
// are form-encoded: space becomes '+', reserved bytes become upper-case %XX, and letters, digits
// and "-_.~" stay. For example, {"auth-token": "a b&c"} gives "?auth-token=a+b%26c". The target is
// the URL's path and query without the host.
TEST(HttpRequestTest, AddressAndQuery) {
  struct Case {
    std::string name, serverURL, endpoint;
    // Both nullopt and an empty map must give a URL with no '?'.
    std::optional<Args> args;
    std::string url, target;
  };
  const Case cases[] = {
      {"base with slash", "http://127.0.0.1/", "/status", std::nullopt, "http://127.0.0.1/status",
       "/status"},
      {"endpoint without slash", "http://127.0.0.1", "status", std::nullopt,
       "http://127.0.0.1/status", "/status"},
      {"empty endpoint", "http://127.0.0.1", "", std::nullopt, "http://127.0.0.1/", "/"},
      {"only one slash dropped", "http://127.0.0.1", "//x", std::nullopt, "http://127.0.0.1//x",
       "//x"},
      {"names in byte order", "http://127.0.0.1", "/status",
       Args{{"verbosity", "2"}, {"format", "json"}},
       "http://127.0.0.1/status?format=json&verbosity=2", "/status?format=json&verbosity=2"},
      {"space and ampersand", "http://127.0.0.1", "/enable", Args{{"auth-token", "a b&c"}},
       "http://127.0.0.1/enable?auth-token=a+b%26c", "/enable?auth-token=a+b%26c"},
      {"upper-case escapes, unreserved kept", "http://127.0.0.1", "/x",
       Args{{"\xc3\xa9", "/?=%+"}, {"k", "Az09-_.~"}},
       "http://127.0.0.1/x?k=Az09-_.~&%C3%A9=%2F%3F%3D%25%2B",
       "/x?k=Az09-_.~&%C3%A9=%2F%3F%3D%25%2B"},
      {"empty value kept", "http://127.0.0.1", "/config", Args{{"format", "json"}, {"key", ""}},
       "http://127.0.0.1/config?format=json&key=", "/config?format=json&key="},
      {"empty args give no query", "http://127.0.0.1", "/status", Args{}, "http://127.0.0.1/status",
       "/status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apiCall call;
    call.method = "GET";
    call.endpoint = c.endpoint;
    call.args = c.args;
    Result<HttpRequest> req = httpRequest(call, c.serverURL);
    // httpRequest returns a Result; a failure is reported with its message before any field is
    // read.
    ASSERT_TRUE(req) << req.error().message();
    EXPECT_EQ(req->url, c.url);
    EXPECT_EQ(req->target, c.target);
    // The Host is taken from serverURL, and a GET without jsonBody has no body at all, not an
    // empty one.
    EXPECT_EQ(req->host, "127.0.0.1");
    EXPECT_EQ(req->method, "GET");
    EXPECT_FALSE(req->body);
  }
}

TEST(HttpRequestTest, JSONBodyIsCompactWithKeysInOrder) {
  struct Case {
    std::string name;
    Args body;
    std::string want;
  };
  const Case cases[] = {
      {"empty", {}, "{}"},
      {"key order", {{"b", "2"}, {"a", "1"}}, R"({"a":"1","b":"2"})"},
      {"escapes", {{"k", "q\"b\\n\nt\tc\x01"}}, R"({"k":"q\"b\\n\nt\tc\u0001"})"},
      {"UTF-8 kept, bad bytes replaced",
       {{"\xc3\xa9", "x\xff\xc3"}},
       "{\"\xc3\xa9\":\"x\\ufffd\\ufffd\"}"},
      {"HTML and line separators as they are",
       {{"k", "<a> & \u2028\u2029"}},
       "{\"k\":\"<a> & \u2028\u2029\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apiCall call;
    call.method = "PUT";
    call.endpoint = "/config";
    call.jsonBody = c.body;
    Result<HttpRequest> req = httpRequest(call, "http://127.0.0.1");
    ASSERT_TRUE(req) << req.error().message();
    ASSERT_TRUE(req->body);
    // body is optional: it is set whenever jsonBody is, even to "{}" for an empty map.
    EXPECT_EQ(*req->body, c.want);
  }
}

// A request that cannot be formatted must fail before any connection. The dial seam counts calls
// and must stay at zero over every case: a bad method, a non-http scheme, a missing host, or a
// control byte in the address.
TEST(HttpRequestTest, UnbuildableRequestIsReportedAndNothingDialled) {
  SeamGuard guard;
  int dials = 0;
  netDialContext = [&](const Deadline&, const std::string&, const std::string&) -> Result<Conn> {
    ++dials;
    return Fail(Error("unexpected"));
  };
  // Any retry sleep the loop reaches returns at once, so a wrongly entered dial loop still ends
  // quickly and shows up only in the count.
  dialSleep = [](std::chrono::milliseconds) {};
  struct Case {
    std::string name, serverURL, method;
  };
  const Case cases[] = {
      {"method with a space", "http://127.0.0.1", "GE T"}, {"empty method", "http://127.0.0.1", ""},
      {"not an http address", "ftp://127.0.0.1", "GET"},   {"no host", "http:///x", "GET"},
      {"control character", "http://127.0.0.1\n", "GET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = New("/nonexistent");
    client.serverURL = c.serverURL;
    apiCall call;
    // public_ picks the public socket; false picks the private one (see RequestAsReceived).
    call.public_ = true;
    call.method = c.method;
    call.endpoint = "/status";
    Result<std::string> got = client.send(call);
    ASSERT_FALSE(got);
    // Every such failure shares one prefix, followed by the formatting error.
    EXPECT_THAT(got.error().message(), HasSubstr("couldn't format new request: "));
  }
  EXPECT_EQ(dials, 0);
}

// Members are built in declaration order and destroyed in reverse. The client and its socket paths
// therefore go before the temporary directory, and the seams are restored last.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = New(dir.path());
    // Retries that would otherwise wait 0, 100, 200 ms and so on between dial attempts run without
    // delay; tests that need the sleeps replace this again.
    dialSleep = [](std::chrono::milliseconds) {};
  }

  SeamGuard guard;
  TempDir dir;
  Client client;
};

// Checks what the daemon side actually reads, field by field. A GET carries no Content-Length. A
// PUT or POST without a body declares length 0. A JSON body travels chunked with no
// Content-Length, and no request sends Content-Type. The initializers follow apiCall's order:
// public_, method, endpoint, args, jsonBody.
TEST_F(ServerTest, RequestAsReceived) {
  struct Case {
    std::string name;
    apiCall call;
    std::string requestLine;
    std::optional<std::string> contentLength;  // nullopt: no such header
    bool chunked;
    std::string body;
  };
  const Case cases[] = {
      {"GET with query",
       {true, "GET", "/status", Args{{"verbosity", "2"}, {"format", "json"}}, std::nullopt},
       "GET /status?format=json&verbosity=2 HTTP/1.1",
       std::nullopt,
       false,
       ""},
      {"PUT without body declares zero length",
       {false, "PUT", "/disable", std::nullopt, std::nullopt},
       "PUT /disable HTTP/1.1",
       "0",
       false,
       ""},
      {"POST without body declares zero length",
       {false, "POST", "/refresh", std::nullopt, std::nullopt},
       "POST /refresh HTTP/1.1",
       "0",
       false,
       ""},
      {"JSON body travels chunked",
       {false, "PUT", "/config", Args{{"format", "yaml"}}, Args{{"b", "x y"}, {"a", "1"}}},
       "PUT /config?format=yaml HTTP/1.1",
       std::nullopt,
       true,
       R"({"a":"1","b":"x y"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // public_ decides which of the two sockets the client dials, so the server must listen on that
    // one.
    std::string path = c.call.public_ ? client.pubSock : client.privSock;
    ::unlink(path.c_str());
    TestServer server(path, Answer{httpAnswer(200, "ok")});
    Result<std::string> got = client.send(c.call);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, "ok");
    testing::ReceivedRequest req = server.received();
    // complete shows the whole request arrived; closedByClient shows send closed the connection
    // after reading the answer.
    EXPECT_TRUE(req.complete);
    EXPECT_TRUE(req.closedByClient);
    EXPECT_EQ(req.requestLine, c.requestLine);
    EXPECT_EQ(req.header("host"), "127.0.0.1");
    EXPECT_EQ(req.hasHeader("content-length"), c.contentLength.has_value());
    if (c.contentLength) {
      EXPECT_EQ(req.header("content-length"), *c.contentLength);
    }
    EXPECT_EQ(req.header("transfer-encoding"), c.chunked ? "chunked" : "");
    EXPECT_FALSE(req.hasHeader("content-type"));
    EXPECT_EQ(req.body, c.body);
  }
}

// An answer without a length: its body in chunks, as a daemon streams it.
std::string chunkedAnswer(const std::string& body) {
  // Sends the body in chunks of 100000 bytes, each preceded by its length in hex. For example,
  // 250000 bytes give chunks of 186a0, 186a0 and c350, then the terminating "0" chunk. An empty
  // body gives only the terminator.
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += 100000) {
    const std::string chunk = body.substr(at, 100000);
    out += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
  }
  return out + "0\r\n\r\n";
}

// The kernel's view of the mapping that holds address p: /proc/self/smaps.
struct Mapping {
  // The mapping's address range, parsed as hex from its header line in smaps.
  uintptr_t start = 0, end = 0;
  bool advisedHuge = false;    // VmFlags "hg": MADV_HUGEPAGE
  size_t anonHugePagesKB = 0;  // AnonHugePages
};
// Scans smaps for the mapping whose range holds p, then reads that mapping's field lines until the
// next header. If no range holds p, end stays 0, which callers check.
Mapping mappingOf(const void* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  Mapping m;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t start, end;
    // A header line starts with "start-end" and has its first ':' only later, in the device field.
    // Field lines have their ':' right after a short name, so the position test stops a field name
    // that happens to start with hex digits from being taken as a header.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') > 17) {
      // The next header after the matching one ends its field lines.
      if (inside) break;
      inside = start <= at && at < end;
      // Assigning the range resets the other fields, so values from an earlier mapping cannot leak
      // in.
      if (inside) m = {start, end};
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      // Skips the 14-character "AnonHugePages:" prefix; stoul skips the spaces and stops before "
      // kB".
      m.anonHugePagesKB = std::stoul(line.substr(14));
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      // The appended space lets " hg " match even when hg is the last flag on the line.
      m.advisedHuge = (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return m;
}

// A large answer's room is whole 2 MiB pages, advised to be huge pages before its bytes arrive:
// the mapping the allocator makes for it (its 16-byte header before the block, the string's NUL
// after it) is the length plus 25 bytes, rounded up to 2 MiB. Lengths at the edges of that
// rounding, and of the room itself (below 2 MiB the answer has none), read as the kernel shows
// them. Where huge pages are off, only the rooms' sizes are checked.
TEST_F(ServerTest, LargeAnswersLandInHugePageRooms) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the test ends here, before any case runs.
  GTEST_SKIP() << "AddressSanitizer's allocator makes the mappings itself: the rooms' layout is "
                  "the C library's, checked in the shipped build";
#endif
  // As in a fresh program: the C library raises its threshold for a mapping of its own to the
  // size of each such block freed, so that after the large answers of the other tests these rooms
  // would come from the heap. Set, the threshold stays where it is.
  ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 128 << 10), 1);
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode((std::istreambuf_iterator<char>(thp)), {});
  // An unreadable file counts as off, the same as "[never]".
  const bool hugePagesOn = thp && mode.find("[never]") == std::string::npos;
  // A 29-letter cycle: no chunk or page size is a multiple of 29, so a byte copied to a wrong
  // offset compares unequal.
  auto patterned = [](size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + i % 29);
    return out;
  };
  constexpr size_t MiB = 1 << 20;
  struct Case {
    const char* name;
    size_t length;
    bool chunked;
    size_t mappingMiB;  // 0: no room of whole huge pages
  };
  // Worked through the rule above: 4 MiB - 25 + 25 is exactly 4 MiB, while 4 MiB - 24 + 25 is one
  // byte past it and rounds up to 6 MiB. The chunked case has no declared length, so its room is
  // the 256 MiB limit plus 25 bytes, rounded up to 258 MiB.
  const Case cases[] = {
      {"one byte short of a room", 2 * MiB - 1, false, 0},
      {"the smallest room", 2 * MiB, false, 4},
      {"one byte short of filling two pages", 4 * MiB - 26, false, 4},
      {"filling two pages", 4 * MiB - 25, false, 4},
      {"one byte past two pages", 4 * MiB - 24, false, 6},
      {"no length, past the first megabyte: a room of the limit", 2 * MiB, true, 258},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = patterned(c.length);
    ::unlink(client.pubSock.c_str());
    TestServer server(client.pubSock,
                      Answer{c.chunked ? chunkedAnswer(body) : httpAnswer(200, body), true, true});
    Result<std::string> got = client.send({true, "GET", "/status", std::nullopt, std::nullopt});
    ASSERT_TRUE(got) << got.error().message();
    // Compares with == and prints only the size, so a mismatch does not dump megabytes into the
    // log.
    EXPECT_TRUE(*got == body) << "body of " << got->size() << " bytes differs";
    const Mapping m = mappingOf(got->data());
    ASSERT_NE(m.end, 0u) << "no mapping holds the answer";
    if (c.mappingMiB == 0) {
      // Below 2 MiB the answer has no huge-page room, so its mapping must not be advised huge.
      EXPECT_FALSE(m.advisedHuge);
      continue;
    }
    // The mapping starts at the allocator's 16-byte header just before the string's data.
    EXPECT_EQ(m.start, reinterpret_cast<uintptr_t>(got->data()) - 16);
    EXPECT_EQ(m.end - m.start, c.mappingMiB * MiB);
    if (hugePagesOn) {
      EXPECT_TRUE(m.advisedHuge);
      // At least one 2048 kB huge page must actually back the room, not just the advice.
      EXPECT_GE(m.anonHugePagesKB, 2048u);
    }
  }
  // The skip comes after every case, so the sizes are still checked where huge pages are off.
  if (!hugePagesOn) {
    GTEST_SKIP() << "transparent huge pages are \"never\" here (" << mode
                 << "): the rooms' sizes were checked, not their huge pages";
  }
}

TEST_F(ServerTest, AnswersAreReadByTheirFraming) {
  // 5 MiB of one byte.
  const std::string big(5 << 20, 'x');
  // Past the room the reader makes before any byte arrives; every byte must land in its place.
  auto patterned = [](size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + i % 23);
    return out;
  };
  // 64 MiB + 4099 bytes, well beyond the reader's first room, so growth and copying are exercised.
  const std::string huge = patterned((64 << 20) + 4099);
  // 4 MiB + 1: one byte more than two huge pages, with no room for the 25 extra bytes.
  const std::string twoPages = patterned((4 << 20) + 1);
  std::string binary;
  // Every byte value once, checked to pass through unchanged together with trailing newlines.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  struct Case {
    std::string name;
    std::string raw;
    bool waitForClose;
    bool ok;
    std::string want;  // the body, or the error text
  };
  // Only 200 succeeds; 1xx interim answers are skipped. Other statuses fail with their body
  // trimmed of ASCII and Unicode spaces. The limit is 268435456 bytes (256 MiB). Declaring exactly
  // that and sending less is a short read, while one byte more fails at once. A chunk of FFFFFFE
  // (268435454) after 3 bytes adds up to 268435457 and so fails too.
  const Case cases[] = {
      {"200 with length, connection left open", httpAnswer(200, "hello"), true, true, "hello"},
      {"200 chunked, connection left open",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       true, true, "abcde"},
      {"200 framed by close", "HTTP/1.1 200 OK\r\n\r\nuntil close", false, true, "until close"},
      {"200 empty", httpAnswer(200, ""), true, true, ""},
      {"200 just past a small string", httpAnswer(200, std::string(17, 's')), true, true,
       std::string(17, 's')},
      {"any reason phrase", "HTTP/1.1 200 Fine By Me\r\nContent-Length: 2\r\n\r\nhi", true, true,
       "hi"},
      {"bytes kept as they are", httpAnswer(200, binary + "\n\n"), true, true, binary + "\n\n"},
      {"5 MB answer", httpAnswer(200, big), true, true, big},
      {"answer larger than the first allocation", httpAnswer(200, huge), true, true, huge},
      {"answer one byte past 4 MiB", httpAnswer(200, twoPages), true, true, twoPages},
      {"chunked answer growing past 4 MiB", chunkedAnswer(twoPages), true, true, twoPages},
      {"4 MB answer cut short",
       "HTTP/1.1 200 OK\r\nContent-Length: 4194304\r\n\r\n" + patterned((2 << 20) - 25), false,
       false,
       "couldn't read body from result: read unix " + client.pubSock +
           ": unexpected end of the answer"},
      {"interim answer skipped", "HTTP/1.1 100 Continue\r\n\r\n" + httpAnswer(200, "after"), true,
       true, "after"},
      {"404 trimmed", httpAnswer(404, "  word\n"), true, false, "word"},
      {"500 empty", httpAnswer(500, ""), true, false, ""},
      {"unicode space trimmed", httpAnswer(400, "\xc2\xa0\xe3\x80\x80no\tway\xe2\x80\xa9\r\n"),
       true, false, "no\tway"},
      {"201 fails", httpAnswer(201, "created\n"), true, false, "created"},
      {"204 fails", "HTTP/1.1 204 No Content\r\n\r\n", true, false, ""},
      {"200 body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, false,
       "couldn't read body from result: read unix " + client.pubSock +
           ": unexpected end of the answer"},
      {"200 declaring far more than it sends, up to the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 268435456\r\n\r\nabc", false, false,
       "couldn't read body from result: read unix " + client.pubSock +
           ": unexpected end of the answer"},
      // 256 MiB is the most an answer may hold, whatever its status and framing; the length
      // declared, or a chunk's, is enough to stop before the bytes come.
      {"200 declaring one byte past the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 268435457\r\n\r\nabc", true, false,
       "couldn't read body from result: read unix " + client.pubSock +
           ": answer larger than 256 MiB"},
      {"200 declaring far more than any record",
       "HTTP/1.1 200 OK\r\nContent-Length: 500000000008000\r\n\r\nabc", true, false,
       "couldn't read body from result: read unix " + client.pubSock +
           ": answer larger than 256 MiB"},
      {"200 chunk past the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
       "FFFFFFE\r\nxyz",
       true, false,
       "couldn't read body from result: read unix " + client.pubSock +
           ": answer larger than 256 MiB"},
      {"404 declaring past the limit", "HTTP/1.1 404 No\r\nContent-Length: 268435457\r\n\r\nno",
       true, false,
       "couldn't read body from result: read unix " + client.pubSock +
           ": answer larger than 256 MiB"},
      {"500 chunk past the limit",
       "HTTP/1.1 500 No\r\nTransfer-Encoding: chunked\r\n\r\n10000001\r\nno", true, false,
       "couldn't read body from result: read unix " + client.pubSock +
           ": answer larger than 256 MiB"},
      // A refusal's message keeps its first 4096 bytes, never half a character, and counts
      // the rest.
      {"refusal of exactly the message's most",
       httpAnswer(500, " " + std::string(4096, 'm') + "\n"), true, false, std::string(4096, 'm')},
      {"refusal one byte longer", httpAnswer(500, std::string(4096, 'm') + "z  "), true, false,
       std::string(4096, 'm') + " [... 1 more byte]"},
      {"refusal cut before a character it would split",
       httpAnswer(403, std::string(4094, 'm') + "\xe2\x80\xa6 and more"), true, false,
       std::string(4094, 'm') + " [... 12 more bytes]"},
      {"refusal of bytes that are no UTF-8 cut at its most",
       httpAnswer(500, std::string(5000, '\x80')), true, false,
       std::string(4096, '\x80') + " [... 904 more bytes]"},
      {"refusal of a megabyte, framed by close",
       "HTTP/1.1 500 No\r\n\r\n" + std::string(1 << 20, 'r'), false, false,
       std::string(4096, 'r') + " [... 1044480 more bytes]"},
      {"404 body cut short keeps what arrived",
       "HTTP/1.1 404 OK\r\nContent-Length: 10\r\n\r\n nope ", false, false, "nope"},
      {"closed without an answer", "", false, false,
       "connection to the daemon failed: GET \"http://127.0.0.1/status\": read unix " +
           client.pubSock + ": connection closed before an answer arrived"},
      {"garbage answer", "SMTP ready\r\n\r\n", false, false,
       "connection to the daemon failed: GET \"http://127.0.0.1/status\": read unix " +
           client.pubSock + ": bad version"},
  };
  // Each case builds a fresh server, and the answer is framed by length, chunks or close.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(client.pubSock.c_str());
    // The third Answer field, waitForClose, is true where the server should keep the connection
    // open until the client closes it.
    TestServer server(client.pubSock, Answer{c.raw, true, c.waitForClose});
    Result<std::string> got = client.send({true, "GET", "/status", std::nullopt, std::nullopt});
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message();
      // Sizes only on mismatch; some bodies are tens of megabytes.
      EXPECT_TRUE(*got == c.want) << "body of " << got->size() << " bytes differs";
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want);
    }
    // When the server waits, send must close once its framing says the answer is done, or the
    // exchange would hang.
    if (c.waitForClose) {
      EXPECT_TRUE(server.received().closedByClient);
    }
  }
}

// A signal handler installed without SA_RESTART makes every blocking call it interrupts fail
// with EINTR; the exchange must carry on where it stood, in the request's writing and in the
// answer's head and body alike.
TEST_F(ServerTest, InterruptedCallsAreMadeAgain) {
  // A no-op handler: each SIGALRM only interrupts the blocking call in progress.
  auto quiet = hotmend::testing::HandleSignal(SIGALRM, [](int) {});
  const std::string body(1 << 20, 'b');
  // 8 MiB cannot fit in the socket buffer, so writing the request blocks and gets interrupted many
  // times.
  const std::string sent(8 << 20, 's');  // many times what the socket holds
  struct Case {
    std::string raw, want;
    std::optional<Args> requestBody;
  };
  const Case cases[] = {
      {httpAnswer(200, body), body, std::nullopt},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n",
       "abcdefg", std::nullopt},
      {httpAnswer(200, "ok"), "ok", Args{{"ca-certs", sent}}},
  };
  // Cases cover an answer framed by length, a chunked answer, and a request with a large body.
  for (const auto& [raw, want, requestBody] : cases) {
    ::unlink(client.pubSock.c_str());
    // Only this thread takes the signal: the server's thread starts with it blocked.
    std::optional<TestServer> server;
    {
      // The mask is in force while the server's thread is created; that thread inherits it, so the
      // timer's signals land on the client's thread.
      auto blocked = hotmend::testing::BlockSignal(SIGALRM);
      server.emplace(client.pubSock, Answer{raw, true, true, 100});
    }
    Result<std::string> got = [&] {
      // Fires every 500 microseconds from the first 500, so nearly every blocking call is cut off
      // at least once.
      itimerval often{{0, 500}, {0, 500}};
      ::setitimer(ITIMER_REAL, &often, nullptr);
      // The timer stops as soon as send returns, before the assertions and the next case's setup.
      hotmend::testing::AtScopeExit stop([] {
        itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
      });
      // A PUT carries the large body; the others are plain GETs.
      return client.send({true, requestBody ? "PUT" : "GET", "/status", std::nullopt, requestBody});
    }();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == want) << "body of " << got->size() << " bytes differs";
    testing::ReceivedRequest r = server->received();
    EXPECT_TRUE(r.complete);
    // The 8 MiB value must arrive whole exactly when it was sent, showing that interrupted writes
    // resumed where they stopped.
    EXPECT_EQ(r.body.find(sent) != std::string::npos, requestBody.has_value())
        << "request body of " << r.body.size() << " bytes";
  }
}

TEST_F(ServerTest, LargeBodyToAServerThatStopsReading) {
  // The server does not read the request; writing the large body then meets a closed
  // connection, which must be an error and not a signal that ends the process. An answer sent
  // before closing still counts.
  struct Case {
    std::string name, raw, want;
  };
  // In the first case, only the "write unix <path>: " prefix is fixed, since the system's error
  // text follows it. In the second, the 413 answer sent before closing wins over the write
  // failure, giving its trimmed body.
  const Case cases[] = {
      {"closes at once", "",
       "connection to the daemon failed: PUT \"http://127.0.0.1/config\": write unix " +
           client.privSock + ": "},
      {"answers and closes", httpAnswer(413, "too large\n"), "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(client.privSock.c_str());
    // The server neither reads the request nor waits for the client to close.
    TestServer server(client.privSock, Answer{c.raw, false, false});
    // public_ is false, so the 8 MiB body goes to the private socket.
    apiCall call{false, "PUT", "/config", Args{{"format", "json"}},
                 Args{{"ca-certs", std::string(8 << 20, 'c')}}};
    Result<std::string> got = client.send(call);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), ::testing::StartsWith(c.want));
  }
}

// With no server, dialling fails with ENOENT. The error names the method and the URL without its
// query, so an auth-token value never reaches it.
TEST_F(ServerTest, MissingSocketNamesMethodAddressAndPathButNotQuery) {
  apiCall call{false, "PUT", "/enable", Args{{"auth-token", "SECRET-TOKEN"}}, std::nullopt};
  Result<std::string> got = client.send(call);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "connection to the daemon failed: PUT \"http://127.0.0.1/enable\": dial unix " +
                client.privSock + ": connect: no such file or directory");
  EXPECT_THAT(got.error().message(), Not(HasSubstr("SECRET")));
}

// A regular file at the socket path makes connect fail with ECONNREFUSED, not ENOENT.
TEST_F(ServerTest, SocketPathThatIsNoSocket) {
  WriteFile(client.pubSock, "x");
  Result<std::string> got = client.send({true, "GET", "/status", std::nullopt, std::nullopt});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "connection to the daemon failed: GET \"http://127.0.0.1/status\": dial unix " +
                client.pubSock + ": connect: connection refused");
}

// After each failed attempt the loop sleeps 100 ms times that attempt's index. Attempts 0, 1 and 2
// fail and are followed by sleeps of 0, 100 and 200 ms. The server is made during the third sleep,
// so attempt 3 connects and no fourth sleep is recorded.
TEST_F(ServerTest, SocketThatAppearsDuringTheSleeps) {
  std::vector<std::chrono::milliseconds> sleeps;
  std::unique_ptr<TestServer> server;
  dialSleep = [&](std::chrono::milliseconds d) {
    sleeps.push_back(d);
    if (sleeps.size() == 3)
      server = std::make_unique<TestServer>(client.pubSock, Answer{httpAnswer(200, "up")});
  };
  Result<std::string> got = client.send({true, "GET", "/status", std::nullopt, std::nullopt});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "up");
  using std::chrono::milliseconds;
  EXPECT_EQ(sleeps,
            (std::vector<milliseconds>{milliseconds(0), milliseconds(100), milliseconds(200)}));
}

// A daemon that hangs must not hang a caller that set a deadline; the deadlines here are short so
// that each case ends soon, and only the error says where the wait was cut.
TEST_F(ServerTest, DeadlineCutsEveryWait) {
  struct Case {
    std::string name;
    // An Answer with only raw bytes.
    Answer answer;
    std::string want;  // the error, with the socket path in place of {}
  };
  // The error's prefix tells where the deadline hit. "connection to the daemon failed" marks a
  // wait before the head was complete, and "couldn't read body" marks a wait in the body, whether
  // framed by length or by chunks.
  const Case cases[] = {
      {"no answer at all",
       {""},
       "connection to the daemon failed: GET \"http://127.0.0.1/status\": read unix {}: timed out "
       "waiting for the daemon"},
      {"head, then a body of known length that stops",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
       "couldn't read body from result: read unix {}: timed out waiting for the daemon"},
      {"head, then a chunked body that stops",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
       "couldn't read body from result: read unix {}: timed out waiting for the daemon"},
      {"half a head",
       {"HTTP/1.1 200 OK\r\nContent-"},
       "connection to the daemon failed: GET \"http://127.0.0.1/status\": read unix {}: timed out "
       "waiting for the daemon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(client.pubSock.c_str());  // the previous case's socket
    TestServer server(client.pubSock, c.answer);
    // A 200 ms deadline keeps each case short; a missing deadline would let it wait as long as the
    // server stays silent.
    client.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    Result<std::string> got = client.send({true, "GET", "/status", std::nullopt, std::nullopt});
    ASSERT_FALSE(got);
    std::string want = c.want;
    // want holds "{}" once; the socket path takes its place.
    want.replace(want.find("{}"), 2, client.pubSock);
    EXPECT_EQ(got.error().message(), want);
    // On timeout the client must still close its end of the connection.
    EXPECT_TRUE(server.received().closedByClient);
  }
}

TEST_F(ServerTest, DeadlineLeavesAnAnswerInTimeAlone) {
  // The fourth Answer field is 20 here and 100 in InterruptedCallsAreMadeAgain.
  TestServer server(client.pubSock, Answer{httpAnswer(200, "in time"), true, true, 20});
  // A deadline ten minutes away must leave a prompt answer untouched.
  client.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  Result<std::string> got = client.send({true, "GET", "/status", std::nullopt, std::nullopt});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "in time");
}

// The listener never accepts, and backlog 0 lets its queue fill after very few connections.
TEST_F(ServerTest, DeadlineBoundsConnectingToADaemonThatNeverAccepts) {
  // A listener whose queue is full: connecting would wait for room for as long as it never comes.
  Conn listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // sa is zero-initialized, so the copied path stays NUL-terminated as long as it is shorter than
  // sun_path.
  std::memcpy(sa.sun_path, client.pubSock.data(), client.pubSock.size());
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(::listen(listener.fd(), 0), 0);
  std::vector<Conn> queued;
  for (;;) {
    Conn c(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Non-blocking, so the first connect the full queue refuses fails at once (EAGAIN) instead of
    // waiting.
    if (::connect(c.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) break;
    queued.push_back(std::move(c));
    // Stops the test if the queue somehow never fills.
    ASSERT_LT(queued.size(), 100u);
  }
  client.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  Result<std::string> got = client.send({true, "GET", "/status", std::nullopt, std::nullopt});
  ASSERT_FALSE(got);
  // The client's own connect meets the same EAGAIN. It retries until the deadline, then reports
  // both the last errno and that the time limit ended it.
  EXPECT_EQ(got.error().message(),
            "connection to the daemon failed: GET \"http://127.0.0.1/status\": dial unix " +
                client.pubSock +
                ": connect: resource temporarily unavailable (gave up at the time limit)");
}

// A deadline already in the past must stop before the first dial, reporting "timed out" with no
// errno.
TEST_F(ServerTest, DeadlineAlreadyPassedDialsNothing) {
  int dials = 0;
  netDialContext = [&](const Deadline&, const std::string&, const std::string&) -> Result<Conn> {
    ++dials;
    return Fail(Error("unexpected"));
  };
  client.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  Result<std::string> got = client.send({true, "GET", "/status", std::nullopt, std::nullopt});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "connection to the daemon failed: GET \"http://127.0.0.1/status\": dial unix " +
                client.pubSock + ": timed out");
  EXPECT_EQ(dials, 0);
}

// The stubbed clientDo dials through hc, so each of the ten attempts runs the dial seam. Every
// attempt must see the caller's deadline unchanged, and a deadline an hour away must leave the 0
// to 900 ms sleep schedule as it is. The error returned is the last attempt's, "attempt 9".
TEST(DialLoopTest, DeadlineReachesTheDialAndAFarOneChangesNothing) {
  using std::chrono::milliseconds;
  SeamGuard guard;
  std::vector<Deadline> seen;
  std::vector<milliseconds> sleeps;
  netDialContext = [&](const Deadline& d, const std::string&, const std::string&) -> Result<Conn> {
    seen.push_back(d);
    return Fail(Errorf("attempt {}", seen.size() - 1));
  };
  dialSleep = [&](milliseconds d) { sleeps.push_back(d); };
  // Stands in for the HTTP exchange: it only dials, so the attempt count and sleeps come from the
  // dial loop alone.
  clientDo = [](const HttpClient& hc, const HttpRequest&) -> Result<HttpResponse> {
    Result<Conn> conn = hc.dial();
    if (!conn) return Fail(conn.error());
    return HttpResponse{200, "answered", Error()};
  };
  const Deadline far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  Result<HttpResponse> got = send("/d/hotmendd.sock", HttpRequest{}, far);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "attempt 9");
  EXPECT_EQ(seen, std::vector<Deadline>(10, far));
  std::vector<milliseconds> want;
  for (int i = 0; i < 10; ++i) want.push_back(milliseconds(100 * i));
  EXPECT_EQ(sleeps, want);

  seen.clear();
  (void)send("/d/hotmendd.sock", HttpRequest{});
  EXPECT_EQ(seen, std::vector<Deadline>(10, std::nullopt));
}

// Attempt i that fails is followed by a sleep of 100·i ms, the tenth failure included. A success
// at index 3 therefore leaves sleeps 0, 100 and 200. Ten failures leave all ten sleeps, 0 to 900,
// and the last failure's error.
TEST(DialLoopTest, AttemptsSleepsAndLastFailure) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    int succeedAt;  // attempt index that connects; -1 for none
    int wantAttempts;
    std::vector<milliseconds> wantSleeps;
  };
  std::vector<milliseconds> all;
  for (int i = 0; i < 10; ++i) all.push_back(milliseconds(100 * i));
  const Case cases[] = {
      {"first attempt", 0, 1, {}},
      {"fourth attempt", 3, 4, {milliseconds(0), milliseconds(100), milliseconds(200)}},
      {"last attempt", 9, 10, {all.begin(), all.end() - 1}},
      {"never", -1, 10, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeamGuard guard;
    int attempts = 0;
    std::vector<milliseconds> sleeps;
    std::vector<std::string> seen;
    netDialContext = [&](const Deadline&, const std::string& network,
                         const std::string& address) -> Result<Conn> {
      seen.push_back(network + " " + address);
      // attempts counts every call; the succeeding one returns an open descriptor that the stubbed
      // clientDo never reads.
      if (attempts++ == c.succeedAt) return Conn(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      return Fail(Errorf("attempt {}", attempts - 1));
    };
    dialSleep = [&](milliseconds d) { sleeps.push_back(d); };
    clientDo = [](const HttpClient& hc, const HttpRequest&) -> Result<HttpResponse> {
      Result<Conn> conn = hc.dial();
      if (!conn) return Fail(conn.error());
      return HttpResponse{200, "answered", Error()};
    };
    Result<HttpResponse> got = send("/d/hotmendd.sock", HttpRequest{});
    EXPECT_EQ(attempts, c.wantAttempts);
    EXPECT_EQ(sleeps, c.wantSleeps);
    // Every attempt dials network "unix" at the given path.
    for (const std::string& s : seen) EXPECT_EQ(s, "unix /d/hotmendd.sock");
    if (c.succeedAt >= 0) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->body, "answered");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "attempt 9");
    }
  }
}

// A missing file or a dangling symlink means no error, and an empty message with ok(). Contents
// are prefixed "hotmendd error: " and kept with their line ends. Tab and line feed stay; other
// control bytes and code points are escaped as in the expected strings. Paths are followed through
// symlinks, and anything but a regular file is refused by its kind without being read.
TEST(DaemonErrorTest, ErrorFile) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string want;  // "" for no error; {} stands for the path
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, ""},
      {"word and line end", [](const std::string& p) { WriteFile(p, "broken\n"); },
       "hotmendd error: broken\n"},
      {"empty", [](const std::string& p) { WriteFile(p, ""); }, "hotmendd error: "},
      {"directory", [](const std::string& p) { ::mkdir(p.c_str(), 0755); },
       "read {}: a directory, not a regular file"},
      // Opened for reading, a FIFO would wait for a writer and a device give bytes without end.
      {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); },
       "read {}: a FIFO, not a regular file"},
      {"symlink to an endless device",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "read {}: a character device, not a regular file"},
      {"symlink to a file, followed",
       [](const std::string& p) {
         WriteFile(p + ".real", "via link");
         ASSERT_EQ(::symlink((p + ".real").c_str(), p.c_str()), 0);
       },
       "hotmendd error: via link"},
      {"dangling symlink counts as absent",
       [](const std::string& p) {
         ASSERT_EQ(::symlink("/nonexistent/hotmendd.err", p.c_str()), 0);
       },
       ""},
      {"tab and line feed kept, other controls escaped",
       [](const std::string& p) { WriteFile(p, "a\tb\r\n\x1b]0;owned\x07\xc2\x9b\u202e\n"); },
       "hotmendd error: a\tb\\x0d\n\\x1b]0;owned\\x07\\u009b\\u202e\n"},
      {"exactly the most read",
       [](const std::string& p) { WriteFile(p, std::string(64 << 10, 'e')); },
       "hotmendd error: " + std::string(64 << 10, 'e')},
      {"past the most, cut with the count left out",
       [](const std::string& p) { WriteFile(p, std::string(64 << 10, 'e') + "tail"); },
       "hotmendd error: " + std::string(64 << 10, 'e') + " [... 4 more bytes]"},
      {"never half a character at the cut",
       [](const std::string& p) {
         WriteFile(p,
                   std::string((64 << 10) - 1, 'e') + "\u00e9" + std::string(300 << 20 >> 10, 'x'));
       },
       "hotmendd error: " + std::string((64 << 10) - 1, 'e') + " [... 307202 more bytes]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Client client = New(dir.path());
    c.make(client.errFile);
    Error err = client.DaemonError();
    std::string want = c.want;
    if (size_t at = want.find("{}"); at != std::string::npos) want.replace(at, 2, client.errFile);
    EXPECT_EQ(err.message(), want);
    // err.ok() must hold exactly when the expected message is empty.
    EXPECT_EQ(err.ok(), want.empty());
  }
}

TEST(DaemonErrorTest, UnreadableFileGivesTheReadFailure) {
  // Root bypasses mode 0, so the open would not fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir dir;
  Client client = New(dir.path());
  WriteFile(client.errFile, "x");
  ::chmod(client.errFile.c_str(), 0);
  // A file that exists but cannot be opened reports the open's errno.
  EXPECT_EQ(client.DaemonError().message(), "open " + client.errFile + ": permission denied");
}

// Points standard output at fd (closes it when fd is negative) until the end of the scope.
[[nodiscard]] hotmend::testing::AtScopeExit RedirectStdout(int fd) {
  // The saved copy is what the returned guard puts back and then closes.
  int saved = ::dup(STDOUT_FILENO);
  ::fflush(stdout);
  // A negative fd leaves standard output closed, so writes to it and queries on it fail with
  // EBADF.
  if (fd < 0) {
    ::close(STDOUT_FILENO);
  } else {
    ::dup2(fd, STDOUT_FILENO);
  }
  // Being nodiscard matters: a returned guard left unnamed would be destroyed at the end of the
  // statement and restore stdout at once.
  return hotmend::testing::AtScopeExit([saved] {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
  });
}

// isTerminal is checked on each kind of standard output. The test expects /dev/null, a character
// device, to count as true, a regular file and a pipe as false, and a closed stdout to give an
// error instead of a value.
TEST(IsTerminalTest, StandardOutputKinds) {
  TempDir dir;
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  struct Case {
    std::string name;
    int fd;
    bool ok, want;
  };
  const Case cases[] = {
      {"/dev/null", ::open("/dev/null", O_WRONLY | O_CLOEXEC), true, true},
      {"regular file", ::open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600),
       true, false},
      {"pipe", pipeFds[1], true, false},
      {"closed", -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<bool> got;
    {
      auto redirect = RedirectStdout(c.fd);
      // Called while redirected; the guard's scope ends before the assertions, so gtest's output
      // reaches the real stdout.
      got = isTerminal();
    }
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
    // The case's descriptor is closed only after the redirect is undone; the pipe's read end is
    // closed after the loop.
    if (c.fd >= 0) ::close(c.fd);
  }
  ::close(pipeFds[0]);
}

}  // namespace
}  // namespace hotmend::client
