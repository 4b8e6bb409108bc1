/*
 * Renders a daemon reading as Prometheus text exposition. Metrics builds the output in one
 * Exposition, one gauge family after another, so the order of the calls below is the order of the
 * text. DownMetrics writes only the up family. Each family's name, HELP and TYPE lines come first,
 * then its samples. State sets list the known names sorted and mark the current one, so a scrape
 * always shows the same series and an unexpected value still shows up.
 */
#include "monitor/metrics.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "monitor/check_kind.h"
#include "monitor/counts.h"
#include "monitor/health.h"
#include "monitor/text.h"
#include "report/format.h"
#include "status/kernel_support.h"
#include "status/restart.h"
#include "status/time_point.h"
#include "util/clock.h"

namespace hotmend::monitor {

namespace {

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

// Writes metric families: each name once, with its HELP and TYPE lines before its samples.
class Exposition {
 public:
  // Opens a family and remembers its name for the samples that follow, so gauge must be called
  // before any sample of that family. The name is kept as a view, so it must outlive those
  // samples; every caller here passes a string literal.
  void gauge(std::string_view name, std::string_view help) {
    fmt::format_to(std::back_inserter(out_), "# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
    name_ = name;
  }
  // Writes one line, name{k="v",...} value. Only the values pass through EscapeLabelValue; the
  // keys are written as given. With no labels the braces are left out.
  void sample(std::string_view value, const Labels& labels = {}) {
    out_ += name_;
    if (!labels.empty()) {
      out_ += '{';
      for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out_ += ',';
        fmt::format_to(std::back_inserter(out_), "{}=\"{}\"", labels[i].first,
                       EscapeLabelValue(labels[i].second));
      }
      out_ += '}';
    }
    out_ += ' ';
    out_ += value;
    out_ += '\n';
  }
  // Integer samples are written in decimal with no fraction, e.g. 2 becomes "orvana_hotmend_fixes
  // 2".
  void sample(int64_t value, const Labels& labels = {}) { sample(std::to_string(value), labels); }
  void flag(bool value) { sample(value ? "1" : "0"); }

  // A state set: one series per known state, 1 for the current one; a current state that the set
  // lacks gets a series of its own.
  void stateSet(std::string_view name, std::string_view help, std::vector<std::string_view> known,
                std::string_view current, std::string_view label = "state") {
    gauge(name, help);
    // Sorting the copy fixes the order of the series whatever order the caller's list has, e.g.
    // the kinds come out as bad, good, in-progress, unknown.
    std::sort(known.begin(), known.end());
    for (std::string_view state : known) sample(state == current ? "1" : "0", {{label, state}});
    // A current value outside the set, such as "weird", gets one extra series at 1 after the
    // sorted ones, and all the known ones stay at 0.
    if (std::find(known.begin(), known.end(), current) == known.end()) {
      sample("1", {{label, current}});
    }
  }

  // Callable only on an rvalue, so the buffer is moved out and not copied once the text is done.
  std::string take() && { return std::move(out_); }

