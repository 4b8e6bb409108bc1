/*
 * Tests for the status decoder, run table-driven. Each readable case goes through three paths that
 * must give equal Status values: DecodeStatus on a copy, DecodeStatusInPlace on an owned buffer,
 * and DecodeStatusInPlace on a length-limited piece with more bytes after it. Failing cases must
 * produce the same message on all three paths, and a partial decode must fail with the whole
 * decode's message. DecodeStatusPart is checked against the Keep presets, both for which parts it
 * empties and for how many kernel entries it counts without keeping them. The Uptime string is
 * checked on a round trip through MarshalJSON and RenderSecrets.
 */
#include "status/decode.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "status/decode_testing.h"
#include "status/render.h"

namespace hotmend::status {
namespace {

using testing::HasSubstr;

// One readable case: name labels the SCOPED_TRACE, json is the input, and check runs on the
// decoded Status.
struct Case {
  const char* name;
  std::string json;
  std::function<void(const Status&)> check;
};

// A record with the given members in the top-level object.
std::string record(std::string_view members) { return fmt::format("{{{}}}", members); }

// Every case must decode on all three paths, and the in-place results must equal the copying
// decode's result.
TEST(DecodeTest, Reads) {
  const Case cases[] = {
      {"empty object gives defaults", "{}",
       [](const Status& s) {
         // Comparing with Status{} checks every member at once. The two lines after it pin down
         // that a default time point is zero and that the kernel list is absent, not empty.
         EXPECT_EQ(s, Status{});
         EXPECT_TRUE(s.LastCheck.IsZero());
         EXPECT_FALSE(s.Kernels.has_value());
       }},
      {"top-level null gives defaults", "null", [](const Status& s) { EXPECT_EQ(s, Status{}); }},
      {"white space around the value", " \n\t{}\r\n ", [](const Status&) {}},
      {"exact keys", record(R"("Client-Version": "1", "CPU-Model": "cpu", "tier": "updates")"),
       [](const Status& s) {
         EXPECT_EQ(s.ClientVersion, "1");
         EXPECT_EQ(s.CpuModel, "cpu");
         EXPECT_EQ(s.Tier, "updates");
       }},
      {"keys in another letter case",
       record(
           R"("client-version": "1", "cpu-MODEL": "cpu", "TIER": "t", "Status": [{"running": true, "hotmend": {"state": "applied"}}])"),
       [](const Status& s) {
         // None of these keys match exactly, so the ASCII-folding pass of matchKey finds them,
         // including the nested ones. "state" lands in PatchState because the table of
         // HotmendStatus names that member "State".
         EXPECT_EQ(s.ClientVersion, "1");
         EXPECT_EQ(s.CpuModel, "cpu");
         EXPECT_EQ(s.Tier, "t");
         EXPECT_TRUE(s.Kernels->at(0).Running);
         EXPECT_EQ(s.Kernels->at(0).Hotmend.PatchState, "applied");
       }},
      {"kelvin sign folds to k and long s to s",
       record("\"Status\": [{\"\u212aernel\": \"k1\"}], \"Ho\u017Ftname\": \"h\""),
       [](const Status& s) {
         // foldEqual takes the three-byte KELVIN SIGN as one character equal to 'k', and the
         // two-byte LONG S as one equal to 's'. So both keys end up the same length as the field
         // keys they match.
         EXPECT_EQ(s.Kernels->at(0).Kernel, "k1");
         EXPECT_EQ(s.Hostname, "h");
       }},
      {"other non-ASCII letters do not fold", record("\"Hostnam\u00e9\": \"h\", \"Tİer\": \"t\""),
       [](const Status& s) {
         // Any other non-ASCII byte makes foldEqual return false, so these keys count as unknown,
         // are skipped, and the fields keep their defaults.
         EXPECT_EQ(s.Hostname, "");
         EXPECT_EQ(s.Tier, "");
       }},
      {"last key for a field wins, whatever its case",
       record(R"("Hostname": "a", "hostname": "b", "Tier": "x", "tier": "y",
                 "Status": [{"Kernel": "k"}], "status": null)"),
       [](const Status& s) {
         // A later key for the same field overwrites the earlier one. A null clears the list back
         // to absent, so "status": null undoes the kernel list set before it.
         EXPECT_EQ(s.Hostname, "b");
         EXPECT_EQ(s.Tier, "y");
         EXPECT_FALSE(s.Kernels.has_value());
       }},
      {"a repeated record is replaced, not merged",
       record(R"("Fixed-CVEs": {"Digest": "d", "Timestamp": "t"}, "Fixed-CVEs": {"Digest": "e"})"),
       [](const Status& s) {
         // The second object replaces the whole record: Timestamp from the first object does not
         // survive, so the member is cleared before it is read again.
         EXPECT_EQ(s.FixedCVEs.Digest, "e");
         EXPECT_EQ(s.FixedCVEs.Timestamp, "");
       }},
      {"unknown keys of any type are ignored",
       record(
           R"("ApplyTime": "2024-01-01T00:00:00Z", "x": [1, {"y": null}], "z": {"Hostname": 1, "Status": {"Kernel": [2]}}, "n": 1e300, "m": -0.5e-400, "i": 123456789012345678901234567890, "Hostname": "h")"),
       [](const Status& s) {
         // Schema<Status> has no row for ApplyTime, so that key is skipped like the others.
         // Numbers far beyond the double range inside skipped values do not fail the decode.
         EXPECT_TRUE(s.ApplyTime.IsZero());
         EXPECT_EQ(s.Hostname, "h");
       }},
      {"null leaves texts, flags and time points empty",
       record(
           R"("Hostname": null, "Using-Patch-Delay": null, "Last-Check": null, "Excluded-CVEs": null, "Fixed-CVEs": null)"),
       [](const Status& s) { EXPECT_EQ(s, Status{}); }},
      {"lists: missing, null and [] stay apart",
       record(
           R"("Blocking-Options": [], "Fixed-CVEs": {"Installed-Kernels": null, "Patched-CVEs": ["a", null]}, "Status": [])"),
       [](const Status& s) {
         // Each state is kept apart. [] opens a present, empty list. null or a missing key leaves
         // a list absent. A null entry inside a list of texts becomes an empty string, as "a",
         // null gives {"a", ""}.
         ASSERT_TRUE(s.BlockingOptions.has_value());
         EXPECT_TRUE(s.BlockingOptions->empty());
         EXPECT_FALSE(s.FixedCVEs.InstalledKernels.has_value());
         EXPECT_EQ(s.FixedCVEs.PatchedCVEs, (std::vector<std::string>{"a", ""}));
         EXPECT_FALSE(s.FixedCVEs.KernelPackageFixes.has_value());
         ASSERT_TRUE(s.Kernels.has_value());
         EXPECT_TRUE(s.Kernels->empty());
       }},
      {"a kernel without support state or date",
       record(R"("Status": [{"Kernel": "k", "Hotmend": {"CheckState": "checked"}}])"),
       [](const Status& s) {
         EXPECT_EQ(s.Kernels->at(0).Supported, "");
         EXPECT_EQ(s.Kernels->at(0).SruDate, "");
         EXPECT_EQ(s.Kernels->at(0).Hotmend.CheckState, "checked");
       }},
      {"fixes of a patch",
       record(
           R"("Status": [{"Hotmend": {"Fixes": [{"Name": "cve-1", "Description": "d\nx", "Bug": "7", "Patched": true}, {}]}}])"),
       [](const Status& s) {
         // The empty object {} still adds an entry, which holds the default CVE.
         const Slice& f = s.Kernels->at(0).Hotmend.Fixes;
         ASSERT_EQ(f->size(), 2u);
         EXPECT_EQ(f->at(0), (CVE{"cve-1", "d\nx", "7", true}));
         EXPECT_EQ(f->at(1), CVE{});
       }},
      {"fixed CVEs in both forms, mixed",
       record(R"("Fixed-CVEs": {"Kernel-Package-Fixes": [{"Package": "p", "Fixed-CVEs": [
                   "CVE-1", {"ID": "CVE-2", "Published": "2024-01-02", "RelatedTKAs": ["T-1"]}, null, ""]}]})"),
       [](const Status& s) {
         // The text form sets only the ID, starting from a default value. The object form fills
         // the fields and leaves compact false. A null entry and an empty text "" both give a
         // value equal to FixedCVEData{}.
         const auto& list = *s.FixedCVEs.KernelPackageFixes->at(0).FixedCVEs;
         ASSERT_EQ(list.size(), 4u);
         FixedCVEData first;
         first.ID = "CVE-1";
         EXPECT_EQ(list[0], first);
         EXPECT_EQ(list[1].ID, "CVE-2");
         EXPECT_EQ(list[1].Published, "2024-01-02");
         EXPECT_EQ(list[1].RelatedTKAs, (std::vector<std::string>{"T-1"}));
         EXPECT_FALSE(list[1].compact);
         EXPECT_EQ(list[2], FixedCVEData{});
         EXPECT_EQ(list[3], FixedCVEData{});
       }},
      {"withheld CVEs",
       record(
           R"("Excluded-CVEs": {"refresh_timestamp": "2024-05-01T12:00:00.25+02:00", "excluded_qvrs": [{"CVE-IDs": ["C"], "id": "Q", "timestamp": null}]})"),
       [](const Status& s) {
         // The offset +02:00 is kept as 2 * 3600 = 7200 seconds, and the fraction .25 as 250000000
         // nanoseconds. A null timestamp leaves the optional disengaged.
         ASSERT_TRUE(s.ExcludedCVEs.has_value());
         ASSERT_TRUE(s.ExcludedCVEs->RefreshTimestamp.has_value());
         EXPECT_EQ(s.ExcludedCVEs->RefreshTimestamp->nanos, 250000000);
         EXPECT_EQ(s.ExcludedCVEs->RefreshTimestamp->offsetSeconds, 7200);
         const auto& q = s.ExcludedCVEs->CVEsByQVR->at(0);
         EXPECT_EQ(q.ID, "Q");
         EXPECT_FALSE(q.Timestamp.has_value());
       }},
      {"withheld CVEs present but empty", record(R"("Excluded-CVEs": {})"),
       [](const Status& s) {
         // An empty object still makes the optional record present: it is emplaced before its
         // fields are read, even when there are none.
         ASSERT_TRUE(s.ExcludedCVEs.has_value());
         EXPECT_EQ(*s.ExcludedCVEs, ExcludedCVEData{});
       }},
      {"uptime forms", record(R"("Uptime": "+86400")"),
       [](const Status& s) { EXPECT_EQ(s.Uptime.seconds, 86400); }},
      {"uptime at the limits", record(R"("Uptime": "-9223372036854775808")"),
       [](const Status& s) { EXPECT_EQ(s.Uptime.seconds, INT64_MIN); }},
      {"uptime with escaped digits", record(R"("Uptime": "\u0036\u0031")"),
       [](const Status& s) { EXPECT_EQ(s.Uptime.seconds, 61); }},
      {"bad UTF-8 becomes U+FFFD byte by byte",
       record("\"Hostname\": \"a\xff"
              "b\xe2\x9c"
              "c\xed\xa0\x80\", \"Tier\": \"\xc3\xa9\""),
       [](const Status& s) {
         // Each byte that cannot start or finish a valid sequence gets its own U+FFFD, so a
         // three-byte run can give three. The well-formed two-byte letter in Tier passes through
         // as it is.
         EXPECT_EQ(s.Hostname, "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD");
         EXPECT_EQ(s.Tier, "\u00e9");
       }},
      {"escaped lone surrogates become U+FFFD, in keys and values alike",
       record(R"("Hostname": "a\ud800", "Tier": "\uDBFFx\udc00\ude00\ud83d\ud800\u0041",
                 "Client-Mode": "\ud83d\ud83d\ude00 \ud800\\udc00 \\ud800 \\\ud800",
                 "Blocking-Options": ["\ud800", "\ud800\n"],
                 "Hostname\ud800": "x", "\udc00tier": "y", "\udc00": 1)"),
       [](const Status& s) {
         EXPECT_EQ(s.Hostname, "a\uFFFD");
         EXPECT_EQ(s.Tier, "\uFFFDx\uFFFD\uFFFD\uFFFD\uFFFDA");
         EXPECT_EQ(s.Mode, "\uFFFD\U0001F600 \uFFFD\\udc00 \\ud800 \\\uFFFD");
         EXPECT_EQ(s.BlockingOptions, (std::vector<std::string>{"\uFFFD", "\uFFFD\n"}));
       }},
      {"lone surrogates beside bad bytes",
       record("\"Hostname\": \"\xff\\ud800\xfe\", \"Tier\": \"\\udfff\xc3\""),
       [](const Status& s) {
         // Invalid raw bytes and lone-surrogate escapes each give one U+FFFD, in their order. The
         // truncated lead byte \xc3 at the end of Tier gives one as well.
         EXPECT_EQ(s.Hostname, "\uFFFD\uFFFD\uFFFD");
         EXPECT_EQ(s.Tier, "\uFFFD\uFFFD");
       }},
      {"escapes in texts", record(R"("Hostname": "a\u00e9\n\"\\\/\ud83d\ude00<\u0000")"),
       [](const Status& s) {
         EXPECT_EQ(s.Hostname, std::string("a\u00e9\n\"\\/\U0001F600<\0", 13));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeStatus(c.json);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    c.check(*got);
    // A copy, because an in-place decode may write into its buffer.
    std::string buffer = c.json;
    auto inPlace = DecodeStatusInPlace(buffer);
    ASSERT_TRUE(inPlace.has_value()) << "read in place: " << inPlace.error().message();
    EXPECT_EQ(*inPlace, *got) << "read in place";
    // As one document of several in a buffer: only its own bytes count.
    std::string framed = c.json + "---{\"Hostname\": \"next\"}";
    auto piece = DecodeStatusInPlace(framed.data(), c.json.size());
    ASSERT_TRUE(piece.has_value()) << "read in place as a piece: " << piece.error().message();
    EXPECT_EQ(*piece, *got) << "read in place as a piece";
  }
}

