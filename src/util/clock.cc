/*
 * Default wall clock: system_clock::now() cast to nanosecond ticks.
 */
#include "util/clock.h"

namespace hotmend {

std::function<SystemTime()> clockNow = [] {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
};

}  // namespace hotmend
