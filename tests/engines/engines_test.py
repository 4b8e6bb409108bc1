#!/usr/bin/env python3
"""The shipped engine files read and run by the real engines: Icinga 2 validates its
configuration with them and schedules the check, Nagios 4 validates and schedules its command and
service, and the NRPE command line runs in the shell as NRPE runs it. Every engine is started by
the test as its own process, with folders of the test's own, against hotmendd-sim; its stored
state (status.dat, the perfdata files) is read back.

  engines_test.py --source DIR --sim PATH --monitor PATH [-- unittest arguments]
"""

import argparse
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(TESTS, "faults"), os.path.join(TESTS, "lib")]
import harness  # noqa: E402  (the data folder, waiting, running a program)
import hotmend_sim  # noqa: E402  (the sim runner and the state files)

SOURCE = MONITOR = None
SBIN_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
ICINGA2 = NAGIOS4 = None
RUN_TIMEOUT = 60
INSTALLED = "/usr/bin/orvana-hotmend-monitor"
KERNEL = "5.15.0-91-generic"
FAILED_WORDS = ("detected a crash last time the hotmend kernel module was applied, check system "
                "logs with `journalctl -f -u quib.orvana-hotmend.orvana-hotmendd`")
APPLIED_WORDS = "all applicable hotmend kernel modules applied"
# The sim's clock at the record's boot time plus its uptime: the record is served as written.
SIM_CLOCK = ["--clock", "2025-02-20T07:01:01.5Z"]


def machine(patch_state):
    """A sim state file: an enabled machine with one fix, checked two and a half hours ago."""
    last = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=2, minutes=30)
    return hotmend_sim.machine(
        boot_time="2025-02-20T08:00:00.5+02:00", hostname="engines", last_check=last,
        kernels=[hotmend_sim.kernel(state=patch_state, fixes=[hotmend_sim.fix("cve-2024-1234")])])


# The first line as the plugin writes it, its summary part; the age is matched, not fixed.
def summary(state, words):
    return (f"HOTMEND {state} - kernel {KERNEL}: {words}, patch version 63.1, last check 2 hours "
            "ago")


PERFDATA = re.compile(r"'last_check_age'=(\d+)s;21600;172800 'fixes'=1;;;0 'unpatched_fixes'=0;;;0 "
                      r"'withheld_cves'=0;;;0")
PARSED_PERFDATA = re.compile(PERFDATA.pattern.replace("'", ""))
AGE = 9000  # seconds: two and a half hours


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def shipped(*parts):
    return os.path.join(SOURCE, "monitoring", *parts)


def installed_as_built(text):
    """An engine file with the installed program's path replaced by the built one's."""
    assert INSTALLED in text
    return text.replace(INSTALLED, MONITOR)


class Engine:
    """An engine process started by the test in a session of its own, so that it and every
    worker it forks are stopped by its process group id."""

    def __init__(self, cmd, env, log, cwd=None):
        self.log = open(log, "wb")
        self.proc = subprocess.Popen(cmd, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True, cwd=cwd)

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        # Workers of the group that outlived their parent.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                os.killpg(self.proc.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        else:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.log.close()


class EngineTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="hotmend-engines-")
        os.chmod(self.root, 0o755)
        self.addCleanup(shutil.rmtree, self.root, True)
        self.fresh()

    def fresh(self):
        """A folder of its own for the next engine run."""
        self.dir = tempfile.mkdtemp(dir=self.root)

    def sim(self, patch_state):
        data = harness.DataDir()
        self.addCleanup(data.cleanup)
        path = os.path.join(data.path, "state.json")
        with open(path, "w") as f:
            json.dump(machine(patch_state), f)
        sim = hotmend_sim.Sim(data.path, path, extra=SIM_CLOCK)
        self.addCleanup(sim.close)
        return data

    def start(self, cmd, env, log, cwd=None):
        engine = Engine(cmd, env, log, cwd)
        self.addCleanup(engine.stop)
        return engine

    def wait(self, engine, predicate, what, log, timeout=60):
        if not harness.wait_for(lambda: not engine.running() or predicate(), timeout):
            self.fail(f"{what} within {timeout}s; the engine's log:\n{read(log)}")
        self.assertTrue(engine.running(), f"the engine ended; its log:\n{read(log)}")

    def check_perfdata(self, text, quoted=True):
        m = (PERFDATA if quoted else PARSED_PERFDATA).fullmatch(text)
        self.assertTrue(m, text)
        self.assertTrue(AGE <= int(m.group(1)) <= AGE + 600, text)


