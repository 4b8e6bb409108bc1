/*
 * Asks the daemon, through the client, for its error, whether the machine is enabled, its status
 * record and its check-interval setting, and turns the answers into a Reading. ReadDaemon asks in
 * that order and stops at the first failure, which failed turns into a Reading with no status.
 * MachineKernel picks the entry that Reading::kernel later returns, and ReadDaemon stores a status
 * only once MachineKernel finds an entry in it. CheckInterval is asked on its own and converts the
 * daemon's minutes to seconds.
 */
#include "monitor/reading.h"

#include <charconv>
#include <limits>
#include <string_view>

#include <rapidjson/document.h>

#include "client/client.h"

namespace hotmend::monitor {

namespace {

Reading failed(const Error& err) {
  Reading r;
  // Only an answer the client could not decode gives UNKNOWN; every other error is CRITICAL.
  r.failure = Is(err, client::ErrUndecodableAnswer) ? State::UNKNOWN : State::CRITICAL;
  r.error = err;
  return r;
}

}  // namespace

std::optional<int64_t> CheckInterval(client::HotmendClient& daemon) {
  Result<std::string> answer = daemon.Config("check-interval", "json");
  if (!answer) return std::nullopt;
  rapidjson::Document d;
  d.Parse(answer->data(), answer->size());
  if (d.HasParseError() || !d.IsObject()) return std::nullopt;
  auto member = d.FindMember("check-interval");
  if (member == d.MemberEnd()) return std::nullopt;
  const rapidjson::Value& v = member->value;
  int64_t minutes = 0;
  if (v.IsInt64()) {
    minutes = v.GetInt64();
  } else if (v.IsString()) {
    std::string_view text(v.GetString(), v.GetStringLength());
    // from_chars takes no plus sign, so it is dropped first: "+15" gives 15 minutes, returned as
    // 900 seconds.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), minutes);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Zero or negative minutes, such as "-5", mean the check-ins are off and give 0.
  if (minutes <= 0) return 0;
  // Minutes beyond what seconds can count are no interval the daemon keeps.
  if (minutes > std::numeric_limits<int64_t>::max() / 60) return std::nullopt;
  return minutes * 60;
}

std::optional<size_t> MachineKernel(const status::Status& s) {
  if (!s.Kernels || s.Kernels->empty()) return std::nullopt;
  for (size_t i = 0; i < s.Kernels->size(); ++i) {
    if ((*s.Kernels)[i].Running) return i;
  }
  return 0;
}

const status::KernelStatus* Reading::kernel() const {
  if (!status) return nullptr;
  // Both dereferences rest on ReadDaemon storing a status only after MachineKernel found an entry
  // in it.
  return &(*status->Kernels)[*MachineKernel(*status)];
}

Reading ReadDaemon(client::HotmendClient& daemon, bool statusWhenDisabled) {
  if (Error err = daemon.DaemonError()) return failed(err);
  Result<bool> enabled = daemon.IsEnabled();
  if (!enabled) return failed(enabled.error());

  Reading r;
  r.enabled = *enabled;
  if (!r.enabled && !statusWhenDisabled) return r;
  Result<status::Status> st = daemon.RawStatus();
  if (!st) {
    if (!r.enabled) return r;
    return failed(st.error());
  }
  if (!MachineKernel(*st)) {
    if (!r.enabled) return r;
    Reading none;
    none.failure = State::UNKNOWN;
    none.error = Errorf("status contains {} kernel entries", st->Kernels ? st->Kernels->size() : 0);
    return none;
  }
  r.status = std::move(*st);
  return r;
}

}  // namespace hotmend::monitor
