"""Memory of both programs against answers that cost much to hold: millions of kernel entries, an
answer without end, a length declared and not sent. Each run measures that one process's peak
resident size; a run that fails says why on its standard error (or in its check line) with empty
standard output, and no run ever aborts."""

import os
import shutil
import unittest

from harness import (CLIENT, MONITOR, REPO, DataDir, ScriptedServer, answer, is_root, run,
                     run_peak)

MiB = 1 << 20
# What a command may hold beside the answer itself: its own image, the report, the room's last
# huge page.
BESIDE = 64 * MiB
SANITIZED = bool(os.environ.get("HOTMEND_SANITIZED"))
# The answer without end is read up to the limit of 256 MiB, then refused.
ENDLESS_BOUND = 320 * MiB

TYPICAL = os.path.join(REPO, "src/status/testdata/typical/input.json")

KERNEL = (b'{"Kernel":"6.1.0-18-amd64","Running":true,"Supported":"supported",'
          b'"Hotmend":{"CheckState":"checked","State":"applied","Version":"3"}}')
# Of the same length as the entries of a long-lived machine's record with several kernels.
LATER_KERNEL = (b'{"Kernel":"6.1.0-17-amd64","Running":false,"Supported":"supported",'
                b'"Hotmend":{"CheckState":"checked","State":"nothing-to-apply","Version":"2"}}')
THP = "/sys/kernel/mm/transparent_hugepage/enabled"


def empty_entries(size):
    """A record of about size bytes: the machine's kernel, then empty kernel entries. Returns the
    record and the count of its entries."""
    later = (size - len(KERNEL) - 13) // 3
    return b'{"Status":[' + KERNEL + b",{}" * later + b"]}", later + 1


def kernels(count):
    return b'{"Status":[' + KERNEL + (b"," + LATER_KERNEL) * (count - 1) + b"]}", count


def refresh_answer(record):
    """A refresh from the typical record to this one."""
    with open(TYPICAL, "rb") as f:
        return f.read() + b"\n---\n" + record


def routed(record):
    """A daemon that answers each of the programs' requests: enabled, the record, and a refresh
    to it."""
    refresh = answer(200, refresh_answer(record))
    status = answer(200, record)

    def script(conn, req):
        if req is None:
            return
        if req.path == "/enable":
            conn.sendall(answer(200, b"true"))
        elif req.path == "/refresh":
            conn.sendall(refresh)
        else:
            conn.sendall(status)
    return script


def in_huge_page_mode(folder, mode, cmd):
    """cmd run where the kernel's huge-page setting reads as mode ("never" or "madvise"): a
    private mount namespace with a file of that setting, in folder, over the sysfs one."""
    setting = os.path.join(folder, f"thp-{mode}")
    with open(setting, "w") as f:
        f.write({"never": "always madvise [never]\n", "madvise": "always [madvise] never\n"}[mode])
    # The starter of a measured run takes no search path.
    return [shutil.which("unshare"), "-m", "--", "/bin/sh", "-c", f'mount --bind "$0" {THP} && exec "$@"',
            setting] + cmd


def with_address_space(limit, cmd):
    return [shutil.which("prlimit"), f"--as={limit}", "--"] + cmd


class MemoryCase(unittest.TestCase):
    def setUp(self):
        self.data = DataDir()
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        self.data.cleanup()

    def serve(self, script):
        for path in (self.data.pub, self.data.priv):
            self.servers.append(ScriptedServer(path, script))

    def stop_serving(self):
        for s in self.servers:
            s.stop()
        self.servers = []

    def peak_run(self, cmd):
        return run_peak(cmd, self.data.env(), timeout=300)

    def assertPeakWithin(self, peak, bound):
        if SANITIZED:
            return  # the sanitizer's shadow and quarantine hold more than the program
        self.assertLessEqual(peak, bound, f"peak resident size {peak / MiB:.0f} MiB, bound "
                                          f"{bound / MiB:.0f} MiB")


# The answer's commands and what each gives for a record whose first kernel entry is KERNEL,
# however many entries follow: the report and the monitor read that one entry alone.
COMMANDS = [
    ("report", [CLIENT, "status", "--format", "humane"]),
    ("kernel-upgrade-required", [CLIENT, "kernel-upgrade-required"]),
    ("refresh", [CLIENT, "refresh"]),
    ("check", [MONITOR, "check"]),
    ("metrics", [MONITOR, "metrics"]),
]


