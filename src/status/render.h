// The record's structured renderings: YAML or JSON at four levels of detail.
#pragma once

#include <string>
#include <string_view>

#include "status/status.h"
#include "util/error.h"

namespace hotmend::status {

// The record of the quiet level.
struct basicStatus {
  std::string Kernel;
  bool FullyPatched = false;
  std::string Version;
};

// Every rendering takes the format "" or "yaml" (YAML), "json" (JSON indented by two spaces, no
// line break at the end); any other name fails with "unsupported format %q". Each works on a copy.

// Kernel, FullyPatched and Version of the first kernel entry; fails on a record without kernels.
Result<std::string> RenderQuiet(const Status& s, std::string_view format);
// The record without its machine token, with fix descriptions emptied and fixed CVEs compact.
Result<std::string> Render(const Status& s, std::string_view format);
// The record without its machine token.
Result<std::string> RenderVerbose(const Status& s, std::string_view format);
// The whole record.
Result<std::string> RenderSecrets(const Status& s, std::string_view format);

// The one place where a format name becomes output.
Result<std::string> marshal(const Status& s, std::string_view format);
Result<std::string> marshal(const basicStatus& s, std::string_view format);

// The record as JSON exactly as given (token included): the daemon's own form, which
// DecodeStatus reads back to the same record (apart from fields that are never written).
std::string MarshalJSON(const Status& s);

}  // namespace hotmend::status
