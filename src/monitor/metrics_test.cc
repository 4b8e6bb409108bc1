/*
 * Tests the metrics text against fixed inputs. Statuses are built from JSON through read, and
 * results are compared either whole or one family at a time through series. ScopedClock fixes the
 * time that coverage is judged against, and ScopedOverride replaces the reboot-required check with
 * a set answer, so each output is the same on every run. Table-driven tests go through each state
 * and date boundary and check only the lines of the family they concern.
 */
#include "monitor/metrics.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "monitor/testing.h"

namespace hotmend::monitor {
namespace {

using testing::RebootSign;
using testing::Record;
using testing::ScopedClock;
using testing::ScopedOverride;

// Builds a Reading whose status comes from the given JSON; enabled defaults to true, since most
// tests do not care about it.
Reading read(std::string_view json, bool enabled = true) {
  Reading r;
  r.enabled = enabled;
  r.status = Record(json);
  return r;
}

// The fixed head of every reading's output, ending just before the enabled sample's value, so a
// test adds "orvana_hotmend_enabled 0\n" or "… 1\n" to it.
constexpr const char* kUp =
    "# HELP orvana_hotmend_up Whether the live-patch daemon could be asked for the status.\n"
    "# TYPE orvana_hotmend_up gauge\n"
    "orvana_hotmend_up 1\n"
    "# HELP orvana_hotmend_enabled Whether the machine is enabled for live patching.\n"
    "# TYPE orvana_hotmend_enabled gauge\n";

// Checks every family in one output, in order. The clock is 2025-03-01 and the reboot-required
// file is reported as present.
TEST(MetricsTest, AWholeSet) {
  ScopedClock clock("2025-03-01T12:00:00Z");
  ScopedOverride reboot(status::isRebootRequired, RebootSign(true));
  // Of the two entries, the info labels and the states come from the one marked Running, not the
  // first one, whose state is "unknown". The offset +02:00 of Boot-Time is taken into account:
  // 08:00 there is 06:00 UTC, 1740031200.
  std::string got = Metrics(read(R"({"Client-Version": "11.0.2", "Architecture": "x86_64",
    "tier": "updates", "Client-Mode": "normal",
    "Last-Check": "2025-03-01T11:45:00.25Z", "Boot-Time": "2025-02-20T08:00:00+02:00",
    "Status": [{"Kernel": "5.10.0-old", "Hotmend": {"State": "unknown"}},
      {"Kernel": "5.15.0-91-generic", "Running": true, "Supported": "supported",
       "UpgradeRequiredDate": "2025-04-15",
       "Hotmend": {"CheckState": "checked", "State": "applied", "Version": "63.1",
         "Fixes": [{"Name": "cve-2024-1", "Description": "", "Bug": "", "Patched": true},
                   {"Name": "cve-2024-2", "Description": "", "Bug": "", "Patched": false}]}}],
    "Excluded-CVEs": {"excluded_qvrs": [{"CVE-IDs": ["CVE-2024-7"], "id": "N-1"}]}})"));
  // Traced values: Last-Check 11:45:00.25Z is 1740829500.25. The date 2025-04-15 is midnight UTC,
  // 1744675200, and lies within two months of 2025-03-01, so ends_soon is 1. One of the two fixes
  // has Patched false, so 1 is unpatched. One CVE is excluded, so 1 is withheld.
  EXPECT_EQ(got, std::string(kUp) +
                     "orvana_hotmend_enabled 1\n"
                     "# HELP orvana_hotmend_info The machine's live-patch client and kernel "
                     "entry, which every series describes.\n"
                     "# TYPE orvana_hotmend_info gauge\n"
                     "orvana_hotmend_info{client_version=\"11.0.2\",kernel=\"5.15.0-91-generic\","
                     "patch_version=\"63.1\",tier=\"updates\",client_mode=\"normal\","
                     "architecture=\"x86_64\"} 1\n"
                     "# HELP orvana_hotmend_patch_state Patch state of the kernel as the daemon "
                     "reports it, its own state \"unknown\" (an error it could not name, of the "
                     "bad kind) included: 1 for the current state, 0 for the others.\n"
                     "# TYPE orvana_hotmend_patch_state gauge\n"
                     "orvana_hotmend_patch_state{state=\"applied\"} 1\n"
                     "orvana_hotmend_patch_state{state=\"applied-with-bug\"} 0\n"
                     "orvana_hotmend_patch_state{state=\"apply-failed\"} 0\n"
                     "orvana_hotmend_patch_state{state=\"applying\"} 0\n"
                     "orvana_hotmend_patch_state{state=\"certificate-error\"} 0\n"
                     "orvana_hotmend_patch_state{state=\"kernel-upgrade-required\"} 0\n"
                     "orvana_hotmend_patch_state{state=\"kernel-upgraded\"} 0\n"
                     "orvana_hotmend_patch_state{state=\"no-confirmation\"} 0\n"
                     "orvana_hotmend_patch_state{state=\"nothing-to-apply\"} 0\n"
                     "orvana_hotmend_patch_state{state=\"patch-file-error\"} 0\n"
                     "orvana_hotmend_patch_state{state=\"signature-verification-failed\"} 0\n"
                     "orvana_hotmend_patch_state{state=\"unapplied\"} 0\n"
                     "orvana_hotmend_patch_state{state=\"unknown\"} 0\n"
                     "# HELP orvana_hotmend_patch_healthy Whether the patch state is a good one.\n"
                     "# TYPE orvana_hotmend_patch_healthy gauge\n"
                     "orvana_hotmend_patch_healthy 1\n"
                     "# HELP orvana_hotmend_patch_kind Kind of the patch state, as the check "
                     "judges it: good, bad (the daemon's state \"unknown\" among them), "
                     "in-progress, or unknown for a state that this monitor does not know; 1 for "
                     "the current kind, 0 for the others.\n"
                     "# TYPE orvana_hotmend_patch_kind gauge\n"
                     "orvana_hotmend_patch_kind{kind=\"bad\"} 0\n"
                     "orvana_hotmend_patch_kind{kind=\"good\"} 1\n"
                     "orvana_hotmend_patch_kind{kind=\"in-progress\"} 0\n"
                     "orvana_hotmend_patch_kind{kind=\"unknown\"} 0\n"
                     "# HELP orvana_hotmend_check_state Outcome of the last check-in with the "
                     "service: 1 for the current state, 0 for the others.\n"
                     "# TYPE orvana_hotmend_check_state gauge\n"
                     "orvana_hotmend_check_state{state=\"check-failed\"} 0\n"
                     "orvana_hotmend_check_state{state=\"checked\"} 1\n"
                     "orvana_hotmend_check_state{state=\"needs-check\"} 0\n"
                     "# HELP orvana_hotmend_check_kind Kind of the check state, as the check "
                     "judges it: good (checked, or due), failed, or unknown for a state not "
                     "known; 1 for the current kind, 0 for the others.\n"
                     "# TYPE orvana_hotmend_check_kind gauge\n"
                     "orvana_hotmend_check_kind{kind=\"failed\"} 0\n"
                     "orvana_hotmend_check_kind{kind=\"good\"} 1\n"
                     "orvana_hotmend_check_kind{kind=\"unknown\"} 0\n"
                     "# HELP orvana_hotmend_last_check_timestamp_seconds Time of the last check "
                     "with the service, in seconds since the epoch.\n"
                     "# TYPE orvana_hotmend_last_check_timestamp_seconds gauge\n"
                     "orvana_hotmend_last_check_timestamp_seconds 1740829500.25\n"
                     "# HELP orvana_hotmend_boot_timestamp_seconds Time the system was booted, in "
                     "seconds since the epoch.\n"
                     "# TYPE orvana_hotmend_boot_timestamp_seconds gauge\n"
                     "orvana_hotmend_boot_timestamp_seconds 1740031200\n"
                     "# HELP orvana_hotmend_kernel_support Support state of the kernel at the "
                     "service: 1 for the current state, 0 for the others.\n"
                     "# TYPE orvana_hotmend_kernel_support gauge\n"
                     "orvana_hotmend_kernel_support{state=\"kernel-end-of-life\"} 0\n"
                     "orvana_hotmend_kernel_support{state=\"kernel-upgrade-required\"} 0\n"
                     "orvana_hotmend_kernel_support{state=\"supported\"} 1\n"
                     "orvana_hotmend_kernel_support{state=\"unknown\"} 0\n"
                     "orvana_hotmend_kernel_support{state=\"unsupported\"} 0\n"
                     "# HELP orvana_hotmend_kernel_coverage_end_timestamp_seconds Time the "
                     "live-patch coverage of the kernel ends, in seconds since the epoch.\n"
                     "# TYPE orvana_hotmend_kernel_coverage_end_timestamp_seconds gauge\n"
                     "orvana_hotmend_kernel_coverage_end_timestamp_seconds 1744675200\n"
                     "# HELP orvana_hotmend_kernel_coverage_ends_soon Whether the live-patch "
                     "coverage of the kernel ends within two calendar months, or has ended.\n"
                     "# TYPE orvana_hotmend_kernel_coverage_ends_soon gauge\n"
                     "orvana_hotmend_kernel_coverage_ends_soon 1\n"
                     "# HELP orvana_hotmend_restart_required Whether a kernel upgrade and a "
                     "restart are required.\n"
                     "# TYPE orvana_hotmend_restart_required gauge\n"
                     "orvana_hotmend_restart_required 0\n"
                     "# HELP orvana_hotmend_restart_recommended Whether patches are applied, so "
                     "that a restart is recommended once a newer kernel is installed: 1 on every "
                     "machine with applied patches; the check recommends the restart only where "
                     "orvana_hotmend_reboot_required_file is 1 too.\n"
                     "# TYPE orvana_hotmend_restart_recommended gauge\n"
                     "orvana_hotmend_restart_recommended 1\n"
                     "# HELP orvana_hotmend_reboot_required_file Whether "
                     "/var/run/reboot-required exists: a newer kernel waits for a restart.\n"
                     "# TYPE orvana_hotmend_reboot_required_file gauge\n"
                     "orvana_hotmend_reboot_required_file 1\n"
                     "# HELP orvana_hotmend_fixes Number of fixes that the kernel's patch "
                     "carries.\n"
                     "# TYPE orvana_hotmend_fixes gauge\n"
                     "orvana_hotmend_fixes 2\n"
                     "# HELP orvana_hotmend_unpatched_fixes Number of the patch's fixes that are "
                     "not in effect.\n"
                     "# TYPE orvana_hotmend_unpatched_fixes gauge\n"
                     "orvana_hotmend_unpatched_fixes 1\n"
                     "# HELP orvana_hotmend_withheld_cves Number of CVE fixes withheld from the "
                     "machine.\n"
                     "# TYPE orvana_hotmend_withheld_cves gauge\n"
                     "orvana_hotmend_withheld_cves 1\n");
}

// The series whose name begins with prefix, one per line.
std::string series(const std::string& text, std::string_view prefix) {
  // Keeps the lines that start with prefix. A trailing space or "{" in the prefix picks one family
  // only and not a longer name that shares its start.
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.starts_with(prefix)) out.append(line).append("\n");
    start = end + 1;
  }
  return out;
}