// The error must contain the listed text, and all three paths must give exactly the same message.
TEST(DecodeTest, Fails) {
  struct Fail {
    const char* name;
    std::string json;
    std::string error;  // a part of the message
  };
  // Some cases fix the order of errors. A syntax error anywhere wins over an earlier wrong type,
  // so the whole input is checked before a type error is reported. Among wrong types, the first
  // one is named. Offsets are input bytes: in the lone-surrogate case the closing brace is at byte
  // 31 even though the decoded text is shorter.
  const Fail cases[] = {
      {"empty body", "", "invalid JSON"},
      {"truncated", R"({"Hostname": "a")", "invalid JSON"},
      {"trailing garbage", "{} x", "invalid JSON"},
      {"comments are not JSON", "{/* c */}", "invalid JSON"},
      {"bad byte outside a text", "{\xff}", "invalid JSON"},
      {"top level of the wrong type", "[]", "expected an object, found an array"},
      {"text given a number", record(R"("Hostname": 5)"),
       "field Hostname: expected a string, found a number"},
      {"boolean given a text", record(R"("Using-Patch-Delay": "true")"),
       "field Using-Patch-Delay: expected a boolean, found a string"},
      {"list given an object", record(R"("Blocking-Options": {})"),
       "field Blocking-Options: expected an array, found an object"},
      {"list entry of the wrong type", record(R"("Blocking-Options": ["a", 1])"),
       "field Blocking-Options[1]: expected a string"},
      {"nested field named by its path",
       record(R"("status": [{}, {"Hotmend": {"Version": false}}])"),
       "field Status[1].Hotmend.Version: expected a string, found a boolean"},
      {"fix of the wrong type", record(R"("Status": [{"Hotmend": {"Fixes": [{"Patched": 1}]}}])"),
       "field Status[0].Hotmend.Fixes[0].Patched: expected a boolean"},
      {"fixed CVE neither text nor object",
       record(R"("Fixed-CVEs": {"Kernel-Package-Fixes": [{"Fixed-CVEs": [1]}]})"),
       "field Fixed-CVEs.Kernel-Package-Fixes[0].Fixed-CVEs[0]: expected a string or an object"},
      {"fixed CVE object with a wrong type",
       record(
           R"("Fixed-CVEs": {"Kernel-Package-Fixes": [{"Fixed-CVEs": [{"RelatedTKAs": "x"}]}]})"),
       "Fixed-CVEs[0].RelatedTKAs: expected an array, found a string"},
      {"uptime as a number", record(R"("Uptime": 3661)"), "field Uptime: expected a string"},
      {"uptime null", record(R"("Uptime": null)"), "field Uptime: expected a string"},
      {"uptime empty", record(R"("Uptime": "")"), "uptime \"\" is not a base-10"},
      {"uptime with other characters", record(R"("Uptime": "1.5")"), "uptime \"1.5\""},
      {"uptime with a space", record(R"("Uptime": " 1")"), "uptime \" 1\""},
      {"uptime out of range", record(R"("Uptime": "9223372036854775808")"), "signed 64-bit"},
      {"uptime only a sign", record(R"("Uptime": "-")"), "uptime \"-\""},
      {"time point not RFC 3339", record(R"("Last-Check": "2024-05-01 10:20:30Z")"),
       "field Last-Check: cannot read time"},
      {"time point as a number", record(R"("Boot-Time": 0)"),
       "field Boot-Time: expected an RFC 3339"},
      {"optional time point bad",
       record(R"("Excluded-CVEs": {"excluded_qvrs": [{"timestamp": "yesterday"}]})"),
       "Excluded-CVEs.excluded_qvrs[0].timestamp"},
      {"error in an earlier duplicate", record(R"("Hostname": 1, "Hostname": "h")"),
       "field Hostname"},
      {"NUL byte after the value", std::string("{}\0{", 4), "invalid JSON: NUL byte"},
      {"NUL byte in a text", std::string("{\"Hostname\": \"a\0b\"}", 19), "invalid JSON: NUL byte"},
      {"NUL byte among bad bytes", std::string("{\"Tier\": \"\xff\"}\0x", 15),
       "invalid JSON: NUL byte"},
      {"bad hex in an escape", record(R"("Hostname": "\uZZZZ")"),
       "invalid JSON: Incorrect hex digit after \\u escape in string. (at offset 14)"},
      {"bad hex after a lone surrogate, which is no longer part of the escape",
       record(R"("Hostname": "\ud800\uZZZZ")"),
       "invalid JSON: Incorrect hex digit after \\u escape in string. (at offset 20)"},
      {"lone surrogates move no offset", R"({"Hostname": "\ud800", "Tier": })",
       "invalid JSON: Invalid value. (at offset 31)"},
      {"a low one alone moves no offset either", R"({"Hostname": "\udc00", "Tier": })",
       "invalid JSON: Invalid value. (at offset 31)"},
      {"malformed JSON after a wrong type wins", R"({"Hostname": 1, "Tier": })",
       "invalid JSON: Invalid value. (at offset 24)"},
      {"too deep after a wrong type wins",
       R"({"Hostname": 1, "x": )" + std::string(kMaxJSONDepth, '['),
       "invalid JSON: nesting deeper"},
      {"the first wrong type is named", record(R"("Status": [{"Running": "no"}], "Tier": 2)"),
       "field Status[0].Running: expected a boolean, found a string"},
  };
  for (const Fail& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeStatus(c.json);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().message(), HasSubstr(c.error));
    std::string buffer = c.json;
    auto inPlace = DecodeStatusInPlace(buffer);
    ASSERT_FALSE(inPlace.has_value()) << "read in place";
    EXPECT_EQ(inPlace.error().message(), got.error().message());
    // The piece is followed by more text, and the message must still be identical, offsets
    // included.
    std::string framed = c.json + "---{}";
    auto piece = DecodeStatusInPlace(framed.data(), c.json.size());
    ASSERT_FALSE(piece.has_value()) << "read in place as a piece";
    EXPECT_EQ(piece.error().message(), got.error().message());
  }
}

