#!/usr/bin/env python3
"""The collection's documentation, read by ansible-doc: every module's documented options agree
with the argument_spec it runs with, its examples are YAML that use only documented options, the
role's documented variables are its defaults, and the playbooks of the README's "Fleets" section
and the role's metrics step pass ansible-playbook --syntax-check.

  doc_test.py --collections DIR --ansible-bin DIR --readme FILE [-- unittest arguments]
"""

import sys

sys.dont_write_bytecode = True  # the checkout stays as it was

import argparse
import importlib
import json
import os
import re
import subprocess
import tempfile
import unittest
from unittest import mock

import yaml

ARGS = None
MODULES = ["hotmend", "hotmend_config", "hotmend_info"]
ROLE = "orvana.hotmend.client"


def ansible_env():
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=ARGS.collections, ANSIBLE_NOCOLOR="1",
               ANSIBLE_LOCAL_TEMP=tempfile.gettempdir())
    env.pop("ANSIBLE_CONFIG", None)
    return env


def tool(name, *args, cwd=None):
    proc = subprocess.run([os.path.join(ARGS.ansible_bin, name)] + list(args), cwd=cwd,
                          env=ansible_env(), capture_output=True, text=True, timeout=120)
    return proc


def doc_json(*args):
    proc = tool("ansible-doc", "--json", *args)
    if proc.returncode != 0:
        raise AssertionError("ansible-doc %s failed: %s" % (" ".join(args), proc.stderr))
    return json.loads(proc.stdout)


def argument_spec(name):
    """The keyword arguments the module hands AnsibleModule, caught before anything runs."""
    mod = importlib.import_module("ansible_collections.orvana.hotmend.plugins.modules." + name)
    caught = {}

    class Caught(Exception):
        pass

    def catch(*args, **kwargs):
        caught.update(kwargs)
        raise Caught()

    with mock.patch.object(mod, "HotmendModule", catch):
        try:
            mod.main()
        except Caught:
            pass
    return caught


class ModuleDocTests(unittest.TestCase):
    def test_every_module_is_listed(self):
        proc = tool("ansible-doc", "-l", "orvana.hotmend")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        listed = sorted(line.split()[0] for line in proc.stdout.splitlines() if line.strip())
        self.assertEqual(listed, ["orvana.hotmend." + m for m in MODULES])

    def test_documented_options_are_the_argument_spec(self):
        for name in MODULES:
            with self.subTest(name):
                doc = doc_json("orvana.hotmend." + name)["orvana.hotmend." + name]
                options = doc["doc"]["options"]
                module = argument_spec(name)
                self.assertTrue(module.get("supports_check_mode"), "check mode is not supported")
                arguments = module["argument_spec"]
                self.assertEqual(sorted(options), sorted(arguments))
                for option, want in arguments.items():
                    got = options[option]
                    self.assertEqual(got.get("type", "str"), want.get("type", "str"), option)
                    self.assertEqual(got.get("default"), want.get("default"), option)
                    self.assertEqual(got.get("choices"), want.get("choices"), option)
                    self.assertEqual(bool(got.get("required")), bool(want.get("required")), option)
                    self.assertTrue(got.get("description"), option)
                self.assertTrue(doc["return"], "no RETURN")
                # A refresh cannot be predicted, and says so.
                self.assertEqual(doc["doc"]["attributes"]["check_mode"]["support"],
                                 "partial" if name == "hotmend" else "full")

    def test_secrets_are_no_log(self):
        self.assertTrue(argument_spec("hotmend")["argument_spec"]["token"]["no_log"])
        doc = doc_json("orvana.hotmend.hotmend")["orvana.hotmend.hotmend"]
        # The documentation must tell how the token reaches the client.
        self.assertIn("standard input", " ".join(doc["doc"]["options"]["token"]["description"]))

    def test_examples_use_documented_options(self):
        for name in MODULES:
            with self.subTest(name):
                full = "orvana.hotmend." + name
                doc = doc_json(full)[full]
                tasks = yaml.load(doc["examples"], Loader=yaml.CSafeLoader)
                self.assertTrue(tasks)
                options = set(doc["doc"]["options"])
                used = [t for t in tasks if full in t]
                self.assertTrue(used, "no example uses the module")
                for task in used:
                    self.assertLessEqual(set(task[full] or {}), options, task)


class RoleDocTests(unittest.TestCase):
    def role_dir(self):
        return os.path.join(ARGS.collections, "ansible_collections", "orvana", "hotmend",
                            "roles", "client")

    def test_documented_variables_are_the_defaults(self):
        doc = doc_json("-t", "role", ROLE)[ROLE]["entry_points"]["main"]
        with open(os.path.join(self.role_dir(), "defaults", "main.yml")) as f:
            defaults = yaml.load(f, Loader=yaml.CSafeLoader)
        self.assertEqual(sorted(doc["options"]), sorted(defaults))
        for name, value in defaults.items():
            self.assertEqual(doc["options"][name].get("default"), value, name)
        self.assertIn("standard input", " ".join(doc["description"]))

    def syntax_check(self, text):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "play.yml")
            with open(path, "w") as f:
                f.write(text)
            inventory = os.path.join(tmp, "hosts")
            with open(inventory, "w") as f:
                f.write("web1 ansible_connection=local\n[all]\n")
            return tool("ansible-playbook", "--syntax-check", "-i", inventory, path, cwd=tmp)

    def test_the_metrics_step_passes_the_syntax_check(self):
        proc = self.syntax_check(
            "- hosts: all\n"
            "  roles:\n"
            "    - role: orvana.hotmend.client\n"
            "      hotmend_deb: /tmp/orvana-hotmend_11.0.2_amd64.deb\n"
            "      hotmend_token: t0ken\n"
            "      hotmend_settings: {check-interval: 120}\n"
            "      hotmend_metrics: true\n")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        # And a broken play does not, so that the check is known to look.
        proc = self.syntax_check("- hosts: all\n  roles:\n    - role: orvana.hotmend.nope\n")
        self.assertNotEqual(proc.returncode, 0)

    def test_readme_fleet_playbooks(self):
        with open(ARGS.readme) as f:
            readme = f.read()
        section = re.search(r"^## Fleets\n(.*?)(?=^## |\Z)", readme, re.S | re.M)
        self.assertIsNotNone(section, "README has no Fleets section")
        plays = re.findall(r"^```yaml\n(.*?)^```", section.group(1), re.S | re.M)
        self.assertGreaterEqual(len(plays), 2, "the Fleets section shows no playbooks")
        text = section.group(1)
        self.assertIn("orvana.hotmend.client", text)
        self.assertIn("hotmend_metrics: true", text)
        self.assertIn("orvana.hotmend.hotmend_info", text)
        for play in plays:
            with self.subTest(play.splitlines()[1] if len(play.splitlines()) > 1 else play):
                proc = self.syntax_check(play)
                self.assertEqual(proc.returncode, 0, play + proc.stdout + proc.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--collections", required=True)
    parser.add_argument("--ansible-bin", required=True)
    parser.add_argument("--readme", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.collections = os.path.abspath(ARGS.collections)
    sys.path.insert(0, ARGS.collections)
    if rest and rest[0] == "--":
        rest = rest[1:]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
