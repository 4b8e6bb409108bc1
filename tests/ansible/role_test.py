#!/usr/bin/env python3
"""The role orvana.hotmend.client on this machine, run twice with ansible-playbook: it installs
the orvana-hotmend .deb that scripts/package builds, attaches the machine to a hotmendd-sim
serving the package's fixed data directory, and applies settings; the second run changes
nothing. The package is installed and removed as scripts/package's install check does: only on
a machine where neither the package nor /var/quib is present, purged and /var/quib removed at
the end. Exit status 77 (skipped) where that cannot be done.

The .deb: --deb FILE, else the newest in SOURCE/out/ (where scripts/package puts it), else one
built here with scripts/package --no-install-check --no-lintian into a folder of --deb-cache DIR
named by a digest of the files that go into the package, and kept there: a later run reuses it
until one of those files changes.

  role_test.py --collections DIR --ansible-bin DIR --sim PATH --source DIR --deb-cache DIR
               [--deb FILE]
"""

import sys

sys.dont_write_bytecode = True  # the checkout stays as it was

import argparse
import glob
import hashlib
import json
import os
import shutil
import subprocess
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402
from fleet import hotmend_sim as S  # noqa: E402

SKIP = 77
DATA_DIR = "/var/quib/orvana-hotmend/current"
TOKEN = "role-Tok3n.Vb4nQ9xE"
PROXY_PASSWORD = "R0le-Pr0xy.S3cret"
SETTINGS = {"check-interval": "120", "https-proxy": "http://ops:%s@proxy.example:3128"
            % PROXY_PASSWORD}


def installed(package):
    proc = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True,
                          text=True)
    return proc.returncode == 0 and "ok installed" in proc.stdout


# Folders of the source that nothing in the package comes from.
NOT_PACKAGED = ("tests", "ansible")


