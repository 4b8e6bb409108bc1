/*
 * Keeps the daemon's fixed list of settings with their defaults, checks new values against each
 * setting's rule and writes all entries out as YAML or JSON. Settings starts with every definition
 * at its default, in table order; Set validates through ValidateSetting before storing and turns
 * an empty value back into the default. RenderSettings emits entries in their stored order, and
 * for YAML each value goes through YAMLValue, which picks a literal block, a plain scalar or a
 * double-quoted one so that a YAML 1.1 reader gets the same text back. MaskPassword replaces the
 * password in the user information of an address.
 */
#include "sim/settings.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <regex>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "status/time_point.h"
#include "util/civil.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace hotmend::sim {
namespace {

struct Definition {
  std::string_view name;
  std::string_view defaultValue;
};

// This order is the order of Settings' entries and so of the rendered output; each name must
// appear once, since lookups stop at the first match.
constexpr std::array<Definition, 11> kDefinitions{{
    {"http-proxy", ""},
    {"https-proxy", ""},
    {"no-proxy", ""},
    {"remote-server", kDefaultRemoteServer},
    {"ca-certs", ""},
    {"dial-timeout", "12s"},
    {"check-interval", "60"},
    {"log-level", "warning"},
    {"cutoff-date", ""},
    {"patch-delay", "0s"},
    {"tls-patch-download", "false"},
}};

// Linear scan; null for an unknown name, which ValidateSetting turns into an error.
const Definition* FindDefinition(std::string_view name) {
  for (const Definition& s : kDefinitions) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One or more numbers, each with an optional decimal fraction and one of the units, or a bare 0.
bool IsDuration(std::string_view v, std::string_view units) {
  // A bare 0 is the one value accepted without a unit.
  if (v == "0") return true;
  if (v.empty()) return false;
  // Traces: "1.5h30m" with units "smh" passes; "1h30" fails at the end for lack of a unit, ".5s"
  // for lack of digits before the point, "5.s" for lack of digits after it.
  size_t i = 0;
  while (i < v.size()) {
    size_t start = i;
    while (i < v.size() && IsDigit(v[i])) i++;
    if (i == start) return false;
    if (i < v.size() && v[i] == '.') {
      size_t frac = ++i;
      while (i < v.size() && IsDigit(v[i])) i++;
      if (i == frac) return false;
    }
    // Every number needs a unit right after it; units may come in any order and repeat, so "1s1s"
    // passes.
    if (i == v.size() || units.find(v[i]) == std::string_view::npos) return false;
    i++;
  }
  return true;
}

std::optional<int64_t> ParseInteger(std::string_view v) {
  // A leading + is dropped because from_chars rejects it: "+60" gives 60, "-5" gives -5, "+" alone
  // becomes empty and is refused, and "60x" fails the end check.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

bool IsFullDate(std::string_view v) {
  // The shape is checked before stoi, so stoi always sees four or two digits.
  if (v.size() != 10 || v[4] != '-' || v[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!IsDigit(v[i])) return false;
  }
  int year = std::stoi(std::string(v.substr(0, 4)));
  int month = std::stoi(std::string(v.substr(5, 2)));
  int day = std::stoi(std::string(v.substr(8, 2)));
  // The day is checked against civil::DaysInMonth for that year and month, so "2024-04-31" is
  // refused.
  return month >= 1 && month <= 12 && day >= 1 && day <= civil::DaysInMonth(year, month);
}

bool IsRFC3339Date(std::string_view v) {
  // A bare date, or a longer text whose first ten characters are a valid date and which
  // status::ParseRFC3339 accepts as a whole.
  return IsFullDate(v) ||
         (v.size() > 10 && IsFullDate(v.substr(0, 10)) && status::ParseRFC3339(v).has_value());
}

bool IsHTTPAddress(std::string_view v) {
  for (unsigned char c : v) {
    // Any space or control byte refuses the value outright.
    if (c <= ' ' || c == 0x7f) return false;
  }
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  };
  size_t sep = v.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = lower(v.substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = v.substr(sep + 3);
  size_t hostEnd = rest.find_first_of("/?#");
  return hostEnd != 0 && !rest.empty();
}

// Characters a YAML writer may not put unescaped into a block or plain scalar.
bool Unprintable(char32_t cp) {
  return (cp < 0x20 && cp != '\n') || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

std::string DoubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = utf8::Decode(s, i, cp);
    // A byte that does not decode becomes the escaped replacement character, and decoding resumes
    // one byte later.
    if (n == 0) {
      out += "\\uFFFD";
      i++;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0x1b:
        out += "\\e";
        break;
      case 0x2028:
        out += "\\L";
        break;
      case 0x2029:
        out += "\\P";
        break;
      default:
        if (Unprintable(cp)) {
          const auto v = static_cast<uint32_t>(cp);
          out += v <= 0xff ? fmt::format("\\x{:02X}", v) : fmt::format("\\u{:04X}", v);
        } else {
          // Printable characters are copied as their original UTF-8 bytes.
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Whether a YAML 1.1 reader takes a text that begins with a digit for an integer in any base, a
// float, a sexagesimal number or a date (with or without a time).
bool ReadsAsNumberOrDate(std::string_view s) {
  static const std::regex kInteger("0b[01]+|0x[0-9a-fA-F]+|0o?[0-7]+|[0-9]+");
  static const std::regex kFloat("[0-9]+(\\.[0-9]*)?([eE][-+]?[0-9]+)?");
  static const std::regex kSexagesimal("[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?");
  static const std::regex kDate("[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?");
  // Underscores are dropped for the integer and float forms, since YAML 1.1 takes them as digit
  // separators there: "1_000" reads as 1000.
  std::string text(s);
  std::string bare;
  for (char c : text) {
    if (c != '_') bare += c;
  }
  return std::regex_match(bare, kInteger) || std::regex_match(bare, kFloat) ||
         std::regex_match(text, kSexagesimal) || std::regex_match(text, kDate);
}

bool Plain(std::string_view s) {
  static constexpr std::string_view kSafe =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/:@%+=,~-";
  static constexpr std::string_view kSafeFirst =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/_";
  // Texts a YAML 1.1 reader takes for booleans or null.
  static constexpr std::string_view kSpecial[] = {
      "y",     "Y",    "yes",  "Yes",  "YES",  "n",    "N",   "no",    "No",
      "NO",    "true", "True", "TRUE", "on",   "On",   "ON",  "false", "False",
      "FALSE", "off",  "Off",  "OFF",  "null", "Null", "NULL"};
  // An empty text, a first character outside the first-character set (a leading "-" among them) or
  // a trailing colon forces quoting.
  if (s.empty() || kSafeFirst.find(s[0]) == std::string_view::npos || s.back() == ':') {
    return false;
  }
  for (char c : s) {
    if (kSafe.find(c) == std::string_view::npos) return false;
  }
  for (std::string_view w : kSpecial) {
    if (s == w) return false;
  }
  // Only texts starting with a digit go through the regexes: "12:30" matches the sexagesimal form
  // and "1e3" the float form, so both are quoted, while "1a" stays plain.
  return !IsDigit(s[0]) || !ReadsAsNumberOrDate(s);
}

// A literal block keeps the text exactly when no line ends in a space, nothing needs escaping and
// the first line with content does not begin with a space (that would need an indentation
// indicator).
bool LiteralBlockKeeps(std::string_view s) {
  bool sawContent = false;
  size_t lineStart = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = utf8::Decode(s, i, cp);
    if (n == 0 || Unprintable(cp)) return false;
    if (cp == '\n') {
      // i - 1 is the byte before the line feed: "a \nb" is refused.
      if (i > lineStart && s[i - 1] == ' ') return false;
      lineStart = i + 1;
    } else if (!sawContent) {
      if (cp == ' ') return false;
      sawContent = true;
    }
    i += n;
  }
  // The last line is checked as well; a text of line feeds alone, such as "\n\n", has no content
  // and is refused.
  return sawContent && !(s.size() > lineStart && s.back() == ' ');
}

}  // namespace

// True for every name except ca-certs, unknown names included.
bool MaskedForOthers(std::string_view name) { return name != "ca-certs"; }

std::string MaskPassword(std::string_view value) {
  size_t start = value.find_first_not_of(" \t");
  // A value of blanks alone is returned unchanged.
  if (start == std::string_view::npos) return std::string(value);
  // A scheme, as "http://", moves the start past its ":".
  auto schemeChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  };
  size_t i = start;
  if ((value[i] >= 'a' && value[i] <= 'z') || (value[i] >= 'A' && value[i] <= 'Z')) {
    while (i < value.size() && schemeChar(value[i])) i++;
    if (value.substr(i, 3) == "://") start = i + 3;
  }
  // Drawn wide: a password may hold any byte ("," "/" "?" "#" "@" written as they are), and the
  // value may list several addresses; reading either as the end of the user information would
  // show the rest of a password, or the next address's.
  size_t at = value.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(value);
  size_t colon = value.substr(0, at).find(':', start);
  // No colon, or an empty password as in "u:@h", leaves the value as it is.
  if (colon == std::string_view::npos || colon + 1 == at) return std::string(value);
  return std::string(value.substr(0, colon + 1)) + "*****" + std::string(value.substr(at));
}

Settings::Settings() {
  // Every definition gets one entry, in table order, at its default; Set only replaces values,
  // never adds or removes an entry.
  for (const Definition& s : kDefinitions) entries_.emplace_back(s.name, s.defaultValue);
}

const std::string* Settings::Find(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (n == name) return &v;
  }
  return nullptr;
}

Error Settings::Set(std::string_view name, std::string value) {
  if (Error err = ValidateSetting(name, value)) return err;
  for (auto& [n, v] : entries_) {
    if (n == name) {
      // An empty value stores the default; FindDefinition cannot be null here because
      // ValidateSetting has already refused unknown names.
      v = value.empty() ? std::string(FindDefinition(name)->defaultValue) : std::move(value);
    }
  }
  return Error();
}

Error ValidateSetting(std::string_view name, std::string_view value) {
  if (FindDefinition(name) == nullptr) return Errorf("unknown setting {}", Quote(name));
  if (value.empty()) return Error();  // back to the default
  if (name != "ca-certs" && value.find('\n') != std::string_view::npos) {
    return Errorf("invalid value for {}: a line feed is allowed only in ca-certs", name);
  }
  auto invalid = [&](std::string_view want) {
    return Errorf("invalid value {} for {}: want {}", Quote(value), name, want);
  };
  if (name == "dial-timeout" && !IsDuration(value, "smh")) {
    return invalid("a duration such as 12s, 5m or 1h (units s, m, h)");
  }
  if (name == "patch-delay" && !IsDuration(value, "smhdw")) {
    return invalid("a duration such as 0s, 12h, 1d or 2w (units s, m, h, d, w)");
  }
  if (name == "check-interval") {
    // Refreshing more often than hourly is refused; zero and below turn the refresh off.
    std::optional<int64_t> minutes = ParseInteger(value);
    // Accepted: 0, negatives such as -1, and 60 or more; refused: 1 through 59 and anything not a
    // whole number, such as 60.5.
    if (!minutes || (*minutes >= 1 && *minutes < 60)) {
      return invalid(
          "a whole number of minutes, at least 60, or 0 or less for no automatic "
          "refresh");
    }
  }
  if (name == "log-level" && value != "debug" && value != "info" && value != "notice" &&
      value != "warning" && value != "error") {
    return invalid("one of debug, info, notice, warning, error");
  }
  if (name == "cutoff-date" && !IsRFC3339Date(value)) {
    return invalid("an RFC 3339 date such as 2024-04-30 or 2024-04-30T00:00:00Z");
  }
  if (name == "remote-server" && !IsHTTPAddress(value)) {
    return invalid("an http:// or https:// address");
  }
  if (name == "tls-patch-download" && value != "true" && value != "false") {
    return invalid("true or false");
  }
  // Settings with no rule above, such as the proxies and ca-certs, accept any text (a line feed
  // only in ca-certs).
  return Error();
}

std::string YAMLValue(std::string_view text) {
  // A literal block only when there is a line feed and the block reads back the same; otherwise a
  // plain or double-quoted scalar on the key's line.
  if (text.find('\n') != std::string_view::npos && LiteralBlockKeeps(text)) {
    std::string_view content = text;
    std::string out = " |";
    // The chomping indicator matches the trailing line feeds: "a\nb" gives " |-", "a\nb\n" gives "
    // |", and "a\n\n" gives " |+".
    if (!content.ends_with('\n')) {
      out += '-';
    } else {
      content.remove_suffix(1);
      if (content.ends_with('\n')) out += '+';
    }
    size_t start = 0;
    while (true) {
      size_t end = content.find('\n', start);
      std::string_view line = content.substr(start, end - start);
      out += '\n';
      // Empty lines get no indentation, so no line of the block ends in a space.
      if (!line.empty()) out.append("  ").append(line);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return out;
  }
  // The leading space separates the value from the colon the caller writes.
  if (Plain(text)) return " " + std::string(text);
  return " " + DoubleQuoted(text);
}

Result<std::string> RenderSettings(const Settings::Entries& entries, std::string_view format) {
  if (format == "yaml") {
    std::string out;
    // Each entry becomes one "name: value" line, or a block that starts on that line.
    for (const auto& [name, value] : entries) out += name + ":" + YAMLValue(value) + "\n";
    return out;
  }
  if (format == "json") {
    rapidjson::StringBuffer buf;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
    w.SetIndent(' ', 2);
    w.StartObject();
    for (const auto& [name, value] : entries) {
      // Lengths are passed explicitly, so a value holding a NUL byte is written whole.
      w.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
      w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    }
    w.EndObject();
    // Ends with a line feed, like the YAML output.
    return std::string(buf.GetString(), buf.GetSize()) + "\n";
  }
  // Any format other than exactly "yaml" or "json" is refused; the comparison is case-sensitive.
  return Fail(Errorf("unsupported format {}", Quote(format)));
}

}  // namespace hotmend::sim
