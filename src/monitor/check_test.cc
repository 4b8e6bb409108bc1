/*
 * Tests CheckOutput end to end on readings built from daemon records, with the clock held at kNow
 * and the reboot-required sign overridden. The output is a summary line with perfdata after " | ",
 * then one line per reason led by its state. The tests compare a whole output and several first
 * lines, check every perfdata pair against the plugin grammar, and cover readings that end the
 * check before any rule runs.
 */
#include "monitor/check.h"

#include <regex>

#include <gtest/gtest.h>

#include "monitor/testing.h"

namespace hotmend::monitor {
namespace {

using testing::RebootSign;
using testing::Record;
using testing::ScopedClock;
using testing::ScopedOverride;

// Every time in the records is read against this instant: a Last-Check of 11:45 makes
// last_check_age 900s.
constexpr const char* kNow = "2025-03-01T12:00:00Z";

// Last check 15 minutes before kNow; three fixes, one not in effect; two withheld CVEs, one of
// them under two notices; coverage until 2025-04-15.
constexpr const char* kRecord = R"({"Last-Check": "2025-03-01T11:45:00Z",
  "Status": [
    {"Kernel": "5.10.0-old", "Hotmend": {"CheckState": "checked", "State": "nothing-to-apply"}},
    {"Kernel": "5.15.0-91-generic", "Running": true, "Supported": "supported",
     "UpgradeRequiredDate": "2025-04-15",
     "Hotmend": {"CheckState": "checked", "State": "applied", "Version": "63.1",
       "Fixes": [{"Name": "cve-2024-1", "Description": "", "Bug": "", "Patched": true},
                 {"Name": "cve-2024-2", "Description": "", "Bug": "", "Patched": false},
                 {"Name": "cve-2024-3", "Description": "", "Bug": "", "Patched": true}]}}],
  "Excluded-CVEs": {"excluded_qvrs": [{"CVE-IDs": ["CVE-2024-7", "CVE-2024-8"], "id": "N-1"},
                                      {"CVE-IDs": ["CVE-2024-8"], "id": "N-2"}]}})";

// An enabled reading, so that CheckOutput goes on to judge the record.
Reading read(std::string_view json) {
  Reading r;
  r.enabled = true;
  r.status = Record(json);
  return r;
}

TEST(CheckOutputTest, AWholeOutput) {
  ScopedClock clock(kNow);
  // With the sign set, the applied patch adds the final "OK: restart recommended" line, which does
  // not raise the state.
  ScopedOverride reboot(status::isRebootRequired, RebootSign(true));
  // Default options put 21600 and 172800 seconds, 6h and 48h, into the last_check_age pair.
  PluginOutput out = CheckOutput(read(kRecord), Options());
  // WARNING comes from the one warning finding, coverage ending on 2025-04-15; the entry judged is
  // the one marked Running, not the first.
  EXPECT_EQ(out.state, State::WARNING);
  // 'fixes' counts all three entries and unpatched_fixes the one with Patched false; withheld_cves
  // is 2 because CVE-2024-8, under both notices, counts once.
  EXPECT_EQ(out.text,
            "HOTMEND WARNING - kernel 5.15.0-91-generic: all applicable hotmend kernel modules "
            "applied, patch version 63.1, last check 15 minutes ago | "
            "'last_check_age'=900s;21600;172800 'fixes'=3;;;0 'unpatched_fixes'=1;;;0 "
            "'withheld_cves'=2;;;0 'coverage_days_left'=44\n"
            "WARNING: kernel state: kernel 5.15.0-91-generic is covered by Hotmend until "
            "2025-04-15, please install available kernel updates and reboot before then\n"
            "OK: restart recommended\n");
}

// A never-checked record gives age U and, with no coverage date, no coverage_days_left pair; a
// check ahead of the clock gives a negative age; an ended coverage gives a negative day count; '|'
// and newlines in daemon texts become '/' and spaces.
TEST(CheckOutputTest, SummaryAndPerfdataOfOtherRecords) {
  ScopedClock clock(kNow);
  ScopedOverride reboot(status::isRebootRequired, RebootSign(false));
  struct Case {
    std::string name, json, firstLine;
  };
  const Case cases[] = {
      {"never checked, no version, no date",
       R"({"Status": [{"Kernel": "6.1.0", "Supported": "supported",
          "Hotmend": {"CheckState": "needs-check", "State": "nothing-to-apply"}}]})",
       "HOTMEND CRITICAL - kernel 6.1.0: no hotmends available for kernel 6.1.0, last check never "
       "| 'last_check_age'=U;21600;172800 'fixes'=0;;;0 'unpatched_fixes'=0;;;0 "
       "'withheld_cves'=0;;;0"},
      {"checked ahead of the clock, coverage ended",
       R"({"Last-Check": "2025-03-01T12:10:00Z", "Status": [{"Kernel": "6.1.0",
          "Supported": "supported", "UpgradeRequiredDate": "2025-02-27",
          "Hotmend": {"CheckState": "checked", "State": "applying"}}]})",
       "HOTMEND WARNING - kernel 6.1.0: patching the kernel, last check 10 minutes from now | "
       "'last_check_age'=-600s;21600;172800 'fixes'=0;;;0 'unpatched_fixes'=0;;;0 "
       "'withheld_cves'=0;;;0 'coverage_days_left'=-3"},
      {"a state name not known, texts that would break the output",
       R"({"Last-Check": "2025-03-01T11:59:30Z", "Status": [{"Kernel": "6.1|a\nb",
          "Supported": "supported", "Hotmend": {"CheckState": "checked", "State": "odd|state",
          "Version": "1|2"}}]})",
       "HOTMEND WARNING - kernel 6.1/a b: odd/state, patch version 1/2, last check 30 seconds "
       "ago | 'last_check_age'=30s;21600;172800 'fixes'=0;;;0 'unpatched_fixes'=0;;;0 "
       "'withheld_cves'=0;;;0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginOutput out = CheckOutput(read(c.json), Options());
    // Only the first line is compared: the summary and its perfdata.
    EXPECT_EQ(out.text.substr(0, out.text.find('\n')), c.firstLine);
  }
}

