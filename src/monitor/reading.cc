#include "monitor/reading.h"

#include "client/client.h"
#include "client/folder.h"

namespace hotmend::monitor {

namespace {

Reading failed(const Error& err) {
  Reading r;
  // A data folder that root does not trust tells nothing of the machine, as an unreadable answer.
  r.failure = Is(err, client::ErrUndecodableAnswer) || As<client::UntrustedFolder>(err)
                  ? State::UNKNOWN
                  : State::CRITICAL;
  r.error = err;
  return r;
}

}  // namespace

std::optional<size_t> MachineKernel(const status::Status& s) {
  if (!s.Kernels || s.Kernels->empty()) return std::nullopt;
  for (size_t i = 0; i < s.Kernels->size(); ++i) {
    if ((*s.Kernels)[i].Running) return i;
  }
  return 0;
}

const status::KernelStatus* Reading::kernel() const {
  if (!status) return nullptr;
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
