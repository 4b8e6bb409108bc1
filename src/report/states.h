// The wording of patch states and check states shown after "patch state:" and "server check-in:",
// and how each patch state stands (good, bad, in progress), which the monitor judges by.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/error.h"

namespace hotmend::report {

// How a patch state stands. A name that is not in the table is unknown.
enum class PatchKind { good, bad, inProgress, unknown };

// "good", "bad", "in-progress" or "unknown".
std::string_view PatchKindName(PatchKind kind);

// One patch state: its name, the mark shown before its words, its words ("%s" stands for the
// kernel version) and its kind.
struct PatchStateEntry {
  std::string_view name;
  std::string_view mark;
  std::string_view words;
  PatchKind kind;
};

// Every patch state, in the order of the value set.
extern const std::array<PatchStateEntry, 13> patchState;

// The entry of a patch state name; nullptr for a name that is not in the table.
const PatchStateEntry* FindPatchState(std::string_view name);

// The kind of a patch state name: unknown for a name that is not in the table.
PatchKind PatchKindOf(std::string_view name);

// CheckState name -> word.
extern const std::unordered_map<std::string_view, std::string_view> checkState;

// A patch state worded once: its kind, its words without the mark, and the message the reports
// show (the mark, a space and the words). For a name that is not in the table, both texts are the
// name itself and the kind is unknown.
struct PatchWording {
  PatchKind kind = PatchKind::unknown;
  std::string words;
  std::string message;
};

// The wording of a patch state. Only "nothing-to-apply" and "kernel-upgrade-required" carry the
// kernel version, inserted as it is.
PatchWording WordPatchState(std::string_view kernelPatchState, std::string_view kernelVersion);

// The message for a patch state. An unknown name comes back as itself, with an error.
std::pair<std::string, Error> FormatPatchState(std::string_view kernelPatchState,
                                               std::string_view kernelVersion);

// The check-in word for a check state; a name that is not a key is its own word.
std::string_view CheckStateWord(std::string_view kernelCheckState);

}  // namespace hotmend::report
