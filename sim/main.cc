// hotmendd-sim: a stand-in for the live-patching daemon, serving the client's requests on the
// daemon's two sockets from a sample machine or a state file; and its "render" tool, which prints
// the renderings the daemon serves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "sim/daemon.h"
#include "sim/machine.h"
#include "sim/server.h"
#include "sim/silent.h"
#include "status/decode.h"
#include "status/render.h"
#include "status/time_point.h"
#include "util/clock.h"
#include "util/file.h"
#include "util/quote.h"
#include "util/text.h"

namespace hotmend::sim {
namespace {

// Printed on -h or --help in both modes, to standard output with exit status 0.
constexpr std::string_view kUsage =
    "Usage:\n"
    "  hotmendd-sim --data-dir DIR [--state FILE] [--fail MESSAGE] [--clock TIME]\n"
    "  hotmendd-sim render --level quiet|normal|verbose|secrets --format yaml|json [FILE]\n"
    "  hotmendd-sim -h|--help\n"
    "  hotmendd-sim --version\n"
    "\n"
    "Serves the daemon's public socket DIR/hotmendd.sock and private socket\n"
    "DIR/hotmendd-priv.sock until SIGTERM or SIGINT, then removes them. Prints\n"
    "\"listening on DIR\" once both accept. Temporaries that a save cut short left\n"
    "beside the state file or the error file are removed at the start.\n"
    "\n"
    "  --data-dir DIR    the data directory (created 0755 when missing)\n"
    "  --state FILE      keep the machine in FILE (JSON, 0600), written at every change;\n"
    "                    without it the built-in sample machine is kept in memory only\n"
    "  --fail MESSAGE    start in the failed state: write MESSAGE to DIR/hotmendd.err\n"
    "  --clock TIME      stop the daemon's clock at TIME (RFC 3339): uptimes, check\n"
    "                    times and the sample machine's boot no longer move, so that\n"
    "                    its answers can be compared with fixed texts\n"
    "\n"
    "render reads a status record in the daemon's JSON form from FILE or standard\n"
    "input and prints the rendering the daemon would serve, with no line end added.\n";

// The sample machine's uptime under a fixed clock: 1 day, 2 hours, 3 minutes and 4 seconds.
constexpr std::chrono::seconds kFixedClockUptime{93784};

// The system's reason for a failed read, without the path the message repeats.
std::string ReasonOf(const Error& err) {
  // When the error carries an errno, only the system's reason is returned; any other error gives
  // its whole message.
  const SystemFailure* failure = As<SystemFailure>(err);
  return failure ? SystemReason(failure->errnum) : err.message();
}

// Exit status 2 for arguments that cannot be used.
int Usage(std::string_view problem) {
  // Callers return the 2 as the process exit status.
  std::cerr << "hotmendd-sim: " << problem << "\nTry 'hotmendd-sim --help'.\n";
  return 2;
}

// Command-line options "--name VALUE" and "--name=VALUE"; positional arguments apart.
struct Parsed {
  // The options stay in the order given, with repeats kept; Option picks among them.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> positional;
  bool help = false;
  bool version = false;
};

// -h, --help and --version set flags wherever they appear. A lone "-" is positional, and any other
// argument starting with one dash is refused. Each long option must be in known.
Result<Parsed> ParseArgs(const std::vector<std::string>& args,
                         const std::vector<std::string_view>& known) {
  Parsed p;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      p.help = true;
      continue;
    }
    if (a == "--version") {
      p.version = true;
      continue;
    }
    if (!a.starts_with("--")) {
      if (a.starts_with("-") && a != "-") return Fail(Errorf("unknown option {}", Quote(a)));
      p.positional.push_back(a);
      continue;
    }
    size_t eq = a.find('=');
    // The name ends at the first '='; for "--fail=x" eq is 6, so the name is substr(2, 4), "fail",
    // and "--fail=a=b" gives the value "a=b".
    std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    bool isKnown = false;
    for (std::string_view k : known) isKnown = isKnown || k == name;
    if (!isKnown) return Fail(Errorf("unknown option {}", Quote(a)));
    if (eq != std::string::npos) {
      p.options.emplace_back(name, a.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value whatever it is, so "--fail --clock" makes the
      // failure message "--clock".
      p.options.emplace_back(name, args[++i]);
    } else {
      return Fail(Errorf("option --{} needs a value", name));
    }
  }
  return p;
}

// The pointer points into p.options and is valid only while p lives; nullptr means the option was
// not given.
const std::string* Option(const Parsed& p, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [n, v] : p.options) {
    if (n == name) found = &v;  // the last one given wins
  }
  return found;
}