 private:
  std::string out_;
  // Name of the family that is open, used by every sample until the next gauge call.
  std::string_view name_;
};

// Seconds since the epoch, with the fraction only when there is one.
std::string timestamp(const status::TimePoint& t) {
  int64_t seconds = t.unixSeconds;
  int64_t nanos = t.nanos;
  // A whole second keeps its integer form, so the epoch prints as "0" and not as "0.0".
  if (nanos == 0) return std::to_string(seconds);
  std::string sign;
  if (seconds < 0) {
    // -6 s and 0.5 s is -5.5 s.
    seconds = -(seconds + 1);
    // The fraction is counted up from the earlier whole second, e.g. -1 s with 999000000 ns
    // becomes 0 s with 1000000 ns and prints as -0.001.
    nanos = 1000000000 - nanos;
    sign = "-";
  }
  std::string fraction = fmt::format("{:09d}", nanos);
  // The fraction is padded to nine digits, then its trailing zeros are cut, so 250000000 ns prints
  // as ".25". It never ends up empty because nanos is not zero here.
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return fmt::format("{}{}.{}", sign, seconds, fraction);
}

// Collects the keys of a map in the map's iteration order; stateSet sorts them in any case.
template <class Map>
std::vector<std::string_view> keysOf(const Map& m) {
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : m) keys.push_back(key);
  return keys;
}

// The four patch kinds by their printed names, which form the known set of the patch_kind state
// set.
std::vector<std::string_view> patchKindNames() {
  std::vector<std::string_view> names;
  for (report::PatchKind k : {report::PatchKind::good, report::PatchKind::bad,
                              report::PatchKind::inProgress, report::PatchKind::unknown}) {
    names.push_back(report::PatchKindName(k));
  }
  return names;
}

std::vector<std::string_view> checkKindNames() {
  std::vector<std::string_view> names;
  for (CheckKind k : {CheckKind::good, CheckKind::failed, CheckKind::unknown}) {
    names.push_back(CheckKindName(k));
  }
  return names;
}

// The known set of the patch_state series is every name in report::patchState, the daemon's own
// state "unknown" included.
std::vector<std::string_view> patchStateNames() {
  std::vector<std::string_view> names;
  for (const report::PatchStateEntry& e : report::patchState) names.push_back(e.name);
  return names;
}

void upAndEnabled(Exposition& e, bool up, const bool* enabled) {
  e.gauge("orvana_hotmend_up", "Whether the live-patch daemon could be asked for the status.");
  e.flag(up);
  // A null enabled means no reading at all, as DownMetrics passes it, so the enabled family is
  // left out and not written as 0.
  if (!enabled) return;
  e.gauge("orvana_hotmend_enabled", "Whether the machine is enabled for live patching.");
  e.flag(*enabled);
}

void checkInterval(Exposition& e, std::optional<int64_t> seconds) {
  // The family is left out when the reading carries no interval, e.g. when no daemon setting could
  // be read.
  if (!seconds) return;
  e.gauge("orvana_hotmend_check_interval_seconds",
          "Time between the daemon's automatic check-ins with the service, from its setting "
          "check-interval; 0 where they are off.");
  e.sample(*seconds);
}

}  // namespace

// Escapes only backslash, double quote and line feed, in that order per character. Any other byte,
// a tab among them, is copied unchanged.
std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string DownMetrics() {
  Exposition e;
  upAndEnabled(e, false, nullptr);
  return std::move(e).take();
}

