# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
"""What the orvana.hotmend modules share: running the installed client, reading its answers,
the settings diff and the masking of secrets. Everything but run_client works without a daemon
and is tested on its own."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re

from urllib.parse import unquote

from ansible.module_utils.common.validation import check_type_dict

WELCOME_FIRST_LINE = "Welcome to Orvana Hotmend!"
VERSION_PREFIX = "orvana-hotmend version "
# The same mask Ansible prints for values it hides.
MASK = "********"
CA_CERTS = "ca-certs"

RESTART_REQUIRED = "required"
RESTART_RECOMMENDED = "recommended"
RESTART_NONE = "none"

REFRESH_CHECK_MODE_NOTE = (
    "a refresh cannot be predicted: the daemon decides what to apply only when asked; "
    "nothing was sent in check mode"
)


class ClientAnswerError(ValueError):
    """The client answered with something this collection cannot read."""


def client_path(module):
    """The client to run: a path as given, or a name found in PATH, failing the task with
    Ansible's own message when it is not there."""
    executable = module.params["executable"]
    if "/" in executable:
        return executable
    return module.get_bin_path(executable, required=True)


# The argument every module takes (documented in the collection's client fragment).
CLIENT_OPTIONS = dict(executable=dict(type="path", default="orvana-hotmend"))


def client_argv(executable, *args):
    return [executable] + list(args)


def run_client(module, argv, data=None):
    """Runs the client with an argument list, never through a shell. Values reach it as given:
    Ansible's expansion of ~ and $VARS in arguments is off, so that a token or a proxy address
    holding "$" is not rewritten on the way."""
    for arg in argv:
        if "\0" in arg:
            # An argument cannot hold one; refuse it rather than let run_command raise.
            module.fail_json(msg="an argument for orvana-hotmend holds a NUL byte; nothing "
                                 "was run")
    kwargs = dict(expand_user_and_vars=False, errors="surrogate_or_replace")
    if data is not None:
        # binary_data keeps run_command from appending a line feed to the certificates.
        kwargs.update(data=data, binary_data=True)
    return module.run_command(argv, **kwargs)


def client_failure(rc, stdout, stderr):
    """The arguments of fail_json for a failed client run: its message and exit status as they
    are. A daemon that refuses with an empty body leaves no message; say so rather than fail
    with an empty one."""
    msg = stderr.strip()
    if not msg:
        msg = "orvana-hotmend failed with exit status %d and no message" % rc
    return dict(msg=msg, rc=rc, stdout=stdout, stderr=stderr)


def parse_enabled(stdout):
    """Whether the machine is enabled, from what the client prints with no arguments: the
    welcome text when it is not, the short help when it is."""
    first = stdout.split("\n", 1)[0].strip()
    if first == WELCOME_FIRST_LINE:
        return False
    if first.startswith("orvana-hotmend") and "\nUSAGE:\n" in stdout:
        return True
    raise ClientAnswerError(
        "orvana-hotmend printed neither its welcome text nor its short help: %r" % stdout[:200])


def parse_version(stdout):
    line = stdout.strip()
    if not line.startswith(VERSION_PREFIX) or len(line) == len(VERSION_PREFIX) or "\n" in line:
        raise ClientAnswerError("unexpected answer to orvana-hotmend --version: %r" % line[:200])
    return line[len(VERSION_PREFIX):]


def parse_json_object(text, what):
    try:
        value = json.loads(text)
    except ValueError as e:
        raise ClientAnswerError("%s is not JSON: %s" % (what, e))
    if not isinstance(value, dict):
        raise ClientAnswerError("%s is not a JSON object" % what)
    return value


def parse_status(text):
    return parse_json_object(text, "the status record")


def parse_settings(text):
    settings = parse_json_object(text, "the settings")
    for name, value in settings.items():
        if not isinstance(value, str):
            raise ClientAnswerError("the setting %s is not a text: %r" % (name, value))
    return settings


def _text(value):
    return value if isinstance(value, str) else ""


def running_kernel(status):
    """The entry of the running kernel; the first entry, which the client's reports describe,
    when none is marked running; None when the record has no kernel."""
    kernels = status.get("Status")
    if not isinstance(kernels, list):
        return None
    entries = [k for k in kernels if isinstance(k, dict)]
    for entry in entries:
        if entry.get("Running") is True:
            return entry
    return entries[0] if entries else None


