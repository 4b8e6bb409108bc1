#!/usr/bin/env python3
"""Unit tests of the collection's module_utils: reading the client's answers, the settings
diff and the command it becomes, and the masking of secrets. No daemon, no client.

  module_utils_test.py --collection DIR [-- unittest arguments]
"""

import sys

sys.dont_write_bytecode = True  # the checkout stays as it was

import argparse
import contextlib
import importlib.util
import io
import json
import os
import shutil
import signal
import tempfile
import time
import unittest
from unittest import mock

COLLECTIONS_ROOT = None
hm = None

WELCOME = (
    "Welcome to Orvana Hotmend!\n"
    "\n"
    "In order to get started please follow the instruction at the link below:\n"
    "\t\thttps://orvana.example/hotmend/docs/enable\n"
)
SHORT_HELP = (
    "orvana-hotmend - Orvana hotmend client\n"
    "\n"
    "USAGE:\n"
    "   orvana-hotmend <command> [options]\n"
    "\n"
    "VERSION:\n"
    "   v11.0.2\n"
)
SETTINGS = {
    "http-proxy": "", "https-proxy": "", "no-proxy": "",
    "remote-server": "https://hotmend.orvana.example", "ca-certs": "", "dial-timeout": "12s",
    "check-interval": "60", "log-level": "warning", "cutoff-date": "", "patch-delay": "0s",
    "tls-patch-download": "false",
}
CHAIN = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"


def kernel(release, running, state="applied", version="63.1", fixes=None, **extra):
    entry = {"Kernel": release, "Hotmend": {"CheckState": "checked", "State": state,
                                            "Version": version}, "Supported": "supported"}
    if running:
        entry["Running"] = True
    if fixes is not None:
        entry["Hotmend"]["Fixes"] = fixes
    entry.update(extra)
    return entry


class AnswerTests(unittest.TestCase):
    def test_enabled_from_the_default_command(self):
        cases = [
            ("welcome text", WELCOME, False),
            ("short help", SHORT_HELP, True),
        ]
        for name, stdout, want in cases:
            with self.subTest(name):
                self.assertIs(hm.parse_enabled(stdout), want)
        for name, stdout in [("empty", ""), ("the long help", "STATUS:\n"),
                             ("a name but no usage", "orvana-hotmend - x\n")]:
            with self.subTest(name):
                with self.assertRaises(hm.ClientAnswerError):
                    hm.parse_enabled(stdout)

    def test_version(self):
        self.assertEqual(hm.parse_version("orvana-hotmend version v11.0.2\n"), "v11.0.2")
        for bad in ["", "orvana-hotmend version ", "hotmend 1.0", "orvana-hotmend version a\nb"]:
            with self.subTest(bad):
                with self.assertRaises(hm.ClientAnswerError):
                    hm.parse_version(bad)

    def test_json_answers(self):
        self.assertEqual(hm.parse_settings(json.dumps(SETTINGS)), SETTINGS)
        for name, text in [("not JSON", "check-interval: 60\n"), ("a list", "[]"),
                           ("a value not a text", '{"check-interval": 60}')]:
            with self.subTest(name):
                with self.assertRaises(hm.ClientAnswerError):
                    hm.parse_settings(text)
        with self.assertRaises(hm.ClientAnswerError):
            hm.parse_status("")

    def test_kernel_summary(self):
        fixes = [{"Name": "cve-1", "Patched": True}, {"Name": "cve-2", "Patched": False},
                 {"Name": "cve-3", "Patched": True}]
        running = kernel("6.1.0-2", True, state="apply-failed", version="7.2", fixes=fixes,
                         UpgradeRequiredDate="2028-01-21")
        two = {"Last-Check": "2024-05-01T12:00:00Z",
               "Status": [kernel("6.1.0-1", False), running]}
        self.assertEqual(hm.kernel_summary(two), {
            "name": "6.1.0-2", "running": True, "patch_state": "apply-failed",
            "patch_version": "7.2", "check_state": "checked", "support": "supported",
            "coverage_end": "2028-01-21", "last_check": "2024-05-01T12:00:00Z",
            "fixes": 3, "fixes_patched": 2, "fixes_unpatched": 1})
        none_running = {"Status": [kernel("6.1.0-1", False), kernel("6.1.0-2", False)]}
        self.assertEqual(hm.kernel_summary(none_running)["name"], "6.1.0-1")
        self.assertFalse(hm.kernel_summary(none_running)["running"])
        for name, record in [("no list", {}), ("null", {"Status": None}), ("empty", {"Status": []})]:
            with self.subTest(name):
                self.assertIsNone(hm.kernel_summary(record))
        bare = hm.kernel_summary({"Status": [{"Kernel": "k"}]})
        self.assertEqual((bare["patch_state"], bare["patch_version"], bare["fixes"]), ("", "", 0))

    def test_patch_position(self):
        record = {"Status": [kernel("k", True, state="nothing-to-apply", version="")]}
        self.assertEqual(hm.patch_position(record),
                         {"patch_state": "nothing-to-apply", "patch_version": ""})
        self.assertEqual(hm.patch_position({"Status": []}),
                         {"patch_state": None, "patch_version": None})

    def test_restart_need(self):
        required = "*** Kernel upgrade required: sudo apt update && sudo apt upgrade && sudo reboot ***"
        recommended = ("*** Hotmend has fixed vulnerabilities in the running kernel. If there is "
                       "a new kernel available, upgrade and reboot ***")
        cases = [
            ("restart necessary", 0, required, "", ("required", required)),
            ("recommended", 1, recommended, "Kernel upgrade recommended.\n",
             ("recommended", recommended)),
            ("not required", 2, "", "", ("none", "")),
            ("the client's start-up failure", 2, "",
             "QUIB_DATA is not set\n", (None, "QUIB_DATA is not set")),
            ("two kernel entries", 1, "", "status contains 2 kernel entries\n",
             (None, "status contains 2 kernel entries")),
            ("a refusal without a message", 1, "", "",
             (None, "kernel-upgrade-required failed with exit status 1")),
        ]
        for name, rc, out, err, want in cases:
            with self.subTest(name):
                self.assertEqual(hm.restart_need(rc, out, err), want)

    def test_client_failure(self):
        got = hm.client_failure(1, "", "connection to the daemon failed: no such file\n")
        self.assertEqual(got, {"msg": "connection to the daemon failed: no such file", "rc": 1,
                               "stdout": "", "stderr": "connection to the daemon failed: no such file\n"})
        self.assertEqual(hm.client_failure(1, "", "")["msg"],
                         "orvana-hotmend failed with exit status 1 and no message")


