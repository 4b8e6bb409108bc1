/*
 * Checks the four renderings, and the JSON and YAML writers beneath them, against golden files,
 * hand-built records and the libyaml reader. Each fixture is a directory under
 * HOTMEND_STATUS_TESTDATA holding input.json and one expected file per level and format;
 * fixtureNames lists them and decodeFixture decodes them for every test that loops over records.
 * kLevels pairs each level's name with its render function, so every test can run all four levels
 * the same way. The read-back test compares what libyaml parses from the YAML output with what
 * ScalarRecorder collects when WriteTree walks the same record.
 */
#include "status/render.h"

#include <yaml.h>

#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "status/decode.h"
#include "status/tree_writer.h"
#include "util/quote.h"
#include "util/testing.h"
#include "util/utf8.h"

namespace hotmend::status {
namespace {

namespace fs = std::filesystem;
using hotmend::testing::ReadFile;

// Every fixture path is rooted at the HOTMEND_STATUS_TESTDATA macro, so the tests don't depend on
// the working directory.
fs::path fixture(std::string_view name) { return fs::path(HOTMEND_STATUS_TESTDATA) / name; }

Status decodeFixture(std::string_view name) {
  auto s = DecodeStatus(ReadFile(fixture(name) / "input.json"));
  // A decode failure is recorded as a non-fatal failure naming the fixture, so the caller keeps
  // going.
  EXPECT_TRUE(s.has_value()) << name << ": " << s.error().message();
  // An empty Status stands in after a failed decode, and the caller's own comparisons then fail
  // against it.
  return s.value_or(Status{});
}

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  // Only subdirectories count as fixtures; loose files in the testdata directory are ignored.
  for (const auto& e : fs::directory_iterator(HOTMEND_STATUS_TESTDATA)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  // directory_iterator gives no order, so sorting keeps the order of runs and failures the same on
  // every filesystem.
  std::sort(names.begin(), names.end());
  return names;
}

struct Level {
  const char* name;
  // Matches the signature shared by RenderQuiet, Render, RenderVerbose and RenderSecrets.
  Result<std::string> (*render)(const Status&, std::string_view);
};

// Ordered from least to most detail; each name is also the stem of the expected files, e.g.
// "verbose" with "json" reads verbose.json.
constexpr Level kLevels[] = {
    {"quiet", RenderQuiet},
    {"normal", Render},
    {"verbose", RenderVerbose},
    {"secrets", RenderSecrets},
};

// Every fixture decoded and rendered at every level in both formats matches its expected file
// byte for byte; a missing quiet file means the record has no kernel entry.
TEST(GoldenTest, EveryFixtureAtEveryLevelAndFormat) {
  auto names = fixtureNames();
  // Without this, a missing or empty testdata directory would let the test pass with nothing
  // checked.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    Status status = decodeFixture(name);
    for (const Level& level : kLevels) {
      // The empty format must render exactly like "yaml", so it is checked against the same .yaml
      // file.
      for (const char* format : {"yaml", "json", ""}) {
        // E.g. level "normal" with format "" gives normal.yaml, and with "json" gives normal.json.
        std::string file = std::string(level.name) + "." + (*format ? format : "yaml");
        fs::path expected = fixture(name) / file;
        SCOPED_TRACE(expected.string() + " with format \"" + format + "\"");
        auto got = level.render(status, format);
        // A missing expected file is allowed only for the quiet level, and only when rendering
        // fails for want of kernels; at any other level it stops the test.
        if (!fs::exists(expected)) {
          ASSERT_STREQ(level.name, "quiet");
          ASSERT_FALSE(got.has_value());
          EXPECT_EQ(got.error().message(), "status contains no kernel entries");
          continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(*got, ReadFile(expected));
      }
    }
  }
}

// The daemon's form read back and written again gives the same text.
TEST(GoldenTest, JSONRoundTrips) {
  for (const std::string& name : fixtureNames()) {
    SCOPED_TRACE(name);
    // The golden secrets.json is used as input: it holds the whole record, so writing it back must
    // reproduce it byte for byte.
    std::string secrets = ReadFile(fixture(name) / "secrets.json");
    auto once = DecodeStatus(secrets);
    ASSERT_TRUE(once.has_value()) << once.error().message();
    EXPECT_EQ(MarshalJSON(*once), secrets);
  }
}

TEST(RenderTest, LevelsWorkOnACopy) {
  const Status original = decodeFixture("typical");
  // A non-const copy is rendered, so a level that stripped the token or emptied descriptions in
  // place would show as a difference from original.
  Status given = original;
  for (const Level& level : kLevels) {
    for (const char* format : {"yaml", "json"}) {
      ASSERT_TRUE(level.render(given, format).has_value());
      EXPECT_EQ(given, original) << level.name << " " << format;
    }
  }
  // The token survives every render, including the levels that leave it out of their output.
  EXPECT_EQ(given.MachineToken, "tok-6e1d9a2c4b8f");
}

TEST(RenderTest, FormatNames) {
  const Status s = decodeFixture("typical");
  // Names match exactly: a different case, leading white space and a trailing break are all
  // rejected, at every level, with the name quoted by Quote in the message.
  for (const char* format : {"xml", "YAML", "Json", " json", "yaml\n"}) {
    for (const Level& level : kLevels) {
      auto got = level.render(s, format);
      ASSERT_FALSE(got.has_value()) << level.name << " " << format;
      EXPECT_EQ(got.error().message(), fmt::format("unsupported format {}", Quote(format)));
    }
  }
  // The format is checked before the record: no kernels does not matter then.
  auto got = RenderQuiet(Status{}, "xml");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "unsupported format \"xml\"");
}

TEST(RenderTest, QuietFullyPatched) {
  struct Case {
    std::string state;
    bool fullyPatched;
  };
  // Only "applied" and "nothing-to-apply" count as fully patched; matching is case-sensitive, so
  // "Applied" and the empty state are false.
  const Case cases[] = {
      {"applied", true},   {"nothing-to-apply", true},
      {"applying", false}, {"applied-with-bug", false},
      {"", false},         {"Applied", false},
  };
  for (const Case& c : cases) {
    Status s;
    KernelStatus first, second;
    first.Kernel = "6.1.0";
    first.Hotmend.PatchState = c.state;
    first.Hotmend.Version = "9";
    second.Kernel = "other";
    // The second entry is always "applied", so if a result were taken from it instead of the
    // first, the false cases would come out true.
    second.Hotmend.PatchState = "applied";
    s.Kernels = {{first, second}};
    auto got = RenderQuiet(s, "json");
    ASSERT_TRUE(got.has_value());
    // The doubled braces are fmt's escape for literal braces; the bool is formatted as true or
    // false, as JSON writes it.
    EXPECT_EQ(*got, fmt::format("{{\n  \"Kernel\": \"6.1.0\",\n  \"FullyPatched\": {},\n  "
                                "\"Version\": \"9\"\n}}",
                                c.fullyPatched))
        << c.state;
  }
  Status empty;
  // An engaged but empty kernel list must fail just like an absent one.
  empty.Kernels.emplace();
  for (const Status& s : {Status{}, empty}) {
    auto got = RenderQuiet(s, "yaml");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "status contains no kernel entries");
  }
}

