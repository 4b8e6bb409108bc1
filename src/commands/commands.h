// The program's commands and the registry that builds its command set.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "client/hotmend_client.h"
#include "util/error.h"

namespace hotmend::commands {

using client::HotmendClient;

// Compiles the config command's patterns; parseConfig calls it on first use.
Error SetupPatterns();

// The program's set: every command holds client.
cli::CommandSet CommandSet(std::shared_ptr<HotmendClient> client);

// The long help: the set's own layout, serving "help", "-h" and "--help".
std::string orvanaHotmendHelpTemplate(const cli::usageData& data);
// The short help, shown by the default command on an attached machine.
std::string shortHelpTemplate(const cli::usageData& data);
// Shown by the default command on a machine not yet attached.
std::string welcomeText();

// A command that holds nothing but the shared client and has no flags.
class clientCommand : public cli::Command {
 public:
  explicit clientCommand(std::shared_ptr<HotmendClient> c) : client(std::move(c)) {}
  std::string Args() const override { return ""; }
  std::string Examples() const override { return ""; }
  void SetFlags(cli::FlagSet&) override {}

 protected:
  std::shared_ptr<HotmendClient> client;
};

class defaultCommand : public clientCommand {
 public:
  using clientCommand::clientCommand;
  Error Action(const cli::Context&, cli::CommandEnv& env,
               const std::vector<std::string>& args) override;
  std::string Description() const override { return "orvana hotmend client"; }
  std::string Name() const override { return "orvana-hotmend"; }
  void SetFlags(cli::FlagSet& flags) override;

 private:
  bool showVersion = false;
};

class helpCommand : public cli::Command {
 public:
  Error Action(const cli::Context&, cli::CommandEnv& env,
               const std::vector<std::string>& args) override;
  std::string Args() const override { return ""; }
  std::string Description() const override { return "display help"; }
  std::string Examples() const override { return ""; }
  std::string Name() const override { return "help"; }
  void SetFlags(cli::FlagSet&) override {}
};

class statusCommand : public clientCommand {
 public:
  using clientCommand::clientCommand;
  Error Action(const cli::Context&, cli::CommandEnv& env,
               const std::vector<std::string>& args) override;
  std::string Description() const override { return "show kernel's hotmend status"; }
  std::string Name() const override { return "status"; }
  void SetFlags(cli::FlagSet& flags) override;

 private:
  bool summary = false;  // accepted and shown in help; changes nothing
  bool verbose = false;
  bool showSecrets = false;
  std::string format;
};

class enableCommand : public clientCommand {
 public:
  using clientCommand::clientCommand;
  Error Action(const cli::Context&, cli::CommandEnv& env,
               const std::vector<std::string>& args) override;
  std::string Args() const override { return "<token>"; }
  std::string Description() const override { return "enable hotmending on the machine"; }
  std::string Name() const override { return "enable"; }
};

class disableCommand : public clientCommand {
 public:
  using clientCommand::clientCommand;
  Error Action(const cli::Context&, cli::CommandEnv& env,
               const std::vector<std::string>& args) override;
  std::string Description() const override { return "disable hotmending on the machine"; }
  std::string Name() const override { return "disable"; }
};

class refreshCommand : public clientCommand {
 public:
  using clientCommand::clientCommand;
  Error Action(const cli::Context&, cli::CommandEnv& env,
               const std::vector<std::string>& args) override;
  std::string Description() const override {
    return "immediately download and apply any available hotmend";
  }
  std::string Name() const override { return "refresh"; }
};

class configCommand : public clientCommand {
 public:
  using clientCommand::clientCommand;
  Error Action(const cli::Context&, cli::CommandEnv& env,
               const std::vector<std::string>& args) override;
  std::string Args() const override { return "[key=value] ..."; }
  std::string Description() const override;
  std::string Examples() const override;
  std::string Name() const override { return "config"; }
  void SetFlags(cli::FlagSet& flags) override;

 private:
  Error printConfig(cli::CommandEnv& env, const std::string& key);
  Error updateConfig(cli::CommandEnv& env, const std::vector<std::string>& args);

  std::string format;
};

// A setting name and its value, split from one "key=value" argument.
struct configSetting {
  std::string name;
  std::string value;
};
Result<configSetting> parseConfig(const std::string& raw);

class kernelUpgradeCheckCommand : public clientCommand, public cli::CommandWithExtendedUsage {
 public:
  using clientCommand::clientCommand;
  Error Action(const cli::Context&, cli::CommandEnv& env,
               const std::vector<std::string>& args) override;
  std::string Description() const override {
    return "indicate whether a kernel upgrade is required";
  }
  std::string Name() const override { return "kernel-upgrade-required"; }
  std::string ExtendedUsage() const override;
};

}  // namespace hotmend::commands
