/*
 * Tests ReplaceFile in throwaway folders under /tmp: a first write and a replacement, failures at
 * the rename and at the temporary's creation, and a relative name. Folder makes the folder when
 * built, removes it with all it holds when destroyed, and lists its entries so a test can see that
 * no temporary was left; contents reads a whole file as a string.
 */
#include "monitor/textfile.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace hotmend::monitor {
namespace {

class Folder {
 public:
  Folder() {
    char name[] = "/tmp/hotmend-monitor-XXXXXX";
    // mkdtemp replaces the six X's in place, so name must be a writable array.
    path_ = ::mkdtemp(name);
  }
  ~Folder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

  std::set<std::string> names() const {
    std::set<std::string> out;
    DIR* d = ::opendir(path_.c_str());
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.insert(n);
    }
    ::closedir(d);
    return out;
  }

 private:
  std::string path_;
};

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ReplaceFileTest, NewFileAndReplacement) {
  Folder dir;
  std::string path = dir.path() + "/hotmend.prom";
  // A restrictive umask shows that mode 0644 is set by ReplaceFile and not taken from the umask;
  // it is restored before any assertion can end the test.
  mode_t old = ::umask(077);
  Error first = ReplaceFile(path, "a 1\n");
  ::umask(old);
  ASSERT_FALSE(first) << first.message();
  EXPECT_EQ(contents(path), "a 1\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  ASSERT_FALSE(ReplaceFile(path, "a 2\n"));
  EXPECT_EQ(contents(path), "a 2\n");
  // Only the target remains: the temporary was renamed onto it.
  EXPECT_EQ(dir.names(), std::set<std::string>{"hotmend.prom"}) << "no temporary left";
}

TEST(ReplaceFileTest, FailureLeavesTheOldFileAndNoTemporary) {
  Folder dir;
  std::string path = dir.path() + "/hotmend.prom";
  ASSERT_FALSE(ReplaceFile(path, "old 1\n"));

  // A folder in the new file's place: the rename fails after the temporary was written.
  std::string blocked = dir.path() + "/blocked.prom";
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
  // A regular file cannot be renamed over a directory, so the failure comes at the renaming step,
  // after the temporary was written.
  ASSERT_EQ(::mkdir((blocked + "/inside").c_str(), 0755), 0);
  Error err = ReplaceFile(blocked, "new 1\n");
  ASSERT_TRUE(err);
  // rfind at position 0 tests for a prefix, because the temporary's six-character suffix is
  // random.
  EXPECT_EQ(err.message().rfind(
                "cannot write " + blocked + ": renaming " + dir.path() + "/.blocked.prom.", 0),
            0u)
      << err.message();
  EXPECT_EQ(dir.names(), (std::set<std::string>{"blocked.prom", "hotmend.prom"}));

  // A folder that does not exist: nothing can be created.
  err = ReplaceFile(dir.path() + "/none/hotmend.prom", "new 1\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "cannot write " + dir.path() +
                               "/none/hotmend.prom: creating a temporary file: No such file or "
                               "directory");
  // Neither failure touched the file written first.
  EXPECT_EQ(contents(path), "old 1\n");
}

TEST(ReplaceFileTest, ARelativeName) {
  Folder dir;
  char* cwd = ::getcwd(nullptr, 0);
  // The bare name has no slash, so both the temporary and the rename are relative to this working
  // directory.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  Error err = ReplaceFile("here.prom", "x 1\n");
  ASSERT_EQ(::chdir(cwd), 0);
  ::free(cwd);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(contents(dir.path() + "/here.prom"), "x 1\n");
}

}  // namespace
}  // namespace hotmend::monitor
