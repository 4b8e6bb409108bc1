// Paths as texts.
#pragma once

#include <string>
#include <string_view>

namespace hotmend {

// The path dir/name in clean form: no doubled separators, no "." and no resolvable ".."
// components (".." at the root stays at the root). An empty dir or name is skipped; both empty
// give "", and a relative path of which nothing is left gives ".".
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace hotmend