# --- Icinga 2 ----------------------------------------------------------------------------------

def icinga_defines(folder):
    """-D options that keep Icinga 2 in folder: it reads and writes nothing of the machine's."""
    dirs = {"ConfigDir": "etc", "DataDir": "lib", "CacheDir": "cache", "LogDir": "log",
            "InitRunDir": "run", "SpoolDir": "spool", "ZonesDir": "etc/zones.d"}
    out = []
    for name, sub in dirs.items():
        path = os.path.join(folder, sub)
        os.makedirs(path, exist_ok=True)
        out.append(f"-DConfiguration.{name}={path}")
    user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    group = subprocess.run(["id", "-gn"], capture_output=True, text=True).stdout.strip()
    out += [f"-DConfiguration.RunAsUser={user}", f"-DConfiguration.RunAsGroup={group}"]
    return out


def with_environment_lines(text, data_dir):
    """The CheckCommand with its commented environment lines in effect, naming data_dir."""
    out, n = re.subn(r'^(\s*)// (env\.QUIB_(?:DATA|COMMON)) = "[^"]*"$',
                     lambda m: f'{m.group(1)}{m.group(2)} = "{data_dir}"', text, flags=re.M)
    assert n == 2, text
    return out


class Icinga(EngineTest):
    def icinga(self, main, *extra):
        cmd = [ICINGA2, "daemon", "-c", main] + icinga_defines(self.dir) + list(extra)
        return cmd

    def validate(self, body):
        main = os.path.join(self.dir, "etc", "icinga2.conf")
        os.makedirs(os.path.dirname(main), exist_ok=True)
        with open(main, "w") as f:
            f.write("include <itl>\n" + body)
        p = subprocess.run(self.icinga(main, "-C"), capture_output=True, text=True,
                           timeout=RUN_TIMEOUT, env={"PATH": SBIN_PATH})
        return p.returncode, p.stdout + p.stderr

    def test_the_shipped_files_validate(self):
        rc, out = self.validate(f'include "{shipped("icinga2", "orvana-hotmend-command.conf")}"\n'
                                f'include "{shipped("icinga2", "orvana-hotmend-example.conf")}"\n')
        self.assertEqual(rc, 0, out)
        self.assertIn("Instantiated 1 Service.", out)
        self.assertIn("Instantiated 1 Host.", out)
        self.assertNotIn("warning/", out.replace("warning/cli: Icinga application loader", ""))
        # What the validation writes went to the test's own folders.
        self.assertTrue(os.path.exists(os.path.join(self.dir, "cache", "icinga2.vars")), out)
        self.assertIn(f"Dumping variables to file '{os.path.join(self.dir, 'cache')}", out)

    def test_the_environment_lines_validate(self):
        command = os.path.join(self.dir, "command.conf")
        with open(command, "w") as f:
            f.write(with_environment_lines(read(shipped("icinga2", "orvana-hotmend-command.conf")),
                                           "/var/quib/x"))
        rc, out = self.validate(f'include "{command}"\n'
                                f'include "{shipped("icinga2", "orvana-hotmend-example.conf")}"\n')
        self.assertEqual(rc, 0, out)

    def test_a_mistake_is_found(self):
        # The validation is worth something: a command that names no such CheckCommand fails.
        rc, out = self.validate(f'include "{shipped("icinga2", "orvana-hotmend-command.conf")}"\n'
                                'object Host "h" { check_command = "dummy" }\n'
                                'object Service "s" { host_name = "h"\n'
                                '  check_command = "orvana-hotmend-typo" }\n')
        self.assertNotEqual(rc, 0, out)
        self.assertIn("orvana-hotmend-typo", out)

    def run_checks(self, patch_state):
        """Icinga 2 scheduling the shipped CheckCommand every second against a sim: the perfdata
        writer's records, {service: {field: value}}, of a check made after the start, for the
        service with the check's defaults and one whose warning threshold is above the critical
        one (a typo)."""
        data = self.sim(patch_state)
        command = os.path.join(self.dir, "command.conf")
        with open(command, "w") as f:
            f.write(with_environment_lines(
                installed_as_built(read(shipped("icinga2", "orvana-hotmend-command.conf"))),
                data.path))
        perf = os.path.join(self.dir, "perfdata")
        os.makedirs(perf)
        main = os.path.join(self.dir, "etc", "icinga2.conf")
        os.makedirs(os.path.dirname(main), exist_ok=True)
        with open(main, "w") as f:
            f.write(f'''include <itl>
include "{command}"
object CheckerComponent "checker" {{ }}
object PerfdataWriter "perfdata" {{
  service_perfdata_path = "{perf}/service-perfdata"
  service_temp_path = "{self.dir}/service-perfdata.tmp"
  host_perfdata_path = "{perf}/host-perfdata"
  host_temp_path = "{self.dir}/host-perfdata.tmp"
  service_format_template = "SERVICE::$service.name$\\tSTATE::$service.state$\\tEXIT::$service.state_id$\\tPERFDATA::$service.perfdata$\\tOUTPUT::$service.output$"
  rotation_interval = 1s
}}
object Host "engines" {{
  check_command = "dummy"
  enable_active_checks = false
}}
object Service "live-patch" {{
  host_name = "engines"
  check_command = "orvana-hotmend"
  check_interval = 1s
  retry_interval = 1s
}}
object Service "typo" {{
  host_name = "engines"
  check_command = "orvana-hotmend"
  check_interval = 1s
  retry_interval = 1s
  vars.orvana_hotmend_last_check_warning = "3d"
}}
''')
        log = os.path.join(self.dir, "icinga2.log")
        # No QUIB_ variables here: the CheckCommand's own environment lines must reach the check.
        engine = self.start(self.icinga(main), {"PATH": SBIN_PATH}, log)
        records = {}

        def collect():
            for name in os.listdir(perf):
                if not name.startswith("service-perfdata"):
                    continue
                # The output comes last: it may hold line ends of its own.
                for record in re.split(r"^(?=SERVICE::)", read(os.path.join(perf, name)), flags=re.M):
                    if not record:
                        continue
                    fields = dict(f.split("::", 1) for f in record.rstrip("\n").split("\t", 4))
                    records[fields["SERVICE"]] = fields
            return {"live-patch", "typo"} <= records.keys()

        self.wait(engine, collect, "both services checked", log)
        engine.stop()
        return records

    def test_scheduled_checks_healthy_and_failed(self):
        for patch_state, state, exit_id, words, reasons in (
                ("applied", "OK", "0", APPLIED_WORDS, ""),
                ("apply-failed", "CRITICAL", "2", FAILED_WORDS,
                 "\nCRITICAL: patch state: " + FAILED_WORDS)):
            with self.subTest(patch_state):
                self.fresh()
                records = self.run_checks(patch_state)
                if os.environ.get("HOTMEND_SHOW_ENGINE_STATE"):
                    print(json.dumps(records, indent=1, ensure_ascii=False), file=sys.stderr)
                got = records["live-patch"]
                self.assertEqual((got["STATE"], got["EXIT"]), (state, exit_id))
                # Icinga 2 keeps the first line up to the "|", the blank before it included, and
                # the reasons after it; the performance data it parsed, written back unquoted.
                self.assertEqual(got["OUTPUT"], summary(state, words) + " " + reasons)
                self.check_perfdata(got["PERFDATA"], quoted=False)
                # A usage error: one line, no performance data, whatever Icinga 2 merges.
                typo = records["typo"]
                self.assertEqual((typo["STATE"], typo["EXIT"], typo["PERFDATA"]),
                                 ("UNKNOWN", "3", ""))
                self.assertEqual(typo["OUTPUT"],
                                 "HOTMEND UNKNOWN - --last-check-warning (3d) must be less than "
                                 "--last-check-critical (2d) (see orvana-hotmend-monitor --help)")


