"""Starts hotmendd-sim for the packaging tests, and a sample machine in its state-file form."""

import json
import os
import select
import signal
import subprocess
import time

KERNEL = "5.15.0-91-generic"
BOOT_TIME = "2026-12-01T08:00:00Z"
CLOCK = "2026-12-01T09:01:01Z"  # BOOT_TIME and the record's uptime of 3661 seconds


def kernel(state="applied", supported="supported", check="checked", date="2099-04-30"):
    return {"Kernel": KERNEL, "Running": True,
            "Hotmend": {"CheckState": check, "State": state, "Version": "63.1",
                        "Fixes": [{"Name": "cve-2024-1234", "Description": "a fix", "Bug": "123",
                                   "Patched": True}]},
            "Supported": supported, "UpgradeRequiredDate": date}


def machine(enabled=True, last_check=None, **kernel_fields):
    """A machine whose one kernel is described by kernel_fields; last_check is an RFC 3339
    text, or None for a daemon that never checked."""
    status = {
        "Client-Version": "11.0.2", "Architecture": "x86_64", "CPU-Model": "Test CPU",
        "Boot-Time": BOOT_TIME, "Uptime": "3661", "Hostname": "packaging",
        "Status": [kernel(**kernel_fields)], "tier": "updates", "Client-Mode": "normal",
        "Fixed-CVEs": {"Timestamp": "2024-05-01T10:00:00Z", "Kernel-Package-Fixes": [],
                       "Installed-Kernels": [KERNEL], "Patched-CVEs": [], "Digest": "sha256:9f2c"},
    }
    if last_check is not None:
        status["Last-Check"] = last_check
    return {"enabled": enabled, "machine-id": "0d3f5b7a9c1e4f2a" if enabled else "",
            "machine-token": "packagingtoken00" if enabled else "", "settings": {}, "queue": [],
            "refresh-delay-ms": 0, "status": status}


def now_rfc3339():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


class Sim:
    """hotmendd-sim serving dir/data, from a state file when a machine is given; stop() ends it."""

    def __init__(self, program, folder, state=None, fail=None):
        self.data_dir = os.path.join(folder, "data")
        cmd = [program, "--data-dir", self.data_dir]
        if state is not None:
            path = os.path.join(folder, "state.json")
            with open(path, "w") as f:
                json.dump(state, f)
            # The clock stands at the record's boot time plus its uptime: served as written.
            cmd += ["--state", path, "--clock", CLOCK]
        if fail is not None:
            cmd += ["--fail", fail]
        self.log_path = os.path.join(folder, "sim.log")
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=log,
                                         stdin=subprocess.DEVNULL)
        line = b""
        deadline = time.monotonic() + 15
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            if select.select([self.proc.stdout], [], [], 0.2)[0]:
                chunk = os.read(self.proc.stdout.fileno(), 1)
                if not chunk:
                    break
                line += chunk
        if line != f"listening on {self.data_dir}\n".encode():
            self.stop(signal.SIGKILL)
            with open(self.log_path, "rb") as f:
                raise AssertionError(f"hotmendd-sim did not start: {line!r} {f.read()!r}")

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def env(data_dir, common_dir):
    """The environment of a development build of the programs."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "QUIB_DATA": data_dir,
           "QUIB_COMMON": common_dir}
    # A sanitizer build reports through these.
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env
