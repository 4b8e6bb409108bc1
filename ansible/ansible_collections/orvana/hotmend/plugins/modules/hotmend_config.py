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
    ones that differ from I(settings) in one C(config) command. The task is changed only when
    something was sent.
  - The daemon checks every value and takes all of them or none; a value it refuses fails the
    host with the daemon's own text, and nothing on that host is changed.
  - Changing settings needs root; reading them does not.
options:
  settings:
    description:
      - The settings to hold, a mapping of setting names (as C(orvana-hotmend help) lists them,
        such as C(check-interval), C(http-proxy), C(ca-certs)) to values.
      - Booleans are sent as C(true) and C(false), numbers as their decimal text.
      - A name the daemon does not hold, or an empty name, fails the task before anything is
        sent; so does a line feed in any value but C(ca-certs), and a value the client would
        read as something else (holding C(ca-certs=), or C(@stdin)).
      - C(ca-certs) is sent through the client's standard input, never on its command line.
      - An empty value (or none) asks the daemon for the setting's default. The daemon then
        holds the default, not the empty text, so such a setting is sent, and the task
        changed, on every run, unless the setting's default is itself empty (as for the proxy
        settings, C(no-proxy), C(ca-certs) and C(cutoff-date)). Give the default value itself
        to stay idempotent. In check mode the default is not known, since only the daemon
        chooses it, and the returned I(settings) and the diff show such a setting as the empty
        text, not as the value the daemon would hold.
      - A NUL byte in a value fails the task before anything is sent.
      - Every password in a proxy address (C(http://user:password@host:3128)) is hidden from
        Ansible's output, results, diff and logs. The client takes every value but C(ca-certs)
        on its command line, so B(while the config command runs a proxy password being set is
        visible in the managed machine's process list).
      - The daemon shows a proxy password to root only, and to any other user as C(*****).
        Whether a password given differs from one hidden so cannot be told, so for a user other
        than root a proxy address that matches the current one but for its hidden password
        fails the task, with nothing sent; run the task as root (with C(become)). An address
        that differs elsewhere (another user or host) is a change all the same.
    type: dict
    required: true
extends_documentation_fragment:
  - orvana.hotmend.client
attributes:
  check_mode:
    support: full
    description: Reports what would be sent, and sends nothing.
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
  - Orvana Hotmend Team (hotmend@orvana.example)
"""

EXAMPLES = r"""
- name: Check every two hours, through the proxy, trusting the proxy's certificates
  orvana.hotmend.hotmend_config:
    settings:
      check-interval: 120
      https-proxy: "http://ops:{{ vault_proxy_password }}@proxy.example:3128"
      ca-certs: "{{ lookup('ansible.builtin.file', 'proxy-chain.pem') }}"

- name: HTTPS-only patch downloads
  orvana.hotmend.hotmend_config:
    settings:
      tls-patch-download: true
"""

RETURN = r"""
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
    CLIENT_OPTIONS,
    ClientAnswerError,
    check_settings,
    client_argv,
    client_path,
    client_failure,
    config_command,
    hide,
    mask_settings,
    normalize_value,
    parse_settings,
    raw_settings_secrets,
    run_client,
    settings_changes,
    settings_secrets,
    settings_text,
)


class SettingsModule(AnsibleModule):
    """Hides the passwords of the settings as soon as the arguments are read: Ansible checks
    them next, and a failed check returns them, as they came, with the failure."""

    def _load_params(self):
        super()._load_params()
        hide(self, raw_settings_secrets(self.params.get("settings")))


def main():
    module = SettingsModule(
        argument_spec=dict(
            settings=dict(type="dict", required=True),
            **CLIENT_OPTIONS,
        ),
        supports_check_mode=True,
    )
    exe = client_path(module)

    desired = {}
    for name, value in module.params["settings"].items():
        try:
            desired[name] = normalize_value(name, value)
        except ValueError as e:
            module.fail_json(msg=str(e))
    hide(module, settings_secrets(desired))

    rc, out, err = run_client(module, client_argv(exe, "config", "--format", "json"))
    if rc != 0:
        module.fail_json(**client_failure(rc, out, err))
    try:
        current = parse_settings(out)
    except ClientAnswerError as e:
        module.fail_json(msg=str(e))
    hide(module, settings_secrets(current))

    errors = check_settings(desired, current)
    if errors:
        module.fail_json(msg="; ".join(errors) + "; nothing was sent")

    changes = settings_changes(current, desired)
    after = dict(current)
    after.update(changes)
    if changes and not module.check_mode:
        argv, data = config_command(exe, changes)
        rc, out, err = run_client(module, argv, data=data)
        if rc != 0:
            module.fail_json(**client_failure(rc, out, err))
        if err.strip():
            module.warn(err.strip())
        try:
            after = parse_settings(out)
        except ClientAnswerError as e:
            module.fail_json(changed=True, changed_settings=sorted(changes),
                             msg="the settings were sent, but " + str(e))
        hide(module, settings_secrets(after))

    result = dict(
        changed=bool(changes),
        changed_settings=sorted(changes),
        settings=mask_settings(after),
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
