#include "util/file.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "util/fd.h"
#include "util/text.h"

namespace hotmend {

namespace {

Error systemError(int errnum, std::string_view step = {}) {
  std::string reason = SystemReason(errnum);
  return Error(step.empty() ? reason : fmt::format("{}: {}", step, reason),
               std::make_shared<const SystemFailure>(errnum));
}

// A descriptor may come non-blocking from whoever shares it (the flag belongs to the open file,
// not to this process): wait until it is ready instead of giving up. False when even waiting
// fails; the descriptor's own error then shows in the next call.
bool waitReady(int fd, short events, int err) {
  if (err != EAGAIN && err != EWOULDBLOCK) return false;
  pollfd p{fd, events, 0};
  return RetryOnEintr([&] { return ::poll(&p, 1, -1); }) >= 0;
}

}  // namespace

Result<std::string> ReadToEnd(int fd, size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = RetryOnEintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n < 0) {
      int err = errno;
      if (waitReady(fd, POLLIN, err)) continue;
      return Fail(systemError(err));
    }
    if (n == 0) return out;
    if (static_cast<size_t>(n) > limit - out.size()) {
      return Fail(
          Error(fmt::format("more than {} bytes", limit), std::make_shared<const TooLarge>(limit)));
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

Result<std::string> ReadPath(const std::string& path, size_t limit) {
  UniqueFd file(RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (file.fd() < 0) return Fail(systemError(errno, "open " + path));
  Result<std::string> data = ReadToEnd(file.fd(), limit);
  if (!data) return Fail(Wrapf(data.error(), "read {}: {}", path, data.error()));
  return data;
}

namespace {

std::string_view kindOf(mode_t type) {
  switch (type) {
    case S_IFIFO:
      return "a FIFO";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFDIR:
      return "a directory";
    case S_IFSOCK:
      return "a socket";
    default:
      return "of an unknown kind";
  }
}

Error notRegular(const std::string& path, mode_t type) {
  return Error(fmt::format("read {}: {}, not a regular file", path, kindOf(type)),
               std::make_shared<const NotRegular>(type));
}

}  // namespace

Result<FileHead> ReadRegularFileHead(const std::string& path, size_t limit) {
  struct stat st;
  // Opening a device may act on it (a tape rewinds): look before opening.
  if (::stat(path.c_str(), &st) != 0) return Fail(systemError(errno, "open " + path));
  if (!S_ISREG(st.st_mode)) return Fail(notRegular(path, st.st_mode & S_IFMT));
  // Without blocking, should a FIFO have taken the file's place since.
  UniqueFd file(RetryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (file.fd() < 0) return Fail(systemError(errno, "open " + path));
  if (::fstat(file.fd(), &st) != 0) return Fail(systemError(errno, "read " + path));
  if (!S_ISREG(st.st_mode)) return Fail(notRegular(path, st.st_mode & S_IFMT));

  FileHead head;
  // Up to limit whatever the size said: the file may have grown since.
  head.data.resize(limit);
  size_t got = 0;
  while (got < limit) {
    ssize_t n =
        RetryOnEintr([&] { return ::read(file.fd(), head.data.data() + got, limit - got); });
    if (n < 0) return Fail(systemError(errno, "read " + path));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  head.data.resize(got);
  head.size = std::max(head.data.size(), static_cast<size_t>(st.st_size));
  return head;
}

Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = RetryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) {
      int err = errno;
      if (waitReady(fd, POLLOUT, err)) continue;
      return systemError(err);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp =
      (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." + base + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');

  UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
  if (file.fd() < 0) return systemError(errno, "creating a temporary file");
  tmp.assign(name.data());
  // Called right after the failed call, with the errno it left.
  auto abandon = [&](std::string_view step, int err) {
    file = UniqueFd();
    ::unlink(tmp.c_str());
    return systemError(err, fmt::format("{} {}", step, tmp));
  };

  if (Error err = WriteAll(file.fd(), data)) {
    return abandon("writing", As<SystemFailure>(err)->errnum);
  }
  if (::fchmod(file.fd(), mode) != 0) return abandon("setting the mode of", errno);
  if (::fsync(file.fd()) != 0) return abandon("syncing", errno);
  int closed = ::close(file.release());
  if (closed != 0) return abandon("closing", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon("renaming", errno);

  // The rename is durable only once the folder is synced; the file is in place either way.
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd() >= 0) ::fsync(folder.fd());
  return Error();
}

}  // namespace hotmend
