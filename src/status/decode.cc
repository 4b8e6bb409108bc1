#include "status/decode.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "status/wire.h"
#include "util/utf8.h"

namespace hotmend::status {

namespace {

// Where the decoder writes the next value: the kind of place and its address.
enum class Slot : uint8_t {
  Skip,  // an unknown key's value, read and dropped
  Root,  // the whole record
  String,
  Bool,
  Time,
  OptionalTime,
  Uptime,
  CVE,
  Hotmend,
  Kernel,
  QVR,
  Excluded,  // std::optional<ExcludedCVEData>; its object is read as ExcludedData
  ExcludedData,
  FixedCVE,  // an identifier alone or an object
  Package,
  FixedInfo,
  Status,
  StringList,
  CVEList,
  KernelList,
  QVRList,
  FixedCVEList,
  PackageList,
};

// How the value is named in the record's path, for error messages: by its key, by its index in a
// list, or not at all (the record itself).
struct PathPart {
  std::string_view key;  // empty for an index
  size_t index = 0;
  bool present = false;
};

struct Target {
  Slot slot = Slot::Skip;
  void* ptr = nullptr;
  PathPart part;
};

// An object or a list being filled.
struct Frame {
  Slot slot;
  void* ptr;
  PathPart part;
  int field = -1;  // objects: the field that the last key named, or -1 for none
};

std::string_view expectedType(Slot slot) {
  switch (slot) {
    case Slot::String:
      return "a string";
    case Slot::Bool:
      return "a boolean";
    case Slot::Time:
    case Slot::OptionalTime:
      return "an RFC 3339 time string";
    case Slot::Uptime:
      return "a string of decimal digits";
    case Slot::FixedCVE:
      return "a string or an object";
    case Slot::StringList:
    case Slot::CVEList:
    case Slot::KernelList:
    case Slot::QVRList:
    case Slot::FixedCVEList:
    case Slot::PackageList:
      return "an array";
    default:
      return "an object";
  }
}

// ASCII letters match either case; KELVIN SIGN matches k and LONG S matches s, as in simple case
// folding. Field keys are ASCII.
bool foldEqual(std::string_view key, std::string_view field) {
  size_t i = 0, j = 0;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  while (i < key.size() && j < field.size()) {
    char f = lower(field[j]);
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      if (lower(char(c)) != f) return false;
      ++i;
    } else if (key.substr(i, 3) == "\u212a") {
      if (f != 'k') return false;
      i += 3;
    } else if (key.substr(i, 2) == "\u017f") {
      if (f != 's') return false;
      i += 2;
    } else {
      return false;
    }
    ++j;
  }
  return i == key.size() && j == field.size();
}

// Index of the field that key names, or -1.
int matchKey(std::string_view key, std::span<const std::string_view> fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (foldEqual(key, fields[i])) return static_cast<int>(i);
  }
  return -1;
}

constexpr std::string_view kCVEKeys[] = {"Name", "Description", "Bug", "Patched"};
constexpr std::string_view kHotmendKeys[] = {"CheckState", "CheckInfo", "State", "Version",
                                             "Fixes"};
constexpr std::string_view kKernelKeys[] = {"Kernel", "Running", "Hotmend", "Supported",
                                            "UpgradeRequiredDate"};
constexpr std::string_view kQVRKeys[] = {"CVE-IDs", "id", "timestamp"};
constexpr std::string_view kExcludedKeys[] = {"refresh_timestamp", "excluded_qvrs"};
constexpr std::string_view kFixedCVEKeys[] = {"ID", "Published", "Modified", "RelatedTKAs"};
constexpr std::string_view kPackageKeys[] = {"Package", "Fixed-CVEs"};
constexpr std::string_view kFixedInfoKeys[] = {"Timestamp", "Kernel-Package-Fixes",
                                               "Installed-Kernels", "Patched-CVEs", "Digest"};
constexpr std::string_view kStatusKeys[] = {"Client-Version",
                                            "Machine-Id",
                                            "Machine-Token",
                                            "Architecture",
                                            "CPU-Model",
                                            "Last-Check",
                                            "Boot-Time",
                                            "Uptime",
                                            "Hostname",
                                            "Status",
                                            "tier",
                                            "Client-Mode",
                                            "Excluded-CVEs",
                                            "Fixed-CVEs",
                                            "Blocking-Options",
                                            "Using-Patch-Delay",
                                            "Using-Cutoff-Date"};

