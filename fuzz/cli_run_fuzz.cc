// The whole command line on any argument vector and any standard input, through the program's own
// command set and a daemon client that always answers: no crash; no output when a command fails;
// a setting change only ever carries names of the allowed form and single-line values (except the
// certificate chain).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/env.h"
#include "client/hotmend_client.h"
#include "commands/commands.h"
#include "fuzz_check.h"
#include "status/decode.h"
#include "util/clock.h"

namespace {

constexpr std::string_view kRecord = R"({"Client-Version": "1", "Hostname": "h",
  "Status": [{"Kernel": "6.1.0-13-amd64", "Running": true, "Supported": "supported",
    "Hotmend": {"CheckState": "checked", "State": "applied", "Version": "3",
      "Fixes": [{"Name": "cve-2024-1", "Description": "d", "Bug": "", "Patched": true}]}}]})";

// The arguments of the run under way.
std::vector<std::string> currentArgs;

bool askedForStdin(const std::string& name) {
  for (const std::string& arg : currentArgs) {
    if (arg == name + "=@stdin") return true;
  }
  return false;
}

bool validName(const std::string& n) {
  if (n.empty() || n.front() < 'a' || n.front() > 'z' || n.back() < 'a' || n.back() > 'z') {
    return false;
  }
  for (char c : n) {
    if (c != '-' && (c < 'a' || c > 'z')) return false;
  }
  return true;
}

class AnsweringClient : public hotmend::client::HotmendClient {
 public:
  hotmend::Result<std::string> Config(const std::string&, const std::string&) override {
    return "log-level: warning\n";
  }
  hotmend::Error DaemonError() override { return {}; }
  hotmend::Result<std::string> Disable() override { return "disabled"; }
  hotmend::Result<std::string> Enable(const std::string&) override { return "enabled"; }
  hotmend::Result<bool> IsEnabled() override { return true; }
  hotmend::Result<hotmend::status::Status> RawStatus() override {
    return hotmend::status::DecodeStatus(kRecord);
  }
  hotmend::Result<std::string> Refresh() override { return "refreshed\n"; }
  hotmend::Result<std::string> Status(bool, bool, const std::string&) override {
    return "status: fine\n";
  }
  hotmend::Result<std::string> UpdateConfig(const std::map<std::string, std::string>& updates,
                                            const std::string&) override {
    FUZZ_CHECK(!updates.empty(), "an empty change was sent");
    for (const auto& [name, value] : updates) {
      FUZZ_CHECK(validName(name), "a setting name of the wrong form was sent");
      // Standard input is taken whole, line feeds included, for any setting that asks for it.
      if (name != "ca-certs" && !askedForStdin(name)) {
        FUZZ_CHECK(value.find('\n') == std::string::npos, "a line feed in {}", name);
      }
    }
    return "updated\n";
  }
};

hotmend::cli::CommandSet* commandSet;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hotmend::clockNow = [] { return hotmend::SystemTime(std::chrono::seconds(1717236000)); };
  hotmend::Error err = hotmend::commands::SetupPatterns();
  FUZZ_CHECK(!err, "patterns: {}", err.message());
  commandSet = new hotmend::cli::CommandSet(
      hotmend::commands::CommandSet(std::make_shared<AnsweringClient>()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Arguments cut at NUL bytes; standard input after the first run of three NUL bytes.
  std::string_view in = hotmend::fuzz::asText(data, size);
  std::string stdinText;
  if (size_t cut = in.find(std::string_view("\0\0\0", 3)); cut != std::string_view::npos) {
    stdinText = in.substr(cut + 3);
    in = in.substr(0, cut);
  }
  std::vector<std::string> args = hotmend::fuzz::splitArgs(in);
  currentArgs = args;

  auto out = std::make_shared<hotmend::cli::StringOutput>();
  auto err = std::make_shared<hotmend::cli::StringOutput>();
  hotmend::cli::CommandEnv env{out, err, std::make_shared<hotmend::cli::StringInput>(stdinText)};
  hotmend::Error result = hotmend::cli::Run(hotmend::cli::Context{}, env, *commandSet, args);
  if (result && !result.detail<hotmend::cli::ExitError>()) {
    FUZZ_CHECK(out->str().empty(), "output on failure: {}", result.message());
    FUZZ_CHECK(!result.message().empty(), "a failure without a message");
  }
  return 0;
}
