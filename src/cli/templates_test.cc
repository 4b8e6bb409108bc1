/*
 * Checks the help text of single commands and of command sets against expected strings and
 * test-data files. Each case assembles a FakeCommand or FakeExtendedCommand from parts: name,
 * description, args, examples, extended usage and a flag callback. It then either runs Main
 * through RunMain, calls PrintCommandUsage or flagSummary directly, or asks a CommandSet to
 * ShowUsage into a TestEnv and compares the captured standard output. Flag callbacks write into
 * variables declared before the command, so those variables must stay alive for as long as the
 * command's flags can be set.
 */
#include "cli/templates.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/testing.h"
#include "util/testing.h"

namespace hotmend::cli {
namespace {

using hotmend::testing::ReadFile;
using testing::FakeCommand;
using testing::FakeExtendedCommand;

// Targets for the status command's four flags; this test only reads the help output, never these
// values.
struct StatusFlags {
  bool summary = false, verbose = false, showSecrets = false;
  std::string format;
};

std::shared_ptr<FakeCommand> statusCommand(StatusFlags* f) {
  auto c = std::make_shared<FakeCommand>("status", "show kernel's hotmend status");
  // Captures the pointer f, so the StatusFlags it points to must outlive every call of setFlags_.
  c->setFlags_ = [f](FlagSet& flags) {
    flags.BoolVar(&f->summary, "summary", false, "show summary of status information");
    flags.BoolVar(&f->verbose, "verbose", false, "show verbose status information");
    flags.BoolVar(&f->showSecrets, "show-secrets", false, "show secrets");
    flags.StringVar(&f->format, "format", "",
                    "output format, supported values: json, yaml, humane");
  };
  return c;
}

std::shared_ptr<FakeCommand> versionCommand(bool* version) {
  auto c = std::make_shared<FakeCommand>("orvana-hotmend", "orvana hotmend client");
  // Both "version" and "v" write into the same bool, and flagSummary is expected to show them as
  // one "-v, --version" entry.
  c->setFlags_ = [version](FlagSet& flags) {
    flags.BoolVar(version, "version", false, "print the version");
    flags.BoolVar(version, "v", false, "print the version");
  };
  return c;
}

// Passes "--verbose" and "--format=json" ahead of "-h" and still expects exactly the text of
// status.txt, an empty standard error and status 0. RunMain reports 0 either when exitProcess was
// never called or when it was called with 0.
TEST(CommandHelp, StatusExampleByteForByte) {
  StatusFlags f;
  CommandSet set;
  set.Name = "orvana-hotmend";
  set.Register(statusCommand(&f));
  testing::MainResult r = testing::RunMain(set, {"status", "--verbose", "--format=json", "-h"});
  EXPECT_EQ(r.out, ReadFile(HOTMEND_HELP_TESTDATA "/status.txt"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(CommandHelp, OptionalParts) {
  struct Case {
    const char* name;
    std::shared_ptr<FakeCommand> command;
    std::string prefix;
    std::string want;
  };
  // Args are printed after the name on the USAGE line, and the prefix goes in front of both the
  // title and the usage name. Example: prefix "p " gives "p enable - enable it" and "   p enable
  // <token>".
  auto withArgs = std::make_shared<FakeCommand>("enable", "enable it");
  withArgs->args_ = "<token>";
  // Examples are appended right after "EXAMPLES:" as given. A leading newline puts them on the
  // lines below the heading, and "same line" without one lands directly after the colon.
  auto examples = std::make_shared<FakeCommand>("config", "");
  examples->examples_ = "\nx a=1\nx b=2";
  auto inline_examples = std::make_shared<FakeCommand>("c", "d");
  inline_examples->examples_ = "same line";
  // The extended usage text is inserted verbatim between USAGE and EXAMPLES, with a blank-line
  // separator on each side. It keeps its own leading newline and trailing spaces.
  auto everything = std::make_shared<FakeExtendedCommand>("k", "d", "\nline 1 \nline 2\n");
  everything->args_ = "[a]";
  everything->examples_ = "\nk 1";
  bool version;
  // Captures version by reference; the lambda is only called within this test, while the local is
  // alive.
  everything->setFlags_ = [&version](FlagSet& flags) {
    flags.BoolVar(&version, "v", false, "print the version");
  };
  // With an empty description the title is the bare name, with no " - ". The "every section" case
  // ends after the last flag's description line with one newline and no blank line.
  const std::vector<Case> cases = {
      {"name and description only", std::make_shared<FakeCommand>("help", "display help"),
       "orvana-hotmend ", ReadFile(HOTMEND_HELP_TESTDATA "/help.txt")},
      {"empty description, no prefix", std::make_shared<FakeCommand>("help", ""), "",
       "help\n\nUSAGE:\n   help\n\n"},
      {"args after the name", withArgs, "p ",
       "p enable - enable it\n\nUSAGE:\n   p enable <token>\n\n"},
      {"examples on lines below the heading", examples, "",
       "config\n\nUSAGE:\n   config\n\nEXAMPLES:\nx a=1\nx b=2\n\n"},
      {"examples without leading newline", inline_examples, "",
       "c - d\n\nUSAGE:\n   c\n\nEXAMPLES:same line\n\n"},
      {"every section", everything, "",
       "k - d\n\nUSAGE:\n   k [a]\n\n\nline 1 \nline 2\n\n\nEXAMPLES:\nk 1\n\nFLAGS:\n-v  (= "
       "false)\n"
       "    print the version\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh TestEnv per case, so each comparison sees only that case's output.
    testing::TestEnv t;
    // EXPECT_FALSE checks that printing returned no error.
    EXPECT_FALSE(PrintCommandUsage(t.env, *c.command, c.prefix));
    EXPECT_EQ(t.Stdout(), c.want);
  }
}

// Flags bound to the same variable merge into one entry. The one-letter name comes first with one
// dash, and longer names take two. The entry shows the usage of the flag registered later (here
// the short one's "(short)") and the registered default, not the variable's current value. Entries
// are ordered by name without dashes, uppercase before lowercase: A, b, format, quote, v.
TEST(FlagSummary, GroupsOrderAndDefaults) {
  // version starts true and format starts "stale", yet the summary must show "(= false)" and "(=
  // \"\")" from the registrations.
  bool version = true, all = false, b = false;
  std::string format = "stale", quote;
  auto c = std::make_shared<FakeCommand>("x", "");
  c->setFlags_ = [&](FlagSet& flags) {
    // The default contains a quote, a backslash and a tab. It must appear escaped as a quoted
    // string: "a\"b\\c\td".
    flags.StringVar(&quote, "quote", "a\"b\\c\td", "quoted default");
    flags.BoolVar(&version, "version", false, "print the version");
    flags.BoolVar(&version, "v", false, "print the version (short)");
    flags.BoolVar(&all, "all", true, "everything");
    flags.BoolVar(&all, "A", true, "everything (short)");
    flags.StringVar(&format, "format", "", "output format");
    flags.BoolVar(&b, "b", false, "bee");
  };
  // Bool entries have two spaces before "(=", string entries one. The last description has no
  // trailing newline.
  EXPECT_EQ(flagSummary(*c),
            "-A, --all  (= true)\n"
            "    everything (short)\n"
            "-b  (= false)\n"
            "    bee\n"
            "--format (= \"\")\n"
            "    output format\n"
            "--quote (= \"a\\\"b\\\\c\\td\")\n"
            "    quoted default\n"
            "-v, --version  (= false)\n"
            "    print the version (short)");
  // A command that registers no flags yields an empty summary.
  EXPECT_EQ(flagSummary(*std::make_shared<FakeCommand>("none", "")), "");
}

// With no command name, "-v" goes to the default command's flags before "-h" asks for help. The
// help must still print "(= false)", the registered default.
TEST(FlagSummary, HelpShowsDefaultsNotParsedValues) {
  bool version = false;
  CommandSet set;
  set.Name = "p";
  set.DefaultCommand = versionCommand(&version);
  set.Register(std::make_shared<FakeCommand>("a", "b",
                                             [](CommandEnv&, const auto&) { return ErrShowHelp; }));
  // RunMain prepends the program name, so Main sees "orvana-hotmend -v -h".
  testing::MainResult r = testing::RunMain(set, {"-v", "-h"});
  EXPECT_NE(r.out.find("-v, --version  (= false)\n    print the version\n"), std::string::npos)
      << r.out;
}

// In the set's default layout, VERSION and AUTHOR appear only when non-empty. COMMANDS lists
// entries sorted by name, whatever the registration order. FLAGS, taken from the default command,
// appears only when commands are registered as well ("flags need commands").
TEST(SetHelp, DefaultLayout) {
  bool version = false;
  // Builds new command objects on every call, so no command is registered in two sets.
  auto commands = [] {
    return std::vector<std::shared_ptr<Command>>{
        std::make_shared<FakeCommand>("status", "show status"),
        std::make_shared<FakeCommand>("config", "configure"),
        std::make_shared<FakeCommand>("kernel-upgrade-required", "indicate"),
    };
  };
  struct Case {
    const char* name;
    std::string description, version, author;
    bool withCommands, withDefault;
    std::string want;
  };
  const std::string commandLines =
      "\nCOMMANDS:\n   config - configure\n   kernel-upgrade-required - indicate\n"
      "   status - show status\n";
  // Only the first flag line gets the three-space indent; the description line keeps the summary's
  // own four spaces.
  const std::string flagLines = "\nFLAGS:\n   -v, --version  (= false)\n    print the version";
  const std::vector<Case> cases = {
      {"bare set", "", "", "", false, false, "p\n\nUSAGE:\n   p <command> [options]\n\n"},
      {"flags need commands", "", "", "", false, true, "p\n\nUSAGE:\n   p <command> [options]\n\n"},
      {"every part", "the program", "v1", "Team", true, true,
       "p - the program\n\nUSAGE:\n   p <command> [options]\n\nVERSION:\n   v1\n\nAUTHOR:\n   "
       "Team\n" +
           commandLines + flagLines + "\n"},
      {"commands without default", "", "v1", "", true, false,
       "p\n\nUSAGE:\n   p <command> [options]\n\nVERSION:\n   v1\n" + commandLines + "\n"},
      {"author only", "", "", "Team", false, false,
       "p\n\nUSAGE:\n   p <command> [options]\n\nAUTHOR:\n   Team\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandSet set;
    set.Name = "p";
    set.Description = c.description;
    set.Version = c.version;
    set.Author = c.author;
    if (c.withDefault) set.DefaultCommand = versionCommand(&version);
    if (c.withCommands) {
      for (auto& cmd : commands()) set.Register(cmd);
    }
    testing::TestEnv t;
    // An empty HelpLayout makes ShowUsage use the set's layout, here the default one because
    // HelpTemplate is unset.
    EXPECT_FALSE(set.ShowUsage(HelpLayout(), t.env));
    EXPECT_EQ(t.Stdout(), c.want);
  }
}

// A default command that registers no flags adds no FLAGS section, even though commands exist.
TEST(SetHelp, DefaultCommandWithoutFlagsHasNoFlagSection) {
  CommandSet set;
  set.Name = "p";
  set.DefaultCommand = std::make_shared<FakeCommand>("p", "");
  set.Register(std::make_shared<FakeCommand>("a", "b"));
  testing::TestEnv t;
  EXPECT_FALSE(set.ShowUsage(HelpLayout(), t.env));
  EXPECT_EQ(t.Stdout(), "p\n\nUSAGE:\n   p <command> [options]\n\nCOMMANDS:\n   a - b\n\n");
}

// A non-empty layout passed to ShowUsage wins over the set's HelpTemplate, and an empty one falls
// back to it. Hence "passed\n" and then "set's own\n". The captured usageData shows what layouts
// receive.
TEST(SetHelp, LayoutChoiceAndRecord) {
  bool version = false;
  CommandSet set;
  set.Name = "p";
  set.Description = "d";
  set.Version = "v";
  set.Author = "a";
  set.DefaultCommand = versionCommand(&version);
  // Registered out of order and in mixed case, so that the sorted list can be checked. "help" is
  // registered here as an ordinary command.
  for (const char* name : {"refresh", "b", "help", "B", "kernel-upgrade-required", "a"}) {
    set.Register(std::make_shared<FakeCommand>(name, std::string("about ") + name));
  }
  auto k = std::make_shared<FakeExtendedCommand>("z", "zed", "long text");
  k->args_ = "<x>";
  set.Register(k);

  usageData seen;
  // Copies the usageData into seen, so the fields can be checked after ShowUsage returns.
  HelpLayout capture = [&seen](const usageData& d) {
    seen = d;
    return std::string("passed\n");
  };
  set.HelpTemplate = [](const usageData&) { return std::string("set's own\n"); };

  testing::TestEnv t;
  EXPECT_FALSE(set.ShowUsage(capture, t.env));
  EXPECT_FALSE(set.ShowUsage(HelpLayout(), t.env));
  EXPECT_EQ(t.Stdout(), "passed\nset's own\n");

  EXPECT_EQ(seen.Name, "p");
  EXPECT_EQ(seen.Description, "d");
  EXPECT_EQ(seen.Version, "v");
  EXPECT_EQ(seen.Author, "a");
  // The default command's flag summary is handed over unindented as GlobalOptions.
  EXPECT_EQ(seen.GlobalOptions, "-v, --version  (= false)\n    print the version");
  std::vector<std::string> names;
  for (const usageSubCommand& c : seen.Commands) names.push_back(c.Name);
  // Sorted bytewise: "B" precedes all lowercase names, and the extended command "z" ends the list.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "help", "kernel-upgrade-required",
                                             "refresh", "z"}));
  const usageSubCommand& z = seen.Commands.back();
  EXPECT_EQ(z.Description, "zed");
  EXPECT_EQ(z.ExtendedUsage, "long text");
  EXPECT_EQ(z.Args, "<x>");
  // Commands without extended usage carry an empty ExtendedUsage.
  EXPECT_EQ(seen.Commands.front().ExtendedUsage, "");
}

}  // namespace
}  // namespace hotmend::cli
