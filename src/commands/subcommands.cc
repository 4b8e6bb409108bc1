/*
 * Builds the tool's command set: it names the set, fills the help header from the author text and
 * the build's version, and uses the long help template. One shared daemon client goes to the
 * default command and to each registered command except help, which takes none.
 */
#include "commands/commands.h"
#include "commands/texts.h"
#include "config/config.h"

namespace hotmend::commands {

cli::CommandSet CommandSet(std::shared_ptr<HotmendClient> client) {
  cli::CommandSet set;
  set.Name = "orvana-hotmend";
  set.Description = "Orvana hotmend client";
  set.Author = texts::kAuthor;
  set.Version = config::Version;
  set.HelpTemplate = orvanaHotmendHelpTemplate;
  set.DefaultCommand = std::make_shared<defaultCommand>(client);
  set.Register(std::make_shared<statusCommand>(client));
  set.Register(std::make_shared<enableCommand>(client));
  set.Register(std::make_shared<disableCommand>(client));
  set.Register(std::make_shared<refreshCommand>(client));
  set.Register(std::make_shared<configCommand>(client));
  set.Register(std::make_shared<kernelUpgradeCheckCommand>(client));
  set.Register(std::make_shared<helpCommand>());
  return set;
}

}  // namespace hotmend::commands
