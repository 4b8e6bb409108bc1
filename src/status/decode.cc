#include "status/decode.h"
#include "status/decode_testing.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "status/byte_masks.h"
#include "status/decode_schema.h"
#include "status/skim.h"
#include "status/time_point.h"
#include "status/wire.h"
#include "util/utf8.h"

namespace hotmend::status {
namespace {

// The reader's stream over a text in place that knows where the text ends, so that white space is
// passed over sixteen bytes at a time. Where white space may begin at the next jump's from, the
// stream goes on at its to: the rest of a part that the skimmer checked (status/skim.h), never
// read again. The jumps come in the order of the text, which the reader reads forwards, each
// jump's from once.
struct InPlaceStream : rapidjson::InsituStringStream {
  InPlaceStream(char* text, const char* textEnd, const char* firstJump = nullptr)
      : rapidjson::InsituStringStream(text), end(textEnd) {
    follow(firstJump);
  }
  // The jump at from becomes the next one.
  void follow(const char* from) {
    jumpFrom = from;
    if (from) jumpTo = status::jumpTo(from);
  }
  // Past the next jump: where the stream goes on.
  char* jump() {
    char* to = jumpTo;
    follow(nextJump(jumpFrom));
    return to;
  }
  const char* end;
  const char* jumpFrom = nullptr;
  char* jumpTo = nullptr;
};

}  // namespace
}  // namespace hotmend::status

namespace rapidjson {

template <>
inline void SkipWhitespace(hotmend::status::InPlaceStream& is) {
  using hotmend::status::isBlank;
  char* p = is.src_;
  if (p == is.jumpFrom) p = is.jump();
#if defined(__SSE2__)
  while (p < is.end && isBlank(*p) && is.end - p >= 16) {
    const unsigned other = ~hotmend::status::blankMask(p) & 0xffffu;
    if (other) {
      p += __builtin_ctz(other);
      is.src_ = p;
      return;
    }
    p += 16;
  }
#endif
  while (p < is.end && isBlank(*p)) ++p;
  is.src_ = p;
}

}  // namespace rapidjson

namespace hotmend::status {

namespace {

using namespace decoding;

// How the value is named in the record's path, for error messages: by its key, by its index in a
// list, or not at all (the record itself).
struct PathPart {
  std::string_view key;  // empty for an index
  size_t index = 0;
  bool present = false;
};

// Where the next value goes. No type: an unknown key's value, read and dropped. No place: a
// value that is read and checked against its type but not kept.
struct Target {
  const Type* type = nullptr;
  void* ptr = nullptr;
  PathPart part;
  bool root = false;
  bool firstOnly = false;  // lists: entries after the first are counted, not kept
  bool scratch = false;    // a later kernel entry read aside, kept only if it is running
};

// An object or a list being filled (or only checked, without a place).
struct Frame {
  const Type* type;
  void* ptr;
  PathPart part;
  int field = -1;    // objects: the field that the last key named, or -1 for none
  size_t count = 0;  // lists: the entries so far
  bool firstOnly = false;
  bool scratch = false;
};

// Reads the reader's events straight into the record, so that no document tree of a large answer
// is ever held beside it. Each value goes where the innermost open object's last key or the
// innermost open list points, as the record's tables say. A value of the wrong type is
// remembered, not reported at once: everything after it is only read, so that malformed JSON
// later in the text still wins, as a reader that parses first and decodes afterwards would report.
// Parts that the caller does not keep are still checked value by value against their tables, so
// that a record fails with the same error whatever is kept. Numbers arrive as raw text (no number
// is out of range for the reader); no field is a number, so only their type matters.
class Decoder {
 public:
  Decoder(Status& out, const Keep& keep) : root_(&out), keep_(keep) {}

  bool tooDeep() const { return tooDeep_; }
  const Error& error() const { return error_; }

  bool Null() {
    Target t = next();
    if (!t.type) return true;
    if (t.type->kind == Duration) {
      typeError(t, "null");
    } else if (t.ptr) {
      t.type->clear(t.ptr);
    }
    return true;
  }

  bool Bool(bool b) {
    Target t = next();
    if (!t.type) return true;
    if (t.type->kind == Flag) {
      if (t.ptr) *static_cast<bool*>(t.ptr) = b;
    } else {
      typeError(t, "a boolean");
    }
    return true;
  }

  bool RawNumber(const char*, rapidjson::SizeType, bool) {
    Target t = next();
    if (t.type) typeError(t, "a number");
    return true;
  }
  // Only raw numbers are asked for; these complete the reader's handler interface.
  bool Int(int) { return RawNumber(nullptr, 0, false); }
  bool Uint(unsigned) { return RawNumber(nullptr, 0, false); }
  bool Int64(int64_t) { return RawNumber(nullptr, 0, false); }
  bool Uint64(uint64_t) { return RawNumber(nullptr, 0, false); }
  bool Double(double) { return RawNumber(nullptr, 0, false); }

