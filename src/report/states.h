// The wording of patch states and check states shown after "patch state:" and "server check-in:".
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/error.h"

namespace hotmend::report {

// PatchState name -> message; "%s" in a message stands for the kernel version.
extern const std::unordered_map<std::string_view, std::string_view> patchState;
// CheckState name -> word.
extern const std::unordered_map<std::string_view, std::string_view> checkState;

// The message for a patch state. Only "nothing-to-apply" and "kernel-upgrade-required" carry the
// kernel version, inserted as it is. An unknown name comes back as itself, with an error.
std::pair<std::string, Error> FormatPatchState(std::string_view kernelPatchState,
                                               std::string_view kernelVersion);

// The check-in word for a check state; a name that is not a key is its own word.
std::string_view CheckStateWord(std::string_view kernelCheckState);

}  // namespace hotmend::report
