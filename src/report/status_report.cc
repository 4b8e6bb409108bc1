#include "report/format.h"

#include <iterator>

#include <fmt/ranges.h>

#include "status/kernel_support.h"

namespace hotmend::report {

namespace {

const status::KernelStatus& emptyKernel() {
  static const status::KernelStatus kernel;
  return kernel;
}

// Four spaces before every line of detail that holds something; detail ends with a line feed.
void appendIndented(std::string& out, std::string_view detail) {
  while (!detail.empty()) {
    size_t end = detail.find('\n');
    end = end == std::string_view::npos ? detail.size() : end + 1;
    std::string_view line = detail.substr(0, end);
    if (line != "\n") out += "    ";
    out += line;
    detail.remove_prefix(end);
  }
}

void appendFixes(std::string& out, const std::vector<status::CVE>& fixes) {
  out += "fixes:\n";
  for (const status::CVE& fix : fixes) {
    out += "  * ";
    out += fix.Name;
    out += '\n';
    if (!fix.Description.empty()) {
      appendIndented(out, fix.Description);
      out += '\n';
    } else {
      appendIndented(out, fmt::format("BX bug: {}\n", fix.Bug));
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
  fmt::format_to(std::back_inserter(out),
                 "Run \"orvana-hotmend config\" and review the values for {} to check if they are "
                 "still relevant.\n",
                 fmt::join(blockingOptions, " and "));
  fmt::format_to(std::back_inserter(out), "BLOCKED SECURITY UPDATES AS OF {}:\n",
                 excluded.RefreshTimestamp ? TimestampText(*excluded.RefreshTimestamp) : "unknown");

  ColumnAligner table(&out);
  table.Write("CVE ID\t Published \tRelated QVR\n");
  if (excluded.CVEsByQVR) {
    for (const status::ExcludedCVEsByQVR& notice : *excluded.CVEsByQVR) {
      if (!notice.CVEIDs) continue;
      const std::string published = notice.Timestamp ? TimestampText(*notice.Timestamp) : "unknown";
      for (const std::string& id : *notice.CVEIDs) {
        table.Write(fmt::format("{}\t {} \t{}\n", id, published, notice.ID));
      }
    }
  }
  table.Write("\n");
  if (Error err = table.Flush()) {
    return Wrapf(err, "failed to flush excluded CVEs table: {}", err);
  }
  return Error();
}

}  // namespace

Result<std::string> FormatStatus(status::Status s, bool verbose) {
  const status::KernelStatus& kernel =
      s.Kernels && !s.Kernels->empty() ? s.Kernels->front() : emptyKernel();
  const status::HotmendStatus& patch = kernel.Hotmend;
  const SystemTime now = clockNow();

  std::string out;
  out.reserve(1024);
  fmt::format_to(std::back_inserter(out), "last check: {}\n", RelativePhrase(s.LastCheck, now));
  fmt::format_to(std::back_inserter(out), "kernel: {}\n", kernel.Kernel);
  const std::string_view checkIn = CheckStateWord(patch.CheckState);
  fmt::format_to(std::back_inserter(out), "server check-in: {}", checkIn);
  if (checkIn == "failed") fmt::format_to(std::back_inserter(out), ": {}", patch.CheckInfo);
  out += '\n';
  fmt::format_to(std::back_inserter(out), "kernel state: {}\n",
                 status::ResolveToOrvanaMessage(kernel.Supported, kernel.SruDate, kernel.Kernel));
  // An unknown patch state is shown under its own name, which is what comes back with the error.
  fmt::format_to(std::back_inserter(out), "patch state: {}\n",
                 FormatPatchState(patch.PatchState, kernel.Kernel).first);
  if (!patch.Version.empty()) {
    fmt::format_to(std::back_inserter(out), "patch version: {}\n", patch.Version);
  }
  if (!s.Tier.empty()) {
    if (s.Tier == "updates") {
      s.Tier += " (Free usage; This machine beta tests new patches.)";
    } else if (s.Tier == "proposed") {
      s.Tier += " (Experimental; This machine alpha tests new patches.)";
    }
    fmt::format_to(std::back_inserter(out), "tier: {}\n", s.Tier);
  }
  if (!s.Mode.empty()) fmt::format_to(std::back_inserter(out), "client mode: {}\n", s.Mode);
  if (!s.MachineId.empty()) {
    fmt::format_to(std::back_inserter(out), "machine id: {}\n", s.MachineId);
  }
  if (!s.MachineToken.empty()) {
    fmt::format_to(std::back_inserter(out), "machine token: {}\n", s.MachineToken);
  }
  if (!verbose) return out;

  fmt::format_to(std::back_inserter(out), "client version: {}\n", s.ClientVersion);
  fmt::format_to(std::back_inserter(out), "architecture: {}\n", s.Architecture);
  fmt::format_to(std::back_inserter(out), "cpu model: {}\n", s.CpuModel);
  fmt::format_to(std::back_inserter(out), "boot time: {}\n", RelativePhrase(s.BootTime, now));
  if (patch.Fixes && !patch.Fixes->empty()) appendFixes(out, *patch.Fixes);
  if (!s.BlockingOptions && (s.UsingPatchDelay || s.UsingCutoffDate) && patch.Version.empty()) {
    out +=
        "There are currently no patches available for your kernel. This might be due to your "
        "patch delay and cutoff date configurations. Run \"orvana-hotmend config\" and review the "
        "values for patch-delay and cutoff-date\n";
  }
  if (s.ExcludedCVEs && s.BlockingOptions) {
    if (Error err = appendBlockedUpdates(out, *s.BlockingOptions, *s.ExcludedCVEs)) {
      return Fail(err);
    }
  }
  return out;
}

}  // namespace hotmend::report