class ManyKernelEntries(MemoryCase):
    """Entries that a command does not keep are counted, not stored: its peak stays within the
    answer's size and 64 MiB."""

    ANSWERS = [
        ("10 MiB of empty entries", lambda: empty_entries(10 * MiB)),
        ("20 MiB of empty entries", lambda: empty_entries(20 * MiB)),
        ("250 MiB of empty entries", lambda: empty_entries(250 * MiB)),
        ("a million kernels", lambda: kernels(10 ** 6)),
    ]
    if SANITIZED:
        # No peak is judged there, and the sanitizer takes minutes over the large ones: the
        # outcome of each command is the shipped build's to show.
        ANSWERS = ANSWERS[:1]

    REPORT = ("last check: a long while ago\n"
              "kernel: 6.1.0-18-amd64\n"
              "server check-in: succeeded\n"
              "kernel state: ✓ kernel series 6.1 is covered by Hotmend\n"
              "patch state: ✓ all applicable hotmend kernel modules applied\n"
              "patch version: 3\n").encode()
    # The record holds no last check: never checked in.
    CHECK = (b"HOTMEND CRITICAL - kernel 6.1.0-18-amd64: all applicable hotmend kernel modules "
             b"applied, patch version 3, last check never | "
             b"'last_check_age'=U;21600;172800 'fixes'=0;;;0 'unpatched_fixes'=0;;;0 "
             b"'withheld_cves'=0;;;0\n"
             b"CRITICAL: last check never\n")

    def check_outcome(self, name, count, rc, out, err):
        if name == "report":
            self.assertEqual((rc, out, err), (0, self.REPORT, b""))
        elif name == "kernel-upgrade-required":
            # Counted whole: the count is the daemon's, not what was kept.
            self.assertEqual((rc, out, err),
                             (1, b"", b"status contains %d kernel entries\n" % count))
        elif name == "refresh":
            self.assertEqual((rc, err), (0, b""))
            self.assertTrue(out.startswith(b"checking for patches\napplying patch version 3\n"),
                            out[:200])
        elif name == "check":
            self.assertEqual((rc, out, err), (2, self.CHECK, b""))
        else:
            self.assertEqual((rc, err), (0, b""))
            self.assertIn(b"\norvana_hotmend_up 1\n", out)
            self.assertIn(b'kernel="6.1.0-18-amd64"', out)
            self.assertIn(b"\norvana_hotmend_fixes 0\n", out)

    def test_peak_within_the_answer(self):
        for answer_name, make in self.ANSWERS:
            record, count = make()
            self.serve(routed(record))
            try:
                for name, cmd in COMMANDS:
                    if name == "refresh" and not is_root():
                        continue
                    with self.subTest(answer_name, command=name):
                        rc, out, err, peak = self.peak_run(cmd)
                        self.check_outcome(name, count, rc, out, err)
                        self.assertPeakWithin(peak, len(record) + BESIDE)
            finally:
                self.stop_serving()
            del record

    @unittest.skipUnless(shutil.which("prlimit"), "needs prlimit")
    @unittest.skipIf(SANITIZED, "the sanitizer reserves terabytes of address space for its shadow")
    def test_never_an_abort_under_an_address_space_limit(self):
        # Within 2 GiB of address space the largest of them is read as any other. Within 200 MiB
        # it cannot be held: every command fails with a message, never with an abort (134).
        record, count = empty_entries(250 * MiB)
        self.serve(routed(record))
        def too_large(socket, size):
            return (b"couldn't read body from result: read unix %s: answer of %d bytes is too "
                    b"large\n" % (socket.encode(), size))
        for name, cmd in COMMANDS:
            if name == "refresh" and not is_root():
                continue
            with self.subTest(command=name, limit="2 GiB"):
                rc, out, err, _ = self.peak_run(with_address_space(2 << 30, cmd))
                self.check_outcome(name, count, rc, out, err)
            with self.subTest(command=name, limit="200 MiB"):
                rc, out, err, _ = self.peak_run(with_address_space(200 * MiB, cmd))
                message = too_large(self.data.pub, len(record))
                if name == "check":
                    self.assertEqual((rc, out, err), (2, b"HOTMEND CRITICAL - " + message, b""))
                elif name == "metrics":
                    self.assertEqual((rc, err), (1, message))
                    self.assertIn(b"\norvana_hotmend_up 0\n", out)
                elif name == "refresh":
                    self.assertEqual((rc, out, err), (1, b"", too_large(
                        self.data.priv, len(refresh_answer(record)))))
                else:
                    self.assertEqual((rc, out, err), (1, b"", message))


