/*
 * Table tests of ColumnAligner and CharacterCount. align writes the whole input at once to an
 * aligner whose output already holds a marker, flushes, checks that the marker stayed in front,
 * and returns what follows it, so each case shows only the aligned text. The cases cover where
 * columns end, widths in characters, empty cells, the options, repeated flushes and one very wide
 * line.
 */
#include "report/aligner.h"

#include <gtest/gtest.h>

#include <string>

namespace hotmend::report {
namespace {

std::string align(std::string_view text, ColumnAligner::Options options = {}) {
  std::string out = "before|";
  ColumnAligner aligner(&out, options);
  aligner.Write(text);
  EXPECT_FALSE(aligner.Flush());
  EXPECT_TRUE(out.starts_with("before|"));
  // 7 is the length of "before|".
  return out.substr(7);
}

TEST(ColumnAligner, Table) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // In the second case column 0 holds "a" and "ccc": widest 3 plus padding 1 gives width 4, so "a"
  // gets three spaces, while "bbbb" and "d" after the last tab stay unpadded.
  const Case cases[] = {
      {"withheld table", "CVE ID\t Published \tRelated QVR\nCVE-2024-0001\t unknown \tN-17\n\n",
       "CVE ID         Published  Related QVR\nCVE-2024-0001  unknown    N-17\n\n"},
      {"text after the last tab unpadded", "a\tbbbb\nccc\td\n", "a   bbbb\nccc d\n"},
      {"line without tabs ends the columns", "a\tb\nxyz\nlonger\tc\n", "a b\nxyz\nlonger c\n"},
      {"fewer cells end only the later columns", "a\tbb\tc\nccc\td\nx\ty\tz\n",
       "a   bb c\nccc d\nx   y z\n"},
      {"width in characters, not bytes", "é\tx\n✓✓✓\ty\nab\tz\n", "é   x\n✓✓✓ y\nab  z\n"},
      {"a bad byte counts as one character", "\xff\xfe\tx\nabc\ty\n", "\xff\xfe  x\nabc y\n"},
      {"empty cells keep their column", "\tx\n\ty\n", " x\n y\n"},
      {"empty column between full ones", "a\t\tb\ncc\t\td\n", "a   b\ncc  d\n"},
      {"last line without line feed", "ab\tc\nd\te", "ab c\nd  e"},
      {"no tabs at all", "plain\ntext", "plain\ntext"},
      {"nothing written", "", ""},
      {"trailing tab makes a cell", "a\t\nbbb\t\n", "a   \nbbb \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(align(c.input), c.want);
  }
}

TEST(ColumnAligner, Options) {
  ColumnAligner::Options options{.minWidth = 5, .padding = 2, .padChar = '.'};
  // The width is max(5, 4 + 2) = 6, so "a" is followed by five dots and "abcd" by two.
  EXPECT_EQ(align("a\tb\nabcd\tc\n", options), "a.....b\nabcd..c\n");
  // With no padding and no minimum the column is just its widest cell, 1 character, so the cells
  // touch.
  EXPECT_EQ(align("a\tb\n", {.minWidth = 0, .padding = 0, .padChar = ' '}), "ab\n");
}

TEST(ColumnAligner, FlushStartsAfresh) {
  std::string out;
  ColumnAligner aligner(&out);
  aligner.Write("longer\tx\n");
  ASSERT_FALSE(aligner.Flush());
  aligner.Write("a\t");
  aligner.Write("y\n");
  ASSERT_FALSE(aligner.Flush());
  // The second flush aligns only its own line: "a" gets width 2, not the width 7 of "longer" from
  // the first.
  EXPECT_EQ(out, "longer x\na y\n");
}

TEST(ColumnAligner, ManyCellsInOneLine) {
  // One line of many empty cells above a short line: the first column is shared (width 2), every
  // other column is the padding alone.
  std::string input(100000, '\t');
  input += "end\na\tb\n";
  std::string out = align(input);
  // Column 0 spans both lines with "a" widest, width 2; the other 99999 empty columns close at the
  // second line with width 1 each, so 2 + 99999 = 100001 spaces precede "end".
  EXPECT_EQ(out, std::string(100001, ' ') + "end\na b\n");
}

TEST(CharacterCount, CountsCharacters) {
  EXPECT_EQ(CharacterCount(""), 0u);
  EXPECT_EQ(CharacterCount("abc"), 3u);
  EXPECT_EQ(CharacterCount("✓ ⧗"), 3u);
  EXPECT_EQ(CharacterCount("\xe2\x9c"), 2u);  // a cut-off sequence: two bad bytes
}

}  // namespace
}  // namespace hotmend::report
