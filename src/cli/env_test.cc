#include "cli/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "cli/testing.h"
#include "util/fd.h"
#include "util/testing.h"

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

// Records each write and fails it.
class RefusingLog : public Output {
 public:
  Error Write(std::string_view data) override {
    writes.emplace_back(data);
    return Error("write /dev/full: no space left on device");
  }
  std::vector<std::string> writes;
};

// The version and the welcome text (WriteString) and messages (LogErrorf) drop a failed write:
// the call returns, and nothing about the failure is written to the other stream. A command's
// answer (WriteOutput) that cannot be written whole is an error naming the reason, except when the
// reader went away.
TEST(CommandEnv, WriteFailuresAreIgnored) {
  // Writes to a pipe without a reader fail with EPIPE instead of ending the test.
  auto quiet = hotmend::testing::IgnoreSignal(SIGPIPE);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // no reader: every write fails with EPIPE
  const UniqueFd noReader(fds[1]);
  const UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));  // every write fails with ENOSPC
  ASSERT_GE(full.fd(), 0);
  struct Case {
    const char* name;
    std::shared_ptr<Output> failing;
    std::string outputError;  // of WriteOutput
  };
  const Case cases[] = {
      {"pipe without a reader", std::make_shared<FdOutput>(noReader.fd(), "/dev/stdout"), ""},
      {"/dev/full", std::make_shared<FdOutput>(full.fd(), "/dev/stdout"),
       "error writing output: no space left on device"},
      {"an output that refuses", std::make_shared<testing::FailingOutput>(EIO),
       "error writing output: input/output error"},
      {"an output without a system reason", std::make_shared<RefusingLog>(),
       "error writing output: write /dev/full: no space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.failing->Write("probe")) << "the stream must fail for this test";
    auto log = std::make_shared<WriteLog>();
    CommandEnv badOut{c.failing, log, std::make_shared<StringInput>()};
    badOut.WriteString("lost");
    EXPECT_EQ(badOut.WriteOutput("answer").message(), c.outputError);
    EXPECT_FALSE(badOut.WriteOutput("")) << "nothing to write cannot fail";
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
  EXPECT_TRUE(env.WriteOutput("answer"));
  EXPECT_EQ(out->writes, (std::vector<std::string>{"lost", "answer"}));
  EXPECT_EQ(err->writes, std::vector<std::string>{"lost 3\n"});
}

// A file that takes only the first bytes of an answer (here the file size limit; a full disk is
// the same to the writer): the part that fit is written, and the rest is reported, not dropped.
TEST(CommandEnv, AnswerCutShortIsAnError) {
  hotmend::testing::TempDir dir;
  const std::string path = dir.path() + "/out";
  const std::string answer(5000, 'x');
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    CommandEnv env{std::make_shared<FdOutput>(fd, "/dev/stdout"), std::make_shared<StringOutput>(),
                   std::make_shared<StringInput>()};
    _exit(env.WriteOutput(answer).message() == "error writing output: file too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(hotmend::testing::ReadFile(path), answer.substr(0, 1000));
}

// A reader that leaves after the first bytes (`| head -c 100`) ends the answer quietly.
TEST(CommandEnv, ReaderThatLeavesIsNoError) {
  // Writes to a pipe without a reader fail with EPIPE instead of ending the test.
  auto quiet = hotmend::testing::IgnoreSignal(SIGPIPE);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread reader([fd = fds[0]] {
    char buf[100];
    (void)!read(fd, buf, sizeof buf);
    close(fd);
  });
  CommandEnv env{std::make_shared<FdOutput>(fds[1], "/dev/stdout"),
                 std::make_shared<StringOutput>(), std::make_shared<StringInput>()};
  Error err = env.WriteOutput(std::string(1 << 20, 'x'));  // more than the pipe holds
  reader.join();
  close(fds[1]);
  EXPECT_FALSE(err) << err.message();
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
  Result<std::string> got = in.ReadAll(kNoLimit);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, big);
  Result<std::string> again = in.ReadAll(kNoLimit);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, "");
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FdStreams, FailuresAreErrorsNotSignals) {
  // Writes to a pipe without a reader fail with EPIPE instead of ending the test.
  auto quiet = hotmend::testing::IgnoreSignal(SIGPIPE);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  FdOutput out(fds[1], "/dev/stdout");
  Error err = out.Write("x");
  EXPECT_EQ(err.message(), "write /dev/stdout: broken pipe");
  close(fds[1]);

  int dir = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  FdInput in(dir, "/dev/stdin");
  Result<std::string> got = in.ReadAll(kNoLimit);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "read /dev/stdin: is a directory");
  close(dir);
}

// An endless input ends at its limit with an error, never with the memory; so does a fixed text.
TEST(FdStreams, ReadToEndStopsPastItsLimit) {
  UniqueFd zero(open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(zero.fd(), 0);
  Result<std::string> endless = FdInput(zero.fd(), "/dev/stdin").ReadAll(1 << 20);
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message(), "read /dev/stdin: more than 1048576 bytes");
  EXPECT_NE(As<TooLarge>(endless.error()), nullptr);

  StringInput fixed("abc");
  Result<std::string> over = fixed.ReadAll(2);
  ASSERT_FALSE(over.has_value());
  EXPECT_NE(As<TooLarge>(over.error()), nullptr);
  Result<std::string> exact = fixed.ReadAll(3);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(*exact, "abc");
}

// A descriptor that someone else left non-blocking (the flag belongs to the open file, shared with
// the parent) must neither lose output nor fail a read just because the pipe is full or empty.
TEST(FdStreams, NonBlockingDescriptorsLoseNothing) {
  // Writes to a pipe without a reader fail with EPIPE instead of ending the test.
  auto quiet = hotmend::testing::IgnoreSignal(SIGPIPE);
  const std::string big(1 << 20, 'x');  // many times what a pipe holds
  {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
    Result<std::string> got;
    std::thread reader([&] { got = FdInput(fds[0], "pipe").ReadAll(kNoLimit); });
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
    Result<std::string> got = FdInput(fds[0], "pipe").ReadAll(kNoLimit);
    close(fds[0]);  // a writer left with a full pipe then fails instead of waiting forever
    writer.join();
    EXPECT_FALSE(err) << err.message();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->size(), big.size());
  }
}

}  // namespace
}  // namespace hotmend::cli
