// Texts as the monitoring outputs may carry them: one line for a plugin, marks taken off.
#pragma once

#include <string>
#include <string_view>

namespace hotmend::monitor {

// text kept to one line for the plugin output: surrounding blanks dropped, every run of line
// breaks and other control characters written as one space, and "|" written as "/" (it would
// begin the performance data).
std::string OneLine(std::string_view text);

// What a status message's leading mark says.
enum class Mark { good, problem, progress, none };

// The mark that message begins with (a mark and a space).
Mark MarkOf(std::string_view message);

// message without its leading mark and the space after it.
std::string_view WithoutMark(std::string_view message);

}  // namespace hotmend::monitor
