/*
 * Checks the kernel-support messages at fixed clock times. Each case sets the time, compares the
 * whole message, then its mark and words separately, and for supported kernels checks whether
 * CoverageEndsSoon agrees with the warning being chosen. Two further tables pin CoverageEnd's
 * epoch seconds and the series KernelSeries extracts.
 */
#include "status/kernel_support.h"

#include <gtest/gtest.h>

#include "status/time_point.h"
#include "util/clock.h"
#include "util/testing.h"

namespace hotmend::status {
namespace {

using hotmend::testing::ScopedClock;

// Turns an RFC 3339 text into the clock's time type; it dereferences the parse result, so every
// text given must parse.
SystemTime at(std::string_view rfc3339) { return ToSystemTime(*ParseRFC3339(rfc3339)); }

constexpr const char* kSeries = "\u2713 kernel series 5.15 is covered by Hotmend";

std::string warning(std::string_view kernel, std::string_view date) {
  return fmt::format(
      "\u2713 kernel {} is covered by Hotmend until\n{}, please install available kernel updates "
      "and reboot before then",
      kernel, date);
}

TEST(KernelSupportTest, Messages) {
  struct Case {
    const char* name;
    const char* now;
    const char* kss;
    const char* date;
    const char* kernel;
    std::string want;
  };
  // With now at 2025-03-01, an end of 2025-04-01 is inside the two warning months (its warning
  // starts 2025-02-01), while 2025-06-01 is not (its warning starts 2025-04-01).
  const char* now = "2025-03-01T12:00:00Z";
  const char* k = "5.15.0-91-generic";
  // An empty date counts as an end three months ahead, so it gets the series message; 23:30 at
  // -01:00 is 00:30 UTC on 2025-04-01, the first warning day for 2025-06-01.
  const Case cases[] = {
      {"supported without a date", now, "supported", "", k, kSeries},
      {"supported, unknown series", now, "supported", "", "generic-5.15",
       "\u2713 kernel series (unknown kernel series) is covered by Hotmend"},
      {"supported, no dot after the digits", now, "supported", "", "515-generic",
       "\u2713 kernel series (unknown kernel series) is covered by Hotmend"},
      {"supported, empty runs of digits", now, "supported", "", ".x",
       "\u2713 kernel series . is covered by Hotmend"},
      {"supported, date one month ahead", now, "supported", "2025-04-01", k,
       warning(k, "2025-04-01")},
      {"supported, date three months ahead", now, "supported", "2025-06-01", k, kSeries},
      {"supported, date passed", now, "supported", "2020-01-01", k, warning(k, "2020-01-01")},
      {"supported, one-digit month is no date", now, "supported", "2025-4-01", k, kSeries},
      {"supported, day that does not exist is no date", now, "supported", "2025-02-29", k, kSeries},
      {"supported, text around the date is no date", now, "supported", "2025-04-01 ", k, kSeries},
      // 2025-04-30 minus two months is the nonexistent February 30, carried to March 2.
      {"just before the carried day", "2025-03-01T23:59:59.999999999Z", "supported", "2025-04-30",
       k, kSeries},
      {"on the carried day", "2025-03-02T00:00:00Z", "supported", "2025-04-30", k,
       warning(k, "2025-04-30")},
      // In a leap year February 30 carries to March 1.
      {"leap year, before", "2024-02-29T23:59:59Z", "supported", "2024-04-30", k, kSeries},
      {"leap year, on", "2024-03-01T00:00:00Z", "supported", "2024-04-30", k,
       warning(k, "2024-04-30")},
      {"the instant counts, not the local date", "2025-03-31T23:30:00-01:00", "supported",
       "2025-06-01", k, warning(k, "2025-06-01")},
      {"unsupported", now, "unsupported", "2025-04-01", k,
       "\u2717 kernel is not covered by Hotmend"},
      {"end of life", now, "kernel-end-of-life", "", k,
       "\u2717 kernel is no longer covered by Hotmend"},
      {"upgrade required with a date", now, "kernel-upgrade-required", "2024-04-30", k,
       "\u2717 Hotmend coverage ended 2024-04-30; please upgrade the kernel and reboot"},
      {"upgrade required without a date", now, "kernel-upgrade-required", "", k,
       "\u2717 Hotmend coverage has ended; please upgrade the kernel and reboot"},
      {"upgrade required, unreadable date not shown", now, "kernel-upgrade-required", "30/04/2024",
       k, "\u2717 Hotmend coverage has ended; please upgrade the kernel and reboot"},
  };
  for (const Case& c : cases) {
    // Each case gets its own clock, set from its now.
    ScopedClock clock(at(c.now));
    EXPECT_EQ(ResolveToOrvanaMessage(c.kss, c.date, c.kernel), c.want) << c.name;
    // The same message in two parts: its mark, and its words after the mark and a space.
    size_t space = c.want.find(' ');
    // Every expected message has its mark before the first space, so the text before that space
    // must equal SupportMark.
    EXPECT_EQ(SupportMark(c.kss), c.want.substr(0, space)) << c.name;
    EXPECT_EQ(SupportWords(c.kss, c.date, c.kernel), c.want.substr(space + 1)) << c.name;
    // The predicate is the one that picks the warning for a supported kernel.
    if (std::string_view(c.kss) == "supported") {
      // Only the warning text contains a newline, so its presence tells which message was picked.
      EXPECT_EQ(CoverageEndsSoon(c.date), c.want.find('\n') != std::string::npos) << c.name;
    }
  }
  ScopedClock clock(at(now));
  // Only exact state names count: capitals, a trailing space, empty text or any other word all
  // give the contact-support message.
  for (const char* kss : {"unknown", "", "Supported", "supported ", "other"}) {
    EXPECT_EQ(ResolveToOrvanaMessage(kss, "2025-04-01", k),
              "\u2717 unable to determine kernel support status; please contact Orvana support")
        << kss;
  }
}

TEST(KernelSupportTest, CoverageEnd) {
  // Seconds are days since 1970-01-01 times 86400: 2024-04-30 is day 19843, giving 1714435200;
  // dates before the epoch are negative.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"2024-04-30", 1714435200},    {"1970-01-01", 0},
      {"2000-02-29", 951782400},     {"0001-01-01", -62135596800},
      {"9999-12-31", 253402214400},  {"", std::nullopt},
      {"2025-02-29", std::nullopt},  {"2025-4-01", std::nullopt},
      {"2025-04-01 ", std::nullopt}, {"30/04/2024", std::nullopt},
  };
  for (auto [date, want] : cases) EXPECT_EQ(CoverageEnd(date), want) << date;
}

TEST(KernelSupportTest, Series) {
  // The series pattern is digits, a dot, then digits, anchored at the start, and either run of
  // digits may be empty, so ".5-x" gives ".5" and "5..6" gives "5.".
  const std::pair<const char*, const char*> cases[] = {
      {"5.15.0-91-generic", "5.15"},
      {"6.1.0-18-amd64", "6.1"},
      {"10.", "10."},
      {".5-x", ".5"},
      {"5..6", "5."},
      {"5.15", "5.15"},
  };
  for (auto [kernel, series] : cases) {
    auto got = KernelSeries(kernel);
    ASSERT_TRUE(got.has_value()) << kernel;
    EXPECT_EQ(*got, series);
  }
  // There is no match without a dot after the leading digits, when anything precedes them, or when
  // the leading digit is not ASCII, which \d in RE2 does not match.
  for (const char* none : {"", "5", "generic-5.15", " 5.15", "\u0665.1"}) {
    EXPECT_FALSE(KernelSeries(none).has_value()) << none;
  }
}

}  // namespace
}  // namespace hotmend::status