// One list may mix both forms of a fixed CVE: the compact one comes out as its bare ID, the full
// one as an object, in both formats. In YAML the date-like Published value is double-quoted, so a
// reader keeps it a string.
TEST(RenderTest, FixedCVEForms) {
  FixedCVEData full;
  full.ID = "CVE-1";
  full.Published = "2024-01-02";
  full.RelatedTKAs = {{"TKA-1"}};
  FixedCVEData compact = full;
  compact.SetCompact(true);
  KernelPackageFixedCVEs package;
  package.Package = "p";
  package.FixedCVEs = {{compact, full}};
  Status s;
  s.FixedCVEs.KernelPackageFixes = {{package}};
  auto json = RenderSecrets(s, "json");
  ASSERT_TRUE(json.has_value());
  EXPECT_THAT(*json, ::testing::HasSubstr(R"("Fixed-CVEs": [
          "CVE-1",
          {
            "ID": "CVE-1",
            "Published": "2024-01-02",
            "RelatedTKAs": [
              "TKA-1"
            ]
          }
        ])"));
  auto yaml = RenderSecrets(s, "yaml");
  ASSERT_TRUE(yaml.has_value());
  EXPECT_THAT(*yaml, ::testing::HasSubstr(R"(    fixed-cves:
    - CVE-1
    - id: CVE-1
      published: "2024-01-02"
      relatedTKAs:
      - TKA-1
)"));
}

TEST(JSONWriterTest, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain / text", R"("plain / text")"},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x08\x0c\x1f\x7f", 6), "\"\\u0000\\u0001\\u0008\\u000c\\u001f\x7f\""},
      {"<a> & b", R"("\u003ca\u003e \u0026 b")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"é ✓ \U0001F600", "\"é ✓ \U0001F600\""},
      {"bad \xff\xfe end", "\"bad \uFFFD\uFFFD end\""},
      {"cut \xe2\x9c", "\"cut \uFFFD\uFFFD\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \uFFFD\uFFFD\uFFFD\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JSONWriterTest, EmptyContainersAndNesting) {
  auto w = NewJSONWriter();
  w->BeginMap();
  w->Key("a");
  w->BeginMap();
  w->EndMap();
  w->Key("b");
  w->BeginList();
  w->EndList();
  w->Key("c");
  w->BeginList();
  w->BeginMap();
  w->Key("d");
  w->Null();
  w->EndMap();
  w->Bool(false);
  w->EndList();
  w->EndMap();
  // Empty maps and lists stay on one line as {} and []. Otherwise each entry gets its own line,
  // indented two spaces per depth, and Finish adds no line break at the end.
  EXPECT_EQ(*w->Finish(), R"({
  "a": {},
  "b": [],
  "c": [
    {
      "d": null
    },
    false
  ]
})");
}

