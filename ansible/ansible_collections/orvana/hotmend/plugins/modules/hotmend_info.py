#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: hotmend_info
short_description: Read a machine's live-patching state from the Orvana Hotmend client
version_added: "1.0.0"
description:
  - Reads, through the installed C(orvana-hotmend) client, whether the machine is enabled, a
    summary of the running kernel's patch state, whether a kernel upgrade and a restart are
    needed, the daemon's settings and the client's version.
  - Changes nothing. Any user the client allows may run it; the status, the restart need and the
    settings need no root. As a user other than root the daemon shows the password of a proxy
    address as C(*****).
  - Passwords in proxy addresses are masked where they stand in the returned settings; no
    other value is changed, even one equal to a password.
options:
  full_status:
    description:
      - Also return the whole status record, as C(orvana-hotmend status --format json) gives
        it. A long-lived machine's record can be over a megabyte, so it is left out unless
        asked for.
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
    type: int
    default: 60
extends_documentation_fragment:
  - orvana.hotmend.client
attributes:
  check_mode:
    support: full
    description: Reads only; it runs the same in check mode.
  diff_mode:
    support: none
    description: Reads only; there is nothing to compare.
notes:
  - The client finds its daemon through the environment variables C(QUIB_DATA) and
    C(QUIB_COMMON) unless it was built with fixed directories, as the Debian package is; set
    them with the task's C(environment) keyword where needed.
  - A host whose daemon cannot be reached fails with the client's message.
seealso:
  - module: orvana.hotmend.hotmend
  - module: orvana.hotmend.hotmend_config
author:
  - Orvana Hotmend Team (@orvana-hotmend)
"""

EXAMPLES = r"""
- name: Read the live-patching state
  orvana.hotmend.hotmend_info:
  register: hotmend

- name: Machines that need a restart
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }} needs a restart"
  when: hotmend.needs_restart

- name: The whole status record, with the client at another path
  orvana.hotmend.hotmend_info:
    executable: /opt/hotmend/bin/orvana-hotmend
    full_status: true
"""

RETURN = r"""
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
  description: Whether the machine is attached to the service.
  returned: always
  type: bool
  sample: true
kernel:
  description:
    - The running kernel (the first kernel entry when none is marked running); null when the
      status record holds no kernel.
  returned: always
  type: dict
  contains:
    name:
      description: The kernel's release name.
      type: str
      sample: 5.15.0-91-generic
    running:
      description: Whether the record marks this kernel as running.
      type: bool
    patch_state:
      description: The patch state, such as C(applied), C(nothing-to-apply) or C(apply-failed).
      type: str
      sample: applied
    patch_version:
      description: The version of the patch in use, empty when none.
      type: str
      sample: "63.1"
    check_state:
      description: The outcome of the last check-in, C(checked), C(needs-check) or C(check-failed).
      type: str
      sample: checked
    support:
      description: The kernel's support state at the service.
      type: str
      sample: supported
    coverage_end:
      description: The date on which live-patch coverage of this kernel ends, empty when unknown.
      type: str
      sample: "2028-01-21"
    last_check:
      description: The time of the last check with the service, RFC 3339.
      type: str
      sample: "2024-05-01T12:00:00Z"
    fixes:
      description: The number of fixes the patch carries.
      type: int
      sample: 3
    fixes_patched:
      description: How many of them are in effect.
      type: int
      sample: 3
    fixes_unpatched:
      description: How many of them are not.
      type: int
      sample: 0
restart:
  description:
    - The restart need as C(orvana-hotmend kernel-upgrade-required) answers it, C(required),
      C(recommended) or C(none); null when that command failed (for instance on a record
      without exactly one kernel entry), with its message in I(restart_msg). Exit status 2
      means C(none) only when the command wrote no message; the client's own start-up failure
      exits 2 as well. The host does not fail for it.
  returned: always
  type: str
  sample: none
needs_restart:
  description: True when a restart is required, false when it is only recommended or not
    needed, null when the need is not known (I(restart) null).
  returned: always
  type: bool
  sample: false
restart_msg:
  description: The line kernel-upgrade-required printed, or its error message when it failed.
  returned: always
  type: str
  sample: ""
settings:
  description:
    - The daemon's settings as C(orvana-hotmend config --format json) gives them to this user,
      with every password in a proxy address masked.
  returned: always
  type: dict
  sample: {"check-interval": "60", "http-proxy": "http://ops:********@proxy:3128"}
status:
  description: The whole status record at normal detail, as the client's JSON gives it.
  returned: when I(full_status) is true
  type: dict
version:
  description: The client's version.
  returned: always
  type: str
  sample: v11.0.2
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orvana.hotmend.plugins.module_utils.hotmend import (
    RESTART_REQUIRED,
    Client,
    ClientAnswerError,
    MaskingMixin,
    client_failure,
    kernel_summary,
    mask_settings,
    parse_enabled,
    parse_settings,
    parse_status,
    client_options,
    restart_need,
)


class HotmendModule(MaskingMixin, AnsibleModule):
    pass


def main():
    module = HotmendModule(
        argument_spec=dict(
            full_status=dict(type="bool", default=False),
            **client_options(60)
        ),
        supports_check_mode=True,
    )
    client = Client(module)
    if client.path is None:
        # Reading needs the client, in check mode as well.
        module.get_bin_path(module.params["executable"], required=True)
        client.fail(msg="orvana-hotmend is not installed at %s" % module.params["executable"])
    client.check_version()

    def run(*args):
        rc, out, err = client.run(list(args))
        if rc != 0:
            client.fail(**client_failure(rc, out, err))
        return out

    try:
        enabled = parse_enabled(run())
        status = parse_status(run("status", "--format", "json"))
        settings = parse_settings(run("config", "--format", "json"))
    except ClientAnswerError as e:
        client.fail(msg=str(e))

    rc, out, err = client.run(["kernel-upgrade-required"])
    restart, restart_msg = restart_need(rc, out, err)

    result = dict(
        changed=False,
        client=client.info(),
        enabled=enabled,
        kernel=kernel_summary(status),
        needs_restart=None if restart is None else restart == RESTART_REQUIRED,
        restart=restart,
        restart_msg=restart_msg,
        settings=mask_settings(settings),
        version=client.version,
    )
    if module.params["full_status"]:
        result["status"] = status
    module.exit_json(**result)


if __name__ == "__main__":
    main()
