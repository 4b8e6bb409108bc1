// Texts as the monitoring outputs may carry them: one line for a plugin.
#pragma once

#include <string>
#include <string_view>

namespace hotmend::monitor {

// text kept to one line for the plugin output: surrounding blanks dropped, every run of line
// breaks and other control characters (C0, DEL, C1 and the bidirectional controls) written as
// one space, and "|" written as "/" (it would begin the performance data).
std::string OneLine(std::string_view text);

}  // namespace hotmend::monitor
