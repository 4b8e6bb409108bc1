/*
 * Tests drive Main end to end through run. run gives Main in-memory output, error and input
 * streams, and a DaemonFactory that either fails with kNoDirectories or returns a client
 * forwarding every call to a shared FakeDaemon. Each Main test starts from healthy(), changes one
 * answer of the fake, then compares the exit status, standard output and standard error. Tests
 * that judge ages pin the clock with ScopedClock and pin status::isRebootRequired with
 * ScopedOverride, so the output depends on neither the time nor the host. The ReadDaemon tests
 * call MachineKernel and CheckInterval directly on a fake.
 */
#include "monitor/monitor.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "monitor/metrics.h"
#include "monitor/options.h"
#include "monitor/reading.h"
#include "monitor/testing.h"

namespace hotmend::monitor {
namespace {

using testing::FakeDaemon;
using testing::RebootSign;
using testing::Record;
using testing::ScopedClock;
using testing::ScopedOverride;
using testing::Undecodable;

// The reference status: one running kernel with its patches applied, checked at 11:45. Under the
// pinned 12:00 clock its last check is 900 seconds old, which is the age the healthy check line
// reports.
constexpr const char* kHealthy = R"({"Last-Check": "2025-03-01T11:45:00Z",
  "Status": [{"Kernel": "5.15.0-91-generic", "Running": true, "Supported": "supported",
    "Hotmend": {"CheckState": "checked", "State": "applied", "Version": "63.1"}}]})";

// What one run of Main left behind: its exit status and all it wrote to standard output and
// standard error.
struct Outcome {
  int status;
  std::string out, err;
};

// Runs the program on args against daemon (null: the client cannot be made).
Outcome run(const std::vector<std::string>& args, std::shared_ptr<FakeDaemon> daemon,
            std::chrono::seconds* timeoutSeen = nullptr) {
  // Main writes only into these two buffers, which run reads back at the end; the input stream
  // stays empty.
  auto out = std::make_shared<cli::StringOutput>();
  auto err = std::make_shared<cli::StringOutput>();
  cli::CommandEnv env{out, err, std::make_shared<cli::StringInput>()};
  // The factory captures daemon and timeoutSeen by reference; that holds only because Main calls
  // it before run returns.
  DaemonFactory factory =
      [&](std::chrono::seconds timeout) -> Result<std::unique_ptr<client::HotmendClient>> {
    // Records the timeout Main asks for, so a test can see that --timeout, or its 10s default,
    // reaches the client.
    if (timeoutSeen) *timeoutSeen = timeout;
    // A null daemon stands for a machine whose runtime directories cannot be settled, so the
    // factory fails with the same reason DaemonClient gives.
    if (!daemon) {
      return Fail(Error(std::string(kNoDirectories)));
    }
    // The fake lives in the test; the monitor gets a client that forwards to it.
    struct Forward : client::HotmendClient {
      // Shared ownership keeps the fake alive after Main has destroyed the client, so tests can
      // still read statusCalls and configAsked.
      std::shared_ptr<FakeDaemon> d;
      Error DaemonError() override { return d->DaemonError(); }
      Result<bool> IsEnabled() override { return d->IsEnabled(); }
      Result<status::Status> RawStatus() override { return d->RawStatus(); }
      Result<std::string> Config(const std::string& k, const std::string& f) override {
        return d->Config(k, f);
      }
      Result<std::string> Disable() override { return d->Disable(); }
      Result<std::string> Enable(const std::string& t) override { return d->Enable(t); }
      Result<std::string> Refresh() override { return d->Refresh(); }
      Result<std::string> Status(bool v, bool s, const std::string& f) override {
        return d->Status(v, s, f);
      }
      Result<std::string> UpdateConfig(const std::map<std::string, std::string>& u,
                                       const std::string& f) override {
        return d->UpdateConfig(u, f);
      }
    };
    auto f = std::make_unique<Forward>();
    f->d = daemon;
    return std::unique_ptr<client::HotmendClient>(std::move(f));
  };
  int status = Main(args, env, factory);
  return {status, out->str(), err->str()};
}

