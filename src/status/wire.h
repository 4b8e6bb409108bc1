// Pieces of the wire forms shared by the reader and the writers of the record.
#pragma once

#include <string_view>

#include "status/status.h"
#include "util/error.h"

namespace hotmend::status {

// Reads the content of the uptime's JSON string: a base-10 signed 64-bit integer.
Error parseUptimeDigits(std::string_view digits, Uptime& out);

}  // namespace hotmend::status
