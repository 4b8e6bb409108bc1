/*
 * Table-driven tests of TrimSpace, CutAfter, CutToFit and EscapeControls: each row holds the input
 * and the result wanted from every call it is run through, and the row's name or input goes into
 * the failure message.
 */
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
  // TrimSpace returns a view into its input, compared here as text; bad bytes and lone
  // continuation bytes are never taken for space, so trimming stops at them from either end.
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(TextTest, CutAfterAndCutToFit) {
  struct Case {
    const char* name;
    std::string in;
    size_t most;
    std::string after, fit;  // CutAfter(in, most), CutToFit(in, most)
  };
  const std::string e9 = "\xc3\xa9";  // two bytes
  // In the long row CutToFit sizes the mark for a count of 40, " [... 40 more bytes]" at 20 bytes,
  // keeps 30 - 20 = 10 bytes, and the real count of 30 has as many digits, so the result holds
  // exactly 30. In the half-character row byte 5 would split e9, so both cuts stop at 4 and 28 - 4
  // = 24 bytes are counted. When the mark alone reaches most, CutToFit cuts with no mark.
  const Case cases[] = {
      {"shorter", "abc", 5, "abc", "abc"},
      {"exactly the most", "abcde", 5, "abcde", "abcde"},
      {"one byte more", "abcdef", 5, "abcde [... 1 more byte]", "abcde"},
      {"long", std::string(40, 'x'), 30, std::string(30, 'x') + " [... 10 more bytes]",
       std::string(10, 'x') + " [... 30 more bytes]"},
      {"never half a character", "abcd" + e9 + "zzzzzzzzzzzzzzzzzzzzzz", 5,
       "abcd [... 24 more bytes]", "abcd"},
      {"no UTF-8 cut where it stands", std::string(8, '\x80'), 5,
       std::string(5, '\x80') + " [... 3 more bytes]", std::string(5, '\x80')},
      {"room for no mark", std::string(8, 'x'), 4, "xxxx [... 4 more bytes]", "xxxx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutAfter(c.in, c.most), c.after) << c.name;
    EXPECT_EQ(CutToFit(c.in, c.most), c.fit) << c.name;
  }
}

TEST(TextTest, EscapeControls) {
  struct Case {
    const char* name;
    std::string in, escaped, keepingLineFeeds;
  };
  const Case cases[] = {
      {"plain", "5.15.0-91-generic", "5.15.0-91-generic", "5.15.0-91-generic"},
      {"forged kernel name", "6.1.0\x1b]0;owned\x07\x1b[2J\nserver check-in: fake",
       "6.1.0\\x1b]0;owned\\x07\\x1b[2J\\nserver check-in: fake",
       "6.1.0\\x1b]0;owned\\x07\\x1b[2J\nserver check-in: fake"},
      {"tab kept, carriage return escaped", "a\tb\r\n", "a\tb\\x0d\\n", "a\tb\\x0d\n"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "a\\x00b\\x7f"},
      {"C1 controls",
       "\xc2\x80\xc2\x9b"
       "2J\xc2\x9f",
       "\\u0080\\u009b2J\\u009f", "\\u0080\\u009b2J\\u009f"},
      {"bidirectional controls", "\u202agnp.\u202e\u2066\u2069exe",
       "\\u202agnp.\\u202e\\u2066\\u2069exe", "\\u202agnp.\\u202e\\u2066\\u2069exe"},
      {"marks, letters and other format characters stay", "\u2713 \u00e9\u00a0\u200b\u2029",
       "\u2713 \u00e9\u00a0\u200b\u2029", "\u2713 \u00e9\u00a0\u200b\u2029"},
      {"a backslash stays, even one that spells an escape", "C:\\x1b \\n", "C:\\x1b \\n",
       "C:\\x1b \\n"},
      {"bytes that are no UTF-8", "a\x9b[2J\xff\xc3", "a\\x9b[2J\\xff\\xc3", "a\\x9b[2J\\xff\\xc3"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.escaped) << c.name;
    EXPECT_EQ(EscapeControls(c.in, LineFeeds::kKeep), c.keepingLineFeeds) << c.name;
    // What is escaped once has nothing left to escape.
    EXPECT_EQ(EscapeControls(c.escaped), c.escaped) << c.name;
  }
  // AppendEscapedControls keeps what out already holds and adds the escaped text after it.
  std::string out = "kernel: ";
  AppendEscapedControls(out, "x\x1b", LineFeeds::kEscape);
  EXPECT_EQ(out, "kernel: x\\x1b");
}

}  // namespace
}  // namespace hotmend
