#include <unistd.h>

#include "client/client.h"

namespace hotmend::client {

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}
Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

const Error errNeedSudo("please re-run using sudo");
std::function<Result<Conn>(const std::string&, const std::string&)> netDialContext;
std::function<Result<HttpResponse>(const HttpClient&, const HttpRequest&)> clientDo;
std::function<bool()> isRoot = [] { return ::geteuid() == 0; };
std::function<Result<bool>()> isTerminal;
std::function<void(std::chrono::milliseconds)> dialSleep;

std::string joinPath(std::string_view dir, std::string_view name) {
  return std::string(dir) + "/" + std::string(name);
}

}  // namespace hotmend::client
