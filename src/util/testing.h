// What the tests of every folder share: a temporary folder, reading and writing a whole file and
// asking its mode, and the one way to change process-wide state for the length of a scope
// (ScopedOverride for a variable, AtScopeExit for what a call sets), with a fixed clock, a local
// time zone, a signal's handling or blocking, a umask, a working folder and a file-size limit
// built on them.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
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
  // Keeps the value as it is, for the test to change as it likes: it is put back all the same.
  explicit ScopedOverride(T& target) : target_(target), saved_(target) {}
  ~ScopedOverride() { target_ = std::move(saved_); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  T& target_;
  T saved_;
};

template <typename T, typename U>
ScopedOverride(T&, U&&) -> ScopedOverride<T>;

// Runs undo at the end of the scope: for process-wide state that a call sets and another puts
// back (an environment variable, a signal's handling, a resource limit).
class AtScopeExit {
 public:
  explicit AtScopeExit(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~AtScopeExit() { undo_(); }
  AtScopeExit(const AtScopeExit&) = delete;
  AtScopeExit& operator=(const AtScopeExit&) = delete;

 private:
  std::function<void()> undo_;
};

// Handles signal sig with handler (flags as for sigaction: none means no SA_RESTART, so that a
// blocking call it interrupts fails with EINTR) until the end of the scope.
[[nodiscard]] inline AtScopeExit HandleSignal(int sig, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  struct sigaction saved {};
  if (::sigaction(sig, &action, &saved) != 0) throw std::runtime_error("sigaction failed");
  return AtScopeExit([sig, saved] { ::sigaction(sig, &saved, nullptr); });
}

// Ignores signal sig until the end of the scope (SIGPIPE, so that a write to a pipe without a
// reader fails with EPIPE instead of ending the test; SIGXFSZ, for a write past a size limit).
[[nodiscard]] inline AtScopeExit IgnoreSignal(int sig) { return HandleSignal(sig, SIG_IGN); }

// Blocks signal sig for the calling thread until the end of the scope; a thread started meanwhile
// keeps it blocked.
[[nodiscard]] inline AtScopeExit BlockSignal(int sig) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, sig);
  sigset_t saved;
  if (::pthread_sigmask(SIG_BLOCK, &block, &saved) != 0) {
    throw std::runtime_error("pthread_sigmask failed");
  }
  return AtScopeExit([saved] { ::pthread_sigmask(SIG_SETMASK, &saved, nullptr); });
}

// Sets the file-mode creation mask to mask until the end of the scope.
[[nodiscard]] inline AtScopeExit Umask(mode_t mask) {
  mode_t saved = ::umask(mask);
  return AtScopeExit([saved] { ::umask(saved); });
}

// Makes path the working folder until the end of the scope.
[[nodiscard]] inline AtScopeExit InFolder(const std::string& path) {
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(path);
  return AtScopeExit([saved] {
    std::error_code ec;
    std::filesystem::current_path(saved, ec);
  });
}

// Limits the size of the files this process writes to bytes until the end of the scope: a write
// past it fails with EFBIG (with SIGXFSZ ignored).
[[nodiscard]] inline AtScopeExit FileSizeLimit(rlim_t bytes) {
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit{bytes, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  return AtScopeExit([saved] { ::setrlimit(RLIMIT_FSIZE, &saved); });
}

// Fixes clockNow at one instant while alive.
class ScopedClock : public ScopedOverride<std::function<SystemTime()>> {
 public:
  explicit ScopedClock(SystemTime now) : ScopedOverride(clockNow, [now] { return now; }) {}
};

// Sets the local time zone (TZ) while alive.
class ScopedTimeZone : public AtScopeExit {
 public:
  explicit ScopedTimeZone(const char* tz) : AtScopeExit(set(tz)) {}

 private:
  // Sets TZ and returns what puts the old one back.
  static std::function<void()> set(const char* tz) {
    std::optional<std::string> saved;
    if (const char* old = getenv("TZ")) saved = old;
    setenv("TZ", tz, 1);
    tzset();
    return [saved] {
      if (saved) {
        setenv("TZ", saved->c_str(), 1);
      } else {
        unsetenv("TZ");
      }
      tzset();
    };
  }
};

}  // namespace hotmend::testing