// The level, the format and the argument count are all checked before any input is read, so bad
// arguments exit 2 without consuming standard input. Read, decode and render failures exit 1.
int Render(const std::vector<std::string>& args) {
  auto p = ParseArgs(args, {"level", "format"});
  if (!p) return Usage(p.error().message());
  if (p->help) {
    std::cout << kUsage;
    return 0;
  }
  const std::string* level = Option(*p, "level");
  const std::string* format = Option(*p, "format");
  if (level == nullptr) return Usage("render needs --level quiet|normal|verbose|secrets");
  if (*level != "quiet" && *level != "normal" && *level != "verbose" && *level != "secrets") {
    return Usage(
        fmt::format("unknown level {}: want quiet, normal, verbose or secrets", Quote(*level)));
  }
  if (format == nullptr) return Usage("render needs --format yaml|json");
  if (*format != "yaml" && *format != "json") {
    return Usage(fmt::format("unknown format {}: want yaml or json", Quote(*format)));
  }
  if (p->positional.size() > 1) return Usage("render reads at most one FILE");

  // No FILE, or "-", reads standard input.
  const bool fromStdin = p->positional.empty() || p->positional[0] == "-";
  Result<std::string> input = fromStdin ? ReadToEnd(STDIN_FILENO) : ReadPath(p->positional[0]);
  if (!input) {
    std::cerr << "hotmendd-sim: cannot read " << (fromStdin ? "standard input" : p->positional[0])
              << ": " << ReasonOf(input.error()) << "\n";
    return 1;
  }
  auto st = status::DecodeStatus(*input);
  if (!st) {
    std::cerr << "hotmendd-sim: " << st.error().message() << "\n";
    return 1;
  }
  Result<std::string> out = *level == "quiet"     ? status::RenderQuiet(*st, *format)
                            : *level == "normal"  ? status::Render(*st, *format)
                            : *level == "verbose" ? status::RenderVerbose(*st, *format)
                                                  : status::RenderSecrets(*st, *format);
  if (!out) {
    std::cerr << "hotmendd-sim: " << out.error().message() << "\n";
    return 1;
  }
  // The flush forces the write now, so a failed write (for instance a closed pipe, with SIGPIPE
  // ignored) shows in the stream state and gives exit 1.
  std::cout << *out << std::flush;
  return std::cout ? 0 : 1;
}

// mkdir -p with mode 0755 for every folder it makes, whatever the umask. The mode is given at the
// mkdir: set by path afterwards, it would go to whatever stood there by then.
Error MakeDirs(const std::string& dir) {
  // With umask 022 the 0755 passed to mkdir is applied exactly. The caller's umask is restored on
  // every return.
  const mode_t saved = umask(022);
  // pos stops at each '/' and at the end; starting at 1 skips the leading '/' of an absolute path.
  // For "a/b" the prefixes are "a" and then "a/b".
  for (size_t pos = 1; pos <= dir.size(); pos++) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    // EEXIST is accepted even when a file stands there. The stat below catches a final path that
    // is not a folder.
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      // errno is captured at once, before umask and string building run.
      const int err = errno;
      umask(saved);
      return Errorf("cannot create {}: {}", part, std::strerror(err));
    }
  }
  umask(saved);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Errorf("{} is not a folder", dir);
  }
  return Error();
}

// Writes the error file whole: the client reads it without a lock.
Error WriteErrorFile(const std::string& path, std::string_view message) {
  // ReplaceFile writes the whole message with mode 0644; the wrapped error keeps the cause.
  if (Error err = ReplaceFile(path, message, 0644)) {
    return Wrapf(err, "cannot write {}: {}", path, err);
  }
  return Error();
}

