/*
 * Checks Main and Run through the standard output, standard error and exit status they produce.
 * Most checks are table cases run against one set from testSet. Its commands either echo the flags
 * and positionals they received, or return a fixed error that exercises each branch of Main.
 * Further tests cover help output that cannot be written, the unknown-name sentinel, a set without
 * a default command, ExitError texts, and the exit on a duplicate name.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "cli/testing.h"

namespace hotmend::cli {
namespace {

using testing::FakeCommand;
using testing::RunMain;

// A default command with the version flags and a command with a bool and a text flag; both write
// what they were given.
class DefaultLike : public Command {
 public:
  Error Action(const Context&, CommandEnv& env, const std::vector<std::string>& args) override {
    // The version flag and the positionals are echoed, so each case shows how parsing split its
    // arguments.
    env.WriteString(fmt::format("default version={} args=[{}]\n", version, fmt::join(args, ",")));
    return Error();
  }
  std::string Args() const override { return ""; }
  std::string Description() const override { return "never shown"; }
  std::string Examples() const override { return ""; }
  std::string Name() const override { return "orvana-hotmend"; }
  void SetFlags(FlagSet& flags) override {
    // Both names write to the one field, so -v and --version have the same effect.
    flags.BoolVar(&version, "version", false, "print the version");
    flags.BoolVar(&version, "v", false, "print the version");
  }
  bool version = false;
};

class StatusLike : public Command {
 public:
  Error Action(const Context&, CommandEnv& env, const std::vector<std::string>& args) override {
    env.WriteString(fmt::format("status verbose={} format={} args=[{}]\n", verbose, format,
                                fmt::join(args, ",")));
    return Error();
  }
  std::string Args() const override { return ""; }
  std::string Description() const override { return "show status"; }
  std::string Examples() const override { return ""; }
  std::string Name() const override { return "status"; }
  void SetFlags(FlagSet& flags) override {
    flags.BoolVar(&verbose, "verbose", false, "more");
    flags.StringVar(&format, "format", "", "format");
  }
  bool verbose = false;
  std::string format;
};

// The action ignores its arguments and always returns err, which feeds that error straight into
// Run and Main.
std::shared_ptr<FakeCommand> failing(std::string name, Error err) {
  return std::make_shared<FakeCommand>(
      name, "fails", [err](CommandEnv&, const std::vector<std::string>&) { return err; });
}

CommandSet testSet() {
  CommandSet set;
  set.Name = "orvana-hotmend";
  set.Description = "test set";
  set.Version = "v9";
  // The marker makes the set's help easy to recognise in the expected output.
  set.HelpTemplate = [](const usageData& d) { return "SET HELP " + d.Name + "\n"; };
  set.DefaultCommand = std::make_shared<DefaultLike>();
  set.Register(std::make_shared<StatusLike>());
  set.Register(failing("plain", Error("plain failure")));
  set.Register(failing("exit2", NewExitError("", 2)));
  set.Register(failing("exit1msg", NewExitError("boom", 1)));
  Error inner = NewExitError("inner", 3);
  // Only the outer error's detail is checked, so Main ends with 1 and prints "outer: inner", not
  // status 3.
  set.Register(failing("wrapped-exit", Wrapf(inner, "outer: {}", inner)));
  // The show-help error is wrapped twice, to show that Run still finds it.
  set.Register(failing("wrapped-help", Wrapf(Wrapf(ErrShowHelp, "a: {}", ErrShowHelp), "b")));
  // The layout reads Version, so "SHORT HELP v9" shows that the usage data comes from the set.
  set.Register(failing("short-help", NewShowHelpError([](const usageData& d) {
                         return "SHORT HELP " + d.Version + "\n";
                       })));
  return set;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string out, err;
  // This is the expected exit status; it is 0 when Main finishes without ending the process.
  int status;
};

TEST(Main, Outcomes) {
  // This is the expected usage of "plain": the set name plus a space as prefix, then the
  // description "fails" that failing supplies.
  const std::string plainHelp =
      "orvana-hotmend plain - fails\n\nUSAGE:\n   orvana-hotmend plain\n\n";
  // These cases show the parser's rules. Parsing stops at -h, so a bad flag after it goes unread
  // while one before it is reported. A text flag takes the next argument even if it looks like a
  // flag, and "--" makes later arguments positional.
  const std::vector<Case> cases = {
      {"no arguments run the default command", {}, "default version=false args=[]\n", "", 0},
      {"leading flag belongs to the default command",
       {"--version", "status"},
       "default version=true args=[status]\n",
       "",
       0},
      {"command selected by name", {"status"}, "status verbose=false format= args=[]\n", "", 0},
      {"flags among positionals",
       {"status", "a", "--verbose", "b"},
       "status verbose=true format= args=[a,b]\n",
       "",
       0},
      {"text flag takes a flag-like value",
       {"status", "--format", "--verbose"},
       "status verbose=false format=--verbose args=[]\n",
       "",
       0},
      {"double dash makes a flag positional",
       {"status", "--", "--verbose"},
       "status verbose=false format= args=[--verbose]\n",
       "",
       0},
      {"explicit false",
       {"status", "--verbose=false"},
       "status verbose=false format= args=[]\n",
       "",
       0},
      {"bad bool in a cluster on the default command",
       {"-v=false"},
       "",
       "invalid value \"=false\" for flag -v: parse \"=false\": invalid syntax\n",
       1},
      {"undefined flag",
       {"--version", "--bogus"},
       "",
       "flag provided but not defined: --bogus\n",
       1},
      {"text flag without value",
       {"status", "--format"},
       "",
       "flag needs an argument: --format\n",
       1},
      {"unknown command",
       {"nope", "--version"},
       "",
       "subcommand \"nope\" unknown: subcommand not found\n",
       1},
      {"empty command name", {""}, "", "subcommand \"\" unknown: subcommand not found\n", 1},
      {"set help", {"-h"}, "SET HELP orvana-hotmend\n", "", 0},
      {"set help long form with value", {"--help=yes"}, "SET HELP orvana-hotmend\n", "", 0},
      {"command help", {"plain", "-h"}, plainHelp, "", 0},
      {"bad flag after help is not read", {"plain", "-h", "--bogus"}, plainHelp, "", 0},
      {"bad flag before help is reported",
       {"plain", "--bogus", "-h"},
       "",
       "flag provided but not defined: --bogus\n",
       1},
      {"plain action error", {"plain"}, "", "plain failure\n", 1},
      {"exit error without message", {"exit2"}, "", "", 2},
      {"exit error with message", {"exit1msg"}, "", "boom\n", 1},
      {"wrapped exit error is an ordinary error", {"wrapped-exit"}, "", "outer: inner\n", 1},
      {"wrapped show-help error prints set help",
       {"wrapped-help"},
       "SET HELP orvana-hotmend\n",
       "",
       0},
      {"show-help error with its own layout", {"short-help"}, "SHORT HELP v9\n", "", 0},
  };
  // One set serves every case, so each command object keeps its fields from earlier cases. Each
  // case depends on SetFlags resetting them before parsing.
  const CommandSet set = testSet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MainResult r = RunMain(set, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

// An empty vector has no program name either; rest stays empty and the default runs. A status of
// -1 means exitProcess was never called.
TEST(Main, EmptyArgumentListRunsTheDefaultCommand) {
  const CommandSet set = testSet();
  testing::TestEnv t;
  testing::ExitRecorder exit;
  Main(Context{}, t.env, set, {});
  EXPECT_EQ(t.Stdout(), "default version=false args=[]\n");
  EXPECT_EQ(exit.status(), -1);
}

TEST(Main, HelpThatCannotBePrinted) {
  const CommandSet set = testSet();
  for (auto [args, wantErr, wantStatus] :
       std::vector<std::tuple<std::vector<std::string>, std::string, int>>{
           {{"x", "plain", "-h"},
            "failed to print usage information: write /dev/full: no space left on device\n",
            0},
           {{"x", "-h"}, "write /dev/full: no space left on device\n", 1},
           {{"x", "wrapped-help"}, "write /dev/full: no space left on device\n", 1},
       }) {
    // args[0] is the program name, so the first real argument labels the trace.
    SCOPED_TRACE(args[1]);
    testing::TestEnv t;
    // Every write to Stdout now fails. A command's usage failure is only logged, but the set's
    // help failure is returned from Run and gives status 1.
    t.env.Stdout = std::make_shared<testing::FailingOutput>();
    testing::ExitRecorder exit;
    Main(Context{}, t.env, set, args);
    EXPECT_EQ(t.Stderr(), wantErr);
    // -1 means exitProcess was not called, which is compared as status 0.
    EXPECT_EQ(exit.status() == -1 ? 0 : exit.status(), wantStatus);
  }
}

TEST(Run, UnknownCommandWrapsTheSentinel) {
  const CommandSet set = testSet();
  testing::TestEnv t;
  Error err = cli::Run(Context{}, t.env, set, {"nope"});
  EXPECT_TRUE(Is(err, ErrSubcommandNotFound));
  // Is matches the sentinel itself, not another error with the same text.
  EXPECT_FALSE(Is(Error("subcommand not found"), ErrSubcommandNotFound));
}

TEST(Run, WithoutDefaultCommandNothingHappens) {
  CommandSet set;
  set.Name = "p";
  set.Register(failing("plain", Error("plain failure")));
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--whatever"}}) {
    testing::TestEnv t;
    // With no default command, neither no arguments nor a leading flag selects anything; Run
    // succeeds silently.
    EXPECT_FALSE(cli::Run(Context{}, t.env, set, args));
    EXPECT_EQ(t.Stdout() + t.Stderr(), "");
  }
}

TEST(ExitError, Texts) {
  Error err = NewExitError("Kernel upgrade recommended.", 1);
  const ExitError* e = err.detail<ExitError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(err.message(), "Kernel upgrade recommended.");
  EXPECT_EQ(e->Error(), "Kernel upgrade recommended.");
  EXPECT_EQ(e->ExitStatus(), 1);
  EXPECT_EQ(e->String(), "exit status 1: Kernel upgrade recommended.");
  // An empty message is still a failure.
  EXPECT_TRUE(NewExitError("", 2));
  EXPECT_EQ(ErrShowHelp.message(), "show command set help");
}

TEST(CommandSetDeathTest, DuplicateNameEndsTheProcess) {
  // Without a replaced exitProcess, the second Register ends the child process with 2 and the
  // quoted name on standard error.
  EXPECT_EXIT(
      {
        CommandSet set;
        set.Register(failing("dup", Error()));
        set.Register(failing("dup", Error()));
      },
      ::testing::ExitedWithCode(2), "^subcommand \"dup\" already registered\n$");
}

}  // namespace
}  // namespace hotmend::cli
