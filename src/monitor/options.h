// The command line of orvana-hotmend-monitor: a mode word and its flags, anywhere in any order.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/state.h"
#include "util/error.h"

namespace hotmend::monitor {

enum class Mode { check, metrics };

struct Options {
  bool help = false;     // -h or --help: print HelpText, nothing else
  bool version = false;  // --version: print the version, nothing else
  Mode mode = Mode::check;
  State notEnabled = State::WARNING;
  std::chrono::seconds lastCheckWarning = std::chrono::hours(6);
  std::chrono::seconds lastCheckCritical = std::chrono::hours(48);
  std::chrono::seconds timeout = std::chrono::seconds(10);
  std::string output;  // metrics: the file to replace; empty for standard output
};

// The options of args (the arguments after the program name). The error is a usage error, found
// before any mode runs, and its text is the message to show.
Result<Options> ParseOptions(const std::vector<std::string>& args);

// The synopsis, which begins the help text.
extern const std::string_view kUsage;
// The synopsis with the modes, the rules in short and the defaults, for -h and --help.
std::string HelpText();

}  // namespace hotmend::monitor
