# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
# The option every module of the collection takes: which client it acts through. Each module
# documents its own timeout, whose default is its own.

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
"""
