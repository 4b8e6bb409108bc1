#!/usr/bin/env python3
"""Tests of scripts/check-format over a real git repository with the real clang-format-14: files in
the house format pass, a file out of it is named, and a clang-format-14 that is missing or fails
stops the check with its own words.

  check_format_test.py [unittest arguments]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check-format")
# What the script runs besides clang-format-14.
TOOLS = ("bash", "env", "git", "xargs", "sed", "sort", "mktemp", "rm", "tail", "cat")


class CheckFormat(unittest.TestCase):
    def setUp(self):
        self.repo = tempfile.mkdtemp(prefix="check-format-test-")
        self.addCleanup(shutil.rmtree, self.repo)
        shutil.copy(os.path.join(ROOT, ".clang-format"), self.repo)
        self.write("src/good.cc", "int f(int x) { return x + 1; }\n")
        self.write("src/good.h", "#pragma once\n\nint f(int x);\n")
        self.write("notes.txt", "not   C  at all\n")
        subprocess.run(["git", "init", "-q"], cwd=self.repo, check=True)
        self.add()

    def write(self, rel, text):
        path = os.path.join(self.repo, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def add(self):
        subprocess.run(["git", "add", "."], cwd=self.repo, check=True)

    def check(self, path=None):
        env = dict(os.environ)
        if path is not None:
            env["PATH"] = path
        p = subprocess.run([SCRIPT], cwd=os.path.join(self.repo, "src"), env=env,
                           capture_output=True, text=True, timeout=120)
        return p.returncode, p.stdout, p.stderr

    def bin_with(self, clang_format=None):
        """A PATH of the tools the script needs, with clang_format (a shell script's text) as
        clang-format-14, or none."""
        folder = os.path.join(self.repo, ".bin")
        os.makedirs(folder, exist_ok=True)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(folder, tool))
        if clang_format is not None:
            fake = os.path.join(folder, "clang-format-14")
            with open(fake, "w") as f:
                f.write(clang_format)
            os.chmod(fake, 0o755)
        return folder

    def test_the_house_format_passes(self):
        self.assertEqual(self.check(), (0, "", ""))

    def test_a_file_out_of_the_format_is_named(self):
        self.write("src/bad.cc", "int  g ( ) {return 2;}\n")
        self.write("src/untracked.cc", "int  h ;\n")  # not tracked: not checked
        subprocess.run(["git", "add", "src/bad.cc"], cwd=self.repo, check=True)
        self.assertEqual(self.check(), (1, "", "not in the house format (clang-format-14 -i FILE): "
                                               "src/bad.cc\n"))

    def test_a_missing_clang_format_stops_the_check(self):
        self.assertEqual(self.check(self.bin_with()), (
            2, "", "check-format: clang-format-14 is not installed (scripts/bootstrap installs "
                   "it)\n"))

    def test_a_failing_clang_format_stops_the_check(self):
        failing = "#!/bin/sh\necho 'YAML:1:1: error: unknown key' >&2\nexit 1\n"
        rc, out, err = self.check(self.bin_with(failing))
        self.assertEqual((rc, out), (2, ""))
        self.assertEqual(err, "check-format: clang-format-14 failed (exit status 123):\n"
                              "YAML:1:1: error: unknown key\n")

    def test_a_bad_style_file_stops_the_check(self):
        self.write(".clang-format", "BasedOnStyle: Google\nNoSuchOption: 1\n")
        rc, out, err = self.check()
        self.assertEqual((rc, out), (2, ""))
        self.assertTrue(err.startswith("check-format: clang-format-14 failed"), err)
        self.assertIn("NoSuchOption", err)


if __name__ == "__main__":
    unittest.main()
