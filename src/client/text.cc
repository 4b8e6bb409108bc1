#include "client/text.h"

#include <cstring>

namespace hotmend::client {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the character at s[i] into r and returns its length, or 0 for a bad byte.
size_t decode(std::string_view s, size_t i, char32_t& r) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    r = c;
    return 1;
  }
  size_t n;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, r = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, r = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, r = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if (!isContinuation(b)) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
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

// Start of the character that ends at s[end-1]: at most three continuation bytes back.
size_t lastCharStart(std::string_view s, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && isContinuation(static_cast<unsigned char>(s[start]))) {
    --start;
  }
  return start;
}

}  // namespace

size_t utf8SequenceLength(std::string_view s, size_t i) {
  char32_t r;
  size_t n = decode(s, i, r);
  return n > 1 ? n : 0;
}

std::string_view trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t r;
    size_t n = decode(s, begin, r);
    if (n == 0 || !isSpace(r)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = lastCharStart(s, end);
    if (start < begin) break;
    char32_t r;
    size_t n = decode(s, start, r);
    if (n == 0 || start + n != end || !isSpace(r)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string systemReason(int errnum) {
  std::string s = std::strerror(errnum);
  // The system's texts begin with a capital; in the middle of a message they read better without.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

}  // namespace hotmend::client