// nested(d) builds one object holding d - 1 arrays, so the depth is d. For example, nested(3) is
// {"x": [[]]}, which is 3 deep. Exactly kMaxJSONDepth passes, and one more fails with a message
// giving the limit as 10000.
TEST(DecodeTest, NestingLimit) {
  auto nested = [](int depth, char open, char close) {
    return "{\"x\": " + std::string(depth - 1, open) + std::string(depth - 1, close) + "}";
  };
  for (auto [open, close] : {std::pair{'[', ']'}}) {
    EXPECT_TRUE(DecodeStatus(nested(kMaxJSONDepth, open, close)).has_value());
    auto deep = DecodeStatus(nested(kMaxJSONDepth + 1, open, close));
    ASSERT_FALSE(deep.has_value());
    EXPECT_THAT(deep.error().message(), HasSubstr("nesting deeper than 10000 levels"));
  }
  std::string objects;
  // Two hundred thousand unclosed objects must fail on depth rather than on the truncation at the
  // end. So the depth check comes before the end of input is reached.
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  auto deep = DecodeStatus(objects);
  ASSERT_FALSE(deep.has_value());
  EXPECT_THAT(deep.error().message(), HasSubstr("nesting deeper"));
}

// The presets of the partial decodes, named for the traces.
const std::pair<const char*, Keep> kPartial[] = {
    {"report", KeepForReport(false)},
    {"verbose report", KeepForReport(true)},
    {"first kernel", kKeepFirstKernel},
    {"machine kernel", kKeepMachineKernel},
    {"only the fixed CVEs dropped", Keep{false, true, true, true}},
};