// How single texts come out as YAML values, decided by our rule or by the emitter.
TEST(YAMLWriterTest, ScalarStyles) {
  struct Case {
    std::string text;
    std::string want;  // the text after "k: "
  };
  // Texts a reader could take as another type (empty, a number, a boolean word) are double-quoted.
  // Indicators, ": " and trailing spaces force single quotes. Tabs and other control bytes force
  // double quotes with escapes. Multi-line texts become literal blocks whose chomping follows the
  // trailing breaks (- for none, nothing for one, + for more), with an indentation indicator when
  // the first line starts with a space. A break next to a space or tab, or a carriage return,
  // forces double quotes.
  const Case cases[] = {
      {"plain text", "plain text\n"},
      {"", "\"\"\n"},
      {"63.1", "\"63.1\"\n"},
      {"yes", "\"yes\"\n"},
      {"<<", "<<\n"},
      {"* CVE-1", "'* CVE-1'\n"},
      {"a: b", "'a: b'\n"},
      {"it's", "it's\n"},
      {"'quoted'", "'''quoted'''\n"},
      {"trailing ", "'trailing '\n"},
      {"tab\there", "\"tab\\there\"\n"},
      {"bell\a", "\"bell\\a\"\n"},
      {"é ✓", "é ✓\n"},
      {"bad \xff", "bad \uFFFD\n"},
      {"one\ntwo", "|-\n  one\n  two\n"},
      {"one\ntwo\n", "|\n  one\n  two\n"},
      {"one\n\n", "|+\n  one\n\n"},
      {" lead\ntwo", "|2-\n   lead\n  two\n"},
      {"space \nbreak", "\"space \\nbreak\"\n"},
      {"ends\nwith space ", "\"ends\\nwith space \"\n"},
      {"tab\t\nline", "\"tab\\t\\nline\"\n"},
      {"cr\r\nline", "\"cr\\r\\nline\"\n"},
      // Broken at the first space after column 80, continued indented.
      {"word word word word word word word word word word word word word word word word word",
       "word word word word word word word word word word word word word word word word\n  "
       "word\n"},
  };
  for (const Case& c : cases) {
    // A fresh writer for each case holds the text alone as the value of key k, so the expectation
    // is exactly what follows "k: ".
    auto w = NewYAMLWriter();
    w->BeginMap();
    w->Key("k");
    w->String(c.text);
    w->EndMap();
    auto got = w->Finish();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "k: " + c.want) << c.text;
  }
}