// The guidelines' grammar: 'label'=value[UOM];[warn];[crit];[min];[max], pairs apart by spaces.
TEST(CheckOutputTest, PerfdataGrammar) {
  ScopedClock clock(kNow);
  Options o;
  // These thresholds must reach the perfdata as ;1800;3600 in place of the defaults.
  o.lastCheckWarning = std::chrono::minutes(30);
  o.lastCheckCritical = std::chrono::hours(1);
  // A quoted label, a number or U, an optional unit, then up to four ';'-led fields for warn,
  // crit, min and max.
  const std::regex pair(
      R"('[^'=]+'=(-?[0-9]+(\.[0-9]+)?|U)(s|us|ms|%|B|KB|MB|TB|c)?(;(-?[0-9.]*)){0,4})");
  // The full record and a minimal one with only a kernel name, so with no last check and no
  // coverage date.
  for (const char* json : {kRecord, R"({"Status": [{"Kernel": "k"}]})"}) {
    PluginOutput out = CheckOutput(read(json), o);
    std::string first = out.text.substr(0, out.text.find('\n'));
    size_t bar = first.find(" | ");
    ASSERT_NE(bar, std::string::npos);
    // The first bar must be the separator itself, so no daemon text puts a bar earlier in the
    // summary.
    EXPECT_EQ(first.find('|'), bar + 1) << "one bar only";
    std::string perf = first.substr(bar + 3);
    size_t start = 0;
    int pairs = 0;
    // Going on while start equals the size checks the empty piece after a trailing or doubled
    // space, which the regex rejects.
    while (start <= perf.size()) {
      size_t end = perf.find(' ', start);
      std::string one = perf.substr(start, end == std::string::npos ? end : end - start);
      EXPECT_TRUE(std::regex_match(one, pair)) << one;
      ++pairs;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // The four counts both records give; coverage_days_left comes only with a date.
    EXPECT_GE(pairs, 4);
    EXPECT_NE(perf.find(";1800;3600"), std::string::npos) << perf;
  }
}

TEST(CheckOutputTest, WhatEndsTheCheckAtOnce) {
  ScopedClock clock(kNow);
  struct Case {
    std::string name;
    Reading reading;
    Options options;
    State want;
    std::string text;
  };
  // A reading the daemon failed: it ends the check with state s and the error text, shown on one
  // line with '|' turned to '/'.
  auto failure = [](State s, std::string text) {
    Reading r;
    r.failure = s;
    r.error = Error(std::move(text));
    return r;
  };
  auto notEnabled = [](State s) {
    Options o;
    o.notEnabled = s;
    return o;
  };
  // Neither enabled nor failed, it stands for a machine not enabled; without the option that
  // reports WARNING.
  Reading disabled;
  const Case cases[] = {
      {"the daemon's error file", failure(State::CRITICAL, "hotmendd error: disk | full\n"),
       Options(), State::CRITICAL, "HOTMEND CRITICAL - hotmendd error: disk / full\n"},
      {"a refusal without a message", failure(State::CRITICAL, ""), Options(), State::CRITICAL,
       "HOTMEND CRITICAL - the daemon refused with no message\n"},
      {"an answer that does not decode", failure(State::UNKNOWN, "invalid JSON: x (at offset 0)"),
       Options(), State::UNKNOWN, "HOTMEND UNKNOWN - invalid JSON: x (at offset 0)\n"},
      {"not enabled, by default", disabled, Options(), State::WARNING,
       "HOTMEND WARNING - machine not enabled for hotmending\n"},
      {"not enabled, ok", disabled, notEnabled(State::OK), State::OK,
       "HOTMEND OK - machine not enabled for hotmending\n"},
      {"not enabled, critical", disabled, notEnabled(State::CRITICAL), State::CRITICAL,
       "HOTMEND CRITICAL - machine not enabled for hotmending\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginOutput out = CheckOutput(c.reading, c.options);
    EXPECT_EQ(out.state, c.want);
    EXPECT_EQ(out.text, c.text);
  }
}

}  // namespace
}  // namespace hotmend::monitor
