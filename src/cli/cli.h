// The command framework: commands and the set that names them, dispatch of the arguments to one
// command, and the turning of what it returns into output and an exit status.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/env.h"
#include "cli/flags.h"
#include "cli/templates.h"
#include "util/error.h"

namespace hotmend::cli {

// The request context handed to every action; nothing in it yet, and no command consults it.
struct Context {};

class Command {
 public:
  virtual ~Command() = default;
  // Runs the command on its positional arguments; an empty error is success.
  virtual Error Action(const Context& ctx, CommandEnv& env,
                       const std::vector<std::string>& args) = 0;
  // Argument synopsis shown after the name in the command's help; may be empty.
  virtual std::string Args() const = 0;
  virtual std::string Description() const = 0;
  // Examples text of the command's help; may be empty.
  virtual std::string Examples() const = 0;
  virtual std::string Name() const = 0;
  // Resets the option fields to their defaults and defines the flags bound to them. Called on a
  // fresh flag set before every parse and every help rendering, so it must be repeatable.
  virtual void SetFlags(FlagSet& flags) = 0;
};

// Offered by commands whose help has a long usage section.
class CommandWithExtendedUsage {
 public:
  virtual ~CommandWithExtendedUsage() = default;
  virtual std::string ExtendedUsage() const = 0;
};

// The detail of an error that chooses the process's exit status. Main honours it only when it is
// the returned error itself, not a cause wrapped inside another error.
class ExitError : public ::hotmend::Error::Detail {
 public:
  ExitError(std::string message, int exitStatus)
      : message_(std::move(message)), exitStatus_(exitStatus) {}
  const std::string& Error() const { return message_; }
  int ExitStatus() const { return exitStatus_; }
  std::string String() const;

 private:
  std::string message_;
  int exitStatus_;
};

// An error whose text is message (possibly empty) and which ends the process with exitStatus.
Error NewExitError(std::string message, int exitStatus);

// The detail of an error that asks for the command set's help, through layout when one is given.
class showHelpError : public ::hotmend::Error::Detail {
 public:
  explicit showHelpError(HelpLayout layout) : template_(std::move(layout)) {}
  const HelpLayout& layout() const { return template_; }

 private:
  HelpLayout template_;
};

// A show-help error carrying layout (absent when empty).
Error NewShowHelpError(HelpLayout layout);
// The show-help error without a layout.
extern const Error ErrShowHelp;
// Wrapped by the error for an unknown command name.
extern const Error ErrSubcommandNotFound;

struct CommandSet {
  std::string Name;
  std::string Description;
  std::string Author;
  std::string Version;
  HelpLayout HelpTemplate;                  // absent when empty
  std::shared_ptr<Command> DefaultCommand;  // may be null
  std::map<std::string, std::shared_ptr<Command>> subCommands;

  // Enters command under its Name. A second command under one name is a programming error: the
  // message goes to standard error and the process ends with status 2.
  void Register(std::shared_ptr<Command> command);

  // Prints the set's help on env's Stdout through layout, else HelpTemplate, else the framework's
  // "help".
  Error ShowUsage(const HelpLayout& layout, CommandEnv& env) const;
};

// Selects, parses and runs one command; args are the arguments after the program name.
Error Run(const Context& ctx, CommandEnv& env, const CommandSet& set,
          const std::vector<std::string>& args);

// Runs the command that args (program name first) ask for and ends the process through
// exitProcess unless it succeeded.
void Main(const Context& ctx, CommandEnv& env, const CommandSet& set,
          const std::vector<std::string>& args);

// How Main and Register end the process; std::exit by default. Tests replace it.
extern std::function<void(int)> exitProcess;

}  // namespace hotmend::cli
