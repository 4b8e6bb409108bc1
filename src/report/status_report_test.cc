/*
 * Tests for FormatStatus, starting from a base record whose short report is exactly kEightLines.
 * Each test changes a copy of that record and compares the whole output, one whole line, or a
 * prefix or suffix. The fixture pins the clock and the time zone, so relative phrases and
 * timestamps are fixed. The helpers at and parse build time points, and blockedHead builds the
 * fixed head of the blocked section.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "report/format.h"
#include "util/testing.h"

namespace hotmend::report {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2024-05-01T12:00:00Z
const SystemTime kNow = SystemTime(seconds(1714564800));

// Keeps whole seconds only and sets nanos to zero.
status::TimePoint at(SystemTime t) {
  status::TimePoint p;
  p.unixSeconds = std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
  p.nanos = 0;
  return p;
}

// Bad input records a failure but returns a zero TimePoint, so the test goes on.
status::TimePoint parse(const char* rfc3339) {
  Result<status::TimePoint> t = status::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(status::TimePoint{});
}

// The record of the eight-line example.
status::Status baseRecord() {
  // Fields left unset stay default, with no machine lines, fixes or blocking options, so the short
  // report has exactly eight lines.
  status::Status s;
  // Fifteen minutes before kNow reads "15 minutes ago".
  s.LastCheck = at(kNow - minutes(15));
  status::KernelStatus kernel;
  kernel.Kernel = "5.15.0-91-generic";
  // "supported" without an SRU date gives the one-line kernel-state message in kEightLines.
  kernel.Supported = "supported";
  kernel.Hotmend.CheckState = "checked";
  kernel.Hotmend.PatchState = "applied";
  kernel.Hotmend.Version = "63.1";
  s.Kernels.emplace({kernel});
  s.Tier = "updates";
  s.Mode = "normal";
  return s;
}

const char kEightLines[] =
    "last check: 15 minutes ago\n"
    "kernel: 5.15.0-91-generic\n"
    "server check-in: succeeded\n"
    "kernel state: ✓ kernel series 5.15 is covered by Hotmend\n"
    "patch state: ✓ all applicable hotmend kernel modules applied\n"
    "patch version: 63.1\n"
    "tier: updates (Free usage; This machine beta tests new patches.)\n"
    "client mode: normal\n";

const char kNoPatchesNotice[] =
    "There are currently no patches available for your kernel. This might be due to your patch "
    "delay and cutoff date configurations. Run \"orvana-hotmend config\" and review the values "
    "for patch-delay and cutoff-date\n";

// The options argument is the already joined and escaped phrase; asOf is timestamp text or
// "unknown".
std::string blockedHead(const std::string& options, const std::string& asOf) {
  return "\n"
         "[!] KERNEL PATCHES BLOCKED: SECURITY RISK DETECTED\n"
         "The latest patches for your kernel have been blocked by current configuration.\n"
         "An older patch has been installed instead.\n"
         "Run \"orvana-hotmend config\" and review the values for " +
         options +
         " to check if they are still relevant.\n"
         "BLOCKED SECURITY UPDATES AS OF " +
         asOf + ":\n";
}

// Assumes Kernels holds at least one entry, as baseRecord provides.
status::HotmendStatus& patchOf(status::Status& s) { return s.Kernels->front().Hotmend; }

class FormatStatusTest : public ::testing::Test {
 protected:
  // On failure it prints the error and returns "", so the comparison that follows fails instead of
  // the test aborting.
  std::string format(status::Status s, bool verbose) {
    Result<std::string> out = FormatStatus(std::move(s), verbose);
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out.value_or("");
  }

  // These members fix the clock read by FormatStatus at kNow and the zone at UTC, which the
  // expected relative phrases and "+0000 UTC" timestamps rely on.
  testing::ScopedClock clock_{kNow};
  testing::ScopedTimeZone zone_{"UTC"};
};

TEST_F(FormatStatusTest, EightLineExample) { EXPECT_EQ(format(baseRecord(), false), kEightLines); }

// Client version, fixes, and blocking options set together with a patch delay all stay hidden
// without verbose; only the machine id and machine token lines extend the short report.
TEST_F(FormatStatusTest, WithoutVerboseOnlyTheFirstTenLines) {
  status::Status s = baseRecord();
  s.MachineId = "m-1";
  s.MachineToken = "t-2";
  s.ClientVersion = "11.0.2";
  patchOf(s).Fixes.emplace({status::CVE{"CVE-1", "d", "1", true}});
  s.BlockingOptions = std::vector<std::string>{"patch-delay"};
  s.ExcludedCVEs.emplace();
  s.UsingPatchDelay = true;
  EXPECT_EQ(format(std::move(s), false),
            std::string(kEightLines) + "machine id: m-1\nmachine token: t-2\n");
}

// Each case changes the base record, then looks for one whole expected line and, optionally, text
// that must not appear anywhere.
TEST_F(FormatStatusTest, Lines) {
  using Mutate = std::function<void(status::Status&)>;
  struct Case {
    const char* name;
    Mutate mutate;
    std::string wantLine;  // a whole line that must be present
    std::string absent;    // text that must not be present
  };
  const Case cases[] = {
      {"check-in failure shows its info",
       [](status::Status& s) {
         // A failed check-in shows the daemon's info after a colon.
         patchOf(s).CheckState = "check-failed";
         patchOf(s).CheckInfo = "connection refused";
       },
       "server check-in: failed: connection refused", ""},
      {"check-in failure with empty info",
       [](status::Status& s) { patchOf(s).CheckState = "check-failed"; },
       "server check-in: failed: ", ""},
      {"info hidden after a successful check-in",
       [](status::Status& s) { patchOf(s).CheckInfo = "secret detail"; },
       "server check-in: succeeded", "secret detail"},
      {"needs-check", [](status::Status& s) { patchOf(s).CheckState = "needs-check"; },
       "server check-in: needed", ""},
      {"unknown check state kept", [](status::Status& s) { patchOf(s).CheckState = "pending"; },
       "server check-in: pending", ""},
      {"a raw name that reads failed also shows the info",
       [](status::Status& s) {
         // "failed" is not a key, so CheckStateWord returns it unchanged and the comparison in
         // FormatStatus still shows the info.
         patchOf(s).CheckState = "failed";
         patchOf(s).CheckInfo = "boom";
       },
       "server check-in: failed: boom", ""},
      {"unknown patch state under its own name",
       [](status::Status& s) { patchOf(s).PatchState = "weird"; }, "patch state: weird", ""},
      {"patch state with the kernel version",
       [](status::Status& s) { patchOf(s).PatchState = "nothing-to-apply"; },
       "patch state: ✓ no hotmends available for kernel 5.15.0-91-generic", ""},
      {"no version line without a version", [](status::Status& s) { patchOf(s).Version = ""; },
       "patch state: ✓ all applicable hotmend kernel modules applied", "patch version:"},
      {"tier names are matched exactly", [](status::Status& s) { s.Tier = "Updates"; },
       "tier: Updates", "Free usage"},
      {"proposed tier", [](status::Status& s) { s.Tier = "proposed"; },
       "tier: proposed (Experimental; This machine alpha tests new patches.)", ""},
      {"other tier unchanged", [](status::Status& s) { s.Tier = "stable"; }, "tier: stable", ""},
      {"no tier line", [](status::Status& s) { s.Tier = ""; }, "client mode: normal", "tier:"},
      {"no mode line", [](status::Status& s) { s.Mode = ""; },
       "tier: updates (Free usage; This machine beta tests new patches.)", "client mode:"},
      {"machine id", [](status::Status& s) { s.MachineId = "abc"; }, "machine id: abc", "token"},
      {"machine token", [](status::Status& s) { s.MachineToken = "tok"; }, "machine token: tok",
       "machine id"},
      {"never checked", [](status::Status& s) { s.LastCheck = status::TimePoint{}; },
       "last check: a long while ago", ""},
      {"check in the future", [](status::Status& s) { s.LastCheck = at(kNow + minutes(210)); },
       "last check: 3 hours from now", ""},
      {"only the first kernel entry is described",
       [](status::Status& s) {
         // The second entry, with a patch-state name that is not in the table, must leave no
         // trace, because only the front entry is read.
         status::KernelStatus other;
         other.Kernel = "6.8.0-1-generic";
         other.Hotmend.PatchState = "weird";
         s.Kernels->push_back(other);
       },
       "kernel: 5.15.0-91-generic", "6.8.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status::Status s = baseRecord();
    c.mutate(s);
    const std::string out = format(std::move(s), false);
    // Both sides are framed by line feeds, so the wanted text must be a whole line and not a
    // prefix. The added "\n" at the front lets the first line match too.
    EXPECT_NE(("\n" + out).find("\n" + c.wantLine + "\n"), std::string::npos) << out;
    if (!c.absent.empty()) {
      EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
    }
  }
}

// An SRU date turns the kernel-state message into two lines. Its inner line feed survives because
// that message is appended with line feeds kept.
TEST_F(FormatStatusTest, KernelStateOfTwoLines) {
  status::Status s = baseRecord();
  s.Kernels->front().SruDate = "2024-06-01";
  const std::string out = format(std::move(s), false);
  EXPECT_NE(out.find("\nkernel state: ✓ kernel 5.15.0-91-generic is covered by Hotmend until\n"
                     "2024-06-01, please install available kernel updates and reboot before then\n"
                     "patch state: "),
            std::string::npos)
      << out;
}

// Covers the fix layouts. "first\nsecond" gives two indented lines, and a trailing '\n' leaves a
// blank line. An empty description with an empty bug prints "BX bug: ", and the bug field is used
// only when the description is empty. In "a\n\n  b  \r" the blank line gets no indent and the
// carriage return is escaped as "\x0d".
TEST_F(FormatStatusTest, VerboseBlockWithFixes) {
  status::Status s = baseRecord();
  s.ClientVersion = "11.0.2";
  s.Architecture = "x86_64";
  s.CpuModel = "Ünicode CPU";
  s.BootTime = at(kNow - hours(72));
  patchOf(s).Fixes.emplace({
      status::CVE{"cve-2024-1234", "first\nsecond", "123", true},
      status::CVE{"CVE-2024-2", "ends with a line feed\n", "", false},
      status::CVE{"CVE-2024-3", "", "", true},
      status::CVE{"CVE-2024-4", "", "42", true},
      status::CVE{"CVE-2024-5", "a\n\n  b  \r", "7", true},
  });
  EXPECT_EQ(format(std::move(s), true), std::string(kEightLines) +
                                            "client version: 11.0.2\n"
                                            "architecture: x86_64\n"
                                            "cpu model: Ünicode CPU\n"
                                            "boot time: 3 days ago\n"
                                            "fixes:\n"
                                            "  * cve-2024-1234\n"
                                            "    first\n"
                                            "    second\n"
                                            "  * CVE-2024-2\n"
                                            "    ends with a line feed\n"
                                            "\n"
                                            "  * CVE-2024-3\n"
                                            "    BX bug: \n"
                                            "  * CVE-2024-4\n"
                                            "    BX bug: 42\n"
                                            "  * CVE-2024-5\n"
                                            "    a\n"
                                            "\n"
                                            "      b  \\x0d\n");  // a carriage return escaped
}

// With no fix list or an empty one, there is no "fixes:" header. The verbose lines still appear
// with empty values, and a zero boot time reads "a long while ago".
TEST_F(FormatStatusTest, VerboseLinesWrittenEvenWhenEmpty) {
  for (bool emptyList : {false, true}) {
    status::Status s = baseRecord();
    if (emptyList) patchOf(s).Fixes.emplace();
    EXPECT_EQ(format(std::move(s), true), std::string(kEightLines) +
                                              "client version: \n"
                                              "architecture: \n"
                                              "cpu model: \n"
                                              "boot time: a long while ago\n");
  }
}

// The notice needs verbose, no blocking options list at all, a delay or a cutoff date, and no
// patch version. The "present but empty" row shows that an empty list still counts as present.
TEST_F(FormatStatusTest, NoPatchesNotice) {
  struct Case {
    const char* name;
    bool blockingPresent;
    bool patchDelay;
    bool cutoffDate;
    const char* version;
    bool verbose;
    bool want;
  };
  const Case cases[] = {
      {"patch delay", false, true, false, "", true, true},
      {"cutoff date", false, false, true, "", true, true},
      {"both", false, true, true, "", true, true},
      {"neither setting", false, false, false, "", true, false},
      {"a patch is in use", false, true, false, "63.1", true, false},
      {"blocking options present but empty", true, true, false, "", true, false},
      {"not verbose", false, true, true, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status::Status s = baseRecord();
    if (c.blockingPresent) s.BlockingOptions.emplace();
    s.UsingPatchDelay = c.patchDelay;
    s.UsingCutoffDate = c.cutoffDate;
    patchOf(s).Version = c.version;
    const std::string out = format(std::move(s), c.verbose);
    // Matching the suffix also checks that the notice comes straight after the boot-time line.
    EXPECT_EQ(out.ends_with(std::string("boot time: a long while ago\n") + kNoPatchesNotice),
              c.want)
        << out;
    if (!c.want) {
      EXPECT_EQ(out.find("There are currently"), std::string::npos) << out;
    }
  }
}

// An empty options list gives an empty phrase in the head, and missing timestamps print "unknown".
// Each column is as wide as its widest cell, and one space separates columns. "CVE-2024-0001" has
// 13 characters, so "CVE ID" (6) gets 7 spaces of padding, then the separator and the Published
// cell's own leading space, giving 9 spaces.
TEST_F(FormatStatusTest, BlockedUpdatesSingleNotice) {
  status::Status s = baseRecord();
  s.BlockingOptions.emplace();
  status::ExcludedCVEsByQVR notice;
  notice.CVEIDs = std::vector<std::string>{"CVE-2024-0001"};
  notice.ID = "N-17";
  s.ExcludedCVEs.emplace();
  s.ExcludedCVEs->CVEsByQVR.emplace({notice});
  EXPECT_EQ(format(std::move(s), true), std::string(kEightLines) +
                                            "client version: \n"
                                            "architecture: \n"
                                            "cpu model: \n"
                                            "boot time: a long while ago\n" +
                                            blockedHead("", "unknown") +
                                            "CVE ID         Published  Related QVR\n"
                                            "CVE-2024-0001  unknown    N-17\n"
                                            "\n");
}

// Every text of the daemon reaches the terminal with its control characters escaped; a line feed
// stays only where the report is many lines by design.
TEST_F(FormatStatusTest, DaemonControlsAreEscaped) {
  // The kernel name holds terminal control sequences and a line feed followed by text shaped like
  // another report line; escaped is how it must appear, all on one line.
  const std::string forged = "6.1.0\x1b]0;owned\x07\x1b[2J\nserver check-in: fake";
  const std::string escaped = "6.1.0\\x1b]0;owned\\x07\\x1b[2J\\nserver check-in: fake";
  status::Status s = baseRecord();
  s.Kernels->front().Kernel = forged;
  // The unsupported message carries no kernel name, so that line stays free of the escaped name.
  s.Kernels->front().Supported = "unsupported";
  patchOf(s).CheckState = "check-failed";
  // Both the carriage return and the line feed are escaped, since this info sits on the check-in
  // line.
  patchOf(s).CheckInfo = "refused\r\n";
  // "nothing-to-apply" places the raw name in the patch-state message, and escaping the whole
  // message escapes it exactly once.
  patchOf(s).PatchState = "nothing-to-apply";
  patchOf(s).Version = "63.1\u202e";
  patchOf(s).Fixes = std::vector<status::CVE>{
      {.Name = "cve\x1b[8m", .Description = "first\x1b[1A\nsecond\u0085", .Bug = ""},
      {.Name = "bug\n", .Description = "", .Bug = "B\n1"}};
  s.Tier = "updates\x07";
  s.Mode = "normal\x7f";
  s.MachineId = "id\n";
  // A tab is kept as it is, as the expected "tok\t" shows.
  s.MachineToken = "tok\t";
  s.ClientVersion = "v\x1b";
  s.Architecture = "x86\n";
  s.CpuModel = "cpu\u2066";
  s.BlockingOptions = std::vector<std::string>{"patch-delay\n"};
  status::ExcludedCVEsByQVR notice;
  // The escaped "CVE-1\x1b" has 9 characters and is the widest id, so "CVE ID" gets 3 spaces of
  // padding. The separator and the cell's leading space then make 5 spaces.
  notice.CVEIDs = std::vector<std::string>{"CVE-1\x1b", "CVE-22"};
  notice.ID = "N\n7";
  s.ExcludedCVEs.emplace();
  s.ExcludedCVEs->CVEsByQVR.emplace({notice});
  EXPECT_EQ(format(std::move(s), true),
            "last check: 15 minutes ago\n"
            "kernel: " +
                escaped +
                "\n"
                "server check-in: failed: refused\\x0d\\n\n"
                "kernel state: \u2717 kernel is not covered by Hotmend\n"
                "patch state: \u2713 no hotmends available for kernel " +
                escaped +
                "\n"
                "patch version: 63.1\\u202e\n"
                "tier: updates\\x07\n"
                "client mode: normal\\x7f\n"
                "machine id: id\\n\n"
                "machine token: tok\t\n"
                "client version: v\\x1b\n"
                "architecture: x86\\n\n"
                "cpu model: cpu\\u2066\n"
                "boot time: a long while ago\n"
                "fixes:\n"
                "  * cve\\x1b[8m\n"
                "    first\\x1b[1A\n"
                "    second\\u0085\n"
                "  * bug\\n\n"
                "    BX bug: B\\n1\n" +
                blockedHead("patch-delay\\n", "unknown") +
                "CVE ID     Published  Related QVR\n"
                "CVE-1\\x1b  unknown    N\\n7\n"
                "CVE-22     unknown    N\\n7\n"
                "\n");
}

// Notices with an absent or an empty CVE list add no rows. The rows of one notice share its
// timestamp and ID. A timestamp with an offset and a fraction prints in its own zone, and a
// missing one prints "unknown".
TEST_F(FormatStatusTest, BlockedUpdatesSeveralNotices) {
  status::Status s = baseRecord();
  s.BlockingOptions = std::vector<std::string>{"patch-delay", "cutoff-date"};
  s.ExcludedCVEs.emplace();
  s.ExcludedCVEs->RefreshTimestamp = parse("2024-04-30T08:00:00Z");
  auto notice = [](status::OptionalList<std::string> ids, const char* id,
                   std::optional<status::TimePoint> ts) {
    status::ExcludedCVEsByQVR n;
    n.CVEIDs = std::move(ids);
    n.ID = id;
    n.Timestamp = ts;
    return n;
  };
  s.ExcludedCVEs->CVEsByQVR.emplace({
      notice(std::vector<std::string>{"CVE-2024-0001", "CVE-2024-12345"}, "QVR-1",
             parse("2024-04-28T08:00:00.5+02:00")),
      notice(std::vector<std::string>{"CVE-2023-ÄÖÜ"}, "QVR-ß", std::nullopt),
      notice(std::vector<std::string>{}, "QVR-empty", parse("2024-04-29T10:00:00Z")),
      notice(std::nullopt, "QVR-null", std::nullopt),
      notice(std::vector<std::string>{"CVE-1"}, "QVR-2", parse("2024-04-29T10:00:00Z")),
  });
  const std::string sp15 = " 2024-04-28 08:00:00.5 +0200 +0200 ";  // 35 characters
  const std::string sp29 = " 2024-04-29 10:00:00 +0000 UTC ";      // 31 characters
  // Width is counted in characters, not bytes. The widest id, "CVE-2024-12345", has 14 characters,
  // so "CVE-2023-ÄÖÜ" (12 characters) gets 2 spaces of padding plus the separator, giving 3. In
  // the second column, sp15 (35) sets the width: " Published " (11) gets 24 + 1 = 25 spaces, "
  // unknown " (9) gets 27 and sp29 (31) gets 5.
  const std::string want =
      blockedHead("patch-delay and cutoff-date", "2024-04-30 08:00:00 +0000 UTC") + "CVE ID" +
      std::string(9, ' ') + " Published " + std::string(25, ' ') +
      "Related QVR\n"
      "CVE-2024-0001" +
      std::string(2, ' ') + sp15 + " QVR-1\n" + "CVE-2024-12345" + std::string(1, ' ') + sp15 +
      " QVR-1\n" + "CVE-2023-ÄÖÜ" + std::string(3, ' ') + " unknown " + std::string(27, ' ') +
      "QVR-ß\n" + "CVE-1" + std::string(10, ' ') + sp29 + std::string(5, ' ') + "QVR-2\n" + "\n";
  const std::string out = format(std::move(s), true);
  // The table has to follow the boot-time line directly, so neither fixes nor the notice may come
  // in between.
  EXPECT_TRUE(out.ends_with("boot time: a long while ago\n" + want)) << out;
}

// With no rows, every column is only as wide as its header. "CVE ID" then gets no padding, and the
// separator plus the cell's leading space make the two spaces.
TEST_F(FormatStatusTest, BlockedUpdatesEdges) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool noNotices;  // CVEsByQVR absent rather than empty
    std::string wantOptions;
  };
  const Case cases[] = {
      {"no options, empty notice list", {}, false, ""},
      {"one option, notice list absent", {"patch-delay"}, true, "patch-delay"},
      {"three options", {"a", "b", "c"}, false, "a and b and c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status::Status s = baseRecord();
    s.BlockingOptions = c.options;
    s.ExcludedCVEs.emplace();
    // An absent notice list and an empty one should give the same bare table.
    if (!c.noNotices) s.ExcludedCVEs->CVEsByQVR.emplace();
    const std::string out = format(std::move(s), true);
    EXPECT_TRUE(
        out.ends_with(blockedHead(c.wantOptions, "unknown") + "CVE ID  Published  Related QVR\n\n"))
        << out;
  }
}

// The blocked section needs both the blocking options and the excluded CVE data to be present.
TEST_F(FormatStatusTest, NoBlockedSectionWithoutBothParts) {
  status::Status withoutOptions = baseRecord();
  withoutOptions.ExcludedCVEs.emplace();
  status::Status withoutExcluded = baseRecord();
  withoutExcluded.BlockingOptions = std::vector<std::string>{"patch-delay"};
  for (status::Status* s : {&withoutOptions, &withoutExcluded}) {
    // format takes the record by value, so each pointed-to record is copied in.
    EXPECT_EQ(format(*s, true).find("BLOCKED"), std::string::npos);
  }
}

// Both an absent and an empty kernel list fall back to the empty kernel. The empty patch-state
// name is not in the table, so its error is dropped and the line reads "patch state: ". No version
// line appears, so the tier follows directly.
TEST_F(FormatStatusTest, NoKernelEntries) {
  for (bool emptyList : {false, true}) {
    SCOPED_TRACE(emptyList ? "empty list" : "no list");
    status::Status s = baseRecord();
    s.Kernels.reset();
    if (emptyList) s.Kernels.emplace();
    const std::string out = format(std::move(s), true);
    EXPECT_TRUE(
        out.starts_with("last check: 15 minutes ago\n"
                        "kernel: \n"
                        "server check-in: \n"
                        "kernel state: ✗ unable to determine kernel support status; "
                        "please contact Orvana support\n"
                        "patch state: \n"
                        "tier: updates"))
        << out;
  }
}

}  // namespace
}  // namespace hotmend::report
