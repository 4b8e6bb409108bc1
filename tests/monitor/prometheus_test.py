#!/usr/bin/env python3
"""The shipped alerting rules in a real Prometheus server: it scrapes a real node_exporter whose
textfile collector serves the file that `orvana-hotmend-monitor metrics --output` writes from
hotmendd-sim, and evaluates a copy of the rules whose holds are shortened to seconds. A failed
patch must go pending, then firing, and resolve once the patch is healthy again, as the server's
/api/v1/alerts tells.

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
import monitor_test  # noqa: E402  (the machines of the sim, node_exporter, running the program)
import harness  # noqa: E402  (on the path through monitor_test: the data folder, waiting)
import hotmend_sim  # noqa: E402

RULES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "monitoring", "orvana-hotmend.rules.yml")
HOLD = 4  # seconds: every "for:" of the copy
WAIT = 90  # seconds for any one step


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def shortened(rules):
    """The rules with every hold made HOLD seconds."""
    out, n = re.subn(r"^(\s*)for: \S+$", rf"\g<1>for: {HOLD}s", rules, flags=re.M)
    assert n > 0
    return out


class Prometheus:
    """prometheus on a loopback port with a configuration and data folder of its own."""

    def __init__(self, folder, rules, target):
        self.folder = folder
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as f:
            json.dump({"global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
                       "rule_files": [rules],
                       "scrape_configs": [{"job_name": "node",
                                           "static_configs": [{"targets": [target]}]}]}, f)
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

    def serve(self, kernel_fields):
        """The sim serving a machine checked two and a half hours ago, and the metrics file
        written from it."""
        state = os.path.join(self.dir, "state.json")
        with open(state, "w") as f:
            json.dump(monitor_test.fresh(kernels=[monitor_test.kernel_entry(**kernel_fields)]), f)
        sim = hotmend_sim.Sim(self.data.path, state, extra=monitor_test.SIM_CLOCK)
        try:
            rc, out, err = monitor_test.run(
                [monitor_test.MONITOR, "metrics", "--output",
                 os.path.join(self.textfiles, "orvana-hotmend.prom")],
                monitor_test.env_for(self.data))
        finally:
            sim.close()
        self.assertEqual((rc, out, err), (0, "", ""))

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
            "alertname": "OrvanaHotmendPatchUnhealthy", "severity": "critical",
            "instance": instance, "job": "node", "kernel": monitor_test.KERNEL, "kind": "bad",
            "state": "apply-failed"})
        self.assertEqual(alert["annotations"], {
            "summary": f"Live patch failed on {instance}",
            "description": f"The live patch of kernel {monitor_test.KERNEL} on {instance} is in "
                           "the failed state apply-failed: `orvana-hotmend status` on the machine "
                           "tells what happened."})

        self.serve({"state": "applied"})
        self.wait_alerts(server, lambda a: a == [], "every alert resolved")
        # It stays resolved: nothing else about the healthy machine pends.
        time.sleep(HOLD + 2)
        self.assertEqual(server.alerts(), [])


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
