// Durations of the command line: a whole number followed by s, m, h or d ("30m", "6h", "2d").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hotmend::monitor {

// The duration text reads as; an error saying what is wanted otherwise. At most 36500d, so that
// a deadline or an age compared with it cannot overflow.
Result<std::chrono::seconds> ParseDuration(std::string_view text);

// d in the largest of those units that divides it whole: 21600s is "6h", 90s is "90s".
std::string DurationText(std::chrono::seconds d);

}  // namespace hotmend::monitor
