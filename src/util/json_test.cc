#include "util/json.h"

#include <string>

#include <gtest/gtest.h>

namespace hotmend {
namespace {

TEST(AppendJSONString, RequestBodyAndStatusStyles) {
  const JSONStringStyle body{
      .escapeHTML = false, .escapeLineSeparators = false, .badByteAsEscape = true};
  const JSONStringStyle status{
      .escapeHTML = true, .escapeLineSeparators = true, .badByteAsEscape = false};
  struct Case {
    const char* name;
    std::string in, wantBody, wantStatus;
  };
  // DEL (0x7f) is neither below 0x20 nor at or above 0x80, so it is copied raw. Invalid input is
  // replaced byte by byte: the cut-short pair gives two replacements and the surrogate's three
  // bytes give three.
  const Case cases[] = {
      {"empty", "", R"("")", R"("")"},
      {"plain", "plain / text", R"("plain / text")", R"("plain / text")"},
      {"quote and backslash", "q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {"named escapes", "\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"other controls, DEL as it is", std::string("\0\x01\x08\x0c\x1f\x7f", 6),
       "\"\\u0000\\u0001\\u0008\\u000c\\u001f\x7f\"",
       "\"\\u0000\\u0001\\u0008\\u000c\\u001f\x7f\""},
      {"HTML", "<a> & b", R"("<a> & b")", R"("\u003ca\u003e \u0026 b")"},
      {"line separators", "\u2028\u2029", "\"\u2028\u2029\"", R"("\u2028\u2029")"},
      {"UTF-8 kept", "é ✓ \U0001F600", "\"é ✓ \U0001F600\"", "\"é ✓ \U0001F600\""},
      {"bad bytes", "bad \xff\xfe end", R"("bad \ufffd\ufffd end")", "\"bad \uFFFD\uFFFD end\""},
      {"cut short", "cut \xe2\x9c", R"("cut \ufffd\ufffd")", "\"cut \uFFFD\uFFFD\""},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", "\"\uFFFD\uFFFD\uFFFD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from "{" shows that the call appends to out rather than replacing it.
    std::string out = "{";
    AppendJSONString(out, c.in, body);
    EXPECT_EQ(out, "{" + c.wantBody);
    out.clear();
    AppendJSONString(out, c.in, status);
    EXPECT_EQ(out, c.wantStatus);
  }
  // Each choice acts alone.
  std::string out;
  AppendJSONString(out, "<\u2028\xff", JSONStringStyle{.escapeHTML = true});
  EXPECT_EQ(out, "\"\\u003c\u2028\\ufffd\"");
  out.clear();
  AppendJSONString(out, "<\u2028\xff", JSONStringStyle{.escapeLineSeparators = true});
  EXPECT_EQ(out, "\"<\\u2028\\ufffd\"");
  out.clear();
  AppendJSONString(out, "<\u2028\xff", JSONStringStyle{.badByteAsEscape = false});
  EXPECT_EQ(out, "\"<\u2028\uFFFD\"");
}

}  // namespace
}  // namespace hotmend