std::span<const std::string_view> keysOf(Slot object) {
  switch (object) {
    case Slot::CVE:
      return kCVEKeys;
    case Slot::Hotmend:
      return kHotmendKeys;
    case Slot::Kernel:
      return kKernelKeys;
    case Slot::QVR:
      return kQVRKeys;
    case Slot::ExcludedData:
      return kExcludedKeys;
    case Slot::FixedCVE:
      return kFixedCVEKeys;
    case Slot::Package:
      return kPackageKeys;
    case Slot::FixedInfo:
      return kFixedInfoKeys;
    default:
      return kStatusKeys;
  }
}

template <class T>
T& at(void* p) {
  return *static_cast<T*>(p);
}

// The place of field number `field` of the object that frame fills.
std::pair<Slot, void*> fieldPlace(const Frame& frame, int field) {
  switch (frame.slot) {
    case Slot::CVE: {
      auto& r = at<CVE>(frame.ptr);
      void* places[] = {&r.Name, &r.Description, &r.Bug};
      if (field < 3) return {Slot::String, places[field]};
      return {Slot::Bool, &r.Patched};
    }
    case Slot::Hotmend: {
      auto& r = at<HotmendStatus>(frame.ptr);
      void* places[] = {&r.CheckState, &r.CheckInfo, &r.PatchState, &r.Version};
      if (field < 4) return {Slot::String, places[field]};
      return {Slot::CVEList, &r.Fixes};
    }
    case Slot::Kernel: {
      auto& r = at<KernelStatus>(frame.ptr);
      switch (field) {
        case 0:
          return {Slot::String, &r.Kernel};
        case 1:
          return {Slot::Bool, &r.Running};
        case 2:
          return {Slot::Hotmend, &r.Hotmend};
        case 3:
          return {Slot::String, &r.Supported};
        default:
          return {Slot::String, &r.SruDate};
      }
    }
    case Slot::QVR: {
      auto& r = at<ExcludedCVEsByQVR>(frame.ptr);
      switch (field) {
        case 0:
          return {Slot::StringList, &r.CVEIDs};
        case 1:
          return {Slot::String, &r.ID};
        default:
          return {Slot::OptionalTime, &r.Timestamp};
      }
    }
    case Slot::ExcludedData: {
      auto& r = at<ExcludedCVEData>(frame.ptr);
      if (field == 0) return {Slot::OptionalTime, &r.RefreshTimestamp};
      return {Slot::QVRList, &r.CVEsByQVR};
    }
    case Slot::FixedCVE: {
      auto& r = at<FixedCVEData>(frame.ptr);
      void* places[] = {&r.ID, &r.Published, &r.Modified};
      if (field < 3) return {Slot::String, places[field]};
      return {Slot::StringList, &r.RelatedTKAs};
    }
    case Slot::Package: {
      auto& r = at<KernelPackageFixedCVEs>(frame.ptr);
      if (field == 0) return {Slot::String, &r.Package};
      return {Slot::FixedCVEList, &r.FixedCVEs};
    }
    case Slot::FixedInfo: {
      auto& r = at<FixedCVEsInfo>(frame.ptr);
      switch (field) {
        case 0:
          return {Slot::String, &r.Timestamp};
        case 1:
          return {Slot::PackageList, &r.KernelPackageFixes};
        case 2:
          return {Slot::StringList, &r.InstalledKernels};
        case 3:
          return {Slot::StringList, &r.PatchedCVEs};
        default:
          return {Slot::String, &r.Digest};
      }
    }
    default: {
      auto& r = at<Status>(frame.ptr);
      switch (field) {
        case 5:
          return {Slot::Time, &r.LastCheck};
        case 6:
          return {Slot::Time, &r.BootTime};
        case 7:
          return {Slot::Uptime, &r.Uptime};
        case 9:
          return {Slot::KernelList, &r.Kernels};
        case 12:
          return {Slot::Excluded, &r.ExcludedCVEs};
        case 13:
          return {Slot::FixedInfo, &r.FixedCVEs};
        case 14:
          return {Slot::StringList, &r.BlockingOptions};
        case 15:
          return {Slot::Bool, &r.UsingPatchDelay};
        case 16:
          return {Slot::Bool, &r.UsingCutoffDate};
        default: {
          void* places[] = {&r.ClientVersion, &r.MachineId, &r.MachineToken, &r.Architecture,
                            &r.CpuModel,      nullptr,      nullptr,         nullptr,
                            &r.Hostname,      nullptr,      &r.Tier,         &r.Mode};
          return {Slot::String, places[field]};
        }
      }
    }
  }
}

