#include "cli/env.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/fd.h"
#include "util/text.h"

namespace hotmend::cli {
namespace {

// The standard streams may come non-blocking from whoever shares them (the flag belongs to the
// open file, not to this process): wait until the descriptor is ready instead of giving up, so that
// nothing is lost. False when even waiting fails.
bool waitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  // An error condition of the descriptor shows in the next call.
  return RetryOnEintr([&] { return ::poll(&p, 1, -1); }) >= 0;
}

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

Error FdOutput::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = RetryOnEintr([&] { return ::write(fd_, data.data(), data.size()); });
    if (n < 0) {
      int err = errno;
      if (wouldBlock(err) && waitReady(fd_, POLLOUT)) continue;
      return Error(fmt::format("write {}: {}", name_, std::strerror(err)),
                   std::make_shared<const WriteFailure>(err));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Result<std::string> FdInput::ReadAll() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = RetryOnEintr([&] { return ::read(fd_, buf, sizeof buf); });
    if (n < 0) {
      int err = errno;
      if (wouldBlock(err) && waitReady(fd_, POLLIN)) continue;
      return Fail(Errorf("read {}: {}", name_, std::strerror(err)));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Error CommandEnv::WriteOutput(std::string_view text) {
  if (text.empty()) return Error();  // nothing to lose
  Error err = Stdout->Write(text);
  if (!err) return Error();
  const WriteFailure* failure = err.detail<WriteFailure>();
  if (failure && failure->errnum == EPIPE) return Error();
  return Errorf("error writing output: {}",
                failure ? SystemReason(failure->errnum) : err.message());
}

CommandEnv& DefaultEnv() {
  static CommandEnv env{std::make_shared<FdOutput>(STDOUT_FILENO, "/dev/stdout"),
                        std::make_shared<FdOutput>(STDERR_FILENO, "/dev/stderr"),
                        std::make_shared<FdInput>(STDIN_FILENO, "/dev/stdin")};
  return env;
}

}  // namespace hotmend::cli
