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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "status/wire.h"
#include "util/utf8.h"

namespace hotmend::status {
namespace {

// The reader's stream over a text in place that knows where the text ends, so that white space is
// passed over sixteen bytes at a time. Where white space may begin at the next jump's from, the
// stream goes on at its to: the rest of a part that the skimmer checked (Skimmer), never read
// again. The jumps are kept in the parts they jump over, so that they cost no memory however many
// there are: at each from, where to goes and the next jump's from (null for none). They come in
// the order of the text, which the reader reads forwards, each jump's from once.
struct InPlaceStream : rapidjson::InsituStringStream {
  // A part holds its jump when it has room for it after its first two bytes.
  static constexpr size_t kLink = 2 * sizeof(char*);

  InPlaceStream(char* text, const char* textEnd, const char* firstJump = nullptr)
      : rapidjson::InsituStringStream(text), end(textEnd) {
    follow(firstJump);
  }
  // The jump at from becomes the next one.
  void follow(const char* from) {
    jumpFrom = from;
    if (from) std::memcpy(&jumpTo, from, sizeof jumpTo);
  }
  // Past the next jump: where the stream goes on.
  char* jump() {
    char* to = jumpTo;
    const char* next;
    std::memcpy(&next, jumpFrom + sizeof(char*), sizeof next);
    follow(next);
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
  auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  char* p = is.src_;
  if (p == is.jumpFrom) p = is.jump();
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                tab = _mm_set1_epi8('\t');
  while (p < is.end && blank(*p) && is.end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i blanks =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, lf)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, tab)));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xffffu;
    if (other) {
      p += __builtin_ctz(other);
      is.src_ = p;
      return;
    }
    p += 16;
  }
#endif
  while (p < is.end && blank(*p)) ++p;
  is.src_ = p;
}

}  // namespace rapidjson

