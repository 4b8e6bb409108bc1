#!/usr/bin/env python3
"""The life of a fleet on booted hosts reached over SSH (the CI label fleet_lab): check mode on
bare hosts, the roll-out with the role from the controller's packages and from the lab's apt
repository, a second run that changes nothing, a Prometheus and an Alertmanager on the
controller scraping every host's node_exporter fed by the real metrics service, faults put in
through the lab and the alerts they raise reaching a webhook, the gathering play with a hung
daemon, remediation by plays, a secret sampler on every host, and detaching everywhere.

Every host's state is read over SSH as an operator would (its dpkg status, the stand-in's
state file, its process list). Exit status 77 only where the lab says a host cannot boot here.

  fleet_test.py --lab scripts/fleet-lab --rules FILE --deb-cache DIR [--summary FILE]
               [--build-only]
"""

import sys

sys.dont_write_bytecode = True

import argparse
import http.server
import importlib.machinery
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import types
import urllib.request

# Checks that wait for work of other branches, each switched on as that work lands. A name here
# is a check this run leaves out (and says so); remove it to switch the check on.
PENDING = set()
# The names used below, each a check of work that landed elsewhere:
#   "role-installs-packages"     the role copies and installs the controller's .deb and apt
#                                packages (hotmend_deb_src, hotmend_apt_packages, hotmend_timeout)
#   "check-mode-on-bare-hosts"   check mode on hosts without the client passes and predicts
#   "module-timeout"             every module's option timeout: the hung host fails within it,
#                                leaving nothing running
#   "no-secret-on-command-line"  neither the token nor the proxy password on any command line
#   "alert-labels"               every alert carries urgency and runbook_url, and the shipped
#                                Alertmanager example routes them by urgency

SKIP = 77
NET = 2  # 127.0.2.N: apart from a lab a person started (127.0.1.N)
TIMEOUT = 10  # the collection's timeout in the lab, seconds
STALE = 60  # the metrics file's age that counts as stale in the lab, seconds
HOLD = "5s"  # every alert's hold in the lab
TOKEN = "fleetLab-T0ken.7d3a9c1b5e"
PROXY_PASSWORD = "fleetLab-Pr0xy.4f8e2a"
CA_CERTS = "-----BEGIN CERTIFICATE-----\nMIIBfleetlabexample\n-----END CERTIFICATE-----\n"

LAB = None
RESULTS = {"recaps": {}, "alerts": [], "timings": {}}


def load(path):
    # The lab is a script without a .py name: loaded by its path.
    module = types.ModuleType("fleet_lab")
    module.__file__ = path
    importlib.machinery.SourceFileLoader("fleet_lab", path).exec_module(module)
    return module


class Failed(Exception):
    pass


def check(ok, what, detail=""):
    if not ok:
        raise Failed("%s\n%s" % (what, str(detail)[-5000:]))
    print("ok: " + what, flush=True)


def wait_until(predicate, seconds, what, step=1.0, between=None):
    deadline = time.monotonic() + seconds
    while True:
        got = predicate()
        if got:
            return got
        if time.monotonic() > deadline:
            raise Failed("gave up after %d s waiting for %s" % (seconds, what))
        if between:
            between()
        time.sleep(step)


# --- Reading hosts over SSH ----------------------------------------------------------------------

def on_hosts(run, hosts, command, timeout=120):
    """{host: (exit status, output)} of a root shell command run on every host at once."""
    facts = LAB.lab_facts(run)
    address = dict(facts["hosts"])
    procs = {h: subprocess.Popen(LAB.ssh_command(run, address[h], "sudo", "sh", "-c", command),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True) for h in hosts}
    return {h: (p.communicate(timeout=timeout)[0], p.returncode)[::-1] for h, p in procs.items()}


SNAPSHOT = ("sha256sum /var/lib/dpkg/status; "
            "for f in /var/lib/hotmendd-sim/state.json /var/quib /var/cache/orvana-hotmend; do "
            "[ -e $f ] && sha256sum $f 2>/dev/null || echo \"$f absent\"; done; "
            "systemctl is-enabled orvana-hotmend-metrics.timer hotmendd-sim.service 2>&1 || true")


