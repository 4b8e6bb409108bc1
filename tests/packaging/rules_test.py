#!/usr/bin/env python3
"""Checks the Prometheus alerting rules: promtool accepts them with every lint, their unit
tests pass and see every alert both fire and stay quiet, and the metrics that the built
program writes for sample machines raise exactly the alerts each machine deserves.

Usage: rules_test.py --rules RULES_FILE --tests RULES_TEST_FILE [--monitor PROGRAM --sim SIM]
Without --monitor and --sim, the runs against the program are skipped.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
import hotmend_sim  # noqa: E402  (the sim runner and the state files)

ARGS = None
KERNEL = hotmend_sim.KERNEL
# Every alerting rule in the order of the file, with its severity; and the urgency of each, in
# the same order: only a failed patch and the fleet-level alerts page.
RULES = [
    ("OrvanaHotmendNotReporting", "warning"),
    ("OrvanaHotmendDaemonDown", "critical"),
    ("OrvanaHotmendDaemonDown", "critical"),
    ("OrvanaHotmendMetricsStale", "warning"),
    ("OrvanaHotmendMetricsAbsent", "warning"),
    ("OrvanaHotmendNotEnabled", "warning"),
    ("OrvanaHotmendFleetPatchUnhealthy", "critical"),
    ("OrvanaHotmendPatchUnhealthy", "critical"),
    ("OrvanaHotmendPatchUnhealthy", "warning"),
    ("OrvanaHotmendRestartRequired", "critical"),
    ("OrvanaHotmendKernelNotSupported", "warning"),
    ("OrvanaHotmendCoverageEndingSoon", "warning"),
    ("OrvanaHotmendLastCheckStale", "critical"),
    ("OrvanaHotmendLastCheckStale", "warning"),
    ("OrvanaHotmendCheckFailed", "warning"),
    ("OrvanaHotmendLastCheckInFuture", "warning"),
]
URGENCIES = ["ticket", "ticket", "page", "ticket", "ticket", "ticket", "page", "page", "ticket",
             "ticket", "ticket", "ticket", "ticket", "ticket", "ticket", "ticket"]
ALERTS = sorted({name for name, _ in RULES})
# Alerts about the fleet rather than one machine: no instance to name.
FLEET = {"OrvanaHotmendMetricsAbsent", "OrvanaHotmendFleetPatchUnhealthy"}
# The series recorded by the rules themselves.
RECORDED = {"orvana_hotmend:runbook", "orvana_hotmend:node_up",
            "orvana_hotmend:check_interval_seconds", "orvana_hotmend:check_failing",
            "orvana_hotmend:patch_bad", "orvana_hotmend:restart_needed"}
RUNBOOK = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__)))), "docs", "alerts.md")
# Series that the rules may read besides the program's: Prometheus's and node_exporter's own.
COLLECTOR_SERIES = {"up", "node_textfile_mtime_seconds"}
# The metric names that the program writes.
MONITOR_SERIES = {
    "orvana_hotmend_up", "orvana_hotmend_enabled", "orvana_hotmend_check_interval_seconds",
    "orvana_hotmend_info",
    "orvana_hotmend_patch_state", "orvana_hotmend_patch_healthy", "orvana_hotmend_patch_kind",
    "orvana_hotmend_check_state", "orvana_hotmend_check_kind",
    "orvana_hotmend_last_check_timestamp_seconds",
    "orvana_hotmend_boot_timestamp_seconds", "orvana_hotmend_kernel_support",
    "orvana_hotmend_kernel_coverage_end_timestamp_seconds",
    "orvana_hotmend_kernel_coverage_ends_soon", "orvana_hotmend_restart_required",
    "orvana_hotmend_restart_recommended", "orvana_hotmend_reboot_required_file",
    "orvana_hotmend_fixes", "orvana_hotmend_unpatched_fixes", "orvana_hotmend_withheld_cves",
}


def promtool(*args, cwd=None):
    return subprocess.run(["promtool", *args], capture_output=True, text=True, timeout=120,
                          cwd=cwd)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class Rules(unittest.TestCase):
    def setUp(self):
        if shutil.which("promtool") is None:
            self.skipTest("promtool is not installed")

    def test_check_rules(self):
        out = promtool("check", "rules", "--lint=all", "--lint-fatal", ARGS.rules)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn(f"SUCCESS: {len(RULES) + len(RECORDED)} rules found", out.stdout)

    def test_unit_tests(self):
        out = promtool("test", "rules", os.path.basename(ARGS.tests),
                       cwd=os.path.dirname(os.path.abspath(ARGS.tests)))
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_alerts_severities_and_urgencies(self):
        text = read(ARGS.rules)
        names = re.findall(r"^\s*- alert: (\S+)$", text, re.M)
        severities = re.findall(r"^\s*severity: (\S+)$", text, re.M)
        urgencies = re.findall(r"^\s*urgency: (\S+)$", text, re.M)
        self.assertEqual(list(zip(names, severities)), RULES)
        self.assertEqual(urgencies, URGENCIES)
        self.assertEqual((len(severities), len(urgencies)), (len(names), len(names)))
        # Every alert of one machine names it in both annotations; a fleet-level one is counted
        # per cluster and marked so that Alertmanager can tell it from its per-machine copies.
        blocks = re.split(r"^\s*- alert: ", text, flags=re.M)[1:]
        scoped = [b.split()[0] for b in blocks if re.search(r"^\s*scope: fleet$", b, re.M)]
        self.assertEqual(scoped, ["OrvanaHotmendDaemonDown", "OrvanaHotmendFleetPatchUnhealthy"])
        for block in blocks:
            name = block.split()[0]
            fleet = re.search(r"^\s*scope: fleet$", block, re.M)
            for field in ("summary", "description"):
                [t] = re.findall(rf"^\s*{field}: (.*)$", block, re.M)
                if fleet:
                    self.assertNotIn("$labels.instance", t, name)
                    self.assertIn("$labels.cluster", t, name)
                elif name not in FLEET:
                    self.assertIn("$labels.instance", t, name)

    def test_every_runbook_url_has_its_section(self):
        # One base, recorded once; every alert points into the runbook at its own heading.
        text = read(ARGS.rules)
        [base] = re.findall(r'"url", "([^"]+)"', text)
        self.assertEqual(base, "file:///usr/share/doc/orvana-hotmend/examples/alerts.md")
        blocks = re.split(r"^\s*- alert: ", text, flags=re.M)[1:]
        headings = {h.strip().lower()
                    for h in re.findall(r"^## (.*)$", read(RUNBOOK), re.M)}
        for block in blocks:
            name = block.split()[0]
            with self.subTest(name):
                [url] = re.findall(r"^\s*runbook_url: (.*)$", block, re.M)
                self.assertEqual(url, "'{{ with query \"orvana_hotmend:runbook\" }}{{ . | first "
                                      "| label \"url\" }}{{ end }}#" + name.lower() + "'")
                self.assertIn(name.lower(), headings)

    def test_every_alert_fires_and_stays_quiet_in_the_unit_tests(self):
        # Each evaluation in the test file: "alertname: X" followed by "exp_alerts: []" when
        # the alert must not fire, or by a list of alerts when it must.
        text = read(ARGS.tests)
        evaluations = re.findall(r"alertname: (\S+)\n\s*exp_alerts:( \[\])?", text)
        for name in ALERTS:
            with self.subTest(name):
                outcomes = {bool(quiet) for n, quiet in evaluations if n == name}
                self.assertEqual(outcomes, {True, False})

    def test_series_the_rules_read(self):
        exprs = re.findall(r"^\s*expr: (.*(?:\n\s{10,}.*)*)", read(ARGS.rules), re.M)
        used = set(re.findall(r"\b(orvana_hotmend:\w+|orvana_hotmend_\w+|node_\w+|up)\b",
                              "\n".join(exprs)))
        self.assertTrue(used)
        self.assertEqual(used - MONITOR_SERIES - COLLECTOR_SERIES - RECORDED, set())

    def test_no_patch_or_check_state_is_named(self):
        # The kind of a state decides, as the monitor judges it; a state added to the daemon
        # needs no new rule.
        exprs = "\n".join(re.findall(r"^\s*expr: (.*(?:\n\s{10,}.*)*)", read(ARGS.rules), re.M))
        for state in ("applied", "apply-failed", "applying", "unapplied", "nothing-to-apply",
                      "kernel-upgraded", "applied-with-bug", "no-confirmation", "checked",
                      "needs-check", "check-failed"):
            self.assertNotRegex(exprs, rf'"[^"]*\b{state}\b[^"]*"', state)
        self.assertNotIn("patch_healthy", exprs)

    def test_the_node_job_is_named_once(self):
        text = read(ARGS.rules)
        self.assertEqual(len(re.findall(r'job="node"', text)), 1)

    def test_who_must_report(self):
        # The default judges every target of the node job; the opt-in form only the targets
        # that carry the label. Neither machine serves the metrics.
        series = [{"series": 'up{instance="labelled",job="node",hotmend="yes"}', "values": "1x30"},
                  {"series": 'up{instance="plain",job="node"}', "values": "1x30"},
                  {"series": 'up{instance="other",job="blackbox",hotmend="yes"}', "values": "1x30"}]
        rows = [
            ("the default: every target of the job", 'up{job="node"}', ["labelled", "plain"]),
            ("opt-in by a target label", 'up{job="node", hotmend="yes"}', ["labelled"]),
        ]
        for name, selector, instances in rows:
            with self.subTest(name):
                tmp = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
                rules = read(ARGS.rules).replace('expr: up{job="node"}', f"expr: {selector}")
                with open(os.path.join(tmp, "rules.yml"), "w") as f:
                    f.write(rules_without_annotations(rules))
                labels = {"plain": {}, "labelled": {"hotmend": "yes"}}
                want = [{"exp_labels": dict({"alertname": "OrvanaHotmendNotReporting",
                                             "severity": "warning", "urgency": "ticket",
                                             "instance": i, "job": "node"}, **labels[i])}
                        for i in instances]
                test = {"rule_files": ["rules.yml"], "evaluation_interval": "1m",
                        "tests": [{"interval": "1m", "input_series": series, "alert_rule_test": [
                            {"eval_time": "14m", "alertname": "OrvanaHotmendNotReporting",
                             "exp_alerts": []},
                            {"eval_time": "16m", "alertname": "OrvanaHotmendNotReporting",
                             "exp_alerts": want}]}]}
                with open(os.path.join(tmp, "test.yml"), "w") as f:
                    json.dump(test, f)
                out = promtool("test", "rules", "test.yml", cwd=tmp)
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)


def rules_without_annotations(text):
    """The rules file with its annotations left out, so that alerts compare by labels alone."""
    out, skip_deeper_than = [], None
    for line in text.splitlines():
        indent = len(line) - len(line.lstrip())
        if skip_deeper_than is not None:
            if line.strip() and indent <= skip_deeper_than:
                skip_deeper_than = None
            else:
                continue
        if line.strip() == "annotations:":
            skip_deeper_than = indent
            continue
        out.append(line)
    return "\n".join(out) + "\n"


def input_series(exposition, instance):
    """The samples of a text exposition as promtool input series, constant for two hours, with
    the labels that the scrape of a node_exporter adds."""
    series = []
    for line in exposition.splitlines():
        if not line or line.startswith("#"):
            continue
        m = re.match(r"([a-zA-Z_:][\w:]*)(?:\{(.*)\})? (\S+)$", line)
        assert m, line
        name, labels, value = m.groups()
        labels = (labels + "," if labels else "") + f'instance="{instance}",job="node"'
        series.append({"series": f"{name}{{{labels}}}", "values": f"{value}x120"})
    return series


# promtool's clock starts at 1970 and the rows are judged at 01:30: a check an hour before, one
# an hour after, and one 4 minutes after.
CHECKED = "1970-01-01T00:30:00Z"
AHEAD = "1970-01-01T02:30:00Z"
NEAR_AHEAD = "1970-01-01T01:34:00Z"
# Two and a half hours before: more than two check intervals of an hour.
LONG_AGO = "1969-12-31T23:00:00Z"


def sample(last_check=CHECKED, enabled=True, upgrade_date="2099-04-30", **kernel_fields):
    """The sample machine, its one kernel described by kernel_fields."""
    return hotmend_sim.sample(last_check=last_check, enabled=enabled, kernels=[
        hotmend_sim.kernel(upgrade_date=upgrade_date, **kernel_fields)])


def soon():
    """A coverage end within the two calendar months of the real clock, which the program reads."""
    return time.strftime("%Y-%m-%d", time.gmtime(time.time() + 30 * 86400))


class ProgramMetrics(unittest.TestCase):
    """Each sample machine's metrics, written by the built program, in front of the rules."""

    # (what the machine shows, its state, the daemon's error file, {alert: its labels beyond
    # instance and job, None for one it lacks}). A state of None and no error file: no metrics
    # file at all.
    ROWS = [
        ("healthy", lambda: sample(), None, {}),
        # Alone in its fleet: the fleet-wide guard fires too.
        ("no metrics file", None, None, {"OrvanaHotmendNotReporting": {"severity": "warning"},
                                         "OrvanaHotmendMetricsAbsent": {
                                             "severity": "warning", "instance": None,
                                             "job": None}}),
        ("patch failed", lambda: sample(state="apply-failed"), None,
         {"OrvanaHotmendPatchUnhealthy": {"severity": "critical", "kind": "bad",
                                          "state": "apply-failed", "kernel": KERNEL}}),
        ("patch being applied", lambda: sample(state="applying"), None,
         {"OrvanaHotmendPatchUnhealthy": {"severity": "warning", "kind": "in-progress",
                                          "state": "applying", "kernel": KERNEL}}),
        ("patch state not known", lambda: sample(state="weird"), None,
         {"OrvanaHotmendPatchUnhealthy": {"severity": "warning", "kind": "unknown",
                                          "state": "weird", "kernel": KERNEL}}),
        ("coverage ended", lambda: sample(supported="kernel-upgrade-required"), None,
         {"OrvanaHotmendRestartRequired": {
             "severity": "critical", "kernel": KERNEL, "state": "applied",
             "support": "kernel-upgrade-required"}}),
        ("unpatchable kernel: one alert for the one restart",
         lambda: sample(state="kernel-upgrade-required"), None,
         {"OrvanaHotmendRestartRequired": {
             "severity": "critical", "kernel": KERNEL, "state": "kernel-upgrade-required",
             "support": "supported"}}),
        # The check-ins keep failing: the last good one is more than two intervals ago.
        ("check failed", lambda: sample(check="check-failed", last_check=LONG_AGO), None,
         {"OrvanaHotmendCheckFailed": {"severity": "warning", "kind": "failed",
                                       "state": "check-failed", "kernel": KERNEL}}),
        ("check due", lambda: sample(check="needs-check"), None, {}),
        ("one check-in failed", lambda: sample(check="check-failed"), None, {}),
        ("check state not known", lambda: sample(check="pending", last_check=LONG_AGO), None,
         {"OrvanaHotmendCheckFailed": {"severity": "warning", "kind": "unknown",
                                       "state": "pending", "kernel": KERNEL}}),
        ("unsupported", lambda: sample(supported="unsupported"), None,
         {"OrvanaHotmendKernelNotSupported": {"severity": "warning", "state": "unsupported",
                                              "kernel": KERNEL}}),
        ("support unknown", lambda: sample(supported="unknown"), None,
         {"OrvanaHotmendKernelNotSupported": {"severity": "warning", "state": "unknown",
                                              "kernel": KERNEL}}),
        ("end of life and a failed patch: one alert for the one restart",
         lambda: sample(supported="kernel-end-of-life", state="apply-failed"), None,
         {"OrvanaHotmendRestartRequired": {
             "severity": "critical", "kernel": KERNEL, "state": "apply-failed",
             "support": "kernel-end-of-life"}}),
        ("coverage ends soon", lambda: sample(upgrade_date=soon()), None,
         {"OrvanaHotmendCoverageEndingSoon": {"severity": "warning", "kernel": KERNEL}}),
        ("unpatchable kernel whose coverage ends soon: one alert for the one restart",
         lambda: sample(state="kernel-upgrade-required", upgrade_date=soon()), None,
         {"OrvanaHotmendRestartRequired": {
             "severity": "critical", "kernel": KERNEL, "state": "kernel-upgrade-required",
             "support": "supported"}}),
        ("never checked", lambda: sample(last_check=None), None,
         {"OrvanaHotmendLastCheckStale": {"severity": "critical", "kernel": KERNEL}}),
        ("last check ahead", lambda: sample(last_check=AHEAD), None,
         {"OrvanaHotmendLastCheckInFuture": {"severity": "warning", "kernel": KERNEL}}),
        ("last check ahead within the skew allowed", lambda: sample(last_check=NEAR_AHEAD), None,
         {}),
        ("not enabled", lambda: sample(enabled=False, state="unapplied"), None,
         {"OrvanaHotmendNotEnabled": {"severity": "warning", "kernel": KERNEL,
                                      "state": "unapplied"}}),
        ("daemon failed", None, "broken", {"OrvanaHotmendDaemonDown": {"severity": "critical"}}),
    ]

    def setUp(self):
        if not (ARGS.monitor and ARGS.sim):
            self.skipTest("orvana-hotmend-monitor or hotmendd-sim is not built")
        if shutil.which("promtool") is None:
            self.skipTest("promtool is not installed")
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        with open(os.path.join(self.tmp, "rules.yml"), "w") as f:
            f.write(rules_without_annotations(read(ARGS.rules)))

    def metrics(self, folder, state, fail):
        if state is None and fail is None:
            return ""
        kw = {"clock": hotmend_sim.CLOCK} if state is not None else {}
        with hotmend_sim.serve(folder, state() if state else None, fail=fail, program=ARGS.sim,
                               **kw) as sim:
            out = subprocess.run([ARGS.monitor, "metrics"], capture_output=True, text=True,
                                 timeout=60, env=sim.env(folder))
        self.assertEqual(out.returncode, 1 if fail else 0, out.stderr)
        return out.stdout

    def alerts(self, exposition, want):
        evaluations = []
        for name in ALERTS:
            expected = []
            if name in want:
                # A machine's own alerts page only for a failed patch.
                urgency = ("page" if (name, want[name]["severity"]) ==
                           ("OrvanaHotmendPatchUnhealthy", "critical") else "ticket")
                labels = dict({"instance": "m", "job": "node", "urgency": urgency},
                              **want[name])
                expected = [{"exp_labels": {k: v for k, v in labels.items() if v is not None}}]
            evaluations.append({"eval_time": "90m", "alertname": name, "exp_alerts": expected})
        # node_exporter answers for the machine, with or without the program's file.
        series = input_series(exposition, "m") + [
            {"series": 'up{instance="m",job="node"}', "values": "1x120"}]
        test = {"rule_files": ["rules.yml"], "evaluation_interval": "1m",
                "tests": [{"interval": "1m", "input_series": series,
                           "alert_rule_test": evaluations}]}
        path = os.path.join(self.tmp, "test.yml")
        with open(path, "w") as f:
            json.dump(test, f)  # JSON is YAML
        return promtool("test", "rules", "test.yml", cwd=self.tmp)

    def test_rows(self):
        for name, state, fail, want in self.ROWS:
            with self.subTest(name):
                folder = tempfile.mkdtemp(dir=self.tmp)
                exposition = self.metrics(folder, state, fail)
                out = self.alerts(exposition, want)
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--rules", required=True)
    parser.add_argument("--tests", required=True)
    parser.add_argument("--monitor")
    parser.add_argument("--sim")
    ARGS, rest = parser.parse_known_args()
    sys.argv[1:] = rest
    unittest.main(verbosity=2)
