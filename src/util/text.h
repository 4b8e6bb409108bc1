// Small text helpers: trimming Unicode white space, and the system's reason for an errno in the
// form it takes inside a message.
#pragma once

#include <string>
#include <string_view>

namespace hotmend {

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// The system's text for errnum, starting in lower case as it sits inside a message.
std::string SystemReason(int errnum);

}  // namespace hotmend
