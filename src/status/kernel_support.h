// The kernel-support message: whether a kernel is covered by the live-patch service, and until
// when.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hotmend::status {

// How many calendar months before coverage ends the supported message turns into a warning.
inline constexpr int monthsBeforeSupportEnds = 2;

// The series at the start of a kernel release name ("5.15" of "5.15.0-91-generic"), matched by
// extractKernelSeriesRegex; none when the name does not begin with digits and a dot.
std::optional<std::string_view> KernelSeries(std::string_view kernelVersion);

// The message for support state kss, coverage-end date sruDateString (YYYY-MM-DD) and kernel
// release name kernelVersion, judged at hotmend::clockNow(). Never fails: an unreadable date counts
// as none and an unknown state gets the contact-support message.
std::string ResolveToOrvanaMessage(std::string_view kss, std::string_view sruDateString,
                                   std::string_view kernelVersion);

}  // namespace hotmend::status
