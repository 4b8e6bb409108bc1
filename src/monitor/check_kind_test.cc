/*
 * Checks CheckKindOf and CheckKindName together: each known state maps to its kind, while a state
 * outside the set, the empty string, another case or a trailing space reads as unknown.
 */
#include "monitor/check_kind.h"

#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace hotmend::monitor {
namespace {

TEST(CheckKindTest, EachStateAndNamesOutsideTheSet) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"checked", "good"},          {"needs-check", "good"}, {"check-failed", "failed"},
      {"pending", "unknown"},       {"", "unknown"},         {"Checked", "unknown"},
      {"check-failed ", "unknown"},
  };
  for (auto [state, kind] : cases) {
    EXPECT_EQ(CheckKindName(CheckKindOf(state)), kind) << '"' << state << '"';
  }
}

}  // namespace
}  // namespace hotmend::monitor
