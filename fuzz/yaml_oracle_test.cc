// The quoted-form check of the writers' fuzz target, on documents written by hand: the forms
// daemons write pass, and each near miss is caught.
#include <gtest/gtest.h>

#include "yaml_oracle.h"

namespace hotmend::fuzz {
namespace {

// Raw bytes, so the YAML carries the characters themselves rather than escapes; the plain,
// single-quoted and block cases have no other way to write them.
#define BOM "\xef\xbb\xbf"
#define LS "\xe2\x80\xa8"

TEST(CheckQuotedFormsTest, TextsThatBeginWithByteOrderMark) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string want;  // the problem, empty when the form is right
  };
  // An empty string means the form is expected to pass.
  const std::string ok;
  // Each near miss is valid YAML for a text that begins with the mark, so it reads back to the
  // right characters and only the source comparison catches it; "folded" joins its two lines with
  // an escaped line break.
  const Case cases[] = {
      {"every kind of character in its form",
       R"(a: "\uFEFF\x41\x20\x2F\x30\xE9\_\xFF\u0100\U0001F600\t\n\"\\\0\a\b\v\f\r\e\N\L\P\x7F")"
       "\n",
       ok},
      {"the mark alone", "a: \"\\uFEFF\"\n", ok},
      {"the mark inside a text is not checked", "a: \"x\\uFEFFy\"\n", ok},
      {"a letter unescaped", "a: \"\\uFEFFA\"\n",
       R"(.a: a text that begins with U+FEFF is not written with each character in its escape, )"
       R"(on one line: "\uFEFFA" where daemons write "\uFEFF\x41")"},
      {"a Latin-1 letter as \\u", "a: \"\\uFEFF\\u00E9\"\n",
       R"(.a: a text that begins with U+FEFF is not written with each character in its escape, )"
       R"(on one line: "\uFEFF\u00E9" where daemons write "\uFEFF\xE9")"},
      {"a line feed as \\x", "a: \"\\uFEFF\\x0A\"\n",
       R"(.a: a text that begins with U+FEFF is not written with each character in its escape, )"
       R"(on one line: "\uFEFF\x0A" where daemons write "\uFEFF\n")"},
      {"a space as \\u", "a: \"\\uFEFF\\u0020\"\n",
       R"(.a: a text that begins with U+FEFF is not written with each character in its escape, )"
       R"(on one line: "\uFEFF\u0020" where daemons write "\uFEFF\x20")"},
      {"lower-case digits", "a: \"\\uFEFF\\x2f\"\n",
       R"(.a: a text that begins with U+FEFF is not written with each character in its escape, )"
       R"(on one line: "\uFEFF\x2f" where daemons write "\uFEFF\x2F")"},
      {"the mark itself as \\U", "a: \"\\U0000FEFF\"\n",
       R"(.a: a text that begins with U+FEFF is not written with each character in its escape, )"
       R"(on one line: "\U0000FEFF" where daemons write "\uFEFF")"},
      {"no-break space as \\xA0", "a: \"\\uFEFF\\xA0\"\n",
       R"(.a: a text that begins with U+FEFF is not written with each character in its escape, )"
       R"(on one line: "\uFEFF\xA0" where daemons write "\uFEFF\_")"},
      {"folded", "a: \"\\uFEFF\\x41\\\n  \\x42\"\n",
       ".a: a text that begins with U+FEFF is not written with each character in its escape, on "
       "one line: \"\\uFEFF\\x41\\\n  \\x42\" where daemons write \"\\uFEFF\\x41\\x42\""},
      {"single-quoted", "- '" BOM "x'\n",
       "[0]: a text that begins with U+FEFF is not double-quoted: '" BOM "x'"},
      {"plain", "a:\n  b: " BOM "x\n",
       ".a.b: a text that begins with U+FEFF is not double-quoted: " BOM "x"},
      {"a literal block", "a: |-\n  " BOM "x\n  y\n",
       ".a: a text that begins with U+FEFF is not double-quoted: |-\n  " BOM "x\n  y\n"},
  };
  for (const Case& c : cases) {
    // Names the case in any failure, since the loop goes on after a failed EXPECT_EQ.
    SCOPED_TRACE(c.name);
    Result<ParsedYAML> doc = ParseYAML(c.yaml);
    // Every case must parse, so any failure below is about form, not reading.
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(CheckQuotedForms(doc->root), c.want);
  }
}

TEST(CheckQuotedFormsTest, TextsThatEndWithALineSeparator) {
  // A closing quote directly after the break is the form daemons write.
  Result<ParsedYAML> right = ParseYAML("a:\n  b: 'x" LS "'\n");
  ASSERT_TRUE(right) << right.error().message();
  EXPECT_EQ(CheckQuotedForms(right->root), "");
  // Spaces between the break and the quote still read back as the same text, so only the check
  // reports them.
  Result<ParsedYAML> indented = ParseYAML("a:\n  b: 'x" LS "    '\n");
  ASSERT_TRUE(indented) << indented.error().message();
  EXPECT_EQ(CheckQuotedForms(indented->root),
            ".a.b: something between the final line break and the closing quote: 'x" LS "    '");
}

}  // namespace
}  // namespace hotmend::fuzz
