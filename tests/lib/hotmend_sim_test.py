#!/usr/bin/env python3
"""Tests of the suites' shared runner of hotmendd-sim and its state files, against the real sim:
what each kind of state file makes the daemon serve, many sims at once with one stopped on
purpose, and that every process started is reaped, whatever happens.

  hotmend_sim_test.py --sim PATH [-- unittest arguments]
"""

import argparse
import gc
import json
import os
import shutil
import signal
import socket
import sys
import tempfile
import unittest
import warnings

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hotmend_sim  # noqa: E402


def get(socket_path, target):
    """One HTTP/1.1 GET over a Unix socket: (status, body), read to the closed connection."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(30)
        s.connect(socket_path)
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), body


def served_record(sim):
    status, body = get(sim.private, "/status?format=json&verbosity=4")
    assert status == 200, body
    return json.loads(body)


def reaped(pid):
    """True when no process (not even a zombie) of this pid is left."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="hotmend-lib-")
        self.addCleanup(shutil.rmtree, self.tmp, True)


class StateKinds(Base):
    def test_each_kind_is_served_as_built(self):
        # (kind, state, the running kernel's (State, Supported), enabled, queue length)
        rows = [
            ("attached", hotmend_sim.attached(), ("applied", "supported"), True, 0),
            ("detached", hotmend_sim.detached(), ("applied", "supported"), False, 0),
            ("failed patch", hotmend_sim.failed_patch(), ("apply-failed", "supported"), True, 0),
            ("certificate error", hotmend_sim.failed_patch("certificate-error"),
             ("certificate-error", "supported"), True, 0),
            ("restart: patch", hotmend_sim.restart_needed(),
             ("kernel-upgrade-required", "supported"), True, 0),
            ("restart: coverage", hotmend_sim.restart_needed("coverage"),
             ("applied", "kernel-upgrade-required"), True, 0),
            ("restart: end of life", hotmend_sim.restart_needed("end-of-life"),
             ("applied", "kernel-end-of-life"), True, 0),
            ("refresh pending", hotmend_sim.refresh_pending("64.0"), ("applied", "supported"),
             True, 1),
        ]
        for name, state, (patch, support), enabled, queued in rows:
            with self.subTest(name):
                folder = os.path.join(self.tmp, name.replace(" ", "-").replace(":", ""))
                os.mkdir(folder)
                with hotmend_sim.serve(folder, state) as sim:
                    record = served_record(sim)
                    kernel = record["Status"][0]
                    self.assertEqual((kernel["Hotmend"]["State"], kernel["Supported"]),
                                     (patch, support))
                    self.assertEqual(get(sim.public, "/enable"),
                                     (200, b"true" if enabled else b"false"))
                saved = hotmend_sim.read_state(os.path.join(folder, "state.json"))
                self.assertEqual(len(saved["queue"]), queued)
                self.assertEqual(saved["machine-id"] != "", enabled)

    def test_settings_reach_the_daemon(self):
        state = hotmend_sim.with_settings({"patch-delay": "1d", "log-level": "error"})
        with hotmend_sim.serve(self.tmp, state) as sim:
            self.assertEqual(get(sim.public, "/config?format=yaml&key=patch-delay"),
                             (200, b"patch-delay: 1d\n"))

    def test_a_fixed_clock_serves_the_record_as_written(self):
        with hotmend_sim.serve(self.tmp, hotmend_sim.sample(), clock=hotmend_sim.CLOCK) as sim:
            record = served_record(sim)
        self.assertEqual(record["Uptime"], "3661")
        self.assertEqual(record["Boot-Time"], hotmend_sim.BOOT_TIME)

    def test_wrong_arguments_are_refused(self):
        for call in (lambda: hotmend_sim.restart_needed("reboot"),
                     lambda: hotmend_sim.failed_patch(kernels=[])):
            with self.assertRaises((ValueError, TypeError)):
                call()


