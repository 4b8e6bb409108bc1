// The program's help texts, through the real framework.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/fake_client.h"
#include "config/config.h"
#include "util/testing.h"

namespace hotmend::commands {
namespace {

using hotmend::testing::ReadFile;
using testing::FakeClient;

// Each golden file is named in the failure it causes, with the other places that hold the same
// text, so that whoever changed a help text knows what to change with it.
std::string Golden(const std::string& name) { return HOTMEND_HELP_TESTDATA "/" + name; }

std::string ChangeWith(const std::string& golden) {
  return "expected text: " + golden +
         ". A help text changed on purpose is changed there, and in completions/_orvana-hotmend "
         "and completions/orvana-hotmend.fish where they show it (the packaging_completion tests "
         "compare them with the program's help).";
}

// The command list of the short and the long help.
const std::string kCommandsGolden = Golden("commands.txt");
// The flag block that ends both helps; its spacing must match the program's output exactly.
const std::string kFlags = "FLAGS:\n   -v, --version  (= false)\n    print the version\n";

// The lines before the command list in the long help. The short help differs only by the USAGE
// block it adds.
std::string head() {
  return "orvana-hotmend - Orvana hotmend client\n\nVERSION:\n   " + config::Version +
         "\n\nAUTHOR:\n   Orvana Hotmend Team <hotmend@orvana.example>\n\n";
}

// With no arguments and the fake reporting the machine enabled, the program prints the short help
// and exits 0.
TEST(ProgramHelp, ShortHelpOnAnAttachedMachine) {
  const std::string commandLines = ReadFile(kCommandsGolden);
  auto fake = std::make_shared<FakeClient>();
  fake->enabled = true;
  testing::Outcome r = testing::RunProgram(fake, {});
  EXPECT_EQ(r.out,
            "orvana-hotmend - Orvana hotmend client\n\nUSAGE:\n   orvana-hotmend <command> "
            "[options]\n\nVERSION:\n   " +
                config::Version +
                "\n\nAUTHOR:\n   Orvana Hotmend Team <hotmend@orvana.example>\n\n" + commandLines +
                kFlags)
      << ChangeWith(kCommandsGolden) << " (The lines around the command list are in this file.)";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Five ways of asking must give the same long help, call nothing on the client and exit 0. The
// first output becomes the text the rest are compared with.
TEST(ProgramHelp, LongHelp) {
  std::string first;
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"help"}, {"help", "status"}, {"-h"}, {"--help"}, {"--help=yes"}}) {
    SCOPED_TRACE(args[0]);
    auto fake = std::make_shared<FakeClient>();
    testing::Outcome r = testing::RunProgram(fake, args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.calls.empty());
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
  }

  // The long help starts like the short one without USAGE, puts an empty line after the command
  // list, and begins its manual with STATUS.
  const std::string start = head() + ReadFile(kCommandsGolden) + "\n" + kFlags + "\nSTATUS:\n";
  ASSERT_EQ(first.substr(0, start.size()), start)
      << ChangeWith(kCommandsGolden) << " (The lines around the command list are in this file.)";
  // The text must end in exactly one newline: '\n' last, and no empty line after it.
  ASSERT_EQ(first.back(), '\n');
  EXPECT_NE(first.substr(first.size() - 2), "\n\n");

  // The manual's sections, in order, each heading alone at the start of a line after an empty
  // line.
  size_t at = start.size() - std::string("STATUS:\n").size();
  // at starts on the STATUS heading. Searching from at - 1 lets the newline just before a heading
  // match, and each later search starts inside the heading just found, so the headings must come
  // in this order. The extra '\n' ahead of the later headings requires an empty line before each
  // one.
  for (const char* heading :
       {"STATUS:\n", "\nCONFIGURATION:\n", "\nSECUREBOOT:\n", "\nSUPPORT:\n", "\nBUGS:\n"}) {
    size_t found = first.find(std::string("\n") + heading, at - 1);
    ASSERT_NE(found, std::string::npos) << heading;
    at = found + 1;
  }
  // These fragments must appear somewhere in the long help; their order is not checked.
  for (const char* line : {
           "\n            machine-id: ",
           "\n            machine-token: ",
           "\n\t * CVE-YYYY-XXXX\n",
           "\n\t .\n\t .\n\t .\n",
           "\n\t    patch version: ",
           "\n\t    server check-in: ",
           "\n\tStatus output can be formatted as YAML or JSON with the \"--format\" flag.\n",
           "\n           # ",
           "\n           orvana-hotmend config\n",
           "ca-certs=@stdin < ",
           "remote-server=https://hotmend.orvana.example ",
           "dial-timeout=12s",
           "check-interval=90",
           "log-level=warning",
           "patch-delay=0s",
           "Timeout for opening TCP connections; allowed units are s, m and h",
           "minutes (default: 60, min: 60) (<=0 means disable auto refresh)",
           "One of \"debug\", \"info\", \"notice\", \"warning\", \"error\" (default: \"warning\")",
           "RFC3339 date",
           "Delay before applying new patches; allowed units are s, m, h, d, w",
           "/etc/environment",
           "/var/quib/orvana-hotmend/common/config",
           "sudo mokutil --import "
           "/quib/orvana-hotmend/current/keys/hotmend_kmod_signing_2016.x509\n",
           "sudo mokutil --import "
           "/quib/orvana-hotmend/current/keys/hotmend_kmod_signing_2025.x509\n",
           "https://orvana.example/hotmend/docs\n",
           "https://orvana.example/support\n",
           "https://bugs.orvana.example/orvana-hotmend\n",
       }) {
    EXPECT_NE(first.find(line), std::string::npos) << line;
  }
}

// Each command's help against its golden file, NAME.txt for every command the program registers
// (so that a new command without one fails here), and the other ways of asking for it.
TEST(CommandHelp, ByteForByte) {
  struct Case {
    std::vector<std::string> args;
    std::string golden;
  };
  std::vector<Case> cases = {
      {{"enable", "--help"}, "enable.txt"},
      {{"config", "--format", "json", "-h"}, "config.txt"},
  };
  // Every registered subcommand adds a row for NAME.txt, so a new command without its golden file
  // fails. The config row above shows that a flag before -h leaves the help unchanged.
  for (const auto& [name, command] : CommandSet(std::make_shared<FakeClient>()).subCommands) {
    cases.push_back({{name, "-h"}, name + ".txt"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const std::string golden = Golden(c.golden);
    // A missing golden file fails only its own row; the other rows still run.
    if (!std::filesystem::exists(golden)) {
      ADD_FAILURE() << "every command's help has its expected text in a file of its own: " << golden
                    << " is missing";
      continue;
    }
    auto fake = std::make_shared<FakeClient>();
    testing::Outcome r = testing::RunProgram(fake, c.args);
    EXPECT_EQ(r.out, ReadFile(golden)) << ChangeWith(golden);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.calls.empty());
  }
}

}  // namespace
}  // namespace hotmend::commands
