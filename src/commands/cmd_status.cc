/*
 * Shows the daemon's status report: the flags set verbosity, secrets and format, and the format is
 * checked before the daemon is contacted, so a bad format never reaches it; the summary flag is
 * registered but not passed on.
 */
#include "commands/commands.h"
#include "util/quote.h"

namespace hotmend::commands {

void statusCommand::SetFlags(cli::FlagSet& flags) {
  flags.BoolVar(&summary, "summary", false, "show summary of status information");
  flags.BoolVar(&verbose, "verbose", false, "show verbose status information");
  flags.BoolVar(&showSecrets, "show-secrets", false, "show secrets");
  flags.StringVar(&format, "format", "", "output format, supported values: json, yaml, humane");
}

Error statusCommand::Action(const cli::Context&, cli::CommandEnv& env,
                            const std::vector<std::string>&) {
  // An empty format is sent as "default", yet "default" given by the user fails the check below,
  // so only the absence of the flag selects it.
  std::string resolved = format.empty() ? "default" : format;
  if (!format.empty() && format != "json" && format != "yaml" && format != "humane") {
    return Errorf("unrecognized format {}", Quote(format));
  }
  if (Error err = client->DaemonError()) return Errorf("error executing {}: {}", "status", err);
  Result<std::string> text = client->Status(verbose, showSecrets, resolved);
  if (!text) return text.error();
  return env.WriteOutput(*text);
}

}  // namespace hotmend::commands
