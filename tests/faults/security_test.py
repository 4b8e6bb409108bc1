"""The security boundaries: the private socket keeps other users out at two walls and the client
refuses first; the auth token and the machine token appear in no text our programs make up, and
every file holding one is mode 0600; no program starts another, and the client opens no path that
daemon data could name."""

import json
import os
import re
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest

from harness import (CLIENT, MONITOR, NOBODY, SIM, DataDir, ScriptedServer, Sim, answer, as_nobody,
                     is_root, run)

AUTH_TOKEN = "AuthTok3nThatMustNeverShow9f2c"
ROOT_ONLY = [["status", "--show-secrets"], ["enable", AUTH_TOKEN], ["disable"], ["refresh"],
             ["config", "log-level=debug"]]

PROBE = r"""
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    s.connect(sys.argv[1])
except PermissionError:
    print("permission denied")
    sys.exit(0)
s.sendall(sys.argv[2].encode())
data = b""
while b"\r\n" not in data:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
print(data.split(b"\r\n")[0].decode())
"""

sim_needed = unittest.skipUnless(SIM and is_root(), "needs hotmendd-sim and root")


def probe(path, request):
    rc, out, err = run(as_nobody() + ["python3", "-c", PROBE, path, request], {"PATH": "/usr/bin:/bin"})
    assert rc == 0, err
    return out.decode().strip()


class SimCase(unittest.TestCase):
    def setUp(self):
        self.data = DataDir()
        self.state_dir = tempfile.mkdtemp(prefix="hotmend-state-")
        self.state = os.path.join(self.state_dir, "state.json")
        self.sim = None

    def tearDown(self):
        if self.sim:
            self.sim.stop()
            self.sim.close()
        self.data.cleanup()
        shutil.rmtree(self.state_dir, ignore_errors=True)

    def client(self, *args, nobody=False):
        prefix = as_nobody() if nobody else []
        return run(prefix + [CLIENT] + list(args), self.data.env())


@sim_needed
class PrivateSocket(SimCase):
    def test_other_users_are_kept_out(self):
        self.sim = Sim(self.data.path, self.state)
        get_secrets = "GET /status?format=json&verbosity=4 HTTP/1.1\r\nHost: x\r\n\r\n"
        put_config = ("PUT /config?format=json HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")
        # The socket's mode is the first wall.
        self.assertEqual(probe(self.data.priv, get_secrets), "permission denied")
        # The daemon's check of the peer is the second.
        os.chmod(self.data.priv, 0o666)
        for request in (get_secrets, put_config):
            self.assertRegex(probe(self.data.priv, request), r"^HTTP/1\.[01] 403 ")
        # The public socket serves anyone, but changes nothing.
        self.assertRegex(probe(self.data.pub, put_config), r"^HTTP/1\.[01] 403 ")
        self.assertRegex(probe(self.data.pub, get_secrets.replace("verbosity=4", "verbosity=2")),
                         r"^HTTP/1\.[01] 200 ")
        # And the client refuses before asking.
        for cmd in ROOT_ONLY:
            with self.subTest(cmd[0]):
                self.assertEqual(self.client(*cmd, nobody=True),
                                 (1, b"", b"please re-run using sudo\n"))


@sim_needed
class Secrets(SimCase):
    def test_tokens_stay_out_of_our_texts_and_files_are_private(self):
        self.sim = Sim(self.data.path, self.state)
        texts = []  # every text that our programs made up
        machine_tokens = set()

        def note_machine_token():
            with open(self.state) as f:
                token = json.load(f)["machine-token"]
            if token:
                machine_tokens.add(token)

        rc, out, err = self.client("disable")  # the sample machine starts enabled
        self.assertEqual((rc, err), (0, b""))
        rc, out, err = self.client("enable", AUTH_TOKEN)
        self.assertEqual((rc, err), (0, b""))
        texts.append(out)
        note_machine_token()
        self.assertTrue(machine_tokens)
        for args in (["status"], ["status", "--verbose"], ["status", "--format", "json"],
                     ["status", "--format", "humane", "--verbose"], ["refresh"], ["config"],
                     ["config", "log-level=info"], ["config", "log-level=shout"],
                     ["kernel-upgrade-required"], ["enable", AUTH_TOKEN + "!bad"],
                     ["enable", ""], ["disable"], ["enable", AUTH_TOKEN]):
            rc, out, err = self.client(*args)
            texts += [out, err]
            note_machine_token()
        rc, out, _ = self.client("status", "--show-secrets", "--format", "json")
        self.assertEqual(rc, 0)
        self.assertIn(b"Machine-Token", out, "asked for, the secret is shown")
        self.sim.stop()
        texts += [self.sim.out, self.sim.logtext()]

        # Connection failures with the daemon down.
        for args in (["enable", AUTH_TOKEN], ["status", "--show-secrets"]):
            rc, out, err = self.client(*args)
            self.assertEqual(rc, 1)
            self.assertTrue(err.startswith(b"connection to the daemon failed: "), err)
            texts += [out, err]

        for secret in [AUTH_TOKEN] + sorted(machine_tokens):
            for t in texts:
                self.assertNotIn(secret.encode(), t)

        for folder in (self.state_dir, self.data.path):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                st = os.lstat(path)
                if not stat.S_ISREG(st.st_mode):
                    continue
                with open(path, "rb") as f:
                    contents = f.read()
                if any(t.encode() in contents for t in machine_tokens | {AUTH_TOKEN}):
                    self.assertEqual(stat.S_IMODE(st.st_mode), 0o600, path)
        self.assertEqual(sorted(os.listdir(self.state_dir)), ["state.json"], "no temporaries left")

    def test_refused_token_is_not_echoed(self):
        # A daemon that quotes the token in its refusal shows it; ours must not.
        self.sim = Sim(self.data.path, self.state)
        for token in (AUTH_TOKEN + " has spaces", AUTH_TOKEN + "\n", "x" * 5000 + AUTH_TOKEN):
            rc, out, err = self.client("enable", token)
            self.assertEqual((rc, out), (1, b""))
            self.assertNotIn(AUTH_TOKEN.encode(), err)


