# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
# The options every module of the collection takes: which client it acts through, and for how
# long.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  executable:
    description:
      - The client to run, a name looked up in C(PATH) or a path.
      - The client must be C(v11.0.2) or later; an older one fails the task with a message that
        says so before anything is sent.
    type: path
    default: orvana-hotmend
  timeout:
    description:
      - Seconds that all the client runs of the task may take together; C(0) for no bound.
      - Past it the client and every process it started are ended, and the host fails with a
        message that says the daemon did not answer within that time and what had been sent
        by then (also in I(sent)); nothing of the module or the client is left running. Other
        hosts go on.
      - The default is the module's own (see its examples); a task's C(timeout) keyword ends
        only the task, and would leave the client running.
    type: int
"""
