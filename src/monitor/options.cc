/*
 * Parses the monitor's command line in two passes of cli::FlagSet over the same arguments. The
 * first pass defines every flag of both modes, so that help, version and the mode word can be
 * found wherever they stand. The second pass defines only the chosen mode's flags, which makes a
 * flag of the other mode a usage error. Values are kept as text in FlagTexts and turned into
 * Options only after that: durations through ParseDuration, --not-enabled into a State, and
 * --output checked for its .prom ending. Every error text is the message that Main shows.
 */
#include "monitor/options.h"

#include <fmt/format.h>

#include "cli/flags.h"
#include "monitor/duration.h"
#include "util/quote.h"

namespace hotmend::monitor {

const std::string_view kUsage =
    "Usage:\n"
    "  orvana-hotmend-monitor check   [--not-enabled=ok|warning|critical] "
    "[--last-check-warning=DURATION]\n"
    "                                 [--last-check-critical=DURATION] [--timeout=DURATION]\n"
    "  orvana-hotmend-monitor metrics [--output=FILE] [--timeout=DURATION]\n"
    "  orvana-hotmend-monitor -h | --help\n"
    "  orvana-hotmend-monitor --version\n";

// The defaults named here repeat those of FlagTexts and Options. options_test checks that they
// appear, and that every line ends in a newline within 100 columns.
std::string HelpText() {
  return std::string(kUsage) +
         "\n"
         "check judges the live-patch status as a monitoring plugin. It prints\n"
         "\"HOTMEND <state> - <summary> | <perfdata>\", then one line per reason found, and\n"
         "exits 0 OK, 1 WARNING, 2 CRITICAL or 3 UNKNOWN. The worst reason wins:\n"
         "  UNKNOWN   a usage error, an answer that cannot be read, no kernel entry\n"
         "  CRITICAL  the daemon's error file, a daemon that cannot be reached or that\n"
         "            refuses, the timeout; a patch state marked \u2717; a restart required;\n"
         "            a last check older than --last-check-critical, or none\n"
         "  WARNING   a failed or unknown check-in; a patch state marked \u29d7 or not\n"
         "            known; a kernel support state other than supported; coverage that\n"
         "            ends within two months; a last check older than\n"
         "            --last-check-warning, or more than 5 minutes in the future\n"
         "  OK        none of these; \"restart recommended\" when patches are applied\n"
         "            and /var/run/reboot-required exists\n"
         "A machine that is not enabled gets the state of --not-enabled, and nothing\n"
         "else is judged.\n"
         "\n"
         "metrics writes the status as Prometheus metrics (text format 0.0.4) to\n"
         "standard output, or replaces FILE with them atomically (for the textfile\n"
         "collector; the name must end in \".prom\"). When no status can be had, it\n"
         "writes orvana_hotmend_up 0 alone, the reason on standard error, and exits 1.\n"
         "\n"
         "  --not-enabled=STATE              ok, warning or critical (default warning)\n"
         "  --last-check-warning=DURATION    (default 6h)\n"
         "  --last-check-critical=DURATION   (default 2d)\n"
         "  --timeout=DURATION               bounds connecting and the whole answer\n"
         "                                   (default 10s)\n"
         "  --output=FILE                    the textfile to replace\n"
         "DURATION is a whole number followed by s, m, h or d (30m, 6h, 2d).\n";
}

namespace {

// No argument can hold a NUL byte: the text of a flag that was not given.
const std::string kNotGiven(1, '\0');

// The texts of the flags as given; a flag not given keeps its default text.
struct FlagTexts {
  std::string notEnabled = "warning";
  std::string lastCheckWarning = "6h";
  std::string lastCheckCritical = "2d";
  std::string timeout = "10s";
  // Starts as kNotGiven rather than empty, so an explicit --output= can be told apart from no flag
  // and refused.
  std::string output = kNotGiven;
  bool version = false;
};

// Defines the flags that mode takes (all of them for no mode: the first pass, which only finds
// the mode word among the arguments).
void defineFlags(cli::FlagSet& flags, FlagTexts& t, const Mode* mode) {
  // version and timeout are defined in both passes, since either mode takes them; a null mode
  // defines every flag.
  flags.BoolVar(&t.version, "version", false, "print the version");
  flags.StringVar(&t.timeout, "timeout", "10s", "");
  if (!mode || *mode == Mode::check) {
    flags.StringVar(&t.notEnabled, "not-enabled", "warning", "");
    flags.StringVar(&t.lastCheckWarning, "last-check-warning", "6h", "");
    flags.StringVar(&t.lastCheckCritical, "last-check-critical", "2d", "");
  }
  if (!mode || *mode == Mode::metrics) flags.StringVar(&t.output, "output", kNotGiven, "");
}

// Quote renders the value. As the main test shows, "1|2" appears as "1/2", so the message cannot
// break the plugin line.
Error invalid(std::string_view flag, std::string_view value, const Error& why) {
  return Errorf("invalid value {} for --{}: {}", Quote(value), flag, why);
}

// Prefixes a ParseDuration failure with the flag and its value; a success passes through
// unchanged.
Result<std::chrono::seconds> duration(std::string_view flag, std::string_view value) {
  Result<std::chrono::seconds> d = ParseDuration(value);
  if (!d) return Fail(invalid(flag, value, d.error()));
  return d;
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  FlagTexts t;
  cli::FlagSet all;
  defineFlags(all, t, nullptr);
  // Values are only texts in this pass, so -h followed by --timeout=x still yields help rather
  // than an error.
  if (Error err = all.Parse(args)) {
    if (err.same(cli::ErrHelp)) {
      o.help = true;
      return o;
    }
    return Fail(err);
  }
  // Returns before the mode word is needed, so --version alone is valid.
  if (t.version) {
    o.version = true;
    return o;
  }

  // The words that are neither flags nor flag values; there must be exactly one, and it must be a
  // mode.
  const std::vector<std::string>& words = all.Args();
  if (words.empty()) return Fail(Error("no mode given: want check or metrics"));
  if (words[0] == "check") {
    o.mode = Mode::check;
  } else if (words[0] == "metrics") {
    o.mode = Mode::metrics;
  } else {
    return Fail(Errorf("unknown mode {}: want check or metrics", Quote(words[0])));
  }
  if (words.size() > 1) return Fail(Errorf("unexpected argument {}", Quote(words[1])));

  // Again with the mode's own flags only, so that a flag of the other mode is refused.
  t = FlagTexts();
  cli::FlagSet own;
  defineFlags(own, t, &o.mode);
  // A flag of the other mode fails here, for example "flag provided but not defined: --output" for
  // check.
  if (Error err = own.Parse(args)) return Fail(err);

  Result<std::chrono::seconds> timeout = duration("timeout", t.timeout);
  if (!timeout) return Fail(timeout.error());
  // ParseDuration accepts 0s, but a timeout must be positive.
  if (timeout->count() == 0)
    return Fail(invalid("timeout", t.timeout, Error("must be more than 0")));
  o.timeout = *timeout;

  // metrics returns without reading the check's texts, which this pass left at their defaults.
  if (o.mode == Mode::metrics) {
    if (t.output != kNotGiven) {
      if (!t.output.ends_with(".prom")) {
        return Fail(invalid("output", t.output, Error("want a file name that ends in \".prom\"")));
      }
      o.output = t.output;
    }
    return o;
  }

  // Only an exact lowercase match counts, so "OK" is refused.
  if (t.notEnabled == "ok") {
    o.notEnabled = State::OK;
  } else if (t.notEnabled == "warning") {
    o.notEnabled = State::WARNING;
  } else if (t.notEnabled == "critical") {
    o.notEnabled = State::CRITICAL;
  } else {
    return Fail(invalid("not-enabled", t.notEnabled, Error("want ok, warning or critical")));
  }
  Result<std::chrono::seconds> warning = duration("last-check-warning", t.lastCheckWarning);
  if (!warning) return Fail(warning.error());
  Result<std::chrono::seconds> critical = duration("last-check-critical", t.lastCheckCritical);
  if (!critical) return Fail(critical.error());
  // Equal values are refused too: --last-check-warning=2d against the 2d default fails, while 1d
  // passes. The message shows both values as given, defaults included.
  if (*warning >= *critical) {
    return Fail(Errorf("--last-check-warning ({}) must be less than --last-check-critical ({})",
                       t.lastCheckWarning, t.lastCheckCritical));
  }
  o.lastCheckWarning = *warning;
  o.lastCheckCritical = *critical;
  return o;
}

}  // namespace hotmend::monitor
