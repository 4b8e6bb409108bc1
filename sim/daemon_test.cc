// Request handling: routes, refusals, and what each change does to the state file.
#include "sim/daemon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/machine.h"
#include "status/decode.h"
#include "status/time_point.h"
#include "util/testing.h"

namespace hotmend::sim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using hotmend::testing::ReadFile;
using hotmend::testing::TempDir;
using hotmend::testing::WriteFile;

Request Get(std::string target) { return Request{"GET", std::move(target), "", false, {}}; }
Request Root(std::string method, std::string target, std::string body = "") {
  return Request{std::move(method), std::move(target), std::move(body), true, 0};
}

TEST(Daemon, RoutesAndRefuses) {
  Daemon d(SampleMachine(), "");
  struct Case {
    Request req;
    int status;
    std::string inBody;
  };
  const Case cases[] = {
      {Get("/enable"), 200, "true"},
      {Get("/status?format=json&verbosity=2"), 200, "\"Client-Version\""},
      {Get("/status?verbosity=3&format=yaml"), 200, "client-version:"},
      {Get("/status?format=json&verbosity=4"), 403, "private socket"},
      {Get("/status?format=json&verbosity=1"), 400, "verbosity \"1\""},
      {Get("/status?format=json"), 400, "verbosity"},
      {Get("/status?format=JSON&verbosity=2"), 400, "format \"JSON\""},
      {Get("/status?format=%zz&verbosity=2"), 400, "malformed"},
      {Get("/nowhere"), 404, "/nowhere"},
      {Get("/status/"), 404, ""},
      {Get("/refresh"), 405, "POST"},
      {Request{"DELETE", "/config", "", true, 0}, 405, "GET, PUT"},
      {Request{"PUT", "/config?format=yaml", "{}", false, {}}, 403, "private socket"},
      {Request{"POST", "/refresh", "", false, {}}, 403, "private socket"},
      {Request{"GET", "/enable", "", true, 1000}, 403, "only root"},
      {Request{"GET", "/enable", "", true, std::nullopt}, 403, "only root"},
      {Get("/config?format=yaml&key=dial-timeout"), 200, "dial-timeout: 12s\n"},
      {Get("/config?format=json&key="), 200, "\"tls-patch-download\": \"false\""},
      {Get("/config?format=yaml&key=colour"), 400, "unknown setting \"colour\""},
      {Get("/config?key=dial-timeout"), 400, "format \"\""},
  };
  for (const Case& c : cases) {
    Response r = d.Handle(c.req);
    EXPECT_EQ(r.status, c.status) << c.req.method << " " << c.req.target << ": " << r.body;
    EXPECT_THAT(r.body, HasSubstr(c.inBody)) << c.req.target;
  }
  EXPECT_EQ(d.Handle(Get("/enable")).body, "true");  // no line end
  EXPECT_EQ(d.Handle(Get("/refresh")).allow, "POST");
}

TEST(Daemon, IdentityOnlyWithSecrets) {
  Machine m = SampleMachine();
  Daemon d(m, "");
  for (const auto& [verbosity, shown] :
       std::vector<std::pair<std::string, bool>>{{"2", false}, {"3", false}, {"4", true}}) {
    Response r = d.Handle(Root("GET", "/status?format=json&verbosity=" + verbosity));
    ASSERT_EQ(r.status, 200) << r.body;
    auto s = status::DecodeStatus(r.body);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->MachineId, shown ? m.machineId : "") << verbosity;
    EXPECT_EQ(s->MachineToken, shown ? m.machineToken : "") << verbosity;
  }
}

TEST(Daemon, DisabledMachineLooksDetachedUntilEnabled) {
  Machine m = SampleMachine();
  m.status.Kernels->push_back(m.status.Kernels->front());
  m.status.Kernels->back().Hotmend.CheckState = "check-failed";
  m.status.Kernels->back().Hotmend.CheckInfo = "connection refused";
  const status::TimePoint lastCheck = m.status.LastCheck;
  Daemon d(m, "");
  ASSERT_EQ(d.Handle(Root("PUT", "/disable")).status, 200);
  for (std::string verbosity : {"2", "3", "4"}) {
    for (std::string format : {"json", "yaml"}) {
      Response r = d.Handle(Root("GET", "/status?format=" + format + "&verbosity=" + verbosity));
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_THAT(r.body, Not(HasSubstr(m.machineId))) << verbosity << format;
      EXPECT_THAT(r.body, Not(HasSubstr(m.machineToken))) << verbosity << format;
      EXPECT_THAT(r.body, Not(HasSubstr("achine-"))) << verbosity << format;
    }
    auto s = status::DecodeStatus(
        d.Handle(Root("GET", "/status?format=json&verbosity=" + verbosity)).body);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->LastCheck, lastCheck);
    ASSERT_EQ(s->Kernels->size(), 2u);
    for (const status::KernelStatus& k : *s->Kernels) {
      EXPECT_EQ(k.Hotmend.CheckState, "needs-check");
      EXPECT_EQ(k.Hotmend.CheckInfo, "");
    }
  }

  const SystemTime enrolled =
      std::chrono::sys_days{std::chrono::year{2030} / 1 / 2} + std::chrono::hours(3);
  hotmend::testing::ScopedClock clock(enrolled);
  ASSERT_EQ(d.Handle(Root("PUT", "/enable?auth-token=t")).status, 200);
  auto s = status::DecodeStatus(d.Handle(Root("GET", "/status?format=json&verbosity=4")).body);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->MachineId, d.machine().machineId);
  EXPECT_EQ(status::FormatRFC3339(s->LastCheck), "2030-01-02T03:00:00Z");
  for (const status::KernelStatus& k : *s->Kernels) EXPECT_EQ(k.Hotmend.CheckState, "checked");
}

