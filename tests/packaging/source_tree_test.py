#!/usr/bin/env python3
"""Runs scripts/package --source-tree on a scratch repository and checks which files the package
build would get: in a checkout and in a second worktree (where .git is a file), the tracked files
as they stand; outside a checkout, every file but those git itself calls ignored.

Usage: source_tree_test.py SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None  # the repository's own checkout, for scripts/package and .gitignore


def collection_tarball():
    """The name ansible-galaxy collection build gives the collection's tarball:
    NAMESPACE-NAME-VERSION.tar.gz, from its galaxy.yml."""
    fields = {}
    with open(os.path.join(SOURCE, "ansible/ansible_collections/orvana/hotmend/galaxy.yml")) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("namespace", "name", "version"):
                fields[key] = value.strip()
    return "{namespace}-{name}-{version}.tar.gz".format(**fields)


TRACKED = {"a.txt": "a\n", "dir/b c.txt": "b\n", "changed.txt": "before\n", "gone.txt": "g\n"}
# Untracked: some of them named by .gitignore, some not; {tarball} is the collection's tarball.
UNTRACKED = ["scratch.txt", "dir/notes.txt", "{tarball}", "ansible/{tarball}", "build/test/x.o",
             "build-sanitize/y.o", "out/p.deb", "fuzz/artifacts/crash-1", "bench/results.tmp"]
# What a checkout gives: the tracked files, deleted ones left out, changed ones as changed.
IN_CHECKOUT = {".gitignore": None, "scripts/package": None, "a.txt": "a\n", "dir/b c.txt": "b\n",
               "changed.txt": "after\n"}


def git(cwd, *args):
    env = dict(os.environ, GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1",
               GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
               GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid")
    return subprocess.run(["git", *args], cwd=cwd, env=env, capture_output=True, text=True,
                          check=True).stdout


def write(root, name, text=""):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def files_under(root):
    """Maps each file under root (relative name) to its text."""
    found = {}
    for here, _, names in os.walk(root):
        for name in names:
            path = os.path.join(here, name)
            with open(path) as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def source_tree(checkout):
    """The files scripts/package --source-tree copies from checkout."""
    dest = tempfile.mkdtemp()
    out = subprocess.run([os.path.join(checkout, "scripts", "package"), "--source-tree", dest],
                         capture_output=True, text=True)
    try:
        assert out.returncode == 0, out.stderr
        return files_under(dest)
    finally:
        shutil.rmtree(dest)


class SourceTree(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.repo = os.path.join(self.tmp, "repo")
        os.mkdir(self.repo)
        git(self.repo, "init", "-q")
        os.mkdir(os.path.join(self.repo, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "package"), os.path.join(self.repo, "scripts"))
        shutil.copy(os.path.join(SOURCE, ".gitignore"), self.repo)
        for name, text in TRACKED.items():
            write(self.repo, name, text)
        git(self.repo, "add", ".")
        git(self.repo, "commit", "-q", "-m", "files")
        os.remove(os.path.join(self.repo, "gone.txt"))
        write(self.repo, "changed.txt", "after\n")
        for name in UNTRACKED:
            write(self.repo, name, name)

    def assertCopied(self, got, want):
        self.assertEqual(sorted(got), sorted(want))
        for name, text in want.items():
            if text is not None:
                self.assertEqual(got[name], text, name)

    def test_checkout(self):
        self.assertCopied(source_tree(self.repo), IN_CHECKOUT)

    def test_second_worktree(self):
        worktree = os.path.join(self.tmp, "worktree")
        git(self.repo, "worktree", "add", "-q", worktree)
        self.assertTrue(os.path.isfile(os.path.join(worktree, ".git")))
        for name in UNTRACKED:
            write(worktree, name, name)
        want = dict(IN_CHECKOUT, **{"changed.txt": "before\n", "gone.txt": "g\n"})
        self.assertCopied(source_tree(worktree), want)

    def test_outside_a_checkout(self):
        # Git's own reading of .gitignore, asked in the scratch repository before .git goes.
        ignored = set(git(self.repo, "check-ignore", "--no-index", *UNTRACKED).split("\n")) - {""}
        tarball = collection_tarball()
        self.assertTrue({tarball, "ansible/" + tarball, "build/test/x.o", "out/p.deb"} <= ignored,
                        ignored)
        self.assertNotIn("scratch.txt", ignored)
        shutil.rmtree(os.path.join(self.repo, ".git"))
        want = {n: None for n in IN_CHECKOUT}
        want.update({n: n for n in UNTRACKED if n not in ignored})
        self.assertCopied(source_tree(self.repo), want)


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    UNTRACKED = [n.format(tarball=collection_tarball()) for n in UNTRACKED]
    if shutil.which("git") is None:
        print("git is not installed", file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)
