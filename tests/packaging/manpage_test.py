#!/usr/bin/env python3
"""Checks the man pages: they format without warnings, have the sections readers look for,
agree with themselves and with the release version, and list the commands and flags that
the programs define; the bash completion offers the same commands and flags.

Usage: manpage_test.py --source DIR [--program ORVANA_HOTMEND] [--sim HOTMENDD_SIM]
                       [--monitor ORVANA_HOTMEND_MONITOR]
Without --program / --sim / --monitor, the comparisons with that program are skipped.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
import completion_test  # noqa: E402
import manpage  # noqa: E402
import rules_test  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
import hotmend_sim  # noqa: E402  (the sim runner and the state files)

ARGS = None
PAGES = {
    "orvana-hotmend": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS",
                       "ENVIRONMENT", "FILES", "SECURITY", "EXAMPLES"],
    "hotmendd-sim": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES",
                     "EXAMPLES"],
    "orvana-hotmend-monitor": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "MODES",
                               "CHECK RULES", "METRICS", "EXIT STATUS", "ENVIRONMENT", "FILES",
                               "EXAMPLES"],
}
# The daemon accepts this setting beyond those the client's help lists.
EXTRA_SETTINGS = {"tls-patch-download"}


def page_path(name):
    return os.path.join(ARGS.source, "man", name + ".1")


def page(name):
    return manpage.parse(page_path(name))


def title_line(name):
    """The .TH line; a page with tables has the preprocessor line before it."""
    with open(page_path(name)) as f:
        return next(line for line in f if line.startswith(".TH "))


def settings_in_page(sections):
    return {t for t in sections["COMMANDS"].items(sections["COMMANDS"].subsections["config"])
            if not t.startswith("-")}


class Formatting(unittest.TestCase):
    def test_no_warnings(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed")
        for name in PAGES:
            with self.subTest(name):
                # -t: a page may hold tables.
                out = subprocess.run(["groff", "-man", "-t", "-Tutf8", "-ww", "-z",
                                      page_path(name)], capture_output=True, text=True)
                self.assertEqual((out.returncode, out.stderr), (0, ""))

    def test_man_warnings(self):
        # How lintian formats a page: man runs the preprocessors that the page asks for.
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        for name in PAGES:
            with self.subTest(name):
                out = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                                      page_path(name)], capture_output=True, text=True,
                                     env=dict(os.environ, MANWIDTH="80"))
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
            with self.subTest(name):
                self.assertIn(f'"orvana\\-hotmend {cmake}"', title_line(name))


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
        cls.program_help = completion_test.ProgramHelp(ARGS.program)
        cls.help = cls.program_help.run("help")
        cls.page = page("orvana-hotmend")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def program_commands(self):
        return list(self.program_help.commands)

    def program_flags(self, help_text):
        return set(completion_test.ProgramHelp.flags_of(help_text))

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
        version = re.search(r'"orvana\\-hotmend ([^"]+)"', title_line("orvana-hotmend")).group(1)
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


MONITOR = "orvana-hotmend-monitor"
# The defaults of the fixed command line.
MONITOR_DEFAULTS = {"--not-enabled": "warning", "--last-check-warning": "6h",
                    "--last-check-critical": "2d", "--timeout": "10s"}


def rendered(line):
    """A roff line as text, with the pieces of an alternating-font macro joined as roff joins
    them (".BR 6h ." is "6h.")."""
    m = re.match(r"\.(BR|RB|IR|RI|BI|IB) (.*)", line)
    if m:
        line = "".join(shlex.split(m.group(2).replace("\\", "\\\\")))
    return manpage.plain(line)


def tables(section):
    """The rows of the tbl tables of a section, each a list of plain cell texts, header and
    rules left out."""
    found = []
    text = "\n".join(section.lines)
    for body in re.findall(r"^\.TS\n(.*?)^\.TE$", text, re.M | re.S):
        lines = body.splitlines()
        start = next(i for i, l in enumerate(lines) if l.rstrip().endswith(".")) + 1
        rows = "\n".join(lines[start:])
        # A T{ ... T} block is one cell of several lines.
        rows = re.sub(r"T\{\n(.*?)\nT\}", lambda m: " ".join(
            rendered(l).strip() for l in m.group(1).splitlines()), rows, flags=re.S)
        table = [[manpage.plain(c).strip() for c in row.split("\t")]
                 for row in rows.splitlines() if row.strip() not in ("", "_")]
        found.append(table[1:])
    return found


def item_bodies(lines):
    """Maps the tag of each .TP item to its text, as plain text on one line."""
    bodies = {}
    for i, line in enumerate(lines[:-1]):
        if line.split()[:1] == [".TP"]:
            body = []
            for l in lines[i + 2:]:
                if l.split()[:1] in ([".TP"], [".PP"], [".SS"], [".SH"]):
                    break
                body.append(rendered(l).strip())
            bodies[manpage.plain(lines[i + 1]).strip()] = " ".join(body)
    return bodies


def monitor_usage(help_text):
    """Maps each mode of the help's usage lines ("" for none) to the flags they show."""
    lines = help_text.splitlines()
    start = lines.index("Usage:") + 1
    usage = {}
    key = None
    for line in lines[start:lines.index("", start)]:
        words = line.split()
        if words[0] == MONITOR:
            key = words[1] if not words[1].startswith("-") else ""
            usage.setdefault(key, set())
        usage[key].update(manpage.FLAG.findall(line))
    return {k: v - {"-h", "--help"} for k, v in usage.items()}


