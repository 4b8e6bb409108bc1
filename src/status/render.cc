#include "status/render.h"

namespace hotmend::status {

namespace {
Error notYet() { return Error("status rendering is not built yet"); }
}  // namespace

Result<std::string> RenderQuiet(const Status&, std::string_view) { return Fail(notYet()); }
Result<std::string> Render(const Status&, std::string_view) { return Fail(notYet()); }
Result<std::string> RenderVerbose(const Status&, std::string_view) { return Fail(notYet()); }
Result<std::string> RenderSecrets(const Status&, std::string_view) { return Fail(notYet()); }
Result<std::string> marshal(const Status&, std::string_view) { return Fail(notYet()); }
Result<std::string> marshal(const basicStatus&, std::string_view) { return Fail(notYet()); }
std::string MarshalJSON(const Status&) { return "{}"; }

}  // namespace hotmend::status
