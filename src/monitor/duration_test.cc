/*
 * Tests ParseDuration on accepted and rejected texts, and DurationText's choice of a single unit.
 */
#include "monitor/duration.h"

#include <gtest/gtest.h>

namespace hotmend::monitor {
namespace {

TEST(DurationTest, WholeNumberAndUnit) {
  // 36500d and 3153600000s are the same bound, both accepted; leading zeros are allowed.
  const std::pair<const char*, int64_t> good[] = {
      {"30m", 1800},
      {"6h", 21600},
      {"2d", 172800},
      {"10s", 10},
      {"0s", 0},
      {"007m", 420},
      {"36500d", 36500LL * 86400},
      {"3153600000s", 3153600000LL},
  };
  for (auto [text, seconds] : good) {
    Result<std::chrono::seconds> d = ParseDuration(text);
    ASSERT_TRUE(d) << text << ": " << d.error().message();
    EXPECT_EQ(d->count(), seconds) << text;
  }
  const std::string want = "want a whole number followed by s, m, h or d, such as 30m, 6h or 2d";
  // Signs, decimals, spaces, compound or capital units and a missing number or unit all give the
  // hint; only values past 36500d give the length message.
  const std::pair<const char*, std::string> bad[] = {
      {"", want},
      {"s", want},
      {"10", want},
      {"1.5h", want},
      {"-1h", want},
      {"+1h", want},
      {"1h30m", want},
      {"10M", want},
      {" 1h", want},
      {"1 h", want},
      {"1w", want},
      {"1ms", want},
      {"36501d", "too long: at most 36500d"},
      {"99999999999999999999s", "too long: at most 36500d"},
  };
  // Messages are compared whole, so the two errors stay distinct.
  for (const auto& [text, message] : bad) {
    Result<std::chrono::seconds> d = ParseDuration(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().message(), message) << text;
  }
}

TEST(DurationTest, TextInTheLargestWholeUnit) {
  // 90000 seconds is 25h, not 1d1h: one unit only, the largest that divides whole.
  const std::pair<int64_t, const char*> cases[] = {
      {21600, "6h"}, {172800, "2d"}, {1800, "30m"},         {90, "90s"},
      {0, "0s"},     {300, "5m"},    {86400 + 3600, "25h"},
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(DurationText(std::chrono::seconds(seconds)), text);
}

}  // namespace
}  // namespace hotmend::monitor
