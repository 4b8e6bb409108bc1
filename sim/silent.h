// A daemon that accepts connections and never answers them: the hung daemon that callers must
// bound their wait on. The state file asks for it ("never-answers": true).
#pragma once

#include <string>

#include "util/error.h"

namespace hotmend::sim {

// Binds DIR/hotmendd.sock (0666) and DIR/hotmendd-priv.sock (0600), calls ready() once both
// accept, then accepts every connection and holds it open without reading or writing until
// SIGTERM or SIGINT; the held connections are then closed and the socket files removed.
Error ServeUnanswered(const std::string& dataDir, void (*ready)(const std::string& dataDir));

}  // namespace hotmend::sim