class SettingsTests(unittest.TestCase):
    def test_normalize_value(self):
        cases = [("true", True, "true"), ("false", False, "false"), ("integer", 120, "120"),
                 ("float", 1.5, "1.5"), ("none", None, ""), ("text", "1d", "1d"),
                 ("text true stays", "True", "True")]
        for name, value, want in cases:
            with self.subTest(name):
                self.assertEqual(hm.normalize_value("x", value), want)
        self.assertEqual(hm.normalize_value("no-proxy", ["localhost", ".internal", 10]),
                         "localhost,.internal,10")
        self.assertEqual(hm.normalize_value("no-proxy", []), "")
        for name, value in [("x", [1]), ("x", {"a": 1}), ("no-proxy", [["a"]]),
                            ("no-proxy", {"a": 1})]:
            with self.subTest(repr(value)):
                with self.assertRaises(ValueError):
                    hm.normalize_value(name, value)
        # Names are not checked without the daemon's answer; the rest is.
        self.assertEqual(hm.check_settings({"no-such": "1", "Bad": "1", "log-level": "a\nb"}),
                         ["the setting name Bad is not of the form the client takes (lower-case "
                          "letters and hyphens, a letter first and last)",
                          "the value of log-level holds a line feed; only ca-certs may span lines"])

    def test_refused_before_sending(self):
        cases = [
            ("unknown name", {"no-such": "1"}, ["unknown setting no-such"]),
            ("no name", {"": "1"}, ["a value without a setting name"]),
            ("line feed outside ca-certs", {"http-proxy": "http://a\nb"}, ["holds a line feed"]),
            ("a name in capitals", {"Log-Level": "info"}, ["Log-Level is not of the form"]),
            ("a name ending in a hyphen", {"log-": "info"}, ["log- is not of the form"]),
            ("an underscore", {"log_level": "info"}, ["log_level is not of the form"]),
            ("not UTF-8", {"log-level": "in\udcfffo"}, ["log-level is not valid UTF-8"]),
            ("@stdin", {"no-proxy": "@stdin"}, ["is @stdin"]),
            ("a NUL byte", {"log-level": "in\0fo"}, ["log-level holds a NUL byte"]),
            ("a NUL byte in the certificates", {"ca-certs": CHAIN + "\0"},
             ["ca-certs holds a NUL byte"]),
            ("two faults at once", {"": "1", "bogus": "2"},
             ["a value without a setting name", "unknown setting bogus"]),
        ]
        for name, desired, want in cases:
            with self.subTest(name):
                errors = hm.check_settings(desired, SETTINGS)
                self.assertEqual(len(errors), len(want), errors)
                for error, fragment in zip(errors, want):
                    self.assertIn(fragment, error)
        self.assertIn("the daemon's settings are: ca-certs, check-interval",
                      hm.check_settings({"nope": ""}, SETTINGS)[0])
        for name, desired in [("certificates span lines", {"ca-certs": CHAIN}),
                              ("ordinary values", {"check-interval": "120", "http-proxy":
                                                   "http://u:p=w@h:3128"}),
                              ("empty values", {"cutoff-date": "", "ca-certs": ""}),
                              # The client takes an argument for the certificates only when it
                              # begins with ca-certs=, and every argument begins with its name.
                              ("ca-certs= inside a value",
                               {"remote-server": "https://x/ca-certs=y",
                                "https-proxy": "http://u:p@h/?ca-certs=1"})]:
            with self.subTest(name):
                self.assertEqual(hm.check_settings(desired, SETTINGS), [])

    def test_changes(self):
        desired = {"check-interval": "60", "log-level": "info", "ca-certs": CHAIN,
                   "patch-delay": ""}
        self.assertEqual(hm.settings_changes(SETTINGS, desired),
                         {"log-level": "info", "ca-certs": CHAIN, "patch-delay": ""})
        self.assertEqual(hm.settings_changes(SETTINGS, {"check-interval": "60"}), {})

    def test_config_runs(self):
        """One value through standard input per run, the plain ones in the first."""
        proxy = "http://u:Pw@h"
        cases = [
            ("plain only", {"log-level": "info", "no-proxy": ""},
             [(["log-level=info", "no-proxy="], None)]),
            ("one secret with the plain ones", {"log-level": "info", "https-proxy": proxy},
             [(["log-level=info", "https-proxy=@stdin"], proxy)]),
            ("certificates, two passwords and a plain value",
             {"ca-certs": CHAIN, "http-proxy": proxy, "https-proxy": "u:Other@h",
              "check-interval": "120"},
             [(["check-interval=120", "ca-certs=@stdin"], CHAIN),
              (["http-proxy=@stdin"], proxy), (["https-proxy=@stdin"], "u:Other@h")]),
            ("secrets only", {"http-proxy": proxy, "ca-certs": CHAIN},
             [(["ca-certs=@stdin"], CHAIN), (["http-proxy=@stdin"], proxy)]),
            # Clearing is no secret; a proxy without a password neither.
            ("cleared and plain addresses", {"ca-certs": "", "http-proxy": "http://h:3128"},
             [(["ca-certs=", "http-proxy=http://h:3128"], None)]),
        ]
        for name, changes, want in cases:
            with self.subTest(name):
                runs = hm.config_runs(changes)
                self.assertEqual([(r["args"], r["data"]) for r in runs], want)
                self.assertEqual(sorted(n for r in runs for n in r["names"]), sorted(changes))
                for r in runs:
                    self.assertEqual(sorted(r["names"]),
                                     sorted(a.split("=", 1)[0] for a in r["args"]))

    def test_diff_text(self):
        text = hm.settings_text({"ca-certs": "A\n\nB\n", "check-interval": "60", "z": "x\ny"})
        self.assertEqual(text, "ca-certs: |\n  A\n\n  B\ncheck-interval: 60\nz: |\n  x\n  y\n"
                               "  (no line feed at the end)\n")