def source_digest(source):
    """A digest of the names and contents of the files scripts/package copies (the tracked
    ones, as it takes them), but those of NOT_PACKAGED."""
    names = subprocess.run(["git", "ls-files", "-z", "--cached", "--", "."]
                           + [":!%s" % d for d in NOT_PACKAGED],
                           cwd=source, capture_output=True, check=True).stdout.split(b"\0")
    digest = hashlib.sha256()
    for name in sorted(n for n in names if n):
        path = os.path.join(source.encode(), name)
        if not os.path.isfile(path):
            continue  # deleted in the working tree: scripts/package leaves it out too
        digest.update(name + b"\0")
        with open(path, "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()[:16]


def find_deb(args):
    if args.deb:
        return os.path.abspath(args.deb)
    debs = sorted(glob.glob(os.path.join(args.source, "out", "orvana-hotmend_*.deb")),
                  key=os.path.getmtime)
    if debs:
        return debs[-1]
    folder = os.path.join(args.deb_cache, source_digest(args.source))
    debs = glob.glob(os.path.join(folder, "orvana-hotmend_*.deb"))
    if debs:
        return debs[0]
    # Only the package of the current source is kept.
    shutil.rmtree(args.deb_cache, ignore_errors=True)
    print("building the package with scripts/package into %s" % folder, flush=True)
    os.makedirs(folder)
    # The package as shipped, but for lintian, which is scripts/package's own check.
    proc = subprocess.run([os.path.join(args.source, "scripts", "package"), "--no-install-check",
                           "--no-lintian", "--out", folder], cwd=args.source,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if proc.returncode != 0:
        shutil.rmtree(folder, ignore_errors=True)
        sys.exit("scripts/package failed:\n" + proc.stdout[-3000:] + proc.stderr[-3000:])
    return glob.glob(os.path.join(folder, "orvana-hotmend_*.deb"))[0]


PLAY = """\
- hosts: all
  gather_facts: false
  roles:
    - role: orvana.hotmend.client
      hotmend_deb: "{{ deb }}"
      hotmend_token: "%s"
      hotmend_settings: %s
""" % (TOKEN, json.dumps(SETTINGS))


def run_play(args, folder, n):
    inventory = os.path.join(folder, "hosts.json")
    with open(inventory, "w") as f:
        json.dump({"all": {"hosts": {"node01": {}}, "vars": {
            "ansible_connection": "local", "ansible_python_interpreter": sys.executable,
            "deb": args.found_deb}}}, f)
    play = os.path.join(folder, "play.yml")
    with open(play, "w") as f:
        f.write(PLAY)
    env = dict((k, v) for k, v in os.environ.items() if not k.startswith("ANSIBLE_"))
    env.update(ANSIBLE_COLLECTIONS_PATH=args.collections, ANSIBLE_NOCOLOR="1",
               ANSIBLE_LOCAL_TEMP=os.path.join(folder, "tmp"),
               ANSIBLE_REMOTE_TEMP=os.path.join(folder, "tmp"),
               ANSIBLE_HOME=os.path.join(folder, "home"))
    proc = subprocess.run([os.path.join(args.ansible_bin, "ansible-playbook"), "-i", inventory,
                           play, "-vvvv", "--diff"], env=env, cwd=folder, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=600)
    output = proc.stdout + proc.stderr
    with open(os.path.join(folder, "output-%d.txt" % n), "w") as f:
        f.write(output)
    start = output.rfind("PLAY RECAP")
    print("\n== the role, run %d (exit status %d)\n%s" % (n, proc.returncode,
                                                           output[start:].rstrip()), flush=True)
    return proc.returncode, output, fleet.parse_recap(output)


def check(ok, what, output=""):
    if not ok:
        sys.exit("FAILED: %s\n%s" % (what, output[-4000:]))
    print("ok: " + what, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--collections", required=True)
    parser.add_argument("--ansible-bin", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--deb-cache", required=True)
    parser.add_argument("--deb")
    parser.add_argument("--build-only", action="store_true",
                        help="find or build the package, then stop (scripts/test runs this early, "
                        "so that the build overlaps other work)")
    args = parser.parse_args()
    for name in ("collections", "source", "deb_cache"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        return SKIP
    if installed("orvana-hotmend") or os.path.lexists("/var/quib"):
        print("skipped: orvana-hotmend or /var/quib is present already; this machine is left "
              "as it is")
        return SKIP
    args.found_deb = find_deb(args)
    print("the package: %s" % args.found_deb, flush=True)
    if args.build_only:
        return 0

    folder = tempfile.mkdtemp(prefix="hotmend-role-")
    sim = None
    try:
        state = os.path.join(folder, "state.json")
        S.write_state(state, S.detached())
        sim = S.Sim(DATA_DIR, state, program=args.sim, log=os.path.join(folder, "sim.log"))

        rc, output, recap = run_play(args, folder, 1)
        check(rc == 0 and recap.get("node01", {}).get("failed") == 0, "the first run passes",
              output)
        # Installed, attached, and the two settings sent in one change.
        check(recap["node01"]["changed"] == 3, "the first run changes three things", output)
        check(installed("orvana-hotmend"), "the package is installed")
        saved = S.read_state(state)
        check(saved["enabled"], "the machine is attached")
        check(all(saved["settings"].get(k) == v for k, v in SETTINGS.items()),
              "the settings are applied")
        version = subprocess.run(["env", "-i", "PATH=/usr/bin:/bin", "orvana-hotmend",
                                  "--version"], capture_output=True, text=True).stdout
        check(version.startswith("orvana-hotmend version v"), "the installed client runs")
        before = open(state, "rb").read()

        rc, output2, recap = run_play(args, folder, 2)
        check(rc == 0 and recap["node01"]["changed"] == 0 and recap["node01"]["failed"] == 0,
              "the second run changes nothing", output2)
        check(open(state, "rb").read() == before, "the second run leaves the state file as it was")
        for secret in (TOKEN, PROXY_PASSWORD):
            check(secret not in output and secret not in output2,
                  "no secret in the -vvvv --diff output")
    finally:
        if sim is not None:
            sim.close()
        shutil.rmtree("/var/quib", ignore_errors=True)
        subprocess.run(["dpkg", "--purge", "orvana-hotmend"], capture_output=True)
        shutil.rmtree(folder, ignore_errors=True)
    check(not installed("orvana-hotmend"), "the package is purged")
    check(not os.path.lexists("/var/quib"), "/var/quib is removed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
