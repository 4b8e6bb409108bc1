#include <sys/stat.h>

#include "cli/cli.h"
#include "commands/commands.h"

namespace hotmend::commands {

bool rebootRequiredFileExists() {
  struct stat st;
  return ::stat("/var/run/reboot-required", &st) == 0;
}

std::function<bool()> isRebootRequired = rebootRequiredFileExists;

std::string kernelUpgradeCheckCommand::ExtendedUsage() const {
  return "\n"
         "orvana-hotmend kernel-upgrade-required indicates whether a kernel upgrade\n"
         "(and system restart) is required.\n"
         "\n"
         "The subcommand will display an appropriate message and return a 0 exit status\n"
         "if a system restart is necessary. This can be due to a variety of reasons; an\n"
         "unpatchable kernel vulnerability, a kernel release reaching the end of it's\n"
         "hotmend SRU (stable release update) window requiring an apt upgrade and\n"
         "restart, or a kernel series reaching the end of its supported life (EOL)\n"
         "requiring an upgrade to a more recent distribution/kernel.\n"
         "\n"
         "If there is a hotmend applied to the currently running kernel, this will be\n"
         "indicated by a message and the subcommand will return an exit status 1. In such a\n"
         "case a system restart is not necessary, but recommended to perform at a suitable \n"
         "time provided a newer kernel is available and installed. The message displayed will\n"
         "vary depending on whether the /var/run/reboot-required file exists, as a mechanism\n"
         "to check whether a newer kernel is available yet.\n"
         "\n"
         "If a system restart is not required, the subcommand will return with an\n"
         "exit status 2.\n";
}

// The answer is in the exit status: 0 restart necessary, 1 restart recommended (or a failure),
// 2 no restart required. The lines written carry no line end.
Error kernelUpgradeCheckCommand::Action(const cli::Context&, cli::CommandEnv& env,
                                        const std::vector<std::string>&) {
  if (Error err = client->DaemonError()) {
    return Errorf("error executing {}: {}", "kernel-upgrade-required", err);
  }
  Result<status::Status> st = client->RawStatusFirstKernel();
  if (!st) return cli::NewExitError(st.error().message(), 1);
  size_t count = st->Kernels ? st->Kernels->size() : 0;
  if (count != 1) return Errorf("status contains {} kernel entries", count);

  const status::KernelStatus& kernel = st->Kernels->front();
  if (kernel.Supported == "kernel-end-of-life") {
    env.WriteString("*** Kernel/Distro upgrade required. Kernel series is no longer supported ***");
    return Error();
  }
  if (kernel.Supported == "kernel-upgrade-required") {
    env.WriteString(fmt::format(
        "*** Kernel upgrade required. Kernel {} Hotmend coverage has ended ***", kernel.Kernel));
    return Error();
  }
  const std::string& patchState = kernel.Hotmend.PatchState;
  if (patchState == "applied") {
    if (isRebootRequired()) {
      env.WriteString(
          "*** Hotmend has fixed vulnerabilities in the running kernel. System restart "
          "recommended on the closest maintenance window ***");
    } else {
      env.WriteString(
          "*** Hotmend has fixed vulnerabilities in the running kernel. If there is a new kernel "
          "available, upgrade and reboot ***");
    }
    return cli::NewExitError("Kernel upgrade recommended.", 1);
  }
  if (patchState == "kernel-upgrade-required") {
    env.WriteString(
        "*** Kernel upgrade required: sudo apt update && sudo apt upgrade && sudo reboot ***");
    return Error();
  }
  return cli::NewExitError("", 2);
}

}  // namespace hotmend::commands
