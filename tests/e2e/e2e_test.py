#!/usr/bin/env python3
"""End-to-end tests: the real orvana-hotmend client against hotmendd-sim.

Every test works in its own temporary folder, starts the daemons it needs there and stops them on
every path (addCleanup). Waits are bounded. Tests that need root, or another user, skip cleanly.

  e2e_test.py --sim PATH [--client PATH] [--fixtures DIR] [-- unittest arguments]
"""

import argparse
import http.client
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import tty
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
import hotmend_sim  # noqa: E402  (the sim runner and the state files)

SIM = None
CLIENT = None
FIXTURES = None

KERNEL = hotmend_sim.KERNEL
MACHINE_ID = hotmend_sim.MACHINE_ID
TOKEN = hotmend_sim.TOKEN
FIXES = hotmend_sim.FIXES
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
DEFAULT_SETTINGS = {
    "http-proxy": "", "https-proxy": "", "no-proxy": "",
    "remote-server": "https://hotmend.orvana.example", "ca-certs": "", "dial-timeout": "12s",
    "check-interval": "60", "log-level": "warning", "cutoff-date": "", "patch-delay": "0s",
    "tls-patch-download": "false",
}
# The report of the standard record below; its times were never set, which keeps the relative
# phrases fixed, and it has no coverage date, which keeps the kernel line fixed.
REPORT = (
    "last check: a long while ago\n"
    f"kernel: {KERNEL}\n"
    "server check-in: succeeded\n"
    "kernel state: \u2713 kernel series 5.15 is covered by Hotmend\n"
    "patch state: \u2713 all applicable hotmend kernel modules applied\n"
    "patch version: 63.1\n"
    "tier: updates (Free usage; This machine beta tests new patches.)\n"
    "client mode: normal\n"
)
# The sim's clock for tests that compare answers with fixed texts, or two answers with each other.
CLOCK = "2024-05-01T12:00:00Z"
PEM = ("-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQ2k3\nZXRlc3QgY2VydGlmaWNhdGU=\n"
       "-----END CERTIFICATE-----\n")


kernel = hotmend_sim.kernel
# The record's fixes of the kernel package, which the status report's CVE lines read.
FIXED_CVES = {"Timestamp": "2024-05-01T10:00:00Z", "Kernel-Package-Fixes": [
    {"Package": "linux-image-" + KERNEL, "Fixed-CVEs": [
        {"ID": "CVE-2024-1234", "Published": "2024-02-01"}]}],
    "Installed-Kernels": [KERNEL], "Patched-CVEs": ["CVE-2024-1234"], "Digest": "sha256:9f2c"}


def machine(**kw):
    """A state file of this suite's machine: never booted, never checked, with its CVE fixes."""
    kw.setdefault("fixed_cves", FIXED_CVES)
    return hotmend_sim.machine(hostname="e2e", **kw)


class UnixHTTP(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("127.0.0.1", timeout=30)
        self.socket_path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self.socket_path)


def ask(socket_path, method, target, body=None):
    """One request straight to the daemon: (status, body bytes)."""
    conn = UnixHTTP(socket_path)
    try:
        conn.request(method, target, body=body)
        res = conn.getresponse()
        return res.status, res.read()
    finally:
        conn.close()


