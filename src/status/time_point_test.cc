/*
 * Checks TimePoint's RFC 3339 reading and writing against a table of texts. It covers the zero
 * instant's round trip, the texts that must be refused, and the conversion to and from the
 * nanosecond clock. That includes the clamping at both ends of the clock's span.
 */
#include "status/time_point.h"

#include <gtest/gtest.h>

namespace hotmend::status {
namespace {

TEST(TimePointTest, ParseAndFormat) {
  // The expected output can differ from the input. Trailing fraction zeros drop, a tenth fraction
  // digit leaves only the first nine, lowercase t and z come back uppercase, and a numeric zero
  // offset prints as Z.
  struct Case {
    const char* in;
    int64_t unixSeconds;
    int32_t nanos;
    // unixSeconds is the UTC instant, so the offset is taken away from the wall time. For example,
    // 08:00:00+02:00 is 06:00:00Z, and 00:00:00-00:30 is 1704067200 plus 1800 seconds.
    int32_t offset;
    bool utc;
    const char* out;  // the written form
  };
  // Before 1970 the seconds go negative while nanos stays a positive fraction: 23:59:59.25 on
  // 1969-12-31 is -1 s plus 250000000 ns. The last case's +23:59 offset is 86340 seconds, taken
  // off the instant of 9999-12-31T23:59:59Z.
  const Case cases[] = {
      {"2024-05-01T10:20:30Z", 1714558830, 0, 0, true, "2024-05-01T10:20:30Z"},
      {"2024-04-28T08:00:00.5+02:00", 1714284000, 500000000, 7200, false,
       "2024-04-28T08:00:00.5+02:00"},
      {"2024-04-28T08:00:00.500000000+02:00", 1714284000, 500000000, 7200, false,
       "2024-04-28T08:00:00.5+02:00"},
      {"2024-01-01T00:00:00.000000001Z", 1704067200, 1, 0, true, "2024-01-01T00:00:00.000000001Z"},
      {"2024-01-01T00:00:00.1234567891Z", 1704067200, 123456789, 0, true,
       "2024-01-01T00:00:00.123456789Z"},
      {"2024-01-01T00:00:00.0Z", 1704067200, 0, 0, true, "2024-01-01T00:00:00Z"},
      // A numeric zero offset is kept apart from "Z" (for the reports) but written as "Z".
      {"2024-01-01T00:00:00+00:00", 1704067200, 0, 0, false, "2024-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00-00:00", 1704067200, 0, 0, false, "2024-01-01T00:00:00Z"},
      {"2024-05-01T10:20:30.500+00:00", 1714558830, 500000000, 0, false, "2024-05-01T10:20:30.5Z"},
      {"2024-01-01T00:00:00-00:30", 1704069000, 0, -1800, false, "2024-01-01T00:00:00-00:30"},
      {"2024-01-01T00:00:00+00:01", 1704067140, 0, 60, false, "2024-01-01T00:00:00+00:01"},
      {"2024-01-01T01:30:00-05:30", 1704092400, 0, -19800, false, "2024-01-01T01:30:00-05:30"},
      {"2024-01-01t00:00:00z", 1704067200, 0, 0, true, "2024-01-01T00:00:00Z"},
      {"0001-01-01T00:00:00Z", TimePoint::kZeroUnixSeconds, 0, 0, true, "0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.25Z", -1, 250000000, 0, true, "1969-12-31T23:59:59.25Z"},
      {"2024-02-29T23:59:59Z", 1709251199, 0, 0, true, "2024-02-29T23:59:59Z"},
      {"9999-12-31T23:59:59+23:59", 253402300799 - 86340, 0, 86340, false,
       "9999-12-31T23:59:59+23:59"},
  };
  // ASSERT_TRUE ends the whole test at the first unparsable case, so t is never dereferenced when
  // it holds an error.
  for (const Case& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->unixSeconds, c.unixSeconds) << c.in;
    EXPECT_EQ(t->nanos, c.nanos) << c.in;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.in;
    EXPECT_EQ(t->utc, c.utc) << c.in;
    // Formatting is applied to the parsed value, so each case checks the full round trip from text
    // through the fields back to text.
    EXPECT_EQ(FormatRFC3339(*t), c.out);
  }
}

// A default TimePoint is the zero instant. Because operator== compares all four fields, parsing
// its text back must also restore utc true and offset zero.
TEST(TimePointTest, ZeroInstant) {
  TimePoint zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(ParseRFC3339(FormatRFC3339(zero)), zero);
}

// Every text here must fail. The list covers missing parts, space or comma separators, one-digit
// fields, and out-of-range month, day, hour, minute, second or offset. It also covers February 29
// in a non-leap year, surrounding blanks and stray characters.
TEST(TimePointTest, Rejects) {
  for (const char* bad : {"",
                          "2024-05-01",
                          "2024-05-01T10:20:30",
                          "2024-05-01 10:20:30Z",
                          "2024-5-01T10:20:30Z",
                          "2024-05-01T10:20Z",
                          "2024-05-01T10:20:30.Z",
                          "2024-05-01T10:20:30,5Z",
                          "2024-13-01T10:20:30Z",
                          "2024-00-01T10:20:30Z",
                          "2023-02-29T10:20:30Z",
                          "2024-04-31T10:20:30Z",
                          "2024-05-01T24:00:00Z",
                          "2024-05-01T10:60:00Z",
                          "2024-05-01T10:20:60Z",
                          "2024-05-01T10:20:30+2:00",
                          "2024-05-01T10:20:30+0200",
                          "2024-05-01T10:20:30+24:00",
                          "2024-05-01T10:20:30+02:60",
                          "2024-05-01T10:20:30Zx",
                          " 2024-05-01T10:20:30Z",
                          "2024-05-01T10:20:30Z ",
                          "+2024-05-01T10:20:30Z",
                          "yesterday"}) {
    auto t = ParseRFC3339(bad);
    ASSERT_FALSE(t.has_value()) << bad;
    // Every refusal carries the same message fragment, whatever the reason.
    EXPECT_NE(t.error().message().find("cannot read time"), std::string::npos);
  }
}

TEST(TimePointTest, SystemTime) {
  auto t = ParseRFC3339("2024-04-28T08:00:00.5+02:00");
  ASSERT_TRUE(t.has_value());
  SystemTime st = ToSystemTime(*t);
  // 06:00:00Z is 1714284000 seconds, times 10^9, plus 500000000 ns for the half second.
  EXPECT_EQ(st.time_since_epoch().count(), 1714284000500000000);
  TimePoint back = FromSystemTime(st);
  // FromSystemTime keeps the instant but not the +02:00 offset, so the text comes back in UTC.
  EXPECT_EQ(FormatRFC3339(back), "2024-04-28T06:00:00.5Z");
  // -1 ns splits into second -1 and nanos 999999999, because the fraction is never negative.
  EXPECT_EQ(FormatRFC3339(FromSystemTime(SystemTime(std::chrono::nanoseconds(-1)))),
            "1969-12-31T23:59:59.999999999Z");
  // Outside the nanosecond clock's span.
  EXPECT_EQ(ToSystemTime(TimePoint{}), SystemTime::min());
  // Year 9999 lies past 2262, so the instant clamps to max.
  EXPECT_EQ(ToSystemTime(*ParseRFC3339("9999-01-01T00:00:00Z")), SystemTime::max());
}

}  // namespace
}  // namespace hotmend::status
