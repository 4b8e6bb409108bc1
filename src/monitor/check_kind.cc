#include "monitor/check_kind.h"

#include "report/states.h"

namespace hotmend::monitor {

std::string_view CheckKindName(CheckKind kind) {
  switch (kind) {
    case CheckKind::good:
      return "good";
    case CheckKind::failed:
      return "failed";
    case CheckKind::unknown:
      break;
  }
  return "unknown";
}

CheckKind CheckKindOf(std::string_view checkState) {
  if (checkState == "check-failed") return CheckKind::failed;
  // Every other state the report words is a check-in made or due.
  if (report::checkState.contains(checkState)) return CheckKind::good;
  return CheckKind::unknown;
}

}  // namespace hotmend::monitor
