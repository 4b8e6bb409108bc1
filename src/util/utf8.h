// UTF-8: decoding one character, validity, repair of bad bytes to U+FFFD (in plain text and in
// JSON text), and the bits of Unicode character data the program's texts need (simple upper-case
// mapping, white space).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hotmend::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at s[i] (1 to 4) with its code point in r, or 0 when
// the byte there does not begin one (overlong forms, surrogates and values past U+10FFFF are not
// well-formed). i must be < s.size().
size_t Decode(std::string_view s, size_t i, char32_t& r);

void Append(std::string& out, char32_t r);

bool IsValid(std::string_view s);

// Index of the first byte of s that is not part of a well-formed sequence, or s.size().
size_t FirstBad(std::string_view s);

// Whether c continues a multi-byte sequence (10xxxxxx) rather than beginning a character.
constexpr bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// s with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string Repair(std::string_view s);

// Repairs s in place, copying only when it holds a bad byte.
void MakeValid(std::string& s);

// The same for JSON text, where an escaped lone surrogate is bad too: a "\ud800" to "\udbff"
// not followed at once by a "\udc00" to "\udfff", or one of the latter on its own. It becomes
// "\ufffd", as long as it was, so that the reader takes it for U+FFFD and its error offsets do
// not move. A backslash escaped by another is no escape ("\\ud800" stays).
bool IsValidJSON(std::string_view json);
std::string RepairJSON(std::string_view json);
// Mends escapes where they are; copies only when the text holds a bad byte.
void MakeValidJSON(std::string& json);
// Only the escapes, leaving bad bytes as they are (for a reader that refuses them).
void MendSurrogateEscapes(std::string& json);

// Unicode simple upper-case mapping of one code point.
char32_t SimpleUpper(char32_t r);

// Unicode White_Space.
bool IsSpace(char32_t r);

// s with every character upper-cased by the simple mapping; bad bytes become U+FFFD.
std::string ToUpper(std::string_view s);

// s without the white space at its end.
std::string_view TrimRightSpace(std::string_view s);

}  // namespace hotmend::utf8
