#include "client/client.h"

namespace hotmend::client {

namespace {
Error notYet() { return Error("not implemented"); }
}  // namespace

Result<std::string> Client::Config(const std::string&, const std::string&) {
  return Fail(notYet());
}
Error Client::DaemonError() { return notYet(); }
Result<std::string> Client::Disable() { return Fail(notYet()); }
Result<std::string> Client::Enable(const std::string&) { return Fail(notYet()); }
Result<bool> Client::IsEnabled() { return Fail(notYet()); }
Result<status::Status> Client::RawStatus() { return Fail(notYet()); }
Result<std::string> Client::Refresh() { return Fail(notYet()); }
Result<std::string> Client::Status(bool, bool, const std::string&) { return Fail(notYet()); }
Result<std::string> Client::UpdateConfig(const std::map<std::string, std::string>&,
                                         const std::string&) {
  return Fail(notYet());
}

Client New(const std::string& dataDir) {
  Client c;
  c.serverURL = "http://127.0.0.1";
  c.pubSock = joinPath(dataDir, "hotmendd.sock");
  c.privSock = joinPath(dataDir, "hotmendd-priv.sock");
  c.errFile = joinPath(dataDir, "hotmendd.err");
  return c;
}

}  // namespace hotmend::client