# --- Nagios 4 ----------------------------------------------------------------------------------

# What the shipped service uses besides itself: a time period, a contact that is never told,
# the host, and the generic-service template that a stock configuration defines.
NAGIOS_OBJECTS = """
define timeperiod {
    timeperiod_name 24x7
    alias           always
    sunday          00:00-24:00
    monday          00:00-24:00
    tuesday         00:00-24:00
    wednesday       00:00-24:00
    thursday        00:00-24:00
    friday          00:00-24:00
    saturday        00:00-24:00
}
define command {
    command_name    notify-none
    command_line    /bin/true
}
define contact {
    contact_name                    nobody
    host_notifications_enabled      0
    service_notifications_enabled   0
    host_notification_period        24x7
    service_notification_period     24x7
    host_notification_options       n
    service_notification_options    n
    host_notification_commands      notify-none
    service_notification_commands   notify-none
}
define host {
    host_name               localhost
    address                 127.0.0.1
    max_check_attempts      1
    check_period            24x7
    contacts                nobody
    notification_interval   0
    notification_period     24x7
    active_checks_enabled   0
}
define service {
    name                    generic-service
    register                0
    check_period            24x7
    notification_period     24x7
    notification_interval   0
    contacts                nobody
    active_checks_enabled   1
}
"""


