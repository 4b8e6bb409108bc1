// Reading the status record from the daemon's JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "status/status.h"
#include "util/error.h"

namespace hotmend::status {

// Decodes a whole record. Keys match fields exactly, otherwise regardless of letter case; of
// several keys for one field the last one wins; unknown keys are ignored. Invalid UTF-8 inside
// texts, and an escaped lone surrogate, becomes U+FFFD. Malformed JSON, a value of the wrong type
// (the error names the field), an unreadable uptime or time point, or nesting deeper than
// kMaxJSONDepth fail the whole decode.
Result<Status> DecodeStatus(std::string_view json);

// What a decode keeps of the record. Every part is read and checked against its types all the
// same, so a record fails with the same error whatever is kept; a part not kept is left empty.
struct Keep {
  bool fixedCVEs = true;       // FixedCVEs
  bool excludedCVEs = true;    // ExcludedCVEs
  bool fixes = true;           // the fixes of each kernel entry kept
  bool laterKernels = true;    // kernel entries after the first; when false they are counted in
                               // Status::droppedKernels, not stored, so that a record of millions
                               // of entries costs no more than its text
  bool runningKernel = false;  // with laterKernels false: the first later entry whose Running is
                               // set is kept too, after the first (the one the monitor reads)
};

// The whole record.
inline constexpr Keep kKeepAll{};
// What the status report shows: the first kernel entry and, in detail, its fixes and the withheld
// CVEs; never the fixed CVEs.
constexpr Keep KeepForReport(bool verbose) { return {false, verbose, verbose, false}; }
// The first kernel entry without its fixes: all that the refresh report and the kernel-upgrade
// check read.
inline constexpr Keep kKeepFirstKernel{false, false, false, false};
// What the monitor reads: the machine's kernel entry (the first running one, else the first), its
// fixes and the withheld CVEs; never the fixed CVEs.
inline constexpr Keep kKeepMachineKernel{false, true, true, false, true};

// DecodeStatus reading the text in the buffer given, which it overwrites (spares a copy of a large
// answer), and keeping only what keep says: the same errors, a smaller record.
Result<Status> DecodeStatusPart(std::string& json, const Keep& keep);

// The two status documents of a refresh answer, cut at "---" where it stands outside every JSON
// string; after is absent when there is no such separator. Anything after a second separator is
// dropped.
struct RefreshPieces {
  std::string_view before;
  std::optional<std::string_view> after;
};
RefreshPieces splitRefreshAnswer(std::string_view body);

// The two records of a refresh answer, decoded inside body, which it overwrites, keeping what keep
// says. The same records and errors as decoding the two pieces that splitRefreshAnswer cuts,
// except where a document's JSON breaks off right at a separator: that error names the hyphen the
// reader met. The reader finds where the first document ends, so the answer is not searched for
// the separator beforehand (unless it holds a NUL byte, which would end the reader's text early).
Result<std::pair<Status, Status>> decodeRefreshAnswer(std::string& body,
                                                      const Keep& keep = kKeepAll);

inline constexpr int kMaxJSONDepth = 10000;

}  // namespace hotmend::status