// The only entry is not marked Running but still gives the full set of series. Its values fall
// outside every known set, and it has no times at all.
TEST(MetricsTest, StatesOutsideTheSetsAndTimesNeverSet) {
  ScopedOverride reboot(status::isRebootRequired, RebootSign(false));
  // The kernel name holds a quote, a backslash and a line feed, so all three escapes show in the
  // info labels.
  std::string got = Metrics(read(R"({"Status": [{"Kernel": "k\"1\\\n",
      "Supported": "beta", "Hotmend": {"CheckState": "", "State": "weird"}}]})"));
  EXPECT_EQ(series(got, "orvana_hotmend_patch_state{state=\"weird\"}"),
            "orvana_hotmend_patch_state{state=\"weird\"} 1\n");
  const std::string patchStates = series(got, "orvana_hotmend_patch_state{");
  // Thirteen known patch states plus the extra series for "weird" make 14 lines.
  EXPECT_EQ(std::count(patchStates.begin(), patchStates.end(), '\n'), 14) << patchStates;
  EXPECT_EQ(series(got, "orvana_hotmend_patch_state{state=\"unknown\"}"),
            "orvana_hotmend_patch_state{state=\"unknown\"} 0\n");
  // An empty check state is not dropped; it gets its own series with an empty label value.
  EXPECT_EQ(series(got, "orvana_hotmend_check_state{state=\"\"}"),
            "orvana_hotmend_check_state{state=\"\"} 1\n");
  EXPECT_EQ(series(got, "orvana_hotmend_kernel_support{state=\"beta\"}"),
            "orvana_hotmend_kernel_support{state=\"beta\"} 1\n");
  EXPECT_EQ(series(got, "orvana_hotmend_kernel_support{state=\"supported\"}"),
            "orvana_hotmend_kernel_support{state=\"supported\"} 0\n");
  // A state that is not known counts as unhealthy.
  EXPECT_EQ(series(got, "orvana_hotmend_patch_healthy "), "orvana_hotmend_patch_healthy 0\n");
  EXPECT_NE(got.find("kernel=\"k\\\"1\\\\\\n\""), std::string::npos) << got;
  // No Last-Check, Boot-Time or UpgradeRequiredDate was given, so none of the three timestamp
  // families appears.
  for (const char* absent :
       {"orvana_hotmend_last_check_timestamp_seconds", "orvana_hotmend_boot_timestamp_seconds",
        "orvana_hotmend_kernel_coverage_end_timestamp_seconds"}) {
    EXPECT_EQ(got.find(absent), std::string::npos) << absent;
  }
}

