/*
 * Tests the uptime count's YAML and JSON forms, including round trips at the int64 extremes, and
 * the fixes text and patched count of a fix list.
 */
#include "status/status.h"

#include <gtest/gtest.h>

namespace hotmend::status {
namespace {

// Each count is written, then read back into a value that starts at 12345, so a read that leaves
// the value unchanged cannot pass.
TEST(UptimeTest, DurationText) {
  // The extremes check the hour arithmetic on the unsigned magnitude: INT64_MIN is
  // 9223372036854775808 seconds, which is 2562047788015215 hours with 1808 seconds, 30m8s, left
  // over.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},
      {1, "1s"},
      {59, "59s"},
      {60, "1m0s"},
      {61, "1m1s"},
      {3599, "59m59s"},
      {3600, "1h0m0s"},
      {3661, "1h1m1s"},
      {86400, "24h0m0s"},
      {-1, "-1s"},
      {-3661, "-1h1m1s"},
      {INT64_MAX, "2562047788015215h30m7s"},
      {INT64_MIN, "-2562047788015215h30m8s"},
  };
  for (auto [seconds, text] : cases) {
    EXPECT_EQ(Uptime{seconds}.MarshalYAML(), text);
    Uptime back{12345};
    ASSERT_FALSE(back.UnmarshalYAML(text)) << text;
    EXPECT_EQ(back.seconds, seconds) << text;
  }
}

TEST(UptimeTest, ReadsDurationText) {
  // Fractions are cut toward zero only after all pieces are summed, so 1s500ms and 1.9s give 1,
  // and 999ms gives 0.
  const std::pair<const char*, int64_t> cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"1.9s", 1},
      {"-1.9s", -1},
      {"90m", 5400},
      {"1h30m", 5400},
      {"1.5h", 5400},
      {"1500ms", 1},
      {"999ms", 0},
      {"1000000us", 1},
      {"2000000\u00b5s", 2},
      {"3000000\u03bcs", 3},
      {"4000000000ns", 4},
      {".5m", 30},
      {"5.m", 300},
      {"1s500ms", 1},
      {"0.0000000001s", 0},
      {"1h1m1s", 3661},
  };
  for (auto [text, seconds] : cases) {
    Uptime u;
    Error err = u.UnmarshalYAML(text);
    ASSERT_FALSE(err) << text << ": " << err.message();
    EXPECT_EQ(u.seconds, seconds) << text;
  }
  // Each rejected text leaves the start value 7. "1" has no unit, "1S" an unknown unit and "--1s"
  // a second sign, and 2562047788015216h is 9223372036854777600 seconds, past the int64 maximum.
  for (const char* bad : {"", "-", "1", "s", ".s", "1x", "1 s", "1S", "1h 2m", "2h-1s", "--1s",
                          "1e3s", "9223372036854775808s", "2562047788015216h"}) {
    Uptime u{7};
    EXPECT_TRUE(u.UnmarshalYAML(bad)) << bad;
    EXPECT_EQ(u.seconds, 7) << bad;
  }
}

TEST(UptimeTest, JSONForm) {
  EXPECT_EQ(Uptime{3661}.MarshalJSON(), "\"3661\"");
  EXPECT_EQ(Uptime{-5}.MarshalJSON(), "\"-5\"");
  const std::pair<const char*, int64_t> good[] = {
      {"\"3661\"", 3661},
      {"\"+86400\"", 86400},
      {"\"-5\"", -5},
      {" \"7\" ", 7},
      {"\"9223372036854775807\"", INT64_MAX},
  };
  for (auto [json, seconds] : good) {
    Uptime u;
    ASSERT_FALSE(u.UnmarshalJSON(json)) << json;
    EXPECT_EQ(u.seconds, seconds);
  }
  // Only a quoted string of plain decimal digits with an optional sign is read. A bare number, an
  // empty string, inner space, a missing closing quote and one past INT64_MIN all fail.
  for (const char* bad : {"3661", "null", "\"\"", "\"1.0\"", "\"0x10\"", "\"1_000\"", "\"1 \"",
                          "\"-9223372036854775809\"", "\"3661", ""}) {
    Uptime u{7};
    EXPECT_TRUE(u.UnmarshalJSON(bad)) << bad;
    EXPECT_EQ(u.seconds, 7) << bad;
  }
}

// Builds a CVE from its fields in declared order.
CVE fix(std::string name, std::string description, std::string bug, bool patched) {
  return CVE{std::move(name), std::move(description), std::move(bug), patched};
}

TEST(SliceTest, FixesText) {
  struct Case {
    const char* name;
    Slice fixes;
    std::string want;
  };
  // Each case gives the exact text expected for trailing white space, blank lines, a trailing
  // break, upper-casing and invalid UTF-8 in the name.
  const Case cases[] = {
      {"never set", std::nullopt, ""},
      {"no entries", Slice{std::vector<CVE>{}}, ""},
      {"the two-entry example",
       Slice{{fix("cve-2024-1234", "first line\nsecond line", "123", true),
              fix("cve-2024-5678", "", "", false)}},
       "* CVE-2024-1234 BX: #123\n  first line\n  second line\n* CVE-2024-5678 (unpatched)"},
      {"trailing white space of every kind goes, leading stays",
       Slice{{fix("c", "a  \nb\t\nc\r\n  d\u00a0\u3000\u2009\n e\u200b", "", true)}},
       "* C\n  a\n  b\n  c\n    d\n   e\u200b"},
      {"blank and space-only lines", Slice{{fix("c", "x\n\n   \ny\n", "", true)}},
       "* C\n  x\n\n  \n  y\n"},
      {"a description ending in a break keeps it before the next entry",
       Slice{{fix("a", "d\n", "", true), fix("b", "", "", true)}}, "* A\n  d\n\n* B"},
      {"empty name", Slice{{fix("", "", "", true)}}, "* "},
      {"upper case by Unicode simple mapping",
       Slice{{fix("cve-\u00e9\u01c6\u03c3\u0101\u00df\ufb00\u1fb3\u0131", "", "", true)}},
       "* CVE-\u00c9\u01c4\u03a3\u0100\u00df\ufb00\u1fbc\u0049"},
      {"bad bytes in the name", Slice{{fix("a\xff", "", "", true)}}, "* A\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FixesText(c.fixes), c.want) << c.name;
  }
}

TEST(SliceTest, NumPatched) {
  EXPECT_EQ(NumPatched(std::nullopt), 0u);
  // Only entries marked patched count: two of the three here.
  EXPECT_EQ(
      NumPatched(Slice{{fix("a", "", "", true), fix("b", "", "", false), fix("c", "", "", true)}}),
      2u);
}

}  // namespace
}  // namespace hotmend::status
