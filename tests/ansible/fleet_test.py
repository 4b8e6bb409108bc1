#!/usr/bin/env python3
"""ansible-playbook with the orvana.hotmend collection against a fleet of 23 hotmendd-sim
hosts: attached and detached machines, a failed patch, machines that need a restart, a queued
patch, a machine with two kernel entries, and one whose daemon is stopped. Each host is reached
with ansible_connection local and finds its own sim through QUIB_DATA and QUIB_COMMON from its
host variables; the client is the shipped build's. Each test class has its own fleet, so that
ctest runs them side by side. Every step's PLAY RECAP is printed.

  fleet_test.py --collections DIR --ansible-bin DIR --client PATH --sim PATH [-- unittest args]
"""

import sys

sys.dont_write_bytecode = True  # the checkout stays as it was

import argparse
import collections
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402
from fleet import hotmend_sim as S  # noqa: E402

ARGS = None
TOKEN = "fleet-Tok3n.q8Zr2Lm5Xw"
PROXY_PASSWORD = "Pr0xy-S3cret.k7"
PROXY = "http://ops:%s@proxy.example:3128" % PROXY_PASSWORD
# Passwords that hold what ends a list or an address elsewhere: the daemon reads a proxy setting
# as one address, and shows the last two to any user, as they end its address early.
HARD_PASSWORDS = {"web03": "Comma,Pw42", "web04": "Pa/ss9w0rd", "web05": "S3cr#et"}
CHAIN = (
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBszCCAVmgAwIBAgIUQ2xpZW50LXJvb3QtY2VydGlmaWNhdGUwCgYIKoZIzj0E\n"
    "-----END CERTIFICATE-----\n"
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBtDCCAVqgAwIBAgIUUHJveHktaW50ZXJtZWRpYXRlLWNlcnQwCgYIKoZIzj0E\n"
    "-----END CERTIFICATE-----\n"
)
TARGET = {"check-interval": "120", "http-proxy": PROXY, "ca-certs": CHAIN}
# Passwords that are also texts found elsewhere in a result: a setting's value, a patch version,
# a boolean, the client's name, a single letter, and one holding what ends an address.
MASKING = [
    ("pw-info", "info", {"log-level": "info"}),
    ("pw-63", "63", {}),
    ("pw-a", "a", {}),
    ("pw-true", "true", {"tls-patch-download": "true"}),
    ("pw-client", "orvana-hotmend", {}),
    ("pw-120", "120", {"check-interval": "120"}),
    ("pw-sep", "p,/#?%x", {}),
]


def sampled_secrets():
    """What no process's command line may hold: the token, and each password where it stands
    in its address (a password such as "a" is in every command line on its own)."""
    passwords = [PROXY_PASSWORD] + list(HARD_PASSWORDS.values()) + [p for _, p, _ in MASKING]
    return [TOKEN] + ["ops:%s@" % p for p in passwords]
STOPPED = "down01"
SECOND_KERNEL = "5.15.0-92-generic"


def hosts():
    """(name, state) of every host of the fleet."""
    out = []
    for i in range(1, 8):
        out.append(("web%02d" % i, S.attached(kernels=[S.kernel(version="63.%d" % i)])))
    out.append(("web08", S.attached(kernels=[S.kernel(state="nothing-to-apply", version="")])))
    out.append(("web09", S.attached(settings=TARGET)))
    out.append(("web10", S.attached(settings={"check-interval": "120"})))
    for i in range(1, 7):
        out.append(("db%02d" % i, S.detached()))
    out.append(("db07", S.detached(settings=TARGET)))
    out.append(("fail01", S.failed_patch()))
    out.append(("boot01", S.restart_needed("patch")))
    out.append(("boot02", S.restart_needed("end-of-life")))
    out.append(("queue01", S.refresh_pending("64.0")))
    out.append(("multi01", S.attached(kernels=[S.kernel(), S.kernel(release=SECOND_KERNEL,
                                                                    running=False)])))
    out.append((STOPPED, S.attached()))
    return out


def expected_restart(state):
    """The restart need of a state file, read from the kernel-upgrade-required rules."""
    kernels = state["status"]["Status"]
    if len(kernels) != 1:
        return None
    k = kernels[0]
    if k["Supported"] in ("kernel-end-of-life", "kernel-upgrade-required"):
        return "required"
    state_name = k["Hotmend"]["State"]
    if state_name == "applied":
        return "recommended"
    if state_name == "kernel-upgrade-required":
        return "required"
    return "none"


def running_entry(state):
    for k in state["status"]["Status"]:
        if k.get("Running"):
            return k
    return state["status"]["Status"][0]


class FleetCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("enable, disable, refresh and changes need root")
        cls.tmp = tempfile.mkdtemp(prefix="hotmend-fleet-")
        cls.states = dict(hosts())
        cls.fleet = fleet.AnsibleFleet(cls.tmp, hosts(), collections=ARGS.collections,
                                       ansible_bin=ARGS.ansible_bin, client=ARGS.client,
                                       sim=ARGS.sim, stopped=[STOPPED])
        cls.reachable = sorted(n for n in cls.states if n != STOPPED)

    @classmethod
    def tearDownClass(cls):
        cls.fleet.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def play(self, step, tasks, *args, limit=None, uid=None, named=None):
        """Runs one step on the fleet, or on the hosts of limit (a list), while a sampler reads
        every process's command line: none may hold a secret. named: a playbook to run instead
        of tasks."""
        if limit:
            args += ("--limit", ",".join(limit))
        with fleet.ProcessSampler(sampled_secrets(), self.fleet.folder) as sampler:
            if named:
                run = self.fleet.playbook_named(named, *args)
            else:
                run = self.fleet.playbook(tasks, *args, uid=uid)
        print("\n== %s: %s (%.1f s, exit status %d, %d command lines sampled)\n%s"
              % (type(self).__name__, step, run.seconds, run.rc, sampler.samples,
                 run.recap_text()), flush=True)
        self.assertEqual(sampler.hits, [], "a secret on a command line")
        self.assertGreater(sampler.samples, 0)
        self.assertEqual(sorted(run.recap), sorted(limit or self.states), run.output[-3000:])
        return run

    def assert_recap(self, run, changed, failed=(STOPPED,)):
        """changed: the hosts that must report changed=1; every other reachable host changed=0;
        failed: the hosts that must fail, and no other."""
        self.assertEqual(run.failed(), sorted(failed), run.output[-3000:])
        self.assertEqual(run.changed(), sorted(changed), run.output[-3000:])
        for name, r in run.recap.items():
            self.assertEqual(r["unreachable"], 0, name)

    def assert_stopped_host_failed(self, run):
        result = run.results[STOPPED]
        self.assertIn(STOPPED, run.failed())
        self.assertEqual(result["rc"], 1)
        self.assertTrue(result["msg"].startswith("connection to the daemon failed: "),
                        result["msg"])
        self.assertEqual(result["msg"], result["stderr"].strip())

    def assert_no_secret(self, run):
        texts = [run.output] + [str(r) for r in run.results.values()]
        for secret in (TOKEN, PROXY_PASSWORD) + tuple(HARD_PASSWORDS.values()):
            for text in texts:
                at = text.find(secret)
                self.assertEqual(at, -1, "a secret is shown: ...%s..." % text[max(0, at - 300):at + 50])


ENABLE = """\
    - orvana.hotmend.hotmend:
        state: enabled
        token: "%s"
""" % TOKEN
DISABLE = """\
    - orvana.hotmend.hotmend:
        state: disabled
"""
INFO = """\
    - orvana.hotmend.hotmend_info:
"""


def config_task(settings):
    lines = ["    - orvana.hotmend.hotmend_config:", "        settings:"]
    for name, value in settings.items():
        if "\n" in value:
            lines.append("          %s: |" % name)
            lines.extend("            " + line for line in value.rstrip("\n").split("\n"))
        else:
            lines.append('          %s: "%s"' % (name, value))
    return "\n".join(lines) + "\n"


