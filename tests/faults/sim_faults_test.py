"""hotmendd-sim itself under hostile requests, kills and racing folders: a body nested past any
use is answered 400 and the sim goes on serving; its sockets and data folder get their modes
when they are made, never by path afterwards; what a kill during a save leaves is removed at the
next start; no user but root reads a password in an address; SIGTERM saves nothing late and ends
it promptly with its sockets removed."""

import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from harness import CLIENT, SIM, RUN_TIMEOUT, Sim, as_nobody, is_root, run, wait_for

sim_needed = unittest.skipUnless(SIM, "needs hotmendd-sim")
NESTING = "malformed JSON body: nesting deeper than 512 levels\n"
# Generous against the 100 ms the sim is meant to take, so that a loaded machine does not fail it.
STOP_BOUND = 5.0


def exchange(path, request, timeout=30):
    """Sends one raw request and reads until the sim closes; (status, body)."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        s.connect(path)
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    finally:
        s.close()
    if not data:
        raise ConnectionError("closed without an answer")
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), body


def put_config(body):
    return (b"PUT /config?format=json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body) + body)


GET_ENABLED = b"GET /enable HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"


def write_state(path, state):
    with open(path, "w") as f:
        json.dump(state, f)
    os.chmod(path, 0o600)


class Traced:
    """hotmendd-sim under strace (its syscalls written to FOLDER/trace), started with umask and
    strace options of the test's choosing; stopped by the sim's own pid, then strace reaped."""

    def __init__(self, folder, args, strace=(), umask=None):
        self.trace = os.path.join(folder, "trace")
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        preexec = (lambda: os.umask(umask)) if umask is not None else None
        # A sanitizer build's leak check cannot run under a tracer: it would abort the exit.
        env = dict(os.environ, ASAN_OPTIONS=":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"])))
        self.proc = subprocess.Popen(["strace", "-f", "-qq", "-o", self.trace, *strace, SIM, *args],
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
                                     preexec_fn=preexec, env=env)

    def printed(self):
        self.out.seek(0)
        return self.out.read()

    def sim_pid(self):
        with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
            pids = f.read().split()
        return int(pids[0]) if pids else None

    def wait_ready(self):
        if not wait_for(lambda: b"\n" in self.printed() or self.proc.poll() is not None,
                        RUN_TIMEOUT):
            raise AssertionError("the traced sim did not start")

    def stop(self):
        if self.proc.poll() is None:
            pid = self.sim_pid()
            if pid is not None:
                os.kill(pid, signal.SIGTERM)
            try:
                self.proc.wait(RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()
        self.err.close()
        return self.proc.returncode

    def syscalls(self):
        with open(self.trace) as f:
            return f.read()


class SimFolders(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="hotmend-simfaults-")
        os.chmod(self.tmp, 0o755)
        self.data = os.path.join(self.tmp, "data")
        self.state = os.path.join(self.tmp, "state.json")
        self.sims = []

    def tearDown(self):
        for s in self.sims:
            s.close() if isinstance(s, Sim) else s.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, state=None, **kw):
        if state is not None:
            write_state(self.state, state)
        sim = Sim(self.data, self.state, **kw)
        self.sims.append(sim)
        return sim

    def state_bytes(self):
        with open(self.state, "rb") as f:
            return f.read()


@sim_needed
class RequestBodies(SimFolders):
    @unittest.skipUnless(is_root(), "changes are served to root only")
    def test_deep_nesting_is_a_400_and_the_sim_serves_on(self):
        sim = self.start({"enabled": True, "settings": {"log-level": "info"}})
        before = self.state_bytes()
        # Deep enough to overflow the stack of a recursive reader, within the 1 MiB body limit.
        for why, body in (("a million brackets", b"[" * 1_000_000),
                          ("deep inside an object", b'{"log-level": ' + b"[" * 600 + b"]" * 600
                           + b"}"),
                          ("deep and chunked", None)):
            with self.subTest(why):
                if body is None:
                    chunk = b'{"a":[' * 150_000
                    request = (b"PUT /config?format=json HTTP/1.1\r\nHost: x\r\n"
                               b"Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                               b"%x\r\n%s\r\n0\r\n\r\n" % (len(chunk), chunk))
                else:
                    request = put_config(body)
                self.assertEqual(exchange(sim.private, request), (400, NESTING.encode()))
                self.assertTrue(sim.running, "the sim is still up")
                self.assertEqual(exchange(sim.public, GET_ENABLED), (200, b"true"))
        self.assertEqual(self.state_bytes(), before, "nothing was changed")
        # A body within the limit is read as ever.
        self.assertEqual(exchange(sim.private, put_config(b'{"log-level": "error"}'))[0], 200)
        self.assertEqual(json.loads(self.state_bytes())["settings"]["log-level"], "error")
        self.assertEqual(sim.stop(), 0)
        self.assertEqual(sim.logtext(), b"")


@sim_needed
@unittest.skipUnless(shutil.which("strace"), "needs strace")
class ModesAtCreation(SimFolders):
    def test_sockets_and_folder_get_their_modes_when_made(self):
        # A umask that would close both sockets and the folder: the modes must come from how
        # they are made, and no call sets a mode by path (a symlink swapped in would take it).
        sim = Traced(self.tmp, ["--data-dir", os.path.join(self.data, "inner"), "--state",
                                self.state], umask=0o077)
        self.sims.append(sim)
        sim.wait_ready()
        self.assertTrue(sim.printed().startswith(b"listening on "), sim.printed())
        inner = os.path.join(self.data, "inner")
        for path, want in ((self.data, stat.S_IFDIR | 0o755), (inner, stat.S_IFDIR | 0o755),
                           (os.path.join(inner, "hotmendd.sock"), stat.S_IFSOCK | 0o666),
                           (os.path.join(inner, "hotmendd-priv.sock"), stat.S_IFSOCK | 0o600)):
            with self.subTest(path=path):
                self.assertEqual(oct(os.lstat(path).st_mode), oct(want))
        self.assertEqual(sim.stop(), 0)
        calls = sim.syscalls()
        self.assertEqual(len(re.findall(r'\bbind\(\d+, \{sa_family=AF_UNIX, sun_path="', calls)),
                         2, "the trace holds the binds, so it saw the sim")
        self.assertEqual(re.findall(r"\b(?:chmod|fchmodat|lchmod)\(.*", calls), [])
        # Each bind with the umask that gives its socket's mode, the umask put back after.
        self.assertRegex(calls, r"umask\(0177\).*\n.*bind\(.*hotmendd-priv\.sock.*\n"
                                r".*umask\(077\) += 0177")
        self.assertRegex(calls, r"umask\(0111\).*\n.*bind\(.*hotmendd\.sock.*\n"
                                r".*umask\(077\) += 0111")


@sim_needed
class StartUp(SimFolders):
    def temporaries(self):
        return sorted(n for n in os.listdir(self.tmp) if n.startswith(".state.json."))

    @unittest.skipUnless(shutil.which("strace") and is_root(), "needs strace and root")
    def test_a_save_killed_before_its_rename_leaves_nothing_after_a_restart(self):
        write_state(self.state, {"enabled": True, "settings": {"log-level": "info"}})
        before = self.state_bytes()
        # Killed at the rename of each save: its temporary is written whole and left behind. Each
        # start removes the one before.
        seen = []
        for _ in range(3):
            killed = Traced(self.tmp, ["--data-dir", self.data, "--state", self.state],
                            strace=["--inject=rename:signal=KILL"])
            self.sims.append(killed)
            killed.wait_ready()
            with self.assertRaises(OSError):
                exchange(os.path.join(self.data, "hotmendd-priv.sock"),
                         put_config(b'{"log-level": "debug"}'))
            self.assertEqual(killed.proc.wait(RUN_TIMEOUT), -signal.SIGKILL)
            killed.stop()
            left = self.temporaries()
            self.assertEqual(len(left), 1)
            self.assertNotIn(left[0], seen)
            seen += left
            with open(os.path.join(self.tmp, left[0])) as f:
                self.assertEqual(json.load(f)["settings"]["log-level"], "debug")
        self.assertEqual(self.state_bytes(), before)
        left = self.temporaries()
        # Other files with such names stay: a link, a folder, another length, another file's.
        others = [".state.json.link00", ".state.json.fold00", ".state.json.abc", ".other.json.a1b2c3"]
        os.symlink(self.state, os.path.join(self.tmp, others[0]))
        os.mkdir(os.path.join(self.tmp, others[1]))
        for name in others[2:]:
            with open(os.path.join(self.tmp, name), "w") as f:
                f.write("x")

        sim = self.start()
        self.assertEqual(self.temporaries(), sorted(others[:3]))
        self.assertTrue(os.path.exists(os.path.join(self.tmp, others[3])))
        self.assertEqual(sorted(sim.logtext().decode().splitlines()),
                         [f"hotmendd-sim: removed {n}, left by a save that was cut short"
                          for n in left])
        # The machine is the one saved last, and the next save works as ever.
        self.assertEqual(exchange(sim.private, put_config(b'{"log-level": "error"}'))[0], 200)
        self.assertEqual(json.loads(self.state_bytes())["settings"]["log-level"], "error")
        self.assertEqual(self.temporaries(), sorted(others[:3]))

    def test_version(self):
        rc, out, err = run([SIM, "--version"], {})
        self.assertEqual((rc, err), (0, b""))
        if CLIENT:
            crc, cout, _ = run([CLIENT, "--version"], {"QUIB_DATA": self.tmp,
                                                       "QUIB_COMMON": self.tmp})
            self.assertEqual(crc, 0)
            self.assertEqual(out, cout.replace(b"orvana-hotmend version ", b"hotmendd-sim version "))
        self.assertRegex(out.decode(), r"^hotmendd-sim version \S+\n$")


@sim_needed
@unittest.skipUnless(is_root(), "needs root, to read as root and as nobody")
class PasswordsInAddresses(SimFolders):
    # Setting, value stored, value a user other than root reads.
    TABLE = [
        ("http-proxy", "http://alice:s3cret1@proxy.example:3128",
         "http://alice:*****@proxy.example:3128"),
        ("https-proxy", "//bob:secret12@proxy", "//bob:*****@proxy"),
        ("no-proxy", "http://p1.example:3128,http://carol:s3cret2@p2.example:3128",
         "http://p1.example:*****@p2.example:3128"),
        ("remote-server", "https://dave:S3cr#et/9@hotmend.example",
         "https://dave:*****@hotmend.example"),
    ]

    def test_every_password_is_roots_alone(self):
        settings = {name: value for name, value, _ in self.TABLE}
        self.start({"enabled": True, "settings": settings})
        os.chmod(self.data, 0o755)
        env = {"QUIB_DATA": self.data, "QUIB_COMMON": self.data, "PATH": "/usr/bin:/bin"}
        probe = run(as_nobody() + [CLIENT, "--version"], env)
        if not CLIENT or probe[0] != 0:
            self.skipTest("the client cannot run as another user here")
        for user, prefix, want in (("root", [], settings),
                                   ("nobody", as_nobody(),
                                    {name: shown for name, _, shown in self.TABLE})):
            with self.subTest(user=user):
                rc, out, err = run(prefix + [CLIENT, "config", "--format", "json"], env)
                self.assertEqual((rc, err), (0, b""))
                shown = json.loads(out)
                self.assertEqual({k: shown[k] for k in settings}, want)
                for name, value, _ in self.TABLE:
                    rc, out, err = run(prefix + [CLIENT, "config", "--format", "json", name], env)
                    self.assertEqual((rc, err), (0, b""))
                    self.assertEqual(json.loads(out), {name: want[name]})
        saved = json.loads(self.state_bytes())["settings"]
        self.assertEqual({k: saved[k] for k in settings}, settings, "stored as given")


@sim_needed
class Stopping(SimFolders):
    def stop_timed(self, sim):
        start = time.monotonic()
        status = sim.stop()
        return status, time.monotonic() - start

    @unittest.skipUnless(is_root(), "changes are served to root only")
    def test_sigterm_ends_it_promptly_with_the_last_change_saved(self):
        sim = self.start({"enabled": True, "refresh-delay-ms": 60_000,
                          "queue": [{"version": "64.0", "patch-state": "applied"}]})
        self.assertEqual(exchange(sim.private, put_config(b'{"log-level": "debug"}'))[0], 200)
        # Connections of every kind are open: idle, a request cut in its head, one in its body,
        # and a refresh that would take a minute.
        held = []
        for path, data in ((sim.public, b""), (sim.public, b"GET /status?format=json"),
                           (sim.private, b"PUT /config?format=json HTTP/1.1\r\nHost: x\r\n"
                                         b"Content-Length: 100\r\n\r\n{\"log-"),
                           (sim.private, b"POST /refresh HTTP/1.1\r\nHost: x\r\n\r\n")):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(30)
            s.connect(path)
            s.sendall(data)
            held.append(s)
        try:
            self.assertEqual(exchange(sim.public, GET_ENABLED), (200, b"true"))
            status, took = self.stop_timed(sim)
            self.assertEqual(status, 0)
            self.assertLess(took, STOP_BOUND)
            for s in held:
                try:
                    self.assertEqual(s.recv(100), b"", "the connection was closed")
                except ConnectionResetError:
                    pass
        finally:
            for s in held:
                s.close()
        saved = json.loads(self.state_bytes())
        self.assertEqual(saved["settings"]["log-level"], "debug")
        self.assertEqual([p["version"] for p in saved["queue"]], ["64.0"], "the refresh never ran")
        self.assertFalse(os.path.exists(sim.public) or os.path.exists(sim.private))
        self.assertEqual(sim.logtext(), b"")

    def test_sigint_as_sigterm(self):
        sim = self.start()
        self.assertEqual(sim.stop(signal.SIGINT), 0)
        self.assertFalse(os.path.exists(sim.public) or os.path.exists(sim.private))


if __name__ == "__main__":
    unittest.main(verbosity=2)
