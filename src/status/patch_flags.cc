#include "status/patch_flags.h"

namespace hotmend::status {

std::pair<std::string, Error> PatchState(PatchFlags) { return {"unknown", Error("unknown state")}; }

}  // namespace hotmend::status
