#include "status/skim.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "status/byte_masks.h"
#include "status/decode_schema.h"
#include "status/time_point.h"
#include "status/wire.h"

namespace hotmend::status {

#if defined(HOTMEND_SKIM_COUNTS)
namespace {
thread_local SkimCounts counts;
}  // namespace
SkimCounts& skimCounts() { return counts; }
#define HOTMEND_COUNT(what) (++counts.what)
#else
#define HOTMEND_COUNT(what) static_cast<void>(0)
#endif

namespace {

using namespace decoding;

// A fast pass over the parts of the record that a decode drops, ahead of the reader: the fixed
// CVEs are most of a long-lived machine's record, the fixes of its kernel entries most of the
// rest, and the reader costs a dozen instructions a byte. The pass checks each such part as the
// reader and the decoder would (well-formed JSON, every value of its field's type, time points
// readable) in the common shapes only, and where it is sure the part would read without an error
// it overwrites the part's first two bytes with an empty object or list and has the reader's
// stream jump from there to the part's end (status/decode.cc). Anything it does not know for
// certain (an escape, a number, a control byte, deep nesting, a value of another type) leaves the
// text as it is from there on, so the reader meets it and reports what it always did: the pass
// changes no outcome, only the work. A part is only overwritten once it has been checked whole, so
// the jumps made before the pass stops hold. The jumps keep every offset, so errors elsewhere name
// the same places.
class Skimmer {
 public:
  Skimmer(char* text, const char* end) : p_(text), end_(end) {}

  // The first of the jumps that the reader's stream may make, in the order of the text, or null:
  // from the end of the empty object that now begins the record's fixed CVEs to their end (of
  // several keys for them only the first is skimmed; the reader reads the others), from the end
  // of the empty list that now begins a kernel entry's fixes to their end, and from the end of the
  // empty object that now begins a kernel entry after the first to its end. Only the parts that
  // keep drops are skimmed.
  const char* skim(const Keep& keep) {
    static constexpr int kKernels = 9, kFixedCVEs = 13;
    static_assert(Schema<Status>::fields[kKernels].key == "Status");
    static_assert(Schema<Status>::fields[kFixedCVEs].key == "Fixed-CVEs");
    bool cvesSeen = keep.fixedCVEs;
    blanks();
    // A member that returns false stops the pass: where it is unsure, or where nothing else is
    // dropped.
    members(Schema<Status>::fields, 0, [&](int field, int depth) {
      char* const start = p_;
      if (field == kFixedCVEs && !cvesSeen && peek() == '{') {
        cvesSeen = true;
        if (!value(&kTypeOf<FixedCVEsInfo>, depth)) return false;
        if (emptied(start, '{', '}')) HOTMEND_COUNT(fixedCVEs);
        return skimsKernels(keep);
      }
      if (field == kKernels && skimsKernels(keep) && peek() == '[') return kernels(keep);
      return value(nullptr, depth);
    });
    return first_;
  }

 private:
  static constexpr int kMaxDepth = 64;

  // Whether the kernel entries hold parts that keep drops and the skimmer jumps over: the fixes,
  // or the entries after the first where none of them is kept.
  static bool skimsKernels(const Keep& keep) {
    return !keep.fixes || (!keep.laterKernels && !keep.runningKernel);
  }

  // A checked part from start to p_ becomes open and close, and the reader jumps over the rest,
  // where the part has room for its jump (whether it had); a shorter one the reader reads, which
  // costs little.
  bool emptied(char* start, char open, char close) {
    char* const from = start + 2;
    if (p_ - from < static_cast<ptrdiff_t>(kJumpLink)) return false;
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
    return true;
  }

