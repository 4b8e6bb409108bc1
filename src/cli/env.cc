/*
 * Adapts file descriptors to CommandEnv's output and input, prefixing each failure with the
 * stream's name. It also provides the process-wide environment bound to standard output, error and
 * input. WriteOutput turns a write failure into a user-facing message, except for a closed pipe.
 */
#include "cli/env.h"

#include <unistd.h>

#include <cerrno>

#include "util/file.h"
#include "util/text.h"

namespace hotmend::cli {

Error FdOutput::Write(std::string_view data) {
  Error err = WriteAll(fd_, data);
  if (!err) return Error();
  return Wrapf(err, "write {}: {}", name_, err);
}

Result<std::string> FdInput::ReadAll(size_t limit) {
  Result<std::string> data = ReadToEnd(fd_, limit);
  // The read error is wrapped so that callers can still reach its cause.
  if (!data) return Fail(Wrapf(data.error(), "read {}: {}", name_, data.error()));
  return data;
}

Error CommandEnv::WriteOutput(std::string_view text) {
  if (text.empty()) return Error();  // nothing to lose
  Error err = Stdout->Write(text);
  if (!err) return Error();
  const SystemFailure* failure = As<SystemFailure>(err);
  // A reader that closed the pipe early is treated as success rather than reported.
  if (failure && failure->errnum == EPIPE) return Error();
  return Errorf("error writing output: {}",
                failure ? SystemReason(failure->errnum) : err.message());
}

CommandEnv& DefaultEnv() {
  // The static is built on first use and shared by every caller, including Register's log.
  static CommandEnv env{std::make_shared<FdOutput>(STDOUT_FILENO, "/dev/stdout"),
                        std::make_shared<FdOutput>(STDERR_FILENO, "/dev/stderr"),
                        std::make_shared<FdInput>(STDIN_FILENO, "/dev/stdin")};
  return env;
}

}  // namespace hotmend::cli
