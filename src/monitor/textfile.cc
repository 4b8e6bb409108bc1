#include "monitor/textfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hotmend::monitor {

Error ReplaceFile(const std::string& path, std::string_view data) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp =
      (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." + base + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');

  auto fail = [&](std::string_view step, int err) {
    return Errorf("cannot write {}: {}: {}", path, step, std::strerror(err));
  };
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("creating a temporary file", errno);
  tmp.assign(name.data());
  // Called right after the failed call, before anything else can change errno.
  auto abandon = [&](std::string_view step) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::string(step) + " " + tmp, err);
  };

  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon("writing");
    done += static_cast<size_t>(n);
  }
  // Readable by the collector whatever the umask; mkostemp makes it 0600.
  if (::fchmod(fd, 0644) != 0) return abandon("setting the mode of");
  if (::fsync(fd) != 0) return abandon("syncing");
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon("closing");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon("renaming");

  // The rename is durable only once the folder is synced; the file is in place either way.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Error();
}

}  // namespace hotmend::monitor
