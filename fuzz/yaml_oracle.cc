/*
 * Gives the writer checks their own reading of the status YAML, built on libyaml's event parser
 * rather than on the writers' code. ParseYAML drives an EventReader through one document and turns
 * its events into a YNode tree that keeps each scalar's text, style and source bytes. ExpectedTree
 * builds from a record the tree the writers must produce, with keys in the order Compare demands.
 * Compare walks the two trees side by side and also rejects plain texts that a YAML 1.1 reader
 * would take as another type. CheckQuotedForms works on the parsed tree alone and checks the two
 * quoted forms that a reading of the text cannot tell apart.
 */
#include "yaml_oracle.h"

#include <yaml.h>

#include <cstdint>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "status/time_point.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace hotmend::fuzz {
namespace {

using status::Status;

// Pulls events from one parser and builds nodes from them.
class EventReader {
 public:
  // The parser reads the caller's buffer directly and yaml_ keeps a view of it, so the text must
  // outlive the reader.
  explicit EventReader(std::string_view yaml) : yaml_(yaml) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(yaml.data()),
                                 yaml.size());
  }
  ~EventReader() {
    // haveEvent_ records whether event_ holds a parsed event that must be freed; after a failed
    // parse there is none.
    if (haveEvent_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }

  // Moves to the next event; false with err set on a parse error.
  bool next() {
    if (haveEvent_) yaml_event_delete(&event_);
    haveEvent_ = false;
    if (!yaml_parser_parse(&parser_, &event_)) {
      // problem_mark.line counts from zero, hence the +1.
      err = Errorf("YAML parse error at line {}: {}", parser_.problem_mark.line + 1,
                   parser_.problem ? parser_.problem : "?");
      return false;
    }
    haveEvent_ = true;
    return true;
  }
  const yaml_event_t& event() const { return event_; }

  // Reads the node that starts at the current event.
  bool node(YNode& out) {
    // On entry the current event is the node's first. A scalar consumes just that event. A
    // sequence or mapping reads on until its end event, which stays current on return so that the
    // caller's next() moves past it.
    switch (event_.type) {
      case YAML_SCALAR_EVENT:
        out.kind = YNode::kScalar;
        out.text.assign(reinterpret_cast<const char*>(event_.data.scalar.value),
                        event_.data.scalar.length);
        // Literal and folded block scalars are neither plain nor quoted, so quote stays 0 for
        // them.
        out.plain = event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        if (event_.data.scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE) out.quote = '\'';
        if (event_.data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) out.quote = '"';
        {
          // Marks are converted start before end, and each later scalar lies further on in the
          // text, so byteAt's forward-only scan is enough.
          const size_t start = byteAt(event_.start_mark.index);
          out.source = yaml_.substr(start, byteAt(event_.end_mark.index) - start);
        }
        return true;
      case YAML_SEQUENCE_START_EVENT:
        out.kind = YNode::kSeq;
        for (;;) {
          if (!next()) return false;
          if (event_.type == YAML_SEQUENCE_END_EVENT) return true;
          out.items.emplace_back();
          if (!node(out.items.back())) return false;
        }
      case YAML_MAPPING_START_EVENT:
        out.kind = YNode::kMap;
        for (;;) {
          if (!next()) return false;
          if (event_.type == YAML_MAPPING_END_EVENT) return true;
          // Keys are kept as bare strings, so a key that is a sequence or mapping is an error
          // rather than being read.
          if (event_.type != YAML_SCALAR_EVENT) {
            err = Error("a mapping key that is not a scalar");
            return false;
          }
          std::string key(reinterpret_cast<const char*>(event_.data.scalar.value),
                          event_.data.scalar.length);
          out.keys.push_back(std::move(key));
          out.items.emplace_back();
          // The value's first event is fetched before node() reads it, because node() expects to
          // start on the node's own first event.
          if (!next() || !node(out.items.back())) return false;
        }
      default:
        // Alias events land here, as do any other events outside a node, so a document that uses
        // an alias fails to read.
        err = Errorf("unexpected YAML event {}", static_cast<int>(event_.type));
        return false;
    }
  }

  Error err;

 private:
  // The parser's marks count characters; the byte offset of one, found moving forward only.
  size_t byteAt(size_t index) {
    // Counts one character per lead byte and steps over continuation bytes of the form 10xxxxxx;
    // in "éa", index 1 gives byte 2 because é takes two bytes. An index below the one already
    // reached returns the current offset unchanged.
    while (chars_ < index && bytes_ < yaml_.size()) {
      ++bytes_;
      while (bytes_ < yaml_.size() && (static_cast<unsigned char>(yaml_[bytes_]) & 0xC0) == 0x80)
        ++bytes_;
      ++chars_;
    }
    return bytes_;
  }

  std::string_view yaml_;
  size_t chars_ = 0;
  size_t bytes_ = 0;
  yaml_parser_t parser_;
  yaml_event_t event_;
  bool haveEvent_ = false;
};

