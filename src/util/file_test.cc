/*
 * Tests file.h. ReadPath and ReadToEnd are checked for contents, limits and messages, and a
 * non-blocking pipe is fed by WriteAll from another thread. WriteAll is checked on a full device.
 * ReplaceFile is checked for its mode, for its temporary being removed, and for messages when
 * creating, writing or renaming fails.
 */
#include "util/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/fd.h"
#include "util/testing.h"

namespace hotmend {
namespace {

using testing::FileMode;
using testing::TempDir;

// The folder's entries without "." and "..", so a test can check that no temporary was left beside
// the target.
std::set<std::string> names(const std::string& folder) {
  std::set<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.insert(n);
  }
  ::closedir(d);
  return out;
}

// Gives 0 when the error carries no SystemFailure, so cases such as the limit case expect 0.
int errnumOf(const Error& err) {
  const SystemFailure* f = As<SystemFailure>(err);
  return f ? f->errnum : 0;
}

TEST(ReadPathTest, ContentsAndFailures) {
  TempDir dir;
  std::string big(200000, 'x');  // more than one read's buffer
  // A NUL inside the data shows that bytes are read as bytes, not as a C string.
  big[123456] = '\0';
  testing::WriteFile(dir / "big", big);
  testing::WriteFile(dir / "empty", "");
  testing::WriteFile(dir / "small", "abc");

  struct Case {
    const char* name;
    std::string path;
    size_t limit;
    std::string want;       // when it reads
    std::string wantError;  // empty: reads
    int errnum = 0;         // of a system failure
  };
  // A folder opens read-only but fails at read with EISDIR, so its message begins with "read"; a
  // missing file fails at open instead.
  const Case cases[] = {
      {"whole, past one buffer, with a NUL", dir / "big", kNoLimit, big, ""},
      {"empty file", dir / "empty", kNoLimit, "", ""},
      {"exactly the limit", dir / "small", 3, "abc", ""},
      {"one byte over the limit", dir / "small", 2, "",
       "read " + (dir / "small") + ": more than 2 bytes"},
      {"missing", dir / "none", kNoLimit, "",
       "open " + (dir / "none") + ": no such file or directory", ENOENT},
      {"a folder", dir.path(), kNoLimit, "", "read " + dir.path() + ": is a directory", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = ReadPath(c.path, c.limit);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.wantError);
    EXPECT_EQ(errnumOf(got.error()), c.errnum);
    // Among these cases only the limit case has no errno, so TooLarge must appear exactly when
    // errnum is 0.
    EXPECT_EQ(As<TooLarge>(got.error()) != nullptr, c.errnum == 0);
  }
}

TEST(ReadToEndTest, GoesOnFromWhereTheDescriptorStands) {
  TempDir dir;
  testing::WriteFile(dir / "f", "head:rest");
  UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY));
  char head[5];
  // Reading five bytes consumes "head:", so ReadToEnd must begin at the descriptor's current
  // offset.
  ASSERT_EQ(::read(fd.fd(), head, sizeof head), 5);
  Result<std::string> got = ReadToEnd(fd.fd());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "rest");
  got = ReadToEnd(fd.fd());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");

  // Without a path to name, the message is the bare reason.
  Result<std::string> closed = ReadToEnd(-1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "bad file descriptor");
  EXPECT_EQ(errnumOf(closed.error()), EBADF);
}

// A non-blocking pipe whose writer is slow: the reader waits instead of failing with EAGAIN, and
// the writer's side waits while the pipe is full.
TEST(ReadToEndTest, NonBlockingPipesLoseNothing) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0);
  UniqueFd reader(p[0]), writer(p[1]);
  const std::string data(1 << 20, 'z');  // many times a pipe's buffer
  Error written;
  std::thread t([&] {
    written = WriteAll(writer.fd(), data);
    // Closing the write end gives the reader end of file; without it ReadToEnd would keep waiting.
    writer = UniqueFd();
  });
  Result<std::string> got = ReadToEnd(reader.fd());
  t.join();
  EXPECT_FALSE(written) << written.message();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->size(), data.size());
  EXPECT_EQ(*got, data);
}

