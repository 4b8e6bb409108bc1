#include "util/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hotmend::utf8 {

namespace {

// Simple upper-case mappings (Unicode 14) as runs: code points lo, lo+stride, ..., hi map to
// themselves plus delta.
struct CaseRun {
  uint32_t lo;
  uint32_t hi;
  int32_t delta;
  uint32_t stride;
};

// SimpleUpper searches these runs by lo with upper_bound, so they must stay sorted by lo and must
// not overlap. A run of stride 2 maps every other point: for {0x0101, 0x012F, -1, 2}, 0x0103 is 2
// past lo and becomes 0x0102, while 0x0102 is 1 past lo, fails the stride test and stays.
constexpr CaseRun kUpperRuns[] = {
    {0x0061, 0x007A, -32, 1},    {0x00B5, 0x00B5, 743, 1},   {0x00E0, 0x00F6, -32, 1},
    {0x00F8, 0x00FE, -32, 1},    {0x00FF, 0x00FF, 121, 1},   {0x0101, 0x012F, -1, 2},
    {0x0131, 0x0131, -232, 1},   {0x0133, 0x0137, -1, 2},    {0x013A, 0x0148, -1, 2},
    {0x014B, 0x0177, -1, 2},     {0x017A, 0x017E, -1, 2},    {0x017F, 0x017F, -300, 1},
    {0x0180, 0x0180, 195, 1},    {0x0183, 0x0185, -1, 2},    {0x0188, 0x0188, -1, 1},
    {0x018C, 0x018C, -1, 1},     {0x0192, 0x0192, -1, 1},    {0x0195, 0x0195, 97, 1},
    {0x0199, 0x0199, -1, 1},     {0x019A, 0x019A, 163, 1},   {0x019E, 0x019E, 130, 1},
    {0x01A1, 0x01A5, -1, 2},     {0x01A8, 0x01A8, -1, 1},    {0x01AD, 0x01AD, -1, 1},
    {0x01B0, 0x01B0, -1, 1},     {0x01B4, 0x01B6, -1, 2},    {0x01B9, 0x01B9, -1, 1},
    {0x01BD, 0x01BD, -1, 1},     {0x01BF, 0x01BF, 56, 1},    {0x01C5, 0x01C5, -1, 1},
    {0x01C6, 0x01C6, -2, 1},     {0x01C8, 0x01C8, -1, 1},    {0x01C9, 0x01C9, -2, 1},
    {0x01CB, 0x01CB, -1, 1},     {0x01CC, 0x01CC, -2, 1},    {0x01CE, 0x01DC, -1, 2},
    {0x01DD, 0x01DD, -79, 1},    {0x01DF, 0x01EF, -1, 2},    {0x01F2, 0x01F2, -1, 1},
    {0x01F3, 0x01F3, -2, 1},     {0x01F5, 0x01F5, -1, 1},    {0x01F9, 0x021F, -1, 2},
    {0x0223, 0x0233, -1, 2},     {0x023C, 0x023C, -1, 1},    {0x023F, 0x0240, 10815, 1},
    {0x0242, 0x0242, -1, 1},     {0x0247, 0x024F, -1, 2},    {0x0250, 0x0250, 10783, 1},
    {0x0251, 0x0251, 10780, 1},  {0x0252, 0x0252, 10782, 1}, {0x0253, 0x0253, -210, 1},
    {0x0254, 0x0254, -206, 1},   {0x0256, 0x0257, -205, 1},  {0x0259, 0x0259, -202, 1},
    {0x025B, 0x025B, -203, 1},   {0x025C, 0x025C, 42319, 1}, {0x0260, 0x0260, -205, 1},
    {0x0261, 0x0261, 42315, 1},  {0x0263, 0x0263, -207, 1},  {0x0265, 0x0265, 42280, 1},
    {0x0266, 0x0266, 42308, 1},  {0x0268, 0x0268, -209, 1},  {0x0269, 0x0269, -211, 1},
    {0x026A, 0x026A, 42308, 1},  {0x026B, 0x026B, 10743, 1}, {0x026C, 0x026C, 42305, 1},
    {0x026F, 0x026F, -211, 1},   {0x0271, 0x0271, 10749, 1}, {0x0272, 0x0272, -213, 1},
    {0x0275, 0x0275, -214, 1},   {0x027D, 0x027D, 10727, 1}, {0x0280, 0x0280, -218, 1},
    {0x0282, 0x0282, 42307, 1},  {0x0283, 0x0283, -218, 1},  {0x0287, 0x0287, 42282, 1},
    {0x0288, 0x0288, -218, 1},   {0x0289, 0x0289, -69, 1},   {0x028A, 0x028B, -217, 1},
    {0x028C, 0x028C, -71, 1},    {0x0292, 0x0292, -219, 1},  {0x029D, 0x029D, 42261, 1},
    {0x029E, 0x029E, 42258, 1},  {0x0345, 0x0345, 84, 1},    {0x0371, 0x0373, -1, 2},
    {0x0377, 0x0377, -1, 1},     {0x037B, 0x037D, 130, 1},   {0x03AC, 0x03AC, -38, 1},
    {0x03AD, 0x03AF, -37, 1},    {0x03B1, 0x03C1, -32, 1},   {0x03C2, 0x03C2, -31, 1},
    {0x03C3, 0x03CB, -32, 1},    {0x03CC, 0x03CC, -64, 1},   {0x03CD, 0x03CE, -63, 1},
    {0x03D0, 0x03D0, -62, 1},    {0x03D1, 0x03D1, -57, 1},   {0x03D5, 0x03D5, -47, 1},
    {0x03D6, 0x03D6, -54, 1},    {0x03D7, 0x03D7, -8, 1},    {0x03D9, 0x03EF, -1, 2},
    {0x03F0, 0x03F0, -86, 1},    {0x03F1, 0x03F1, -80, 1},   {0x03F2, 0x03F2, 7, 1},
    {0x03F3, 0x03F3, -116, 1},   {0x03F5, 0x03F5, -96, 1},   {0x03F8, 0x03F8, -1, 1},
    {0x03FB, 0x03FB, -1, 1},     {0x0430, 0x044F, -32, 1},   {0x0450, 0x045F, -80, 1},
    {0x0461, 0x0481, -1, 2},     {0x048B, 0x04BF, -1, 2},    {0x04C2, 0x04CE, -1, 2},
    {0x04CF, 0x04CF, -15, 1},    {0x04D1, 0x052F, -1, 2},    {0x0561, 0x0586, -48, 1},
    {0x10D0, 0x10FA, 3008, 1},   {0x10FD, 0x10FF, 3008, 1},  {0x13F8, 0x13FD, -8, 1},
    {0x1C80, 0x1C80, -6254, 1},  {0x1C81, 0x1C81, -6253, 1}, {0x1C82, 0x1C82, -6244, 1},
    {0x1C83, 0x1C84, -6242, 1},  {0x1C85, 0x1C85, -6243, 1}, {0x1C86, 0x1C86, -6236, 1},
    {0x1C87, 0x1C87, -6181, 1},  {0x1C88, 0x1C88, 35266, 1}, {0x1D79, 0x1D79, 35332, 1},
    {0x1D7D, 0x1D7D, 3814, 1},   {0x1D8E, 0x1D8E, 35384, 1}, {0x1E01, 0x1E95, -1, 2},
    {0x1E9B, 0x1E9B, -59, 1},    {0x1EA1, 0x1EFF, -1, 2},    {0x1F00, 0x1F07, 8, 1},
    {0x1F10, 0x1F15, 8, 1},      {0x1F20, 0x1F27, 8, 1},     {0x1F30, 0x1F37, 8, 1},
    {0x1F40, 0x1F45, 8, 1},      {0x1F51, 0x1F57, 8, 2},     {0x1F60, 0x1F67, 8, 1},
    {0x1F70, 0x1F71, 74, 1},     {0x1F72, 0x1F75, 86, 1},    {0x1F76, 0x1F77, 100, 1},
    {0x1F78, 0x1F79, 128, 1},    {0x1F7A, 0x1F7B, 112, 1},   {0x1F7C, 0x1F7D, 126, 1},
    {0x1F80, 0x1F87, 8, 1},      {0x1F90, 0x1F97, 8, 1},     {0x1FA0, 0x1FA7, 8, 1},
    {0x1FB0, 0x1FB1, 8, 1},      {0x1FB3, 0x1FB3, 9, 1},     {0x1FBE, 0x1FBE, -7205, 1},
    {0x1FC3, 0x1FC3, 9, 1},      {0x1FD0, 0x1FD1, 8, 1},     {0x1FE0, 0x1FE1, 8, 1},
    {0x1FE5, 0x1FE5, 7, 1},      {0x1FF3, 0x1FF3, 9, 1},     {0x214E, 0x214E, -28, 1},
    {0x2170, 0x217F, -16, 1},    {0x2184, 0x2184, -1, 1},    {0x24D0, 0x24E9, -26, 1},
    {0x2C30, 0x2C5F, -48, 1},    {0x2C61, 0x2C61, -1, 1},    {0x2C65, 0x2C65, -10795, 1},
    {0x2C66, 0x2C66, -10792, 1}, {0x2C68, 0x2C6C, -1, 2},    {0x2C73, 0x2C73, -1, 1},
    {0x2C76, 0x2C76, -1, 1},     {0x2C81, 0x2CE3, -1, 2},    {0x2CEC, 0x2CEE, -1, 2},
    {0x2CF3, 0x2CF3, -1, 1},     {0x2D00, 0x2D25, -7264, 1}, {0x2D27, 0x2D27, -7264, 1},
    {0x2D2D, 0x2D2D, -7264, 1},  {0xA641, 0xA66D, -1, 2},    {0xA681, 0xA69B, -1, 2},
    {0xA723, 0xA72F, -1, 2},     {0xA733, 0xA76F, -1, 2},    {0xA77A, 0xA77C, -1, 2},
    {0xA77F, 0xA787, -1, 2},     {0xA78C, 0xA78C, -1, 1},    {0xA791, 0xA793, -1, 2},
    {0xA794, 0xA794, 48, 1},     {0xA797, 0xA7A9, -1, 2},    {0xA7B5, 0xA7C3, -1, 2},
    {0xA7C8, 0xA7CA, -1, 2},     {0xA7D1, 0xA7D1, -1, 1},    {0xA7D7, 0xA7D9, -1, 2},
    {0xA7F6, 0xA7F6, -1, 1},     {0xAB53, 0xAB53, -928, 1},  {0xAB70, 0xABBF, -38864, 1},
    {0xFF41, 0xFF5A, -32, 1},    {0x10428, 0x1044F, -40, 1}, {0x104D8, 0x104FB, -40, 1},
    {0x10597, 0x105A1, -39, 1},  {0x105A3, 0x105B1, -39, 1}, {0x105B3, 0x105B9, -39, 1},
    {0x105BB, 0x105BC, -39, 1},  {0x10CC0, 0x10CF2, -64, 1}, {0x118C0, 0x118DF, -32, 1},
    {0x16E60, 0x16E7F, -32, 1},  {0x1E922, 0x1E943, -34, 1},
};

}  // namespace

