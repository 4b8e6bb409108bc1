"""Load: client and monitor runs against hotmendd-sim in a row and 50 at a time, mixing status,
config changes, refresh and orvana-hotmend-monitor's check and metrics. No run fails; the state
file parses after every run; settings end with the last value written (in a row) or the value of
some completed change (at once); the daemon's open files and memory do not grow.
HOTMEND_LOAD_RUNS sets the runs of each phase (default 2000)."""

import concurrent.futures
import json
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "faults"))
from harness import CLIENT, SIM, DataDir, Sim, is_root, run  # noqa: E402

MONITOR = os.environ.get("HOTMEND_MONITOR", "")

RUNS = int(os.environ.get("HOTMEND_LOAD_RUNS", "2000"))
AT_ONCE = 50
LEVELS = ["debug", "info", "notice", "warning", "error"]
# Each setting with a way to make the i-th distinct valid value.
SETTINGS = {
    "dial-timeout": lambda i: f"{i + 1}s",
    "check-interval": lambda i: str(60 + i),
    "patch-delay": lambda i: f"{i}m",
    "http-proxy": lambda i: f"http://proxy-{i}.example:3128",
    "log-level": lambda i: LEVELS[i % len(LEVELS)],
}
KEYS = list(SETTINGS)


def daemon_usage(pid):
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    return fds, rss  # rss in KiB


def metrics_ok(out):
    """The exposition of an answering daemon with an enabled machine: every sample line reads as
    name, optional labels and a number, and up and enabled are 1."""
    values = {}
    for line in out.decode().splitlines():
        if not line or line.startswith("#"):
            continue
        name, _, value = line.rpartition(" ")
        float(value)  # raises on a malformed line
        values[name] = value
    return values.get("orvana_hotmend_up") == "1" and values.get("orvana_hotmend_enabled") == "1"


@unittest.skipUnless(CLIENT and SIM and MONITOR and is_root(), "needs all three programs and root")
class Load(unittest.TestCase):
    def setUp(self):
        self.data = DataDir()
        self.state_dir = tempfile.mkdtemp(prefix="hotmend-load-")
        self.state = os.path.join(self.state_dir, "state.json")
        self.sim = Sim(self.data.path, self.state)
        self.env = self.data.env()
        self.lock = threading.Lock()
        self.failures = []
        # The state file is written at the first change.
        rc, _, err = run([CLIENT, "config", "log-level=info"], self.env)
        self.assertEqual((rc, err), (0, b""))

    def tearDown(self):
        self.sim.close()
        self.data.cleanup()
        shutil.rmtree(self.state_dir, ignore_errors=True)

    def settings(self):
        with open(self.state) as f:
            return json.load(f)["settings"]  # fails the test when the file does not parse

    def one_run(self, i, serial):
        """Run i of a phase; returns (key, value) of a completed change, or None."""
        kind = i % 5
        change = None
        program = CLIENT
        if kind == 0:
            args = ["status", "--format", "json"]
        elif kind == 1:
            key = KEYS[(i // 5) % len(KEYS)]
            change = (key, SETTINGS[key](i))
            args = ["config", "--format", "json", f"{key}={change[1]}"]
        elif kind == 2:
            args = ["refresh"]
        else:
            program = MONITOR
            args = ["check"] if kind == 3 else ["metrics"]
        rc, out, err = run([program] + args, self.env)
        ok = rc == 0 and err == b"" and out != b""
        if ok and kind == 0:
            json.loads(out)
        if ok and kind == 3:
            # The sample machine is enabled, patched, supported and refreshed all along.
            ok = out.startswith(b"HOTMEND OK - ") and out.count(b"\n") >= 1
        if ok and kind == 4:
            ok = metrics_ok(out)
        if ok and kind == 1 and serial:
            ok = self.settings()[change[0]] == change[1]
        else:
            self.settings()
        if not ok:
            with self.lock:
                self.failures.append((args, rc, out[:200], err[:200]))
            return None
        return change

    def test_runs_in_a_row_and_at_once(self):
        pid = self.sim.proc.pid
        # Warm up both ways so that the daemon's lasting allocations are made.
        for i in range(60):
            self.one_run(i, True)
        with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
            list(pool.map(lambda i: self.one_run(i, False), range(3 * AT_ONCE)))
        base_fds, base_rss = daemon_usage(pid)

        start = time.monotonic()
        last = {}
        for i in range(RUNS):
            change = self.one_run(i, True)
            if change:
                last[change[0]] = change[1]
        serial_time = time.monotonic() - start
        self.assertEqual(self.failures, [])
        final = self.settings()
        for key, value in last.items():
            self.assertEqual(final[key], value, key)
        serial_fds, serial_rss = daemon_usage(pid)

        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
            changes = [c for c in pool.map(lambda i: self.one_run(RUNS + i, False), range(RUNS))
                       if c]
        concurrent_time = time.monotonic() - start
        self.assertEqual(self.failures, [])
        written = {}
        for key, value in changes:
            written.setdefault(key, set()).add(value)
        final = self.settings()
        for key, values in written.items():
            self.assertIn(final[key], values, key)
        end_fds, end_rss = daemon_usage(pid)

        print(f"\nload: {RUNS} runs in a row in {serial_time:.1f}s "
              f"({RUNS / serial_time:.0f}/s), {RUNS} runs {AT_ONCE} at a time in "
              f"{concurrent_time:.1f}s ({RUNS / concurrent_time:.0f}/s); daemon fds "
              f"{base_fds}/{serial_fds}/{end_fds}, RSS KiB {base_rss}/{serial_rss}/{end_rss} "
              f"(after warm-up/in a row/at once)", flush=True)
        self.assertEqual(self.sim.proc.poll(), None, "the daemon is still serving")
        self.assertLessEqual(end_fds, base_fds, "the daemon leaks file descriptors")
        self.assertLessEqual(serial_fds, base_fds, "the daemon leaks file descriptors")
        # Allocator slack aside, memory must not grow with the number of runs. A sanitizer build
        # holds freed memory in quarantine on purpose, so its resident size says nothing here.
        if not os.environ.get("HOTMEND_SANITIZED"):
            self.assertLess(end_rss - base_rss, 16 * 1024, "the daemon's memory grows")


if __name__ == "__main__":
    unittest.main(verbosity=2)
