/*
 * Maps a kernel entry's support and patch states to a restart cause, maps the cause to how
 * urgently a restart is needed, and reads the reboot-required marker through a replaceable
 * function.
 */
#include "status/restart.h"

#include <sys/stat.h>

namespace hotmend::status {

RestartCause RestartCauseOf(const KernelStatus& k) {
  // Support is checked first, so an end-of-life kernel stays endOfLife even when its patches are
  // applied; every match is exact and case-sensitive.
  if (k.Supported == "kernel-end-of-life") return RestartCause::endOfLife;
  if (k.Supported == "kernel-upgrade-required") return RestartCause::coverageEnded;
  if (k.Hotmend.PatchState == "kernel-upgrade-required") return RestartCause::unpatchable;
  if (k.Hotmend.PatchState == "applied") return RestartCause::patched;
  return RestartCause::none;
}

Restart RestartNeed(RestartCause cause) {
  switch (cause) {
    case RestartCause::endOfLife:
    case RestartCause::coverageEnded:
    case RestartCause::unpatchable:
      return Restart::required;
    case RestartCause::patched:
      return Restart::recommended;
    case RestartCause::none:
      // none breaks out instead of returning, so the final return also covers any value outside
      // the enum.
      break;
  }
  return Restart::none;
}

bool rebootRequiredFileExists() {
  struct stat st;
  return ::stat("/var/run/reboot-required", &st) == 0;
}

// Starts as the real file check; tests swap in their own answer.
std::function<bool()> isRebootRequired = rebootRequiredFileExists;

}  // namespace hotmend::status
