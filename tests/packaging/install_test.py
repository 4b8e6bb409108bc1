#!/usr/bin/env python3
"""Installs the build into a temporary prefix and checks that every file lands where its
readers look for it and that the installed program runs.

Usage: install_test.py CMAKE BUILD_DIR
"""

import os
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
]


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


if __name__ == "__main__":
    CMAKE, BUILD = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
