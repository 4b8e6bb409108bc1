// The machine the stand-in daemon serves: its standing with the service, its status record, its
// settings and the patches that refreshes apply in turn; the built-in sample machine; and the
// state file that keeps all of it across restarts.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/settings.h"
#include "status/status.h"
#include "status/time_point.h"
#include "util/clock.h"
#include "util/error.h"

namespace hotmend::sim {

// A patch that the next refresh applies to the first kernel entry.
struct QueuedPatch {
  std::string Version;
  std::string PatchState;
  status::Slice Fixes;
  friend bool operator==(const QueuedPatch&, const QueuedPatch&) = default;
};

struct Machine {
  bool enabled = false;
  // The machine's identity at the service; authoritative over the status record's own fields,
  // which are filled in from these only when secrets are asked for.
  std::string machineId;
  std::string machineToken;
  status::Status status;
  Settings settings;
  std::deque<QueuedPatch> queue;
  // How long a refresh takes, to show a slow daemon.
  std::chrono::milliseconds refreshDelay{0};
  // Accept connections and never answer them: a hung daemon.
  bool neverAnswers = false;
  friend bool operator==(const Machine&, const Machine&) = default;
};

// A realistic enabled machine running this host's kernel, with one patch applied and one queued,
// booted `uptime` ago on the daemon's clock (default: this host's own uptime).
Machine SampleMachine(std::optional<std::chrono::seconds> uptime = std::nullopt);

// t cut to whole seconds, as the daemon writes its times.
status::TimePoint WholeSeconds(SystemTime t);

// 32 random lower-case hexadecimal digits, for machine ids and tokens.
std::string RandomHex32();

// The JSON texts the daemon reads, its state file and request bodies, nest at most this deep. A
// deeper one is refused before it is parsed: parsing or copying it recursively would overflow the
// stack rather than fail.
inline constexpr int kMaxNesting = 512;

// The deepest nesting of arrays and objects in a JSON text (brackets inside texts do not count),
// counted up to limit + 1.
int NestingDepth(std::string_view json, int limit = kMaxNesting);

// The state file's JSON form. Decoding refuses unknown keys and settings, values of the wrong
// type and settings that do not validate, so that a mistyped file is noticed.
Result<Machine> DecodeState(std::string_view json);
std::string EncodeState(const Machine& m);

// The machine in the state file at path; std::nullopt when the file does not exist.
Result<std::optional<Machine>> LoadState(const std::string& path);

// Removes what saves cut short (a kill between creating the temporary and renaming it) left
// beside the file at path: regular files of this user named as SaveState names its temporaries,
// ".NAME." and six letters or digits. Nothing else is touched. Returns the names removed; fails
// only when the folder cannot be read (a missing folder has nothing to remove).
Result<std::vector<std::string>> RemoveStaleTemporaries(const std::string& path);

// Writes the state file so that a reader sees the old or the new file and never a part: a
// temporary beside it, created 0600 (it holds the machine token), synced, then renamed over it.
Error SaveState(const std::string& path, const Machine& m);

}  // namespace hotmend::sim
