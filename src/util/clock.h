// The current wall-clock time, through a process-wide replaceable function so that tests can fix
// it.
#pragma once

#include <chrono>
#include <functional>

namespace hotmend {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Defaults to the system clock; always called through the variable.
extern std::function<SystemTime()> clockNow;

}  // namespace hotmend