TEST(MetricsTest, RestartAndHealth) {
  ScopedOverride reboot(status::isRebootRequired, RebootSign(false));
  struct Case {
    const char* support;
    const char* patch;
    const char* required;
    const char* recommended;
    const char* healthy;
    const char* kind;  // the one kind at 1
  };
  // Each row gives a kernel support state and a patch state, then the expected required,
  // recommended and healthy flags and the one kind at 1. A support of kernel-end-of-life with
  // state applied requires a restart and is still healthy. "Applied" with a capital letter is an
  // unknown kind, so states are matched exactly, case included.
  const Case cases[] = {
      {"kernel-end-of-life", "applied", "1", "0", "1", "good"},
      {"supported", "kernel-upgrade-required", "1", "0", "0", "bad"},
      {"supported", "nothing-to-apply", "0", "0", "1", "good"},
      {"supported", "kernel-upgraded", "0", "0", "1", "good"},
      {"supported", "applying", "0", "0", "0", "in-progress"},
      {"supported", "unapplied", "0", "0", "0", "in-progress"},
      {"supported", "apply-failed", "0", "0", "0", "bad"},
      {"supported", "unknown", "0", "0", "0", "bad"},
      {"supported", "Applied", "0", "0", "0", "unknown"},
      {"supported", "", "0", "0", "0", "unknown"},
  };
  for (const Case& c : cases) {
    // The JSON holds only the kernel, its support state and its patch state, so every other family
    // takes its default.
    std::string json = std::string(R"({"Status": [{"Kernel": "k", "Supported": ")") + c.support +
                       R"(", "Hotmend": {"State": ")" + c.patch + R"("}}]})";
    std::string got = Metrics(read(json));
    EXPECT_EQ(series(got, "orvana_hotmend_restart_required "),
              std::string("orvana_hotmend_restart_required ") + c.required + "\n")
        << c.support << " " << c.patch;
    EXPECT_EQ(series(got, "orvana_hotmend_restart_recommended "),
              std::string("orvana_hotmend_restart_recommended ") + c.recommended + "\n");
    EXPECT_EQ(series(got, "orvana_hotmend_patch_healthy "),
              std::string("orvana_hotmend_patch_healthy ") + c.healthy + "\n");
    std::string kinds;
    // The expected kind lines in the sorted order that stateSet writes, with 1 only on the row's
    // kind.
    for (const char* kind : {"bad", "good", "in-progress", "unknown"}) {
      kinds += fmt::format("orvana_hotmend_patch_kind{{kind=\"{}\"}} {}\n", kind,
                           std::string_view(kind) == c.kind ? 1 : 0);
    }
    EXPECT_EQ(series(got, "orvana_hotmend_patch_kind{"), kinds) << c.patch;
  }
}

