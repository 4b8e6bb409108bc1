/*
 * Maps patch flag bits to a state name by testing conditions in a fixed order, where the first
 * match wins. Signature failure outranks everything. Installed, inserted, locked, bugged, applied
 * and dead gives applied-with-bug, because that test comes before the ones for dead and applied.
 * Bits beyond the eight named ones are never tested.
 */
#include "status/patch_flags.h"

namespace hotmend::status {

std::pair<std::string, Error> PatchState(PatchFlags flags) {
  auto all = [flags](PatchFlags want) { return (flags & want) == want; };
  auto none = [flags](PatchFlags unwanted) { return (flags & unwanted) == 0; };
  constexpr PatchFlags kInstalledInserted = PatchFlagInstalled | PatchFlagInserted;

  if (all(PatchFlagSignatureVerificationFailed)) {
    return {"signature-verification-failed", Error("signature-verification-failed")};
  }
  if (all(PatchFlagInstalled | PatchFlagLocked) && none(PatchFlagInserted)) {
    return {"apply-failed", Error("apply-failed")};
  }
  if (all(kInstalledInserted | PatchFlagLocked | PatchFlagBugged)) {
    return {"applied-with-bug", Error("applied-with-bug")};
  }
  if (all(kInstalledInserted | PatchFlagLocked | PatchFlagNoConfirmation) &&
      none(PatchFlagApplied)) {
    return {"no-confirmation", Error()};
  }
  if (all(kInstalledInserted | PatchFlagDead)) return {"kernel-upgrade-required", Error()};
  if (all(kInstalledInserted | PatchFlagApplied) && none(PatchFlagBugged))
    return {"applied", Error()};
  if (all(kInstalledInserted | PatchFlagLocked) && none(PatchFlagBugged))
    return {"applying", Error()};
  if (all(kInstalledInserted)) return {"applied", Error()};
  if (all(PatchFlagInstalled) && none(PatchFlagInserted)) return {"unapplied", Error()};
  if (none(kInstalledInserted)) return {"nothing-to-apply", Error()};
  // Reached only when inserted is set without installed, since every other mix of those two bits
  // returned above.
  return {"unknown", Error("unknown state")};
}

}  // namespace hotmend::status