def nagios_cfg(folder, objects):
    """A nagios.cfg that keeps Nagios 4 in folder, with seconds for its interval unit."""
    var = os.path.join(folder, "var")
    for sub in ("checkresults", "archives"):
        os.makedirs(os.path.join(var, sub), exist_ok=True)
    user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    group = subprocess.run(["id", "-gn"], capture_output=True, text=True).stdout.strip()
    lines = [f"log_file={var}/nagios.log"] + [f"cfg_file={o}" for o in objects] + [
        f"object_cache_file={var}/objects.cache",
        f"precached_object_file={var}/objects.precache",
        f"status_file={var}/status.dat",
        f"lock_file={var}/nagios.lock",
        f"temp_file={var}/nagios.tmp",
        f"temp_path={var}",
        f"check_result_path={var}/checkresults",
        f"command_file={var}/nagios.cmd",
        f"state_retention_file={var}/retention.dat",
        f"query_socket={var}/nagios.qh",
        f"log_archive_path={var}/archives",
        f"debug_file={var}/nagios.debug",
        "retain_state_information=0",
        f"nagios_user={user}",
        f"nagios_group={group}",
        "interval_length=1",
        "status_update_interval=1",
        "check_result_reaper_frequency=1",
        "service_inter_check_delay_method=n",
        "max_service_check_spread=1",
        "check_service_freshness=0",
        "enable_notifications=0",
        # As a stock configuration has it.
        "illegal_macro_output_chars=`~$&|'\"<>",
    ]
    path = os.path.join(folder, "nagios.cfg")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


# The system calls of strace's %file class, and bind, that change the file system: every path
# they name is written, created or removed.
CHANGING_CALLS = {
    "bind", "chmod", "chown", "creat", "fchmodat", "fchownat", "lchown", "link", "linkat",
    "mkdir", "mkdirat", "mknod", "mknodat", "rename", "renameat", "renameat2", "rmdir",
    "symlink", "symlinkat", "truncate", "unlink", "unlinkat", "utime", "utimensat", "utimes",
}
OPEN_CALLS = {"open", "openat", "openat2"}
WRITING_FLAGS = re.compile(r"\bO_(?:WRONLY|RDWR|CREAT|TRUNC|APPEND)\b")
# What any process may write: the null device and its own /proc entries.
ALWAYS_WRITABLE = ("/dev/null", "/proc/self/", "/proc/thread-self/")