class SecretTests(unittest.TestCase):
    def test_passwords_found_and_masked(self):
        m = hm.MASK
        cases = [
            ("scheme", "http://ops:s3cret@proxy:3128", {"s3cret"}, "http://ops:%s@proxy:3128" % m),
            ("no scheme", "ops:s3cret@proxy:3128", {"s3cret"}, "ops:%s@proxy:3128" % m),
            # Hidden both as a wide reading and as the daemon reads it.
            ("at sign in the password", "http://ops:p@ss@proxy:3128/x@y",
             {"p@ss@proxy:3128/x", "p@ss"}, "http://ops:%s@y" % m),
            ("percent-encoded", "http://ops:p%40ss@proxy", {"p%40ss", "p@ss"},
             "http://ops:%s@proxy" % m),
            # The daemon reads a value as one address; all between is hidden.
            ("two addresses", "http://a:one@h1, http://b:two@h2", {"one@h1, http://b:two", "one"},
             "http://a:%s@h2" % m),
            ("comma in the password", "http://ops:Comma,Pw42@proxy.example:3128",
             {"Comma,Pw42"}, "http://ops:%s@proxy.example:3128" % m),
            ("slash in the password", "http://ops:Pa/ss9w0rd@proxy.example:3128",
             {"Pa/ss9w0rd"}, "http://ops:%s@proxy.example:3128" % m),
            ("hash in the password", "http://ops:S3cr#et@proxy.example:3128", {"S3cr#et"},
             "http://ops:%s@proxy.example:3128" % m),
            ("question mark and spaces", "https://ops:w h?y@proxy", {"w h?y"},
             "https://ops:%s@proxy" % m),
            ("'://' in the password, no scheme", "ops:a://b@proxy:3128", {"a://b"},
             "ops:%s@proxy:3128" % m),
            ("IPv6 host", "http://ops:s3cret@[2001:db8::1]:3128", {"s3cret"},
             "http://ops:%s@[2001:db8::1]:3128" % m),
            ("IPv6 host, user only", "http://ops@[2001:db8::1]:3128", set(),
             "http://ops@[2001:db8::1]:3128"),
            ("masked by the daemon", "http://ops:*****@proxy:3128", set(),
             "http://ops:%s@proxy:3128" % m),
            ("user only", "http://ops@proxy:3128", set(), "http://ops@proxy:3128"),
            ("empty password", "http://ops:@proxy", set(), "http://ops:@proxy"),
            # Cannot be told from user "proxy" with the password "3128/a:b": hidden as one.
            ("'@' after a path", "http://proxy:3128/a:b@c", {"3128/a:b"},
             "http://proxy:%s@c" % m),
            ("plain text", "localhost,.internal", set(), "localhost,.internal"),
            ("empty", "", set(), ""),
        ]
        for name, value, secrets, masked in cases:
            with self.subTest(name):
                self.assertEqual(hm.passwords_in(value), secrets)
                self.assertEqual(hm.mask_value(value), masked)

    def test_settings_masking(self):
        after = dict(SETTINGS, **{"https-proxy": "https://u:new@h", "http-proxy": "http://u:63@h"})
        masked = hm.mask_settings(after)
        self.assertEqual(masked, dict(SETTINGS, **{"https-proxy": "https://u:********@h",
                                                   "http-proxy": "http://u:********@h"}))
        # Certificates are public; a comment in a bundle is not a password.
        chain = "Subject: CN=x, emailAddress=ops:a@example\n" + CHAIN
        self.assertEqual(hm.mask_settings({"ca-certs": chain}), {"ca-certs": chain})

    def test_arguments_as_shown(self):
        """The arguments in whatever shape they came, masked where passwords stand."""
        m = hm.MASK
        cases = [
            ("texts", {"https-proxy": "http://u:Comma,Pw42@h", "no-proxy": "x"},
             {"https-proxy": "http://u:%s@h" % m, "no-proxy": "x"}),
            ("a list", {"https-proxy": ["http://u:In-A-List@h"]},
             {"https-proxy": ["http://u:%s@h" % m]}),
            ("a mapping in a list", {"http-proxy": [{"a": "http://u:Deep/Pw@h"}]},
             {"http-proxy": [{"a": "http://u:%s@h" % m}]}),
            ("name=value text", "https-proxy=http://u:Pw42@h check-interval=60",
             "https-proxy=http:%s@h check-interval=60" % m),
            ("numbers and booleans", {"check-interval": 60, "tls-patch-download": True},
             {"check-interval": 60, "tls-patch-download": True}),
            ("certificates", {"ca-certs": "Subject: a:b@c\n" + CHAIN},
             {"ca-certs": "Subject: a:b@c\n" + CHAIN}),
            ("none", None, None),
        ]
        for name, settings, want in cases:
            with self.subTest(name):
                self.assertEqual(hm.mask_raw_settings(settings), want)
        self.assertEqual(hm.masked_arguments({"token": "63", "state": "enabled", "force": False}),
                         {"token": "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER", "state": "enabled",
                          "force": False})

    def test_messages_masked_where_the_secret_stands(self):
        m = hm.MASK
        proxy = "http://ops:p%/#w@h:3128"
        secrets = [("63", m), (proxy, "http://ops:%s@h:3128" % m)]
        cases = [
            ("the token alone", "invalid token 63", "invalid token %s" % m),
            ("the token inside other words stays", "patch 63.1 on 5.15.0-63-generic, x63",
             "patch %s.1 on 5.15.0-%s-generic, x63" % (m, m)),
            ("an address as written", 'invalid value "%s" for https-proxy' % proxy,
             'invalid value "http://ops:%s@h:3128" for https-proxy' % m),
            ("percent-encoded", "bad proxy http%3A%2F%2Fops%3Ap%25%2F%23w%40h%3A3128",
             "bad proxy http://ops:%s@h:3128" % m),
            ("nothing to mask", "connection refused", "connection refused"),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assertEqual(hm.mask_texts(text, secrets), want)

    def test_token_refused_as_the_client_would(self):
        cases = [("", "the token is empty"), ("a\nb", "line feed"), ("a\r", "carriage return"),
                 ("a\0", "NUL byte"), ("x" * 4097, "longer than 4096 bytes"),
                 ("\udcff", "not valid UTF-8"), ("\u00e9" * 2049, "longer than 4096 bytes")]
        for token, fragment in cases:
            with self.subTest(repr(token[:10])):
                self.assertIn(fragment, hm.check_token(token))
        for token in ["63", "x" * 4096, "-", "tok en", "$HOME"]:
            with self.subTest(token[:10]):
                self.assertIsNone(hm.check_token(token))

    def test_versions(self):
        self.assertEqual(hm.parse_client_version("v11.0.2"), (11, 0, 2))
        self.assertEqual(hm.parse_client_version("11.10.0-rc1"), (11, 10, 0))
        self.assertIsNone(hm.parse_client_version("devel"))
        for bad in ["", "v11", "eleven"]:
            with self.subTest(bad):
                with self.assertRaises(hm.ClientAnswerError):
                    hm.parse_client_version(bad)
        self.assertLess((10, 99, 99), hm.MIN_CLIENT_VERSION)
        self.assertLess((11, 0, 1), hm.MIN_CLIENT_VERSION)
        self.assertGreaterEqual((11, 0, 2), hm.MIN_CLIENT_VERSION)

    def test_daemon_mask(self):
        # The daemon's own readings of addresses, as it shows them to a user other than root.
        cases = [
            ("no user information", "http://proxy.example:3128", "http://proxy.example:3128"),
            ("user only", "http://alice@proxy.example:3128", "http://alice@proxy.example:3128"),
            ("user and password", "http://alice:s3cret@proxy.example:3128",
             "http://alice:*****@proxy.example:3128"),
            ("empty password", "http://alice:@proxy.example:3128",
             "http://alice:@proxy.example:3128"),
            ("raw '@' in the password", "http://alice:p@ss@proxy.example:3128",
             "http://alice:*****@proxy.example:3128"),
            ("'/' in the password ends the address", "http://alice:Pa/ss@proxy:3128",
             "http://alice:Pa/ss@proxy:3128"),
            ("'@' in the path only", "http://proxy.example:3128/a:b@c",
             "http://proxy.example:3128/a:b@c"),
            ("no scheme", "alice:s3cret@proxy.example:3128", "alice:*****@proxy.example:3128"),
            ("IPv6 host", "http://alice:s3cret@[2001:db8::1]:3128",
             "http://alice:*****@[2001:db8::1]:3128"),
            ("empty", "", ""),
        ]
        for name, value, want in cases:
            with self.subTest(name):
                self.assertEqual(hm.daemon_masked(value), want)

    def test_a_password_masked_by_the_daemon_is_not_compared(self):
        current = dict(SETTINGS, **{"https-proxy": "http://ops:*****@proxy.example:3128"})
        refused = hm.check_settings({"https-proxy": "http://ops:Comma,Pw42@proxy.example:3128"},
                                    current)
        self.assertEqual(len(refused), 1, refused)
        self.assertIn("password of https-proxy masked (*****), as it does to a user other than "
                      "root: a password cannot be compared without root", refused[0])
        for name, value in [
                ("another host", "http://ops:Comma,Pw42@other.example:3128"),
                ("no password", "http://proxy.example:3128"),
                ("the daemon does not mask it", "http://ops:Pa/ss@proxy.example:3128"),
                ("the same text", "http://ops:*****@proxy.example:3128")]:
            with self.subTest(name):
                self.assertEqual(hm.check_settings({"https-proxy": value}, current), [])



RECORDER = """#!%s
import json, os, sys
data = sys.stdin.buffer.read()
with open(os.environ["RECORD"], "w") as f:
    json.dump({"argv": sys.argv[1:], "stdin": data.decode("latin-1"),
               "lc_all": os.environ.get("LC_ALL")}, f)
sys.stdout.write("out \u00e9")
sys.stderr.write("err")
sys.exit(3)
"""

# Answers as the client would until the settings run with http-proxy, where it starts a child
# and both hang, as a client does whose daemon accepts and never answers.
HANGING = """#!/bin/sh
case "$*" in
  --version) echo "orvana-hotmend version v11.0.2" ;;
  "config --format json"|*check-interval=120*) cat "$SETTINGS" ;;
  *)
    sleep 600 &
    echo "$$ $!" > "$PIDS.part" && mv "$PIDS.part" "$PIDS"
    wait ;;
esac
"""


class RunTests(unittest.TestCase):
    """run_client and the modules' timeout through real processes."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="hotmend-run-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def script(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        return path

    def test_arguments_and_input_reach_the_client_as_given(self):
        record = os.path.join(self.tmp, "record")
        client = self.script("client", RECORDER % sys.executable)
        os.environ["RECORD"] = record
        self.addCleanup(os.environ.pop, "RECORD")
        argv = [client, "enable", "-", "$HOME~x", "~", "a b", ""]
        cases = [
            ("certificates, no line feed added", CHAIN.rstrip("\n"), CHAIN.rstrip("\n")),
            ("a token line", "Tok-en\n", "Tok-en\n"),
            ("no input: empty, not the module's own", None, ""),
        ]
        for name, data, stdin in cases:
            with self.subTest(name):
                got = hm.run_client(argv, data=data, environ_update={"LC_ALL": "C"})
                self.assertEqual(got, (3, "out \u00e9", "err"))
                with open(record) as f:
                    seen = json.load(f)
                self.assertEqual(seen, {"argv": argv[1:], "stdin": stdin, "lc_all": "C"})
                os.remove(record)
        with self.assertRaises(ValueError):
            hm.run_client([client, "config", "--", "log-level=in\0fo"])
        self.assertFalse(os.path.exists(record), "a NUL byte was run")

    def test_a_timeout_ends_the_client_and_what_it_started(self):
        settings = os.path.join(self.tmp, "settings.json")
        with open(settings, "w") as f:
            json.dump(SETTINGS, f)
        pids = os.path.join(self.tmp, "pids")
        client = self.script("client", HANGING)
        proxy = "http://ops:63@proxy.example:3128"
        with mock.patch.dict(os.environ, SETTINGS=settings, PIDS=pids):
            result, _ = run_main("hotmend_config", {
                "settings": {"check-interval": 120, "log-level": "info", "https-proxy": proxy,
                             "http-proxy": proxy},
                "executable": client, "timeout": 5}, real_client=True)
        self.assertTrue(os.path.exists(pids), "the client did not start within the timeout")
        with open(pids) as f:
            started = [int(p) for p in f.read().split()]
        for pid in started:
            self.addCleanup(kill_if_alive, pid)
        for pid in started:
            self.assertTrue(wait_until_gone(pid), "process %d lives on" % pid)
        self.assertTrue(result["failed"])
        self.assertIs(result["timed_out"], True)
        self.assertIs(result["changed"], True)
        self.assertEqual(result["sent"], ["settings check-interval, http-proxy, log-level"])
        self.assertEqual(result["msg"],
                         "the daemon did not answer within 5 seconds: orvana-hotmend config "
                         "--format json -- https-proxy=@stdin was ended (whether the daemon "
                         "acted on settings https-proxy is not known); sent by then: settings "
                         "check-interval, http-proxy, log-level")
        self.assertEqual(result["client"], {"path": client, "version": "v11.0.2"})
        self.assertNotIn("ops:63@", json.dumps(result))

    def test_client_path(self):
        cases = [
            ("a path", "/opt/bin/orvana-hotmend", False, None, "/opt/bin/orvana-hotmend"),
            ("a name", "orvana-hotmend", False, "/usr/bin/orvana-hotmend",
             "/usr/bin/orvana-hotmend"),
            ("a missing path in check mode", "/nonexistent/orvana-hotmend", True, None, None),
            ("a present path in check mode", "/bin/sh", True, None, "/bin/sh"),
            ("a missing name in check mode", "orvana-hotmend", True, None, None),
        ]
        for name, executable, check_mode, found, want in cases:
            with self.subTest(name):
                module = mock.Mock(params={"executable": executable}, check_mode=check_mode)
                module.get_bin_path.return_value = found
                self.assertEqual(hm.client_path(module), want)
                if "/" in executable:
                    module.get_bin_path.assert_not_called()
                else:
                    module.get_bin_path.assert_called_once_with(executable,
                                                                required=not check_mode)


def wait_until_gone(pid):
    """Whether the process ends (or is left a zombie, its parent gone) within a minute."""
    for _ in range(600):
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.1)
    return False


def kill_if_alive(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def new_module(name, args):
    """The named module's AnsibleModule, built in this process from module arguments as Ansible
    hands them over, with main() stopped right after the module object is made."""
    from ansible.module_utils import basic
    from ansible.module_utils.common.text.converters import to_bytes
    payload = to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": dict(args, _ansible_remote_tmp="/tmp",
                                                               _ansible_keep_remote_files=False)}))
    made = []

    class Made(Exception):
        pass

    mod = load_module(name)
    real = mod.HotmendModule

    def capture(*a, **kw):
        made.append(real(*a, **kw))
        raise Made()

    with mock.patch.object(basic, "_ANSIBLE_ARGS", payload), \
            mock.patch.object(mod, "HotmendModule", capture):
        try:
            mod.main()
        except Made:
            pass
    return made[0]


def load_module(name):
    return importlib.import_module("ansible_collections.orvana.hotmend.plugins.modules." + name)


class InvocationLogTests(unittest.TestCase):
    """What a module writes to the managed machine's log when it starts."""

    def logged(self, name, args):
        messages = []
        from ansible.module_utils import basic
        with mock.patch.object(basic.AnsibleModule, "log",
                               lambda self, msg, log_args=None: messages.append(msg)):
            new_module(name, args)
        return "\n".join(messages)

    def test_secrets_are_not_logged(self):
        cases = [
            ("a proxy password", "hotmend_config",
             {"settings": {"https-proxy": "http://ops:Pr0xy-Pass@proxy:3128",
                           "no-proxy": "ops:Other-Pass@x"}},
             ["Pr0xy-Pass", "Other-Pass"]),
            ("the token", "hotmend", {"state": "enabled", "token": "Tok-en.12345"},
             ["Tok-en.12345"]),
        ]
        for name, module, args, secrets in cases:
            with self.subTest(name):
                text = self.logged(module, args)
                self.assertIn("Invoked with", text)
                for secret in secrets:
                    self.assertNotIn(secret, text)

    def test_results_are_masked_only_where_secrets_stand(self):
        """The arguments shown are masked; a value that holds the same text as a secret is
        not: a password 63 leaves a patch version 63.1 as it is."""
        cases = [
            ("hotmend_config", {"settings": {"https-proxy": "http://ops:63@proxy:3128"}},
             {"settings": {"https-proxy": "http://ops:********@proxy:3128"},
              "executable": "orvana-hotmend", "timeout": 60}),
            ("hotmend", {"state": "enabled", "token": "63"},
             {"state": "enabled", "token": "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER", "force": False,
              "refresh": False, "executable": "orvana-hotmend", "timeout": 300}),
        ]
        for name, args, shown in cases:
            with self.subTest(name):
                module = new_module(name, args)
                out = io.StringIO()
                with mock.patch("sys.stdout", out), self.assertRaises(SystemExit):
                    module.exit_json(changed=False, patch_version="63.1", kernel="5.15.0-63")
                result = json.loads(out.getvalue())
                self.assertEqual(result["invocation"], {"module_args": shown})
                self.assertEqual((result["patch_version"], result["kernel"]), ("63.1", "5.15.0-63"))
                with mock.patch("sys.stdout", io.StringIO()) as out, \
                        self.assertRaises(SystemExit):
                    module.fail_json(msg="at 63.1")
                result = json.loads(out.getvalue())
                self.assertEqual(result["msg"], "at 63.1")
                self.assertEqual(result["invocation"], {"module_args": shown})


def run_main(name, args, answers=(), real_client=False, version="v11.0.2"):
    """What the named module prints, as JSON, when main() runs with these module arguments and
    the client's runs answer (rc, stdout, stderr) in turn (the first, --version, answered
    already); and the argument lists it ran, each with its standard input. real_client: the
    client given is run."""
    from ansible.module_utils import basic
    from ansible.module_utils.common.text.converters import to_bytes
    payload = to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": dict(args, _ansible_remote_tmp="/tmp",
                                                               _ansible_keep_remote_files=False)}))
    answers = [(0, "orvana-hotmend version %s\n" % version, "")] + list(answers)
    calls = []
    real = hm.run_client

    def run_client(argv, data=None, **kwargs):
        calls.append((argv, data))
        return real(argv, data=data, **kwargs) if real_client else answers.pop(0)

    out = io.StringIO()
    with mock.patch.object(basic, "_ANSIBLE_ARGS", payload), \
            mock.patch.object(hm, "run_client", run_client), \
            mock.patch.object(basic.AnsibleModule, "log", lambda *a, **kw: None), \
            mock.patch("sys.stdout", out), \
            contextlib.suppress(SystemExit):
        load_module(name).main()
    return json.loads(out.getvalue()), [(argv[1:], data) for argv, data in calls[1:]]


