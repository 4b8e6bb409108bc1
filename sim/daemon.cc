/*
 * Simulates the daemon's request handling over a Machine record. Handle parses the request target
 * into a path and form-decoded arguments, checks the socket and peer, and dispatches to a handler
 * from a route table. Handlers that change anything build a modified copy of the machine and pass
 * it to Commit, which writes the state file first and only then replaces machine_, so a failed
 * save leaves the served state as it was. Status output goes through RenderMachine, which fills in
 * the uptime from the clock and adds the identity only at the highest verbosity. Every error reply
 * is a text message ending in a line break.
 */
#include "sim/daemon.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "status/render.h"
#include "status/time_point.h"
#include "util/clock.h"
#include "util/quote.h"

namespace hotmend::sim {
namespace {

using Args = std::vector<std::pair<std::string, std::string>>;

struct Target {
  std::string path;
  Args args;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%XX" a byte.
Result<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // The bounds test comes first, so s[i + 1] and s[i + 2] are read only when both exist; lo
      // stays negative when hi has already failed. For example, "a+b%2Fc" gives "a b/c".
      int hi = i + 2 < s.size() ? HexDigit(s[i + 1]) : -1;
      int lo = hi >= 0 ? HexDigit(s[i + 2]) : -1;
      if (lo < 0) return Fail(Errorf("bad escape in {}", Quote(s)));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

Result<Target> ParseTarget(std::string_view target) {
  Target t;
  // Splits at the first "?": the path before it is taken without decoding, and the rest is a list
  // of pairs separated by "&". Empty pairs, as in "a=1&&b=2", are skipped; a pair without "=" gets
  // an empty value; repeated names are all kept, in order.
  size_t q = target.find('?');
  t.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return t;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto name = Unescape(pair.substr(0, eq));
    auto value = Unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!name) return Fail(name.error());
    if (!value) return Fail(value.error());
    t.args.emplace_back(std::move(*name), std::move(*value));
  }
  return t;
}

// The first value given for name.
const std::string* Arg(const Args& args, std::string_view name) {
  // A linear first-match search, so "?format=json&format=yaml" reads json.
  for (const auto& [n, v] : args) {
    if (n == name) return &v;
  }
  return nullptr;
}

Response Message(int status, std::string text) { return Response{status, std::move(text) + "\n"}; }

// A missing argument counts as invalid, and the names are matched case-sensitively.
bool ValidFormat(const std::string* f) { return f != nullptr && (*f == "json" || *f == "yaml"); }

Response BadFormat(const std::string* f) {
  return Message(
      400, fmt::format("unsupported format {}: want json or yaml", Quote(f ? *f : std::string())));
}

std::string ContentType(std::string_view format) {
  return format == "json" ? "application/json" : "application/yaml";
}

// Whole seconds from the record's boot time to the daemon's clock, never below zero; the stored
// uptime when the record has no boot time.
int64_t UptimeNow(const status::Status& s) {
  // A zero boot time means none was recorded.
  if (s.BootTime.IsZero()) return s.Uptime.seconds;
  // On the time points' own fields: a boot time read from a state file may lie far outside what
  // the system clock's type can hold.
  const status::TimePoint now = status::FromSystemTime(clockNow());
  // Borrows a second when now's nanoseconds are below the boot time's: now at 100.2 s and boot at
  // 40.5 s give 100 - 40 - 1 = 59.
  int64_t up = now.unixSeconds - s.BootTime.unixSeconds - (now.nanos < s.BootTime.nanos ? 1 : 0);
  // A boot time in the future gives zero rather than a negative uptime.
  return std::max<int64_t>(up, 0);
}

Result<std::string> RenderMachine(const Machine& m, int verbosity, std::string_view format) {
  // Works on a copy, so rendering never changes the machine. Any verbosity other than 2 or 3 falls
  // to the secrets writer.
  status::Status s = m.status;
  s.Uptime.seconds = UptimeNow(s);
  // The identity is a secret of the highest level only.
  s.MachineId = verbosity == 4 && m.enabled ? m.machineId : "";
  // Like the id, the token is kept only while the machine is enabled; at any other level, or while
  // the machine is disabled, both are cleared from the copy.
  s.MachineToken = verbosity == 4 && m.enabled ? m.machineToken : "";
  switch (verbosity) {
    case 2:
      return status::Render(s, format);
    case 3:
      return status::RenderVerbose(s, format);
    default:
      return status::RenderSecrets(s, format);
  }
}

void SetCheckState(status::Status& s, std::string_view state) {
  // Does nothing when the kernel list is unset. It clears each kernel's check info so that none
  // from an earlier state is left.
  if (!s.Kernels) return;
  for (status::KernelStatus& k : *s.Kernels) {
    k.Hotmend.CheckState = std::string(state);
    k.Hotmend.CheckInfo.clear();
  }
}

bool ValidAuthToken(std::string_view token) {
  // Only the length and the character set are checked here; an empty token passes, and PutEnable
  // rejects it before calling this.
  if (token.size() > 256) return false;
  for (char c : token) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string EscapeSeparator(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  int run = 0;
  for (char c : json) {
    if (c != '-') {
      run = 0;
      out += c;
    } else if (++run == 3) {
      run = 0;
      out += "\\u002d";
    } else {
      out += c;
    }
  }
  return out;
}

Daemon::Daemon(Machine machine, std::string statePath, Error stateError)
    : machine_(std::move(machine)),
      statePath_(std::move(statePath)),
      stateError_(std::move(stateError)) {}

Error Daemon::Commit(Machine next) {
  // An empty state path means nothing is saved; the change is kept in memory only.
  if (!statePath_.empty()) {
    // Saving before assigning means a failed save leaves machine_ unchanged.
    if (Error err = SaveState(statePath_, next)) return err;
  }
  machine_ = std::move(next);
  return Error();
}

std::chrono::milliseconds Daemon::DelayFor(const Request& req) const {
  // Only a root POST to /refresh on the private socket, with or without a query, is delayed, and
  // only while the machine is enabled.
  bool refresh = req.method == "POST" && req.privateSocket && req.peerUid == 0u &&
                 (req.target == "/refresh" || req.target.starts_with("/refresh?"));
  return refresh && machine_.enabled ? machine_.refreshDelay : std::chrono::milliseconds(0);
}

Response Daemon::Handle(const Request& req) {
  // A malformed query fails the whole request before any routing.
  auto target = ParseTarget(req.target);
  if (!target) return Message(400, fmt::format("malformed request address: {}", target.error()));
  // Non-root peers on the private socket are turned away before the path is looked at.
  if (req.privateSocket && req.peerUid != 0u) {
    return Message(403, "permission denied: the private socket serves only root");
  }

  struct Route {
    std::string_view path;
    std::string_view method;
    Response (Daemon::*handler)(const Request&);
  };
  static const Route kRoutes[] = {
      {"/status", "GET", &Daemon::GetStatus},     {"/enable", "GET", nullptr},
      {"/enable", "PUT", &Daemon::PutEnable},     {"/disable", "PUT", &Daemon::PutDisable},
      {"/refresh", "POST", &Daemon::PostRefresh}, {"/config", "GET", &Daemon::GetConfig},
      {"/config", "PUT", &Daemon::PutConfig},
  };
  std::string allowed;
  // Routes are scanned in order. A route with the same path but another method adds that method to
  // allowed, for a 405 reply if no route matches.
  for (const Route& r : kRoutes) {
    if (r.path != target->path) continue;
    if (r.method != req.method) {
      allowed += allowed.empty() ? std::string(r.method) : ", " + std::string(r.method);
      continue;
    }
    // Every method other than GET is a change, and needs both the private socket and a readable
    // state file.
    if (r.method != "GET") {
      if (!req.privateSocket) {
        return Message(403, "permission denied: changes are served only on the private socket");
      }
      if (stateError_) {
        return Message(503, fmt::format("changes are refused while the state file cannot be "
                                        "read, so that it is left untouched: {}",
                                        stateError_));
      }
    }
    // The GET /enable route has no handler and answers with the bare flag, without the line break
    // that Message adds.
    if (r.handler == nullptr) {
      return Response{200, machine_.enabled ? "true" : "false"};
    }
    return (this->*r.handler)(req);
  }
  // allowed lists the methods the path does take, such as "GET, PUT" for /config, and is also set
  // as the response's allow field.
  if (!allowed.empty()) {
    Response res = Message(405, fmt::format("method {} is not allowed for {}; use {}", req.method,
                                            target->path, allowed));
    res.allow = allowed;
    return res;
  }
  return Message(404, fmt::format("no such endpoint: {}", Quote(target->path)));
}

Response Daemon::GetStatus(const Request& req) {
  // When the call comes through Handle, this target has already parsed without error, so the
  // result is dereferenced unchecked.
  Args args = ParseTarget(req.target)->args;
  const std::string* format = Arg(args, "format");
  if (!ValidFormat(format)) return BadFormat(format);
  const std::string* verbosity = Arg(args, "verbosity");
  // Any value other than "2", "3" or "4", including a missing one, maps to 0 and is refused.
  int level = !verbosity          ? 0
              : *verbosity == "2" ? 2
              : *verbosity == "3" ? 3
              : *verbosity == "4" ? 4
                                  : 0;
  if (level == 0) {
    return Message(400, fmt::format("unsupported verbosity {}: want 2, 3 or 4",
                                    Quote(verbosity ? *verbosity : std::string())));
  }
  // Level 4 carries the machine's identity, so it is served only on the private socket, where
  // Handle has already refused non-root peers.
  if (level == 4 && !req.privateSocket) {
    return Message(403, "permission denied: secrets are served only on the private socket");
  }
  auto body = RenderMachine(machine_, level, *format);
  if (!body) return Message(500, fmt::format("cannot render the status: {}", body.error()));
  return Response{200, std::move(*body), ContentType(*format)};
}

Response Daemon::PutEnable(const Request& req) {
  Args args = ParseTarget(req.target)->args;
  const std::string* token = Arg(args, "auth-token");
  // The token is a secret: no message repeats it.
  if (token == nullptr) return Message(400, "missing auth-token");
  if (token->empty()) return Message(400, "the auth-token is empty");
  if (!ValidAuthToken(*token)) {
    return Message(400,
                   "malformed auth-token: want up to 256 letters, digits, \"-\", \"_\" or \".\"");
  }
  Machine next = machine_;
  next.enabled = true;
  // A new id and token are drawn on every enable, even when the machine is already enabled.
  next.machineId = RandomHex32();
  next.machineToken = RandomHex32();
  // Enrolling is a check-in with the service.
  next.status.LastCheck = WholeSeconds(clockNow());
  // Every kernel is marked checked, with its check info cleared.
  SetCheckState(next.status, "checked");
  if (Error err = Commit(std::move(next))) {
    return Message(500, fmt::format("cannot enable the machine: {}", err));
  }
  return Response{200, "This machine is now enabled for hotmending."};
}

Response Daemon::PutDisable(const Request&) {
  Machine next = machine_;
  next.enabled = false;
  next.machineId.clear();
  next.machineToken.clear();
  // A detached machine has no standing to check in with; its last check stays as it was.
  SetCheckState(next.status, "needs-check");
  if (Error err = Commit(std::move(next))) {
    return Message(500, fmt::format("cannot disable the machine: {}", err));
  }
  return Response{200, "This machine is no longer enabled for hotmending."};
}

Response Daemon::PostRefresh(const Request&) {
  // Refresh needs an enabled machine; otherwise nothing is rendered or saved.
  if (!machine_.enabled) return Message(400, "cannot refresh: the machine is not enabled");
  Machine next = machine_;
  status::Status& s = next.status;
  s.LastCheck = WholeSeconds(clockNow());
  // Only the first kernel entry is refreshed and given the next queued patch. With no kernel
  // entries the queue is left untouched and only the last check time moves.
  if (s.Kernels && !s.Kernels->empty()) {
    status::HotmendStatus& h = s.Kernels->front().Hotmend;
    h.CheckState = "checked";
    h.CheckInfo.clear();
    if (!next.queue.empty()) {
      QueuedPatch p = std::move(next.queue.front());
      next.queue.pop_front();
      h.Version = std::move(p.Version);
      h.PatchState = std::move(p.PatchState);
      h.Fixes = std::move(p.Fixes);
    }
  }
  // Both renders run before Commit, so a render failure leaves the machine and its state file
  // unchanged.
  auto before = RenderMachine(machine_, 2, "json");
  auto after = RenderMachine(next, 2, "json");
  if (!before || !after) {
    return Message(
        500, fmt::format("cannot render the status: {}", before ? after.error() : before.error()));
  }
  if (Error err = Commit(std::move(next))) {
    return Message(500, fmt::format("cannot refresh: {}", err));
  }
  // The reply is two JSON documents joined by a line of three hyphens, which EscapeSeparator keeps
  // out of the documents themselves.
  return Response{200, EscapeSeparator(*before) + "\n---\n" + EscapeSeparator(*after),
                  "application/json"};
}

Response Daemon::GetConfig(const Request& req) {
  Args args = ParseTarget(req.target)->args;
  const std::string* format = Arg(args, "format");
  if (!ValidFormat(format)) return BadFormat(format);
  const std::string* key = Arg(args, "key");
  Settings::Entries entries = machine_.settings.entries();
  // An empty key is treated like no key and gives every entry.
  if (key != nullptr && !key->empty()) {
    const std::string* value = machine_.settings.Find(*key);
    if (value == nullptr) return Message(400, fmt::format("unknown setting {}", Quote(*key)));
    entries = {{*key, *value}};
  }
  // A password in an address is root's to read: a peer whose credentials could not be had is not
  // root.
  if (req.peerUid != 0u) {
    for (auto& [name, value] : entries) {
      if (MaskedForOthers(name)) value = MaskPassword(value);
    }
  }
  auto body = RenderSettings(entries, *format);
  if (!body) return Message(500, body.error().message());
  return Response{200, std::move(*body), ContentType(*format)};
}

Response Daemon::PutConfig(const Request& req) {
  Args args = ParseTarget(req.target)->args;
  const std::string* format = Arg(args, "format");
  if (!ValidFormat(format)) return BadFormat(format);
  // Settings are one level deep; a body nested past the limit would overflow the stack.
  if (NestingDepth(req.body) > kMaxNesting) {
    return Message(400,
                   fmt::format("malformed JSON body: nesting deeper than {} levels", kMaxNesting));
  }
  rapidjson::Document doc;
  // Iterative parsing does not recurse, and the encoding flag rejects a body that is not valid in
  // the document's encoding.
  doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
      req.body.data(), req.body.size());
  if (doc.HasParseError()) {
    return Message(400, fmt::format("malformed JSON body at offset {}: {}", doc.GetErrorOffset(),
                                    rapidjson::GetParseError_En(doc.GetParseError())));
  }
  if (!doc.IsObject()) {
    return Message(400, "the body must be a JSON object of setting names and text values");
  }
  // All members are applied to a copy, and any error returns before Commit, so a body with one bad
  // member changes nothing.
  Machine next = machine_;
  for (const auto& m : doc.GetObject()) {
    std::string name(m.name.GetString(), m.name.GetStringLength());
    if (next.settings.Find(name) == nullptr) {
      return Message(400, fmt::format("unknown setting {}; nothing was changed", Quote(name)));
    }
    if (!m.value.IsString()) {
      return Message(400, fmt::format("the value of {} must be a text; nothing was changed", name));
    }
    if (Error err =
            next.settings.Set(name, std::string(m.value.GetString(), m.value.GetStringLength()))) {
      return Message(400, fmt::format("{}; nothing was changed", err));
    }
  }
  // Commit, and with it the state file write, is skipped when the settings end up as they were.
  if (!(next == machine_)) {
    if (Error err = Commit(std::move(next))) {
      return Message(500, fmt::format("cannot change the settings: {}", err));
    }
  }
  // Renders machine_, which after a successful Commit already holds the new settings.
  auto body = RenderSettings(machine_.settings.entries(), *format);
  if (!body) return Message(500, body.error().message());
  return Response{200, std::move(*body), ContentType(*format)};
}

}  // namespace hotmend::sim
