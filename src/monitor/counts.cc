/*
 * Counts the outputs report from a status and its kernel entry; an absent list counts as none.
 */
#include "monitor/counts.h"

#include <set>
#include <string_view>

#include "status/kernel_support.h"

namespace hotmend::monitor {

size_t FixCount(const status::KernelStatus& kernel) {
  return kernel.Hotmend.Fixes ? kernel.Hotmend.Fixes->size() : 0;
}

size_t UnpatchedFixCount(const status::KernelStatus& kernel) {
  return FixCount(kernel) - status::NumPatched(kernel.Hotmend.Fixes);
}

size_t WithheldCVECount(const status::Status& s) {
  if (!s.ExcludedCVEs || !s.ExcludedCVEs->CVEsByQVR) return 0;
  std::set<std::string_view> ids;
  for (const status::ExcludedCVEsByQVR& notice : *s.ExcludedCVEs->CVEsByQVR) {
    if (!notice.CVEIDs) continue;
    // Views into s, deduplicated by the set: the same CVE under two notices counts once.
    for (const std::string& id : *notice.CVEIDs) ids.insert(id);
  }
  return ids.size();
}

std::optional<int64_t> CoverageDaysLeft(const status::KernelStatus& kernel, SystemTime now) {
  std::optional<int64_t> end = status::CoverageEnd(kernel.SruDate);
  if (!end) return std::nullopt;
  int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  int64_t left = *end - nowSeconds;
  // Negative spans round away from zero, so any part of a day past the end counts as a day: -1s
  // gives -1, -86401s gives -2.
  return left >= 0 ? left / 86400 : -((-left + 86399) / 86400);
}

}  // namespace hotmend::monitor
