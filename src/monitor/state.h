// The four states of a monitoring plugin, which are also its exit statuses.
#pragma once

#include <string_view>

namespace hotmend::monitor {

enum class State { OK = 0, WARNING = 1, CRITICAL = 2, UNKNOWN = 3 };

// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
std::string_view StateName(State s);

// The exit status of a check that ends in s.
inline int ExitStatus(State s) { return static_cast<int>(s); }

// The worse of two states of a judgement (UNKNOWN is never judged, only met).
inline State Worse(State a, State b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

}  // namespace hotmend::monitor