class Run:
    def __init__(self, rc, out, err):
        self.rc, self.out, self.err = rc, out, err

    def __repr__(self):
        return f"rc={self.rc} out={self.out!r} err={self.err!r}"


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="hotmend-e2e.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        os.chmod(self.tmp, 0o755)  # reachable by the unprivileged user of some tests
        self.data = os.path.join(self.tmp, "data")
        self.common = os.path.join(self.tmp, "common")
        os.mkdir(self.common)
        self.state_path = os.path.join(self.tmp, "state.json")

    def sim(self, state_path=None, **kw):
        """A sim of this test's data folder, stopped by the test's cleanup."""
        sim = hotmend_sim.Sim(self.data, state_path, log=os.path.join(self.tmp, "sim.log"), **kw)
        self.addCleanup(sim.close)
        return sim

    def start(self, state=None, fail=None, state_text=None, clock=None):
        if state is not None:
            state_text = json.dumps(state)
        if state_text is not None:
            hotmend_sim.write_state(self.state_path, state_text)
        return self.sim(self.state_path, fail=fail, clock=clock)

    def saved(self):
        with open(self.state_path) as f:
            return json.load(f)

    def env(self):
        return hotmend_sim.program_env(self.data, self.common, HOME=self.tmp)

    def run_program(self, cmd, stdin=None, terminal=False, timeout=60):
        """Runs cmd; with terminal, its standard output is a pseudo-terminal in raw mode (so
        that its bytes arrive unchanged)."""
        stdin_arg = subprocess.DEVNULL if stdin is None else subprocess.PIPE
        data = stdin.encode() if isinstance(stdin, str) else stdin
        if not terminal:
            p = subprocess.run(cmd, input=data, stdin=None if data is not None else stdin_arg,
                               capture_output=True, env=self.env(), timeout=timeout)
            return Run(p.returncode, p.stdout.decode(), p.stderr.decode())
        master, slave = pty.openpty()
        tty.setraw(slave)
        err_path = os.path.join(self.tmp, "stderr")
        with open(err_path, "wb") as err:
            p = subprocess.Popen(cmd, stdin=stdin_arg, stdout=slave, stderr=err, env=self.env())
        os.close(slave)
        if data is not None:
            p.stdin.write(data)
            p.stdin.close()
        out = b""
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.2)
                if not ready:
                    if p.poll() is not None and not select.select([master], [], [], 0)[0]:
                        break
                    continue
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # EIO: the terminal's last writer is gone
                    break
                if not chunk:
                    break
                out += chunk
            try:
                p.wait(timeout=max(1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                raise
        finally:
            os.close(master)
        with open(err_path, "rb") as f:
            return Run(p.returncode, out.decode(), f.read().decode())


class SimTests(Base):
    """hotmendd-sim on its own."""

    def test_render_matches_golden_files(self):
        if not FIXTURES or not os.path.isdir(FIXTURES):
            self.skipTest("no status fixtures")
        names = sorted(d for d in os.listdir(FIXTURES)
                       if os.path.isfile(os.path.join(FIXTURES, d, "input.json")))
        self.assertTrue(names)
        for name in names:
            folder = os.path.join(FIXTURES, name)
            for level in ("quiet", "normal", "verbose", "secrets"):
                for fmt in ("yaml", "json"):
                    golden = os.path.join(folder, f"{level}.{fmt}")
                    if not os.path.exists(golden):
                        continue
                    with self.subTest(fixture=name, level=level, format=fmt):
                        p = subprocess.run([SIM, "render", "--level", level, "--format", fmt,
                                            os.path.join(folder, "input.json")],
                                           capture_output=True, timeout=30)
                        self.assertEqual(p.returncode, 0, p.stderr)
                        with open(golden, "rb") as f:
                            self.assertEqual(p.stdout, f.read())
        with open(os.path.join(FIXTURES, "typical", "input.json"), "rb") as f:
            p = subprocess.run([SIM, "render", "--level", "quiet", "--format", "json"],
                               input=f.read(), capture_output=True, timeout=30)
        with open(os.path.join(FIXTURES, "typical", "quiet.json"), "rb") as f:
            self.assertEqual(p.stdout, f.read())

    def test_render_and_arguments_fail_clearly(self):
        cases = [
            (["render", "--level", "normal", "--format", "json"], b"{", 1),
            (["render", "--level", "normal", "--format", "json"], b'{"Uptime": 5}', 1),
            (["render", "--level", "quiet", "--format", "json"], b"{}", 1),  # no kernel entry
            (["render", "--level", "loud", "--format", "json"], b"{}", 2),
            (["render", "--level", "normal"], b"{}", 2),
            (["render", "--level", "normal", "--format", "xml"], b"{}", 2),
            (["--data-dir"], b"", 2),
            ([], b"", 2),
            (["--data-dir", self.data, "--colour"], b"", 2),
        ]
        for args, stdin, rc in cases:
            with self.subTest(args=args, stdin=stdin):
                p = subprocess.run([SIM, *args], input=stdin, capture_output=True, timeout=30)
                self.assertEqual(p.returncode, rc, p.stderr)
                self.assertEqual(p.stdout, b"")
                self.assertTrue(p.stderr.startswith(b"hotmendd-sim: "), p.stderr)
        p = subprocess.run([SIM, "--help"], capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"--data-dir DIR", p.stdout)

    def test_stops_on_signals_and_removes_sockets(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                sim = self.sim()
                self.assertEqual(stat.S_IMODE(os.stat(self.data).st_mode), 0o755)
                self.assertEqual(stat.S_IMODE(os.stat(sim.public).st_mode), 0o666)
                self.assertEqual(stat.S_IMODE(os.stat(sim.private).st_mode), 0o600)
                self.assertEqual(sim.stop(sig), 0)
                self.assertFalse(os.path.exists(sim.public))
                self.assertFalse(os.path.exists(sim.private))

    def test_changes_survive_a_killed_daemon(self):
        sim = self.start()
        self.assertFalse(os.path.exists(self.state_path), "written at the first change only")
        status, body = ask(sim.private, "PUT", "/config?format=yaml", b'{"patch-delay": "1d"}')
        self.assertEqual(status, 200, body)
        self.assertEqual(stat.S_IMODE(os.stat(self.state_path).st_mode), 0o600)
        sim.stop(signal.SIGKILL)
        sim = self.start()
        status, body = ask(sim.public, "GET", "/config?format=yaml&key=patch-delay")
        self.assertEqual((status, body), (200, b"patch-delay: 1d\n"))
        self.assertNotIn(".tmp", " ".join(os.listdir(self.tmp)))

    def test_uptime_follows_the_clock_unless_it_is_fixed(self):
        def uptime(sim):
            status, body = ask(sim.public, "GET", "/status?format=json&verbosity=3")
            self.assertEqual(status, 200, body)
            return json.loads(body)

        booted = machine()
        booted["status"]["Boot-Time"] = "2024-05-01T10:00:00Z"
        sim = self.start(booted)
        first = uptime(sim)
        time.sleep(1.1)
        second = uptime(sim)
        self.assertEqual(second["Boot-Time"], "2024-05-01T10:00:00Z")
        self.assertGreater(int(first["Uptime"]), 3661, "the stored uptime is not what is served")
        self.assertGreater(int(second["Uptime"]), int(first["Uptime"]))
        sim.stop()

        sim = self.start(booted, clock="2024-05-01T11:01:01.75Z")
        first = uptime(sim)
        time.sleep(1.1)
        self.assertEqual(first["Uptime"], "3661")
        self.assertEqual(uptime(sim), first)
        sim.stop()

        # The sample machine, on the real clock and on a fixed one: its last check is never before
        # its boot, and on the fixed clock nothing moves.
        os.remove(self.state_path)
        with open("/proc/uptime") as f:
            host_uptime = float(f.read().split()[0])
        sim = self.start()
        sample = uptime(sim)
        self.assertLessEqual(abs(int(sample["Uptime"]) - host_uptime), 5)
        self.assertLessEqual(sample["Boot-Time"], sample["Last-Check"])
        time.sleep(1.1)
        self.assertGreater(int(uptime(sim)["Uptime"]), int(sample["Uptime"]))
        sim.stop()
        sim = self.start(clock="2030-01-01T00:00:00Z")
        sample = uptime(sim)
        self.assertEqual((sample["Boot-Time"], sample["Uptime"], sample["Last-Check"]),
                         ("2029-12-30T21:56:56Z", "93784", "2029-12-31T23:48:00Z"))
        sim.stop()

        p = subprocess.run([SIM, "--data-dir", self.data, "--clock", "tomorrow"],
                           capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 2)
        self.assertTrue(p.stderr.startswith(b"hotmendd-sim: --clock \"tomorrow\""), p.stderr)

    def test_failed_state_comes_and_goes_with_the_error_file(self):
        err_file = os.path.join(self.data, "hotmendd.err")
        sim = self.start(fail="disk on fire")
        with open(err_file) as f:
            self.assertEqual(f.read(), "disk on fire")
        self.assertEqual(ask(sim.public, "GET", "/enable"), (200, b"true"))
        sim.stop()
        sim = self.start()
        self.assertFalse(os.path.exists(err_file))
        sim.stop()

        # An error file that cannot be removed: the sim does not serve a state it cannot show.
        os.makedirs(os.path.join(err_file, "inside"))
        p = subprocess.run([SIM, "--data-dir", self.data], capture_output=True, timeout=30)
        self.assertEqual((p.returncode, p.stdout), (1, b""))
        self.assertEqual(p.stderr.decode(),
                         f"hotmendd-sim: cannot remove {err_file}: is a directory\n")


class ClientTests(Base):
    """The real client against the daemon."""

    def setUp(self):
        if not CLIENT:
            self.skipTest("the client program is not built")
        super().setUp()

    def client(self, *args, user=None, **kw):
        cmd = [CLIENT, *args]
        if user == "nobody":
            cmd = NOBODY + cmd
        return self.run_program(cmd, **kw)

    def need_root(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")

    def test_structured_status_is_passed_through(self):
        self.need_root()
        sim = self.start(machine(), clock=CLOCK)
        cases = [
            (["status"], False, "yaml", "2"),
            (["status", "--format", "yaml"], True, "yaml", "2"),
            (["status", "--format", "json"], False, "json", "2"),
            (["status", "--format", "json"], True, "json", "2"),
            (["status", "--verbose", "--format", "json"], False, "json", "3"),
            (["status", "--verbose"], False, "yaml", "3"),
            (["status", "--show-secrets", "--format", "yaml"], False, "yaml", "4"),
            (["status", "--verbose", "--show-secrets", "--format", "json"], True, "json", "4"),
        ]
        for args, terminal, fmt, verbosity in cases:
            with self.subTest(args=args, terminal=terminal):
                socket_path = sim.private if verbosity == "4" else sim.public
                status, want = ask(socket_path, "GET",
                                   f"/status?format={fmt}&verbosity={verbosity}")
                self.assertEqual(status, 200)
                r = self.client(*args, terminal=terminal)
                self.assertEqual((r.rc, r.err), (0, ""))
                self.assertEqual(r.out, want.decode())
                self.assertEqual(TOKEN in r.out, verbosity == "4")
                self.assertEqual(MACHINE_ID in r.out, verbosity == "4")
        self.assertIn(f"kernel: {KERNEL}\n", self.client("status").out)

    def test_report_on_a_terminal(self):
        self.need_root()
        self.start(machine(), clock=CLOCK)
        fixes = ("fixes:\n  * cve-2024-1234\n    first line\n    second line\n"
                 "  * cve-2024-5678\n    BX bug: 99\n")
        verbose = ("client version: 11.0.2\narchitecture: x86_64\ncpu model: Test CPU\n"
                   "boot time: a long while ago\n" + fixes)
        secrets = f"machine id: {MACHINE_ID}\nmachine token: {TOKEN}\n"
        cases = [
            (["status"], True, REPORT),
            (["status", "--summary", "extra", "words"], True, REPORT),
            (["status", "--format", "humane"], False, REPORT),
            (["status", "--verbose"], True, REPORT + verbose),
            (["status", "--show-secrets"], True, REPORT + secrets),
            (["status", "--show-secrets", "--verbose"], True, REPORT + secrets + verbose),
        ]
        for args, terminal, want in cases:
            with self.subTest(args=args, terminal=terminal):
                r = self.client(*args, terminal=terminal)
                self.assertEqual((r.rc, r.err), (0, ""))
                self.assertEqual(r.out, want)

    def test_default_command_and_help(self):
        sim = self.start(machine())
        r = self.client(terminal=True)
        self.assertEqual((r.rc, r.err), (0, ""))
        self.assertTrue(r.out.startswith("orvana-hotmend - Orvana hotmend client\n\nUSAGE:\n"),
                        r.out)
        r = self.client("--version")
        self.assertEqual(r.rc, 0)
        self.assertRegex(r.out, r"^orvana-hotmend version \S+\n$")
        for args in (["help"], ["-h"], ["--help"]):
            with self.subTest(args=args):
                r = self.client(*args)
                self.assertEqual((r.rc, r.err), (0, ""))
                self.assertIn("\nSTATUS:\n", r.out)
                self.assertIn("\nCONFIGURATION:\n", r.out)
        sim.stop()
        self.start(machine(enabled=False))
        r = self.client()
        self.assertEqual((r.rc, r.err), (0, ""))
        self.assertTrue(r.out.startswith("Welcome to Orvana Hotmend!\n\n"), r.out)
        self.assertIn("orvana-hotmend config tls-patch-download=true\n", r.out)

    def test_enable_and_disable(self):
        self.need_root()
        self.start(machine())
        for _ in range(2):
            r = self.client("disable", "ignored")
            self.assertEqual((r.rc, r.out, r.err),
                             (0, "This machine is no longer enabled for hotmending.\n", ""))
            saved = self.saved()
            self.assertEqual((saved["enabled"], saved["machine-token"]), (False, ""))
        self.assertTrue(self.client().out.startswith("Welcome to Orvana Hotmend!\n"))
        self.assertNotIn("Machine-Id", self.client("status", "--show-secrets",
                                                   "--format", "json").out)

        for args, err in [(["enable"], "token not provided\n"),
                          (["enable", "not a token"], "malformed auth-token: want up to 256 "
                           "letters, digits, \"-\", \"_\" or \".\"\n"),
                          (["enable", ""], "the auth-token is empty\n")]:
            with self.subTest(args=args):
                r = self.client(*args)
                self.assertEqual((r.rc, r.out, r.err), (1, "", err))
        self.assertFalse(self.saved()["enabled"])

        r = self.client("enable", "acct-token", "ignored")
        self.assertEqual((r.rc, r.out, r.err),
                         (0, "This machine is now enabled for hotmending.\n", ""))
        saved = self.saved()
        self.assertTrue(saved["enabled"])
        self.assertRegex(saved["machine-id"], r"^[0-9a-f]{32}$")
        self.assertNotEqual(saved["machine-token"], TOKEN)
        self.assertNotIn("acct-token", json.dumps(saved))
        shown = json.loads(self.client("status", "--show-secrets", "--format", "json").out)
        self.assertEqual((shown["Machine-Id"], shown["Machine-Token"]),
                         (saved["machine-id"], saved["machine-token"]))

    def test_disabled_machine_shows_as_detached_until_enabled(self):
        self.need_root()
        checked = machine()
        checked["status"]["Last-Check"] = "2024-05-01T10:00:00Z"
        checked["status"]["Status"].append(kernel(release="6.1.0-13-amd64"))
        checked["status"]["Status"][1]["Hotmend"].update(CheckState="check-failed",
                                                         CheckInfo="connection refused")
        sim = self.start(checked, clock=CLOCK)
        self.assertEqual(self.client("disable").rc, 0)
        for verbosity, socket_path in (("2", sim.public), ("3", sim.public), ("4", sim.private)):
            for fmt in ("json", "yaml"):
                with self.subTest(verbosity=verbosity, format=fmt):
                    status, body = ask(socket_path, "GET",
                                       f"/status?format={fmt}&verbosity={verbosity}")
                    self.assertEqual(status, 200, body)
                    self.assertNotIn(b"achine-", body)
                    self.assertNotIn(MACHINE_ID.encode(), body)
            shown = json.loads(ask(socket_path, "GET",
                                   f"/status?format=json&verbosity={verbosity}")[1])
            self.assertEqual(shown["Last-Check"], "2024-05-01T10:00:00Z")
            self.assertEqual([(k["Hotmend"]["CheckState"], k["Hotmend"].get("CheckInfo", ""))
                              for k in shown["Status"]], [("needs-check", "")] * 2)
        saved = self.saved()["status"]
        self.assertEqual([k["Hotmend"]["CheckState"] for k in saved["Status"]],
                         ["needs-check"] * 2)

        r = self.client("status", "--show-secrets", terminal=True)
        self.assertEqual((r.rc, r.err), (0, ""))
        self.assertIn("server check-in: needed\n", r.out)
        self.assertNotIn("machine id", r.out)
        self.assertNotIn("machine token", r.out)

        self.assertEqual(self.client("enable", "acct-token").rc, 0)
        shown = json.loads(self.client("status", "--show-secrets", "--format", "json").out)
        self.assertEqual(shown["Last-Check"], CLOCK)
        self.assertEqual([k["Hotmend"]["CheckState"] for k in shown["Status"]], ["checked"] * 2)
        self.assertRegex(shown["Machine-Id"], r"^[0-9a-f]{32}$")

    def test_refused_settings_leave_the_state_file_alone(self):
        self.need_root()
        self.start(machine())
        self.assertEqual(self.client("config", "log-level=info").rc, 0)  # written in our form
        with open(self.state_path, "rb") as f:
            before = f.read()
        interval = "a whole number of minutes, at least 60, or 0 or less for no automatic refresh"
        cases = [
            ("check-interval", "30", interval),
            ("check-interval", "1", interval),
            ("check-interval", "59", interval),
            ("dial-timeout", "1d", "a duration such as 12s, 5m or 1h (units s, m, h)"),
            ("dial-timeout", "500ms", "a duration such as 12s, 5m or 1h (units s, m, h)"),
            ("patch-delay", "1y", "a duration such as 0s, 12h, 1d or 2w (units s, m, h, d, w)"),
            ("log-level", "verbose", "one of debug, info, notice, warning, error"),
            ("cutoff-date", "30/04/2024",
             "an RFC 3339 date such as 2024-04-30 or 2024-04-30T00:00:00Z"),
            ("tls-patch-download", "yes", "true or false"),
        ]
        for name, value, rule in cases:
            with self.subTest(setting=name, value=value):
                r = self.client("config", "patch-delay=2d", f"{name}={value}")
                self.assertEqual((r.rc, r.out), (1, ""))
                self.assertEqual(r.err, f"invalid value \"{value}\" for {name}: want {rule}; "
                                        "nothing was changed\n")
                with open(self.state_path, "rb") as f:
                    self.assertEqual(f.read(), before)
        for value in ("0", "-5", "60"):
            with self.subTest(value=value):
                r = self.client("config", "--format", "json", f"check-interval={value}")
                self.assertEqual((r.rc, r.err), (0, ""))
                self.assertEqual(json.loads(r.out)["check-interval"], value)

    def test_proxy_passwords_only_for_root(self):
        self.need_root()
        proxies = {"http-proxy": "http://alice:s3cret@proxy.example:3128",
                   "https-proxy": "http://bob@[2001:db8::1]:3128"}
        sim = self.start(machine(settings=proxies))
        probe = self.client("--version", user="nobody")
        if probe.rc != 0:
            self.skipTest(f"the client cannot run as another user here: {probe.err.strip()}")
        masked = dict(proxies, **{"http-proxy": "http://alice:*****@proxy.example:3128"})
        for user, want in ((None, proxies), ("nobody", masked)):
            with self.subTest(user=user):
                r = self.client("config", "--format", "json", user=user)
                self.assertEqual((r.rc, r.err), (0, ""))
                shown = json.loads(r.out)
                self.assertEqual({k: shown[k] for k in proxies}, want)
                r = self.client("config", "http-proxy", user=user)
                self.assertEqual((r.rc, r.out, r.err),
                                 (0, f"http-proxy: {want['http-proxy']}\n"
                                  if user is None else f"http-proxy: \"{want['http-proxy']}\"\n",
                                  ""))
        self.assertEqual(self.saved()["settings"]["http-proxy"], proxies["http-proxy"])

    def test_refresh_applies_the_queue_in_turn(self):
        self.need_root()
        self.start(machine(queue=[hotmend_sim.queued_patch("64.0")], refresh_delay_ms=300))
        r = self.client("refresh")
        self.assertEqual((r.rc, r.err), (0, ""))
        self.assertEqual(r.out, "checking for patches\napplying patch version 64.0\n"
                                f"kernel: {KERNEL}\n"
                                "patch state: \u2713 all applicable hotmend kernel modules applied\n"
                                "patch version: 64.0\n")
        saved = self.saved()
        self.assertEqual(saved["queue"], [])
        self.assertEqual(saved["status"]["Status"][0]["Hotmend"]["Version"], "64.0")
        self.assertNotEqual(saved["status"]["Last-Check"], "0001-01-01T00:00:00Z")
        self.assertNotIn("a long while", self.client("status", terminal=True).out)

        r = self.client("refresh")
        self.assertEqual((r.rc, r.err), (0, ""))
        self.assertIn("checking for patches\nnothing to apply\n", r.out)

    def test_refresh_of_a_machine_not_enabled_is_refused(self):
        self.need_root()
        self.start(machine(enabled=False))
        r = self.client("refresh")
        self.assertEqual((r.rc, r.out, r.err),
                         (1, "", "cannot refresh: the machine is not enabled\n"))

    def test_config_show(self):
        sim = self.start(machine())
        _, everything = ask(sim.public, "GET", "/config?format=yaml&key=")
        cases = [
            (["config"], 0, everything.decode(), ""),
            (["config", ""], 0, everything.decode(), ""),
            (["config", "dial-timeout"], 0, "dial-timeout: 12s\n", ""),
            (["config", "--format", "json", "log-level"], 0,
             '{\n  "log-level": "warning"\n}\n', ""),
            (["config", "colour"], 1, "", "unknown setting \"colour\"\n"),
            (["config", "--format", "humane"], 1, "", "unrecognized format \"humane\"\n"),
        ]
        for args, rc, out, err in cases:
            with self.subTest(args=args):
                r = self.client(*args)
                self.assertEqual((r.rc, r.out, r.err), (rc, out, err))
        self.assertIn("remote-server: https://hotmend.orvana.example\n", everything.decode())
        r = self.client("config", "--format", "json")
        self.assertEqual(json.loads(r.out), DEFAULT_SETTINGS)

    def test_config_change(self):
        self.need_root()
        sim = self.start(machine())
        r = self.client("config", "patch-delay=1d", "check-interval=90", "bogus")
        _, everything = ask(sim.public, "GET", "/config?format=yaml&key=")
        self.assertEqual((r.rc, r.out), (0, everything.decode()))
        self.assertEqual(r.err, "invalid config \"bogus\" ignored (missing value)\n")
        self.assertIn("check-interval: \"90\"\n", r.out)
        self.assertIn("patch-delay: 1d\n", r.out)
        self.assertEqual(self.saved()["settings"]["patch-delay"], "1d")

        r = self.client("config", "log-level=error", "dial-timeout=forever")
        self.assertEqual((r.rc, r.out), (1, ""))
        self.assertIn("dial-timeout", r.err)
        self.assertEqual(self.saved()["settings"]["log-level"], "warning")

        r = self.client("config", "--format", "json", "ca-certs=@stdin", stdin=PEM)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(json.loads(r.out)["ca-certs"], PEM)
        self.assertEqual(self.saved()["settings"]["ca-certs"], PEM)
        r = self.client("config", "ca-certs")
        self.assertEqual(r.out, "ca-certs: |\n" + "".join(
            "  " + line + "\n" for line in PEM.splitlines()))

        r = self.client("config", "patch-delay=", "--format", "json")
        self.assertEqual((r.rc, json.loads(r.out)["patch-delay"]), (0, "0s"))

    def test_config_refused_before_sending_leaves_the_state_file_alone(self):
        # The daemon's settings are texts: no bad byte may reach it, and an endless standard
        # input must end with an error, not with the machine's memory.
        self.need_root()
        self.start(machine())
        with open(self.state_path, "rb") as f:
            before = f.read()
        zero = open("/dev/zero", "rb")
        self.addCleanup(zero.close)
        cases = [
            ("a bad byte in an argument", ["http-proxy=http://p\xff:3128", "log-level=error"],
             None, 'invalid config "http-proxy=http://p\\xff:3128": not valid UTF-8 at byte 19\n'),
            ("a binary file on standard input", ["log-level=error", "ca-certs=@stdin"],
             b"PEM\x00\x80\x81", 'invalid config "ca-certs=@stdin": not valid UTF-8 at byte 4\n'),
            ("an endless standard input", ["ca-certs=@stdin", "log-level=error"], zero,
             'invalid config "ca-certs=@stdin": standard input holds more than 16 MiB\n'),
        ]
        for name, args, stdin, err in cases:
            with self.subTest(name):
                argv = [CLIENT, "config"] + [a.encode("latin-1") for a in args]
                p = subprocess.run(argv, input=stdin if isinstance(stdin, bytes) else None,
                                   stdin=None if isinstance(stdin, bytes) else
                                   (stdin or subprocess.DEVNULL),
                                   capture_output=True, env=self.env(), timeout=60)
                self.assertEqual((p.returncode, p.stdout, p.stderr.decode()), (1, b"", err))
                with open(self.state_path, "rb") as f:
                    self.assertEqual(f.read(), before, "the settings changed")

    def test_kernel_upgrade_required(self):
        applied_line = ("*** Hotmend has fixed vulnerabilities in the running kernel. System "
                        "restart recommended on the closest maintenance window ***"
                        if os.path.exists("/var/run/reboot-required") else
                        "*** Hotmend has fixed vulnerabilities in the running kernel. If there "
                        "is a new kernel available, upgrade and reboot ***")
        cases = [
            ("applied", [kernel()], 1, applied_line, "Kernel upgrade recommended.\n"),
            ("end of life", [kernel(supported="kernel-end-of-life")], 0,
             "*** Kernel/Distro upgrade required. Kernel series is no longer supported ***", ""),
            ("coverage ended", [kernel(supported="kernel-upgrade-required")], 0,
             f"*** Kernel upgrade required. Kernel {KERNEL} Hotmend coverage has ended ***", ""),
            ("unpatchable", [kernel(state="kernel-upgrade-required")], 0,
             "*** Kernel upgrade required: sudo apt update && sudo apt upgrade && sudo reboot ***",
             ""),
            ("nothing to do", [kernel(state="nothing-to-apply", version="")], 2, "", ""),
            ("two kernels", [kernel(), kernel()], 1, "", "status contains 2 kernel entries\n"),
            ("no kernel", [], 1, "", "status contains 0 kernel entries\n"),
        ]
        for name, kernels, rc, out, err in cases:
            with self.subTest(case=name):
                sim = self.start(machine(kernels=kernels))
                r = self.client("kernel-upgrade-required", "ignored")
                self.assertEqual((r.rc, r.out, r.err), (rc, out, err))
                sim.stop()

    def test_failed_state_is_reported_by_every_command(self):
        self.start(machine(), fail="disk on fire")
        for args, name in [([], "orvana-hotmend"), (["status"], "status"),
                           (["status", "--show-secrets"], "status"), (["enable", "t"], "enable"),
                           (["disable"], "disable"), (["refresh"], "refresh"),
                           (["config"], "config"),
                           (["kernel-upgrade-required"], "kernel-upgrade-required")]:
            with self.subTest(args=args):
                r = self.client(*args)
                self.assertEqual((r.rc, r.out), (1, ""))
                self.assertEqual(r.err, f"error executing {name}: hotmendd error: disk on fire\n")
        # The error file is read before the root test.
        if os.geteuid() == 0 and self.client("--version", user="nobody").rc == 0:
            for args, name in [(["status", "--show-secrets"], "status"), (["refresh"], "refresh")]:
                r = self.client(*args, user="nobody")
                self.assertEqual(r.err, f"error executing {name}: hotmendd error: disk on fire\n")

    def test_unreadable_state_file_fails_and_is_kept(self):
        broken = '{"enabled": tru'
        sim = self.start(state_text=broken)
        r = self.client("status")
        self.assertEqual((r.rc, r.out), (1, ""))
        self.assertTrue(r.err.startswith(
            f"error executing status: hotmendd error: cannot decode state file {self.state_path}"),
            r.err)
        status, _ = ask(sim.private, "PUT", "/config?format=yaml", b'{"log-level": "error"}')
        self.assertEqual(status, 503)
        with open(self.state_path) as f:
            self.assertEqual(f.read(), broken)
        sim.stop()
        self.start(machine())
        self.assertEqual(self.client("status").rc, 0)

    def test_daemon_down(self):
        r = self.client("status", "--format", "json")
        self.assertEqual((r.rc, r.out), (1, ""))
        self.assertTrue(r.err.startswith("connection to the daemon failed: "), r.err)
        self.assertIn(os.path.join(self.data, "hotmendd.sock"), r.err)
        self.assertNotIn("verbosity", r.err)

        # A daemon that starts while the client is retrying is reached.
        late = subprocess.Popen([CLIENT, "status", "--format", "json"], env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: late.poll() is None and late.kill())
        time.sleep(0.5)
        sim = self.start(machine(), clock=CLOCK)
        out, err = late.communicate(timeout=30)
        self.assertEqual((late.returncode, err), (0, b""))
        self.assertEqual(out, ask(sim.public, "GET", "/status?format=json&verbosity=2")[1])

    def test_other_users_are_refused(self):
        self.need_root()
        sim = self.start(machine())
        probe = self.client("--version", user="nobody")
        if probe.rc != 0:
            self.skipTest(f"the client cannot run as another user here: {probe.err.strip()}")
        r = self.client("status", "--format", "json", user="nobody")
        self.assertEqual((r.rc, r.err), (0, ""))
        for args in (["status", "--show-secrets"], ["enable", "tok"], ["disable"], ["refresh"],
                     ["config", "log-level=error"]):
            with self.subTest(args=args):
                r = self.client(*args, user="nobody")
                self.assertEqual((r.rc, r.out, r.err), (1, "", "please re-run using sudo\n"))

        # The daemon is the wall: the private socket refuses another user by its mode, and by
        # the peer's credentials once the mode is widened.
        script = (
            "import socket, sys\n"
            "s = socket.socket(socket.AF_UNIX)\n"
            "try:\n"
            "    s.connect(sys.argv[1])\n"
            "except PermissionError:\n"
            "    print('permission denied'); sys.exit(0)\n"
            "s.sendall(sys.argv[2].encode())\n"
            "out = b''\n"
            "while True:\n"
            "    b = s.recv(4096)\n"
            "    if not b: break\n"
            "    out += b\n"
            "print(out.decode())\n")
        put = ("PUT /config?format=yaml HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
               "Content-Length: 22\r\n\r\n{\"log-level\": \"error\"}")
        as_nobody = NOBODY + [sys.executable, "-c", script, sim.private, put]
        r = self.run_program(as_nobody)
        self.assertEqual(r.out, "permission denied\n", r)
        os.chmod(sim.private, 0o666)
        r = self.run_program(as_nobody)
        self.assertTrue(r.out.startswith("HTTP/1.1 403 "), r)
        self.assertIn("permission denied: the private socket serves only root", r.out)
        self.assertEqual(self.client("config", "log-level").out, "log-level: warning\n")


def main():
    global SIM, CLIENT, FIXTURES
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--client")
    parser.add_argument("--fixtures")
    args, rest = parser.parse_known_args()
    SIM, CLIENT, FIXTURES = args.sim, args.client, args.fixtures
    hotmend_sim.PROGRAM = SIM
    if rest and rest[0] == "--":
        rest = rest[1:]
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
