// Times as the reports show them: relative to now, and as a full timestamp.
#pragma once

#include <string>

#include "status/time_point.h"
#include "util/clock.h"

namespace hotmend::report {

// "now", "15 minutes ago", "3 hours from now", "a long while ago", ... for t seen from now. The
// distance saturates, so a time that was never set is "a long while ago".
std::string RelativePhrase(const status::TimePoint& t, SystemTime now);

// "2024-05-01 10:20:30.5 +0200 CEST": the time in the offset it was written with, the fraction
// only when there is one, then the offset and the zone's abbreviation. A time written with "Z" is
// "+0000 UTC"; an offset that is the local zone's at that instant gets the local abbreviation
// (TZ is honoured); any other offset is written again in its place.
std::string TimestampText(const status::TimePoint& t);

}  // namespace hotmend::report
