/*
 * Disables hotmending through the daemon after checking its error state, and prints the daemon's
 * answer with a line end added.
 */
#include "commands/commands.h"

namespace hotmend::commands {

Error disableCommand::Action(const cli::Context&, cli::CommandEnv& env,
                             const std::vector<std::string>&) {
  if (Error err = client->DaemonError()) return Errorf("error executing {}: {}", "disable", err);
  Result<std::string> text = client->Disable();
  if (!text) return text.error();
  return env.WriteOutput(*text + "\n");
}

}  // namespace hotmend::commands
