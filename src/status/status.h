// The machine status record that the daemon sends, field by field in declared order (which is
// also the key order of every JSON and YAML output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status/time_point.h"
#include "util/error.h"

namespace hotmend::status {

// A list that remembers whether it was ever set: std::nullopt for a missing key or JSON null,
// an empty vector for [], entries otherwise.
template <class T>
using OptionalList = std::optional<std::vector<T>>;

// Set of patch conditions; see patch_flags.h.
using PatchFlags = uint16_t;

// Time since boot in whole seconds.
struct Uptime {
  int64_t seconds = 0;

  // JSON: a string of the decimal count, "3661" with its quotes.
  std::string MarshalJSON() const;
  // Reads a JSON string (quotes included) holding a base-10 signed 64-bit count, optionally
  // signed; anything else, null included, is an error and leaves the value unchanged.
  Error UnmarshalJSON(std::string_view json);
  // YAML: duration text such as 0s, 59s, 1m0s, 1h1m1s, 24h0m0s, -1m0s.
  std::string MarshalYAML() const;
  // Reads a signed duration of numbers with optional fractions and units (h, m, s, ms, us, µs,
  // ns), or a bare 0, cut toward zero to whole seconds.
  Error UnmarshalYAML(std::string_view text);

  friend bool operator==(const Uptime&, const Uptime&) = default;
};

// One fix carried by a patch.
struct CVE {
  std::string Name;
  std::string Description;
  std::string Bug;
  bool Patched = false;
  friend bool operator==(const CVE&, const CVE&) = default;
};

// The fixes of a patch, in order.
using Slice = OptionalList<CVE>;

// The fixes text of the YAML form: one "* NAME[ BX: #bug][ (unpatched)]" piece per entry, each
// followed by its indented description, joined by line breaks; empty for no entries.
std::string FixesText(const Slice& fixes);
// How many entries are patched.
size_t NumPatched(const Slice& fixes);

struct HotmendStatus {
  std::string CheckState;
  std::string CheckInfo;
  std::string PatchState;
  std::string Version;
  Slice Fixes;
  PatchFlags patchFlags = 0;  // never written or read
  friend bool operator==(const HotmendStatus&, const HotmendStatus&) = default;
};

struct KernelStatus {
  std::string Kernel;
  bool Running = false;
  HotmendStatus Hotmend;
  std::string Supported;
  std::string SruDate;
  friend bool operator==(const KernelStatus&, const KernelStatus&) = default;
};

struct ExcludedCVEsByQVR {
  OptionalList<std::string> CVEIDs;
  std::string ID;
  std::optional<TimePoint> Timestamp;
  friend bool operator==(const ExcludedCVEsByQVR&, const ExcludedCVEsByQVR&) = default;
};

struct ExcludedCVEData {
  std::optional<TimePoint> RefreshTimestamp;
  OptionalList<ExcludedCVEsByQVR> CVEsByQVR;
  friend bool operator==(const ExcludedCVEData&, const ExcludedCVEData&) = default;
};

// One fixed CVE; written as its ID alone when compact is set.
struct FixedCVEData {
  std::string ID;
  std::string Published;
  std::string Modified;
  OptionalList<std::string> RelatedTKAs;
  bool compact = false;  // never written or read

  void SetCompact(bool flag) { compact = flag; }
  friend bool operator==(const FixedCVEData&, const FixedCVEData&) = default;
};

struct KernelPackageFixedCVEs {
  std::string Package;
  OptionalList<FixedCVEData> FixedCVEs;
  friend bool operator==(const KernelPackageFixedCVEs&, const KernelPackageFixedCVEs&) = default;
};

struct FixedCVEsInfo {
  std::string Timestamp;
  OptionalList<KernelPackageFixedCVEs> KernelPackageFixes;
  OptionalList<std::string> InstalledKernels;
  OptionalList<std::string> PatchedCVEs;
  std::string Digest;
  friend bool operator==(const FixedCVEsInfo&, const FixedCVEsInfo&) = default;
};

struct Status {
  std::string ClientVersion;
  std::string MachineId;
  std::string MachineToken;
  std::string Architecture;
  std::string CpuModel;
  TimePoint LastCheck;
  TimePoint BootTime;
  TimePoint ApplyTime;  // never written or read
  status::Uptime Uptime;
  std::string Hostname;
  OptionalList<KernelStatus> Kernels;
  std::string Tier;
  std::string Mode;
  std::optional<ExcludedCVEData> ExcludedCVEs;
  FixedCVEsInfo FixedCVEs;
  OptionalList<std::string> BlockingOptions;
  bool UsingPatchDelay = false;
  bool UsingCutoffDate = false;
  // Kernel entries after the kept ones that a decode counted and did not keep (Keep in
  // decode.h); never written or read.
  size_t droppedKernels = 0;
  friend bool operator==(const Status&, const Status&) = default;
};

// How many kernel entries the daemon sent, kept or not.
inline size_t KernelCount(const Status& s) {
  return s.Kernels ? s.Kernels->size() + s.droppedKernels : 0;
}

}  // namespace hotmend::status
