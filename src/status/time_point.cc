/*
 * Converts between RFC 3339 text, the TimePoint fields (Unix seconds, nanoseconds, zone offset and
 * a UTC flag) and a nanosecond SystemTime. Parsing checks each field's range and folds the offset
 * into the Unix seconds, keeping the offset for writing. Formatting adds the offset back to
 * recover the local wall-clock fields.
 */
#include "status/time_point.h"

#include <limits>

#include "util/civil.h"
#include "util/quote.h"

namespace hotmend::status {

namespace {

// Reads exactly n ASCII digits at text[pos].
bool digits(std::string_view text, size_t pos, size_t n, int& out) {
  // Fails rather than reading past the end when fewer than n characters remain.
  if (pos + n > text.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

Error badTime(std::string_view text, std::string_view why) {
  return Errorf("cannot read time {} as RFC 3339: {}", Quote(text), why);
}

}  // namespace

Result<TimePoint> ParseRFC3339(std::string_view text) {
  // 2006-01-02T15:04:05[.999999999](Z|+07:00)
  int year, month, day, hour, minute, second;
  // The year's digit check ensures four characters, and the size check comes before any indexing
  // up to text[18], so short text fails without reading out of range.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return Fail(badTime(text, "not of the form YYYY-MM-DDThh:mm:ss"));
  }
  if (month < 1 || month > 12) return Fail(badTime(text, "month out of range"));
  if (day < 1 || day > civil::DaysInMonth(year, month))
    return Fail(badTime(text, "day out of range"));
  if (hour > 23) return Fail(badTime(text, "hour out of range"));
  if (minute > 59) return Fail(badTime(text, "minute out of range"));
  // A second of 60 fails, so leap seconds are not read.
  if (second > 59) return Fail(badTime(text, "second out of range"));

  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit is worth 10^8 ns. After nine digits scale reaches 0, so further digits add
    // nothing. For .5, nanos is 500000000.
    int32_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past nanoseconds are dropped.
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return Fail(badTime(text, "no digits after the decimal point"));
  }

  TimePoint t;
  t.nanos = nanos;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
    t.utc = true;
    t.offsetSeconds = 0;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    // The digit check guarantees pos + 3 <= size, and the size test then makes text[pos + 3]
    // readable.
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om)) {
      return Fail(badTime(text, "zone offset not of the form +hh:mm"));
    }
    if (oh > 23 || om > 59) return Fail(badTime(text, "zone offset out of range"));
    t.utc = false;
    t.offsetSeconds = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return Fail(badTime(text, "missing zone"));
  }
  if (pos != text.size()) return Fail(badTime(text, "extra text after the zone"));

  // The offset is subtracted to reach UTC, so 15:04:05+07:00 counts as 08:04:05 UTC that day.
  t.unixSeconds = civil::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                  second - t.offsetSeconds;
  return t;
}

std::string FormatRFC3339(const TimePoint& t) {
  const int64_t local = t.unixSeconds + (t.utc ? 0 : t.offsetSeconds);
  // Floor division keeps secs in [0, 86400) before 1970: a local time of -1 is day -1 at 23:59:59.
  const int64_t days = civil::FloorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  const civil::Date d = civil::CivilFromDays(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d.year, d.month, d.day,
                                secs / 3600, secs / 60 % 60, secs % 60);
  if (t.nanos != 0) {
    std::string frac = fmt::format("{:09}", t.nanos);
    // The nine-digit fraction loses its trailing zeros, so 500000000 is written as .5.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  // A numeric zero offset is UTC too, and written as the daemon writes it.
  if (t.utc || t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    // Only sign, hours and minutes are written, and any leftover seconds of the offset are not.
    int32_t off = t.offsetSeconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
  }
  return out;
}

SystemTime ToSystemTime(const TimePoint& t) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Clamps to the ends of SystemTime when the seconds times 10^9 plus nanos could overflow int64.
  // The bounds leave one second of room for the nanoseconds.
  if (t.unixSeconds > kMax / 1000000000 - 1) return SystemTime::max();
  if (t.unixSeconds < kMin / 1000000000 + 1) return SystemTime::min();
  return SystemTime(std::chrono::nanoseconds(t.unixSeconds * 1000000000 + t.nanos));
}

TimePoint FromSystemTime(SystemTime t) {
  const int64_t ns = t.time_since_epoch().count();
  TimePoint out;
  // Floor division keeps nanos in [0, 10^9) before 1970, so -1 ns becomes second -1 with 999999999
  // nanos.
  out.unixSeconds = civil::FloorDiv(ns, 1000000000);
  out.nanos = static_cast<int32_t>(ns - out.unixSeconds * 1000000000);
  out.offsetSeconds = 0;
  out.utc = true;
  return out;
}

}  // namespace hotmend::status
