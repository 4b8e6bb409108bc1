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
      {"dial-timeout", "500ms", false},
      {"dial-timeout", "2w", false},
      {"patch-delay", "1y", false},
      {"dial-timeout", "s", false},
      {"dial-timeout", "1.s", false},
      {"patch-delay", "2w", true},
      {"patch-delay", "1d12h", true},
      {"patch-delay", "soon", false},
      {"check-interval", "90", true},
      {"check-interval", "60", true},
      {"check-interval", "59", false},  // more often than hourly
      {"check-interval", "1", false},
      {"check-interval", "+30", false},
      {"check-interval", "0", true},  // no automatic refresh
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
      {"tls-patch-download", "TRUE", false},
      {"tls-patch-download", "1", false},
      {"cutoff-date", "2024-04-30 10:00:00Z", false},
      {"cutoff-date", "2024-04-30T25:00:00Z", false},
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

TEST(Settings, RefusalsNameTheSettingAndTheRule) {
  struct Case {
    std::string name, value, rule;
  };
  const Case cases[] = {
      {"check-interval", "30", "at least 60, or 0 or less"},
      {"dial-timeout", "1d", "units s, m, h)"},
      {"patch-delay", "1y", "units s, m, h, d, w"},
      {"log-level", "loud", "one of debug, info, notice, warning, error"},
      {"cutoff-date", "soon", "RFC 3339 date"},
      {"tls-patch-download", "yes", "true or false"},
  };
  for (const Case& c : cases) {
    std::string message = ValidateSetting(c.name, c.value).message();
    EXPECT_THAT(message, HasSubstr(c.name));
    EXPECT_THAT(message, HasSubstr("\"" + c.value + "\"")) << c.name;
    EXPECT_THAT(message, HasSubstr(c.rule)) << c.name;
  }
}

TEST(Settings, MaskPassword) {
  struct Case {
    std::string_view why, value, want;
  };
  const Case cases[] = {
      {"no user information", "http://proxy.example:3128", "http://proxy.example:3128"},
      {"user only", "http://alice@proxy.example:3128", "http://alice@proxy.example:3128"},
      {"user and password", "http://alice:s3cret@proxy.example:3128",
       "http://alice:*****@proxy.example:3128"},
      {"empty password", "http://alice:@proxy.example:3128", "http://alice:@proxy.example:3128"},
      {"encoded ':' and '@' in the password", "https://alice:p%3Ass%40w0rd@proxy.example:3128/",
       "https://alice:*****@proxy.example:3128/"},
      {"raw '@' in the password", "http://alice:p@ss@proxy.example:3128",
       "http://alice:*****@proxy.example:3128"},
      {"raw '/' in the password", "http://ops:Pa/ss9w0rd@proxy.example:3128",
       "http://ops:*****@proxy.example:3128"},
      {"raw '#' in the password", "http://ops:S3cr#et@proxy.example:3128",
       "http://ops:*****@proxy.example:3128"},
      {"raw ',' in the password", "http://ops:Comma,Pw42@proxy.example:3128",
       "http://ops:*****@proxy.example:3128"},
      {"IPv6 host", "http://alice:s3cret@[2001:db8::1]:3128",
       "http://alice:*****@[2001:db8::1]:3128"},
      {"IPv6 host, no user", "http://[2001:db8::1]:3128", "http://[2001:db8::1]:3128"},
      {"no scheme", "alice:s3cret@proxy.example:3128", "alice:*****@proxy.example:3128"},
      {"no scheme, '//' first", "//bob:secret12@proxy", "//bob:*****@proxy"},
      {"blank before the scheme", " http://bob:secret12@proxy", " http://bob:*****@proxy"},
      {"upper-case scheme", "HTTPS://bob:secret12@proxy", "HTTPS://bob:*****@proxy"},
      {"two proxies, both with passwords",
       "http://alice:pw1@p1.example:3128,http://bob:secret12@p2.example:3128",
       "http://alice:*****@p2.example:3128"},
      {"two proxies, the second with a password",
       "http://p1.example:3128 http://bob:secret12@p2.example:3128",
       "http://p1.example:*****@p2.example:3128"},
      {"two proxies without schemes", "alice:pw1@p1,bob:secret12@p2", "alice:*****@p2"},
      {"'@' in the path, drawn wide", "http://proxy.example:3128/a:b@c",
       "http://proxy.example:*****@c"},
      {"host and port only", "proxy.example:3128", "proxy.example:3128"},
      {"a user and a port", "bob@proxy.example:3128", "bob@proxy.example:3128"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskPassword(c.value), c.want) << c.why;
  }
  for (std::string_view name : {"http-proxy", "https-proxy", "no-proxy", "remote-server"}) {
    EXPECT_TRUE(MaskedForOthers(name)) << name;
  }
  EXPECT_FALSE(MaskedForOthers("ca-certs"));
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