// Decodes the sequence at s[i] into r and returns its length, 1 to 4, or 0 when the byte there
// begins no well-formed sequence, leaving r unset. i must be below s.size(), as the first byte is
// read before any bound check; each longer form checks the bytes left first, so a sequence the end
// of s cuts off gives 0.
size_t Decode(std::string_view s, size_t i, char32_t& r) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t left = s.size() - i;
  unsigned char c = p[0];
  if (c < 0x80) {
    r = c;
    return 1;
  }
  // Bytes 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin an overlong
  // two-byte form of an ASCII byte.
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    if (left < 2 || !IsContinuation(p[1])) return 0;
    // For C3 A9: (0x03 << 6) | 0x29 gives 0xE9.
    r = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    if (left < 3) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Narrowing the second byte's range rejects what a plain continuation check would pass: after
    // E0 anything below A0 is overlong, after ED anything above 9F would encode a surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (p[1] < lo || p[1] > hi || !IsContinuation(p[2])) return 0;
    r = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (c < 0xF5) {
    if (left < 4) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // The same for four bytes: after F0 a second byte below 90 is overlong, after F4 one above 8F
    // passes U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (p[1] < lo || p[1] > hi || !IsContinuation(p[2]) || !IsContinuation(p[3])) return 0;
    r = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
        (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

// Encodes r in the form its range calls for: 0xE9 is below 0x800, so it gives 0xC0 | 0x03 and 0x80
// | 0x29, the bytes C3 A9.
void Append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at s[i], or -1.
int32_t hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    int d = hexDigit(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// At a backslash s[i]: the number of bytes the escape there spans, or 0 when it is an escaped
// lone surrogate (six bytes). Only ASCII bytes are taken into an escape, so that a bad byte after
// the backslash is still seen as one; an escape the reader refuses is passed over as it lies.
size_t escapeAt(std::string_view s, size_t i) {
  // A backslash that ends s, or one before a non-ASCII byte, spans only itself, so the byte after
  // it is still decoded and checked.
  if (i + 1 >= s.size() || static_cast<unsigned char>(s[i + 1]) >= 0x80) return 1;
  // Any other escape spans two bytes, whether or not the reader accepts it; two backslashes are
  // taken as one escape, so the second never starts another.
  if (s[i + 1] != 'u') return 2;
  const int32_t unit = hex4(s, i + 2);
  if (unit < 0) return 2;
  if (unit < 0xD800 || unit > 0xDFFF) return 6;
  if (unit >= 0xDC00) return 0;
  if (i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
    const int32_t low = hex4(s, i + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) return 12;
  }
  return 0;
}

constexpr std::string_view kReplacementEscape = "\\ufffd";

// Whether any of the eight bytes of w equals b: the XOR turns each such byte to zero, and the
// subtract-and-mask test is nonzero exactly when x holds a zero byte.
bool hasByte(uint64_t w, unsigned char b) {
  const uint64_t x = w ^ (0x0101010101010101ULL * b);
  return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
}

// The first index at or after i where a run of ASCII (for json, without a backslash) ends, or a
// point at most seven bytes before that: 32 bytes at a time where the processor has SSE2, then
// eight at a time. Records are nearly all ASCII, so this loop is where the check spends its time.
template <bool json>
size_t skipPlain(std::string_view s, size_t i) {
  const size_t n = s.size();
  const char* p = s.data();
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 32 <= n) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    // ORing the halves leaves some high bit set when any of the 32 bytes is 0x80 or above; for
    // json, cmpeq puts 0xFF at each backslash, whose high bit is set too, and movemask gathers the
    // high bits.
    __m128i stop = _mm_or_si128(a, b);
    if (json) {
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(a, backslash));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(b, backslash));
    }
    // The block is left unconsumed, so the eight-byte loop below finds the stop to within eight
    // bytes.
    if (_mm_movemask_epi8(stop) != 0) break;
    i += 32;
  }
