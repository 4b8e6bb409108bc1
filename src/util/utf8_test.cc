/*
 * Tests the UTF-8 helpers in hotmend::utf8 against tables of byte strings. It covers
 * single-sequence decoding, plain repair and validity, JSON repair of lone surrogate escapes, and
 * the scan over long ASCII runs. Each table row is run through every related entry point at once,
 * so Repair, MakeValid and IsValid, and their JSON forms, are held to agree on the same input.
 * SCOPED_TRACE labels each row so that a failing expectation names the case that broke it.
 */
#include "util/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hotmend {
namespace {

// Each row gives the length Decode must return from offset 0 and, for well-formed rows, the code
// point. The boundary rows pin the edges of each length class: C2 80 is the lowest two-byte form,
// 0x80, while C1 BF would spell 0x7F in two bytes and is rejected as overlong.
TEST(UTF8Test, DecodeTakesOnlyWellFormedSequences) {
  struct Case {
    const char* name;
    std::string in;
    size_t len;
    char32_t r;  // when len > 0
  };
  const Case cases[] = {
      {"ASCII", "a", 1, 'a'},
      {"NUL", std::string(1, '\0'), 1, 0},
      {"two bytes, lowest", "\xc2\x80", 2, 0x80},
      {"two bytes", "\xc3\xa9x", 2, 0xE9},
      {"three bytes, lowest", "\xe0\xa0\x80", 3, 0x800},
      {"check mark", "\xe2\x9c\x93", 3, 0x2713},
      {"last before the surrogates", "\xed\x9f\xbf", 3, 0xD7FF},
      {"first after the surrogates", "\xee\x80\x80", 3, 0xE000},
      {"four bytes, lowest", "\xf0\x90\x80\x80", 4, 0x10000},
      {"highest", "\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"lone continuation", "\x80", 0, 0},
      {"overlong two bytes", "\xc1\xbf", 0, 0},
      {"overlong three bytes", "\xe0\x9f\xbf", 0, 0},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", 0, 0},
      {"surrogate", "\xed\xa0\x80", 0, 0},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
      {"no such lead byte", "\xf5\x80\x80\x80", 0, 0},
      {"0xFF", "\xff", 0, 0},
      {"cut short", "\xe2\x9c", 0, 0},
      {"continuation missing", "\xe2\x9cx", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // r starts at a value no row expects, so a Decode that reports a length without writing r
    // fails the comparison.
    char32_t r = 0xDEAD;
    EXPECT_EQ(utf8::Decode(c.in, 0, r), c.len);
    if (c.len > 0) {
      EXPECT_EQ(r, c.r);
    }
  }
  // Decoding starts where it is told, and ends at the end of the text, not at its own end.
  char32_t r;
  EXPECT_EQ(utf8::Decode("x\xc3\xa9", 1, r), 2u);
  // The view holds only C3, so the sequence is cut short even though the literal behind it goes on
  // with A9; Decode must stop at the view's size.
  EXPECT_EQ(utf8::Decode(std::string_view("\xc3\xa9", 1), 0, r), 0u);
}

// Each bad byte becomes its own U+FFFD rather than one per broken sequence, so the surrogate
// encoding ED A0 80 yields three replacements and F4 90 80 80 yields four.
TEST(UTF8Test, Repair) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii text longer than eight bytes", "plain ascii text longer than eight bytes"},
      {"\u00e9\u2713\U0001F600", "\u00e9\u2713\U0001F600"},
      {"\xff", "\uFFFD"},
      {"a\xc0\xaf", "a\uFFFD\uFFFD"},                    // overlong
      {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xe2\x9c", "\uFFFD\uFFFD"},                      // cut short
      {"\xe2\x9cx", "\uFFFD\uFFFDx"},
      {"12345678\x80", "12345678\uFFFD"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(utf8::Repair(in), want);
    // The table doubles as the validity check: an input is valid exactly when its repair leaves it
    // unchanged.
    EXPECT_EQ(utf8::IsValid(in), in == want);
    std::string s = in;
    utf8::MakeValid(s);
    EXPECT_EQ(s, want);
    // Without backslashes the JSON repair is the same.
    EXPECT_EQ(utf8::RepairJSON(in), want);
  }
}

// Rows differ between want and escapes only where a raw bad byte such as FF appears. RepairJSON
// and MakeValidJSON replace that byte with U+FFFD, while MendSurrogateEscapes leaves it as it is
// and touches only the escapes.
TEST(UTF8Test, RepairJSONMendsLoneSurrogateEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;     // after RepairJSON and MakeValidJSON
    std::string escapes;  // after MendSurrogateEscapes alone
  };
  const Case cases[] = {
      {"a pair stays", R"("\ud83d\ude00")", R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {"upper-case pair stays", R"("\uD800\uDFFF")", R"("\uD800\uDFFF")", R"("\uD800\uDFFF")"},
      {"other escapes stay", R"("\u0041\n\"\\\ufffd\ud7ff\ue000")",
       R"("\u0041\n\"\\\ufffd\ud7ff\ue000")", R"("\u0041\n\"\\\ufffd\ud7ff\ue000")"},
      {"high at the end of a text", R"("a\ud800")", R"("a\ufffd")", R"("a\ufffd")"},
      {"high at the end of the input", R"(\udbff)", R"(\ufffd)", R"(\ufffd)"},
      {"high before a letter", R"("\uDBFFx")", R"("\ufffdx")", R"("\ufffdx")"},
      {"high before another escape", R"("\ud800\u0041")", R"("\ufffd\u0041")", R"("\ufffd\u0041")"},
      {"high before a pair", R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")",
       R"("\ufffd\ud83d\ude00")"},
      {"two highs", R"("\ud800\udbff")", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"low alone", R"("\udc00")", R"("\ufffd")", R"("\ufffd")"},
      {"low before high", R"("\ude00\ud83d")", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"high before an escaped backslash", R"("\ud800\\udc00")", R"("\ufffd\\udc00")",
       R"("\ufffd\\udc00")"},
      {"escaped backslash before text", R"("\\ud800")", R"("\\ud800")", R"("\\ud800")"},
      {"three backslashes", R"("\\\ud800")", R"("\\\ufffd")", R"("\\\ufffd")"},
      {"high before a cut escape", R"("\ud800\udc0")", R"("\ufffd\udc0")", R"("\ufffd\udc0")"},
      {"bad hex stays for the reader", R"("\uZZZZ\ud80")", R"("\uZZZZ\ud80")", R"("\uZZZZ\ud80")"},
      {"escapes in a long ASCII run", R"("0123456789abcdef\udc00 0123456789abcdef")",
       R"("0123456789abcdef\ufffd 0123456789abcdef")",
       R"("0123456789abcdef\ufffd 0123456789abcdef")"},
      {"bad byte after a lone surrogate", "\\ud800\xff", "\\ufffd\uFFFD", "\\ufffd\xff"},
      {"bad byte before a lone surrogate", "\xff\\udc00", "\uFFFD\\ufffd", "\xff\\ufffd"},
      {"bad byte after a backslash", "\\\xff\\ud800", "\\\uFFFD\\ufffd", "\\\xff\\ufffd"},
      {"backslash at the end", "a\\", "a\\", "a\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::RepairJSON(c.in), c.want);
    // IsValidJSON must be true exactly when the JSON repair changes nothing.
    EXPECT_EQ(utf8::IsValidJSON(c.in), c.in == c.want);
    std::string s = c.in;
    utf8::MakeValidJSON(s);
    EXPECT_EQ(s, c.want);
    std::string e = c.in;
    utf8::MendSurrogateEscapes(e);
    EXPECT_EQ(e, c.escapes);
  }
}

// The check passes over plain ASCII many bytes at a time: a bad byte, an escaped lone surrogate or
// a well-formed multi-byte character must be found at every offset of those blocks, and the
// blocks must not read or skip past the end.
TEST(UTF8Test, FindsWhatBreaksARunAtEveryOffset) {
  // For each position at, the four lengths leave a tail of 0, 6, 7 and 79-at bytes after the
  // marker. This puts the marker at every offset within a block and also right at the end of the
  // text; for example, at 10 with len at+8 gives ten x's, the marker and seven x's.
  const std::string run(80, 'x');
  for (size_t at = 0; at < 72; ++at) {
    for (size_t len : {at + 1, at + 7, at + 8, run.size()}) {
      SCOPED_TRACE("at " + std::to_string(at) + " of " + std::to_string(len));
      const std::string head = run.substr(0, at), tail = run.substr(0, len - at - 1);
      const std::string bad = head + "\xff" + tail;
      EXPECT_FALSE(utf8::IsValid(bad));
      EXPECT_EQ(utf8::Repair(bad), head + "\uFFFD" + tail);
      EXPECT_EQ(utf8::RepairJSON(bad), head + "\uFFFD" + tail);
      const std::string good = head + "\u00e9" + tail;
      EXPECT_TRUE(utf8::IsValid(good));
      EXPECT_TRUE(utf8::IsValidJSON(good));
      const std::string lone = head + R"(\ud800)" + tail;
      // A lone surrogate escape is plain ASCII, so the UTF-8 check accepts it and only the JSON
      // functions treat it as bad.
      EXPECT_TRUE(utf8::IsValid(lone));
      EXPECT_EQ(utf8::RepairJSON(lone), head + R"(\ufffd)" + tail);
      std::string mended = lone;
      utf8::MakeValidJSON(mended);
      EXPECT_EQ(mended, head + R"(\ufffd)" + tail);
    }
  }
}

}  // namespace
}  // namespace hotmend