def help_defaults(help_text):
    """Maps each flag of the help's flag list to the default it names."""
    defaults = {}
    flag = None
    for line in help_text.splitlines():
        m = re.match(r"  (--[\w-]+)=\S+\s", line)
        if m:
            flag = m.group(1)
        elif not line.startswith("   "):
            flag = None
        d = re.search(r"\(default ([^)]+)\)", line)
        if flag and d:
            defaults[flag] = d.group(1)
    return defaults


class MonitorStructure(unittest.TestCase):
    def setUp(self):
        self.page = page(MONITOR)

    def mode_flags(self):
        modes = self.page["MODES"]
        flags = {name: manpage.flags_of(modes.items(lines))
                 for name, lines in modes.subsections.items()}
        flags[""] = manpage.flags_of(self.page["OPTIONS"].items())
        return flags

    def test_synopsis_matches_modes(self):
        self.assertEqual(sorted(self.page["MODES"].subsections), ["check", "metrics"])
        self.assertEqual(manpage.synopsis(self.page["SYNOPSIS"], MONITOR), self.mode_flags())

    def test_defaults(self):
        bodies = {}
        for lines in self.page["MODES"].subsections.values():
            for tag, body in item_bodies(lines).items():
                for flag in manpage.FLAG.findall(tag):
                    bodies.setdefault(flag, []).append(body)
        for flag, default in MONITOR_DEFAULTS.items():
            with self.subTest(flag):
                for body in bodies[flag]:
                    self.assertIn(f"Default: {default}.", body)

    def test_check_rules_tables(self):
        at_once, worst = tables(self.page["CHECK RULES"])
        states = ["UNKNOWN,", "CRITICAL,", "UNKNOWN,", "the state of --not-enabled"]
        self.assertEqual(len(at_once), len(states))
        for row, state in zip(at_once, states):
            self.assertTrue(row[1].startswith(state), row)
        self.assertEqual([row[1] for row in worst], ["CRITICAL"] * 3 + ["WARNING"] * 5 + ["OK"])
        for row in at_once + worst:
            self.assertEqual(len(row), 2, row)
        # The patch states by their mark in the client's wording.
        problem = re.search(r"\\\[u2717\] in orvana-hotmend status: ([^\n]*)",
                            worst[0][0]).group(1)
        self.assertEqual(set(problem.split(", ")),
                         {"applied-with-bug", "apply-failed", "unknown", "kernel-upgrade-required",
                          "signature-verification-failed", "patch-file-error",
                          "certificate-error", "no-confirmation"})
        progress = re.search(r"\\\[u29D7\] \(([^)]*)\)", worst[4][0]).group(1)
        self.assertEqual(set(progress.split(", ")), {"unapplied", "applying"})

    def test_alerting_rules_table(self):
        # Alert, severity and hold of each rule, in the order of the shipped file.
        with open(os.path.join(ARGS.source, "monitoring", "orvana-hotmend.rules.yml")) as f:
            rules = f.read()
        shipped = [(re.search(r"^(\S+)", block).group(1),
                    re.search(r"^\s*severity: (\S+)$", block, re.M).group(1),
                    re.search(r"^\s*for: (\S+)$", block, re.M).group(1))
                   for block in re.split(r"^\s*- alert: ", rules, flags=re.M)[1:]]
        [rows] = tables(self.page["ALERTING RULES"])
        self.assertEqual([(row[0], row[2], row[3]) for row in rows], shipped)
        self.assertEqual([name for name, _ in rules_test.RULES], [r[0] for r in shipped])

    def test_metrics(self):
        names = self.page["METRICS"].items()
        self.assertEqual(sorted(names), sorted(rules_test.MONITOR_SERIES))

    def test_required_mentions(self):
        cases = [
            ("DESCRIPTION", ["public socket", "marks as running", "--timeout"]),
            ("MODES", ["HOTMEND", "last_check_age", "coverage_days_left", ".prom", "0644",
                       "renamed", "old file stays whole", "orvana_hotmend_up 0"]),
            ("CHECK RULES", ["/var/run/reboot-required", "restart recommended", "needs-check",
                             "5 minutes", "two months"]),
            ("METRICS", ["systemctl enable --now orvana-hotmend-metrics.timer",
                         "orvana-hotmend-metrics.service", "zero instant",
                         "/var/lib/prometheus/node-exporter/orvana-hotmend.prom",
                         "/usr/share/doc/orvana-hotmend/examples/orvana-hotmend.rules.yml"]),
            ("ENVIRONMENT", ["QUIB_DATA", "QUIB_COMMON"]),
            ("FILES", ["hotmendd.sock", "hotmendd.err", "/var/run/reboot-required",
                       "/lib/systemd/system/orvana-hotmend-metrics.timer"]),
            ("ALERTING RULES", ["severity", "summary", "description", "scrape job",
                                "orvana_hotmend:node_up"] + sorted(set(rules_test.ALERTS))),
            ("FILES", ["icinga2/orvana-hotmend-command.conf", "icinga2/orvana-hotmend-example.conf",
                       "nagios/orvana-hotmend.cfg", "nagios/orvana-hotmend-nrpe.cfg",
                       "orvana_hotmend_last_check_critical"]),
            ("EXAMPLES", ["/etc/icinga2/conf.d", "icinga2 daemon -C", "nagios4 -v", "cfg_file",
                          "check_nrpe -c check_orvana_hotmend", "orvana-hotmend-monitor check",
                          "(see orvana-hotmend-monitor --help)", "rule_files"]),
        ]
        for section, words in cases:
            text = re.sub(r"\s+", " ", self.page[section].text())
            for word in words:
                with self.subTest(section, word=word):
                    self.assertIn(word, text)

    def test_exit_statuses(self):
        self.assertEqual(self.page["EXIT STATUS"].items(), ["0", "1", "2", "3", "0", "1"])


