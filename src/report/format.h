// The human-readable reports of the status presentation: the wording of patch states, the status
// report and the refresh report. Pure text work; the only outside input is hotmend::clockNow().
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "report/aligner.h"
#include "report/states.h"
#include "report/time_text.h"
#include "status/status.h"
#include "util/error.h"

namespace hotmend::report {

// The status report for people on a terminal, built from the first kernel entry. verbose adds the
// client details, the fixes, and the notices about held-back patches. Takes the record by value:
// callers move it in. A record without kernel entries is reported as if its one entry were empty.
// Fails only if the withheld-CVE table cannot be flushed.
Result<std::string> FormatStatus(status::Status s, bool verbose);

// The short report after a refresh: whether a new patch version was applied, and the resulting
// kernel, patch state and version. Fails with FormatPatchState's error when the new patch state
// is not a known one, and when the new record has no kernel entry. A missing old entry counts as
// one without a patch version.
Result<std::string> FormatRefresh(const status::Status& oldStatus, const status::Status& newStatus);

}  // namespace hotmend::report
