// The two sockets: their modes, bad and silent clients, and stale socket files.
#include "sim/server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/daemon.h"
#include "sim/machine.h"
#include "util/testing.h"

namespace hotmend::sim {
namespace {

using ::testing::HasSubstr;

using hotmend::testing::FileMode;
using hotmend::testing::ReadFile;
using hotmend::testing::TempDir;
using hotmend::testing::WriteFile;

// Sends raw bytes and reads until the server closes; bounded so a hang fails instead.
std::string Exchange(const std::string& socketPath, std::string_view request,
                     bool halfClose = false) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // strncpy leaves room for the terminating NUL, which the zeroed addr supplies.
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "connect failed";
  }
  for (size_t done = 0; done < request.size();) {
    // MSG_NOSIGNAL keeps a server that already closed (after a 413 or 431, say) from raising
    // SIGPIPE in the test; a failed send just stops sending and the answer is still read.
    ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Half-closing tells the server that no more bytes will come, so a cut-short request ends at end
  // of input instead of waiting out the idle timeout.
  if (halfClose) shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  // Each wait lasts up to ten seconds; the loop ends when the server closes (recv returns 0) or
  // stays silent that long.
  while (poll(&p, 1, 10'000) > 0) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

class ServerTest : public ::testing::Test {
 protected:
  // Listen runs on the test thread and Run on thread_, so the test body can make requests; an
  // ASSERT failure here returns only from Start, leaving server_ empty.
  void Start(Machine m = SampleMachine(), ServerOptions options = {}) {
    daemon_ = std::make_unique<Daemon>(std::move(m), "");
    auto s = Server::Listen(dir_.path(), *daemon_, options);
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    thread_ = std::thread([this] { server_->Run(); });
  }
  // Stop comes before join because Run loops until the context is stopped; resetting server_ makes
  // a second call, after a test called TearDown itself, do nothing.
  void TearDown() override {
    if (server_) {
      server_->Stop();
      thread_.join();
      server_.reset();
    }
  }
  // Built from the directory rather than from Server's getters, so the tests also check the file
  // names.
  std::string pub() const { return dir_ / "hotmendd.sock"; }
  std::string priv() const { return dir_ / "hotmendd-priv.sock"; }

  TempDir dir_;
  std::unique_ptr<Daemon> daemon_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

// With Connection: close the server closes after answering, which is what ends Exchange's read
// loop.
constexpr std::string_view kGetEnabled =
    "GET /enable HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

TEST_F(ServerTest, ServesBothSocketsWithTheirModes) {
  {
    // The modes come from the bind alone, whatever umask the daemon was started with, and the
    // umask is given back.
    auto umask = hotmend::testing::Umask(0077);
    Start();
    // umask returns the previous mask, so getting 0077 back shows that Bind put back the mask it
    // changed.
    EXPECT_EQ(::umask(0077), 0077);
  }
  // 0666 and 0600 even though the umask was 0077 during Listen: Bind's own umask decides.
  EXPECT_EQ(FileMode(pub()) & 0777, 0666);
  EXPECT_EQ(FileMode(priv()) & 0777, 0600);
  std::string r = Exchange(pub(), kGetEnabled);
  EXPECT_THAT(r, HasSubstr("HTTP/1.1 200 OK\r\n"));
  // The body ends the output because the server closes right after it.
  EXPECT_TRUE(r.ends_with("\r\n\r\ntrue")) << r;
  // The test runs as root, so the peer check lets it in.
  r = Exchange(priv(),
               "PUT /config?format=json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
               "Transfer-Encoding: chunked\r\n\r\n"
               "e\r\n{\"log-level\": \r\na\r\n\"error\"}\r\n\r\n0\r\n\r\n");
  // The body arrives in two chunks, which the parser joins before the daemon sees it.
  EXPECT_THAT(r, HasSubstr("200 OK"));
  EXPECT_THAT(r, HasSubstr("\"log-level\": \"error\""));
  // TearDown runs the server's destructor, so the socket files must be gone afterwards.
  TearDown();
  EXPECT_FALSE(std::filesystem::exists(pub()));
  EXPECT_FALSE(std::filesystem::exists(priv()));
}

TEST_F(ServerTest, SurvivesBadRequests) {
  ServerOptions options;
  // A small limit keeps the oversized cases small.
  options.bodyLimit = 1000;
  Start(SampleMachine(), options);
  struct Case {
    std::string request, wantStatus;
  };
  // Each case is refused and the connection closed; with halfClose, the cut-short request meets
  // end of input inside the header and gets 400. The chunk size 7d0 is hexadecimal for the 2000
  // spaces that follow, and the 20000-byte header exceeds the parser's header limit.
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", "400"},
      {"GET /enable HTTP/1.1\r\nContent-Length: x\r\n\r\n", "400"},
      {"PUT /config?format=yaml HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", "413"},
      {"PUT /config?format=yaml HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" +
           std::string(2000, ' ') + "\r\n0\r\n\r\n",
       "413"},
      {"GET /enable HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", "431"},
      {"GET /enable HTTP/1.1\r\nHost: x\r\n", "400"},  // cut short
  };
  for (const Case& c : cases) {
    std::string r = Exchange(pub(), c.request, /*halfClose=*/true);
    EXPECT_THAT(r, HasSubstr("HTTP/1.1 " + c.wantStatus)) << c.request.substr(0, 60);
  }
  // A normal request still succeeds afterwards, so the refusals left the server serving.
  EXPECT_THAT(Exchange(pub(), kGetEnabled), HasSubstr("200 OK"));
}

TEST_F(ServerTest, DropsSilentClientsAndServesOthersMeanwhile) {
  Machine m = SampleMachine();
  // The 1500 ms refresh outlasts the 300 ms idle limit, so its 200 also shows that time spent on
  // the answer is not counted as client silence.
  m.refreshDelay = std::chrono::milliseconds(1500);
  ServerOptions options;
  options.idleTimeout = std::chrono::milliseconds(300);
  Start(m, options);

  // A slow refresh and a silent client hold connections; another client is still answered, and
  // before the refresh is.
  std::string refreshAnswer;
  std::thread refresh([&] {
    refreshAnswer =
        Exchange(priv(), "POST /refresh HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  });
  std::string silent;
  std::thread idle([&] { silent = Exchange(pub(), ""); });
  // The pause lets the other two connections be accepted before the quick request.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string quick = Exchange(pub(), kGetEnabled);
  EXPECT_THAT(quick, HasSubstr("200 OK"));
  // Still empty here because the refresh answer comes about 1500 ms later.
  EXPECT_TRUE(refreshAnswer.empty()) << "the refresh ended before the quick request";
  idle.join();
  // The silent client is closed after 300 ms with no answer at all.
  EXPECT_EQ(silent, "");
  refresh.join();
  EXPECT_THAT(refreshAnswer, HasSubstr("200 OK"));
  EXPECT_THAT(refreshAnswer, HasSubstr("\n---\n"));
}

TEST_F(ServerTest, KeepsAliveBetweenRequests) {
  Start();
  // Both requests go out in one write; the first has no Connection header, so HTTP/1.1 keeps the
  // connection open and the second is parsed from the bytes already buffered.
  std::string r = Exchange(pub(),
                           "GET /enable HTTP/1.1\r\nHost: x\r\n\r\n"
                           "GET /config?format=yaml&key=log-level HTTP/1.1\r\nHost: x\r\n"
                           "Connection: close\r\n\r\n");
  EXPECT_THAT(r, HasSubstr("true"));
  EXPECT_THAT(r, HasSubstr("log-level: warning\n"));
}

TEST_F(ServerTest, ClaimsOnlyStaleSockets) {
  // A socket file whose daemon is gone is replaced.
  {
    // Binding and closing without listening leaves a socket file that no one accepts on, as a
    // daemon that exited would.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, pub().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  Start();
  EXPECT_THAT(Exchange(pub(), kGetEnabled), HasSubstr("200 OK"));

  // One that still accepts belongs to a live daemon.
  Daemon other(SampleMachine(), "");
  // The private socket is checked first and its connect succeeds, so Listen fails without
  // unlinking anything.
  auto second = Server::Listen(dir_.path(), other);
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message(), HasSubstr("another daemon"));
  // The failed Listen did not disturb the running server.
  EXPECT_THAT(Exchange(pub(), kGetEnabled), HasSubstr("200 OK"));

  TempDir plain;
  // The private socket is bound first, so a regular file there stops Listen before the public path
  // is touched.
  WriteFile(plain / "hotmendd-priv.sock", "not a socket");
  auto third = Server::Listen(plain.path(), other);
  ASSERT_FALSE(third);
  EXPECT_THAT(third.error().message(), HasSubstr("not a socket"));
  EXPECT_EQ(ReadFile(plain / "hotmendd-priv.sock"), "not a socket");
}

}  // namespace
}  // namespace hotmend::sim
