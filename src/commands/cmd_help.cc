#include "commands/commands.h"

namespace hotmend::commands {

// The framework prints the set's help, the long help, for this error.
Error helpCommand::Action(const cli::Context&, cli::CommandEnv&, const std::vector<std::string>&) {
  return cli::ErrShowHelp;
}

}  // namespace hotmend::commands
