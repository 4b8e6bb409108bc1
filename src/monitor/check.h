// The check mode: the monitoring plugin's output for what the daemon told.
#pragma once

#include <cstddef>
#include <string>

#include "monitor/health.h"
#include "monitor/options.h"
#include "monitor/reading.h"
#include "monitor/state.h"

namespace hotmend::monitor {

struct PluginOutput {
  State state;
  std::string text;  // every line with its line end
};

// The most bytes of a line of the plugin output, its line end included: a longer summary or
// reason is cut (on a character boundary, with the count of what was left out), as a refusal's
// message is, so that no daemon's text makes a line that the engines cut or choke on.
inline constexpr size_t kCheckLineMax = 4096;

// "HOTMEND <STATE> - <summary>" and a line end, within kCheckLineMax.
std::string FirstLine(State s, std::string_view summary);

// The client's message for a failure, on one line; a refusal without a message is said so.
std::string FailureText(const Error& err);

// The plugin output for a reading, judged at hotmend::clockNow() with the options' thresholds.
PluginOutput CheckOutput(const Reading& r, const Options& o);

// The summary line's judged part: the kernel, the patch state in words, the patch version and
// the last check, as w words them.
std::string Summary(const status::KernelStatus& kernel, const Wording& w);

// The performance data: the last check's age with both thresholds, the counts of fixes, of
// unpatched fixes and of withheld CVEs, and the days of coverage left when the date reads.
std::string Perfdata(const status::Status& s, const status::KernelStatus& kernel,
                     const Thresholds& t);

}  // namespace hotmend::monitor
