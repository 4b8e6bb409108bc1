#!/usr/bin/env python3
"""The example Alertmanager configuration: amtool accepts it, `amtool config routes test` sends
each kind of alert to the receiver it must reach, and a real Alertmanager, given alerts through
its API, holds back the ones each inhibit rule names while a webhook receives the others.

  alertmanager_test.py [-- unittest arguments]

Alertmanager and the webhook also serve prometheus_test.py, which feeds them from a real
Prometheus.
"""

import http.server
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
import urllib.request

sys.dont_write_bytecode = True  # keep the source tree clean

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = os.path.join(SOURCE, "monitoring", "alertmanager.example.yml")
WAIT = 60  # seconds for any one step


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def wait_for(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Webhook:
    """A loopback HTTP server that keeps every notification posted to it, by receiver path."""

    def __init__(self):
        self.notifications = []
        self.lock = threading.Lock()
        hook = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                with hook.lock:
                    hook.notifications.append((self.path, json.loads(body)))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, receiver):
        return f"http://127.0.0.1:{self.server.server_port}/{receiver}"

    def received(self):
        """(receiver, status, alertname, instance or None, severity) of every alert notified."""
        with self.lock:
            return [(path.lstrip("/"), a["status"], a["labels"]["alertname"],
                     a["labels"].get("instance"), a["labels"]["severity"])
                    for path, n in self.notifications for a in n["alerts"]]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def test_config(webhook):
    """The example with its receivers at the webhook and its waits made short."""
    text = read(EXAMPLE)
    text, n = re.subn(r"url: http://(pager|tickets)\.example\.invalid/orvana-hotmend",
                      lambda m: "url: " + webhook.url("page" if m.group(1) == "pager" else "ticket"),
                      text)
    assert n == 2, n
    for key, value in (("group_wait", "1s"), ("group_interval", "1s")):
        text, n = re.subn(rf"^(\s*){key}: \S+$", rf"\g<1>{key}: {value}", text, flags=re.M)
        assert n == 1, key
    return text


