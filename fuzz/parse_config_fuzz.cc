// The config argument splitter on any text: a setting name of the allowed form (or the one
// multi-line setting) with the rest of the argument as its value, or one of its two errors.
#include <cstdint>
#include <string>

#include "commands/commands.h"
#include "fuzz_check.h"

namespace {

bool validName(const std::string& n) {
  if (n.empty() || n.front() < 'a' || n.front() > 'z' || n.back() < 'a' || n.back() > 'z') {
    return false;
  }
  for (char c : n) {
    if (c != '-' && (c < 'a' || c > 'z')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hotmend::Error err = hotmend::commands::SetupPatterns();
  FUZZ_CHECK(!err, "patterns: {}", err.message());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(hotmend::fuzz::asText(data, size));
  auto parsed = hotmend::commands::parseConfig(raw);
  if (!parsed) {
    const std::string& m = parsed.error().message();
    bool hasEquals = raw.find('=') != std::string::npos;
    FUZZ_CHECK(m == (hasEquals ? "bad name" : "missing value"), "error {} for {} bytes", m,
               raw.size());
    return 0;
  }
  FUZZ_CHECK(validName(parsed->name), "a setting name of the wrong form");
  FUZZ_CHECK(raw == parsed->name + "=" + parsed->value, "name and value are not the argument");
  if (parsed->name != "ca-certs") {
    FUZZ_CHECK(parsed->value.find('\n') == std::string::npos, "a line feed in {}", parsed->name);
  }
  return 0;
}