class Runner(Base):
    def test_a_fleet_starts_together_and_is_reaped(self):
        states = [hotmend_sim.attached(hostname=f"m{i}") if i % 3 else hotmend_sim.detached()
                  for i in range(22)]
        fleet = hotmend_sim.Fleet(self.tmp, states)
        self.addCleanup(fleet.close)
        self.assertEqual(len(fleet), 22)
        folders = {m.data_dir for m in fleet} | {m.common_dir for m in fleet}
        self.assertEqual(len(folders), 44, "every member has folders of its own")
        self.assertEqual(len({m.sim.pid for m in fleet}), 22)
        for i, m in enumerate(fleet):
            self.assertTrue(m.sim.running)
            self.assertEqual(m.env()["QUIB_DATA"], m.data_dir)
            self.assertEqual(m.env()["QUIB_COMMON"], m.common_dir)
            self.assertEqual(served_record(m.sim)["Hostname"], f"m{i}" if i % 3 else "sim")

        stopped = fleet[5]
        self.assertEqual(stopped.sim.stop(), 0)
        self.assertTrue(reaped(stopped.sim.pid))
        self.assertFalse(os.path.exists(stopped.sim.public), "its sockets are gone")
        self.assertEqual(stopped.sim.stop(), 0, "a second stop gives the same status")
        for m in fleet:
            if m is not stopped:
                self.assertEqual(get(m.sim.public, "/enable")[0], 200)

        fleet.close()
        for m in fleet:
            self.assertTrue(reaped(m.sim.pid), m.folder)
            self.assertFalse(m.sim.running)

    def test_stop_reaps_whatever_the_signal(self):
        for sig, status in ((signal.SIGTERM, 0), (signal.SIGINT, 0),
                            (signal.SIGKILL, -signal.SIGKILL)):
            with self.subTest(signal=sig):
                sim = hotmend_sim.Sim(os.path.join(self.tmp, "data"))
                self.assertEqual(sim.close() if sig == signal.SIGTERM else sim.stop(sig), status)
                self.assertTrue(reaped(sim.pid))
                sim.close()

    def test_a_sim_that_cannot_start_is_reported_and_reaped(self):
        blocker = os.path.join(self.tmp, "file")
        with open(blocker, "w"):
            pass
        cases = [
            ("data folder under a file", [os.path.join(blocker, "data")], {}),
            ("an option it does not know", [os.path.join(self.tmp, "d")],
             {"extra": ["--colour"]}),
            ("a clock it cannot read", [os.path.join(self.tmp, "d")], {"clock": "noon"}),
        ]
        for name, args, kw in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(AssertionError, "did not start") as caught:
                    hotmend_sim.Sim(*args, **kw)
                self.assertIn("hotmendd-sim:", str(caught.exception), "the log is shown")

    def test_a_program_that_cannot_run_leaves_no_file_open(self):
        program = os.path.join(self.tmp, "not-a-program")
        with open(program, "w") as f:
            f.write("plain text\n")
        os.chmod(program, 0o644)
        before = sorted(os.listdir("/proc/self/fd"))
        # A file left open is closed only when the collector finds it, with a warning.
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter("always", ResourceWarning)
            with self.assertRaises(PermissionError):
                hotmend_sim.Sim(os.path.join(self.tmp, "data"), program=program,
                                log=os.path.join(self.tmp, "sim.log"))
            gc.collect()
        self.assertEqual([str(w.message) for w in warned], [])
        self.assertEqual(sorted(os.listdir("/proc/self/fd")), before)

    def test_the_log_holds_this_run_only(self):
        folder = os.path.join(self.tmp, "m")
        os.makedirs(folder)
        with hotmend_sim.serve(folder, "not json") as sim:
            first = sim.logtext()
        self.assertIn(b"hotmendd-sim: cannot decode state file", first)
        with hotmend_sim.serve(folder, hotmend_sim.attached()) as sim:
            self.assertEqual(sim.logtext(), b"", "the earlier run's lines are not this run's")
        with open(os.path.join(folder, "sim.log"), "rb") as f:
            self.assertEqual(f.read(), first, "the kept log keeps them")

    def test_output_and_log_are_read_whole(self):
        # A stand-in that prints far more than a MiB to each after its "listening" line and ends.
        program = os.path.join(self.tmp, "chatty")
        with open(program, "w") as f:
            f.write("#!/bin/sh\nprintf 'listening on %s\\n' \"$2\"\n"
                    "head -c 3000000 /dev/zero | tr '\\0' o\n"
                    "head -c 3000000 /dev/zero | tr '\\0' l >&2\n")
        os.chmod(program, 0o755)
        with hotmend_sim.Sim(os.path.join(self.tmp, "data"), program=program) as sim:
            self.assertEqual(sim.proc.wait(30), 0)
            self.assertTrue(sim.out == b"o" * 3000000, f"{len(sim.out)} bytes printed")
            self.assertTrue(sim.logtext() == b"l" * 3000000, f"{len(sim.logtext())} bytes logged")

    def test_a_fleet_with_a_member_that_fails_stops_the_others(self):
        # Member 1's data folder is taken by a file: it cannot start.
        os.makedirs(os.path.join(self.tmp, "sim-1"))
        with open(os.path.join(self.tmp, "sim-1", "data"), "w"):
            pass
        with self.assertRaisesRegex(AssertionError, "did not start"):
            hotmend_sim.Fleet(self.tmp, [hotmend_sim.attached()] * 3)
        with self.assertRaises(ChildProcessError, msg="no child is left, running or not reaped"):
            os.waitpid(-1, os.WNOHANG)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args()
    hotmend_sim.PROGRAM = args.sim
    unittest.main(argv=[sys.argv[0]] + args.rest, verbosity=2)


if __name__ == "__main__":
    main()
