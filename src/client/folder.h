// Whether root may trust the daemon's data folder: a folder that another user owns or can write
// to may hold that user's listener in place of the daemon's socket, or an error file that points
// at a file only root may read.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hotmend::client {

// The detail of a data folder or socket that root does not trust.
struct UntrustedFolder : Error::Detail {};

// Checks, for root, the folder dir and the socket in it (not their parents), following symlinks:
// both must belong to root or to ownUser (the user who ran sudo, when there is one), and the
// folder must be writable by no one else (group-writable only for group root). A folder or socket
// that does not exist passes: nothing can be sent to it and nothing read from it. The error names
// the path, its owner and its mode, then advice when given, and carries UntrustedFolder.
Error CheckDataFolder(const std::string& dir, const std::string& socket,
                      std::optional<uid_t> ownUser, std::string_view advice);

// The user id in SUDO_UID, when that variable holds one.
std::optional<uid_t> SudoUser();

// The user's name as /etc/passwd gives it, else "uid N"; "NAME (uid N)" when found.
std::string DescribeUser(uid_t uid);

}  // namespace hotmend::client
