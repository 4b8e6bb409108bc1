# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
"""What the orvana.hotmend modules share: running the installed client, reading its answers,
the settings diff and the masking of secrets. Everything but run_client works without a daemon
and is tested on its own."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import signal
import subprocess
import time

from urllib.parse import quote, unquote

from ansible.module_utils.common.text.converters import to_bytes, to_text

WELCOME_FIRST_LINE = "Welcome to Orvana Hotmend!"
VERSION_PREFIX = "orvana-hotmend version "
# The same mask Ansible prints for values it hides.
MASK = "********"
CA_CERTS = "ca-certs"
NO_PROXY = "no-proxy"
# The form of a setting name the client takes; any other it skips with a warning.
NAME_FORM = re.compile(r"^[a-z](?:[-a-z]*[a-z])?$")

RESTART_REQUIRED = "required"
RESTART_RECOMMENDED = "recommended"
RESTART_NONE = "none"

REFRESH_CHECK_MODE_NOTE = (
    "a refresh cannot be predicted: the daemon decides what to apply only when asked; "
    "nothing was sent in check mode"
)
NOT_INSTALLED_NOTE = (
    "orvana-hotmend is not installed: predicted as for a client just installed, whose machine "
    "is not enabled and whose daemon holds its defaults"
)
# The oldest client the modules work with: it reads the token of "enable -" from standard input
# and anchors "ca-certs=" at the start of an argument.
MIN_CLIENT_VERSION = (11, 0, 2)
# What Ansible shows for an option declared no_log.
NO_LOG_TEXT = "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER"
# What the client's "enable -" takes.
TOKEN_LIMIT = 4096


class ClientAnswerError(ValueError):
    """The client answered with something this collection cannot read."""


class ClientTimeout(Exception):
    """The client ran past the task's timeout and was ended with everything it started."""


def client_path(module):
    """The client to run: a path as given, or a name found in PATH; None when it is not there and
    the task runs in check mode, where the modules predict as for a client about to be
    installed. Outside check mode a missing client fails the task with Ansible's own message."""
    executable = module.params["executable"]
    if "/" in executable:
        if module.check_mode and not os.path.exists(executable):
            return None
        return executable
    return module.get_bin_path(executable, required=not module.check_mode)


# The arguments every module takes (documented in the collection's client fragment); timeout's
# default is each module's own.
def client_options(timeout):
    return dict(executable=dict(type="path", default="orvana-hotmend"),
                timeout=dict(type="int", default=timeout))


def client_argv(executable, *args):
    return [executable] + list(args)