def state_files(run, hosts):
    out = on_hosts(run, hosts, "cat /var/lib/hotmendd-sim/state.json")
    return {h: json.loads(text) if rc == 0 else None for h, (rc, text) in out.items()}


def leftovers(run, host):
    """The processes of the collection or the client still running on a host."""
    rc, out = on_hosts(run, [host], "ps -eo pid=,args=")[host]
    return [line for line in out.splitlines()
            if re.search(r"AnsiballZ|orvana-hotmend( |$)|hotmend_info", line) and
            "ps -eo" not in line]


# --- The secret sampler --------------------------------------------------------------------------

SAMPLER = r"""
import os, select, sys, json, time
secrets = [sys.stdin.readline().strip() for _ in range(2)]
me = str(os.getpid())
samples = hits = peak = 0
found = []
page = os.sysconf("SC_PAGE_SIZE")
while True:
    r, _, _ = select.select([sys.stdin], [], [], 0)
    if r and not sys.stdin.readline():
        break
    rss = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or pid == me:
            continue
        try:
            with open("/proc/%s/statm" % pid) as f:
                rss += int(f.read().split()[1]) * page
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode(errors="replace")
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().decode(errors="replace")
        except OSError:
            continue
        for s in secrets:
            if s in line or s in env:
                hits += 1
                if len(found) < 5:
                    found.append(line[:200])
    samples += 1
    peak = max(peak, rss)
    # A short rest, so that twelve samplers do not take the cores the play runs on; a client
    # process lives longer than that.
    time.sleep(0.002)
print(json.dumps({"samples": samples, "hits": hits, "found": found, "peak_rss": peak}))
"""


class Samplers:
    """One sampler per host, each reading every process's command line and environment as fast
    as it can until told to stop (its standard input closed); it also keeps the largest sum of
    the resident memory of the host's processes it saw."""

    def __init__(self, run, hosts):
        address = dict(LAB.lab_facts(run)["hosts"])
        on_hosts(run, hosts, "cat > /var/tmp/lab-sampler.py <<'EOF'\n%sEOF" % SAMPLER)
        self.procs = {}
        for h in hosts:
            p = subprocess.Popen(LAB.ssh_command(run, address[h], "sudo", "python3",
                                                 "/var/tmp/lab-sampler.py"),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
            p.stdin.write("%s\n%s\n" % (TOKEN, PROXY_PASSWORD))
            p.stdin.flush()
            self.procs[h] = p

    def stop(self):
        results = {}
        for h, p in self.procs.items():
            out = p.communicate(timeout=60)[0]
            try:
                results[h] = json.loads(out.strip().splitlines()[-1])
            except (ValueError, IndexError):
                results[h] = {"samples": 0, "hits": 0, "found": [out[-300:]]}
        return results

    def kill(self):
        for p in self.procs.values():
            if p.poll() is None:
                p.kill()
                p.wait()


# --- Prometheus, Alertmanager and the webhook ----------------------------------------------------

def shortened(rules):
    """The lab's copy of the shipped rules: every hold HOLD, the metrics file's 15 minutes
    STALE seconds."""
    out, holds = re.subn(r"^(\s*)for: \S+$", r"\g<1>for: %s" % HOLD, rules, flags=re.M)
    out, stale = re.subn(r"> 15 \* 60\b", "> %d" % STALE, out)
    assert holds > 0 and stale == 1, (holds, stale)
    return out


class Webhook:
    """Alertmanager's webhook receiver: every alert of every notification, in order."""

    def __init__(self):
        received = self.received = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                for a in body.get("alerts", []):
                    received.append(dict(a, receiver=self.path.strip("/")))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def firing(self):
        """{(alertname, host): alert} of the alerts whose last notification says firing."""
        last = {}
        for a in self.received:
            last[(a["labels"]["alertname"], a["labels"].get("instance", ""))] = a
        return {k: a for k, a in last.items() if a["status"] == "firing"}

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Service:
    """A controller-side server on loopback, in a folder of its own, stopped by its pid."""

    def __init__(self, folder, name, argv, ready_path, port):
        self.folder, self.name, self.port = folder, name, port
        self.log = open(os.path.join(folder, name + ".log"), "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        wait_until(lambda: self.proc.poll() is not None or self.ready(ready_path), 60,
                   name + " to start")
        if self.proc.poll() is not None:
            raise Failed("%s ended: %s" % (name, open(self.log.name, "rb").read()[-2000:]))

    def get(self, path):
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.port, path),
                                    timeout=10) as r:
            return r.read()

    def ready(self, path):
        try:
            self.get(path)
            return True
        except OSError:
            return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def lab_alertmanager(example, port):
    """The lab's copy of the shipped Alertmanager example: every receiver's webhook the lab's
    (its path the receiver's name), the route's waits one second."""
    import yaml
    with open(example) as f:
        config = yaml.safe_load(f)
    for r in config["receivers"]:
        for w in r.get("webhook_configs", []):
            w["url"] = "http://127.0.0.1:%d/%s" % (port, r["name"])
    config["route"].update(group_wait="1s", group_interval="1s")
    return config


