// The daemon that never answers: it accepts on both sockets, sends nothing, and on SIGTERM closes
// what it held and removes its sockets.
#include "sim/silent.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "util/testing.h"

namespace hotmend::sim {
namespace {

using hotmend::testing::FileMode;
using hotmend::testing::TempDir;

int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::promise<void>* readyPromise = nullptr;

TEST(Unanswered, AcceptsHoldsAndAnswersNothing) {
  TempDir dir;
  std::promise<void> ready;
  readyPromise = &ready;
  // The signal that stops it goes to this thread too: blocked here, it waits in the server's
  // signalfd until read there.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  auto served = std::async(std::launch::async, [&] {
    return ServeUnanswered(dir.path(), [](const std::string&) { readyPromise->set_value(); });
  });
  ready.get_future().wait();
  std::string pub = dir.path() + "/hotmendd.sock", priv = dir.path() + "/hotmendd-priv.sock";
  EXPECT_EQ(FileMode(pub) & 0777, 0666);
  EXPECT_EQ(FileMode(priv) & 0777, 0600);

  int fds[] = {Connect(pub), Connect(priv)};
  const std::string request = "GET /v1/status HTTP/1.1\r\nHost: localhost\r\n\r\n";
  for (int fd : fds) {
    ASSERT_GE(fd, 0);
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  kill(getpid(), SIGTERM);
  Error err = served.get();
  EXPECT_TRUE(err.ok()) << err.message();
  // Everything the connections ever received: nothing, then the end (a reset, as the request
  // was never read).
  for (int fd : fds) {
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << std::strerror(errno);
    close(fd);
  }
  EXPECT_FALSE(std::filesystem::exists(pub));
  EXPECT_FALSE(std::filesystem::exists(priv));
}

TEST(Unanswered, FolderThatCannotHoldASocketIsAnError) {
  Error err = ServeUnanswered("/nonexistent-hotmend-folder", [](const std::string&) {});
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message().find("cannot bind /nonexistent-hotmend-folder/hotmendd"),
            std::string::npos)
      << err.message();
}

}  // namespace
}  // namespace hotmend::sim