// A partial decode leaves empty exactly the parts it does not keep; later kernel entries it does
// not keep are counted.
TEST(DecodeTest, PartialDecodesKeepWhatTheySay) {
  const std::string json = record(
      R"("Hostname": "h", "Uptime": "61", "Last-Check": "2024-05-01T10:20:30Z",
         "Status": [{"Kernel": "k1", "Running": true, "Supported": "supported",
                     "Hotmend": {"State": "applied", "Version": "9",
                                 "Fixes": [{"Name": "cve-1", "Description": "d", "Patched": true}]}},
                    {"Kernel": "k2", "Hotmend": {"Fixes": [{"Name": "cve-2"}]}}],
         "Excluded-CVEs": {"refresh_timestamp": "2024-05-01T12:00:00Z",
                           "excluded_qvrs": [{"CVE-IDs": ["C"], "id": "Q"}]},
         "Fixed-CVEs": {"Timestamp": "t", "Kernel-Package-Fixes": [{"Package": "p",
                        "Fixed-CVEs": ["CVE-3", {"ID": "CVE-4", "RelatedTKAs": ["T"]}]}],
                        "Digest": "d"},
         "Blocking-Options": [], "Using-Patch-Delay": true)");
  // The full decode is the reference; each preset's expected value is derived from it below.
  auto whole = DecodeStatus(json);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  ASSERT_EQ(whole->Kernels->size(), 2u);
  for (const auto& [name, keep] : kPartial) {
    SCOPED_TRACE(name);
    // The expected value starts from the whole record, and only the parts the preset does not keep
    // are emptied.
    Status want = *whole;
    if (!keep.fixedCVEs) want.FixedCVEs = {};
    if (!keep.excludedCVEs) want.ExcludedCVEs.reset();
    if (!keep.laterKernels) {
      // The second kernel is dropped but counted, so droppedKernels becomes 1.
      want.Kernels->pop_back();
      want.droppedKernels = 1;
    }
    if (!keep.fixes) {
      // Fixes are cleared in every kernel that is kept.
      for (KernelStatus& k : *want.Kernels) k.Hotmend.Fixes.reset();
    }
    std::string buffer = json;
    auto got = DecodeStatusPart(buffer, keep);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, want);
    // Dropped fixed CVEs that read well are jumped over, not read: an empty object takes their
    // first two bytes, the jump the next sixteen (two addresses), and the reader, which ends each
    // string it reads with a NUL byte in place, leaves the rest as it was.
    const size_t cves = json.find("{\"Timestamp\": \"t\"");
    const std::string rest = "\"Kernel-Package-Fixes\": [{\"Package\": \"p\"";
    ASSERT_EQ(json.compare(cves + 2 + 16 + 1, rest.size(), rest), 0);
    // When fixed CVEs are kept, the reader ends strings with NUL bytes in place, so the rest no
    // longer matches. The buffer therefore matches exactly when the part is dropped.
    EXPECT_EQ(buffer.compare(cves, 2, "{}") == 0 &&
                  buffer.compare(cves + 2 + 16 + 1, rest.size(), rest) == 0,
              !keep.fixedCVEs);
  }
  // Fixed CVEs in every shape the fast pass over them reads; the fields after them still count.
  const std::string shapes = record(
      "\"Fixed-CVEs\" : { \"Kernel-Package-Fixes\" : [ null , {\"Package\": \"p\", \"x\": "
      "{\"y\": [[], {}, true, false, null, \"\u00e9\"]}, \"Fixed-CVEs\": [\"a\", null, {}, "
      "{\"\u212aey\": \"v\", \"id\": \"b\", \"RelatedTKAs\": [null, \"t\"]}]}],\n\t\r"
      "\"Patched-CVEs\": null, \"installed-kernels\": [], \"Digest\": null }, "
      "\"Fixed-CVEs\": {\"Timestamp\": \"2024\"}, \"Tier\": \"after\"");
  // This input has spacing around the structural characters, a null package entry, nested unknown
  // values, a KELVIN SIGN key and a lowercase "id". A second Fixed-CVEs key replaces the first.
  // Tier comes after all of this, so reading it proves the pass over the fixed CVEs stops at the
  // right byte.
  auto all = DecodeStatus(shapes);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  ASSERT_EQ(all->Tier, "after");
  for (const auto& [name, keep] : kPartial) {
    SCOPED_TRACE(name);
    std::string buffer = shapes;
    auto got = DecodeStatusPart(buffer, keep);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    Status want = *all;
    // The input has no kernels or withheld CVEs, so only the fixed CVEs can differ between
    // presets.
    if (!keep.fixedCVEs) want.FixedCVEs = {};
    EXPECT_EQ(*got, want);
  }
  // The report preset drops the fixed CVEs, and the first-kernel preset drops later kernels.
  EXPECT_EQ(KeepForReport(false).fixedCVEs, false);
  EXPECT_EQ(kKeepFirstKernel.laterKernels, false);
}

