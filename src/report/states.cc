#include "report/states.h"

#include <fmt/format.h>

namespace hotmend::report {

const std::unordered_map<std::string_view, std::string_view> patchState = {
    {"unapplied", "⧗ hotmends are downloaded, but the kernel module is not yet inserted"},
    {"applying", "⧗ patching the kernel"},
    {"nothing-to-apply", "✓ no hotmends available for kernel %s"},
    {"applied", "✓ all applicable hotmend kernel modules applied"},
    {"applied-with-bug", "✗ hotmend kernel module inserted but kernel bug detected"},
    {"apply-failed",
     "✗ detected a crash last time the hotmend kernel module was applied, check system logs with "
     "`journalctl -f -u quib.orvana-hotmend.orvana-hotmendd`"},
    {"unknown",
     "✗ unknown error occurred, please check system logs with "
     "`journalctl -f -u quib.orvana-hotmend.orvana-hotmendd`"},
    {"kernel-upgrade-required",
     "✗ kernel %s contains a vulnerability that cannot be hotmended, please upgrade and reboot"},
    {"kernel-upgraded", "✓ kernel upgraded after a reboot"},
    {"signature-verification-failed",
     "✗ failed to verify the signature of the hotmend kernel module"},
    {"patch-file-error", "✗ failed to extract information about the hotmend kernel module"},
    {"certificate-error",
     "✗ failed to load certificate used to verify the signature of the hotmend kernel module"},
    {"no-confirmation",
     "✗ failed to confirm that the hotmend kernel module was applied successfully"},
};

const std::unordered_map<std::string_view, std::string_view> checkState = {
    {"checked", "succeeded"},
    {"needs-check", "needed"},
    {"check-failed", "failed"},
};

std::pair<std::string, Error> FormatPatchState(std::string_view kernelPatchState,
                                               std::string_view kernelVersion) {
  auto it = patchState.find(kernelPatchState);
  if (it == patchState.end()) {
    return {std::string(kernelPatchState),
            Errorf("got invalid value for patch state: {}", kernelPatchState)};
  }
  std::string_view message = it->second;
  if (kernelPatchState != "nothing-to-apply" && kernelPatchState != "kernel-upgrade-required") {
    return {std::string(message), Error()};
  }
  // The version is an argument, never part of the format: a "%" in it stays as it is.
  std::string text;
  size_t at = message.find("%s");
  text.reserve(message.size() + kernelVersion.size());
  text.append(message.substr(0, at));
  text.append(kernelVersion);
  text.append(message.substr(at + 2));
  return {std::move(text), Error()};
}

std::string_view CheckStateWord(std::string_view kernelCheckState) {
  auto it = checkState.find(kernelCheckState);
  return it == checkState.end() ? kernelCheckState : it->second;
}

}  // namespace hotmend::report
