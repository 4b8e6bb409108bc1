/*
 * Tests that CheckDataFolder accepts only folders and sockets owned by root or the sudo user,
 * follows symlinks, appends advice and lets missing paths pass, and that SudoUser parses SUDO_UID
 * strictly. It also tests that Client, with its seams netDialContext, dialSleep and isRoot
 * replaced under a SeamGuard, refuses an untrusted folder before reading the error file or
 * dialing, and checks the folder again before every dial attempt. Most tests skip unless run as
 * root, because they chown folders to other users.
 */
#include "client/folder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/test_server.h"
#include "util/testing.h"

namespace hotmend::client {
namespace {

using hotmend::testing::TempDir;

constexpr uid_t kNobody = 65534;  // nobody and nogroup of /etc/passwd and /etc/group
// The expected messages rely on this contrast: "nobody (uid 65534)" for a named user, a bare "uid
// 4242" for this one.
constexpr uid_t kAlice = 4242;    // a user /etc/passwd does not name

// A listening socket at path, owned by uid.
void makeSocket(const std::string& path, uid_t uid) {
  // Binding creates the socket file at path; the file stays after the descriptor is closed, so
  // stat still finds it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // Copying at most one byte short of sun_path leaves its last byte zero as the terminator.
  std::strncpy(sa.sun_path, path.c_str(), sizeof(sa.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)), 0);
  ::close(fd);
  // The owner is changed on the file left behind, with group root.
  ASSERT_EQ(::chown(path.c_str(), uid, 0), 0);
}

TEST(CheckDataFolderTest, RootTrustsOnlyItsOwnFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  struct Case {
    std::string name;
    std::function<void(const std::string& folder)> make;  // inside a fresh folder of root's
    std::optional<uid_t> ownUser;
    std::string want;  // "" passes; {} stands for the folder, {s} for its socket
  };
  // Returns a maker that gives the fresh folder the owner, group and mode of the case.
  auto folder = [](uid_t uid, gid_t gid, mode_t mode) {
    return [=](const std::string& f) {
      ASSERT_EQ(::chown(f.c_str(), uid, gid), 0);
      ASSERT_EQ(::chmod(f.c_str(), mode), 0);
    };
  };
  // The group rule shows in two cases: 0775 passes with group 0 but is refused with group 65534.
  const Case cases[] = {
      {"root's, 0755", folder(0, 0, 0755), std::nullopt, ""},
      {"root's, 0700, no socket yet", folder(0, 0, 0700), std::nullopt, ""},
      {"root's, group root may write", folder(0, 0, 0775), std::nullopt, ""},
      {"owned by nobody", folder(kNobody, kNobody, 0755), std::nullopt,
       "refusing the daemon's data folder {} as root: it belongs to nobody (uid 65534) "
       "(mode 0755)"},
      {"owned by a user without a name", folder(kAlice, 0, 0700), std::nullopt,
       "refusing the daemon's data folder {} as root: it belongs to uid 4242 (mode 0700)"},
      {"writable by others", folder(0, 0, 0777), std::nullopt,
       "refusing the daemon's data folder {} as root: others can write to it (owner root "
       "(uid 0), mode 0777)"},
      {"writable by everyone, sticky as /tmp", folder(0, 0, 01777), std::nullopt,
       "refusing the daemon's data folder {} as root: others can write to it (owner root "
       "(uid 0), mode 1777)"},
      {"writable by another group", folder(0, kNobody, 0775), std::nullopt,
       "refusing the daemon's data folder {} as root: others can write to it (owner root "
       "(uid 0), mode 0775)"},
      {"the sudo user's own", folder(kAlice, kAlice, 0755), kAlice, ""},
      {"another user than the sudo user's", folder(kNobody, kNobody, 0755), kAlice,
       "refusing the daemon's data folder {} as root: it belongs to nobody (uid 65534) "
       "(mode 0755)"},
      {"the sudo user's, writable by others", folder(kAlice, kAlice, 0777), kAlice,
       "refusing the daemon's data folder {} as root: others can write to it (owner uid 4242, "
       "mode 0777)"},
      {"root's socket", [](const std::string& f) { makeSocket(f + "/hotmendd.sock", 0); },
       std::nullopt, ""},
      {"another user's socket in root's folder",
       [](const std::string& f) { makeSocket(f + "/hotmendd.sock", kNobody); }, std::nullopt,
       "refusing the socket {s} as root: it belongs to nobody (uid 65534)"},
      {"the sudo user's socket",
       [](const std::string& f) { makeSocket(f + "/hotmendd.sock", kAlice); }, kAlice, ""},
  };
  // Each case gets its own TempDir, so a socket made in one case never reaches the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir.path());
    // The socket path is passed even when no socket is made; a missing socket passes.
    const std::string socket = dir / "hotmendd.sock";
    // With empty advice the messages end without "; ".
    Error err = CheckDataFolder(dir.path(), socket, c.ownUser, "");
    std::string want = c.want;
    // "{}" never matches inside "{s}", so the folder and socket placeholders are substituted
    // independently.
    if (size_t at = want.find("{}"); at != std::string::npos) want.replace(at, 2, dir.path());
    if (size_t at = want.find("{s}"); at != std::string::npos) want.replace(at, 3, socket);
    EXPECT_EQ(err.message(), want);
    // The UntrustedFolder detail must be present exactly when an error is expected.
    EXPECT_EQ(As<UntrustedFolder>(err) != nullptr, !want.empty());
  }
}

