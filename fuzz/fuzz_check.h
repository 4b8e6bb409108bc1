// Helpers shared by the fuzz targets: a check that stops the run with a message (so that
// libFuzzer keeps the input and the replay runner fails), and ways to cut one input into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace hotmend::fuzz {

[[noreturn]] inline void checkFailed(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The input as text.
inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every NUL byte: an argument vector (an empty input gives no arguments).
inline std::vector<std::string> splitArgs(std::string_view in) {
  std::vector<std::string> out;
  if (in.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t end = in.find('\0', start);
    out.emplace_back(in.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace hotmend::fuzz

// Stops the run when cond is false; the rest of the arguments format the explanation.
#define FUZZ_CHECK(cond, ...)                                                             \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      ::hotmend::fuzz::checkFailed(__FILE__, __LINE__,                                    \
                                   std::string(#cond) + ": " + fmt::format(__VA_ARGS__)); \
    }                                                                                     \
  } while (0)
