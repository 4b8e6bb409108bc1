/*
 * Checks OneLine on a table of inputs and wanted outputs: line breaks, tabs, C0, DEL, C1 and
 * bidirectional controls become single spaces, bars become slashes, outer blanks are trimmed, and
 * printable non-ASCII characters and malformed bytes pass unchanged.
 */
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
      {"C1\u009b"
       "2J and\u0085next",
       "C1 2J and next"},
      {"left\u202eright\u2066isolated\u2069", "left right isolated"},
      {"bad \xff\x9b bytes stay", "bad \xff\x9b bytes stay"},
  };
  // The input is streamed with a failure so that the failing case is named.
  for (auto [in, want] : cases) EXPECT_EQ(OneLine(in), want) << in;
}

}  // namespace
}  // namespace hotmend::monitor