// Both forms the writer mends after the emitter, mixed in one document in either order, in
// values and list entries at two depths, and a text that begins with U+FEFF and ends with a
// break: each mend must leave the others' bytes where they belong.
TEST(YAMLWriterTest, BothMendedFormsInOneDocument) {
  auto w = NewYAMLWriter();
  w->BeginMap();
  w->Key("first");
  w->String("\uFEFFa b");
  w->Key("list");
  w->BeginList();
  w->String("x\u2028");
  w->String("\uFEFF/");
  w->String("y\u2029");
  w->EndList();
  w->Key("inner");
  w->BeginMap();
  w->Key("k");
  w->String("z\u2028");
  w->Key("bom");
  w->String("\uFEFF\u00e9\u2028");
  w->EndMap();
  w->Key("last");
  w->String("end\u2028");
  w->EndMap();
  auto got = w->Finish();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // A text that starts with U+FEFF comes out double-quoted with every character escaped, and one
  // that ends in U+2028 or U+2029 comes out single-quoted with its raw bytes. Where both apply, as
  // in bom, the escaped form wins and U+2028 becomes \L. Each line keeps its indentation in the
  // list and in the inner map.
  EXPECT_EQ(*got,
            "first: \"\\uFEFF\\x61\\x20\\x62\"\n"
            "list:\n"
            "- 'x\xe2\x80\xa8'\n"
            "- \"\\uFEFF\\x2F\"\n"
            "- 'y\xe2\x80\xa9'\n"
            "inner:\n"
            "  k: 'z\xe2\x80\xa8'\n"
            "  bom: \"\\uFEFF\\xE9\\L\"\n"
            "last: 'end\xe2\x80\xa8'\n");
}

TEST(YAMLWriterTest, NeedsDoubleQuotes) {
  // Texts a YAML reader could resolve to null, a boolean, a number, a base-60 value or a date or
  // timestamp, across case variants, signs, prefixes and separators.
  const char* quoted[] = {
      "",
      "~",
      "null",
      "NULL",
      "y",
      "N",
      "yes",
      "No",
      "TRUE",
      "false",
      "on",
      "OFF",
      ".nan",
      ".NaN",
      ".inf",
      "-.Inf",
      "+.INF",
      "0",
      "-7",
      "+1",
      "08",
      "017",
      "0x1F",
      "0o17",
      "0b101",
      "1_000",
      "_1",
      "1.",
      ".5",
      "1e3",
      "63.1",
      "1.5E+3",
      "1:20",
      "-1:20:30.5",
      "2024-04-30",
      "2024-4-3",
      "2024-04-30T10:00:00Z",
      "2024-04-30 10:00:00",
      "2024-04-30t10:00:00.5 +02:00",
      "2024-04-30T10:00:00-7",
  };
  for (const char* s : quoted) EXPECT_TRUE(YAMLNeedsDoubleQuotes(s)) << s;
  // Near misses that must stay plain: mixed case, trailing characters, an uppercase 0X prefix,
  // out-of-range digits, a lone sign or dot, "<<", and version-like or CVE-like strings.
  const char* plain[] = {
      "yEs",
      "nulls",
      "True!",
      "-.nan",
      "63.1.2",
      "1e3x",
      "1e",
      "0x1G",
      "0o8",
      "0b",
      "0X1F",
      "1:60",
      "1:",
      "+",
      "-",
      ".",
      "._",
      "<<",
      "20240-04-30",
      "2024-04-30x",
      "2024-04-30T10:00",
      "2024-04-30T10:00:00Zx",
      "5.15.0-91-generic",
      "CVE-2024-1234",
  };
  for (const char* s : plain) EXPECT_FALSE(YAMLNeedsDoubleQuotes(s)) << s;
}

// The texts a reader sees in a YAML document, in document order.
std::vector<std::string> readScalars(const std::string& yaml) {
  std::vector<std::string> out;
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(yaml.data()),
                               yaml.size());
  while (true) {
    yaml_event_t event;
    // On a parse error the loop stops after recording a failure, and the scalars read so far are
    // returned.
    if (!yaml_parser_parse(&parser, &event)) {
      ADD_FAILURE() << "YAML does not parse: " << parser.problem << "\n" << yaml;
      break;
    }
    // The end flag is taken before the event is released below, so the event is not read after
    // deletion.
    bool end = event.type == YAML_STREAM_END_EVENT;
    if (event.type == YAML_SCALAR_EVENT) {
      out.emplace_back(reinterpret_cast<const char*>(event.data.scalar.value),
                       event.data.scalar.length);
    }
    // Explicit --- or ... markers would be a writer's output that the golden files don't allow, so
    // the document markers must stay implicit.
    if (event.type == YAML_DOCUMENT_START_EVENT) {
      EXPECT_TRUE(event.data.document_start.implicit) << "document start marker in\n" << yaml;
    }
    if (event.type == YAML_DOCUMENT_END_EVENT) {
      EXPECT_TRUE(event.data.document_end.implicit) << "document end marker in\n" << yaml;
    }
    yaml_event_delete(&event);
    if (end) break;
  }
  // Reached on both the error path and the normal path, so the parser is always released.
  yaml_parser_delete(&parser);
  return out;
}

