#include "sim/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "status/decode.h"
#include "status/render.h"
#include "status/time_point.h"
#include "util/clock.h"
#include "util/file.h"
#include "util/quote.h"
#include "util/text.h"
#include "util/utf8.h"

namespace hotmend::sim {
namespace {

using rapidjson::Value;

std::string ReadCPUModel() {
  auto info = ReadPath("/proc/cpuinfo");
  if (!info) return "unknown";
  std::string_view rest = *info;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("model name")) {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos && colon + 2 <= line.size()) {
        return std::string(line.substr(colon + 2));
      }
    }
  }
  return "unknown";
}

std::string Date(SystemTime t) {
  std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

status::CVE Fix(std::string name, std::string description, std::string bug) {
  return status::CVE{std::move(name), std::move(description), std::move(bug), true};
}

status::FixedCVEData FixedCVE(std::string id, std::string published, std::string modified,
                              std::string tka) {
  return status::FixedCVEData{std::move(id), std::move(published), std::move(modified),
                              std::vector<std::string>{std::move(tka)}, false};
}

// Errors name the place in the file, as "queue[1].version".
Error TypeError(std::string_view where, std::string_view want) {
  return Errorf("{}: want {}", where, want);
}

Result<std::string> GetString(const Value& v, std::string_view where) {
  if (!v.IsString()) return Fail(TypeError(where, "a text"));
  return std::string(v.GetString(), v.GetStringLength());
}

Result<status::Slice> DecodeFixes(const Value& v, std::string_view where) {
  if (v.IsNull()) return status::Slice();
  if (!v.IsArray()) return Fail(TypeError(where, "a list of fixes"));
  std::vector<status::CVE> fixes;
  for (rapidjson::SizeType i = 0; i < v.Size(); i++) {
    std::string at = fmt::format("{}[{}]", where, i);
    if (!v[i].IsObject()) return Fail(TypeError(at, "an object"));
    status::CVE cve;
    for (const auto& m : v[i].GetObject()) {
      std::string key(m.name.GetString(), m.name.GetStringLength());
      std::string field = at + "." + key;
      if (key == "Patched") {
        if (!m.value.IsBool()) return Fail(TypeError(field, "true or false"));
        cve.Patched = m.value.GetBool();
        continue;
      }
      std::string* target = key == "Name"          ? &cve.Name
                            : key == "Description" ? &cve.Description
                            : key == "Bug"         ? &cve.Bug
                                                   : nullptr;
      if (target == nullptr) return Fail(Errorf("{}: unknown key", field));
      auto s = GetString(m.value, field);
      if (!s) return Fail(s.error());
      *target = std::move(*s);
    }
    fixes.push_back(std::move(cve));
  }
  return status::Slice(std::move(fixes));
}

Value Str(std::string_view s, rapidjson::Document::AllocatorType& a) {
  return Value(s.data(), static_cast<rapidjson::SizeType>(s.size()), a);
}

}  // namespace

std::string RandomHex32() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 8; i++) out += fmt::format("{:04x}", rd() & 0xffff);
  return out;
}

status::TimePoint WholeSeconds(SystemTime t) {
  return status::FromSystemTime(std::chrono::floor<std::chrono::seconds>(t));
}