class FleetInfoTests(FleetCase):
    def test_gather(self):
        run = self.play("gather information", INFO)
        self.assert_recap(run, changed=[])
        self.assert_stopped_host_failed(run)
        got = collections.Counter()
        want = collections.Counter()
        for name in self.reachable:
            r = run.results[name]
            state = self.states[name]
            k = running_entry(state)
            got["enabled=%s" % r["enabled"]] += 1
            want["enabled=%s" % state["enabled"]] += 1
            got["patch=%s" % r["kernel"]["patch_state"]] += 1
            want["patch=%s" % k["Hotmend"]["State"]] += 1
            got["restart=%s" % r["restart"]] += 1
            want["restart=%s" % expected_restart(state)] += 1
            self.assertEqual(r["kernel"]["name"], k["Kernel"], name)
            self.assertEqual(r["kernel"]["patch_version"], k["Hotmend"]["Version"], name)
            self.assertEqual(r["version"], "v11.0.2")
            self.assertEqual(r["client"], {"path": ARGS.client, "version": "v11.0.2"})
            self.assertIs(r["needs_restart"], {"required": True, "recommended": False,
                                               "none": False, None: None}[r["restart"]], name)
            self.assertNotIn("status", r, name)
        print("counts:", dict(sorted(got.items())))
        self.assertEqual(got, want)
        self.assertEqual(run.results["multi01"]["restart_msg"], "status contains 2 kernel entries")
        # What a proxy password looks like in the settings the module returns.
        self.assertEqual(run.results["web09"]["settings"]["http-proxy"],
                         "http://ops:********@proxy.example:3128")
        self.assertEqual(run.results["web09"]["settings"]["ca-certs"], CHAIN)
        self.assert_no_secret(run)
        print("one host's result (web01):", run.results["web01"])

    def test_restart_list(self):
        run = self.play("the collection's restart list", None, "-e",
                        "hotmend_executable=" + ARGS.client, named="orvana.hotmend.restart_list")
        self.assertEqual(run.failed(), [STOPPED])
        want = sorted(n for n in self.reachable if expected_restart(self.states[n]) == "required")
        self.assertEqual(want, ["boot01", "boot02"])
        printed = [r["msg"] for r in run.results.values() if isinstance(r.get("msg"), list)]
        self.assertEqual(printed, [want])

    def test_as_a_user_without_privileges(self):
        os.chmod(self.tmp, 0o755)  # so that the user reaches the sims' public sockets
        hosts = ["web01", "db01", "web09", "boot01"]
        run = self.play("information as nobody", INFO, limit=hosts, uid=65534)
        self.assert_recap(run, changed=[], failed=[])
        for name in hosts:
            r = run.results[name]
            self.assertEqual(r["enabled"], self.states[name]["enabled"], name)
            self.assertEqual(r["restart"], expected_restart(self.states[name]), name)
        # The daemon shows a proxy's password only to root.
        self.assertEqual(run.results["web09"]["settings"]["http-proxy"],
                         "http://ops:********@proxy.example:3128")
        self.assert_no_secret(run)

    def test_full_status_and_check_mode(self):
        tasks = """\
    - orvana.hotmend.hotmend_info:
        full_status: true
"""
        before = self.fleet.state_bytes()
        run = self.play("information with the whole record, in check mode", tasks, "--check")
        self.assert_recap(run, changed=[])
        for name in self.reachable:
            record = run.results[name]["status"]
            self.assertEqual([k["Kernel"] for k in record["Status"]],
                             [k["Kernel"] for k in self.states[name]["status"]["Status"]], name)
        self.assertEqual(self.fleet.state_bytes(), before)


class FleetAttachTests(FleetCase):
    def test_enable_twice_then_disable_twice(self):
        detached = sorted(n for n in self.reachable if not self.states[n]["enabled"])
        self.assertGreaterEqual(len(detached), 5)

        before = self.fleet.state_bytes()
        run = self.play("enable, check mode", ENABLE, "--check", "--diff")
        self.assert_recap(run, changed=detached)
        self.assertEqual(self.fleet.state_bytes(), before, "check mode changed a state file")

        run = self.play("enable with a token, -vvvv --diff", ENABLE, "-vvvv", "--diff")
        self.assert_recap(run, changed=detached)
        self.assert_stopped_host_failed(run)
        self.assert_no_secret(run)
        self.assertIn("VALUE_SPECIFIED_IN_NO_LOG_PARAMETER", run.output)
        for name in self.reachable:
            self.assertTrue(self.fleet.saved(name)["enabled"], name)
        print("one host's result (db01):", run.results["db01"])

        run = self.play("enable again", ENABLE)
        self.assert_recap(run, changed=[])
        self.assert_stopped_host_failed(run)

        # force attaches again: the daemon hands out a new machine id.
        old_id = self.fleet.saved("web01")["machine-id"]
        run = self.play("enable with force on web01", ENABLE + "        force: true\n",
                        limit=["web01"])
        self.assertEqual(run.changed(), ["web01"])
        self.assertNotEqual(self.fleet.saved("web01")["machine-id"], old_id)

        run = self.play("disable", DISABLE, "--diff")
        self.assert_recap(run, changed=self.reachable)
        for name in self.reachable:
            self.assertFalse(self.fleet.saved(name)["enabled"], name)
        self.assertTrue(self.fleet.saved(STOPPED)["enabled"], "the stopped host was changed")

        run = self.play("disable again", DISABLE)
        self.assert_recap(run, changed=[])

    def test_argument_errors(self):
        cases = [
            ("refresh with state disabled", DISABLE + "        refresh: true\n",
             "refresh cannot be combined with state=disabled"),
            ("enabled without a token", "    - orvana.hotmend.hotmend:\n        state: enabled\n",
             "state is enabled but all of the following are missing: token"),
            ("neither state nor refresh", "    - orvana.hotmend.hotmend:\n",
             "nothing to do: give state, or refresh: true"),
        ]
        for name, tasks, msg in cases:
            with self.subTest(name):
                before = self.fleet.state_bytes()
                run = self.play(name, tasks, limit=["web01", "db01"])
                self.assertEqual(run.failed(), ["db01", "web01"])
                self.assertIn(msg, run.results["web01"]["msg"])
                self.assertEqual(self.fleet.state_bytes(), before)