// Collects the texts a writer is told, as a reader should see them again.
class ScalarRecorder : public TreeWriter {
 public:
  // Structure calls record nothing, since readScalars collects only scalar events.
  void BeginMap() override {}
  void EndMap() override {}
  void BeginList() override {}
  void EndList() override {}
  void Key(std::string_view k) override { texts.emplace_back(k); }
  // Strings are repaired first, since the reader sees the writer's replacement characters where
  // the input had invalid bytes.
  void String(std::string_view s) override { texts.push_back(utf8::Repair(s)); }
  void Timestamp(std::string_view s) override { texts.emplace_back(s); }
  // Recorded as the words that a reader returns for the plain scalars true and false.
  void Bool(bool b) override { texts.emplace_back(b ? "true" : "false"); }
  void Null() override {}
  Result<std::string> Finish() override { return ""; }

  std::vector<std::string> texts;
};

// Every YAML output reads back, with a real YAML reader, to the texts that were written.
TEST(YAMLWriterTest, OutputReadsBackToTheSameTexts) {
  std::vector<Status> records;
  for (const std::string& name : fixtureNames()) {
    records.push_back(decodeFixture(name));
    // Each fixture is run twice, once as decoded and once with every fixed CVE in its compact
    // form, so both shapes of the list go through the YAML writer.
    Status compact = records.back();
    if (compact.FixedCVEs.KernelPackageFixes) {
      for (auto& p : *compact.FixedCVEs.KernelPackageFixes) {
        if (p.FixedCVEs) {
          for (auto& c : *p.FixedCVEs) c.SetCompact(true);
        }
      }
    }
    records.push_back(compact);
  }
  // Texts that test the quoting rules and the folding of long lines.
  Status tricky;
  tricky.FixedCVEs.InstalledKernels = {{
      "a: b",
      "a #b",
      "#x",
      "- a",
      "? a",
      "---",
      "...x",
      "@x",
      "`x",
      "%x",
      "!x",
      "&x",
      "*x",
      "|x",
      ">x",
      "'x",
      "\"x",
      "{x",
      "}",
      "[x",
      "]",
      ",x",
      " lead",
      "trail ",
      "a:",
      "x\u2028y",
      "x\u2029 y",
      "nel\u0085",
      "\ufeffbom",
      "del\x7f",
      "nul" + std::string(1, '\0'),
      "bad \xc3",
      "emoji \U0001F600",
      "emoji\n\U0001F600 lines",
      "nbsp\u00a0",
      "\u00a0nbsp",
      "\n",
      "\n\n",
      " \n",
      "\n ",
      "a\n\n\nb\n\n",
      "\ttab first\nline",
      "x\r\ny",
      std::string(100, 'w'),
      "long " + std::string(90, 'x') + " words " + std::string(85, 'y'),
      "a long text that runs on past the eightieth column, with 'quotes' and: colons, and more",
      "a long text that must be double-quoted because\tit holds a tab and runs on past eighty",
      "lines\nthat are long enough to pass the eightieth column but are never folded in a literal",
  }};
  // A hostname ending in two breaks also exercises keep chomping (|+) outside the CVE list.
  tricky.Hostname = "ends with two\n\n";
  records.push_back(tricky);

  for (const Status& s : records) {
    auto yaml = RenderSecrets(s, "yaml");
    ASSERT_TRUE(yaml.has_value()) << yaml.error().message();
    ScalarRecorder want;
    // The recorder gets its texts from WriteTree over the same record, so the test holds only if
    // the secrets rendering writes the same texts in the same order.
    WriteTree(want, s, false);
    EXPECT_EQ(readScalars(*yaml), want.texts) << *yaml;
  }
}

}  // namespace
}  // namespace hotmend::status
