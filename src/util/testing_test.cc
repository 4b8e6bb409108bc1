/*
 * Checks that each helper in util/testing.h puts back the process-wide state it changes when its
 * scope ends, and that TempDir removes its folder even after a test locks a subfolder. Each check
 * reads the state before, inside and after a nested block, so a helper that fails to restore shows
 * up as a mismatch in the last reading.
 */
#include "util/testing.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "util/clock.h"

namespace hotmend {
namespace {

TEST(Testing, TempDirGoesWithEverythingInIt) {
  std::string path;
  {
    testing::TempDir dir;
    path = dir.path();
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(dir / "x", path + "/x");
    // Mode 0700 has no group or other bits for the umask to clear, so FileMode must read back
    // exactly 0700.
    ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0700), 0);
    EXPECT_EQ(testing::FileMode(dir / "locked"), 0700);
    EXPECT_EQ(testing::FileMode(dir / "none"), -1);
    const std::string bytes("a\0\xff\n", 4);
    testing::WriteFile(dir / "locked/f", bytes);
    EXPECT_EQ(testing::ReadFile(dir / "locked/f"), bytes);
    // With every permission gone from locked, remove_all could not reach f, so the checks after
    // the block pass only if the destructor adds owner permissions back first.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // ReadFile of a file that no longer exists yields an empty string rather than throwing.
  EXPECT_EQ(testing::ReadFile(path + "/locked/f"), "");
}

TEST(Testing, ScopedClockPutsTheClockBack) {
  const SystemTime fixed(std::chrono::seconds(1714564800));
  {
    testing::ScopedClock clock(fixed);
    EXPECT_EQ(clockNow(), fixed);
  }
  EXPECT_NE(clockNow(), fixed);
}

TEST(Testing, ScopedOverridePutsTheValueBack) {
  static int setting = 1;
  {
    testing::ScopedOverride over(setting, 2);
    EXPECT_EQ(setting, 2);
    {
      // The one-argument form saves 2; after the test writes 3 by hand, leaving the block puts 2
      // back.
      testing::ScopedOverride kept(setting);  // the test changes it by hand
      setting = 3;
    }
    EXPECT_EQ(setting, 2);
  }
  EXPECT_EQ(setting, 1);

  static std::function<int()> seam = [] { return 1; };
  {
    // The deduction guide makes this a ScopedOverride<std::function<int()>>, with the lambda
    // assigned into the std::function.
    testing::ScopedOverride over(seam, [] { return 2; });
    EXPECT_EQ(seam(), 2);
  }
  EXPECT_EQ(seam(), 1);
}

TEST(Testing, ProcessStateIsPutBack) {
  ::setenv("TZ", "Europe/Paris", 1);
  {
    testing::ScopedTimeZone zone("UTC");
    EXPECT_STREQ(::getenv("TZ"), "UTC");
  }
  EXPECT_STREQ(::getenv("TZ"), "Europe/Paris");
  ::unsetenv("TZ");
  { testing::ScopedTimeZone zone("UTC"); }
  // With TZ unset before the scope, ending it must unset TZ rather than leave "UTC" or an empty
  // value.
  EXPECT_EQ(::getenv("TZ"), nullptr);

  struct sigaction before {};
  ::sigaction(SIGPIPE, nullptr, &before);
  {
    // The result is named so that it lives to the end of the block; a discarded temporary would
    // put the old handling back at once.
    auto quiet = testing::IgnoreSignal(SIGPIPE);
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
  struct sigaction after {};
  ::sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);

  rlimit was{};
  ::getrlimit(RLIMIT_FSIZE, &was);
  {
    auto limit = testing::FileSizeLimit(4096);
    rlimit now{};
    ::getrlimit(RLIMIT_FSIZE, &now);
    EXPECT_EQ(now.rlim_cur, 4096u);
  }
  rlimit back{};
  ::getrlimit(RLIMIT_FSIZE, &back);
  EXPECT_EQ(back.rlim_cur, was.rlim_cur);

  // A handler without SA_RESTART, and the one before it back at the end.
  ::sigaction(SIGALRM, nullptr, &before);
  {
    auto handled = testing::HandleSignal(SIGALRM, [](int) {});
    struct sigaction now {};
    ::sigaction(SIGALRM, nullptr, &now);
    EXPECT_NE(now.sa_handler, before.sa_handler);
    EXPECT_NE(now.sa_handler, SIG_IGN);
    EXPECT_NE(now.sa_handler, SIG_DFL);
    EXPECT_EQ(now.sa_flags & SA_RESTART, 0);
  }
  ::sigaction(SIGALRM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);

  sigset_t mask_before;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  // SIGALRM must start unblocked, or putting back the saved mask could not be told apart from
  // never blocking it.
  ASSERT_EQ(sigismember(&mask_before, SIGALRM), 0);
  {
    auto blocked = testing::BlockSignal(SIGALRM);
    sigset_t now;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGALRM), 1);
  }
  sigset_t mask_after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  EXPECT_EQ(sigismember(&mask_after, SIGALRM), 0);

  const mode_t mask = ::umask(022);
  {
    auto scoped = testing::Umask(077);
    // umask returns the mask it replaces, so 077 proves that Umask set it, and writing 077 again
    // leaves it as it was.
    EXPECT_EQ(::umask(077), 077);
  }
  EXPECT_EQ(::umask(mask), 022);

  const std::filesystem::path home = std::filesystem::current_path();
  {
    testing::TempDir dir;
    auto here = testing::InFolder(dir.path());
    // canonical resolves any link in the temporary path, since current_path reports the resolved
    // folder.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir.path()));
  }
  EXPECT_EQ(std::filesystem::current_path(), home);
}

}  // namespace
}  // namespace hotmend
