// hotmendd-sim's state-file reader on any bytes: no crash; a file it accepts holds only settings
// that validate (or their defaults) and no identity inside the status record, and it writes back
// to a text that reads as the same machine (its status record as the same rendering) and writes
// again to the same text.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "sim/machine.h"
#include "sim/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = hotmend::sim::DecodeState(hotmend::fuzz::asText(data, size));
  if (!m) {
    FUZZ_CHECK(!m.error().message().empty(), "a refusal without a message");
    return 0;
  }
  FUZZ_CHECK(m->status.MachineId.empty() && m->status.MachineToken.empty(),
             "the identity is kept inside the status record");
  const hotmend::sim::Settings defaults;
  for (const auto& [name, value] : m->settings.entries()) {
    const std::string* fallback = defaults.Find(name);
    FUZZ_CHECK(fallback != nullptr, "unknown setting {:?} accepted", name);
    if (value == *fallback) continue;
    hotmend::Error err = hotmend::sim::ValidateSetting(name, value);
    FUZZ_CHECK(!err, "{} = {:?} accepted: {}", name, value, err.message());
  }

  std::string text = hotmend::sim::EncodeState(*m);
  auto again = hotmend::sim::DecodeState(text);
  FUZZ_CHECK(again.has_value(), "a written state does not read back: {}\n{}",
             again.error().message(), text);
  // The status record is kept as the daemon renders it, and a rendering does not tell an empty
  // list from none: the record must read back to the same rendering (written again to the same
  // text), everything else to the same values.
  hotmend::sim::Machine wrote = *m, read = *again;
  wrote.status = read.status = {};
  FUZZ_CHECK(read == wrote, "a written state reads back as another machine:\n{}", text);
  std::string twice = hotmend::sim::EncodeState(*again);
  FUZZ_CHECK(twice == text, "a state written twice differs:\n{}\n---\n{}", text, twice);
  return 0;
}