// text() marks an expected scalar as a text, so Compare also requires that a plain spelling of it
// not read as another type; other() is for values such as times, durations and true that are meant
// to read as their own type.
YNode text(std::string_view s) {
  YNode n;
  n.text = s;
  n.isText = true;
  return n;
}

YNode other(std::string s) {
  YNode n;
  n.text = std::move(s);
  return n;
}

YNode seq() {
  YNode n;
  n.kind = YNode::kSeq;
  return n;
}

YNode map() {
  YNode n;
  n.kind = YNode::kMap;
  return n;
}

void add(YNode& m, std::string key, YNode value) {
  m.keys.push_back(std::move(key));
  m.items.push_back(std::move(value));
}

// A never-set list is written like an empty one in YAML.
YNode texts(const status::OptionalList<std::string>& list) {
  // An unset list gives an empty sequence, the same as an empty one.
  YNode n = seq();
  if (list) {
    for (const auto& s : *list) n.items.push_back(text(s));
  }
  return n;
}

template <class T>
bool hasEntries(const status::OptionalList<T>& list) {
  return list && !list->empty();
}

// Duration text of whole seconds, computed without signed overflow.
std::string uptimeText(int64_t v) {
  bool neg = v < 0;
  // Negating in unsigned arithmetic keeps the most negative int64 in range. 3725 gives "1h2m5s"
  // and -90 gives "-1m30s"; no unit larger than hours is used.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string sign = neg ? "-" : "";
  if (u == 0) return "0s";
  if (u < 60) return fmt::format("{}{}s", sign, u);
  if (u < 3600) return fmt::format("{}{}m{}s", sign, u / 60, u % 60);
  return fmt::format("{}{}h{}m{}s", sign, u / 3600, u % 3600 / 60, u % 60);
}

YNode kernelTree(const status::KernelStatus& k) {
  YNode m = map();
  // Keys are added in the order the writers emit them, because Compare requires the same order. An
  // empty kernel name or a false running flag leaves its key out.
  if (!k.Kernel.empty()) add(m, "kernel", text(k.Kernel));
  if (k.Running) add(m, "running", other("true"));
  YNode h = map();
  add(h, "checkState", text(k.Hotmend.CheckState));
  if (!k.Hotmend.CheckInfo.empty()) add(h, "checkInfo", text(k.Hotmend.CheckInfo));
  add(h, "patchState", text(k.Hotmend.PatchState));
  add(h, "version", text(k.Hotmend.Version));
  // The fixes are expected as one text built by FixesText, not as a sequence.
  add(h, "fixes", text(status::FixesText(k.Hotmend.Fixes)));
  add(m, "hotmend", std::move(h));
  if (!k.Supported.empty()) add(m, "supported", text(k.Supported));
  if (!k.SruDate.empty()) add(m, "upgradeRequiredDate", text(k.SruDate));
  return m;
}

