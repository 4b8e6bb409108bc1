// What the tests of every folder share: a temporary folder, reading and writing a whole file and
// asking its mode, and a fixed clock and local time zone for the length of one test.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "util/clock.h"

namespace hotmend::testing {

// A folder made with mkdtemp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "hotmend-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::move(tmpl);
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Undo any permission a test took away, so that the folder can go.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& e : fs::recursive_directory_iterator(path_, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of name inside the folder.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates or replaces a file with data.
inline void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary) << data;
}

// The permission bits of path itself (a link is not followed), or -1 when it cannot be examined.
inline int FileMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Gives a process-wide value (a seam, a setting) another value for the life of the object and
// puts the old one back at the end:
//   ScopedOverride clock(clockNow, [] { return SystemTime(); });
template <typename T>
class ScopedOverride {
 public:
  template <typename U>
  ScopedOverride(T& target, U&& value) : target_(target), saved_(std::move(target)) {
    target_ = std::forward<U>(value);
  }
  ~ScopedOverride() { target_ = std::move(saved_); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  T& target_;
  T saved_;
};

template <typename T, typename U>
ScopedOverride(T&, U&&) -> ScopedOverride<T>;

// Fixes clockNow at one instant while alive.
class ScopedClock {
 public:
  explicit ScopedClock(SystemTime now) : saved_(std::move(clockNow)) {
    clockNow = [now] { return now; };
  }
  ~ScopedClock() { clockNow = std::move(saved_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::function<SystemTime()> saved_;
};

// Sets the local time zone (TZ) while alive.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace hotmend::testing