Machine SampleMachine(std::optional<std::chrono::seconds> uptime) {
  struct utsname u {};
  uname(&u);
  if (!uptime) {
    struct sysinfo si {};
    sysinfo(&si);
    uptime = std::chrono::seconds(si.uptime);
  }
  std::string release = u.release;
  SystemTime now = clockNow();
  // Checked in twelve minutes ago, or at the boot if that was later.
  std::chrono::seconds sinceCheck =
      std::min<std::chrono::seconds>(std::chrono::minutes(12), *uptime);

  Machine m;
  m.enabled = true;
  m.machineId = RandomHex32();
  m.machineToken = RandomHex32();

  status::Status& s = m.status;
  s.ClientVersion = "11.0.2";
  s.Architecture = u.machine;
  s.CpuModel = ReadCPUModel();
  s.BootTime = WholeSeconds(now - *uptime);
  s.LastCheck = WholeSeconds(now - sinceCheck);
  s.Uptime.seconds = uptime->count();
  s.Hostname = u.nodename;
  s.Tier = "updates";
  s.Mode = "normal";

  std::vector<status::CVE> applied = {
      Fix("cve-2024-1086",
          "netfilter: nf_tables: use-after-free in nft_verdict_init() lets a local user\n"
          "gain root privileges.",
          "2052817"),
      Fix("cve-2023-4622",
          "af_unix: use-after-free in unix_stream_sendpage() lets a local user gain\n"
          "root privileges.",
          "2031537"),
      Fix("cve-2024-26581",
          "netfilter: nft_set_rbtree: end interval elements kept from garbage collection\n"
          "let a local user cause a use-after-free.",
          ""),
  };
  status::KernelStatus k;
  k.Kernel = release;
  k.Running = true;
  k.Hotmend.CheckState = "checked";
  k.Hotmend.PatchState = "applied";
  k.Hotmend.Version = "102.1";
  k.Hotmend.Fixes = applied;
  k.Supported = "supported";
  k.SruDate = Date(now + std::chrono::days(400));
  s.Kernels = std::vector<status::KernelStatus>{k};

  s.FixedCVEs.Timestamp = status::FormatRFC3339(s.LastCheck);
  s.FixedCVEs.KernelPackageFixes = std::vector<status::KernelPackageFixedCVEs>{{
      "linux-image-" + release,
      std::vector<status::FixedCVEData>{
          FixedCVE("CVE-2024-1086", "2024-01-31", "2024-06-27", "TKA-0102-1"),
          FixedCVE("CVE-2023-4622", "2023-09-06", "2024-02-02", "TKA-0097-2"),
          FixedCVE("CVE-2024-26581", "2024-02-20", "2024-05-29", "TKA-0102-1"),
      },
  }};
  s.FixedCVEs.InstalledKernels = std::vector<std::string>{release};
  s.FixedCVEs.PatchedCVEs =
      std::vector<std::string>{"CVE-2024-1086", "CVE-2023-4622", "CVE-2024-26581"};
  s.FixedCVEs.Digest = "sha256:5b0c6f1e9a2d4c7b8e3f0a6d1c9b4e7f2a8d5c0b3e6f9a1d4c7b0e3f6a9d2c5b";

  std::vector<status::CVE> next = applied;
  next.push_back(Fix("cve-2024-36971",
                     "net: a race in __dst_negative_advice() lets a remote attacker cause a\n"
                     "use-after-free.",
                     "2070214"));
  m.queue.push_back(QueuedPatch{"103.2", "applied", next});
  return m;
}

