#include "status/status.h"

namespace hotmend::status {

std::string Uptime::MarshalJSON() const { return "\"0\""; }
Error Uptime::UnmarshalJSON(std::string_view) { return Error("not built yet"); }
std::string Uptime::MarshalYAML() const { return "0s"; }
Error Uptime::UnmarshalYAML(std::string_view) { return Error("not built yet"); }
std::string FixesText(const Slice&) { return ""; }
size_t NumPatched(const Slice&) { return 0; }

}  // namespace hotmend::status