// Which kernel entries a decode keeps, and how many it counts without keeping them: the first,
// and for the monitor the first running one after it (the last of several Running keys decides).
TEST(DecodeTest, KernelEntriesKeptAndCounted) {
  // first and machine hold the Kernel names kept by the two presets. count is what KernelCount
  // must return, kept entries plus dropped ones.
  struct KernelCase {
    std::string members;
    std::vector<std::string> first, machine;  // the names kept
    size_t count;
  };
  // In the third case, null and {} count as entries, and the first entry kept has an empty name.
  // For "c", the later "Running": false decides, so it is not the running one. "RUNNING" folds, so
  // the machine preset keeps "" and "d", and all 5 entries are counted.
  const KernelCase cases[] = {
      {R"("Status": [{"Kernel": "a"}, {"Kernel": "b", "Running": true}, {"Kernel": "c",
          "Running": true}])",
       {"a"},
       {"a", "b"},
       3},
      {R"("Status": [{"Kernel": "a", "Running": true}, {"Kernel": "b", "Running": true}])",
       {"a"},
       {"a"},
       2},
      {R"("Status": [null, {}, {"Kernel": "c", "running": true, "Running": false}, {"Kernel": "d",
          "RUNNING": true}, {"Kernel": "e"}])",
       {""},
       {"", "d"},
       5},
      {R"("Status": [{"Kernel": "a"}, {}, {}, {}])", {"a"}, {"a"}, 4},
      {R"("Status": [])", {}, {}, 0},
      // A later key for the list takes the place of the earlier one's entries, counted ones too.
      {R"("Status": [{"Kernel": "a"}, {}, {}], "Status": [{"Kernel": "z"}])", {"z"}, {"z"}, 1},
      {R"("Status": [{"Kernel": "a"}, {}, {}], "Status": null)", {}, {}, 0},
  };
  for (const KernelCase& c : cases) {
    SCOPED_TRACE(c.members);
    // KeepForReport(true) must keep the same entries as the first-kernel preset.
    for (const auto& [keep, names] :
         {std::pair{kKeepFirstKernel, c.first}, std::pair{kKeepMachineKernel, c.machine},
          std::pair{KeepForReport(true), c.first}}) {
      std::string buffer = record(c.members);
      auto got = DecodeStatusPart(buffer, keep);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      std::vector<std::string> kept;
      if (got->Kernels) {
        for (const KernelStatus& k : *got->Kernels) kept.push_back(k.Kernel);
      }
      EXPECT_EQ(kept, names);
      // In the first case, one entry is kept and two are dropped, giving 3.
      EXPECT_EQ(KernelCount(*got), c.count);
    }
  }
  // Without a Status key the list stays absent, and the count is 0.
  auto none = DecodeStatus(record(R"("Hostname": "h")"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->Kernels.has_value());
  EXPECT_EQ(KernelCount(*none), 0u);
}

