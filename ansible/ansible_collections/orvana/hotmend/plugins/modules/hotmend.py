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
      - The token reaches the client on its standard input (C(orvana-hotmend enable -)), never
        on a command line, and is shown nowhere in Ansible's output, results, diff or logs;
        where the daemon's messages quote it, as written or percent-encoded, it stands masked.
      - What the client would refuse fails the task before anything is sent, in check mode
        too (an empty token, one longer than 4096 bytes, one holding a line feed, a carriage
        return or a NUL byte).
      - Only with I(state=enabled); given with I(state=disabled) it fails the task.
    type: str
  force:
    description:
      - With I(state=enabled), attach again with the token given even when the machine is
        attached already. The daemon keeps a machine token of its own, not the account token
        it was given, so a machine attached with another token cannot be told apart; use this
        to move a machine to another account.
      - Only with I(state=enabled); C(true) with I(state=disabled) fails the task.
    type: bool
    default: false
  refresh:
    description:
      - Ask the daemon to check for patches and apply them now, after I(state=enabled) when
        both are given. It always asks; the task is changed only when the running kernel's
        patch state or patch version moved, and both are returned before and after.
      - Cannot be combined with I(state=disabled).
      - In check mode nothing is sent, since what the daemon would apply cannot be known in
        advance; the refresh is reported as skipped, with the reason (the whole task is skipped
        when it asks for nothing else).
      - A refresh with nothing to apply still makes the daemon check in, which moves the time of
        its last check; the task reports that as not changed.
    type: bool
    default: false
  timeout:
    description:
      - Seconds that all the client runs of the task may take together; C(0) for no bound.
      - Past it the client and every process it started are ended, and the host fails with a
        message that says the daemon did not answer within that time and what had been sent
        by then (also in I(sent)); nothing of the module or the client is left running. Other
        hosts go on.
      - A task's C(timeout) keyword ends only the task, and would leave the client running.
      - The default leaves a refresh the time a daemon takes to download and apply a patch.
    type: int
    default: 300
extends_documentation_fragment:
  - orvana.hotmend.client
attributes:
  check_mode:
    support: partial
    details: Enabling and disabling are predicted, also on a machine whose client is not
      installed yet (as not enabled); a refresh is not sent and not predicted, and is reported
      as skipped.
    description: Can run in check mode and return changed status prediction without modifying
      target.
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
  - Orvana Hotmend Team (@orvana-hotmend)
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

- name: Apply any available patch now, waiting up to ten minutes for the daemon
  orvana.hotmend.hotmend:
    refresh: true
    timeout: 600
  register: refreshed

- name: Detach the machine
  orvana.hotmend.hotmend:
    state: disabled
"""

RETURN = r"""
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
    skipped:
      description: True in check mode, where no refresh is sent.
      type: bool
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orvana.hotmend.plugins.module_utils.hotmend import (
    NOT_INSTALLED_NOTE,
    REFRESH_CHECK_MODE_NOTE,
    MASK,
    Client,
    ClientAnswerError,
    MaskingMixin,
    check_token,
    client_failure,
    client_options,
    parse_enabled,
    parse_status,
    patch_position,
)


class HotmendModule(MaskingMixin, AnsibleModule):
    pass


def main():
    module = HotmendModule(
        argument_spec=dict(
            state=dict(type="str", choices=["enabled", "disabled"]),
            token=dict(type="str", no_log=True),
            force=dict(type="bool", default=False),
            refresh=dict(type="bool", default=False),
            **client_options(300)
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
    if p["state"] != "enabled" and (p["token"] is not None or p["force"]):
        given = [name for name in ("token", "force") if p[name] not in (None, False)]
        module.fail_json(msg="%s only applies with state=enabled; nothing was sent"
                             % " and ".join(given))
    if p["token"] is not None:
        refused = check_token(p["token"])
        if refused:
            module.fail_json(msg=refused + "; nothing was sent")
    client = Client(module)
    result = dict(changed=False)
    # The token masked where the daemon's answers quote it, as written or percent-encoded.
    secrets = [(p["token"], MASK)] if p["token"] else []

    if client.path is None:
        # Check mode without the client: a machine whose client is about to be installed.
        enabled_before = False
        result["note"] = NOT_INSTALLED_NOTE
    else:
        client.check_version()
        enabled_before = None

    def run(args, data=None, sends=None):
        rc, out, err = client.run(args, data=data, sends=sends, secrets=secrets)
        if rc != 0:
            # A refresh that fails after the machine was enabled still reports that change.
            client.fail(changed=result["changed"], sent=list(client.sent),
                        **client_failure(rc, out, err))
        return out

    def read(parse, *args):
        try:
            return parse(run(list(args)))
        except ClientAnswerError as e:
            client.fail(changed=result["changed"], msg=str(e))

    if enabled_before is None:
        enabled_before = read(parse_enabled)
    enabled = enabled_before
    if p["state"] == "enabled" and (not enabled or p["force"]):
        if not module.check_mode:
            # "-": the token on standard input, never on the command line.
            result["msg"] = run(["enable", "-"], data=p["token"] + "\n",
                                sends="enable").rstrip("\n")
        result["changed"] = True
        enabled = True
    elif p["state"] == "disabled" and enabled:
        if not module.check_mode:
            result["msg"] = run(["disable"], sends="disable").rstrip("\n")
        result["changed"] = True
        enabled = False
    result["enabled"] = enabled
    if module._diff and p["state"]:
        result["diff"] = dict(before=dict(enabled=enabled_before), after=dict(enabled=enabled))

    if p["refresh"]:
        if module.check_mode:
            result["refresh"] = dict(changed=False, skipped=True, note=REFRESH_CHECK_MODE_NOTE)
            if p["state"] is None:
                # Nothing else asked: the task is skipped, with the reason.
                result.update(skipped=True, msg="refresh skipped in check mode: "
                                                + REFRESH_CHECK_MODE_NOTE)
        else:
            before = patch_position(read(parse_status, "status", "--format", "json"))
            report = run(["refresh"], sends="refresh")
            after = patch_position(read(parse_status, "status", "--format", "json"))
            moved = before != after
            result["refresh"] = dict(changed=moved, before=before, after=after, report=report)
            result["changed"] = result["changed"] or moved
    result["client"] = client.info()
    module.exit_json(**result)


if __name__ == "__main__":
    main()
