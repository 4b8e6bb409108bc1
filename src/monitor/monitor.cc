#include "monitor/monitor.h"

#include <fmt/format.h>

#include "client/client.h"
#include "config/config.h"
#include "monitor/check.h"
#include "monitor/metrics.h"
#include "monitor/options.h"
#include "monitor/reading.h"
#include "monitor/text.h"
#include "util/file.h"

namespace hotmend::monitor {

namespace {

int runCheck(const Options& o, cli::CommandEnv& env, const DaemonFactory& factory) {
  Result<std::unique_ptr<client::HotmendClient>> daemon = factory(o.timeout);
  if (!daemon) {
    // The program is not set up to find the daemon: no state of the machine can be judged.
    env.WriteString(FirstLine(State::UNKNOWN, FailureText(daemon.error())));
    return ExitStatus(State::UNKNOWN);
  }
  PluginOutput out = CheckOutput(ReadDaemon(**daemon, false), o);
  env.WriteString(out.text);
  return ExitStatus(out.state);
}

int runMetrics(const Options& o, cli::CommandEnv& env, const DaemonFactory& factory) {
  Error unavailable;
  std::string text;
  Result<std::unique_ptr<client::HotmendClient>> daemon = factory(o.timeout);
  if (!daemon) {
    unavailable = daemon.error();
  } else {
    Reading r = ReadDaemon(**daemon, true);
    if (r.failure != State::OK) {
      unavailable = r.error;
    } else {
      r.checkInterval = CheckInterval(**daemon);
      text = Metrics(r);
    }
  }
  if (unavailable) {
    text = DownMetrics();
    env.LogErrorf("{}", FailureText(unavailable));
  }
  if (o.output.empty()) {
    if (Error err = env.Stdout->Write(text)) {
      env.LogErrorf("{}", err);
      return 1;
    }
  } else if (Error err = ReplaceFile(o.output, text, 0644)) {
    // Readable by the collector whatever the umask.
    env.LogErrorf("cannot write {}: {}", o.output, err);
    return 1;
  }
  return unavailable ? 1 : 0;
}

}  // namespace

const std::string_view kNoDirectories =
    "the live-patch daemon's directories are not known: set QUIB_DATA and QUIB_COMMON in the "
    "environment of this program, or install the orvana-hotmend package, whose build fixes them";

Result<std::unique_ptr<client::HotmendClient>> DaemonClient(std::chrono::seconds timeout) {
  // The deadline starts before anything of the daemon is touched.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The client's own start-up message speaks of build flags; an operator needs what to set.
  if (config::SettleDirs()) return Fail(Error(std::string(kNoDirectories)));
  auto daemon = std::make_unique<client::Client>(client::New(config::DataDir));
  daemon->deadline = deadline;
  return std::unique_ptr<client::HotmendClient>(std::move(daemon));
}

int Main(const std::vector<std::string>& args, cli::CommandEnv& env, const DaemonFactory& daemon) {
  Result<Options> o = ParseOptions(args);
  if (!o) {
    // One line on standard output and nothing else: engines that merge standard error into the
    // plugin output would read the usage's "|" as the start of performance data.
    env.WriteString(FirstLine(State::UNKNOWN, fmt::format("{} (see orvana-hotmend-monitor --help)",
                                                          OneLine(o.error().message()))));
    return ExitStatus(State::UNKNOWN);
  }
  if (o->help) {
    env.WriteString(HelpText());
    return 0;
  }
  if (o->version) {
    env.WriteString(fmt::format("orvana-hotmend-monitor {}\n", config::Version));
    return 0;
  }
  return o->mode == Mode::check ? runCheck(*o, env, daemon) : runMetrics(*o, env, daemon);
}

}  // namespace hotmend::monitor