  bool String(const char* s, rapidjson::SizeType n, bool) {
    Target t = next();
    if (!t.type) return true;
    std::string_view text(s, n);
    switch (t.type->kind) {
      case Text:
        if (t.ptr) static_cast<std::string*>(t.ptr)->assign(text);
        break;
      case Time:
      case OptionalTime: {
        auto time = ParseRFC3339(text);
        if (!time) {
          fail(Wrapf(time.error(), "cannot decode status field {}: {}", pathText(t.part),
                     time.error()));
        } else if (!t.ptr) {
        } else if (t.type->kind == Time) {
          *static_cast<TimePoint*>(t.ptr) = *time;
        } else {
          *static_cast<std::optional<TimePoint>*>(t.ptr) = *time;
        }
        break;
      }
      case Duration: {
        status::Uptime uptime;
        if (Error err = parseUptimeDigits(text, uptime)) {
          fail(Wrapf(err, "cannot decode status field {}: {}", pathText(t.part), err));
        } else if (t.ptr) {
          *static_cast<status::Uptime*>(t.ptr) = uptime;
        }
        break;
      }
      case TextOrRecord:
        if (t.ptr) t.type->setText(t.ptr, text);
        break;
      default:
        typeError(t, "a string");
    }
    return true;
  }

  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (skipping()) return true;
    Frame& frame = frames_.back();
    frame.field = matchKey(std::string_view(s, n), frame.type->fields);
    return true;
  }

  bool StartObject() {
    if (!enter()) return false;
    Target t = next();
    if (!t.type) {
      ++skipDepth_;
      return true;
    }
    switch (t.type->kind) {
      case Record:
      case TextOrRecord:
        if (t.ptr) t.type->clear(t.ptr);
        frames_.push_back({t.type, t.ptr, t.part, -1, 0, false, t.scratch});
        break;
      case OptionalRecord:
        frames_.push_back({t.type->element, t.ptr ? t.type->open(t.ptr) : nullptr, t.part});
        break;
      default:
        typeError(t, "an object");
    }
    return true;
  }

  bool StartArray() {
    if (!enter()) return false;
    Target t = next();
    if (!t.type) {
      ++skipDepth_;
    } else if (t.type->kind == List) {
      frames_.push_back(
          {t.type, t.ptr ? t.type->open(t.ptr) : nullptr, t.part, -1, 0, t.firstOnly});
    } else {
      typeError(t, "an array");
    }
    return true;
  }

  bool EndObject(rapidjson::SizeType) { return leave(); }
  bool EndArray(rapidjson::SizeType) { return leave(); }

 private:
  bool skipping() const { return failed_ || skipDepth_ > 0; }

  bool kept(Part part) const {
    switch (part) {
      case Part::FixedCVEs:
        return keep_.fixedCVEs;
      case Part::ExcludedCVEs:
        return keep_.excludedCVEs;
      case Part::Fixes:
        return keep_.fixes;
      default:
        return true;
    }
  }

  // Where the next value goes.
  Target next() {
    if (skipping()) return Target{};
    if (frames_.empty()) return Target{&kTypeOf<Status>, root_, {}, true};
    Frame& frame = frames_.back();
    Target t;
    if (frame.type->kind == List) {
      t.type = frame.type->element;
      t.part = {{}, frame.count, true};
      if (!frame.ptr) {
      } else if (!frame.firstOnly || frame.count == 0) {
        t.ptr = frame.type->append(frame.ptr);
      } else if (keep_.runningKernel && !runningKept(frame)) {
        t.ptr = &scratch_;
        t.scratch = true;
      }
      ++frame.count;
    } else if (frame.field >= 0) {
      const Field& field = frame.type->fields[frame.field];
      t.type = field.type;
      t.part = {field.key, 0, true};
      if (frame.ptr && kept(field.part)) t.ptr = field.place(frame.ptr);
      if (field.part == Part::Kernels) {
        // Whatever the value is, it takes the place of an earlier one's entries.
        if (t.ptr) root_->droppedKernels = 0;
        t.firstOnly = !keep_.laterKernels;
      }
    }
    return t;
  }

  // The kernel entries kept so far, in the list frame that holds them.
  static std::vector<KernelStatus>& keptKernels(const Frame& list) {
    return *static_cast<std::vector<KernelStatus>*>(list.ptr);
  }

  bool runningKept(const Frame& list) const {
    for (const KernelStatus& k : keptKernels(list)) {
      if (k.Running) return true;
    }
    return false;
  }

