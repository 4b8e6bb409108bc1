#!/usr/bin/env python3
"""Checks the metrics units: systemd-analyze verifies copies whose ExecStart runs the built
program and rates the service's sandbox; the service's command line, run against hotmendd-sim
under strace, writes the textfile using only the system calls, socket families and folder that
the sandbox leaves it.

Usage: systemd_test.py --service CONFIGURED_SERVICE --timer TIMER --bindir BINDIR
                       --man PAGE --monitor PROGRAM --sim HOTMENDD_SIM [--sanitized]
With --sanitized (a sanitizer build, whose run-time makes calls of its own), the command line
runs without strace.
"""

import argparse
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
import hotmend_sim  # noqa: E402  (the sim runner and the state files)

ARGS = None
TEXTFILE = "/var/lib/prometheus/node-exporter/orvana-hotmend.prom"
# A ceiling on systemd-analyze's exposure rating, in tenths: 1.0 of 10 at most.
EXPOSURE_THRESHOLD = "10"


def parse_unit(path):
    """The (section, key, value) assignments of a unit file, in order; keys may repeat."""
    entries = []
    section = None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = line.partition("=")
            entries.append((section, key.strip(), value.strip()))
    return entries


def values(entries, section, key):
    return [v for s, k, v in entries if s == section and k == key]


def exec_start(path):
    [line] = values(parse_unit(path), "Service", "ExecStart")
    return shlex.split(line)


def run(*argv, **kw):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=120, **kw)


