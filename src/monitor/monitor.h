// orvana-hotmend-monitor: health checks for monitoring systems and Prometheus metrics, over the
// daemon client and the status model.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/env.h"
#include "client/hotmend_client.h"
#include "util/error.h"

namespace hotmend::monitor {

// Makes the daemon client that a mode asks, bounded by timeout from now; fails when the runtime
// directories cannot be settled.
using DaemonFactory =
    std::function<Result<std::unique_ptr<client::HotmendClient>>(std::chrono::seconds timeout)>;

// Why DaemonClient fails: this build fixes no directories and the environment names none.
extern const std::string_view kNoDirectories;

// The daemon client of the process: the directories settled from the environment as
// orvana-hotmend settles them, every call ending no later than timeout from now.
Result<std::unique_ptr<client::HotmendClient>> DaemonClient(std::chrono::seconds timeout);

// Runs the program on args (those after the program name) and returns its exit status.
int Main(const std::vector<std::string>& args, cli::CommandEnv& env, const DaemonFactory& daemon);

}  // namespace hotmend::monitor
