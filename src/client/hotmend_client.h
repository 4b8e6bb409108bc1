// The nine things the commands can ask of the daemon. Client implements it; command tests use
// fakes.
#pragma once

#include <map>
#include <string>

#include "status/status.h"
#include "util/error.h"

namespace hotmend::client {

class HotmendClient {
 public:
  virtual ~HotmendClient() = default;

  // Settings in `format` ("json" or "yaml"); all of them when key is empty.
  virtual Result<std::string> Config(const std::string& key, const std::string& format) = 0;
  // The daemon's error file: success when it reports nothing.
  virtual Error DaemonError() = 0;
  virtual Result<std::string> Disable() = 0;
  virtual Result<std::string> Enable(const std::string& authToken) = 0;
  virtual Result<bool> IsEnabled() = 0;
  virtual Result<status::Status> RawStatus() = 0;
  // RawStatus keeping only what the kernel-upgrade check reads: every kernel entry counted, the
  // first one whole but for its fixes; the rest of the record is read and checked, then dropped.
  // The same request and errors. A client that cannot do less gives the whole record.
  virtual Result<status::Status> RawStatusFirstKernel() { return RawStatus(); }
  // RawStatus keeping only what the monitor reads: the machine's kernel entry (the first running
  // one, else the first) with its fixes, every other entry counted; the withheld CVEs; never the
  // fixed CVEs. The same request and errors. A client that cannot do less gives the whole record.
  virtual Result<status::Status> RawStatusMachineKernel() { return RawStatus(); }
  // The refresh report.
  virtual Result<std::string> Refresh() = 0;
  // The report ("humane") or the daemon's text; format is "default", "humane", "json" or "yaml".
  virtual Result<std::string> Status(bool verbose, bool showSecrets, const std::string& format) = 0;
  virtual Result<std::string> UpdateConfig(const std::map<std::string, std::string>& updates,
                                           const std::string& format) = 0;
};

}  // namespace hotmend::client
