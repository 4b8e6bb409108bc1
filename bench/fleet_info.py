#!/usr/bin/env python3
"""Wall time of orvana.hotmend.hotmend_info on a fleet of hotmendd-sim hosts (all reachable,
ansible_connection local), against the five client runs the module makes per host done in a
row for the whole fleet. Run as root, from the checkout; prints a Markdown table.

  bench/fleet_info.py --client PATH --sim PATH [--hosts 20] [--runs 5] [--forks 5,10]
"""

import sys

sys.dont_write_bytecode = True  # the checkout stays as it was

import argparse
import os
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "ansible"))
import fleet  # noqa: E402
from fleet import hotmend_sim as S  # noqa: E402

CALLS = [["--version"], [], ["status", "--format", "json"], ["config", "--format", "json"],
         ["kernel-upgrade-required"]]
INFO = "    - orvana.hotmend.hotmend_info:\n"


def figures(times):
    return "%.2f s (%.2f–%.2f)" % (statistics.median(times), min(times), max(times))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--hosts", type=int, default=20)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--forks", default="5,10")
    args = parser.parse_args()
    client = os.path.abspath(args.client)
    collections = os.path.join(ROOT, "ansible")
    ansible_bin = os.path.dirname(subprocess.run(["sh", "-c", "command -v ansible-playbook"],
                                                 capture_output=True, text=True).stdout.strip())
    hosts = [("host%02d" % i, S.attached() if i % 3 else S.detached())
             for i in range(args.hosts)]
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for forks in [int(f) for f in args.forks.split(",")]:
            folder = os.path.join(tmp, "forks-%d" % forks)
            os.makedirs(folder)
            f = fleet.AnsibleFleet(folder, hosts, collections=collections,
                                   ansible_bin=ansible_bin, client=client, sim=args.sim,
                                   forks=forks)
            try:
                times = []
                for _ in range(args.runs):
                    run = f.playbook(INFO)
                    if run.rc != 0 or run.failed():
                        sys.exit("the run failed:\n" + run.output[-3000:])
                    times.append(run.seconds)
                rows.append(("hotmend_info, %d hosts, forks %d" % (args.hosts, forks),
                             figures(times), "%.0f ms" % (1000 * statistics.median(times)
                                                          / args.hosts)))
                if forks == int(args.forks.split(",")[0]):
                    times = []
                    for _ in range(args.runs):
                        start = time.monotonic()
                        for m in f.members.values():
                            for call in CALLS:
                                subprocess.run([client] + call, env=m.env(),
                                               stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                        times.append(time.monotonic() - start)
                    rows.append(("the module's 5 client runs, %d hosts in a row" % args.hosts,
                                 figures(times), "%.1f ms" % (1000 * statistics.median(times)
                                                              / args.hosts)))
            finally:
                f.close()
    load = os.getloadavg()[0]
    print("| workload | wall time, median (min–max) of %d runs | per host |" % args.runs)
    print("|---|---|---|")
    for row in rows:
        print("| %s | %s | %s |" % row)
    print("\n%d cores, load average %.1f at the end" % (os.cpu_count(), load))


if __name__ == "__main__":
    main()
