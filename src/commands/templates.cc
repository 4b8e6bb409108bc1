/*
 * Renders the tool's help and welcome texts from the command set's usage data. titleLine and
 * commandLines are shared by the short and the long template. The short one adds a USAGE section
 * and puts FLAGS directly after the commands. The long one spaces FLAGS out and appends the manual
 * that manualText formats with the server, documentation, support and bug addresses from texts.h.
 * Every function builds and returns a whole string, and none keeps state between calls.
 */
#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/texts.h"

namespace hotmend::commands {
namespace {

// Without a description the title is the bare name; name "tool" with description "does x" gives
// "tool - does x\n".
std::string titleLine(const cli::usageData& d) {
  return d.Description.empty() ? d.Name + "\n" : d.Name + " - " + d.Description + "\n";
}

// One indented line per subcommand, in the order the usage data lists them. An empty list yields
// the empty string and leaves the COMMANDS heading with no entries under it.
std::string commandLines(const cli::usageData& d) {
  std::string out;
  for (const cli::usageSubCommand& c : d.Commands)
    out += "   " + c.Name + " - " + c.Description + "\n";
  return out;
}

// The manual of the long help, after the flag summary.
std::string manualText() {
  // The named fields {remote}, {docs}, {support} and {bugs} are filled by fmt::arg, and {remote}
  // appears twice with the same text both times. Any literal brace added to this text must be
  // written doubled, because fmt reads a single brace as the start of a field.
  return fmt::format(
      "STATUS:\n"
      "       By default the status command shows the patch state of the running kernel\n"
      "       and how the last server check-in went; flags show more:\n"
      "\n"
      "       orvana-hotmend status\n"
      "            last check: 15 minutes ago\n"
      "            kernel: 5.15.0-91-generic\n"
      "            server check-in: succeeded\n"
      "            patch state: \u2713 all applicable hotmend kernel modules applied\n"
      "            patch version: 63.1\n"
      "\n"
      "       orvana-hotmend status --show-secrets adds:\n"
      "            machine-id: 3f2c6a9e1b7d4c08a5e2f6b1d9c3e7a4\n"
      "            machine-token: 9b1e4d7a2c6f08e3b5a1d4c7e9f2a6b0\n"
      "\n"
      "       orvana-hotmend status --verbose\n"
      "            last check: 15 minutes ago\n"
      "            kernel: 5.15.0-91-generic\n"
      "            server check-in: succeeded\n"
      "            patch state: \u2713 all applicable hotmend kernel modules applied\n"
      "            patch version: 63.1\n"
      "            client version: v11.0.2\n"
      "            architecture: x86_64\n"
      "            cpu model: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n"
      "            boot time: 3 days ago\n"
      "            fixes:\n"
      "\t * CVE-YYYY-XXXX\n"
      "\t   description of the first fix\n"
      "\t .\n"
      "\t .\n"
      "\t .\n"
      "\t * CVE-YYYY-XXXX\n"
      "\t   description of the last fix\n"
      "\n"
      "       For basic output:\n"
      "            last check: when the daemon last checked for new hotmends\n"
      "            kernel: the version of the running kernel\n"
      "            patch state: what became of the hotmend for the running kernel\n"
      "\t    patch version: the version of the hotmend applied to the running kernel\n"
      "\t    server check-in: whether the last check-in with the server succeeded\n"
      "\n"
      "       For complete output:\n"
      "            client version: the version of this client\n"
      "            machine id: the identifier of this machine in the service\n"
      "            machine token: the token that attaches this machine to the service\n"
      "            architecture: the processor architecture of the machine\n"
      "            cpu model: the processor model of the machine\n"
      "            boot time: when the machine was last started\n"
      "            fixes: a list of CVEs and bug-tracker references explaining what was\n"
      "            fixed in the hotmend revision\n"
      "\n"
      "\tStatus output can be formatted as YAML or JSON with the \"--format\" flag.\n"
      "\tWhen output is redirected to a file, status prints YAML by default.\n"
      "\n"
      "CONFIGURATION:\n"
      "       The daemon can be configured with this command-line tool:\n"
      "\n"
      "           # Change one or more settings:\n"
      "           sudo orvana-hotmend config http-proxy=\"http://proxy.example:3128\" "
      "https-proxy=\"http://proxy.example:3128\" remote-server={remote}\n"
      "\n"
      "           # Clear a setting:\n"
      "           sudo orvana-hotmend config remote-server=\n"
      "\n"
      "           # Change a setting to a long multi-line value read from standard input:\n"
      "           sudo orvana-hotmend config ca-certs=@stdin < ca-chain.pem\n"
      "\n"
      "           # Show the current configuration:\n"
      "           orvana-hotmend config\n"
      "\n"
      "       Settings are as follows:\n"
      "            http-proxy=HTTP_PROXY           proxy for HTTP connections\n"
      "            https-proxy=HTTPS_PROXY         proxy for HTTPS connections\n"
      "            no-proxy=NO_PROXY               hosts that are reached without a proxy\n"
      "            remote-server={remote}  the server the daemon works with\n"
      "            ca-certs=                       certificates the daemon trusts; may be a\n"
      "                                            multi-line chain, typically given with "
      "\"@stdin\"\n"
      "            dial-timeout=12s                Timeout for opening TCP connections; allowed "
      "units are s, m and h\n"
      "            check-interval=90               minutes (default: 60, min: 60) (<=0 means "
      "disable auto refresh)\n"
      "            log-level=warning               One of \"debug\", \"info\", \"notice\", "
      "\"warning\", \"error\" (default: \"warning\")\n"
      "            cutoff-date=                    RFC3339 date\n"
      "            patch-delay=0s                  Delay before applying new patches; allowed "
      "units are s, m, h, d, w\n"
      "\n"
      "       The proxy settings override anything in /etc/environment. A setting is\n"
      "       cleared by giving it an empty value, as in remote-server= with nothing after\n"
      "       the \"=\".\n"
      "\n"
      "       The daemon can also be configured through its file\n"
      "       /var/quib/orvana-hotmend/common/config, which is YAML. Changes to the file\n"
      "       take effect only after the daemon is restarted.\n"
      "\n"
      "SECUREBOOT:\n"
      "       With secure boot, the service's public keys must be imported into the\n"
      "       machine-owner key list before its kernel modules can be loaded:\n"
      "\n"
      "            sudo mokutil --import "
      "/quib/orvana-hotmend/current/keys/hotmend_kmod_signing_2016.x509\n"
      "            sudo mokutil --import "
      "/quib/orvana-hotmend/current/keys/hotmend_kmod_signing_2025.x509\n"
      "\n"
      "       Enter a password if you are asked for one, then reboot the machine. The\n"
      "       firmware guides you through enrolling the keys; after that the signatures\n"
      "       of the modules can be verified.\n"
      "\n"
      "SUPPORT:\n"
      "       The documentation of the service is at {docs}\n"
      "       Paying subscribers may file support tickets at {support}\n"
      "\n"
      "BUGS:\n"
      "       Please file bugs at {bugs}\n",
      fmt::arg("remote", texts::kRemoteServer), fmt::arg("docs", texts::kDocsURL),
      fmt::arg("support", texts::kSupportURL), fmt::arg("bugs", texts::kBugsURL));
}

}  // namespace

// The three {} fields are positional and are taken in argument order: the enable-docs address,
// then the subscription name, then the command that enables it. Reordering the arguments swaps the
// texts in the output.
std::string welcomeText() {
  return fmt::format(
      "Welcome to Orvana Hotmend!\n"
      "\n"
      "In order to get started please follow the instruction at the link below:\n"
      "\t\t{}\n"
      "\n"
      "Alternatively, if you already have {} set up, simply run:\n"
      "\t\t{}\n"
      "\n"
      "After enabling, show kernel's hotmend status:\n"
      "       orvana-hotmend status\n"
      "\n"
      "To force an immediate hotmend (if any is available):\n"
      "       orvana-hotmend refresh\n"
      "\n"
      "To enable HTTPS only patch downloads:\n"
      "\t   orvana-hotmend config tls-patch-download=true\n"
      "\n"
      "For help:\n"
      "       orvana-hotmend help\n",
      texts::kEnableDocsURL, texts::kSubscriptionName, texts::kSubscriptionEnableCommand);
}

// The short help starts with a USAGE line built from the set's name, which the long help has no
// counterpart for.
std::string shortHelpTemplate(const cli::usageData& d) {
  std::string out = titleLine(d);
  out += "\nUSAGE:\n   " + d.Name + " <command> [options]\n";
  out += "\nVERSION:\n   " + d.Version + "\n";
  out += "\nAUTHOR:\n   " + d.Author + "\n";
  out += "\nCOMMANDS:\n" + commandLines(d);
  // The summary is trimmed: the final newline ends its last line.
  if (!d.GlobalOptions.empty()) out += "FLAGS:\n   " + d.GlobalOptions;
  // Ends the text with a blank line whether or not flags are shown. Without flags, the command
  // lines end in "desc\n" and this adds "\n"; with flags, the trimmed summary's own newline comes
  // first.
  out += "\n";
  return out;
}

// The long help has a blank line before FLAGS and adds a newline after GlobalOptions. It then
// appends a blank line and the whole manual.
std::string orvanaHotmendHelpTemplate(const cli::usageData& d) {
  std::string out = titleLine(d);
  out += "\nVERSION:\n   " + d.Version + "\n";
  out += "\nAUTHOR:\n   " + d.Author + "\n";
  out += "\nCOMMANDS:\n" + commandLines(d);
  // Skipped when there are no global options, so no empty FLAGS heading is printed.
  if (!d.GlobalOptions.empty()) out += "\nFLAGS:\n   " + d.GlobalOptions + "\n";
  out += "\n" + manualText();
  return out;
}

}  // namespace hotmend::commands
