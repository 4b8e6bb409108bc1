#!/usr/bin/env python3
"""Checks the man pages: they format without warnings, have the sections readers look for,
agree with themselves and with the release version, and list the commands and flags that
the programs define; the bash completion offers the same commands and flags.

Usage: manpage_test.py --source DIR [--program ORVANA_HOTMEND] [--sim HOTMENDD_SIM]
Without --program / --sim, the comparisons with that program are skipped.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
import completion_test  # noqa: E402
import manpage  # noqa: E402

ARGS = None
PAGES = {
    "orvana-hotmend": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS",
                       "ENVIRONMENT", "FILES", "SECURITY", "EXAMPLES"],
    "hotmendd-sim": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES",
                     "EXAMPLES"],
}
# The daemon accepts this setting beyond those the client's help lists.
EXTRA_SETTINGS = {"tls-patch-download"}


def page_path(name):
    return os.path.join(ARGS.source, "man", name + ".1")


def page(name):
    return manpage.parse(page_path(name))


def settings_in_page(sections):
    return {t for t in sections["COMMANDS"].items(sections["COMMANDS"].subsections["config"])
            if not t.startswith("-")}


class Formatting(unittest.TestCase):
    def test_no_warnings(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed")
        for name in PAGES:
            with self.subTest(name):
                out = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", page_path(name)],
                                     capture_output=True, text=True)
                self.assertEqual((out.returncode, out.stderr), (0, ""))

    def test_whatis_entry(self):
        # What man -k and lintian read from the NAME section.
        if shutil.which("lexgrog") is None:
            self.skipTest("lexgrog is not installed")
        for name in PAGES:
            with self.subTest(name):
                out = subprocess.run(["lexgrog", page_path(name)], capture_output=True, text=True)
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
                self.assertRegex(out.stdout, rf'"{re.escape(name)} - \S')


class Structure(unittest.TestCase):
    def test_sections(self):
        for name, wanted in PAGES.items():
            with self.subTest(name):
                have = list(page(name))
                self.assertEqual([s for s in have if s in wanted], wanted)

    def test_synopsis_matches_command_sections(self):
        sections = page("orvana-hotmend")
        documented = {name: manpage.flags_of(sections["COMMANDS"].items(lines))
                      for name, lines in sections["COMMANDS"].subsections.items()}
        documented[""] = manpage.flags_of(sections["OPTIONS"].items())
        self.assertEqual(manpage.synopsis(sections["SYNOPSIS"], "orvana-hotmend"), documented)

    def test_sim_synopsis_matches_options(self):
        sections = page("hotmendd-sim")
        listed = set().union(*manpage.synopsis(sections["SYNOPSIS"], "hotmendd-sim").values())
        self.assertEqual(listed, manpage.flags_of(sections["OPTIONS"].items()))

    def test_required_mentions(self):
        sections = page("orvana-hotmend")
        cases = [
            ("ENVIRONMENT", ["QUIB_DATA", "QUIB_COMMON", "TMPDIR"]),
            ("FILES", ["hotmendd.sock", "hotmendd-priv.sock", "hotmendd.err",
                       "/var/run/reboot-required", "/var/quib/orvana-hotmend/common/config"]),
            ("EXIT STATUS", ["kernel-upgrade-required", "recommended", "standard output"]),
            ("SECURITY", ["enable", "token", "process list"]),
        ]
        for section, words in cases:
            text = re.sub(r"\s+", " ", sections[section].text())
            for word in words:
                with self.subTest(section, word=word):
                    self.assertIn(word, text)

    def test_completion_settings_match_page(self):
        with open(os.path.join(ARGS.source, "completions", "orvana-hotmend.bash")) as f:
            m = re.search(r'_orvana_hotmend_settings="([^"]*)"', f.read())
        self.assertEqual(set(m.group(1).split()) - EXTRA_SETTINGS,
                         settings_in_page(page("orvana-hotmend")))


class Version(unittest.TestCase):
    def test_release_version_agrees(self):
        with open(os.path.join(ARGS.source, "CMakeLists.txt")) as f:
            cmake = re.search(r'set\(HOTMEND_VERSION "v([^"]+)"', f.read()).group(1)
        with open(os.path.join(ARGS.source, "debian", "changelog")) as f:
            debian = re.match(r"orvana-hotmend \(([^)]+)\)", f.readline()).group(1)
        self.assertEqual(debian, cmake)
        for name in PAGES:
            with open(page_path(name)) as f:
                th = f.readline()
            with self.subTest(name):
                self.assertIn(f'"orvana\\-hotmend {cmake}"', th)


def run(*argv, env=None):
    return subprocess.run(list(argv), capture_output=True, text=True, env=env, timeout=60)


class ProgramDrift(unittest.TestCase):
    """The man page against the program's own help, so that the two cannot drift apart."""

    @classmethod
    def setUpClass(cls):
        if not ARGS.program:
            raise unittest.SkipTest("orvana-hotmend is not built")
        cls.tmp = tempfile.mkdtemp()
        cls.env = dict(os.environ, QUIB_DATA=cls.tmp, QUIB_COMMON=cls.tmp)
        out = run(ARGS.program, "help", env=cls.env)
        assert out.returncode == 0, out.stderr
        cls.help = out.stdout
        cls.page = page("orvana-hotmend")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def section(self, text, heading):
        """Lines of a help section: from "HEADING:" to the next empty line."""
        lines = text.splitlines()
        start = lines.index(heading + ":") + 1
        end = lines.index("", start) if "" in lines[start:] else len(lines)
        return lines[start:end]

    def program_commands(self):
        return [l.split(" - ", 1)[0].strip() for l in self.section(self.help, "COMMANDS")]

    def program_flags(self, help_text):
        if "FLAGS:" not in help_text.splitlines():
            return set()
        lines = help_text.splitlines()
        start = lines.index("FLAGS:") + 1
        flags = set()
        for line in lines[start:]:
            if line.startswith("    ") or not line.strip():
                continue  # usage text of a flag
            m = re.match(r"\s*((?:--?[\w-]+(?:, )?)+)\s+\(= ", line)
            if not m:
                break
            flags.update(f.strip() for f in m.group(1).split(","))
        return flags

    def test_commands(self):
        self.assertEqual(sorted(self.page["COMMANDS"].subsections), sorted(self.program_commands()))

    def test_flags_of_each_command(self):
        for name in self.program_commands():
            with self.subTest(name):
                out = run(ARGS.program, name, "-h", env=self.env)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertTrue(out.stdout.startswith(f"orvana-hotmend {name}"), out.stdout)
                documented = self.page["COMMANDS"].items(self.page["COMMANDS"].subsections[name])
                self.assertEqual(manpage.flags_of(documented), self.program_flags(out.stdout))

    def test_flags_of_default_command(self):
        self.assertEqual(manpage.flags_of(self.page["OPTIONS"].items()),
                         self.program_flags(self.help))

    def test_settings(self):
        # The long help lists the settings after this line, one per line, name first, up to
        # the next empty line.
        lines = self.help.splitlines()
        start = next(i for i, l in enumerate(lines) if "Settings are as follows:" in l) + 1
        listed = set()
        for line in lines[start:]:
            if not line.strip():
                break
            m = re.match(r"\s+([a-z][a-z-]*[a-z])\s*[:=]", line)
            if m:
                listed.add(m.group(1))
        self.assertEqual(settings_in_page(self.page), listed)

    def test_bash_completion(self):
        comp_dir = os.path.join(ARGS.source, "completions")
        commands = self.program_commands()
        self.assertEqual(completion_test.bash_offers(comp_dir, "")[0], set(commands))
        self.assertEqual(completion_test.bash_offers(comp_dir, "-")[0],
                         self.program_flags(self.help) | {"-h", "--help"})
        for name in commands:
            with self.subTest(name):
                out = run(ARGS.program, name, "-h", env=self.env)
                self.assertEqual(completion_test.bash_offers(comp_dir, name + " -")[0],
                                 self.program_flags(out.stdout) | {"-h", "--help"})

    def test_version(self):
        out = run(ARGS.program, "--version", env=self.env)
        with open(page_path("orvana-hotmend")) as f:
            th = f.readline()
        version = re.search(r'"orvana\\-hotmend ([^"]+)"', th).group(1)
        self.assertEqual((out.returncode, out.stdout), (0, f"orvana-hotmend version v{version}\n"))


class SimDrift(unittest.TestCase):
    def test_flags(self):
        if not ARGS.sim:
            self.skipTest("hotmendd-sim is not built")
        out = run(ARGS.sim, "--help")
        self.assertEqual(out.returncode, 0, out.stderr)
        sections = page("hotmendd-sim")
        documented = manpage.flags_of(sections["OPTIONS"].items())
        self.assertEqual(set(manpage.FLAG.findall(out.stdout)) - {"-h", "--help"}, documented)
        self.assertIn("render", out.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--program")
    parser.add_argument("--sim")
    ARGS, rest = parser.parse_known_args()
    sys.argv[1:] = rest
    unittest.main(verbosity=2)
