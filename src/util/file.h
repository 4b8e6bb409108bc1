// Files in one place: reading a descriptor or a path to its end, writing all of a buffer, and
// replacing a file whole through a temporary one beside it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hotmend {

// The detail of a file operation that the system refused: its error number.
struct SystemFailure : Error::Detail {
  explicit SystemFailure(int errnum) : errnum(errnum) {}
  int errnum;
};

// The detail of a read that met more than its limit.
struct TooLarge : Error::Detail {
  explicit TooLarge(size_t limit) : limit(limit) {}
  size_t limit;
};

inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// Reads fd from where it stands to its end. Interrupted calls are retried, and a non-blocking
// descriptor with nothing to read yet is waited for, so that nothing is lost. Fails with
// SystemReason's text and a SystemFailure, or with "more than LIMIT bytes" and TooLarge as soon
// as more than limit bytes came.
Result<std::string> ReadToEnd(int fd, size_t limit = kNoLimit);

// The whole file at path. Fails as ReadToEnd does, with "open PATH: " or "read PATH: " before
// the reason; a missing file is a SystemFailure with ENOENT.
Result<std::string> ReadPath(const std::string& path, size_t limit = kNoLimit);

// The first bytes of a regular file, and how long the file was.
struct FileHead {
  std::string data;
  size_t size = 0;  // the file's size when it was read; at least data's
};

// The detail of a path that names something other than a regular file.
struct NotRegular : Error::Detail {
  explicit NotRegular(mode_t type) : type(type) {}
  mode_t type;  // the S_IFMT bits
};

// At most limit bytes of the regular file at path (a symlink followed). It is opened without
// blocking and only once it shows as a regular file, so that a FIFO, a device or a folder there
// can neither hold the caller nor make it read without end: those fail unread with "read PATH: a
// FIFO, not a regular file" (the kind named) and NotRegular. A missing file, a symlink to none
// among them, is a SystemFailure with ENOENT; other failures are ReadPath's.
Result<FileHead> ReadRegularFileHead(const std::string& path, size_t limit);

// Writes all of data to fd, retrying interrupted calls and waiting on a non-blocking descriptor
// that is full. Fails with SystemReason's text and a SystemFailure.
Error WriteAll(int fd, std::string_view data);

// Replaces the file at path with one holding data and the permission bits mode (whatever the
// umask), so that a reader sees the old file or the new one, whole: data goes to a temporary in
// the same folder (".NAME.XXXXXX", which keeps NAME's suffix off it), which is synced, given the
// mode and renamed over path; the folder is synced after. On failure the temporary is removed,
// path is left as it was, and the message names the step ("creating a temporary file: ...",
// "writing TMP: ...", "syncing TMP: ...", "renaming TMP: ...") with a SystemFailure.
Error ReplaceFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace hotmend