HOSTILE = "../../../../tmp/hotmend-evil"


def hostile_status():
    """A record whose texts look like paths and commands."""
    return json.dumps({
        "Client-Version": "$(touch /tmp/hotmend-evil)", "Hostname": HOSTILE,
        "Architecture": "`id`", "CPU-Model": "; /bin/sh -c id",
        "Status": [{"Kernel": HOSTILE, "Running": True, "Supported": "supported",
                    "Hotmend": {"CheckState": "checked", "State": "applied", "Version": HOSTILE,
                                "Fixes": [{"Name": "/etc/passwd", "Description": "|sh",
                                           "Bug": "", "Patched": True}]}}],
        "Fixed-CVEs": {"Kernel-Package-Fixes": [{"Package": HOSTILE, "Fixed-CVEs": [HOSTILE]}]},
    }).encode()


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class NoShellNoPaths(unittest.TestCase):
    def setUp(self):
        self.data = DataDir()
        doc = hostile_status()

        def script(conn, req):
            if req and req.path == "/refresh":
                conn.sendall(answer(200, doc + b"\n---\n" + doc))
            elif req and req.path == "/config":
                conn.sendall(answer(200, b"remote-server: " + HOSTILE.encode() + b"\n"))
            else:
                conn.sendall(answer(200, doc))
        self.servers = [ScriptedServer(self.data.pub, script), ScriptedServer(self.data.priv, script)]

    def tearDown(self):
        for s in self.servers:
            s.stop()
        self.data.cleanup()

    def trace(self, args):
        log = os.path.join(self.data.path, "trace")
        rc, out, err = run(["strace", "-f", "-qq", "-o", log, "-e",
                            "trace=execve,execveat,fork,vfork,clone,clone3,open,openat,creat,"
                            "mkdir,rename,renameat,renameat2,unlink,unlinkat,symlink,link,chmod",
                            CLIENT] + args, self.data.env(), input_bytes=b"chain\n")
        with open(log) as f:
            lines = f.read().splitlines()
        os.unlink(log)
        return rc, lines

    def test_client_starts_nothing_and_opens_only_its_own_paths(self):
        allowed = re.compile(r'"(%s|/etc/localtime|/usr/share/zoneinfo/[^"]*|/dev/tty|/dev/null|'
                             r'/proc/self/[^"]*|/sys/[^"]*|'
                             # the dynamic loader of a sanitizer build
                             r'/etc/ld\.so\.cache|/(usr/)?lib(64|x32)?/[^"]*)"'
                             % re.escape(self.data.err))
        for args in (["status"], ["status", "--format", "humane", "--verbose"], ["refresh"],
                     ["kernel-upgrade-required"], ["config"], ["config", "ca-certs=@stdin"],
                     ["enable", HOSTILE], ["help"]):
            with self.subTest(args[0]):
                rc, lines = self.trace(args)
                self.assertNotEqual(rc, None)
                calls = [l.split(None, 1)[1] for l in lines if " " in l]  # strace pads the pid
                execs = [c for c in calls if c.startswith(("execve", "execveat"))]
                self.assertEqual(len(execs), 1, execs)  # the client itself
                # A thread, or the leak checker's untraced helper task of a sanitizer build, is
                # no new process (and any new program would show as a second exec above).
                forks = [c for c in calls if c.startswith(("fork", "vfork", "clone"))
                         and "CLONE_THREAD" not in c and "CLONE_UNTRACED" not in c]
                self.assertEqual(forks, [])
                for c in calls:
                    if c.startswith(("open", "openat", "creat", "mkdir", "rename", "unlink",
                                     "symlink", "link", "chmod")):
                        self.assertRegex(c, allowed)
        self.assertFalse(os.path.exists("/tmp/hotmend-evil"))


ADVICE = "; set QUIB_DATA to the daemon's own data folder"


