/*
 * Parses and prints durations of whole seconds, minutes, hours or days, parsed values bounded to
 * 36500 days.
 */
#include "monitor/duration.h"

#include <cstdint>

namespace hotmend::monitor {

namespace {

constexpr int64_t kMaxSeconds = int64_t{36500} * 86400;

}  // namespace

Result<std::chrono::seconds> ParseDuration(std::string_view text) {
  const Error want("want a whole number followed by s, m, h or d, such as 30m, 6h or 2d");
  // Rejects the empty text and a bare unit.
  if (text.size() < 2) return Fail(want);
  int64_t unit;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return Fail(want);
  }
  int64_t n = 0;
  for (char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return Fail(want);
    n = n * 10 + (c - '0');
    // Checked per digit, n stays at most kMaxSeconds before the next multiply, so n * 10 cannot
    // overflow; "99999999999999999999s" fails here.
    if (n > kMaxSeconds) return Fail(Error("too long: at most 36500d"));
  }
  // Both factors are bounded, so the product fits; 36501d passes the digit check but fails here.
  if (n * unit > kMaxSeconds) return Fail(Error("too long: at most 36500d"));
  return std::chrono::seconds(n * unit);
}

std::string DurationText(std::chrono::seconds d) {
  int64_t s = d.count();
  // The s != 0 guards make zero "0s" rather than "0d".
  if (s != 0 && s % 86400 == 0) return std::to_string(s / 86400) + "d";
  if (s != 0 && s % 3600 == 0) return std::to_string(s / 3600) + "h";
  if (s != 0 && s % 60 == 0) return std::to_string(s / 60) + "m";
  return std::to_string(s) + "s";
}

}  // namespace hotmend::monitor
