// The daemon's two Unix-domain sockets and HTTP/1.1 over them: the public socket (mode 0666) and
// the private one (mode 0600, whose peers are also checked to be root by the daemon). Requests
// are served asynchronously on one thread, so the daemon itself needs no lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "sim/daemon.h"
#include "util/error.h"

namespace hotmend::sim {

struct ServerOptions {
  // A client that sends nothing for this long is dropped.
  std::chrono::milliseconds idleTimeout{10'000};
  // Larger request bodies are answered with 413.
  std::size_t bodyLimit = 1 << 20;
  // Stop serving at SIGTERM or SIGINT (caught from the moment the sockets are bound).
  bool stopOnSignals = false;
};

class Server {
 public:
  // Binds DIR/hotmendd.sock and DIR/hotmendd-priv.sock and listens on both. A socket file left
  // by a daemon that is gone is replaced; one that still accepts, or a path that is not a
  // socket, is an error.
  static Result<std::unique_ptr<Server>> Listen(const std::string& dataDir, Daemon& daemon,
                                                ServerOptions options = {});
  ~Server();

  // Serves until Stop is called or, with stopOnSignals, SIGTERM or SIGINT arrives. The socket
  // files are removed when the server is destroyed.
  void Run();
  // Stops Run from any thread.
  void Stop();

  const std::string& publicSocket() const;
  const std::string& privateSocket() const;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One connection that is already open (fd, taken over and closed), served as the daemon serves
// one accepted on the given socket from the given peer, but step by step on the caller's thread:
// the request handling with no socket file, both ends driven by one thread (the fuzz target).
// Exceptions reach the caller.
class Connection {
 public:
  Connection(int fd, bool privateSocket, std::optional<uid_t> peerUid, Daemon& daemon,
             ServerOptions options = {});
  ~Connection();
  // Runs whatever is ready without waiting; false once the connection has ended.
  bool Poll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hotmend::sim
