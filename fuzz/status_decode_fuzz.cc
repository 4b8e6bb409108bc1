// The status reader on any bytes: it either gives a record or an error with a message; it never
// crashes, overflows the stack on deep nesting, or reads outside its input.
#include <cstdint>

#include "fuzz_check.h"
#include "status/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = hotmend::status::DecodeStatus(hotmend::fuzz::asText(data, size));
  if (!decoded) FUZZ_CHECK(!decoded.error().message().empty(), "decode error without a message");
  return 0;
}