namespace hotmend::status {

namespace {

// The kinds of value a record holds; each kind is one C++ type of member (or a family of them).
enum class Kind : uint8_t {
  Text,            // std::string
  Flag,            // bool
  Time,            // TimePoint
  OptionalTime,    // std::optional<TimePoint>
  Duration,        // Uptime: decimal digits in a JSON string
  Record,          // a struct with a table of its own
  TextOrRecord,    // FixedCVEData: its identifier alone, or its object
  OptionalRecord,  // std::optional of a record: present once an object is read
  List,            // OptionalList: absent, or present with its entries
};

// Parts of the record that a partial decode may leave empty.
enum class Part : uint8_t { Always, FixedCVEs, ExcludedCVEs, Fixes, Kernels };

struct Field;

// How values of one C++ type are read: its kind and the operations on a place of that type.
struct Type {
  Kind kind;
  std::string_view expected;         // the type as the errors name it
  std::span<const Field> fields;     // records
  const Type* element = nullptr;     // lists and optional records
  void (*clear)(void*) = nullptr;    // to the empty value: what null gives
  void* (*open)(void*) = nullptr;    // lists: present and empty; optional: emplaced
  void* (*append)(void*) = nullptr;  // lists: a fresh entry at the end
  void (*setText)(void*, std::string_view) = nullptr;  // text or record: the text form
};

// One row of a record's table: the JSON key, the type of value and where in the record it goes.
struct Field {
  std::string_view key;
  const Type* type;
  void* (*place)(void* record);
  Part part = Part::Always;
};

// The table of a record type: static constexpr Field fields[].
template <class R>
struct Schema;

template <class T>
struct ListOf : std::false_type {};
template <class E>
struct ListOf<OptionalList<E>> : std::true_type {
  using Element = E;
};

template <class T>
struct OptionalOf : std::false_type {};
template <class E>
struct OptionalOf<std::optional<E>> : std::true_type {
  using Element = E;
};

template <class T>
void clearTo(void* p) {
  *static_cast<T*>(p) = T{};
}

template <class T>
constexpr Type makeType();

template <class T>
inline constexpr Type kTypeOf = makeType<T>();

template <class T>
constexpr Type makeType() {
  if constexpr (std::is_same_v<T, std::string>) {
    return {Kind::Text, "a string", {}, nullptr, clearTo<T>};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {Kind::Flag, "a boolean", {}, nullptr, clearTo<T>};
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    return {Kind::Time, "an RFC 3339 time string", {}, nullptr, clearTo<T>};
  } else if constexpr (std::is_same_v<T, std::optional<TimePoint>>) {
    return {Kind::OptionalTime, "an RFC 3339 time string", {}, nullptr, clearTo<T>};
  } else if constexpr (std::is_same_v<T, Uptime>) {
    return {Kind::Duration, "a string of decimal digits", {}, nullptr, clearTo<T>};
  } else if constexpr (ListOf<T>::value) {
    using E = typename ListOf<T>::Element;
    return {Kind::List,
            "an array",
            {},
            &kTypeOf<E>,
            clearTo<T>,
            [](void* p) -> void* { return &static_cast<T*>(p)->emplace(); },
            [](void* p) -> void* { return &static_cast<std::vector<E>*>(p)->emplace_back(); }};
  } else if constexpr (OptionalOf<T>::value) {
    using E = typename OptionalOf<T>::Element;
    return {Kind::OptionalRecord,
            "an object",
            {},
            &kTypeOf<E>,
            clearTo<T>,
            [](void* p) -> void* { return &static_cast<T*>(p)->emplace(); }};
  } else if constexpr (std::is_same_v<T, FixedCVEData>) {
    return {Kind::TextOrRecord,
            "a string or an object",
            Schema<T>::fields,
            nullptr,
            clearTo<T>,
            nullptr,
            nullptr,
            [](void* p, std::string_view text) {
              auto& cve = *static_cast<FixedCVEData*>(p);
              cve = FixedCVEData{};
              cve.ID.assign(text);
            }};
  } else {
    return {Kind::Record, "an object", Schema<T>::fields, nullptr, clearTo<T>};
  }
}

template <auto Member>
struct MemberOf;
template <class R, class M, M R::*Member>
struct MemberOf<Member> {
  using Record = R;
  using Value = M;
};

template <auto Member>
void* placeOf(void* record) {
  return &(static_cast<typename MemberOf<Member>::Record*>(record)->*Member);
}

// A row of a table: kind K, JSON key `key`, filling Member; a partial decode may leave the part
// empty. A member whose type is not of kind K does not compile.
template <Kind K, auto Member, Part P = Part::Always>
constexpr Field row(std::string_view key) {
  using Value = typename MemberOf<Member>::Value;
  static_assert(kTypeOf<Value>.kind == K, "the member is not of this kind");
  return {key, &kTypeOf<Value>, &placeOf<Member>, P};
}

using enum Kind;

template <>
struct Schema<CVE> {
  static constexpr Field fields[] = {
      row<Text, &CVE::Name>("Name"),
      row<Text, &CVE::Description>("Description"),
      row<Text, &CVE::Bug>("Bug"),
      row<Flag, &CVE::Patched>("Patched"),
  };
};

template <>
struct Schema<HotmendStatus> {
  static constexpr Field fields[] = {
      row<Text, &HotmendStatus::CheckState>("CheckState"),
      row<Text, &HotmendStatus::CheckInfo>("CheckInfo"),
      row<Text, &HotmendStatus::PatchState>("State"),
      row<Text, &HotmendStatus::Version>("Version"),
      row<List, &HotmendStatus::Fixes, Part::Fixes>("Fixes"),
  };
};

template <>
struct Schema<KernelStatus> {
  static constexpr Field fields[] = {
      row<Text, &KernelStatus::Kernel>("Kernel"),
      row<Flag, &KernelStatus::Running>("Running"),
      row<Record, &KernelStatus::Hotmend>("Hotmend"),
      row<Text, &KernelStatus::Supported>("Supported"),
      row<Text, &KernelStatus::SruDate>("UpgradeRequiredDate"),
  };
};

template <>
struct Schema<ExcludedCVEsByQVR> {
  static constexpr Field fields[] = {
      row<List, &ExcludedCVEsByQVR::CVEIDs>("CVE-IDs"),
      row<Text, &ExcludedCVEsByQVR::ID>("id"),
      row<OptionalTime, &ExcludedCVEsByQVR::Timestamp>("timestamp"),
  };
};

template <>
struct Schema<ExcludedCVEData> {
  static constexpr Field fields[] = {
      row<OptionalTime, &ExcludedCVEData::RefreshTimestamp>("refresh_timestamp"),
      row<List, &ExcludedCVEData::CVEsByQVR>("excluded_qvrs"),
  };
};

template <>
struct Schema<FixedCVEData> {
  static constexpr Field fields[] = {
      row<Text, &FixedCVEData::ID>("ID"),
      row<Text, &FixedCVEData::Published>("Published"),
      row<Text, &FixedCVEData::Modified>("Modified"),
      row<List, &FixedCVEData::RelatedTKAs>("RelatedTKAs"),
  };
};

template <>
struct Schema<KernelPackageFixedCVEs> {
  static constexpr Field fields[] = {
      row<Text, &KernelPackageFixedCVEs::Package>("Package"),
      row<List, &KernelPackageFixedCVEs::FixedCVEs>("Fixed-CVEs"),
  };
};

template <>
struct Schema<FixedCVEsInfo> {
  static constexpr Field fields[] = {
      row<Text, &FixedCVEsInfo::Timestamp>("Timestamp"),
      row<List, &FixedCVEsInfo::KernelPackageFixes>("Kernel-Package-Fixes"),
      row<List, &FixedCVEsInfo::InstalledKernels>("Installed-Kernels"),
      row<List, &FixedCVEsInfo::PatchedCVEs>("Patched-CVEs"),
      row<Text, &FixedCVEsInfo::Digest>("Digest"),
  };
};

template <>
struct Schema<Status> {
  static constexpr Field fields[] = {
      row<Text, &Status::ClientVersion>("Client-Version"),
      row<Text, &Status::MachineId>("Machine-Id"),
      row<Text, &Status::MachineToken>("Machine-Token"),
      row<Text, &Status::Architecture>("Architecture"),
      row<Text, &Status::CpuModel>("CPU-Model"),
      row<Time, &Status::LastCheck>("Last-Check"),
      row<Time, &Status::BootTime>("Boot-Time"),
      row<Duration, &Status::Uptime>("Uptime"),
      row<Text, &Status::Hostname>("Hostname"),
      row<List, &Status::Kernels, Part::Kernels>("Status"),
      row<Text, &Status::Tier>("tier"),
      row<Text, &Status::Mode>("Client-Mode"),
      row<OptionalRecord, &Status::ExcludedCVEs, Part::ExcludedCVEs>("Excluded-CVEs"),
      row<Record, &Status::FixedCVEs, Part::FixedCVEs>("Fixed-CVEs"),
      row<List, &Status::BlockingOptions>("Blocking-Options"),
      row<Flag, &Status::UsingPatchDelay>("Using-Patch-Delay"),
      row<Flag, &Status::UsingCutoffDate>("Using-Cutoff-Date"),
  };
};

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

// ASCII letters match either case; KELVIN SIGN matches k and LONG S matches s, as in simple case
// folding. Field keys are ASCII.
bool foldEqual(std::string_view key, std::string_view field) {
  size_t i = 0, j = 0;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  while (i < key.size() && j < field.size()) {
    char f = lower(field[j]);
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      if (lower(char(c)) != f) return false;
      ++i;
    } else if (key.substr(i, 3) == "\u212a") {
      if (f != 'k') return false;
      i += 3;
    } else if (key.substr(i, 2) == "\u017f") {
      if (f != 's') return false;
      i += 2;
    } else {
      return false;
    }
    ++j;
  }
  return i == key.size() && j == field.size();
}

// Index of the field that key names, or -1.
int matchKey(std::string_view key, std::span<const Field> fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (foldEqual(key, fields[i].key)) return static_cast<int>(i);
  }
  return -1;
}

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

