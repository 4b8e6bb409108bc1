// Test helpers of the client: a one-connection HTTP server on a Unix socket that records the
// request as received and answers with given raw bytes, and a guard that puts back the
// process-wide replaceable functions.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/client.h"
#include "util/testing.h"

namespace hotmend::client::testing {

struct ReceivedRequest {
  std::string requestLine;                                   // without its line end
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;                                          // chunked coding removed
  bool complete = false;                                     // the whole request was read
  bool closedByClient = false;  // the client closed first (when the server waited for it)

  // The value of the first header of that (lower-case) name, or "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

struct Answer {
  std::string raw;           // written as is after the request was read
  bool readRequest = true;   // false: answer (or close) without reading the request
  bool waitForClose = true;  // keep the connection open until the client closes it
  int pauseMs = 0;           // pause before the answer and again in its middle
};

// Serves one connection on a background thread; stops it when destroyed.
class TestServer {
 public:
  // Listens on path at once; the thread accepts one connection.
  TestServer(std::string path, Answer answer);
  ~TestServer();

  // Waits for the connection to be served and returns what arrived.
  ReceivedRequest received();

 private:
  void serve();

  std::string path_;
  Answer answer_;
  int listenFd_ = -1;
  ReceivedRequest got_;
  std::thread thread_;
};

// An answer with status line "HTTP/1.1 <status>", a Content-Length and the body.
std::string httpAnswer(int status, const std::string& body);

// Restores netDialContext, clientDo, isRoot, isTerminal and dialSleep when it goes, whatever the
// test set them to.
struct SeamGuard {
  hotmend::testing::ScopedOverride<decltype(netDialContext)> dial{netDialContext};
  hotmend::testing::ScopedOverride<decltype(clientDo)> exchange{clientDo};
  hotmend::testing::ScopedOverride<decltype(isRoot)> root{isRoot};
  hotmend::testing::ScopedOverride<decltype(isTerminal)> terminal{isTerminal};
  hotmend::testing::ScopedOverride<decltype(dialSleep)> sleep{dialSleep};
};

}  // namespace hotmend::client::testing