// A fake whose status decodes from kHealthy. Tests change one field of it per case and keep the
// rest as in the healthy outcome.
std::shared_ptr<FakeDaemon> healthy() {
  auto d = std::make_shared<FakeDaemon>();
  d->status = Record(kHealthy);
  return d;
}

// When the text holds no newline, find returns npos and substr keeps the whole text. Check output
// puts its summary on the first line and its reasons after it.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every usage error gives exit 3 and one UNKNOWN line that points to --help. The last two cases
// show that a | in an argument is printed as / and a newline as the escape \n, so neither can
// start performance data or a second line.
TEST(MainTest, UsageErrorsAreOneUnknownLine) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{}, "no mode given: want check or metrics"},
      {{"status"}, "unknown mode \"status\": want check or metrics"},
      {{"check", "--bogus"}, "flag provided but not defined: --bogus"},
      {{"metrics", "--not-enabled=ok"}, "flag provided but not defined: --not-enabled"},
      {{"metrics", "--output=x.txt"},
       "invalid value \"x.txt\" for --output: want a file name that ends in \".prom\""},
      {{"check", "--last-check-warning=3d"},
       "--last-check-warning (3d) must be less than --last-check-critical (2d)"},
      // Nothing of the arguments may begin performance data or a second line.
      {{"a|b\nc"}, "unknown mode \"a/b\\nc\": want check or metrics"},
      {{"check", "--timeout=1|2"},
       "invalid value \"1/2\" for --timeout: want a whole number followed by s, m, h or d, such "
       "as 30m, 6h or 2d"},
  };
  for (const Case& c : cases) {
    auto daemon = healthy();
    Outcome r = run(c.args, daemon);
    // 3 is UNKNOWN in the exit codes that HelpText lists.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "HOTMEND UNKNOWN - " + c.out + " (see orvana-hotmend-monitor --help)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(daemon->statusCalls, 0) << "the usage error is found before any mode runs";
  }
}

// Help and version are given a factory that would fail, and both still exit 0; that shows neither
// mode asks for a daemon.
TEST(MainTest, HelpAndVersion) {
  Outcome help = run({"--help"}, nullptr);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, HelpText());
  EXPECT_EQ(help.err, "");
  Outcome version = run({"--version"}, nullptr);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "orvana-hotmend-monitor " + config::Version + "\n");
}

