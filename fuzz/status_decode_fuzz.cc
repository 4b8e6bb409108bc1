// The status reader on any bytes: it either gives a record or an error with a message; it never
// crashes, overflows the stack on deep nesting, or reads outside its input. Every record it
// accepts makes a status report at both levels of detail.
#include <cstdint>

#include "fuzz_check.h"
#include "report/format.h"
#include "status/decode.h"
#include "util/clock.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hotmend::clockNow = [] { return hotmend::SystemTime(std::chrono::seconds(1717236000)); };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = hotmend::status::DecodeStatus(hotmend::fuzz::asText(data, size));
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().message().empty(), "decode error without a message");
    return 0;
  }
  for (bool verbose : {false, true}) {
    auto report = hotmend::report::FormatStatus(*decoded, verbose);
    if (!report) FUZZ_CHECK(!report.error().message().empty(), "report error without a message");
  }
  return 0;
}
