// The health rules of the check: what the daemon says about the machine's kernel entry, judged
// as OK, WARNING or CRITICAL with one reason per finding.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "monitor/state.h"
#include "status/status.h"

namespace hotmend::monitor {

// Whether /var/run/reboot-required exists: the sign that a newer kernel waits for a restart.
// Always called through the variable, so that tests can answer for the machine.
extern std::function<bool()> isRebootRequired;

// What the kernel entry needs, as the kernel-upgrade-required command reads it: "required" where
// it answers 0 (support "kernel-end-of-life" or "kernel-upgrade-required", else patch state
// "kernel-upgrade-required"), "recommended" where it answers 1 (patch state "applied").
enum class Restart { none, recommended, required };
Restart RestartNeed(const status::KernelStatus& kernel);

struct Thresholds {
  std::chrono::seconds lastCheckWarning;
  std::chrono::seconds lastCheckCritical;
};

// A last check further ahead than this is taken for clock skew.
inline constexpr std::chrono::minutes kClockSkew{5};

struct Reason {
  State state;
  std::string text;  // one line
  friend bool operator==(const Reason&, const Reason&) = default;
};

struct Verdict {
  State state = State::OK;
  std::vector<Reason> reasons;  // worst first, in the order of the rules within a state
};

// Judges kernel, the machine's entry of s, at hotmend::clockNow(). Texts from the daemon in the
// reasons are kept to one line.
Verdict Judge(const status::Status& s, const status::KernelStatus& kernel, const Thresholds& t);

}  // namespace hotmend::monitor
