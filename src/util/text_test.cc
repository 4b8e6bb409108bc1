#include "util/text.h"

#include <gtest/gtest.h>

namespace hotmend {
namespace {

TEST(TextTest, TrimSpace) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xc2\x85x\xc2\xa0", "x"},                      // NEL and no-break space
      {"\xe2\x80\x8ax\xe2\x80\x8b", "x\xe2\x80\x8b"},  // hair space goes, zero width stays
      {"\xff x \xff", "\xff x \xff"},                  // bad bytes are not space
      {"x\xa0", "x\xa0"},                              // a lone continuation byte neither
      {" \x80\x80 ", "\x80\x80"},                      // nor at the start of what is left
      {"\xc2\xa0\xe3\x80\x80", ""},                    // space alone, none of it ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace hotmend