std::string Metrics(const Reading& r) {
  Exposition e;
  upAndEnabled(e, true, &r.enabled);
  checkInterval(e, r.checkInterval);
  const status::KernelStatus* kernel = r.kernel();
  // Without a kernel entry the output stops after up, enabled and the interval, with no info or
  // state series.
  if (!kernel) return std::move(e).take();
  const status::Status& s = *r.status;
  const status::HotmendStatus& patch = kernel->Hotmend;

  e.gauge("orvana_hotmend_info",
          "The machine's live-patch client and kernel entry, which every series describes.");
  // Label values come straight from the status, so an empty field gives an empty label, such as
  // tier="".
  e.sample("1", {{"client_version", s.ClientVersion},
                 {"kernel", kernel->Kernel},
                 {"patch_version", patch.Version},
                 {"tier", s.Tier},
                 {"client_mode", s.Mode},
                 {"architecture", s.Architecture}});

  e.stateSet("orvana_hotmend_patch_state",
             "Patch state of the kernel as the daemon reports it, its own state \"unknown\" (an "
             "error it could not name, of the bad kind) included: 1 for the current state, 0 for "
             "the others.",
             patchStateNames(), patch.PatchState);
  e.gauge("orvana_hotmend_patch_healthy", "Whether the patch state is a good one.");
  // The healthy flag and the kind series share this one classification, so they cannot disagree.
  const report::PatchKind kind = report::PatchKindOf(patch.PatchState);
  e.flag(kind == report::PatchKind::good);
  e.stateSet("orvana_hotmend_patch_kind",
             "Kind of the patch state, as the check judges it: good, bad (the daemon's state "
             "\"unknown\" among them), in-progress, or unknown for a state that this monitor does "
             "not know; 1 for the current kind, 0 for the others.",
             patchKindNames(), report::PatchKindName(kind), "kind");
  e.stateSet("orvana_hotmend_check_state",
             "Outcome of the last check-in with the service: 1 for the current state, 0 for the "
             "others.",
             keysOf(report::checkState), patch.CheckState);
  e.stateSet("orvana_hotmend_check_kind",
             "Kind of the check state, as the check judges it: good (checked, or due), failed, or "
             "unknown for a state not known; 1 for the current kind, 0 for the others.",
             checkKindNames(), CheckKindName(CheckKindOf(patch.CheckState)), "kind");

  // A zero time means the status never set it, and the family is left out rather than shown as the
  // epoch.
  if (!s.LastCheck.IsZero()) {
    e.gauge("orvana_hotmend_last_check_timestamp_seconds",
            "Time of the last check with the service, in seconds since the epoch.");
    e.sample(timestamp(s.LastCheck));
  }
  if (!s.BootTime.IsZero()) {
    e.gauge("orvana_hotmend_boot_timestamp_seconds",
            "Time the system was booted, in seconds since the epoch.");
    e.sample(timestamp(s.BootTime));
  }

  e.stateSet("orvana_hotmend_kernel_support",
             "Support state of the kernel at the service: 1 for the current state, 0 for the "
             "others.",
             {status::KernelSupportStates.begin(), status::KernelSupportStates.end()},
             kernel->Supported);
  // An empty or unparsable date gives no end time, so this family is left out. The ends_soon flag
  // below is still written, as 0.
  if (std::optional<int64_t> end = status::CoverageEnd(kernel->SruDate)) {
    e.gauge("orvana_hotmend_kernel_coverage_end_timestamp_seconds",
            "Time the live-patch coverage of the kernel ends, in seconds since the epoch.");
    e.sample(*end);
  }

  e.gauge("orvana_hotmend_kernel_coverage_ends_soon",
          "Whether the live-patch coverage of the kernel ends within two calendar months, or has "
          "ended.");
  e.flag(status::CoverageEndsSoon(kernel->SruDate));

  // The required and recommended flags are read from one Restart value, so at most one of them is
  // 1.
  status::Restart restart = status::RestartNeed(*kernel);
  e.gauge("orvana_hotmend_restart_required",
          "Whether a kernel upgrade and a restart are required.");
  e.flag(restart == status::Restart::required);
  e.gauge("orvana_hotmend_restart_recommended",
          "Whether patches are applied, so that a restart is recommended once a newer kernel is "
          "installed: 1 on every machine with applied patches; the check recommends the restart "
          "only where orvana_hotmend_reboot_required_file is 1 too.");
  e.flag(restart == status::Restart::recommended);
  e.gauge("orvana_hotmend_reboot_required_file",
          "Whether /var/run/reboot-required exists: a newer kernel waits for a restart.");
  e.flag(status::isRebootRequired());

  e.gauge("orvana_hotmend_fixes", "Number of fixes that the kernel's patch carries.");
  // The counts are cast to int64_t so that they use the integer overload of sample.
  e.sample(static_cast<int64_t>(FixCount(*kernel)));
  e.gauge("orvana_hotmend_unpatched_fixes", "Number of the patch's fixes that are not in effect.");
  e.sample(static_cast<int64_t>(UnpatchedFixCount(*kernel)));
  e.gauge("orvana_hotmend_withheld_cves", "Number of CVE fixes withheld from the machine.");
  e.sample(static_cast<int64_t>(WithheldCVECount(s)));
  return std::move(e).take();
}

}  // namespace hotmend::monitor
