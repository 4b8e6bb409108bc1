#include "cli/cli.h"
#include "commands/commands.h"
#include "status/restart.h"
#include "util/text.h"

namespace hotmend::commands {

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

namespace {

// What the command answers: the line for standard output (written without a line end), and the
// exit status with the message for standard error.
struct Answer {
  std::string line;
  int status;
  std::string message;
};

Answer answerFor(const status::KernelStatus& kernel) {
  switch (status::RestartCauseOf(kernel)) {
    case status::RestartCause::endOfLife:
      return {"*** Kernel/Distro upgrade required. Kernel series is no longer supported ***", 0,
              ""};
    case status::RestartCause::coverageEnded:
      // The daemon's kernel name may act on no terminal nor start a line.
      return {fmt::format("*** Kernel upgrade required. Kernel {} Hotmend coverage has ended ***",
                          EscapeControls(kernel.Kernel)),
              0, ""};
    case status::RestartCause::patched: {
      std::string line =
          status::isRebootRequired()
              ? "*** Hotmend has fixed vulnerabilities in the running kernel. System restart "
                "recommended on the closest maintenance window ***"
              : "*** Hotmend has fixed vulnerabilities in the running kernel. If there is a new "
                "kernel available, upgrade and reboot ***";
      return {std::move(line), 1, "Kernel upgrade recommended."};
    }
    case status::RestartCause::unpatchable:
      return {"*** Kernel upgrade required: sudo apt update && sudo apt upgrade && sudo reboot ***",
              0, ""};
    case status::RestartCause::none:
      break;
  }
  return {"", 2, ""};
}

}  // namespace

// The answer is in the exit status: 0 restart necessary, 1 restart recommended (or a failure),
// 2 no restart required. Scripts rely on it, so a line that cannot be written keeps the status
// and only adds the write error on standard error.
Error kernelUpgradeCheckCommand::Action(const cli::Context&, cli::CommandEnv& env,
                                        const std::vector<std::string>&) {
  if (Error err = client->DaemonError()) {
    return Errorf("error executing {}: {}", "kernel-upgrade-required", err);
  }
  Result<status::Status> st = client->RawStatusFirstKernel();
  if (!st) return cli::NewExitError(st.error().message(), 1);
  size_t count = status::KernelCount(*st);
  if (count != 1) return Errorf("status contains {} kernel entries", count);

  Answer answer = answerFor(st->Kernels->front());
  if (Error err = env.WriteOutput(answer.line)) {
    if (!answer.message.empty()) answer.message += '\n';
    answer.message += err.message();
  }
  if (answer.status == 0 && answer.message.empty()) return Error();
  return cli::NewExitError(std::move(answer.message), answer.status);
}

}  // namespace hotmend::commands
