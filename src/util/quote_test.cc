#include "util/quote.h"

#include <gtest/gtest.h>

namespace hotmend {
namespace {

TEST(Quote, Cases) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other control", std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"non-ASCII printable", "zürich ✓", "\"zürich ✓\""},
      {"C1 control and nbsp", "\xc2\x85\xc2\xa0", R"("\u0085\u00a0")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"invalid byte", "a\xffz", R"("a\xffz")"},
      {"truncated sequence", "\xe2\x9c", R"("\xe2\x9c")"},
      {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
      {"plane 15 private use", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.name;
}

// The two styles of the tree: a request body to the daemon, and the status writer's JSON.

}  // namespace
}  // namespace hotmend
