#!/usr/bin/env python3
"""The shipped alerting rules in a real Prometheus server: it scrapes real node_exporters whose
textfile collectors serve the files that `orvana-hotmend-monitor metrics --output` writes from
hotmendd-sim, and evaluates a copy of the rules whose holds are shortened sixty times (minutes
become seconds). A failed patch must go pending, then firing, and resolve once the patch is
healthy again, as the server's /api/v1/alerts tells. A small fleet sends its alerts to a real
Alertmanager with the example configuration, whose webhook receives one notification per cause.

  prometheus_test.py --sim PATH --monitor PATH [-- unittest arguments]
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import alertmanager_test  # noqa: E402  (Alertmanager and the webhook)
import monitor_test  # noqa: E402  (the machines of the sim, node_exporter, running the program)
import harness  # noqa: E402  (on the path through monitor_test: the data folder, waiting)
import hotmend_sim  # noqa: E402

RULES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "monitoring", "orvana-hotmend.rules.yml")
HOLD = 10  # seconds: PatchUnhealthy's hold of 10 minutes in the copy
WAIT = 90  # seconds for any one step


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def shortened(rules):
    """The rules with every hold (for: and keep_firing_for:) sixty times shorter, as the README
    says: "m" becomes "s", "h" becomes "m", so that the holds keep their order."""
    out, n = re.subn(r"^(\s*(?:keep_firing_)?for: \d+)([mh])$",
                     lambda m: m.group(1) + {"m": "s", "h": "m"}[m.group(2)], rules, flags=re.M)
    assert n == len(re.findall(r"^\s*(keep_firing_)?for: ", rules, re.M)), n
    return out


class Prometheus:
    """prometheus on a loopback port with a configuration and data folder of its own."""

    def __init__(self, folder, rules, target, alertmanager=None):
        """target: an address, or a list of static configurations."""
        self.folder = folder
        config = os.path.join(folder, "prometheus.yml")
        static = [{"targets": [target]}] if isinstance(target, str) else target
        settings = {"global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
                    "rule_files": [rules],
                    "scrape_configs": [{"job_name": "node", "static_configs": static}]}
        if alertmanager:
            settings["alerting"] = {"alertmanagers": [{"static_configs": [
                {"targets": [alertmanager]}]}]}
        with open(config, "w") as f:
            json.dump(settings, f)
        self.log = open(os.path.join(folder, "prometheus.log"), "wb")
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen(
                ["prometheus", f"--config.file={config}",
                 f"--storage.tsdb.path={os.path.join(folder, 'data')}",
                 f"--web.listen-address=127.0.0.1:{self.port}"],
                stdout=subprocess.DEVNULL, stderr=self.log, stdin=subprocess.DEVNULL)
            if harness.wait_for(lambda: self.proc.poll() is not None or self.ready(), WAIT):
                if self.proc.poll() is None:
                    return
            self.stop()
        raise AssertionError(f"prometheus did not start: {self.logtext()}")

    def get(self, path):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", timeout=10) as r:
            return r.read()

    def ready(self):
        try:
            return self.get("/-/ready").startswith(b"Prometheus Server is Ready")
        except OSError:
            return False

    def alerts(self):
        answer = json.loads(self.get("/api/v1/alerts"))
        assert answer["status"] == "success", answer
        return answer["data"]["alerts"]

    def logtext(self):
        with open(os.path.join(self.folder, "prometheus.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class AlertsInPrometheus(unittest.TestCase):
    def setUp(self):
        for tool in ("prometheus", "prometheus-node-exporter"):
            if not shutil.which(tool):
                raise AssertionError(f"{tool} is missing: run scripts/bootstrap")
        self.dir = tempfile.mkdtemp(prefix="hotmend-prometheus-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.textfiles = os.path.join(self.dir, "textfile")
        os.mkdir(self.textfiles)
        self.data = harness.DataDir()
        self.addCleanup(self.data.cleanup)

    def serve(self, kernel_fields, folder=None, last_check=None):
        """The sim serving a machine checked two and a half hours ago (or at last_check), and
        the metrics file written from it into folder (the first exporter's by default)."""
        state = os.path.join(self.dir, "state.json")
        kw = {"last_check": last_check} if last_check else {}
        with open(state, "w") as f:
            json.dump(monitor_test.fresh(kernels=[monitor_test.kernel_entry(**kernel_fields)],
                                         **kw), f)
        sim = hotmend_sim.Sim(self.data.path, state, extra=monitor_test.SIM_CLOCK)
        try:
            rc, out, err = monitor_test.run(
                [monitor_test.MONITOR, "metrics", "--output",
                 os.path.join(folder or self.textfiles, "orvana-hotmend.prom")],
                monitor_test.env_for(self.data))
        finally:
            sim.close()
        self.assertEqual((rc, out, err), (0, "", ""))

    def serve_down(self, folder):
        """The metrics file of a machine whose daemon does not answer: no sim at all."""
        rc, out, err = monitor_test.run(
            [monitor_test.MONITOR, "metrics", "--timeout=2s", "--output",
             os.path.join(folder, "orvana-hotmend.prom")], monitor_test.env_for(self.data))
        self.assertEqual((rc, out), (1, ""), err)

    def exporter(self, name):
        """A node_exporter serving a textfile folder of its own."""
        folder = os.path.join(self.dir, name)
        os.mkdir(folder)
        exporter = monitor_test.NodeExporter(folder)
        self.addCleanup(exporter.log.close)
        self.addCleanup(exporter.stop)
        return folder, f"127.0.0.1:{exporter.port}"

    def wait_alerts(self, server, want, what):
        """The server's alerts once want(alerts) holds."""
        seen = []

        def check():
            seen[:] = [server.alerts()]
            return want(seen[0])
        if not harness.wait_for(check, WAIT):
            self.fail(f"{what} within {WAIT}s: {json.dumps(seen, indent=1)}\n{server.logtext()}")
        return seen[0]

    def test_a_failed_patch_pends_fires_and_resolves(self):
        rules = os.path.join(self.dir, "rules.yml")
        with open(rules, "w") as f:
            f.write(shortened(read(RULES)))
        self.serve({"state": "apply-failed"})
        exporter = monitor_test.NodeExporter(self.textfiles)
        self.addCleanup(exporter.log.close)
        self.addCleanup(exporter.stop)
        server = Prometheus(self.dir, rules, f"127.0.0.1:{exporter.port}")
        self.addCleanup(server.stop)
        instance = f"127.0.0.1:{exporter.port}"

        def patch_alerts(alerts):
            return [a for a in alerts if a["labels"]["alertname"] == "OrvanaHotmendPatchUnhealthy"]

        pending = self.wait_alerts(server, lambda a: any(p["state"] == "pending"
                                                         for p in patch_alerts(a)),
                                   "PatchUnhealthy pending")
        firing = self.wait_alerts(server, lambda a: any(p["state"] == "firing"
                                                        for p in patch_alerts(a)),
                                  "PatchUnhealthy firing")
        if os.environ.get("HOTMEND_SHOW_ENGINE_STATE"):
            print(json.dumps({"pending": patch_alerts(pending), "firing": firing}, indent=1),
                  file=sys.stderr)
        # The failed patch raises this alert alone (before the first scrape the fleet-wide
        # guard may pend for a moment).
        self.assertEqual([a["labels"]["alertname"] for a in firing],
                         ["OrvanaHotmendPatchUnhealthy"], firing)
        alert = patch_alerts(firing)[0]
        self.assertEqual(alert["labels"], {
            "alertname": "OrvanaHotmendPatchUnhealthy", "severity": "critical", "urgency": "page",
            "instance": instance, "job": "node", "kernel": monitor_test.KERNEL, "kind": "bad",
            "state": "apply-failed"})
        self.assertEqual(alert["annotations"], {
            "summary": f"Live patch failed on {instance}",
            "description": f"The live patch of kernel {monitor_test.KERNEL} on {instance} is in "
                           "the failed state apply-failed: `orvana-hotmend status` on the machine "
                           "tells what happened.",
            "runbook_url": "file:///usr/share/doc/orvana-hotmend/examples/alerts.md"
                           "#orvanahotmendpatchunhealthy"})

        self.serve({"state": "applied"})
        self.wait_alerts(server, lambda a: a == [], "every alert resolved")
        # It stays resolved: nothing else about the healthy machine pends.
        time.sleep(HOLD + 2)
        self.assertEqual(server.alerts(), [])

    def test_a_fleet_through_alertmanager(self):
        # Three machines with a failed patch (one exporter's file under three instance labels),
        # two healthy, one whose check-ins have failed for 7 hours, one whose daemon is down.
        failed, failed_at = self.exporter("failed")
        healthy, healthy_at = self.exporter("healthy")
        checkfail, checkfail_at = self.exporter("checkfail")
        down, down_at = self.exporter("down")
        self.serve({"state": "apply-failed"}, failed)
        self.serve({}, healthy)
        self.serve({"check": "check-failed"}, checkfail,
                   last_check=monitor_test.ago(hours=7, minutes=30))
        self.serve_down(down)
        static = ([{"targets": [failed_at], "labels": {"instance": f"failed{i}"}}
                   for i in range(3)] +
                  [{"targets": [healthy_at], "labels": {"instance": f"healthy{i}"}}
                   for i in range(2)] +
                  [{"targets": [checkfail_at], "labels": {"instance": "checkfail"}},
                   {"targets": [down_at], "labels": {"instance": "down"}}])
        rules = os.path.join(self.dir, "rules.yml")
        with open(rules, "w") as f:
            f.write(shortened(read(RULES)))
        hook = alertmanager_test.Webhook()
        self.addCleanup(hook.stop)
        am_dir = os.path.join(self.dir, "alertmanager")
        os.mkdir(am_dir)
        am = alertmanager_test.Alertmanager(am_dir, alertmanager_test.test_config(hook))
        self.addCleanup(am.stop)
        server = Prometheus(self.dir, rules, static, am.address)
        self.addCleanup(server.stop)

        def firing(alerts):
            return sorted((a["labels"]["alertname"], a["labels"].get("instance"),
                           a["labels"]["severity"]) for a in alerts if a["state"] == "firing")
        want = [("OrvanaHotmendDaemonDown", "down", "critical"),
                ("OrvanaHotmendFleetPatchUnhealthy", None, "critical"),
                ("OrvanaHotmendLastCheckStale", "checkfail", "warning"),
                ("OrvanaHotmendPatchUnhealthy", "failed0", "critical"),
                ("OrvanaHotmendPatchUnhealthy", "failed1", "critical"),
                ("OrvanaHotmendPatchUnhealthy", "failed2", "critical")]
        # The daemon down on one machine first, then its file goes stale: MetricsStale is that
        # machine's too, and DaemonDown inhibits it.
        self.wait_alerts(server, lambda a: set(firing(a)) >= set(want), "the fleet's alerts")
        old = time.time() - 3600
        os.utime(os.path.join(down, "orvana-hotmend.prom"), (old, old))
        alerts = self.wait_alerts(
            server, lambda a: ("OrvanaHotmendMetricsStale", "down", "warning") in firing(a),
            "MetricsStale firing")
        # One alert per cause: the failing check-ins raise LastCheckStale alone, naming them.
        self.assertEqual(firing(alerts), sorted(want + [("OrvanaHotmendMetricsStale", "down",
                                                         "warning")]))
        stale = [a for a in alerts if a["labels"]["alertname"] == "OrvanaHotmendLastCheckStale"]
        self.assertEqual(stale[0]["labels"], {
            "alertname": "OrvanaHotmendLastCheckStale", "severity": "warning",
            "urgency": "ticket", "instance": "checkfail", "job": "node",
            "kernel": monitor_test.KERNEL, "kind": "failed", "state": "check-failed"})
        self.assertRegex(stale[0]["annotations"]["description"],
                         r"last checked with the service 7h 3\dm \d+s ago, more than 6 hours, and "
                         r"its check-ins keep failing \(check state check-failed, failed\)")
        fleet = [a for a in alerts if a["labels"]["alertname"] ==
                 "OrvanaHotmendFleetPatchUnhealthy"][0]
        self.assertEqual(fleet["labels"], {"alertname": "OrvanaHotmendFleetPatchUnhealthy",
                                           "severity": "critical", "urgency": "page",
                                           "scope": "fleet"})
        self.assertEqual(fleet["annotations"]["description"],
                         "3 of the 6 reporting machines are in a failed patch state: apply-failed "
                         "on 3. Stop the roll-out of the patch before mending the machines.")
        self.assertEqual(fleet["annotations"]["runbook_url"],
                         "file:///usr/share/doc/orvana-hotmend/examples/alerts.md"
                         "#orvanahotmendfleetpatchunhealthy")

        # Alertmanager: the fleet alert holds back the per-machine failed patches, DaemonDown
        # the stale file of its machine; the webhook hears one notification per cause.
        inhibited = {
            ("OrvanaHotmendPatchUnhealthy", f"failed{i}", "critical"): (
                "suppressed", ["OrvanaHotmendFleetPatchUnhealthy"]) for i in range(3)}
        inhibited[("OrvanaHotmendMetricsStale", "down", "warning")] = (
            "suppressed", ["OrvanaHotmendDaemonDown"])
        active = {("OrvanaHotmendDaemonDown", "down", "critical"): ("active", []),
                  ("OrvanaHotmendFleetPatchUnhealthy", None, "critical"): ("active", []),
                  ("OrvanaHotmendLastCheckStale", "checkfail", "warning"): ("active", [])}
        if not harness.wait_for(lambda: am.alerts() == {**inhibited, **active}, WAIT):
            self.fail(json.dumps(sorted(map(str, am.alerts().items())), indent=1))
        notified = {("page", "OrvanaHotmendFleetPatchUnhealthy", None, "critical"),
                    ("ticket", "OrvanaHotmendDaemonDown", "down", "critical"),
                    ("ticket", "OrvanaHotmendLastCheckStale", "checkfail", "warning")}

        def heard():
            return {(r, n, i, s) for r, st, n, i, s in hook.received() if st == "firing"}
        if not harness.wait_for(lambda: heard() == notified, WAIT):
            self.fail(json.dumps(hook.received(), indent=1))
        if os.environ.get("HOTMEND_SHOW_ENGINE_STATE"):
            print(json.dumps({"alertmanager": sorted(map(str, am.alerts().items())),
                              "webhook": hook.received()}, indent=1), file=sys.stderr)

        # The patch mended everywhere: the fleet alert resolves, and the webhook hears it.
        self.serve({"state": "applied"}, failed)
        self.wait_alerts(server, lambda a: not any(
            n in ("OrvanaHotmendFleetPatchUnhealthy", "OrvanaHotmendPatchUnhealthy")
            for n, _, _ in firing(a)), "the failed patches resolved")
        if not harness.wait_for(lambda: ("page", "resolved", "OrvanaHotmendFleetPatchUnhealthy",
                                         None, "critical") in hook.received(), WAIT):
            self.fail(json.dumps(hook.received(), indent=1))
        self.assertFalse([n for n in hook.received() if n[2] == "OrvanaHotmendPatchUnhealthy"
                          and n[1] == "firing"], hook.received())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--monitor", required=True)
    args, rest = parser.parse_known_args()
    harness.SIM = hotmend_sim.PROGRAM = args.sim
    monitor_test.MONITOR = args.monitor
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
