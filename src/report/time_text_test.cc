/*
 * Tests of RelativePhrase and TimestampText against a fixed now, kNow. The relative phrase is
 * checked on both sides of every row bound, in both directions, and for instants so far apart that
 * the distance saturates. Timestamps are rendered under a TZ that ScopedTimeZone sets for one case
 * at a time, from parsed RFC 3339 texts and from fields set directly, including values at the ends
 * of their integer ranges.
 */
#include "report/time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "util/testing.h"

namespace hotmend::report {
namespace {

using std::chrono::nanoseconds;

// These are the same nanosecond units as the table in time_text.cc, so each case distance can sit
// exactly on a row bound or one nanosecond below it.
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// 2024-05-01T12:00:00Z
const SystemTime kNow = SystemTime(nanoseconds(int64_t{1714564800} * kSecond));

// Splits nanoseconds since the epoch into seconds rounded down and a non-negative fraction; for ns
// = -1, ns / kSecond is 0 and the remainder is negative, so unixSeconds = -1 and nanos =
// 999999999.
status::TimePoint at(SystemTime t) {
  const int64_t ns = t.time_since_epoch().count();
  status::TimePoint p;
  p.unixSeconds = ns / kSecond - (ns % kSecond < 0);
  p.nanos = static_cast<int32_t>(ns - p.unixSeconds * kSecond);
  p.utc = true;
  p.offsetSeconds = 0;
  return p;
}

// Each bound is tried at bound - 1, which keeps the earlier row, and at the bound itself, which
// moves to the next row; 720 days leaves the literal "2 years" row for "{0} years", where 720 /
// 360 still gives 2.
TEST(RelativePhrase, BoundsOfEveryRowBothWays) {
  struct Case {
    int64_t distance;
    const char* want;  // "%s" stands for the direction
  };
  const Case cases[] = {
      {0, "now"},
      {kSecond - 1, "now"},
      {kSecond, "1 second %s"},
      {2 * kSecond - 1, "1 second %s"},
      {2 * kSecond, "2 seconds %s"},
      {59 * kSecond, "59 seconds %s"},
      {kMinute - 1, "59 seconds %s"},
      {kMinute, "1 minute %s"},
      {90 * kSecond, "1 minute %s"},
      {2 * kMinute - 1, "1 minute %s"},
      {2 * kMinute, "2 minutes %s"},
      {15 * kMinute, "15 minutes %s"},
      {kHour - 1, "59 minutes %s"},
      {kHour, "1 hour %s"},
      {119 * kMinute, "1 hour %s"},
      {2 * kHour - 1, "1 hour %s"},
      {2 * kHour, "2 hours %s"},
      {7 * kHour / 2, "3 hours %s"},
      {kDay - 1, "23 hours %s"},
      {kDay, "1 day %s"},
      {47 * kHour, "1 day %s"},
      {2 * kDay - 1, "1 day %s"},
      {2 * kDay, "2 days %s"},
      {7 * kDay - 1, "6 days %s"},
      {7 * kDay, "1 week %s"},
      {14 * kDay - 1, "1 week %s"},
      {14 * kDay, "2 weeks %s"},
      {30 * kDay - 1, "4 weeks %s"},
      {30 * kDay, "1 month %s"},
      {45 * kDay, "1 month %s"},
      {60 * kDay - 1, "1 month %s"},
      {60 * kDay, "2 months %s"},
      {360 * kDay - 1, "11 months %s"},
      {360 * kDay, "1 year %s"},
      {400 * kDay, "1 year %s"},
      {540 * kDay - 1, "1 year %s"},
      {540 * kDay, "2 years %s"},
      {600 * kDay, "2 years %s"},
      {720 * kDay - 1, "2 years %s"},
      {720 * kDay, "2 years %s"},
      {800 * kDay, "2 years %s"},
      {1080 * kDay, "3 years %s"},
      {13320 * kDay - 1, "36 years %s"},
      {13320 * kDay, "a long while %s"},
      {std::numeric_limits<int64_t>::max() / 2, "a long while %s"},
  };
  for (const Case& c : cases) {
    for (const char* label : {"ago", "from now"}) {
      std::string want = c.want;
      // "now" has no placeholder, so find returns npos and the text stays as it is.
      if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, label);
      const nanoseconds d(c.distance);
      // "ago" puts then before kNow, which makes now minus then positive.
      const SystemTime then = std::string_view(label) == "ago" ? kNow - d : kNow + d;
      EXPECT_EQ(RelativePhrase(at(then), kNow), want) << c.distance << " " << label;
    }
  }
}

TEST(RelativePhrase, SaturatesForFarTimes) {
  status::TimePoint never;  // the zero instant, about 2000 years back
  EXPECT_EQ(RelativePhrase(never, kNow), "a long while ago");

  // unixSeconds at the int64 maximum, times a billion, does not fit in 64 bits; only the 128-bit
  // distance and its saturation reach the last row.
  status::TimePoint far;
  far.unixSeconds = std::numeric_limits<int64_t>::max();
  far.nanos = 999999999;
  EXPECT_EQ(RelativePhrase(far, kNow), "a long while from now");
  // SystemTime::min as now makes the distance as large as it can be.
  EXPECT_EQ(RelativePhrase(far, SystemTime::min()), "a long while from now");

  far.unixSeconds = std::numeric_limits<int64_t>::min();
  far.nanos = 0;
  EXPECT_EQ(RelativePhrase(far, SystemTime::max()), "a long while ago");
}

// An abbreviation appears only when the written offset equals the zone's offset at that instant;
// "Z" gives UTC whatever TZ is, and "+00:00" under Berlin in January (+0100 there) repeats the
// offset instead.
TEST(TimestampText, ZonesAndFractions) {
  struct Case {
    const char* tz;
    const char* rfc3339;
    const char* want;
  };
  const Case cases[] = {
      {"Europe/Berlin", "2024-01-15T10:20:30Z", "2024-01-15 10:20:30 +0000 UTC"},
      {"Europe/London", "2024-01-15T10:20:30Z", "2024-01-15 10:20:30 +0000 UTC"},
      {"UTC", "2024-01-15T10:20:30Z", "2024-01-15 10:20:30 +0000 UTC"},
      {"Europe/London", "2024-01-15T10:20:30+00:00", "2024-01-15 10:20:30 +0000 GMT"},
      {"UTC", "2024-01-15T10:20:30+00:00", "2024-01-15 10:20:30 +0000 UTC"},
      {"Europe/Berlin", "2024-01-15T10:20:30+00:00", "2024-01-15 10:20:30 +0000 +0000"},
      {"Europe/Berlin", "2024-01-15T10:20:30+01:00", "2024-01-15 10:20:30 +0100 CET"},
      {"Europe/Berlin", "2024-07-15T10:20:30+02:00", "2024-07-15 10:20:30 +0200 CEST"},
      // The offset must be the local one at that instant, not merely one the zone ever uses.
      {"Europe/Berlin", "2024-01-15T10:20:30+02:00", "2024-01-15 10:20:30 +0200 +0200"},
      {"Europe/London", "2024-07-15T10:20:30+00:00", "2024-07-15 10:20:30 +0000 +0000"},
      {"UTC", "2024-04-28T08:00:00+02:00", "2024-04-28 08:00:00 +0200 +0200"},
      {"UTC", "2024-12-31T23:30:00-05:30", "2024-12-31 23:30:00 -0530 -0530"},
      {"America/New_York", "2024-01-15T10:20:30-05:00", "2024-01-15 10:20:30 -0500 EST"},
      {"UTC", "2024-01-15T10:20:30.5Z", "2024-01-15 10:20:30.5 +0000 UTC"},
      {"UTC", "2024-01-15T10:20:30.120Z", "2024-01-15 10:20:30.12 +0000 UTC"},
      {"UTC", "2024-01-15T10:20:30.000000001Z", "2024-01-15 10:20:30.000000001 +0000 UTC"},
      {"Europe/Berlin", "2024-01-15T10:20:30.123456789+01:00",
       "2024-01-15 10:20:30.123456789 +0100 CET"},
      {"Europe/Berlin", "2024-04-28T08:00:00.5+02:00", "2024-04-28 08:00:00.5 +0200 CEST"},
      {"Europe/Berlin", "2024-01-15T10:20:30.000Z", "2024-01-15 10:20:30 +0000 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.rfc3339);
    // Declared inside the loop, so each case's TZ is restored before the next case sets its own.
    testing::ScopedTimeZone zone(c.tz);
    Result<status::TimePoint> t = status::ParseRFC3339(c.rfc3339);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(TimestampText(*t), c.want);
  }
}

TEST(TimestampText, FieldsWrittenDirectly) {
  testing::ScopedTimeZone zone("UTC");
  status::TimePoint never;
  // The default TimePoint prints as year 1, not as the Unix epoch.
  EXPECT_EQ(TimestampText(never), "0001-01-01 00:00:00 +0000 UTC");

  // The day rolls back when the offset is west of UTC.
  status::TimePoint t;
  t.unixSeconds = 1704067200;  // 2024-01-01T00:00:00Z
  t.utc = false;
  t.offsetSeconds = -3600;
  EXPECT_EQ(TimestampText(t), "2023-12-31 23:00:00 -0100 -0100");
}

// The int32 minimum offset is 2147483648 seconds, which is 596523 hours and 14 minutes, hence
// "-59652314"; the 8 seconds left over do not appear.
TEST(TimestampText, ExtremeFieldsDoNotOverflow) {
  // The offset moves a time at either end of the 64-bit range past it; the sign of the most
  // negative offset has no 32-bit counterpart.
  testing::ScopedTimeZone zone("UTC");
  struct Case {
    int64_t unixSeconds;
    int32_t offsetSeconds;
    const char* want;
  };
  const Case cases[] = {
      {std::numeric_limits<int64_t>::max(), 3600, "292277026596-12-04 16:30:07 +0100 +0100"},
      {std::numeric_limits<int64_t>::min(), -3600, "-292277022657-01-27 07:29:52 -0100 -0100"},
      {0, std::numeric_limits<int32_t>::min(), "1901-12-13 20:45:52 -59652314 -59652314"},
  };
  for (const Case& c : cases) {
    status::TimePoint t;
    t.unixSeconds = c.unixSeconds;
    t.offsetSeconds = c.offsetSeconds;
    // With utc false and TZ UTC, no case offset matches the local 0, so every expected text ends
    // with its offset repeated.
    t.utc = false;
    EXPECT_EQ(TimestampText(t), c.want) << c.unixSeconds << " " << c.offsetSeconds;
  }
}

}  // namespace
}  // namespace hotmend::report