class FleetSettingsTests(FleetCase):
    def differs(self, settings):
        return sorted(n for n in self.reachable
                      if any(self.fleet.saved(n)["settings"].get(k) != v
                             for k, v in settings.items()))

    def test_command_lines(self):
        """No secret on a command line: the token reaches the client on its standard input,
        after enable -, and so do the certificates and each password, one per config run."""
        wrapper, log = recording_client(self.tmp)
        chain = CHAIN.replace("MIIB", "MIIC")
        proxy = "http://ops:%s@proxy.example:3128" % PROXY_PASSWORD
        tasks = ENABLE + config_task({"ca-certs": chain, "log-level": "info",
                                      "https-proxy": proxy})
        run = self.play("enable and settings through a client that records its arguments",
                        tasks, "-e", "hotmend_client=" + wrapper, limit=["db02"])
        self.assertEqual(run.failed(), [])
        saved = self.fleet.saved("db02")
        self.assertEqual(saved["settings"]["ca-certs"], chain)
        self.assertEqual(saved["settings"]["https-proxy"], proxy)
        self.assertTrue(saved["enabled"])
        calls = read_calls(log)
        self.assertEqual(calls, [
            (["--version"], ""), ([], ""), (["enable", "-"], TOKEN + "\n"),
            (["--version"], ""), (["config", "--format", "json"], ""),
            (["config", "--format", "json", "--", "log-level=info", "ca-certs=@stdin"], chain),
            (["config", "--format", "json", "--", "https-proxy=@stdin"], proxy),
        ])
        for argv, _ in calls:
            self.assertNotIn("CERTIFICATE", " ".join(argv))
            self.assertNotIn(TOKEN, " ".join(argv))
            self.assertNotIn(PROXY_PASSWORD, " ".join(argv))

    def test_settings(self):
        changing = self.differs(TARGET)
        self.assertNotIn("web09", changing)
        self.assertNotIn("db07", changing)
        self.assertIn("web10", changing)

        before = self.fleet.state_bytes()
        run = self.play("settings, check mode", config_task(TARGET), "--check", "--diff")
        self.assert_recap(run, changed=changing)
        self.assertEqual(self.fleet.state_bytes(), before, "check mode changed a state file")

        run = self.play("settings, -vvvv --diff", config_task(TARGET), "-vvvv", "--diff")
        self.assert_recap(run, changed=changing)
        self.assert_stopped_host_failed(run)
        self.assert_no_secret(run)
        self.assertIn("+http-proxy: http://ops:********@proxy.example:3128", run.output)
        self.assertIn("+check-interval: 120", run.output)
        for name in self.reachable:
            saved = self.fleet.saved(name)["settings"]
            for key, value in TARGET.items():
                self.assertEqual(saved.get(key), value, (name, key))
        self.assertEqual(sorted(run.results["web01"]["changed_settings"]), sorted(TARGET))
        self.assertEqual(run.results["web10"]["changed_settings"], ["ca-certs", "http-proxy"])
        print("one host's result (web01):", run.results["web01"])

        run = self.play("settings again", config_task(TARGET))
        self.assert_recap(run, changed=[])

        # A change that every host would make, predicted and not made.
        before = self.fleet.state_bytes()
        other = {"log-level": "error"}
        self.assertEqual(self.differs(other), self.reachable)
        run = self.play("another change, check mode", config_task(other), "--check")
        self.assert_recap(run, changed=self.reachable)
        self.assertEqual(self.fleet.state_bytes(), before)

    def test_passwords_that_hold_separators(self):
        hosts = sorted(HARD_PASSWORDS)
        proxies = dict((h, "http://ops:%s@proxy.example:3128" % pw)
                       for h, pw in HARD_PASSWORDS.items())
        task = """\
    - orvana.hotmend.hotmend_config:
        settings:
          https-proxy: %s
      vars:
        proxies: %s
"""
        one = task % ('"{{ proxies[inventory_hostname] }}"', json.dumps(proxies))
        run = self.play("proxy passwords with , / #, -vvvv --diff", one, "-vvvv", "--diff",
                        limit=hosts)
        self.assert_recap(run, changed=hosts, failed=[])
        self.assert_no_secret(run)
        for name in hosts:
            self.assertEqual(self.fleet.saved(name)["settings"]["https-proxy"], proxies[name])
            self.assertEqual(run.results[name]["settings"]["https-proxy"],
                             "http://ops:********@proxy.example:3128", name)
        run = self.play("the same again", one, limit=hosts)
        self.assert_recap(run, changed=[], failed=[])

        # A user other than root: the daemon masks the first as "*****" and shows the others.
        os.chmod(self.tmp, 0o755)
        run = self.play("information as nobody, -vvvv", INFO, "-vvvv", limit=hosts, uid=65534)
        self.assert_recap(run, changed=[], failed=[])
        self.assert_no_secret(run)
        for name in hosts:
            self.assertEqual(run.results[name]["settings"]["https-proxy"],
                             "http://ops:********@proxy.example:3128", name)
        before = self.fleet.state_bytes()
        run = self.play("the same settings as nobody, check mode", one, "--check", "-vvvv",
                        limit=hosts, uid=65534)
        self.assert_recap(run, changed=[], failed=["web03"])
        self.assertIn("the daemon shows the password of https-proxy masked (*****), as it does "
                      "to a user other than root: a password cannot be compared without root",
                      run.results["web03"]["msg"])
        self.assert_no_secret(run)
        self.assertEqual(self.fleet.state_bytes(), before)

        # Arguments Ansible refuses, or a value the module refuses, show the arguments as given.
        refused = """\
    - orvana.hotmend.hotmend_config:
        settings:
          https-proxy: "{{ proxies[inventory_hostname] }}"
        executabel: orvana-hotmend
      vars:
        proxies: %s
      ignore_errors: true
    - orvana.hotmend.hotmend_config:
        settings:
          https-proxy: ["{{ proxies[inventory_hostname] }}"]
      vars:
        proxies: %s
      ignore_errors: true
""" % (json.dumps(proxies), json.dumps(proxies))
        run = self.play("a misspelt option and a list value, -vvvv", refused, "-vvvv",
                        limit=hosts)
        self.assertEqual(run.failed(), [])
        for name in hosts:
            self.assertEqual(run.recap[name]["ignored"], 2, name)
        self.assertIn("Unsupported parameters for (orvana.hotmend.hotmend_config) module: "
                      "executabel", run.output)
        self.assertIn("the value of https-proxy must be a text, a number or a boolean, not list",
                      run.output)
        self.assertIn('"module_args"', run.output)
        self.assert_no_secret(run)
        self.assertEqual(self.fleet.state_bytes(), before)

    def test_refused(self):
        cases = [
            ("a value the daemon refuses", {"check-interval": "5", "log-level": "info"},
             'invalid value "5" for check-interval'),
            ("a name that does not exist", {"no-such-setting": "1", "log-level": "info"},
             "unknown setting no-such-setting"),
        ]
        for name, settings, msg in cases:
            with self.subTest(name):
                before = self.fleet.state_bytes()
                run = self.play(name, config_task(settings), limit=["web02"])
                self.assertEqual(run.failed(), ["web02"])
                self.assertIn(msg, run.results["web02"]["msg"])
                self.assertEqual(self.fleet.state_bytes(), before)