def kernel_summary(status):
    """The running kernel in a few fields, or None when the record holds no kernel."""
    entry = running_kernel(status)
    if entry is None:
        return None
    patch = entry.get("Hotmend")
    if not isinstance(patch, dict):
        patch = {}
    fixes = patch.get("Fixes")
    fixes = [f for f in fixes if isinstance(f, dict)] if isinstance(fixes, list) else []
    patched = sum(1 for f in fixes if f.get("Patched") is True)
    return dict(
        name=_text(entry.get("Kernel")),
        running=entry.get("Running") is True,
        patch_state=_text(patch.get("State")),
        patch_version=_text(patch.get("Version")),
        check_state=_text(patch.get("CheckState")),
        support=_text(entry.get("Supported")),
        coverage_end=_text(entry.get("UpgradeRequiredDate")),
        last_check=_text(status.get("Last-Check")),
        fixes=len(fixes),
        fixes_patched=patched,
        fixes_unpatched=len(fixes) - patched,
    )


def patch_position(status):
    """What a refresh can move: the running kernel's patch state and patch version."""
    summary = kernel_summary(status) or {}
    return dict(patch_state=summary.get("patch_state"), patch_version=summary.get("patch_version"))


def restart_need(rc, stdout, stderr):
    """(need, message) from kernel-upgrade-required. Exit status 1 is shared by the
    recommendation, which writes a line to standard output, and every failure, which writes
    nothing there; a failure gives the need None and the client's message."""
    if rc == 0:
        return RESTART_REQUIRED, stdout.strip()
    if rc == 1 and stdout.strip():
        return RESTART_RECOMMENDED, stdout.strip()
    if rc == 2 and not stderr.strip():
        # The client's own start-up failure exits 2 as well, with a message.
        return RESTART_NONE, ""
    return None, stderr.strip() or "kernel-upgrade-required failed with exit status %d" % rc


# Settings.

