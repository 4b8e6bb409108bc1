#include "monitor/text.h"

#include <gtest/gtest.h>

namespace hotmend::monitor {
namespace {

TEST(OneLineTest, BreaksControlsAndBars) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain text", "plain text"},
      {"hotmendd error: disk full\n", "hotmendd error: disk full"},
      {"first\nsecond", "first second"},
      {"first\r\n\r\nsecond", "first second"},
      {"tab\there", "tab here"},
      {"a | b||c", "a / b//c"},
      {"  spaced  out  ", "spaced  out"},
      {"\n\n", ""},
      {"", ""},
      {"bell\x07"
       "and del\x7f.",
       "bell and del ."},
      {"\u2717 marks \u00e9 stay", "\u2717 marks \u00e9 stay"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(OneLine(in), want) << in;
}

TEST(MarkTest, TheThreeMarks) {
  struct Case {
    const char* message;
    Mark mark;
    const char* rest;
  };
  const Case cases[] = {
      {"\u2713 all applicable hotmend kernel modules applied", Mark::good,
       "all applicable hotmend kernel modules applied"},
      {"\u2717 kernel is not covered by Hotmend", Mark::problem,
       "kernel is not covered by Hotmend"},
      {"\u29d7 patching the kernel", Mark::progress, "patching the kernel"},
      {"weird", Mark::none, "weird"},
      {"\u2713without space", Mark::none, "\u2713without space"},
      {"", Mark::none, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkOf(c.message), c.mark) << c.message;
    EXPECT_EQ(WithoutMark(c.message), c.rest);
  }
}

}  // namespace
}  // namespace hotmend::monitor
