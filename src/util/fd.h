// File descriptors: an owner that closes its descriptor, and the retry of a system call that a
// signal interrupted.
#pragma once

#include <cerrno>
#include <utility>

namespace hotmend {

// Owns one open file descriptor (a file, a socket, a pipe end) and closes it when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  // The descriptor, or -1 when none is held.
  int fd() const { return fd_; }
  // Gives up ownership.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Calls f, a system call returning -1 with errno on failure, again for as long as it fails with
// EINTR; returns its last result, errno set as it left it.
template <class F>
auto RetryOnEintr(F&& f) -> decltype(f()) {
  for (;;) {
    auto result = f();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace hotmend
