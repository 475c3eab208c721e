"""store-at-low-address: a guest memory store at a constant address below the game's image.

The console maps nothing below 0x10000, where the image begins, so the guest's store there
faults; such stores come from decodes that start inside an instruction and lose a segment
prefix (`mov [0], esp` for `mov fs:[0], esp`). The guide's rule is that a path which would
write through address 0 stops the program (`FailGuestState`) instead, as the translated
entries that meet such a store do. A call of a kit store (`Write8` to `WriteF64`,
`CopyWords`, `CopyBytes`, `FillBytes`, the x87 stores) whose address is a constant below
0x10000 is a finding, unless a mark `// tree-check store-at-low-address: <reason>` says why
the address is mapped there.
"""
from clang_ast import K, strip
from signed_overflow import constant

CHECK = 'store-at-low-address'
IMAGE_START = 0x10000
# The kit's stores and which argument is the guest address.
STORES = {name: 0 for name in ('Write8', 'Write16', 'Write32', 'Write64', 'WriteF32', 'WriteF64',
                               'CopyWords', 'CopyBytes', 'FillBytes', 'WriteGuest', 'WriteGuestU8',
                               'WriteGuestU16', 'WriteGuestU32')}
STORES.update({name: 1 for name in ('FstF32', 'FstF64', 'FstpF32', 'FstpF64', 'Fstp80', 'FistI16', 'FistI32',
                                    'FistpI16', 'FistpI32', 'FistpI64')})


def check(u, f):
    """The findings of one function body into the unit's result."""
    if f.body is None or u.want != 'guest' or f.file not in u.owned:
        return
    for n in f.body.walk():
        if n.k != K.CALL_EXPR:
            continue
        name = u.call_name(n)
        slot = STORES.get(name)
        if slot is None:
            continue
        args = n.args()
        if len(args) <= slot:
            continue
        address = strip(args[slot])
        value = constant(address) if address is not None else None
        if value is not None and 0 <= value < IMAGE_START:
            u.result.setdefault('low_stores', []).append(
                (u.rel(f.file), n.line, f.name, '%s stores at guest address 0x%x, below the image, where the console '
                 'maps nothing: the path should stop the program' % (name, value)))