// Appends a fresh element to the list that frame fills.
std::pair<Slot, void*> newElement(const Frame& frame, size_t& index) {
  auto append = [&](auto& list) {
    index = list.size();
    return &list.emplace_back();
  };
  switch (frame.slot) {
    case Slot::StringList:
      return {Slot::String, append(at<std::vector<std::string>>(frame.ptr))};
    case Slot::CVEList:
      return {Slot::CVE, append(at<std::vector<CVE>>(frame.ptr))};
    case Slot::KernelList:
      return {Slot::Kernel, append(at<std::vector<KernelStatus>>(frame.ptr))};
    case Slot::QVRList:
      return {Slot::QVR, append(at<std::vector<ExcludedCVEsByQVR>>(frame.ptr))};
    case Slot::FixedCVEList:
      return {Slot::FixedCVE, append(at<std::vector<FixedCVEData>>(frame.ptr))};
    default:
      return {Slot::Package, append(at<std::vector<KernelPackageFixedCVEs>>(frame.ptr))};
  }
}

// Calls f with the typed place of a record or list slot.
template <class F>
void withPlace(Slot slot, void* p, F f) {
  switch (slot) {
    case Slot::CVE:
      return f(at<CVE>(p));
    case Slot::Hotmend:
      return f(at<HotmendStatus>(p));
    case Slot::Kernel:
      return f(at<KernelStatus>(p));
    case Slot::QVR:
      return f(at<ExcludedCVEsByQVR>(p));
    case Slot::Excluded:
      return f(at<std::optional<ExcludedCVEData>>(p));
    case Slot::FixedCVE:
      return f(at<FixedCVEData>(p));
    case Slot::Package:
      return f(at<KernelPackageFixedCVEs>(p));
    case Slot::FixedInfo:
      return f(at<FixedCVEsInfo>(p));
    case Slot::Root:
    case Slot::Status:
      return f(at<Status>(p));
    case Slot::StringList:
      return f(at<OptionalList<std::string>>(p));
    case Slot::CVEList:
      return f(at<OptionalList<CVE>>(p));
    case Slot::KernelList:
      return f(at<OptionalList<KernelStatus>>(p));
    case Slot::QVRList:
      return f(at<OptionalList<ExcludedCVEsByQVR>>(p));
    case Slot::FixedCVEList:
      return f(at<OptionalList<FixedCVEData>>(p));
    case Slot::PackageList:
      return f(at<OptionalList<KernelPackageFixedCVEs>>(p));
    default:
      return;
  }
}

bool isList(Slot slot) { return slot >= Slot::StringList; }

// Reads the reader's events straight into the record, so that no document tree of a large answer
// is ever held beside it. Each value goes where the innermost open object's last key or the
// innermost open list points. A value of the wrong type is remembered, not reported at once:
// everything after it is only read, so that malformed JSON later in the text still wins, as a
// reader that parses first and decodes afterwards would report. Numbers arrive as raw text (no
// number is out of range for the reader); no field is a number, so only their type matters.
class Decoder {
 public:
  explicit Decoder(Status& out) : root_(&out) {}

  bool tooDeep() const { return tooDeep_; }
  const Error& error() const { return error_; }

  bool Null() {
    Target t = next();
    switch (t.slot) {
      case Slot::Skip:
        break;
      case Slot::String:
        at<std::string>(t.ptr).clear();
        break;
      case Slot::Bool:
        at<bool>(t.ptr) = false;
        break;
      case Slot::Time:
        at<TimePoint>(t.ptr) = TimePoint{};
        break;
      case Slot::OptionalTime:
        at<std::optional<TimePoint>>(t.ptr).reset();
        break;
      case Slot::Uptime:
        typeError(t, "null");
        break;
      default:
        withPlace(t.slot, t.ptr, [](auto& place) { place = {}; });
    }
    return true;
  }

  bool Bool(bool b) {
    Target t = next();
    if (t.slot == Slot::Bool) {
      at<bool>(t.ptr) = b;
    } else if (t.slot != Slot::Skip) {
      typeError(t, "a boolean");
    }
    return true;
  }

  bool RawNumber(const char*, rapidjson::SizeType, bool) {
    Target t = next();
    if (t.slot != Slot::Skip) typeError(t, "a number");
    return true;
  }
  // Only raw numbers are asked for; these complete the reader's handler interface.
  bool Int(int) { return RawNumber(nullptr, 0, false); }
  bool Uint(unsigned) { return RawNumber(nullptr, 0, false); }
  bool Int64(int64_t) { return RawNumber(nullptr, 0, false); }
  bool Uint64(uint64_t) { return RawNumber(nullptr, 0, false); }
  bool Double(double) { return RawNumber(nullptr, 0, false); }

