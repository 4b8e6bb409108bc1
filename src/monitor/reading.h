// What the daemon tells about the machine, as far as it can be asked, and the machine's kernel
// entry in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "client/hotmend_client.h"
#include "monitor/state.h"
#include "status/status.h"
#include "util/error.h"

namespace hotmend::monitor {

struct Reading {
  // Why no judgement can be made, as the check's state: CRITICAL when the daemon reported an
  // error or could not be asked (the timeout included), UNKNOWN when its answer cannot be read or
  // names no kernel; OK when nothing failed. error holds the client's message.
  State failure = State::OK;
  Error error;

  bool enabled = false;
  // Read when asked for and the daemon answered; it then has a kernel entry.
  std::optional<status::Status> status;

  // The daemon's setting check-interval in seconds, 0 where automatic check-ins are off; none
  // where it was not asked for or could not be read.
  std::optional<int64_t> checkInterval;

  // The machine's kernel entry in status; null without a status.
  const status::KernelStatus* kernel() const;
};

// The index of the machine's kernel entry: the first entry that is running, else the first; none
// when the record has no entry.
std::optional<size_t> MachineKernel(const status::Status& s);

// Asks the daemon's error file, then whether the machine is enabled, then for its status. Without
// statusWhenDisabled the status of a machine that is not enabled is not asked for. For a machine
// that is not enabled, a status that cannot be had is no failure: it is only left out.
Reading ReadDaemon(client::HotmendClient& daemon, bool statusWhenDisabled);

// The daemon's setting check-interval (whole minutes, as a text or a number; 0 or less: no
// automatic check-ins), asked on the public socket, which any user may ask, in seconds, 0 where
// the check-ins are off. None where the daemon refuses or answers something else: the rules
// then take the daemon's default.
std::optional<int64_t> CheckInterval(client::HotmendClient& daemon);

}  // namespace hotmend::monitor