// Whatever a decode keeps, it reads and checks every value: a record fails with the same message,
// also when the fault lies in a part that is dropped.
TEST(DecodeTest, PartialDecodesFailAlike) {
  // Each input fails the whole decode. Every preset, and decodeRefreshAnswer on "{}---" + json,
  // must give the same message. So offsets count from the start of the record, not of the answer,
  // and a fault in a dropped part still fails.
  const std::string cases[] = {
      record(R"("Fixed-CVEs": {"Kernel-Package-Fixes": [{"Fixed-CVEs": ["a", 1]}]})"),
      record(R"("Fixed-CVEs": {"Kernel-Package-Fixes": [{"Fixed-CVEs": [{"RelatedTKAs": [2]}]}]})"),
      record(R"("Fixed-CVEs": {"Installed-Kernels": "k"})"),
      record(R"("Fixed-CVEs": [])"),
      record(R"("Status": [{}, {"Kernel": 5}])"),
      record(R"("Status": [{}, {"Hotmend": {"Fixes": [{"Patched": "yes"}]}}])"),
      record(R"("Status": [{"Hotmend": {"Fixes": {}}}])"),
      record(R"("Excluded-CVEs": {"excluded_qvrs": [{"timestamp": "yesterday"}]})"),
      record(R"("Excluded-CVEs": {"refresh_timestamp": 7})"),
      record(R"("Excluded-CVEs": "none")"),
      record(R"("Fixed-CVEs": {"Digest": 1}, "Hostname": 2)"),
      record(R"("Status": [{}, {"Running": 1}], "Fixed-CVEs": {"Digest": 1})"),
      record(R"("Fixed-CVEs": {"Digest": 1}, "Tier": })"),
      record(R"("Uptime": null, "Fixed-CVEs": {"Digest": 1})"),
      record(R"("Status": [{}, {"Kernel": "k"}], "Uptime": "x")"),
      // Fixed CVEs that read well, then a fault elsewhere: the same fault at the same place.
      record(R"("Fixed-CVEs": {"Kernel-Package-Fixes": [{"Fixed-CVEs": ["a", {"ID": "b",
              "x": [true, null, {"y": "z"}]}]}]}, "Tier": })"),
      record(R"("Hostname": true, "Fixed-CVEs": {"Digest": "d"})"),
      record(R"("Fixed-CVEs": {"Digest": "d"}, "Status": [{"Running": "x"}])"),
      record(R"("Fixed-CVEs": {"Digest": "d"}, "fixed-cves": {"Digest": 1})"),
      R"({"Fixed-CVEs": {"Digest": "d"}} x)",
      R"({"Fixed-CVEs": {"Digest": "d"}, "x": )" + std::string(kMaxJSONDepth, '['),
      R"({"Fixed-CVEs": {"Digest": "d"})",
      // Faults the fast pass over the fixed CVEs leaves to the reader.
      record(R"("Fixed-CVEs": {"Digest": "a\qb"})"),
      record(R"("Fixed-CVEs": {"Digest": "a)"
             "\x01"
             R"(b"})"),
      record(R"("Fixed-CVEs": {"x": [1, -]})"),
      record(R"("Fixed-CVEs": {"x": nul})"),
      record(R"("Fixed-CVEs": {"x": truex})"),
      record(R"("Fixed-CVEs": {"x": [,]})"),
      record(R"("Fixed-CVEs": {"x": {"a" "b"}})"),
      record(R"("Fixed-CVEs": {"x": {1: 2}})"),
      record(R"("Fixed-CVEs": {"Kernel-Package-Fixes": [{"Fixed-CVEs": [true]}]})"),
      record(R"("Fixed-CVEs": {"Kernel-Package-Fixes": [{"Fixed-CVEs": [{"ID": false}]}]})"),
      record(R"("Fixed-CVEs": {"Kernel-Package-Fixes": {}})"),
      record(R"("Fixed-CVEs": {"Installed-Kernels": [["k"]]})"),
      record(R"("Fixed-CVEs": {"Timestamp": {}})"),
      record(R"("Fixed-CVEs": {"Kernel-Package-Fixes": [{"Fixed-CVEs": [{"ID": "a",)"),
      R"({"Fixed-CVEs": {"x": )" + std::string(100, '[') + std::string(100, ']') + "},",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    auto whole = DecodeStatus(json);
    ASSERT_FALSE(whole.has_value());
    for (const auto& [name, keep] : kPartial) {
      SCOPED_TRACE(name);
      std::string buffer = json;
      auto got = DecodeStatusPart(buffer, keep);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), whole.error().message());
      std::string answer = "{}---" + json;
      // The refresh answer is read after the leading "{}---" document, with the same preset.
      auto refresh = decodeRefreshAnswer(answer, keep);
      ASSERT_FALSE(refresh.has_value());
      EXPECT_EQ(refresh.error().message(), whole.error().message());
    }
  }
}

// Uptime read from JSON is written back as the same string, and as duration text in YAML.
TEST(DecodeTest, UptimeRoundTrip) {
  // 3661 seconds are written back as the same string, and in YAML as 1h1m1s (3600 + 60 + 1).
  auto s = DecodeStatus(R"({"Uptime": "3661"})");
  ASSERT_TRUE(s.has_value());
  EXPECT_THAT(MarshalJSON(*s), HasSubstr("\"Uptime\": \"3661\""));
  EXPECT_THAT(*RenderSecrets(*s, "yaml"), HasSubstr("uptime: 1h1m1s\n"));
  // A default Uptime is written as "0" in JSON and as 0s in YAML.
  auto none = DecodeStatus("{}");
  EXPECT_THAT(MarshalJSON(*none), HasSubstr("\"Uptime\": \"0\""));
  EXPECT_THAT(*RenderSecrets(*none, "yaml"), HasSubstr("uptime: 0s\n"));
}

}  // namespace
}  // namespace hotmend::status
