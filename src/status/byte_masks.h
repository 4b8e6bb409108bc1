// The byte classes the record's readers look for, one byte at a time and sixteen at a time: the
// reader's white space, and the bytes that end a plain string's run (a quote, a backslash, a
// control byte).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hotmend::status {

// JSON's white space.
constexpr bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// What ends a string's plain run: its closing quote, an escape or a control byte (never valid
// inside a JSON string).
constexpr bool endsPlainRun(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

#if defined(__SSE2__)
// Which of the sixteen bytes at q are white space, a bit for each.
[[gnu::always_inline]] inline unsigned blankMask(const char* q) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i blank = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
  return static_cast<unsigned>(_mm_movemask_epi8(blank));
}

// Which of the sixteen bytes at q end a plain run (endsPlainRun), a bit for each.
[[gnu::always_inline]] inline unsigned plainRunEndMask(const char* q) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i control = _mm_set1_epi8(0x1f);
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

}  // namespace hotmend::status
