#include <yaml.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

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

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

bool endsWithParagraphBreak(std::string_view s) {
  return s.ends_with("\xE2\x80\xA8") || s.ends_with("\xE2\x80\xA9");
}

// A text that begins with U+FEFF, double-quoted with every character escaped, as daemons write
// it: on one line however long (no space is left to fold at). s is valid UTF-8.
std::string escapedWhole(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t len = utf8::Decode(s, i, r);
    i += len;
    out += '\\';
    switch (r) {
      case 0x00:
        out += '0';
        continue;
      case 0x07:
        out += 'a';
        continue;
      case 0x08:
        out += 'b';
        continue;
      case 0x09:
        out += 't';
        continue;
      case 0x0A:
        out += 'n';
        continue;
      case 0x0B:
        out += 'v';
        continue;
      case 0x0C:
        out += 'f';
        continue;
      case 0x0D:
        out += 'r';
        continue;
      case 0x1B:
        out += 'e';
        continue;
      case 0x22:
        out += '"';
        continue;
      case 0x5C:
        out += '\\';
        continue;
      case 0x85:
        out += 'N';
        continue;
      case 0xA0:
        out += '_';
        continue;
      case 0x2028:
        out += 'L';
        continue;
      case 0x2029:
        out += 'P';
        continue;
    }
    if (r <= 0xFF) {
      fmt::format_to(std::back_inserter(out), "x{:02X}", static_cast<unsigned>(r));
    } else if (r <= 0xFFFF) {
      fmt::format_to(std::back_inserter(out), "u{:04X}", static_cast<unsigned>(r));
    } else {
      fmt::format_to(std::back_inserter(out), "U{:08X}", static_cast<unsigned>(r));
    }
  }
  out += '"';
  return out;
}

// How a scalar the emitter wrote must be rewritten once the document is complete.
struct Rewrite {
  size_t scalar;            // the scalar's place among all scalars of the document, keys included
  std::string replacement;  // the whole scalar's text; empty: only a closing single quote moves
};

// Byte offsets of the emitter's scalars that need a rewrite, found by reading the document back:
// the emitter tells nobody where it put a scalar, and it may hold one back until later events.
Result<std::string> applyRewrites(std::string yaml, const std::vector<Rewrite>& rewrites) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return Fail(Error("cannot write YAML: parser failed"));
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(yaml.data()),
                               yaml.size());
  std::string out;
  out.reserve(yaml.size());
  size_t copied = 0;     // bytes of yaml already in out
  size_t charIndex = 0;  // the parser counts characters, not bytes
  size_t byteIndex = 0;  // where charIndex lies in yaml
  auto byteAt = [&](size_t index) {
    while (charIndex < index && byteIndex < yaml.size()) {
      ++byteIndex;
      while (byteIndex < yaml.size() && utf8::IsContinuation(yaml[byteIndex])) ++byteIndex;
      ++charIndex;
    }
    return byteIndex;
  };
  size_t scalar = 0;
  auto next = rewrites.begin();
  Error err;
  while (next != rewrites.end()) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      err = Errorf("cannot write YAML: {}", parser.problem ? parser.problem : "parser failed");
      break;
    }
    const yaml_event_type_t type = event.type;
    if (type == YAML_SCALAR_EVENT && scalar++ == next->scalar) {
      size_t start = byteAt(event.start_mark.index);
      size_t end = byteAt(event.end_mark.index);
      out.append(yaml, copied, start - copied);
      if (!next->replacement.empty()) {
        out += next->replacement;
      } else if (event.data.scalar.style != YAML_SINGLE_QUOTED_SCALAR_STYLE) {
        out.append(yaml, start, end - start);
      } else {
        // The indentation the emitter writes after a final line break would be read as part of
        // the text by a reader that does not take U+2028 and U+2029 for breaks.
        std::string_view quoted(yaml.data() + start, end - start);
        size_t close = quoted.size() - 1;
        size_t cut = close;
        while (cut > 0 && (quoted[cut - 1] == ' ' || quoted[cut - 1] == '\n')) --cut;
        out.append(quoted.substr(0, cut));
        out.append(quoted.substr(close));
      }
      copied = end;
      ++next;
    }
    yaml_event_delete(&event);
    if (type == YAML_STREAM_END_EVENT) break;
  }
  yaml_parser_delete(&parser);
  if (err) return Fail(std::move(err));
  if (next != rewrites.end()) return Fail(Error("cannot write YAML: a scalar went missing"));
  out.append(yaml, copied);
  return out;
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
      text(s);
    } else {
      text(utf8::Repair(s));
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
    if (rewrites_.empty()) return std::move(out_);
    return applyRewrites(std::move(out_), rewrites_);
  }

 private:
  // Where the emitter's quoting differs from the daemon's, the scalar is marked for a rewrite:
  // a text that ends with U+2028 or U+2029 (when the emitter has single-quoted it), and a text
  // that begins with U+FEFF (always double-quoted, because U+FEFF is unprintable).
  void text(std::string_view s) {
    const yaml_scalar_style_t style = styleOf(s);
    if (s.starts_with(kBOM)) {
      rewrites_.push_back({scalars_, escapedWhole(s)});
    } else if (endsWithParagraphBreak(s)) {
      rewrites_.push_back({scalars_, ""});
    }
    scalar(s, style);
  }

  void scalar(std::string_view s, yaml_scalar_style_t style) {
    ++scalars_;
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
  size_t scalars_ = 0;
  std::vector<Rewrite> rewrites_;
};

}  // namespace

std::unique_ptr<TreeWriter> NewYAMLWriter() { return std::make_unique<YAMLWriter>(); }

}  // namespace hotmend::status
