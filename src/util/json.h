// JSON string escaping. Callers differ in what they escape beyond what JSON requires and in how
// they write a byte that is not UTF-8, so each states its style.
#pragma once

#include <string>
#include <string_view>

namespace hotmend {

struct JSONStringStyle {
  // <, > and & as \u003c, \u003e and \u0026, so that the text can stand inside HTML.
  bool escapeHTML = false;
  // U+2028 and U+2029 as \u2028 and \u2029: older JavaScript took them for line ends.
  bool escapeLineSeparators = false;
  // A byte that is not part of a well-formed UTF-8 sequence: true writes the escape \ufffd, false
  // writes U+FFFD itself (its three bytes). Either way the document stays valid UTF-8.
  bool badByteAsEscape = true;
};

// Appends s to out as a JSON string in double quotes. A quote, a backslash, \n, \r and \t are
// escaped with a backslash, the other control characters below U+0020 as \u00XX (lower-case hex);
// everything else is copied as it is, except what the style asks for.
void AppendJSONString(std::string& out, std::string_view s, const JSONStringStyle& style);

}  // namespace hotmend
