#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: hotmend_config
short_description: Set the Orvana Hotmend daemon's settings
version_added: "1.0.0"
description:
  - Reads the daemon's settings through the installed C(orvana-hotmend) client, and sends the
    ones that differ from I(settings). The task is changed only when something was sent.
  - The settings without a secret go in one C(config) command, together with the first value
    that holds a password (or the certificates); each further such value in a C(config)
    command of its own, through the client's standard input, since the client reads it once.
    The daemon checks the values of each command and takes all of them or none; a value it
    refuses fails the host with the daemon's own text, and I(sent_settings) and
    I(unsent_settings) say which settings were sent by then.
  - Changing settings needs root; reading them does not.
options:
  settings:
    description:
      - The settings to hold, a mapping of setting names (as C(orvana-hotmend help) lists them,
        such as C(check-interval), C(http-proxy), C(ca-certs)) to values.
      - Booleans are sent as C(true) and C(false), numbers as their decimal text.
      - A name the daemon does not hold, or an empty name, fails the task before anything is
        sent; so does a line feed in any value but C(ca-certs), and a value the client would
        read as something else (C(@stdin)), a name not of the client's form (lower-case letters
        and hyphens, a letter first and last), a value that is not valid UTF-8. All of these
        are refused in check mode too.
      - Which names the daemon holds, and which values it takes, are the daemon's alone; they
        are checked against its answer, and not predicted in check mode on a machine whose
        client is not installed yet.
      - C(ca-certs) and every value holding a password are sent through the client's standard
        input (C(name=@stdin)), never on its command line.
      - C(no-proxy) may be given as a list of hosts, sent joined with C(,).
      - An empty value (or none) asks the daemon for the setting's default. The daemon then
        holds the default, not the empty text, so such a setting is sent, and the task
        changed, on every run, unless the setting's default is itself empty (as for the proxy
        settings, C(no-proxy), C(ca-certs) and C(cutoff-date)). Give the default value itself
        to stay idempotent. In check mode the default is not known, since only the daemon
        chooses it, and the returned I(settings) and the diff show such a setting as the empty
        text, not as the value the daemon would hold.
      - A NUL byte in a value fails the task before anything is sent.
      - Every password in a proxy address (C(http://user:password@host:3128)) stands masked
        where it is, in Ansible's output, results, diff and logs; nothing else is changed,
        even a text equal to a password.
      - The daemon shows a proxy password to root only, and to any other user as C(*****).
        Whether a password given differs from one hidden so cannot be told, so for a user other
        than root a proxy address that matches the current one but for its hidden password
        fails the task, with nothing sent; run the task as root (with C(become)). An address
        that differs elsewhere (another user or host) is a change all the same.
    type: dict
    required: true
  timeout:
    description:
      - Seconds that all the client runs of the task may take together; C(0) for no bound.
      - Past it the client and every process it started are ended, and the host fails with a
        message that says the daemon did not answer within that time and what had been sent
        by then (also in I(sent)); nothing of the module or the client is left running. Other
        hosts go on.
      - A task's C(timeout) keyword ends only the task, and would leave the client running.
    type: int
    default: 60
extends_documentation_fragment:
  - orvana.hotmend.client
attributes:
  check_mode:
    support: full
    description: Reports what would be sent, and sends nothing; on a machine whose client is
      not installed yet, every setting given is reported as one to send.
  diff_mode:
    support: full
    description: All settings before and after, one a line, with passwords masked.
notes:
  - The client finds its daemon through the environment variables C(QUIB_DATA) and
    C(QUIB_COMMON) unless it was built with fixed directories, as the Debian package is.
seealso:
  - module: orvana.hotmend.hotmend_info
  - module: orvana.hotmend.hotmend
author:
  - Orvana Hotmend Team (@orvana-hotmend)
"""

EXAMPLES = r"""
- name: Check every two hours, through the proxy, trusting the proxy's certificates
  orvana.hotmend.hotmend_config:
    settings:
      check-interval: 120
      https-proxy: "http://ops:{{ vault_proxy_password }}@proxy.example:3128"
      no-proxy: [localhost, .internal.example]
      ca-certs: "{{ lookup('ansible.builtin.file', 'proxy-chain.pem') }}"

- name: HTTPS-only patch downloads
  orvana.hotmend.hotmend_config:
    settings:
      tls-patch-download: true
"""

RETURN = r"""
sent_settings:
  description: The names of the settings the daemon took before a later command failed.
  returned: when a config command failed
  type: list
  elements: str
unsent_settings:
  description: The names of the settings not sent when a config command failed.
  returned: when a config command failed
  type: list
  elements: str
note:
  description: In check mode on a machine without the client, that the prediction is for a
    client about to be installed.
  returned: when the client is not installed, in check mode
  type: str
client:
  description: The client that was run, its C(path) and C(version); both null in check mode
    when it is not installed.
  returned: always
  type: dict
  sample: {"path": "/usr/bin/orvana-hotmend", "version": "v11.0.2"}
sent:
  description: What had been sent to the daemon when the task failed, such as C(enable) or
    C(settings check-interval, log-level), in order.
  returned: on failure after the client was run
  type: list
  elements: str
timed_out:
  description: True when the task failed for its I(timeout).
  returned: when the task ran past its timeout
  type: bool
changed_settings:
  description: The names of the settings sent (or, in check mode, that would be sent).
  returned: always
  type: list
  elements: str
  sample: ["check-interval", "https-proxy"]
settings:
  description:
    - The daemon's settings after the task, as it answered the change (in check mode, as they
      would be), with every password in a proxy address masked.
  returned: always
  type: dict
  sample: {"check-interval": "120", "https-proxy": "http://ops:********@proxy.example:3128"}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orvana.hotmend.plugins.module_utils.hotmend import (
    NOT_INSTALLED_NOTE,
    Client,
    ClientAnswerError,
    MaskingMixin,
    check_settings,
    client_failure,
    client_options,
    config_runs,
    mask_settings,
    mask_value,
    normalize_value,
    parse_settings,
    passwords_in,
    settings_changes,
    settings_text,
)


class HotmendModule(MaskingMixin, AnsibleModule):
    pass


def main():
    module = HotmendModule(
        argument_spec=dict(
            settings=dict(type="dict", required=True),
            **client_options(60)
        ),
        supports_check_mode=True,
    )
    desired = {}
    for name, value in module.params["settings"].items():
        try:
            desired[name] = normalize_value(name, value)
        except ValueError as e:
            module.fail_json(msg=str(e))
    client = Client(module)
    # Each value that holds a password, masked where the client's messages quote it.
    secrets = [(value, mask_value(value)) for value in desired.values() if passwords_in(value)]

    if client.path is None:
        # Check mode without the client: which names the daemon holds and their defaults are
        # its own; what the client would refuse is refused all the same.
        errors = check_settings(desired)
        if errors:
            client.fail(msg="; ".join(errors) + "; nothing was sent")
        module.exit_json(changed=bool(desired), changed_settings=sorted(desired),
                         settings=mask_settings(desired), note=NOT_INSTALLED_NOTE,
                         client=client.info())

    client.check_version()
    rc, out, err = client.run(["config", "--format", "json"])
    if rc != 0:
        client.fail(**client_failure(rc, out, err))
    try:
        current = parse_settings(out)
    except ClientAnswerError as e:
        client.fail(msg=str(e))

    errors = check_settings(desired, current)
    if errors:
        client.fail(msg="; ".join(errors) + "; nothing was sent")

    changes = settings_changes(current, desired)
    after = dict(current)
    after.update(changes)
    sent = []
    if changes and not module.check_mode:
        for run in config_runs(changes):
            rc, out, err = client.run(["config", "--format", "json", "--"] + run["args"],
                                      data=run["data"], sends="settings " + ", ".join(run["names"]),
                                      secrets=secrets)
            if rc != 0:
                client.fail(changed=bool(sent), changed_settings=sorted(changes),
                            sent_settings=sorted(sent),
                            unsent_settings=sorted(set(changes) - set(sent)),
                            **client_failure(rc, out, err))
            sent.extend(run["names"])
            if err.strip():
                module.warn(err.strip())
            try:
                after = parse_settings(out)
            except ClientAnswerError as e:
                client.fail(changed=True, changed_settings=sorted(changes),
                            sent_settings=sorted(sent),
                            unsent_settings=sorted(set(changes) - set(sent)),
                            msg="the settings were sent, but " + str(e))

    result = dict(
        changed=bool(changes),
        changed_settings=sorted(changes),
        settings=mask_settings(after),
        client=client.info(),
    )
    if module._diff:
        result["diff"] = dict(
            before=settings_text(mask_settings(current)),
            after=settings_text(mask_settings(after)),
            before_header="settings",
            after_header="settings",
        )
    module.exit_json(**result)


if __name__ == "__main__":
    main()