TEST(WriteAllTest, FailuresCarryTheReason) {
  // Every write to /dev/full fails with ENOSPC, a ready way to make WriteAll fail.
  UniqueFd full(::open("/dev/full", O_WRONLY));
  ASSERT_GE(full.fd(), 0);
  Error err = WriteAll(full.fd(), "x");
  EXPECT_EQ(err.message(), "no space left on device");
  EXPECT_EQ(errnumOf(err), ENOSPC);
  EXPECT_FALSE(WriteAll(full.fd(), "")) << "nothing to write, nothing fails";
}

TEST(ReplaceFileTest, NewFileAndReplacementWithTheMode) {
  TempDir dir;
  std::string path = dir / "hotmend.prom";
  Error first;
  {
    // Under umask 077 a plain create would lose the group and other bits, so 0644 in the result
    // shows the mode is set explicitly.
    auto mask = testing::Umask(077);
    first = ReplaceFile(path, "a 1\n", 0644);
  }
  ASSERT_FALSE(first) << first.message();
  EXPECT_EQ(testing::ReadFile(path), "a 1\n");
  EXPECT_EQ(FileMode(path), 0644);

  ASSERT_FALSE(ReplaceFile(path, "a 2\n", 0600));
  EXPECT_EQ(testing::ReadFile(path), "a 2\n");
  EXPECT_EQ(FileMode(path), 0600);
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"hotmend.prom"}) << "no temporary left";
}

TEST(ReplaceFileTest, FailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  std::string path = dir / "hotmend.prom";
  ASSERT_FALSE(ReplaceFile(path, "old 1\n", 0644));

  // A folder in the new file's place: the rename fails after the temporary was written.
  std::string blocked = dir / "blocked.prom";
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((blocked + "/inside").c_str(), 0755), 0);
  // The temporary is created, written and synced beside blocked.prom, and only the rename over the
  // folder fails, so the message names the temporary.
  Error err = ReplaceFile(blocked, "new 1\n", 0644);
  ASSERT_TRUE(err);
  // rfind from 0 is a prefix test, because the temporary's last six characters are random.
  EXPECT_EQ(err.message().rfind("renaming " + dir.path() + "/.blocked.prom.", 0), 0u)
      << err.message();
  EXPECT_TRUE(err.message().ends_with(": is a directory")) << err.message();
  EXPECT_EQ(errnumOf(err), EISDIR);
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"blocked.prom", "hotmend.prom"}));

  // A folder that does not exist: nothing can be created.
  err = ReplaceFile(dir / "none/hotmend.prom", "new 1\n", 0644);
  // mkostemp fails in a missing folder before any file exists, so the message names no temporary.
  EXPECT_EQ(err.message(), "creating a temporary file: no such file or directory");
  EXPECT_EQ(errnumOf(err), ENOENT);
  EXPECT_EQ(testing::ReadFile(path), "old 1\n");
}

// The temporary is written in part before the write fails: the reason is the failed write's, and
// nothing of it stays.
TEST(ReplaceFileTest, AWriteThatFailsHalfWay) {
  TempDir dir;
  std::string path = dir / "state.json";
  ASSERT_FALSE(ReplaceFile(path, "old", 0600));
  Error err;
  {
    // A write past the file size limit raises SIGXFSZ, which would end the process; with the
    // signal ignored, the write fails with EFBIG instead.
    auto quiet = testing::IgnoreSignal(SIGXFSZ);
    // With a 4096-byte limit the first write stops at the limit and the next one fails, so the
    // temporary holds part of the data when ReplaceFile gives up.
    auto limit = testing::FileSizeLimit(4096);
    err = ReplaceFile(path, std::string(100000, 'n'), 0600);
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("writing " + dir.path() + "/.state.json.", 0), 0u) << err.message();
  EXPECT_TRUE(err.message().ends_with(": file too large")) << err.message();
  EXPECT_EQ(errnumOf(err), EFBIG);
  EXPECT_EQ(testing::ReadFile(path), "old");
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"state.json"});
}

TEST(ReplaceFileTest, ARelativeName) {
  TempDir dir;
  Error err;
  {
    // The name has no slash, so ReplaceFile uses "." as the folder and puts no folder before the
    // temporary's name.
    auto here = testing::InFolder(dir.path());
    err = ReplaceFile("here.prom", "x 1\n", 0644);
  }
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(testing::ReadFile(dir / "here.prom"), "x 1\n");
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"here.prom"});
}

}  // namespace
}  // namespace hotmend
