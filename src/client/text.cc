#include "client/text.h"

#include <cstring>

#include "util/utf8.h"

namespace hotmend::client {

namespace {

using utf8::Decode;
using utf8::IsSpace;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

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
  size_t n = Decode(s, i, r);
  return n > 1 ? n : 0;
}

std::string_view trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t r;
    size_t n = Decode(s, begin, r);
    if (n == 0 || !IsSpace(r)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = lastCharStart(s, end);
    if (start < begin) break;
    char32_t r;
    size_t n = Decode(s, start, r);
    if (n == 0 || start + n != end || !IsSpace(r)) break;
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
