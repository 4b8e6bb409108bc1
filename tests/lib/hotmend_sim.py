"""hotmendd-sim for the Python suites: one runner and one state-file builder (standard library only).

Import it with tests/lib on sys.path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                    "lib"))
    import hotmend_sim

The program
    PROGRAM              path of hotmendd-sim; starts as $HOTMEND_SIM, a suite may set it.

Running the sim
    Sim(data_dir, state=None, *, clock=None, fail=None, extra=(), log=None, wait=True,
        timeout=15, program=None)
        Starts `hotmendd-sim --data-dir DATA_DIR [--state STATE] [--clock CLOCK] [--fail FAIL]
        EXTRA...`. With wait (the default) it returns once the sim printed
        "listening on DATA_DIR", and raises AssertionError (with the sim's log) when it ends or
        prints anything else first, or stays silent for `timeout` seconds; the process is then
        stopped and reaped. With wait=False it returns at once: call wait_ready() later, so that
        many sims start side by side. Standard output and the log (standard error) go to files,
        never to pipes, so that a sim cannot block on a full pipe however long it runs; `log` is
        a path to keep the log at, else it is a temporary file removed at close().
    sim.pid, sim.proc    the process (a subprocess.Popen).
    sim.data_dir, sim.state, sim.public, sim.private, sim.err_file
                         its folders and files: the two sockets and the error file.
    sim.wait_ready(timeout=15)
    sim.running          True while the process has not ended.
    sim.stop(sig=SIGTERM, timeout=15) -> exit status
                         sends sig to the process by its pid, waits, sends SIGKILL after
                         `timeout` seconds, and always reaps it. Calling it again returns the
                         same status. It never signals anything else.
    sim.close()          stop(), then closes and removes its temporary files. Sim is also a
                         context manager that closes on leaving.
    sim.out              what the sim printed after its "listening" line (bytes), all of it.
    sim.logtext()        what this run logged so far (bytes): a kept log that other runs wrote
                         to before keeps their lines, but they are not part of it.
    serve(folder, state=None, **kw) -> Sim
        a sim of FOLDER/data keeping its machine in FOLDER/state.json (state written there first
        when given), its log at FOLDER/sim.log; kw as Sim's.
    program_env(data_dir, common_dir=None, **extra)
                         the environment sim.env() gives, without a sim.
    sim.env(common_dir=None, **extra)
                         an environment for the client and the monitor: PATH, QUIB_DATA (the
                         data dir), QUIB_COMMON (common_dir, else the data dir), the sanitizer
                         options of this process, then extra.

Many at once
    Fleet(folder, states, *, clock=None, timeout=30)
        One member per entry of `states` (a state dict, or None for the sim's built-in sample
        machine); member i lives in FOLDER/sim-I/ with its own data/, common/ and state.json.
        All are started first and then waited for. fleet.members is the list of Member, each
        with .sim, .data_dir, .common_dir, .state_path, .env(**extra) and .saved() (its state
        file read back). fleet.close() stops and reaps every member still running, even when
        stopping one of them fails; a member stopped on purpose before (member.sim.stop()) is
        left as it is. Also a context manager.

Building state files
    The state file is what `--state` reads: {"enabled", "machine-id", "machine-token",
    "settings", "queue", "refresh-delay-ms", "status"}; "status" is the status record the daemon
    serves. The builders return plain dicts, to change further before writing.
    kernel(release=KERNEL, state="applied", supported="supported", check="checked",
           version="63.1", fixes=FIXES, running=True, info="", upgrade_date="")
        one entry of the record's "Status" list.
    fix(name, patched=True, description="a fix", bug="123")
    queued_patch(version="64.0", state="applied", fixes=FIXES[:1])
        one patch waiting in the queue; refresh applies the queue in turn.
    machine(enabled=True, kernels=None, last_check=None, boot_time=None, uptime="3661",
            hostname="sim", settings=None, queue=(), refresh_delay_ms=0, fixed_cves=None,
            withheld=(), machine_id=MACHINE_ID, token=TOKEN)
        the whole state. kernels defaults to [kernel()]; last_check and boot_time are RFC 3339
        texts or aware datetimes (None leaves them out); fixed_cves is the record's
        "Fixed-CVEs" (None leaves it out); withheld is a list of lists of CVE ids, one notice
        each; a machine not enabled has no id and no token.
    The common kinds, each taking machine()'s keywords too:
        attached(**kw)                      enabled, applied, supported
        detached(**kw)                      not enabled
        failed_patch(state="apply-failed", **kw)
        restart_needed(cause="patch", **kw)
            a kernel the daemon says must be replaced: cause "patch" (patch state
            kernel-upgrade-required), "coverage" (support kernel-upgrade-required) or
            "end-of-life" (support kernel-end-of-life)
        refresh_pending(version="64.0", delay_ms=0, **kw)
                                            one queued patch for refresh
        with_settings(settings, **kw)       the given settings (a dict of setting: text)
        sample(last_check="now", **kw)      a record with every part the metrics read, booted
                                            at BOOT_TIME; serve it with clock=CLOCK
    write_state(path, state, mode=0o600) -> path
    read_state(path) -> dict
    rfc3339(datetime) -> text, now_rfc3339() -> text
    BOOT_TIME, CLOCK     a boot time, and the clock at which a record booted then with an uptime
                         of 3661 seconds (machine()'s) is served as written
"""

