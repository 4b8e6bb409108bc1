#include "monitor/reading.h"

#include <charconv>
#include <limits>
#include <string>
#include <string_view>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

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

namespace {

// Finds the first top-level member "check-interval" of a settings document as the reader goes,
// keeping nothing else: the answer may be as large as any answer, and a tree of it would cost
// many times its size.
struct IntervalFinder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, IntervalFinder> {
  int depth = 0;
  bool rootIsObject = false;
  bool atMember = false;  // the next value is the member's
  bool found = false;
  bool isInt = false;
  bool isText = false;
  int64_t number = 0;
  std::string text;

  bool value() {
    if (depth == 0) return true;  // a root that is no object: found stays false
    if (atMember) {
      atMember = false;
      found = true;
    }
    return true;
  }
  bool Default() { return value(); }
  bool Int(int v) { return Int64(v); }
  bool Uint(unsigned v) { return Int64(v); }
  bool Uint64(uint64_t v) {
    return v <= uint64_t(std::numeric_limits<int64_t>::max()) ? Int64(int64_t(v)) : value();
  }
  bool Int64(int64_t v) {
    if (atMember) isInt = true, number = v;
    return value();
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (atMember) isText = true, text.assign(s, n);
    return value();
  }
  bool StartObject() {
    if (depth == 0) rootIsObject = true;
    value();
    ++depth;
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    atMember = depth == 1 && !found && std::string_view(s, n) == "check-interval";
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    return true;
  }
  bool StartArray() {
    value();
    ++depth;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    return true;
  }
};

}  // namespace

std::optional<int64_t> CheckInterval(client::HotmendClient& daemon) {
  Result<std::string> answer = daemon.Config("check-interval", "json");
  if (!answer) return std::nullopt;
  IntervalFinder f;
  rapidjson::Reader reader;
  rapidjson::MemoryStream in(answer->data(), answer->size());
  // Iterative: a deeply nested answer cannot exhaust the stack.
  if (reader.Parse<rapidjson::kParseIterativeFlag>(in, f).IsError() || !f.rootIsObject ||
      !f.found) {
    return std::nullopt;
  }
  int64_t minutes = 0;
  if (f.isInt) {
    minutes = f.number;
  } else if (f.isText) {
    std::string_view text(f.text);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), minutes);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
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
  return &(*status->Kernels)[*MachineKernel(*status)];
}

Reading ReadDaemon(client::HotmendClient& daemon, bool statusWhenDisabled) {
  if (Error err = daemon.DaemonError()) return failed(err);
  Result<bool> enabled = daemon.IsEnabled();
  if (!enabled) return failed(enabled.error());

  Reading r;
  r.enabled = *enabled;
  if (!r.enabled && !statusWhenDisabled) return r;
  Result<status::Status> st = daemon.RawStatusMachineKernel();
  if (!st) {
    if (!r.enabled) return r;
    return failed(st.error());
  }
  if (!MachineKernel(*st)) {
    if (!r.enabled) return r;
    Reading none;
    none.failure = State::UNKNOWN;
    none.error = Errorf("status contains {} kernel entries", status::KernelCount(*st));
    return none;
  }
  r.status = std::move(*st);
  return r;
}

}  // namespace hotmend::monitor
