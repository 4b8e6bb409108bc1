// The kernel-support message: whether a kernel is covered by the live-patch service, and until
// when.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hotmend::status {

// How many calendar months before coverage ends the supported message turns into a warning.
inline constexpr int monthsBeforeSupportEnds = 2;

// The series at the start of a kernel release name ("5.15" of "5.15.0-91-generic"), matched by
// extractKernelSeriesRegex; none when the name does not begin with digits and a dot.
std::optional<std::string_view> KernelSeries(std::string_view kernelVersion);

// The support states of the value set, in its order. Any other text is handled like "unknown".
inline constexpr std::array<std::string_view, 5> KernelSupportStates = {
    "supported", "unsupported", "kernel-end-of-life", "kernel-upgrade-required", "unknown"};

// The end of coverage, midnight UTC at the start of sruDateString in seconds since the epoch, when
// that text reads as a date (YYYY-MM-DD, a day that exists, nothing around it); none otherwise.
std::optional<int64_t> CoverageEnd(std::string_view sruDateString);

// Whether, at hotmend::clockNow(), a supported kernel with that coverage-end date gets the message
// that warns with the date (coverage ends within monthsBeforeSupportEnds, or has ended). False
// when the date does not read.
bool CoverageEndsSoon(std::string_view sruDateString);

// The message for support state kss, coverage-end date sruDateString (YYYY-MM-DD) and kernel
// release name kernelVersion, judged at hotmend::clockNow(). Never fails: an unreadable date counts
// as none and an unknown state gets the contact-support message.
std::string ResolveToOrvanaMessage(std::string_view kss, std::string_view sruDateString,
                                   std::string_view kernelVersion);

// The message's mark: "✓" for "supported", "✗" for every other state.
std::string_view SupportMark(std::string_view kss);

// The message without its mark and the space after it.
std::string SupportWords(std::string_view kss, std::string_view sruDateString,
                         std::string_view kernelVersion);

}  // namespace hotmend::status
