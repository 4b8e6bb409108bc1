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
        for value in [[1], {"a": 1}]:
            with self.subTest(repr(value)):
                with self.assertRaises(ValueError):
                    hm.normalize_value("x", value)

    def test_refused_before_sending(self):
        cases = [
            ("unknown name", {"no-such": "1"}, ["unknown setting no-such"]),
            ("no name", {"": "1"}, ["a value without a setting name"]),
            ("line feed outside ca-certs", {"http-proxy": "http://a\nb"}, ["holds a line feed"]),
            ("holds ca-certs=", {"remote-server": "https://x/ca-certs=y"}, ["holds ca-certs="]),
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
                              ("empty values", {"cutoff-date": "", "ca-certs": ""})]:
            with self.subTest(name):
                self.assertEqual(hm.check_settings(desired, SETTINGS), [])

    def test_changes(self):
        desired = {"check-interval": "60", "log-level": "info", "ca-certs": CHAIN,
                   "patch-delay": ""}
        self.assertEqual(hm.settings_changes(SETTINGS, desired),
                         {"log-level": "info", "ca-certs": CHAIN, "patch-delay": ""})
        self.assertEqual(hm.settings_changes(SETTINGS, {"check-interval": "60"}), {})

    def test_config_command(self):
        argv, data = hm.config_command("/usr/bin/orvana-hotmend", {
            "log-level": "info", "ca-certs": CHAIN, "check-interval": "120", "no-proxy": ""})
        self.assertEqual(argv, ["/usr/bin/orvana-hotmend", "config", "--format", "json", "--",
                                "ca-certs=@stdin", "check-interval=120", "log-level=info",
                                "no-proxy="])
        self.assertEqual(data, CHAIN)
        argv, data = hm.config_command("c", {"ca-certs": ""})
        self.assertEqual((argv[-1], data), ("ca-certs=", None))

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

    def test_settings_secrets_and_masking(self):
        before = dict(SETTINGS, **{"http-proxy": "http://u:old@h"})
        after = dict(SETTINGS, **{"https-proxy": "https://u:new@h"})
        self.assertEqual(hm.settings_secrets(before, after, None), {"old", "new"})
        self.assertEqual(hm.mask_settings(after)["https-proxy"], "https://u:%s@h" % hm.MASK)
        self.assertEqual(hm.mask_settings(after)["check-interval"], "60")
        # Certificates are public; a comment in a bundle is not a password.
        chain = "Subject: CN=x, emailAddress=ops@example\n" + CHAIN
        self.assertEqual(hm.settings_secrets({"ca-certs": chain}), set())
        self.assertEqual(hm.mask_settings({"ca-certs": chain}), {"ca-certs": chain})

    def test_arguments_as_given(self):
        cases = [
            ("texts", {"https-proxy": "http://u:Comma,Pw42@h", "no-proxy": "x"},
             {"Comma,Pw42"}),
            ("a list", {"https-proxy": ["http://u:In-A-List@h"]}, {"In-A-List"}),
            ("a mapping in a list", {"http-proxy": [{"a": "http://u:Deep/Pw@h"}]}, {"Deep/Pw"}),
            ("name=value text", "https-proxy=http://u:Pw42@h check-interval=60", {"Pw42"}),
            ("numbers and booleans", {"check-interval": 60, "tls-patch-download": True}, set()),
            ("certificates", {"ca-certs": "Subject: a@b\n" + CHAIN}, set()),
            ("none", None, set()),
        ]
        for name, settings, want in cases:
            with self.subTest(name):
                self.assertEqual(hm.raw_settings_secrets(settings), want)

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

    def test_hide_adds_to_no_log_values(self):
        module = mock.Mock(no_log_values=set())
        hm.hide(module, {"s3cret", ""})
        self.assertEqual(module.no_log_values, {"s3cret"})