int NestingDepth(std::string_view json, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < json.size() && deepest <= limit; ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

Result<Machine> DecodeState(std::string_view json) {
  // A state file is a few levels deep. Copying the record out walks it recursively, so a deeper
  // text (nested in fields the record passes over) is refused before that.
  if (NestingDepth(json) > kMaxNesting) {
    return Fail(Errorf("malformed state: nesting deeper than {} levels", kMaxNesting));
  }
  // An escaped lone surrogate reads as U+FFFD, as in the status reader; bad bytes are refused.
  std::string text(json);
  utf8::MendSurrogateEscapes(text);
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(text.data(),
                                                                                    text.size());
  if (doc.HasParseError()) {
    return Fail(Errorf("malformed JSON at offset {}: {}", doc.GetErrorOffset(),
                       rapidjson::GetParseError_En(doc.GetParseError())));
  }
  if (!doc.IsObject()) return Fail(Errorf("want a JSON object"));
  Machine m;
  for (const auto& member : doc.GetObject()) {
    std::string key(member.name.GetString(), member.name.GetStringLength());
    const Value& v = member.value;
    if (key == "enabled") {
      if (!v.IsBool()) return Fail(TypeError(key, "true or false"));
      m.enabled = v.GetBool();
    } else if (key == "machine-id" || key == "machine-token") {
      auto s = GetString(v, key);
      if (!s) return Fail(s.error());
      (key == "machine-id" ? m.machineId : m.machineToken) = std::move(*s);
    } else if (key == "settings") {
      if (!v.IsObject()) return Fail(TypeError(key, "an object"));
      for (const auto& sm : v.GetObject()) {
        std::string name(sm.name.GetString(), sm.name.GetStringLength());
        auto value = GetString(sm.value, "settings." + name);
        if (!value) return Fail(value.error());
        if (Error err = m.settings.Set(name, std::move(*value))) {
          return Fail(Wrapf(err, "settings: {}", err.message()));
        }
      }
    } else if (key == "queue") {
      if (!v.IsArray()) return Fail(TypeError(key, "a list"));
      for (rapidjson::SizeType i = 0; i < v.Size(); i++) {
        std::string at = fmt::format("queue[{}]", i);
        if (!v[i].IsObject()) return Fail(TypeError(at, "an object"));
        QueuedPatch p;
        for (const auto& pm : v[i].GetObject()) {
          std::string pkey(pm.name.GetString(), pm.name.GetStringLength());
          std::string field = at + "." + pkey;
          if (pkey == "fixes") {
            auto fixes = DecodeFixes(pm.value, field);
            if (!fixes) return Fail(fixes.error());
            p.Fixes = std::move(*fixes);
          } else if (pkey == "version" || pkey == "patch-state") {
            auto s = GetString(pm.value, field);
            if (!s) return Fail(s.error());
            (pkey == "version" ? p.Version : p.PatchState) = std::move(*s);
          } else {
            return Fail(Errorf("{}: unknown key", field));
          }
        }
        m.queue.push_back(std::move(p));
      }
    } else if (key == "refresh-delay-ms") {
      if (!v.IsInt64() || v.GetInt64() < 0 || v.GetInt64() > 86'400'000) {
        return Fail(TypeError(key, "a whole number of milliseconds up to a day"));
      }
      m.refreshDelay = std::chrono::milliseconds(v.GetInt64());
    } else if (key == "never-answers") {
      if (!v.IsBool()) return Fail(TypeError(key, "true or false"));
      m.neverAnswers = v.GetBool();
    } else if (key == "status") {
      if (!v.IsObject()) return Fail(TypeError(key, "an object"));
      rapidjson::StringBuffer buf;
      rapidjson::Writer<rapidjson::StringBuffer> w(buf);
      v.Accept(w);
      auto st = status::DecodeStatus(std::string_view(buf.GetString(), buf.GetSize()));
      if (!st) return Fail(Wrapf(st.error(), "status: {}", st.error().message()));
      m.status = std::move(*st);
    } else {
      return Fail(Errorf("unknown key {}", Quote(key)));
    }
  }
  // The identity lives in its own fields; the record's copies are filled in when served.
  m.status.MachineId.clear();
  m.status.MachineToken.clear();
  return m;
}

std::string EncodeState(const Machine& m) {
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& a = doc.GetAllocator();
  doc.AddMember("enabled", m.enabled, a);
  doc.AddMember("machine-id", Str(m.machineId, a), a);
  doc.AddMember("machine-token", Str(m.machineToken, a), a);

  Value settings(rapidjson::kObjectType);
  for (const auto& [name, value] : m.settings.entries()) {
    settings.AddMember(Str(name, a), Str(value, a), a);
  }
  doc.AddMember("settings", settings, a);

  Value queue(rapidjson::kArrayType);
  for (const QueuedPatch& p : m.queue) {
    Value patch(rapidjson::kObjectType);
    patch.AddMember("version", Str(p.Version, a), a);
    patch.AddMember("patch-state", Str(p.PatchState, a), a);
    Value fixes;
    if (p.Fixes) {
      fixes.SetArray();
      for (const status::CVE& c : *p.Fixes) {
        Value cve(rapidjson::kObjectType);
        cve.AddMember("Name", Str(c.Name, a), a);
        cve.AddMember("Description", Str(c.Description, a), a);
        cve.AddMember("Bug", Str(c.Bug, a), a);
        cve.AddMember("Patched", c.Patched, a);
        fixes.PushBack(cve, a);
      }
    }
    patch.AddMember("fixes", fixes, a);
    queue.PushBack(patch, a);
  }
  doc.AddMember("queue", queue, a);
  doc.AddMember("refresh-delay-ms", static_cast<int64_t>(m.refreshDelay.count()), a);
  // Written only when set: a daemon that answers keeps the file it always had.
  if (m.neverAnswers) doc.AddMember("never-answers", true, a);

  status::Status st = m.status;
  st.MachineId.clear();
  st.MachineToken.clear();
  std::string statusJSON = status::MarshalJSON(st);
  rapidjson::Document sdoc(&a);
  sdoc.Parse(statusJSON.data(), statusJSON.size());
  doc.AddMember("status", Value(sdoc, a), a);

  rapidjson::StringBuffer buf;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
  w.SetIndent(' ', 2);
  doc.Accept(w);
  return std::string(buf.GetString(), buf.GetSize()) + "\n";
}

Result<std::optional<Machine>> LoadState(const std::string& path) {
  Result<std::string> data = ReadPath(path);
  if (!data) {
    const SystemFailure* failure = As<SystemFailure>(data.error());
    if (failure && failure->errnum == ENOENT) return std::optional<Machine>();
    return Fail(Wrapf(data.error(), "cannot read state file {}: {}", path,
                      failure ? SystemReason(failure->errnum) : data.error().message()));
  }
  auto m = DecodeState(*data);
  if (!m) return Fail(Wrapf(m.error(), "cannot decode state file {}: {}", path, m.error()));
  return std::optional<Machine>(std::move(*m));
}

Result<std::vector<std::string>> RemoveStaleTemporaries(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string prefix = "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  std::vector<std::string> removed;
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) {
    if (errno == ENOENT) return removed;
    return Fail(Errorf("cannot read the folder {}: {}", dir, SystemReason(errno)));
  }
  const int fd = ::dirfd(folder);
  const uid_t self = ::geteuid();
  while (const dirent* e = ::readdir(folder)) {
    std::string_view name = e->d_name;
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    bool random = true;
    for (char c : name.substr(prefix.size())) {
      random =
          random && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    struct stat st {};
    // Read and removed relative to the folder opened, never through a link.
    if (!random || ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != self) {
      continue;
    }
    if (::unlinkat(fd, e->d_name, 0) == 0) removed.emplace_back(name);
  }
  ::closedir(folder);
  return removed;
}

Error SaveState(const std::string& path, const Machine& m) {
  if (Error err = ReplaceFile(path, EncodeState(m), 0600)) {
    return Wrapf(err, "cannot write state file {}: {}", path, err);
  }
  return Error();
}

}  // namespace hotmend::sim
