#include <yaml.h>

#include <cstring>

#include "status/tree_writer.h"
#include "util/utf8.h"

namespace hotmend::status {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes a run of at least min and at most max digits at s[i].
bool digitRun(std::string_view s, size_t& i, size_t min, size_t max) {
  size_t start = i;
  while (i < s.size() && i - start < max && isDigit(s[i])) ++i;
  return i - start >= min;
}

bool skipBlanks(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i > start;
}

// yyyy-m[m]-d[d], optionally followed by T, t or blanks and h[h]:mm:ss[.f*][ *](Z|±h[h][:mm]).
bool isTimestamp(std::string_view s) {
  size_t i = 0;
  if (!digitRun(s, i, 4, 4) || i >= s.size() || s[i++] != '-') return false;
  if (!digitRun(s, i, 1, 2) || i >= s.size() || s[i++] != '-') return false;
  if (!digitRun(s, i, 1, 2)) return false;
  if (i == s.size()) return true;
  if (s[i] == 'T' || s[i] == 't') {
    ++i;
  } else if (!skipBlanks(s, i)) {
    return false;
  }
  if (!digitRun(s, i, 1, 2) || i >= s.size() || s[i++] != ':') return false;
  if (!digitRun(s, i, 2, 2) || i >= s.size() || s[i++] != ':') return false;
  if (!digitRun(s, i, 2, 2)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    digitRun(s, i, 0, std::string_view::npos);
  }
  if (i == s.size()) return true;
  skipBlanks(s, i);
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  ++i;
  if (!digitRun(s, i, 1, 2)) return false;
  if (i == s.size()) return true;
  if (s[i++] != ':') return false;
  return digitRun(s, i, 2, 2) && i == s.size();
}

// [-+]?(0b[01]+|0o[0-7]+|0x[0-9a-fA-F]+|[0-9]+), or the float form
// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?.
bool isNumber(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::string_view body = t.substr(i);
  auto allOf = [](std::string_view d, auto pred) {
    if (d.empty()) return false;
    for (char c : d) {
      if (!pred(c)) return false;
    }
    return true;
  };
  if (body.size() > 2 && body[0] == '0') {
    std::string_view d = body.substr(2);
    switch (body[1]) {
      case 'b':
        if (allOf(d, [](char c) { return c == '0' || c == '1'; })) return true;
        break;
      case 'o':
        if (allOf(d, [](char c) { return c >= '0' && c <= '7'; })) return true;
        break;
      case 'x':
        if (allOf(d, [](char c) {
              return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            })) {
          return true;
        }
        break;
    }
  }
  size_t j = i;
  bool whole = digitRun(t, j, 1, std::string_view::npos);
  bool frac = false;
  if (j < t.size() && t[j] == '.') {
    ++j;
    frac = digitRun(t, j, 1, std::string_view::npos);
  }
  if (!whole && !frac) return false;
  if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
    ++j;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (!digitRun(t, j, 1, std::string_view::npos)) return false;
  }
  return j == t.size();
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
bool isSexagesimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  size_t groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    if (i + 1 < s.size() && s[i] >= '0' && s[i] <= '5' && isDigit(s[i + 1])) {
      i += 2;
    } else if (i < s.size() && isDigit(s[i])) {
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

}  // namespace

bool YAMLNeedsDoubleQuotes(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "",      "~",  "null", "Null", "NULL", "y",    "Y",    "yes",  "Yes",   "YES",
      "n",     "N",  "no",   "No",   "NO",   "true", "True", "TRUE", "false", "False",
      "FALSE", "on", "On",   "ON",   "off",  "Off",  "OFF",  ".nan", ".NaN",  ".NAN"};
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  std::string_view unsigned_ = s;
  if (!unsigned_.empty() && (unsigned_[0] == '+' || unsigned_[0] == '-'))
    unsigned_.remove_prefix(1);
  if (unsigned_ == ".inf" || unsigned_ == ".Inf" || unsigned_ == ".INF") return true;
  if (isDigit(s[0]) && isTimestamp(s)) return true;
  if (isSexagesimal(s)) return true;
  if (s.find('_') == std::string_view::npos) return isNumber(s);
  std::string t;
  t.reserve(s.size());
  for (char c : s) {
    if (c != '_') t += c;
  }
  return isNumber(t);
}

