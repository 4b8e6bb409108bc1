/*
 * Turns the daemon's view of the machine's kernel entry into a verdict. Judge runs its rules in a
 * fixed order, and each rule that fires adds a state and a one-line text to Findings; verdict()
 * then orders them worst first and takes the worst state. The report's words come from WordingOf,
 * so reasons and summary say the same thing.
 */
#include "monitor/health.h"

#include <algorithm>

#include <fmt/format.h>

#include "monitor/check_kind.h"
#include "monitor/duration.h"
#include "monitor/text.h"
#include "report/format.h"
#include "status/kernel_support.h"
#include "status/restart.h"
#include "status/time_point.h"
#include "util/quote.h"

namespace hotmend::monitor {

namespace {

using report::PatchKind;
using status::Restart;
using status::RestartCause;

class Findings {
 public:
  // Every text, the daemon's words included, is flattened here by OneLine.
  void add(State s, std::string text) { reasons_.push_back({s, OneLine(text)}); }

  // Rvalue-qualified: it moves the reasons out, so it is called once, on a Findings no longer
  // needed.
  Verdict verdict() && {
    Verdict v;
    // Stable, so reasons of one state keep the order the rules added them; the sort is by the
    // State enum's numeric value, highest first.
    std::stable_sort(reasons_.begin(), reasons_.end(), [](const Reason& a, const Reason& b) {
      return static_cast<int>(a.state) > static_cast<int>(b.state);
    });
    // Starts from OK, so no findings means OK.
    for (const Reason& r : reasons_) v.state = Worse(v.state, r.state);
    v.reasons = std::move(reasons_);
    return v;
  }

 private:
  std::vector<Reason> reasons_;
};

void judgeLastCheck(Findings& f, const status::TimePoint& lastCheck, const std::string& phrase,
                    const Thresholds& t, SystemTime now) {
  // No last check at all is critical; the phrase is then "never", from WordingOf.
  if (lastCheck.IsZero()) {
    f.add(State::CRITICAL, "last check " + phrase);
    return;
  }
  SystemTime at = status::ToSystemTime(lastCheck);
  // Compared as instants, so that a time beyond the clock's span saturates instead of wrapping.
  if (at < now - t.lastCheckCritical) {
    // Strict comparisons: with the defaults a check exactly 48h old is only a warning, and one
    // exactly 6h old raises nothing.
    f.add(State::CRITICAL,
          fmt::format("last check {}, older than {}", phrase, DurationText(t.lastCheckCritical)));
  } else if (at < now - t.lastCheckWarning) {
    f.add(State::WARNING,
          fmt::format("last check {}, older than {}", phrase, DurationText(t.lastCheckWarning)));
  } else if (at > now + kClockSkew) {
    // More than kClockSkew ahead, not equal to it: 12:05 against 12:00 raises nothing.
    f.add(State::WARNING, fmt::format("last check {}, more than {} ahead: is the clock right?",
                                      phrase, DurationText(kClockSkew)));
  }
}

}  // namespace

Wording WordingOf(const status::Status& s, const status::KernelStatus& k, SystemTime now) {
  return {report::WordPatchState(k.Hotmend.PatchState, k.Kernel),
          status::SupportWords(k.Supported, k.SruDate, k.Kernel),
          // The report's phrase for no time at all, "a long while ago", reads as a time.
          s.LastCheck.IsZero() ? std::string("never") : report::RelativePhrase(s.LastCheck, now)};
}

Verdict Judge(const status::Status& s, const status::KernelStatus& k, const Thresholds& t,
              const Wording& w) {
  const SystemTime now = clockNow();
  Findings f;
  const status::HotmendStatus& patch = k.Hotmend;
  const PatchKind patchKind = w.patch.kind;

  // A restart is required: by the support state first, as the kernel-upgrade-required command
  // decides; the patch state's own finding then stands for its restart.
  const RestartCause cause = status::RestartCauseOf(k);
  const Restart restart = status::RestartNeed(cause);
  const bool bySupport = status::RestartBySupport(cause);
  // When the patch state is the cause, its bad-state finding is worded as the restart requirement;
  // when support is the cause, the patch finding keeps the "patch state" label and follows.
  const bool patchRestart = cause == RestartCause::unpatchable;
  if (bySupport) {
    f.add(State::CRITICAL, fmt::format("restart required: {}", w.support));
  }
  if (patchKind == PatchKind::bad) {
    f.add(State::CRITICAL,
          fmt::format("{}: {}", patchRestart ? "restart required" : "patch state", w.patch.words));
  }

  judgeLastCheck(f, s.LastCheck, w.lastCheck, t, now);

  const CheckKind checkKind = CheckKindOf(patch.CheckState);
  if (checkKind == CheckKind::failed) {
    f.add(State::WARNING, fmt::format("server check-in: {}: {}",
                                      report::CheckStateWord(patch.CheckState), patch.CheckInfo));
  } else if (checkKind == CheckKind::unknown) {
    f.add(State::WARNING, fmt::format("unknown check state {}", Quote(patch.CheckState)));
  }

  if (patchKind == PatchKind::inProgress) {
    f.add(State::WARNING, fmt::format("patch state: {}", w.patch.words));
  } else if (patchKind == PatchKind::unknown) {
    f.add(State::WARNING, fmt::format("unknown patch state {}", Quote(patch.PatchState)));
  }

  // A supported kernel warns only when CoverageEndsSoon holds, which the tests show for a date
  // already past as well; a date that does not read gives nothing.
  if (k.Supported == "supported") {
    if (status::CoverageEndsSoon(k.SruDate)) {
      f.add(State::WARNING, fmt::format("kernel state: {}", w.support));
    }
  } else if (k.Supported == "unsupported" || k.Supported == "unknown") {
    f.add(State::WARNING, fmt::format("kernel state: {}", w.support));
  } else if (!bySupport) {
    f.add(State::WARNING,
          fmt::format("unknown kernel support state {}: {}", Quote(k.Supported), w.support));
  }

  // Added as OK, so it shows in the output without raising the state.
  if (restart == Restart::recommended && status::isRebootRequired()) {
    f.add(State::OK, "restart recommended");
  }
  return std::move(f).verdict();
}

}  // namespace hotmend::monitor