class Units(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def copies(self):
        """Copies of both units, the service running the built program; a man folder that
        holds the page their Documentation= names."""
        with open(ARGS.service, encoding="utf-8") as f:
            service = f.read()
        installed = os.path.join(ARGS.bindir, "orvana-hotmend-monitor")
        self.assertIn(f"ExecStart={installed} ", service)
        service = service.replace(f"ExecStart={installed} ",
                                  f"ExecStart={os.path.abspath(ARGS.monitor)} ")
        units = os.path.join(self.tmp, "units")
        os.mkdir(units)
        with open(os.path.join(units, "orvana-hotmend-metrics.service"), "w") as f:
            f.write(service)
        shutil.copy(ARGS.timer, units)
        man1 = os.path.join(self.tmp, "man", "man1")
        os.makedirs(man1)
        shutil.copy(ARGS.man, man1)
        return [os.path.join(units, name) for name in
                ("orvana-hotmend-metrics.service", "orvana-hotmend-metrics.timer")]

    def test_verify(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        env = dict(os.environ, MANPATH=os.path.join(self.tmp, "man"))
        out = run("systemd-analyze", "verify", *self.copies(), env=env)
        # verify reports what it ignores on standard error and still exits 0.
        self.assertEqual((out.returncode, out.stdout, out.stderr), (0, "", ""))

    def test_exposure(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        service = self.copies()[0]
        out = run("systemd-analyze", "security", "--offline=true",
                  "--threshold=" + EXPOSURE_THRESHOLD, service)
        self.assertEqual(out.returncode, 0, out.stdout[-2000:] + out.stderr)

    def test_service(self):
        entries = parse_unit(ARGS.service)
        self.assertEqual(exec_start(ARGS.service),
                         [os.path.join(ARGS.bindir, "orvana-hotmend-monitor"), "metrics",
                          "--output", TEXTFILE])
        self.assertEqual(values(entries, "Service", "Type"), ["oneshot"])
        # Started by the timer only: nothing to enable.
        self.assertEqual([s for s, _, _ in entries if s == "Install"], [])
        # The one folder it may write is the textfile's.
        self.assertEqual(values(entries, "Service", "ReadWritePaths"), [os.path.dirname(TEXTFILE)])
        self.assertEqual(values(entries, "Service", "ProtectSystem"), ["strict"])
        self.assertEqual(values(entries, "Service", "RestrictAddressFamilies"), ["AF_UNIX"])

    def test_timer_every_five_minutes(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        entries = parse_unit(ARGS.timer)
        [interval] = values(entries, "Timer", "OnUnitActiveSec")
        out = run("systemd-analyze", "timespan", interval)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertRegex(out.stdout, r"\bμs: 300000000\n")
        self.assertEqual(values(entries, "Install", "WantedBy"), ["timers.target"])
        # Its service is the one of the same name.
        self.assertEqual(values(entries, "Timer", "Unit"), [])


def syscall_group(name, seen=None):
    """The system calls of a systemd-analyze syscall-filter group, nested groups included."""
    seen = set() if seen is None else seen
    out = run("systemd-analyze", "syscall-filter", name)
    assert out.returncode == 0, out.stderr
    calls = set()
    for line in out.stdout.splitlines()[1:]:
        word = line.strip()
        if not word or word.startswith("#"):
            continue
        if word.startswith("@"):
            if word not in seen:
                seen.add(word)
                calls |= syscall_group(word, seen)
        else:
            calls.add(word)
    return calls


def allowed_syscalls(path):
    """What the service's SystemCallFilter= lines leave, read with systemd-analyze."""
    allowed = set()
    for line in values(parse_unit(path), "Service", "SystemCallFilter"):
        deny = line.startswith("~")
        calls = set()
        for group in line.lstrip("~").split():
            calls |= syscall_group(group) if group.startswith("@") else {group}
        allowed = allowed - calls if deny else allowed | calls
    return allowed


class CommandLine(unittest.TestCase):
    """The service's own command line, with the textfile in a temporary folder."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.sim = hotmend_sim.serve(self.tmp, hotmend_sim.sample(), clock=hotmend_sim.CLOCK,
                                     program=ARGS.sim)
        self.addCleanup(self.sim.close)
        self.folder = os.path.join(self.tmp, "node-exporter")
        os.mkdir(self.folder)

    def run_command_line(self, *prefix):
        argv = exec_start(ARGS.service)
        argv[0] = ARGS.monitor
        argv = [self.folder + a[len(os.path.dirname(TEXTFILE)):] if a == TEXTFILE else a
                for a in argv]
        return run(*prefix, *argv, env=self.sim.env(self.tmp))

    def assert_textfile_written(self):
        textfile = os.path.join(self.folder, os.path.basename(TEXTFILE))
        self.assertEqual(os.listdir(self.folder), [os.path.basename(TEXTFILE)])
        self.assertEqual(stat.S_IMODE(os.stat(textfile).st_mode), 0o644)
        with open(textfile) as f:
            self.assertIn("\norvana_hotmend_up 1\n", f.read())

    def test_writes_the_textfile(self):
        out = self.run_command_line()
        self.assertEqual((out.returncode, out.stderr), (0, ""))
        self.assert_textfile_written()

    def test_keeps_within_the_sandbox(self):
        if ARGS.sanitized:
            self.skipTest("a sanitizer build's run-time makes calls of its own")
        for tool in ("strace", "systemd-analyze"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed")
        trace = os.path.join(self.tmp, "trace")
        out = self.run_command_line("strace", "-f", "-qq", "-o", trace)
        if out.returncode != 0 and "ptrace" in out.stderr:
            self.skipTest("strace cannot trace here: " + out.stderr.strip())
        self.assertEqual((out.returncode, out.stderr), (0, ""))
        self.assert_textfile_written()
        folder = self.folder

        with open(trace) as f:
            lines = f.read().splitlines()
        calls = {m.group(1) for m in (re.match(r"\d+\s+(\w+)\(", l) for l in lines) if m}
        self.assertTrue(calls)
        self.assertEqual(calls - allowed_syscalls(ARGS.service), set())

        families = set(re.findall(r"\bsocket\((\w+),", "\n".join(lines)))
        self.assertEqual(families, {"AF_UNIX"})

        # Everything it creates, changes or removes lies in the textfile's folder.
        changed = []
        for line in lines:
            m = re.search(r"\bopenat\(\w+, \"([^\"]*)\", ([A-Z_|]+)", line)
            if m and re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC", m.group(2)):
                changed.append(m.group(1))
            m = re.search(r"\b(?:rename|renameat2?|unlink|unlinkat|mkdir|mkdirat)\((?:\w+, )?"
                          r"\"([^\"]*)\"(?:, (?:\w+, )?\"([^\"]*)\")?", line)
            if m:
                changed.extend(p for p in m.groups() if p)
        self.assertTrue(changed)
        for path in changed:
            with self.subTest(path=path):
                self.assertEqual(os.path.dirname(os.path.abspath(path)), folder)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("service", "timer", "bindir", "man", "monitor", "sim"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--sanitized", action="store_true")
    ARGS, rest = parser.parse_known_args()
    sys.argv[1:] = rest
    unittest.main(verbosity=2)