class MonitorDrift(unittest.TestCase):
    """The monitor's man page and completion against the program's own help and output."""

    @classmethod
    def setUpClass(cls):
        if not ARGS.monitor:
            raise unittest.SkipTest("orvana-hotmend-monitor is not built")
        cls.tmp = tempfile.mkdtemp()
        cls.env = hotmend_sim.program_env(cls.tmp, cls.tmp)
        out = run(ARGS.monitor, "--help", env=cls.env)
        assert out.returncode == 0, out.stderr
        cls.help = out.stdout
        cls.page = page(MONITOR)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_synopsis(self):
        self.assertEqual(manpage.synopsis(self.page["SYNOPSIS"], MONITOR),
                         monitor_usage(self.help))

    def test_every_flag_documented(self):
        documented = manpage.flags_of(self.page["OPTIONS"].items())
        for lines in self.page["MODES"].subsections.values():
            documented |= manpage.flags_of(self.page["MODES"].items(lines))
        self.assertEqual(set(manpage.FLAG.findall(self.help)) - {"-h", "--help"}, documented)

    def test_defaults(self):
        self.assertEqual(help_defaults(self.help), MONITOR_DEFAULTS)

    def test_version(self):
        version = re.search(r'"orvana\\-hotmend ([^"]+)"', title_line(MONITOR)).group(1)
        out = run(ARGS.monitor, "--version", env=self.env)
        self.assertEqual((out.returncode, out.stdout), (0, f"{MONITOR} v{version}\n"))
        self.assertIn(f"{MONITOR} v{version}", re.sub(r"\s+", " ", self.page["OPTIONS"].text()))

    def test_bash_completion(self):
        comp_dir = os.path.join(ARGS.source, "completions")
        usage = monitor_usage(self.help)
        every = set().union(*usage.values()) | {"-h", "--help"}
        self.assertEqual(completion_test.bash_offers(comp_dir, "-", MONITOR)[0], every)
        self.assertEqual(completion_test.bash_offers(comp_dir, "", MONITOR)[0],
                         {k for k in usage if k})
        for mode in (k for k in usage if k):
            with self.subTest(mode):
                self.assertEqual(completion_test.bash_offers(comp_dir, mode + " -", MONITOR)[0],
                                 usage[mode] | {"-h", "--help"})

    def test_metrics_of_the_sample_machine(self):
        if not ARGS.sim:
            self.skipTest("hotmendd-sim is not built")
        with hotmend_sim.serve(self.tmp, hotmend_sim.sample(), clock=hotmend_sim.CLOCK,
                               program=ARGS.sim) as sim:
            out = run(ARGS.monitor, "metrics", env=sim.env(self.tmp))
        self.assertEqual(out.returncode, 0, out.stderr)
        types = dict(re.findall(r"^# TYPE (\S+) (\S+)$", out.stdout, re.M))
        self.assertEqual(sorted(types), sorted(self.page["METRICS"].items()))
        self.assertEqual(set(types.values()), {"gauge"})


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--program")
    parser.add_argument("--sim")
    parser.add_argument("--monitor")
    ARGS, rest = parser.parse_known_args()
    sys.argv[1:] = rest
    unittest.main(verbosity=2)
