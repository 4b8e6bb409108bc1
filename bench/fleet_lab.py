#!/usr/bin/env python3
"""The fleet lab measured (as root): the boot time of N hosts, the wall time of gathering the
live-patch information over SSH with orvana.hotmend.hotmend_info, against the same gathering
by a plain `ansible.builtin.command: orvana-hotmend status --format json` task on the same hosts
in the same run (in alternation, so that the ratio holds while the machine's load drifts), at
two fork counts, and the peak memory of one host. Prints a Markdown table.

  bench/fleet_lab.py [--hosts 12,32] [--forks 6,24] [--runs 3] [--debs DIR]
"""

import sys

sys.dont_write_bytecode = True

import argparse
import importlib.machinery
import os
import statistics
import subprocess
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load():
    path = os.path.join(ROOT, "scripts", "fleet-lab")
    # The lab is a script without a .py name: loaded by its path.
    module = types.ModuleType("fleet_lab")
    module.__file__ = path
    importlib.machinery.SourceFileLoader("fleet_lab", path).exec_module(module)
    return module


def host_rss(lab, run, host):
    """The resident memory of all a host's processes, MiB."""
    proc = lab.ssh(run, host, "ps -eo rss=")
    return sum(int(x) for x in proc.stdout.split()) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hosts", default="12,32")
    parser.add_argument("--forks", default="6,24")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--debs")
    parser.add_argument("--net", type=int, default=4)
    args = parser.parse_args()
    lab = load()
    run = "/var/tmp/orvana-hotmend-fleet-lab-bench"

    class Rows(list):
        def append(self, row):  # printed at once too: a long run's figures outlive its end
            super().append(row)
            print("| %s | %s | %s |" % row, flush=True)
    rows = Rows()
    for n in (int(x) for x in args.hosts.split(",")):
        facts = lab.up(run, n, net=args.net, debs=args.debs)
        try:
            extra = {"lab_client_deb": facts["client_deb"], "lab_sim_deb": facts["sim_deb"]}
            rc, out, _, _ = lab.playbook(run, "daemon.yml", extra)
            if rc != 0:
                sys.exit(out[-4000:])
            # The client, and every host attached: what the gathering reads.
            address = dict(facts["hosts"])
            procs = []
            for h, _ in facts["hosts"]:
                with open(facts["client_deb"], "rb") as deb:
                    procs.append(subprocess.Popen(lab.ssh_command(
                        run, address[h], "sudo", "sh", "-c",
                        "cat > /var/tmp/c.deb && apt-get install -qq -y /var/tmp/c.deb"),
                        stdin=deb, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
            if any(p.wait() != 0 for p in procs):
                sys.exit("the client did not install")
            for h, _ in facts["hosts"]:
                lab.situation(run, h, "attached")
            rows.append(("boot of %d hosts: sshd answering / systemd finished" % n,
                         "%.1f s / %.1f s" % (facts["seconds"]["sshd answers"],
                                              facts["seconds"]["systemd finished"]), ""))
            rss = [host_rss(lab, run, h) for h, _ in facts["hosts"][:3]]
            rows.append(("memory of one host after the roll-out (all its processes' RSS)",
                         "%.0f MiB" % max(rss), ""))
            for forks in (int(x) for x in args.forks.split(",")):
                times = {"info": [], "command": []}
                for _ in range(args.runs):
                    for kind in ("info", "command"):
                        rc, out, _, secs = lab.playbook(run, "measure.yml",
                                                        {"lab_measure": kind},
                                                        "--forks", str(forks))
                        if rc != 0:
                            sys.exit(out[-4000:])
                        times[kind].append(secs)
                ratios = [a / b for a, b in zip(times["info"], times["command"])]
                for kind in ("info", "command"):
                    t = times[kind]
                    rows.append(("%s, %d hosts, forks %d" % (
                        "hotmend_info" if kind == "info" else "command task", n, forks),
                        "%.2f s (%.2f–%.2f)" % (statistics.median(t), min(t), max(t)),
                        "%.2f" % statistics.median(ratios) if kind == "info" else ""))
        finally:
            lab.down(run)
    print("\n| workload | wall time, median (min–max) of %d runs | hotmend_info / command |"
          % args.runs)
    print("|---|---|---|")
    for r in rows:
        print("| %s | %s | %s |" % r)


if __name__ == "__main__":
    main()