class FleetRefreshTests(FleetCase):
    REFRESH = "    - orvana.hotmend.hotmend:\n        refresh: true\n"

    def test_refresh(self):
        targets = ["queue01", "web01"]
        before = self.fleet.state_bytes()
        run = self.play("refresh, check mode", self.REFRESH, "--check", "-v", limit=targets)
        self.assertEqual(run.changed(), [])
        for name in targets:
            self.assertEqual(run.recap[name]["skipped"], 1, name)
        self.assertIn("refresh skipped in check mode: a refresh cannot be predicted", run.output)
        self.assertEqual(self.fleet.state_bytes(), before)

        run = self.play("refresh with a queued patch", self.REFRESH, limit=targets)
        self.assertEqual(run.changed(), ["queue01"])
        self.assertEqual(run.failed(), [])
        r = run.results["queue01"]["refresh"]
        self.assertEqual(r["before"], {"patch_state": "applied", "patch_version": "63.1"})
        self.assertEqual(r["after"], {"patch_state": "applied", "patch_version": "64.0"})
        self.assertEqual(self.fleet.saved("queue01")["queue"], [])
        self.assertFalse(run.results["web01"]["refresh"]["changed"])
        print("one host's result (queue01):", run.results["queue01"])

        run = self.play("refresh with nothing queued", self.REFRESH, limit=targets)
        self.assertEqual(run.changed(), [])
        r = run.results["queue01"]["refresh"]
        self.assertEqual(r["before"], r["after"])

    def test_refresh_of_a_detached_machine_fails_with_the_daemon_text(self):
        run = self.play("refresh of a detached machine", self.REFRESH, limit=["db01"])
        self.assertEqual(run.failed(), ["db01"])
        result = run.results["db01"]
        self.assertEqual(result["rc"], 1)
        self.assertEqual(result["msg"], result["stderr"].strip())
        self.assertTrue(result["msg"])


def recording_client(folder):
    """A client that records each run's arguments and standard input, then runs the real one
    with them; and the file of its records."""
    log = os.path.join(folder, "calls.log")
    wrapper = os.path.join(folder, "client-wrapper")
    with open(wrapper, "w") as f:
        f.write("#!%s\nimport json, subprocess, sys\n"
                "data = sys.stdin.buffer.read()\n"
                "with open(%r, 'a') as f:\n"
                "    f.write(json.dumps([sys.argv[1:], data.decode()]) + '\\n')\n"
                "p = subprocess.run([%r] + sys.argv[1:], input=data, capture_output=True)\n"
                "sys.stdout.buffer.write(p.stdout)\nsys.stderr.buffer.write(p.stderr)\n"
                "sys.exit(p.returncode)\n" % (sys.executable, log, ARGS.client))
    os.chmod(wrapper, 0o755)
    return wrapper, log