YNode fixedCVETree(const status::FixedCVEData& c) {
  // A compact entry, which normalView sets for the normal level, is expected as its bare ID.
  if (c.compact) return text(c.ID);
  YNode m = map();
  add(m, "id", text(c.ID));
  if (!c.Published.empty()) add(m, "published", text(c.Published));
  if (!c.Modified.empty()) add(m, "modified", text(c.Modified));
  if (hasEntries(c.RelatedTKAs)) add(m, "relatedTKAs", texts(c.RelatedTKAs));
  return m;
}

// The one form daemons give a text that begins with U+FEFF: double-quoted, each character as
// its short escape where it has one, else as \x up to U+00FF, \u up to U+FFFF and \U above,
// with upper-case digits; nothing unescaped, so nothing to fold at. text is the parser's,
// so valid UTF-8.
constexpr std::pair<char32_t, const char*> kShortEscapes[] = {
    {0x00, "\\0"},  {0x07, "\\a"}, {0x08, "\\b"}, {0x09, "\\t"},   {0x0A, "\\n"},
    {0x0B, "\\v"},  {0x0C, "\\f"}, {0x0D, "\\r"}, {0x1B, "\\e"},   {0x22, "\\\""},
    {0x5C, "\\\\"}, {0x85, "\\N"}, {0xA0, "\\_"}, {0x2028, "\\L"}, {0x2029, "\\P"},
};

std::string escapedWhole(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t r = 0;
    size_t len = utf8::Decode(text, i, r);
    if (len == 0) return "(not UTF-8)";
    i += len;
    const char* shortForm = nullptr;
    for (const auto& [c, form] : kShortEscapes) {
      if (c == r) shortForm = form;
    }
    if (shortForm) {
      out += shortForm;
    } else if (r <= 0xFF) {
      // A character below U+0100 with no short form takes \x and two upper-case digits, so a space
      // gives \x20 and é gives \xE9.
      out += fmt::format("\\x{:02X}", static_cast<uint32_t>(r));
    } else if (r <= 0xFFFF) {
      out += fmt::format("\\u{:04X}", static_cast<uint32_t>(r));
    } else {
      out += fmt::format("\\U{:08X}", static_cast<uint32_t>(r));
    }
  }
  return out + '"';
}

std::string describe(const YNode& n) {
  switch (n.kind) {
    case YNode::kScalar:
      return "scalar " + Quote(n.text);
    case YNode::kSeq:
      return fmt::format("sequence of {}", n.items.size());
    case YNode::kMap:
      return fmt::format("mapping of {}", n.keys.size());
  }
  return "?";
}

}  // namespace

// Expects exactly these events: stream start, document start, one node, document end, stream end.
// An empty input therefore fails with "no document", and a second document fails with "more than
// one document".
Result<ParsedYAML> ParseYAML(std::string_view yaml) {
  EventReader r(yaml);
  ParsedYAML out;
  if (!r.next() || r.event().type != YAML_STREAM_START_EVENT)
    return Fail(r.err ? r.err : Error("no stream"));
  if (!r.next()) return Fail(r.err);
  if (r.event().type != YAML_DOCUMENT_START_EVENT) return Fail(Error("no document"));
  // libyaml marks a document start without "---" as implicit, and likewise a document end without
  // "...".
  out.explicitStart = !r.event().data.document_start.implicit;
  if (!r.next() || !r.node(out.root)) return Fail(r.err);
  if (!r.next()) return Fail(r.err);
  if (r.event().type != YAML_DOCUMENT_END_EVENT) return Fail(Error("no document end"));
  out.explicitEnd = !r.event().data.document_end.implicit;
  if (!r.next()) return Fail(r.err);
  if (r.event().type != YAML_STREAM_END_EVENT) return Fail(Error("more than one document"));
  return out;
}