def start_monitoring(folder, rules_source, hosts, webhook, example=None):
    rules = os.path.join(folder, "rules.yml")
    with open(rules_source) as f, open(rules, "w") as out:
        out.write(shortened(f.read()))
    am_port, prom_port = LAB.free_port(), LAB.free_port()
    am_config = os.path.join(folder, "alertmanager.yml")
    with open(am_config, "w") as f:
        if example:
            json.dump(lab_alertmanager(example, webhook.port), f)
        else:
            json.dump({"route": {"receiver": "lab", "group_by": ["alertname", "instance"],
                                 "group_wait": "1s", "group_interval": "1s",
                                 "repeat_interval": "1h"},
                       "receivers": [{"name": "lab", "webhook_configs": [
                           {"url": "http://127.0.0.1:%d/lab" % webhook.port,
                            "send_resolved": True}]}]}, f)
    # No cluster: its default listens on every address.
    am = Service(folder, "alertmanager",
                 ["prometheus-alertmanager", "--config.file=" + am_config,
                  "--storage.path=" + os.path.join(folder, "am-data"),
                  "--web.listen-address=127.0.0.1:%d" % am_port, "--cluster.listen-address="],
                 "/-/ready", am_port)
    config = os.path.join(folder, "prometheus.yml")
    with open(config, "w") as f:
        json.dump({"global": {"scrape_interval": "2s", "evaluation_interval": "2s"},
                   "rule_files": [rules],
                   "alerting": {"alertmanagers": [
                       {"static_configs": [{"targets": ["127.0.0.1:%d" % am_port]}]}]},
                   "scrape_configs": [{"job_name": "node", "static_configs": [
                       {"targets": ["%s:9100" % a], "labels": {"instance": h}}
                       for h, a in hosts]}]}, f)
    try:
        prom = Service(folder, "prometheus",
                       ["prometheus", "--config.file=" + config,
                        "--storage.tsdb.path=" + os.path.join(folder, "prom-data"),
                        "--web.listen-address=127.0.0.1:%d" % prom_port], "/-/ready", prom_port)
    except BaseException:
        am.stop()
        raise
    return prom, am


def query(prom, expr):
    answer = json.loads(prom.get("/api/v1/query?query=" + urllib.request.quote(expr)))
    return {r["metric"].get("instance", ""): r["value"][1] for r in answer["data"]["result"]}


def prometheus_alerts(prom):
    answer = json.loads(prom.get("/api/v1/alerts"))
    return [(a["labels"]["alertname"], a["labels"].get("instance", ""), a["state"])
            for a in answer["data"]["alerts"]]


# --- The life of a fleet -------------------------------------------------------------------------

