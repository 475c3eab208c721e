"""The kit's guard forms, by what runs a routine's funclets when an exception passes it.

Shared by the whole-tree checks that read guards (funclet_guard.py, guard_name.py) and by
the report of what is left of the game's code (tools/untranslated_report.py), which reads
the sources as text: plain names here, no syntax tree.

- A guest guard frame registers a frame handler of the image (a handler stub of the
  exception glue): the typed frame handler reads the routine's tables and enters its
  rethrow and name funclets at their guest addresses.
- A host guard registers the host's own handler, which appends the routine's name itself:
  nothing enters the funclets. A named frame (`HostNamedFrameEnter`) is a frame of the host
  frame handler, which passes everything on, with a host guard right inside it.
"""
import re

GUEST_FRAME_OPENERS = frozenset({'GuardFrameEnter', 'GuardFrameOpen', 'GuardFrameLink', 'GuardFrameLocals',
                                 'GuardFrameEnterNoFp'})
HOST_GUARD_OPENERS = frozenset({'HostGuardEnter', 'HostGuardLineEnter', 'HostGuardWideLineEnter'})
HOST_NAMED_FRAME = 'HostNamedFrameEnter'
# Host helpers of the tree (guest/engine/properties/property_guard.h) that run a body
# inside a host guard, with the lines their guard appends: the name, and the full name.
GUARDED_HELPERS = {'PropertyGuarded': 'full', 'PropertyGuardedNameOnly': 'name'}
HOST_FORMS = HOST_GUARD_OPENERS | {HOST_NAMED_FRAME} | frozenset(GUARDED_HELPERS)
# The frame handler that passes every exception on (a frame whose guards are host guards).
HOST_FRAME_HANDLER = 'kHostFrameHandler'
# The image's exception glue, whose handler stubs a guest guard frame registers.
HANDLER_STUBS_LOW, HANDLER_STUBS_HIGH = 0x199400, 0x1a5f60

FUNCLET = re.compile(r'_(?:rethrow|unwind)_funclet(?:_[0-9a-fA-F]+)?$')
UNWIND = re.compile(r'_unwind_funclet(?:_[0-9a-fA-F]+)?$')
