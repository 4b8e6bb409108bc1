// The daemon client: the record naming the daemon's sockets and error file, the transport that
// carries one HTTP request over a Unix socket, and the nine operations of HotmendClient.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/hotmend_client.h"
#include "status/decode.h"
#include "status/status.h"
#include "util/error.h"
#include "util/fd.h"

namespace hotmend::client {

// An open stream connection to the daemon; closed when destroyed.
using Conn = UniqueFd;

// The time by which a call must have connected and read its whole answer; none: no time limit,
// the client waits for as long as the daemon takes.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// One request to the daemon, as an operation describes it.
struct apiCall {
  bool public_ = false;  // true: the public socket; false: the private one
  std::string method;
  std::string endpoint;
  std::optional<std::map<std::string, std::string>> args;  // query arguments
  std::optional<std::map<std::string, std::string>> jsonBody;
};

// A built HTTP request.
struct HttpRequest {
  std::string method;
  std::string url;     // the full address, query included
  std::string host;    // the Host header, taken from the address
  std::string target;  // path and query, as on the request line
  std::optional<std::string> body;

  // The address without its query: the only form of it that may appear in messages, since the
  // query may carry an auth token.
  std::string_view urlWithoutQuery() const;
};

struct HttpResponse {
  int status = 0;
  std::string body;  // as far as it could be read
  Error bodyError;   // set when reading the body failed after the head arrived
};

// The HTTP client that clientDo uses: a connection factory bound to one socket.
struct HttpClient {
  std::string socketPath;
  std::function<Result<Conn>()> dial;
  Deadline deadline;  // bounds writing the request and reading the answer
};

// Opens a connection of that network type ("unix") to that address, waiting no later than the
// deadline (with none, for as long as connecting takes).
extern std::function<Result<Conn>(const Deadline& deadline, const std::string& network,
                                  const std::string& address)>
    netDialContext;
// Performs the request with that client: writes it on a connection from client.dial and reads the
// answer's head and body. A failure to obtain the head is an error naming the method and the
// address without its query; a failure while reading the body is reported in bodyError.
extern std::function<Result<HttpResponse>(const HttpClient& client, const HttpRequest& request)>
    clientDo;
// True exactly when the effective user id is 0.
extern std::function<bool()> isRoot;
// Whether standard output is a character device; fails when its status cannot be read.
extern std::function<Result<bool>()> isTerminal;
// The pause of the dial loop after a failed attempt.
extern std::function<void(std::chrono::milliseconds)> dialSleep;

// "please re-run using sudo": returned, as this very value, by every root-only operation.
extern const Error errNeedSudo;
// Wrapped by the errors of IsEnabled and RawStatus for an answer that arrived but cannot be read,
// so that a caller can tell it from a daemon that could not be asked. The texts stay the same.
extern const Error ErrUndecodableAnswer;

// Builds the request for call against the base address serverURL.
Result<HttpRequest> httpRequest(const apiCall& call, const std::string& serverURL);

// Executes one request over the socket at socketPath, retrying only the connection; with a
// deadline, neither the retries nor the exchange go on past it.
Result<HttpResponse> send(const std::string& socketPath, const HttpRequest& request,
                          const Deadline& deadline = std::nullopt);

// The daemon client of the process. Fixed after construction.
class Client : public HotmendClient {
 public:
  std::string serverURL;
  std::string pubSock;
  std::string privSock;
  std::string errFile;
  // The folder of the three, which root checks before it reads or sends anything (folder.h).
  std::string dataDir;
  // Added to the message when root refuses the folder: what the user can do about it.
  std::string folderAdvice;
  // Bounds every call; none (as New makes it): no time limit.
  Deadline deadline;

  // Performs a call: the answer body on status 200, otherwise an error with the daemon's message.
  Result<std::string> send(const apiCall& call) const;

  // The most of the error file that is read and shown.
  static constexpr size_t kErrorFileMax = 64 << 10;

  Result<std::string> Config(const std::string& key, const std::string& format) override;
  Error DaemonError() override;
  Result<std::string> Disable() override;
  Result<std::string> Enable(const std::string& authToken) override;
  Result<bool> IsEnabled() override;
  Result<status::Status> RawStatus() override;
  Result<status::Status> RawStatusFirstKernel() override;
  Result<status::Status> RawStatusMachineKernel() override;
  Result<std::string> Refresh() override;
  Result<std::string> Status(bool verbose, bool showSecrets, const std::string& format) override;
  Result<std::string> UpdateConfig(const std::map<std::string, std::string>& updates,
                                   const std::string& format) override;

 private:
  Result<status::Status> rawStatus(const status::Keep& keep);
  // For root: CheckDataFolder over the data folder and socket (none: the folder alone).
  Error checkFolder(const std::string& socket) const;
};

// The client for the daemon whose sockets and error file lie in dataDir (bare names when empty).
Client New(const std::string& dataDir);

// The refresh answer is read by the status model, beside the reader that finds its separator.
using status::decodeRefreshAnswer;
using status::RefreshPieces;
using status::splitRefreshAnswer;

}  // namespace hotmend::client
