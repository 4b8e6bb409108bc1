/*
 * Walks the text one character at a time, decoding UTF-8 only from byte 0x80 up, drops each
 * control while marking a gap, and writes one space for a gap only before the next kept character;
 * blanks at both ends are trimmed last.
 */
#include "monitor/text.h"

#include <algorithm>

#include "util/utf8.h"

namespace hotmend::monitor {

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;  // control characters met since the last character kept
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    bool control = c < 0x20 || c == 0x7f;
    if (c >= 0x80) {
      char32_t r;
      // max keeps the loop moving when Decode returns 0, and control needs len > 1, so a malformed
      // byte is kept as it stands.
      len = std::max<size_t>(1, utf8::Decode(text, i, r));
      // The C1 controls and the bidirectional embeddings, overrides and isolates.
      control = len > 1 && ((r >= 0x80 && r <= 0x9f) || (r >= 0x202a && r <= 0x202e) ||
                            (r >= 0x2066 && r <= 0x2069));
    }
    if (control) {
      gap = true;
      i += len;
      continue;
    }
    // A gap before anything kept writes nothing, so leading controls vanish; "a\n\nb" gives "a b".
    if (gap && !out.empty()) out += ' ';
    gap = false;
    if (c == '|') {
      out += '/';
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

}  // namespace hotmend::monitor