  bool String(const char* s, rapidjson::SizeType n, bool) {
    Target t = next();
    std::string_view text(s, n);
    switch (t.slot) {
      case Slot::Skip:
        break;
      case Slot::String:
        at<std::string>(t.ptr).assign(text);
        break;
      case Slot::Time:
      case Slot::OptionalTime: {
        auto time = ParseRFC3339(text);
        if (!time) {
          fail(Wrapf(time.error(), "cannot decode status field {}: {}", pathText(t.part),
                     time.error()));
        } else if (t.slot == Slot::Time) {
          at<TimePoint>(t.ptr) = *time;
        } else {
          at<std::optional<TimePoint>>(t.ptr) = *time;
        }
        break;
      }
      case Slot::Uptime:
        if (Error err = parseUptimeDigits(text, at<status::Uptime>(t.ptr))) {
          fail(Wrapf(err, "cannot decode status field {}: {}", pathText(t.part), err));
        }
        break;
      case Slot::FixedCVE: {
        auto& cve = at<FixedCVEData>(t.ptr);
        cve = FixedCVEData{};
        cve.ID.assign(text);
        break;
      }
      default:
        typeError(t, "a string");
    }
    return true;
  }

  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (skipping()) return true;
    Frame& frame = frames_.back();
    frame.field = matchKey(std::string_view(s, n), keysOf(frame.slot));
    return true;
  }

  bool StartObject() {
    if (!enter()) return false;
    Target t = next();
    switch (t.slot) {
      case Slot::Skip:
        ++skipDepth_;
        break;
      case Slot::Excluded:
        frames_.push_back(
            {Slot::ExcludedData, &at<std::optional<ExcludedCVEData>>(t.ptr).emplace(), t.part});
        break;
      case Slot::Root:
        at<Status>(t.ptr) = {};
        frames_.push_back({Slot::Status, t.ptr, t.part});
        break;
      case Slot::CVE:
      case Slot::Hotmend:
      case Slot::Kernel:
      case Slot::QVR:
      case Slot::FixedCVE:
      case Slot::Package:
      case Slot::FixedInfo:
        withPlace(t.slot, t.ptr, [](auto& place) { place = {}; });
        frames_.push_back({t.slot, t.ptr, t.part});
        break;
      default:
        typeError(t, "an object");
    }
    return true;
  }

  bool StartArray() {
    if (!enter()) return false;
    Target t = next();
    if (t.slot == Slot::Skip) {
      ++skipDepth_;
    } else if (isList(t.slot)) {
      void* list = nullptr;
      withPlace(t.slot, t.ptr, [&](auto& place) {
        if constexpr (requires { place->emplace_back(); }) list = &place.emplace();
      });
      frames_.push_back({t.slot, list, t.part});
    } else {
      typeError(t, "an array");
    }
    return true;
  }

  bool EndObject(rapidjson::SizeType) { return leave(); }
  bool EndArray(rapidjson::SizeType) { return leave(); }

 private:
  bool skipping() const { return failed_ || skipDepth_ > 0; }

  // Where the next value goes.
  Target next() {
    if (skipping()) return Target{};
    if (frames_.empty()) return Target{Slot::Root, root_, {}};
    Frame& frame = frames_.back();
    Target t;
    if (isList(frame.slot)) {
      t.part.present = true;
      std::tie(t.slot, t.ptr) = newElement(frame, t.part.index);
    } else if (frame.field >= 0) {
      t.part = {keysOf(frame.slot)[frame.field], 0, true};
      std::tie(t.slot, t.ptr) = fieldPlace(frame, frame.field);
    }
    return t;
  }

  bool enter() {
    if (++depth_ > kMaxJSONDepth) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }

  bool leave() {
    --depth_;
    if (failed_) return true;
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  // The path of the value named last by part, below the open frames: Status[1].Hotmend.Version.
  std::string pathText(const PathPart& last) const {
    std::string out;
    auto add = [&](const PathPart& p) {
      if (!p.present) return;
      if (p.key.empty()) {
        out += fmt::format("[{}]", p.index);
      } else {
        if (!out.empty()) out += '.';
        out += p.key;
      }
    };
    for (const Frame& f : frames_) add(f.part);
    add(last);
    return out;
  }

  void typeError(const Target& t, std::string_view found) {
    if (t.slot == Slot::Root) {
      fail(Errorf("cannot decode status: expected an object, found {}", found));
    } else {
      fail(Errorf("cannot decode status field {}: expected {}, found {}", pathText(t.part),
                  expectedType(t.slot), found));
    }
  }

  void fail(Error err) {
    error_ = std::move(err);
    failed_ = true;
  }

  Status* root_;
  std::vector<Frame> frames_;
  int depth_ = 0;
  int skipDepth_ = 0;
  bool tooDeep_ = false;
  bool failed_ = false;
  Error error_;
};