namespace {

// C0 controls other than the line feed, DEL, C1 controls, U+FEFF, U+FFFE and U+FFFF.
bool hasUnprintable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
      ++i;
      continue;
    }
    char32_t r;
    size_t len = utf8::Decode(s, i, r);
    if (len == 0) return true;
    if ((r >= 0x80 && r <= 0x9F) || r == 0xFEFF || r == 0xFFFE || r == 0xFFFF) return true;
    i += len;
  }
  return false;
}

// The style we ask of the emitter for a text; where plain is impossible it falls back to single
// quotes itself, and from those to double quotes when single quotes cannot hold the text.
yaml_scalar_style_t styleOf(std::string_view s) {
  if (YAMLNeedsDoubleQuotes(s)) return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  if (s.find('\n') != std::string_view::npos) {
    if (hasUnprintable(s) || s.back() == ' ' || s.find(" \n") != std::string_view::npos) {
      return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    }
    return YAML_LITERAL_SCALAR_STYLE;
  }
  return YAML_PLAIN_SCALAR_STYLE;
}

int appendOutput(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

class YAMLWriter : public TreeWriter {
 public:
  YAMLWriter() {
    if (!yaml_emitter_initialize(&emitter_)) {
      failed_ = true;
      return;
    }
    initialized_ = true;
    yaml_emitter_set_output(&emitter_, appendOutput, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, 80);
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    emit(event);
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    emit(event);
  }
  ~YAMLWriter() override {
    if (initialized_) yaml_emitter_delete(&emitter_);
  }

  void BeginMap() override {
    yaml_event_t event;
    if (!yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE))
      return fail();
    emit(event);
  }
  void EndMap() override {
    yaml_event_t event;
    yaml_mapping_end_event_initialize(&event);
    emit(event);
  }
  void BeginList() override {
    yaml_event_t event;
    if (!yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1,
                                              YAML_BLOCK_SEQUENCE_STYLE))
      return fail();
    emit(event);
  }
  void EndList() override {
    yaml_event_t event;
    yaml_sequence_end_event_initialize(&event);
    emit(event);
  }
  void Key(std::string_view key) override { scalar(key, YAML_PLAIN_SCALAR_STYLE); }
  void String(std::string_view s) override {
    if (utf8::IsValid(s)) {
      scalar(s, styleOf(s));
    } else {
      std::string valid = utf8::Repair(s);
      scalar(valid, styleOf(valid));
    }
  }
  void Timestamp(std::string_view s) override { scalar(s, YAML_PLAIN_SCALAR_STYLE); }
  void Bool(bool b) override { scalar(b ? "true" : "false", YAML_PLAIN_SCALAR_STYLE); }
  // A list never set reads the same as one without entries.
  void Null() override {
    BeginList();
    EndList();
  }

  Result<std::string> Finish() override {
    yaml_event_t event;
    yaml_document_end_event_initialize(&event, 1);
    emit(event);
    yaml_stream_end_event_initialize(&event);
    emit(event);
    if (failed_) {
      return Fail(Errorf("cannot write YAML: {}",
                         initialized_ && emitter_.problem ? emitter_.problem : "emitter failed"));
    }
    // The emitter closes a document that ends in a kept-break literal block with "...";
    // the output carries no document markers.
    constexpr std::string_view kEnd = "...\n";
    if (out_.ends_with(kEnd) && (out_.size() == kEnd.size() || out_[out_.size() - 5] == '\n')) {
      out_.resize(out_.size() - kEnd.size());
    }
    return std::move(out_);
  }

 private:
  void scalar(std::string_view s, yaml_scalar_style_t style) {
    yaml_event_t event;
    if (!yaml_scalar_event_initialize(&event, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.data())),
                                      static_cast<int>(s.size()), 1, 1, style)) {
      return fail();
    }
    emit(event);
  }
  void emit(yaml_event_t& event) {
    if (failed_) {
      yaml_event_delete(&event);
      return;
    }
    // The emitter takes the event over, also when it fails.
    if (!yaml_emitter_emit(&emitter_, &event)) failed_ = true;
  }
  void fail() { failed_ = true; }

  yaml_emitter_t emitter_;
  bool initialized_ = false;
  bool failed_ = false;
  std::string out_;
};

}  // namespace

std::unique_ptr<TreeWriter> NewYAMLWriter() { return std::make_unique<YAMLWriter>(); }

}  // namespace hotmend::status
