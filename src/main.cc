// The program's entry: settle start-up, then run the one command the arguments ask for.
#include <csignal>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "client/client.h"
#include "commands/commands.h"
#include "config/config.h"

int main(int argc, char** argv) {
  using namespace hotmend;
  // A closed pipe on standard output must give a write error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  cli::CommandEnv& env = cli::DefaultEnv();
  if (Error err = config::SettleDirs()) {
    env.LogErrorf("{}", err);
    return 2;
  }

  try {
    auto daemon = std::make_shared<client::Client>(client::New(config::DataDir));
    daemon->folderAdvice = config::FolderAdvice();
    cli::CommandSet set = commands::CommandSet(daemon);
    cli::Main(cli::Context{}, env, set, std::vector<std::string>(argv, argv + argc));
  } catch (const std::bad_alloc&) {
    // The operations turn what they can into their own errors; whatever is left fails the
    // command as they do, never the program with an abort.
    env.LogErrorf("not enough memory");
    return 1;
  }
  return 0;
}