// The reader's own error, in its words, at offset at of the text.
Error readerError(rapidjson::ParseErrorCode code, size_t at) {
  return Errorf("invalid JSON: {} (at offset {})", rapidjson::GetParseError_En(code), at);
}

// Why the text is not JSON, if it is not; the depth limit counts before the reader's verdict.
Error parseFailure(const Decoder& decoder, const rapidjson::ParseResult& parsed) {
  if (decoder.tooDeep())
    return Errorf("invalid JSON: nesting deeper than {} levels", kMaxJSONDepth);
  if (parsed.IsError()) return readerError(parsed.Code(), parsed.Offset());
  return Error();
}

// Decodes json, a text already repaired (IsValidJSON); insitu is null or the same text in a buffer
// that may be overwritten, which spares copying every string.
Result<Status> decode(std::string_view json, char* insitu) {
  // The reader takes a NUL byte for the end of the text, which would let whatever follows it
  // pass unread; it is never valid in JSON.
  if (const void* nul = std::memchr(json.data(), '\0', json.size())) {
    return Fail(Errorf("invalid JSON: NUL byte (at offset {})",
                       static_cast<const char*>(nul) - json.data()));
  }

  Status status;
  Decoder decoder(status);
  rapidjson::Reader reader;
  rapidjson::ParseResult parsed;
  // Iterative: deep nesting grows a heap stack up to the depth limit, never the call stack.
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (insitu) {
    rapidjson::InsituStringStream stream(insitu);
    parsed = reader.Parse<kFlags | rapidjson::kParseInsituFlag>(stream, decoder);
  } else {
    rapidjson::MemoryStream stream(json.data(), json.size());
    parsed = reader.Parse<kFlags>(stream, decoder);
  }
  if (Error err = parseFailure(decoder, parsed)) return Fail(err);
  if (decoder.error()) return Fail(decoder.error());
  return status;
}

}  // namespace

// Bad bytes inside texts and escaped lone surrogates are not an error: they become U+FFFD, in one
// pass and only when there are any. Reading in place spares copying each string but needs a
// buffer of our own; when the text is valid, reading it where it lies touches less memory than
// copying it first.
Result<Status> DecodeStatus(std::string_view json) {
  if (utf8::IsValidJSON(json)) return decode(json, nullptr);
  std::string repaired = utf8::RepairJSON(json);
  return decode(repaired, repaired.data());
}

Result<Status> DecodeStatusInPlace(std::string& json) {
  utf8::MakeValidJSON(json);
  return decode(json, json.data());
}

Result<Status> DecodeStatusBeforeSeparator(char* text, size_t& separator) {
  auto blanks = [&](size_t at) {
    while (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t') ++at;
    return at;
  };
  // Nothing before the separator: the reader would take its hyphens for a number.
  if (size_t at = blanks(0); std::strncmp(text + at, "---", 3) == 0) {
    return Fail(readerError(rapidjson::kParseErrorDocumentEmpty, at));
  }
  Status status;
  Decoder decoder(status);
  rapidjson::Reader reader;
  rapidjson::InsituStringStream stream(text);
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag |
                              rapidjson::kParseStopWhenDoneFlag;
  rapidjson::ParseResult parsed = reader.Parse<kFlags>(stream, decoder);
  if (Error err = parseFailure(decoder, parsed)) return Fail(err);
  // As for a text that ends at the separator: white space may follow the value, nothing else,
  // and that is checked before the record's own errors.
  size_t at = blanks(stream.Tell());
  if (text[at] == '\0') {
    separator = std::string_view::npos;
  } else if (std::strncmp(text + at, "---", 3) == 0) {
    separator = at;
  } else {
    return Fail(readerError(rapidjson::kParseErrorDocumentRootNotSingular, at));
  }
  if (decoder.error()) return Fail(decoder.error());
  return status;
}

Result<Status> DecodeStatusInPlace(char* text, size_t size) {
  std::string_view json(text, size);
  if (!utf8::IsValidJSON(json)) {
    std::string repaired = utf8::RepairJSON(json);
    return decode(repaired, repaired.data());
  }
  text[size] = '\0';
  return decode(json, text);
}

}  // namespace hotmend::status
