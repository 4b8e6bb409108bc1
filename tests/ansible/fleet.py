"""A fleet of hotmendd-sim hosts for ansible-playbook: the shared runner's Fleet, an inventory
that reaches every member with ansible_connection local and hands it its QUIB_DATA and
QUIB_COMMON as host variables, and a runner of playbooks that keeps each host's last result
(through Ansible's tree callback) and the PLAY RECAP. Standard library only."""

import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
import hotmend_sim  # noqa: E402

RECAP_LINE = re.compile(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+"
                        r"failed=(\d+)\s+skipped=(\d+)\s+rescued=(\d+)\s+ignored=(\d+)\s*$")
RECAP_FIELDS = ("ok", "changed", "unreachable", "failed", "skipped", "rescued", "ignored")


class Run:
    """One ansible-playbook run: its exit status, its output, the recap and each host's last
    result."""

    def __init__(self, rc, output, results, seconds):
        self.rc = rc
        self.output = output
        self.results = results
        self.seconds = seconds
        self.recap = parse_recap(output)

    def recap_text(self):
        start = self.output.rfind("PLAY RECAP")
        return self.output[start:].rstrip("\n") if start >= 0 else ""

    def changed(self):
        return sorted(h for h, r in self.recap.items() if r["changed"])

    def failed(self):
        return sorted(h for h, r in self.recap.items() if r["failed"])


TASK_LINE = re.compile(r"^TASK \[(.*)\] \*+$")
HOST_LINE = re.compile(r"^(ok|changed|skipping|fatal|failed): \[([^\]]+)\]")


def task_statuses(output):
    """{task name: {host: status}} from ansible-playbook's default output, the status the last
    word printed for the host (ok, changed, skipping, fatal; a loop's items count once, changed
    winning over ok, fatal over both)."""
    rank = {"skipping": 0, "ok": 1, "changed": 2, "failed": 3, "fatal": 3}
    tasks = {}
    current = None
    for line in output.splitlines():
        m = TASK_LINE.match(line)
        if m:
            current = tasks.setdefault(m.group(1), {})
            continue
        m = HOST_LINE.match(line)
        if m and current is not None:
            status, host = m.group(1), m.group(2)
            if rank[status] >= rank.get(current.get(host), -1):
                current[host] = "fatal" if status == "failed" else status
    return tasks


class ProcessSampler:
    """Reads every process's command line, over and over, in a thread of its own, and keeps
    those that hold one of the secrets: what another local user sees with ps -eo args. Only
    processes whose environment holds marker count (the fleet's folder, which every process of
    its runs inherits): other suites on the machine may use the same texts."""

    def __init__(self, secrets, marker):
        self.marker = marker.encode()
        self.secrets = [s.encode() for s in secrets if s]
        self.samples = 0
        self.hits = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _ours(self, pid):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                return self.marker in f.read()
        except OSError:
            return False  # ended meanwhile: whose it was cannot be told

    def _loop(self):
        while not self._stop.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        args = f.read()
                except OSError:
                    continue  # ended meanwhile
                self.samples += 1
                if any(secret in args for secret in self.secrets) and self._ours(pid):
                    self.hits.append(args.replace(b"\0", b" ").decode("utf-8", "replace"))
            self._stop.wait(0.01)


class HungDaemon:
    """Listeners on a member's two sockets that accept every connection and never answer, in a
    thread of this process, as a daemon does that hangs after accepting."""

    def __init__(self, paths):
        import socket
        self.accepted = 0
        self._held = []
        self._listeners = []
        self._stop = threading.Event()
        for path in paths:
            if os.path.exists(path):
                os.unlink(path)
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.bind(path)
            os.chmod(path, 0o666)
            sock.listen(64)
            sock.settimeout(0.2)
            self._listeners.append(sock)
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def _loop(self):
        import socket
        while not self._stop.is_set():
            for sock in self._listeners:
                try:
                    conn, _ = sock.accept()
                except socket.timeout:
                    continue
                except OSError:
                    return
                self.accepted += 1
                self._held.append(conn)

    def close(self):
        self._stop.set()
        self._thread.join()
        for sock in self._held + self._listeners:
            sock.close()


def processes_with(needle):
    """The command lines of the processes whose environment holds needle (bytes)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if needle not in f.read():
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                found.append("%s: %s" % (pid, f.read().replace(b"\0", b" ").decode("utf-8",
                                                                                   "replace")))
        except OSError:
            continue
    return found


def parse_recap(output):
    start = output.rfind("PLAY RECAP")
    if start < 0:
        return {}
    recap = {}
    for line in output[start:].splitlines()[1:]:
        m = RECAP_LINE.match(line)
        if m:
            recap[m.group(1)] = dict(zip(RECAP_FIELDS, (int(g) for g in m.groups()[1:])))
    return recap


def run_group(argv, *, timeout, **kwargs):
    """(exit status, stdout, stderr) of argv, run in a session and process group of its own; on
    timeout the whole group is killed, not only argv's process: ansible-playbook's forks and the
    clients they run would live on and hold the sims' files. Raises subprocess.TimeoutExpired."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True, **kwargs)
    try:
        stdout, stderr = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        _kill_group(proc.pid)
        proc.communicate()
        raise
    except BaseException:
        _kill_group(proc.pid)
        proc.wait()
        raise
    return proc.returncode, stdout, stderr


