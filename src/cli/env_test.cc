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
#include "util/fd.h"

namespace hotmend::cli {
namespace {

// Lets writes to a pipe without a reader fail with EPIPE instead of ending the test, while alive.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~IgnoreSigpipe() { sigaction(SIGPIPE, &saved_, nullptr); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction saved_ {};
};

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

// Records each write and fails it.
class RefusingLog : public Output {
 public:
  Error Write(std::string_view data) override {
    writes.emplace_back(data);
    return Error("write /dev/full: no space left on device");
  }
  std::vector<std::string> writes;
};

// A write that fails is dropped: the call returns, and nothing about the failure is written to the
// other stream, whether that one works or fails too.
TEST(CommandEnv, WriteFailuresAreIgnored) {
  IgnoreSigpipe quiet;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // no reader: every write fails with EPIPE
  const UniqueFd noReader(fds[1]);
  const UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));  // every write fails with ENOSPC
  ASSERT_GE(full.fd(), 0);
  struct Case {
    const char* name;
    std::shared_ptr<Output> failing;
  };
  const Case cases[] = {
      {"pipe without a reader", std::make_shared<FdOutput>(noReader.fd(), "/dev/stdout")},
      {"/dev/full", std::make_shared<FdOutput>(full.fd(), "/dev/stdout")},
      {"an output that refuses", std::make_shared<testing::FailingOutput>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.failing->Write("probe")) << "the stream must fail for this test";
    auto log = std::make_shared<WriteLog>();
    CommandEnv badOut{c.failing, log, std::make_shared<StringInput>()};
    badOut.WriteString("lost");
    CommandEnv badErr{log, c.failing, std::make_shared<StringInput>()};
    badErr.LogErrorf("lost {}", 1);
    EXPECT_TRUE(log->writes.empty()) << log->writes.front();
    CommandEnv bothBad{c.failing, c.failing, std::make_shared<StringInput>()};
    bothBad.WriteString("lost");
    bothBad.LogErrorf("lost {}", 2);
  }

  // Each text is offered once, whole, and not again after it failed.
  auto out = std::make_shared<RefusingLog>();
  auto err = std::make_shared<RefusingLog>();
  CommandEnv env{out, err, std::make_shared<StringInput>()};
  env.WriteString("lost");
  env.LogErrorf("lost {}", 3);
  EXPECT_EQ(out->writes, std::vector<std::string>{"lost"});
  EXPECT_EQ(err->writes, std::vector<std::string>{"lost 3\n"});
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
  IgnoreSigpipe quiet;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  FdOutput out(fds[1], "/dev/stdout");
  Error err = out.Write("x");
  EXPECT_EQ(err.message(), "write /dev/stdout: Broken pipe");
  close(fds[1]);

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
  IgnoreSigpipe quiet;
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
}

}  // namespace
}  // namespace hotmend::cli
