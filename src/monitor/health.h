// The health rules of the check: what the daemon says about the machine's kernel entry, judged
// as OK, WARNING or CRITICAL with one reason per finding.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "monitor/state.h"
#include "report/states.h"
#include "status/status.h"
#include "util/clock.h"

namespace hotmend::monitor {

// The report's words for what the check reads, made once per run and shared by the rules and
// the summary.
struct Wording {
  report::PatchWording patch;  // the patch state's kind and words
  std::string support;         // the kernel-support message without its mark
  std::string lastCheck;       // the last check as a relative phrase, "never" where none was made
};

// The wording of kernel, the machine's entry of s, at now.
Wording WordingOf(const status::Status& s, const status::KernelStatus& kernel, SystemTime now);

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

// Judges kernel, the machine's entry of s, worded as w, at hotmend::clockNow(). Texts from the
// daemon in the reasons are kept to one line.
Verdict Judge(const status::Status& s, const status::KernelStatus& kernel, const Thresholds& t,
              const Wording& w);

}  // namespace hotmend::monitor