std::string CheckQuotedForms(const YNode& node, const std::string& path) {
  // Walks the tree depth first and returns the first problem found. Paths grow as ".key" for
  // mappings and "[i]" for sequences from an empty root, so a nested key reads ".a.b".
  if (node.kind != YNode::kScalar) {
    for (size_t i = 0; i < node.items.size(); ++i) {
      std::string where =
          node.kind == YNode::kMap ? path + "." + node.keys[i] : fmt::format("{}[{}]", path, i);
      std::string problem = CheckQuotedForms(node.items[i], where);
      if (!problem.empty()) return problem;
    }
    return "";
  }
  const std::string_view text = node.text, source = node.source;
  // A single-quoted text that ends with one of these breaks must have its closing quote straight
  // after the break. With spaces in between, as in the test's indented case, the reading still
  // ends the text at the break, so the text alone cannot show them.
  if (node.quote == '\'' && (text.ends_with("\u2028") || text.ends_with("\u2029")) &&
      !(source.ends_with("\u2028'") || source.ends_with("\u2029'"))) {
    return fmt::format("{}: something between the final line break and the closing quote: {}", path,
                       source);
  }
  // Only a leading U+FEFF triggers the check; a U+FEFF inside a text is left alone.
  if (text.starts_with("\uFEFF")) {
    if (node.quote != '"') {
      return fmt::format("{}: a text that begins with U+FEFF is not double-quoted: {}", path,
                         source);
    }
    std::string want = escapedWhole(text);
    // Comparing the raw source with the single allowed spelling catches folding across lines,
    // lower-case digits, and escapes longer than needed.
    if (source != want) {
      return fmt::format(
          "{}: a text that begins with U+FEFF is not written with each character in its escape, "
          "on one line: {} where daemons write {}",
          path, source, want);
    }
  }
  return "";
}

// Mirrors the writers' layout for a record already trimmed to its level. Optional fields appear
// only when set. The lists under status, kernel-package-fixes, installed-kernels and patched-cves
// are always present, and are empty when unset.
YNode ExpectedTree(const Status& s) {
  YNode m = map();
  add(m, "client-version", text(s.ClientVersion));
  if (!s.MachineId.empty()) add(m, "machine-id", text(s.MachineId));
  if (!s.MachineToken.empty()) add(m, "machine-token", text(s.MachineToken));
  add(m, "architecture", text(s.Architecture));
  add(m, "cpu-model", text(s.CpuModel));
  // Times and the uptime are expected in their written form, and they may read as types other than
  // text, so they use other().
  add(m, "last-check", other(status::FormatRFC3339(s.LastCheck)));
  add(m, "boot-time", other(status::FormatRFC3339(s.BootTime)));
  // The uptime is compared with the record's stored seconds, not with a clock.
  add(m, "uptime", other(uptimeText(s.Uptime.seconds)));
  if (!s.Hostname.empty()) add(m, "hostname", text(s.Hostname));
  YNode kernels = seq();
  if (s.Kernels) {
    for (const auto& k : *s.Kernels) kernels.items.push_back(kernelTree(k));
  }
  add(m, "status", std::move(kernels));
  if (!s.Tier.empty()) add(m, "tier", text(s.Tier));
  if (!s.Mode.empty()) add(m, "client-mode", text(s.Mode));
  if (s.ExcludedCVEs) {
    YNode e = map();
    if (s.ExcludedCVEs->RefreshTimestamp) {
      add(e, "refresh-timestamp", other(status::FormatRFC3339(*s.ExcludedCVEs->RefreshTimestamp)));
    }
    if (hasEntries(s.ExcludedCVEs->CVEsByQVR)) {
      YNode list = seq();
      for (const auto& q : *s.ExcludedCVEs->CVEsByQVR) {
        YNode qm = map();
        if (hasEntries(q.CVEIDs)) add(qm, "CVE-IDs", texts(q.CVEIDs));
        if (!q.ID.empty()) add(qm, "id", text(q.ID));
        if (q.Timestamp) add(qm, "timestamp", other(status::FormatRFC3339(*q.Timestamp)));
        list.items.push_back(std::move(qm));
      }
      add(e, "excluded-qvrs", std::move(list));
    }
    // excluded-cves appears whenever the record has it, even when the mapping under it ends up
    // with no keys.
    add(m, "excluded-cves", std::move(e));
  }
  YNode f = map();
  add(f, "timestamp", text(s.FixedCVEs.Timestamp));
  YNode packages = seq();
  if (s.FixedCVEs.KernelPackageFixes) {
    for (const auto& p : *s.FixedCVEs.KernelPackageFixes) {
      YNode pm = map();
      add(pm, "package", text(p.Package));
      YNode cves = seq();
      if (p.FixedCVEs) {
        for (const auto& c : *p.FixedCVEs) cves.items.push_back(fixedCVETree(c));
      }
      add(pm, "fixed-cves", std::move(cves));
      packages.items.push_back(std::move(pm));
    }
  }
  add(f, "kernel-package-fixes", std::move(packages));
  add(f, "installed-kernels", texts(s.FixedCVEs.InstalledKernels));
  add(f, "patched-cves", texts(s.FixedCVEs.PatchedCVEs));
  add(f, "digest", text(s.FixedCVEs.Digest));
  add(m, "fixed-cves", std::move(f));
  if (hasEntries(s.BlockingOptions)) add(m, "blocking-options", texts(s.BlockingOptions));
  if (s.UsingPatchDelay) add(m, "Using-Patch-Delay", other("true"));
  if (s.UsingCutoffDate) add(m, "Using-Cutoff-Date", other("true"));
  return m;
}