// A fast pass over the parts of the record that a decode drops, ahead of the reader: the fixed
// CVEs are most of a long-lived machine's record, the fixes of its kernel entries most of the
// rest, and the reader costs a dozen instructions a byte. The pass checks each such part as the
// reader and the decoder would (well-formed JSON, every value of its field's type, time points
// readable) in the common shapes only, and where it is sure the part would read without an error
// it overwrites the part's first two bytes with an empty object or list and has the reader's
// stream jump from there to the part's end (InPlaceStream). Anything it does not know for certain
// (an escape, a number, a control byte, deep nesting, a value of another type) leaves the text as
// it is from there on, so the reader meets it and reports what it always did: the pass changes no
// outcome, only the work. A part is only overwritten once it has been checked whole, so the jumps
// made before the pass stops hold. The jumps keep every offset, so errors elsewhere name the same
// places.
class Skimmer {
 public:
  Skimmer(char* text, const char* end) : p_(text), end_(end) {}

  // Whether the kernel entries hold parts that keep drops and the skimmer jumps over: the fixes,
  // or the entries after the first where none of them is kept.
  static bool skimsKernels(const Keep& keep) {
    return !keep.fixes || (!keep.laterKernels && !keep.runningKernel);
  }

  // The first of the jumps (InPlaceStream) that the reader's stream may make, in the order of the
  // text, or null: from the end of the empty object that now begins the record's fixed CVEs to
  // their end (of several keys for them only the first is skimmed; the reader reads the others),
  // from the end of the empty list that now begins a kernel entry's fixes to their end, and from
  // the end of the empty object that now begins a kernel entry after the first to its end. Only
  // the parts that keep drops are skimmed.
  const char* skim(const Keep& keep) {
    static constexpr int kKernels = 9, kFixedCVEs = 13;
    static_assert(Schema<Status>::fields[kKernels].key == "Status");
    static_assert(Schema<Status>::fields[kFixedCVEs].key == "Fixed-CVEs");
    bool cvesSeen = keep.fixedCVEs;
    blanks();
    if (!take('{')) return first_;
    blanks();
    if (peek() == '}') return first_;
    for (;;) {
      std::string_view key;
      if (!string(key)) return first_;
      blanks();
      if (!take(':')) return first_;
      blanks();
      char* start = p_;
      const int field = matchKey(key, Schema<Status>::fields);
      if (field == kFixedCVEs && !cvesSeen && peek() == '{') {
        cvesSeen = true;
        if (!value(&kTypeOf<FixedCVEsInfo>, 1)) return first_;
        emptied(start, '{', '}');
        // Nothing else is dropped.
        if (!skimsKernels(keep)) return first_;
      } else if (field == kKernels && skimsKernels(keep) && peek() == '[') {
        if (!kernels(keep)) return first_;
      } else if (!value(nullptr, 1)) {
        return first_;
      }
      blanks();
      if (!take(',')) return first_;
      blanks();
    }
  }