// Each case changes the healthy fake once, then checks the exit status and the first line. In the
// healthy line, perfdata gives the age as 900s with thresholds 21600 (the 6h warning default) and
// 172800 (the 2d critical default).
TEST(MainTest, CheckOutcomes) {
  ScopedClock clock("2025-03-01T12:00:00Z");
  ScopedOverride reboot(status::isRebootRequired, RebootSign(false));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(FakeDaemon&)> daemon;
    int status;
    std::string firstLine;
  };
  const Case cases[] = {
      {"healthy",
       {"check"},
       [](FakeDaemon&) {},
       0,
       "HOTMEND OK - kernel 5.15.0-91-generic: all applicable hotmend kernel modules applied, "
       "patch version 63.1, last check 15 minutes ago | 'last_check_age'=900s;21600;172800 "
       "'fixes'=0;;;0 'unpatched_fixes'=0;;;0 'withheld_cves'=0;;;0"},
      {"the error file",
       {"check"},
       [](FakeDaemon& d) { d.daemonError = Error("hotmendd error: out of memory\n"); },
       2,
       "HOTMEND CRITICAL - hotmendd error: out of memory"},
      {"IsEnabled refused",
       {"check"},
       [](FakeDaemon& d) { d.enabled = Fail(Error("busy")); },
       2,
       "HOTMEND CRITICAL - busy"},
      {"IsEnabled's answer does not read",
       {"check"},
       [](FakeDaemon& d) {
         // Undecodable marks an answer that arrived but cannot be read, which the check reports as
         // UNKNOWN (3). A plain Error from the daemon, as in the refusal case above, is CRITICAL
         // (2).
         d.enabled =
             Fail(Undecodable("reading the daemon's answer \"yes\": not valid boolean "
                              "syntax"));
       },
       3,
       "HOTMEND UNKNOWN - reading the daemon's answer \"yes\": not valid boolean syntax"},
      {"RawStatus failed",
       {"check"},
       [](FakeDaemon& d) {
         d.status =
             Fail(Error("connection to the daemon failed: GET \"http://127.0.0.1/status\": "
                        "read unix /d/hotmendd.sock: timed out waiting for the daemon"));
       },
       2,
       "HOTMEND CRITICAL - connection to the daemon failed: GET \"http://127.0.0.1/status\": read "
       "unix /d/hotmendd.sock: timed out waiting for the daemon"},
      {"RawStatus's answer does not decode",
       {"check"},
       [](FakeDaemon& d) { d.status = Fail(Undecodable("invalid JSON: x (at offset 0)")); },
       3,
       "HOTMEND UNKNOWN - invalid JSON: x (at offset 0)"},
      {"no kernel entry",
       {"check"},
       [](FakeDaemon& d) { d.status = Record(R"({"Status": []})"); },
       3,
       "HOTMEND UNKNOWN - status contains 0 kernel entries"},
      {"no kernel list",
       {"check"},
       [](FakeDaemon& d) { d.status = Record("{}"); },
       3,
       "HOTMEND UNKNOWN - status contains 0 kernel entries"},
      {"not enabled",
       {"check"},
       [](FakeDaemon& d) { d.enabled = false; },
       1,
       "HOTMEND WARNING - machine not enabled for hotmending"},
      {"not enabled, ok",
       {"--not-enabled", "ok", "check"},
       [](FakeDaemon& d) { d.enabled = false; },
       0,
       "HOTMEND OK - machine not enabled for hotmending"},
      {"not enabled, critical",
       {"check", "--not-enabled=critical"},
       [](FakeDaemon& d) { d.enabled = false; },
       2,
       "HOTMEND CRITICAL - machine not enabled for hotmending"},
  };
  // Each case gets a fresh fake, so no change carries over to the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto daemon = healthy();
    c.daemon(*daemon);
    Outcome r = run(c.args, daemon);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(firstLine(r.out), c.firstLine);
    EXPECT_EQ(r.err, "");
  }
}

// For a machine that is not enabled, the check stops after IsEnabled; statusCalls stays 0 because
// nothing else is judged.
TEST(MainTest, CheckOfANotEnabledMachineAsksNoStatus) {
  auto daemon = healthy();
  daemon->enabled = false;
  (void)run({"check"}, daemon);
  EXPECT_EQ(daemon->statusCalls, 0);
}

// The same seen variable is overwritten by the second run. metrics is given no flag, so the 10s
// default must arrive.
TEST(MainTest, TheTimeoutReachesTheClient) {
  std::chrono::seconds seen{};
  (void)run({"check", "--timeout=7s"}, healthy(), &seen);
  EXPECT_EQ(seen, std::chrono::seconds(7));
  (void)run({"metrics"}, healthy(), &seen);
  EXPECT_EQ(seen, std::chrono::seconds(10));
}

// When the factory fails, check reports UNKNOWN on standard output. metrics instead writes only
// the down series to standard output, puts the reason on standard error and exits 1.
TEST(MainTest, WithoutItsDirectoriesNothingCanBeJudged) {
  const std::string message =
      "the live-patch daemon's directories are not known: set QUIB_DATA and QUIB_COMMON in the "
      "environment of this program, or install the orvana-hotmend package, whose build fixes "
      "them";
  Outcome check = run({"check"}, nullptr);
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(check.out, "HOTMEND UNKNOWN - " + message + "\n");
  EXPECT_EQ(check.err, "");
  Outcome metrics = run({"metrics"}, nullptr);
  EXPECT_EQ(metrics.status, 1);
  EXPECT_EQ(metrics.out, DownMetrics());
  EXPECT_EQ(metrics.err, message + "\n");
}

