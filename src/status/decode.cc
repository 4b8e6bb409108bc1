#include "status/decode.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "status/utf8.h"
#include "status/wire.h"

namespace hotmend::status {

namespace {

using Value = rapidjson::Value;
using Document = rapidjson::Document;

// Where a value sits in the record, for error messages; built into text only on failure.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;  // empty for an index
  size_t index = 0;

  Path Key(std::string_view k) const { return Path{this, k, 0}; }
  Path Index(size_t i) const { return Path{this, {}, i}; }
};

std::string pathText(const Path& p) {
  std::vector<const Path*> nodes;
  for (const Path* q = &p; q && q->parent; q = q->parent) nodes.push_back(q);
  std::string out;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    const Path& q = **it;
    if (q.key.empty()) {
      out += fmt::format("[{}]", q.index);
    } else {
      if (!out.empty()) out += '.';
      out += q.key;
    }
  }
  return out;
}

const char* typeName(const Value& v) {
  switch (v.GetType()) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return "a boolean";
    case rapidjson::kObjectType:
      return "an object";
    case rapidjson::kArrayType:
      return "an array";
    case rapidjson::kStringType:
      return "a string";
    case rapidjson::kNumberType:
      return "a number";
  }
  return "a value";
}

Error typeError(const Path& p, std::string_view expected, const Value& v) {
  return Errorf("cannot decode status field {}: expected {}, found {}", pathText(p), expected,
                typeName(v));
}

std::string_view view(const Value& v) {
  return std::string_view(v.GetString(), v.GetStringLength());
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

Error readString(const Value& v, std::string& out, const Path& p) {
  if (v.IsString()) {
    out.assign(v.GetString(), v.GetStringLength());
  } else if (v.IsNull()) {
    out.clear();
  } else {
    return typeError(p, "a string", v);
  }
  return Error();
}

Error readBool(const Value& v, bool& out, const Path& p) {
  if (v.IsBool()) {
    out = v.GetBool();
  } else if (v.IsNull()) {
    out = false;
  } else {
    return typeError(p, "a boolean", v);
  }
  return Error();
}

Error readTime(const Value& v, TimePoint& out, const Path& p) {
  if (v.IsNull()) {
    out = TimePoint{};
    return Error();
  }
  if (!v.IsString()) return typeError(p, "an RFC 3339 time string", v);
  auto t = ParseRFC3339(view(v));
  if (!t) return Wrapf(t.error(), "cannot decode status field {}: {}", pathText(p), t.error());
  out = *t;
  return Error();
}

Error readOptionalTime(const Value& v, std::optional<TimePoint>& out, const Path& p) {
  if (v.IsNull()) {
    out.reset();
    return Error();
  }
  TimePoint t;
  if (Error err = readTime(v, t, p)) return err;
  out = t;
  return Error();
}

Error readUptime(const Value& v, Uptime& out, const Path& p) {
  if (!v.IsString()) return typeError(p, "a string of decimal digits", v);
  if (Error err = parseUptimeDigits(view(v), out)) {
    return Wrapf(err, "cannot decode status field {}: {}", pathText(p), err);
  }
  return Error();
}

// Reads an array element by element with readElem(value, T&, path); null leaves no list.
template <class T, class ReadElem>
Error readList(const Value& v, OptionalList<T>& out, const Path& p, ReadElem readElem) {
  if (v.IsNull()) {
    out.reset();
    return Error();
  }
  if (!v.IsArray()) return typeError(p, "an array", v);
  std::vector<T> list;
  list.resize(v.Size());
  for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
    if (Error err = readElem(v[i], list[i], p.Index(i))) return err;
  }
  out = std::move(list);
  return Error();
}

Error readStringList(const Value& v, OptionalList<std::string>& out, const Path& p) {
  return readList(v, out, p, readString);
}

// Reads an object into a fresh record: each member whose key names a field goes to
// readField(index, value, path) in document order, so the last of several keys for one field wins.
template <class T, size_t N, class ReadField>
Error readObject(const Value& v, T& out, const Path& p, const std::string_view (&keys)[N],
                 ReadField readField) {
  out = T{};
  if (v.IsNull()) return Error();
  if (!v.IsObject()) return typeError(p, "an object", v);
  for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
    int field = matchKey(view(m->name), keys);
    if (field < 0) continue;
    if (Error err = readField(field, m->value, p.Key(keys[field]))) return err;
  }
  return Error();
}

constexpr std::string_view kCVEKeys[] = {"Name", "Description", "Bug", "Patched"};

Error readCVE(const Value& v, CVE& out, const Path& p) {
  return readObject(v, out, p, kCVEKeys, [&](int field, const Value& f, const Path& fp) {
    switch (field) {
      case 0:
        return readString(f, out.Name, fp);
      case 1:
        return readString(f, out.Description, fp);
      case 2:
        return readString(f, out.Bug, fp);
      default:
        return readBool(f, out.Patched, fp);
    }
  });
}

