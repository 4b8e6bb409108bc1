#include "util/json.h"

#include "util/utf8.h"

namespace hotmend {

void AppendJSONString(std::string& out, std::string_view s, const JSONStringStyle& style) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool html = style.escapeHTML;
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Copy the run of bytes that need nothing: records are large and mostly plain.
    const size_t start = i;
    while (i < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      if (html && (c == '<' || c == '>' || c == '&')) break;
      ++i;
    }
    out.append(s.data() + start, i - start);
    if (i >= s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t r;
      const size_t len = utf8::Decode(s, i, r);
      // Decode returns 0 when no well-formed sequence starts here; only this byte is replaced and
      // the next one is tried, so a two-byte cut-short sequence gives two replacements.
      if (len == 0) {
        if (style.badByteAsEscape) {
          out += "\\ufffd";
        } else {
          utf8::Append(out, utf8::kReplacement);
        }
        ++i;
      } else if (style.escapeLineSeparators && (r == 0x2028 || r == 0x2029)) {
        out += r == 0x2028 ? "\\u2028" : "\\u2029";
        i += len;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      default:  // the other control characters, and <, > and & when escaped
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
    ++i;
  }
  out += '"';
}

}  // namespace hotmend
