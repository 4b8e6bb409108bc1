#include "status/time_point.h"

namespace hotmend::status {

Result<TimePoint> ParseRFC3339(std::string_view) { return Fail(Error("not built yet")); }
std::string FormatRFC3339(const TimePoint&) { return ""; }
SystemTime ToSystemTime(const TimePoint&) { return SystemTime::min(); }
TimePoint FromSystemTime(SystemTime) { return TimePoint{}; }

}  // namespace hotmend::status
