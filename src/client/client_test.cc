/*
 * Tests the daemon client's operations against a fake transport and a real socket, along with the
 * readers of refresh answers. OpsTest replaces the isRoot, isTerminal, netDialContext and clientDo
 * seams while a SeamGuard is held. Each operation therefore records the socket and request it
 * would send and receives a preset status and body. The tests compare request targets, sockets,
 * bodies and shown results. Separate tests check splitRefreshAnswer and decodeRefreshAnswer on
 * separators inside strings, leading blanks and broken documents. One test runs Status over a Unix
 * socket served by TestServer.
 */
#include "client/client.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/test_server.h"
#include "status/decode.h"
#include "util/quote.h"
#include "util/testing.h"

namespace hotmend::client {
namespace {

using testing::SeamGuard;
using Args = std::map<std::string, std::string>;

// The socket paths New("/data") is expected to produce for the public and the private socket.
const std::string kPub = "/data/hotmendd.sock";
const std::string kPriv = "/data/hotmendd-priv.sock";

// kBefore and kAfter differ only in the patch version, 40 against 41, which the refresh report
// names.
const std::string kBefore =
    R"({"Client-Version": "5.0", "Status": [{"Kernel": "6.1.0", "Running": true,
        "Hotmend": {"CheckState": "checked", "State": "applied", "Version": "40"}}]})";
const std::string kAfter =
    R"({"Client-Version": "5.0", "Status": [{"Kernel": "6.1.0", "Running": true,
        "Hotmend": {"CheckState": "checked", "State": "applied", "Version": "41"}}]})";
// Three hyphens inside texts, one after an escaped quote.
const std::string kHyphenated =
    R"({"Client-Version": "5.0---rc", "Hostname": "h\"---", "Status": [{"Kernel": "6.1.0",
        "Hotmend": {"CheckState": "checked", "State": "applied", "Version": "40"}}]})";

// A result as one comparable text.
template <class T>
std::string show(const Result<T>& r) {
  // Turns every result into one text ("error: ", "ok: " or a bool word), so one EXPECT_EQ checks
  // both success and content.
  if (!r) return "error: " + r.error().message();
  if constexpr (std::is_same_v<T, bool>) {
    return *r ? "true" : "false";
  } else {
    return "ok: " + *r;
  }
}

// The reports of kBefore, and of a refresh from kBefore (or kHyphenated) to kAfter. The record
// has no check time and no support state: a time never set is "a long while ago", whatever the
// clock says, and an empty support state asks to contact support.
const std::string kBeforeReport =
    "last check: a long while ago\n"
    "kernel: 6.1.0\n"
    "server check-in: succeeded\n"
    "kernel state: \u2717 unable to determine kernel support status; please contact Orvana "
    "support\n"
    "patch state: \u2713 all applicable hotmend kernel modules applied\n"
    "patch version: 40\n";
// kBefore has no architecture, cpu model or boot time, so the verbose lines show empty values and
// "a long while ago".
const std::string kBeforeVerboseReport = kBeforeReport +
                                         "client version: 5.0\n"
                                         "architecture: \n"
                                         "cpu model: \n"
                                         "boot time: a long while ago\n";
// Expected refresh report from version 40 to 41; it shows only the after state's kernel and patch
// lines.
const std::string kRefreshReport =
    "checking for patches\n"
    "applying patch version 41\n"
    "kernel: 6.1.0\n"
    "patch state: \u2713 all applicable hotmend kernel modules applied\n"
    "patch version: 41\n";

// Computes the expected error text with the status reader itself, so tests don't hard-code its
// wording. The EXPECT_FALSE flags any input that unexpectedly decodes.
std::string decodeError(const std::string& json) {
  Result<status::Status> s = status::DecodeStatus(json);
  EXPECT_FALSE(s) << json;
  return s ? "" : "error: " + s.error().message();
}

// A client whose transport is a fake that records what would be sent and returns a set answer.
class OpsTest : public ::testing::Test {
 protected:
  struct Sent {
    std::string socket;
    HttpRequest req;
  };

