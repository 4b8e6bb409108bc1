#include "report/time_text.h"

#include <time.h>

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "util/civil.h"

namespace hotmend::report {

namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

// The first row whose bound exceeds the distance words it; {0} is the distance in units, {1} the
// direction. A month is 30 days and a year 360.
struct Row {
  int64_t bound;
  const char* text;
  int64_t unit;
};
constexpr Row kRows[] = {
    {kSecond, "now", 1},
    {2 * kSecond, "1 second {1}", 1},
    {kMinute, "{0} seconds {1}", kSecond},
    {2 * kMinute, "1 minute {1}", 1},
    {kHour, "{0} minutes {1}", kMinute},
    {2 * kHour, "1 hour {1}", 1},
    {kDay, "{0} hours {1}", kHour},
    {2 * kDay, "1 day {1}", 1},
    {7 * kDay, "{0} days {1}", kDay},
    {14 * kDay, "1 week {1}", 1},
    {30 * kDay, "{0} weeks {1}", 7 * kDay},
    {60 * kDay, "1 month {1}", 1},
    {360 * kDay, "{0} months {1}", 30 * kDay},
    {540 * kDay, "1 year {1}", 1},
    {720 * kDay, "2 years {1}", 1},
    {13320 * kDay, "{0} years {1}", 360 * kDay},
    {kLargest, "a long while {1}", 1},
};

std::string offsetText(int32_t offsetSeconds) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  // Widened first: the most negative offset has no positive 32-bit counterpart.
  const int64_t off = offsetSeconds < 0 ? -int64_t{offsetSeconds} : offsetSeconds;
  return fmt::format("{}{:02}{:02}", sign, off / 3600, off / 60 % 60);
}

}  // namespace

std::string RelativePhrase(const status::TimePoint& t, SystemTime now) {
  // 128 bits hold any pair of instants; the distance then saturates at the largest count.
  const __int128 then = static_cast<__int128>(t.unixSeconds) * kSecond + t.nanos;
  __int128 diff = static_cast<__int128>(now.time_since_epoch().count()) - then;
  const char* label = "ago";
  if (diff < 0) {
    diff = -diff;
    label = "from now";
  }
  const int64_t d = diff > kLargest ? kLargest : static_cast<int64_t>(diff);
  const Row* row = &kRows[std::size(kRows) - 1];
  for (const Row& r : kRows) {
    if (r.bound > d) {
      row = &r;
      break;
    }
  }
  return fmt::format(fmt::runtime(row->text), d / row->unit, label);
}

std::string TimestampText(const status::TimePoint& t) {
  const int32_t offset = t.utc ? 0 : t.offsetSeconds;
  // In 128 bits, like the distance above: the offset may carry a time at either end of the 64-bit
  // range past it. The day count and the year still fit in 64 bits.
  const __int128 local = static_cast<__int128>(t.unixSeconds) + offset;
  const int64_t days = static_cast<int64_t>(local / 86400 - (local % 86400 < 0));
  const int64_t secs = static_cast<int64_t>(local - static_cast<__int128>(days) * 86400);
  const civil::Date date = civil::CivilFromDays(days);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", date.year, date.month,
                                date.day, secs / 3600, secs / 60 % 60, secs % 60);
  if (t.nanos != 0) {
    std::string fraction = fmt::format("{:09}", t.nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += ' ';
  out += offsetText(offset);
  out += ' ';
  if (t.utc) {
    out += "UTC";
    return out;
  }
  // tzset each time: localtime_r need not notice a changed TZ on its own.
  tzset();
  const time_t instant = static_cast<time_t>(t.unixSeconds);
  struct tm tm {};
  if (localtime_r(&instant, &tm) != nullptr && tm.tm_gmtoff == offset && tm.tm_zone != nullptr) {
    out += tm.tm_zone;
  } else {
    out += offsetText(offset);
  }
  return out;
}

}  // namespace hotmend::report