  bool enter() {
    if (++depth_ > kMaxJSONDepth) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }

  bool leave() {
    --depth_;
    if (failed_) return true;
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    const Frame done = frames_.back();
    frames_.pop_back();
    if (done.firstOnly && done.ptr) {
      root_->droppedKernels = done.count - keptKernels(done).size();
    } else if (done.scratch) {
      // A later entry read aside: the running one is kept, the others only counted.
      if (scratch_.Running) keptKernels(frames_.back()).push_back(std::move(scratch_));
      scratch_ = KernelStatus{};
    }
    return true;
  }

  // The path of the value named last by part, below the open frames: Status[1].Hotmend.Version.
  std::string pathText(const PathPart& last) const {
    std::string out;
    auto add = [&](const PathPart& p) {
      if (!p.present) return;
      if (p.key.empty()) {
        out += fmt::format("[{}]", p.index);
      } else {
        if (!out.empty()) out += '.';
        out += p.key;
      }
    };
    for (const Frame& f : frames_) add(f.part);
    add(last);
    return out;
  }

  void typeError(const Target& t, std::string_view found) {
    if (t.root) {
      fail(Errorf("cannot decode status: expected an object, found {}", found));
    } else {
      fail(Errorf("cannot decode status field {}: expected {}, found {}", pathText(t.part),
                  t.type->expected, found));
    }
  }

  void fail(Error err) {
    error_ = std::move(err);
    failed_ = true;
  }

