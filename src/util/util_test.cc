#include <gtest/gtest.h>

#include "util/error.h"
#include "util/quote.h"

namespace hotmend {
namespace {

struct ExitDetail : Error::Detail {
  int status = 3;
};

TEST(Error, EmptyIsSuccess) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_FALSE(e);
  EXPECT_EQ(e.message(), "");
}

TEST(Error, IsAndAsLookThroughWrapping) {
  const Error sentinel("subcommand not found");
  Error wrapped = Wrapf(sentinel, "subcommand {} unknown: {}", Quote("x"), sentinel);
  Error outer = Wrapf(wrapped, "outer: {}", wrapped);
  EXPECT_EQ(wrapped.message(), "subcommand \"x\" unknown: subcommand not found");
  EXPECT_TRUE(Is(outer, sentinel));
  EXPECT_FALSE(Is(outer, Error("subcommand not found")));  // equal text is not the same error
  EXPECT_FALSE(Is(Error(), sentinel));

  Error withDetail("boom", std::make_shared<ExitDetail>());
  EXPECT_EQ(As<ExitDetail>(Wrapf(withDetail, "w: {}", withDetail))->status, 3);
  EXPECT_EQ(As<ExitDetail>(outer), nullptr);
  EXPECT_NE(withDetail.detail<ExitDetail>(), nullptr);
  EXPECT_EQ(Wrapf(withDetail, "w").detail<ExitDetail>(), nullptr);
}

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

}  // namespace
}  // namespace hotmend
