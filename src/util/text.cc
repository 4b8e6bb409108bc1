#include "util/text.h"

#include <cstring>

#include "util/utf8.h"

namespace hotmend {

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t r;
    size_t n = utf8::Decode(s, begin, r);
    if (n == 0 || !utf8::IsSpace(r)) break;
    begin += n;
  }
  return utf8::TrimRightSpace(s.substr(begin));
}

std::string SystemReason(int errnum) {
  std::string s = std::strerror(errnum);
  // The system's texts begin with a capital; in the middle of a message they read better without.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

}  // namespace hotmend
