/*
 * Renders help text. flagSummaryLayout turns a FlagSet into one entry per bound field, giving the
 * entry's aliases, its default and its usage. flagSummary gets that set by letting a command
 * define its flags on a fresh FlagSet. subCommandUsage fills a usageSubCommand from one Command.
 * ShowUsage gathers a usageData for the whole set, picks a layout and writes the result to
 * env.Stdout; PrintCommandUsage does the same for a single command, using the fixed command
 * layout.
 */
#include "cli/templates.h"

#include <algorithm>
#include <map>

#include "cli/cli.h"
#include "util/quote.h"
#include "util/text.h"

namespace hotmend::cli {
namespace {

// Shorter names first, equal lengths in byte order.
bool nameBefore(const FlagSet::Flag* a, const FlagSet::Flag* b) {
  if (a->name.size() != b->name.size()) return a->name.size() < b->name.size();
  return a->name < b->name;
}

// The " - " separator appears only when there is a description.
std::string titleLine(const std::string& name, const std::string& description) {
  return description.empty() ? name : name + " - " + description;
}

}  // namespace

std::string flagSummaryLayout(const FlagSet& flags) {
  // Flags that share a field are aliases of each other. The map is keyed by address, so its order
  // means nothing, and the groups are sorted by name below.
  std::map<const void*, std::vector<const FlagSet::Flag*>> byField;
  for (const FlagSet::Flag& flag : flags.Flags()) byField[flag.field()].push_back(&flag);

  std::vector<std::vector<const FlagSet::Flag*>> groups;
  for (auto& [field, group] : byField) {
    std::sort(group.begin(), group.end(), nameBefore);
    groups.push_back(std::move(group));
  }
  // Groups are ordered by their first name; names are unique after define, so no two groups tie.
  // With the test's flags the order is f/format, v/version, verbose, and then the two-byte name,
  // since its first byte sorts above every ASCII byte.
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.front()->name < b.front()->name; });

  std::string out;
  for (const auto& group : groups) {
    const FlagSet::Flag& first = *group.front();
    for (size_t i = 0; i < group.size(); ++i) {
      if (i > 0) out += ", ";
      out += flagWithDashes(group[i]->name);
    }
    // A bool default is shown bare after two spaces, while a text default is quoted after one
    // space: "-v, --version  (= false)" against "-f, --format (= "yaml")".
    if (first.isBool()) {
      out += "  (= " + first.defaultValue + ")\n";
    } else {
      out += " (= " + Quote(first.defaultValue) + ")\n";
    }
    out += "    " + first.usage + "\n";
  }
  return out;
}

std::string flagSummary(Command& command) {
  // Because the set is fresh, the summary lists exactly what SetFlags defines, and any BoolVar or
  // StringVar call it makes writes its default into the command's field.
  FlagSet flags;
  command.SetFlags(flags);
  return std::string(TrimSpace(flagSummaryLayout(flags)));
}

usageSubCommand subCommandUsage(Command& command) {
  usageSubCommand u;
  u.Name = command.Name();
  u.Description = command.Description();
  u.Args = command.Args();
  u.Examples = command.Examples();
  // Only commands that also implement CommandWithExtendedUsage get extended text; for the others
  // it stays empty, and the command layout then leaves that block out.
  if (auto* extended = dynamic_cast<CommandWithExtendedUsage*>(&command)) {
    u.ExtendedUsage = extended->ExtendedUsage();
  }
  u.Flags = flagSummary(command);
  return u;
}

std::string defaultHelpTemplate(const usageData& d) {
  std::string out = titleLine(d.Name, d.Description) + "\n";
  out += "\nUSAGE:\n   " + d.Name + " <command> [options]\n";
  if (!d.Version.empty()) out += "\nVERSION:\n   " + d.Version + "\n";
  if (!d.Author.empty()) out += "\nAUTHOR:\n   " + d.Author + "\n";
  // Global options are printed only inside this block, so a set with no subcommands shows no FLAGS
  // section.
  if (!d.Commands.empty()) {
    out += "\nCOMMANDS:\n";
    for (const usageSubCommand& c : d.Commands)
      out += "   " + c.Name + " - " + c.Description + "\n";
    // The summary is trimmed: the final newline below ends its last line.
    if (!d.GlobalOptions.empty()) out += "\nFLAGS:\n   " + d.GlobalOptions;
  }
  out += "\n";
  return out;
}

std::string defaultCommandHelpTemplate(const usageSubCommand& c) {
  std::string out = titleLine(c.Name, c.Description) + "\n";
  out += "\nUSAGE:\n   " + c.Name;
  if (!c.Args.empty()) out += " " + c.Args;
  out += "\n";
  if (!c.ExtendedUsage.empty()) out += "\n" + c.ExtendedUsage + "\n";
  // The Examples text follows the heading with nothing added in between, so any line breaks come
  // from the text itself.
  if (!c.Examples.empty()) out += "\nEXAMPLES:" + c.Examples + "\n";
  if (!c.Flags.empty()) out += "\nFLAGS:\n" + c.Flags;  // ended by the final newline
  out += "\n";
  return out;
}

Error CommandSet::ShowUsage(const HelpLayout& layout, CommandEnv& env) const {
  usageData data;
  data.Name = Name;
  data.Description = Description;
  data.Author = Author;
  data.Version = Version;
  // The global options are the default command's flags, summarised like those of any other
  // command.
  if (DefaultCommand) data.GlobalOptions = flagSummary(*DefaultCommand);
  for (const auto& [name, command] : subCommands)
    data.Commands.push_back(subCommandUsage(*command));
  // The commands are sorted by Name, as usageData states, whatever order subCommands yields them
  // in.
  std::sort(data.Commands.begin(), data.Commands.end(),
            [](const usageSubCommand& a, const usageSubCommand& b) { return a.Name < b.Name; });

  std::string text;
  // A layout passed in takes precedence over the set's HelpTemplate, which takes precedence over
  // the built-in layout; an empty std::function counts as absent.
  if (layout) {
    text = layout(data);
  } else if (HelpTemplate) {
    text = HelpTemplate(data);
  } else {
    text = defaultHelpTemplate(data);
  }
  // The stream's error is returned as it is, without the wrapping that WriteOutput applies.
  return env.Stdout->Write(text);
}

Error PrintCommandUsage(CommandEnv& env, Command& command, const std::string& prefix) {
  usageSubCommand u = subCommandUsage(command);
  // The prefix changes only the name shown in the title and USAGE lines.
  if (!prefix.empty()) u.Name = prefix + u.Name;
  return env.Stdout->Write(defaultCommandHelpTemplate(u));
}

}  // namespace hotmend::cli
