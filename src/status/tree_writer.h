// The shape of a rendered record, told event by event to a writer of one format.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "status/render.h"
#include "status/status.h"
#include "util/error.h"

namespace hotmend::status {

class TreeWriter {
 public:
  virtual ~TreeWriter() = default;

  virtual void BeginMap() = 0;
  virtual void EndMap() = 0;
  virtual void BeginList() = 0;
  virtual void EndList() = 0;
  // The key of the next value in the open map.
  virtual void Key(std::string_view key) = 0;
  virtual void String(std::string_view s) = 0;
  // A time point's text: a string in JSON, a plain scalar in YAML.
  virtual void Timestamp(std::string_view s) = 0;
  virtual void Bool(bool b) = 0;
  // A list that was never set.
  virtual void Null() = 0;
  // The text written, or the first error met.
  virtual Result<std::string> Finish() = 0;
};

// JSON indented by two spaces per level, no line break after the last bracket.
std::unique_ptr<TreeWriter> NewJSONWriter();
// One block-style YAML document without markers, ending with a line break.
std::unique_ptr<TreeWriter> NewYAMLWriter();

// Tells w the record field by field in the form of JSON (json) or YAML: its keys, its left-out
// rules, and the fields with forms of their own.
void WriteTree(TreeWriter& w, const Status& s, bool json);
void WriteTree(TreeWriter& w, const basicStatus& s, bool json);

// Appends s as a JSON string: quotes, backslash escapes, \u00XX for other control characters,
// <, >, &, U+2028 and U+2029 as \u escapes, and U+FFFD for every byte that is not valid UTF-8.
void AppendJSONString(std::string& out, std::string_view s);

// Whether a YAML 1.1 reader would take s, written plain, as something other than a text (a null,
// boolean, number, date or time), so that it must be double-quoted.
bool YAMLNeedsDoubleQuotes(std::string_view s);

}  // namespace hotmend::status