 private:
  static constexpr int kMaxDepth = 64;

  // A checked part from start to p_ becomes open and close, and the reader jumps over the rest,
  // where the part has room for its jump; a shorter one the reader reads, which costs little.
  void emptied(char* start, char open, char close) {
    char* const from = start + 2;
    if (p_ - from < static_cast<ptrdiff_t>(InPlaceStream::kLink)) return;
    start[0] = open;
    start[1] = close;
    char* const to = p_;
    const char* const none = nullptr;
    std::memcpy(from, &to, sizeof to);
    std::memcpy(from + sizeof(char*), &none, sizeof none);
    if (last_) {
      std::memcpy(last_ + sizeof(char*), &from, sizeof from);
    } else {
      first_ = from;
    }
    last_ = from;
  }

  // The members of the object at p_ (depth deep), each read by member(field index, its depth):
  // the index among fields of the member's key, or -1.
  template <class Member>
  bool members(std::span<const Field> fields, int depth, Member member) {
    if (depth > kMaxDepth || !take('{')) return false;
    blanks();
    if (take('}')) return true;
    for (;;) {
      std::string_view key;
      if (!string(key)) return false;
      blanks();
      if (!take(':')) return false;
      blanks();
      if (!member(matchKey(key, fields), depth + 1)) return false;
      blanks();
      if (take('}')) return true;
      if (!take(',')) return false;
      blanks();
    }
  }

