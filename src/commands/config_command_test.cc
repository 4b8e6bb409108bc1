/*
 * Tests the config command in two ways: parseConfig splitting one NAME=VALUE argument, and whole
 * program runs through RunProgram with a FakeClient, where stdout, stderr, exit status and the
 * exact client calls are all compared. The runs show the order the command keeps. The format flag
 * is checked first, then DaemonError is called, then the arguments and standard input are checked.
 * Settings reach UpdateConfig only if at least one survives and no check of standard input failed.
 * With no NAME=VALUE argument, Config is asked instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/testing.h"
#include "commands/commands.h"
#include "commands/fake_client.h"

namespace hotmend::commands {
namespace {

using testing::FakeClient;
using Calls = std::vector<std::string>;

TEST(ParseConfig, Arguments) {
  // RunProgram calls SetupPatterns before every run, but parseConfig is called directly here, so
  // the same setup is done first. A returned Error is true, and it stops the test.
  ASSERT_FALSE(SetupPatterns());
  struct Case {
    std::string raw;
    // An empty err marks a row that must parse. Otherwise err is the exact message expected, and
    // name and value are not read.
    std::string name, value, err = "";
  };
  // Only the first '=' splits, so 'x=y' stays whole as a value, and an empty value is kept. By
  // these rows a name starts and ends with a lower-case letter and holds only lower-case letters
  // and hyphens ('a--b' passes; 'a1', '-a', 'a-' fail). A newline in the value is accepted only
  // when the argument begins with 'ca-certs='. Anywhere else, the whole argument is reported as a
  // bad name.
  const std::vector<Case> cases = {
      {"dial-timeout=30s", "dial-timeout", "30s"},
      {"a=1", "a", "1"},
      {"a--b=1", "a--b", "1"},
      {"remote-server=", "remote-server", ""},
      {"http-proxy=x=y", "http-proxy", "x=y"},
      {"http-proxy=\xff\xfe", "http-proxy", "\xff\xfe"},
      {"check-interval=a\rb", "check-interval", "a\rb"},
      {"ca-certs=", "ca-certs", ""},
      {"ca-certs=a=b", "ca-certs", "a=b"},
      {"ca-certs=-----BEGIN\nAAAA\n-----END\n", "ca-certs", "-----BEGIN\nAAAA\n-----END\n"},
      // Only an argument that begins with the key sets the certificates.
      {"http-proxy=http://p/?ca-certs=1", "http-proxy", "http://p/?ca-certs=1"},
      {"remote-server=x/ca-certs=y", "remote-server", "x/ca-certs=y"},
      {"xca-certs=1", "xca-certs", "1"},
      {"foo", "", "", "missing value"},
      {"", "", "", "missing value"},
      {"ca-certs", "", "", "missing value"},
      {"Dial-Timeout=30s", "", "", "bad name"},
      {"=x", "", "", "bad name"},
      {"-a=1", "", "", "bad name"},
      {"a-=1", "", "", "bad name"},
      {"a1=1", "", "", "bad name"},
      {"http-proxy=a\nb", "", "", "bad name"},
      {"http-proxy=a\n", "", "", "bad name"},
      {"remote-server=x/ca-certs=y\nz", "", "", "bad name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // got holds the setting or an Error, and error() is read only when has_value() is false.
    Result<configSetting> got = parseConfig(c.raw);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->name, c.name);
    EXPECT_EQ(got->value, c.value);
  }
}

TEST(ConfigCommand, Outcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::function<void(FakeClient&)> setup;
    std::string out, err;
    int status;
    Calls calls;
  };
  // Config and UpdateConfig get different replies, so stdout shows which of the two the command
  // called.
  auto answers = [](FakeClient& f) {
    f.config = "settings\n";
    f.updateConfig = "updated\n";
  };
  // Every run past the format check calls DaemonError first, and the format defaults to yaml.
  // Updates travel as one map, so a repeated name keeps its last value and keys print sorted ('a'
  // before 'no-proxy'). Each invalid argument is reported and skipped. If none is left, the run
  // fails with 'no configuration keys set' and UpdateConfig is not called. '@stdin' takes standard
  // input whole, with its final newline, and may appear in only one argument.
  const std::vector<Case> cases = {
      {"all settings",
       {"config"},
       "",
       answers,
       "settings\n",
       "",
       0,
       Calls{"DaemonError", "Config(,yaml)"}},
      {"all settings as json",
       {"config", "--format", "json"},
       "",
       answers,
       "settings\n",
       "",
       0,
       Calls{"DaemonError", "Config(,json)"}},
      {"one empty argument shows all",
       {"config", ""},
       "",
       answers,
       "settings\n",
       "",
       0,
       Calls{"DaemonError", "Config(,yaml)"}},
      {"one setting",
       {"config", "dial-timeout"},
       "",
       answers,
       "settings\n",
       "",
       0,
       Calls{"DaemonError", "Config(dial-timeout,yaml)"}},
      {"show failure writes nothing",
       {"config"},
       "",
       [](FakeClient& f) { f.config = Fail(Error("connection to the daemon failed: x")); },
       "",
       "connection to the daemon failed: x\n",
       1,
       Calls{"DaemonError", "Config(,yaml)"}},
      {"change one",
       {"config", "dial-timeout=30s"},
       "",
       answers,
       "updated\n",
       "",
       0,
       Calls{"DaemonError", "UpdateConfig({\"dial-timeout\": \"30s\"},yaml)"}},
      {"clear one",
       {"config", "--format=json", "remote-server="},
       "",
       answers,
       "updated\n",
       "",
       0,
       Calls{"DaemonError", "UpdateConfig({\"remote-server\": \"\"},json)"}},
      {"later value wins",
       {"config", "a=1", "a=2"},
       "",
       answers,
       "updated\n",
       "",
       0,
       Calls{"DaemonError", "UpdateConfig({\"a\": \"2\"},yaml)"}},
      {"value with equals",
       {"config", "http-proxy=x=y"},
       "",
       answers,
       "updated\n",
       "",
       0,
       Calls{"DaemonError", "UpdateConfig({\"http-proxy\": \"x=y\"},yaml)"}},
      {"certificates search no longer reaches into other values",
       {"config", "remote-server=x/ca-certs=y"},
       "",
       answers,
       "updated\n",
       "",
       0,
       Calls{"DaemonError", "UpdateConfig({\"remote-server\": \"x/ca-certs=y\"},yaml)"}},
      {"bad name only",
       {"config", "Dial-Timeout=30s"},
       "",
       answers,
       "",
       "invalid config \"Dial-Timeout=30s\" ignored (bad name)\nno configuration keys set\n",
       1,
       Calls{"DaemonError"}},
      {"missing value among several",
       {"config", "dial-timeout=30s", "foo"},
       "",
       answers,
       "updated\n",
       "invalid config \"foo\" ignored (missing value)\n",
       0,
       Calls{"DaemonError", "UpdateConfig({\"dial-timeout\": \"30s\"},yaml)"}},
      {"two names without values",
       {"config", "foo", "bar"},
       "",
       answers,
       "",
       "invalid config \"foo\" ignored (missing value)\ninvalid config \"bar\" ignored (missing "
       "value)\nno configuration keys set\n",
       1,
       Calls{"DaemonError"}},
      {"multi-line value only for certificates",
       {"config", "http-proxy=a\nb", "ca-certs=-----BEGIN\nA\n-----END"},
       "",
       answers,
       "updated\n",
       "invalid config \"http-proxy=a\\nb\" ignored (bad name)\n",
       0,
       Calls{"DaemonError", "UpdateConfig({\"ca-certs\": \"-----BEGIN\\nA\\n-----END\"},yaml)"}},
      {"value from standard input keeps its final line end",
       {"config", "ca-certs=@stdin"},
       "PEM 1\nPEM 2\n",
       answers,
       "updated\n",
       "",
       0,
       Calls{"DaemonError", "UpdateConfig({\"ca-certs\": \"PEM 1\\nPEM 2\\n\"},yaml)"}},
      {"empty standard input",
       {"config", "no-proxy=@stdin", "a=1"},
       "",
       answers,
       "updated\n",
       "",
       0,
       Calls{"DaemonError", "UpdateConfig({\"a\": \"1\", \"no-proxy\": \"\"},yaml)"}},
      {"two settings from standard input are refused",
       {"config", "ca-certs=@stdin", "dial-timeout=1s", "http-proxy=@stdin"},
       "PEM\n",
       answers,
       "",
       "\"@stdin\" can be used for one setting only; it is given in \"ca-certs=@stdin\" and "
       "\"http-proxy=@stdin\"\n",
       1,
       Calls{"DaemonError"}},
      {"not root",
       {"config", "bogus", "a=1"},
       "",
       [](FakeClient& f) { f.updateConfig = Fail(Error("please re-run using sudo")); },
       "",
       "invalid config \"bogus\" ignored (missing value)\nplease re-run using sudo\n",
       1,
       Calls{"DaemonError", "UpdateConfig({\"a\": \"1\"},yaml)"}},
      {"format humane refused before the error file",
       {"config", "--format", "humane"},
       "",
       [](FakeClient& f) { f.daemonError = Error("hotmendd error: x"); },
       "",
       "unrecognized format \"humane\"\n",
       1,
       Calls{}},
      {"empty format refused",
       {"config", "--format="},
       "",
       nullptr,
       "",
       "unrecognized format \"\"\n",
       1,
       Calls{}},
      {"error file",
       {"config", "a=1"},
       "",
       [](FakeClient& f) { f.daemonError = Error("hotmendd error: x"); },
       "",
       "error executing config: hotmendd error: x\n",
       1,
       Calls{"DaemonError"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per row keeps each row's call list separate.
    auto fake = std::make_shared<FakeClient>();
    // The 'empty format refused' row passes nullptr as setup, so it is called only when set.
    if (c.setup) c.setup(*fake);
    testing::Outcome r = testing::RunProgram(fake, c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.calls, c.calls);
  }
}

// FailingInput makes every read fail. The read error is reported under the argument that asked for
// input and again on its own line. Nothing is sent, not even the valid 'a=1' and 'b=2'.
TEST(ConfigCommand, StandardInputFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {"read failure stops before sending",
       {"config", "a=1", "ca-certs=@stdin", "b=2"},
       "invalid config \"ca-certs=@stdin\": failed to read input: read /dev/stdin: is a "
       "directory\nread /dev/stdin: is a directory\n",
       Calls{"DaemonError"}},
      // Refused before standard input is touched: the failing input is never read.
      {"several readers refused without reading",
       {"config", "a=@stdin", "a=@stdin"},
       "\"@stdin\" can be used for one setting only; it is given in \"a=@stdin\" and "
       "\"a=@stdin\"\n",
       Calls{"DaemonError"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeClient>();
    testing::Outcome r =
        testing::RunProgram(fake, c.args, std::make_shared<cli::testing::FailingInput>());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.calls, c.calls);
  }
}

// The daemon's settings are texts: a value that is not UTF-8, from an argument or from standard
// input, fails the command before anything is sent, and so does an input past 16 MiB.
TEST(ConfigCommand, ValuesThatAreNotTextOrTooLargeAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  // Offsets in arguments count from the start of the whole argument. In 'http-proxy=ab\xff', the
  // name and '=' take 11 bytes and 'ab' takes 2, so the bad byte is at 13. 'ca-certs=-----' is 14
  // bytes long, so the cut sequence starts at 14. For standard input the offset counts in the
  // input alone: 3 after 'abc'. The binary row gives an explicit length of 9 because it holds NUL
  // bytes. Its literal is split after \x7f so that 'E' is not read as another hex digit.
  const std::vector<Case> cases = {
      {"a bad byte in an argument, counted in the argument",
       {"config", "a=1", "http-proxy=ab\xff"},
       "",
       "invalid config \"http-proxy=ab\\xff\": not valid UTF-8 at byte 13\n"},
      {"a sequence cut short at the end of the certificates",
       {"config", "ca-certs=-----\xe2\x82"},
       "",
       "invalid config \"ca-certs=-----\\xe2\\x82\": not valid UTF-8 at byte 14\n"},
      {"a lead byte without its continuation on standard input",
       {"config", "ca-certs=@stdin"},
       "abc\xc3(",
       "invalid config \"ca-certs=@stdin\": not valid UTF-8 at byte 3\n"},
      {"an overlong form",
       {"config", "ca-certs=@stdin"},
       "\xc0\xaf",
       "invalid config \"ca-certs=@stdin\": not valid UTF-8 at byte 0\n"},
      {"an encoded surrogate",
       {"config", "no-proxy=@stdin"},
       "ok\xed\xa0\x80",
       "invalid config \"no-proxy=@stdin\": not valid UTF-8 at byte 2\n"},
      {"a binary file after a good setting",
       {"config", "dial-timeout=1s", "ca-certs=@stdin"},
       std::string("\x7f"
                   "ELF\x02\x01\x01\x00\x00",
                   9) +
           "\xfe",
       "invalid config \"ca-certs=@stdin\": not valid UTF-8 at byte 9\n"},
      {"one byte past 16 MiB",
       {"config", "ca-certs=@stdin"},
       std::string((16 << 20) + 1, 'a'),
       "invalid config \"ca-certs=@stdin\": standard input holds more than 16 MiB\n"},
  };
  // Each refusal falls after DaemonError and before any other call, with empty stdout and exit 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeClient>();
    testing::Outcome r = testing::RunProgram(fake, c.args, c.input);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.calls, Calls{"DaemonError"});
  }

  // Up to the limit, and texts beyond ASCII, go through as they are.
  auto fake = std::make_shared<FakeClient>();
  // Multi-byte sequences in an argument reach UpdateConfig byte for byte.
  testing::Outcome r =
      testing::RunProgram(fake, {"config", "http-proxy=\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.calls,
      (Calls{"DaemonError",
             "UpdateConfig({\"http-proxy\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"},yaml)"}));
  fake = std::make_shared<FakeClient>();
  // Exactly 16 << 20 = 16,777,216 bytes is accepted; the row above refuses one more.
  r = testing::RunProgram(fake, {"config", "ca-certs=@stdin"}, std::string(16 << 20, 'a'));
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.calls.size(), 2u);
  // The call text is the empty-value text plus the value, so a length 16 MiB longer shows the
  // whole input was sent, nothing cut or added.
  EXPECT_EQ(r.calls[1].size(),
            std::string("UpdateConfig({\"ca-certs\": \"\"},yaml)").size() + (16 << 20));
}

}  // namespace
}  // namespace hotmend::commands
