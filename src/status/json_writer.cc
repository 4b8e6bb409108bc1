/*
 * Writes a status tree as indented JSON through the TreeWriter calls. Each container member goes
 * on its own line, indented two spaces per open container, with a comma before every member but
 * the first, and a value follows its key after ": ". For example BeginMap, Key("a"), String("x"),
 * EndMap gives {, a newline, two spaces and "a": "x", a newline and }.
 */
#include <vector>

#include "status/tree_writer.h"
#include "util/json.h"

namespace hotmend::status {

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr JSONStringStyle kStyle{
      .escapeHTML = true, .escapeLineSeparators = true, .badByteAsEscape = false};
  hotmend::AppendJSONString(out, s, kStyle);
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
    // The count is read before it is raised, so only the first member of a container goes without
    // a comma.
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
    // An empty container closes right after its opening bracket, giving {} or [] with no newline.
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