class Alertmanager:
    """prometheus-alertmanager on a loopback port, with no cluster, in a folder of its own."""

    def __init__(self, folder, config_text):
        self.folder = folder
        config = os.path.join(folder, "alertmanager.yml")
        with open(config, "w") as f:
            f.write(config_text)
        self.log = open(os.path.join(folder, "alertmanager.log"), "wb")
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen(
                ["prometheus-alertmanager", f"--config.file={config}",
                 f"--storage.path={os.path.join(folder, 'data')}",
                 f"--web.listen-address=127.0.0.1:{self.port}", "--cluster.listen-address="],
                stdout=subprocess.DEVNULL, stderr=self.log, stdin=subprocess.DEVNULL)
            if wait_for(lambda: self.proc.poll() is not None or self.ready(), WAIT):
                if self.proc.poll() is None:
                    return
            self.stop()
        raise AssertionError(f"alertmanager did not start: {self.logtext()}")

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def request(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://{self.address}{path}", data=data,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.read()

    def ready(self):
        try:
            self.request("/-/ready")
            return True
        except OSError:
            return False

    def post(self, alerts):
        self.request("/api/v2/alerts", alerts)

    def alerts(self):
        """{(alertname, instance or None, severity): (state, [alertnames inhibiting it])}"""
        got = json.loads(self.request("/api/v2/alerts"))
        names = {a["fingerprint"]: a["labels"]["alertname"] for a in got}
        return {(a["labels"]["alertname"], a["labels"].get("instance"), a["labels"]["severity"]):
                (a["status"]["state"], sorted(names.get(f, f) for f in a["status"]["inhibitedBy"]))
                for a in got}

    def logtext(self):
        with open(os.path.join(self.folder, "alertmanager.log"), "rb") as f:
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


def amtool(*args):
    return subprocess.run(["amtool", *args], capture_output=True, text=True, timeout=60)


def alert(name, severity, urgency, instance=None, **labels):
    labels = dict(alertname=name, severity=severity, urgency=urgency, job="node", **labels)
    if instance:
        labels["instance"] = instance
    return {"labels": labels, "annotations": {"summary": name}}


class Example(unittest.TestCase):
    def setUp(self):
        if not shutil.which("amtool"):
            raise AssertionError("amtool is missing: run scripts/bootstrap")

    def test_check_config(self):
        out = amtool("check-config", EXAMPLE)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        for part in ("SUCCESS", " - route", " - 4 inhibit rules", " - 2 receivers"):
            self.assertIn(part, out.stdout)

    # (what the alert is, its labels, the receiver it must reach)
    ROUTES = [
        ("a failed patch across the fleet", {"alertname": "OrvanaHotmendFleetPatchUnhealthy",
                                             "severity": "critical", "urgency": "page",
                                             "scope": "fleet", "cluster": "eu"}, "page"),
        ("the daemon down on many machines", {"alertname": "OrvanaHotmendDaemonDown",
                                              "severity": "critical", "urgency": "page",
                                              "scope": "fleet"}, "page"),
        ("a failed patch on one machine", {"alertname": "OrvanaHotmendPatchUnhealthy",
                                           "severity": "critical", "urgency": "page",
                                           "instance": "m1", "kind": "bad"}, "page"),
        ("a restart required: critical, but a ticket", {
            "alertname": "OrvanaHotmendRestartRequired", "severity": "critical",
            "urgency": "ticket", "instance": "m1"}, "ticket"),
        ("the daemon down on one machine", {"alertname": "OrvanaHotmendDaemonDown",
                                            "severity": "critical", "urgency": "ticket",
                                            "instance": "m1"}, "ticket"),
        ("a last check 2 days old", {"alertname": "OrvanaHotmendLastCheckStale",
                                     "severity": "critical", "urgency": "ticket",
                                     "instance": "m1"}, "ticket"),
        ("a check-in failing", {"alertname": "OrvanaHotmendCheckFailed", "severity": "warning",
                                "urgency": "ticket", "instance": "m1"}, "ticket"),
        ("a patch not settled", {"alertname": "OrvanaHotmendPatchUnhealthy",
                                 "severity": "warning", "urgency": "ticket", "instance": "m1",
                                 "kind": "in-progress"}, "ticket"),
        ("no urgency at all: the default", {"alertname": "Other", "severity": "critical"},
         "ticket"),
    ]

    def test_routes(self):
        for name, labels, receiver in self.ROUTES:
            with self.subTest(name):
                out = amtool("config", "routes", "test", f"--config.file={EXAMPLE}",
                             f"--verify.receivers={receiver}",
                             *[f"{k}={v}" for k, v in labels.items()])
                self.assertEqual((out.returncode, out.stdout), (0, receiver + "\n"),
                                 out.stdout + out.stderr)

    def test_inhibitions_in_a_real_alertmanager(self):
        for tool in ("prometheus-alertmanager",):
            if not shutil.which(tool):
                raise AssertionError(f"{tool} is missing: run scripts/bootstrap")
        folder = tempfile.mkdtemp(prefix="hotmend-alertmanager-")
        self.addCleanup(shutil.rmtree, folder, True)
        hook = Webhook()
        self.addCleanup(hook.stop)
        am = Alertmanager(folder, test_config(hook))
        self.addCleanup(am.stop)
        # The causes first, then what they inhibit, so that no notification of an inhibited
        # alert can leave before its cause is known.
        causes = [
            alert("OrvanaHotmendFleetPatchUnhealthy", "critical", "page", scope="fleet"),
            alert("OrvanaHotmendDaemonDown", "critical", "page", scope="fleet"),
            alert("OrvanaHotmendDaemonDown", "critical", "ticket", instance="down"),
            alert("OrvanaHotmendLastCheckStale", "critical", "ticket", instance="stale"),
        ]
        am.post(causes)
        self.assertTrue(wait_for(lambda: len(am.alerts()) == len(causes), WAIT), am.alerts())
        am.post([
            alert("OrvanaHotmendPatchUnhealthy", "critical", "page", instance="failed",
                  kind="bad"),
            alert("OrvanaHotmendPatchUnhealthy", "warning", "ticket", instance="applying",
                  kind="in-progress"),
            alert("OrvanaHotmendDaemonDown", "critical", "ticket", instance="down2"),
            alert("OrvanaHotmendMetricsStale", "warning", "ticket", instance="down"),
            alert("OrvanaHotmendLastCheckStale", "warning", "ticket", instance="stale"),
            alert("OrvanaHotmendCheckFailed", "warning", "ticket", instance="checkfail"),
        ])
        want = {
            ("OrvanaHotmendFleetPatchUnhealthy", None, "critical"): ("active", []),
            ("OrvanaHotmendDaemonDown", None, "critical"): ("active", []),
            ("OrvanaHotmendDaemonDown", "down", "critical"): (
                "suppressed", ["OrvanaHotmendDaemonDown"]),
            ("OrvanaHotmendLastCheckStale", "stale", "critical"): ("active", []),
            ("OrvanaHotmendPatchUnhealthy", "failed", "critical"): (
                "suppressed", ["OrvanaHotmendFleetPatchUnhealthy"]),
            ("OrvanaHotmendPatchUnhealthy", "applying", "warning"): ("active", []),
            ("OrvanaHotmendDaemonDown", "down2", "critical"): (
                "suppressed", ["OrvanaHotmendDaemonDown"]),
            ("OrvanaHotmendMetricsStale", "down", "warning"): (
                "suppressed", ["OrvanaHotmendDaemonDown"]),
            ("OrvanaHotmendLastCheckStale", "stale", "warning"): (
                "suppressed", ["OrvanaHotmendLastCheckStale"]),
            ("OrvanaHotmendCheckFailed", "checkfail", "warning"): ("active", []),
        }
        self.assertTrue(wait_for(lambda: am.alerts() == want, WAIT),
                        json.dumps(sorted(map(str, am.alerts().items())), indent=1))
        # The webhook: every active alert at its receiver, no suppressed one anywhere.
        notified = {("page", "OrvanaHotmendFleetPatchUnhealthy", None, "critical"),
                    ("page", "OrvanaHotmendDaemonDown", None, "critical"),
                    ("ticket", "OrvanaHotmendLastCheckStale", "stale", "critical"),
                    ("ticket", "OrvanaHotmendPatchUnhealthy", "applying", "warning"),
                    ("ticket", "OrvanaHotmendCheckFailed", "checkfail", "warning")}

        def seen():
            return {(r, n, i, s) for r, st, n, i, s in hook.received() if st == "firing"}
        self.assertTrue(wait_for(lambda: seen() == notified, WAIT), hook.received())
        if os.environ.get("HOTMEND_SHOW_ENGINE_STATE"):
            print(json.dumps(hook.received(), indent=1), file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
