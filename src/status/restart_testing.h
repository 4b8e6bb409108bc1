// The reboot-required sign as the tests of kernel-upgrade-required and the monitor give it:
//   ScopedOverride reboot(status::isRebootRequired, RebootSign(true));
#pragma once

#include <functional>

namespace hotmend::status::testing {

// A reboot-required test answering present; with asked, it records there that it was asked.
inline std::function<bool()> RebootSign(bool present, bool* asked = nullptr) {
  return [present, asked] {
    if (asked != nullptr) *asked = true;
    return present;
  };
}

}  // namespace hotmend::status::testing