// Serve steps in order: parse and check the arguments, fix the clock, create the data directory,
// clear stale temporaries, load the state, set or clear the error file, then serve.
int Serve(const std::vector<std::string>& args) {
  auto p = ParseArgs(args, {"data-dir", "state", "fail", "clock"});
  if (!p) return Usage(p.error().message());
  if (p->help) {
    std::cout << kUsage;
    return 0;
  }
  if (p->version) {
    std::cout << "hotmendd-sim version " << config::Version << "\n" << std::flush;
    return std::cout ? 0 : 1;
  }
  if (!p->positional.empty())
    return Usage(fmt::format("unexpected argument {}", Quote(p->positional[0])));
  const std::string* dataDir = Option(*p, "data-dir");
  if (dataDir == nullptr || dataDir->empty()) return Usage("--data-dir DIR is required");
  const std::string* statePath = Option(*p, "state");
  if (statePath != nullptr && statePath->empty()) return Usage("--state needs a file name");
  const std::string* failMessage = Option(*p, "fail");
  std::optional<std::chrono::seconds> sampleUptime;
  if (const std::string* clock = Option(*p, "clock")) {
    auto t = status::ParseRFC3339(*clock);
    if (!t) return Usage(fmt::format("--clock {}: {}", Quote(*clock), t.error().message()));
    SystemTime fixed = status::ToSystemTime(*t);
    // clockNow is replaced before SampleMachine runs, so the sample's times already come from the
    // fixed clock.
    clockNow = [fixed] { return fixed; };
    // The host's own uptime would move the sample's boot from run to run.
    sampleUptime = kFixedClockUptime;
  }

  if (Error err = MakeDirs(*dataDir)) {
    std::cerr << "hotmendd-sim: " << err.message() << "\n";
    return 1;
  }

  // The separator is added only when missing, so "dir/" does not give "dir//hotmendd.err".
  std::string errFile = (dataDir->back() == '/' ? *dataDir : *dataDir + "/") + "hotmendd.err";
  // A kill during a save leaves its temporary behind, and no later save reuses it.
  for (const std::string* path : std::initializer_list<const std::string*>{statePath, &errFile}) {
    if (path == nullptr) continue;
    auto removed = RemoveStaleTemporaries(*path);
    // A folder that cannot be read is only reported, and the start goes on.
    if (!removed) {
      std::cerr << "hotmendd-sim: " << removed.error().message() << "\n";
      continue;
    }
    for (const std::string& name : *removed) {
      std::cerr << "hotmendd-sim: removed " << name << ", left by a save that was cut short\n";
    }
  }

  // The sample is built first, so a missing or unreadable state file still leaves a machine to
  // serve; a loaded state replaces it.
  Machine machine = SampleMachine(sampleUptime);
  Error stateError;
  if (statePath != nullptr) {
    auto loaded = LoadState(*statePath);
    // A bad state file does not stop the start. Its error is kept, passed to the Daemon and
    // written to the error file.
    if (!loaded) {
      stateError = loaded.error();
      std::cerr << "hotmendd-sim: " << stateError.message()
                << "; serving the sample machine and refusing changes\n";
    } else if (*loaded) {
      machine = std::move(**loaded);
    }
  }

  Error errFileResult;
  // --fail wins over a state error. With neither, an error file left from an earlier run is
  // removed, and its absence (ENOENT) is not an error.
  if (failMessage != nullptr) {
    errFileResult = WriteErrorFile(errFile, *failMessage);
  } else if (stateError) {
    errFileResult = WriteErrorFile(errFile, stateError.message());
  } else if (unlink(errFile.c_str()) != 0 && errno != ENOENT) {
    errFileResult = Errorf("cannot remove {}: {}", errFile, SystemReason(errno));
  }
  if (errFileResult) {
    std::cerr << "hotmendd-sim: " << errFileResult.message() << "\n";
    return 1;
  }

  // A hung daemon builds no Daemon or Server; the callback prints the listening line.
  if (machine.neverAnswers) {
    Error err = ServeUnanswered(
        *dataDir, [](const std::string& dir) { std::cout << "listening on " << dir << std::endl; });
    if (err) std::cerr << "hotmendd-sim: " << err.message() << "\n";
    return err ? 1 : 0;
  }
  // An empty path is passed when --state is not given.
  Daemon daemon(std::move(machine), statePath ? *statePath : std::string(), stateError);
  ServerOptions options;
  options.stopOnSignals = true;
  auto server = Server::Listen(*dataDir, daemon, options);
  if (!server) {
    std::cerr << "hotmendd-sim: " << server.error().message() << "\n";
    return 1;
  }
  std::cout << "listening on " << *dataDir << std::endl;
  (*server)->Run();
  // Destroying the server removes its sockets before the exit.
  server->reset();  // removes the sockets
  return 0;
}

}  // namespace
}  // namespace hotmend::sim

// "render" as the first argument picks the render tool; any other arguments go to the daemon.
int main(int argc, char** argv) {
  // A client that goes away mid-answer must not end the daemon.
  std::signal(SIGPIPE, SIG_IGN);
  // argv[0], the program name, is dropped.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "render") {
    return hotmend::sim::Render(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return hotmend::sim::Serve(args);
}