class RunTests(unittest.TestCase):
    def test_arguments_are_passed_as_given(self):
        module = mock.Mock()
        module.run_command.return_value = (0, "", "")
        hm.run_client(module, ["c", "enable", "--", "$HOME~x"])
        args, kwargs = module.run_command.call_args
        self.assertEqual(args, (["c", "enable", "--", "$HOME~x"],))
        self.assertIs(kwargs["expand_user_and_vars"], False)
        self.assertNotIn("data", kwargs)
        hm.run_client(module, ["c"], data=CHAIN)
        kwargs = module.run_command.call_args[1]
        self.assertEqual((kwargs["data"], kwargs["binary_data"]), (CHAIN, True))

    def test_a_nul_byte_is_not_run(self):
        module = mock.Mock()
        module.fail_json.side_effect = SystemExit(1)
        with self.assertRaises(SystemExit):
            hm.run_client(module, ["c", "config", "--", "log-level=in\0fo"])
        module.run_command.assert_not_called()
        self.assertIn("NUL byte", module.fail_json.call_args[1]["msg"])

    def test_client_path(self):
        module = mock.Mock(params={"executable": "/opt/bin/orvana-hotmend"})
        self.assertEqual(hm.client_path(module), "/opt/bin/orvana-hotmend")
        module.get_bin_path.assert_not_called()
        module = mock.Mock(params={"executable": "orvana-hotmend"})
        module.get_bin_path.return_value = "/usr/bin/orvana-hotmend"
        self.assertEqual(hm.client_path(module), "/usr/bin/orvana-hotmend")
        module.get_bin_path.assert_called_once_with("orvana-hotmend", required=True)

    def test_run_command_keeps_the_certificates_and_the_dollar(self):
        # Through Ansible's own run_command, with cat and echo as the client.
        module = new_module("hotmend_config", {"settings": {}})
        rc, out, _ = hm.run_client(module, ["cat"], data=CHAIN)
        self.assertEqual((rc, out), (0, CHAIN))
        rc, out, _ = hm.run_client(module, ["echo", "$HOME", "~"])
        self.assertEqual(out, "$HOME ~\n")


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
    real = mod.SettingsModule if hasattr(mod, "SettingsModule") else basic.AnsibleModule

    def capture(*a, **kw):
        made.append(real(*a, **kw))
        raise Made()

    with mock.patch.object(basic, "_ANSIBLE_ARGS", payload):
        if real is not basic.AnsibleModule:
            with mock.patch.object(mod, "SettingsModule", capture):
                try:
                    mod.main()
                except Made:
                    pass
        else:
            with mock.patch.object(mod, "AnsibleModule", capture):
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

    def test_module_arguments_in_the_result_are_masked(self):
        module = new_module("hotmend_config", {"settings": {
            "https-proxy": "http://ops:Pr0xy-Pass@proxy:3128"}})
        out = io.StringIO()
        with mock.patch("sys.stdout", out), self.assertRaises(SystemExit):
            module.exit_json(changed=False, echoed="http://ops:Pr0xy-Pass@proxy:3128")
        self.assertNotIn("Pr0xy-Pass", out.getvalue())
        self.assertIn("module_args", out.getvalue())


def run_main(name, args, answers=()):
    """What the named module prints, as JSON, when main() runs with these module arguments and
    the client's runs answer (rc, stdout, stderr) in turn; and the argument lists it ran."""
    from ansible.module_utils import basic
    from ansible.module_utils.common.text.converters import to_bytes
    payload = to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": dict(args, _ansible_remote_tmp="/tmp",
                                                               _ansible_keep_remote_files=False)}))
    answers = list(answers)
    calls = []

    def run_command(self, argv, **kwargs):
        calls.append(argv)
        return answers.pop(0)

    out = io.StringIO()
    with mock.patch.object(basic, "_ANSIBLE_ARGS", payload), \
            mock.patch.object(basic.AnsibleModule, "run_command", run_command), \
            mock.patch.object(basic.AnsibleModule, "log", lambda *a, **kw: None), \
            mock.patch("sys.stdout", out), \
            contextlib.suppress(SystemExit):
        load_module(name).main()
    return json.loads(out.getvalue()), calls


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
        self.assertEqual(calls[1], ["/opt/orvana-hotmend", "enable", "--", "Tok-en.123"])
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

    def test_a_masked_password_fails_rather_than_changes(self):
        current = dict(SETTINGS, **{"https-proxy": "http://ops:*****@proxy.example:3128"})
        result, calls = run_main("hotmend_config", {
            "settings": {"https-proxy": self.PROXY}, "executable": "/opt/orvana-hotmend",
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
