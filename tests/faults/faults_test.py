"""The client against a daemon that misbehaves on purpose, and with its own streams and arguments
in bad shape: each case ends with the right text and exit status, never a crash or a hang, and
nothing on standard output when it fails."""

import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import threading
import time
import unittest

from harness import (CLIENT, MONITOR, REPO, RUN_TIMEOUT, SIM, DataDir, ScriptedServer, Sim,
                     answer, as_nobody, is_root, run, run_peak)

CONN_FAILED = 'connection to the daemon failed: GET "http://127.0.0.1/status": '
TYPICAL = os.path.join(REPO, "src/status/testdata/typical/input.json")


def typical_status():
    with open(TYPICAL, "rb") as f:
        return f.read()


def send_then_close(data):
    def script(conn, req):
        conn.sendall(data)
    return script


def reply(status, body):
    return send_then_close(answer(status, body))


class FaultCase(unittest.TestCase):
    def setUp(self):
        self.data = DataDir()
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        self.data.cleanup()

    def serve(self, script, public=True, listen=True):
        s = ScriptedServer(self.data.pub if public else self.data.priv, script, listen=listen)
        self.servers.append(s)
        return s

    def client(self, *args, **kw):
        return run([CLIENT] + list(args), self.data.env(), **kw)

    def assertFails(self, result, stderr_start, status=1):
        rc, out, err = result
        self.assertEqual(rc, status, err)
        self.assertEqual(out, b"", "standard output must stay empty on failure")
        self.assertTrue(err.startswith(stderr_start), f"{err[:300]!r} should start {stderr_start!r}")
        self.assertTrue(err.endswith(b"\n"), err[-100:])
        return err