def _end_group(proc):
    """Kills the client and whatever it started (they share its process group) and reaps it."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass  # ended already
    proc.wait()
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        if stream is not None:
            stream.close()


def run_client(argv, data=None, timeout=None, environ_update=None):
    """(exit status, stdout, stderr) of the client run with an argument list, never through a
    shell, values as given (no ~ or $VARS expansion). data, when given, is its standard input,
    byte for byte; else standard input is empty. Past timeout seconds (None: no bound) the
    client and every process in its process group are killed and ClientTimeout raised."""
    for arg in argv:
        if "\0" in arg:
            raise ValueError("an argument for orvana-hotmend holds a NUL byte; nothing was run")
    env = dict(os.environ)
    env.update(environ_update or {})
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE if data is not None else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            close_fds=True, start_new_session=True)
    try:
        out, err = proc.communicate(None if data is None else to_bytes(data, errors="surrogate_or_strict"),
                                    timeout=timeout)
    except subprocess.TimeoutExpired:
        _end_group(proc)
        raise ClientTimeout()
    except BaseException:
        _end_group(proc)
        raise
    return (proc.returncode, to_text(out, errors="surrogate_or_replace"),
            to_text(err, errors="surrogate_or_replace"))


def parse_client_version(text):
    """(major, minor, patch) of a version text such as v11.0.2, or None for a development build
    ("devel"), which counts as new enough. Raises ClientAnswerError for any other text."""
    if text == "devel":
        return None
    m = re.match(r"^v?(\d+)\.(\d+)\.(\d+)", text)
    if not m:
        raise ClientAnswerError("cannot tell the version of orvana-hotmend from %r" % text[:100])
    return tuple(int(g) for g in m.groups())


def version_text(version):
    return "v%d.%d.%d" % version


class Client:
    """The client as one task runs it: its path and version, one deadline for all its runs,
    what was sent to the daemon so far, and the secrets to mask in what a run printed."""

    def __init__(self, module):
        self.module = module
        self.timeout = module.params["timeout"]
        self.deadline = time.monotonic() + self.timeout if self.timeout and self.timeout > 0 else None
        self.path = client_path(module)
        self.version = None
        self.sent = []

    def info(self):
        return dict(path=self.path, version=self.version)

    def fail(self, **kwargs):
        kwargs.setdefault("client", self.info())
        kwargs.setdefault("sent", list(self.sent))
        self.module.fail_json(**kwargs)

    def run(self, args, data=None, sends=None, secrets=()):
        """(rc, stdout, stderr) of the client with args; stdout and stderr with each secret
        (value, masked) masked where it stands. sends: what the run asks the daemon to do, kept
        for the result and the timeout's message once it succeeded."""
        remaining = None
        if self.deadline is not None:
            remaining = max(self.deadline - time.monotonic(), 0.001)
        try:
            rc, out, err = run_client(client_argv(self.path, *args), data=data, timeout=remaining,
                                      environ_update=self.module.run_command_environ_update)
        except ValueError as e:
            self.fail(msg=str(e), changed=bool(self.sent), sent=list(self.sent))
        except ClientTimeout:
            # The arguments hold no secret: those go through standard input.
            msg = ("the daemon did not answer within %d seconds: %s was ended"
                   % (self.timeout, " ".join(["orvana-hotmend"] + list(args))))
            if sends:
                msg += " (whether the daemon acted on %s is not known)" % sends
            msg += "; sent by then: %s" % ("; ".join(self.sent) if self.sent else "nothing")
            self.fail(msg=msg, changed=bool(self.sent), sent=list(self.sent), timed_out=True)
        out, err = mask_texts(out, secrets), mask_texts(err, secrets)
        if rc == 0 and sends:
            self.sent.append(sends)
        return rc, out, err

    def check_version(self):
        """Reads the client's version once and fails the task, with a plain message, when it is
        older than the collection needs."""
        rc, out, err = self.run(["--version"])
        if rc != 0:
            self.fail(**client_failure(rc, out, err))
        try:
            self.version = parse_version(out)
            number = parse_client_version(self.version)
        except ClientAnswerError as e:
            self.fail(msg=str(e))
        if number is not None and number < MIN_CLIENT_VERSION:
            self.fail(msg="orvana-hotmend %s at %s is older than %s, the oldest this collection "
                          "works with; install a newer client" % (self.version, self.path,
                                                                  version_text(MIN_CLIENT_VERSION)))


def _token_pattern(text):
    # Only where the text stands on its own: a short secret must not mask the same digits or
    # letters inside another word, a path or a version.
    return re.compile(r"(?<![A-Za-z0-9])" + re.escape(text) + r"(?![A-Za-z0-9])")


def mask_texts(text, secrets):
    """text with every secret masked where it stands. secrets: (value, masked) pairs; each value
    is looked for as written, percent-encoded and as the client quotes it."""
    for value, masked in secrets:
        if not value:
            continue
        forms = {value: masked, quote(value, safe=""): masked,
                 json.dumps(value)[1:-1]: json.dumps(masked)[1:-1]}
        for form, mask in sorted(forms.items(), key=lambda item: -len(item[0])):
            if form:
                text = _token_pattern(form).sub(lambda m, mask=mask: mask, text)
    return text


def check_token(token):
    """Why the client's "enable -" would refuse the token, or None: it takes one line of at
    most TOKEN_LIMIT bytes of UTF-8, not empty."""
    if token == "":
        return "the token is empty"
    if "\0" in token:
        return "the token holds a NUL byte, which cannot be sent"
    if "\n" in token or "\r" in token:
        return "the token holds a line feed or a carriage return"
    try:
        size = len(token.encode("utf-8"))
    except UnicodeEncodeError:
        return "the token is not valid UTF-8"
    if size > TOKEN_LIMIT:
        return "the token is longer than %d bytes" % TOKEN_LIMIT
    return None


class MaskingMixin:
    """Makes an AnsibleModule mask secrets where they stand, and only there. Ansible's own
    masking replaces a no_log value's text wherever it occurs in a result, so that a password
    "63" would turn a patch version "63.1" into "********.1"; here the token and the passwords
    in the settings are masked in the arguments as they are shown and logged, and the modules
    mask what the client printed themselves."""

    def _log_invocation(self):
        args = masked_arguments(self.params, no_log_text="NOT_LOGGING_PARAMETER")
        text = " ".join("%s=%s" % (name, value) for name, value in args.items())
        self.log("Invoked with " + text if text else "Invoked", log_args=args)

    def _return_formatted(self, kwargs):
        # Before validation the arguments are still as given; after it, as checked.
        kwargs["invocation"] = dict(module_args=masked_arguments(self.params))
        self.no_log_values = set()
        super()._return_formatted(kwargs)


