/*
 * Tests the utility layer: wrapped errors and their lookup, quoting for messages, the two JSON
 * string styles, civil day arithmetic, descriptor ownership, EINTR retry, path joining, the
 * temporary-directory and fixed-clock test helpers, UTF-8 decoding and repair, and white-space
 * trimming. Most tests build a table of cases and check each one, labelling failures with
 * SCOPED_TRACE or a streamed name. The descriptor, directory and clock tests check what remains
 * after an object leaves its scope. The descriptor and directory tests do this on the real file
 * system.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "util/civil.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/json.h"
#include "util/path.h"
#include "util/quote.h"
#include "util/testing.h"
#include "util/text.h"
#include "util/utf8.h"

namespace hotmend {
namespace {

// Detail type carrying a status. It is used to show that As finds a detail through wrapping while
// detail<T>() on the wrapper does not.
struct ExitDetail : Error::Detail {
  int status = 3;
};

// A default-constructed Error is success: ok() holds, it converts to false, and its message is
// empty.
TEST(Error, EmptyIsSuccess) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_FALSE(e);
  EXPECT_EQ(e.message(), "");
}

TEST(Error, IsAndAsLookThroughWrapping) {
  const Error sentinel("subcommand not found");
  // Wrapf formats its arguments into the new message and keeps its first argument as the wrapped
  // cause; Quote supplies the double quotes around x in the expected text.
  Error wrapped = Wrapf(sentinel, "subcommand {} unknown: {}", Quote("x"), sentinel);
  Error outer = Wrapf(wrapped, "outer: {}", wrapped);
  EXPECT_EQ(wrapped.message(), "subcommand \"x\" unknown: subcommand not found");
  EXPECT_TRUE(Is(outer, sentinel));
  EXPECT_FALSE(Is(outer, Error("subcommand not found")));  // equal text is not the same error
  EXPECT_FALSE(Is(Error(), sentinel));

  Error withDetail("boom", std::make_shared<ExitDetail>());
  EXPECT_EQ(As<ExitDetail>(Wrapf(withDetail, "w: {}", withDetail))->status, 3);
  // outer wraps only errors built without a detail, so As finds nothing and returns null.
  EXPECT_EQ(As<ExitDetail>(outer), nullptr);
  // detail<T>() looks only at the error it is called on: withDetail has one and the wrapper made
  // from it has none, even though As found the detail through that wrapping.
  EXPECT_NE(withDetail.detail<ExitDetail>(), nullptr);
  EXPECT_EQ(Wrapf(withDetail, "w").detail<ExitDetail>(), nullptr);
}

TEST(Quote, Cases) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other control", std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"non-ASCII printable", "zürich ✓", "\"zürich ✓\""},
      {"C1 control and nbsp", "\xc2\x85\xc2\xa0", R"("\u0085\u00a0")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"invalid byte", "a\xffz", R"("a\xffz")"},
      {"truncated sequence", "\xe2\x9c", R"("\xe2\x9c")"},
      {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
      {"plane 15 private use", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.name;
}

// The two styles of the tree: a request body to the daemon, and the status writer's JSON.
TEST(AppendJSONString, RequestBodyAndStatusStyles) {
  const JSONStringStyle body{
      .escapeHTML = false, .escapeLineSeparators = false, .badByteAsEscape = true};
  const JSONStringStyle status{
      .escapeHTML = true, .escapeLineSeparators = true, .badByteAsEscape = false};
  struct Case {
    const char* name;
    std::string in, wantBody, wantStatus;
  };
  const Case cases[] = {
      {"empty", "", R"("")", R"("")"},
      {"plain", "plain / text", R"("plain / text")", R"("plain / text")"},
      {"quote and backslash", "q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {"named escapes", "\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"other controls, DEL as it is", std::string("\0\x01\x08\x0c\x1f\x7f", 6),
       "\"\\u0000\\u0001\\u0008\\u000c\\u001f\x7f\"",
       "\"\\u0000\\u0001\\u0008\\u000c\\u001f\x7f\""},
      {"HTML", "<a> & b", R"("<a> & b")", R"("\u003ca\u003e \u0026 b")"},
      {"line separators", "\u2028\u2029", "\"\u2028\u2029\"", R"("\u2028\u2029")"},
      {"UTF-8 kept", "é ✓ \U0001F600", "\"é ✓ \U0001F600\"", "\"é ✓ \U0001F600\""},
      {"bad bytes", "bad \xff\xfe end", R"("bad \ufffd\ufffd end")", "\"bad \uFFFD\uFFFD end\""},
      {"cut short", "cut \xe2\x9c", R"("cut \ufffd\ufffd")", "\"cut \uFFFD\uFFFD\""},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", "\"\uFFFD\uFFFD\uFFFD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // out starts with a brace to show that AppendJSONString appends to what is there rather than
    // overwriting it.
    std::string out = "{";
    AppendJSONString(out, c.in, body);
    EXPECT_EQ(out, "{" + c.wantBody);
    out.clear();
    AppendJSONString(out, c.in, status);
    EXPECT_EQ(out, c.wantStatus);
  }
  // Each choice acts alone.
  std::string out;
  AppendJSONString(out, "<\u2028\xff", JSONStringStyle{.escapeHTML = true});
  EXPECT_EQ(out, "\"\\u003c\u2028\\ufffd\"");
  out.clear();
  AppendJSONString(out, "<\u2028\xff", JSONStringStyle{.escapeLineSeparators = true});
  EXPECT_EQ(out, "\"<\\u2028\\ufffd\"");
  out.clear();
  AppendJSONString(out, "<\u2028\xff", JSONStringStyle{.badByteAsEscape = false});
  EXPECT_EQ(out, "\"<\u2028\uFFFD\"");
}

// DaysFromCivil and CivilFromDays must be inverses on every row. The rows cover the day before the
// epoch, the leap day in 2000 and the day after it (11016 and 11017), the century years 1900 and
// 2100, and year 1.
TEST(Civil, DayNumbersAndMonths) {
  struct Case {
    int64_t year;
    int month, day;
    int64_t days;  // since 1970-01-01
  };
  const Case cases[] = {
      {1970, 1, 1, 0},     {1969, 12, 31, -1}, {2000, 2, 29, 11016}, {2000, 3, 1, 11017},
      {2024, 5, 1, 19844}, {1, 1, 1, -719162}, {1900, 3, 1, -25508}, {2100, 2, 28, 47540},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(civil::DaysFromCivil(c.year, c.month, c.day), c.days);
    const civil::Date d = civil::CivilFromDays(c.days);
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
  }
  // A day past the end of its month counts on into the next.
  EXPECT_EQ(civil::DaysFromCivil(2025, 2, 30), civil::DaysFromCivil(2025, 3, 2));

  // Leap years follow the Gregorian rule: 2024 and 2000 are leap, 2023 is not, and 1900 is not
  // because a century year must also divide by 400.
  EXPECT_EQ(civil::DaysInMonth(2024, 2), 29);
  EXPECT_EQ(civil::DaysInMonth(2023, 2), 28);
  EXPECT_EQ(civil::DaysInMonth(1900, 2), 28);
  EXPECT_EQ(civil::DaysInMonth(2000, 2), 29);
  EXPECT_EQ(civil::DaysInMonth(2023, 4), 30);
  EXPECT_EQ(civil::DaysInMonth(2023, 12), 31);

  // FloorDiv rounds toward negative infinity where C++ division truncates toward zero, so -1 over
  // 86400 gives -1 rather than 0. Likewise 1 over -2, which is -0.5, gives -1.
  EXPECT_EQ(civil::FloorDiv(-1, 86400), -1);
  EXPECT_EQ(civil::FloorDiv(-86400, 86400), -1);
  EXPECT_EQ(civil::FloorDiv(86399, 86400), 0);
  EXPECT_EQ(civil::FloorDiv(1, -2), -1);
}

// A descriptor counts as closed only when F_GETFD fails with EBADF; any other failure is taken as
// still open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Moving a UniqueFd leaves the source at -1, so the source's destructor closes nothing. Move
// assignment closes the descriptor the target held before taking the new one.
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
  // Only other held a when the block ended, so its destructor closed a; first and moved held -1.
  EXPECT_FALSE(isOpen(a));

  const int c = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(c, 0);
  { EXPECT_EQ(UniqueFd(c).release(), c); }
  EXPECT_TRUE(isOpen(c));
  ::close(c);
  // A default-constructed UniqueFd holds -1.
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
  // Only a -1 result with errno EINTR is retried. The last row returns 3 with a stale EINTR and is
  // passed through after one call, errno untouched.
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
    // Each call takes the next scripted result and sets errno to match, while calls counts how
    // often RetryOnEintr invoked it.
    int got = RetryOnEintr([&] {
      auto [result, err] = c.results[calls++];
      errno = err;
      return result;
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(errno, c.wantErrno);
    EXPECT_EQ(calls, c.wantCalls);
  }
}

// JoinPath puts one slash between dir and name and cleans the result lexically. Repeated slashes,
// . and trailing slashes go, and .. removes the element before it, but at the root it stays at the
// root. A leading .. on a relative path is kept. A name starting with a slash is still joined
// under dir. A result cleaned to nothing becomes ".", while two empty inputs give an empty string.
TEST(JoinPath, JoinsAndCleans) {
  struct Case {
    std::string dir, name, want;
  };
  const Case cases[] = {
      {"/run/x", "a.sock", "/run/x/a.sock"},
      {"", "a.sock", "a.sock"},
      {"/run/x", "", "/run/x"},
      {"", "", ""},
      {"/run//x/./", "a", "/run/x/a"},
      {"a/../b", "c", "b/c"},
      {"a/..", "c", "c"},
      {"a", "..", "."},
      {"/../x/..", "c", "/c"},
      {"/", "..", "/"},
      {"../../d", "c", "../../d/c"},
      {"a/../..", "c", "../c"},
      {"/", "c", "/c"},
      {"//", "", "/"},
      {"x/", "/y/", "x/y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
  }
}

// TempDir must remove its whole tree on destruction, even a subdirectory with mode 0 that cannot
// be listed; the chmod at the end of the block sets up that case.
TEST(Testing, TempDirGoesWithEverythingInIt) {
  std::string path;
  {
    testing::TempDir dir;
    path = dir.path();
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(dir / "x", path + "/x");
    ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0700), 0);
    // FileMode gives the permission bits of a path, and -1 when the path does not exist.
    EXPECT_EQ(testing::FileMode(dir / "locked"), 0700);
    EXPECT_EQ(testing::FileMode(dir / "none"), -1);
    // The bytes include NUL and 0xFF, so the round trip shows that WriteFile and ReadFile keep
    // binary content whole.
    const std::string bytes("a\0\xff\n", 4);
    testing::WriteFile(dir / "locked/f", bytes);
    EXPECT_EQ(testing::ReadFile(dir / "locked/f"), bytes);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // ReadFile of a path that no longer exists returns an empty string.
  EXPECT_EQ(testing::ReadFile(path + "/locked/f"), "");
}

// ScopedClock fixes clockNow at the given time while it lives and restores the real clock when it
// leaves scope. The last check relies on real time not being exactly that instant.
TEST(Testing, ScopedClockPutsTheClockBack) {
  const SystemTime fixed(std::chrono::seconds(1714564800));
  {
    testing::ScopedClock clock(fixed);
    EXPECT_EQ(clockNow(), fixed);
  }
  EXPECT_NE(clockNow(), fixed);
}

// Lengths are checked for every row and code points only where a length is expected. The rows at
// D7FF and E000 bracket the surrogate range, whose encodings start with ED A0 and which Decode
// rejects.
TEST(UTF8Test, DecodeTakesOnlyWellFormedSequences) {
  struct Case {
    const char* name;
    std::string in;
    size_t len;
    char32_t r;  // when len > 0
  };
  const Case cases[] = {
      {"ASCII", "a", 1, 'a'},
      {"NUL", std::string(1, '\0'), 1, 0},
      {"two bytes, lowest", "\xc2\x80", 2, 0x80},
      {"two bytes", "\xc3\xa9x", 2, 0xE9},
      {"three bytes, lowest", "\xe0\xa0\x80", 3, 0x800},
      {"check mark", "\xe2\x9c\x93", 3, 0x2713},
      {"last before the surrogates", "\xed\x9f\xbf", 3, 0xD7FF},
      {"first after the surrogates", "\xee\x80\x80", 3, 0xE000},
      {"four bytes, lowest", "\xf0\x90\x80\x80", 4, 0x10000},
      {"highest", "\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"lone continuation", "\x80", 0, 0},
      {"overlong two bytes", "\xc1\xbf", 0, 0},
      {"overlong three bytes", "\xe0\x9f\xbf", 0, 0},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", 0, 0},
      {"surrogate", "\xed\xa0\x80", 0, 0},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
      {"no such lead byte", "\xf5\x80\x80\x80", 0, 0},
      {"0xFF", "\xff", 0, 0},
      {"cut short", "\xe2\x9c", 0, 0},
      {"continuation missing", "\xe2\x9cx", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char32_t r = 0xDEAD;
    EXPECT_EQ(utf8::Decode(c.in, 0, r), c.len);
    if (c.len > 0) {
      EXPECT_EQ(r, c.r);
    }
  }
  // Decoding starts where it is told, and ends at the end of the text, not at its own end.
  char32_t r;
  // From offset 1 the bytes C3 A9 decode as two bytes, U+00E9, although the text begins with x.
  EXPECT_EQ(utf8::Decode("x\xc3\xa9", 1, r), 2u);
  EXPECT_EQ(utf8::Decode(std::string_view("\xc3\xa9", 1), 0, r), 0u);
}

// The last row puts the bad byte after eight ASCII bytes, so it sits past the first block of a
// block-wise scan.
TEST(UTF8Test, Repair) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii text longer than eight bytes", "plain ascii text longer than eight bytes"},
      {"\u00e9\u2713\U0001F600", "\u00e9\u2713\U0001F600"},
      {"\xff", "\uFFFD"},
      {"a\xc0\xaf", "a\uFFFD\uFFFD"},                    // overlong
      {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xe2\x9c", "\uFFFD\uFFFD"},                      // cut short
      {"\xe2\x9cx", "\uFFFD\uFFFDx"},
      {"12345678\x80", "12345678\uFFFD"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(utf8::Repair(in), want);
    EXPECT_EQ(utf8::IsValid(in), in == want);
    std::string s = in;
    // MakeValid works in place and must reach the same text as Repair.
    utf8::MakeValid(s);
    EXPECT_EQ(s, want);
    // Without backslashes the JSON repair is the same.
    EXPECT_EQ(utf8::RepairJSON(in), want);
  }
}

// Whether a u begins an escape depends on the backslashes before it. An odd run, as in the
// three-backslash row, makes it an escape; an even run leaves it plain text. Escapes with bad or
// cut hex are left for the reader to reject.
TEST(UTF8Test, RepairJSONMendsLoneSurrogateEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;     // after RepairJSON and MakeValidJSON
    std::string escapes;  // after MendSurrogateEscapes alone
  };
  const Case cases[] = {
      {"a pair stays", R"("\ud83d\ude00")", R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {"upper-case pair stays", R"("\uD800\uDFFF")", R"("\uD800\uDFFF")", R"("\uD800\uDFFF")"},
      {"other escapes stay", R"("\u0041\n\"\\\ufffd\ud7ff\ue000")",
       R"("\u0041\n\"\\\ufffd\ud7ff\ue000")", R"("\u0041\n\"\\\ufffd\ud7ff\ue000")"},
      {"high at the end of a text", R"("a\ud800")", R"("a\ufffd")", R"("a\ufffd")"},
      {"high at the end of the input", R"(\udbff)", R"(\ufffd)", R"(\ufffd)"},
      {"high before a letter", R"("\uDBFFx")", R"("\ufffdx")", R"("\ufffdx")"},
      {"high before another escape", R"("\ud800\u0041")", R"("\ufffd\u0041")", R"("\ufffd\u0041")"},
      {"high before a pair", R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")",
       R"("\ufffd\ud83d\ude00")"},
      {"two highs", R"("\ud800\udbff")", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"low alone", R"("\udc00")", R"("\ufffd")", R"("\ufffd")"},
      {"low before high", R"("\ude00\ud83d")", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"high before an escaped backslash", R"("\ud800\\udc00")", R"("\ufffd\\udc00")",
       R"("\ufffd\\udc00")"},
      {"escaped backslash before text", R"("\\ud800")", R"("\\ud800")", R"("\\ud800")"},
      {"three backslashes", R"("\\\ud800")", R"("\\\ufffd")", R"("\\\ufffd")"},
      {"high before a cut escape", R"("\ud800\udc0")", R"("\ufffd\udc0")", R"("\ufffd\udc0")"},
      {"bad hex stays for the reader", R"("\uZZZZ\ud80")", R"("\uZZZZ\ud80")", R"("\uZZZZ\ud80")"},
      {"escapes in a long ASCII run", R"("0123456789abcdef\udc00 0123456789abcdef")",
       R"("0123456789abcdef\ufffd 0123456789abcdef")",
       R"("0123456789abcdef\ufffd 0123456789abcdef")"},
      {"bad byte after a lone surrogate", "\\ud800\xff", "\\ufffd\uFFFD", "\\ufffd\xff"},
      {"bad byte before a lone surrogate", "\xff\\udc00", "\uFFFD\\ufffd", "\xff\\ufffd"},
      {"bad byte after a backslash", "\\\xff\\ud800", "\\\uFFFD\\ufffd", "\\\xff\\ufffd"},
      {"backslash at the end", "a\\", "a\\", "a\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::RepairJSON(c.in), c.want);
    EXPECT_EQ(utf8::IsValidJSON(c.in), c.in == c.want);
    std::string s = c.in;
    utf8::MakeValidJSON(s);
    EXPECT_EQ(s, c.want);
    std::string e = c.in;
    // MendSurrogateEscapes leaves raw bad bytes as they are, which is where escapes differs from
    // want.
    utf8::MendSurrogateEscapes(e);
    EXPECT_EQ(e, c.escapes);
  }
}

// The check passes over plain ASCII many bytes at a time: a bad byte, an escaped lone surrogate or
// a well-formed multi-byte character must be found at every offset of those blocks, and the
// blocks must not read or skip past the end.
TEST(UTF8Test, FindsWhatBreaksARunAtEveryOffset) {
  const std::string run(80, 'x');
  for (size_t at = 0; at < 72; ++at) {
    for (size_t len : {at + 1, at + 7, at + 8, run.size()}) {
      SCOPED_TRACE("at " + std::to_string(at) + " of " + std::to_string(len));
      // The marker moves through offsets 0 to 71 with 0, 6, 7 or 79-at bytes after it; for
      // example, at 0 with len 80 it comes first, followed by 79 x's.
      const std::string head = run.substr(0, at), tail = run.substr(0, len - at - 1);
      const std::string bad = head + "\xff" + tail;
      EXPECT_FALSE(utf8::IsValid(bad));
      EXPECT_EQ(utf8::Repair(bad), head + "\uFFFD" + tail);
      EXPECT_EQ(utf8::RepairJSON(bad), head + "\uFFFD" + tail);
      const std::string good = head + "\u00e9" + tail;
      EXPECT_TRUE(utf8::IsValid(good));
      EXPECT_TRUE(utf8::IsValidJSON(good));
      // The six-byte escape is plain ASCII, so IsValid accepts it while the JSON repair must still
      // replace it whole at every offset.
      const std::string lone = head + R"(\ud800)" + tail;
      EXPECT_TRUE(utf8::IsValid(lone));
      EXPECT_EQ(utf8::RepairJSON(lone), head + R"(\ufffd)" + tail);
      std::string mended = lone;
      utf8::MakeValidJSON(mended);
      EXPECT_EQ(mended, head + R"(\ufffd)" + tail);
    }
  }
}

// TrimSpace strips Unicode white space from both ends, reading the text as UTF-8. NEL, no-break
// space, hair space and ideographic space count as space, but zero-width space does not. Bad bytes
// and stray continuation bytes stop the trim and stay in the result.
TEST(TextTest, TrimSpace) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xc2\x85x\xc2\xa0", "x"},                      // NEL and no-break space
      {"\xe2\x80\x8ax\xe2\x80\x8b", "x\xe2\x80\x8b"},  // hair space goes, zero width stays
      {"\xff x \xff", "\xff x \xff"},                  // bad bytes are not space
      {"x\xa0", "x\xa0"},                              // a lone continuation byte neither
      {" \x80\x80 ", "\x80\x80"},                      // nor at the start of what is left
      {"\xc2\xa0\xe3\x80\x80", ""},                    // space alone, none of it ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace hotmend
