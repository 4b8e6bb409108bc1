#!/usr/bin/env python3
"""End-to-end test of orvana-hotmend-monitor against hotmendd-sim, one state file per row.

Each row of the table gives a machine (a state file for the sim, or a daemon that misbehaves on
purpose) and what both modes must make of it: the check's exit status, first line and reasons,
and the metrics series by series. Every row's metrics go through the real `promtool check
metrics` and, written with --output, through a real prometheus-node-exporter (only its textfile
collector, on a loopback port) scraped with curl. Rows run again as an unprivileged user, and
the reboot-required rows in a private mount namespace with a tmpfs over /run.

  monitor_test.py --sim PATH --monitor PATH [-- unittest arguments]
"""

import argparse
import datetime
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(TESTS, "faults"), os.path.join(TESTS, "lib")]
import harness  # noqa: E402  (the scripted daemon and the other-user prefix)
import hotmend_sim  # noqa: E402  (the sim runner and the state files)

MONITOR = None
RUN_TIMEOUT = 60

KERNEL = hotmend_sim.KERNEL
USAGE = (
    "Usage:\n"
    "  orvana-hotmend-monitor check   [--not-enabled=ok|warning|critical] "
    "[--last-check-warning=DURATION]\n"
    "                                 [--last-check-critical=DURATION] [--timeout=DURATION]\n"
    "  orvana-hotmend-monitor metrics [--output=FILE] [--timeout=DURATION]\n"
    "  orvana-hotmend-monitor -h | --help\n"
    "  orvana-hotmend-monitor --version\n"
)
# The value sets of the states, and the wording of those the rows meet, without the mark.
PATCH_STATES = ["unapplied", "applying", "nothing-to-apply", "applied", "applied-with-bug",
                "apply-failed", "unknown", "kernel-upgrade-required", "kernel-upgraded",
                "signature-verification-failed", "patch-file-error", "certificate-error",
                "no-confirmation"]
CHECK_STATES = ["checked", "needs-check", "check-failed"]
SUPPORT_STATES = ["supported", "unsupported", "kernel-end-of-life", "kernel-upgrade-required",
                  "unknown"]
WORDS = {
    "applied": "all applicable hotmend kernel modules applied",
    "nothing-to-apply": "no hotmends available for kernel {k}",
    "unapplied": "hotmends are downloaded, but the kernel module is not yet inserted",
    "apply-failed": "detected a crash last time the hotmend kernel module was applied, check "
                    "system logs with `journalctl -f -u quib.orvana-hotmend.orvana-hotmendd`",
    "certificate-error": "failed to load certificate used to verify the signature of the hotmend "
                         "kernel module",
    "kernel-upgrade-required": "kernel {k} contains a vulnerability that cannot be hotmended, "
                               "please upgrade and reboot",
}
GOOD_STATES = {"nothing-to-apply", "applied", "kernel-upgraded"}
IN_PROGRESS_STATES = {"unapplied", "applying"}
CONTACT = "unable to determine kernel support status; please contact Orvana support"

NOW = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def ago(**kw):
    return NOW - datetime.timedelta(**kw)


kernel_entry = hotmend_sim.kernel
BOOT_TIME = "2025-02-20T08:00:00.5+02:00"


def machine(**kw):
    """A sim state file: the record the daemon serves, of a machine booted at BOOT_TIME."""
    return hotmend_sim.machine(boot_time=BOOT_TIME, hostname="mon", **kw)


# The sim's clock stands at the rows' boot time plus their uptime, so that the record is served as
# written whatever the day.
SIM_CLOCK = ["--clock", "2025-02-20T07:01:01.5Z"]

# Ages sit in the middle of their phrase's span ("2 hours ago" from 2 to 3 hours), so that a
# slow run still reads the same phrase.
FRESH = datetime.timedelta(hours=2, minutes=30)


def fresh(**kw):
    """A machine checked two and a half hours ago."""
    kw.setdefault("last_check", NOW - FRESH)
    return machine(**kw)


def days_ahead(n):
    return (NOW + datetime.timedelta(days=n)).strftime("%Y-%m-%d")


# --- What a row expects, read independently of the program ------------------------------------

def the_kernel(state):
    kernels = state["status"]["Status"]
    for k in kernels:
        if k.get("Running"):
            return k
    return kernels[0]


def timestamp(text):
    """Seconds since the epoch of an RFC 3339 text, as a float."""
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?(Z|[+-]\d\d:\d\d)", text)
    y, mo, d, h, mi, s = (int(m.group(i)) for i in range(1, 7))
    t = datetime.datetime(y, mo, d, h, mi, s, tzinfo=datetime.timezone.utc).timestamp()
    t += float(m.group(7) or 0)
    if m.group(8) != "Z":
        sign = 1 if m.group(8)[0] == "+" else -1
        t -= sign * (int(m.group(8)[1:3]) * 3600 + int(m.group(8)[4:6]) * 60)
    return t


def patch_kind(state):
    if state in GOOD_STATES:
        return "good"
    if state in IN_PROGRESS_STATES:
        return "in-progress"
    return "bad" if state in PATCH_STATES else "unknown"


