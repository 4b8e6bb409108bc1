// Helpers of the monitor's tests: a daemon client that gives set answers, a fixed clock, an
// answer for the reboot-required test, and a status record built in a few lines.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/hotmend_client.h"
#include "monitor/health.h"
#include "status/decode.h"
#include "status/restart.h"
#include "status/restart_testing.h"
#include "status/time_point.h"
#include "util/clock.h"
#include "util/testing.h"

namespace hotmend::monitor::testing {

// Answers the three questions the monitor asks; the other operations are never called.
class FakeDaemon : public client::HotmendClient {
 public:
  Error daemonError;
  Result<bool> enabled = true;
  Result<status::Status> status = status::Status();
  // The answer to every settings question; by default a refusal.
  Result<std::string> config = Fail(Error("not asked by this test"));
  std::vector<std::pair<std::string, std::string>> configAsked;  // key and format
  int statusCalls = 0;

  Error DaemonError() override { return daemonError; }
  Result<bool> IsEnabled() override { return enabled; }
  Result<status::Status> RawStatus() override {
    ++statusCalls;
    return status;
  }

  Result<std::string> Config(const std::string& key, const std::string& format) override {
    configAsked.emplace_back(key, format);
    return config;
  }
  Result<std::string> Disable() override { return unused(); }
  Result<std::string> Enable(const std::string&) override { return unused(); }
  Result<std::string> Refresh() override { return unused(); }
  Result<std::string> Status(bool, bool, const std::string&) override { return unused(); }
  Result<std::string> UpdateConfig(const std::map<std::string, std::string>&,
                                   const std::string&) override {
    return unused();
  }

 private:
  static Result<std::string> unused() { return Fail(Error("not asked by the monitor")); }
};

// An error as the client makes it for an answer that cannot be read.
inline Error Undecodable(std::string text) {
  return Error(std::move(text), client::ErrUndecodableAnswer);
}

// The clock at an RFC 3339 instant for the life of the object.
class ScopedClock : public hotmend::testing::ScopedClock {
 public:
  explicit ScopedClock(std::string_view rfc3339)
      : hotmend::testing::ScopedClock(status::ToSystemTime(*status::ParseRFC3339(rfc3339))) {}
};

using hotmend::testing::ScopedOverride;

using status::testing::RebootSign;

// A status record from the daemon's JSON; the test fails at once on JSON that does not decode.
inline status::Status Record(std::string_view json) {
  Result<status::Status> s = status::DecodeStatus(json);
  if (!s) throw std::runtime_error("bad test record: " + s.error().message());
  return std::move(*s);
}

}  // namespace hotmend::monitor::testing
