#include <vector>

#include "status/tree_writer.h"
#include "util/utf8.h"

namespace hotmend::status {

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Copy the run of bytes that need nothing.
    size_t start = i;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80) break;
      ++i;
    }
    out.append(s.data() + start, i - start);
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t r;
      size_t len = utf8::Decode(s, i, r);
      if (len == 0) {
        utf8::Append(out, utf8::kReplacement);
        ++i;
      } else if (r == 0x2028 || r == 0x2029) {
        out += r == 0x2028 ? "\\u2028" : "\\u2029";
        i += len;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
    ++i;
  }
  out += '"';
}

namespace {

class JSONWriter : public TreeWriter {
 public:
  void BeginMap() override { open('{'); }
  void EndMap() override { close('}'); }
  void BeginList() override { open('['); }
  void EndList() override { close(']'); }

  void Key(std::string_view key) override {
    member();
    AppendJSONString(out_, key);
    out_ += ": ";
    afterKey_ = true;
  }
  void String(std::string_view s) override {
    value();
    AppendJSONString(out_, s);
  }
  void Timestamp(std::string_view s) override { String(s); }
  void Bool(bool b) override {
    value();
    out_ += b ? "true" : "false";
  }
  void Null() override {
    value();
    out_ += "null";
  }
  Result<std::string> Finish() override { return std::move(out_); }

 private:
  // Starts a member of the open container on its own line.
  void member() {
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_ += ',';
    newline(counts_.size());
  }
  // Places a value: right after its key in a map, on a line of its own in a list.
  void value() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    member();
  }
  void open(char bracket) {
    value();
    out_ += bracket;
    counts_.push_back(0);
  }
  void close(char bracket) {
    bool any = counts_.back() > 0;
    counts_.pop_back();
    if (any) newline(counts_.size());
    out_ += bracket;
  }
  void newline(size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }

  std::string out_;
  std::vector<size_t> counts_;
  bool afterKey_ = false;
};

}  // namespace

std::unique_ptr<TreeWriter> NewJSONWriter() { return std::make_unique<JSONWriter>(); }

}  // namespace hotmend::status
