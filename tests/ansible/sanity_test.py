#!/usr/bin/env python3
"""The collection's sanity and lint, offline, with Debian's packages: ansible-test sanity with the
tests that need no environment of their own, ansible-test's validate-modules, pep8, yamllint and
runtime-metadata scripts run by hand as ansible-test runs them (with python3-voluptuous,
pycodestyle and yamllint), ansible-lint's production profile on the collection and on the
READMEs' examples, and ansible-galaxy collection build. Each works on a copy of the collection,
so that the checkout gets no output folders.

  sanity_test.py --collections DIR --ansible-bin DIR --readme FILE [-- unittest arguments]
"""

import sys

sys.dont_write_bytecode = True  # the checkout stays as it was

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

ARGS = None
COPY = None  # the folder that holds the copy's ansible_collections/
# Only the system's Pythons: ansible-test runs compile on every one it finds in PATH.
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# The ansible-test sanity tests that run without a virtual environment of their own.
OFFLINE = [
    "action-plugin-docs", "changelog", "compile", "empty-init", "future-import-boilerplate",
    "ignores", "line-endings", "metaclass-boilerplate", "no-assert", "no-basestring",
    "no-dict-iteritems", "no-dict-iterkeys", "no-dict-itervalues", "no-get-exception",
    "no-illegal-filenames", "no-main-display", "no-smart-quotes", "no-unicode-literals",
    "pslint", "replace-urlopen", "shebang", "shellcheck", "symlinks", "use-argspec-type-path",
    "use-compat-six",
]


def sanity_root():
    import ansible_test
    return os.path.join(os.path.dirname(ansible_test.__file__), "_util", "controller", "sanity")


def collection():
    return os.path.join(COPY, "ansible_collections", "orvana", "hotmend")


def env(**extra):
    out = dict(os.environ)
    for name in list(out):
        if name.startswith("ANSIBLE_"):
            del out[name]
    out.update(PATH=PATH, ANSIBLE_COLLECTIONS_PATH=COPY, ANSIBLE_NOCOLOR="1", NO_COLOR="1",
               ANSIBLE_HOME=os.path.join(COPY, "home"), HOME=os.path.join(COPY, "home"),
               ANSIBLE_LOCAL_TEMP=os.path.join(COPY, "tmp"), PYTHONPATH=COPY)
    out.update(extra)
    return out


def run(argv, cwd=None, data=None, **extra):
    proc = subprocess.run(argv, cwd=cwd or collection(), env=env(**extra), input=data,
                          capture_output=True, text=True, timeout=900)
    print("$ %s\n%s%s(exit status %d)" % (" ".join(argv), proc.stdout, proc.stderr,
                                          proc.returncode), flush=True)
    return proc


def files(*patterns):
    found = []
    for pattern in patterns:
        found += glob.glob(os.path.join(collection(), pattern), recursive=True)
    return sorted(os.path.relpath(p, collection()) for p in found)


class AnsibleTestTests(unittest.TestCase):
    def test_offline_sanity_tests(self):
        argv = [os.path.join(ARGS.ansible_bin, "ansible-test"), "sanity", "--color", "no"]
        for name in OFFLINE:
            argv += ["--test", name]
        proc = run(argv)
        self.assertEqual(proc.returncode, 0)
        for name in OFFLINE:
            self.assertIn('Running sanity test "%s"' % name, proc.stdout)
        self.assertNotIn("ERROR", proc.stdout + proc.stderr)

    def test_validate_modules(self):
        modules = files("plugins/modules/*.py")
        self.assertEqual(len(modules), 3)
        argv = [sys.executable, os.path.join(sanity_root(), "validate-modules", "validate.py"),
                # --arg: the argument checks (argparse takes the option's unique prefix).
                "--format", "json", "--arg", "--collection",
                "ansible_collections/orvana/hotmend", "--collection-version", "1.0.0"] + modules
        proc = run(argv)
        self.assertEqual(proc.returncode, 0)
        # The report lists only the files with something to say.
        self.assertEqual(json.loads(proc.stdout), {})

        # A module whose author is not written as the script wants: reported, so that the empty
        # report above is known to come from a look.
        broken = os.path.join(collection(), "plugins", "modules", "broken_info.py")
        with open(os.path.join(collection(), modules[-1])) as f:
            text = f.read()
        with open(broken, "w") as f:
            f.write(text.replace("Orvana Hotmend Team (@orvana-hotmend)",
                                 "Orvana Hotmend Team (hotmend@orvana.example)"))
        try:
            proc = run(argv[:-len(modules)] + ["plugins/modules/broken_info.py"])
        finally:
            os.remove(broken)
        report = json.loads(proc.stdout)
        self.assertIn("invalid-documentation",
                      [e["code"] for e in report["plugins/modules/broken_info.py"]["errors"]])

    def test_pep8(self):
        with open(os.path.join(sanity_root(), "pep8", "current-ignore.txt")) as f:
            ignore = [line.strip() for line in f if line.strip() and not line.startswith("#")]
        paths = files("**/*.py")
        self.assertGreaterEqual(len(paths), 5)
        proc = run([sys.executable, "-m", "pycodestyle", "--max-line-length", "160", "--config",
                    "/dev/null", "--ignore", ",".join(sorted(ignore))] + paths)
        self.assertEqual((proc.returncode, proc.stdout), (0, ""))

    def test_yamllint(self):
        # As ansible-test chooses: the YAML files, and the documentation in the plugins but
        # module_utils.
        paths = files("**/*.yml", "**/*.yaml", "plugins/modules/*.py", "plugins/doc_fragments/*.py")
        self.assertIn("roles/client/tasks/main.yml", paths)
        proc = run([sys.executable, os.path.join(sanity_root(), "yamllint", "yamllinter.py")],
                   data="\n".join(paths))
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(json.loads(proc.stdout), {"messages": []})

    def test_runtime_metadata(self):
        proc = run([sys.executable, os.path.join(sanity_root(), "code-smell",
                                                 "runtime-metadata.py")], data="meta/runtime.yml")
        self.assertEqual((proc.returncode, proc.stdout), (0, ""))