// Runs only when the build fixes no directories and is not a development build. For each variable
// it unsets it, expects DaemonClient to fail with the full message, then restores the variable.
TEST(MainTest, TheDaemonClientNamesWhatToSet) {
  if (!config::CommonDir.empty() || !config::DataDir.empty()) {
    GTEST_SKIP() << "this build fixes the daemon's directories";
  }
  if (config::Version == "devel") GTEST_SKIP() << "a development build falls back to TMPDIR";
  for (const char* name : {"QUIB_COMMON", "QUIB_DATA"}) {
    std::string old = config::processEnv(name);
    ::unsetenv(name);
    Result<std::unique_ptr<client::HotmendClient>> daemon = DaemonClient(std::chrono::seconds(1));
    ASSERT_FALSE(daemon) << name;
    EXPECT_EQ(daemon.error().message(),
              "the live-patch daemon's directories are not known: set QUIB_DATA and QUIB_COMMON "
              "in the environment of this program, or install the orvana-hotmend package, whose "
              "build fixes them");
    // A variable that held an empty value is not set again, so it comes back unset.
    if (!old.empty()) ::setenv(name, old.c_str(), 1);
    // Clears both directories so that the next round starts from the empty state checked at the
    // top.
    config::CommonDir.clear();
    config::DataDir.clear();
  }
}

// The healthy case has an empty head, so any output passes it. Each failing case must exit 1 with
// exactly DownMetrics and its reason plus a newline on standard error. A refusal with an empty
// message gets a substitute reason.
TEST(MainTest, MetricsOutcomes) {
  ScopedClock clock("2025-03-01T12:00:00Z");
  ScopedOverride reboot(status::isRebootRequired, RebootSign(false));
  struct Case {
    std::string name;
    std::function<void(FakeDaemon&)> daemon;
    int status;
    std::string head;  // the output begins with it
    std::string err;
  };
  const std::string up = "orvana_hotmend_up 1\n";
  const Case cases[] = {
      {"healthy", [](FakeDaemon&) {}, 0, "", ""},
      {"the error file", [](FakeDaemon& d) { d.daemonError = Error("hotmendd error: x\n"); }, 1,
       DownMetrics(), "hotmendd error: x\n"},
      {"a refusal without a message", [](FakeDaemon& d) { d.enabled = Fail(Error("")); }, 1,
       DownMetrics(), "the daemon refused with no message\n"},
      {"no kernel entry", [](FakeDaemon& d) { d.status = Record("{}"); }, 1, DownMetrics(),
       "status contains 0 kernel entries\n"},
      {"an answer that does not decode",
       [](FakeDaemon& d) { d.status = Fail(Undecodable("invalid JSON")); }, 1, DownMetrics(),
       "invalid JSON\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto daemon = healthy();
    c.daemon(*daemon);
    Outcome r = run({"metrics"}, daemon);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.starts_with(c.head)) << r.out;
    // A failure must yield the down output alone, not merely begin with it.
    if (c.status == 1) {
      EXPECT_EQ(r.out, DownMetrics());
    }
    EXPECT_EQ(r.err, c.err);
  }

  // A machine that is not enabled is no outage, whether or not its status can be had.
  auto disabled = healthy();
  disabled->enabled = false;
  Outcome r = run({"metrics"}, disabled);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("orvana_hotmend_enabled 0\n"), std::string::npos);
  EXPECT_NE(r.out.find("orvana_hotmend_info{"), std::string::npos);
  // Even with no status to be had, a machine that is not enabled exits 0, writes the metrics of an
  // empty Reading and leaves standard error empty.
  disabled->status = Fail(Error("not enabled"));
  r = run({"metrics"}, disabled);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Metrics(Reading()));
  EXPECT_EQ(r.err, "");
}