class DaemonMisbehaves(FaultCase):
    def test_answer_cut_short_or_not_http(self):
        chunked_head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        cases = [
            ("closed before answering", lambda c, r: None, CONN_FAILED.encode()),
            ("closed in the head", send_then_close(b"HTTP/1.1 200 OK\r\nContent-Le"),
             CONN_FAILED.encode()),
            ("garbage instead of HTTP", send_then_close(b"SSH-2.0-x\r\n\x00\xff\xfe\r\n\r\n"),
             CONN_FAILED.encode()),
            ("a status line without a code", send_then_close(b"HTTP/1.1 OK\r\n\r\n"),
             CONN_FAILED.encode()),
            ("closed in the body", send_then_close(
                b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"Client-Version\""),
             b"couldn't read body from result: "),
            ("closed in a chunked body", send_then_close(chunked_head + b"a\r\n0123456789\r\n"),
             b"couldn't read body from result: "),
            ("a broken chunk size", send_then_close(chunked_head + b"zz\r\n0123\r\n"),
             b"couldn't read body from result: "),
        ]
        for name, script, expected in cases:
            with self.subTest(name):
                server = self.serve(script)
                err = self.assertFails(self.client("status", "--format", "json"), expected)
                self.assertNotIn(b"verbosity", err, "the query must not appear in messages")
                self.assertEqual(len(server.requests), 1, "one request, not retried")
                server.stop()
                self.servers.remove(server)

    def test_refusal_cut_in_its_body(self):
        # The message is the body as far as it arrived.
        self.serve(send_then_close(b"HTTP/1.1 500 X\r\nContent-Length: 100\r\n\r\n  half a message"))
        rc, out, err = self.client("status", "--format", "json")
        self.assertEqual((rc, out, err), (1, b"", b"half a message\n"))

    def test_answer_of_50_mb_passes_through(self):
        body = (b'{"Hostname": "' + b"x" * (50 << 20) + b'"}')
        self.serve(reply(200, body))
        with open(os.path.join(self.data.path, "out"), "w+b") as out:
            rc, _, err = self.client("status", "--format", "json", stdout=out)
            self.assertEqual((rc, err), (0, b""))
            out.seek(0)
            got = hashlib.sha256(out.read()).hexdigest()
        self.assertEqual(got, hashlib.sha256(body).hexdigest())

    def test_record_of_50_mb_is_reported(self):
        record = json.loads(typical_status())
        package = record["Fixed-CVEs"]["Kernel-Package-Fixes"][0]
        package["Fixed-CVEs"] = [{"ID": f"CVE-2024-{i:07d}", "Published": "2024-01-01",
                                  "RelatedTKAs": ["TKA-%d" % i]} for i in range(660000)]
        body = json.dumps(record).encode()
        self.assertGreater(len(body), 50 << 20)
        self.serve(reply(200, body))
        rc, out, err = self.client("status", "--format", "humane")
        self.assertEqual((rc, err), (0, b""))
        self.assertIn(b"kernel:", out)

    def test_bad_json_for_the_report(self):
        valid = json.loads(typical_status())
        valid["Hostname"] = "PLACEHOLDER"
        invalid_utf8 = json.dumps(valid).encode().replace(b"PLACEHOLDER", b"host-\xff\xfe-\xc3")
        deep_unknown = b'{"Unknown": ' + b"[" * 5000 + b"]" * 5000 + b"}"
        cases = [
            ("deeply nested arrays", b"[" * 200000, False),
            ("deeply nested objects", b'{"a":' * 200000, False),
            ("deep nesting under a known key", b'{"Status":' + b"[" * 100000, False),
            ("not JSON", b"<html>oops</html>", False),
            ("empty answer", b"", False),
            ("a JSON text that is not an object", b'"status"', False),
            ("a wrong type", b'{"Status": "none"}', False),
            ("invalid UTF-8 inside texts", invalid_utf8, True),
            ("deep nesting under an unknown key", deep_unknown, True),
        ]
        for name, body, ok in cases:
            with self.subTest(name):
                server = self.serve(reply(200, body))
                rc, out, err = self.client("status", "--format", "humane")
                if ok:
                    self.assertEqual((rc, err), (0, b""))
                    out.decode("utf-8")  # the report is valid UTF-8
                else:
                    self.assertEqual(rc, 1)
                    self.assertEqual(out, b"")
                    self.assertTrue(len(err) > 1 and err.endswith(b"\n"), err)
                rc, out, err = self.client("kernel-upgrade-required")
                self.assertIn(rc, (0, 1, 2) if ok else (1,), err)
                if not ok:
                    self.assertEqual(out, b"")
                server.stop()
                self.servers.remove(server)
        # The repaired texts show as U+FFFD.
        self.serve(reply(200, invalid_utf8))
        rc, out, _ = self.client("status", "--format", "humane", "--verbose")
        self.assertEqual(rc, 0)

    @unittest.skipUnless(is_root(), "refresh needs root")
    def test_bad_refresh_answers(self):
        doc = typical_status()
        cases = [
            ("no separator", doc),
            ("garbage", b"\x00\x01garbage"),
            ("empty", b""),
            ("separator only", b"---"),
            ("second document broken", doc + b"\n---\n{"),
            ("deep nesting after the separator", doc + b"---" + b"[" * 200000),
        ]
        for name, body in cases:
            with self.subTest(name):
                server = self.serve(reply(200, body), public=False)
                rc, out, err = self.client("refresh")
                self.assertEqual((rc, out), (1, b""), err)
                self.assertTrue(len(err) > 1 and err.endswith(b"\n"))
                self.assertEqual([r.method for r in server.requests], ["POST"])
                server.stop()
                self.servers.remove(server)

    def test_slow_daemon_is_waited_for(self):
        def slow(conn, req):
            time.sleep(3)
            conn.sendall(answer(200, b"late but fine"))
        self.serve(slow)
        rc, out, err = self.client("status", "--format", "json")
        self.assertEqual((rc, out, err), (0, b"late but fine", b""))

    def test_socket_without_listener(self):
        # The socket file exists, nobody accepts: every attempt is refused and the dial loop gives
        # up with the last failure.
        self.serve(lambda c, r: None, listen=False)
        err = self.assertFails(self.client("status", "--format", "json"), CONN_FAILED.encode())
        self.assertIn(self.data.pub.encode(), err)
        self.assertIn(b"connection refused", err)

    def test_socket_that_starts_listening_late(self):
        server = self.serve(reply(200, b"{}"), listen=False)
        timer = threading.Timer(1.0, server.start)
        timer.start()
        try:
            rc, out, err = self.client("status", "--format", "json")
        finally:
            timer.join()
        self.assertEqual((rc, out, err), (0, b"{}", b""))


MiB = 1 << 20
LIMIT = 256 * MiB
# What one process may hold while it reads and refuses an answer past the limit. A sanitizer
# build keeps up to 256 MiB of freed memory in quarantine and adds its shadow (about 610 MiB in
# all, measured), so there only boundedness is shown.
PEAK_BOUND = (1024 if os.environ.get("HOTMEND_SANITIZED") else 320) * MiB


