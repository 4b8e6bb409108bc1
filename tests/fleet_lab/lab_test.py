#!/usr/bin/env python3
"""The fleet lab's own logic, without booting a host: the sizing and the address plan, the
inventory as ansible-inventory reads it, the SSH settings Ansible is given, and the clean-up
of a run that crashed (real processes, stopped by their recorded pids, and only those).

  lab_test.py --lab scripts/fleet-lab --ansible-bin DIR [unittest arguments]
"""

import sys

sys.dont_write_bytecode = True

import argparse
import importlib.machinery
import json
import os
import shutil
import signal
import subprocess
import tempfile
import types
import unittest

LAB = None
ANSIBLE_BIN = None


def load(path):
    # The lab is a script without a .py name: loaded by its path.
    module = types.ModuleType("fleet_lab")
    module.__file__ = path
    importlib.machinery.SourceFileLoader("fleet_lab", path).exec_module(module)
    return module


class Plan(unittest.TestCase):
    def test_sizing(self):
        # (cores, hosts, forks)
        cases = [(1, 6, 4), (2, 6, 4), (3, 6, 6), (4, 12, 8), (8, 12, 12), (64, 12, 12)]
        for cores, hosts, forks in cases:
            with self.subTest(cores=cores):
                self.assertEqual(LAB.sizing(cores), (hosts, forks))

    def test_addresses(self):
        self.assertEqual(LAB.address_plan(3), [("h1", "127.0.1.1"), ("h2", "127.0.1.2"),
                                               ("h3", "127.0.1.3")])
        plan = LAB.address_plan(254, net=7)
        self.assertEqual(plan[-1], ("h254", "127.0.7.254"))
        self.assertEqual(len({a for _, a in plan}), 254)
        for n, net in ((0, 1), (255, 1), (3, 0), (3, 255)):
            with self.subTest(n=n, net=net), self.assertRaises(ValueError):
                LAB.address_plan(n, net)


