/*
 * Reads and writes the uptime count in two forms: a quoted decimal string for JSON and a duration
 * text for YAML. It also renders a fix list as text and counts its patched entries. The JSON
 * reader hands the string's contents to the strict decimal parser. The YAML reader sums each
 * number-and-unit piece in nanoseconds and cuts the total to whole seconds. Each reader writes the
 * value only on success, so a failed read leaves it unchanged.
 */
#include "status/status.h"

#include <limits>

#include <rapidjson/document.h>

#include "status/wire.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace hotmend::status {

namespace {

// A base-10 signed 64-bit integer with an optional sign, nothing else.
bool parseDecimal(std::string_view s, int64_t& out) {
  // The limit is one higher for a negative number, since the most negative int64 has no positive
  // twin: "-9223372036854775808" passes, and the same digits without the sign fail.
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                       : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = uint64_t(c - '0');
    // Rejects before v * 10 + d can pass the limit. For the last digit of an unsigned
    // 9223372036854775808, v = 922337203685477580 exceeds (limit - 8) / 10 = 922337203685477579.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // Negating in unsigned arithmetic keeps 2^63 well defined, and its conversion gives the most
  // negative int64.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace

Error parseUptimeDigits(std::string_view digits, Uptime& out) {
  int64_t v;
  if (!parseDecimal(digits, v)) {
    return Errorf("uptime {} is not a base-10 signed 64-bit integer", Quote(digits));
  }
  out.seconds = v;
  return Error();
}

std::string Uptime::MarshalJSON() const { return fmt::format("\"{}\"", seconds); }

Error Uptime::UnmarshalJSON(std::string_view json) {
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  // The JSON parser allows white space around the string, so " \"7\" " reads as 7. A bare number
  // or null is not a string and fails.
  if (doc.HasParseError() || !doc.IsString()) {
    return Errorf("uptime must be a JSON string of decimal digits, got {}", Quote(json));
  }
  return parseUptimeDigits(std::string_view(doc.GetString(), doc.GetStringLength()), *this);
}

std::string Uptime::MarshalYAML() const {
  // Worked out on the unsigned magnitude so that the most negative count has a text too.
  uint64_t u = seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
  std::string_view sign = seconds < 0 ? "-" : "";
  if (u < 60) return fmt::format("{}{}s", sign, u);
  if (u < 3600) return fmt::format("{}{}m{}s", sign, u / 60, u % 60);
  // For 3661 this gives 1 hour, 61 % 60 = 1 minute and 1 second, so 1h1m1s. Minutes and seconds
  // are written even when zero.
  return fmt::format("{}{}h{}m{}s", sign, u / 3600, u / 60 % 60, u % 60);
}

Error Uptime::UnmarshalYAML(std::string_view text) {
  auto bad = [&] { return Errorf("invalid duration {}", Quote(text)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    seconds = 0;
    return Error();
  }
  if (s.empty()) return bad();
  // Nanoseconds, wide enough for any count of seconds that fits 64 bits.
  using Wide = __int128;
  // A negative duration may reach one second further, so that the most negative count reads back.
  // kLimit also allows any fraction of that last second.
  const Wide maxSeconds = Wide(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
  const Wide kLimit = maxSeconds * 1000000000 + 999999999;
  Wide total = 0;
  while (!s.empty()) {
    Wide whole = 0;
    size_t i = 0;
    bool anyDigits = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      whole = whole * 10 + (s[i] - '0');
      anyDigits = true;
      // Checking inside the digit loop keeps a long run of digits from overflowing the 128-bit
      // value.
      if (whole > kLimit) return bad();
    }
    Wide frac = 0, fracScale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        anyDigits = true;
        // Digits beyond what a nanosecond can hold change nothing.
        if (fracScale < Wide(1000000000000000000)) {
          frac = frac * 10 + (s[i] - '0');
          fracScale *= 10;
        }
      }
    }
    if (!anyDigits) return bad();
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    Wide scale;
    if (unit == "ns") {
      scale = 1;
    } else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") {
      scale = 1000;
    } else if (unit == "ms") {
      scale = 1000000;
    } else if (unit == "s") {
      scale = 1000000000;
    } else if (unit == "m") {
      scale = Wide(60) * 1000000000;
    } else if (unit == "h") {
      scale = Wide(3600) * 1000000000;
    } else {
      return bad();
    }
    // The whole part is tested before multiplying so the product stays in range. The fraction is
    // scaled, then divided with truncation: 1.9s adds 1900000000 ns.
    if (whole > kLimit / scale) return bad();
    total += whole * scale + frac * scale / fracScale;
    if (total > kLimit) return bad();
  }
  Wide secs = total / 1000000000;
  // Integer division cuts toward zero, so -1.9s becomes -1.
  seconds = static_cast<int64_t>(neg ? -secs : secs);
  return Error();
}

std::string FixesText(const Slice& fixes) {
  std::string out;
  if (!fixes) return out;
  bool first = true;
  for (const CVE& cve : *fixes) {
    if (!first) out += '\n';
    first = false;
    out += "* ";
    out += utf8::ToUpper(cve.Name);
    if (!cve.Bug.empty()) {
      out += " BX: #";
      out += cve.Bug;
    }
    if (!cve.Patched) out += " (unpatched)";
    // The description is split on '\n'. Each non-empty line is indented by two spaces and trimmed
    // on the right, and an empty line stays empty. A trailing break is kept, so the next entry
    // follows a blank line.
    if (cve.Description.empty()) continue;
    out += '\n';
    std::string_view rest = cve.Description;
    while (true) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (!line.empty()) {
        out += "  ";
        out += utf8::TrimRightSpace(line);
      }
      if (nl == std::string_view::npos) break;
      out += '\n';
      rest.remove_prefix(nl + 1);
    }
  }
  return out;
}

size_t NumPatched(const Slice& fixes) {
  size_t n = 0;
  if (fixes) {
    for (const CVE& cve : *fixes) n += cve.Patched;
  }
  return n;
}

}  // namespace hotmend::status
