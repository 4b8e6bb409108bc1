#include "commands/commands.h"

namespace hotmend::commands {

Error enableCommand::Action(const cli::Context&, cli::CommandEnv& env,
                            const std::vector<std::string>& args) {
  if (args.empty()) return Error("token not provided");
  if (Error err = client->DaemonError()) return Errorf("error executing {}: {}", "enable", err);
  Result<std::string> text = client->Enable(args[0]);
  if (!text) return text.error();
  return env.WriteOutput(*text + "\n");
}

}  // namespace hotmend::commands
