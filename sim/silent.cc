#include "sim/silent.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/text.h"

namespace hotmend::sim {
namespace {

// Past this many held connections the listeners are left alone: later callers wait in the
// kernel's backlog, which answers them no more than we do.
constexpr size_t kMaxHeld = 512;

Result<int> Bind(const std::string& path, mode_t mode) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return Fail(Errorf("socket path too long: {}", path));
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail(Errorf("cannot create a socket: {}", SystemReason(errno)));
  unlink(path.c_str());  // one left by a daemon that is gone
  mode_t old = umask(0177);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  umask(old);
  if (rc != 0 || chmod(path.c_str(), mode) != 0 || listen(fd, SOMAXCONN) != 0) {
    Error err = Errorf("cannot bind {}: {}", path, SystemReason(errno));
    close(fd);
    return Fail(err);
  }
  return fd;
}

}  // namespace

Error ServeUnanswered(const std::string& dataDir, void (*ready)(const std::string& dataDir)) {
  std::string dir = dataDir.back() == '/' ? dataDir : dataDir + "/";
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  int sig = signalfd(-1, &stop, SFD_CLOEXEC);
  if (sig < 0) return Errorf("cannot wait for signals: {}", SystemReason(errno));

  std::vector<std::string> bound;
  std::vector<int> listeners;
  std::vector<int> held;
  Error err;
  for (auto [name, mode] : {std::pair{"hotmendd-priv.sock", 0600}, {"hotmendd.sock", 0666}}) {
    auto fd = Bind(dir + name, mode);
    if (!fd) {
      err = fd.error();
      break;
    }
    listeners.push_back(*fd);
    bound.push_back(dir + name);
  }
  if (!err) {
    ready(dataDir);
    for (;;) {
      std::vector<pollfd> fds{{sig, POLLIN, 0}};
      if (held.size() < kMaxHeld) {
        for (int l : listeners) fds.push_back({l, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        err = Errorf("cannot wait for connections: {}", SystemReason(errno));
        break;
      }
      if (fds[0].revents != 0) break;
      for (size_t i = 1; i < fds.size(); i++) {
        if (fds[i].revents == 0) continue;
        int c = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) held.push_back(c);
      }
    }
  }
  for (int c : held) close(c);
  for (int l : listeners) close(l);
  for (const std::string& path : bound) unlink(path.c_str());
  close(sig);
  return err;
}

}  // namespace hotmend::sim
