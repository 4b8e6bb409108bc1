/*
 * Dispatches an argument list to one command of a CommandSet and turns what that command returns
 * into output and an exit status. Run uses the first argument as a command name unless it starts
 * with "-", and otherwise uses the default command. It has the chosen command define its flags on
 * a fresh FlagSet, parses, then runs the action. A help request from parsing, or a show-help
 * detail on the action's error, is rendered instead of being returned. Main drops the program
 * name, calls Run, and ends the process through exitProcess: with the status of an ExitError
 * detail, otherwise with 1.
 */
#include "cli/cli.h"

#include <cstdlib>

#include "util/quote.h"

namespace hotmend::cli {

// Tests replace this so that a status is recorded instead of ending the process.
std::function<void(int)> exitProcess = [](int status) { std::exit(status); };

const Error ErrShowHelp("show command set help",
                        std::make_shared<const showHelpError>(HelpLayout()));
const Error ErrSubcommandNotFound("subcommand not found");

std::string ExitError::String() const {
  return fmt::format("exit status {}: {}", exitStatus_, message_);
}

Error NewExitError(std::string message, int exitStatus) {
  auto detail = std::make_shared<const ExitError>(message, exitStatus);
  return Error(std::move(message), std::move(detail));
}

Error NewShowHelpError(HelpLayout layout) {
  return Error("show command set help", std::make_shared<const showHelpError>(std::move(layout)));
}

void CommandSet::Register(std::shared_ptr<Command> command) {
  std::string name = command->Name();
  if (subCommands.contains(name)) {
    DefaultEnv().LogErrorf("subcommand {} already registered", Quote(name));
    exitProcess(2);
    // Tests may replace exitProcess with one that returns; this return then keeps the first
    // command registered under the name.
    return;
  }
  subCommands.emplace(std::move(name), std::move(command));
}

Error Run(const Context& ctx, CommandEnv& env, const CommandSet& set,
          const std::vector<std::string>& args) {
  Command* chosen = set.DefaultCommand.get();
  bool isDefault = true;
  std::vector<std::string> commandArgs = args;
  // A leading flag stays with the default command, so {"--version", "status"} gives it the flag
  // plus "status" as a positional. An empty first argument is still looked up, and it fails.
  if (!args.empty() && !args[0].starts_with("-")) {
    auto it = set.subCommands.find(args[0]);
    if (it == set.subCommands.end()) {
      return Wrapf(ErrSubcommandNotFound, "subcommand {} unknown: {}", Quote(args[0]),
                   ErrSubcommandNotFound);
    }
    chosen = it->second.get();
    isDefault = false;
    commandArgs.erase(commandArgs.begin());
  }
  // This is reached only when no name was given and there is no default command: success with no
  // output.
  if (chosen == nullptr) return Error();

  FlagSet flags;
  chosen->SetFlags(flags);
  if (Error err = flags.Parse(commandArgs)) {
    if (!Is(err, ErrHelp)) return err;
    // The default command's help is the set's help; an empty layout lets ShowUsage fall back to
    // HelpTemplate.
    if (isDefault) return set.ShowUsage(HelpLayout(), env);
    if (Error printErr = PrintCommandUsage(env, *chosen, set.Name + " ")) {
      env.LogErrorf("failed to print usage information: {}", printErr);
    }
    return Error();
  }

  Error err = chosen->Action(ctx, env, flags.Args());
  // The test case "wrapped-help" shows this finds the detail even under two wraps.
  if (const showHelpError* help = As<showHelpError>(err)) {
    return set.ShowUsage(help->layout(), env);
  }
  return err;
}

void Main(const Context& ctx, CommandEnv& env, const CommandSet& set,
          const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
  Error err = Run(ctx, env, set, rest);
  if (!err) return;
  // Only the returned error's own detail counts, so a wrapped ExitError ends with status 1 and the
  // full message.
  if (const ExitError* exit = err.detail<ExitError>()) {
    // An ExitError with an empty message exits silently.
    if (!exit->Error().empty()) env.LogErrorf("{}", exit->Error());
    exitProcess(exit->ExitStatus());
    return;
  }
  env.LogErrorf("{}", err);
  exitProcess(1);
}

}  // namespace hotmend::cli
