// The in-place readings of a record that only the tests and the fuzz target call, to check them
// against DecodeStatus; the program reads in place through DecodeStatusPart.
#pragma once

#include <cstddef>
#include <string>

#include "status/decode.h"

namespace hotmend::status {

// DecodeStatus reading the text in the buffer given, which it overwrites.
Result<Status> DecodeStatusInPlace(std::string& json);

// The same for the text at [text, text + size) inside a buffer of the caller's, such as one of
// several documents in one answer: overwrites the text and the byte just after it, which must be
// writable (the reader needs an end mark there). A text with bad bytes is repaired in a copy.
Result<Status> DecodeStatusInPlace(char* text, size_t size);

}  // namespace hotmend::status