  // netDialContext always fails, so an operation that bypasses clientDo cannot reach a socket.
  // clientDo reads status and answer when it is called, so answerWith between calls takes effect.
  void SetUp() override {
    client = New("/data");
    isRoot = [this] { return root; };
    // Counts calls, so a test can check that a refused operation never examined the output.
    isTerminal = [this]() -> Result<bool> {
      ++terminalChecks;
      if (terminalFails) return Fail(Error("fstat: bad file descriptor"));
      return terminal;
    };
    netDialContext = [](const Deadline&, const std::string&, const std::string&) -> Result<Conn> {
      return Fail(Error("no dialling in these tests"));
    };
    clientDo = [this](const HttpClient& hc, const HttpRequest& req) -> Result<HttpResponse> {
      sent.push_back({hc.socketPath, req});
      return HttpResponse{status, answer, Error()};
    };
  }

  // Sets the status and body of every following fake answer.
  void answerWith(int s, std::string body) {
    status = s;
    answer = std::move(body);
  }

  SeamGuard guard;
  Client client;
  // Root by default, so root-only operations send unless a test turns it off.
  bool root = true;
  bool terminal = false;
  bool terminalFails = false;
  int terminalChecks = 0;
  int status = 200;
  std::string answer;
  std::vector<Sent> sent;
};