class ModuleRunTests(unittest.TestCase):
    """main() of each module with the client's answers made up."""

    PROXY = "http://ops:Comma,Pw42@proxy.example:3128"

    def assert_hidden(self, result, *secrets):
        text = json.dumps(result)
        for secret in secrets:
            self.assertNotIn(secret, text)

    def test_arguments_refused_show_no_password(self):
        cases = [
            ("a misspelt option", {"settings": {"https-proxy": self.PROXY}, "executabel": "x"},
             "module: executabel. Supported parameters include: executable, settings"),
            ("a list value", {"settings": {"https-proxy": [self.PROXY]}, "executable": "/x"},
             "the value of https-proxy must be a text, a number or a boolean, not list"),
            ("a mapping value", {"settings": {"https-proxy": {"a": "http://u:Map/Pw@h"}},
                                 "executable": "/x"},
             "must be a text, a number or a boolean, not dict"),
        ]
        for name, args, msg in cases:
            with self.subTest(name):
                result, calls = run_main("hotmend_config", args)
                self.assertTrue(result["failed"])
                self.assertIn(msg, result["msg"])
                self.assertIn("module_args", result["invocation"])
                self.assert_hidden(result, "Comma,Pw42", "Map/Pw")
                self.assertEqual(calls, [])

    def test_settings_sent_but_the_answer_unreadable_is_a_change(self):
        current = json.dumps(SETTINGS)
        result, calls = run_main("hotmend_config", {
            "settings": {"check-interval": 120, "https-proxy": self.PROXY},
            "executable": "/opt/orvana-hotmend"}, [(0, current, ""), (0, "not json", "")])
        self.assertEqual(len(calls), 2)
        self.assertTrue(result["failed"])
        self.assertIs(result["changed"], True)
        self.assertEqual(result["changed_settings"], ["check-interval", "https-proxy"])
        self.assertIn("the settings were sent, but the settings is not JSON", result["msg"])
        self.assert_hidden(result, "Comma,Pw42")

    def test_status_unreadable_after_enable_is_a_change(self):
        result, calls = run_main("hotmend", {
            "state": "enabled", "token": "Tok-en.123", "refresh": True,
            "executable": "/opt/orvana-hotmend"},
            [(0, WELCOME, ""), (0, "Machine enabled\n", ""), (0, "{broken", "")])
        self.assertEqual(calls[1], (["enable", "-"], "Tok-en.123\n"))
        self.assertTrue(result["failed"])
        self.assertIs(result["changed"], True)
        self.assertIn("the status record is not JSON", result["msg"])

    def test_nul_bytes_are_refused_before_sending(self):
        result, calls = run_main("hotmend", {"state": "enabled", "token": "Tok\0en",
                                             "executable": "/opt/orvana-hotmend"})
        self.assertEqual(calls, [])
        self.assertEqual(result["msg"], "the token holds a NUL byte, which cannot be sent; "
                                        "nothing was sent")
        self.assertFalse(result.get("changed"))
        result, calls = run_main("hotmend_config", {
            "settings": {"log-level": "in\0fo"}, "executable": "/opt/orvana-hotmend"},
            [(0, json.dumps(SETTINGS), "")])
        self.assertEqual(len(calls), 1)
        self.assertIn("the value of log-level holds a NUL byte, which cannot be sent; nothing "
                      "was sent", result["msg"])

    def test_refused_before_anything_is_sent(self):
        """What the module or the client would refuse fails the task with nothing run, in
        check mode and without a client too."""
        missing = "/nonexistent/orvana-hotmend"
        cases = [
            ("token with state disabled", "hotmend", {"state": "disabled", "token": "t"},
             "token only applies with state=enabled; nothing was sent"),
            ("force with state disabled", "hotmend", {"state": "disabled", "force": True},
             "force only applies with state=enabled; nothing was sent"),
            ("a token of two lines", "hotmend", {"state": "enabled", "token": "a\nb"},
             "the token holds a line feed or a carriage return; nothing was sent"),
            ("an empty token", "hotmend", {"state": "enabled", "token": ""},
             "the token is empty; nothing was sent"),
            ("a name of the wrong form, no client, check mode", "hotmend_config",
             {"settings": {"Log-Level": "info"}, "_ansible_check_mode": True},
             "the setting name Log-Level is not of the form the client takes"),
            ("a value without a name, no client, check mode", "hotmend_config",
             {"settings": {"": "info"}, "_ansible_check_mode": True},
             "a value without a setting name"),
            ("a NUL, no client, check mode", "hotmend_config",
             {"settings": {"log-level": "in\0fo"}, "_ansible_check_mode": True},
             "the value of log-level holds a NUL byte"),
        ]
        for name, module, args, msg in cases:
            with self.subTest(name):
                result, calls = run_main(module, dict(args, executable=missing))
                self.assertTrue(result["failed"])
                self.assertIn(msg, result["msg"])
                self.assertEqual(calls, [])

    def test_predicted_without_the_client_in_check_mode(self):
        missing = "/nonexistent/orvana-hotmend"
        result, calls = run_main("hotmend", {"state": "enabled", "token": "63", "refresh": True,
                                             "executable": missing, "_ansible_check_mode": True})
        self.assertEqual(calls, [])
        self.assertFalse(result.get("failed"))
        self.assertIs(result["changed"], True)
        self.assertIs(result["enabled"], True)
        self.assertIs(result["refresh"]["skipped"], True)
        self.assertEqual(result["client"], {"path": None, "version": None})
        self.assertIn("not installed", result["note"])
        result, calls = run_main("hotmend_config", {
            "settings": {"https-proxy": self.PROXY, "check-interval": 120},
            "executable": missing, "_ansible_check_mode": True})
        self.assertEqual(calls, [])
        self.assertIs(result["changed"], True)
        self.assertEqual(result["changed_settings"], ["check-interval", "https-proxy"])
        self.assertEqual(result["settings"], {"check-interval": "120", "https-proxy":
                                              "http://ops:********@proxy.example:3128"})

    def test_refresh_in_check_mode_is_skipped(self):
        result, calls = run_main("hotmend", {"refresh": True, "executable": "/bin/sh",
                                             "_ansible_check_mode": True},
                                 [(0, SHORT_HELP, "")])
        self.assertEqual(calls, [([], None)])
        self.assertIs(result["skipped"], True)
        self.assertIs(result["changed"], False)
        self.assertEqual(result["msg"], "refresh skipped in check mode: " +
                         hm.REFRESH_CHECK_MODE_NOTE)

    def test_a_client_too_old(self):
        for version in ["v10.9.9", "v11.0.1", "0.1.0"]:
            with self.subTest(version):
                result, calls = run_main("hotmend_info", {"executable": "/opt/orvana-hotmend"},
                                         version=version)
                self.assertEqual(calls, [])
                self.assertEqual(result["msg"], "orvana-hotmend %s at /opt/orvana-hotmend is older "
                                 "than v11.0.2, the oldest this collection works with; install a "
                                 "newer client" % version)

    def test_messages_of_a_failed_run_mask_the_secret_only(self):
        result, calls = run_main("hotmend", {"state": "enabled", "token": "63",
                                             "executable": "/opt/orvana-hotmend"},
                                 [(0, WELCOME, ""),
                                  (1, "", 'invalid token "63" (request /v1/enable?token=63, '
                                          'patch 63.1)\n')])
        self.assertEqual(calls[1], (["enable", "-"], "63\n"))
        self.assertEqual(result["msg"], 'invalid token "********" (request '
                                        '/v1/enable?token=********, patch ********.1)')
        self.assertEqual(result["sent"], [])
        self.assertIs(result["changed"], False)

    def test_settings_sent_in_part(self):
        current = json.dumps(SETTINGS)
        after_first = json.dumps(dict(SETTINGS, **{"check-interval": "120",
                                                   "http-proxy": self.PROXY}))
        result, calls = run_main("hotmend_config", {
            "settings": {"check-interval": 120, "http-proxy": self.PROXY,
                         "https-proxy": "http://u:63@h"},
            "executable": "/opt/orvana-hotmend"},
            [(0, current, ""), (0, after_first, ""),
             (1, "", 'invalid value "http://u:63@h" for https-proxy\n')])
        self.assertEqual(calls[1:], [
            (["config", "--format", "json", "--", "check-interval=120", "http-proxy=@stdin"],
             self.PROXY),
            (["config", "--format", "json", "--", "https-proxy=@stdin"], "http://u:63@h")])
        self.assertTrue(result["failed"])
        self.assertIs(result["changed"], True)
        self.assertEqual(result["sent_settings"], ["check-interval", "http-proxy"])
        self.assertEqual(result["unsent_settings"], ["https-proxy"])
        self.assertEqual(result["sent"], ["settings check-interval, http-proxy"])
        self.assertEqual(result["msg"], 'invalid value "http://u:********@h" for https-proxy')
        self.assert_hidden(result, "Comma,Pw42", "u:63@")

    def test_a_masked_password_fails_rather_than_changes(self):
        current = dict(SETTINGS, **{"https-proxy": "http://ops:*****@proxy.example:3128"})
        result, calls = run_main("hotmend_config", {
            "settings": {"https-proxy": self.PROXY}, "executable": "/bin/sh",
            "_ansible_check_mode": True}, [(0, json.dumps(current), "")])
        self.assertEqual(len(calls), 1)
        self.assertTrue(result["failed"])
        self.assertFalse(result.get("changed"))
        self.assertIn("a password cannot be compared without root", result["msg"])


def main():
    global COLLECTIONS_ROOT, hm
    parser = argparse.ArgumentParser()
    parser.add_argument("--collections", required=True,
                        help="the folder that holds ansible_collections/")
    args, rest = parser.parse_known_args()
    COLLECTIONS_ROOT = os.path.abspath(args.collections)
    sys.path.insert(0, COLLECTIONS_ROOT)
    hm = importlib.import_module("ansible_collections.orvana.hotmend.plugins.module_utils.hotmend")
    if rest and rest[0] == "--":
        rest = rest[1:]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