def masked_arguments(params, no_log_text=NO_LOG_TEXT):
    out = {}
    for name, value in (params or {}).items():
        if name == "token" and value is not None:
            out[name] = no_log_text
        elif name == "settings":
            out[name] = mask_raw_settings(value)
        else:
            out[name] = value
    return out


def mask_raw_settings(settings):
    """The settings option with every password masked where it stands, in whatever shape it
    arrived: a mapping, values that are lists or mappings, or a text of name=value pairs."""
    def walk(value):
        if isinstance(value, str):
            return mask_value(value)
        if isinstance(value, dict):
            return dict((k, walk(v)) for k, v in value.items())
        if isinstance(value, (list, tuple)):
            return [walk(v) for v in value]
        return value

    if isinstance(settings, dict):
        return dict((name, value if name == CA_CERTS and isinstance(value, str) else walk(value))
                    for name, value in settings.items())
    return walk(settings)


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
    which asks the daemon for its default; no-proxy, a list of hosts, may be given as a list."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return str(value)
    if isinstance(value, str):
        return value
    if name == NO_PROXY and isinstance(value, (list, tuple)):
        items = [normalize_value(name, item) if not isinstance(item, (list, tuple, dict)) else None
                 for item in value]
        if all(isinstance(item, str) for item in items):
            return ",".join(items)
    raise ValueError("the value of %s must be a text, a number or a boolean%s, not %s"
                     % (name or "(no name)", " or a list of them" if name == NO_PROXY else "",
                        type(value).__name__))


def check_settings(desired, current=None):
    """The reasons to refuse a settings mapping before anything is sent: what the client would
    refuse, or only warn about and skip, and what would make it do something else than set the
    value. current: the daemon's settings, whose names are the ones it holds; None when they
    cannot be read (a client not installed yet in check mode), and names are then not checked."""
    errors = []
    known = sorted(current or ())
    for name in sorted(desired, key=str):
        value = desired[name]
        if not isinstance(name, str) or name == "":
            errors.append("a value without a setting name")
            continue
        if not NAME_FORM.match(name):
            errors.append("the setting name %s is not of the form the client takes (lower-case "
                          "letters and hyphens, a letter first and last)" % name)
            continue
        if current is not None and name not in current:
            errors.append("unknown setting %s; the daemon's settings are: %s"
                          % (name, ", ".join(known)))
            continue
        if "\0" in value:
            errors.append("the value of %s holds a NUL byte, which cannot be sent" % name)
            continue
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            errors.append("the value of %s is not valid UTF-8" % name)
            continue
        if name == CA_CERTS:
            continue
        if "\n" in value:
            errors.append("the value of %s holds a line feed; only %s may span lines"
                          % (name, CA_CERTS))
        elif value == "@stdin":
            errors.append("the value of %s is @stdin, which the client would read from its "
                          "standard input" % name)
    for name in masked_by_daemon(current or {}, desired):
        errors.append("the daemon shows the password of %s masked (%s), as it does to a user "
                      "other than root: a password cannot be compared without root; run the "
                      "task as root (become: true)" % (name, DAEMON_MASK))
    return errors


def settings_changes(current, desired):
    """The desired settings whose values differ from the current ones."""
    return dict((name, value) for name, value in desired.items() if current.get(name) != value)


def through_stdin(name, value):
    """Whether a value must reach the client through its standard input: the certificates, and
    every value that holds a password, so that no secret stands on a command line."""
    if value == "":
        return False
    return name == CA_CERTS or bool(passwords_in(value))


def config_runs(changes):
    """The config runs that send the changes, each a list of arguments after "config --format
    json --" and the standard input it reads (or None): one value through standard input per
    run, the client reading it once; the other values in the first run. A failure part-way so
    leaves each setting sent or not, never half."""
    plain = ["%s=%s" % (name, changes[name]) for name in sorted(changes)
             if not through_stdin(name, changes[name])]
    hidden = [name for name in sorted(changes) if through_stdin(name, changes[name])]
    runs = []
    if plain or not hidden:
        runs.append(dict(names=[a.split("=", 1)[0] for a in plain], args=plain, data=None))
    for i, name in enumerate(hidden):
        if i == 0 and runs:
            runs[0]["names"].append(name)
            runs[0]["args"].append(name + "=@stdin")
            runs[0]["data"] = changes[name]
        else:
            runs.append(dict(names=[name], args=[name + "=@stdin"], data=changes[name]))
    for run in runs:
        run["names"].sort()
    return runs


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
