// Help rendering: the records that help layouts read, the flag summary, and the framework's two
// built-in layouts ("help" for a command set, "cmdhelp" for one command).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/env.h"
#include "cli/flags.h"
#include "util/error.h"

namespace hotmend::cli {

class Command;

// What help knows of one command.
struct usageSubCommand {
  std::string Name;
  std::string Description;
  std::string ExtendedUsage;
  std::string Args;
  std::string Flags;
  std::string Examples;
};

// What a set help layout reads.
struct usageData {
  std::string Name;
  std::string Description;
  std::string Version;
  std::string Author;
  std::vector<usageSubCommand> Commands;  // in byte order of Name
  std::string GlobalOptions;
};

// A set help layout renders the record into the text to print. An empty function is an absent
// layout.
using HelpLayout = std::function<std::string(const usageData&)>;

// The framework's set layout "help".
std::string defaultHelpTemplate(const usageData& data);
// The framework's command layout "cmdhelp".
std::string defaultCommandHelpTemplate(const usageSubCommand& command);

// The flag summary of the flags defined on one set, before trimming.
std::string flagSummaryLayout(const FlagSet& flags);
// The command's flag summary, built on a fresh flag set (which resets the command's option
// fields) and trimmed of surrounding white space; empty for a command without flags.
std::string flagSummary(Command& command);

usageSubCommand subCommandUsage(Command& command);

// Prints one command's help on env's Stdout, with prefix in front of its name.
Error PrintCommandUsage(CommandEnv& env, Command& command, const std::string& prefix);

}  // namespace hotmend::cli
