#include "status/kernel_support.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "util/civil.h"
#include "util/clock.h"

namespace hotmend::status {

namespace {

// Built on first use, not at start-up: compiling it is a large share of a start-up that never
// looks at a kernel (--version, config). Only read afterwards.
const re2::RE2& extractKernelSeriesRegex() {
  static const re2::RE2 pattern(R"(^\d*\.\d*)");
  return pattern;
}

// An instant as whole seconds since the epoch and the nanoseconds within the second.
struct Instant {
  int64_t seconds;
  int64_t nanos;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// Moves t by months calendar months, keeping the time of day and the day of the month; a day
// that the resulting month lacks carries over into the next month.
Instant addMonths(Instant t, int months) {
  int64_t days = civil::FloorDiv(t.seconds, 86400);
  int64_t timeOfDay = t.seconds - days * 86400;
  civil::Date d = civil::CivilFromDays(days);
  int64_t m0 = d.month - 1 + months;
  int64_t year = d.year + civil::FloorDiv(m0, 12);
  int month = static_cast<int>(m0 - civil::FloorDiv(m0, 12) * 12) + 1;
  return Instant{civil::DaysFromCivil(year, month, d.day) * 86400 + timeOfDay, t.nanos};
}

// Midnight UTC at the start of a YYYY-MM-DD date that exists, with nothing around it.
std::optional<Instant> parseDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int v[3] = {0, 0, 0};
  const int starts[3] = {0, 5, 8}, lens[3] = {4, 2, 2};
  for (int f = 0; f < 3; ++f) {
    for (int i = starts[f]; i < starts[f] + lens[f]; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v[f] = v[f] * 10 + (s[i] - '0');
    }
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > civil::DaysInMonth(v[0], v[1])) {
    return std::nullopt;
  }
  return Instant{civil::DaysFromCivil(v[0], v[1], v[2]) * 86400, 0};
}

Instant now() {
  int64_t ns = clockNow().time_since_epoch().count();
  int64_t secs = civil::FloorDiv(ns, 1000000000);
  return Instant{secs, ns - secs * 1000000000};
}

// The supported message warns with the date from monthsBeforeSupportEnds before the end on.
bool warnsOfEnd(Instant current, Instant end) {
  return !(current < addMonths(end, -monthsBeforeSupportEnds));
}

}  // namespace

std::optional<int64_t> CoverageEnd(std::string_view sruDateString) {
  std::optional<Instant> end = parseDate(sruDateString);
  if (!end) return std::nullopt;
  return end->seconds;
}

bool CoverageEndsSoon(std::string_view sruDateString) {
  std::optional<Instant> end = parseDate(sruDateString);
  return end && warnsOfEnd(now(), *end);
}

std::optional<std::string_view> KernelSeries(std::string_view kernelVersion) {
  re2::StringPiece match;
  if (!extractKernelSeriesRegex().Match(
          re2::StringPiece(kernelVersion.data(), kernelVersion.size()), 0, kernelVersion.size(),
          re2::RE2::UNANCHORED, &match, 1)) {
    return std::nullopt;
  }
  return std::string_view(match.data(), match.size());
}

std::string SupportWords(std::string_view kss, std::string_view sruDateString,
                         std::string_view kernelVersion) {
  const Instant current = now();
  std::optional<Instant> end;
  if (!sruDateString.empty()) end = parseDate(sruDateString);
  if (!end) {
    // No usable date: coverage counts as running for three more months.
    end = addMonths(current, 3);
    sruDateString = {};
  }

  if (kss == "supported") {
    if (!warnsOfEnd(current, *end)) {
      std::string_view series = KernelSeries(kernelVersion).value_or("(unknown kernel series)");
      return fmt::format("kernel series {} is covered by Hotmend", series);
    }
    return fmt::format(
        "kernel {} is covered by Hotmend until\n{}, please install available kernel updates "
        "and reboot before then",
        kernelVersion, sruDateString);
  }
  if (kss == "unsupported") return "kernel is not covered by Hotmend";
  if (kss == "kernel-end-of-life") return "kernel is no longer covered by Hotmend";
  if (kss == "kernel-upgrade-required") {
    if (sruDateString.empty()) {
      return "Hotmend coverage has ended; please upgrade the kernel and reboot";
    }
    return fmt::format("Hotmend coverage ended {}; please upgrade the kernel and reboot",
                       sruDateString);
  }
  return "unable to determine kernel support status; please contact Orvana support";
}

std::string_view SupportMark(std::string_view kss) {
  return kss == "supported" ? "\u2713" : "\u2717";
}

std::string ResolveToOrvanaMessage(std::string_view kss, std::string_view sruDateString,
                                   std::string_view kernelVersion) {
  return fmt::format("{} {}", SupportMark(kss), SupportWords(kss, sruDateString, kernelVersion));
}

}  // namespace hotmend::status