import datetime
import json
import os
import signal
import subprocess
import tempfile
import time

PROGRAM = os.environ.get("HOTMEND_SIM", "")

KERNEL = "5.15.0-91-generic"
MACHINE_ID = "0d3f5b7a9c1e4f2a8b6d0c4e2f1a3b5c"
TOKEN = "simtoken6e1d9a2c4b8f00112233aabb"
FIXES = [
    {"Name": "cve-2024-1234", "Description": "first line\nsecond line", "Bug": "123",
     "Patched": True},
    {"Name": "cve-2024-5678", "Description": "", "Bug": "99", "Patched": False},
]
# A machine booted at BOOT_TIME whose record says an uptime of 3661 seconds, served by a sim whose
# clock stands at CLOCK, is served as written whatever the day.
BOOT_TIME = "2026-12-01T08:00:00Z"
CLOCK = "2026-12-01T09:01:01Z"
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
RESTART_CAUSES = {
    "patch": {"state": "kernel-upgrade-required"},
    "coverage": {"supported": "kernel-upgrade-required"},
    "end-of-life": {"supported": "kernel-end-of-life"},
}


# --- Time texts ----------------------------------------------------------------------------------

def rfc3339(t):
    """An aware datetime as the record writes it, to the second, in UTC."""
    return t.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def now_rfc3339():
    return rfc3339(datetime.datetime.now(datetime.timezone.utc))


def _time_text(t):
    return t if isinstance(t, str) else rfc3339(t)


# --- State files ---------------------------------------------------------------------------------

def fix(name, patched=True, description="a fix", bug="123"):
    return {"Name": name, "Description": description, "Bug": bug, "Patched": patched}


def kernel(release=KERNEL, state="applied", supported="supported", check="checked",
           version="63.1", fixes=None, running=True, info="", upgrade_date=""):
    e = {"Kernel": release, "Running": running, "Supported": supported,
         "Hotmend": {"CheckState": check, "State": state, "Version": version,
                     "Fixes": [dict(f) for f in (FIXES if fixes is None else fixes)]}}
    if info:
        e["Hotmend"]["CheckInfo"] = info
    if upgrade_date:
        e["UpgradeRequiredDate"] = upgrade_date
    return e


def queued_patch(version="64.0", state="applied", fixes=None):
    return {"version": version, "patch-state": state,
            "fixes": [dict(f) for f in (FIXES[:1] if fixes is None else fixes)]}