// The folder behind the link belongs to nobody; the message names the link path, while the owner
// and mode come from the target.
TEST(CheckDataFolderTest, FollowsASymlinkedFolderAndNamesTheAdvice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  TempDir dir;
  const std::string real = dir / "real", link = dir / "link";
  ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(::chown(real.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  EXPECT_EQ(CheckDataFolder(link, link + "/hotmendd.sock", std::nullopt, "set QUIB_DATA").message(),
            "refusing the daemon's data folder " + link +
                " as root: it belongs to nobody (uid 65534) (mode 0755); set QUIB_DATA");
  // A development build's fallback.
  EXPECT_EQ(CheckDataFolder("/tmp", "/tmp/hotmendd.sock", std::nullopt, "").message(),
            "refusing the daemon's data folder /tmp as root: others can write to it (owner root "
            "(uid 0), mode 1777)");
  // What does not exist can neither be sent to nor read from.
  EXPECT_TRUE(CheckDataFolder(dir / "none", dir / "none/hotmendd.sock", std::nullopt, "").ok());
}

TEST(CheckDataFolderTest, SudoUser) {
  // "10x" fails the end check and "-1" fails unsigned parsing; "0" is accepted as root.
  const std::pair<const char*, std::optional<uid_t>> cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt},   {"1000", 1000}, {"0", 0},
      {"10x", std::nullopt},   {"-1", std::nullopt},
  };
  for (auto [value, want] : cases) {
    std::optional<std::string> saved;
    // SUDO_UID is saved and restored around each case so the environment is left as found.
    if (const char* old = std::getenv("SUDO_UID")) saved = old;
    if (value) {
      ::setenv("SUDO_UID", value, 1);
    } else {
      ::unsetenv("SUDO_UID");
    }
    EXPECT_EQ(SudoUser(), want) << (value ? value : "unset");
    if (saved) {
      ::setenv("SUDO_UID", saved->c_str(), 1);
    } else {
      ::unsetenv("SUDO_UID");
    }
  }
}

// Root's client neither reads the error file nor dials a socket in a folder it refuses; another
// user's client checks nothing.
TEST(CheckDataFolderTest, ClientSendsNothingFromAnUntrustedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  testing::SeamGuard guard;
  int dials = 0;
  // Every dial is counted and fails, so the test measures only whether dialing happens.
  netDialContext = [&](const Deadline&, const std::string&, const std::string&) -> Result<Conn> {
    ++dials;
    return Fail(Error("no daemon"));
  };
  // Retries do not wait.
  dialSleep = [](std::chrono::milliseconds) {};
  TempDir dir;
  // Root owns the folder but others can write to it, which makes it untrusted; the error file
  // gives a non-root client something to report.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  hotmend::testing::WriteFile(dir / "hotmendd.err", "from another user");
  Client client = New(dir.path());
  // This advice appears after "; " in the refusal.
  client.folderAdvice = "set QUIB_DATA to the daemon's own data folder";
  const std::string want = "refusing the daemon's data folder " + dir.path() +
                           " as root: others can write to it (owner root (uid 0), mode 0777); set "
                           "QUIB_DATA to the daemon's own data folder";

  // As root, both DaemonError and Enable return the refusal, and dials stays at 0.
  isRoot = [] { return true; };
  EXPECT_EQ(client.DaemonError().message(), want);
  Result<std::string> enabled = client.Enable("TOKEN");
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(), want);
  EXPECT_EQ(dials, 0);

  // As another user nothing is checked: the error file is read, and Config dials until it fails,
  // taking dials from 0 to 10.
  isRoot = [] { return false; };
  EXPECT_EQ(client.DaemonError().message(), "hotmendd error: from another user");
  EXPECT_FALSE(client.Config("", "yaml"));
  EXPECT_EQ(dials, 10);
}

// The daemon not up yet, its folder not there: whoever makes the folder while the client waits
// for the socket gets nothing, the folder being checked again before every attempt.
TEST(CheckDataFolderTest, AFolderMadeWhileTheClientRetriesIsCheckedToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  testing::SeamGuard guard;
  TempDir dir;
  // The folder does not exist yet, so the first check passes.
  const std::string folder = dir / "data";
  int dials = 0;
  netDialContext = [&](const Deadline&, const std::string&, const std::string&) -> Result<Conn> {
    // The folder is made during the second attempt, so the check before a third attempt finds it
    // owned by nobody.
    if (++dials == 2) {
      // Another user's folder with a listener of theirs, made between two attempts.
      EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
      EXPECT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    }
    return Fail(Error("no daemon"));
  };
  dialSleep = [](std::chrono::milliseconds) {};
  isRoot = [] { return true; };
  Client client = New(folder);
  Result<std::string> enabled = client.Enable("TOKEN");
  ASSERT_FALSE(enabled);
  // The refusal replaces the "no daemon" failure.
  EXPECT_EQ(enabled.error().message(),
            "refusing the daemon's data folder " + folder +
                " as root: it belongs to nobody (uid 65534) (mode 0755)");
  // The detail lets callers tell the refusal apart from a failed dial.
  EXPECT_NE(As<UntrustedFolder>(enabled.error()), nullptr);
  // Two attempts ran before the refusal; the third was never dialed.
  EXPECT_EQ(dials, 2);
}

}  // namespace
}  // namespace hotmend::client