def check_kind(state):
    if state == "check-failed":
        return "failed"
    return "good" if state in CHECK_STATES else "unknown"


def coverage_ends_soon(date):
    """Whether now is no earlier than two calendar months before the coverage end; a day that
    the earlier month lacks carries over into the next."""
    end = coverage_end(date)
    if end is None:
        return False
    y, m, d = (int(p) for p in date.split("-"))
    m -= 2
    if m < 1:
        y, m = y - 1, m + 12
    start = datetime.datetime(y, m, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(d - 1)
    return NOW >= start


def coverage_end(date):
    try:
        d = datetime.datetime.strptime(date, "%Y-%m-%d")
    except ValueError:
        return None
    if len(date) != 10:
        return None
    return d.replace(tzinfo=datetime.timezone.utc).timestamp()


def key(name, labels=()):
    """A series as one comparable text: the name and its labels in name order."""
    if not labels:
        return name
    return name + "{" + ",".join(f'{k}="{v}"' for k, v in sorted(labels)) + "}"


def expected_series(state, healthy, required, recommended, reboot):
    """Every series the metrics of an answered, enabled or not, state must hold."""
    s = {key("orvana_hotmend_up"): 1.0,
         key("orvana_hotmend_enabled"): 1.0 if state["enabled"] else 0.0}
    # The sim's setting in minutes (its default 60), as seconds; 0 where check-ins are off.
    minutes = int(state["settings"].get("check-interval", "60"))
    s[key("orvana_hotmend_check_interval_seconds")] = 60.0 * max(minutes, 0)
    st = state["status"]
    k = the_kernel(state)
    h = k["Hotmend"]
    s[key("orvana_hotmend_info", [
        ("client_version", st["Client-Version"]), ("kernel", k["Kernel"]),
        ("patch_version", h["Version"]), ("tier", st["tier"]), ("client_mode", st["Client-Mode"]),
        ("architecture", st["Architecture"])])] = 1.0

    def state_set(name, known, current):
        for v in known:
            s[key(name, [("state", v)])] = 1.0 if v == current else 0.0
        if current not in known:
            s[key(name, [("state", current)])] = 1.0

    state_set("orvana_hotmend_patch_state", PATCH_STATES, h["State"])
    s[key("orvana_hotmend_patch_healthy")] = 1.0 if healthy else 0.0
    for kind in ("good", "bad", "in-progress", "unknown"):
        s[key("orvana_hotmend_patch_kind", [("kind", kind)])] = (
            1.0 if kind == patch_kind(h["State"]) else 0.0)
    state_set("orvana_hotmend_check_state", CHECK_STATES, h["CheckState"])
    for kind in ("good", "failed", "unknown"):
        s[key("orvana_hotmend_check_kind", [("kind", kind)])] = (
            1.0 if kind == check_kind(h["CheckState"]) else 0.0)
    if "Last-Check" in st:
        s[key("orvana_hotmend_last_check_timestamp_seconds")] = timestamp(st["Last-Check"])
    s[key("orvana_hotmend_boot_timestamp_seconds")] = timestamp(st["Boot-Time"])
    state_set("orvana_hotmend_kernel_support", SUPPORT_STATES, k["Supported"])
    end = coverage_end(k.get("UpgradeRequiredDate", ""))
    if end is not None:
        s[key("orvana_hotmend_kernel_coverage_end_timestamp_seconds")] = end
    s[key("orvana_hotmend_kernel_coverage_ends_soon")] = (
        1.0 if coverage_ends_soon(k.get("UpgradeRequiredDate", "")) else 0.0)
    s[key("orvana_hotmend_restart_required")] = 1.0 if required else 0.0
    s[key("orvana_hotmend_restart_recommended")] = 1.0 if recommended else 0.0
    s[key("orvana_hotmend_reboot_required_file")] = 1.0 if reboot else 0.0
    fixes = h.get("Fixes") or []
    s[key("orvana_hotmend_fixes")] = float(len(fixes))
    s[key("orvana_hotmend_unpatched_fixes")] = float(sum(1 for f in fixes if not f["Patched"]))
    ids = set()
    for notice in (st.get("Excluded-CVEs") or {}).get("excluded_qvrs", []):
        ids.update(notice["CVE-IDs"])
    s[key("orvana_hotmend_withheld_cves")] = float(len(ids))
    return s


DOWN = {key("orvana_hotmend_up"): 0.0}


def parse_exposition(text, prefix="orvana_hotmend_"):
    """The samples of a text exposition whose names begin with prefix: {series: value}. Also
    checks that every family has its HELP and TYPE lines before its samples."""
    series, helped, typed = {}, set(), set()
    label = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')
    for line in text.splitlines():
        if line.startswith("# HELP " + prefix):
            helped.add(line.split(" ")[2])
            continue
        if line.startswith("# TYPE " + prefix):
            parts = line.split(" ")
            typed.add(parts[2])
            assert parts[3] == "gauge", line
            continue
        if not line or line.startswith("#") or not line.startswith(prefix):
            continue
        m = re.fullmatch(r"([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)", line)
        assert m, f"not a sample line: {line!r}"
        name = m.group(1)
        assert name in helped and name in typed, f"{name} without HELP or TYPE before it"
        labels = []
        if m.group(3):
            labels = [(k, v.replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\"))
                      for k, v in label.findall(m.group(3))]
        k = key(name, labels)
        assert k not in series, f"{k} twice"
        series[k] = float(m.group(4))
    return series


# --- The rows ----------------------------------------------------------------------------------

class Row:
    """One machine and what both modes make of it.

    setup is a state for the sim, or a callable (test, data) -> None that builds a daemon of its
    own. check = (exit status, first line or a compiled pattern for it, reasons). metrics = a dict
    of every series, or DOWN, with the exit status; stderr of a metrics run that fails."""

    def __init__(self, name, setup, check, metrics=None, args=(), fail=None, reboot=False,
                 metrics_err=None, perf=None):
        self.name = name
        self.setup = setup
        self.check = check
        self.metrics = metrics
        self.args = list(args)
        self.fail = fail
        self.reboot = reboot
        self.metrics_err = metrics_err
        self.perf = perf  # (age in seconds or None, fixes, unpatched, withheld, days left or None)

    @property
    def metrics_args(self):
        """The row's flags that the metrics mode takes too: only the timeout."""
        out, i = [], 0
        while i < len(self.args):
            a = self.args[i]
            if a.startswith("--timeout="):
                out.append(a)
            elif a == "--timeout":
                out += self.args[i:i + 2]
                i += 1
            i += 1
        return out

    @property
    def uses_sim(self):
        return isinstance(self.setup, dict)


def summary(state_name="applied", version="63.1", last="2 hours ago", release=KERNEL):
    words = WORDS[state_name].format(k=release) if state_name in WORDS else state_name
    v = f", patch version {version}" if version else ""
    return f"kernel {release}: {words}{v}, last check {last}"


def table_rows():
    def series_of(state, healthy=True, required=False, recommended=True, reboot=False):
        return (0, expected_series(state, healthy, required, recommended, reboot))

    rows = []

    def add(name, state, status, first, reasons, healthy=True, required=False, recommended=None,
            reboot=False, args=(), perf_age=int(FRESH.total_seconds()), days=None, withheld=0):
        k = the_kernel(state)
        if recommended is None:
            recommended = (k["Hotmend"]["State"] == "applied" and not required)
        fixes = k["Hotmend"].get("Fixes") or []
        rows.append(Row(
            name, state, (status, first, reasons),
            series_of(state, healthy, required, recommended, reboot), args=args, reboot=reboot,
            perf=(perf_age, len(fixes), sum(1 for f in fixes if not f["Patched"]), withheld, days)))

    # Otherwise the worst of these wins.
    add("applied, no reboot-required file", fresh(), 0, "HOTMEND OK - " + summary(), [])
    add("applied, reboot-required file", fresh(), 0, "HOTMEND OK - " + summary(),
        ["OK: restart recommended"], reboot=True)
    add("nothing to apply, reboot-required file",
        fresh(kernels=[kernel_entry(state="nothing-to-apply", version="", fixes=[])]), 0,
        "HOTMEND OK - " + summary("nothing-to-apply", ""), [], reboot=True)
    add("needs a check", fresh(kernels=[kernel_entry(check="needs-check")]), 0,
        "HOTMEND OK - " + summary(), [])
    # The interval the metrics carry; the check judges the same either way.
    add("check-ins every two hours", fresh(settings={"check-interval": "120"}), 0,
        "HOTMEND OK - " + summary(), [])
    add("check-ins off", fresh(settings={"check-interval": "-1"}), 0,
        "HOTMEND OK - " + summary(), [])
    add("patch state marked \u2717: apply failed",
        fresh(kernels=[kernel_entry(state="apply-failed")]), 2,
        "HOTMEND CRITICAL - " + summary("apply-failed"),
        ["CRITICAL: patch state: " + WORDS["apply-failed"]], healthy=False)
    add("patch state marked \u2717: certificate error",
        fresh(kernels=[kernel_entry(state="certificate-error")]), 2,
        "HOTMEND CRITICAL - " + summary("certificate-error"),
        ["CRITICAL: patch state: " + WORDS["certificate-error"]], healthy=False)
    add("restart required: end of life",
        fresh(kernels=[kernel_entry(supported="kernel-end-of-life")]), 2,
        "HOTMEND CRITICAL - " + summary(),
        ["CRITICAL: restart required: kernel is no longer covered by Hotmend"], required=True,
        reboot=True)
    add("restart required: coverage ended",
        fresh(kernels=[kernel_entry(supported="kernel-upgrade-required", upgrade_date="2024-04-30",
                                    state="nothing-to-apply")]), 2,
        "HOTMEND CRITICAL - " + summary("nothing-to-apply"),
        ["CRITICAL: restart required: Hotmend coverage ended 2024-04-30; please upgrade the kernel "
         "and reboot"], required=True, days=int((coverage_end("2024-04-30") - NOW.timestamp())
                                                // 86400))
    add("restart required: patch state",
        fresh(kernels=[kernel_entry(state="kernel-upgrade-required")]), 2,
        "HOTMEND CRITICAL - " + summary("kernel-upgrade-required"),
        ["CRITICAL: restart required: " + WORDS["kernel-upgrade-required"].format(k=KERNEL)],
        healthy=False, required=True)
    add("last check older than the critical threshold", machine(last_check=ago(days=3, hours=12)),
        2,
        "HOTMEND CRITICAL - " + summary(last="3 days ago"),
        ["CRITICAL: last check 3 days ago, older than 2d"], perf_age=3 * 86400 + 12 * 3600)
    add("never checked", machine(), 2, "HOTMEND CRITICAL - " + summary(last="never"),
        ["CRITICAL: last check never"], perf_age=None)
    add("check failed, its info in the reason",
        fresh(kernels=[kernel_entry(check="check-failed", info="connection refused | retry\nlater")]),
        1, "HOTMEND WARNING - " + summary(),
        ["WARNING: server check-in: failed: connection refused / retry later"])
    add("a check state not known", fresh(kernels=[kernel_entry(check="pending")]), 1,
        "HOTMEND WARNING - " + summary(), ['WARNING: unknown check state "pending"'])
    add("patch state marked \u29d7", fresh(kernels=[kernel_entry(state="unapplied")]), 1,
        "HOTMEND WARNING - " + summary("unapplied"),
        ["WARNING: patch state: " + WORDS["unapplied"]], healthy=False)
    add("a patch state not known", fresh(kernels=[kernel_entry(state="weird")]), 1,
        "HOTMEND WARNING - " + summary("weird"), ['WARNING: unknown patch state "weird"'],
        healthy=False)
    add("support unsupported", fresh(kernels=[kernel_entry(supported="unsupported")]), 1,
        "HOTMEND WARNING - " + summary(),
        ["WARNING: kernel state: kernel is not covered by Hotmend"])
    add("support unknown", fresh(kernels=[kernel_entry(supported="unknown")]), 1,
        "HOTMEND WARNING - " + summary(), ["WARNING: kernel state: " + CONTACT])
    add("support any other text", fresh(kernels=[kernel_entry(supported="beta")]), 1,
        "HOTMEND WARNING - " + summary(),
        ['WARNING: unknown kernel support state "beta": ' + CONTACT])
    soon = days_ahead(30)
    add("supported, coverage ends within two months",
        fresh(kernels=[kernel_entry(upgrade_date=soon)]), 1, "HOTMEND WARNING - " + summary(),
        [f"WARNING: kernel state: kernel {KERNEL} is covered by Hotmend until {soon}, please "
         "install available kernel updates and reboot before then"],
        days=int((coverage_end(soon) - NOW.timestamp()) // 86400))
    later = days_ahead(200)
    add("supported, coverage ends later", fresh(kernels=[kernel_entry(upgrade_date=later)]), 0,
        "HOTMEND OK - " + summary(), [],
        days=int((coverage_end(later) - NOW.timestamp()) // 86400))
    add("last check older than the warning threshold",
        machine(last_check=ago(hours=7, minutes=30)), 1,
        "HOTMEND WARNING - " + summary(last="7 hours ago"),
        ["WARNING: last check 7 hours ago, older than 6h"], perf_age=7 * 3600 + 30 * 60)
    add("last check in the future", machine(last_check=ago(hours=-3, minutes=-30)), 1,
        "HOTMEND WARNING - " + summary(last="3 hours from now"),
        ["WARNING: last check 3 hours from now, more than 5m ahead: is the clock right?"],
        perf_age=-(3 * 3600 + 30 * 60))
    add("thresholds of the command line", machine(last_check=ago(minutes=90)), 1,
        "HOTMEND WARNING - " + summary(last="1 hour ago"),
        ["WARNING: last check 1 hour ago, older than 1h"],
        args=["--last-check-warning=1h", "--last-check-critical", "2h"], perf_age=90 * 60)
    add("the running entry among several, withheld CVEs",
        fresh(kernels=[kernel_entry(release="5.10.0-old", running=False, state="apply-failed"),
                       kernel_entry(release="6.1.0-18-amd64", state="unapplied")],
              withheld=[["CVE-2024-1", "CVE-2024-2"], ["CVE-2024-2"]]), 1,
        "HOTMEND WARNING - " + summary("unapplied", release="6.1.0-18-amd64"),
        ["WARNING: patch state: " + WORDS["unapplied"]], healthy=False, withheld=2)
    add("several findings, worst first",
        machine(last_check=ago(hours=8, minutes=30),
                kernels=[kernel_entry(state="apply-failed", check="check-failed", info="timeout",
                                      supported="unsupported")]), 2,
        "HOTMEND CRITICAL - " + summary("apply-failed", last="8 hours ago"),
        ["CRITICAL: patch state: " + WORDS["apply-failed"],
         "WARNING: last check 8 hours ago, older than 6h",
         "WARNING: server check-in: failed: timeout",
         "WARNING: kernel state: kernel is not covered by Hotmend"],
        healthy=False, perf_age=8 * 3600 + 30 * 60)

    # Not enabled: only --not-enabled is judged; the metrics still describe the status.
    disabled = fresh(enabled=False)
    for flag, status, word in ((None, 1, "WARNING"), ("ok", 0, "OK"), ("critical", 2, "CRITICAL")):
        rows.append(Row(f"not enabled, --not-enabled={flag or 'default'}", disabled,
                        (status, f"HOTMEND {word} - machine not enabled for hotmending", []),
                        (0, expected_series(disabled, True, False, True, False)),
                        args=[f"--not-enabled={flag}"] if flag else []))

    # What ends the check at once.
    rows.append(Row("no kernel entry", fresh(kernels=[]),
                    (3, "HOTMEND UNKNOWN - status contains 0 kernel entries", []),
                    (1, DOWN), metrics_err="status contains 0 kernel entries\n"))
    rows.append(Row("the error file holds a message", fresh(), fail="disk full | again\n",
                    check=(2, "HOTMEND CRITICAL - hotmendd error: disk full / again", []),
                    metrics=(1, DOWN), metrics_err="hotmendd error: disk full / again\n"))
    rows.append(Row("the error file cannot be read", ErrFileFolder(),
                    (2, re.compile(r"HOTMEND CRITICAL - read \S+/hotmendd\.err: is a directory"),
                     []), (1, DOWN)))
    rows.append(Row("the daemon cannot be reached", NoDaemon(),
                    (2, re.compile(r'HOTMEND CRITICAL - connection to the daemon failed: GET '
                                   r'"http://127\.0\.0\.1/enable": dial unix \S+/hotmendd\.sock: '
                                   r'connect: no such file or directory'), []), (1, DOWN)))
    rows.append(Row("IsEnabled fails", Scripted(enable=(500, "enable state unavailable\n")),
                    (2, "HOTMEND CRITICAL - enable state unavailable", []), (1, DOWN),
                    metrics_err="enable state unavailable\n"))
    rows.append(Row("RawStatus fails", Scripted(status=(503, "status is being rebuilt")),
                    (2, "HOTMEND CRITICAL - status is being rebuilt", []), (1, DOWN),
                    metrics_err="status is being rebuilt\n"))
    rows.append(Row("--timeout passed: no answer", Scripted(enable=None), args=["--timeout=1s"],
                    check=(2, re.compile(r'HOTMEND CRITICAL - connection to the daemon failed: GET '
                                         r'"http://127\.0\.0\.1/enable": read unix \S+: timed out '
                                         r'waiting for the daemon'), []), metrics=(1, DOWN)))
    rows.append(Row("--timeout passed: covers both questions",
                    Scripted(status=None), args=["--timeout", "1s"],
                    check=(2, re.compile(r'HOTMEND CRITICAL - connection to the daemon failed: GET '
                                         r'"http://127\.0\.0\.1/status": read unix \S+: timed out '
                                         r'waiting for the daemon'), []), metrics=(1, DOWN)))
    rows.append(Row("--timeout passed: a daemon that never accepts", FullQueue(),
                    args=["--timeout=1s"],
                    check=(2, re.compile(r'HOTMEND CRITICAL - connection to the daemon failed: GET '
                                         r'"http://127\.0\.0\.1/enable": dial unix \S+: connect: '
                                         r'resource temporarily unavailable \(gave up at the time '
                                         r'limit\)'), []), metrics=(1, DOWN)))
    rows.append(Row("an answer that does not decode", Scripted(status=(200, '{"Status": [')),
                    (3, re.compile(r"HOTMEND UNKNOWN - invalid JSON: .+ \(at offset \d+\)"), []),
                    (1, DOWN)))
    rows.append(Row("an enable answer that does not decode", Scripted(enable=(200, "yes")),
                    (3, 'HOTMEND UNKNOWN - reading the daemon\'s answer "yes": not valid boolean '
                        'syntax', []), (1, DOWN)))
    return rows


USAGE_ROWS = [
    ("a flag not defined", ["check", "--bogus"], "flag provided but not defined: --bogus"),
    ("a flag of the other mode", ["metrics", "--not-enabled=ok"],
     "flag provided but not defined: --not-enabled"),
    ("a bad value", ["check", "--timeout=5x"],
     'invalid value "5x" for --timeout: want a whole number followed by s, m, h or d, such as '
     '30m, 6h or 2d'),
    ("a bad state", ["check", "--not-enabled=unknown"],
     'invalid value "unknown" for --not-enabled: want ok, warning or critical'),
    ("an output that is no textfile", ["metrics", "--output", "x.txt"],
     'invalid value "x.txt" for --output: want a file name that ends in ".prom"'),
    ("no mode", [], "no mode given: want check or metrics"),
    ("no mode, only flags", ["--timeout=5s"], "no mode given: want check or metrics"),
    ("an unknown mode", ["status"], 'unknown mode "status": want check or metrics'),
    ("warning at the critical threshold", ["check", "--last-check-warning=2d"],
     "--last-check-warning (2d) must be less than --last-check-critical (2d)"),
    ("warning above the critical threshold",
     ["--last-check-critical=1h", "check", "--last-check-warning", "90m"],
     "--last-check-warning (90m) must be less than --last-check-critical (1h)"),
]


# --- Daemons of their own ----------------------------------------------------------------------

class NoDaemon:
    """Nothing listens: the socket is missing."""

    def start(self, test, data):
        pass


class ErrFileFolder:
    """A sim whose error file is a folder, which cannot be read."""

    def start(self, test, data):
        sim = hotmend_sim.Sim(data.path)
        test.addCleanup(sim.close)
        os.mkdir(data.err)


class Scripted:
    """A daemon that answers /enable and /status as given; None leaves the question unanswered
    until the client goes away."""

    def __init__(self, enable=(200, "true"), status=(200, json.dumps(fresh()["status"]))):
        self.answers = {"/enable": enable, "/status": status}

    def start(self, test, data):
        def script(conn, req):
            if req is None:
                return
            answer = self.answers.get(req.path, (404, "no such endpoint"))
            if answer is None:
                conn.settimeout(RUN_TIMEOUT)
                try:
                    conn.recv(1)  # returns when the client closes
                except OSError:
                    pass
                return
            conn.sendall(harness.answer(*answer))

        server = harness.ScriptedServer(data.pub, script)
        test.addCleanup(server.stop)


class FullQueue:
    """A listener that never accepts, its queue already full: connecting waits for room."""

    def start(self, test, data):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(data.pub)
        os.chmod(data.pub, 0o666)
        listener.listen(0)
        queued = []
        while len(queued) < 100:
            c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            c.setblocking(False)
            try:
                c.connect(data.pub)
            except BlockingIOError:
                c.close()
                break
            queued.append(c)

        def close():
            for c in queued:
                c.close()
            listener.close()
        test.addCleanup(close)


# --- Running the program -----------------------------------------------------------------------

def env_for(data):
    return data.env()


def can_unshare():
    if not harness.is_root() or not shutil.which("unshare"):
        return False
    p = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs /run"],
                       capture_output=True, timeout=RUN_TIMEOUT)
    return p.returncode == 0


def can_be_nobody():
    if not harness.is_root() or not shutil.which("setpriv"):
        return False
    return subprocess.run(harness.as_nobody() + ["true"], capture_output=True,
                          timeout=RUN_TIMEOUT).returncode == 0


# /var/run is where the program looks; on Debian it is a link to /run.
RUN_DIR = os.path.realpath("/var/run")


def wrap(cmd, namespace, reboot, nobody):
    """cmd in a private mount namespace with a fresh tmpfs over the run folder (holding
    reboot-required when asked), and as the unprivileged user when asked."""
    if nobody:
        cmd = harness.as_nobody() + ["--"] + cmd
    if not namespace:
        return cmd
    marker = f": > {RUN_DIR}/reboot-required && " if reboot else ""
    return ["unshare", "-m", "--propagation", "private", "sh", "-c",
            f"mount -t tmpfs tmpfs {RUN_DIR} && {marker}exec \"$@\"", "sh"] + cmd


def run(cmd, env, timeout=RUN_TIMEOUT):
    p = subprocess.run(cmd, env=env, capture_output=True, timeout=timeout,
                       stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def promtool_check(test, text):
    p = subprocess.run(["promtool", "check", "metrics"], input=text.encode(),
                       capture_output=True, timeout=RUN_TIMEOUT)
    test.assertEqual((p.returncode, p.stdout.decode(), p.stderr.decode()), (0, "", ""),
                     "promtool check metrics: no error and no lint warning")


class NodeExporter:
    """prometheus-node-exporter with only its textfile collector, on a free loopback port."""

    def __init__(self, folder):
        self.folder = folder
        self.log = tempfile.TemporaryFile()
        for _ in range(5):
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                self.port = s.getsockname()[1]
            self.proc = subprocess.Popen(
                ["prometheus-node-exporter", "--collector.disable-defaults",
                 "--collector.textfile", f"--collector.textfile.directory={folder}",
                 f"--web.listen-address=127.0.0.1:{self.port}"],
                stdout=subprocess.DEVNULL, stderr=self.log, stdin=subprocess.DEVNULL)
            if harness.wait_for(lambda: self.proc.poll() is not None or self._answers(), 15):
                if self.proc.poll() is None:
                    return
            self.stop()
        raise AssertionError(f"node exporter did not start: {self.logtext()}")

    def _answers(self):
        return subprocess.run(["curl", "-sf", "-o", "/dev/null", self.url], timeout=RUN_TIMEOUT,
                              capture_output=True).returncode == 0

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/metrics"

    def scrape(self):
        p = subprocess.run(["curl", "-sfS", "--max-time", "20", self.url], capture_output=True,
                           timeout=RUN_TIMEOUT)
        assert p.returncode == 0, p.stderr
        return p.stdout.decode()

    def logtext(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# --- The tests ---------------------------------------------------------------------------------

class MonitorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.namespace = can_unshare()
        cls.nobody = can_be_nobody()
        for tool in ("promtool", "prometheus-node-exporter", "curl"):
            if not shutil.which(tool):
                raise AssertionError(f"{tool} is missing: run scripts/bootstrap")
        cls.textfiles = tempfile.mkdtemp(prefix="hotmend-monitor-tf-")
        os.chmod(cls.textfiles, 0o777)
        cls.exporter = NodeExporter(cls.textfiles)

    @classmethod
    def tearDownClass(cls):
        cls.exporter.stop()
        log = cls.exporter.logtext()
        cls.exporter.log.close()
        shutil.rmtree(cls.textfiles, ignore_errors=True)
        for bad in ("collected before", "duplicate", "level=error"):
            assert bad not in log, f"node exporter log: {log}"

    def setUp(self):
        self.data = harness.DataDir()
        self.addCleanup(self.data.cleanup)

    def monitor(self, args, reboot=False, nobody=False, timeout=RUN_TIMEOUT):
        return run(wrap([MONITOR] + args, self.namespace, reboot, nobody), env_for(self.data),
                   timeout)

    def start_row(self, row):
        if row.uses_sim:
            state = hotmend_sim.write_state(os.path.join(self.data.path, "state.json"), row.setup)
            extra = SIM_CLOCK + (["--fail", row.fail] if row.fail is not None else [])
            sim = hotmend_sim.Sim(self.data.path, state, extra=extra)
            self.addCleanup(sim.close)
        else:
            row.setup.start(self, self.data)

    def check_first_line(self, row, first):
        status, want, _ = row.check
        if isinstance(want, re.Pattern):
            self.assertRegex(first, want)
            self.assertEqual(first.count("|"), 0)
            return
        if row.perf is None:
            self.assertEqual(first, want)
            return
        head, bar, perf = first.partition(" | ")
        self.assertEqual(head, want)
        self.assertEqual(bar, " | ")
        age, fixes, unpatched, withheld, days = row.perf
        warn, crit = 21600, 172800
        if "--last-check-warning=1h" in row.args:
            warn, crit = 3600, 7200
        m = re.fullmatch(r"'last_check_age'=(-?\d+s|U);(\d+);(\d+) 'fixes'=(\d+);;;0 "
                         r"'unpatched_fixes'=(\d+);;;0 'withheld_cves'=(\d+);;;0"
                         r"( 'coverage_days_left'=(-?\d+))?", perf)
        self.assertTrue(m, f"perfdata {perf!r}")
        if age is None:
            self.assertEqual(m.group(1), "U")
        else:
            got = int(m.group(1)[:-1])
            self.assertTrue(age <= got <= age + 900, f"last_check_age {got}, want about {age}")
        self.assertEqual([int(m.group(i)) for i in range(2, 7)],
                         [warn, crit, fixes, unpatched, withheld])
        if days is None:
            self.assertIsNone(m.group(7))
        else:
            self.assertIn(int(m.group(8)), (days, days - 1))

    def check_row(self, row, nobody):
        status, want, reasons = row.check
        rc, out, err = self.monitor(["check"] + row.args, row.reboot, nobody)
        lines = out.split("\n")
        self.assertEqual(lines[-1], "", "the output ends with a line end")
        self.assertEqual(rc, status, out + err)
        self.check_first_line(row, lines[0])
        self.assertEqual(lines[1:-1], reasons)
        self.assertEqual(err, "")

    def metrics_row(self, row, nobody):
        status, want = row.metrics
        rc, out, err = self.monitor(["metrics"] + row.metrics_args, row.reboot, nobody)
        self.assertEqual(rc, status, err)
        promtool_check(self, out)
        self.assertEqual(parse_exposition(out), want)
        if status == 1:
            self.assertNotEqual(err, "")
            self.assertEqual(err.count("\n"), 1, err)
            if row.metrics_err is not None:
                self.assertEqual(err, row.metrics_err)
            self.assertEqual(out, "# HELP orvana_hotmend_up Whether the live-patch daemon could "
                                  "be asked for the status.\n# TYPE orvana_hotmend_up gauge\n"
                                  "orvana_hotmend_up 0\n")
        else:
            self.assertEqual(err, "")
        return out

    def exporter_row(self, row):
        status, want = row.metrics
        path = os.path.join(self.textfiles, "hotmend.prom")
        rc, out, err = self.monitor(["metrics", "--output", path] + row.metrics_args, row.reboot)
        self.assertEqual((rc, out), (status, ""), err)
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o644)
        self.assertEqual(sorted(os.listdir(self.textfiles)), ["hotmend.prom"])
        scraped = self.exporter.scrape()
        self.assertEqual(parse_exposition(scraped), want)
        self.assertEqual(parse_exposition(scraped, "node_textfile_scrape_error"),
                         {"node_textfile_scrape_error": 0.0})

    def test_table(self):
        for row in table_rows():
            with self.subTest(row.name):
                if row.reboot and not self.namespace:
                    self.skipTest("needs a private mount namespace (root and unshare) for "
                                  "/var/run/reboot-required")
                if not self.namespace and os.path.exists("/var/run/reboot-required"):
                    self.skipTest("this machine has /var/run/reboot-required and no private "
                                  "mount namespace can hide it")
                self.data = harness.DataDir()
                try:
                    self.start_row(row)
                    self.check_row(row, False)
                    self.metrics_row(row, False)
                    self.exporter_row(row)
                    if row.uses_sim and row.fail is None and self.nobody:
                        self.check_row(row, True)
                        self.metrics_row(row, True)
                finally:
                    self.doCleanups()
                    self.data.cleanup()

    def test_usage_errors(self):
        for name, args, message in USAGE_ROWS:
            with self.subTest(name):
                rc, out, err = self.monitor(args)
                self.assertEqual((rc, out, err), (3, f"HOTMEND UNKNOWN - {message} (see "
                                                     "orvana-hotmend-monitor --help)\n", ""))

    def test_without_the_daemons_directories(self):
        # The built program fixes no directories: only the environment can name them.
        message = ("the live-patch daemon's directories are not known: set QUIB_DATA and "
                   "QUIB_COMMON in the environment of this program, or install the "
                   "orvana-hotmend package, whose build fixes them")
        for unset in (("QUIB_COMMON",), ("QUIB_DATA",), ("QUIB_COMMON", "QUIB_DATA")):
            with self.subTest(unset=unset):
                env = env_for(self.data)
                for name in unset:
                    env.pop(name, None)
                rc, out, err = run([MONITOR, "check"], env)
                self.assertEqual((rc, out, err), (3, f"HOTMEND UNKNOWN - {message}\n", ""))
                rc, out, err = run([MONITOR, "metrics"], env)
                self.assertEqual((rc, err), (1, message + "\n"))
                self.assertEqual(parse_exposition(out), DOWN)

    def test_help_and_version(self):
        for args in (["-h"], ["--help"], ["check", "--help"]):
            rc, out, err = self.monitor(args)
            self.assertEqual((rc, err), (0, ""))
            self.assertTrue(out.startswith(USAGE), out)
            for part in ("(default warning)", "(default 6h)", "(default 2d)", "(default 10s)"):
                self.assertIn(part, out)
        version = run([MONITOR, "--version"], {"PATH": "/usr/bin:/bin"})
        self.assertEqual(version[0], 0)
        self.assertRegex(version[1], r"^orvana-hotmend-monitor \S+\n$")

    def test_a_failed_output_leaves_the_old_file(self):
        sim = hotmend_sim.Sim(self.data.path)
        self.addCleanup(sim.close)
        folder = tempfile.mkdtemp(prefix="hotmend-monitor-out-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "hotmend.prom")
        rc, _, err = self.monitor(["metrics", "--output", path])
        self.assertEqual(rc, 0, err)
        with open(path, "rb") as f:
            old = f.read()
        self.assertIn(b"orvana_hotmend_up 1\n", old)

        if self.nobody:
            # A folder the user cannot write to: not even the temporary can be made.
            rc, out, err = self.monitor(["metrics", "--output", path], nobody=True)
            self.assertEqual((rc, out), (1, ""))
            self.assertRegex(err, rf"^cannot write {re.escape(path)}: creating a temporary "
                                  r"file: permission denied\n$")
            with open(path, "rb") as f:
                self.assertEqual(f.read(), old)
            self.assertEqual(os.listdir(folder), ["hotmend.prom"])
        if self.namespace:
            # A full file system: the temporary is written in part, then the write fails.
            script = (f"mount -t tmpfs -o size=4k tmpfs {folder} && cp {self.data.path}/old.prom "
                      f"{path} && \"$@\"; rc=$?; cmp -s {path} {self.data.path}/old.prom || "
                      f"rc=99; [ \"$(ls -A {folder})\" = hotmend.prom ] || rc=98; exit $rc")
            with open(os.path.join(self.data.path, "old.prom"), "wb") as f:
                f.write(old[:1000])
            sim.close()
            big = machine(kernels=[kernel_entry(release="k" * 3000)])
            state = hotmend_sim.write_state(os.path.join(self.data.path, "state.json"), big)
            sim = hotmend_sim.Sim(self.data.path, state, extra=SIM_CLOCK)
            self.addCleanup(sim.close)
            rc, out, err = run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                                "sh", MONITOR, "metrics", "--output", path], env_for(self.data))
            self.assertEqual(rc, 1, err)
            self.assertRegex(err, rf"^cannot write {re.escape(path)}: writing \S+: no space left "
                                  r"on device\n$")
        if not self.nobody and not self.namespace:
            self.skipTest("failing writes need another user or a mount namespace")

    def test_the_down_file_replaces_stale_numbers(self):
        path = os.path.join(self.textfiles, "hotmend.prom")
        sim = hotmend_sim.Sim(self.data.path)
        self.addCleanup(sim.close)
        rc, _, err = self.monitor(["metrics", "--output", path])
        self.assertEqual(rc, 0, err)
        self.assertIn(key("orvana_hotmend_fixes"), parse_exposition(self.exporter.scrape()))
        sim.close()
        rc, _, err = self.monitor(["metrics", "--output", path, "--timeout=1s"])
        self.assertEqual(rc, 1)
        self.assertEqual(parse_exposition(self.exporter.scrape()), DOWN)


def main():
    global MONITOR
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--monitor", required=True)
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args()
    harness.SIM = hotmend_sim.PROGRAM = args.sim
    MONITOR = args.monitor
    unittest.main(argv=[sys.argv[0]] + args.rest, verbosity=2)


if __name__ == "__main__":
    main()
