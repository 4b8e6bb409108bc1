/*
 * Checks day numbers against known dates in both directions, month lengths under the century leap
 * rules, and FloorDiv's rounding toward negative infinity.
 */
#include "util/civil.h"

#include <gtest/gtest.h>

namespace hotmend {
namespace {

TEST(Civil, DayNumbersAndMonths) {
  struct Case {
    int64_t year;
    int month, day;
    int64_t days;  // since 1970-01-01
  };
  // 2000 is a leap year (divisible by 400) while 1900 and 2100 are not; day 11016 to 11017 steps
  // over 2000-02-29.
  const Case cases[] = {
      {1970, 1, 1, 0},     {1969, 12, 31, -1}, {2000, 2, 29, 11016}, {2000, 3, 1, 11017},
      {2024, 5, 1, 19844}, {1, 1, 1, -719162}, {1900, 3, 1, -25508}, {2100, 2, 28, 47540},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(civil::DaysFromCivil(c.year, c.month, c.day), c.days);
    const civil::Date d = civil::CivilFromDays(c.days);
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
  }
  // A day past the end of its month counts on into the next.
  EXPECT_EQ(civil::DaysFromCivil(2025, 2, 30), civil::DaysFromCivil(2025, 3, 2));

  EXPECT_EQ(civil::DaysInMonth(2024, 2), 29);
  EXPECT_EQ(civil::DaysInMonth(2023, 2), 28);
  EXPECT_EQ(civil::DaysInMonth(1900, 2), 28);
  EXPECT_EQ(civil::DaysInMonth(2000, 2), 29);
  EXPECT_EQ(civil::DaysInMonth(2023, 4), 30);
  EXPECT_EQ(civil::DaysInMonth(2023, 12), 31);

  // Truncating division gives 0 here; floor gives -1, so second -1 falls on day -1, 1969-12-31.
  EXPECT_EQ(civil::FloorDiv(-1, 86400), -1);
  EXPECT_EQ(civil::FloorDiv(-86400, 86400), -1);
  EXPECT_EQ(civil::FloorDiv(86399, 86400), 0);
  EXPECT_EQ(civil::FloorDiv(1, -2), -1);
}

}  // namespace
}  // namespace hotmend
