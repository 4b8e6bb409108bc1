// The numbers that both outputs give about a status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "status/status.h"
#include "util/clock.h"

namespace hotmend::monitor {

// The fixes that the entry's patch carries, and those of them not in effect.
size_t FixCount(const status::KernelStatus& kernel);
size_t UnpatchedFixCount(const status::KernelStatus& kernel);

// The distinct CVE identifiers withheld from the machine.
size_t WithheldCVECount(const status::Status& s);

// Whole days from now to the end of the entry's coverage, rounded down (negative once it has
// ended), when its coverage-end date reads as one.
std::optional<int64_t> CoverageDaysLeft(const status::KernelStatus& kernel, SystemTime now);

}  // namespace hotmend::monitor
