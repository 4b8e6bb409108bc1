#!/usr/bin/env python3
"""Drives the shell completion of orvana-hotmend and orvana-hotmend-monitor and checks what
it offers. The commands of orvana-hotmend, and the descriptions that the zsh and fish
completions show for its commands and flags, are read from the built program's own help
(whose texts help_test holds to src/commands/testdata/help/).

Usage: completion_test.py bash|fish|zsh COMPLETIONS_DIR ORVANA_HOTMEND
Exit status 77 (skipped) when the shell is not installed.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SETTINGS = {
    s + "="
    for s in "http-proxy https-proxy no-proxy remote-server ca-certs dial-timeout check-interval "
    "log-level cutoff-date patch-delay tls-patch-download".split()
}
DEFAULT_FLAGS = {"-h", "--help", "-v", "--version"}
STATUS_FLAGS = {"-h", "--help", "--format", "--show-secrets", "--summary", "--verbose"}

# (what it shows, the line typed after the program name, the whole words offered,
#  whether fish is expected to agree). The last word of the line is the one completed.
# None stands for the program's commands, as its help lists them.
CASES = [
    ("commands at the start", "", None, True),
    ("command by prefix", "st", {"status"}, True),
    ("long command by prefix", "ker", {"kernel-upgrade-required"}, True),
    ("default command flags", "-", DEFAULT_FLAGS, True),
    ("default command keeps its flags", "--version -", DEFAULT_FLAGS, True),
    ("no command name after a flag", "--version ", set(), True),
    ("status flags", "status -", STATUS_FLAGS, True),
    ("status long flags", "status --s", {"--show-secrets", "--summary"}, True),
    ("status formats", "status --format ", {"json", "yaml", "humane"}, True),
    ("status formats after other flags", "status --verbose --format ", {"json", "yaml", "humane"}, True),
    ("status format in one word", "status --format=", {"--format=json", "--format=yaml", "--format=humane"}, True),
    ("status format by prefix in one word", "status --format=y", {"--format=yaml"}, True),
    ("status has no positional values", "status ", set(), True),
    ("config formats", "config --format ", {"json", "yaml"}, True),
    ("config format in one word", "config --format=j", {"--format=json"}, True),
    ("config flags", "config -", {"-h", "--help", "--format"}, True),
    ("settings", "config ", SETTINGS, True),
    ("setting by prefix", "config dial", {"dial-timeout="}, True),
    ("settings sharing a prefix", "config http", {"http-proxy=", "https-proxy="}, True),
    ("no completion of a value", "config dial-timeout=", set(), True),
    ("no completion of a partial value", "config log-level=deb", set(), True),
    ("settings again after a pair", "config dial-timeout=12s ", SETTINGS, True),
    ("settings after the format", "config --format json pat", {"patch-delay="}, True),
    ("enable takes a token", "enable ", set(), True),
    ("commands without flags", "kernel-upgrade-required -", {"-h", "--help"}, True),
    ("help flags", "help -", {"-h", "--help"}, True),
    ("flags end at --", "status -- -", set(), False),
    ("unknown command", "bogus -", set(), False),
]


MONITOR = "orvana-hotmend-monitor"
MODES = {"check", "metrics"}
CHECK_FLAGS = {"-h", "--help", "--not-enabled", "--last-check-warning", "--last-check-critical",
               "--timeout"}
METRICS_FLAGS = {"-h", "--help", "--output", "--timeout"}
# Before the mode word every flag may stand, and --version.
ALL_FLAGS = CHECK_FLAGS | METRICS_FLAGS | {"--version"}
NOT_ENABLED = {"ok", "warning", "critical"}

# As CASES, for orvana-hotmend-monitor; "{dir}" is a folder holding a.prom, b.txt and sub/.
MONITOR_CASES = [
    ("modes at the start", "", MODES, True),
    ("mode by prefix", "me", {"metrics"}, True),
    ("every flag before the mode", "-", ALL_FLAGS, True),
    ("flags by prefix", "--last", {"--last-check-warning", "--last-check-critical"}, True),
    ("modes after a flag in one word", "--timeout=5s ", MODES, True),
    ("modes after a flag and its value", "--timeout 5s ", MODES, True),
    ("a value is not the mode", "--not-enabled ok -", ALL_FLAGS, True),
    ("check flags", "check -", CHECK_FLAGS, True),
    ("metrics flags", "metrics -", METRICS_FLAGS, True),
    ("mode after flags", "--timeout 5s metrics -", METRICS_FLAGS, True),
    ("version only before the mode", "check --v", set(), True),
    ("not-enabled values", "check --not-enabled ", NOT_ENABLED, True),
    ("not-enabled values before the mode", "--not-enabled ", NOT_ENABLED, True),
    ("not-enabled value in one word", "check --not-enabled=w", {"--not-enabled=warning"}, True),
    ("not-enabled values in one word", "--not-enabled=",
     {"--not-enabled=" + v for v in NOT_ENABLED}, True),
    ("no values of the other mode's flag", "metrics --not-enabled=", set(), True),
    ("durations are not completed", "check --timeout ", set(), True),
    ("thresholds are not completed", "check --last-check-warning=", set(), True),
    ("nothing after the mode", "check ", set(), True),
    ("nothing after an extra word", "check metrics ", set(), True),
    ("no output file in check", "check --output {dir}/", set(), True),
    ("unknown mode", "bogus -", set(), False),
    ("flags end at --", "check -- -", set(), False),
]
# Files for --output: folders and .prom files only. Bash leaves the "/" of a folder to readline.
# (what it shows, the line, what bash offers, what fish offers).
OUTPUT_CASES = [
    ("output files", "metrics --output {dir}/",
     {"{dir}/a.prom", "{dir}/sub"}, {"{dir}/a.prom", "{dir}/sub/"}),
    ("output files before the mode", "--output {dir}/",
     {"{dir}/a.prom", "{dir}/sub"}, {"{dir}/a.prom", "{dir}/sub/"}),
    ("output file by prefix", "metrics --output {dir}/a", {"{dir}/a.prom"}, {"{dir}/a.prom"}),
    ("output files in one word", "metrics --output={dir}/",
     {"--output={dir}/a.prom", "--output={dir}/sub"},
     {"--output={dir}/a.prom", "--output={dir}/sub/"}),
]


def readline_words(line):
    """Splits a line into COMP_WORDS the way readline does, with "=" a word of its own."""
    words = []
    pieces = line.split(" ")
    for i, piece in enumerate(pieces):
        parts = [p for p in re.split(r"(=)", piece) if p]
        if not parts and i == len(pieces) - 1:
            parts = [""]
        words.extend(parts)
    return words


def bash_offers(comp_dir, line, program="orvana-hotmend"):
    """Returns the whole words bash would produce, and whether nospace was asked for."""
    words = [program] + readline_words(line)
    script = r"""
