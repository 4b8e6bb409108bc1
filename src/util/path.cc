/*
 * Joins two path texts and cleans the result without consulting the file system. It splits on '/',
 * drops empty and "." parts, and cancels ".." against the part before it.
 */
#include "util/path.h"

#include <vector>

namespace hotmend {

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined;
  if (dir.empty()) {
    joined = name;
  } else if (name.empty()) {
    joined = dir;
  } else {
    joined.reserve(dir.size() + 1 + name.size());
    joined.append(dir).append("/").append(name);
  }
  if (joined.empty()) return joined;

  const bool rooted = joined[0] == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels only a real name. After another ".." or at the start of a relative path it
      // is kept, so "a/../.." + "c" gives "../c".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      // At the root, ".." stays at the root.
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  // A relative path that cancels out, such as "a" joined with "..", gives "." rather than "".
  if (out.empty()) out = ".";
  return out;
}

}  // namespace hotmend
