/*
 * Asks the daemon to download and apply any available hotmend after checking its error state, and
 * writes its report unchanged.
 */
#include "commands/commands.h"

namespace hotmend::commands {

Error refreshCommand::Action(const cli::Context&, cli::CommandEnv& env,
                             const std::vector<std::string>&) {
  if (Error err = client->DaemonError()) return Errorf("error executing {}: {}", "refresh", err);
  Result<std::string> report = client->Refresh();
  if (!report) return report.error();
  return env.WriteOutput(*report);
}

}  // namespace hotmend::commands
