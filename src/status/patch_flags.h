// The patch conditions of one kernel and the patch state derived from them.
#pragma once

#include <concepts>
#include <string>
#include <utility>

#include "status/status.h"
#include "util/error.h"

namespace hotmend::status {

inline constexpr PatchFlags PatchFlagInstalled = 1;
inline constexpr PatchFlags PatchFlagInserted = 2;
inline constexpr PatchFlags PatchFlagApplied = 4;
inline constexpr PatchFlags PatchFlagLocked = 8;
inline constexpr PatchFlags PatchFlagBugged = 16;
inline constexpr PatchFlags PatchFlagDead = 32;
inline constexpr PatchFlags PatchFlagSignatureVerificationFailed = 64;
inline constexpr PatchFlags PatchFlagNoConfirmation = 128;

// True when flags shares at least one bit with every check (so a check that combines several
// bits counts when any of them is set); true when no check is given.
template <std::convertible_to<PatchFlags>... Checks>
constexpr bool IsSet(PatchFlags flags, Checks... checks) {
  return (((flags & static_cast<PatchFlags>(checks)) != 0) && ...);
}

// The patch state name derived from flags, with an error for the failed states
// ("signature-verification-failed", "apply-failed", "applied-with-bug", "unknown state");
// the name is meaningful in both cases.
std::pair<std::string, Error> PatchState(PatchFlags flags);

}  // namespace hotmend::status
