// The built program, run as a user would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/fd.h"
#include "util/testing.h"

namespace {

// What one run of the program produced: both streams in full and how it ended. signaled separates
// a kill from a normal exit.
struct ProgramRun {
  std::string out, err;
  int status = -1;  // exit status, -1 when ended by a signal
  bool signaled = false;
};

// Reads until end of file, retrying reads interrupted by a signal. A read error ends the loop and
// returns what had arrived so far.
std::string readAll(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = hotmend::RetryOnEintr([&] { return read(fd, buf, sizeof buf); });
    if (n <= 0) return s;
    s.append(buf, static_cast<size_t>(n));
  }
}

// Runs the program as argv0 with args and exactly the environment env. With closedStdout, the
// read end of standard output is closed before the program writes.
ProgramRun runProgram(const std::string& argv0, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, bool closedStdout = false) {
  int out[2], err[2];
  // If a pipe cannot be made, the result is a default ProgramRun. Its status of -1 fails any
  // exit-status expectation.
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  // With the only read end closed before the fork, the child's writes to standard output fail with
  // EPIPE, or raise SIGPIPE where that signal is not ignored.
  if (closedStdout) close(out[0]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Standard input reads from /dev/null, so the program never waits on the test's terminal.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    std::vector<char*> argv{const_cast<char*>(argv0.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // argv0 is only the name the program sees; the binary that runs is always HOTMEND_PROGRAM.
    // Exit code 127 is the usual shell code for a command that could not be run.
    execve(HOTMEND_PROGRAM, argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes its write ends so that readAll sees end of file once the child exits.
  // Otherwise the pipes would keep a writer and the reads would never finish.
  close(out[1]);
  close(err[1]);
  ProgramRun r;
  if (!closedStdout) {
    r.out = readAll(out[0]);
    close(out[0]);
  }
  r.err = readAll(err[0]);
  close(err[0]);
  int status = 0;
  // The child is reaped only after both pipes have reached end of file.
  waitpid(pid, &status, 0);
  r.signaled = WIFSIGNALED(status);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

class ProgramTest : public ::testing::Test {
 protected:
  // Any text other than exactly "devel" counts as a release build, matching the comparison in
  // QuibOrDevelDir.
  bool releaseBuild() const { return std::string(HOTMEND_EXPECTED_VERSION) != "devel"; }

  hotmend::testing::TempDir tmp_;
  // Members are initialised in declaration order, so tmp_ exists before its path is taken and dir_
  // is set before env_ uses it.
  const std::string dir_ = tmp_.path();
  // Both variables point at the temporary directory, so the directories can be settled in every
  // kind of build.
  const std::vector<std::string> env_{"QUIB_DATA=" + dir_, "QUIB_COMMON=" + dir_};
};

TEST_F(ProgramTest, Version) {
  const std::string want = std::string("orvana-hotmend version ") + HOTMEND_EXPECTED_VERSION + "\n";
  for (const char* flag : {"--version", "-v", "--v"}) {
    SCOPED_TRACE(flag);
    ProgramRun r = runProgram("orvana-hotmend", {flag}, env_);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // The name the program was started under plays no part.
  ProgramRun renamed = runProgram("/somewhere/else-named", {"--version"}, env_);
  EXPECT_EQ(renamed.out, want);
}

TEST_F(ProgramTest, MissingDirectoryVariables) {
  if (!releaseBuild()) GTEST_SKIP() << "a development build falls back to TMPDIR";
  const std::string msg =
      "cannot set up working directory, either build with ldflags or provide %s environment "
      "variable\n";
  auto message = [&](const char* key) {
    std::string m = msg;
    return m.replace(m.find("%s"), 2, key);
  };
  struct Case {
    std::vector<std::string> env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, message("QUIB_COMMON")},
      {{"QUIB_COMMON=" + dir_}, message("QUIB_DATA")},
      {{"QUIB_COMMON=" + dir_, "QUIB_DATA="}, message("QUIB_DATA")},
      {{"QUIB_COMMON=", "QUIB_DATA=" + dir_, "TMPDIR=/tmp"}, message("QUIB_COMMON")},
  };
  for (const Case& c : cases) {
    ProgramRun r = runProgram("orvana-hotmend", {"--version"}, c.env);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Exit status 2 is what main returns when the directories cannot be settled, before any
    // command has run.
    EXPECT_EQ(r.status, 2);
  }
}

TEST_F(ProgramTest, CommandHelpAndErrors) {
  ProgramRun help = runProgram("orvana-hotmend", {"status", "-h"}, env_);
  EXPECT_EQ(help.out, hotmend::testing::ReadFile(HOTMEND_HELP_TESTDATA "/status.txt"));
  EXPECT_EQ(help.status, 0);

  ProgramRun unknown = runProgram("orvana-hotmend", {"bogus"}, env_);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "subcommand \"bogus\" unknown: subcommand not found\n");
  EXPECT_EQ(unknown.status, 1);

  ProgramRun noToken = runProgram("orvana-hotmend", {"enable"}, env_);
  EXPECT_EQ(noToken.err, "token not provided\n");
  EXPECT_EQ(noToken.status, 1);
}

TEST_F(ProgramTest, DaemonErrorFileStopsACommand) {
  // An error file of the daemon in the data directory stops the command, and the file's contents
  // appear in the message. The expected text ends in two newlines: one from the file and one from
  // the error report.
  hotmend::testing::WriteFile(dir_ + "/hotmendd.err", "broken\n");
  ProgramRun r = runProgram("orvana-hotmend", {"kernel-upgrade-required"}, env_);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error executing kernel-upgrade-required: hotmendd error: broken\n\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(ProgramTest, ClosedStandardOutputIsNoCrash) {
  // main ignores SIGPIPE, so the failed write comes back as an error instead of killing the
  // process. The broken pipe is then reported on standard error.
  ProgramRun r = runProgram("orvana-hotmend", {"help"}, env_, /*closedStdout=*/true);
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.status, 1);  // the failed write of the help is reported
  EXPECT_NE(r.err.find(": broken pipe"), std::string::npos) << r.err;
}

}  // namespace