def endless(head, framing):
    """Sends head, then body bytes until the reader goes away: chunks of 1 MiB, or raw bytes for
    an answer that only the close would end."""
    block = b"x" * MiB
    piece = b"%x\r\n" % MiB + block + b"\r\n" if framing == "chunked" else block

    def script(conn, req):
        conn.sendall(head)
        while True:
            conn.sendall(piece)
    return script


def exactly(head, framing, size):
    """Sends head, then a body of size bytes in pieces of 1 MiB, framed as said, then closes."""
    block = b"x" * MiB

    def script(conn, req):
        conn.sendall(head)
        for _ in range(size // MiB):
            conn.sendall(b"%x\r\n" % MiB + block + b"\r\n" if framing == "chunked" else block)
        if framing == "chunked":
            conn.sendall(b"0\r\n\r\n")
    return script


class AnswerLimit(FaultCase):
    """No answer may hold more than 256 MiB: a daemon with a fault, or a process that took its
    socket, must not take the machine's memory through every client and monitoring run."""

    CASES = [
        ("endless chunked answer",
         b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "chunked"),
        ("endless answer ended only by the close", b"HTTP/1.1 200 OK\r\n\r\n", "close"),
        ("a length declared one byte past the limit",
         b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (LIMIT + 1), "close"),
        ("a refusal past the limit",
         b"HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n",
         "chunked"),
        ("a refusal declaring a length past the limit",
         b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\n\r\n" % (LIMIT + 1), "close"),
    ]

    def too_large(self):
        return ("couldn't read body from result: read unix %s: answer larger than 256 MiB\n"
                % self.data.pub).encode()

    def run_once(self, head, framing, cmd):
        server = self.serve(endless(head, framing))
        try:
            return run_peak(cmd, self.data.env())
        finally:
            server.stop()
            self.servers.remove(server)

    def assertBounded(self, peak):
        self.assertLessEqual(peak, PEAK_BOUND, f"peak resident size {peak / MiB:.0f} MiB")

    def test_client_stops_at_the_limit(self):
        for name, head, framing in self.CASES:
            with self.subTest(name):
                rc, out, err, peak = self.run_once(head, framing,
                                                   [CLIENT, "status", "--format", "json"])
                self.assertEqual((rc, out, err), (1, b"", self.too_large()))
                self.assertBounded(peak)

    # A refusal that reaches the limit without passing it: its message is the body's first
    # 4096 bytes and the count of the rest, so that printing it costs nothing more.
    REFUSALS = [
        ("framed by the close", b"HTTP/1.1 500 Internal Server Error\r\n\r\n", "close"),
        ("with its length", b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: %d\r\n\r\n"
         % LIMIT, "close"),
        ("chunked", b"HTTP/1.1 503 Service Unavailable\r\nTransfer-Encoding: chunked\r\n\r\n",
         "chunked"),
    ]
    REFUSAL_MESSAGE = b"x" * 4096 + b" [... 268431360 more bytes]\n"

    def run_refusal(self, head, framing, cmd):
        server = self.serve(exactly(head, framing, LIMIT))
        try:
            return run_peak(cmd, self.data.env())
        finally:
            server.stop()
            self.servers.remove(server)

    def test_refusal_of_the_limit_keeps_a_short_message(self):
        for name, head, framing in self.REFUSALS:
            with self.subTest(name):
                rc, out, err, peak = self.run_refusal(head, framing,
                                                      [CLIENT, "status", "--format", "json"])
                self.assertEqual((rc, out, err), (1, b"", self.REFUSAL_MESSAGE))
                self.assertBounded(peak)
        name, head, framing = self.REFUSALS[0]
        with self.subTest(name, mode="check"):
            rc, out, err, peak = self.run_refusal(head, framing, [MONITOR, "check"])
            # The plugin's line holds 4096 bytes with its line end: the message is cut again,
            # the count of what it leaves out after it.
            message = self.REFUSAL_MESSAGE.rstrip(b"\n")
            keep = 4096 - len(b"HOTMEND CRITICAL - \n") - len(f" [... {len(message)} more bytes]")
            line = (b"HOTMEND CRITICAL - " + message[:keep] +
                    f" [... {len(message) - keep} more bytes]\n".encode())
            self.assertEqual((rc, out, err), (2, line, b""))
            self.assertLessEqual(len(out), 4096)
            self.assertBounded(peak)
        with self.subTest(name, mode="metrics"):
            rc, out, err, peak = self.run_refusal(head, framing, [MONITOR, "metrics"])
            self.assertEqual((rc, err), (1, self.REFUSAL_MESSAGE))
            self.assertIn(b"\norvana_hotmend_up 0\n", out)
            self.assertBounded(peak)

    def test_peak_is_the_one_commands(self):
        # The test process holds far more than the bound; a command started from it must not be
        # charged with it.
        held = b"h" * (400 * MiB)
        try:
            rc, out, err, peak = run_peak(["/bin/true"], self.data.env())
        finally:
            del held
        self.assertEqual((rc, out, err), (0, b"", b""))
        self.assertLess(peak, 64 * MiB, f"peak resident size {peak / MiB:.0f} MiB")

    def test_monitor_reports_it(self):
        # One answer of each framing: the transport is the client's.
        for name, head, framing in self.CASES[:1] + self.CASES[2:3]:
            with self.subTest(name, mode="check"):
                rc, out, err, peak = self.run_once(head, framing, [MONITOR, "check"])
                self.assertEqual((rc, err), (2, b""))
                self.assertEqual(out, b"HOTMEND CRITICAL - " + self.too_large())
                self.assertBounded(peak)
            with self.subTest(name, mode="metrics"):
                rc, out, err, peak = self.run_once(head, framing, [MONITOR, "metrics"])
                self.assertEqual((rc, err), (1, self.too_large()))
                self.assertIn(b"\norvana_hotmend_up 0\n", out)
                self.assertBounded(peak)


class ErrorFile(FaultCase):
    COMMANDS = [["status"], ["config"], ["disable"], ["refresh"], ["enable", "tok"],
                ["kernel-upgrade-required"]]

    def check_all_commands(self, reason, runner, server=None):
        server = server or self.serve(reply(200, b"{}"))
        for cmd in self.COMMANDS:
            with self.subTest(cmd[0]):
                err = self.assertFails(runner(cmd), f"error executing {cmd[0]}: ".encode())
                self.assertIn(self.data.err.encode(), err)
                self.assertIn(reason, err)
        self.assertEqual(server.requests, [], "nothing is sent when the error file cannot be read")

    def test_error_file_that_is_no_regular_file(self):
        # Read, /dev/zero took all memory and a FIFO blocked every command past any timeout.
        cases = [("a directory", lambda p: os.mkdir(p)), ("a FIFO", lambda p: os.mkfifo(p)),
                 ("a character device", lambda p: os.symlink("/dev/zero", p))]
        server = self.serve(reply(200, b"{}"))
        for kind, make in cases:
            with self.subTest(kind):
                make(self.data.err)
                reason = f"read {self.data.err}: {kind}, not a regular file\n".encode()
                self.check_all_commands(reason, lambda cmd: self.client(*cmd), server)
                rc, out, err, peak = run_peak([MONITOR, "check", "--timeout=5s"], self.data.env())
                self.assertEqual((rc, err), (2, b""))
                self.assertEqual(out, b"HOTMEND CRITICAL - " + reason)
                self.assertLess(peak, 64 * MiB, f"peak resident size {peak / MiB:.0f} MiB")
                (os.rmdir if kind == "a directory" else os.unlink)(self.data.err)

    def test_dangling_symlink_is_no_error_file(self):
        os.symlink(os.path.join(self.data.path, "gone"), self.data.err)
        self.serve(reply(200, typical_status()))
        rc, out, err = self.client("status", "--format", "json")
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out, typical_status())

    def test_error_file_of_300_mb_is_cut(self):
        with open(self.data.err, "wb") as f:
            f.write("disk full \u2717\n".encode())
            f.truncate(300 * 1000 * 1000)  # the rest reads as NUL bytes
        head = len("disk full \u2717\n".encode())
        shown = "disk full \u2717\n" + "\\x00" * ((64 << 10) - head)
        left = 300 * 1000 * 1000 - (64 << 10)
        want = f"hotmendd error: {shown} [... {left} more bytes]\n".encode()
        for cmd in (["status"], ["kernel-upgrade-required"]):
            with self.subTest(cmd[0]):
                rc, out, err, peak = run_peak([CLIENT] + cmd, self.data.env())
                self.assertEqual((rc, out), (1, b""))
                self.assertEqual(err, f"error executing {cmd[0]}: ".encode() + want)
                self.assertLess(peak, 64 * MiB, f"peak resident size {peak / MiB:.0f} MiB")
        rc, out, err, peak = run_peak([MONITOR, "check"], self.data.env())
        self.assertEqual((rc, err), (2, b""))
        self.assertTrue(out.startswith(b"HOTMEND CRITICAL - hotmendd error: disk full \xe2\x9c\x97 "
                                       b"\\x00\\x00"), out[:80])
        self.assertTrue(out.endswith(b" more bytes]\n"), out[-80:])
        self.assertLessEqual(len(out), 4096)
        self.assertLess(peak, 64 * MiB, f"peak resident size {peak / MiB:.0f} MiB")

    def test_error_file_controls_are_escaped(self):
        with open(self.data.err, "wb") as f:
            f.write(b"failed\tbadly\x1b]0;owned\x07\x1b[2J\nsecond line\xc2\x9b\r\n")
        self.assertFails(self.client("status"),
                         b"error executing status: hotmendd error: failed\tbadly\\x1b]0;owned"
                         b"\\x07\\x1b[2J\nsecond line\\u009b\\x0d\n")

    @unittest.skipUnless(is_root(), "needs root to run as another user")
    def test_error_file_unreadable(self):
        with open(self.data.err, "w") as f:
            f.write("failed\n")
        os.chmod(self.data.err, 0)
        self.check_all_commands(
            b"permission denied",
            lambda cmd: run(as_nobody() + [CLIENT] + cmd, self.data.env()))


FORGED_KERNEL = "6.1.0\x1b]0;owned\x07\x1b[2J\nserver check-in: fake"
FORGED_ESCAPED = b"6.1.0\\x1b]0;owned\\x07\\x1b[2J\\nserver check-in: fake"


def forged_status(kernel=FORGED_KERNEL, supported="supported", extra=None):
    entry = {"Kernel": kernel, "Running": True, "Supported": supported,
             "Hotmend": {"CheckState": "check-failed", "CheckInfo": "refused\x1b[31m\nred",
                         "State": "applied", "Version": "63.1\u202e",
                         "Fixes": [{"Name": "cve-2024-1\x1b[8m", "Bug": "",
                                    "Description": "first\x1b[1A\nsecond", "Patched": True}]}}
    doc = {"Status": [entry], "Tier": "updates", "Client-Mode": "normal\x07", **(extra or {})}
    return json.dumps(doc).encode()


class HostileTexts(FaultCase):
    """The daemon's texts reach a terminal with their control characters escaped, and the monitor's
    lines and labels stay short."""

    def test_report_escapes_and_starts_no_line(self):
        self.serve(reply(200, forged_status()))
        rc, out, err = self.client("status", "--format", "humane", "--verbose")
        self.assertEqual((rc, err), (0, b""))
        lines = out.split(b"\n")
        self.assertEqual(lines[1], b"kernel: " + FORGED_ESCAPED)
        self.assertEqual(lines[2], b"server check-in: failed: refused\\x1b[31m\\nred")
        self.assertEqual(lines[5], b"patch version: 63.1\\u202e")
        self.assertIn(b"\nclient mode: normal\\x07\n", out)
        # The fix's description keeps its lines, indented, and loses its escape sequences.
        self.assertIn(b"\n  * cve-2024-1\\x1b[8m\n    first\\x1b[1A\n    second\n", out)
        self.assertEqual([l for l in lines if l.startswith(b"server check-in")], [lines[2]])
        self.assertFalse(set(out) & (set(range(0x20)) - {0x0a}), out)
        rc, out, err = self.client("status", "--format", "json")
        self.assertEqual((rc, err, out), (0, b"", forged_status()))  # passed through byte for byte

    def test_kernel_upgrade_required_and_refresh_escape(self):
        self.serve(reply(200, forged_status(supported="kernel-upgrade-required")))
        rc, out, err = self.client("kernel-upgrade-required")
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out, b"*** Kernel upgrade required. Kernel " + FORGED_ESCAPED +
                         b" Hotmend coverage has ended ***")
        doc = forged_status()
        self.serve(reply(200, doc + b"\n---\n" + doc), public=False)
        rc, out, err = self.client("refresh")
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out, b"checking for patches\nnothing to apply\nkernel: " + FORGED_ESCAPED +
                         b"\npatch state: \xe2\x9c\x93 all applicable hotmend kernel modules "
                         b"applied\npatch version: 63.1\\u202e\n")

    def test_monitor_keeps_one_short_line(self):
        self.serve(self.monitor_script(FORGED_KERNEL))
        rc, out, err = run([MONITOR, "check"], self.data.env())
        self.assertEqual(err, b"")
        first = out.split(b"\n")[0]
        self.assertTrue(first.startswith(b"HOTMEND "), out)
        self.assertIn(b" - kernel 6.1.0 ]0;owned [2J server check-in: fake: ", first)

    def test_monitor_bounds_a_long_kernel_name(self):
        long_kernel = "5.15.0-" + "\u00e9" * (5 << 20)  # 10 MiB of two-byte characters
        self.serve(self.monitor_script(long_kernel))
        rc, out, err, peak = run_peak([MONITOR, "check"], self.data.env())
        self.assertEqual(err, b"")
        for line in out.split(b"\n")[:-1]:
            self.assertLessEqual(len(line) + 1, 4096, line[:100])
            line.decode()  # no character cut in two
        first = out.split(b"\n")[0]
        self.assertRegex(first, rb"^HOTMEND \w+ - kernel 5\.15\.0-(\xc3\xa9)+ \[\.\.\. \d+ more "
                                rb"bytes\] \| 'last_check_age'=")
        self.assertEqual(len(first) + 1, 4096)
        rc, out, err, peak = run_peak([MONITOR, "metrics"], self.data.env())
        self.assertEqual((rc, err), (0, b""))
        labels = re.findall(rb'="([^"]*)"', out)
        self.assertIn(b"5.15.0-", b"".join(labels))
        for value in labels:
            self.assertLessEqual(len(value), 256, value[:100])
            value.decode()

    def monitor_script(self, kernel):
        doc = forged_status(kernel=kernel)

        def script(conn, req):
            if req and req.path == "/enable":
                conn.sendall(answer(200, b"true"))
            else:
                conn.sendall(answer(200, doc))
        return script


