/*
 * Decides whether root may use a daemon data folder and the socket inside it. CheckDataFolder
 * stats the folder and then the socket, and turns the first ownership or write-permission problem
 * it finds into an Error carrying UntrustedFolder, naming the owner through DescribeUser. SudoUser
 * supplies the one non-root owner that may be accepted, read from SUDO_UID. DescribeUser scans
 * /etc/passwd by hand and falls back to the bare uid. Paths that do not exist pass.
 */
#include "client/folder.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "util/file.h"

namespace hotmend::client {

namespace {

// Root (uid 0) is always accepted; with ownUser unset, only root passes.
bool ownedByUs(uid_t owner, std::optional<uid_t> ownUser) {
  return owner == 0 || (ownUser && owner == *ownUser);
}

// Non-empty advice follows a "; ", as in "... (mode 0755); set QUIB_DATA"; empty advice leaves the
// text as it is.
Error untrusted(std::string text, std::string_view advice) {
  if (!advice.empty()) text = fmt::format("{}; {}", text, advice);
  return Error(std::move(text), std::make_shared<const UntrustedFolder>());
}

}  // namespace

std::optional<uid_t> SudoUser() {
  const char* value = std::getenv("SUDO_UID");
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string_view text = value;
  uid_t uid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  // The end check rejects trailing junk such as "10x", and from_chars into an unsigned type
  // rejects "-1"; "0" yields root's uid 0.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return uid;
}

std::string DescribeUser(uid_t uid) {
  // Read by hand: a static program cannot load the system's user databases.
  Result<std::string> passwd = ReadPath("/etc/passwd", 16 << 20);
  if (passwd) {
    std::string_view rest = *passwd;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // A last line without a newline is still examined: npos empties rest only after this line is
      // taken.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // name:password:uid:...
      size_t c1 = line.find(':');
      // Lines with no colon or an empty name are skipped.
      if (c1 == std::string_view::npos || c1 == 0) continue;
      size_t c2 = line.find(':', c1 + 1);
      if (c2 == std::string_view::npos) continue;
      size_t c3 = line.find(':', c2 + 1);
      // The uid lies between the second and third colons; with no third colon the field is empty,
      // and the check below skips the line.
      std::string_view field = line.substr(c2 + 1, c3 == std::string_view::npos ? 0 : c3 - c2 - 1);
      uid_t found = 0;
      auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), found);
      if (field.empty() || ec != std::errc() || p != field.data() + field.size()) continue;
      // The first matching line wins, e.g. "nobody:x:65534:..." for uid 65534 gives "nobody (uid
      // 65534)".
      if (found == uid) return fmt::format("{} (uid {})", line.substr(0, c1), uid);
    }
  }
  // An unreadable file or no match gives, e.g., "uid 4242".
  return fmt::format("uid {}", uid);
}

Error CheckDataFolder(const std::string& dir, const std::string& socket,
                      std::optional<uid_t> ownUser, std::string_view advice) {
  const std::string folder = dir.empty() ? "." : dir;
  struct stat st;
  // stat follows symlinks, so a link is judged by its target; a folder that cannot be stat'ed,
  // such as a missing one, skips these checks.
  if (::stat(folder.c_str(), &st) == 0) {
    // The setuid, setgid and sticky bits are kept so that /tmp reports as 1777.
    const unsigned mode = st.st_mode & 07777;
    if (!ownedByUs(st.st_uid, ownUser)) {
      return untrusted(fmt::format("refusing the daemon's data folder {} as root: it belongs to {} "
                                   "(mode {:04o})",
                                   folder, DescribeUser(st.st_uid), mode),
                       advice);
    }
    // World-writable is refused even with the sticky bit set; group-writable passes only when the
    // group is root (gid 0).
    if ((mode & S_IWOTH) != 0 || ((mode & S_IWGRP) != 0 && st.st_gid != 0)) {
      return untrusted(fmt::format("refusing the daemon's data folder {} as root: others can write "
                                   "to it (owner {}, mode {:04o})",
                                   folder, DescribeUser(st.st_uid), mode),
                       advice);
    }
  }
  // The socket is judged by its owner alone, not its mode; an empty socket path skips this check.
  if (!socket.empty() && ::stat(socket.c_str(), &st) == 0 && !ownedByUs(st.st_uid, ownUser)) {
    return untrusted(fmt::format("refusing the socket {} as root: it belongs to {}", socket,
                                 DescribeUser(st.st_uid)),
                     advice);
  }
  // An empty Error means the folder passed.
  return Error();
}

}  // namespace hotmend::client
