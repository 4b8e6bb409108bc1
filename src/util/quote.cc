/*
 * Builds the quoted form of a text for messages. It walks the input one UTF-8 sequence at a time:
 * invalid bytes become \xXX, common controls get named escapes, and printable characters are kept
 * as they are. Other characters get hex escapes whose width follows the code point.
 */
#include "util/quote.h"

#include <cstdint>

#include "util/utf8.h"

namespace hotmend {
namespace {

// Characters that are not shown as they are: controls, separators other than the ASCII space,
// invisible format characters, private use and non-characters.
bool Unprintable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return true;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF)
    return true;
  if ((r >= 0x0600 && r <= 0x0605) || r == 0x061C || r == 0x06DD || r == 0x070F || r == 0x180E)
    return true;
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFFF9 && r <= 0xFFFB) || r >= 0xF0000) return true;
  // Masking off the low bit catches the last two code points of every plane: for example, 0x1FFFF
  // & 0xFFFE is 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return true;
  if (r >= 0xE0000 && r <= 0xE007F) return true;
  return false;
}

// Writes digits zero-padded lower-case hex digits of v, most significant first, after a backslash
// and the prefix: v 0x1b with 2 digits gives \x1b.
void AppendHex(std::string* out, char prefix, uint32_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('\\');
  out->push_back(prefix);
  for (int d = digits - 1; d >= 0; --d) out->push_back(kHex[(v >> (4 * d)) & 0xF]);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = utf8::Decode(s, i, r);
    if (n == 0) {  // not UTF-8: the byte alone
      AppendHex(&out, 'x', static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (!Unprintable(r)) {
          // Printable characters are copied as their original bytes from s, not re-encoded from r.
          out.append(s.substr(i, n));
        } else if (r < 0x80) {
          AppendHex(&out, 'x', r, 2);
        } else if (r < 0x10000) {
          AppendHex(&out, 'u', r, 4);
        } else {
          AppendHex(&out, 'U', r, 8);
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

}  // namespace hotmend
