// Quoting of texts in messages: the "%q" form, a double-quoted text with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace hotmend {

// `s` in double quotes: a quote or backslash gets a backslash, \a \b \f \n \r \t \v are written
// so, other unprintable characters and invalid UTF-8 bytes as \xXX, \uXXXX or \UXXXXXXXX.
// Printable non-ASCII characters stay as they are.
std::string Quote(std::string_view s);

}  // namespace hotmend
