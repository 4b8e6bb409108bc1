// The tables of the record that the decoder fills and the skimmer checks against: for each record
// type its fields (key, type of value, place, the part a partial decode may leave empty), and the
// matching of keys to fields.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "status/status.h"

namespace hotmend::status::decoding {

// The kinds of value a record holds; each kind is one C++ type of member (or a family of them).
enum class Kind : uint8_t {
  Text,            // std::string
  Flag,            // bool
  Time,            // TimePoint
  OptionalTime,    // std::optional<TimePoint>
  Duration,        // Uptime: decimal digits in a JSON string
  Record,          // a struct with a table of its own
  TextOrRecord,    // FixedCVEData: its identifier alone, or its object
  OptionalRecord,  // std::optional of a record: present once an object is read
  List,            // OptionalList: absent, or present with its entries
};

// Parts of the record that a partial decode may leave empty.
enum class Part : uint8_t { Always, FixedCVEs, ExcludedCVEs, Fixes, Kernels };

struct Field;

// How values of one C++ type are read: its kind and the operations on a place of that type.
struct Type {
  Kind kind;
  std::string_view expected;         // the type as the errors name it
  std::span<const Field> fields;     // records
  const Type* element = nullptr;     // lists and optional records
  void (*clear)(void*) = nullptr;    // to the empty value: what null gives
  void* (*open)(void*) = nullptr;    // lists: present and empty; optional: emplaced
  void* (*append)(void*) = nullptr;  // lists: a fresh entry at the end
  void (*setText)(void*, std::string_view) = nullptr;  // text or record: the text form
};

// One row of a record's table: the JSON key, the type of value and where in the record it goes.
struct Field {
  std::string_view key;
  const Type* type;
  void* (*place)(void* record);
  Part part = Part::Always;
};

// The table of a record type: static constexpr Field fields[].
template <class R>
struct Schema;

template <class T>
struct ListOf : std::false_type {};
template <class E>
struct ListOf<OptionalList<E>> : std::true_type {
  using Element = E;
};

template <class T>
struct OptionalOf : std::false_type {};
template <class E>
struct OptionalOf<std::optional<E>> : std::true_type {
  using Element = E;
};

template <class T>
void clearTo(void* p) {
  *static_cast<T*>(p) = T{};
}

template <class T>
constexpr Type makeType();

template <class T>
inline constexpr Type kTypeOf = makeType<T>();

template <class T>
constexpr Type makeType() {
  if constexpr (std::is_same_v<T, std::string>) {
    return {Kind::Text, "a string", {}, nullptr, clearTo<T>};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {Kind::Flag, "a boolean", {}, nullptr, clearTo<T>};
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    return {Kind::Time, "an RFC 3339 time string", {}, nullptr, clearTo<T>};
  } else if constexpr (std::is_same_v<T, std::optional<TimePoint>>) {
    return {Kind::OptionalTime, "an RFC 3339 time string", {}, nullptr, clearTo<T>};
  } else if constexpr (std::is_same_v<T, Uptime>) {
    return {Kind::Duration, "a string of decimal digits", {}, nullptr, clearTo<T>};
  } else if constexpr (ListOf<T>::value) {
    using E = typename ListOf<T>::Element;
    return {Kind::List,
            "an array",
            {},
            &kTypeOf<E>,
            clearTo<T>,
            [](void* p) -> void* { return &static_cast<T*>(p)->emplace(); },
            [](void* p) -> void* { return &static_cast<std::vector<E>*>(p)->emplace_back(); }};
  } else if constexpr (OptionalOf<T>::value) {
    using E = typename OptionalOf<T>::Element;
    return {Kind::OptionalRecord,
            "an object",
            {},
            &kTypeOf<E>,
            clearTo<T>,
            [](void* p) -> void* { return &static_cast<T*>(p)->emplace(); }};
  } else if constexpr (std::is_same_v<T, FixedCVEData>) {
    return {Kind::TextOrRecord,
            "a string or an object",
            Schema<T>::fields,
            nullptr,
            clearTo<T>,
            nullptr,
            nullptr,
            [](void* p, std::string_view text) {
              auto& cve = *static_cast<FixedCVEData*>(p);
              cve = FixedCVEData{};
              cve.ID.assign(text);
            }};
  } else {
    return {Kind::Record, "an object", Schema<T>::fields, nullptr, clearTo<T>};
  }
}

template <auto Member>
struct MemberOf;
template <class R, class M, M R::*Member>
struct MemberOf<Member> {
  using Record = R;
  using Value = M;
};

template <auto Member>
void* placeOf(void* record) {
  return &(static_cast<typename MemberOf<Member>::Record*>(record)->*Member);
}

// A row of a table: kind K, JSON key `key`, filling Member; a partial decode may leave the part
// empty. A member whose type is not of kind K does not compile.
template <Kind K, auto Member, Part P = Part::Always>
constexpr Field row(std::string_view key) {
  using Value = typename MemberOf<Member>::Value;
  static_assert(kTypeOf<Value>.kind == K, "the member is not of this kind");
  return {key, &kTypeOf<Value>, &placeOf<Member>, P};
}

using enum Kind;

template <>
struct Schema<CVE> {
  static constexpr Field fields[] = {
      row<Text, &CVE::Name>("Name"),
      row<Text, &CVE::Description>("Description"),
      row<Text, &CVE::Bug>("Bug"),
      row<Flag, &CVE::Patched>("Patched"),
  };
};

template <>
struct Schema<HotmendStatus> {
  static constexpr Field fields[] = {
      row<Text, &HotmendStatus::CheckState>("CheckState"),
      row<Text, &HotmendStatus::CheckInfo>("CheckInfo"),
      row<Text, &HotmendStatus::PatchState>("State"),
      row<Text, &HotmendStatus::Version>("Version"),
      row<List, &HotmendStatus::Fixes, Part::Fixes>("Fixes"),
  };
};

template <>
struct Schema<KernelStatus> {
  static constexpr Field fields[] = {
      row<Text, &KernelStatus::Kernel>("Kernel"),
      row<Flag, &KernelStatus::Running>("Running"),
      row<Record, &KernelStatus::Hotmend>("Hotmend"),
      row<Text, &KernelStatus::Supported>("Supported"),
      row<Text, &KernelStatus::SruDate>("UpgradeRequiredDate"),
  };
};

template <>
struct Schema<ExcludedCVEsByQVR> {
  static constexpr Field fields[] = {
      row<List, &ExcludedCVEsByQVR::CVEIDs>("CVE-IDs"),
      row<Text, &ExcludedCVEsByQVR::ID>("id"),
      row<OptionalTime, &ExcludedCVEsByQVR::Timestamp>("timestamp"),
  };
};

template <>
struct Schema<ExcludedCVEData> {
  static constexpr Field fields[] = {
      row<OptionalTime, &ExcludedCVEData::RefreshTimestamp>("refresh_timestamp"),
      row<List, &ExcludedCVEData::CVEsByQVR>("excluded_qvrs"),
  };
};

template <>
struct Schema<FixedCVEData> {
  static constexpr Field fields[] = {
      row<Text, &FixedCVEData::ID>("ID"),
      row<Text, &FixedCVEData::Published>("Published"),
      row<Text, &FixedCVEData::Modified>("Modified"),
      row<List, &FixedCVEData::RelatedTKAs>("RelatedTKAs"),
  };
};

template <>
struct Schema<KernelPackageFixedCVEs> {
  static constexpr Field fields[] = {
      row<Text, &KernelPackageFixedCVEs::Package>("Package"),
      row<List, &KernelPackageFixedCVEs::FixedCVEs>("Fixed-CVEs"),
  };
};

template <>
struct Schema<FixedCVEsInfo> {
  static constexpr Field fields[] = {
      row<Text, &FixedCVEsInfo::Timestamp>("Timestamp"),
      row<List, &FixedCVEsInfo::KernelPackageFixes>("Kernel-Package-Fixes"),
      row<List, &FixedCVEsInfo::InstalledKernels>("Installed-Kernels"),
      row<List, &FixedCVEsInfo::PatchedCVEs>("Patched-CVEs"),
      row<Text, &FixedCVEsInfo::Digest>("Digest"),
  };
};

template <>
struct Schema<Status> {
  static constexpr Field fields[] = {
      row<Text, &Status::ClientVersion>("Client-Version"),
      row<Text, &Status::MachineId>("Machine-Id"),
      row<Text, &Status::MachineToken>("Machine-Token"),
      row<Text, &Status::Architecture>("Architecture"),
      row<Text, &Status::CpuModel>("CPU-Model"),
      row<Time, &Status::LastCheck>("Last-Check"),
      row<Time, &Status::BootTime>("Boot-Time"),
      row<Duration, &Status::Uptime>("Uptime"),
      row<Text, &Status::Hostname>("Hostname"),
      row<List, &Status::Kernels, Part::Kernels>("Status"),
      row<Text, &Status::Tier>("tier"),
      row<Text, &Status::Mode>("Client-Mode"),
      row<OptionalRecord, &Status::ExcludedCVEs, Part::ExcludedCVEs>("Excluded-CVEs"),
      row<Record, &Status::FixedCVEs, Part::FixedCVEs>("Fixed-CVEs"),
      row<List, &Status::BlockingOptions>("Blocking-Options"),
      row<Flag, &Status::UsingPatchDelay>("Using-Patch-Delay"),
      row<Flag, &Status::UsingCutoffDate>("Using-Cutoff-Date"),
  };
};

// ASCII letters match either case; KELVIN SIGN matches k and LONG S matches s, as in simple case
// folding. Field keys are ASCII.
inline bool foldEqual(std::string_view key, std::string_view field) {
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
inline int matchKey(std::string_view key, std::span<const Field> fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (foldEqual(key, fields[i].key)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace hotmend::status::decoding
