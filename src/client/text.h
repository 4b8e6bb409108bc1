// Small text helpers of the client: UTF-8 sequence lengths, white-space trimming and the system's
// reason for an errno in message form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hotmend::client {

// Length (2 to 4) of the well-formed multi-byte UTF-8 sequence starting at s[i], or 0 when none
// starts there (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8SequenceLength(std::string_view s, size_t i);

// s without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

// The system's text for errnum, starting in lower case as it sits inside a message.
std::string systemReason(int errnum);

}  // namespace hotmend::client
