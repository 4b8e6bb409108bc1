/*
 * Table tests of Judge: each case edits a healthy record, says whether the reboot-required file is
 * there, and expects the state and the full list of reasons in order. The clock is held at kNow,
 * and the wording is made from the edited record, so the texts follow each edit.
 */
#include "monitor/health.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/testing.h"
#include "status/time_point.h"

namespace hotmend::monitor {
namespace {

using testing::RebootSign;
using testing::Record;
using testing::ScopedClock;
using testing::ScopedOverride;

// All record times are read against this instant; healthy() was last checked 15 minutes before it.
constexpr const char* kNow = "2025-03-01T12:00:00Z";

// A healthy machine as seen at kNow: checked 15 minutes ago, patch applied, kernel supported.
status::Status healthy() {
  // Judged OK with no reasons: recent check, applied patch, check state checked, supported kernel
  // with no coverage date.
  return Record(R"({"Client-Version": "11.0.2", "Last-Check": "2025-03-01T11:45:00Z",
    "Status": [{"Kernel": "5.15.0-91-generic", "Running": true, "Supported": "supported",
                "Hotmend": {"CheckState": "checked", "State": "applied", "Version": "63.1"}}]})");
}

// Parses a literal time for the cases; every caller passes one that reads.
status::TimePoint at(const char* rfc3339) { return *status::ParseRFC3339(rfc3339); }

// The defaults, 6h to warn and 48h for critical, as "older than 6h" and "older than 2d" in the
// texts show.
const Thresholds kDefaults{std::chrono::hours(6), std::chrono::hours(48)};

// One table row: an edit to healthy(), the reboot sign, and the expected verdict.
struct Case {
  std::string name;
  std::function<void(status::Status&, status::KernelStatus&)> change;
  // Judge reads isRebootRequired only when a restart is recommended.
  bool rebootFile;
  State want;
  // The full list, worst first; empty means no reasons at all.
  std::vector<Reason> reasons;
  Thresholds thresholds = kDefaults;
};

void runCases(const std::vector<Case>& cases) {
  ScopedClock clock(kNow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to the case, so each case's sign is undone before the next.
    ScopedOverride reboot(status::isRebootRequired, RebootSign(c.rebootFile));
    // A fresh record each case, so no edit leaks into the next.
    status::Status s = healthy();
    // A reference into s: edits to the entry are seen through s too, which Judge also receives.
    status::KernelStatus& k = s.Kernels->front();
    c.change(s, k);
    // The wording is made after the edit and at the held clock, as a run would make it.
    Verdict v = Judge(s, k, c.thresholds, WordingOf(s, k, clockNow()));
    EXPECT_EQ(v.state, c.want);
    EXPECT_EQ(v.reasons, c.reasons);
  }
}

void patch(status::KernelStatus& k, const char* state) { k.Hotmend.PatchState = state; }

// Bad patch states are CRITICAL, in-progress ones WARNING, and unknown names, including a case
// variant and the empty name, WARNING with the name quoted. The recommendation appears for an
// applied patch with the reboot file but not for nothing-to-apply; a required restart is CRITICAL
// and adds no recommendation.
TEST(JudgeTest, PatchAndRestart) {
  const char* lockup =
      "patch state: detected a crash last time the hotmend kernel module was applied, check "
      "system logs with `journalctl -f -u quib.orvana-hotmend.orvana-hotmendd`";
  // The state named unknown is a known bad state, not an unknown name.
  runCases({
      {"applied, no reboot-required file", [](auto&, auto&) {}, false, State::OK, {}},
      {"applied, reboot-required file",
       [](auto&, auto&) {},
       true,
       State::OK,
       {{State::OK, "restart recommended"}}},
      {"nothing to apply: nothing to recommend",
       [](auto&, auto& k) { patch(k, "nothing-to-apply"); },
       true,
       State::OK,
       {}},
      {"kernel upgraded",
       [](auto&, auto& k) { patch(k, "kernel-upgraded"); },
       false,
       State::OK,
       {}},
      {"apply failed",
       [](auto&, auto& k) { patch(k, "apply-failed"); },
       false,
       State::CRITICAL,
       {{State::CRITICAL, lockup}}},
      {"applied with bug",
       [](auto&, auto& k) { patch(k, "applied-with-bug"); },
       false,
       State::CRITICAL,
       {{State::CRITICAL, "patch state: hotmend kernel module inserted but kernel bug detected"}}},
      {"unknown is a problem state",
       [](auto&, auto& k) { patch(k, "unknown"); },
       false,
       State::CRITICAL,
       {{State::CRITICAL,
         "patch state: unknown error occurred, please check system logs with `journalctl -f -u "
         "quib.orvana-hotmend.orvana-hotmendd`"}}},
      {"no confirmation",
       [](auto&, auto& k) { patch(k, "no-confirmation"); },
       false,
       State::CRITICAL,
       {{State::CRITICAL,
         "patch state: failed to confirm that the hotmend kernel module was applied "
         "successfully"}}},
      {"patch state requires the restart",
       [](auto&, auto& k) { patch(k, "kernel-upgrade-required"); },
       true,
       State::CRITICAL,
       {{State::CRITICAL,
         "restart required: kernel 5.15.0-91-generic contains a vulnerability that cannot be "
         "hotmended, please upgrade and reboot"}}},
      {"end of life decides before the applied patch",
       [](auto&, auto& k) { k.Supported = "kernel-end-of-life"; },
       true,
       State::CRITICAL,
       {{State::CRITICAL, "restart required: kernel is no longer covered by Hotmend"}}},
      {"coverage ended, with its date",
       [](auto&, auto& k) {
         // kernel-upgrade-required as the support state, with a date: the support finding names
         // the date.
         k.Supported = "kernel-upgrade-required";
         k.SruDate = "2024-04-30";
         // With nothing-to-apply the patch adds nothing, leaving the one support finding.
         patch(k, "nothing-to-apply");
       },
       false,
       State::CRITICAL,
       {{State::CRITICAL,
         "restart required: Hotmend coverage ended 2024-04-30; please upgrade the kernel and "
         "reboot"}}},
      {"support and patch state both",
       [](auto&, auto& k) {
         // Support and patch both call for the restart: support decides, so its finding comes
         // first as "restart required" and the patch's keeps the "patch state" label.
         k.Supported = "kernel-end-of-life";
         patch(k, "kernel-upgrade-required");
       },
       false,
       State::CRITICAL,
       {{State::CRITICAL, "restart required: kernel is no longer covered by Hotmend"},
        {State::CRITICAL,
         "patch state: kernel 5.15.0-91-generic contains a vulnerability that cannot be "
         "hotmended, please upgrade and reboot"}}},
      {"downloaded, not inserted",
       [](auto&, auto& k) { patch(k, "unapplied"); },
       false,
       State::WARNING,
       {{State::WARNING,
         "patch state: hotmends are downloaded, but the kernel module is not yet inserted"}}},
      {"applying",
       [](auto&, auto& k) { patch(k, "applying"); },
       false,
       State::WARNING,
       {{State::WARNING, "patch state: patching the kernel"}}},
      {"a state name not known",
       [](auto&, auto& k) { patch(k, "Applied"); },
       false,
       State::WARNING,
       {{State::WARNING, "unknown patch state \"Applied\""}}},
      {"an empty state name",
       [](auto&, auto& k) { patch(k, ""); },
       false,
       State::WARNING,
       {{State::WARNING, "unknown patch state \"\""}}},
  });
}

// Comparisons are strict: 2025-02-27T12:00:00Z, exactly 48h before kNow, is only a warning, one
// second earlier is critical, and exactly 6h before is OK. More than 5m ahead warns of skew,
// exactly 5m does not; offsets are compared as instants, so 06:30-06:00 is 12:30Z, 30 minutes
// ahead. Dates centuries away saturate and read as a long while.
TEST(JudgeTest, LastCheck) {
  // Builds an edit that sets the last check to the given literal.
  auto last = [](const char* t) {
    return [t](status::Status& s, status::KernelStatus&) { s.LastCheck = at(t); };
  };
  runCases({
      {"never set",
       [](auto& s, auto&) { s.LastCheck = status::TimePoint(); },
       false,
       State::CRITICAL,
       {{State::CRITICAL, "last check never"}}},
      {"three days ago",
       last("2025-02-26T12:00:00Z"),
       false,
       State::CRITICAL,
       {{State::CRITICAL, "last check 3 days ago, older than 2d"}}},
      {"just past the critical threshold",
       last("2025-02-27T11:59:59Z"),
       false,
       State::CRITICAL,
       {{State::CRITICAL, "last check 2 days ago, older than 2d"}}},
      {"at the critical threshold is only a warning",
       last("2025-02-27T12:00:00Z"),
       false,
       State::WARNING,
       {{State::WARNING, "last check 2 days ago, older than 6h"}}},
      {"seven hours ago",
       last("2025-03-01T05:00:00Z"),
       false,
       State::WARNING,
       {{State::WARNING, "last check 7 hours ago, older than 6h"}}},
      {"at the warning threshold", last("2025-03-01T06:00:00Z"), false, State::OK, {}},
      {"ten minutes ahead",
       last("2025-03-01T12:10:00+00:00"),
       false,
       State::WARNING,
       {{State::WARNING,
         "last check 10 minutes from now, more than 5m ahead: is the clock right?"}}},
      {"five minutes ahead is no skew", last("2025-03-01T12:05:00Z"), false, State::OK, {}},
      {"another offset, the same instant",
       last("2025-03-01T06:30:00-06:00"),
       false,
       State::WARNING,
       {{State::WARNING,
         "last check 30 minutes from now, more than 5m ahead: is the clock right?"}}},
      {"thresholds of the command line",
       last("2025-03-01T11:15:00Z"),
       false,
       State::WARNING,
       {{State::WARNING, "last check 45 minutes ago, older than 30m"}},
       Thresholds{std::chrono::minutes(30), std::chrono::hours(1)}},
      {"beyond the critical one of the command line",
       last("2025-03-01T10:00:00Z"),
       false,
       State::CRITICAL,
       {{State::CRITICAL, "last check 2 hours ago, older than 1h"}},
       Thresholds{std::chrono::minutes(30), std::chrono::hours(1)}},
      {"centuries ago",
       last("1500-01-01T00:00:00Z"),
       false,
       State::CRITICAL,
       {{State::CRITICAL, "last check a long while ago, older than 2d"}}},
      {"centuries ahead",
       last("2900-01-01T00:00:00Z"),
       false,
       State::WARNING,
       {{State::WARNING,
         "last check a long while from now, more than 5m ahead: is the clock right?"}}},
  });
}

// A failed check-in warns with its info on one line, needs-check is fine, and an unknown check
// state warns quoted. Unsupported and unknown support warn with their message; any other text, the
// empty one included, warns as unknown. A supported kernel warns for a date within two months or
// already past, not for a later one or one such as 2025-4-01 that does not read.
TEST(JudgeTest, CheckInAndSupport) {
  // Builds an edit that sets the support state and its coverage date, empty by default.
  auto support = [](const char* kss, const char* date = "") {
    return [kss, date](status::Status&, status::KernelStatus& k) {
      k.Supported = kss;
      k.SruDate = date;
    };
  };
  // The support words for both the unknown state and unrecognised ones.
  const char* contact = "unable to determine kernel support status; please contact Orvana support";
  runCases({
      {"check failed, its info on one line",
       [](auto&, auto& k) {
         k.Hotmend.CheckState = "check-failed";
         // "\r\n" becomes one space and '|' becomes '/'; the trailing newline leaves nothing
         // behind.
         k.Hotmend.CheckInfo = "connection refused\r\nretry | later\n";
       },
       false,
       State::WARNING,
       {{State::WARNING, "server check-in: failed: connection refused retry / later"}}},
      {"check failed without info",
       [](auto&, auto& k) { k.Hotmend.CheckState = "check-failed"; },
       false,
       State::WARNING,
       {{State::WARNING, "server check-in: failed:"}}},
      {"needs a check",
       [](auto&, auto& k) { k.Hotmend.CheckState = "needs-check"; },
       false,
       State::OK,
       {}},
      {"a check state not known",
       [](auto&, auto& k) { k.Hotmend.CheckState = "pending"; },
       false,
       State::WARNING,
       {{State::WARNING, "unknown check state \"pending\""}}},
      {"unsupported",
       support("unsupported"),
       false,
       State::WARNING,
       {{State::WARNING, "kernel state: kernel is not covered by Hotmend"}}},
      {"unknown",
       support("unknown"),
       false,
       State::WARNING,
       {{State::WARNING, std::string("kernel state: ") + contact}}},
      {"no support state",
       support(""),
       false,
       State::WARNING,
       {{State::WARNING, std::string("unknown kernel support state \"\": ") + contact}}},
      {"any other text",
       support("Supported"),
       false,
       State::WARNING,
       {{State::WARNING, std::string("unknown kernel support state \"Supported\": ") + contact}}},
      {"coverage ends within two months",
       support("supported", "2025-04-01"),
       false,
       State::WARNING,
       {{State::WARNING,
         "kernel state: kernel 5.15.0-91-generic is covered by Hotmend until 2025-04-01, please "
         "install available kernel updates and reboot before then"}}},
      {"coverage ended but still supported",
       support("supported", "2025-02-01"),
       false,
       State::WARNING,
       {{State::WARNING,
         "kernel state: kernel 5.15.0-91-generic is covered by Hotmend until 2025-02-01, please "
         "install available kernel updates and reboot before then"}}},
      {"coverage ends later", support("supported", "2025-06-01"), false, State::OK, {}},
      {"a date that does not read", support("supported", "2025-4-01"), false, State::OK, {}},
  });
}

// Reasons come worst first and, within a state, in rule order: the last-check warning precedes the
// check-in one because Judge judges the last check first. The OK recommendation sorts last, and
// the state is that of the worst reason.
TEST(JudgeTest, WorstWinsAndReasonsComeWorstFirst) {
  runCases({
      {"three findings",
       [](status::Status& s, status::KernelStatus& k) {
         // Three rules fire: a bad patch state, a failed check-in, and an old last check.
         k.Hotmend.CheckState = "check-failed";
         k.Hotmend.CheckInfo = "timeout";
         patch(k, "signature-verification-failed");
         // 04:00Z is 8 hours before kNow, past the 6h warning but within 48h.
         s.LastCheck = at("2025-03-01T04:00:00Z");
       },
       true,
       State::CRITICAL,
       {{State::CRITICAL,
         "patch state: failed to verify the signature of the hotmend kernel module"},
        {State::WARNING, "last check 8 hours ago, older than 6h"},
        {State::WARNING, "server check-in: failed: timeout"}}},
      {"warnings and the recommendation",
       [](status::Status&, status::KernelStatus& k) { k.Supported = "unsupported"; },
       true,
       State::WARNING,
       {{State::WARNING, "kernel state: kernel is not covered by Hotmend"},
        {State::OK, "restart recommended"}}},
      {"a kernel name that would break the output",
       [](status::Status&, status::KernelStatus& k) {
         // A bar and a newline in the kernel name show as '/' and a space in the restart reason.
         k.Kernel = "6.1|x\nnext";
         patch(k, "kernel-upgrade-required");
       },
       false,
       State::CRITICAL,
       {{State::CRITICAL,
         "restart required: kernel 6.1/x next contains a vulnerability that cannot be hotmended, "
         "please upgrade and reboot"}}},
  });
}

}  // namespace
}  // namespace hotmend::monitor
