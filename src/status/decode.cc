#include "status/decode.h"

namespace hotmend::status {

Result<Status> DecodeStatus(std::string_view) {
  return Fail(Error("status decoding is not built yet"));
}

}  // namespace hotmend::status
