/*
 * Maps each State to its name; a value outside the four enumerators also yields "UNKNOWN".
 */
#include "monitor/state.h"

namespace hotmend::monitor {

std::string_view StateName(State s) {
  switch (s) {
    case State::OK:
      return "OK";
    case State::WARNING:
      return "WARNING";
    case State::CRITICAL:
      return "CRITICAL";
    case State::UNKNOWN:
      break;
  }
  return "UNKNOWN";
}

}  // namespace hotmend::monitor
