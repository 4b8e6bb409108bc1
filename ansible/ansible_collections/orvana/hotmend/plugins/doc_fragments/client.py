# The option every module of the collection takes: which client it acts through.


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  executable:
    description:
      - The client to run, a name looked up in C(PATH) or a path.
    type: path
    default: orvana-hotmend
"""
