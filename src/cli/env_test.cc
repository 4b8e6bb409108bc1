#include "cli/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "cli/testing.h"

namespace hotmend::cli {
namespace {

// Records each write separately.
class WriteLog : public Output {
 public:
  Error Write(std::string_view data) override {
    writes.emplace_back(data);
    return Error();
  }
  std::vector<std::string> writes;
};

TEST(CommandEnv, LogErrorfWritesMessageAndNewlineInOneWrite) {
  auto log = std::make_shared<WriteLog>();
  CommandEnv env{log, log, std::make_shared<StringInput>()};
  env.LogErrorf("invalid config {} ignored ({})", "\"x\"", "missing value");
  env.WriteString("out");
  EXPECT_EQ(log->writes,
            (std::vector<std::string>{"invalid config \"x\" ignored (missing value)\n", "out"}));
}

TEST(CommandEnv, WriteFailuresAreIgnored) {
  CommandEnv env{std::make_shared<testing::FailingOutput>(),
                 std::make_shared<testing::FailingOutput>(), std::make_shared<StringInput>()};
  env.WriteString("lost");
  env.LogErrorf("lost {}", 1);
}

TEST(FdStreams, WriteAllAndReadToEndThenEmpty) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string big(200000, 'x');  // more than a pipe holds, so the writer must loop
  FdInput in(fds[0], "pipe");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    FdOutput out(fds[1], "pipe");
    _exit(out.Write(big) ? 1 : 0);
  }
  close(fds[1]);
  Result<std::string> got = in.ReadAll();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, big);
  Result<std::string> again = in.ReadAll();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, "");
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FdStreams, FailuresAreErrorsNotSignals) {
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  FdOutput out(fds[1], "/dev/stdout");
  Error err = out.Write("x");
  EXPECT_EQ(err.message(), "write /dev/stdout: Broken pipe");
  close(fds[1]);
  sigaction(SIGPIPE, &saved, nullptr);

  int dir = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  FdInput in(dir, "/dev/stdin");
  Result<std::string> got = in.ReadAll();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "read /dev/stdin: Is a directory");
  close(dir);
}

// A descriptor that someone else left non-blocking (the flag belongs to the open file, shared with
// the parent) must neither lose output nor fail a read just because the pipe is full or empty.
TEST(FdStreams, NonBlockingDescriptorsLoseNothing) {
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  const std::string big(1 << 20, 'x');  // many times what a pipe holds
  {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
    Result<std::string> got;
    std::thread reader([&] { got = FdInput(fds[0], "pipe").ReadAll(); });
    Error err = FdOutput(fds[1], "pipe").Write(big);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_FALSE(err) << err.message();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), big.size());
  }
  {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
    Error err;
    std::thread writer([&] {
      err = FdOutput(fds[1], "pipe").Write(big);
      close(fds[1]);
    });
    Result<std::string> got = FdInput(fds[0], "pipe").ReadAll();
    close(fds[0]);  // a writer left with a full pipe then fails instead of waiting forever
    writer.join();
    EXPECT_FALSE(err) << err.message();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->size(), big.size());
  }
  sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
}  // namespace hotmend::cli
