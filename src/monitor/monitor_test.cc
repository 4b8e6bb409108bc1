#include "monitor/monitor.h"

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

constexpr const char* kHealthy = R"({"Last-Check": "2025-03-01T11:45:00Z",
  "Status": [{"Kernel": "5.15.0-91-generic", "Running": true, "Supported": "supported",
    "Hotmend": {"CheckState": "checked", "State": "applied", "Version": "63.1"}}]})";

struct Outcome {
  int status;
  std::string out, err;
};

// Runs the program on args against daemon (null: the client cannot be made).
Outcome run(const std::vector<std::string>& args, std::shared_ptr<FakeDaemon> daemon,
            std::chrono::seconds* timeoutSeen = nullptr) {
  auto out = std::make_shared<cli::StringOutput>();
  auto err = std::make_shared<cli::StringOutput>();
  cli::CommandEnv env{out, err, std::make_shared<cli::StringInput>()};
  DaemonFactory factory =
      [&](std::chrono::seconds timeout) -> Result<std::unique_ptr<client::HotmendClient>> {
    if (timeoutSeen) *timeoutSeen = timeout;
    if (!daemon) {
      return Fail(
          Error("cannot set up working directory, either build with ldflags or provide QUIB_COMMON "
                "environment variable"));
    }
    // The fake lives in the test; the monitor gets a client that forwards to it.
    struct Forward : client::HotmendClient {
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

std::shared_ptr<FakeDaemon> healthy() {
  auto d = std::make_shared<FakeDaemon>();
  d->status = Record(kHealthy);
  return d;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(MainTest, UsageErrorsAreUnknownWithTheUsage) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"status"},
                                             {"check", "--bogus"},
                                             {"metrics", "--not-enabled=ok"},
                                             {"metrics", "--output=x.txt"},
                                             {"check", "--last-check-warning=3d"}}) {
    auto daemon = healthy();
    Outcome r = run(args, daemon);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.starts_with("HOTMEND UNKNOWN - ")) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(daemon->statusCalls, 0) << "the usage error is found before any mode runs";
  }
  Outcome r = run({"a|b\nc"}, healthy());
  EXPECT_EQ(r.out, "HOTMEND UNKNOWN - unknown mode \"a/b\\nc\": want check or metrics\n");
}

TEST(MainTest, HelpAndVersion) {
  Outcome help = run({"--help"}, nullptr);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, HelpText());
  EXPECT_EQ(help.err, "");
  Outcome version = run({"--version"}, nullptr);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "orvana-hotmend-monitor " + config::Version + "\n");
}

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

TEST(MainTest, CheckOfANotEnabledMachineAsksNoStatus) {
  auto daemon = healthy();
  daemon->enabled = false;
  (void)run({"check"}, daemon);
  EXPECT_EQ(daemon->statusCalls, 0);
}

TEST(MainTest, TheTimeoutReachesTheClient) {
  std::chrono::seconds seen{};
  (void)run({"check", "--timeout=7s"}, healthy(), &seen);
  EXPECT_EQ(seen, std::chrono::seconds(7));
  (void)run({"metrics"}, healthy(), &seen);
  EXPECT_EQ(seen, std::chrono::seconds(10));
}

TEST(MainTest, WithoutItsDirectoriesNothingCanBeJudged) {
  Outcome check = run({"check"}, nullptr);
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(check.out,
            "HOTMEND UNKNOWN - cannot set up working directory, either build with ldflags or "
            "provide QUIB_COMMON environment variable\n");
  Outcome metrics = run({"metrics"}, nullptr);
  EXPECT_EQ(metrics.status, 1);
  EXPECT_EQ(metrics.out, DownMetrics());
  EXPECT_EQ(metrics.err,
            "cannot set up working directory, either build with ldflags or provide QUIB_COMMON "
            "environment variable\n");
}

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
  disabled->status = Fail(Error("not enabled"));
  r = run({"metrics"}, disabled);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Metrics(Reading()));
  EXPECT_EQ(r.err, "");
}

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

}  // namespace
}  // namespace hotmend::monitor
