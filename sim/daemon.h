// The daemon's answers: one request in, one response out, with no HTTP library involved, so that
// every endpoint can be tested without a socket. Changes reach the state file before the answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "sim/machine.h"
#include "util/error.h"

namespace hotmend::sim {

struct Request {
  std::string method;
  // Path and query, as on the request line.
  std::string target;
  std::string body;
  // Arrived on the private socket; peerUid is the peer's user id (on either socket), when it
  // could be had.
  bool privateSocket = false;
  std::optional<uid_t> peerUid;
};

struct Response {
  Response() = default;
  Response(int s, std::string b, std::string type = "text/plain; charset=utf-8")
      : status(s), body(std::move(b)), contentType(std::move(type)) {}

  int status = 200;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
  // The methods a 405 answer allows.
  std::string allow;
};

class Daemon {
 public:
  // statePath empty: changes are kept in memory only. A set stateError means the state file could
  // not be read: the machine is served but changes are refused, so that the file stays untouched.
  Daemon(Machine machine, std::string statePath, Error stateError = Error());

  Response Handle(const Request& req);
  // How long to wait before handling req: the refresh delay for a refresh, else zero.
  std::chrono::milliseconds DelayFor(const Request& req) const;

  const Machine& machine() const { return machine_; }

 private:
  // Stores next as the machine once it is saved; on failure the machine stays as it was.
  Error Commit(Machine next);
  Result<std::string> RenderStatus(int verbosity, std::string_view format) const;

  Response GetStatus(const Request& req);
  Response PutEnable(const Request& req);
  Response PutDisable(const Request& req);
  Response PostRefresh(const Request& req);
  Response GetConfig(const Request& req);
  Response PutConfig(const Request& req);

  Machine machine_;
  std::string statePath_;
  Error stateError_;
};

// Keeps the refresh answer's "---" separator unique: in every run of three or more hyphens (which
// only a JSON text can hold) each third one is written as the escape \u002d.
std::string EscapeSeparator(std::string_view json);

}  // namespace hotmend::sim
