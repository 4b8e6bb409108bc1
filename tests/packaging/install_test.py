#!/usr/bin/env python3
"""Installs the build into a temporary prefix and checks that every file lands where its
readers look for it and that the installed program runs.

Usage: install_test.py CMAKE BUILD_DIR
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

CMAKE, BUILD = None, None

EXPECTED = [
    ("bin/orvana-hotmend", True),
    ("bin/hotmendd-sim", True),
    ("share/man/man1/orvana-hotmend.1", False),
    ("share/man/man1/hotmendd-sim.1", False),
    ("share/bash-completion/completions/orvana-hotmend", False),
    ("share/zsh/site-functions/_orvana-hotmend", False),
    ("share/fish/vendor_completions.d/orvana-hotmend.fish", False),
    ("bin/orvana-hotmend-monitor", True),
    ("share/man/man1/orvana-hotmend-monitor.1", False),
    ("share/bash-completion/completions/orvana-hotmend-monitor", False),
    ("share/zsh/site-functions/_orvana-hotmend-monitor", False),
    ("share/fish/vendor_completions.d/orvana-hotmend-monitor.fish", False),
    ("lib/systemd/system/orvana-hotmend-metrics.service", False),
    ("lib/systemd/system/orvana-hotmend-metrics.timer", False),
    ("lib/systemd/system/hotmendd-sim.service", False),
    ("share/hotmendd-sim/situations/apply-failed.json", False),
    ("share/hotmendd-sim/situations/attached.json", False),
    ("share/hotmendd-sim/situations/detached.json", False),
    ("share/hotmendd-sim/situations/kernel-upgrade-required.json", False),
    ("share/hotmendd-sim/situations/never-answers.json", False),
    ("share/doc/orvana-hotmend/examples/orvana-hotmend.rules.yml", False),
    ("share/doc/orvana-hotmend/examples/alertmanager.example.yml", False),
    ("share/doc/orvana-hotmend/examples/alerts.md", False),
    ("share/doc/orvana-hotmend/examples/icinga2/orvana-hotmend-command.conf", False),
    ("share/doc/orvana-hotmend/examples/icinga2/orvana-hotmend-example.conf", False),
    ("share/doc/orvana-hotmend/examples/nagios/orvana-hotmend.cfg", False),
    ("share/doc/orvana-hotmend/examples/nagios/orvana-hotmend-nrpe.cfg", False),
]


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(rf"^{name}:\w+=(.*)$", f.read(), re.M).group(1)


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp()
        out = subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix],
                             capture_output=True, text=True)
        assert out.returncode == 0, out.stdout + out.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_layout(self):
        installed = set()
        for root, _, files in os.walk(self.prefix):
            installed.update(os.path.relpath(os.path.join(root, f), self.prefix) for f in files)
        self.assertEqual(installed, {path for path, _ in EXPECTED})
        for path, executable in EXPECTED:
            with self.subTest(path):
                mode = os.stat(os.path.join(self.prefix, path)).st_mode
                self.assertEqual(bool(mode & stat.S_IXOTH), executable)

    def test_installed_program_runs(self):
        env = {"PATH": "/usr/bin:/bin", "QUIB_DATA": self.prefix, "QUIB_COMMON": self.prefix}
        out = subprocess.run([os.path.join(self.prefix, "bin/orvana-hotmend"), "--version"],
                             capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertRegex(out.stdout, r"^orvana-hotmend version \S+\n$")

    def test_installed_monitor_runs(self):
        env = {"PATH": "/usr/bin:/bin", "QUIB_DATA": self.prefix, "QUIB_COMMON": self.prefix}
        client = subprocess.run([os.path.join(self.prefix, "bin/orvana-hotmend"), "--version"],
                                capture_output=True, text=True, env=env, timeout=60)
        out = subprocess.run([os.path.join(self.prefix, "bin/orvana-hotmend-monitor"),
                              "--version"], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        # The same version text as the client's.
        version = client.stdout.rsplit(" ", 1)[-1]
        self.assertEqual(out.stdout, "orvana-hotmend-monitor " + version)

    def test_service_runs_the_configured_program(self):
        # The unit names the program where the configured prefix puts it.
        program = os.path.join(cache_value("CMAKE_INSTALL_PREFIX"), "bin/orvana-hotmend-monitor")
        unit = os.path.join(self.prefix, "lib/systemd/system/orvana-hotmend-metrics.service")
        with open(unit) as f:
            lines = f.read().splitlines()
        self.assertIn(f"ExecStart={program} metrics --output "
                      "/var/lib/prometheus/node-exporter/orvana-hotmend.prom", lines)

    def test_sim_service_serves_the_fixed_directory(self):
        program = os.path.join(cache_value("CMAKE_INSTALL_PREFIX"), "bin/hotmendd-sim")
        data_dir = cache_value("HOTMEND_DATA_DIR") or "/var/quib/orvana-hotmend/current"
        unit = os.path.join(self.prefix, "lib/systemd/system/hotmendd-sim.service")
        with open(unit) as f:
            lines = f.read().splitlines()
        self.assertIn(f"ExecStart={program} --data-dir {data_dir} "
                      "--state /var/lib/hotmendd-sim/state.json", lines)
        self.assertIn("StateDirectory=hotmendd-sim", lines)


if __name__ == "__main__":
    CMAKE, BUILD = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
