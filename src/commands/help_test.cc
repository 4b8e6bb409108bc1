// The program's help texts, through the real framework.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/fake_client.h"
#include "config/config.h"

namespace hotmend::commands {
namespace {

using testing::FakeClient;

const std::string kCommandLines =
    "COMMANDS:\n"
    "   config - configure hotmending on the machine (For available configuration options see "
    "https://orvana.example/hotmend/docs/config)\n"
    "   disable - disable hotmending on the machine\n"
    "   enable - enable hotmending on the machine\n"
    "   help - display help\n"
    "   kernel-upgrade-required - indicate whether a kernel upgrade is required\n"
    "   refresh - immediately download and apply any available hotmend\n"
    "   status - show kernel's hotmend status\n";
const std::string kFlags = "FLAGS:\n   -v, --version  (= false)\n    print the version\n";

std::string head() {
  return "orvana-hotmend - Orvana hotmend client\n\nVERSION:\n   " + config::Version +
         "\n\nAUTHOR:\n   Orvana Hotmend Team <hotmend@orvana.example>\n\n";
}

TEST(ProgramHelp, ShortHelpOnAnAttachedMachine) {
  auto fake = std::make_shared<FakeClient>();
  fake->enabled = true;
  testing::Outcome r = testing::RunProgram(fake, {});
  EXPECT_EQ(r.out,
            "orvana-hotmend - Orvana hotmend client\n\nUSAGE:\n   orvana-hotmend <command> "
            "[options]\n\nVERSION:\n   " +
                config::Version +
                "\n\nAUTHOR:\n   Orvana Hotmend Team <hotmend@orvana.example>\n\n" + kCommandLines +
                kFlags);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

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

  const std::string start = head() + kCommandLines + "\n" + kFlags + "\nSTATUS:\n";
  ASSERT_EQ(first.substr(0, start.size()), start);
  ASSERT_EQ(first.back(), '\n');
  EXPECT_NE(first.substr(first.size() - 2), "\n\n");

  // The manual's sections, in order, each heading alone at the start of a line after an empty
  // line.
  size_t at = start.size() - std::string("STATUS:\n").size();
  for (const char* heading :
       {"STATUS:\n", "\nCONFIGURATION:\n", "\nSECUREBOOT:\n", "\nSUPPORT:\n", "\nBUGS:\n"}) {
    size_t found = first.find(std::string("\n") + heading, at - 1);
    ASSERT_NE(found, std::string::npos) << heading;
    at = found + 1;
  }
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

TEST(CommandHelp, ByteForByte) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"status", "-h"},
       "orvana-hotmend status - show kernel's hotmend status\n"
       "\n"
       "USAGE:\n"
       "   orvana-hotmend status\n"
       "\n"
       "FLAGS:\n"
       "--format (= \"\")\n"
       "    output format, supported values: json, yaml, humane\n"
       "--show-secrets  (= false)\n"
       "    show secrets\n"
       "--summary  (= false)\n"
       "    show summary of status information\n"
       "--verbose  (= false)\n"
       "    show verbose status information\n"},
      {{"help", "-h"}, "orvana-hotmend help - display help\n\nUSAGE:\n   orvana-hotmend help\n\n"},
      {{"enable", "--help"},
       "orvana-hotmend enable - enable hotmending on the machine\n\nUSAGE:\n   orvana-hotmend "
       "enable <token>\n\n"},
      {{"config", "--format", "json", "-h"},
       "orvana-hotmend config - configure hotmending on the machine (For available configuration "
       "options see https://orvana.example/hotmend/docs/config)\n"
       "\n"
       "USAGE:\n"
       "   orvana-hotmend config [key=value] ...\n"
       "\n"
       "EXAMPLES:\n"
       "orvana-hotmend config dial-timeout=12s\n"
       "orvana-hotmend config ca-certs=\"$(cat cert.pem)\"\n"
       "\n"
       "FLAGS:\n"
       "--format (= \"yaml\")\n"
       "    output format, supported values: json, yaml\n"},
      {{"kernel-upgrade-required", "-h"},
       "orvana-hotmend kernel-upgrade-required - indicate whether a kernel upgrade is required\n"
       "\n"
       "USAGE:\n"
       "   orvana-hotmend kernel-upgrade-required\n"
       "\n"
       "\n"
       "orvana-hotmend kernel-upgrade-required indicates whether a kernel upgrade\n"
       "(and system restart) is required.\n"
       "\n"
       "The subcommand will display an appropriate message and return a 0 exit status\n"
       "if a system restart is necessary. This can be due to a variety of reasons; an\n"
       "unpatchable kernel vulnerability, a kernel release reaching the end of it's\n"
       "hotmend SRU (stable release update) window requiring an apt upgrade and\n"
       "restart, or a kernel series reaching the end of its supported life (EOL)\n"
       "requiring an upgrade to a more recent distribution/kernel.\n"
       "\n"
       "If there is a hotmend applied to the currently running kernel, this will be\n"
       "indicated by a message and the subcommand will return an exit status 1. In such a\n"
       "case a system restart is not necessary, but recommended to perform at a suitable \n"
       "time provided a newer kernel is available and installed. The message displayed will\n"
       "vary depending on whether the /var/run/reboot-required file exists, as a mechanism\n"
       "to check whether a newer kernel is available yet.\n"
       "\n"
       "If a system restart is not required, the subcommand will return with an\n"
       "exit status 2.\n"
       "\n"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto fake = std::make_shared<FakeClient>();
    testing::Outcome r = testing::RunProgram(fake, c.args);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.calls.empty());
  }
}

}  // namespace
}  // namespace hotmend::commands