def normalize_value(name, value):
    """The text the daemon is sent for a value from a playbook. YAML's true arrives as Python's
    True, whose text the daemon refuses; None (a key with nothing after it) is the empty value,
    which asks the daemon for its default."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return str(value)
    if isinstance(value, str):
        return value
    raise ValueError("the value of %s must be a text, a number or a boolean, not %s"
                     % (name or "(no name)", type(value).__name__))


def check_settings(desired, current):
    """The reasons to refuse a settings mapping before anything is sent: what the client would
    only warn about and skip, and what would make it do something else than set the value."""
    errors = []
    known = sorted(current)
    for name in sorted(desired, key=str):
        value = desired[name]
        if not isinstance(name, str) or name == "":
            errors.append("a value without a setting name")
            continue
        if name not in current:
            errors.append("unknown setting %s; the daemon's settings are: %s"
                          % (name, ", ".join(known)))
            continue
        if "\0" in value:
            errors.append("the value of %s holds a NUL byte, which cannot be sent" % name)
            continue
        if name == CA_CERTS:
            continue
        if "\n" in value:
            errors.append("the value of %s holds a line feed; only %s may span lines"
                          % (name, CA_CERTS))
        elif CA_CERTS + "=" in value:
            # The client takes any argument holding "ca-certs=" as the certificates.
            errors.append("the value of %s holds %s=, which the client would take as the "
                          "certificates" % (name, CA_CERTS))
        elif value == "@stdin":
            errors.append("the value of %s is @stdin, which the client would read from its "
                          "standard input" % name)
    for name in masked_by_daemon(current, desired):
        errors.append("the daemon shows the password of %s masked (%s), as it does to a user "
                      "other than root: a password cannot be compared without root; run the "
                      "task as root (become: true)" % (name, DAEMON_MASK))
    return errors


def settings_changes(current, desired):
    """The desired settings whose values differ from the current ones."""
    return dict((name, value) for name, value in desired.items() if current.get(name) != value)


def config_command(executable, changes):
    """(argv, stdin data) of the one config command that sends the changes. The certificates
    travel through standard input so that they never stand on a command line; "--" ends the
    flags, so that no argument is read as one."""
    argv = client_argv(executable, "config", "--format", "json", "--")
    data = None
    for name in sorted(changes):
        value = changes[name]
        if name == CA_CERTS and value != "":
            argv.append(CA_CERTS + "=@stdin")
            data = value
        else:
            argv.append("%s=%s" % (name, value))
    return argv, data


_SCHEME = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*://")


def _password_span(value):
    """(start, end) of the password in a value read as one address, user:password@host with or
    without a scheme, or None. The daemon reads a proxy setting as one address; a password may
    hold anything, "," "/" "?" "#" and "@" included, so the span is drawn wide: from the first
    ":" after the scheme to the last "@" of the value."""
    scheme = _SCHEME.match(value)
    return _user_password(value, scheme.end() if scheme else 0, len(value))


def _user_password(value, start, end):
    """(start, end) of the password in the user information that ends at the last "@" of
    value[start:end], or None when there is none (no "@", no ":" before it, an empty one)."""
    at = value.rfind("@", start, end)
    if at < 0:
        return None
    colon = value.find(":", start, at)
    if colon < 0 or colon + 1 == at:
        return None
    return colon + 1, at


def passwords_in(value):
    """The password in a setting's value, as written and percent-decoded, read both wide and
    as the daemon reads it, where the two differ. The daemon shows a user other than root a
    proxy's password as asterisks: a mask already, not a secret, and hiding it would make
    Ansible rewrite every mask that contains it."""
    found = set()
    for span in (_password_span(value), _daemon_password_span(value)):
        if span is None:
            continue
        password = value[span[0]:span[1]]
        if password.strip("*") == "":
            continue
        found.add(password)
        found.add(unquote(password))
    return found


def mask_value(value):
    span = _password_span(value)
    if span is None:
        return value
    return value[:span[0]] + MASK + value[span[1]:]


def mask_settings(settings):
    # The certificates are public, and their text may hold ":" and "@" that are no password.
    return dict((name, mask_value(value) if isinstance(value, str) and name != CA_CERTS
                 else value)
                for name, value in settings.items())


def settings_secrets(*mappings):
    """The passwords found in the values of any number of settings mappings."""
    found = set()
    for mapping in mappings:
        for name, value in (mapping or {}).items():
            if isinstance(value, str) and name != CA_CERTS:
                found |= passwords_in(value)
    found.discard("")
    return found


def raw_settings_secrets(settings):
    """The passwords in the settings as the module's arguments first hold them, before Ansible
    checks them: a value may still be a list or a mapping (which the module refuses, and whose
    refusal shows the arguments), or the whole option a text of name=value pairs."""
    found = set()

    def walk(value):
        if isinstance(value, str):
            found.update(passwords_in(value))
        elif isinstance(value, dict):
            for item in value.values():
                walk(item)
        elif isinstance(value, (list, tuple)):
            for item in value:
                walk(item)

    if isinstance(settings, str):
        try:
            settings = check_type_dict(settings)
        except (TypeError, ValueError):
            walk(settings)
            settings = {}
    if isinstance(settings, dict):
        for name, value in settings.items():
            if not (name == CA_CERTS and isinstance(value, str)):
                walk(value)
    else:
        walk(settings)
    found.discard("")
    return found


# The daemon's own mask of a proxy password, shown to a user other than root.
DAEMON_MASK = "*****"


def _daemon_password_span(value):
    """(start, end) of the password as the daemon reads an address, or None: up to the first
    "/", "?" or "#" after the scheme, the last "@" before that ending the user information."""
    sep = value.find("://")
    start = 0 if sep < 0 else sep + 3
    end = len(value)
    for stop in "/?#":
        i = value.find(stop, start)
        if i >= 0:
            end = min(end, i)
    return _user_password(value, start, end)


def daemon_masked(value):
    """The value as the daemon shows it to a user other than root: its password, if any, as
    DAEMON_MASK."""
    span = _daemon_password_span(value)
    if span is None:
        return value
    return value[:span[0]] + DAEMON_MASK + value[span[1]:]


def masked_by_daemon(current, desired):
    """The names whose current value is the daemon's mask of the desired one: the password is
    hidden from this user, so whether it differs cannot be told."""
    return sorted(name for name, value in desired.items()
                  if isinstance(current.get(name), str) and current[name] != value
                  and daemon_masked(value) == current[name])


def hide(module, secrets):
    """Makes Ansible mask these texts wherever it prints the module's results and arguments."""
    module.no_log_values.update(s for s in secrets if s)


def settings_text(settings):
    """The settings as lines for a diff, one setting a line in name order; a value that spans
    lines as an indented block."""
    lines = []
    for name in sorted(settings):
        value = settings[name]
        if "\n" in value:
            lines.append("%s: |" % name)
            body = value[:-1] if value.endswith("\n") else value
            lines.extend(("  " + line) if line else "" for line in body.split("\n"))
            if not value.endswith("\n"):
                lines.append("  (no line feed at the end)")
        else:
            lines.append("%s: %s" % (name, value))
    return "\n".join(lines) + "\n"