TEST(Daemon, UptimeFollowsTheClock) {
  const SystemTime t0 =
      std::chrono::sys_days{std::chrono::year{2025} / 2 / 20} + std::chrono::hours(7);
  auto uptimeAt = [](Daemon& d, SystemTime now) {
    hotmend::testing::ScopedClock clock(now);
    Response r = d.Handle(Get("/status?format=json&verbosity=3"));
    auto s = status::DecodeStatus(r.body);
    EXPECT_TRUE(s) << r.body;
    return s ? s->Uptime.seconds : -1;
  };
  Machine booted = SampleMachine();
  booted.status.BootTime = *status::ParseRFC3339("2025-02-20T08:00:00.5+02:00");  // 06:00:00.5Z
  booted.status.Uptime.seconds = 5;
  Daemon d(booted, "");
  EXPECT_EQ(uptimeAt(d, t0), 3599);
  EXPECT_EQ(uptimeAt(d, t0 + std::chrono::milliseconds(500)), 3600);
  EXPECT_EQ(uptimeAt(d, t0 + std::chrono::hours(24)), 3599 + 86400);
  EXPECT_EQ(uptimeAt(d, t0 - std::chrono::hours(2)), 0) << "a boot ahead of the clock";

  Machine unbooted = booted;
  unbooted.status.BootTime = status::TimePoint();
  Daemon kept(unbooted, "");
  EXPECT_EQ(uptimeAt(kept, t0), 5) << "without a boot time the stored uptime is served";
}

TEST(Daemon, SampleMachineChecksInAfterItsBoot) {
  const SystemTime now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4};
  hotmend::testing::ScopedClock clock(now);
  for (auto [uptime, sinceCheck] : {std::pair{60, 60}, std::pair{86400, 720}}) {
    Machine m = SampleMachine(std::chrono::seconds(uptime));
    const int64_t at = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    EXPECT_EQ(m.status.BootTime.unixSeconds, at - uptime);
    EXPECT_EQ(m.status.LastCheck.unixSeconds, at - sinceCheck) << uptime;
  }
}

TEST(Daemon, PasswordsInAddressesOnlyForRoot) {
  // Every setting that holds an address, one password each, and the certificates, whose ":" and
  // "@" are no password.
  const std::pair<std::string, std::string> settings[] = {
      {"http-proxy", "http://alice:s3cret1@proxy.example:3128"},
      {"https-proxy", "//bob:s3cret2@proxy,http://carol:s3cret3@proxy2:3128"},
      {"no-proxy", "dave:s3cret4@example.org"},
      {"remote-server", "https://erin:s3cret5@hotmend.example"},
      {"ca-certs", "Subject: a:b@c\n"},
  };
  Machine m = SampleMachine();
  for (const auto& [name, value] : settings) ASSERT_TRUE(m.settings.Set(name, value).ok()) << name;
  Daemon d(m, "");
  auto publicGet = [&](std::optional<uid_t> peer, std::string query) {
    return d.Handle(Request{"GET", "/config?" + query, "", false, peer}).body;
  };
  for (std::optional<uid_t> peer : {std::optional<uid_t>(1000), std::optional<uid_t>()}) {
    std::string all = publicGet(peer, "format=yaml");
    EXPECT_THAT(all, HasSubstr("http-proxy: \"http://alice:*****@proxy.example:3128\"\n"));
    EXPECT_THAT(all, HasSubstr("https-proxy: \"//bob:*****@proxy2:3128\"\n"));
    EXPECT_THAT(all, HasSubstr("no-proxy: \"dave:*****@example.org\"\n"));
    EXPECT_THAT(all, HasSubstr("remote-server: \"https://erin:*****@hotmend.example\"\n"));
    EXPECT_THAT(all, HasSubstr("ca-certs: |\n  Subject: a:b@c\n"));
    EXPECT_THAT(all, Not(HasSubstr("s3cret")));
    EXPECT_EQ(publicGet(peer, "format=json&key=https-proxy"),
              "{\n  \"https-proxy\": \"//bob:*****@proxy2:3128\"\n}\n");
  }
  std::string forRoot = publicGet(0, "format=json");
  for (int i = 1; i <= 5; i++) EXPECT_THAT(forRoot, HasSubstr("s3cret" + std::to_string(i)));
  EXPECT_EQ(publicGet(0, "format=yaml&key=https-proxy"),
            "https-proxy: //bob:s3cret2@proxy,http://carol:s3cret3@proxy2:3128\n");
  EXPECT_EQ(*d.machine().settings.Find("http-proxy"), "http://alice:s3cret1@proxy.example:3128");
}