def changed_paths(trace, cwd):
    """The paths that a log of `strace -f -y -e trace=%file,bind` shows written, created or
    removed, attempts that failed included; relative paths resolved against the directory
    file descriptor that strace shows, or against cwd."""
    out = set()
    for line in trace.splitlines():
        m = re.match(r"\s*\d+ (\w+)\((.*)", line)
        if not m:
            continue
        call, args = m.groups()
        if call in OPEN_CALLS:
            if not WRITING_FLAGS.search(args):
                continue
        elif call not in CHANGING_CALLS:
            continue
        # Each path, with the directory descriptor before it where there is one.
        for dirfd, path in re.findall(r'(?:(?:AT_FDCWD|\d+)(?:<([^>]*)>)?, )?"((?:[^"\\]|\\.)*)"',
                                      args):
            out.add(os.path.normpath(os.path.join(dirfd or cwd, path)))
    return out


def status_blocks(text, kind):
    """The blocks of one kind in a status.dat: a list of {key: value}."""
    out = []
    for body in re.findall(rf"^{kind} \{{\n(.*?)^\t\}}", text, re.M | re.S):
        out.append(dict(line.strip().split("=", 1) for line in body.splitlines() if "=" in line))
    return out


class Nagios(EngineTest):
    def objects(self, service_file):
        path = os.path.join(self.dir, "objects.cfg")
        with open(path, "w") as f:
            f.write(NAGIOS_OBJECTS)
        return [path, service_file]

    def test_the_shipped_file_verifies(self):
        cfg = nagios_cfg(self.dir, self.objects(shipped("nagios", "orvana-hotmend.cfg")))
        p = subprocess.run([NAGIOS4, "-v", cfg], capture_output=True, text=True,
                           timeout=RUN_TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("Total Warnings: 0", p.stdout)
        self.assertIn("Total Errors:   0", p.stdout)
        self.assertIn("Checked 1 services.", p.stdout)
        self.assertIn("Checked 2 commands.", p.stdout)

    def test_a_mistake_is_found(self):
        broken = os.path.join(self.dir, "broken.cfg")
        with open(broken, "w") as f:
            f.write(read(shipped("nagios", "orvana-hotmend.cfg")).replace(
                "check_command           check_orvana_hotmend",
                "check_command           check_orvana_hotmend_typo"))
        cfg = nagios_cfg(self.dir, self.objects(broken))
        p = subprocess.run([NAGIOS4, "-v", cfg], capture_output=True, text=True,
                           timeout=RUN_TIMEOUT)
        self.assertNotEqual(p.returncode, 0, p.stdout)
        self.assertIn("check_orvana_hotmend_typo", p.stdout)

    def run_check(self, patch_state):
        """Nagios 4 scheduling the shipped service against a sim, traced; the service's status
        block once a check has been made. Nagios and the checks it runs write nothing outside
        the test's own folders (the packaged service's query socket, spool and logs are its)."""
        data = self.sim(patch_state)
        service = os.path.join(self.dir, "orvana-hotmend.cfg")
        with open(service, "w") as f:
            f.write(installed_as_built(read(shipped("nagios", "orvana-hotmend.cfg"))))
        cfg = nagios_cfg(self.dir, self.objects(service))
        status = os.path.join(self.dir, "var", "status.dat")
        log = os.path.join(self.dir, "nagios4.out")
        trace = os.path.join(self.root, "nagios4.strace")
        # LeakSanitizer cannot run under a tracer: a sanitizer build's check would fail on it.
        # The program's leaks are sought by its own tests, untraced.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        engine = self.start(["strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=%file,bind",
                             NAGIOS4, cfg], data.env(ASAN_OPTIONS=asan), log, cwd=self.dir)
        found = []

        def checked():
            if not os.path.exists(status):
                return False
            for block in status_blocks(read(status), "servicestatus"):
                if block.get("has_been_checked") == "1":
                    found.append(block)
                    return True
            return False

        self.wait(engine, checked, "a check of the service", log)
        engine.stop()
        outside = {path for path in changed_paths(read(trace), self.dir)
                   if not path.startswith((self.root + "/", data.path + "/") + ALWAYS_WRITABLE)}
        self.assertEqual(outside, set(), "written outside the test's folders")
        return found[-1]

    def test_scheduled_checks_healthy_and_failed(self):
        for patch_state, state, words, long_output in (
                ("applied", "0", APPLIED_WORDS, ""),
                ("apply-failed", "2", FAILED_WORDS, "CRITICAL: patch state: " + FAILED_WORDS)):
            with self.subTest(patch_state):
                self.fresh()
                got = self.run_check(patch_state)
                if os.environ.get("HOTMEND_SHOW_ENGINE_STATE"):
                    print(json.dumps(got, indent=1, ensure_ascii=False), file=sys.stderr)
                self.assertEqual((got["service_description"], got["check_command"]),
                                 ("Live patch", "check_orvana_hotmend"))
                self.assertEqual(got["current_state"], state)
                self.assertEqual(got["plugin_output"],
                                 summary({"0": "OK", "2": "CRITICAL"}[state], words))
                self.assertEqual(got["long_plugin_output"], long_output)
                self.check_perfdata(got["performance_data"])