class OwnStreams(FaultCase):
    def test_standard_output_closed(self):
        self.serve(reply(200, b"settings: x\n"))
        closed = dict(preexec_fn=lambda: os.close(1), stdout=None)
        rc, _, err = self.client("status", "--format", "json", **closed)
        self.assertEqual((rc, err), (1, b"failed to checkout output destination\n"))
        # A command's answer that cannot be written is an error; the version's is dropped.
        rc, _, err = self.client("config", **closed)
        self.assertEqual((rc, err), (1, b"error writing output: bad file descriptor\n"))
        rc, _, err = self.client("--version", **closed)
        self.assertEqual((rc, err), (0, b""))

    def test_broken_pipe(self):
        body = b"y" * (4 << 20)
        self.serve(reply(200, body))
        for args in (["status", "--format", "json"], ["config"], ["help"]):
            with self.subTest(args[0]):
                client = subprocess.Popen([CLIENT] + args, env=self.data.env(),
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          stdin=subprocess.DEVNULL)
                head = subprocess.run(["head", "-c1"], stdin=client.stdout,
                                      stdout=subprocess.PIPE, timeout=RUN_TIMEOUT)
                client.stdout.close()
                err = client.stderr.read()
                client.stderr.close()
                rc = client.wait(RUN_TIMEOUT)
                self.assertEqual(len(head.stdout), 1)
                self.assertEqual(rc, 0, f"killed or failed: {rc} {err!r}")

    @unittest.skipUnless(is_root(), "config changes need root")
    def test_stdin_closed_or_a_directory(self):
        server = self.serve(reply(200, b"ok"), public=False)
        cases = [
            ("closed", dict(preexec_fn=lambda: os.close(0), stdin=None),
             b"read /dev/stdin: bad file descriptor"),
            ("a directory", dict(stdin=os.open(self.data.path, os.O_RDONLY)),
             b"read /dev/stdin: is a directory"),
        ]
        for name, kw, reason in cases:
            with self.subTest(name):
                rc, out, err = self.client("config", "ca-certs=@stdin", **kw)
                self.assertEqual((rc, out), (1, b""))
                lines = err.split(b"\n")
                self.assertEqual(len(lines), 3, err)
                self.assertTrue(lines[0].startswith(
                    b'invalid config "ca-certs=@stdin": failed to read input: '), err)
                self.assertEqual(lines[0].split(b"failed to read input: ", 1)[1], lines[1])
                self.assertEqual(lines[1], reason)
        os.close(cases[1][1]["stdin"])
        self.assertEqual(server.requests, [], "nothing is sent after a failed read")