class DaemonWithState : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir / "state.json";
  Machine Saved() {
    auto m = LoadState(path);
    EXPECT_TRUE(m && *m);
    return m && *m ? **m : Machine();
  }
};

TEST_F(DaemonWithState, EnableDisableRefreshReachTheFile) {
  Machine start = SampleMachine();
  Daemon d(start, path);

  // Enabling again enrols the machine anew.
  Response r = d.Handle(Root("PUT", "/enable?auth-token=abc"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(Saved().machineToken, start.machineToken);

  for (int i = 0; i < 2; i++) {
    r = d.Handle(Root("PUT", "/disable"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(Saved().enabled);
    EXPECT_EQ(Saved().machineToken, "");
  }
  EXPECT_EQ(d.Handle(Get("/enable")).body, "false");
  r = d.Handle(Root("POST", "/refresh"));
  EXPECT_EQ(r.status, 400);
  EXPECT_THAT(r.body, HasSubstr("not enabled"));

  for (std::string token :
       std::vector<std::string>{"", "has%20space", "semi%3Bcolon", std::string(257, 'a')}) {
    r = d.Handle(Root("PUT", "/enable?auth-token=" + token));
    EXPECT_EQ(r.status, 400) << token;
    EXPECT_THAT(r.body, Not(HasSubstr("colon"))) << "the token is never repeated";
  }
  EXPECT_EQ(d.Handle(Root("PUT", "/enable")).status, 400);
  EXPECT_FALSE(Saved().enabled);

  r = d.Handle(Root("PUT", "/enable?auth-token=acct-Token_1.2"));
  ASSERT_EQ(r.status, 200) << r.body;
  Machine enabled = Saved();
  EXPECT_TRUE(enabled.enabled);
  EXPECT_EQ(enabled.machineId.size(), 32u);
  EXPECT_NE(enabled.machineToken, start.machineToken);
  EXPECT_THAT(ReadFile(path), Not(HasSubstr("acct-Token")));

  r = d.Handle(Root("POST", "/refresh"));
  ASSERT_EQ(r.status, 200) << r.body;
  size_t sep = r.body.find("\n---\n");
  ASSERT_NE(sep, std::string::npos);
  EXPECT_EQ(r.body.find("---", sep + 2), std::string::npos);
  auto before = status::DecodeStatus(r.body.substr(0, sep));
  auto after = status::DecodeStatus(r.body.substr(sep + 5));
  ASSERT_TRUE(before && after);
  ASSERT_TRUE(before->Kernels && after->Kernels);
  EXPECT_EQ(before->Kernels->at(0).Hotmend.Version, start.status.Kernels->at(0).Hotmend.Version);
  const QueuedPatch& queued = start.queue.front();
  EXPECT_EQ(after->Kernels->at(0).Hotmend.Version, queued.Version);
  EXPECT_EQ(after->Kernels->at(0).Hotmend.Fixes->size(), queued.Fixes->size());
  EXPECT_EQ(after->MachineToken, "");
  Machine refreshed = Saved();
  EXPECT_TRUE(refreshed.queue.empty());
  EXPECT_EQ(refreshed.status.Kernels->at(0).Hotmend.Version, queued.Version);

  // With the queue empty a refresh changes the check time only.
  r = d.Handle(Root("POST", "/refresh"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Saved().status.Kernels->at(0).Hotmend.Version, queued.Version);
}

TEST_F(DaemonWithState, RefreshKeepsTheSeparatorUnique) {
  Machine m = SampleMachine();
  m.queue.front().Fixes->at(0).Description = "before ---- and ------- after";
  m.status.Kernels->at(0).Hotmend.CheckInfo = "---";
  Daemon d(m, "");
  Response r = d.Handle(Root("POST", "/refresh"));
  ASSERT_EQ(r.status, 200);
  // Cut the way the client does: at every "---".
  std::vector<std::string> pieces;
  for (size_t start = 0;;) {
    size_t at = r.body.find("---", start);
    pieces.push_back(r.body.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 3;
  }
  ASSERT_EQ(pieces.size(), 2u);
  auto before = status::DecodeStatus(pieces[0]);
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(before->Kernels->at(0).Hotmend.CheckInfo, "---");
  auto verbose = d.Handle(Root("GET", "/status?format=json&verbosity=3"));
  EXPECT_THAT(verbose.body, HasSubstr("before ---- and ------- after"));
  EXPECT_EQ(EscapeSeparator("a------b"), "a--\\u002d--\\u002db");
}

TEST_F(DaemonWithState, ConfigChangesAllOrNothing) {
  Daemon d(SampleMachine(), path);
  Response r = d.Handle(Root("PUT", "/config?format=yaml",
                             R"({"dial-timeout": "30s", "ca-certs": "a\nb\n", "no-proxy": "x"})"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(r.body, HasSubstr("dial-timeout: 30s\n"));
  EXPECT_THAT(r.body, HasSubstr("ca-certs: |\n  a\n  b\n"));
  EXPECT_EQ(*Saved().settings.Find("ca-certs"), "a\nb\n");
  std::string saved = ReadFile(path);

  struct Case {
    std::string target, body, wantInError;
  };
  const Case refused[] = {
      {"/config?format=yaml", R"({"log-level": "error", "dial-timeout": "soon"})", "dial-timeout"},
      {"/config?format=yaml", R"({"log-level": "error", "colour": "blue"})", "colour"},
      {"/config?format=yaml", R"({"check-interval": 90})", "check-interval"},
      {"/config?format=yaml", R"({"log-level": "error", "check-interval": "30"})",
       "check-interval"},
      {"/config?format=yaml", R"({"tls-patch-download": "yes"})", "tls-patch-download"},
      {"/config?format=yaml", R"({"cutoff-date": "2024-13-01"})", "cutoff-date"},
      {"/config?format=yaml", R"({"http-proxy": "a\nb"})", "http-proxy"},
      {"/config?format=yaml", R"(["log-level"])", "JSON object"},
      {"/config?format=yaml", R"({"log-level": )", "malformed JSON"},
      {"/config?format=yaml", "{\"http-proxy\": \"\xc3\x28\"}", "malformed JSON"},
      {"/config?format=humane", R"({"log-level": "error"})", "format \"humane\""},
      // Deeper than any body can mean: refused before it is parsed, where it would overflow the
      // stack; a bracket inside a text counts for nothing.
      {"/config?format=yaml", std::string(110'000, '['), "nesting deeper than 512 levels"},
      {"/config?format=yaml", "{\"a\": " + std::string(512, '[') + std::string(512, ']') + "}",
       "nesting deeper than 512 levels"},
      {"/config?format=yaml", "{\"x\": " + std::string(511, '[') + std::string(511, ']') + "}",
       "setting \"x\""},
      {"/config?format=yaml", "{\"log-level\": \"" + std::string(1000, '[') + "\"}",
       "invalid value"},
  };
  for (const Case& c : refused) {
    r = d.Handle(Root("PUT", c.target, c.body));
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_THAT(r.body, HasSubstr(c.wantInError)) << c.body;
  }
  EXPECT_EQ(ReadFile(path), saved);
  EXPECT_EQ(*d.machine().settings.Find("log-level"), "warning");

  r = d.Handle(Root("PUT", "/config?format=json", R"({"dial-timeout": ""})"));
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr("\"dial-timeout\": \"12s\""));
  EXPECT_EQ(*Saved().settings.Find("dial-timeout"), "12s");
}

TEST_F(DaemonWithState, SaveFailureChangesNothing) {
  Daemon d(SampleMachine(), dir / "missing/state.json");
  Response r = d.Handle(Root("PUT", "/config?format=yaml", R"({"log-level": "error"})"));
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, HasSubstr("missing/state.json"));
  EXPECT_EQ(*d.machine().settings.Find("log-level"), "warning");
  EXPECT_EQ(d.Handle(Root("PUT", "/disable")).status, 500);
  EXPECT_TRUE(d.machine().enabled);
}

TEST_F(DaemonWithState, UnreadableStateRefusesChanges) {
  WriteFile(path, "not json");
  Daemon d(SampleMachine(), path, Error("cannot decode state file"));
  for (const Request& req : {Root("PUT", "/config?format=yaml", R"({"log-level": "error"})"),
                             Root("PUT", "/disable"), Root("POST", "/refresh")}) {
    Response r = d.Handle(req);
    EXPECT_EQ(r.status, 503) << req.target;
    EXPECT_THAT(r.body, HasSubstr("cannot decode state file"));
  }
  EXPECT_EQ(d.Handle(Get("/status?format=yaml&verbosity=2")).status, 200);
  EXPECT_EQ(ReadFile(path), "not json");
}

}  // namespace
}  // namespace hotmend::sim