def endless(conn, req):
    conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
    piece = b"%x\r\n" % MiB + b"x" * MiB + b"\r\n"
    while True:
        conn.sendall(piece)


def declared_then_short(declared, sent):
    def script(conn, req):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % declared)
        for _ in range(sent // MiB):
            conn.sendall(b"x" * MiB)
    return script


@unittest.skipUnless(is_root() and shutil.which("unshare"), "needs root and unshare")
class AnswerRoom(MemoryCase):
    """The room an answer is read into, whether the kernel gives huge pages or not."""

    MODES = ["madvise", "never"]

    def test_endless_answer(self):
        too_large = (b"couldn't read body from result: read unix %s: answer larger than 256 MiB\n"
                     % self.data.pub.encode())
        self.serve(endless)
        for mode in self.MODES:
            for program, cmd in (("client", [CLIENT, "status", "--format", "json"]),
                                 ("monitor", [MONITOR, "check"])):
                with self.subTest(mode=mode, program=program):
                    rc, out, err, peak = self.peak_run(in_huge_page_mode(self.data.path, mode, cmd))
                    if program == "client":
                        self.assertEqual((rc, out, err), (1, b"", too_large))
                    else:
                        self.assertEqual((rc, out, err),
                                         (2, b"HOTMEND CRITICAL - " + too_large, b""))
                    self.assertPeakWithin(peak, ENDLESS_BOUND)

    def test_declared_length_is_not_taken_on_trust(self):
        # 64 MiB declared, 4 MiB sent: nothing is held for what never came.
        self.serve(declared_then_short(64 * MiB, 4 * MiB))
        for mode in self.MODES:
            with self.subTest(mode=mode):
                rc, out, err, peak = self.peak_run(
                    in_huge_page_mode(self.data.path, mode, [CLIENT, "status", "--format", "json"]))
                self.assertEqual((rc, out, err), (1, b"", b"couldn't read body from result: read "
                                                          b"unix %s: unexpected end of the answer\n"
                                                          % self.data.pub.encode()))
                self.assertPeakWithin(peak, 4 * MiB + 32 * MiB)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    @unittest.skipIf(SANITIZED, "the sanitizer's allocator maps its own regions")
    def test_length_past_a_step_takes_one_room(self):
        # One room for the declared length, whatever it is (within the limit): a length just past
        # 64 MiB is never read into a room of 64 MiB first and copied.
        body = b'{"Hostname":"' + b"h" * (65 * MiB) + b'"}'
        self.serve(lambda conn, req: conn.sendall(answer(200, body)))
        log = os.path.join(self.data.path, "strace.log")
        for mode in self.MODES:
            with self.subTest(mode=mode):
                with open(os.path.join(self.data.path, "out"), "w+b") as out:
                    rc, _, err = run(in_huge_page_mode(self.data.path, mode, [
                        "strace", "-qq", "-o", log, "-e", "trace=mmap,mremap",
                        CLIENT, "status", "--format", "json"]), self.data.env(), stdout=out)
                    self.assertEqual((rc, err), (0, b""))
                    self.assertEqual(os.fstat(out.fileno()).st_size, len(body))
                with open(log) as f:
                    large = [line for line in f if self.mapped_size(line) >= 64 * MiB]
                self.assertEqual(len(large), 1, "".join(large))

    @staticmethod
    def mapped_size(line):
        """The length of an mmap or the new length of an mremap in a line of strace, or 0."""
        if line.startswith("mmap("):
            args = line[len("mmap("):].split(", ")
            return int(args[1]) if len(args) > 1 and args[1].isdigit() else 0
        if line.startswith("mremap("):
            args = line[len("mremap("):].split(", ")
            return int(args[2]) if len(args) > 2 and args[2].isdigit() else 0
        return 0


if __name__ == "__main__":
    unittest.main()