def read_calls(log):
    with open(log) as f:
        calls = [tuple(json.loads(line)) for line in f]
    os.remove(log)
    return calls


ROLE = """\
    - ansible.builtin.include_role:
        name: orvana.hotmend.client
      vars:
%s
"""


def role_task(**variables):
    return ROLE % "\n".join("        %s: %s" % (k, json.dumps(v)) for k, v in variables.items())


class FleetRoleTests(FleetCase):
    """The role on the simulated fleet: a roll-out through a recording client, and check mode
    on machines whose client is not installed (no package is installed here: the fleet lab
    does that on booted hosts)."""

    def test_roll_out(self):
        wrapper, log = recording_client(self.tmp)
        hosts = ["db03", "web02"]
        settings = {"check-interval": "120", "https-proxy": PROXY, "ca-certs": CHAIN,
                    "no-proxy": ["localhost", ".internal.example"]}
        tasks = role_task(hotmend_token=TOKEN, hotmend_settings=settings,
                          hotmend_executable=wrapper, hotmend_timeout=30)
        run = self.play("the role through a recording client", tasks, limit=["db03"])
        self.assertEqual(run.failed(), [])
        calls = read_calls(log)
        print("recorded (arguments, standard input) of db03's roll-out:")
        for call in calls:
            print("  ", json.dumps(call))
        self.assertEqual(calls, [
            (["--version"], ""), ([], ""), (["enable", "-"], TOKEN + "\n"),
            (["--version"], ""), (["config", "--format", "json"], ""),
            (["config", "--format", "json", "--", "check-interval=120",
              "no-proxy=localhost,.internal.example", "ca-certs=@stdin"], CHAIN),
            (["config", "--format", "json", "--", "https-proxy=@stdin"], PROXY),
        ])
        saved = self.fleet.saved("db03")
        self.assertTrue(saved["enabled"])
        self.assertEqual(saved["settings"]["no-proxy"], "localhost,.internal.example")
        self.assertEqual(saved["settings"]["https-proxy"], PROXY)

        # Again, and in check mode: nothing to do.
        run = self.play("the role again, check mode", tasks, "--check", limit=hosts)
        self.assertEqual(run.failed(), [])
        statuses = fleet.task_statuses(run.output)
        self.assertEqual(statuses["orvana.hotmend.client : Attach the machine to the service"],
                         {"db03": "ok", "web02": "ok"})
        self.assertEqual(statuses["orvana.hotmend.client : Apply the daemon's settings"],
                         {"db03": "ok", "web02": "changed"})
        read_calls(log)

    def test_check_mode_on_machines_without_the_client(self):
        deb = os.path.join(self.tmp, "orvana-hotmend_11.0.2_amd64.deb")
        with open(deb, "w") as f:
            f.write("not read in check mode\n")
        hosts = ["db04", "db05"]
        before = self.fleet.state_bytes()
        tasks = role_task(hotmend_deb_src=[deb], hotmend_deb_dir=os.path.join(self.tmp, "debs"),
                          hotmend_token=TOKEN, hotmend_settings=TARGET, hotmend_metrics=True,
                          hotmend_executable=os.path.join(self.tmp, "not-installed",
                                                          "orvana-hotmend"),
                          hotmend_metrics_optional="{{ inventory_hostname == 'db05' }}")
        run = self.play("the role in check mode where the client is not installed", tasks,
                        "--check", limit=hosts)
        self.assertEqual(self.fleet.state_bytes(), before)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "debs")))
        statuses = fleet.task_statuses(run.output)
        both = {"db04": "changed", "db05": "changed"}
        prefix = "orvana.hotmend.client : "
        for task, want in [
                ("Make the folder for the packages from the controller", both),
                ("Copy the packages from the controller", both),
                ("Install the packages copied from the controller",
                 {"db04": "skipping", "db05": "skipping"}),
                ("Predict the install of the packages not copied yet", both),
                ("Attach the machine to the service", both),
                ("Apply the daemon's settings", both),
                ("Fail without a running systemd", {"db04": "fatal", "db05": "skipping"}),
                ("Skip the metrics timer without a running systemd", {"db05": "ok"})]:
            with self.subTest(task):
                self.assertEqual(statuses.get(prefix + task), want)
        self.assertEqual(run.failed(), ["db04"])
        self.assertIn("orvana-hotmend-metrics.timer needs a running systemd, and this machine "
                      "runs without one", run.results["db04"]["msg"])
        self.assertIn("orvana-hotmend-metrics.timer skipped: this machine runs without systemd",
                      run.output)
        self.assert_no_secret(run)


