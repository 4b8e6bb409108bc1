/*
 * Handles a run with no subcommand: prints the version if asked, otherwise asks the daemon whether
 * hotmending is enabled and shows either the short help or the welcome text.
 */
#include "commands/commands.h"
#include "config/config.h"

namespace hotmend::commands {

void defaultCommand::SetFlags(cli::FlagSet& flags) {
  showVersion = false;
  // Both flags are bound to the same field, so -v and --version act alike.
  flags.BoolVar(&showVersion, "version", false, "print the version");
  showVersion = false;
  flags.BoolVar(&showVersion, "v", false, "print the version");
}

Error defaultCommand::Action(const cli::Context&, cli::CommandEnv& env,
                             const std::vector<std::string>&) {
  if (showVersion) {
    env.WriteString(fmt::format("orvana-hotmend version {}\n", config::Version));
    return Error();
  }
  if (Error err = client->DaemonError()) {
    return Errorf("error executing {}: {}", "orvana-hotmend", err);
  }
  Result<bool> enabled = client->IsEnabled();
  if (!enabled) return enabled.error();
  if (*enabled) return cli::NewShowHelpError(shortHelpTemplate);
  env.WriteString(welcomeText());
  return Error();
}

}  // namespace hotmend::commands
