#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/daemon.h"
#include "sim/machine.h"
#include "sim/server.h"
#include "sim/settings.h"
#include "status/decode.h"
#include "util/testing.h"

namespace hotmend::sim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using hotmend::testing::ReadFile;
using hotmend::testing::TempDir;
using hotmend::testing::WriteFile;

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// ---- settings

TEST(Settings, ValidatesEachKind) {
  struct Case {
    std::string name, value;
    bool ok;
  };
  const Case cases[] = {
      {"dial-timeout", "12s", true},
      {"dial-timeout", "1h30m", true},
      {"dial-timeout", "1.5m", true},
      {"dial-timeout", "1d", false},  // days are for patch-delay only
      {"dial-timeout", "12", false},
      {"dial-timeout", "s", false},
      {"dial-timeout", "1.s", false},
      {"patch-delay", "2w", true},
      {"patch-delay", "1d12h", true},
      {"patch-delay", "soon", false},
      {"check-interval", "90", true},
      {"check-interval", "-1", true},
      {"check-interval", "1.5", false},
      {"check-interval", "99999999999999999999", false},
      {"log-level", "notice", true},
      {"log-level", "Warning", false},
      {"log-level", "verbose", false},
      {"cutoff-date", "2024-04-30", true},
      {"cutoff-date", "2024-02-29", true},
      {"cutoff-date", "2023-02-29", false},
      {"cutoff-date", "2024-04-30T10:00:00Z", true},
      {"cutoff-date", "2024-4-30", false},
      {"cutoff-date", "yesterday", false},
      {"remote-server", "https://patches.example.com", true},
      {"remote-server", "http://10.0.0.1:8080/path", true},
      {"remote-server", "ftp://patches.example.com", false},
      {"remote-server", "https://", false},
      {"remote-server", "https://a b", false},
      {"tls-patch-download", "true", true},
      {"tls-patch-download", "yes", false},
      {"http-proxy", "anything at all, even spaces", true},
      {"http-proxy", "two\nlines", false},
      {"ca-certs", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", true},
      {"no-such-setting", "x", false},
      {"dial-timeout", "", true},  // back to the default
  };
  for (const Case& c : cases) {
    Error err = ValidateSetting(c.name, c.value);
    EXPECT_EQ(err.ok(), c.ok) << c.name << "=" << c.value << ": " << err.message();
    if (!c.ok) {
      EXPECT_THAT(err.message(), HasSubstr(c.name));
    }
  }
}

TEST(Settings, SetStoresRefusesAndClears) {
  Settings s;
  ASSERT_TRUE(s.Set("dial-timeout", "30s").ok());
  EXPECT_EQ(*s.Find("dial-timeout"), "30s");
  EXPECT_FALSE(s.Set("dial-timeout", "forever").ok());
  EXPECT_EQ(*s.Find("dial-timeout"), "30s");
  ASSERT_TRUE(s.Set("dial-timeout", "").ok());
  EXPECT_EQ(*s.Find("dial-timeout"), "12s");
  ASSERT_TRUE(s.Set("remote-server", "").ok());
  EXPECT_EQ(*s.Find("remote-server"), kDefaultRemoteServer);
  EXPECT_EQ(s.Find("nope"), nullptr);
}

TEST(Settings, RendersDefaultsInOrder) {
  Settings s;
  EXPECT_EQ(*RenderSettings(s.entries(), "yaml"),
            "http-proxy: \"\"\n"
            "https-proxy: \"\"\n"
            "no-proxy: \"\"\n"
            "remote-server: https://hotmend.orvana.example\n"
            "ca-certs: \"\"\n"
            "dial-timeout: 12s\n"
            "check-interval: \"60\"\n"
            "log-level: warning\n"
            "cutoff-date: \"\"\n"
            "patch-delay: 0s\n"
            "tls-patch-download: \"false\"\n");
  EXPECT_EQ(*RenderSettings({{"no-proxy", "a<b>\"c\"\n"}}, "json"),
            "{\n  \"no-proxy\": \"a<b>\\\"c\\\"\\n\"\n}\n");
  auto bad = RenderSettings(s.entries(), "xml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unsupported format \"xml\"");
}

TEST(Settings, YAMLValueStyles) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"warning", " warning"},
      {"https://hotmend.orvana.example", " https://hotmend.orvana.example"},
      {"", " \"\""},
      {"60", " \"60\""},
      {"-1", " \"-1\""},
      {"1d", " 1d"},
      {"0x1F", " \"0x1F\""},
      {"1_000", " \"1_000\""},
      {"017", " \"017\""},
      {"1e3", " \"1e3\""},
      {"63.1", " \"63.1\""},
      {"1:20", " \"1:20\""},
      {"1:60", " 1:60"},
      {"2024-4-3T10:00", " \"2024-4-3T10:00\""},
      {"2024-04-30", " \"2024-04-30\""},
      {"false", " \"false\""},
      {"Off", " \"Off\""},
      {"#comment", " \"#comment\""},
      {"a: b", " \"a: b\""},
      {"say \"hi\"\\", " \"say \\\"hi\\\"\\\\\""},
      {"tab\there", " \"tab\\there\""},
      {"ünïcode", " \"ünïcode\""},
      {"one\ntwo\n", " |\n  one\n  two"},
      {"one\ntwo", " |-\n  one\n  two"},
      {"one\n\ntwo\n\n", " |+\n  one\n\n  two\n"},
      {"trailing \nspace", " \"trailing \\nspace\""},
      {" indented\nfirst", " \" indented\\nfirst\""},
      {"\n\n", " \"\\n\\n\""},
      {"cr\r\nlf", " \"cr\\r\\nlf\""},
      {"bad \xff byte", " \"bad \\uFFFD byte\""},
      {"cut \xe2\x9c", " \"cut \\uFFFD\\uFFFD\""},
      {"a\n\xff\n", " \"a\\n\\uFFFD\\n\""},
  };
  for (const Case& c : cases) EXPECT_EQ(YAMLValue(c.text), c.want) << c.text;
}