  // The record's kernel entries, a list at p_: the entries after the first skimmed whole where
  // keep leaves them empty, the fixes of the others where keep drops them; the rest is checked as
  // any JSON value, as the reader checks what it does not skim.
  bool kernels(const Keep& keep) {
    static constexpr int kHotmend = 2, kFixes = 4;
    static_assert(Schema<KernelStatus>::fields[kHotmend].key == "Hotmend");
    static_assert(Schema<HotmendStatus>::fields[kFixes].key == "Fixes");
    const Type* fixes = Schema<HotmendStatus>::fields[kFixes].type;
    auto hotmend = [&](int field, int depth) {
      char* start = p_;
      if (keep.fixes || field != kFixes || peek() != '[') return value(nullptr, depth);
      if (!value(fixes, depth)) return false;
      emptied(start, '[', ']');
      return true;
    };
    auto entry = [&](int field, int depth) {
      if (field != kHotmend || peek() != '{') return value(nullptr, depth);
      return members(Schema<HotmendStatus>::fields, depth, hotmend);
    };
    if (!take('[')) return false;
    blanks();
    if (take(']')) return true;
    for (size_t index = 0;; ++index) {
      char* start = p_;
      if (peek() != '{') {
        if (!value(nullptr, 2)) return false;
      } else if (index > 0 && !keep.laterKernels && !keep.runningKernel) {
        if (!value(&kTypeOf<KernelStatus>, 2)) return false;
        emptied(start, '{', '}');
      } else if (!members(Schema<KernelStatus>::fields, 2, entry)) {
        return false;
      }
      blanks();
      if (take(']')) return true;
      if (!take(',')) return false;
      blanks();
    }
  }

  char peek() const { return p_ < end_ ? *p_ : '\0'; }

  bool take(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }

  // The reader's white space, where there is any.
  [[gnu::always_inline]] void blanks() {
    if (p_ >= end_ || static_cast<unsigned char>(*p_) > ' ') return;
#if defined(__SSE2__)
    if (end_ - p_ >= 16) {
      if (const unsigned other = ~blankMask(p_) & 0xffffu) {
        p_ += __builtin_ctz(other);
        return;
      }
      p_ += 16;
    }
#endif
    blankRun();
  }
#if defined(__SSE2__)
  // Which of the sixteen bytes at q are white space.
  [[gnu::always_inline]] static unsigned blankMask(const char* q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i blank = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
    return static_cast<unsigned>(_mm_movemask_epi8(blank));
  }
#endif