# --- NRPE --------------------------------------------------------------------------------------

class Nrpe(EngineTest):
    def test_the_command_line_runs_in_the_shell(self):
        lines = [line for line in read(shipped("nagios", "orvana-hotmend-nrpe.cfg")).splitlines()
                 if line and not line.startswith("#")]
        self.assertEqual(len(lines), 1, lines)
        m = re.fullmatch(r"command\[(check_orvana_hotmend)\]=(.+)", lines[0])
        self.assertTrue(m, lines[0])
        for patch_state, status, first in (("applied", 0, summary("OK", APPLIED_WORDS)),
                                           ("apply-failed", 2, summary("CRITICAL", FAILED_WORDS))):
            with self.subTest(patch_state):
                data = self.sim(patch_state)
                # NRPE hands the line to /bin/sh -c.
                rc, out, err = harness.run(["/bin/sh", "-c", installed_as_built(m.group(2))],
                                           data.env())
                self.assertEqual((rc, err), (status, b""))
                head, _, perf = out.decode().split("\n")[0].partition(" | ")
                self.assertEqual(head, first)
                self.check_perfdata(perf)

    def test_the_environment_hint(self):
        # nrpe clears its commands' environment: a build without fixed directories answers
        # UNKNOWN from the line as shipped, and as it should from the commented line, which
        # gives them itself (here the sim's folder in place of the package's).
        text = read(shipped("nagios", "orvana-hotmend-nrpe.cfg"))
        [shipped_line] = re.findall(r"^command\[check_orvana_hotmend\]=(.+)$", text, re.M)
        [hint] = re.findall(r"^#\s+command\[check_orvana_hotmend\]=(.+)$", text, re.M)
        data = self.sim("applied")
        hint, n = re.subn(r"\bQUIB_(DATA|COMMON)=/var/quib/orvana-hotmend/\S+",
                          lambda m: f"QUIB_{m.group(1)}={data.path}", installed_as_built(hint))
        self.assertEqual(n, 2, hint)
        cleared = {k: v for k, v in data.env().items() if not k.startswith("QUIB_")}
        rc, out, _ = harness.run(["/bin/sh", "-c", installed_as_built(shipped_line)], cleared)
        self.assertEqual(rc, 3, out)
        self.assertTrue(out.startswith(b"HOTMEND UNKNOWN - "), out)
        rc, out, err = harness.run(["/bin/sh", "-c", hint], cleared)
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out.decode().split("\n")[0].partition(" | ")[0],
                         summary("OK", APPLIED_WORDS))


def main():
    global SOURCE, MONITOR, ICINGA2, NAGIOS4
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--monitor", required=True)
    args, rest = parser.parse_known_args()
    harness.SIM = hotmend_sim.PROGRAM = args.sim
    SOURCE, MONITOR = args.source, os.path.abspath(args.monitor)
    ICINGA2 = shutil.which("icinga2", path=SBIN_PATH)
    NAGIOS4 = shutil.which("nagios4", path=SBIN_PATH)
    for tool, path in (("icinga2", ICINGA2), ("nagios4", NAGIOS4)):
        if not path:
            raise SystemExit(f"{tool} is missing: run scripts/bootstrap")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
