#include "status/render.h"

#include <yaml.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "status/decode.h"
#include "status/patch_flags.h"

namespace hotmend::status {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Level {
  const char* name;
  Result<std::string> (*render)(const Status&, std::string_view);
};

constexpr Level kLevels[] = {
    {"quiet", RenderQuiet},
    {"normal", Render},
    {"verbose", RenderVerbose},
    {"secrets", RenderSecrets},
};

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(HOTMEND_STATUS_TESTDATA)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every fixture decoded and rendered at every level in both formats matches its expected file
// byte for byte; a missing quiet file means the record has no kernel entry.
TEST(GoldenTest, EveryFixtureAtEveryLevelAndFormat) {
  auto names = fixtureNames();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    fs::path dir = fs::path(HOTMEND_STATUS_TESTDATA) / name;
    auto status = DecodeStatus(readFile(dir / "input.json"));
    ASSERT_TRUE(status.has_value()) << name << ": " << status.error().message();
    for (const Level& level : kLevels) {
      for (const char* format : {"yaml", "json"}) {
        fs::path expected = dir / (std::string(level.name) + "." + format);
        SCOPED_TRACE(expected.string());
        auto got = level.render(*status, format);
        if (!fs::exists(expected)) {
          ASSERT_STREQ(level.name, "quiet");
          ASSERT_FALSE(got.has_value());
          EXPECT_EQ(got.error().message(), "status contains no kernel entries");
          continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(*got, readFile(expected));
      }
    }
  }
}

}  // namespace
}  // namespace hotmend::status
