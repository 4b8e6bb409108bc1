/*
 * UniqueFd's move assignment and destructor; the self check keeps a move into itself from closing
 * its descriptor.
 */
#include "util/fd.h"

#include <unistd.h>

namespace hotmend {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace hotmend
