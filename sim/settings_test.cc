// The settings: their checks, their answers and the YAML form of a value.
#include "sim/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hotmend::sim {
namespace {

using ::testing::HasSubstr;

TEST(Settings, ValidatesEachKind) {
  struct Case {
    std::string name, value;
    bool ok;
  };
  const Case cases[] = {
      {"dial-timeout", "12s", true},
      {"dial-timeout", "1h30m", true},
      {"dial-timeout", "1.5m", true},
      {"dial-timeout", "1d", false},  // days are for patch-delay only
      {"dial-timeout", "12", false},
      {"dial-timeout", "s", false},
      {"dial-timeout", "1.s", false},
      {"patch-delay", "2w", true},
      {"patch-delay", "1d12h", true},
      {"patch-delay", "soon", false},
      {"check-interval", "90", true},
      {"check-interval", "-1", true},
      {"check-interval", "1.5", false},
      {"check-interval", "99999999999999999999", false},
      {"log-level", "notice", true},
      {"log-level", "Warning", false},
      {"log-level", "verbose", false},
      {"cutoff-date", "2024-04-30", true},
      {"cutoff-date", "2024-02-29", true},
      {"cutoff-date", "2023-02-29", false},
      {"cutoff-date", "2024-04-30T10:00:00Z", true},
      {"cutoff-date", "2024-4-30", false},
      {"cutoff-date", "yesterday", false},
      {"remote-server", "https://patches.example.com", true},
      {"remote-server", "http://10.0.0.1:8080/path", true},
      {"remote-server", "ftp://patches.example.com", false},
      {"remote-server", "https://", false},
      {"remote-server", "https://a b", false},
      {"tls-patch-download", "true", true},
      {"tls-patch-download", "yes", false},
      {"http-proxy", "anything at all, even spaces", true},
      {"http-proxy", "two\nlines", false},
      {"ca-certs", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", true},
      {"no-such-setting", "x", false},
      {"dial-timeout", "", true},  // back to the default
  };
  for (const Case& c : cases) {
    Error err = ValidateSetting(c.name, c.value);
    EXPECT_EQ(err.ok(), c.ok) << c.name << "=" << c.value << ": " << err.message();
    if (!c.ok) {
      EXPECT_THAT(err.message(), HasSubstr(c.name));
    }
  }
}

TEST(Settings, SetStoresRefusesAndClears) {
  Settings s;
  ASSERT_TRUE(s.Set("dial-timeout", "30s").ok());
  EXPECT_EQ(*s.Find("dial-timeout"), "30s");
  EXPECT_FALSE(s.Set("dial-timeout", "forever").ok());
  EXPECT_EQ(*s.Find("dial-timeout"), "30s");
  ASSERT_TRUE(s.Set("dial-timeout", "").ok());
  EXPECT_EQ(*s.Find("dial-timeout"), "12s");
  ASSERT_TRUE(s.Set("remote-server", "").ok());
  EXPECT_EQ(*s.Find("remote-server"), kDefaultRemoteServer);
  EXPECT_EQ(s.Find("nope"), nullptr);
}

TEST(Settings, RendersDefaultsInOrder) {
  Settings s;
  EXPECT_EQ(*RenderSettings(s.entries(), "yaml"),
            "http-proxy: \"\"\n"
            "https-proxy: \"\"\n"
            "no-proxy: \"\"\n"
            "remote-server: https://hotmend.orvana.example\n"
            "ca-certs: \"\"\n"
            "dial-timeout: 12s\n"
            "check-interval: \"60\"\n"
            "log-level: warning\n"
            "cutoff-date: \"\"\n"
            "patch-delay: 0s\n"
            "tls-patch-download: \"false\"\n");
  EXPECT_EQ(*RenderSettings({{"no-proxy", "a<b>\"c\"\n"}}, "json"),
            "{\n  \"no-proxy\": \"a<b>\\\"c\\\"\\n\"\n}\n");
  auto bad = RenderSettings(s.entries(), "xml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unsupported format \"xml\"");
}

TEST(Settings, YAMLValueStyles) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"warning", " warning"},
      {"https://hotmend.orvana.example", " https://hotmend.orvana.example"},
      {"", " \"\""},
      {"60", " \"60\""},
      {"-1", " \"-1\""},
      {"1d", " 1d"},
      {"0x1F", " \"0x1F\""},
      {"1_000", " \"1_000\""},
      {"017", " \"017\""},
      {"1e3", " \"1e3\""},
      {"63.1", " \"63.1\""},
      {"1:20", " \"1:20\""},
      {"1:60", " 1:60"},
      {"2024-4-3T10:00", " \"2024-4-3T10:00\""},
      {"2024-04-30", " \"2024-04-30\""},
      {"false", " \"false\""},
      {"Off", " \"Off\""},
      {"#comment", " \"#comment\""},
      {"a: b", " \"a: b\""},
      {"say \"hi\"\\", " \"say \\\"hi\\\"\\\\\""},
      {"tab\there", " \"tab\\there\""},
      {"ünïcode", " \"ünïcode\""},
      {"one\ntwo\n", " |\n  one\n  two"},
      {"one\ntwo", " |-\n  one\n  two"},
      {"one\n\ntwo\n\n", " |+\n  one\n\n  two\n"},
      {"trailing \nspace", " \"trailing \\nspace\""},
      {" indented\nfirst", " \" indented\\nfirst\""},
      {"\n\n", " \"\\n\\n\""},
      {"cr\r\nlf", " \"cr\\r\\nlf\""},
      {"bad \xff byte", " \"bad \\uFFFD byte\""},
      {"cut \xe2\x9c", " \"cut \\uFFFD\\uFFFD\""},
      {"a\n\xff\n", " \"a\\n\\uFFFD\\n\""},
  };
  for (const Case& c : cases) EXPECT_EQ(YAMLValue(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace hotmend::sim