NO_SPACE = b"error writing output: no space left on device\n"
sim_as_root = unittest.skipUnless(SIM and is_root(), "needs hotmendd-sim and root")


def can_mount_tmpfs():
    if not is_root() or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs /mnt"],
                          capture_output=True, timeout=RUN_TIMEOUT).returncode == 0


class AnswerNotWritten(FaultCase):
    """An answer that cannot be written whole ends with "error writing output: ..." and status 1;
    what the daemon changed stands."""

    def setUp(self):
        super().setUp()
        self.sim = None

    def tearDown(self):
        if self.sim:
            self.sim.close()
        super().tearDown()

    def to_dev_full(self, *args):
        fd = os.open("/dev/full", os.O_WRONLY)
        try:
            return self.client(*args, stdout=fd)
        finally:
            os.close(fd)

    def test_status_and_config_on_dev_full(self):
        self.serve(reply(200, typical_status()))
        for args in (["status", "--format", "json"], ["status", "--format", "yaml"],
                     ["status", "--format", "humane", "--verbose"], ["status"], ["config"]):
            with self.subTest(" ".join(args)):
                self.assertEqual(self.to_dev_full(*args), (1, b"", NO_SPACE))
        # The version is still written as best it can be.
        self.assertEqual(self.to_dev_full("--version"), (0, b"", b""))

    def test_help_and_the_bare_command_on_dev_full(self):
        # Each kind of text reports its lost write its own way; the bare command writes the short
        # help on a machine that is enabled and the welcome text on one that is not.
        write_failed = b"write /dev/stdout: no space left on device\n"
        cases = [
            (["-h"], None, (1, b"", write_failed)),
            (["help"], None, (1, b"", write_failed)),
            (["help", "status"], None, (1, b"", write_failed)),
            (["status", "-h"], None,
             (0, b"", b"failed to print usage information: " + write_failed)),
            ([], b"true", (1, b"", write_failed)),
            ([], b"false", (0, b"", b"")),
        ]
        for args, enabled, want in cases:
            with self.subTest(" ".join(args) or f"bare, enabled {enabled.decode()}"):
                server = self.serve(reply(200, enabled)) if enabled else None
                self.assertEqual(self.to_dev_full(*args), want)
                if server:
                    self.assertEqual([r.path for r in server.requests], ["/enable"])
                    server.stop()
                    self.servers.remove(server)

    def test_kernel_upgrade_required_keeps_its_answer(self):
        record = json.loads(typical_status())
        for supported, patch, status, err in (
                ("kernel-end-of-life", "applied", 0, NO_SPACE),
                ("supported", "applied", 1, b"Kernel upgrade recommended.\n" + NO_SPACE),
                ("supported", "nothing-to-apply", 2, b"")):
            with self.subTest(patch=patch, supported=supported):
                kernel = record["Status"][0]
                kernel["Supported"] = supported
                kernel["Hotmend"]["State"] = patch
                server = self.serve(reply(200, json.dumps(record).encode()))
                self.assertEqual(self.to_dev_full("kernel-upgrade-required"), (status, b"", err))
                server.stop()
                self.servers.remove(server)

    @sim_as_root
    def test_changes_stand_when_their_answer_is_lost(self):
        self.sim = Sim(self.data.path)
        self.assertEqual(self.to_dev_full("config", "log-level=debug"), (1, b"", NO_SPACE))
        rc, out, _ = self.client("config", "log-level")
        self.assertEqual((rc, out), (0, b"log-level: debug\n"))
        for args in (["refresh"], ["disable"], ["enable", "AnotherTok3n"]):
            with self.subTest(args[0]):
                self.assertEqual(self.to_dev_full(*args), (1, b"", NO_SPACE))

    @unittest.skipUnless(can_mount_tmpfs(), "needs root and a private mount namespace")
    def test_file_cut_short_on_a_full_disk(self):
        """A 64 KiB tmpfs takes the first 64 KiB of a 4 MiB answer; the rest is reported."""
        body = b"y" * (4 << 20)
        self.serve(reply(200, body))
        script = ('mount -t tmpfs -o size=64k tmpfs "$1" && "$2" status --format json >"$1/a.txt";'
                  ' rc=$?; wc -c <"$1/a.txt"; exit $rc')
        rc, out, err = run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                            self.data.path + "/mnt", CLIENT], self.data.env(),
                           preexec_fn=lambda: os.makedirs(self.data.path + "/mnt", exist_ok=True))
        self.assertEqual((rc, err), (1, NO_SPACE))
        self.assertEqual(int(out), 64 << 10)


