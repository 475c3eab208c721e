"""allocation-unchecked: a block from an allocator that returns 0 when it fails is written
through, or given to a routine as `this`, before anything tests it.

The engine's allocator (slot 0 of the object whose address is the guest word at 0x2961a0,
through `VirtualTarget` or read open-coded, `Read32(Read32(x))` with x given that object),
`mem_operator_new` and the runtime's heap allocators return 0 when memory runs out. Where
the guest goes on without a test, the faithful path writes at address 0 and the unit stops
instead (`FailGuestState`); where the guest tests, the unit tests too.

The walk is the null-after-assert check's flow (null_after_assert.NullFlow) with a second
origin: after an allocation call, eax may be 0, and so may the registers and locals it is
copied into, with an offset or without. A branch that finds the value non-zero ends what
is known of it, as do a stop, a new value and a return. A helper of the unit that leaves
an allocation's result in eax, or returns it, passes it on to its caller (a summary of its
exits); what a helper or a routine does with a block given as an argument other than
`this` is not read.
"""
from clang_ast import K, body_text, evaluate_int, node_text, strip
import null_after_assert
from null_after_assert import NullFlow, SCRATCH_REGS

CHECK = 'allocation-unchecked'
ALLOC_ROUTINES = {'mem_operator_new', 'crt_malloc', 'crt_calloc', 'heap_allocate', 'local_alloc'}
ALLOC_ADDRESSES = {0x11000: 'mem_operator_new', 0x1906d0: 'crt_malloc', 0x190054: 'crt_calloc',
                   0x181b49: 'heap_allocate', 0x182b8f: 'local_alloc'}
ENGINE_ALLOCATOR = 0x2961a0
ALLOCATE_SLOT = 0
# Words of a body that may hold an allocation (the cheap test before a walk).
HINTS = (b'lloc', b'_new', b'VirtualTarget')


class Exits:
    __slots__ = ('eax', 'value')

    def __init__(self):
        self.eax = None    # the allocation's text when eax may hold its result at an exit
        self.value = None  # the same for the value a `return` gives


