// Reading the status record from the daemon's JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "status/status.h"
#include "util/error.h"

namespace hotmend::status {

// Decodes a whole record. Keys match fields exactly, otherwise regardless of letter case; of
// several keys for one field the last one wins; unknown keys are ignored. Invalid UTF-8 inside
// texts, and an escaped lone surrogate, becomes U+FFFD. Malformed JSON, a value of the wrong type
// (the error names the field), an unreadable uptime or time point, or nesting deeper than
// kMaxJSONDepth fail the whole decode.
Result<Status> DecodeStatus(std::string_view json);

// The same, reading the text in the buffer given, which it overwrites: spares a copy of large
// answers.
Result<Status> DecodeStatusInPlace(std::string& json);

// The same for the text at [text, text + size) inside a buffer of the caller's, such as one of
// several documents in one answer: overwrites the text and the byte just after it, which must be
// writable (the reader needs an end mark there). A text with bad bytes is repaired in a copy.
Result<Status> DecodeStatusInPlace(char* text, size_t size);

// Reads the first of several documents separated by "---" without searching for the separator
// first: decodes in place (overwriting the text) the record that begins at text and ends where
// its JSON value ends; white space may follow, then "---", whose offset goes to separator, or the
// end of the text (separator = npos). Anything else there is an error, as it would be in a text
// cut at the separator; what follows the separator is left untouched. The errors are those of
// the text cut at the separator, except where the JSON breaks off right at the separator: then
// the reader reports the hyphen it met, not the end of the text. text must have been through
// utf8::MakeValidJSON and end with a NUL byte, its only one.
Result<Status> DecodeStatusBeforeSeparator(char* text, size_t& separator);

inline constexpr int kMaxJSONDepth = 10000;

}  // namespace hotmend::status