def machine(enabled=True, kernels=None, last_check=None, boot_time=None, uptime="3661",
            hostname="sim", settings=None, queue=(), refresh_delay_ms=0, fixed_cves=None,
            withheld=(), machine_id=MACHINE_ID, token=TOKEN):
    status = {"Client-Version": "11.0.2", "Architecture": "x86_64", "CPU-Model": "Test CPU"}
    if boot_time is not None:
        status["Boot-Time"] = _time_text(boot_time)
    status.update({"Uptime": uptime, "Hostname": hostname,
                   "Status": [kernel()] if kernels is None else list(kernels),
                   "tier": "updates", "Client-Mode": "normal"})
    if last_check is not None:
        status["Last-Check"] = _time_text(last_check)
    if fixed_cves is not None:
        status["Fixed-CVEs"] = fixed_cves
    if withheld:
        status["Excluded-CVEs"] = {"excluded_qvrs": [{"CVE-IDs": list(ids), "id": f"N-{i}"}
                                                     for i, ids in enumerate(withheld)]}
    return {"enabled": enabled, "machine-id": machine_id if enabled else "",
            "machine-token": token if enabled else "", "settings": dict(settings or {}),
            "queue": list(queue), "refresh-delay-ms": refresh_delay_ms, "status": status}


def attached(**kw):
    return machine(enabled=True, **kw)


def detached(**kw):
    return machine(enabled=False, **kw)


def _one_kernel(kw, **fields):
    if "kernels" in kw:
        raise TypeError("give the kernel's fields, not kernels")
    return machine(kernels=[kernel(**fields)], **kw)


def failed_patch(state="apply-failed", **kw):
    return _one_kernel(kw, state=state)


def restart_needed(cause="patch", **kw):
    if cause not in RESTART_CAUSES:
        raise ValueError(f"cause must be one of {sorted(RESTART_CAUSES)}, not {cause!r}")
    return _one_kernel(kw, **RESTART_CAUSES[cause])


def refresh_pending(version="64.0", delay_ms=0, **kw):
    return machine(queue=[queued_patch(version)], refresh_delay_ms=delay_ms, **kw)


def with_settings(settings, **kw):
    return machine(settings=settings, **kw)


def sample(last_check="now", **kw):
    """A machine whose record has every part the metrics read: booted at BOOT_TIME, checked at
    last_check ("now" for the time of the call), its kernel's coverage ending in 2099."""
    kw.setdefault("kernels", [kernel(upgrade_date="2099-04-30")])
    kw.setdefault("fixed_cves", {"Timestamp": "2024-05-01T10:00:00Z", "Kernel-Package-Fixes": [],
                                 "Installed-Kernels": [KERNEL], "Patched-CVEs": [],
                                 "Digest": "sha256:9f2c"})
    return machine(boot_time=BOOT_TIME, last_check=now_rfc3339() if last_check == "now" else
                   last_check, **kw)


def write_state(path, state, mode=0o600):
    """Writes state (a dict, or a text written as it is) to path; returns path."""
    text = state if isinstance(state, str) else json.dumps(state)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def read_state(path):
    with open(path) as f:
        return json.load(f)


# --- The runner ----------------------------------------------------------------------------------

