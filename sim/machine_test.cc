// The machine and its state file.
#include "sim/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/testing.h"

namespace hotmend::sim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using hotmend::testing::FileMode;
using hotmend::testing::ReadFile;
using hotmend::testing::TempDir;
using hotmend::testing::WriteFile;

// Starts from the sample machine and changes it where defaults would hide faults: a setting whose
// value holds line ends, a duration setting, a nonzero refresh delay and a second queued patch
// with no fixes.
Machine Changed() {
  Machine m = SampleMachine();
  EXPECT_TRUE(m.settings.Set("ca-certs", "line one\nline two\n").ok());
  EXPECT_TRUE(m.settings.Set("patch-delay", "1d").ok());
  m.refreshDelay = std::chrono::milliseconds(250);
  m.queue.push_back(QueuedPatch{"104.0", "applying", std::nullopt});
  return m;
}

// Encoding and then decoding must give back an equal Machine. The defaulted operator== compares
// every field, so a field the state file drops makes this fail.
TEST(State, RoundTrips) {
  Machine m = Changed();
  auto back = DecodeState(EncodeState(m));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);

  // The hung daemon's mark is kept, and a daemon that answers writes no such key.
  m.neverAnswers = true;
  // The key is written only when neverAnswers is true, so state files of answering daemons stay as
  // they were.
  std::string hung = EncodeState(m);
  EXPECT_THAT(hung, HasSubstr("\"never-answers\": true"));
  back = DecodeState(hung);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->neverAnswers);
  EXPECT_THAT(EncodeState(SampleMachine()), Not(HasSubstr("never-answers")));
}

// The status record's own MachineId and MachineToken are not written: a stale token set there is
// absent from the text, and the decoded record's token is empty, while Machine::machineToken comes
// back whole.
TEST(State, IdentityLivesOutsideTheRecord) {
  Machine m = SampleMachine();
  m.status.MachineId = "stale-id";
  m.status.MachineToken = "stale-token";
  std::string text = EncodeState(m);
  EXPECT_THAT(text, Not(HasSubstr("stale-token")));
  auto back = DecodeState(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->machineToken, m.machineToken);
  EXPECT_EQ(back->status.MachineToken, "");
}

