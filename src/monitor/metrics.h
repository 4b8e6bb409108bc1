// The metrics mode: the status as Prometheus metrics in the text exposition format 0.0.4, for
// node_exporter's textfile collector or any agent that reads that format.
#pragma once

#include <cstddef>
#include <string>

#include "monitor/reading.h"

namespace hotmend::monitor {

// The metrics of a reading without failure, judged at hotmend::clockNow(): orvana_hotmend_up 1,
// whether the machine is enabled, and, with a status, the series of its kernel entry.
std::string Metrics(const Reading& r);

// orvana_hotmend_up 0 alone, for a status that cannot be had: the fleet then shows an outage
// rather than stale numbers.
std::string DownMetrics();

// The most bytes of a label value before it is escaped: a daemon's long text would otherwise make
// every series of the scrape as long, and collectors refuse long labels.
inline constexpr size_t kLabelValueMax = 256;

// A label value as the format writes it: cut to kLabelValueMax bytes (on a character boundary,
// with the count of what was left out), then backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);

}  // namespace hotmend::monitor