constexpr std::string_view kHotmendKeys[] = {"CheckState", "CheckInfo", "State", "Version",
                                             "Fixes"};

Error readHotmend(const Value& v, HotmendStatus& out, const Path& p) {
  return readObject(v, out, p, kHotmendKeys, [&](int field, const Value& f, const Path& fp) {
    switch (field) {
      case 0:
        return readString(f, out.CheckState, fp);
      case 1:
        return readString(f, out.CheckInfo, fp);
      case 2:
        return readString(f, out.PatchState, fp);
      case 3:
        return readString(f, out.Version, fp);
      default:
        return readList(f, out.Fixes, fp, readCVE);
    }
  });
}

constexpr std::string_view kKernelKeys[] = {"Kernel", "Running", "Hotmend", "Supported",
                                            "UpgradeRequiredDate"};

Error readKernel(const Value& v, KernelStatus& out, const Path& p) {
  return readObject(v, out, p, kKernelKeys, [&](int field, const Value& f, const Path& fp) {
    switch (field) {
      case 0:
        return readString(f, out.Kernel, fp);
      case 1:
        return readBool(f, out.Running, fp);
      case 2:
        return readHotmend(f, out.Hotmend, fp);
      case 3:
        return readString(f, out.Supported, fp);
      default:
        return readString(f, out.SruDate, fp);
    }
  });
}

constexpr std::string_view kQVRKeys[] = {"CVE-IDs", "id", "timestamp"};

Error readQVR(const Value& v, ExcludedCVEsByQVR& out, const Path& p) {
  return readObject(v, out, p, kQVRKeys, [&](int field, const Value& f, const Path& fp) {
    switch (field) {
      case 0:
        return readStringList(f, out.CVEIDs, fp);
      case 1:
        return readString(f, out.ID, fp);
      default:
        return readOptionalTime(f, out.Timestamp, fp);
    }
  });
}

constexpr std::string_view kExcludedKeys[] = {"refresh_timestamp", "excluded_qvrs"};

Error readExcluded(const Value& v, std::optional<ExcludedCVEData>& out, const Path& p) {
  if (v.IsNull()) {
    out.reset();
    return Error();
  }
  ExcludedCVEData data;
  Error err = readObject(v, data, p, kExcludedKeys, [&](int field, const Value& f, const Path& fp) {
    if (field == 0) return readOptionalTime(f, data.RefreshTimestamp, fp);
    return readList(f, data.CVEsByQVR, fp, readQVR);
  });
  if (err) return err;
  out = std::move(data);
  return Error();
}

constexpr std::string_view kFixedCVEKeys[] = {"ID", "Published", "Modified", "RelatedTKAs"};

// A text (or null) is the compact form: the identifier alone.
Error readFixedCVE(const Value& v, FixedCVEData& out, const Path& p) {
  if (v.IsString() || v.IsNull()) {
    out = FixedCVEData{};
    if (v.IsString()) out.ID.assign(v.GetString(), v.GetStringLength());
    return Error();
  }
  if (!v.IsObject()) return typeError(p, "a string or an object", v);
  return readObject(v, out, p, kFixedCVEKeys, [&](int field, const Value& f, const Path& fp) {
    switch (field) {
      case 0:
        return readString(f, out.ID, fp);
      case 1:
        return readString(f, out.Published, fp);
      case 2:
        return readString(f, out.Modified, fp);
      default:
        return readStringList(f, out.RelatedTKAs, fp);
    }
  });
}

constexpr std::string_view kPackageKeys[] = {"Package", "Fixed-CVEs"};

Error readPackage(const Value& v, KernelPackageFixedCVEs& out, const Path& p) {
  return readObject(v, out, p, kPackageKeys, [&](int field, const Value& f, const Path& fp) {
    if (field == 0) return readString(f, out.Package, fp);
    return readList(f, out.FixedCVEs, fp, readFixedCVE);
  });
}

constexpr std::string_view kFixedInfoKeys[] = {"Timestamp", "Kernel-Package-Fixes",
                                               "Installed-Kernels", "Patched-CVEs", "Digest"};

Error readFixedInfo(const Value& v, FixedCVEsInfo& out, const Path& p) {
  return readObject(v, out, p, kFixedInfoKeys, [&](int field, const Value& f, const Path& fp) {
    switch (field) {
      case 0:
        return readString(f, out.Timestamp, fp);
      case 1:
        return readList(f, out.KernelPackageFixes, fp, readPackage);
      case 2:
        return readStringList(f, out.InstalledKernels, fp);
      case 3:
        return readStringList(f, out.PatchedCVEs, fp);
      default:
        return readString(f, out.Digest, fp);
    }
  });
}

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