class Inventory(unittest.TestCase):
    """The inventory file read back by Ansible's own reader."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="fleet-lab-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def ansible_inventory(self, path):
        env = dict((k, v) for k, v in os.environ.items() if not k.startswith("ANSIBLE_"))
        env.update(ANSIBLE_HOME=os.path.join(self.folder, "home"),
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.folder, "tmp"))
        proc = subprocess.run([os.path.join(ANSIBLE_BIN, "ansible-inventory"), "-i", path,
                               "--list"], capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertNotIn("WARNING", proc.stderr)
        return json.loads(proc.stdout)

    def test_hosts_groups_and_connection(self):
        path = os.path.join(self.folder, "inventory.yml")
        LAB.write_inventory(path, [("h1", "127.0.1.1"), ("h2", "127.0.1.2"), ("h3", "127.0.1.3")],
                            apt_hosts=["h2"])
        got = self.ansible_inventory(path)
        self.assertEqual(sorted(got["lab_deb"]["hosts"]), ["h1", "h3"])
        self.assertEqual(got["lab_apt"]["hosts"], ["h2"])
        hostvars = got["_meta"]["hostvars"]
        self.assertEqual({h: v["ansible_host"] for h, v in hostvars.items()},
                         {"h1": "127.0.1.1", "h2": "127.0.1.2", "h3": "127.0.1.3"})
        for h, v in hostvars.items():
            with self.subTest(host=h):
                self.assertEqual(v["ansible_user"], "lab")
                self.assertIs(v["ansible_become"], True)
                self.assertNotIn("ansible_connection", v)  # real SSH, Ansible's default

    def test_every_host_in_one_group(self):
        path = os.path.join(self.folder, "inventory.yml")
        LAB.write_inventory(path, [("h1", "127.0.1.1")])
        got = self.ansible_inventory(path)
        self.assertEqual(got["lab_deb"]["hosts"], ["h1"])
        self.assertNotIn("hosts", got.get("lab_apt", {}))
        with self.assertRaises(ValueError):
            LAB.inventory([("h1", "127.0.1.1")], apt_hosts=["h9"])

    def test_ssh_settings(self):
        text = LAB.ansible_cfg("/r", 7)
        lines = text.splitlines()
        self.assertIn("forks = 7", lines)
        self.assertIn("pipelining = True", lines)
        self.assertIn("host_key_checking = True", lines)
        ssh_args = next(line for line in lines if line.startswith("ssh_args = ")).split()
        # No master connection may outlive a play.
        for option in ("ControlMaster=no", "ControlPersist=no", "StrictHostKeyChecking=yes",
                       "UserKnownHostsFile=/r/ssh/known_hosts"):
            self.assertIn(option, ssh_args)


class CrashCleanUp(unittest.TestCase):
    """A run folder left by a lab that died: its pid files name processes that still run."""

    def setUp(self):
        self.run_dir = tempfile.mkdtemp(prefix="fleet-lab-run-")
        self.addCleanup(shutil.rmtree, self.run_dir, True)
        self.pids = []
        self.addCleanup(self.stop_all)

    def stop_all(self):
        for pid in self.pids:
            if LAB.start_time(pid) is not None:
                os.kill(pid, signal.SIGKILL)

    def start(self):
        """A process that is not this one's child, as a crashed lab's hosts are not the next
        run's: started by a shell that ends at once."""
        out = subprocess.run(["sh", "-c", "sleep 600 >/dev/null 2>&1 & echo $!"],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True)
        pid = int(out.stdout)
        self.pids.append(pid)
        return pid

    def running(self, pid):
        return LAB.start_time(pid) is not None

    def host_folder(self, name):
        folder = os.path.join(self.run_dir, "hosts", name)
        os.makedirs(os.path.join(folder, "upper", "etc"))
        with open(os.path.join(folder, "upper", "etc", "hostname"), "w") as f:
            f.write(name + "\n")
        return folder

    def test_stops_what_was_recorded_and_removes_the_overlays(self):
        hosts = {name: self.start() for name in ("h1", "h2")}
        for name, pid in hosts.items():
            LAB.write_pid_file(os.path.join(self.host_folder(name), "pid"), pid)
        os.makedirs(os.path.join(self.run_dir, "apt"))
        server = self.start()
        LAB.write_pid_file(os.path.join(self.run_dir, "apt", "pid"), server)
        bystander = self.start()

        stopped = LAB.clean_run(self.run_dir)
        self.assertEqual(sorted(stopped), sorted(list(hosts.values()) + [server]))
        for pid in stopped:
            self.assertFalse(self.running(pid))
        self.assertTrue(self.running(bystander))
        self.assertFalse(os.path.exists(os.path.join(self.run_dir, "hosts")))
        self.assertFalse(os.path.exists(os.path.join(self.run_dir, "apt", "pid")))
        # A second clean-up finds nothing.
        self.assertEqual(LAB.clean_run(self.run_dir), [])

    def test_never_signals_a_pid_reused_by_another_process(self):
        other = self.start()
        folder = self.host_folder("h1")
        # The pid of a process that is not the one recorded: same pid, another start time.
        with open(os.path.join(folder, "pid"), "w") as f:
            f.write("%d %d\n" % (other, LAB.start_time(other) - 1))
        gone = self.host_folder("h2")
        with open(os.path.join(gone, "pid"), "w") as f:
            f.write("999999999 1\n")  # a process that ended long ago
        broken = self.host_folder("h3")
        with open(os.path.join(broken, "pid"), "w") as f:
            f.write("not a pid\n")

        self.assertEqual(LAB.clean_run(self.run_dir), [])
        self.assertTrue(self.running(other))
        self.assertFalse(os.path.exists(os.path.join(self.run_dir, "hosts")))

    def test_record_reads_back(self):
        pid = self.start()
        path = os.path.join(self.run_dir, "pid")
        LAB.write_pid_file(path, pid)
        self.assertEqual(LAB.recorded_process(path), pid)
        self.assertTrue(LAB.stop_pid(pid))
        self.assertIsNone(LAB.recorded_process(path))


def main():
    global LAB, ANSIBLE_BIN
    parser = argparse.ArgumentParser()
    parser.add_argument("--lab", required=True)
    parser.add_argument("--ansible-bin", required=True)
    args, rest = parser.parse_known_args()
    LAB = load(os.path.abspath(args.lab))
    ANSIBLE_BIN = args.ansible_bin
    unittest.main(argv=[sys.argv[0]] + [a for a in rest if a != "--"], verbosity=2)


if __name__ == "__main__":
    main()
