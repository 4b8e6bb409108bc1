// An instant with the zone offset it was written with, as the daemon's RFC 3339 texts carry it.
#pragma once

#include <cstdint>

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

}  // namespace hotmend::status