// Query arguments come out in key order (format before key or verbosity) and form-encoded.
// Example: "tok en&=1" becomes "tok+en%26%3D1", with the space as "+", "&" as "%26" and "=" as
// "%3D". The UpdateConfig body is JSON with sorted keys and an escaped quote and newline.
TEST_F(OpsTest, WhatEachOperationSends) {
  struct Case {
    std::string name;
    std::function<void(Client&)> run;
    std::string socket, method, target;
    std::optional<std::string> body = std::nullopt;
  };
  const Case cases[] = {
      {"Status default", [](Client& c) { (void)c.Status(false, false, "default"); }, kPub, "GET",
       "/status?format=yaml&verbosity=2"},
      {"RawStatus", [](Client& c) { (void)c.RawStatus(); }, kPub, "GET",
       "/status?format=json&verbosity=2"},
      {"IsEnabled", [](Client& c) { (void)c.IsEnabled(); }, kPub, "GET", "/enable"},
      {"Enable", [](Client& c) { (void)c.Enable("tok en&=1"); }, kPriv, "PUT",
       "/enable?auth-token=tok+en%26%3D1"},
      {"Enable with empty token", [](Client& c) { (void)c.Enable(""); }, kPriv, "PUT",
       "/enable?auth-token="},
      {"Disable", [](Client& c) { (void)c.Disable(); }, kPriv, "PUT", "/disable"},
      {"Refresh", [](Client& c) { (void)c.Refresh(); }, kPriv, "POST", "/refresh"},
      {"Config all", [](Client& c) { (void)c.Config("", "yaml"); }, kPub, "GET",
       "/config?format=yaml&key="},
      {"Config one key", [](Client& c) { (void)c.Config("ca-certs", "json"); }, kPub, "GET",
       "/config?format=json&key=ca-certs"},
      {"UpdateConfig",
       [](Client& c) {
         (void)c.UpdateConfig({{"tier", "x"}, {"ca-certs", "a\"b\n"}}, "json");
       },
       kPriv, "PUT", "/config?format=json", R"({"ca-certs":"a\"b\n","tier":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    c.run(client);
    // ASSERT ends the case before sent[0] is read when no request or more than one was made.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].socket, c.socket);
    EXPECT_EQ(sent[0].req.method, c.method);
    EXPECT_EQ(sent[0].req.target, c.target);
    EXPECT_EQ(sent[0].req.body, c.body);
  }
}

// Status 200 returns the body byte for byte, spaces and newlines included. Any other status turns
// the body into an error with the surrounding whitespace trimmed: "\n refused \n" gives "refused".
TEST_F(OpsTest, DaemonTextPassesThrough) {
  struct Case {
    std::string name;
    std::function<Result<std::string>(Client&)> run;
  };
  const Case cases[] = {
      {"Enable", [](Client& c) { return c.Enable("t"); }},
      {"Disable", [](Client& c) { return c.Disable(); }},
      {"Config", [](Client& c) { return c.Config("k", "yaml"); }},
      {"UpdateConfig",
       [](Client& c) {
         return c.UpdateConfig({{"k", "v"}}, "yaml");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith(200, " text\nas is \n");
    EXPECT_EQ(show(c.run(client)), "ok:  text\nas is \n");
    answerWith(403, "\n refused \n");
    EXPECT_EQ(show(c.run(client)), "error: refused");
  }
}

// Without root, every root-only operation returns errNeedSudo itself, including Status with
// showSecrets in any format, before sending or checking the terminal.
TEST_F(OpsTest, RootOnlyOperationsRefuseWithoutSending) {
  root = false;
  const std::function<Result<std::string>(Client&)> ops[] = {
      [](Client& c) { return c.Enable("t"); },
      [](Client& c) { return c.Disable(); },
      [](Client& c) { return c.Refresh(); },
      [](Client& c) {
        return c.UpdateConfig({{"k", "v"}}, "json");
      },
      [](Client& c) { return c.Status(false, true, "json"); },
      [](Client& c) { return c.Status(true, true, "default"); },
  };
  for (const auto& op : ops) {
    Result<std::string> got = op(client);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().same(errNeedSudo));
    EXPECT_EQ(got.error().message(), "please re-run using sudo");
  }
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(terminalChecks, 0);

  // The read-only operations do not ask.
  answerWith(200, "true");
  EXPECT_TRUE(client.Status(true, false, "yaml"));
  EXPECT_TRUE(client.Config("", "json"));
  EXPECT_TRUE(client.IsEnabled());
  EXPECT_EQ(sent.size(), 3u);
}

// A humane report is expected only when the format resolves to humane. Every other case must
// return kBefore unchanged, even "xml", which asks for JSON.
TEST_F(OpsTest, StatusFormatsVerbosityAndSocket) {
  struct Case {
    std::string name;
    bool terminal;
    std::string format;
    bool verbose, showSecrets;
    std::string socket, target;
    bool report;  // the human-readable report rather than the daemon's text
  };
  const Case cases[] = {
      {"default on a pipe", false, "default", false, false, kPub, "/status?format=yaml&verbosity=2",
       false},
      {"default on a terminal", true, "default", false, false, kPub,
       "/status?format=json&verbosity=2", true},
      {"humane off a terminal", false, "humane", true, false, kPub,
       "/status?format=json&verbosity=3", true},
      {"json on a terminal", true, "json", false, false, kPub, "/status?format=json&verbosity=2",
       false},
      {"yaml verbose", true, "yaml", true, false, kPub, "/status?format=yaml&verbosity=3", false},
      {"secrets win over verbose", false, "json", true, true, kPriv,
       "/status?format=json&verbosity=4", false},
      {"secrets humane", true, "default", false, true, kPriv, "/status?format=json&verbosity=4",
       true},
      {"unknown format asks for json", false, "xml", false, false, kPub,
       "/status?format=json&verbosity=2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    terminal = c.terminal;
    answerWith(200, kBefore);
    Result<std::string> got = client.Status(c.verbose, c.showSecrets, c.format);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].socket, c.socket);
    EXPECT_EQ(sent[0].req.target, c.target);
    // The verbose flag picks the longer report for humane cases; for non-humane cases it only
    // changes the query.
    const std::string& report = c.verbose ? kBeforeVerboseReport : kBeforeReport;
    EXPECT_EQ(show(got), "ok: " + (c.report ? report : kBefore));
  }
}

// A terminal check that fails stops even json and yaml before sending. A refusal's body is trimmed
// into the error. Undecodable JSON fails only in humane, which decodes it, and passes through in
// json.
TEST_F(OpsTest, StatusFailures) {
  struct Case {
    std::string name;
    bool terminalFails;
    std::string format;
    int status;
    std::string answer;
    std::string want;
    bool sends;
  };
  const Case cases[] = {
      {"output cannot be examined, json", true, "json", 200, kBefore,
       "error: failed to checkout output destination", false},
      {"output cannot be examined, yaml", true, "yaml", 200, "x",
       "error: failed to checkout output destination", false},
      {"daemon refusal, humane", false, "humane", 500, " boom\n", "error: boom", true},
      {"daemon refusal, yaml", false, "yaml", 500, " boom\n", "error: boom", true},
      {"not JSON, humane", false, "humane", 200, "nope", decodeError("nope"), true},
      {"not JSON, json passes through", false, "json", 200, "nope", "ok: nope", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    terminalFails = c.terminalFails;
    answerWith(c.status, c.answer);
    EXPECT_EQ(show(client.Status(false, false, c.format)), c.want);
    EXPECT_EQ(sent.size(), c.sends ? 1u : 0u);
  }
}

// Exactly twelve words are accepted. The failures show that no trimming or case folding happens
// and that the quoted answer in the error is escaped.
TEST_F(OpsTest, IsEnabledAcceptsTheTwelveWordsExactly) {
  struct Case {
    std::string answer, want;
  };
  const Case cases[] = {
      {"1", "true"},
      {"t", "true"},
      {"T", "true"},
      {"TRUE", "true"},
      {"true", "true"},
      {"True", "true"},
      {"0", "false"},
      {"f", "false"},
      {"F", "false"},
      {"FALSE", "false"},
      {"false", "false"},
      {"False", "false"},
      {"true\n", "error: reading the daemon's answer \"true\\n\": not valid boolean syntax"},
      {"yes", "error: reading the daemon's answer \"yes\": not valid boolean syntax"},
      {"tRUE", "error: reading the daemon's answer \"tRUE\": not valid boolean syntax"},
      {"", "error: reading the daemon's answer \"\": not valid boolean syntax"},
  };
  for (const Case& c : cases) {
    answerWith(200, c.answer);
    EXPECT_EQ(show(client.IsEnabled()), c.want) << c.answer;
  }
  // A non-200 answer becomes its trimmed body, not a boolean error.
  answerWith(503, "down\n");
  EXPECT_EQ(show(client.IsEnabled()), "error: down");
}

// The text of each failure stays the daemon's or the reader's; only an answer that arrived and
// cannot be read is marked so.
TEST_F(OpsTest, UndecodableAnswersAreMarked) {
  struct Case {
    std::string name;
    int status;
    std::string answer;
    std::function<Error(Client&)> op;
    bool marked;
  };
  auto isEnabled = [](Client& c) {
    Result<bool> r = c.IsEnabled();
    return r ? Error() : r.error();
  };
  auto rawStatus = [](Client& c) {
    Result<status::Status> r = c.RawStatus();
    return r ? Error() : r.error();
  };
  const Case cases[] = {
      {"IsEnabled, a word that is no boolean", 200, "yes", isEnabled, true},
      {"IsEnabled, a refusal", 500, "down", isEnabled, false},
      {"RawStatus, not JSON", 200, "{", rawStatus, true},
      {"RawStatus, a refusal", 500, "sick", rawStatus, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith(c.status, c.answer);
    Error err = c.op(client);
    ASSERT_TRUE(err);
    // Is() must find ErrUndecodableAnswer for an answer that arrived but cannot be read, and not
    // for a refusal.
    EXPECT_EQ(Is(err, ErrUndecodableAnswer), c.marked);
  }
}

TEST_F(OpsTest, RawStatusDecodesTheRecord) {
  answerWith(200, kBefore);
  Result<status::Status> got = client.RawStatus();
  ASSERT_TRUE(got) << got.error().message();
  // Decoding with kKeepAll must give the same record as DecodeStatus of the whole text.
  EXPECT_EQ(*got, *status::DecodeStatus(kBefore));

  answerWith(200, "{");
  got = client.RawStatus();
  ASSERT_FALSE(got);
  // The error text is the reader's own, despite the ErrUndecodableAnswer wrapping.
  EXPECT_EQ("error: " + got.error().message(), decodeError("{"));

  answerWith(500, "sick\n");
  got = client.RawStatus();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "sick");
}

// The separator may stand between newlines. A third piece after a second separator is ignored,
// even if it is garbage, and "---" inside strings of kHyphenated does not cut. An empty answer
// fails on its first piece, and an answer without a separator gets its own message.
TEST_F(OpsTest, RefreshReadsBothDocuments) {
  struct Case {
    std::string name;
    int status;
    std::string answer, want;
  };
  const Case cases[] = {
      {"two documents on lines", 200, kBefore + "\n---\n" + kAfter, "ok: " + kRefreshReport},
      {"third piece ignored", 200, kBefore + "---" + kAfter + "---{garbage",
       "ok: " + kRefreshReport},
      {"hyphens inside texts", 200, kHyphenated + "---" + kAfter, "ok: " + kRefreshReport},
      {"empty answer", 200, "", decodeError("")},
      {"first piece bad", 200, "nope---" + kAfter, decodeError("nope")},
      {"no separator", 200, kBefore,
       "error: invalid answer from the daemon to the refresh: no \"---\" after the status before "
       "it"},
      {"second piece bad", 200, kBefore + "---{", decodeError("{")},
      {"daemon refusal", 500, "\tno patches for you\n", "error: no patches for you"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith(c.status, c.answer);
    EXPECT_EQ(show(client.Refresh()), c.want);
  }
}

// The answer is cut at the first "---" outside JSON strings, and the after piece ends at the next
// such separator. Example: "----" gives "" and "-". An escaped quote keeps a string open, while an
// escaped backslash followed by a quote closes it. An unterminated string leaves no cut, so after
// is empty.
TEST(SplitRefreshAnswerTest, CutsOnlyOutsideStrings) {
  struct Case {
    std::string body, before;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"a---b", "a", "b"},
      {"a", "a", std::nullopt},
      {"", "", std::nullopt},
      {"---", "", ""},
      {"----", "", "-"},
      {"a---b---c", "a", "b"},
      {R"("x---y"---z)", R"("x---y")", "z"},
      {R"("x\"---y"---z)", R"("x\"---y")", "z"},
      {R"("x\\"---z)", R"("x\\")", "z"},
      {R"(a---"b---c"---d)", "a", R"("b---c")"},
      {R"("open---)", R"("open---)", std::nullopt},
  };
  // Every case again behind leading blanks: the cut moves with them.
  for (const Case& c : cases) {
    // Up to 33 leading blanks, all of which must stay at the front of the before piece.
    for (size_t pad = 0; pad < 34; ++pad) {
      std::string lead(pad, ' ');
      std::string body = lead + c.body;
      RefreshPieces got = splitRefreshAnswer(body);
      EXPECT_EQ(got.before, lead + c.before) << pad << ": " << c.body;
      EXPECT_EQ(got.after, c.after) << pad << ": " << c.body;
    }
  }
  // Long texts with escapes and hyphens on every offset; only the last run of three counts.
  std::string text = "\"";
  // Forty chunks inside one string literal. Chunks 0 and 1 join to \"---\\-, three hyphens right
  // after an escaped quote, and "x---" adds more runs; none of them may cut.
  for (int i = 0; i < 40; ++i) text += i % 3 == 0 ? "\\\"--" : i % 3 == 1 ? "-\\\\-" : "x---";
  text += "\"";
  std::string body = text + " \n---\n" + text;
  RefreshPieces got = splitRefreshAnswer(body);
  // The blanks around the separator stay with the pieces: " \n" ends the before piece, and "\n"
  // starts the after piece.
  EXPECT_EQ(got.before, text + " \n");
  EXPECT_EQ(got.after, "\n" + text);
}

// Decoding both documents in place without cutting first gives what decoding the cut pieces
// gives: the same records, the same error texts, except where a document breaks off right at a
// separator (then both fail, at about the same offset).
TEST(DecodeRefreshAnswerTest, AgreesWithCutPieces) {
  // A reusable document whose hostname holds "---" both before and after an escaped quote.
  const std::string doc = R"({"Hostname": "h---\"---", "Status": [{"Kernel": "k"}]})";
  const std::string answers[] = {
      doc + "---" + doc,
      doc + " \n\t\r---\r\n" + doc + "\n",
      doc + "\n---\n" + doc + "\n---\nanything after a second separator",
      doc + "---" + doc + " x---",
      doc,
      doc + "  ",
      doc + " x",
      doc + " x --- " + doc,
      doc + "}---" + doc,
      doc + "---",
      doc + "---   ",
      doc + "---{",
      "---" + doc,
      "",
      R"({"Hostname": 1} x---)" + doc,
      R"({"Hostname": 1}---)" + doc,
      R"({"Hostname": "a", "Tier": 2}   ---)" + doc,
      R"({"Hostname": [})"
      "---" +
          doc,
      "1---" + doc,
      " \n---" + doc,
      doc + "---\n---" + doc,
      "\"text\"---" + doc,
      doc + "---" + R"({"Hostname": true})",
      doc + "---" + std::string(20000, '['),
      "{\"Hostname\": \"\xff\xfe\"}\n---\n{\"Tier\": \"\xc3\"}",
      std::string("{\"Hostname\": \"a\0\"}---", 20) + doc,
      doc + std::string("---{}\0", 6),
  };
  const std::string brokenAtSeparator[] = {
      R"({"Hostname": ---)" + doc,
      R"({"Hostname": "h" ---)" + doc,
      "[1, ---" + doc,
      doc + R"(---{"Tier": ---)",
  };
  // These documents are unfinished where "---" stands, so the cut and in-place results may differ.
  // Only the "invalid JSON: " prefix is checked.
  for (const std::string& answer : brokenAtSeparator) {
    // Each call gets its own copy of the answer, so the original stays available for the
    // piece-wise reference.
    std::string body = answer;
    auto got = decodeRefreshAnswer(body);
    ASSERT_FALSE(got) << answer;
    EXPECT_THAT(got.error().message(), ::testing::HasSubstr("invalid JSON: ")) << answer;
  }
  for (const std::string& answer : answers) {
    SCOPED_TRACE(Quote(answer.substr(0, 120)));
    // Reference result: cut first, then decode the before piece, report a missing separator,
    // decode the after piece, in that order. The in-place reader must fail at the same step with
    // the same text, or return equal records.
    RefreshPieces pieces = splitRefreshAnswer(answer);
    Result<status::Status> before = status::DecodeStatus(pieces.before);
    std::string body = answer;
    auto got = decodeRefreshAnswer(body);
    if (!before) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), before.error().message());
      continue;
    }
    if (!pieces.after) {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().message(), ::testing::HasSubstr("no \"---\" after the status"));
      continue;
    }
    Result<status::Status> after = status::DecodeStatus(*pieces.after);
    if (!after) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), after.error().message());
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->first, *before);
    EXPECT_EQ(got->second, *after);
  }
}

TEST(DecodeRefreshAnswerTest, LoneSurrogateEscapesReadAsReplacementCharacters) {
  std::string body =
      R"({"Hostname": "a\ud800"}---{"Hostname": "\\ud800\udc00", "Tier": "\ud83d\ude00"})";
  auto got = decodeRefreshAnswer(body);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->first.Hostname, "a\uFFFD");
  EXPECT_EQ(got->second.Hostname, "\\ud800\uFFFD");
  EXPECT_EQ(got->second.Tier, "\U0001F600");
}

// One operation end to end over a real socket: the client, its transport and a server.
TEST(OperationOverSocketTest, StatusJSONByteForByte) {
  SeamGuard guard;
  hotmend::testing::TempDir dir;
  Client client = New(dir.path());
  isTerminal = []() -> Result<bool> { return true; };
  testing::TestServer server(client.pubSock, testing::Answer{testing::httpAnswer(200, kBefore)});
  EXPECT_EQ(show(client.Status(false, false, "json")), "ok: " + kBefore);
  EXPECT_EQ(server.received().requestLine, "GET /status?format=json&verbosity=2 HTTP/1.1");
}

}  // namespace
}  // namespace hotmend::client
