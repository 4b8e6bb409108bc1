// An independent reading of the status YAML for the writer checks: the document as libyaml's
// parser reads it, the tree that a record must give at each level, and their comparison.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "status/status.h"
#include "util/error.h"

namespace hotmend::fuzz {

struct YNode {
  enum Kind { kScalar, kSeq, kMap } kind = kScalar;
  std::string text;     // of a scalar
  bool plain = false;   // the scalar was written without quotes or block indicators
  bool isText = false;  // expected side: the scalar is a text, so it must not read as another type
  char quote = 0;       // the scalar was written in single (') or double (") quotes
  std::string source;   // the scalar's bytes as written, quotes included
  std::vector<YNode> items;       // of a sequence; the values of a mapping
  std::vector<std::string> keys;  // of a mapping, in order, one per value
};

struct ParsedYAML {
  YNode root;
  bool explicitStart = false;  // a "---" marker
  bool explicitEnd = false;    // a "..." marker
};

// Reads one YAML document; fails on a parse error, an alias or more than one document.
Result<ParsedYAML> ParseYAML(std::string_view yaml);

// The tree of a whole record, taken as it is (the level's omissions already applied to it).
YNode ExpectedTree(const status::Status& s);

// Empty when actual matches expected; otherwise where and how they differ.
std::string Compare(const YNode& expected, const YNode& actual, const std::string& path = "");

// Empty when every scalar of the tree is written as daemons write these two: a single-quoted text
// that ends with U+2028 or U+2029 has its closing quote right after that break, and a text that
// begins with U+FEFF is double-quoted on one line with every character in its shortest escape
// (the short one where there is one, else \x, \u, \U by size). A reader that takes those
// characters for line breaks and reads the escapes cannot tell.
std::string CheckQuotedForms(const YNode& node, const std::string& path = "");

// Whether a YAML 1.1 reader resolves this plain scalar to a null, boolean, number or time.
bool PlainReadsAsNonText(std::string_view s);

}  // namespace hotmend::fuzz
