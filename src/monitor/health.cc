#include "monitor/health.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "monitor/duration.h"
#include "monitor/text.h"
#include "report/format.h"
#include "status/kernel_support.h"
#include "status/time_point.h"
#include "util/clock.h"
#include "util/quote.h"

namespace hotmend::monitor {

namespace {

bool rebootRequiredFileExists() {
  struct stat st;
  return ::stat("/var/run/reboot-required", &st) == 0;
}

bool restartBySupport(const status::KernelStatus& k) {
  return k.Supported == "kernel-end-of-life" || k.Supported == "kernel-upgrade-required";
}

class Findings {
 public:
  void add(State s, std::string text) { reasons_.push_back({s, OneLine(text)}); }

  Verdict verdict() && {
    Verdict v;
    std::stable_sort(reasons_.begin(), reasons_.end(), [](const Reason& a, const Reason& b) {
      return static_cast<int>(a.state) > static_cast<int>(b.state);
    });
    for (const Reason& r : reasons_) v.state = Worse(v.state, r.state);
    v.reasons = std::move(reasons_);
    return v;
  }

 private:
  std::vector<Reason> reasons_;
};

void judgeLastCheck(Findings& f, const status::TimePoint& lastCheck, const Thresholds& t,
                    SystemTime now) {
  if (lastCheck.IsZero()) {
    f.add(State::CRITICAL, "last check: never");
    return;
  }
  SystemTime at = status::ToSystemTime(lastCheck);
  std::string phrase = report::RelativePhrase(lastCheck, now);
  // Compared as instants, so that a time beyond the clock's span saturates instead of wrapping.
  if (at < now - t.lastCheckCritical) {
    f.add(State::CRITICAL,
          fmt::format("last check {}, older than {}", phrase, DurationText(t.lastCheckCritical)));
  } else if (at < now - t.lastCheckWarning) {
    f.add(State::WARNING,
          fmt::format("last check {}, older than {}", phrase, DurationText(t.lastCheckWarning)));
  } else if (at > now + kClockSkew) {
    f.add(State::WARNING, fmt::format("last check {}, more than {} ahead: is the clock right?",
                                      phrase, DurationText(kClockSkew)));
  }
}

}  // namespace

std::function<bool()> isRebootRequired = rebootRequiredFileExists;

Restart RestartNeed(const status::KernelStatus& k) {
  if (restartBySupport(k)) return Restart::required;
  if (k.Hotmend.PatchState == "kernel-upgrade-required") return Restart::required;
  if (k.Hotmend.PatchState == "applied") return Restart::recommended;
  return Restart::none;
}

Verdict Judge(const status::Status& s, const status::KernelStatus& k, const Thresholds& t) {
  const SystemTime now = clockNow();
  Findings f;
  const status::HotmendStatus& patch = k.Hotmend;
  auto [patchWords, unknownPatch] = report::FormatPatchState(patch.PatchState, k.Kernel);
  const Mark patchMark = unknownPatch ? Mark::none : MarkOf(patchWords);
  const std::string support = status::ResolveToOrvanaMessage(k.Supported, k.SruDate, k.Kernel);

  // A restart is required: by the support state first, as the kernel-upgrade-required command
  // decides; the patch state's own finding then stands for its restart.
  const Restart restart = RestartNeed(k);
  const bool patchRestart = restart == Restart::required && !restartBySupport(k);
  if (restart == Restart::required && !patchRestart) {
    f.add(State::CRITICAL, fmt::format("restart required: {}", WithoutMark(support)));
  }
  if (patchMark == Mark::problem) {
    f.add(State::CRITICAL, fmt::format("{}: {}", patchRestart ? "restart required" : "patch state",
                                       WithoutMark(patchWords)));
  }

  judgeLastCheck(f, s.LastCheck, t, now);

  if (patch.CheckState == "check-failed") {
    f.add(State::WARNING, fmt::format("server check-in: {}: {}",
                                      report::CheckStateWord(patch.CheckState), patch.CheckInfo));
  } else if (!report::checkState.contains(patch.CheckState)) {
    f.add(State::WARNING, fmt::format("unknown check state {}", Quote(patch.CheckState)));
  }

  if (patchMark == Mark::progress) {
    f.add(State::WARNING, fmt::format("patch state: {}", WithoutMark(patchWords)));
  } else if (unknownPatch) {
    f.add(State::WARNING, fmt::format("unknown patch state {}", Quote(patch.PatchState)));
  }

  if (k.Supported == "supported") {
    if (status::CoverageEndsSoon(k.SruDate)) {
      f.add(State::WARNING, fmt::format("kernel state: {}", WithoutMark(support)));
    }
  } else if (k.Supported == "unsupported" || k.Supported == "unknown") {
    f.add(State::WARNING, fmt::format("kernel state: {}", WithoutMark(support)));
  } else if (!restartBySupport(k)) {
    f.add(State::WARNING, fmt::format("unknown kernel support state {}: {}", Quote(k.Supported),
                                      WithoutMark(support)));
  }

  if (restart == Restart::recommended && isRebootRequired()) {
    f.add(State::OK, "restart recommended");
  }
  return std::move(f).verdict();
}

}  // namespace hotmend::monitor
