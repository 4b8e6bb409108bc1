"""Shared pieces of the fault-injection, security and load tests: a scripted daemon that misbehaves
on purpose, a runner for the client binary with a time bound, and helpers for other users. The
runner of hotmendd-sim is tests/lib/hotmend_sim.py's, re-exported here as Sim."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
import hotmend_sim  # noqa: E402
from hotmend_sim import Sim  # noqa: E402,F401  (the suites' one runner of hotmendd-sim)

CLIENT = os.environ.get("HOTMEND_CLIENT", "")
MONITOR = os.environ.get("HOTMEND_MONITOR", "")
SIM = os.environ.get("HOTMEND_SIM", "")
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NOBODY = 65534

# Every run of a program is bounded; a run that needs longer is a hang.
RUN_TIMEOUT = 60


def is_root():
    return os.geteuid() == 0


def as_nobody():
    """The command prefix that runs a program as an unprivileged user."""
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


class Request:
    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target
        self.headers = headers
        self.body = body

    @property
    def path(self):
        return self.target.split("?", 1)[0]

    @property
    def query(self):
        return self.target.split("?", 1)[1] if "?" in self.target else ""


def read_request(conn):
    """Reads one HTTP/1.1 request (head and body, chunked or by length); None when the client
    closed first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()

    def need(n):
        nonlocal rest
        while len(rest) < n:
            chunk = conn.recv(65536)
            if not chunk:
                raise ConnectionError("client closed inside the body")
            rest += chunk

    body = b""
    if headers.get("transfer-encoding", "").lower() == "chunked":
        while True:
            while b"\r\n" not in rest:
                need(len(rest) + 1)
            size_line, rest = rest.split(b"\r\n", 1)
            size = int(size_line.split(b";")[0], 16)
            need(size + 2)
            body += rest[:size]
            rest = rest[size + 2:]
            if size == 0:
                break
    elif "content-length" in headers:
        n = int(headers["content-length"])
        need(n)
        body = rest[:n]
    return Request(method, target, headers, body)


def answer(status, body, extra=b""):
    """A well-formed answer with its length declared."""
    if isinstance(body, str):
        body = body.encode()
    return (b"HTTP/1.1 %d X\r\nContent-Length: %d\r\n" % (status, len(body)) + extra + b"\r\n" + body)


class ScriptedServer:
    """A daemon stand-in on one Unix socket: every connection is handed to script(conn, request),
    which sends what it likes and returns; the connection is closed afterwards. Requests are
    recorded. Stops by itself at stop() and never outlives the test."""

    def __init__(self, path, script, listen=True):
        self.path = path
        self.script = script
        self.requests = []
        self.errors = []
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.bind(path)
        self._stopping = False
        self._conns = []
        self._thread = None
        if listen:
            self.start()

    def start(self):
        self._sock.listen(64)
        self._sock.settimeout(0.2)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stopping:
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self._conns.append(conn)
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        try:
            conn.settimeout(RUN_TIMEOUT)
            req = read_request(conn)
            if req is not None:
                self.requests.append(req)
            self.script(conn, req)
        except (OSError, ConnectionError) as e:
            self.errors.append(e)
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def stop(self):
        self._stopping = True
        if self._thread:
            self._thread.join(5)
        for c in self._conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._sock.close()
        if os.path.exists(self.path):
            os.unlink(self.path)


class DataDir:
    """A temporary data directory that other users can reach, removed at the end."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="hotmend-faults-")
        os.chmod(self.path, 0o755)
        self.pub = os.path.join(self.path, "hotmendd.sock")
        self.priv = os.path.join(self.path, "hotmendd-priv.sock")
        self.err = os.path.join(self.path, "hotmendd.err")

    def env(self, **extra):
        """The programs' environment (the sanitizer options kept), in UTC and a UTF-8 locale."""
        return hotmend_sim.program_env(self.path, self.path, **{"TZ": "UTC", "LANG": "C.UTF-8",
                                                                **extra})

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


def run(cmd, env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=RUN_TIMEOUT,
        input_bytes=None, pass_fds=(), preexec_fn=None):
    """Runs one command to its end within the bound; returns (status, stdout, stderr)."""
    p = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE if input_bytes is not None else stdin,
                         stdout=stdout, stderr=subprocess.PIPE, pass_fds=pass_fds,
                         preexec_fn=preexec_fn)
    try:
        out, err = p.communicate(input=input_bytes, timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        raise AssertionError(f"{cmd[:3]}... did not end within {timeout}s")
    return p.returncode, out if out is not None else b"", err


def run_peak(cmd, env, timeout=RUN_TIMEOUT):
    """Runs one command to its end within the bound; returns (status, stdout, stderr, peak), where
    peak is that one process's largest resident size in bytes, from wait4 (not the children's
    total, which counts every process the test started).

    The kernel counts in a process's peak the resident size of the image it had when it called
    exec: a command started straight from this test process (which subprocess does through
    vfork) reports this process's own peak if that is larger (/bin/true from a Python holding
    500 MiB reports 513 MiB), and an exec wrapper cannot reset it. So a fresh small Python
    starts the command through fork and reports its wait4 on a pipe: the peak is the command's
    own, with a floor of that Python's size, about 10 MiB."""
    starter = (
        "import os, sys\n"
        "report = int(sys.argv[1])\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    os.close(report)\n"
        "    try:\n"
        "        os.execv(sys.argv[2], sys.argv[2:])\n"
        "    finally:\n"
        "        os._exit(127)\n"
        "_, status, usage = os.wait4(pid, 0)\n"
        "os.write(report, b'%d %d' % (status, usage.ru_maxrss))\n")
    report_r, report_w = os.pipe()
    try:
        p = subprocess.Popen([sys.executable, "-c", starter, str(report_w)] + list(cmd), env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, pass_fds=(report_w,), start_new_session=True)
    finally:
        os.close(report_w)
    streams = {}

    def drain(name, f):
        streams[name] = f.read()

    report = os.fdopen(report_r, "rb")
    readers = [threading.Thread(target=drain, args=(n, f), daemon=True)
               for n, f in (("out", p.stdout), ("err", p.stderr), ("report", report))]
    for t in readers:
        t.start()
    try:
        p.wait(timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)  # SIGKILL to the starter and the command: one process group
        p.wait()
        raise AssertionError(f"{cmd[:3]}... did not end within {timeout}s")
    for t in readers:
        t.join()
    for f in (p.stdout, p.stderr, report):
        f.close()
    if p.returncode != 0 or not streams["report"]:
        raise AssertionError(f"{cmd[:3]}...: its starter failed ({p.returncode}): "
                             f"{streams['err']!r}")
    status, peak_kib = (int(v) for v in streams["report"].split())
    return os.waitstatus_to_exitcode(status), streams["out"], streams["err"], peak_kib * 1024


def wait_for(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()
