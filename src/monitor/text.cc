#include "monitor/text.h"

namespace hotmend::monitor {

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;  // control characters met since the last character kept
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c == '|' ? '/' : ch;
  }
  size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

}  // namespace hotmend::monitor
