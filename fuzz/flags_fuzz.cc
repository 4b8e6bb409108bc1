// The flag parser on any argument vector (the input cut at NUL bytes): it stops with one of its
// own errors or gives positional arguments taken from the input in order, and never crashes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "fuzz_check.h"

namespace {

bool knownError(const hotmend::Error& err) {
  if (hotmend::Is(err, hotmend::cli::ErrHelp)) return true;
  const std::string& m = err.message();
  for (std::string_view prefix : {"flag provided but not defined: ", "flag needs an argument: ",
                                  "invalid value ", "empty flag in argument "}) {
    if (m.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = hotmend::fuzz::splitArgs(hotmend::fuzz::asText(data, size));

  bool summary = true, verbose = true, secrets = true, v = true;
  std::string format = "x", f = "x";
  hotmend::cli::FlagSet set;
  set.BoolVar(&summary, "summary", false, "show summary of status information");
  set.BoolVar(&verbose, "verbose", false, "show verbose status information");
  set.BoolVar(&secrets, "show-secrets", false, "show secrets");
  set.StringVar(&format, "format", "", "output format");
  set.BoolVar(&v, "v", false, "version");
  set.StringVar(&f, "f", "", "format");
  set.BoolVar(&v, "version", false, "version");

  hotmend::Error err = set.Parse(args);
  if (err) {
    FUZZ_CHECK(knownError(err), "unexpected parse error: {}", err.message());
    return 0;
  }
  // The positional arguments are a subsequence of the input.
  size_t next = 0;
  for (const auto& a : set.Args()) {
    while (next < args.size() && args[next] != a) ++next;
    FUZZ_CHECK(next < args.size(), "positional argument not taken from the input in order");
    ++next;
  }
  return 0;
}
