#include "report/format.h"

#include <iterator>

namespace hotmend::report {

Result<std::string> FormatRefresh(const status::Status& oldStatus,
                                  const status::Status& newStatus) {
  if (!newStatus.Kernels || newStatus.Kernels->empty()) {
    return Fail(Errorf("status after refresh contains no kernel entries"));
  }
  const status::KernelStatus& kernel = newStatus.Kernels->front();
  const std::string& newVersion = kernel.Hotmend.Version;
  // No old entry counts as one without a patch version.
  std::string_view oldVersion;
  if (oldStatus.Kernels && !oldStatus.Kernels->empty()) {
    oldVersion = oldStatus.Kernels->front().Hotmend.Version;
  }

  auto [state, err] = FormatPatchState(kernel.Hotmend.PatchState, kernel.Kernel);
  if (err) return Fail(err);

  std::string out = "checking for patches\n";
  if (oldVersion == newVersion) {
    out += "nothing to apply\n";
  } else {
    fmt::format_to(std::back_inserter(out), "applying patch version {}\n", newVersion);
  }
  fmt::format_to(std::back_inserter(out), "kernel: {}\n", kernel.Kernel);
  fmt::format_to(std::back_inserter(out), "patch state: {}\n", state);
  if (!newVersion.empty()) {
    fmt::format_to(std::back_inserter(out), "patch version: {}\n", newVersion);
  }
  return out;
}

}  // namespace hotmend::report
