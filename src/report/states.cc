/*
 * Maps kernel patch-state names to a mark, a sentence and a kind through one fixed table, and
 * check-state names to short words through a map. FindPatchState searches the table by exact name,
 * and PatchKindOf and WordPatchState build on it. FormatPatchState adds an error for names the
 * table lacks. WordPatchState splices the kernel version into the two sentences that hold "%s" by
 * joining string pieces rather than with a format call, so the version's own text is never
 * interpreted.
 */
#include "report/states.h"

#include <algorithm>

namespace hotmend::report {

namespace {

// Each kind has one mark: good rows take kGood, bad rows take kBad and in-progress rows take
// kInProgress.
constexpr std::string_view kGood = "✓";
constexpr std::string_view kBad = "✗";
constexpr std::string_view kInProgress = "⧗";

}  // namespace

// The unknown case breaks out to the shared return, so a value outside the four enumerators also
// reads "unknown".
std::string_view PatchKindName(PatchKind kind) {
  switch (kind) {
    case PatchKind::good:
      return "good";
    case PatchKind::bad:
      return "bad";
    case PatchKind::inProgress:
      return "in-progress";
    case PatchKind::unknown:
      break;
  }
  return "unknown";
}

// The row named "unknown" has kind bad; PatchKind::unknown is reserved for names missing from the
// table. Adding a row means changing the size in the type and the test's expected row list. If the
// new row's words hold "%s", its name also has to be added to the check in WordPatchState.
const std::array<PatchStateEntry, 13> patchState = {{
    {"unapplied", kInProgress, "hotmends are downloaded, but the kernel module is not yet inserted",
     PatchKind::inProgress},
    {"applying", kInProgress, "patching the kernel", PatchKind::inProgress},
    {"nothing-to-apply", kGood, "no hotmends available for kernel %s", PatchKind::good},
    {"applied", kGood, "all applicable hotmend kernel modules applied", PatchKind::good},
    {"applied-with-bug", kBad, "hotmend kernel module inserted but kernel bug detected",
     PatchKind::bad},
    {"apply-failed", kBad,
     "detected a crash last time the hotmend kernel module was applied, check system logs with "
     "`journalctl -f -u quib.orvana-hotmend.orvana-hotmendd`",
     PatchKind::bad},
    {"unknown", kBad,
     "unknown error occurred, please check system logs with "
     "`journalctl -f -u quib.orvana-hotmend.orvana-hotmendd`",
     PatchKind::bad},
    {"kernel-upgrade-required", kBad,
     "kernel %s contains a vulnerability that cannot be hotmended, please upgrade and reboot",
     PatchKind::bad},
    {"kernel-upgraded", kGood, "kernel upgraded after a reboot", PatchKind::good},
    {"signature-verification-failed", kBad,
     "failed to verify the signature of the hotmend kernel module", PatchKind::bad},
    {"patch-file-error", kBad, "failed to extract information about the hotmend kernel module",
     PatchKind::bad},
    {"certificate-error", kBad,
     "failed to load certificate used to verify the signature of the hotmend kernel module",
     PatchKind::bad},
    {"no-confirmation", kBad,
     "failed to confirm that the hotmend kernel module was applied successfully", PatchKind::bad},
}};

// Keys match exactly and are case sensitive; CheckStateWord hands back any other name unchanged.
const std::unordered_map<std::string_view, std::string_view> checkState = {
    {"checked", "succeeded"},
    {"needs-check", "needed"},
    {"check-failed", "failed"},
};

// A linear scan over the rows in which the first exact match wins. The pointer refers into the
// static table, so it stays valid for the whole run.
const PatchStateEntry* FindPatchState(std::string_view name) {
  auto it = std::find_if(patchState.begin(), patchState.end(),
                         [name](const PatchStateEntry& e) { return e.name == name; });
  return it == patchState.end() ? nullptr : &*it;
}

// Only a name missing from the table gives unknown; the table's own "unknown" row gives bad.
PatchKind PatchKindOf(std::string_view name) {
  const PatchStateEntry* entry = FindPatchState(name);
  return entry == nullptr ? PatchKind::unknown : entry->kind;
}

PatchWording WordPatchState(std::string_view kernelPatchState, std::string_view kernelVersion) {
  const PatchStateEntry* entry = FindPatchState(kernelPatchState);
  if (entry == nullptr) {
    // A missing name comes back unmarked in both texts, for example "weird %s" gives "weird %s"
    // twice, with the kernel version ignored.
    return {PatchKind::unknown, std::string(kernelPatchState), std::string(kernelPatchState)};
  }
  std::string_view words = entry->words;
  PatchWording w{entry->kind, {}, {}};
  // Every other row is copied verbatim, so for "applied" a version such as "5.15 %s" never
  // appears.
  if (entry->name != "nothing-to-apply" && entry->name != "kernel-upgrade-required") {
    w.words = words;
  } else {
    // The version is an argument, never part of the format: a "%" in it stays as it is.
    size_t at = words.find("%s");
    // For "no hotmends available for kernel %s" with version "5.15.0-91-generic", the words become
    // "no hotmends available for kernel 5.15.0-91-generic". The reservation is two characters
    // larger than needed because the "%s" is dropped.
    w.words.reserve(words.size() + kernelVersion.size());
    w.words.append(words.substr(0, at));
    w.words.append(kernelVersion);
    // Skips the two characters of "%s"; the inserted version is not rescanned, so "5.%s" stays
    // literal.
    w.words.append(words.substr(at + 2));
  }
  // The message is the mark, one space and the words, for example "⧗ patching the kernel".
  w.message.reserve(entry->mark.size() + 1 + w.words.size());
  w.message.append(entry->mark);
  w.message += ' ';
  w.message.append(w.words);
  return w;
}

std::pair<std::string, Error> FormatPatchState(std::string_view kernelPatchState,
                                               std::string_view kernelVersion) {
  PatchWording w = WordPatchState(kernelPatchState, kernelVersion);
  // Only a name missing from the table reaches this branch, because every row has a known kind.
  if (w.kind == PatchKind::unknown) {
    // The raw name is still returned as the text, so a caller that ignores the error can show it.
    return {std::move(w.message),
            Errorf("got invalid value for patch state: {}", kernelPatchState)};
  }
  return {std::move(w.message), Error()};
}

// For a known name the view points at the map's static strings. Otherwise it is the argument
// itself and lives only as long as the caller's string.
std::string_view CheckStateWord(std::string_view kernelCheckState) {
  auto it = checkState.find(kernelCheckState);
  return it == checkState.end() ? kernelCheckState : it->second;
}

}  // namespace hotmend::report
