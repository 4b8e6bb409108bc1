// Replacing a textfile of the collector so that a reader sees the old file or the new one, whole.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace hotmend::monitor {

// Writes data to a temporary file beside path (whose name does not end in ".prom", so that the
// collector never reads it), syncs it, gives it mode 0644 and renames it over path, then syncs the
// folder. On any failure the temporary is removed and path is left as it was.
Error ReplaceFile(const std::string& path, std::string_view data);

}  // namespace hotmend::monitor