// ---- state file

Machine Changed() {
  Machine m = SampleMachine();
  EXPECT_TRUE(m.settings.Set("ca-certs", "line one\nline two\n").ok());
  EXPECT_TRUE(m.settings.Set("patch-delay", "1d").ok());
  m.refreshDelay = std::chrono::milliseconds(250);
  m.queue.push_back(QueuedPatch{"104.0", "applying", std::nullopt});
  return m;
}

TEST(State, RoundTrips) {
  Machine m = Changed();
  auto back = DecodeState(EncodeState(m));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
}

TEST(State, IdentityLivesOutsideTheRecord) {
  Machine m = SampleMachine();
  m.status.MachineId = "stale-id";
  m.status.MachineToken = "stale-token";
  std::string text = EncodeState(m);
  EXPECT_THAT(text, Not(HasSubstr("stale-token")));
  auto back = DecodeState(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->machineToken, m.machineToken);
  EXPECT_EQ(back->status.MachineToken, "");
}

TEST(State, RefusesWhatItCannotUse) {
  struct Case {
    std::string json, wantInError;
  };
  const Case cases[] = {
      {"{", "malformed JSON"},
      {"[]", "JSON object"},
      {R"({"enable": true})", "unknown key \"enable\""},
      {R"({"enabled": "yes"})", "enabled"},
      {R"({"machine-id": 5})", "machine-id"},
      {R"({"settings": {"dial-timeout": "forever"}})", "dial-timeout"},
      {R"({"settings": {"colour": "blue"}})", "colour"},
      {R"({"settings": {"check-interval": 60}})", "check-interval"},
      {R"({"queue": [{"version": "1", "state": "applied"}]})", "queue[0].state"},
      {R"({"queue": [{"fixes": [{"Name": 1}]}]})", "queue[0].fixes[0].Name"},
      {R"({"queue": {}})", "queue"},
      {R"({"refresh-delay-ms": -1})", "refresh-delay-ms"},
      {R"({"status": {"Uptime": 5}})", "status"},
      {"{\"machine-id\": \"\xff\"}", "malformed JSON"},
  };
  for (const Case& c : cases) {
    auto m = DecodeState(c.json);
    ASSERT_FALSE(m) << c.json;
    EXPECT_THAT(m.error().message(), HasSubstr(c.wantInError)) << c.json;
  }
  auto empty = DecodeState("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->enabled);
  EXPECT_EQ(empty->settings, Settings());
}

TEST(State, LoneSurrogateEscapesReadAsReplacementCharacters) {
  auto m = DecodeState(
      R"({"machine-id": "a\ud800", "status": {"Hostname": "\udc00\\ud800", "Tier": "\ud83d\ude00"}})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->machineId, "a\uFFFD");
  EXPECT_EQ(m->status.Hostname, "\uFFFD\\ud800");
  EXPECT_EQ(m->status.Tier, "\U0001F600");
}

TEST(State, SavesAtomicallyWithMode0600) {
  TempDir dir;
  std::string path = dir / "state.json";
  // A temporary left behind with a looser mode must not pass its mode on.
  WriteFile(path + ".tmp", "partial");
  chmod((path + ".tmp").c_str(), 0644);
  Machine m = Changed();
  ASSERT_TRUE(SaveState(path, m).ok());
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  auto back = LoadState(path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, m);
}

TEST(State, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir / "state.json";
  ASSERT_TRUE(SaveState(path, SampleMachine()).ok());
  std::string before = ReadFile(path);
  std::filesystem::create_directory(path + ".tmp/");
  WriteFile(path + ".tmp/x", "blocks removal");
  Error err = SaveState(path, Changed());
  EXPECT_FALSE(err.ok());
  EXPECT_THAT(err.message(), HasSubstr(path));
  EXPECT_EQ(ReadFile(path), before);
}

TEST(State, LoadsMissingAndCorruptFiles) {
  TempDir dir;
  auto missing = LoadState(dir / "none.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  std::string path = dir / "bad.json";
  WriteFile(path, "{\"enabled\": tru");
  auto bad = LoadState(path);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), HasSubstr(path));
  EXPECT_EQ(ReadFile(path), "{\"enabled\": tru");

  auto folder = LoadState(dir.path());
  EXPECT_FALSE(folder);
}

// ---- request handling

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
      {"/config?format=yaml", R"({"http-proxy": "a\nb"})", "http-proxy"},
      {"/config?format=yaml", R"(["log-level"])", "JSON object"},
      {"/config?format=yaml", R"({"log-level": )", "malformed JSON"},
      {"/config?format=yaml", "{\"http-proxy\": \"\xc3\x28\"}", "malformed JSON"},
      {"/config?format=humane", R"({"log-level": "error"})", "format \"humane\""},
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

// ---- sockets

// Sends raw bytes and reads until the server closes; bounded so a hang fails instead.
std::string Exchange(const std::string& socketPath, std::string_view request,
                     bool halfClose = false) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "connect failed";
  }
  for (size_t done = 0; done < request.size();) {
    ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (halfClose) shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 10'000) > 0) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

class ServerTest : public ::testing::Test {
 protected:
  void Start(Machine m = SampleMachine(), ServerOptions options = {}) {
    daemon_ = std::make_unique<Daemon>(std::move(m), "");
    auto s = Server::Listen(dir_.path(), *daemon_, options);
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    thread_ = std::thread([this] { server_->Run(); });
  }
  void TearDown() override {
    if (server_) {
      server_->Stop();
      thread_.join();
      server_.reset();
    }
  }
  std::string pub() const { return dir_ / "hotmendd.sock"; }
  std::string priv() const { return dir_ / "hotmendd-priv.sock"; }

  TempDir dir_;
  std::unique_ptr<Daemon> daemon_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

constexpr std::string_view kGetEnabled =
    "GET /enable HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

TEST_F(ServerTest, ServesBothSocketsWithTheirModes) {
  Start();
  EXPECT_EQ(Mode(pub()) & 0777, 0666u);
  EXPECT_EQ(Mode(priv()) & 0777, 0600u);
  std::string r = Exchange(pub(), kGetEnabled);
  EXPECT_THAT(r, HasSubstr("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(r.ends_with("\r\n\r\ntrue")) << r;
  // The test runs as root, so the peer check lets it in.
  r = Exchange(priv(),
               "PUT /config?format=json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
               "Transfer-Encoding: chunked\r\n\r\n"
               "e\r\n{\"log-level\": \r\na\r\n\"error\"}\r\n\r\n0\r\n\r\n");
  EXPECT_THAT(r, HasSubstr("200 OK"));
  EXPECT_THAT(r, HasSubstr("\"log-level\": \"error\""));
  TearDown();
  EXPECT_FALSE(std::filesystem::exists(pub()));
  EXPECT_FALSE(std::filesystem::exists(priv()));
}

TEST_F(ServerTest, SurvivesBadRequests) {
  ServerOptions options;
  options.bodyLimit = 1000;
  Start(SampleMachine(), options);
  struct Case {
    std::string request, wantStatus;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", "400"},
      {"GET /enable HTTP/1.1\r\nContent-Length: x\r\n\r\n", "400"},
      {"PUT /config?format=yaml HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", "413"},
      {"PUT /config?format=yaml HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" +
           std::string(2000, ' ') + "\r\n0\r\n\r\n",
       "413"},
      {"GET /enable HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", "431"},
      {"GET /enable HTTP/1.1\r\nHost: x\r\n", "400"},  // cut short
  };
  for (const Case& c : cases) {
    std::string r = Exchange(pub(), c.request, /*halfClose=*/true);
    EXPECT_THAT(r, HasSubstr("HTTP/1.1 " + c.wantStatus)) << c.request.substr(0, 60);
  }
  EXPECT_THAT(Exchange(pub(), kGetEnabled), HasSubstr("200 OK"));
}

TEST_F(ServerTest, DropsSilentClientsAndServesOthersMeanwhile) {
  Machine m = SampleMachine();
  m.refreshDelay = std::chrono::milliseconds(1500);
  ServerOptions options;
  options.idleTimeout = std::chrono::milliseconds(300);
  Start(m, options);

  // A slow refresh and a silent client hold connections; another client is still answered, and
  // before the refresh is.
  std::string refreshAnswer;
  std::thread refresh([&] {
    refreshAnswer =
        Exchange(priv(), "POST /refresh HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  });
  std::string silent;
  std::thread idle([&] { silent = Exchange(pub(), ""); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string quick = Exchange(pub(), kGetEnabled);
  EXPECT_THAT(quick, HasSubstr("200 OK"));
  EXPECT_TRUE(refreshAnswer.empty()) << "the refresh ended before the quick request";
  idle.join();
  EXPECT_EQ(silent, "");
  refresh.join();
  EXPECT_THAT(refreshAnswer, HasSubstr("200 OK"));
  EXPECT_THAT(refreshAnswer, HasSubstr("\n---\n"));
}

TEST_F(ServerTest, KeepsAliveBetweenRequests) {
  Start();
  std::string r = Exchange(pub(),
                           "GET /enable HTTP/1.1\r\nHost: x\r\n\r\n"
                           "GET /config?format=yaml&key=log-level HTTP/1.1\r\nHost: x\r\n"
                           "Connection: close\r\n\r\n");
  EXPECT_THAT(r, HasSubstr("true"));
  EXPECT_THAT(r, HasSubstr("log-level: warning\n"));
}

TEST_F(ServerTest, ClaimsOnlyStaleSockets) {
  // A socket file whose daemon is gone is replaced.
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, pub().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  Start();
  EXPECT_THAT(Exchange(pub(), kGetEnabled), HasSubstr("200 OK"));

  // One that still accepts belongs to a live daemon.
  Daemon other(SampleMachine(), "");
  auto second = Server::Listen(dir_.path(), other);
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message(), HasSubstr("another daemon"));
  EXPECT_THAT(Exchange(pub(), kGetEnabled), HasSubstr("200 OK"));

  TempDir plain;
  WriteFile(plain / "hotmendd-priv.sock", "not a socket");
  auto third = Server::Listen(plain.path(), other);
  ASSERT_FALSE(third);
  EXPECT_THAT(third.error().message(), HasSubstr("not a socket"));
  EXPECT_EQ(ReadFile(plain / "hotmendd-priv.sock"), "not a socket");
}

}  // namespace
}  // namespace hotmend::sim
