// Whether a kernel entry needs a restart, and why: the one rule behind the kernel-upgrade-required
// command and the monitor, with the reboot-required sign they both read.
#pragma once

#include <functional>

#include "status/status.h"

namespace hotmend::status {

// Why a kernel entry needs a restart. The support state decides first ("kernel-end-of-life",
// "kernel-upgrade-required"), then the patch state ("kernel-upgrade-required": a vulnerability
// that cannot be patched; "applied": patches are in, a restart is recommended).
enum class RestartCause { none, endOfLife, coverageEnded, unpatchable, patched };

RestartCause RestartCauseOf(const KernelStatus& kernel);

// What the cause asks for: "required" where kernel-upgrade-required answers 0, "recommended"
// where it answers 1.
enum class Restart { none, recommended, required };

Restart RestartNeed(RestartCause cause);
inline Restart RestartNeed(const KernelStatus& kernel) {
  return RestartNeed(RestartCauseOf(kernel));
}

// Whether the support state is what requires the restart.
inline bool RestartBySupport(RestartCause cause) {
  return cause == RestartCause::endOfLife || cause == RestartCause::coverageEnded;
}

// Whether a newer kernel waits for a restart. Always called through the variable, so that tests
// can answer for the machine.
extern std::function<bool()> isRebootRequired;

// True exactly when the marker file "/var/run/reboot-required" can be stat'ed; its type and
// contents play no part.
bool rebootRequiredFileExists();

}  // namespace hotmend::status
