/*
 * Renders a daemon status record as a text report. The report is a fixed run of "label: value"
 * lines for the first kernel entry, optionally followed by tier, mode and machine lines. With
 * verbose it adds client details, the fix list, a notice about no available patches and a table of
 * blocked updates. Each string field from the record is escaped, so apart from the line feeds the
 * report writes itself, only those inside fix descriptions and the kernel-state message can end a
 * line. Flushing the table is the only failure path.
 */
#include "report/format.h"

#include <iterator>

#include <fmt/ranges.h>

#include "status/kernel_support.h"
#include "util/text.h"

namespace hotmend::report {

namespace {

// A default-constructed record stands in when no kernel is listed, so the kernel, check-in and
// patch-state values print empty. Being static, the reference returned stays valid after the call.
const status::KernelStatus& emptyKernel() {
  static const status::KernelStatus kernel;
  return kernel;
}

// Four spaces before every line of detail that holds something; detail ends with a line feed.
// Its line feeds are the daemon's own and stay; its other control characters are escaped.
void appendIndented(std::string& out, std::string_view detail) {
  // Cuts detail after each '\n', keeping the feed with its line; the last piece may have none. For
  // example, "a\n\n  b" gives "    a\n", then "\n" with no indent, then "      b".
  while (!detail.empty()) {
    size_t end = detail.find('\n');
    end = end == std::string_view::npos ? detail.size() : end + 1;
    std::string_view line = detail.substr(0, end);
    // A line holding only a feed gets no indent, so blank lines stay empty.
    if (line != "\n") out += "    ";
    AppendEscapedControls(out, line, LineFeeds::kKeep);
    detail.remove_prefix(end);
  }
}

// A field of the daemon on a line of its own: nothing in it may act on the terminal or start a
// line of the report.
std::string esc(std::string_view field) { return EscapeControls(field); }

void appendFixes(std::string& out, const std::vector<status::CVE>& fixes) {
  out += "fixes:\n";
  for (const status::CVE& fix : fixes) {
    out += "  * ";
    // Line feeds in the name are escaped as well, because the name has to stay on its bullet line.
    AppendEscapedControls(out, fix.Name, LineFeeds::kEscape);
    out += '\n';
    // The extra feed ends a description that has none of its own; a description that ends with
    // '\n' therefore leaves a blank line. The "BX bug:" text carries its own feed, so that branch
    // adds none.
    if (!fix.Description.empty()) {
      appendIndented(out, fix.Description);
      out += '\n';
    } else {
      appendIndented(out, fmt::format("BX bug: {}\n", esc(fix.Bug)));
    }
  }
}

Error appendBlockedUpdates(std::string& out, const std::vector<std::string>& blockingOptions,
                           const status::ExcludedCVEData& excluded) {
  out +=
      "\n"
      "[!] KERNEL PATCHES BLOCKED: SECURITY RISK DETECTED\n"
      "The latest patches for your kernel have been blocked by current configuration.\n"
      "An older patch has been installed instead.\n";
  std::vector<std::string> escaped;
  escaped.reserve(blockingOptions.size());
  // Each option is escaped before joining, so a line feed inside one cannot begin a line of the
  // report.
  for (const std::string& option : blockingOptions) escaped.push_back(esc(option));
  fmt::format_to(std::back_inserter(out),
                 "Run \"orvana-hotmend config\" and review the values for {} to check if they are "
                 "still relevant.\n",
                 fmt::join(escaped, " and "));
  fmt::format_to(std::back_inserter(out), "BLOCKED SECURITY UPDATES AS OF {}:\n",
                 excluded.RefreshTimestamp ? TimestampText(*excluded.RefreshTimestamp) : "unknown");

  // Rows are split into cells at tabs. The spaces around "Published" and around each timestamp
  // belong to the cell text, so they add to the column width.
  ColumnAligner table(&out);
  table.Write("CVE ID\t Published \tRelated QVR\n");
  if (excluded.CVEsByQVR) {
    for (const status::ExcludedCVEsByQVR& notice : *excluded.CVEsByQVR) {
      // A notice with no CVE list adds no rows; an empty list adds none either.
      if (!notice.CVEIDs) continue;
      // The timestamp and the escaped notice ID are computed once and shared by all rows of the
      // notice.
      const std::string published = notice.Timestamp ? TimestampText(*notice.Timestamp) : "unknown";
      const std::string noticeID = esc(notice.ID);
      for (const std::string& id : *notice.CVEIDs) {
        table.Write(fmt::format("{}\t {} \t{}\n", esc(id), published, noticeID));
      }
    }
  }
  // The empty row ends the table with a blank line.
  table.Write("\n");
  // The wrapped error makes FormatStatus fail as a whole, discarding the text built so far.
  if (Error err = table.Flush()) {
    return Wrapf(err, "failed to flush excluded CVEs table: {}", err);
  }
  return Error();
}

}  // namespace

// The record is taken by value because Tier is rewritten in place below; the caller's copy is
// untouched.
Result<std::string> FormatStatus(status::Status s, bool verbose) {
  // Only the first kernel entry is described; an absent or empty list falls back to emptyKernel.
  const status::KernelStatus& kernel =
      s.Kernels && !s.Kernels->empty() ? s.Kernels->front() : emptyKernel();
  const status::HotmendStatus& patch = kernel.Hotmend;
  // The clock is read once, so "last check" and "boot time" are relative to the same instant.
  const SystemTime now = clockNow();

  std::string out;
  out.reserve(1024);
  fmt::format_to(std::back_inserter(out), "last check: {}\n", RelativePhrase(s.LastCheck, now));
  const std::string kernelName = esc(kernel.Kernel);
  fmt::format_to(std::back_inserter(out), "kernel: {}\n", kernelName);
  const std::string_view checkIn = CheckStateWord(patch.CheckState);
  fmt::format_to(std::back_inserter(out), "server check-in: {}", esc(checkIn));
  // The test is made on the mapped word, so a raw state that is itself "failed" also shows the
  // info. The info is escaped and printed even when it is empty.
  if (checkIn == "failed") fmt::format_to(std::back_inserter(out), ": {}", esc(patch.CheckInfo));
  out += '\n';
  // The support message may be two lines by design; the kernel name in it may not.
  AppendEscapedControls(
      out,
      fmt::format("kernel state: {}\n",
                  status::ResolveToOrvanaMessage(kernel.Supported, kernel.SruDate, kernelName)),
      LineFeeds::kKeep);
  // An unknown patch state is shown under its own name, which is what comes back with the error.
  fmt::format_to(std::back_inserter(out), "patch state: {}\n",
                 esc(FormatPatchState(patch.PatchState, kernel.Kernel).first));
  if (!patch.Version.empty()) {
    fmt::format_to(std::back_inserter(out), "patch version: {}\n", esc(patch.Version));
  }
  if (!s.Tier.empty()) {
    // Escaping happens before the comparisons, and only the exact names "updates" and "proposed"
    // get a suffix; "Updates" does not.
    s.Tier = esc(s.Tier);
    if (s.Tier == "updates") {
      s.Tier += " (Free usage; This machine beta tests new patches.)";
    } else if (s.Tier == "proposed") {
      s.Tier += " (Experimental; This machine alpha tests new patches.)";
    }
    fmt::format_to(std::back_inserter(out), "tier: {}\n", s.Tier);
  }
  if (!s.Mode.empty()) fmt::format_to(std::back_inserter(out), "client mode: {}\n", esc(s.Mode));
  if (!s.MachineId.empty()) {
    fmt::format_to(std::back_inserter(out), "machine id: {}\n", esc(s.MachineId));
  }
  if (!s.MachineToken.empty()) {
    fmt::format_to(std::back_inserter(out), "machine token: {}\n", esc(s.MachineToken));
  }
  // Fixes, notices and the blocked section appear only in the verbose report.
  if (!verbose) return out;

  // The four verbose lines are written even when their values are empty.
  fmt::format_to(std::back_inserter(out), "client version: {}\n", esc(s.ClientVersion));
  fmt::format_to(std::back_inserter(out), "architecture: {}\n", esc(s.Architecture));
  fmt::format_to(std::back_inserter(out), "cpu model: {}\n", esc(s.CpuModel));
  fmt::format_to(std::back_inserter(out), "boot time: {}\n", RelativePhrase(s.BootTime, now));
  if (patch.Fixes && !patch.Fixes->empty()) appendFixes(out, *patch.Fixes);
  // An empty but present list of blocking options also suppresses the notice, as does any patch
  // version.
  if (!s.BlockingOptions && (s.UsingPatchDelay || s.UsingCutoffDate) && patch.Version.empty()) {
    out +=
        "There are currently no patches available for your kernel. This might be due to your "
        "patch delay and cutoff date configurations. Run \"orvana-hotmend config\" and review the "
        "values for patch-delay and cutoff-date\n";
  }
  // The section needs both parts present; an empty list of options still prints it, with an empty
  // phrase of options.
  if (s.ExcludedCVEs && s.BlockingOptions) {
    if (Error err = appendBlockedUpdates(out, *s.BlockingOptions, *s.ExcludedCVEs)) {
      return Fail(err);
    }
  }
  return out;
}

}  // namespace hotmend::report