  // The members of the object at p_ (depth deep), each read by member(field index, its depth):
  // the index among fields of the member's key, or -1.
  template <class Member>
  [[gnu::always_inline]] bool members(std::span<const Field> fields, int depth, Member member) {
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

  // The entries of the list at p_, each read by item(its index).
  template <class Item>
  [[gnu::always_inline]] bool items(Item item) {
    if (!take('[')) return false;
    blanks();
    if (take(']')) return true;
    for (size_t index = 0;; ++index) {
      if (!item(index)) return false;
      blanks();
      if (take(']')) return true;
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
      char* const start = p_;
      if (keep.fixes || field != kFixes || peek() != '[') return value(nullptr, depth);
      if (!value(fixes, depth)) return false;
      if (emptied(start, '[', ']')) HOTMEND_COUNT(kernelFixes);
      return true;
    };
    auto entry = [&](int field, int depth) {
      if (field != kHotmend || peek() != '{') return value(nullptr, depth);
      return members(Schema<HotmendStatus>::fields, depth, hotmend);
    };
    return items([&](size_t index) {
      char* const start = p_;
      if (peek() != '{') return value(nullptr, 2);
      if (index == 0 || keep.laterKernels || keep.runningKernel) {
        return members(Schema<KernelStatus>::fields, 2, entry);
      }
      if (!value(&kTypeOf<KernelStatus>, 2)) return false;
      if (emptied(start, '{', '}')) HOTMEND_COUNT(laterKernels);
      return true;
    });
  }

  char peek() const { return p_ < end_ ? *p_ : '\0'; }

  bool take(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }

  // The reader's white space, where there is any: its first sixteen bytes inline, an indented
  // record's longer runs in blankRun.
  [[gnu::always_inline]] void blanks() {
    if (p_ >= end_ || static_cast<unsigned char>(*p_) > ' ') return;
#if defined(__SSE2__)
    if (end_ - p_ >= 16 && blankStep()) return;
#endif
    blankRun();
  }

  void blankRun() {
#if defined(__SSE2__)
    while (end_ - p_ >= 16) {
      if (blankStep()) return;
    }
#endif
    while (p_ < end_ && isBlank(*p_)) ++p_;
  }

#if defined(__SSE2__)
  // Sixteen bytes of white space at p_ passed over: true where they end it.
  [[gnu::always_inline]] bool blankStep() {
    if (const unsigned other = ~blankMask(p_) & 0xffffu) {
      p_ += __builtin_ctz(other);
      return true;
    }
    p_ += 16;
    return false;
  }
#endif

  // The first byte at or after q that ends a plain run (a quote, a backslash, a control byte),
  // or end_.
  [[gnu::always_inline]] char* plainRunEnd(char* q) const {
#if defined(__SSE2__)
    while (end_ - q >= 16) {
      if (const unsigned mask = plainRunEndMask(q)) return q + __builtin_ctz(mask);
      q += 16;
    }
#endif
    while (q < end_ && !endsPlainRun(*q)) ++q;
    return q;
  }

  // A string without escapes or control bytes, whose content goes to out.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    char* const q = plainRunEnd(p_);
    if (q >= end_ || *q != '"') return false;
    out = std::string_view(p_, static_cast<size_t>(q - p_));
    p_ = q + 1;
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
        const Type* element = type ? type->element : nullptr;
        // The fixed CVEs of a package, read by their shape while they have it.
        const bool cves = element && element->kind == TextOrRecord && depth + 1 <= kMaxDepth;
        return items([&](size_t) {
          return (cves && peek() == '{' && fixedCVEInFullForm()) || value(element, depth + 1);
        });
      }
      case '{': {
        std::span<const Field> fields;
        if (type) {
          if (kind == OptionalRecord) type = type->element;
          if (type->kind != Record && type->kind != TextOrRecord) return false;
          fields = type->fields;
        }
        return members(fields, depth, [&](int field, int inner) {
          return value(field >= 0 ? fields[field].type : nullptr, inner);
        });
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
    q = plainRunEnd(q);
    return q < end_ && *q == '"' ? q : nullptr;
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
    HOTMEND_COUNT(compactCVEs);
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
      if (const unsigned mask = plainRunEndMask(p_ + 1) | plainRunEndMask(p_ + 17) << 16) {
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
    if (!ok) {
      p_ = start;
      return false;
    }
    HOTMEND_COUNT(spacedCVEs);
    return true;
  }

  char* p_;
  const char* end_;
  char* first_ = nullptr;  // the first jump's from
  char* last_ = nullptr;   // the last one's, whose next is the one to come
};

}  // namespace

const char* skim(char* text, const char* end, const Keep& keep) {
  return Skimmer(text, end).skim(keep);
}

}  // namespace hotmend::status