class FleetTimeoutTests(unittest.TestCase):
    """A host whose daemon accepts and never answers, beside ordinary ones: the play ends, the
    hung host fails saying so, the others end as they would without it, and nothing of ours is
    left running for the hung host."""

    TIMEOUT = 5
    HUNG = "hung01"

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("enable and changes need root")
        cls.tmp = tempfile.mkdtemp(prefix="hotmend-hung-")
        cls.states = dict([("web01", S.attached()), ("web02", S.attached()),
                           ("db01", S.detached()), ("db02", S.detached()),
                           (cls.HUNG, S.detached())])
        cls.fleet = fleet.AnsibleFleet(cls.tmp, list(cls.states.items()),
                                       collections=ARGS.collections, ansible_bin=ARGS.ansible_bin,
                                       client=ARGS.client, sim=ARGS.sim, stopped=[cls.HUNG])
        sim = cls.fleet.members[cls.HUNG].sim
        cls.hung = fleet.HungDaemon([sim.public, sim.private])

    @classmethod
    def tearDownClass(cls):
        cls.hung.close()
        cls.fleet.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_step(self, step, tasks, *args):
        with fleet.ProcessSampler(sampled_secrets(), self.fleet.folder) as sampler:
            run = self.fleet.playbook(tasks, *args)
        print("\n== %s: %s (%.1f s, exit status %d, %d command lines sampled)\n%s"
              % (type(self).__name__, step, run.seconds, run.rc, sampler.samples,
                 run.recap_text()), flush=True)
        self.assertEqual(sampler.hits, [])
        self.assertEqual(sorted(run.recap), sorted(self.states), run.output[-3000:])
        left = fleet.processes_with(b"QUIB_DATA=" + self.fleet.members[self.HUNG].data_dir.encode())
        self.assertEqual(left, [], "left running for the hung host")
        return run

    def test_the_hung_host_ends_and_the_others_go_on(self):
        others = sorted(n for n in self.states if n != self.HUNG)
        info = INFO + "        timeout: %d\n" % self.TIMEOUT
        run = self.run_step("information with a hung host", info)
        self.assertEqual(run.failed(), [self.HUNG], run.output[-4000:])
        self.assertGreater(self.hung.accepted, 0)
        self.assertEqual(run.results[self.HUNG]["msg"],
                         "the daemon did not answer within %d seconds: orvana-hotmend was "
                         "ended; sent by then: nothing" % self.TIMEOUT)
        self.assertIs(run.results[self.HUNG]["timed_out"], True)
        # The other hosts end as they do in a play without the hung one.
        alone = self.fleet.playbook(info, "--limit", ",".join(others))
        print("the same without %s: %.1f s; with it: %.1f s (timeout %d s)"
              % (self.HUNG, alone.seconds, run.seconds, self.TIMEOUT))
        self.assertEqual(alone.failed(), [])
        for name in others:
            self.assertEqual(run.recap[name], alone.recap[name], name)
            self.assertEqual(run.results[name], alone.results[name], name)
            self.assertEqual(run.results[name]["enabled"], self.states[name]["enabled"], name)

        tasks = role_task(hotmend_token=TOKEN, hotmend_settings={"check-interval": "120"},
                          hotmend_timeout=self.TIMEOUT, hotmend_executable=ARGS.client)
        run = self.run_step("the role with a hung host", tasks)
        self.assertEqual(run.failed(), [self.HUNG], run.output[-4000:])
        self.assertEqual(run.changed(), others)
        self.assertIn("did not answer within %d seconds" % self.TIMEOUT,
                      run.results[self.HUNG]["msg"])
        for name in others:
            saved = self.fleet.saved(name)
            self.assertTrue(saved["enabled"], name)
            self.assertEqual(saved["settings"]["check-interval"], "120", name)