def play(run, name, extra, *args, want_rc=0):
    rc, out, recap, secs = LAB.playbook(run, name, extra, *args)
    key = name if name not in RESULTS["recaps"] else "%s (%d)" % (name, len(RESULTS["recaps"]))
    RESULTS["recaps"][key] = {"rc": rc, "seconds": round(secs, 1), "recap": recap}
    print("\n== %s, %.1f s, exit status %d\n%s" % (name, secs, rc, LAB.recap_text(out)),
          flush=True)
    if want_rc is not None:
        check(rc == want_rc, "%s ends with exit status %d" % (name, want_rc), out)
    return out, recap, secs


def life(args, run, folder):
    n, forks = LAB.sizing(LAB.cores())
    t0 = time.monotonic()
    try:
        facts = LAB.up(run, n, net=NET, forks=forks, deb_cache=args.deb_cache)
    except SystemExit as e:
        if e.code == LAB.CANNOT_BOOT:
            print("skipped: a host cannot boot on this machine (the reason above)")
            return SKIP
        raise Failed("the lab did not come up (exit status %s)" % e.code)
    RESULTS["timings"]["up"] = round(time.monotonic() - t0, 1)
    RESULTS["timings"]["boot"] = facts["seconds"]
    hosts = [tuple(h) for h in facts["hosts"]]
    names = [h for h, _ in hosts]
    print("lab: %d hosts, forks %d, %s" % (n, forks, facts["seconds"]), flush=True)
    check(len(hosts) >= 6, "at least 6 hosts")
    vault, password = LAB.make_vault(run, {"vault_hotmend_token": TOKEN,
                                           "vault_proxy_password": PROXY_PASSWORD})
    takes_debs = "role-installs-packages" not in PENDING
    extra = {"lab_client_deb": facts["client_deb"], "lab_sim_deb": facts["sim_deb"],
             "lab_vault": vault, "lab_role_takes_debs": takes_debs, "lab_timeout": TIMEOUT,
             "lab_module_timeout": "module-timeout" not in PENDING}
    vault_args = ("--vault-password-file", password)

    # Each host its own: one name, one host key, one machine-id.
    ids = on_hosts(run, names, "hostname; cat /etc/machine-id; "
                               "ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub")
    check(all(rc == 0 for rc, _ in ids.values()), "every host answers over SSH with become", ids)
    check([out.split()[0] for _, out in ids.values()] == names, "every host has its own name")
    check(len({out.split()[1] for _, out in ids.values()}) == n, "every host its own machine-id")
    check(len({out.split()[3] for _, out in ids.values()}) == n, "every host its own host key")

    # Check mode on bare hosts: predicts, changes nothing.
    before = on_hosts(run, names, SNAPSHOT)
    out, recap, _ = play(run, "rollout.yml", extra, "--check", *vault_args,
                         want_rc=None if "check-mode-on-bare-hosts" in PENDING else 0)
    check(on_hosts(run, names, SNAPSHOT) == before,
          "check mode on bare hosts changes nothing (dpkg status, state files, units)")
    if "check-mode-on-bare-hosts" not in PENDING:
        check(all(recap[h]["failed"] == 0 and recap[h]["changed"] > 0 for h in names),
              "check mode passes on every bare host and predicts changes", out)

    # The roll-out, twice, while every host's process list is sampled.
    play(run, "daemon.yml", extra)
    samplers = Samplers(run, names)
    try:
        out1, recap1, secs1 = play(run, "rollout.yml", extra, "-vvvv", "--diff", *vault_args)
        check(all(recap1[h]["failed"] == 0 and recap1[h]["changed"] > 0 for h in names),
              "the first run passes and changes every host", out1)
        out2, recap2, _ = play(run, "rollout.yml", extra, "-vvvv", "--diff", *vault_args)
        check(all(recap2[h]["changed"] == 0 and recap2[h]["failed"] == 0 for h in names),
              "the second run changes nothing on any host", out2)
    finally:
        sampled = samplers.stop()
    samples = sum(s["samples"] for s in sampled.values())
    hits = {h: s for h, s in sampled.items() if s["hits"]}
    RESULTS["samples"] = samples
    RESULTS["sample_hits"] = sum(s["hits"] for s in sampled.values())
    RESULTS["peak_host_rss_mib"] = round(max(s.get("peak_rss", 0) for s in sampled.values())
                                         / 2**20, 1)
    check(all(s["samples"] > 0 for s in sampled.values()), "every host's sampler sampled")
    print("secret sampler: %d samples of the process lists, %d holding a secret"
          % (samples, RESULTS["sample_hits"]), flush=True)
    if "no-secret-on-command-line" not in PENDING:
        check(not hits, "no sample holds the token or the proxy password", hits)
    for secret in (TOKEN, PROXY_PASSWORD):
        check(secret not in out1 and secret not in out2, "no secret in the -vvvv --diff output")

    saved = state_files(run, names)
    check(all(s and s["enabled"] for s in saved.values()), "every host is attached")
    want = {"check-interval": "120", "https-proxy": "http://ops:%s@proxy.example:3128"
            % PROXY_PASSWORD, "ca-certs": CA_CERTS}
    check(all(all(s["settings"].get(k) == v for k, v in want.items()) for s in saved.values()),
          "every host's daemon holds the settings")
    timers = on_hosts(run, names, "systemctl is-enabled orvana-hotmend-metrics.timer; "
                                  "systemctl is-active orvana-hotmend-metrics.timer")
    check(all(out.split() == ["enabled", "active"] for _, out in timers.values()),
          "the metrics timer is enabled and active on every host", timers)
    dpkg = on_hosts(run, names, "dpkg-query -W -f='${Package} ${Status}\\n' orvana-hotmend "
                                "hotmendd-sim")
    check(all(out.count("install ok installed") == 2 for _, out in dpkg.values()),
          "both packages installed on every host", dpkg)

    # Monitoring, all healthy.
    webhook = Webhook()
    prom = am = None
    try:
        example = (os.path.join(os.path.dirname(args.rules), "alertmanager.example.yml")
                   if "alert-labels" not in PENDING else None)
        prom, am = start_monitoring(folder, args.rules, hosts, webhook, example)
        faults = {names[0]: "apply-failed", names[1]: "apply-failed",
                  names[2]: "daemon-stopped", names[3]: "never-answers",
                  names[4]: "kernel-upgrade-required", names[5]: "timer-stopped"}
        fed = [h for h in hosts if faults.get(h[0]) != "timer-stopped"]

        def feed():
            LAB.metrics_up(run, fed)

        LAB.metrics_up(run, hosts)
        wait_until(lambda: len(query(prom, "orvana_hotmend_up == 1")) == n, 60,
                   "every host's metrics in Prometheus", between=feed)
        for _ in range(3):
            feed()
            time.sleep(2)
        check(prometheus_alerts(prom) == [] and webhook.received == [],
              "all healthy: no alert", prometheus_alerts(prom))

        # Faults, through the lab.
        for host, name in faults.items():
            LAB.situation(run, host, name)
        expected = {("OrvanaHotmendPatchUnhealthy", names[0]),
                    ("OrvanaHotmendPatchUnhealthy", names[1]),
                    ("OrvanaHotmendDaemonDown", names[2]),
                    ("OrvanaHotmendDaemonDown", names[3]),
                    ("OrvanaHotmendRestartRequired", names[4]),
                    ("OrvanaHotmendMetricsStale", names[5])}
        t_fault = time.monotonic()
        wait_until(lambda: set(webhook.firing()) >= expected, STALE + 120,
                   "the expected alerts at the webhook", step=2, between=feed)
        for _ in range(3):  # anything more would come in the evaluations that follow
            feed()
            time.sleep(2)
        firing = webhook.firing()
        RESULTS["alerts"] = sorted([k[0], k[1], a["labels"].get("severity", ""),
                                    a["labels"].get("urgency", ""), a["receiver"]]
                                   for k, a in firing.items())
        RESULTS["timings"]["faults to alerts"] = round(time.monotonic() - t_fault, 1)
        print("alerts received:\n" + "\n".join("  %s %s severity=%s%s at /%s" % (
            a, h, s, " urgency=" + u if u else "", r) for a, h, s, u, r in RESULTS["alerts"]),
            flush=True)
        check(set(firing) == expected, "one alert per cause, each naming its host",
              sorted(firing))
        if "alert-labels" not in PENDING:
            check(all(a["labels"].get("urgency") in ("page", "ticket") and
                      a["annotations"].get("runbook_url") for a in firing.values()),
                  "every alert says its urgency and links its runbook", firing)
            check(all(a["receiver"] == a["labels"]["urgency"] for a in firing.values()),
                  "the example's routes take every alert to the receiver of its urgency",
                  firing)

        # Gathering: the hung host fails within the timeout, the others finish.
        hung = names[3]
        out, recap, secs = play(run, "gather.yml", extra, want_rc=None)
        RESULTS["timings"]["gather with a hung host"] = round(secs, 1)
        answered = [h for h in names if faults.get(h) not in ("daemon-stopped", "never-answers")]
        check(all(recap[h]["failed"] == 0 and recap[h]["ok"] == 2 for h in answered),
              "the gathering finishes on every host whose daemon answers", out)
        check(recap[hung]["failed"] == 1 and recap[names[2]]["failed"] == 1,
              "the hosts whose daemon is down or hung fail", out)
        if "module-timeout" not in PENDING:
            check(secs < TIMEOUT + 60, "the play with a hung host ends within the timeout", secs)
            left = leftovers(run, hung)
            check(not left, "nothing of the collection or the client left on the hung host",
                  left)

        feed()  # the play was longer than the lab's staleness allows

        # Remediation by plays; the hung daemon taken out of its situation by the lab.
        LAB.situation(run, hung, "attached")
        play(run, "remediate.yml", dict(extra, lab_refresh=",".join(names[:2] + [names[4]]),
                                        lab_daemon=names[2], lab_timer=names[5]))
        fed = hosts
        wait_until(lambda: not webhook.firing(), 120, "every alert resolved", step=2,
                   between=feed)
        check(not webhook.firing() and not prometheus_alerts(prom),
              "remediation resolves every alert")
    finally:
        for s in (prom, am):
            if s is not None:
                s.stop()
        webhook.close()

    # Detached everywhere, then once more with nothing to do.
    _, recap, _ = play(run, "disable.yml", extra)
    check(all(recap[h]["changed"] == 1 for h in names), "disable changes every host")
    _, recap, _ = play(run, "disable.yml", extra)
    check(all(recap[h]["changed"] == 0 for h in names), "a second disable changes nothing")
    check(all(s and not s["enabled"] for s in state_files(run, names).values()),
          "every host is detached")
    return 0


