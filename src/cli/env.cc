#include "cli/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hotmend::cli {

Error FdOutput::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("write {}: {}", name_, std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Result<std::string> FdInput::ReadAll() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("read {}: {}", name_, std::strerror(errno)));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

CommandEnv& DefaultEnv() {
  static CommandEnv env{std::make_shared<FdOutput>(STDOUT_FILENO, "/dev/stdout"),
                        std::make_shared<FdOutput>(STDERR_FILENO, "/dev/stderr"),
                        std::make_shared<FdInput>(STDIN_FILENO, "/dev/stdin")};
  return env;
}

}  // namespace hotmend::cli