// MachineKernel picks the first entry marked Running, and index 0 when none is. For example, only
// b running gives 1, while both running gives 0. An empty or null list gives nullopt.
TEST(ReadDaemonTest, TheMachinesKernelEntry) {
  struct Case {
    std::string json;
    std::optional<size_t> want;
  };
  const Case cases[] = {
      {R"({"Status": [{"Kernel": "a"}, {"Kernel": "b", "Running": true}]})", 1},
      {R"({"Status": [{"Kernel": "a", "Running": true}, {"Kernel": "b", "Running": true}]})", 0},
      {R"({"Status": [{"Kernel": "a"}, {"Kernel": "b"}]})", 0},
      {R"({"Status": []})", std::nullopt},
      {R"({"Status": null})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MachineKernel(Record(c.json)), c.want) << c.json;
}

// The setting is in minutes and comes back in seconds: "60" gives 3600, 90 gives 5400 and "+120"
// gives 7200. Zero or below gives 0. 999999999999999999 minutes times 60 exceeds int64, so it
// gives nullopt, as do fractions, empty text, a missing key, non-JSON and a refusal.
TEST(ReadDaemonTest, TheCheckInterval) {
  struct Case {
    std::string name;
    Result<std::string> answer;
    std::optional<int64_t> want;  // seconds
  };
  const Case cases[] = {
      {"the default, as a text", std::string("{\"check-interval\": \"60\"}\n"), 3600},
      {"a number", std::string(R"({"check-interval": 90})"), 5400},
      {"a plus sign", std::string(R"({"check-interval": "+120"})"), 7200},
      {"off", std::string(R"({"check-interval": "0"})"), 0},
      {"off, below zero", std::string(R"({"check-interval": "-1"})"), 0},
      {"beyond the seconds' range", std::string(R"({"check-interval": "999999999999999999"})"),
       std::nullopt},
      {"beyond any number", std::string(R"({"check-interval": "99999999999999999999"})"),
       std::nullopt},
      {"not a whole number", std::string(R"({"check-interval": "1.5"})"), std::nullopt},
      {"a fraction", std::string(R"({"check-interval": 1.5})"), std::nullopt},
      {"empty", std::string(R"({"check-interval": ""})"), std::nullopt},
      {"another setting", std::string(R"({"log-level": "warning"})"), std::nullopt},
      {"not an object", std::string(R"(["60"])"), std::nullopt},
      {"YAML", std::string("check-interval: \"60\"\n"), std::nullopt},
      {"a refusal", Fail(Error("unknown setting \"check-interval\"")), std::nullopt},
  };
  // A fresh fake per case keeps configAsked to this one call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon d;
    d.config = c.answer;
    EXPECT_EQ(CheckInterval(d), c.want);
    // The one setting, asked in JSON.
    EXPECT_EQ(d.configAsked,
              (std::vector<std::pair<std::string, std::string>>{{"check-interval", "json"}}));
  }
}

// 90 minutes shows as 5400 seconds, in the series right after the enabled line. A setting that
// cannot be read only drops the series. Check mode never asks for the setting.
TEST(MainTest, MetricsCarryTheCheckInterval) {
  ScopedClock clock("2025-03-01T12:00:00Z");
  ScopedOverride reboot(status::isRebootRequired, RebootSign(false));
  const std::string series =
      "# HELP orvana_hotmend_check_interval_seconds Time between the daemon's automatic "
      "check-ins with the service, from its setting check-interval; 0 where they are off.\n"
      "# TYPE orvana_hotmend_check_interval_seconds gauge\n"
      "orvana_hotmend_check_interval_seconds 5400\n";
  auto daemon = healthy();
  daemon->config = std::string(R"({"check-interval": "90"})");
  Outcome r = run({"metrics"}, daemon);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("orvana_hotmend_enabled 1\n" + series), std::string::npos) << r.out;
  // A setting that cannot be read leaves the series out and fails nothing.
  daemon->config = Fail(Error("busy"));
  r = run({"metrics"}, daemon);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("orvana_hotmend_check_interval_seconds"), std::string::npos) << r.out;
  // The check does not ask.
  daemon->configAsked.clear();
  // configAsked was cleared first, so only what the check run asks is counted.
  run({"check"}, daemon);
  EXPECT_TRUE(daemon->configAsked.empty());
}

}  // namespace
}  // namespace hotmend::monitor