source "$1"
nospace=0
compopt() { [[ "$*" == *"-o nospace"* ]] && nospace=1; return 0; }
function=$2
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
"$function"
printf 'nospace=%s\n' "$nospace"
printf '%s\n' "${COMPREPLY[@]}"
"""
    function = "_" + program.replace("-", "_")
    out = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", script, "bash",
         os.path.join(comp_dir, program + ".bash"), function] + words,
        capture_output=True, text=True, check=True).stdout.splitlines()
    nospace = out[0] == "nospace=1"
    # Readline replaces only the text after the last space or "=" of the line.
    last = line.split(" ")[-1]
    replaced = re.split(r"=", last)[-1]
    stem = last[: len(last) - len(replaced)]
    return {stem + r for r in out[1:] if r != ""}, nospace


def fish_offers(comp_dir, line, program="orvana-hotmend"):
    cmd = "source $argv[1]; complete -C $argv[2]"
    out = subprocess.run(
        ["fish", "--no-config", "-c", cmd, os.path.join(comp_dir, program + ".fish"),
         program + " " + line],
        capture_output=True, text=True, check=True).stdout.splitlines()
    return {o.split("\t")[0] for o in out if o}


class ProgramHelp:
    """What the built orvana-hotmend says of itself: its commands with their descriptions (the
    long help's command list) and, for the default command ("") and each command, the flags
    its help lists with their usage texts."""

    def __init__(self, program):
        self.program = program
        self.commands = {}
        for line in self.section(self.run("help"), "COMMANDS"):
            name, description = line.strip().split(" - ", 1)
            self.commands[name] = description
        self.flags = {"": self.flags_of(self.run("help"))}
        for name in self.commands:
            self.flags[name] = self.flags_of(self.run(name, "-h"))

    def run(self, *args):
        with tempfile.TemporaryDirectory() as tmp:
            out = subprocess.run([self.program, *args], capture_output=True, text=True,
                                 env=dict(os.environ, QUIB_DATA=tmp, QUIB_COMMON=tmp), timeout=60)
        assert out.returncode == 0 and out.stderr == "", (args, out.returncode, out.stderr)
        return out.stdout

    @staticmethod
    def section(text, heading):
        """The lines of a help section: from "HEADING:" to the next empty line."""
        lines = text.split("\n")
        if heading + ":" not in lines:
            return []
        start = lines.index(heading + ":") + 1
        return lines[start:lines.index("", start)]

    @classmethod
    def flags_of(cls, text):
        """Maps each flag name of the FLAGS section ("-v, --version  (= false)") to the usage
        lines indented under it, joined by a space."""
        flags = {}
        names = []
        for line in cls.section(text, "FLAGS"):
            m = re.match(r"\s*((?:--?[\w-]+(?:, )?)+)\s+\(= ", line)
            if m:
                names = [f.strip() for f in m.group(1).split(",")]
                for f in names:
                    flags[f] = ""
            else:
                for f in names:
                    flags[f] = (flags[f] + " " + line.strip()).strip()
        return flags


HELP = None  # the ProgramHelp of the program under test


def cases():
    return [(name, line, set(HELP.commands) if want is None else want, fish)
            for name, line, want, fish in CASES]


# Where each completion file's descriptions should come from, for the failure messages.
SOURCE_OF_HELP = ("the program's help (each command's Description and SetFlags in src/commands/, "
                  "which help_test holds to src/commands/testdata/help/)")


# The framework's own help flags, which every command takes and no FLAGS section lists.
HELP_FLAGS = {"-h", "--help"}


def shown_descriptions(test, path, commands, flags):
    """Compares what a completion file offers and describes with the program's help: every
    command and every flag but the help flags, byte for byte, so that a stale one fails as well
    as a changed one."""
    where = f"change {path} to match {SOURCE_OF_HELP}"
    with test.subTest("commands"):
        test.assertEqual(commands, HELP.commands, f"command descriptions: {where}")
    for command, described in HELP.flags.items():
        with test.subTest(command or "no command"):
            offered = {f: d for f, d in flags[command].items() if f not in HELP_FLAGS}
            test.assertEqual(offered, described,
                             f"flags of {command or 'the default command'}: {where}")


class BashCompletion(unittest.TestCase):
    def test_offers(self):
        for name, line, want, _ in cases():
            with self.subTest(name, line=line):
                got, nospace = bash_offers(COMP_DIR, line)
                self.assertEqual(got, want)
                # Only setting names leave the cursor on the word, before the value.
                self.assertEqual(nospace, bool(want) and want <= SETTINGS)


def fish_described(comp_dir, line):
    """Maps each word fish offers for the line to the description it shows."""
    cmd = "source $argv[1]; complete -C $argv[2]"
    out = subprocess.run(
        ["fish", "--no-config", "-c", cmd, os.path.join(comp_dir, "orvana-hotmend.fish"),
         "orvana-hotmend " + line],
        capture_output=True, text=True, check=True).stdout.splitlines()
    return dict((o.split("\t", 1) + [""])[:2] for o in out if o)


class FishCompletion(unittest.TestCase):
    def test_offers(self):
        for name, line, want, fish_agrees in cases():
            if not fish_agrees:
                continue
            with self.subTest(name, line=line):
                self.assertEqual(fish_offers(COMP_DIR, line), want)

    def test_descriptions_are_the_programs(self):
        flags = {"": fish_described(COMP_DIR, "-")}
        for command in HELP.commands:
            flags[command] = fish_described(COMP_DIR, command + " -")
        shown_descriptions(self, "completions/orvana-hotmend.fish", fish_described(COMP_DIR, ""),
                           flags)


def zsh_specs(comp_dir, words):
    """Runs the zsh function for the words before the cursor, with _arguments and _describe
    stubbed as zsh's completion system would call them, and returns the _arguments specs of
    the command's own call and the matches handed to _describe ("name:description")."""
    script = r"""
_arguments() {
  print -r -- "@arguments"
  print -rl -- "$@"
  # As _arguments -C with "1: :->command" "*:: :->args": the state, and after the command name
  # the words from it on.
  if [[ $1 == -C ]]; then
    if (( CURRENT > 2 )); then
      state=args; shift words; (( CURRENT-- ))
    else
      state=command
    fi
  fi
  return 1
}
_describe() { print -r -- "@describe"; print -rl -- "${(@P)${@[-1]}}"; return 1 }
file=$1; shift
words=(orvana-hotmend "$@" "")
CURRENT=${#words}
source $file
"""
    run = subprocess.run(["zsh", "-f", "-c", script, "zsh",
                          os.path.join(comp_dir, "_orvana-hotmend")] + words,
                         capture_output=True, text=True)
    assert run.stderr == "", run.stderr
    calls = run.stdout.split("@")[1:]
    arguments = [c.splitlines()[1:] for c in calls if c.startswith("arguments\n")]
    described = [c.splitlines()[1:] for c in calls if c.startswith("describe\n")]
    # The last _arguments call is the command's own (the first, with -C, finds the command).
    return arguments[-1], described[0] if described else []


def zsh_unquote(text):
    return re.sub(r"\\(.)", r"\1", text)


def zsh_option_descriptions(specs):
    """Maps the flag of each option spec ("(- *)--version[...]", "--format=[...]:...") to the
    description in its brackets."""
    found = {}
    for spec in specs:
        m = re.match(r"(?:\([^)]*\))?(-[-\w]*)=?\[((?:[^]\\]|\\.)*)\]", spec)
        if m:
            found[m.group(1)] = zsh_unquote(m.group(2))
    return found


def zsh_matches(described):
    """Maps each "name:description" match of _describe to its description."""
    found = {}
    for match in described:
        name, description = re.match(r"((?:[^:\\]|\\.)*):(.*)", match).groups()
        found[zsh_unquote(name)] = description
    return found


class ZshCompletion(unittest.TestCase):
    # Driving zsh's completion needs a terminal and timing; check that the file parses and
    # registers the function, and run it with _arguments and _describe stubbed to read what it
    # offers.
    def test_loads(self):
        script = 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -D; ' \
                 'print -r -- "$_comps[orvana-hotmend]"'
        out = subprocess.run(["zsh", "-f", "-c", script, "zsh", COMP_DIR],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.strip(), "_orvana-hotmend")
        check = subprocess.run(["zsh", "-n", os.path.join(COMP_DIR, "_orvana-hotmend")],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stderr)

    def test_descriptions_are_the_programs(self):
        specs, described = zsh_specs(COMP_DIR, [])
        flags = {"": zsh_option_descriptions(specs)}
        for command in HELP.commands:
            flags[command] = zsh_option_descriptions(zsh_specs(COMP_DIR, [command])[0])
        shown_descriptions(self, "completions/_orvana-hotmend", zsh_matches(described), flags)


class MonitorFolder(unittest.TestCase):
    """A folder to complete --output in: a.prom, b.txt and sub/."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        for name in ("a.prom", "b.txt"):
            open(os.path.join(self.dir, name), "w").close()
        os.mkdir(os.path.join(self.dir, "sub"))

    def fill(self, text):
        return text.replace("{dir}", self.dir)


class MonitorBashCompletion(MonitorFolder):
    def test_offers(self):
        for name, line, want, _ in MONITOR_CASES:
            with self.subTest(name, line=line):
                got, nospace = bash_offers(COMP_DIR, self.fill(line), MONITOR)
                self.assertEqual(got, want)
                self.assertFalse(nospace)

    def test_output_files(self):
        for name, line, want, _ in OUTPUT_CASES:
            with self.subTest(name, line=line):
                got, _ = bash_offers(COMP_DIR, self.fill(line), MONITOR)
                self.assertEqual(got, {self.fill(w) for w in want})


class MonitorFishCompletion(MonitorFolder):
    def test_offers(self):
        for name, line, want, fish_agrees in MONITOR_CASES:
            if not fish_agrees:
                continue
            with self.subTest(name, line=line):
                self.assertEqual(fish_offers(COMP_DIR, self.fill(line), MONITOR), want)

    def test_output_files(self):
        for name, line, _, want in OUTPUT_CASES:
            with self.subTest(name, line=line):
                self.assertEqual(fish_offers(COMP_DIR, self.fill(line), MONITOR),
                                 {self.fill(w) for w in want})


def zsh_options(comp_dir, words):
    """The options the zsh function hands to _arguments for the words before the cursor."""
    script = r"""
_arguments() { print -rl -- "$@"; return 1 }
_describe() { return 1 }
file=$1; shift
words=(orvana-hotmend-monitor "$@" "")
CURRENT=${#words}
source $file
"""
    # The stubs find nothing, so the function's status is 1; an error shows on standard error.
    run = subprocess.run(["zsh", "-f", "-c", script, "zsh",
                          os.path.join(comp_dir, "_" + MONITOR)] + words,
                         capture_output=True, text=True)
    assert run.stderr == "", run.stderr
    out = run.stdout.splitlines()
    # Options carry a description in brackets; _arguments' own options ("-C") do not.
    return [option for option in out if re.match(r"(\([^)]*\))?-[-\w]*=?\[", option)]


def zsh_flags(options):
    """Flag names of _arguments options such as '(- *)--version[...]' or '--output=[...]:...'."""
    flags = set()
    for option in options:
        option = re.sub(r"^\([^)]*\)", "", option)
        flags.add(re.match(r"-[-\w]*", option).group(0))
    return flags


class MonitorZshCompletion(unittest.TestCase):
    # As for orvana-hotmend, zsh's own completion is not driven; the function is run with
    # _arguments stubbed, to see which flags it offers after which words.
    CASES = [
        ("no mode yet", [], ALL_FLAGS),
        ("check", ["check"], CHECK_FLAGS),
        ("metrics after a flag and its value", ["--timeout", "5s", "metrics"], METRICS_FLAGS),
        ("a flag in one word", ["--timeout=5s"], ALL_FLAGS),
        ("a value is not the mode", ["--not-enabled", "ok"], ALL_FLAGS),
        ("flags after the mode", ["check", "--timeout", "5s"], CHECK_FLAGS),
    ]

    def test_loads(self):
        script = 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -D; ' \
                 'print -r -- "$_comps[orvana-hotmend-monitor]"'
        out = subprocess.run(["zsh", "-f", "-c", script, "zsh", COMP_DIR],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.strip(), "_orvana-hotmend-monitor")
        check = subprocess.run(["zsh", "-n", os.path.join(COMP_DIR, "_" + MONITOR)],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stderr)

    def test_flags_by_mode(self):
        for name, words, want in self.CASES:
            with self.subTest(name, words=words):
                self.assertEqual(zsh_flags(zsh_options(COMP_DIR, words)), want)

    def test_values(self):
        options = zsh_options(COMP_DIR, ["check"])
        not_enabled = [s for s in options if s.startswith("--not-enabled=")]
        self.assertEqual(len(not_enabled), 1, options)
        self.assertTrue(not_enabled[0].endswith(":state:(ok warning critical)"), not_enabled[0])
        output = [s for s in zsh_options(COMP_DIR, ["metrics"]) if s.startswith("--output=")]
        self.assertEqual(len(output), 1)
        self.assertIn("_files -g", output[0])
        self.assertIn("*.prom", output[0])


if __name__ == "__main__":
    shell, COMP_DIR, program = sys.argv[1:]
    if shutil.which(shell) is None:
        print(f"{shell} is not installed", file=sys.stderr)
        sys.exit(77)
    HELP = ProgramHelp(program)
    suites = {"bash": [BashCompletion, MonitorBashCompletion],
              "fish": [FishCompletion, MonitorFishCompletion],
              "zsh": [ZshCompletion, MonitorZshCompletion]}[shell]
    loader = unittest.defaultTestLoader
    result = unittest.TextTestRunner(verbosity=2).run(
        unittest.TestSuite(loader.loadTestsFromTestCase(suite) for suite in suites))
    sys.exit(0 if result.wasSuccessful() else 1)