  // The white space at p_; an indented record's runs of it sixteen bytes at a time.
  void blankRun() {
#if defined(__SSE2__)
    while (end_ - p_ >= 16) {
      if (const unsigned other = ~blankMask(p_) & 0xffffu) {
        p_ += __builtin_ctz(other);
        return;
      }
      p_ += 16;
    }
#endif
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // A string without escapes or control bytes, whose content goes to out.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const char* q = p_;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                  control = _mm_set1_epi8(0x1f);
    while (end_ - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
      if (const int mask = _mm_movemask_epi8(hit)) {
        q += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
      q += 16;
    }
#endif
    while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
    if (q >= end_ || *q != '"') return false;
    out = std::string_view(p_, static_cast<size_t>(q - p_));
    p_ = const_cast<char*>(q) + 1;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()))
      return false;
    p_ += word.size();
    return true;
  }

  // One value of type (any JSON value, without numbers, when type is null) that the decoder
  // would take without an error.
  bool value(const Type* type, int depth) {
    if (depth > kMaxDepth) return false;
    const Kind kind = type ? type->kind : Text;
    switch (peek()) {
      case 'n':
        return (!type || kind != Duration) && literal("null");
      case 't':
        return (!type || kind == Flag) && literal("true");
      case 'f':
        return (!type || kind == Flag) && literal("false");
      case '"': {
        std::string_view text;
        if (!string(text)) return false;
        if (!type) return true;
        switch (kind) {
          case Text:
          case TextOrRecord:
            return true;
          case Time:
          case OptionalTime:
            return ParseRFC3339(text).has_value();
          case Duration: {
            status::Uptime uptime;
            return !parseUptimeDigits(text, uptime);
          }
          default:
            return false;
        }
      }
      case '[': {
        if (type && kind != List) return false;
        ++p_;
        blanks();
        if (take(']')) return true;
        const Type* element = type ? type->element : nullptr;
        const bool cves = element && element->kind == TextOrRecord && depth + 1 <= kMaxDepth;
        // The fixed CVEs of a package, while they come in the compact full form.
        if (cves) {
          while (compactFixedCVE()) {
            blanks();
            if (take(']')) return true;
            if (!take(',')) return false;
            blanks();
          }
        }
        for (;;) {
          if (!(cves && peek() == '{' && fixedCVEInFullForm()) && !value(element, depth + 1)) {
            return false;
          }
          blanks();
          if (take(']')) return true;
          if (!take(',')) return false;
          blanks();
        }
      }
      case '{': {
        std::span<const Field> fields;
        if (type) {
          if (kind == OptionalRecord) type = type->element;
          if (type->kind != Record && type->kind != TextOrRecord) return false;
          fields = type->fields;
        }
        ++p_;
        blanks();
        if (take('}')) return true;
        for (;;) {
          std::string_view key;
          if (!string(key)) return false;
          blanks();
          if (!take(':')) return false;
          blanks();
          const int field = type ? matchKey(key, fields) : -1;
          if (!value(field >= 0 ? fields[field].type : nullptr, depth + 1)) return false;
          blanks();
          if (take('}')) return true;
          if (!take(',')) return false;
          blanks();
        }
      }
      default:
        return false;
    }
  }

  // The pieces of the fixed CVEs' full form, inlined: a call would cost more than their work.

  // Whether the bytes of w (a literal) stand at q, compared in words: memcmp would be a call.
  // Unchecked, the caller has made sure that the bytes are there.
  template <bool Checked = true, size_t N>
  [[gnu::always_inline]] bool at(const char* q, const char (&w)[N]) const {
    constexpr size_t n = N - 1;
    if (Checked && static_cast<size_t>(end_ - q) < n) return false;
    if constexpr (n < 4) {
      for (size_t i = 0; i < n; ++i) {
        if (q[i] != w[i]) return false;
      }
      return true;
    } else if constexpr (n < 8) {
      return ((load<uint32_t>(q) ^ load<uint32_t>(w)) |
              (load<uint32_t>(q + n - 4) ^ load<uint32_t>(w + n - 4))) == 0;
    } else {
      uint64_t differ = 0;
      for (size_t i = 0; i + 8 <= n; i += 8)
        differ |= load<uint64_t>(q + i) ^ load<uint64_t>(w + i);
      if constexpr (n % 8 != 0) differ |= load<uint64_t>(q + n - 8) ^ load<uint64_t>(w + n - 8);
      return differ == 0;
    }
  }

  // The bytes of w, taken where they stand.
  template <size_t N>
  [[gnu::always_inline]] bool word(const char (&w)[N]) {
    if (!at(p_, w)) return false;
    p_ += N - 1;
    return true;
  }

  // The closing quote of a string whose text begins at q; null where a backslash, a control byte
  // or the end of the text comes first (string() then fails too).
  [[gnu::always_inline]] char* closingQuote(char* q) const {
#if defined(__SSE2__)
    while (end_ - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i control = _mm_set1_epi8(0x1f);
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                       _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
      if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit))) {
        q += __builtin_ctz(mask);
        return *q == '"' ? q : nullptr;
      }
      q += 16;
    }
