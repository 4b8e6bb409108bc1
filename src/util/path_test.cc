/*
 * Table test of JoinPath covering plain joins, empty sides, doubled slashes, "." and every ".."
 * rule.
 */
#include "util/path.h"

#include <gtest/gtest.h>

namespace hotmend {
namespace {

TEST(JoinPath, JoinsAndCleans) {
  struct Case {
    std::string dir, name, want;
  };
  // Whether the result is rooted comes from the joined text's first character, so in the last case
  // the name's leading slash after "x/" stays inside a relative path.
  const Case cases[] = {
      {"/run/x", "a.sock", "/run/x/a.sock"},
      {"", "a.sock", "a.sock"},
      {"/run/x", "", "/run/x"},
      {"", "", ""},
      {"/run//x/./", "a", "/run/x/a"},
      {"a/../b", "c", "b/c"},
      {"a/..", "c", "c"},
      {"a", "..", "."},
      {"/../x/..", "c", "/c"},
      {"/", "..", "/"},
      {"../../d", "c", "../../d/c"},
      {"a/../..", "c", "../c"},
      {"/", "c", "/c"},
      {"//", "", "/"},
      {"x/", "/y/", "x/y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
  }
}

}  // namespace
}  // namespace hotmend