class LintTests(unittest.TestCase):
    def lint(self, *paths, cwd=None):
        return run([os.path.join(ARGS.ansible_bin, "ansible-lint"), "--nocolor", "--offline",
                    "--profile", "production"] + list(paths), cwd=cwd)

    def test_collection(self):
        proc = self.lint()
        self.assertEqual(proc.returncode, 0)
        self.assertIn("Passed with production profile: 0 failure(s), 0 warning(s)",
                      proc.stdout + proc.stderr)

    def test_readme_examples(self):
        readmes = [ARGS.readme, os.path.join(collection(), "README.md")]
        folder = os.path.join(COPY, "examples")
        os.makedirs(folder)
        written = []
        for i, readme in enumerate(readmes):
            with open(readme) as f:
                blocks = re.findall(r"^```yaml\n(.*?)^```", f.read(), re.S | re.M)
            self.assertGreaterEqual(len(blocks), 2, readme)
            for j, block in enumerate(blocks):
                path = os.path.join(folder, "example-%d-%d.yml" % (i, j))
                with open(path, "w") as f:
                    f.write("---\n" + block)
                written.append(os.path.relpath(path, folder))
        proc = self.lint(*written, cwd=folder)
        self.assertEqual(proc.returncode, 0)
        self.assertIn("Passed with production profile", proc.stdout + proc.stderr)

    def test_a_play_without_names_fails(self):
        # So that a pass above is known to mean something.
        folder = os.path.join(COPY, "bad")
        os.makedirs(folder)
        with open(os.path.join(folder, "play.yml"), "w") as f:
            f.write("---\n- hosts: all\n  tasks:\n    - orvana.hotmend.hotmend_info:\n")
        proc = self.lint("play.yml", cwd=folder)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("name[play]", proc.stdout + proc.stderr)


class BuildTests(unittest.TestCase):
    def test_galaxy_build(self):
        out = os.path.join(COPY, "dist")
        proc = run([os.path.join(ARGS.ansible_bin, "ansible-galaxy"), "collection", "build",
                    "--output-path", out, collection()])
        self.assertEqual(proc.returncode, 0)
        self.assertNotIn("WARNING", proc.stdout + proc.stderr)
        tarball = os.path.join(out, "orvana-hotmend-1.0.0.tar.gz")
        with tarfile.open(tarball) as tar:
            names = set(tar.getnames())
            with open(os.path.join(collection(), "LICENSE"), "rb") as f:
                self.assertEqual(tar.extractfile("LICENSE").read(), f.read())
            manifest = json.load(tar.extractfile("MANIFEST.json"))
        for name in ["LICENSE", "README.md", "changelogs/changelog.yaml",
                     "playbooks/restart_list.yml", "roles/client/tasks/main.yml",
                     "plugins/modules/hotmend.py"]:
            self.assertIn(name, names)
        self.assertFalse([n for n in names if n.startswith("tests")], "tests in the tarball")
        self.assertEqual(manifest["collection_info"]["license"], ["GPL-3.0-or-later"])


def main():
    global ARGS, COPY
    parser = argparse.ArgumentParser()
    parser.add_argument("--collections", required=True)
    parser.add_argument("--ansible-bin", required=True)
    parser.add_argument("--readme", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.readme = os.path.abspath(ARGS.readme)
    tmp = tempfile.mkdtemp(prefix="hotmend-sanity-")
    try:
        COPY = os.path.join(tmp, "copy")
        shutil.copytree(os.path.join(ARGS.collections, "ansible_collections"),
                        os.path.join(COPY, "ansible_collections"),
                        ignore=shutil.ignore_patterns("__pycache__", "output"))
        for name in ("home", "tmp"):
            os.makedirs(os.path.join(COPY, name))
        if rest and rest[0] == "--":
            rest = rest[1:]
        result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
