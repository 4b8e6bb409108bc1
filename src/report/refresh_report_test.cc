/*
 * Table tests of FormatRefresh. record builds a status with one kernel entry from a kernel name,
 * patch state and version; each case gives an old and a new record and either the wanted report or
 * the wanted error message, an empty wantError meaning success. The cases show that only the new
 * entry's state and name are examined, that versions are compared byte for byte, that the daemon's
 * texts are escaped, and how records without kernel entries are handled.
 */
#include <gtest/gtest.h>

#include <string>

#include "report/format.h"

namespace hotmend::report {
namespace {

status::Status record(const char* kernel, const char* state, const char* version) {
  status::Status s;
  status::KernelStatus k;
  k.Kernel = kernel;
  k.Hotmend.PatchState = state;
  k.Hotmend.Version = version;
  // Emplacing a braced list makes the kernel list hold exactly the one entry k.
  s.Kernels.emplace({k});
  return s;
}

TEST(FormatRefresh, Table) {
  struct Case {
    const char* name;
    status::Status oldStatus;
    status::Status newStatus;
    std::string want;
    std::string wantError;
  };
  // The kernel name appears on the kernel line and also inside some patch-state wordings.
  const char* k = "5.15.0-91-generic";
  // In "version gone" the versions differ, so the applying line is written even with an empty new
  // version, while the patch version line is left out because the new version is empty.
  const Case cases[] = {
      {"same version", record(k, "applied", "63.1"), record(k, "applied", "63.1"),
       "checking for patches\nnothing to apply\nkernel: 5.15.0-91-generic\n"
       "patch state: ✓ all applicable hotmend kernel modules applied\npatch version: 63.1\n",
       ""},
      {"new version", record(k, "nothing-to-apply", ""), record(k, "applied", "63.1"),
       "checking for patches\napplying patch version 63.1\nkernel: 5.15.0-91-generic\n"
       "patch state: ✓ all applicable hotmend kernel modules applied\npatch version: 63.1\n",
       ""},
      {"version gone", record(k, "applied", "63.1"), record(k, "nothing-to-apply", ""),
       "checking for patches\napplying patch version \nkernel: 5.15.0-91-generic\n"
       "patch state: ✓ no hotmends available for kernel 5.15.0-91-generic\n",
       ""},
      {"both versions empty", record(k, "unapplied", ""), record(k, "applying", ""),
       "checking for patches\nnothing to apply\nkernel: 5.15.0-91-generic\n"
       "patch state: ⧗ patching the kernel\n",
       ""},
      {"kernel named from the new entry", record("5.4.0-1-generic", "applied", "1"),
       record("6.8.0-2-generic", "kernel-upgrade-required", "1"),
       "checking for patches\nnothing to apply\nkernel: 6.8.0-2-generic\n"
       "patch state: ✗ kernel 6.8.0-2-generic contains a vulnerability that cannot be "
       "hotmended, please upgrade and reboot\npatch version: 1\n",
       ""},
      {"versions compared byte for byte", record(k, "applied", "63.1"),
       record(k, "applied", "63.1 "),
       "checking for patches\napplying patch version 63.1 \nkernel: 5.15.0-91-generic\n"
       "patch state: ✓ all applicable hotmend kernel modules applied\npatch version: 63.1 \n",
       ""},
      {"old state never examined", record(k, "bogus", "1"), record(k, "applied", "1"),
       "checking for patches\nnothing to apply\nkernel: 5.15.0-91-generic\n"
       "patch state: ✓ all applicable hotmend kernel modules applied\npatch version: 1\n",
       ""},
      {"unknown new state fails", record(k, "applied", "63.1"), record(k, "bogus", "63.2"), "",
       "got invalid value for patch state: bogus"},
      // The daemon's texts neither act on the terminal nor start a line of their own.
      {"control characters escaped", record(k, "applied", "63.1"),
       record("6.1.0\x1b]0;owned\x07\nfake", "nothing-to-apply", "64\u202e"),
       "checking for patches\napplying patch version 64\\u202e\n"
       "kernel: 6.1.0\\x1b]0;owned\\x07\\nfake\n"
       "patch state: ✓ no hotmends available for kernel 6.1.0\\x1b]0;owned\\x07\\nfake\n"
       "patch version: 64\\u202e\n",
       ""},
      {"an unknown state's name escaped in the error", record(k, "applied", "63.1"),
       record(k, "bogus\x1b[2J\n", "63.2"), "",
       "got invalid value for patch state: bogus\\x1b[2J\\n"},
      {"old record without kernels counts as no version", status::Status{},
       record(k, "applied", "63.1"),
       "checking for patches\napplying patch version 63.1\nkernel: 5.15.0-91-generic\n"
       "patch state: ✓ all applicable hotmend kernel modules applied\npatch version: 63.1\n",
       ""},
      {"new record without kernels fails", record(k, "applied", "63.1"), status::Status{}, "",
       "status after refresh contains no kernel entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> out = FormatRefresh(c.oldStatus, c.newStatus);
    // An empty wantError takes the success branch; ASSERT ends the test before a failed result is
    // dereferenced.
    if (c.wantError.empty()) {
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(*out, c.want);
    } else {
      // The error text is compared whole; for an unknown state it ends with the escaped state
      // name.
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().message(), c.wantError);
    }
  }
}

TEST(FormatRefresh, EmptyKernelListOfTheNewRecordFails) {
  status::Status empty;
  // emplace() with no argument gives a present but empty kernel list, unlike Status{} in the
  // table, whose list is absent; both fail alike.
  empty.Kernels.emplace();
  Result<std::string> out = FormatRefresh(record("5.15", "applied", "1"), empty);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "status after refresh contains no kernel entries");
}

}  // namespace
}  // namespace hotmend::report
