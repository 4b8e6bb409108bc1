/*
 * Checks that UniqueFd closes each descriptor it owns exactly once, across moves and release. Also
 * checks that RetryOnEintr repeats a call only while it fails with EINTR, using a scripted list of
 * results and error numbers.
 */
#include "util/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace hotmend {
namespace {

// A descriptor counts as open unless fcntl fails with EBADF; any other failure still counts as
// open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesWhatItOwnsOnce) {
  const int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    UniqueFd first(a);
    UniqueFd moved(std::move(first));
    EXPECT_EQ(first.fd(), -1);
    EXPECT_EQ(moved.fd(), a);
    UniqueFd other(b);
    other = std::move(moved);  // closes b, takes a
    EXPECT_FALSE(isOpen(b));
    EXPECT_EQ(other.fd(), a);
    EXPECT_TRUE(isOpen(a));
  }
  EXPECT_FALSE(isOpen(a));

  const int c = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(c, 0);
  { EXPECT_EQ(UniqueFd(c).release(), c); }
  EXPECT_TRUE(isOpen(c));
  ::close(c);
  UniqueFd none;
  EXPECT_EQ(none.fd(), -1);
}

TEST(RetryOnEintr, CallsAgainOnlyAfterAnInterruption) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> results;  // what each call returns, and its errno
    int want, wantErrno;
    size_t wantCalls;
  };
  const Case cases[] = {
      {"success at once", {{7, 0}}, 7, 0, 1},
      {"interrupted twice", {{-1, EINTR}, {-1, EINTR}, {0, 0}}, 0, 0, 3},
      {"another failure ends it", {{-1, EINTR}, {-1, EBADF}, {1, 0}}, -1, EBADF, 2},
      {"EINTR left over from before counts for nothing", {{3, EINTR}}, 3, EINTR, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t calls = 0;
    errno = 0;
    int got = RetryOnEintr([&] {
      // Each call takes the next scripted pair, so calls ends up as the number of attempts that
      // RetryOnEintr made.
      auto [result, err] = c.results[calls++];
      errno = err;
      return result;
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(errno, c.wantErrno);
    EXPECT_EQ(calls, c.wantCalls);
  }
}

}  // namespace
}  // namespace hotmend