def main():
    global LAB
    parser = argparse.ArgumentParser()
    parser.add_argument("--lab", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--deb-cache", required=True)
    parser.add_argument("--summary")
    parser.add_argument("--build-only", action="store_true",
                        help="find or build the packages, then stop (scripts/test runs this "
                        "early, so that the build overlaps other work)")
    args = parser.parse_args()
    LAB = load(os.path.abspath(args.lab))
    if args.build_only:
        print("the packages: %s" % " ".join(LAB.packages(args.deb_cache)))
        return 0
    for name in sorted(PENDING):
        print("pending, not checked in this run: %s" % name)
    folder = tempfile.mkdtemp(prefix="fleet-lab-test-", dir="/var/tmp")
    run = os.path.join(folder, "run")
    t0 = time.monotonic()
    status = 1
    try:
        status = life(args, run, folder)
    except Failed as e:
        print("FAILED: %s" % e, flush=True)
    finally:
        t_down = time.monotonic()
        stopped = LAB.down(run, log=lambda *a: None)
        RESULTS["timings"]["down"] = round(time.monotonic() - t_down, 1)
        left = [p for p in stopped if LAB.start_time(p) is not None]
        if left:
            print("FAILED: still running after down: %s" % left)
            status = 1
        RESULTS["timings"]["total"] = round(time.monotonic() - t0, 1)
        RESULTS["pending"] = sorted(PENDING)
        if args.summary:
            with open(args.summary, "w") as f:
                json.dump(RESULTS, f, indent=1)
        shutil.rmtree(folder, ignore_errors=True)
    print("timings: %s" % RESULTS["timings"])
    return status


if __name__ == "__main__":
    sys.exit(main())
