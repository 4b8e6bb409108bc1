/*
 * Builds the monitoring plugin's output: a state, a first line of the form "HOTMEND <STATE> -
 * ...", and then one line per reason. CheckOutput handles a failure first and a machine that is
 * not enabled second. Only after both does it word and judge the daemon's status at clockNow().
 * lineOf keeps every line within kCheckLineMax bytes, counting the line end.
 */
#include "monitor/check.h"

#include <fmt/format.h>

#include "monitor/counts.h"
#include "monitor/text.h"
#include "report/format.h"
#include "status/time_point.h"
#include "util/clock.h"
#include "util/text.h"

namespace hotmend::monitor {

namespace {

// line (which its line end follows) and text after it, cut so that the two and the line end
// hold at most kCheckLineMax bytes.
std::string lineOf(std::string line, std::string_view text, std::string_view after = {}) {
  // The room left for text is the limit minus the prefix, the suffix and the newline; std::min
  // clamps it to zero when those alone exceed the limit. A 20-byte prefix with no suffix leaves
  // 4096 - 21 = 4075 bytes.
  size_t room = kCheckLineMax - std::min(kCheckLineMax, line.size() + after.size() + 1);
  line += CutToFit(text, room);
  line.append(after).append("\n");
  return line;
}

}  // namespace

std::string FirstLine(State s, std::string_view summary) {
  return lineOf(fmt::format("HOTMEND {} - ", StateName(s)), summary);
}

std::string FailureText(const Error& err) {
  std::string text = OneLine(err.message());
  // A refusal whose body was empty.
  if (text.empty()) return "the daemon refused with no message";
  return text;
}

std::string Summary(const status::KernelStatus& kernel, const Wording& w) {
  std::string out = fmt::format("kernel {}: {}", kernel.Kernel, w.patch.words);
  if (!kernel.Hotmend.Version.empty()) out += ", patch version " + kernel.Hotmend.Version;
  out += ", last check " + w.lastCheck;
  return OneLine(out);
}

std::string Perfdata(const status::Status& s, const status::KernelStatus& kernel,
                     const Thresholds& t) {
  const SystemTime now = clockNow();
  std::string age = "U";
  if (!s.LastCheck.IsZero()) {
    // Seconds from the whole-second instants, so that no clock span is involved.
    int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    age = fmt::format("{}s", nowSeconds - s.LastCheck.unixSeconds);
  }
  std::string out = fmt::format("'last_check_age'={};{};{}", age, t.lastCheckWarning.count(),
                                t.lastCheckCritical.count());
  out += fmt::format(" 'fixes'={};;;0", FixCount(kernel));
  out += fmt::format(" 'unpatched_fixes'={};;;0", UnpatchedFixCount(kernel));
  out += fmt::format(" 'withheld_cves'={};;;0", WithheldCVECount(s));
  // The coverage field is added only when CoverageDaysLeft yields a value.
  if (std::optional<int64_t> days = CoverageDaysLeft(kernel, now)) {
    out += fmt::format(" 'coverage_days_left'={}", *days);
  }
  return out;
}

PluginOutput CheckOutput(const Reading& r, const Options& o) {
  if (r.failure != State::OK) {
    return {r.failure, FirstLine(r.failure, FailureText(r.error))};
  }
  if (!r.enabled) {
    return {o.notEnabled, FirstLine(o.notEnabled, "machine not enabled for hotmending")};
  }
  const status::Status& s = *r.status;
  const status::KernelStatus& kernel = *r.kernel();
  Thresholds t{o.lastCheckWarning, o.lastCheckCritical};
  const Wording w = WordingOf(s, kernel, clockNow());
  Verdict v = Judge(s, kernel, t, w);
  // The perfdata is passed as the suffix, so on an overlong line the summary is cut and the
  // perfdata stays whole.
  std::string text = lineOf(fmt::format("HOTMEND {} - ", StateName(v.state)), Summary(kernel, w),
                            " | " + Perfdata(s, kernel, t));
  // Each reason gets its own line, prefixed with that reason's state and cut to the same limit.
  for (const Reason& reason : v.reasons) {
    text += lineOf(fmt::format("{}: ", StateName(reason.state)), reason.text);
  }
  return {v.state, std::move(text)};
}

}  // namespace hotmend::monitor