class AllocFlow(NullFlow):
    """One function body. Report mode: each use of a block that may be 0 is a finding.
    Exit mode (`exits` given): what leaves the body is gathered and nothing is reported."""

    def __init__(self, unit, f, exits=None):
        NullFlow.__init__(self, unit, f)
        self.exits = exits
        self.allocator_vars = set()
        self.allocator_regs = set()  # registers given the allocator object (`ctx->ecx = Read32(0x2961a0)`)

    # ---- where a block comes from ----
    def engine_allocator_read(self, n):
        s = strip(n)
        if s is None:
            return False
        if s.k == K.DECL_REF_EXPR and s.ref is not None:
            return (s.ref.get_usr() or s.ref.spelling) in self.allocator_vars
        reg = self.u.register_of(s)
        if reg is not None:
            return reg in self.allocator_regs
        if s.k == K.CALL_EXPR and self.u.call_name(s) == 'Read32' and s.args():
            return evaluate_int(strip(s.args()[0]).c) == ENGINE_ALLOCATOR
        return False

    def allocation_of(self, n):
        """The allocation a guest call makes, as shown in a finding, or None."""
        u = self.u
        d, r = u.call_decl(n)
        name = d.name if d is not None else u.call_name(n)
        args = n.args()
        if name not in null_after_assert.GUEST_CALLS:
            return None
        idx = null_after_assert.GUEST_CALLS[name]
        if idx >= len(args):
            return None
        target = strip(args[idx])
        desc = u.callee_desc(target)
        if desc[0] == 'name' and desc[1] in ALLOC_ROUTINES:
            return desc[1]
        if desc[0] == 'addr' and desc[1] in ALLOC_ADDRESSES:
            return ALLOC_ADDRESSES[desc[1]]
        if target is not None and target.k == K.CALL_EXPR and u.call_name(target) == 'VirtualTarget':
            t = target.args()
            if len(t) == 2 and evaluate_int(strip(t[1]).c) == ALLOCATE_SLOT and self.engine_allocator_read(t[0]):
                return "the engine allocator's slot 0"
        if target is not None and target.k == K.CALL_EXPR and u.call_name(target) == 'Read32' and target.args():
            # the slot read open-coded: Read32(Read32(allocator)) is its slot 0
            inner = strip(target.args()[0])
            if inner is not None and inner.k == K.CALL_EXPR and u.call_name(inner) == 'Read32' and inner.args() and \
                    self.engine_allocator_read(inner.args()[0]):
                return "the engine allocator's slot 0"
        return None

    def helper_exits(self, n):
        """The exits of a helper of the unit called at `n`, or None."""
        u = self.u
        d, r = u.call_decl(n)
        if d is None or d.guest or d.kit or d.kind not in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            return None
        f = u.definition(r)
        if f is None or f.body is None:
            return None
        return exits_of(u, f)

    # ---- the flow's hooks ----
    def declared(self, var, init, st):
        if init and self.engine_allocator_read(init[-1]):
            self.allocator_vars.add(var.c.get_usr() or var.spelling)
        return NullFlow.declared(self, var, init, st)

    def assign(self, st, key, rhs):
        if key is not None and key[0] == 'reg':
            if self.engine_allocator_read(rhs):
                self.allocator_regs.add(key[1])
            else:
                self.allocator_regs.discard(key[1])
        st = NullFlow.assign(self, st, key, rhs)
        s = strip(rhs)
        if st is not None and s is not None and s.k == K.CALL_EXPR:
            ex = self.helper_exits(s)
            if ex is not None and ex.value is not None:
                st = st.copy()
                st.facts[key] = ('alloc', s.line, '%s (%s)' % (ex.value, self.u.call_name(s)))
        return st

    def call(self, n, st):
        st = NullFlow.call(self, n, st)
        if st is None:
            return None
        what = self.allocation_of(n)
        if what is None:
            ex = self.helper_exits(n)
            if ex is not None and ex.eax is not None:
                what = '%s (%s)' % (ex.eax, self.u.call_name(n))
        if what is not None:
            st = st.copy()
            st.facts[('reg', 'eax')] = ('alloc', n.line, what)
        return st

    def stmt(self, n, st):
        if n.k == K.RETURN_STMT and st is not None and self.exits is not None:
            for c in n.ch:
                st = self.expr(c, st)
            if st is not None:
                self.exit_state(st, n.ch[0] if n.ch else None)
            return None
        return NullFlow.stmt(self, n, st)

    def exit_state(self, st, value):
        o = st.facts.get(('reg', 'eax'))
        if o is not None and o[0] == 'alloc':
            self.exits.eax = self.exits.eax or o[2]
        if value is not None:
            k = self.built_from(value, st)
            o = st.facts.get(k) if k is not None else None
            if o is not None and o[0] == 'alloc':
                self.exits.value = self.exits.value or o[2]

    def asserted(self, st, line):
        # the values an assertion found 0 are the null-after-assert check's; its notes too
        zero = st.zero
        st = self.kill_regs(st, SCRATCH_REGS)
        if zero:
            st = st.copy()
            for k in zero:
                st.facts.pop(k, None)
            st.zero = frozenset()
        return st

    def origin_text(self, st, key):
        o = st.facts[key]
        return 'the block from %s' % o[2] if o[0] == 'alloc' else NullFlow.origin_text(self, st, key)

    def note(self, why, line):
        pass  # passing a block on as an argument is not read, and is no finding

    def use(self, st, key, kind, line, what):
        origin = self.origin_of(st, key)
        if origin is None or origin[0] != 'alloc' or self.exits is not None:
            return
        text = '%s, where the block from %s at line %d may be 0 (nothing tested it)' % (what, origin[2], origin[1])
        self.found.setdefault((line, text), None)

    def run(self):
        self.found = {}
        from null_after_assert import State
        st = self.stmt(self.f.body, State({}, frozenset()))
        if st is not None and self.exits is not None:
            self.exit_state(st, None)
        return self.found


def exits_of(u, f):
    cache = u.__dict__.setdefault('alloc_exits', {})
    got = cache.get(f.usr)
    if got is not None:
        return got
    ex = Exits()
    cache[f.usr] = ex  # a recursive helper sees no exits
    if hinted(f):
        AllocFlow(u, f, ex).run()
    return ex


def hinted(f):
    """Whether a body names an allocation (the cheap test before a walk)."""
    body = body_text(f)
    return any(h in body for h in HINTS)


def check(u, f):
    """The findings of one function body: (rel, line, routine, what) into the unit's result."""
    if f.body is None or not u.reports(f.file):
        return
    if not hinted(f):
        # a helper of the unit may allocate: its exits say so
        if not any(n.k == K.CALL_EXPR and (lambda ex: ex is not None and (ex.eax or ex.value))(
                AllocFlow(u, f).helper_exits(n)) for n in f.body.walk()):
            return
    for (line, what) in AllocFlow(u, f).run():
        u.result.setdefault('allocs', []).append((u.rel(f.file), line, f.name, what))