def program_env(data_dir, common_dir=None, **extra):
    """The environment of the client and the monitor of a development build."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "QUIB_DATA": data_dir,
           "QUIB_COMMON": common_dir if common_dir is not None else data_dir}
    for name in SANITIZER_OPTIONS:
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra)
    return env


class Sim:
    """One hotmendd-sim process; see the module's text."""

    def __init__(self, data_dir, state=None, *, clock=None, fail=None, extra=(), log=None,
                 wait=True, timeout=15, program=None):
        self.data_dir = data_dir
        self.state = state
        program = program or PROGRAM
        if not program:
            raise AssertionError("no hotmendd-sim: set HOTMEND_SIM or hotmend_sim.PROGRAM")
        cmd = [program, "--data-dir", data_dir]
        if state is not None:
            cmd += ["--state", state]
        if clock is not None:
            cmd += ["--clock", clock]
        if fail is not None:
            cmd += ["--fail", fail]
        cmd += list(extra)
        self._status = None
        self._ready = False
        self._head = f"listening on {data_dir}\n".encode()
        self._stdout = self._log = None
        try:
            self._stdout = tempfile.TemporaryFile()
            self._log = open(log, "ab+") if log is not None else tempfile.TemporaryFile()
            # A kept log may hold earlier runs' lines: this run's start where the file ended.
            self._log_start = os.fstat(self._log.fileno()).st_size
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self._stdout,
                                         stderr=self._log)
        except BaseException:
            self._close_files()
            raise
        self.pid = self.proc.pid
        if wait:
            self.wait_ready(timeout)

    @property
    def public(self):
        return os.path.join(self.data_dir, "hotmendd.sock")

    @property
    def private(self):
        return os.path.join(self.data_dir, "hotmendd-priv.sock")

    @property
    def err_file(self):
        return os.path.join(self.data_dir, "hotmendd.err")

    @property
    def running(self):
        return self._status is None and self.proc.poll() is None

    @staticmethod
    def _read_from(f, offset):
        fd = f.fileno()
        return os.pread(fd, max(0, os.fstat(fd).st_size - offset), offset)

    def _printed(self):
        return self._read_from(self._stdout, 0)

    def wait_ready(self, timeout=15):
        """Returns once the sim printed its "listening" line; else stops it and raises."""
        if self._ready:
            return
        deadline = time.monotonic() + timeout
        while True:
            printed = self._printed()
            if b"\n" in printed or self.proc.poll() is not None or time.monotonic() > deadline:
                break
            time.sleep(0.01)
        printed = self._printed()
        if printed.startswith(self._head):
            self._ready = True
            return
        self.stop(signal.SIGKILL)
        problem = (f"hotmendd-sim did not start in {self.data_dir}: printed {printed!r}, "
                   f"exit status {self.proc.returncode}, log {self.logtext()!r}")
        self.close()
        raise AssertionError(problem)

    @property
    def out(self):
        return self._printed()[len(self._head):] if self._ready else b""

    def logtext(self):
        try:
            return self._read_from(self._log, self._log_start)
        except (OSError, ValueError):
            return b""

    def stop(self, sig=signal.SIGTERM, timeout=15):
        """Ends the process by its pid and reaps it; returns its exit status."""
        if self._status is not None:
            return self._status
        if self.proc.poll() is None:
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.proc.wait()
        self._status = self.proc.returncode
        return self._status

    def kill(self):
        return self.stop(signal.SIGKILL)

    def _close_files(self):
        for f in (self._stdout, self._log):
            if f is not None and not f.closed:
                f.close()

    def close(self):
        status = self.stop()
        self._close_files()
        return status

    def env(self, common_dir=None, **extra):
        return program_env(self.data_dir, common_dir, **extra)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def serve(folder, state=None, **kw):
    """A Sim of FOLDER/data keeping its machine in FOLDER/state.json (state written there first
    when given), its log in FOLDER/sim.log; kw as Sim's."""
    path = os.path.join(folder, "state.json")
    if state is not None:
        write_state(path, state)
    kw.setdefault("log", os.path.join(folder, "sim.log"))
    return Sim(os.path.join(folder, "data"), path, **kw)


class Member:
    """One sim of a Fleet, in a folder of its own."""

    def __init__(self, folder, state):
        self.folder = folder
        self.data_dir = os.path.join(folder, "data")
        self.common_dir = os.path.join(folder, "common")
        self.state_path = os.path.join(folder, "state.json")
        os.makedirs(self.common_dir, exist_ok=True)
        self.state = state
        self.sim = None

    def env(self, **extra):
        return program_env(self.data_dir, self.common_dir, **extra)

    def saved(self):
        return read_state(self.state_path)


class Fleet:
    """Many sims at once; see the module's text."""

    def __init__(self, folder, states, *, clock=None, timeout=30, program=None):
        self.members = []
        try:
            for i, state in enumerate(states):
                m = Member(os.path.join(folder, f"sim-{i}"), state)
                self.members.append(m)
                m.sim = serve(m.folder, state, clock=clock, wait=False, program=program)
            for m in self.members:
                m.sim.wait_ready(timeout)
        except BaseException:
            self.close()
            raise

    def __iter__(self):
        return iter(self.members)

    def __len__(self):
        return len(self.members)

    def __getitem__(self, i):
        return self.members[i]

    def close(self):
        failures = []
        for m in self.members:
            if m.sim is None:
                continue
            try:
                m.sim.close()
            except Exception as e:  # stop every other member all the same
                failures.append(e)
        if failures:
            raise failures[0]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
