// How the last check-in with the service stands, as the check judges it: the one judgement that
// the check's rules and the metrics share.
#pragma once

#include <string_view>

namespace hotmend::monitor {

// good: checked, or due for the next check-in; failed: the check-in failed; unknown: a state
// that the report does not know.
enum class CheckKind { good, failed, unknown };

// "good", "failed" or "unknown".
std::string_view CheckKindName(CheckKind kind);

// The kind of a check state name.
CheckKind CheckKindOf(std::string_view checkState);

}  // namespace hotmend::monitor
