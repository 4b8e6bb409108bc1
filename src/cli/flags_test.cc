/*
 * Checks FlagSet::Parse against a table of argument lists, plus two separate cases. Each table
 * case defines the same flags on a fresh FlagSet with fresh fields and then parses. It then checks
 * the error text, every bound field and, only on success, the positionals. Help requests are
 * matched against ErrHelp with Is instead of by their text.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hotmend::cli {
namespace {

// A marker value for Case::wantErr. It is never compared as text, because the loop switches to
// Is(err, ErrHelp) when it sees it.
constexpr const char* kHelp = "<help request>";

// The flags of the table: two bools sharing a field ("v", "version"), a text flag under a long and
// a short name, a plain bool, and a bool named by a two-byte character.
struct Fields {
  bool version = false;
  bool verbose = false;
  bool mu = false;
  std::string format;

  // Both StringVar calls write "yaml" into format, so every case that gives no format flag expects
  // "yaml".
  void define(FlagSet& fs) {
    fs.BoolVar(&version, "version", false, "print the version");
    fs.BoolVar(&version, "v", false, "print the version");
    fs.BoolVar(&verbose, "verbose", false, "more");
    // This name is two bytes long: it is parsed as a single cluster character, but error messages
    // print it after two dashes.
    fs.BoolVar(&mu, "\u00b5", false, "micro");
    fs.StringVar(&format, "format", "yaml", "output format");
    fs.StringVar(&format, "f", "yaml", "output format");
  }
};

// The fields after wantErr default to the state define leaves, so a case lists values only up to
// the last one it changes. Because mu is last, only the multi-byte cases have to spell out all the
// others.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string wantErr;  // empty: success; kHelp: a help request
  bool version = false;
  bool verbose = false;
  std::string format = "yaml";
  std::vector<std::string> positional = {};
  bool mu = false;
};

TEST(FlagSyntax, Table) {
  // Some traces: in "last value wins", version ends up false because --v sets it true and
  // --version=false then clears the same field. In "-vh", version is set before the help request
  // stops parsing. An undefined two-byte character is reported with two dashes, because its name
  // is two bytes.
  const std::vector<Case> cases = {
      {"no arguments", {}, ""},
      {"positionals kept in order, empty and lone dash included",
       {"a", "", "-", "b"},
       "",
       false,
       false,
       "yaml",
       {"a", "", "-", "b"}},
      {"flags anywhere", {"a", "--verbose", "b", "-v"}, "", true, true, "yaml", {"a", "b"}},
      {"double dash ends flags",
       {"--", "--verbose", "-v"},
       "",
       false,
       false,
       "yaml",
       {"--verbose", "-v"}},
      {"double dash after a flag", {"--verbose", "--", "--"}, "", false, true, "yaml", {"--"}},
      {"text flag takes next argument even a flag",
       {"--format", "--verbose"},
       "",
       false,
       false,
       "--verbose"},
      {"text flag takes an empty next argument", {"--format", ""}, "", false, false, ""},
      {"text flag with attached value", {"--format=json"}, "", false, false, "json"},
      {"attached value keeps further equals signs", {"--format=a=b"}, "", false, false, "a=b"},
      {"attached empty value", {"--format="}, "", false, false, ""},
      {"short text flag takes rest of cluster", {"-fjson"}, "", false, false, "json"},
      {"short text flag keeps equals sign", {"-f=json"}, "", false, false, "=json"},
      {"short text flag takes next argument", {"-f", "json"}, "", false, false, "json"},
      {"bools then text flag in one cluster", {"-vfjson"}, "", true, false, "json"},
      {"last value wins",
       {"--format", "a", "-f", "b", "--v", "--version=false"},
       "",
       false,
       false,
       "b"},
      {"one-character name after two dashes", {"--v"}, "", true},
      {"long name after one dash is a cluster",
       {"-version"},
       "flag provided but not defined: -e",
       true},
      {"boolean values", {"--verbose=1", "--version=T"}, "", true, true},
      {"boolean false values",
       {"-v", "--verbose", "--version=FALSE", "--verbose=f"},
       "",
       false,
       false},
      {"bad boolean in long form",
       {"--verbose=yes"},
       "invalid value \"yes\" for flag --verbose: parse \"yes\": invalid syntax"},
      {"bool with equals in a cluster is never valid",
       {"-v=false"},
       "invalid value \"=false\" for flag -v: parse \"=false\": invalid syntax"},
      {"bad boolean value is quoted",
       {"--verbose=a\"b"},
       "invalid value \"a\\\"b\" for flag --verbose: parse \"a\\\"b\": invalid syntax"},
      {"undefined long flag", {"--bogus"}, "flag provided but not defined: --bogus"},
      {"undefined short flag", {"-x"}, "flag provided but not defined: -x"},
      {"undefined flag with a value", {"--bogus=1"}, "flag provided but not defined: --bogus"},
      {"three dashes name a flag starting with a dash",
       {"---x"},
       "flag provided but not defined: ---x"},
      {"text flag without a value", {"--format"}, "flag needs an argument: --format"},
      {"short text flag without a value", {"-vf"}, "flag needs an argument: -f", true},
      {"empty long name", {"--=x"}, "empty flag in argument \"--=x\""},
      {"empty long name alone", {"--="}, "empty flag in argument \"--=\""},
      {"first error stops parsing",
       {"--bogus", "--verbose"},
       "flag provided but not defined: --bogus"},
      {"short help", {"-h"}, kHelp},
      {"long help", {"--help"}, kHelp},
      {"help with a value", {"--help=yes"}, kHelp},
      {"one-dash long help is a cluster", {"-help"}, kHelp},
      {"flags before help are applied, nothing after is read",
       {"--verbose", "-h", "--format", "x", "--bogus"},
       kHelp,
       false,
       true},
      {"help inside a cluster", {"-vh"}, kHelp, true},
      {"bad flag before help is reported",
       {"--bogus", "-h"},
       "flag provided but not defined: --bogus"},
      {"multi-byte character in a cluster", {"-v\u00b5"}, "", true, false, "yaml", {}, true},
      {"multi-byte character as a long name", {"--\u00b5"}, "", false, false, "yaml", {}, true},
      {"undefined multi-byte character is named whole",
       {"-v\u00f1"},
       "flag provided but not defined: --\u00f1",
       true},
      {"invalid byte is a character of its own", {"-\xff"}, "flag provided but not defined: -\xff"},
      {"truncated multi-byte character", {"-v\xc3"}, "flag provided but not defined: -\xc3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fields f;
    FlagSet fs;
    f.define(fs);
    Error err = fs.Parse(c.args);
    // Help is matched by identity, so its message text is not checked.
    if (c.wantErr == kHelp) {
      EXPECT_TRUE(Is(err, ErrHelp)) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.wantErr);
      // Every other error, and success too, must not count as a help request.
      EXPECT_FALSE(Is(err, ErrHelp));
    }
    // Fields are checked even after an error, because Parse applies each flag as it meets it; for
    // example, -vf leaves version true even though f has no value.
    EXPECT_EQ(f.version, c.version);
    EXPECT_EQ(f.verbose, c.verbose);
    EXPECT_EQ(f.format, c.format);
    EXPECT_EQ(f.mu, c.mu);
    // Positionals are compared only on success, since a failed Parse leaves in args_ only what
    // came before the error.
    if (!err) {
      EXPECT_EQ(fs.Args(), c.positional);
    }
  }
}

// Once h and help are defined, lookup finds them and the help check is never reached: -h sets the
// bool, and --help takes "me" as its text value.
TEST(FlagSyntax, DefinedHelpFlagIsAnOrdinaryFlag) {
  bool h = false;
  std::string help;
  FlagSet fs;
  fs.BoolVar(&h, "h", false, "");
  fs.StringVar(&help, "help", "", "");
  EXPECT_FALSE(fs.Parse({"-h", "--help", "me"}));
  EXPECT_TRUE(h);
  EXPECT_EQ(help, "me");
}

// Defining a flag overwrites the field's earlier value at once (true becomes false, "old" becomes
// "new"), and defaultValue holds the text form, "false" for the bool.
TEST(FlagSyntax, DefiningSetsTheFieldAndRecordsTheDefault) {
  bool b = true;
  std::string s = "old";
  FlagSet fs;
  fs.BoolVar(&b, "b", false, "");
  fs.StringVar(&s, "s", "new", "");
  EXPECT_FALSE(b);
  EXPECT_EQ(s, "new");
  ASSERT_EQ(fs.Flags().size(), 2u);
  EXPECT_EQ(fs.Flags()[0].defaultValue, "false");
  EXPECT_EQ(fs.Flags()[1].defaultValue, "new");
}

}  // namespace
}  // namespace hotmend::cli
