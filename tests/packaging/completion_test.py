#!/usr/bin/env python3
"""Drives the shell completion of orvana-hotmend and checks what it offers.

Usage: completion_test.py bash|fish|zsh COMPLETIONS_DIR
Exit status 77 (skipped) when the shell is not installed.
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

COMMANDS = {"config", "disable", "enable", "help", "kernel-upgrade-required", "refresh", "status"}
SETTINGS = {
    s + "="
    for s in "http-proxy https-proxy no-proxy remote-server ca-certs dial-timeout check-interval "
    "log-level cutoff-date patch-delay tls-patch-download".split()
}
DEFAULT_FLAGS = {"-h", "--help", "-v", "--version"}
STATUS_FLAGS = {"-h", "--help", "--format", "--show-secrets", "--summary", "--verbose"}

# (what it shows, the line typed after the program name, the whole words offered,
#  whether fish is expected to agree). The last word of the line is the one completed.
CASES = [
    ("commands at the start", "", COMMANDS, True),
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


def bash_offers(comp_dir, line):
    """Returns the whole words bash would produce, and whether nospace was asked for."""
    words = ["orvana-hotmend"] + readline_words(line)
    script = r"""
source "$1"
nospace=0
compopt() { [[ "$*" == *"-o nospace"* ]] && nospace=1; return 0; }
shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_orvana_hotmend
printf 'nospace=%s\n' "$nospace"
printf '%s\n' "${COMPREPLY[@]}"
"""
    out = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", script, "bash",
         os.path.join(comp_dir, "orvana-hotmend.bash")] + words,
        capture_output=True, text=True, check=True).stdout.splitlines()
    nospace = out[0] == "nospace=1"
    # Readline replaces only the text after the last space or "=" of the line.
    last = line.split(" ")[-1]
    replaced = re.split(r"=", last)[-1]
    stem = last[: len(last) - len(replaced)]
    return {stem + r for r in out[1:] if r != ""}, nospace


def fish_offers(comp_dir, line):
    cmd = "source $argv[1]; complete -C $argv[2]"
    out = subprocess.run(
        ["fish", "--no-config", "-c", cmd, os.path.join(comp_dir, "orvana-hotmend.fish"),
         "orvana-hotmend " + line],
        capture_output=True, text=True, check=True).stdout.splitlines()
    return {o.split("\t")[0] for o in out if o}


class BashCompletion(unittest.TestCase):
    def test_offers(self):
        for name, line, want, _ in CASES:
            with self.subTest(name, line=line):
                got, nospace = bash_offers(COMP_DIR, line)
                self.assertEqual(got, want)
                # Only setting names leave the cursor on the word, before the value.
                self.assertEqual(nospace, bool(want) and want <= SETTINGS)


class FishCompletion(unittest.TestCase):
    def test_offers(self):
        for name, line, want, fish_agrees in CASES:
            if not fish_agrees:
                continue
            with self.subTest(name, line=line):
                self.assertEqual(fish_offers(COMP_DIR, line), want)


class ZshCompletion(unittest.TestCase):
    # Driving zsh's completion needs a terminal and timing; check that the file parses and
    # registers the function.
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


if __name__ == "__main__":
    shell, COMP_DIR = sys.argv[1], sys.argv[2]
    if shutil.which(shell) is None:
        print(f"{shell} is not installed", file=sys.stderr)
        sys.exit(77)
    suite = {"bash": BashCompletion, "fish": FishCompletion, "zsh": ZshCompletion}[shell]
    result = unittest.TextTestRunner(verbosity=2).run(
        unittest.defaultTestLoader.loadTestsFromTestCase(suite))
    sys.exit(0 if result.wasSuccessful() else 1)