// Both needs-check and checked count as good. Any state not known, the empty one included, is of
// the unknown kind.
TEST(MetricsTest, CheckKindBesideTheCheckState) {
  // The state's own series stays as it is; the kind tells the rules which states are trouble.
  const std::pair<const char*, const char*> cases[] = {
      {"checked", "good"},    {"needs-check", "good"}, {"check-failed", "failed"},
      {"pending", "unknown"}, {"", "unknown"},
  };
  for (auto [state, kind] : cases) {
    std::string got = Metrics(read(std::string(R"({"Status": [{"Kernel": "k",
        "Hotmend": {"CheckState": ")") +
                                   state + R"(", "State": "applied"}}]})"));
    std::string kinds;
    for (const char* k : {"failed", "good", "unknown"}) {
      kinds += fmt::format("orvana_hotmend_check_kind{{kind=\"{}\"}} {}\n", k,
                           std::string_view(k) == kind ? 1 : 0);
    }
    EXPECT_EQ(series(got, "orvana_hotmend_check_kind{"), kinds) << state;
    // The state's own series keeps the raw value at 1 even where the kind is unknown.
    EXPECT_EQ(series(got, fmt::format("orvana_hotmend_check_state{{state=\"{}\"}}", state)),
              fmt::format("orvana_hotmend_check_state{{state=\"{}\"}} 1\n", state));
  }
}

