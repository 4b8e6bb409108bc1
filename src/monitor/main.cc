// The entry of orvana-hotmend-monitor: the arguments, the process's streams and its daemon client.
#include <csignal>
#include <string>
#include <vector>

#include "cli/env.h"
#include "monitor/monitor.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output must give a write error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  return hotmend::monitor::Main(std::vector<std::string>(argv + 1, argv + argc),
                                hotmend::cli::DefaultEnv(), hotmend::monitor::DaemonClient);
}
