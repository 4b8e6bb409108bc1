// The status, enable, disable, refresh and default commands through the real framework.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "commands/commands.h"
#include "commands/fake_client.h"
#include "config/config.h"

namespace hotmend::commands {
namespace {

using testing::FakeClient;
using Calls = std::vector<std::string>;

// Looks like a failed connection to the daemon's socket; the cases expect standard error to hold
// its message plus one line end.
const Error kDaemonDown(
    "connection to the daemon failed: Get \"http://127.0.0.1/status\": dial unix "
    "/d/hotmendd.sock: connect: no such file or directory");
// The refusal an operation gives to a caller that is not root; it reaches standard error
// unchanged.
const Error kNeedSudo("please re-run using sudo");
// Ends in a line end already, so after the framework adds its own, the expected standard error of
// the "error file" cases ends in two.
const Error kErrFile("hotmendd error: stuck\n");

// One program run: its arguments, a setup of the fake client, the expected standard output,
// standard error and exit status, and the client calls in order.
struct Case {
  const char* name;
  std::vector<std::string> args;
  // Null leaves the fake at its defaults: it is then not enabled, and its texts are empty.
  std::function<void(FakeClient&)> setup;
  std::string out, err;
  int status;
  // Recorded by the fake as text, e.g. "Status(false,true,default)" for verbose off, secrets on
  // and the default format; an empty list proves the run stopped before touching the daemon.
  Calls calls;
};

// Each case gets a fresh fake, so no answer or call record carries over from the case before.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // All cases share one test, so the name tells which one failed.
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeClient>();
    if (c.setup) c.setup(*fake);
    // Runs through the real framework, so flag parsing and the printing of returned errors are
    // tested along with each command.
    testing::Outcome r = testing::RunProgram(fake, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // The whole list is compared, so order counts too: DaemonError must come before the operation.
    EXPECT_EQ(r.calls, c.calls);
  }
}

// The format is checked before DaemonError, so a bad format shows no calls at all, and the
// daemon's error file outranks the operation's own failure.
TEST(StatusCommand, Outcomes) {
  auto report = [](FakeClient& f) { f.statusText = "report\n"; };
  // Positional arguments are ignored wherever they stand, flags may follow them, and --summary is
  // accepted without changing the call.
  runCases({
      {"default format",
       {"status"},
       report,
       "report\n",
       "",
       0,
       Calls{"DaemonError", "Status(false,false,default)"}},
      {"flags passed on, positionals ignored",
       {"status", "extra", "--verbose", "--show-secrets", "--format", "json", "words"},
       report,
       "report\n",
       "",
       0,
       Calls{"DaemonError", "Status(true,true,json)"}},
      {"summary changes nothing",
       {"status", "--summary"},
       report,
       "report\n",
       "",
       0,
       Calls{"DaemonError", "Status(false,false,default)"}},
      {"explicit false",
       {"status", "--verbose=false", "--format=humane"},
       report,
       "report\n",
       "",
       0,
       Calls{"DaemonError", "Status(false,false,humane)"}},
      {"yaml",
       {"status", "--format", "yaml"},
       report,
       "report\n",
       "",
       0,
       Calls{"DaemonError", "Status(false,false,yaml)"}},
      {"upper-case format refused first",
       {"status", "--format", "JSON"},
       [](FakeClient& f) { f.daemonError = kErrFile; },
       "",
       "unrecognized format \"JSON\"\n",
       1,
       Calls{}},
      {"default cannot be asked for",
       {"status", "--format", "default"},
       nullptr,
       "",
       "unrecognized format \"default\"\n",
       1,
       Calls{}},
      {"format without value",
       {"status", "--format"},
       nullptr,
       "",
       "flag needs an argument: --format\n",
       1,
       Calls{}},
      {"bad boolean",
       {"status", "--verbose=yes"},
       nullptr,
       "",
       "invalid value \"yes\" for flag --verbose: parse \"yes\": invalid syntax\n",
       1,
       Calls{}},
      {"undefined flag",
       {"status", "--bogus"},
       nullptr,
       "",
       "flag provided but not defined: --bogus\n",
       1,
       Calls{}},
      {"error file before root test",
       {"status", "--show-secrets"},
       [](FakeClient& f) {
         // Both the error file and the operation fail here; only DaemonError is called, so its
         // message is the one printed.
         f.daemonError = kErrFile;
         f.statusText = Fail(kNeedSudo);
       },
       "",
       "error executing status: hotmendd error: stuck\n\n",
       1,
       Calls{"DaemonError"}},
      {"operation failure",
       {"status", "--show-secrets"},
       [](FakeClient& f) { f.statusText = Fail(kNeedSudo); },
       "",
       "please re-run using sudo\n",
       1,
       Calls{"DaemonError", "Status(false,true,default)"}},
      {"daemon down",
       {"status"},
       [](FakeClient& f) { f.statusText = Fail(kDaemonDown); },
       "",
       kDaemonDown.message() + "\n",
       1,
       Calls{"DaemonError", "Status(false,false,default)"}},
  });
}

// enable adds a line end to its answer, disable and refresh ignore extra arguments, and refresh
// writes its report as given.
TEST(EnableDisableRefresh, Outcomes) {
  auto answers = [](FakeClient& f) {
    f.enable = "enabled";
    f.disable = "disabled";
    f.refresh = "report\nlines\n";
  };
  // In the last case an empty error passed to Fail still ends the run with status 1; standard
  // error then holds only the framework's line end.
  runCases({
      {"enable adds a line end",
       {"enable", "tok"},
       answers,
       "enabled\n",
       "",
       0,
       Calls{"DaemonError", "Enable(tok)"}},
      {"enable sends the first argument only",
       {"enable", "t1", "t2"},
       answers,
       "enabled\n",
       "",
       0,
       Calls{"DaemonError", "Enable(t1)"}},
      {"enable with an empty answer writes an empty line",
       {"enable", "tok"},
       nullptr,
       "\n",
       "",
       0,
       Calls{"DaemonError", "Enable(tok)"}},
      {"enable without token asks nothing",
       {"enable"},
       [](FakeClient& f) { f.daemonError = kErrFile; },
       "",
       "token not provided\n",
       1,
       Calls{}},
      {"enable: error file before root",
       {"enable", "tok"},
       [](FakeClient& f) {
         // Any DaemonError result, not just a daemon message, stops the command before Enable and
         // is printed after the command's name.
         f.daemonError = Error("open /d/hotmendd.err: permission denied");
         f.enable = Fail(kNeedSudo);
       },
       "",
       "error executing enable: open /d/hotmendd.err: permission denied\n",
       1,
       Calls{"DaemonError"}},
      {"enable refused",
       {"enable", "tok"},
       [](FakeClient& f) { f.enable = Fail(Error("invalid token")); },
       "",
       "invalid token\n",
       1,
       Calls{"DaemonError", "Enable(tok)"}},
      {"disable ignores arguments",
       {"disable", "x"},
       answers,
       "disabled\n",
       "",
       0,
       Calls{"DaemonError", "Disable"}},
      {"disable: error file",
       {"disable"},
       [](FakeClient& f) { f.daemonError = kErrFile; },
       "",
       "error executing disable: hotmendd error: stuck\n\n",
       1,
       Calls{"DaemonError"}},
      {"disable not root",
       {"disable"},
       [](FakeClient& f) { f.disable = Fail(kNeedSudo); },
       "",
       "please re-run using sudo\n",
       1,
       Calls{"DaemonError", "Disable"}},
      {"refresh writes the report as it is",
       {"refresh", "x"},
       answers,
       "report\nlines\n",
       "",
       0,
       Calls{"DaemonError", "Refresh"}},
      {"refresh: error file",
       {"refresh"},
       [](FakeClient& f) { f.daemonError = kErrFile; },
       "",
       "error executing refresh: hotmendd error: stuck\n\n",
       1,
       Calls{"DaemonError"}},
      {"refresh daemon refusal",
       {"refresh"},
       [](FakeClient& f) { f.refresh = Fail(Error("")); },
       "",
       "\n",
       1,
       Calls{"DaemonError", "Refresh"}},
  });
}

// An answer that cannot be written whole fails the command, after the daemon did its part; a
// reader that went away does not. The version and the welcome text still drop a failed write.
// "enable -" takes the token from standard input, so that it never stands in the process list.
TEST(EnableCommand, TokenFromStandardInput) {
  // Exactly the token limit of cmd_enable.cc; one byte more is refused below.
  const std::string longest(4096, 'k');
  // Like Case, with a text for standard input in place of the setup; every run's fake answers
  // "enabled".
  struct InputCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out, err;
    int status;
    Calls calls;
  };
  // The "endless" input of 100000 bytes passes the 64 KiB read limit, so the read fails as too
  // large and gives the same message as a token of 4097 bytes; "-" read from standard input
  // applies only when it is the whole first argument.
  const std::vector<InputCase> cases = {
      {"a line",
       {"enable", "-"},
       "tok-1.x\n",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable(tok-1.x)"}},
      {"after --",
       {"enable", "--", "-"},
       "tok\n",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable(tok)"}},
      {"further arguments ignored",
       {"enable", "-", "other"},
       "tok\n",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable(tok)"}},
      {"carriage return dropped",
       {"enable", "-"},
       "tok\r\n",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable(tok)"}},
      {"no line feed at the end",
       {"enable", "-"},
       "tok",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable(tok)"}},
      {"blank lines after it",
       {"enable", "-"},
       "tok\n\n \t\r\n",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable(tok)"}},
      {"blanks inside are the token's",
       {"enable", "-"},
       " t o k \n",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable( t o k )"}},
      {"UTF-8",
       {"enable", "-"},
       "t\xc3\xa9k\n",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable(t\xc3\xa9k)"}},
      {"4096 bytes",
       {"enable", "-"},
       longest + "\n",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable(" + longest + ")"}},
      {"4097 bytes",
       {"enable", "-"},
       longest + "k\n",
       "",
       "the token on standard input is longer than 4096 bytes\n",
       1,
       {"DaemonError"}},
      {"an endless input",
       {"enable", "-"},
       std::string(100000, 'k'),
       "",
       "the token on standard input is longer than 4096 bytes\n",
       1,
       {"DaemonError"}},
      {"empty input",
       {"enable", "-"},
       "",
       "",
       "no token on standard input: its first line is empty\n",
       1,
       {"DaemonError"}},
      {"an empty first line",
       {"enable", "-"},
       "\r\ntok\n",
       "",
       "no token on standard input: its first line is empty\n",
       1,
       {"DaemonError"}},
      {"a second line",
       {"enable", "-"},
       "tok\nmore\n",
       "",
       "standard input holds more than the token: the token is its first line, and nothing but "
       "blanks may follow\n",
       1,
       {"DaemonError"}},
      {"not UTF-8",
       {"enable", "-"},
       "ab\xc3(\n",
       "",
       "the token on standard input is not valid UTF-8 at byte 2\n",
       1,
       {"DaemonError"}},
      {"the error file comes first",
       {"enable", "-"},
       "",
       "",
       "error executing enable: hotmendd error: stuck\n\n",
       1,
       {"DaemonError"}},
      // Every other argument keeps its meaning: sent as it is.
      {"an argument",
       {"enable", "--", "-tok"},
       "ignored\n",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable(-tok)"}},
      {"an empty argument",
       {"enable", ""},
       "ignored\n",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable()"}},
      {"two dashes as the token",
       {"enable", "--", "--"},
       "",
       "enabled\n",
       "",
       0,
       {"DaemonError", "Enable(--)"}},
  };
  // The same loop as runCases, except that RunProgram is also handed the input text.
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeClient>();
    fake->enable = "enabled";
    // Only this case sets the error file; its empty input would otherwise fail as "no token", so
    // the expected message proves DaemonError is checked before standard input is read.
    if (std::string(c.name) == "the error file comes first") fake->daemonError = kErrFile;
    testing::Outcome r = testing::RunProgram(fake, c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.calls, c.calls);
  }

  // A caller that is not root is refused by the operation, after the token was read.
  auto fake = std::make_shared<FakeClient>();
  // The root refusal comes from Enable itself, so the call list shows the token that was read and
  // sent.
  fake->enable = Fail(kNeedSudo);
  testing::Outcome r = testing::RunProgram(fake, {"enable", "-"}, "tok\n");
  EXPECT_EQ(r.err, "please re-run using sudo\n");
  EXPECT_EQ(r.calls, (Calls{"DaemonError", "Enable(tok)"}));

  fake = std::make_shared<FakeClient>();
  // An input whose read fails: the error gets a prefix, and Enable is never called.
  r = testing::RunProgram(fake, {"enable", "-"}, std::make_shared<cli::testing::FailingInput>());
  EXPECT_EQ(r.status, 1);
  // rfind from 0 checks only the prefix, since the rest of the message is the failing input's own
  // error text.
  EXPECT_EQ(r.err.rfind("cannot read the token from standard input: ", 0), 0u) << r.err;
  EXPECT_EQ(r.calls, (Calls{"DaemonError"}));
}

// Each command that writes the daemon's answer through WriteOutput: ENOSPC and EIO end the run
// with status 1 after the daemon call, while EPIPE, a reader that went away, ends it with status 0
// and no message.
TEST(CommandOutput, AnswerThatCannotBeWrittenIsAnError) {
  auto answers = [](FakeClient& f) {
    f.statusText = "{\"Kernels\": []}";
    f.config = "log-level: info\n";
    f.updateConfig = "log-level: debug\n";
    f.enable = "enabled";
    f.disable = "disabled";
    f.refresh = "report\n";
  };
  struct Case {
    std::vector<std::string> args;
    Calls calls;
  };
  // config without "=" reads a setting, config with key=value updates it; the UpdateConfig call
  // shows the map the command built.
  const Case cases[] = {
      {{"status", "--format", "json"}, {"DaemonError", "Status(false,false,json)"}},
      {{"status", "--format", "humane", "--verbose"}, {"DaemonError", "Status(true,false,humane)"}},
      {{"status"}, {"DaemonError", "Status(false,false,default)"}},
      {{"config"}, {"DaemonError", "Config(,yaml)"}},
      {{"config", "log-level", "--format", "json"}, {"DaemonError", "Config(log-level,json)"}},
      {{"config", "log-level=debug"},
       {"DaemonError", "UpdateConfig({\"log-level\": \"debug\"},yaml)"}},
      {{"refresh"}, {"DaemonError", "Refresh"}},
      {{"enable", "tok"}, {"DaemonError", "Enable(tok)"}},
      {{"disable"}, {"DaemonError", "Disable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // Each errno is tried against every command with its expected standard error and exit status.
    for (auto [errnum, wantErr, wantStatus] : std::vector<std::tuple<int, std::string, int>>{
             {ENOSPC, "error writing output: no space left on device\n", 1},
             {EIO, "error writing output: input/output error\n", 1},
             {EPIPE, "", 0},
         }) {
      // Answers are set again for each errno, so a fresh fake holds a fresh call record.
      auto fake = std::make_shared<FakeClient>();
      answers(*fake);
      testing::Outcome r =
          testing::RunProgram(fake, c.args, std::make_shared<cli::StringInput>(),
                              std::make_shared<cli::testing::FailingOutput>(errnum));
      EXPECT_EQ(r.err, wantErr) << errnum;
      EXPECT_EQ(r.status, wantStatus) << errnum;
      // The call list matches the one for a successful write: the daemon's operation had already
      // taken place when the write failed.
      EXPECT_EQ(r.calls, c.calls) << "the daemon's change stands";
    }
  }

  // A command that failed reports its own error only.
  auto fake = std::make_shared<FakeClient>();
  // With the status operation failing there is no answer to write, so the failing output adds
  // nothing to standard error.
  fake->statusText = Fail(kDaemonDown);
  testing::Outcome r = testing::RunProgram(fake, {"status"}, std::make_shared<cli::StringInput>(),
                                           std::make_shared<cli::testing::FailingOutput>());
  EXPECT_EQ(r.err, kDaemonDown.message() + "\n");
  EXPECT_EQ(r.status, 1);

  // --version and a bare run, which shows the welcome text because the fake is not enabled, write
  // through WriteString, whose result the default command drops, so both stay silent with status
  // 0.
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {}}) {
    testing::Outcome quiet = testing::RunProgram(std::make_shared<FakeClient>(), args,
                                                 std::make_shared<cli::StringInput>(),
                                                 std::make_shared<cli::testing::FailingOutput>());
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.status, 0);
  }
}

// The version flags are handled before DaemonError: with the error file set and IsEnabled failing,
// they still print the version and make no calls.
TEST(DefaultCommand, Outcomes) {
  const std::string version = "orvana-hotmend version " + config::Version + "\n";
  // Fails both daemon checks, so any client call the version path made would change the output.
  auto down = [](FakeClient& f) {
    f.daemonError = kErrFile;
    f.enabled = Fail(kDaemonDown);
  };
  // A flag error stops the run before the version is printed, and an unknown subcommand is refused
  // by the framework without any client call.
  runCases({
      {"--version", {"--version"}, down, version, "", 0, Calls{}},
      {"-v", {"-v"}, down, version, "", 0, Calls{}},
      {"--v", {"--v"}, down, version, "", 0, Calls{}},
      {"-v with positionals", {"-v", "status", "x"}, down, version, "", 0, Calls{}},
      {"--version=false is no flag",
       {"--version=false"},
       [](FakeClient& f) { f.enabled = false; },
       welcomeText(),
       "",
       0,
       Calls{"DaemonError", "IsEnabled"}},
      {"bad flag stops the version",
       {"--version", "--bogus"},
       down,
       "",
       "flag provided but not defined: --bogus\n",
       1,
       Calls{}},
      {"-v=false in a cluster",
       {"-v=false"},
       down,
       "",
       "invalid value \"=false\" for flag -v: parse \"=false\": invalid syntax\n",
       1,
       Calls{}},
      {"not attached: welcome",
       {},
       nullptr,
       welcomeText(),
       "",
       0,
       Calls{"DaemonError", "IsEnabled"}},
      {"error file",
       {},
       down,
       "",
       "error executing orvana-hotmend: hotmendd error: stuck\n\n",
       1,
       Calls{"DaemonError"}},
      {"daemon down",
       {},
       [](FakeClient& f) { f.enabled = Fail(kDaemonDown); },
       "",
       kDaemonDown.message() + "\n",
       1,
       Calls{"DaemonError", "IsEnabled"}},
      {"unknown command",
       {"nope"},
       nullptr,
       "",
       "subcommand \"nope\" unknown: subcommand not found\n",
       1,
       Calls{}},
  });
}

// Pins the welcome text word for word, since the default command prints it as it is on a machine
// that is not enabled.
TEST(DefaultCommand, WelcomeText) {
  EXPECT_EQ(welcomeText(),
            "Welcome to Orvana Hotmend!\n"
            "\n"
            "In order to get started please follow the instruction at the link below:\n"
            "\t\thttps://orvana.example/hotmend/docs/enable\n"
            "\n"
            "Alternatively, if you already have Orvana Pro set up, simply run:\n"
            "\t\tsudo orvana-pro enable hotmend\n"
            "\n"
            "After enabling, show kernel's hotmend status:\n"
            "       orvana-hotmend status\n"
            "\n"
            "To force an immediate hotmend (if any is available):\n"
            "       orvana-hotmend refresh\n"
            "\n"
            "To enable HTTPS only patch downloads:\n"
            "\t   orvana-hotmend config tls-patch-download=true\n"
            "\n"
            "For help:\n"
            "       orvana-hotmend help\n");
}

}  // namespace
}  // namespace hotmend::commands
