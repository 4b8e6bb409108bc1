/*
 * Tests SettleDirs with a table of cases. Each case sets Version and both directories and supplies
 * a fake environment, then compares the error message and both directories. The fixture's
 * overrides restore the three globals after each test, so the cases can assign them freely. A
 * second test checks that Version is the version the build expects.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "util/testing.h"

namespace hotmend::config {
namespace {

// Restores the process-wide values after each case.
class ConfigTest : public ::testing::Test {
 private:
  hotmend::testing::ScopedOverride<std::string> version_{Version};
  hotmend::testing::ScopedOverride<std::string> dataDir_{DataDir};
  hotmend::testing::ScopedOverride<std::string> commonDir_{CommonDir};
};

TEST_F(ConfigTest, SettleDirs) {
  struct Case {
    const char* name;
    std::string version;
    std::string fixedData, fixedCommon;
    std::map<std::string, std::string> env;
    // wantData and wantCommon default to empty, so a case whose initialiser stops after wantErr
    // expects both directories to remain unset.
    std::string wantErr, wantData = "", wantCommon = "";
  };
  const std::string missing =
      "cannot set up working directory, either build with ldflags or provide %s environment "
      "variable";
  // Puts the key where "%s" stands; QUIB_DATA gives "...or provide QUIB_DATA environment
  // variable".
  auto missingMsg = [&](const std::string& key) {
    std::string m = missing;
    return m.replace(m.find("%s"), 2, key);
  };
  const std::vector<Case> cases = {
      {"both from the environment, unchanged",
       "v11.0.2",
       "",
       "",
       {{"QUIB_DATA", "data/../x/"}, {"QUIB_COMMON", "/c"}},
       "",
       "data/../x/",
       "/c"},
      {"both missing names the common directory", "v11.0.2", "", "", {}, missingMsg("QUIB_COMMON")},
      {"data missing",
       "v11.0.2",
       "",
       "",
       {{"QUIB_COMMON", "/c"}},
       missingMsg("QUIB_DATA"),
       "",
       "/c"},
      {"empty counts as unset",
       "v11.0.2",
       "",
       "",
       {{"QUIB_COMMON", "/c"}, {"QUIB_DATA", ""}},
       missingMsg("QUIB_DATA"),
       "",
       "/c"},
      {"devel falls back to /tmp", "devel", "", "", {}, "", "/tmp", "/tmp"},
      {"devel falls back to TMPDIR", "devel", "", "", {{"TMPDIR", "/t"}}, "", "/t", "/t"},
      {"devel with empty TMPDIR", "devel", "", "", {{"TMPDIR", ""}}, "", "/tmp", "/tmp"},
      {"a set variable wins over the fallback",
       "devel",
       "",
       "",
       {{"TMPDIR", "/t"}, {"QUIB_DATA", "/d"}},
       "",
       "/d",
       "/t"},
      {"fixed directories are kept",
       "v11.0.2",
       "/fd",
       "/fc",
       {{"QUIB_DATA", "/d"}},
       "",
       "/fd",
       "/fc"},
      {"a fixed common directory still needs the data variable",
       "v11.0.2",
       "",
       "/fc",
       {},
       missingMsg("QUIB_DATA"),
       "",
       "/fc"},
      {"devel is exact", "Devel", "", "", {}, missingMsg("QUIB_COMMON")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case resets all three globals first. SettleDirs keeps any directory that is already
    // set, so a value left over from the previous case would otherwise carry through.
    Version = c.version;
    DataDir = c.fixedData;
    CommonDir = c.fixedCommon;
    // The lookup reads only the case's map. An absent key yields the empty string, which is how
    // processEnv reports an unset variable.
    Error err = SettleDirs([&](const std::string& key) {
      auto it = c.env.find(key);
      return it == c.env.end() ? std::string() : it->second;
    });
    EXPECT_EQ(err.message(), c.wantErr);
    EXPECT_EQ(DataDir, c.wantData);
    EXPECT_EQ(CommonDir, c.wantCommon);
  }
}

TEST_F(ConfigTest, VersionComesFromTheBuild) { EXPECT_EQ(Version, HOTMEND_EXPECTED_VERSION); }

}  // namespace
}  // namespace hotmend::config