std::string Compare(const YNode& expected, const YNode& actual, const std::string& path) {
  if (expected.kind != actual.kind) {
    return fmt::format("{}: expected {}, got {}", path, describe(expected), describe(actual));
  }
  switch (expected.kind) {
    case YNode::kScalar:
      if (expected.text != actual.text) {
        return fmt::format("{}: expected {}, read back {}", path, Quote(expected.text),
                           Quote(actual.text));
      }
      // Equal text is not enough. A plain "yes" or "1:30" reads back with the right characters,
      // but a YAML 1.1 reader would turn it into a boolean or the integer 90.
      if (expected.isText && actual.plain && PlainReadsAsNonText(actual.text)) {
        return fmt::format("{}: the text {} is written plain and reads as another type", path,
                           Quote(actual.text));
      }
      return "";
    case YNode::kSeq:
      // A length mismatch is reported before any item is compared.
      if (expected.items.size() != actual.items.size()) {
        return fmt::format("{}: expected {}, got {}", path, describe(expected), describe(actual));
      }
      for (size_t i = 0; i < expected.items.size(); ++i) {
        auto d = Compare(expected.items[i], actual.items[i], fmt::format("{}[{}]", path, i));
        if (!d.empty()) return d;
      }
      return "";
    case YNode::kMap:
      // Keys must match one for one and in order. Running past the shorter list reports the
      // missing or extra key by its index, with "none" on the side that lacks it.
      for (size_t i = 0; i < expected.keys.size() || i < actual.keys.size(); ++i) {
        if (i >= expected.keys.size() || i >= actual.keys.size() ||
            expected.keys[i] != actual.keys[i]) {
          return fmt::format("{}: key {} is {}, expected {}", path, i,
                             i < actual.keys.size() ? Quote(actual.keys[i]) : "none",
                             i < expected.keys.size() ? Quote(expected.keys[i]) : "none");
        }
        auto d = Compare(expected.items[i], actual.items[i], path + "." + expected.keys[i]);
        if (!d.empty()) return d;
      }
      return "";
  }
  return "";
}

bool PlainReadsAsNonText(std::string_view s) {
  // The implicit types of a YAML 1.1 reader.
  static const RE2 kNull("~|null|Null|NULL|");
  static const RE2 kBool(
      "y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
  static const RE2 kInt(
      "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
  static const RE2 kFloat(
      "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
  static const RE2 kTime(
      "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
      "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9]"
      "[0-9](?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?");
  // FullMatch anchors each pattern at both ends, so "010" matches the octal integer form while
  // "0109" matches none of the patterns.
  re2::StringPiece p(s.data(), s.size());
  return RE2::FullMatch(p, kNull) || RE2::FullMatch(p, kBool) || RE2::FullMatch(p, kInt) ||
         RE2::FullMatch(p, kFloat) || RE2::FullMatch(p, kTime);
}

}  // namespace hotmend::fuzz
