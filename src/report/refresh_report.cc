#include "report/format.h"

#include <iterator>

#include "util/text.h"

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

  // The daemon's texts on lines of their own, an unknown state's name in the error among them:
  // nothing in them may act on the terminal or start a line.
  const std::string kernelName = EscapeControls(kernel.Kernel);
  auto [state, err] = FormatPatchState(EscapeControls(kernel.Hotmend.PatchState), kernelName);
  if (err) return Fail(err);

  std::string out = "checking for patches\n";
  if (oldVersion == newVersion) {
    out += "nothing to apply\n";
  } else {
    fmt::format_to(std::back_inserter(out), "applying patch version {}\n",
                   EscapeControls(newVersion));
  }
  fmt::format_to(std::back_inserter(out), "kernel: {}\n", kernelName);
  fmt::format_to(std::back_inserter(out), "patch state: {}\n", state);
  if (!newVersion.empty()) {
    fmt::format_to(std::back_inserter(out), "patch version: {}\n", EscapeControls(newVersion));
  }
  return out;
}

}  // namespace hotmend::report
