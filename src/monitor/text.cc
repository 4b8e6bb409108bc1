#include "monitor/text.h"

#include <array>
#include <utility>

namespace hotmend::monitor {

namespace {

constexpr std::array<std::pair<std::string_view, Mark>, 3> kMarks = {{
    {"\u2713 ", Mark::good},
    {"\u2717 ", Mark::problem},
    {"\u29d7 ", Mark::progress},
}};

}  // namespace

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

Mark MarkOf(std::string_view message) {
  for (const auto& [prefix, mark] : kMarks) {
    if (message.starts_with(prefix)) return mark;
  }
  return Mark::none;
}

std::string_view WithoutMark(std::string_view message) {
  for (const auto& [prefix, mark] : kMarks) {
    if (message.starts_with(prefix)) return message.substr(prefix.size());
  }
  return message;
}

}  // namespace hotmend::monitor
