/*
 * Checks the restart rule case by case, and checks that isRebootRequired can be replaced with a
 * test answer and is restored afterwards.
 */
#include "status/restart.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "status/restart_testing.h"
#include "util/testing.h"

namespace hotmend::status {
namespace {

TEST(RestartTest, SupportFirstThenPatch) {
  struct Case {
    const char* support;
    const char* patch;
    RestartCause cause;
    Restart need;
  };
  // The cases cover the order of the checks: support wins over any patch state, an unrecognised
  // support string falls through to the patch state, and a different case never matches.
  const Case cases[] = {
      {"kernel-end-of-life", "applied", RestartCause::endOfLife, Restart::required},
      {"kernel-end-of-life", "kernel-upgrade-required", RestartCause::endOfLife, Restart::required},
      {"kernel-upgrade-required", "nothing-to-apply", RestartCause::coverageEnded,
       Restart::required},
      {"supported", "kernel-upgrade-required", RestartCause::unpatchable, Restart::required},
      {"unsupported", "kernel-upgrade-required", RestartCause::unpatchable, Restart::required},
      {"supported", "applied", RestartCause::patched, Restart::recommended},
      {"", "applied", RestartCause::patched, Restart::recommended},
      {"supported", "nothing-to-apply", RestartCause::none, Restart::none},
      {"supported", "applying", RestartCause::none, Restart::none},
      {"supported", "Applied", RestartCause::none, Restart::none},
      {"Kernel-End-Of-Life", "", RestartCause::none, Restart::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.support) + " " + c.patch);
    KernelStatus k;
    k.Supported = c.support;
    k.Hotmend.PatchState = c.patch;
    EXPECT_EQ(RestartCauseOf(k), c.cause);
    EXPECT_EQ(RestartNeed(k), c.need);
    EXPECT_EQ(RestartBySupport(c.cause),
              c.cause == RestartCause::endOfLife || c.cause == RestartCause::coverageEnded);
  }
}

TEST(RestartTest, TheRebootSignIsASeam) {
  // The expectation comes from access, so it holds on any machine, whether or not the marker file
  // is present.
  EXPECT_EQ(rebootRequiredFileExists(), ::access("/var/run/reboot-required", F_OK) == 0);
  for (bool present : {true, false}) {
    bool asked = false;
    // The override lasts for one turn of the loop; leaving its scope restores the previous
    // function, which the check after the loop relies on.
    hotmend::testing::ScopedOverride reboot(isRebootRequired,
                                            status::testing::RebootSign(present, &asked));
    // Installing the override must not call the answer; only a call through isRebootRequired does.
    EXPECT_FALSE(asked);
    EXPECT_EQ(isRebootRequired(), present);
    EXPECT_TRUE(asked);
  }
  // Put back: the default again.
  EXPECT_EQ(isRebootRequired(), rebootRequiredFileExists());
}

}  // namespace
}  // namespace hotmend::status