  Status* root_;
  Keep keep_;
  KernelStatus scratch_;
  std::vector<Frame> frames_;
  int depth_ = 0;
  int skipDepth_ = 0;
  bool tooDeep_ = false;
  bool failed_ = false;
  Error error_;
};

// The reader's own error, in its words, at offset at of the text.
Error readerError(rapidjson::ParseErrorCode code, size_t at) {
  return Errorf("invalid JSON: {} (at offset {})", rapidjson::GetParseError_En(code), at);
}

// Why the text is not JSON, if it is not; the depth limit counts before the reader's verdict.
Error parseFailure(const Decoder& decoder, const rapidjson::ParseResult& parsed) {
  if (decoder.tooDeep())
    return Errorf("invalid JSON: nesting deeper than {} levels", kMaxJSONDepth);
  if (parsed.IsError()) return readerError(parsed.Code(), parsed.Offset());
  return Error();
}

// Skips what keep drops, where the reader would read it without an error (status/skim.h): the
// stream over text that the reader reads.
InPlaceStream skimDropped(char* text, const char* end, const Keep& keep) {
  if (!skims(keep)) return InPlaceStream(text, end);
  return InPlaceStream(text, end, skim(text, end, keep));
}

// Decodes json, a text already repaired (IsValidJSON); insitu is null or the same text in a buffer
// that may be overwritten, which spares copying every string.
Result<Status> decode(std::string_view json, char* insitu, const Keep& keep) {
  // The reader takes a NUL byte for the end of the text, which would let whatever follows it
  // pass unread; it is never valid in JSON.
  if (const void* nul = std::memchr(json.data(), '\0', json.size())) {
    return Fail(Errorf("invalid JSON: NUL byte (at offset {})",
                       static_cast<const char*>(nul) - json.data()));
  }

  Status status;
  Decoder decoder(status, keep);
  rapidjson::Reader reader;
  rapidjson::ParseResult parsed;
  // Iterative: deep nesting grows a heap stack up to the depth limit, never the call stack.
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (insitu) {
    InPlaceStream stream = skimDropped(insitu, insitu + json.size(), keep);
    parsed = reader.Parse<kFlags | rapidjson::kParseInsituFlag>(stream, decoder);
  } else {
    rapidjson::MemoryStream stream(json.data(), json.size());
    parsed = reader.Parse<kFlags>(stream, decoder);
  }
  if (Error err = parseFailure(decoder, parsed)) return Fail(err);
  if (decoder.error()) return Fail(decoder.error());
  return status;
}

// Reads the first of several documents separated by "---" without searching for the separator
// first: decodes in place (overwriting the text) the record that begins at text and ends where
// its JSON value ends; white space may follow, then "---", whose offset goes to separator, or the
// end of the text (separator = npos). Anything else there is an error, as it would be in a text
// cut at the separator; what follows the separator is left untouched. The errors are those of
// the text cut at the separator, except where the JSON breaks off right at the separator: then
// the reader reports the hyphen it met, not the end of the text. text must have been through
// utf8::MakeValidJSON and end with a NUL byte at end, its only one.
Result<Status> decodeBeforeSeparator(char* text, const char* end, size_t& separator,
                                     const Keep& keep) {
  auto blanks = [&](size_t at) {
    while (isBlank(text[at])) ++at;
    return at;
  };
  // Nothing before the separator: the reader would take its hyphens for a number.
  if (size_t at = blanks(0); std::strncmp(text + at, "---", 3) == 0) {
    return Fail(readerError(rapidjson::kParseErrorDocumentEmpty, at));
  }
  InPlaceStream stream = skimDropped(text, end, keep);
  Status status;
  Decoder decoder(status, keep);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag |
                              rapidjson::kParseStopWhenDoneFlag;
  rapidjson::ParseResult parsed = reader.Parse<kFlags>(stream, decoder);
  if (Error err = parseFailure(decoder, parsed)) return Fail(err);
  // As for a text that ends at the separator: white space may follow the value, nothing else,
  // and that is checked before the record's own errors.
  size_t at = blanks(stream.Tell());
  if (text[at] == '\0') {
    separator = std::string_view::npos;
  } else if (std::strncmp(text + at, "---", 3) == 0) {
    separator = at;
  } else {
    return Fail(readerError(rapidjson::kParseErrorDocumentRootNotSingular, at));
  }
  if (decoder.error()) return Fail(decoder.error());
  return status;
}

// Where `---` sits outside every JSON string of body, starting at from; npos if nowhere. A text
// inside a document (a CVE description, say) may hold three hyphens; cutting there would break a
// valid answer.
size_t findSeparator(std::string_view body, size_t from) {
  bool inString = false;
  for (size_t i = from; i < body.size(); ++i) {
    char c = body[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '-' && body.compare(i, 3, "---") == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// Bad bytes inside texts and escaped lone surrogates are not an error: they become U+FFFD, in one
// pass and only when there are any. Reading in place spares copying each string but needs a
// buffer of our own; when the text is valid, reading it where it lies touches less memory than
// copying it first.
Result<Status> DecodeStatus(std::string_view json) {
  if (utf8::IsValidJSON(json)) return decode(json, nullptr, kKeepAll);
  std::string repaired = utf8::RepairJSON(json);
  return decode(repaired, repaired.data(), kKeepAll);
}

Result<Status> DecodeStatusInPlace(std::string& json) { return DecodeStatusPart(json, kKeepAll); }

Result<Status> DecodeStatusPart(std::string& json, const Keep& keep) {
  utf8::MakeValidJSON(json);
  return decode(json, json.data(), keep);
}

Result<Status> DecodeStatusInPlace(char* text, size_t size) {
  std::string_view json(text, size);
  if (!utf8::IsValidJSON(json)) {
    std::string repaired = utf8::RepairJSON(json);
    return decode(repaired, repaired.data(), kKeepAll);
  }
  text[size] = '\0';
  return decode(json, text, kKeepAll);
}

RefreshPieces splitRefreshAnswer(std::string_view body) {
  size_t cut = findSeparator(body, 0);
  if (cut == std::string_view::npos) return {body, std::nullopt};
  size_t start = cut + 3;
  size_t end = findSeparator(body, start);
  return {body.substr(0, cut),
          body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)};
}

Result<std::pair<Status, Status>> decodeRefreshAnswer(std::string& body, const Keep& keep) {
  const Error noSeparator(
      "invalid answer from the daemon to the refresh: no \"---\" after the status before it");
  utf8::MakeValidJSON(body);
  // The reader finds where the first document ends, so the answer is never searched for the
  // separator beforehand; both documents are decoded inside it.
  if (body.find('\0') == std::string::npos) {
    size_t cut = 0, end = 0;
    const char* bodyEnd = body.data() + body.size();
    Result<Status> before = decodeBeforeSeparator(body.data(), bodyEnd, cut, keep);
    if (!before) return Fail(before.error());
    if (cut == std::string::npos) return Fail(noSeparator);
    Result<Status> after = decodeBeforeSeparator(body.data() + cut + 3, bodyEnd, end, keep);
    if (!after) return Fail(after.error());
    return std::pair{std::move(*before), std::move(*after)};
  }
  // A NUL byte would end the reader's text early: cut first, so that each piece reports its own.
  // The byte after each piece (a hyphen of a separator, or the end) takes the reader's end mark.
  // The answer has been repaired by now.
  RefreshPieces pieces = splitRefreshAnswer(body);
  auto inPlace = [&](std::string_view piece) {
    char* text = body.data() + (piece.data() - body.data());
    text[piece.size()] = '\0';
    return decode(piece, text, keep);
  };
  Result<Status> before = inPlace(pieces.before);
  if (!before) return Fail(before.error());
  if (!pieces.after) return Fail(noSeparator);
  Result<Status> after = inPlace(*pieces.after);
  if (!after) return Fail(after.error());
  return std::pair{std::move(*before), std::move(*after)};
}

}  // namespace hotmend::status