class OwnArguments(FaultCase):
    # A single argument may hold at most 128 KiB on Linux; a megabyte comes as several.
    BIG = 120 * 1024

    @unittest.skipUnless(is_root(), "changes need root")
    def test_a_megabyte_of_arguments(self):
        server = self.serve(reply(200, b"ok"), public=False)
        values = {f"x{chr(ord('a') + i)}": chr(ord("a") + i) * self.BIG for i in range(8)}
        values["ca-certs"] = ("-----BEGIN-----\n" + "c" * 100 + "\n") * 1000
        args = [f"{k}={v}" for k, v in values.items()]
        rc, out, err = self.client("config", *args)
        self.assertEqual((rc, out, err), (0, b"ok", b""))
        self.assertEqual(json.loads(server.requests[-1].body), values)

        token = "t" * self.BIG
        rc, out, err = self.client("enable", token, *(["more"] * 8))
        self.assertEqual((rc, out, err), (0, b"ok\n", b""))
        self.assertEqual(server.requests[-1].query, "auth-token=" + token)

        stdin = b"s" * (8 << 20) + b"\n"
        rc, out, err = self.client("config", "ca-certs=@stdin", input_bytes=stdin)
        self.assertEqual((rc, out, err), (0, b"ok", b""))
        self.assertEqual(json.loads(server.requests[-1].body)["ca-certs"].encode(), stdin)

    def test_huge_flags(self):
        name = "n" * self.BIG
        cases = [
            (["status", "--" + name], b"flag provided but not defined: --" + name.encode() + b"\n"),
            (["status", "--format", name], b'unrecognized format "' + name.encode() + b'"\n'),
            (["status", "-" + "v" * self.BIG], b"flag provided but not defined: -v\n"),
        ]
        for args, expected in cases:
            with self.subTest(args[1][:10]):
                self.assertEqual(self.client(*args), (1, b"", expected))

    def test_arguments_that_are_not_utf8(self):
        cases = [
            ([b"status", b"--format", b"\xff"], b'unrecognized format "\\xff"\n'),
            ([b"status", b"-\xff"], b"flag provided but not defined: -\xff\n"),
            ([b"status", b"--\xfe\xff"], b"flag provided but not defined: --\xfe\xff\n"),
            ([b"\xff"], b'subcommand "\\xff" unknown: subcommand not found\n'),
            ([b"config", b"\xff=1"],
             b"invalid config \"\\xff=1\" ignored (bad name)\nno configuration keys set\n"),
        ]
        for args, expected in cases:
            with self.subTest(repr(args)):
                self.assertEqual(run([CLIENT.encode()] + args, self.data.env()), (1, b"", expected))

    @unittest.skipUnless(is_root(), "changes need root")
    def test_non_utf8_values_reach_the_daemon_intact_or_not_at_all(self):
        server = self.serve(reply(200, b"ok"), public=False)
        rc, out, err = run([CLIENT.encode(), b"enable", b"\xff\xfe tok"], self.data.env())
        self.assertEqual((rc, out, err), (0, b"ok\n", b""))
        self.assertEqual(server.requests[-1].query, "auth-token=%FF%FE+tok")
        # A setting is a text: a bad byte would reach the daemon replaced, the value changed.
        rc, out, err = run([CLIENT.encode(), b"config", b"http-proxy=a\xffb"], self.data.env())
        self.assertEqual((rc, out, err), (1, b"", b'invalid config "http-proxy=a\\xffb": '
                                                  b"not valid UTF-8 at byte 12\n"))
        self.assertEqual(len(server.requests), 1, "nothing more was sent")
        rc, out, err = run([CLIENT.encode(), b"config", b"http-proxy=a\xc3\xa9b"], self.data.env())
        self.assertEqual((rc, out, err), (0, b"ok", b""))
        self.assertEqual(json.loads(server.requests[-1].body.decode("utf-8")),
                         {"http-proxy": "a\u00e9b"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
