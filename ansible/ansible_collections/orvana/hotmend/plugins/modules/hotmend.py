#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: hotmend
short_description: Attach a machine to the Orvana Hotmend service, detach it, or refresh it
version_added: "1.0.0"
description:
  - Attaches the machine to the live-patching service with an account token, detaches it, or
    makes the daemon check for patches and apply them now, through the installed
    C(orvana-hotmend) client. The client needs root for all three.
  - Whether the machine is enabled is read first, so a second run changes nothing.
options:
  state:
    description:
      - C(enabled) attaches the machine when it is not attached yet (or always, with I(force)).
      - C(disabled) detaches it when it is attached.
      - Leave it out to only I(refresh).
    type: str
    choices: [enabled, disabled]
  token:
    description:
      - The account token to attach with; required with I(state=enabled).
      - The client takes the token on its command line, so B(while the enable command runs the
        token is visible in the managed machine's process list) to every local user. It is
        never shown in Ansible's output, results, diff or logs.
      - A token holding a NUL byte fails the task before anything is sent.
    type: str
  force:
    description:
      - With I(state=enabled), attach again with the token given even when the machine is
        attached already. The daemon keeps a machine token of its own, not the account token
        it was given, so a machine attached with another token cannot be told apart; use this
        to move a machine to another account.
    type: bool
    default: false
  refresh:
    description:
      - Ask the daemon to check for patches and apply them now, after I(state=enabled) when
        both are given. It always asks; the task is changed only when the running kernel's
        patch state or patch version moved, and both are returned before and after.
      - Cannot be combined with I(state=disabled).
      - In check mode nothing is sent and the task is not changed, since what the daemon would
        apply cannot be known in advance.
    type: bool
    default: false
extends_documentation_fragment:
  - orvana.hotmend.client
attributes:
  check_mode:
    support: full
    description: Enabling and disabling are predicted; a refresh is not sent and not predicted.
  diff_mode:
    support: full
    description: Shows whether the machine is enabled before and after.
notes:
  - The client finds its daemon through the environment variables C(QUIB_DATA) and
    C(QUIB_COMMON) unless it was built with fixed directories, as the Debian package is.
  - A failure of the client fails the host with the client's message in I(msg), its exit
    status in I(rc) and its standard error in I(stderr); other hosts go on.
seealso:
  - module: orvana.hotmend.hotmend_info
  - module: orvana.hotmend.hotmend_config
author:
  - Orvana Hotmend Team (hotmend@orvana.example)
"""

EXAMPLES = r"""
- name: Attach the machine
  orvana.hotmend.hotmend:
    state: enabled
    token: "{{ vault_hotmend_token }}"

- name: Move the machine to another account
  orvana.hotmend.hotmend:
    state: enabled
    token: "{{ vault_other_token }}"
    force: true

- name: Apply any available patch now
  orvana.hotmend.hotmend:
    refresh: true
  register: refreshed

- name: Detach the machine
  orvana.hotmend.hotmend:
    state: disabled
"""

RETURN = r"""
enabled:
  description: Whether the machine is attached after the task (predicted in check mode).
  returned: always
  type: bool
  sample: true
msg:
  description: The daemon's answer to enable or disable, when one was sent.
  returned: when the machine was enabled or disabled
  type: str
  sample: This machine is now enabled for hotmending.
refresh:
  description: What a refresh did.
  returned: when I(refresh) is true
  type: dict
  contains:
    changed:
      description: Whether the running kernel's patch state or patch version moved.
      type: bool
    before:
      description: The running kernel's C(patch_state) and C(patch_version) before the refresh.
      type: dict
      sample: {"patch_state": "applied", "patch_version": "102.1"}
    after:
      description: The same after the refresh.
      type: dict
      sample: {"patch_state": "applied", "patch_version": "103.2"}
    report:
      description: The client's refresh report, for people.
      type: str
    note:
      description: In check mode, why nothing was sent.
      type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orvana.hotmend.plugins.module_utils.hotmend import (
    CLIENT_OPTIONS,
    REFRESH_CHECK_MODE_NOTE,
    ClientAnswerError,
    client_argv,
    client_path,
    client_failure,
    parse_enabled,
    parse_status,
    patch_position,
    run_client,
)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", choices=["enabled", "disabled"]),
            token=dict(type="str", no_log=True),
            force=dict(type="bool", default=False),
            refresh=dict(type="bool", default=False),
            **CLIENT_OPTIONS,
        ),
        required_if=[("state", "enabled", ["token"])],
        supports_check_mode=True,
    )
    p = module.params
    if p["state"] is None and not p["refresh"]:
        module.fail_json(msg="nothing to do: give state, or refresh: true")
    if p["refresh"] and p["state"] == "disabled":
        module.fail_json(msg="refresh cannot be combined with state=disabled: a detached machine "
                             "is not refreshed")
    if p["token"] is not None and "\0" in p["token"]:
        module.fail_json(msg="the token holds a NUL byte, which cannot be sent; nothing was sent")
    exe = client_path(module)
    result = dict(changed=False)

    def run(*args):
        rc, out, err = run_client(module, client_argv(exe, *args))
        if rc != 0:
            # A refresh that fails after the machine was enabled still reports that change.
            module.fail_json(changed=result["changed"], **client_failure(rc, out, err))
        return out

    def read(parse, *args):
        try:
            return parse(run(*args))
        except ClientAnswerError as e:
            module.fail_json(changed=result["changed"], msg=str(e))

    enabled_before = read(parse_enabled)
    enabled = enabled_before
    if p["state"] == "enabled" and (not enabled or p["force"]):
        if not module.check_mode:
            # "--" ends the flags: a token that begins with "-" is still the token.
            result["msg"] = run("enable", "--", p["token"]).rstrip("\n")
        result["changed"] = True
        enabled = True
    elif p["state"] == "disabled" and enabled:
        if not module.check_mode:
            result["msg"] = run("disable").rstrip("\n")
        result["changed"] = True
        enabled = False
    result["enabled"] = enabled
    if module._diff and p["state"]:
        result["diff"] = dict(before=dict(enabled=enabled_before), after=dict(enabled=enabled))

    if p["refresh"]:
        if module.check_mode:
            result["refresh"] = dict(changed=False, note=REFRESH_CHECK_MODE_NOTE)
        else:
            before = patch_position(read(parse_status, "status", "--format", "json"))
            report = run("refresh")
            after = patch_position(read(parse_status, "status", "--format", "json"))
            moved = before != after
            result["refresh"] = dict(changed=moved, before=before, after=after, report=report)
            result["changed"] = result["changed"] or moved
    module.exit_json(**result)


if __name__ == "__main__":
    main()