// Each case pairs a refused text with a piece its error message must contain. The messages name
// the path to the bad value, such as queue[0].fixes[0].Name, and a byte that is not UTF-8 counts
// as malformed JSON.
TEST(State, RefusesWhatItCannotUse) {
  struct Case {
    std::string json, wantInError;
  };
  const Case cases[] = {
      {"{", "malformed JSON"},
      {"[]", "JSON object"},
      {R"({"enable": true})", "unknown key \"enable\""},
      {R"({"enabled": "yes"})", "enabled"},
      {R"({"machine-id": 5})", "machine-id"},
      {R"({"settings": {"dial-timeout": "forever"}})", "dial-timeout"},
      {R"({"settings": {"colour": "blue"}})", "colour"},
      {R"({"settings": {"check-interval": 60}})", "check-interval"},
      {R"({"queue": [{"version": "1", "state": "applied"}]})", "queue[0].state"},
      {R"({"queue": [{"fixes": [{"Name": 1}]}]})", "queue[0].fixes[0].Name"},
      {R"({"queue": {}})", "queue"},
      {R"({"refresh-delay-ms": -1})", "refresh-delay-ms"},
      {R"({"never-answers": 1})", "never-answers"},
      {R"({"status": {"Uptime": 5}})", "status"},
      {"{\"machine-id\": \"\xff\"}", "malformed JSON"},
  };
  for (const Case& c : cases) {
    auto m = DecodeState(c.json);
    ASSERT_FALSE(m) << c.json;
    EXPECT_THAT(m.error().message(), HasSubstr(c.wantInError)) << c.json;
  }
  // Every key is optional: an empty object decodes to a disabled machine with default settings.
  auto empty = DecodeState("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->enabled);
  EXPECT_EQ(empty->settings, Settings());
}

// Deep nesting is refused with a message, not a stack overflow, wherever it sits; brackets inside
// texts do not count, and a record nested a few hundred levels in a field it passes over reads.
TEST(State, DeepNestingIsRefusedNotACrash) {
  // nested(n) is n opening brackets followed by n closing ones; nested(3) is "[[[]]]", depth 3.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The texts are too deep at the top, in the status record and in the queue. The second counts
  // 515 levels (outer object, status object, "x" object, then 513), and each gets the same
  // message.
  for (const std::string& json : {nested(100000), R"({"status": {"x": )" + nested(513) + "}}",
                                  R"({"queue": )" + nested(100000) + "}"}) {
    auto m = DecodeState(json);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "malformed state: nesting deeper than 512 levels");
  }
  // Here the depth is outer object 1, status 2, then 510 brackets, 512 in all, exactly the limit,
  // so it decodes. The brackets inside the Hostname string add nothing, and the unknown key "x" in
  // the status record is skipped.
  auto deepInside =
      DecodeState(R"({"status": {"x": )" + nested(510) + R"(, "Hostname": "[[[[{{"}})");
  ASSERT_TRUE(deepInside) << deepInside.error().message();
  EXPECT_EQ(deepInside->status.Hostname, "[[[[{{");
}

TEST(State, LoneSurrogateEscapesReadAsReplacementCharacters) {
  auto m = DecodeState(
      R"({"machine-id": "a\ud800", "status": {"Hostname": "\udc00\\ud800", "Tier": "\ud83d\ude00"}})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->machineId, "a\uFFFD");
  EXPECT_EQ(m->status.Hostname, "\uFFFD\\ud800");
  EXPECT_EQ(m->status.Tier, "\U0001F600");
}

// The old file is 0644 and the umask is 0, so a 0600 result shows that the mode comes from the
// save and not from the umask or the old file.
TEST(State, SavesAtomicallyWithMode0600) {
  TempDir dir;
  std::string path = dir / "state.json";
  // Whatever the umask, and over an older file of a looser mode.
  WriteFile(path, "old");
  chmod(path.c_str(), 0644);
  Machine m = Changed();
  Error saved;
  {
    // The umask holds only inside this block.
    auto mask = hotmend::testing::Umask(0);
    saved = SaveState(path, m);
  }
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(FileMode(path), 0600);
  // The state file must be the folder's only entry: the temporary was renamed, not copied.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary left";
  auto back = LoadState(path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, m);
}

// The 100-byte file-size limit makes the write of the larger Changed() state fail partway. With
// SIGXFSZ ignored, the write returns an error instead of killing the test.
TEST(State, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir / "state.json";
  ASSERT_TRUE(SaveState(path, SampleMachine()).ok());
  std::string before = ReadFile(path);
  Error err;
  {
    // The temporary is written in part, then the write fails.
    auto quiet = hotmend::testing::IgnoreSignal(SIGXFSZ);
    auto limit = hotmend::testing::FileSizeLimit(100);
    err = SaveState(path, Changed());
  }
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.message(), HasSubstr("cannot write state file " + path + ": writing "));
  EXPECT_THAT(err.message(), HasSubstr(": file too large"));
  // The earlier file is still byte for byte what the first save wrote.
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary left";
}

// What a save cut short by a kill leaves goes at the next start; whatever only looks like it stays.
TEST(State, StaleTemporariesAreRemovedAndNothingElse) {
  TempDir dir;
  std::string path = dir / "state.json";
  WriteFile(path, "{}");
  // Stale names are a dot, the state file's name, a dot and exactly six letters or digits.
  const std::string stale[] = {".state.json.Ab3xZ9", ".state.json.000000"};
  const std::string kept[] = {
      ".state.json.Ab3xZ",    // five letters
      ".state.json.Ab3xZ9a",  // seven
      ".state.json.Ab-xZ9",   // not a letter or digit
      ".other.json.Ab3xZ9",   // another file's
      "state.json.Ab3xZ9",    // no leading dot
      ".state.json.link00",   // a symlink, not a file
      ".state.json.fold00",   // a folder
  };
  // The stale files hold cut-off JSON, as a save killed mid-write would leave.
  for (const std::string& name : stale) WriteFile(dir / name, "{\"enabled\": tr");
  for (const std::string& name : kept) {
    if (name == ".state.json.link00") {
      ASSERT_EQ(symlink(path.c_str(), (dir / name).c_str()), 0);
    } else if (name == ".state.json.fold00") {
      ASSERT_EQ(mkdir((dir / name).c_str(), 0700), 0);
    } else {
      WriteFile(dir / name, "x");
    }
  }
  auto removed = RemoveStaleTemporaries(path);
  ASSERT_TRUE(removed) << removed.error().message();
  std::vector<std::string> names = *removed;
  // The test sorts the names so it does not depend on the order they are returned in.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".state.json.000000", ".state.json.Ab3xZ9"}));
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const std::string& name : kept) {
    // symlink_status checks the link itself rather than its target, so a removed link would be
    // caught.
    EXPECT_TRUE(std::filesystem::symlink_status(dir / name).type() !=
                std::filesystem::file_type::not_found)
        << name;
  }
  EXPECT_EQ(ReadFile(path), "{}");

  // A second start finds nothing; a missing folder is nothing to remove; an unreadable one fails.
  EXPECT_EQ(RemoveStaleTemporaries(path)->size(), 0u);
  // A missing folder succeeds with nothing removed, while a regular file standing where the folder
  // should be is an error naming it.
  EXPECT_EQ(RemoveStaleTemporaries(dir / "missing/state.json")->size(), 0u);
  WriteFile(dir / "file", "");
  auto notAFolder = RemoveStaleTemporaries(dir / "file/state.json");
  ASSERT_FALSE(notAFolder);
  EXPECT_THAT(notAFolder.error().message(), HasSubstr("cannot read the folder " + dir / "file"));
}

// A missing file loads as success with no machine. A corrupt file is an error naming the path and
// stays untouched, and a folder given as the path is an error.
TEST(State, LoadsMissingAndCorruptFiles) {
  TempDir dir;
  auto missing = LoadState(dir / "none.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  std::string path = dir / "bad.json";
  WriteFile(path, "{\"enabled\": tru");
  auto bad = LoadState(path);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), HasSubstr(path));
  EXPECT_EQ(ReadFile(path), "{\"enabled\": tru");

  auto folder = LoadState(dir.path());
  EXPECT_FALSE(folder);
}

// The sample machine's processor is the first "model name" of /proc/cpuinfo, read here apart.
TEST(Sample, CpuModelIsThisMachines) {
  // This is read separately from the code under test. want stays "unknown" when no line starts
  // with "model name" and has ": ".
  std::istringstream info(ReadFile("/proc/cpuinfo"));
  std::string want = "unknown", line;
  while (std::getline(info, line)) {
    if (line.rfind("model name", 0) == 0 && line.find(": ") != std::string::npos) {
      want = line.substr(line.find(": ") + 2);
      break;
    }
  }
  // The uptime given only fixes the boot time; the processor model must not depend on it.
  EXPECT_EQ(SampleMachine(std::chrono::seconds(60)).status.CpuModel, want);
}

}  // namespace
}  // namespace hotmend::sim
