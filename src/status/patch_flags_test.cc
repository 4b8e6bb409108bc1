/*
 * Checks the flag values and PatchState over a table of flag sets built from one-letter aliases.
 * The cases pit two matching conditions against each other to pin the order of PatchState's tests.
 * The last test checks IsSet's any-bit rule.
 */
#include "status/patch_flags.h"

#include <gtest/gtest.h>

namespace hotmend::status {
namespace {

constexpr PatchFlags I = PatchFlagInstalled;
constexpr PatchFlags N = PatchFlagInserted;
constexpr PatchFlags A = PatchFlagApplied;
constexpr PatchFlags L = PatchFlagLocked;
constexpr PatchFlags B = PatchFlagBugged;
constexpr PatchFlags D = PatchFlagDead;
constexpr PatchFlags S = PatchFlagSignatureVerificationFailed;
constexpr PatchFlags C = PatchFlagNoConfirmation;

// The flags must stay distinct single bits, 1 through 128, in this order.
TEST(PatchFlagsTest, Values) {
  EXPECT_EQ((std::vector<PatchFlags>{I, N, A, L, B, D, S, C}),
            (std::vector<PatchFlags>{1, 2, 4, 8, 16, 32, 64, 128}));
}

TEST(PatchFlagsTest, PatchState) {
  struct Case {
    const char* name;
    PatchFlags flags;
    const char* state;
    const char* error;  // empty for none
  };
  // 0xFF sets all eight named bits, so it shows signature failure beating every other condition,
  // while 0xFF00 and 0x8000 set only unnamed bits.
  const Case cases[] = {
      {"empty set", 0, "nothing-to-apply", ""},
      {"locked alone", L, "nothing-to-apply", ""},
      {"meaningless high bits alone", 0xFF00, "nothing-to-apply", ""},
      {"signature failure alone", S, "signature-verification-failed",
       "signature-verification-failed"},
      {"signature failure wins over all", 0xFF, "signature-verification-failed",
       "signature-verification-failed"},
      {"installed and locked, not inserted", I | L, "apply-failed", "apply-failed"},
      {"apply-failed whatever else is set", I | L | A | B | D | C | 0x100, "apply-failed",
       "apply-failed"},
      {"bugged while applying", I | N | L | B, "applied-with-bug", "applied-with-bug"},
      {"bugged beats applied and dead", I | N | L | B | A | D, "applied-with-bug",
       "applied-with-bug"},
      {"no confirmation", I | N | L | C, "no-confirmation", ""},
      {"no confirmation even when dead", I | N | L | C | D, "no-confirmation", ""},
      {"confirmed after all", I | N | L | C | A, "applied", ""},
      {"dead", I | N | D, "kernel-upgrade-required", ""},
      {"dead beats applied", I | N | D | A, "kernel-upgrade-required", ""},
      {"applied", I | N | A, "applied", ""},
      {"applied and locked", I | N | A | L, "applied", ""},
      {"applying", I | N | L, "applying", ""},
      {"inserted and installed", I | N, "applied", ""},
      {"bugged without lock", I | N | B, "applied", ""},
      {"bugged applied without lock", I | N | B | A, "applied", ""},
      {"installed alone", I, "unapplied", ""},
      {"installed with flags that need insertion", I | A | B | C, "unapplied", ""},
      {"inserted alone", N, "unknown", "unknown state"},
      {"inserted with others but not installed", N | A | L | 0x8000, "unknown", "unknown state"},
      {"high bits change nothing", I | N | 0xFF00, "applied", ""},
  };
  for (const Case& c : cases) {
    auto [state, err] = PatchState(c.flags);
    EXPECT_EQ(state, c.state) << c.name;
    // A state without an error must still give an Error whose message is empty.
    EXPECT_EQ(err.message(), c.error) << c.name;
  }
}

TEST(PatchFlagsTest, IsSet) {
  // A fold over no checks is true.
  EXPECT_TRUE(IsSet(0));
  EXPECT_TRUE(IsSet(I));
  EXPECT_TRUE(IsSet(I, I));
  EXPECT_FALSE(IsSet(I, I, N));
  // 3 is installed plus inserted, which shares the installed bit.
  EXPECT_TRUE(IsSet(I, 3));  // a value combining bits counts when any of them is set
  EXPECT_TRUE(IsSet(I | N, I, N));
  EXPECT_FALSE(IsSet(0, I));
  EXPECT_FALSE(IsSet(I | N, L));
  // A check of 0 shares no bit, so it is false even against all bits set.
  EXPECT_FALSE(IsSet(0xFFFF, 0));
  // IsSet is constexpr, so it also works in a static_assert.
  static_assert(IsSet(PatchFlagBugged | PatchFlagDead, PatchFlagDead));
}

}  // namespace
}  // namespace hotmend::status
