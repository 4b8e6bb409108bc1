// Helpers of the report tests: a fixed clock and a local zone for the length of one test.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <utility>

#include "util/clock.h"

namespace hotmend::report::testing {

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

}  // namespace hotmend::report::testing
