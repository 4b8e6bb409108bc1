// A HotmendClient for command tests: answers are set per test, and every call is recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/testing.h"
#include "client/hotmend_client.h"
#include "commands/commands.h"

namespace hotmend::commands::testing {

// Each override appends a text record of its name and arguments to calls, then returns the field
// of the same name. A test therefore sets answers before the run and compares calls after it.
// Fields start as successes holding empty or false values.
class FakeClient : public client::HotmendClient {
 public:
  Result<std::string> Config(const std::string& key, const std::string& format) override {
    // An empty key prints as 'Config(,yaml)', the form the config tests expect.
    calls.push_back(fmt::format("Config({},{})", key, format));
    return config;
  }
  Error DaemonError() override {
    calls.push_back("DaemonError");
    return daemonError;
  }
  Result<std::string> Disable() override {
    calls.push_back("Disable");
    return disable;
  }
  Result<std::string> Enable(const std::string& authToken) override {
    calls.push_back(fmt::format("Enable({})", authToken));
    return enable;
  }
  Result<bool> IsEnabled() override {
    calls.push_back("IsEnabled");
    return enabled;
  }
  Result<status::Status> RawStatus() override {
    calls.push_back("RawStatus");
    return rawStatus;
  }
  Result<std::string> Refresh() override {
    calls.push_back("Refresh");
    return refresh;
  }
  Result<std::string> Status(bool verbose, bool showSecrets, const std::string& format) override {
    calls.push_back(fmt::format("Status({},{},{})", verbose, showSecrets, format));
    return statusText;
  }
  Result<std::string> UpdateConfig(const std::map<std::string, std::string>& updates,
                                   const std::string& format) override {
    // fmt's range support prints the map as {"k": "v", ...} in std::map key order, so expected
    // call texts list their keys sorted.
    calls.push_back(fmt::format("UpdateConfig({},{})", updates, format));
    return updateConfig;
  }

  Error daemonError;
  Result<std::string> config = "", disable = "", enable = "", refresh = "", statusText = "",
                      updateConfig = "";
  Result<bool> enabled = false;
  Result<status::Status> rawStatus = status::Status{};
  std::vector<std::string> calls;
};

// The outcome of running the program's command set on args with fake, standard input given.
struct Outcome {
  std::string out, err;
  int status;
  std::vector<std::string> calls;
};
// With out given, standard output is that stream (one that fails, say) and Outcome.out is empty.
inline Outcome RunProgram(std::shared_ptr<FakeClient> fake, std::vector<std::string> args,
                          std::shared_ptr<cli::Input> input,
                          std::shared_ptr<cli::Output> out = nullptr) {
  // A setup failure puts its message in err, with status -2 and no calls.
  if (Error err = SetupPatterns()) return {"", err.message(), -2, {}};
  cli::CommandSet set = CommandSet(fake);
  cli::testing::TestEnv t;
  t.env.Stdin = std::move(input);
  if (out) t.env.Stdout = std::move(out);
  cli::testing::ExitRecorder exit;
  // cli::Main takes the program name first, so it goes ahead of the command's arguments.
  args.insert(args.begin(), "orvana-hotmend");
  cli::Main(cli::Context{}, t.env, set, args);
  // An exit status of -1 means exit was never called, which counts here as a normal end with 0.
  return {t.Stdout(), t.Stderr(), exit.status() == -1 ? 0 : exit.status(), fake->calls};
}
inline Outcome RunProgram(std::shared_ptr<FakeClient> fake, std::vector<std::string> args,
                          std::string input = "") {
  return RunProgram(std::move(fake), std::move(args),
                    std::make_shared<cli::StringInput>(std::move(input)));
}

}  // namespace hotmend::commands::testing
