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
// texts becomes U+FFFD. Malformed JSON, a value of the wrong type (the error names the field),
// an unreadable uptime or time point, or nesting deeper than kMaxJSONDepth fail the whole decode.
Result<Status> DecodeStatus(std::string_view json);

// The same, reading the text in the buffer given, which it overwrites: spares a copy of large
// answers.
Result<Status> DecodeStatusInPlace(std::string& json);

// The same for the text at [text, text + size) inside a buffer of the caller's, such as one of
// several documents in one answer: overwrites the text and the byte just after it, which must be
// writable (the reader needs an end mark there). A text with bad bytes is repaired in a copy.
Result<Status> DecodeStatusInPlace(char* text, size_t size);

inline constexpr int kMaxJSONDepth = 10000;

}  // namespace hotmend::status
