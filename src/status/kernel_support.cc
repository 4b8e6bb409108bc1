#include "status/kernel_support.h"

namespace hotmend::status {

std::optional<std::string_view> KernelSeries(std::string_view) { return std::nullopt; }
std::string ResolveToOrvanaMessage(std::string_view, std::string_view, std::string_view) {
  return "";
}

}  // namespace hotmend::status
