// An instant with the zone offset it was written with, as the daemon's RFC 3339 texts carry it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/error.h"

namespace hotmend::status {

struct TimePoint {
  // Seconds since 1970-01-01T00:00:00Z and the fraction in nanoseconds (0..999999999).
  // The default is the zero instant, 0001-01-01T00:00:00Z: a time that was never set.
  int64_t unixSeconds = kZeroUnixSeconds;
  int32_t nanos = 0;
  // Offset east of UTC in seconds, as written in the text.
  int32_t offsetSeconds = 0;
  // Written with "Z" (rather than a numeric offset such as +00:00).
  bool utc = true;

  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  bool IsZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
  friend bool operator==(const TimePoint&, const TimePoint&) = default;
};

// Reads RFC 3339 text ("2024-05-01T10:20:30Z", "2024-04-28T08:00:00.5+02:00"), with or without a
// fraction of up to nine digits; "t" and "z" are accepted for "T" and "Z".
Result<TimePoint> ParseRFC3339(std::string_view text);

// RFC 3339 text in the offset the time point was written with: the fraction to nanoseconds without
// trailing zeros (none for whole seconds), "Z" for a zero offset however it was written ("Z",
// "+00:00", "-00:00"), else "+hh:mm". The way it was written stays in utc for the reports.
std::string FormatRFC3339(const TimePoint& t);

// The instant on the nanosecond clock. That clock spans only the years 1678 to 2262, so instants
// outside it (the zero instant among them) become SystemTime::min() or SystemTime::max().
SystemTime ToSystemTime(const TimePoint& t);

// A time point at instant t, written in UTC with "Z".
TimePoint FromSystemTime(SystemTime t);

}  // namespace hotmend::status
