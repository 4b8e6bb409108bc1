#include "report/states.h"

#include <gtest/gtest.h>

#include <string>

namespace hotmend::report {
namespace {

TEST(PatchStateTable, WordsEveryPatchStateWithOneMark) {
  const char* names[] = {"unapplied",        "applying",
                         "nothing-to-apply", "applied",
                         "applied-with-bug", "apply-failed",
                         "unknown",          "kernel-upgrade-required",
                         "kernel-upgraded",  "signature-verification-failed",
                         "patch-file-error", "certificate-error",
                         "no-confirmation"};
  EXPECT_EQ(patchState.size(), std::size(names));
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto it = patchState.find(name);
    ASSERT_NE(it, patchState.end());
    std::string_view message = it->second;
    EXPECT_TRUE(message.starts_with("✓ ") || message.starts_with("✗ ") ||
                message.starts_with("⧗ "));
    // Only the two states formatted with the kernel version hold a placeholder.
    bool formatted = std::string_view(name) == "nothing-to-apply" ||
                     std::string_view(name) == "kernel-upgrade-required";
    EXPECT_EQ(message.find("%s") != std::string_view::npos, formatted);
  }
}

TEST(FormatPatchState, Table) {
  struct Case {
    const char* name;
    std::string state;
    std::string version;
    std::string wantText;
    std::string wantError;  // empty: none
  };
  const Case cases[] = {
      {"kernel version inserted", "nothing-to-apply", "5.15.0-91-generic",
       "✓ no hotmends available for kernel 5.15.0-91-generic", ""},
      {"empty version leaves two spaces", "kernel-upgrade-required", "",
       "✗ kernel  contains a vulnerability that cannot be hotmended, please upgrade and reboot",
       ""},
      {"percent signs in the version stay literal", "nothing-to-apply", "5.%s%d%%{}",
       "✓ no hotmends available for kernel 5.%s%d%%{}", ""},
      {"other states ignore the version", "applied", "5.15 %s",
       "✓ all applicable hotmend kernel modules applied", ""},
      {"backquoted command kept", "apply-failed", "x",
       "✗ detected a crash last time the hotmend kernel module was applied, check system logs "
       "with `journalctl -f -u quib.orvana-hotmend.orvana-hotmendd`",
       ""},
      {"in progress mark", "unapplied", "",
       "⧗ hotmends are downloaded, but the kernel module is not yet inserted", ""},
      {"empty name is no key", "", "5.15", "", "got invalid value for patch state: "},
      {"keys are case sensitive", "Applied", "5.15", "Applied",
       "got invalid value for patch state: Applied"},
      {"unknown name returned as itself", "bogus %s", "5.15", "bogus %s",
       "got invalid value for patch state: bogus %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [text, err] = FormatPatchState(c.state, c.version);
    EXPECT_EQ(text, c.wantText);
    EXPECT_EQ(err.message(), c.wantError);
    EXPECT_EQ(bool(err), !c.wantError.empty());
  }
}

TEST(CheckStateWord, KnownNamesAreWordedOthersKept) {
  const std::pair<const char*, const char*> cases[] = {
      {"checked", "succeeded"}, {"needs-check", "needed"}, {"check-failed", "failed"},
      {"pending", "pending"},   {"Checked", "Checked"},    {"", ""},
  };
  EXPECT_EQ(checkState.size(), 3u);
  for (auto [name, want] : cases) EXPECT_EQ(CheckStateWord(name), want) << name;
}

}  // namespace
}  // namespace hotmend::report