TEST(MetricsTest, CoverageEndingSoon) {
  ScopedClock clock("2025-03-01T12:00:00Z");
  ScopedOverride reboot(status::isRebootRequired, RebootSign(false));
  // Two calendar months before the end the warning begins, and it stays once the end is past.
  // A day missing in the month two before carries over: 2025-04-30 less two months is March 2.
  const std::pair<const char*, const char*> cases[] = {
      {"", "0"},           {"not a date", "0"}, {"2025-05-02", "0"}, {"2025-05-01", "1"},
      {"2025-04-30", "0"}, {"2025-04-29", "1"}, {"2025-03-01", "1"}, {"2024-01-01", "1"},
  };
  // Boundaries traced against 2025-03-01: 2025-05-01 minus two months is March 1, not after the
  // clock, so 1. For 2025-05-02 it is March 2, so 0. 2025-04-29 has no February 29 in 2025 and
  // carries to March 1, so 1. Dates already past stay at 1. Empty or unparsable dates give 0.
  for (auto [date, want] : cases) {
    std::string got = Metrics(read(std::string(R"({"Status": [{"Kernel": "k",
        "Supported": "supported", "UpgradeRequiredDate": ")") +
                                   date + R"("}]})"));
    EXPECT_EQ(series(got, "orvana_hotmend_kernel_coverage_ends_soon "),
              std::string("orvana_hotmend_kernel_coverage_ends_soon ") + want + "\n")
        << date;
  }
}

// Epoch times around zero. A single nanosecond keeps all nine digits. Times before 1970 get a
// leading minus sign and the fraction counted up from the earlier second, e.g. 23:59:54.5 on
// 1969-12-31 is -5.5.
TEST(MetricsTest, TimestampsWithAndWithoutFraction) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-01T11:45:00Z", "1740829500"},
      {"2025-03-01T11:45:00.000000001Z", "1740829500.000000001"},
      {"1970-01-01T00:00:00Z", "0"},
      {"1969-12-31T23:59:54.5Z", "-5.5"},
      {"1969-12-31T23:59:59.999Z", "-0.001"},
  };
  for (auto [time, want] : cases) {
    std::string got = Metrics(
        read(std::string(R"({"Last-Check": ")") + time + R"(", "Status": [{"Kernel": "k"}]})"));
    EXPECT_EQ(series(got, "orvana_hotmend_last_check_timestamp_seconds "),
              std::string("orvana_hotmend_last_check_timestamp_seconds ") + want + "\n")
        << time;
  }
}

TEST(MetricsTest, NotEnabledAndDown) {
  Reading disabled;
  // A default Reading has no status, so its output is only the up and enabled families, with
  // enabled at 0.
  EXPECT_EQ(Metrics(disabled), std::string(kUp) + "orvana_hotmend_enabled 0\n");
  // Being disabled does not hide the status: the info series is still written.
  std::string withStatus = Metrics(read(R"({"Status": [{"Kernel": "k"}]})", false));
  EXPECT_TRUE(withStatus.starts_with(std::string(kUp) + "orvana_hotmend_enabled 0\n"));
  EXPECT_NE(withStatus.find("orvana_hotmend_info{"), std::string::npos);
  // The down output has no enabled family at all, since there was no reading to take it from.
  EXPECT_EQ(DownMetrics(),
            "# HELP orvana_hotmend_up Whether the live-patch daemon could be asked for the "
            "status.\n"
            "# TYPE orvana_hotmend_up gauge\n"
            "orvana_hotmend_up 0\n");
}

// A tab is left unescaped while the backslash, quote and line feed around it are escaped.
TEST(MetricsTest, LabelValueEscapes) {
  EXPECT_EQ(EscapeLabelValue(R"(a\b"c)"
                             "\nd\te"),
            R"(a\\b\"c\nd)"
            "\te");
}

}  // namespace
}  // namespace hotmend::monitor