#endif
    for (; q < end_; ++q) {
      if (*q == '"') return q;
      if (*q == '\\' || static_cast<unsigned char>(*q) < 0x20) return nullptr;
    }
    return nullptr;
  }

  // The full form without white space, as the daemon writes it, with the closing quote of each
  // text and the punctuation after it compared as one word. Every text must end kSlack bytes
  // before the end of the text at least, so that the words after it need no check of their own.
  static constexpr ptrdiff_t kSlack = 32;
  [[gnu::always_inline]] char* text(char* q) const {
    q = closingQuote(q);
    return q && end_ - q >= kSlack ? q : nullptr;
  }
  bool compactFixedCVE() {
    char* q = p_;
    if (end_ - q < kSlack || !at<false>(q, "{\"ID\":\"") || !(q = text(q + 7))) return false;
    if (!at<false>(q, "\",\"Published\":\"") || !(q = text(q + 15))) return false;
    if (at<false>(q, "\",\"Modified\":\"") && !(q = text(q + 14))) return false;
    if (!at<false>(q, "\",\"RelatedTKAs\":[")) return false;
    q += 17;
    if (*q == '"') {
      do {
        if (!(q = text(q + 1))) return false;
        q += 2;
      } while (at<false>(q - 2, "\",\""));
      if (q[-1] != ']') return false;
    } else if (*q++ != ']') {
      return false;
    }
    if (*q != '}') return false;
    p_ = q + 1;
    return true;
  }

  template <class T>
  static T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  // The character c, after white space if any.
  [[gnu::always_inline]] bool token(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    blanks();
    return take(c);
  }

  // A quoted key w after white space if any, and its colon.
  template <size_t N>
  [[gnu::always_inline]] bool key(const char (&w)[N]) {
    blanks();
    return word(w) && token(':');
  }

  // A string as string() reads it; one that ends within thirty-two bytes in one step.
  [[gnu::always_inline]] bool shortString() {
#if defined(__SSE2__)
    blanks();
    if (end_ - p_ > 32 && *p_ == '"') {
      auto hits = [](const char* q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i control = _mm_set1_epi8(0x1f);
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                         _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
      };
      if (const unsigned mask = hits(p_ + 1) | hits(p_ + 17) << 16) {
        char* q = p_ + 1 + __builtin_ctz(mask);
        if (*q != '"') return false;
        p_ = q + 1;
        return true;
      }
    }
#endif
    std::string_view text;
    return string(text);
  }

  // A list of strings, [] included.
  [[gnu::always_inline]] bool texts() {
    if (!token('[')) return false;
    if (token(']')) return true;
    for (;;) {
      if (!shortString()) return false;
      if (token(']')) return true;
      if (!token(',')) return false;
    }
  }

  // A fixed CVE in the form the daemon writes, its keys in its order, "Modified" left out when it
  // is unknown, white space allowed between the parts:
  //   {"ID":"…","Published":"…","Modified":"…","RelatedTKAs":["…",…]}
  // Each key is checked where it is expected instead of being looked up among the fields, and each
  // value needs only its string read: the fields of this form take any text. At the first byte
  // that differs the position goes back to the object's start and the general path reads it, so
  // that every other form passes or fails as it always did.
  bool fixedCVEInFullForm() {
    static_assert(Schema<FixedCVEData>::fields[0].key == "ID" &&
                  Schema<FixedCVEData>::fields[1].key == "Published" &&
                  Schema<FixedCVEData>::fields[2].key == "Modified" &&
                  Schema<FixedCVEData>::fields[3].key == "RelatedTKAs");
    static_assert(std::is_same_v<decltype(FixedCVEData::ID), std::string> &&
                  std::is_same_v<decltype(FixedCVEData::Published), std::string> &&
                  std::is_same_v<decltype(FixedCVEData::Modified), std::string> &&
                  std::is_same_v<decltype(FixedCVEData::RelatedTKAs), OptionalList<std::string>>);
    if (compactFixedCVE()) return true;
    char* const start = p_;
    bool ok = token('{') && key("\"ID\"") && shortString() && token(',') && key("\"Published\"") &&
              shortString() && token(',');
    if (ok) {
      blanks();
      if (word("\"Modified\"")) ok = token(':') && shortString() && token(',');
    }
    ok = ok && key("\"RelatedTKAs\"") && texts() && token('}');
    if (!ok) p_ = start;
    return ok;
  }

  char* p_;
  const char* end_;
  char* first_ = nullptr;  // the first jump's from
  char* last_ = nullptr;   // the last one's, whose next is the one to come
};

// Skips what keep drops, where the reader would read it without an error (Skimmer): the stream
// over text that the reader reads.
InPlaceStream skimDropped(char* text, const char* end, const Keep& keep) {
  if (keep.fixedCVEs && !Skimmer::skimsKernels(keep)) return InPlaceStream(text, end);
  return InPlaceStream(text, end, Skimmer(text, end).skim(keep));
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
    while (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t') ++at;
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