Error readStatus(const Value& v, Status& out, const Path& p) {
  return readObject(v, out, p, kStatusKeys, [&](int field, const Value& f, const Path& fp) {
    switch (field) {
      case 0:
        return readString(f, out.ClientVersion, fp);
      case 1:
        return readString(f, out.MachineId, fp);
      case 2:
        return readString(f, out.MachineToken, fp);
      case 3:
        return readString(f, out.Architecture, fp);
      case 4:
        return readString(f, out.CpuModel, fp);
      case 5:
        return readTime(f, out.LastCheck, fp);
      case 6:
        return readTime(f, out.BootTime, fp);
      case 7:
        return readUptime(f, out.Uptime, fp);
      case 8:
        return readString(f, out.Hostname, fp);
      case 9:
        return readList(f, out.Kernels, fp, readKernel);
      case 10:
        return readString(f, out.Tier, fp);
      case 11:
        return readString(f, out.Mode, fp);
      case 12:
        return readExcluded(f, out.ExcludedCVEs, fp);
      case 13:
        return readFixedInfo(f, out.FixedCVEs, fp);
      case 14:
        return readStringList(f, out.BlockingOptions, fp);
      case 15:
        return readBool(f, out.UsingPatchDelay, fp);
      default:
        return readBool(f, out.UsingCutoffDate, fp);
    }
  });
}

// Builds the document while counting nesting, so that a deep input stops the parse instead of
// growing without bound. Numbers come in as raw text (so that no number is out of range for the
// reader) and are stored as a zero: no field of the record is a number, so only their type
// matters.
class DepthLimitedHandler {
 public:
  explicit DepthLimitedHandler(Document& doc) : doc_(doc) {}

  bool tooDeep() const { return tooDeep_; }

  bool Null() { return doc_.Null(); }
  bool Bool(bool b) { return doc_.Bool(b); }
  bool Int(int) { return doc_.Int(0); }
  bool Uint(unsigned) { return doc_.Int(0); }
  bool Int64(int64_t) { return doc_.Int(0); }
  bool Uint64(uint64_t) { return doc_.Int(0); }
  bool Double(double) { return doc_.Int(0); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return doc_.Int(0); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
  bool StartObject() { return enter() && doc_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) {
    --depth_;
    return doc_.EndObject(n);
  }
  bool StartArray() { return enter() && doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) {
    --depth_;
    return doc_.EndArray(n);
  }

 private:
  bool enter() {
    if (++depth_ > kMaxJSONDepth) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }

  Document& doc_;
  int depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

namespace {

// Parses json (which is valid UTF-8) into doc; when insitu is given, it is the same text in a
// buffer that the parse may overwrite, which spares copying every string.
Error parseDocument(std::string_view json, char* insitu, Document& doc) {
  rapidjson::Reader reader;
  DepthLimitedHandler handler(doc);
  rapidjson::ParseResult parsed;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  auto generate = [&](Document&) {
    if (insitu) {
      rapidjson::InsituStringStream stream(insitu);
      parsed = reader.Parse<kFlags | rapidjson::kParseInsituFlag>(stream, handler);
    } else {
      rapidjson::MemoryStream stream(json.data(), json.size());
      parsed = reader.Parse<kFlags>(stream, handler);
    }
    return !parsed.IsError();
  };
  doc.Populate(generate);
  if (handler.tooDeep()) {
    return Errorf("invalid JSON: nesting deeper than {} levels", kMaxJSONDepth);
  }
  if (parsed.IsError()) {
    return Errorf("invalid JSON: {} (at offset {})", rapidjson::GetParseError_En(parsed.Code()),
                  parsed.Offset());
  }
  return Error();
}

// Decodes json, a valid UTF-8 text; insitu is null or the same text in a buffer that may be
// overwritten.
Result<Status> decode(std::string_view json, char* insitu) {
  // The reader takes a NUL byte for the end of the text, which would let whatever follows it
  // pass unread; it is never valid in JSON.
  if (const void* nul = std::memchr(json.data(), '\0', json.size())) {
    return Fail(Errorf("invalid JSON: NUL byte (at offset {})",
                       static_cast<const char*>(nul) - json.data()));
  }

  // One pool sized for the whole document saves many small allocations on large records.
  rapidjson::MemoryPoolAllocator<> pool(std::clamp<size_t>(json.size(), 64 << 10, 64 << 20));
  Document doc(&pool);
  if (Error err = parseDocument(json, insitu, doc)) return Fail(err);

  if (!doc.IsObject() && !doc.IsNull()) {
    return Fail(Errorf("cannot decode status: expected an object, found {}", typeName(doc)));
  }
  Status status;
  if (Error err = readStatus(doc, status, Path{})) return Fail(err);
  return status;
}

}  // namespace

// Bad bytes inside texts are not an error: they become U+FFFD, in one pass and only when there
// are any. Reading in place spares copying each string but needs a buffer of our own; when the
// text is valid, reading it where it lies touches less memory than copying it first.
Result<Status> DecodeStatus(std::string_view json) {
  if (utf8::IsValid(json)) return decode(json, nullptr);
  std::string repaired = utf8::Repair(json);
  return decode(repaired, repaired.data());
}

Result<Status> DecodeStatusInPlace(std::string& json) {
  utf8::MakeValid(json);
  return decode(json, json.data());
}

}  // namespace hotmend::status
