/*
 * Table tests of ParseOptions: command lines it accepts, with the Options they yield, and those it
 * refuses, with their exact messages. A last test checks that HelpText begins with kUsage, names
 * every default, and keeps each line within 100 columns.
 */
#include "monitor/options.h"

#include <gtest/gtest.h>

namespace hotmend::monitor {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(OptionsTest, ModesFlagsAndDefaults) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Options want;
  };
  Options check;
  Options metrics;
  metrics.mode = Mode::metrics;
  // Takes o by value, so each case changes its own copy of check or metrics.
  auto with = [](Options o, auto change) {
    change(o);
    return o;
  };
  const Case cases[] = {
      {"check with the defaults", {"check"}, check},
      {"metrics with the defaults", {"metrics"}, metrics},
      {"flags with =",
       {"check", "--not-enabled=critical", "--last-check-warning=30m", "--last-check-critical=1h",
        "--timeout=3s"},
       with(check,
            [](Options& o) {
              o.notEnabled = State::CRITICAL;
              o.lastCheckWarning = minutes(30);
              o.lastCheckCritical = hours(1);
              o.timeout = seconds(3);
            })},
      {"flags with their value apart, before the mode",
       {"--not-enabled", "ok", "--timeout", "1m", "check"},
       with(check,
            [](Options& o) {
              o.notEnabled = State::OK;
              o.timeout = minutes(1);
            })},
      {"the last of a repeated flag",
       {"check", "--timeout=1s", "--timeout=2s"},
       with(check, [](Options& o) { o.timeout = seconds(2); })},
      {"warning threshold alone, below the default critical",
       {"check", "--last-check-warning=1d"},
       with(check, [](Options& o) { o.lastCheckWarning = hours(24); })},
      {"metrics to a file",
       {"--output", "/var/lib/x/hotmend.prom", "metrics"},
       with(metrics, [](Options& o) { o.output = "/var/lib/x/hotmend.prom"; })},
      {"metrics with a timeout",
       {"metrics", "--timeout=20s", "--output=a.prom"},
       with(metrics,
            [](Options& o) {
              o.timeout = seconds(20);
              o.output = "a.prom";
            })},
      {"help", {"-h"}, with(check, [](Options& o) { o.help = true; })},
      {"help after a mode", {"metrics", "--help"}, with(check, [](Options& o) { o.help = true; })},
      {"help before a bad value",
       {"check", "-h", "--timeout=x"},
       with(check, [](Options& o) { o.help = true; })},
      {"version", {"--version"}, with(check, [](Options& o) { o.version = true; })},
      {"version with a mode",
       {"check", "--version"},
       with(check, [](Options& o) { o.version = true; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Options> got = ParseOptions(c.args);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->help, c.want.help);
    EXPECT_EQ(got->version, c.want.version);
    // With help or version set, ParseOptions returns before the mode is read, so the other fields
    // are not compared.
    if (c.want.help || c.want.version) continue;
    EXPECT_EQ(got->mode, c.want.mode);
    EXPECT_EQ(got->notEnabled, c.want.notEnabled);
    EXPECT_EQ(got->lastCheckWarning, c.want.lastCheckWarning);
    EXPECT_EQ(got->lastCheckCritical, c.want.lastCheckCritical);
    EXPECT_EQ(got->timeout, c.want.timeout);
    EXPECT_EQ(got->output, c.want.output);
  }
}

// Each message is the whole error text. "10" fails for lacking a unit, "--output=" is an explicit
// empty value, "a.prom.tmp" fails because .prom must end the name, and "--version=maybe" gets the
// boolean parse error of FlagSet.
TEST(OptionsTest, UsageErrors) {
  const std::string duration =
      "want a whole number followed by s, m, h or d, such as 30m, 6h or 2d";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "no mode given: want check or metrics"},
      {{"--timeout=5s"}, "no mode given: want check or metrics"},
      {{"status"}, "unknown mode \"status\": want check or metrics"},
      {{""}, "unknown mode \"\": want check or metrics"},
      {{"check", "metrics"}, "unexpected argument \"metrics\""},
      {{"check", "--bogus"}, "flag provided but not defined: --bogus"},
      {{"-x", "check"}, "flag provided but not defined: -x"},
      {{"check", "--timeout"}, "flag needs an argument: --timeout"},
      {{"check", "--output=a.prom"}, "flag provided but not defined: --output"},
      {{"metrics", "--not-enabled=ok"}, "flag provided but not defined: --not-enabled"},
      {{"metrics", "--last-check-warning=1h"},
       "flag provided but not defined: --last-check-warning"},
      {{"check", "--not-enabled=unknown"},
       "invalid value \"unknown\" for --not-enabled: want ok, warning or critical"},
      {{"check", "--not-enabled=OK"},
       "invalid value \"OK\" for --not-enabled: want ok, warning or critical"},
      {{"check", "--timeout=10"}, "invalid value \"10\" for --timeout: " + duration},
      {{"metrics", "--timeout=0s"}, "invalid value \"0s\" for --timeout: must be more than 0"},
      {{"check", "--last-check-warning=6 h"},
       "invalid value \"6 h\" for --last-check-warning: " + duration},
      {{"check", "--last-check-critical=1y"},
       "invalid value \"1y\" for --last-check-critical: " + duration},
      {{"check", "--last-check-warning=2d"},
       "--last-check-warning (2d) must be less than --last-check-critical (2d)"},
      {{"check", "--last-check-warning=1h", "--last-check-critical=30m"},
       "--last-check-warning (1h) must be less than --last-check-critical (30m)"},
      {{"check", "--last-check-critical=3h"},
       "--last-check-warning (6h) must be less than --last-check-critical (3h)"},
      {{"metrics", "--output=hotmend.txt"},
       "invalid value \"hotmend.txt\" for --output: want a file name that ends in \".prom\""},
      {{"metrics", "--output="},
       "invalid value \"\" for --output: want a file name that ends in \".prom\""},
      {{"metrics", "--output=a.prom.tmp"},
       "invalid value \"a.prom.tmp\" for --output: want a file name that ends in \".prom\""},
      {{"--version=maybe"},
       "invalid value \"maybe\" for flag --version: parse \"maybe\": invalid syntax"},
  };
  for (const auto& [args, message] : cases) {
    Result<Options> got = ParseOptions(args);
    ASSERT_FALSE(got) << message;
    EXPECT_EQ(got.error().message(), message);
  }
}

TEST(OptionsTest, HelpHoldsTheUsageAndTheDefaults) {
  std::string help = HelpText();
  EXPECT_TRUE(help.starts_with(kUsage));
  for (const char* part : {"(default warning)", "(default 6h)", "(default 2d)", "(default 10s)",
                           "0 OK, 1 WARNING, 2 CRITICAL or 3 UNKNOWN", "orvana_hotmend_up 0"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  // Checks every line of both texts for a closing newline and a width within 100 columns.
  for (std::string_view text : {std::string_view(kUsage), std::string_view(help)}) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      ASSERT_NE(end, std::string_view::npos) << "every line ends with a line end";
      // Columns, not bytes: the marks are three bytes each.
      size_t columns = 0;
      // A byte counts as one column unless its top two bits are 10, the mark of a UTF-8
      // continuation byte. So a three-byte mark adds one column: its lead byte.
      for (size_t i = start; i < end; ++i) columns += (text[i] & 0xC0) != 0x80;
      EXPECT_LE(columns, 100u) << text.substr(start, end - start);
      start = end + 1;
    }
  }
}

}  // namespace
}  // namespace hotmend::monitor