class FleetMaskingTests(unittest.TestCase):
    """Passwords that are also texts found elsewhere in a result stand masked in their address,
    and nowhere else is anything changed."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the daemon shows proxy passwords to root only")
        cls.tmp = tempfile.mkdtemp(prefix="hotmend-masking-")
        cls.states = {}
        for name, password, extra in MASKING:
            settings = dict(extra, **{"https-proxy": "http://ops:%s@proxy.example:3128"
                                      % password})
            cls.states[name] = S.attached(settings=settings, kernels=[S.kernel(version="63.2")])
        cls.fleet = fleet.AnsibleFleet(cls.tmp, list(cls.states.items()),
                                       collections=ARGS.collections, ansible_bin=ARGS.ansible_bin,
                                       client=ARGS.client, sim=ARGS.sim)

    @classmethod
    def tearDownClass(cls):
        cls.fleet.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def client_settings(self, name):
        """The daemon's settings as the client itself prints them, read by this test."""
        member = self.fleet.members[name]
        proc = subprocess.run([ARGS.client, "config", "--format", "json"], env=member.env(),
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return json.loads(proc.stdout)

    def test_masking_table(self):
        with fleet.ProcessSampler(sampled_secrets(), self.fleet.folder) as sampler:
            run = self.fleet.playbook(INFO, "-vvv")
        print("\n== %s: information, -vvv (%.1f s, %d command lines sampled)\n%s"
              % (type(self).__name__, run.seconds, sampler.samples, run.recap_text()))
        self.assertEqual(sampler.hits, [])
        self.assertEqual(run.failed(), [])
        for name, password, _ in MASKING:
            with self.subTest(password):
                r = run.results[name]
                want = self.client_settings(name)
                address = "http://ops:%s@proxy.example:3128" % password
                self.assertEqual(want["https-proxy"], address)
                want["https-proxy"] = "http://ops:********@proxy.example:3128"
                self.assertEqual(r["settings"], want)
                k = running_entry(self.states[name])
                self.assertEqual(r["kernel"]["name"], k["Kernel"])
                self.assertEqual(r["kernel"]["patch_version"], "63.2")
                self.assertEqual(r["kernel"]["patch_state"], k["Hotmend"]["State"])
                self.assertEqual(r["kernel"]["check_state"], k["Hotmend"]["CheckState"])
                self.assertEqual(r["kernel"]["support"], k["Supported"])
                self.assertEqual(r["version"], "v11.0.2")
                self.assertEqual(r["client"], {"path": ARGS.client, "version": "v11.0.2"})
                self.assertNotIn("ops:%s@" % password, run.output)
                if name == "pw-63":
                    print("hotmend_info with the password 63:", json.dumps(
                        dict((k, v) for k, v in r.items() if k != "invocation"), indent=1))
        # The same settings given again: nothing to send, nothing shown.
        task = """\
    - orvana.hotmend.hotmend_config:
        settings:
          https-proxy: "{{ proxies[inventory_hostname] }}"
      vars:
        proxies: %s
""" % json.dumps(dict((n, "http://ops:%s@proxy.example:3128" % p) for n, p, _ in MASKING))
        run = self.fleet.playbook(task, "-vvv", "--diff")
        self.assertEqual(run.failed(), [])
        self.assertEqual(run.changed(), [])
        for name, password, extra in MASKING:
            with self.subTest(password):
                self.assertNotIn("ops:%s@" % password, run.output)
                for key, value in extra.items():
                    self.assertEqual(run.results[name]["settings"][key], value)


class PlaybookRunnerTests(unittest.TestCase):
    """The harness itself: what a run that times out leaves behind, and how the fleet tests end
    without root."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="hotmend-runner-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_a_timeout_ends_the_forks_too(self):
        # A stand-in for ansible-playbook that forks a worker, as its forks do, and waits.
        bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(bin_dir)
        pidfile = os.path.join(self.tmp, "worker")
        with open(os.path.join(bin_dir, "ansible-playbook"), "w") as f:
            f.write("#!/bin/sh\nsleep 600 &\necho $! > %s.part\nmv %s.part %s\nwait\n"
                    % (pidfile, pidfile, pidfile))
        os.chmod(os.path.join(bin_dir, "ansible-playbook"), 0o755)
        ansible = fleet.AnsibleFleet(os.path.join(self.tmp, "fleet"), [("h1", S.detached())],
                                     collections=ARGS.collections, ansible_bin=bin_dir,
                                     client=ARGS.client, sim=ARGS.sim)
        self.addCleanup(ansible.close)
        with self.assertRaises(subprocess.TimeoutExpired):
            ansible.playbook(INFO, timeout=15)
        with open(pidfile) as f:
            worker = int(f.read())
        self.addCleanup(kill_if_alive, worker)
        self.assertTrue(wait_until_gone(worker), "the worker of a timed-out run lives on")

    def test_without_root_the_fleet_tests_skip_with_77(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to become another user")
        argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                sys.executable, os.path.abspath(__file__), "--collections", ARGS.collections,
                "--ansible-bin", ARGS.ansible_bin, "--client", ARGS.client, "--sim", ARGS.sim,
                "--", "FleetInfoTests"]
        proc = subprocess.run(argv, cwd="/", capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 77, proc.stdout + proc.stderr)
        self.assertIn("skipped", proc.stderr)


def wait_until_gone(pid):
    """Whether the process ends (or is left a zombie) within a minute: a killed process needs
    its parent, here init, to notice."""
    for _ in range(600):
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.1)
    return False


def kill_if_alive(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--collections", required=True)
    parser.add_argument("--ansible-bin", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--sim", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.collections = os.path.abspath(ARGS.collections)
    ARGS.client = os.path.abspath(ARGS.client)
    if rest and rest[0] == "--":
        rest = rest[1:]
    result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    # 77 tells ctest that the tests were skipped (without root), not that they passed.
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped else 0)


if __name__ == "__main__":
    main()
