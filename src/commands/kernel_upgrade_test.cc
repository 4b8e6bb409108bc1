/*
 * Tests the kernel-upgrade-required command through RunProgram, with the status set in the fake
 * and the reboot-file check replaced for each row. The exit status carries the answer: 0 when an
 * upgrade is required, 1 when one is recommended or on error, 2 when nothing is to be done. A
 * failing standard output must not change that answer. Every run calls DaemonError before
 * RawStatus, and a daemon error ends the command before the status is asked.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "commands/fake_client.h"
#include "status/restart.h"
#include "status/restart_testing.h"
#include "util/testing.h"

namespace hotmend::commands {
namespace {

using testing::FakeClient;

// Builds a status holding one kernel entry per (support state, patch state) pair, all with the
// same kernel name. An empty vector gives a present but empty list, unlike a default Status with
// no list at all.
status::Status withKernels(std::vector<std::pair<std::string, std::string>> supportAndPatch) {
  status::Status s;
  s.Kernels.emplace();
  for (auto& [supported, patch] : supportAndPatch) {
    status::KernelStatus k;
    k.Kernel = "5.15.0-91-generic";
    k.Supported = supported;
    k.Hotmend.PatchState = patch;
    s.Kernels->push_back(k);
  }
  return s;
}

TEST(KernelUpgradeRequired, Outcomes) {
  struct Case {
    const char* name;
    Result<status::Status> status;
    bool rebootFile;
    std::string out, err;
    int exitStatus;
    bool asksRebootFile = false;
  };
  const std::string recommended = "Kernel upgrade recommended.\n";
  // Support state is checked before patch state, and 'kernel-end-of-life' or
  // 'kernel-upgrade-required' there decides the answer whatever the patch state. Only 'applied'
  // asks for the reboot file. The file picks the wording; that state also prints the
  // recommendation on stderr and exits 1. The status must hold exactly one kernel. Answer lines
  // carry no final newline, and control characters in the kernel name come out as backslash
  // escapes.
  const std::vector<Case> cases = {
      {"end of life wins over applied", withKernels({{"kernel-end-of-life", "applied"}}), true,
       "*** Kernel/Distro upgrade required. Kernel series is no longer supported ***", "", 0},
      {"coverage ended", withKernels({{"kernel-upgrade-required", "nothing-to-apply"}}), false,
       "*** Kernel upgrade required. Kernel 5.15.0-91-generic Hotmend coverage has ended ***", "",
       0},
      {"a forged kernel name escaped",
       [] {
         status::Status s = withKernels({{"kernel-upgrade-required", "applied"}});
         s.Kernels->front().Kernel = "6.1.0\x1b]0;owned\x07\x1b[2J\nserver check-in: fake";
         return s;
       }(),
       false,
       "*** Kernel upgrade required. Kernel 6.1.0\\x1b]0;owned\\x07\\x1b[2J\\nserver check-in: "
       "fake "
       "Hotmend coverage has ended ***",
       "", 0},
      {"unpatchable vulnerability", withKernels({{"supported", "kernel-upgrade-required"}}), false,
       "*** Kernel upgrade required: sudo apt update && sudo apt upgrade && sudo reboot ***", "",
       0},
      {"applied with reboot file", withKernels({{"supported", "applied"}}), true,
       "*** Hotmend has fixed vulnerabilities in the running kernel. System restart recommended "
       "on the closest maintenance window ***",
       recommended, 1, true},
      {"applied without reboot file", withKernels({{"supported", "applied"}}), false,
       "*** Hotmend has fixed vulnerabilities in the running kernel. If there is a new kernel "
       "available, upgrade and reboot ***",
       recommended, 1, true},
      {"nothing to apply", withKernels({{"supported", "nothing-to-apply"}}), true, "", "", 2},
      {"applying", withKernels({{"supported", "applying"}}), true, "", "", 2},
      {"unknown", withKernels({{"", "unknown"}}), true, "", "", 2},
      {"no kernel list", status::Status{}, true, "", "status contains 0 kernel entries\n", 1},
      {"empty kernel list", withKernels({}), true, "", "status contains 0 kernel entries\n", 1},
      {"two kernels", withKernels({{"supported", "applied"}, {"supported", "applied"}}), true, "",
       "status contains 2 kernel entries\n", 1},
      {"daemon down", Fail(Error("connection to the daemon failed: refused")), true, "",
       "connection to the daemon failed: refused\n", 1},
      {"refusal with empty body prints nothing", Fail(Error("")), true, "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    // The override lasts for one row. RebootSign answers c.rebootFile and sets asked when called,
    // so each row can check whether the file was consulted.
    hotmend::testing::ScopedOverride reboot(status::isRebootRequired,
                                            status::testing::RebootSign(c.rebootFile, &asked));
    auto fake = std::make_shared<FakeClient>();
    fake->rawStatus = c.status;
    // The extra 'ignored' argument must not change the result.
    testing::Outcome r = testing::RunProgram(fake, {"kernel-upgrade-required", "ignored"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.exitStatus);
    EXPECT_EQ(asked, c.asksRebootFile);
    // Even a failed status read comes after DaemonError, so every row records the same two calls.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"DaemonError", "RawStatus"}));
  }
}

// Scripts read the answer from the exit status: a line that cannot be written keeps it, and the
// write error follows on standard error.
TEST(KernelUpgradeRequired, LineThatCannotBeWrittenKeepsTheStatus) {
  const std::string noSpace = "error writing output: no space left on device\n";
  struct Case {
    const char* name;
    status::Status status;
    int errnum;
    std::string err;
    int exitStatus;
  };
  // With stdout failing, ENOSPC is reported after any stderr line, and the exit status stays as it
  // was. EPIPE adds no message. A row that writes nothing meets no write error at all.
  const std::vector<Case> cases = {
      {"end of life", withKernels({{"kernel-end-of-life", "applied"}}), ENOSPC, noSpace, 0},
      {"coverage ended", withKernels({{"kernel-upgrade-required", ""}}), ENOSPC, noSpace, 0},
      {"unpatchable", withKernels({{"supported", "kernel-upgrade-required"}}), ENOSPC, noSpace, 0},
      {"applied", withKernels({{"supported", "applied"}}), ENOSPC,
       "Kernel upgrade recommended.\n" + noSpace, 1},
      {"nothing written, nothing lost", withKernels({{"supported", "nothing-to-apply"}}), ENOSPC,
       "", 2},
      {"reader gone", withKernels({{"kernel-end-of-life", ""}}), EPIPE, "", 0},
      {"reader gone, applied", withKernels({{"supported", "applied"}}), EPIPE,
       "Kernel upgrade recommended.\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hotmend::testing::ScopedOverride reboot(status::isRebootRequired, [] { return false; });
    auto fake = std::make_shared<FakeClient>();
    fake->rawStatus = c.status;
    testing::Outcome r =
        testing::RunProgram(fake, {"kernel-upgrade-required"}, std::make_shared<cli::StringInput>(),
                            std::make_shared<cli::testing::FailingOutput>(c.errnum));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.exitStatus);
  }
}

// A DaemonError result stops the command before RawStatus is called. The message names the
// command, and the exit status is 1.
TEST(KernelUpgradeRequired, ErrorFileComesFirst) {
  auto fake = std::make_shared<FakeClient>();
  fake->daemonError = Error("hotmendd error: broken");
  testing::Outcome r = testing::RunProgram(fake, {"kernel-upgrade-required"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error executing kernel-upgrade-required: hotmendd error: broken\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"DaemonError"}));
}

}  // namespace
}  // namespace hotmend::commands