@unittest.skipUnless(is_root(), "needs root to give folders away")
class DataFolder(unittest.TestCase):
    """Root sends nothing to, and reads no error file from, a data folder that another user owns
    or can write to: that user's listener would get the token, and a symlinked error file would
    show a root-only file."""

    def setUp(self):
        self.data = DataDir()
        self.secret = tempfile.NamedTemporaryFile(prefix="hotmend-root-only-", delete=False)
        self.secret.write(b"ROOT-ONLY-SECRET\n")
        self.secret.close()
        os.chmod(self.secret.name, 0o600)
        os.symlink(self.secret.name, self.data.err)
        # The other user's listener, which takes whatever is sent.
        script = lambda conn, req: conn.sendall(answer(200, b"true"))
        self.servers = [ScriptedServer(self.data.pub, script),
                        ScriptedServer(self.data.priv, script)]

    def tearDown(self):
        for s in self.servers:
            s.stop()
        os.unlink(self.secret.name)
        self.data.cleanup()

    def requests(self):
        return sum(len(s.requests) for s in self.servers)

    def assertRefused(self, env, reason):
        for args in (["enable", AUTH_TOKEN], ["status", "--format", "json"], ["refresh"],
                     ["kernel-upgrade-required"], ["config", "log-level=debug"]):
            with self.subTest(args[0]):
                rc, out, err = run([CLIENT] + args, env)
                self.assertEqual((rc, out), (1, b""))
                self.assertEqual(err, f"error executing {args[0]}: {reason}\n".encode())
        rc, out, err = run([MONITOR, "check"], env)
        self.assertEqual((rc, out, err), (3, f"HOTMEND UNKNOWN - {reason}\n".encode(), b""))
        rc, out, err = run([MONITOR, "metrics"], env)
        self.assertEqual((rc, err), (1, f"{reason}\n".encode()))
        self.assertIn(b"\norvana_hotmend_up 0\n", out)
        self.assertEqual(self.requests(), 0, "nothing may be sent")

    def test_folder_of_another_user(self):
        os.chown(self.data.path, NOBODY, NOBODY)
        self.assertRefused(self.data.env(),
                           f"refusing the daemon's data folder {self.data.path} as root: it "
                           f"belongs to nobody (uid {NOBODY}) (mode 0755){ADVICE}")

    def test_folder_others_can_write(self):
        os.chmod(self.data.path, 0o777)
        self.assertRefused(self.data.env(),
                           f"refusing the daemon's data folder {self.data.path} as root: others "
                           f"can write to it (owner root (uid 0), mode 0777){ADVICE}")

    def test_socket_of_another_user(self):
        os.unlink(self.data.err)
        os.chown(self.data.priv, NOBODY, NOBODY)
        rc, out, err = run([CLIENT, "enable", AUTH_TOKEN], self.data.env())
        self.assertEqual((rc, out), (1, b""))
        self.assertEqual(err, f"refusing the socket {self.data.priv} as root: it belongs to nobody "
                              f"(uid {NOBODY}){ADVICE}\n".encode())
        self.assertEqual(self.requests(), 0)

    def test_tmp_and_the_development_fallback_to_it(self):
        reason = ("refusing the daemon's data folder /tmp as root: others can write to it (owner "
                  f"root (uid 0), mode 1777){ADVICE}")
        self.assertRefused(self.data.env(QUIB_DATA="/tmp", QUIB_COMMON="/tmp"), reason)
        env = self.data.env()
        for name in ("QUIB_DATA", "QUIB_COMMON", "TMPDIR"):
            env.pop(name, None)
        rc, out, err = run([CLIENT, "enable", AUTH_TOKEN], env)
        if rc == 2:  # a release build has no fallback
            self.assertTrue(err.startswith(b"cannot set up working directory"), err)
            return
        self.assertEqual((rc, out, err), (1, b"", f"error executing enable: {reason}\n".encode()))

    def test_sudo_user_owns_it(self):
        # sudo -E against one's own stand-in: that user counts as root's own, no one else does.
        os.unlink(self.data.err)
        os.chown(self.data.path, NOBODY, NOBODY)
        rc, out, err = run([CLIENT, "enable", AUTH_TOKEN], self.data.env(SUDO_UID="1000"))
        self.assertEqual((rc, out), (1, b""))
        self.assertIn(b"it belongs to nobody", err)
        self.assertEqual(self.requests(), 0)
        rc, out, err = run([CLIENT, "enable", AUTH_TOKEN], self.data.env(SUDO_UID=str(NOBODY)))
        self.assertEqual((rc, out, err), (0, b"true\n", b""))
        self.assertEqual(self.requests(), 1)

    def test_own_folder_and_other_users(self):
        # Root's own folder passes, and a user's client checks nothing: the daemon's folder
        # belongs to root.
        os.unlink(self.data.err)
        rc, out, err = run([CLIENT, "enable", AUTH_TOKEN], self.data.env())
        self.assertEqual((rc, out, err), (0, b"true\n", b""))
        os.chown(self.data.path, NOBODY, NOBODY)
        os.chmod(self.data.path, 0o777)
        os.chmod(self.data.pub, 0o666)
        rc, out, err = run(as_nobody() + [CLIENT, "status", "--format", "json"], self.data.env())
        self.assertEqual((rc, out, err), (0, b"true", b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