def _kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass  # every member has ended already


class AnsibleFleet:
    """hosts: a list of (name, state dict); stopped: the names whose daemon is stopped once all
    have started. Everything lives in folder."""

    def __init__(self, folder, hosts, *, collections, ansible_bin, client, sim, stopped=(),
                 forks=6):
        self.folder = folder
        self.names = [name for name, _ in hosts]
        self.collections = collections
        self.ansible_bin = ansible_bin
        self.client = client
        self.forks = forks
        self.runs = 0
        self.fleet = hotmend_sim.Fleet(os.path.join(folder, "sims"), [s for _, s in hosts],
                                       program=sim)
        try:
            self.members = dict(zip(self.names, self.fleet.members))
            for name in stopped:
                self.members[name].sim.stop()
            self._write_inventory()
        except BaseException:
            self.fleet.close()
            raise

    def close(self):
        self.fleet.close()

    def _write_inventory(self):
        hosts = {}
        for name, m in self.members.items():
            hosts[name] = {"quib_data": m.data_dir, "quib_common": m.common_dir,
                           "hotmend_environment": {"QUIB_DATA": m.data_dir,
                                                   "QUIB_COMMON": m.common_dir}}
        inventory = {"all": {"hosts": hosts, "vars": {
            "ansible_connection": "local",
            "ansible_python_interpreter": sys.executable,
            "hotmend_client": self.client,
        }}}
        self.inventory = os.path.join(self.folder, "inventory.json")
        with open(self.inventory, "w") as f:
            json.dump(inventory, f, indent=1)
        self.config = os.path.join(self.folder, "ansible.cfg")
        with open(self.config, "w") as f:
            f.write("[defaults]\nforks = %d\nhost_key_checking = False\nretry_files_enabled = "
                    "False\ninterpreter_python = %s\n" % (self.forks, sys.executable))

    def env(self):
        env = dict(os.environ)
        for name in list(env):
            if name.startswith("ANSIBLE_"):
                del env[name]
        env.update(ANSIBLE_CONFIG=self.config, ANSIBLE_COLLECTIONS_PATH=self.collections,
                   ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0",
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.folder, "tmp"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(self.folder, "tmp"),
                   ANSIBLE_HOME=os.path.join(self.folder, "home"))
        return env

    def playbook(self, tasks, *args, timeout=300, uid=None):
        """Runs one play of tasks (YAML text, indented as a task list) on the fleet; as the user
        uid (and its group of the same number) when given, with folders of its own."""
        self.runs += 1
        run_dir = os.path.join(self.folder, "run-%02d" % self.runs)
        os.makedirs(run_dir)
        play = os.path.join(run_dir, "play.yml")
        with open(play, "w") as f:
            f.write(PLAY_HEAD + tasks)
        return self._run(run_dir, play, args, timeout, uid)

    def playbook_named(self, play, *args, timeout=300):
        """Runs a playbook given by its path or its collection name, such as
        orvana.hotmend.restart_list."""
        self.runs += 1
        run_dir = os.path.join(self.folder, "run-%02d" % self.runs)
        os.makedirs(run_dir)
        return self._run(run_dir, play, args, timeout, None)

    def _run(self, run_dir, play, args, timeout, uid):
        tree = os.path.join(run_dir, "results")
        env = self.env()
        env.update(ANSIBLE_CALLBACKS_ENABLED="ansible.builtin.tree", ANSIBLE_CALLBACK_TREE_DIR=tree)
        prefix = []
        if uid is not None:
            for name in ("tmp", "home"):
                os.makedirs(os.path.join(run_dir, name))
            for folder in (run_dir, tree, os.path.join(run_dir, "tmp"),
                           os.path.join(run_dir, "home")):
                os.makedirs(folder, exist_ok=True)
                os.chown(folder, uid, uid)
            env.update(HOME=os.path.join(run_dir, "home"),
                       ANSIBLE_LOCAL_TEMP=os.path.join(run_dir, "tmp"),
                       ANSIBLE_REMOTE_TEMP=os.path.join(run_dir, "tmp"),
                       ANSIBLE_HOME=os.path.join(run_dir, "home"))
            prefix = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", "--"]
        start = time.monotonic()
        rc, stdout, stderr = run_group(prefix + [os.path.join(self.ansible_bin, "ansible-playbook"),
                                                 "-i", self.inventory, play] + list(args),
                                       env=env, cwd=run_dir, timeout=timeout)
        seconds = time.monotonic() - start
        output = stdout + stderr
        with open(os.path.join(run_dir, "output.txt"), "w") as f:
            f.write(output)
        results = {}
        if os.path.isdir(tree):
            for name in os.listdir(tree):
                with open(os.path.join(tree, name)) as f:
                    results[name] = json.load(f)
        return Run(rc, output, results, seconds)

    def state_bytes(self):
        out = {}
        for name, m in self.members.items():
            with open(m.state_path, "rb") as f:
                out[name] = f.read()
        return out

    def saved(self, name):
        return self.members[name].saved()


PLAY_HEAD = """\
- hosts: all
  gather_facts: false
  environment:
    QUIB_DATA: "{{ quib_data }}"
    QUIB_COMMON: "{{ quib_common }}"
  module_defaults:
    group/orvana.hotmend.hotmend:
      executable: "{{ hotmend_client }}"
  tasks:
"""
