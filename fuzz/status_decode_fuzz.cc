// The status reader on any bytes: it either gives a record or an error with a message; it never
// crashes, overflows the stack on deep nesting, or reads outside its input. Every record it
// accepts makes a status report at both levels of detail. Reading in place, in a buffer of its
// own or as one piece of a larger one, gives the same record or the same error. A partial decode
// fails with the same error, or gives the same record with the parts it drops left empty.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "report/format.h"
#include "status/decode.h"
#include "status/decode_testing.h"
#include "util/clock.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hotmend::clockNow = [] { return hotmend::SystemTime(std::chrono::seconds(1717236000)); };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = hotmend::fuzz::asText(data, size);
  auto decoded = hotmend::status::DecodeStatus(text);
  std::string buffer(text);
  auto inPlace = hotmend::status::DecodeStatusInPlace(buffer);
  std::string framed = std::string(text) + "---";
  auto piece = hotmend::status::DecodeStatusInPlace(framed.data(), size);
  for (const auto* other : {&inPlace, &piece}) {
    FUZZ_CHECK(other->has_value() == decoded.has_value(), "reading in place disagrees");
    if (decoded) {
      FUZZ_CHECK(**other == *decoded, "reading in place gives another record");
    } else {
      FUZZ_CHECK(other->error().message() == decoded.error().message(),
                 "reading in place gives another error");
    }
  }
  for (const hotmend::status::Keep& keep :
       {hotmend::status::KeepForReport(false), hotmend::status::KeepForReport(true),
        hotmend::status::kKeepFirstKernel, hotmend::status::kKeepMachineKernel}) {
    std::string copy(text);
    auto part = hotmend::status::DecodeStatusPart(copy, keep);
    FUZZ_CHECK(part.has_value() == decoded.has_value(), "a partial decode disagrees");
    if (!decoded) {
      FUZZ_CHECK(part.error().message() == decoded.error().message(),
                 "a partial decode gives another error");
      continue;
    }
    hotmend::status::Status want = *decoded;
    if (!keep.fixedCVEs) want.FixedCVEs = {};
    if (!keep.excludedCVEs) want.ExcludedCVEs.reset();
    if (want.Kernels && !keep.laterKernels) {
      // The first entry and, for the monitor, the first running one after it; the rest counted.
      std::vector<hotmend::status::KernelStatus> kept;
      bool running = false;
      for (size_t i = 0; i < want.Kernels->size(); ++i) {
        const auto& kernel = (*want.Kernels)[i];
        if (i == 0 || (keep.runningKernel && kernel.Running && !running)) {
          kept.push_back(kernel);
          running = running || kernel.Running;
        }
      }
      want.droppedKernels = want.Kernels->size() - kept.size();
      *want.Kernels = std::move(kept);
    }
    if (want.Kernels && !keep.fixes) {
      for (auto& kernel : *want.Kernels) kernel.Hotmend.Fixes.reset();
    }
    FUZZ_CHECK(*part == want, "a partial decode keeps other parts than it says");
  }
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