#endif
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & 0x8080808080808080ULL) || (json && hasByte(w, '\\'))) break;
    i += 8;
  }
  // A tail of fewer than eight bytes, and the bytes just before a stop, are left for the caller to
  // take one at a time.
  return i;
}

// Index of the first byte at or after i that is not part of a well-formed sequence (with json,
// or the first escaped lone surrogate), or s.size(). i must not be inside an escape.
template <bool json>
size_t firstBad(std::string_view s, size_t i = 0) {
  const size_t n = s.size();
  while (i < n) {
    i = skipPlain<json>(s, i);
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (json && c == '\\') {
      size_t len = escapeAt(s, i);
      if (len == 0) return i;
      // Skipping the whole escape keeps i off its inner bytes, as the precondition requires.
      i += len;
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    char32_t r;
    size_t len = Decode(s, i, r);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

// Appends the bytes of s before bad unchanged, then rebuilds the rest one character at a time: a
// byte Decode refuses becomes kReplacement and only that byte is passed, so E2 82 cut off by the
// end of s gives two replacements.
template <bool json>
void repairFrom(std::string_view s, size_t bad, std::string& out) {
  out.reserve(s.size() + 16);
  out.append(s.data(), bad);
  size_t i = bad;
  while (i < s.size()) {
    if (json && s[i] == '\\') {
      size_t len = escapeAt(s, i);
      if (len == 0) {
        out.append(kReplacementEscape);
        i += kReplacementEscape.size();
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    char32_t r;
    size_t len = Decode(s, i, r);
    if (len == 0) {
      Append(out, kReplacement);
      ++i;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
}

}  // namespace

bool IsValid(std::string_view s) { return firstBad<false>(s) == s.size(); }

size_t FirstBad(std::string_view s) { return firstBad<false>(s); }

std::string Repair(std::string_view s) {
  size_t bad = firstBad<false>(s);
  if (bad == s.size()) return std::string(s);
  std::string out;
  repairFrom<false>(s, bad, out);
  return out;
}

void MakeValid(std::string& s) {
  size_t bad = firstBad<false>(s);
  if (bad == s.size()) return;
  std::string out;
  repairFrom<false>(s, bad, out);
  s = std::move(out);
}

bool IsValidJSON(std::string_view json) { return firstBad<true>(json) == json.size(); }

std::string RepairJSON(std::string_view json) {
  size_t bad = firstBad<true>(json);
  if (bad == json.size()) return std::string(json);
  std::string out;
  repairFrom<true>(json, bad, out);
  return out;
}

void MakeValidJSON(std::string& json) {
  for (size_t bad = firstBad<true>(json); bad < json.size();
       bad = firstBad<true>(json, bad + kReplacementEscape.size())) {
    if (json[bad] != '\\') {
      std::string out;
      repairFrom<true>(json, bad, out);
      json = std::move(out);
      return;
    }
    json.replace(bad, kReplacementEscape.size(), kReplacementEscape);
  }
}

// Mends only lone surrogate escapes, in place, and leaves every other byte as it is, valid UTF-8
// or not; it jumps over each escape by escapeAt's length, so a backslash inside an escape never
// starts one.
void MendSurrogateEscapes(std::string& json) {
  for (size_t i = 0; i < json.size();) {
    if (json[i] != '\\') {
      ++i;
      continue;
    }
    size_t len = escapeAt(json, i);
    if (len == 0) {
      json.replace(i, kReplacementEscape.size(), kReplacementEscape);
      len = kReplacementEscape.size();
    }
    i += len;
  }
}

char32_t SimpleUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  // upper_bound finds the first run whose lo is above r, so the run before it is the last one
  // starting at or below r.
  auto it = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), r,
                             [](char32_t v, const CaseRun& run) { return v < run.lo; });
  if (it == std::begin(kUpperRuns)) return r;
  const CaseRun& run = *std::prev(it);
  // r past that run's end, or off its stride, has no mapping here and stays as it is.
  if (r > run.hi || (r - run.lo) % run.stride != 0) return r;
  return static_cast<char32_t>(static_cast<int32_t>(r) + run.delta);
}

// The ASCII tab to carriage return and space, the listed points above ASCII, and 0x2000 to 0x200A;
// 0x200B lies just past that range and is not space.
bool IsSpace(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Upper-cases each code point by SimpleUpper and writes kReplacement for each byte Decode refuses.
// The byte length can change: 0x0250 plus 10783 is 0x2C6F, two bytes in and three out.
std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t len = Decode(s, i, r);
    if (len == 0) {
      Append(out, kReplacement);
      ++i;
      continue;
    }
    Append(out, SimpleUpper(r));
    i += len;
  }
  return out;
}

// Drops whole white-space characters from the end, stopping at the first that is not one or at
// bytes that do not end in a well-formed sequence.
std::string_view TrimRightSpace(std::string_view s) {
  while (!s.empty()) {
    // Find the start of the last sequence: at most three continuation bytes back.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && IsContinuation(s[start])) --start;
    char32_t r;
    size_t len = Decode(s, start, r);
    // The last sequence must run exactly to the end: for "x\xa0" the back-up reaches 'x', which
    // decodes to one byte, not two, so the stray 0xA0 stays.
    if (len != s.size() - start || !IsSpace(r)) break;
    s.remove_suffix(len);
  }
  return s;
}

}  // namespace hotmend::utf8
