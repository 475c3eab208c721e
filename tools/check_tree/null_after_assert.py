"""The null-after-assert check's part in one unit.

A value tested against 0 whose zero path calls the guest's assertion routine: the report
may return, and the path then goes on with the value still 0. A flow over each function
body follows what is known to be 0 on the path (the value, and the locals and registers
it is copied into, with an offset or without) from the assertion to the end of the body,
and reports a write through it (`Write32(p + 8, ...)`, a kit or unit helper that writes
through the argument it is given) or a this-call with it as `this` (`CallThiscall`,
`ctx->ecx = p` before a `Call`). A stop (`FailGuestState`, the other `Fail...`, a
throw, a return, a `goto`, a helper that never returns) ends the path; a new value in
the register or local ends what is known of it, and so does a branch that finds the
value non-zero. A value read from guest memory (`Read32(ctx->esi + 68)`, a unit helper
that only reads) stays known across guest calls, until the unit stores to the same
address written the same way.

Helpers of the unit and of the kit are read once each, as a summary: which of their
parameters and entry registers they write through or pass as `this`, which registers
they write, whether they report an assertion on every path and whether they return.
"""
import re

from clang_ast import K, body_text, evaluate_int, node_text, strip
from statement_walk import StatementWalk

CHECK = 'null-after-assert'
ASSERT_ROUTINES = {'guest_assert_fail'}
NORETURN = {'FailJumpTable', 'FailUnreachable', 'FailGuestState', 'FailMissingTranslation', 'FailUntranslatedEntry',
            'ThrowGuestResume', 'RaiseGuestIntegerDivideException', 'abort', 'exit', '_exit', 'terminate',
            'Unreachable'}
GUEST_CALLS = {'Call': 2, 'CallCdecl': 2, 'CallStdcall': 2, 'CallThiscall': 2, 'TailCall': 1, 'Invoke': 1,
               'CallGuestIndirect': 1, 'CallGuestIndirectSlow': 1}
# Calls whose callee takes `this` in ecx when the unit sets it before them.
ECX_CALLS = {'Call', 'CallStdcall', 'TailCall', 'Invoke', 'CallGuestIndirect', 'CallGuestIndirectSlow'}
# The runtime's stores, below the kit's Write8 ... WriteF64: the index of the address argument.
WRITE_BASE = {'WriteGuest': 0, 'StoreX87Extended': 0}
# The runtime's string instructions defined out of line: they store from edi on.
EDI_WRITERS = {'GuestRepMovsLong', 'GuestRepStosLong'}
PARTIAL_WRITES = {'SetLo8', 'SetHi8', 'SetLo16'}
SCRATCH_REGS = ('eax', 'ecx', 'edx')
KEPT_REGS = ('ebx', 'esi', 'edi', 'ebp')
CONTEXT_TYPE = 'GuestContext'
ALL_REGS = ('eax', 'ecx', 'edx', 'ebx', 'esi', 'edi', 'ebp')
READS = {'Read8', 'Read16', 'Read32', 'Read64', 'ReadF32', 'ReadF64', 'ReadGuest', 'Stack', 'Arg'}
WORD_READS = {'Read32'}
EVERY_REG = 'every register'


class Summary:
    __slots__ = ('param_uses', 'reg_uses', 'read_uses', 'reg_writes', 'noreturn', 'asserts')

    def __init__(self):
        self.param_uses = {}     # parameter index -> what the helper does with it
        self.reg_uses = {}       # register -> what the helper does with it at entry
        self.read_uses = {}      # a read through the parameters (their places marked) -> the same
        self.reg_writes = set()  # registers it writes (EVERY_REG: not known)
        self.noreturn = False
        self.asserts = False     # it calls the assertion routine on every path it is called on


EMPTY = Summary()


class State:
    """What is known on one path: `facts` maps a value key to its origin (the assertion's
    line and the value as written there, or a parameter or register of a summary); `zero`
    holds the keys the path has just tested to be 0 (before an assertion); `same` holds
    pairs of keys that hold one value (a register stored to a word or loaded from it, a
    register or local copied from another), until either takes a new value."""
    __slots__ = ('facts', 'zero', 'same')

    def __init__(self, facts, zero, same=frozenset()):
        self.facts = facts
        self.zero = zero
        self.same = same

    def copy(self):
        return State(dict(self.facts), self.zero, self.same)

    def __eq__(self, other):
        return isinstance(other, State) and self.facts == other.facts and self.zero == other.zero and \
            self.same == other.same


def join(a, b):
    if a is None:
        return b
    if b is None:
        return a
    facts = dict(b.facts)
    facts.update(a.facts)
    return State(facts, a.zero & b.zero, a.same & b.same)


def depends(k, key):
    """Whether the value of `k` is `key` or is read through it."""
    return k == key or (k[0] == 'expr' and key in k[2])


class NullFlow(StatementWalk):
    """One function body. In report mode the facts come from assertions and each use is a
    finding; in summary mode they are the parameters and the entry registers, and each use
    goes into the summary."""

    def __init__(self, unit, f, summary=None):
        self.u = unit
        self.f = f
        self.summary = summary
        StatementWalk.__init__(self)
        self.found = {}      # (line, what) -> None, in order
        self.stored = set()  # in a summary: the addresses the helper stores to, as written
        self.aliases = {}    # a stored word's read and the key of the value stored, each way
        self.param_names = [c.spelling for c in f.cursor.get_children() if c.kind == K.PARM_DECL]
        self.canons = {}     # a read's key -> the word it reads, written one way (see `canon`)
        self.canon_cache = {}
        self.stack_words = set()  # reads of words the stack pointer addresses
        self.canon_regs = {}  # the same key -> the registers that word is built from
        self.const_inits = {}  # a const local -> its initialiser
        self.tested_as = {}  # a key found 0 through a value it holds -> that value as written

    # ---- keys ----
    def key_of(self, n):
        s = strip(n)
        if s is None:
            return None
        reg = self.u.register_of(s)
        if reg is not None:
            return ('reg', reg) if reg in ALL_REGS else None
        if s.k == K.DECL_REF_EXPR:
            r = s.ref
            if r is not None and r.kind in (K.VAR_DECL, K.PARM_DECL):
                return ('var', r.get_usr() or r.spelling)
            return None
        if s.k == K.CALL_EXPR:
            d, r = self.u.call_decl(s)
            if d is None or d.guest:
                return None
            if d.name in READS or (not self.u.call_effect(s)[1] and d.file.startswith(self.u.source_dir + '/')):
                deps = set(self.deps_of(s.ch))
                got = self.canon(s) if self.summary is None else None
                if got is not None:
                    deps.update(('reg', r) for r in got[1])
                key = ('expr', node_text(s), frozenset(deps))
                if got is not None and 'esp' in got[1]:
                    # a word the stack pointer addresses is another word after each push
                    self.stack_words.add(key)
                elif got is not None:
                    self.canons[key] = got[0]
                    self.canon_regs[key] = got[1]
                return key
        return None

    # ---- one word, written several ways ----
    def canon(self, n):
        """The word a read reads, written one way whichever way the unit writes it: a unit
        helper whose body only returns a value (`Instance(ctx)`, `ArgWord(ctx, 16)`) by that
        value, a const local by its initialiser, a register by its name, a constant by its
        value, a sum as its terms and offset. (text, the registers it is built from), or
        None for a value that is not such a read."""
        got = self.canon_cache.get(id(n), False)
        if got is False:
            regs = set()
            lin = self.linear(n, {}, regs, 0)
            got = None
            if lin is not None and any(t.startswith(r + '(') for _, t in lin[1] for r in READS):
                got = (render(lin), frozenset(regs))
            self.canon_cache[id(n)] = got
        return got

    def linear(self, n, env, regs, depth):
        """`n` as (offset, sorted terms of (sign, atom)), or None."""
        s = strip(n)
        if s is None or depth > 8:
            return None
        k = s.k
        if k == K.INTEGER_LITERAL:
            v = evaluate_int(s.c)
            return None if v is None else (v, ())
        reg = self.u.register_of(s)
        if reg is not None:
            regs.add(reg)
            return 0, ((1, reg),)
        if k == K.DECL_REF_EXPR:
            r = s.ref
            if r is None:
                return None
            usr = r.get_usr() or r.spelling
            if usr in env:
                return env[usr]
            if r.kind == K.VAR_DECL and r.type.is_const_qualified():
                init = self.const_inits.get(usr)
                if init is not None:
                    # a copy of a word the walk can write one way is that word; another copy
                    # (of an argument the stack pointer addresses, of a sum it cannot write)
                    # is a value of its own
                    inner = set()
                    got = self.linear(init, env, inner, depth + 1)
                    if got is not None and 'esp' not in inner:
                        regs.update(inner)
                        return got
                    return 0, ((1, 'v:' + usr),)
                v = evaluate_int(s.c)
                return None if v is None else (v, ())
            if r.kind in (K.VAR_DECL, K.PARM_DECL):
                if CONTEXT_TYPE in r.type.spelling:
                    return 0, ((1, 'ctx'),)
                return 0, ((1, 'v:' + usr),)
            return None
        if k == K.BINARY_OPERATOR and len(s.ch) == 2 and s.op in ('+', '-', '*'):
            a = self.linear(s.ch[0], env, regs, depth)
            b = self.linear(s.ch[1], env, regs, depth) if a is not None else None
            if b is None:
                return None
            if s.op == '*':
                if a[1] and b[1]:
                    return 0, ((1, 'mul(%s, %s)' % (render(a), render(b))),)
                c, t = (a[0], b) if not a[1] else (b[0], a)
                if not t[1]:
                    return (a[0] * b[0]) & 0xFFFFFFFF, ()
                return 0, ((1, 'mul(#%x, %s)' % (c, render(t))),)
            sign = 1 if s.op == '+' else -1
            terms = list(a[1]) + [(sg * sign, t) for sg, t in b[1]]
            return (a[0] + sign * b[0]) & 0xFFFFFFFF, tuple(sorted(terms))
        if k == K.CALL_EXPR:
            d, r = self.u.call_decl(s)
            if d is None or d.guest:
                return None
            args = s.args()
            if d.kit and d.name in READS and d.name not in ('Stack', 'Arg'):
                if len(args) != 1:
                    return None
                a = self.linear(args[0], env, regs, depth)
                return None if a is None else (0, ((1, '%s(%s)' % (d.name, render(a))),))
            f = self.u.definition(r)
            if f is None or f.body is None or len(f.body.ch) != 1 or f.body.ch[0].k != K.RETURN_STMT or \
                    not f.body.ch[0].ch or len(f.params) != len(args):
                return None
            inner = {}
            for p, a in zip(f.params, args):
                got = self.linear(a, env, regs, depth)
                if got is None:
                    return None
                inner[p] = got
            return self.linear(f.body.ch[0].ch[0], inner, regs, depth + 1)
        return None

    def same_word(self, st, key):
        """The key of `st.facts` that reads the word `key` reads, written another way, or None."""
        c = self.canons.get(key)
        if c is None:
            return None
        for k in st.facts:
            if k[0] == 'expr' and self.canons.get(k) == c:
                return k
        return None

    def equals(self, st, keys):
        """The keys that hold the value of one of `keys` on this path, `keys` among them."""
        out = set(keys)
        if not st.same:
            return out
        todo = list(out)
        while todo:
            k = todo.pop()
            for pair in st.same:
                if k in pair:
                    for other in pair:
                        if other not in out:
                            out.add(other)
                            todo.append(other)
        return out

    def built_on(self, a, b):
        """Whether the value of `a` is read through `b` (a register a helper given the context
        may read counts only where the word it reads is built from it)."""
        if a == b or a[0] != 'expr':
            return a == b
        regs = self.canon_regs.get(a)
        if regs is None or b[0] != 'reg':
            return b in a[2]
        return b[1] in regs

    def tie(self, st, a, b):
        """`a` and `b` hold one value from here on."""
        if st is None or a is None or b is None or a == b or self.built_on(b, a) or self.built_on(a, b) or \
                a in self.stack_words or b in self.stack_words:
            return st
        st = st.copy()
        st.same = st.same | {frozenset((a, b))}
        return st

    def built_from(self, n, st):
        """The key of a known-0 value that the address expression `n` is built from."""
        if st is None or not st.facts:
            return None
        s = strip(n)
        if s is None:
            return None
        k = self.key_of(s)
        if k is not None and self.origin_of(st, k) is not None:
            return k
        if s.k == K.BINARY_OPERATOR and len(s.ch) == 2 and s.op in ('+', '-'):
            got = self.built_from(s.ch[0], st)
            if got is None and s.op == '+':
                got = self.built_from(s.ch[1], st)
            return got
        if self.summary is None and s.k == K.CALL_EXPR and s.args() and self.u.call_name(s) in WORD_READS:
            # a word read through the value lies in the zero page: an address built from it
            # (`Read32(p + 48) + 8`) is as unfounded as one built from the value
            return self.built_from(s.args()[0], st)
        return None

    @staticmethod
    def tests(flow, c):
        """What a condition tells of values against 0: (0 where it holds, not 0 where it holds,
        0 where it does not, not 0 where it does not)."""
        none = (frozenset(), frozenset(), frozenset(), frozenset())
        s = strip(c)
        if s is None:
            return none
        if s.k == K.BINARY_OPERATOR and len(s.ch) == 2 and s.op in ('==', '!='):
            for a, b in ((s.ch[0], s.ch[1]), (s.ch[1], s.ch[0])):
                if flow.is_zero(b):
                    k = flow.key_of(a)
                    if k is None:
                        return none
                    one = frozenset([k])
                    return (one, frozenset(), frozenset(), one) if s.op == '==' else \
                        (frozenset(), one, one, frozenset())
            return none
        if s.k == K.BINARY_OPERATOR and len(s.ch) == 2 and s.op == '&&':
            a, b = NullFlow.tests(flow, s.ch[0]), NullFlow.tests(flow, s.ch[1])
            return a[0] | b[0], a[1] | b[1], frozenset(), frozenset()
        if s.k == K.BINARY_OPERATOR and len(s.ch) == 2 and s.op == '||':
            # where it holds, each value a disjunct finds 0 may be 0 (the path of that disjunct)
            a, b = NullFlow.tests(flow, s.ch[0]), NullFlow.tests(flow, s.ch[1])
            return a[0] | b[0], frozenset(), a[2] | b[2], a[3] | b[3]
        if s.k == K.UNARY_OPERATOR and s.ch and s.op == '!':
            a = NullFlow.tests(flow, s.ch[0])
            return a[2], a[3], a[0], a[1]
        k = flow.key_of(s)
        if k is not None and not (k[0] == 'expr' and s.c.type.spelling == 'bool'):
            one = frozenset([k])
            return frozenset(), one, one, frozenset()
        return none

    @staticmethod
    def is_zero(n):
        s = strip(n)
        if s is None or s.k not in (K.INTEGER_LITERAL, K.DECL_REF_EXPR, K.CXX_NULL_PTR_LITERAL_EXPR):
            return False
        if s.k == K.CXX_NULL_PTR_LITERAL_EXPR:
            return True
        if s.k == K.DECL_REF_EXPR and (s.ref is None or s.ref.kind != K.VAR_DECL or
                                       not s.ref.type.is_const_qualified()):
            return False
        return evaluate_int(s.c) == 0

    # ---- what is known ----
    def kill(self, st, key):
        """`key` takes a new value: it and the values read through it are known no more."""
        if st is None:
            return None
        if not any(depends(k, key) for k in st.facts) and key not in st.zero and \
                not any(depends(k, key) for pair in st.same for k in pair):
            return st
        st = st.copy()
        for k in list(st.facts):
            if depends(k, key):
                del st.facts[k]
        st.zero = frozenset(k for k in st.zero if not depends(k, key))
        st.same = frozenset(pair for pair in st.same if not any(depends(k, key) for k in pair))
        return st

    def known_not_zero(self, st, keys):
        # a word stored from a value and the value are one: a test of either tells of both
        keys = self.equals(st, keys)
        for k in list(keys):
            keys |= self.aliases.get(k, set())
        for k in keys:
            for got in (k, self.same_word(st, k)):
                if got is not None and got in st.facts:
                    st = st.copy()
                    del st.facts[got]
        return st

    def kill_regs(self, st, regs):
        for r in (ALL_REGS if EVERY_REG in regs else regs):
            st = self.kill(st, ('reg', r))
        return st

    def kill_memory(self, st, address=None, node=None):
        """A write of guest memory: the values read from it are known no more (one address:
        those read from the same address text)."""
        if st is None:
            return None
        if self.summary is not None and address is not None:
            self.stored.add('(%s)' % address)
        word = None
        if node is not None and self.summary is None:
            regs = set()
            lin = self.linear(node, {}, regs, 0)
            word = '(%s)' % render(lin) if lin is not None else None
        keys = [k for k in list(st.facts) + list(st.zero) + [k for pair in st.same for k in pair]
                if k[0] == 'expr' and (address is None or '(%s)' % address in k[1] or
                                       (word is not None and word in self.canons.get(k, '')))]
        for k in keys:
            st = self.kill(st, k)
        return st

    def origin_of(self, st, key):
        """Where the known-0 value of `key` comes from, or None. In a summary, a read of memory
        through the parameters (`DeviceOf(manager)`) is a value of its own, which the caller
        knows when it knows the same read of its arguments."""
        got = st.facts.get(key)
        if got is None and self.summary is None and key[0] == 'expr' and st.facts:
            other = self.same_word(st, key)
            got = st.facts[other] if other is not None else None
        if got is not None or self.summary is None or key[0] != 'expr' or not key[2]:
            return got
        if any(a in key[1] for a in self.stored):
            return None
        template = key[1]
        for dep in key[2]:
            o = st.facts.get(dep)
            if dep[0] == 'reg' and o == ('reg', dep[1]):
                continue  # the register as the caller left it
            if dep[0] != 'var' or o is None or o[0] != 'param' or o[1] >= len(self.param_names):
                return None
            template = re.sub(r'\b%s\b' % re.escape(self.param_names[o[1]]), '\x00%d\x00' % o[1], template)
        return ('param read', template)

    def assign(self, st, key, rhs):
        if self.summary is None and any(frame[0] == 'loop' for frame in self.loops):
            self.walked(st, key, rhs)
        got = self.built_from(rhs, st)
        origin = self.origin_of(st, got) if got is not None else None
        st = self.kill(st, key)
        if origin is not None:
            st = st.copy()
            st.facts[key] = origin
        if self.summary is None and st is not None:
            # a register loaded from a word, or copied from another: one value while neither changes
            value = self.key_of(rhs)
            if value is not None and value[0] in ('reg', 'var', 'expr'):
                st = self.tie(st, key, value)
        return st

    def walked(self, st, key, rhs):
        """`key = Read32(key + next)` in a loop, with `key` known to be 0: the walk steps on
        from address 0, whose words are zero, and ends only if they hold its end."""
        s = strip(rhs)
        if s is None or s.k != K.CALL_EXPR or self.u.call_name(s) not in READS or not s.args():
            return
        if self.built_from(s.args()[0], st) != key:
            return
        origin = self.origin_of(st, key)
        if origin is None or origin[0] != 'assert':
            return
        text = ('the walk steps from %s, read through it at address 0, after the assertion at line %d on %s == 0 '
                'returns: the loop may never meet its end' % (node_text(s.args()[0]), origin[1], origin[2]))
        self.found.setdefault((s.line, text), None)

    def use(self, st, key, kind, line, what):
        """A write through (`kind` 'write'), or a this-call with (`kind` the callee), the
        known-0 value of `key`."""
        origin = self.origin_of(st, key)
        if self.summary is not None:
            if origin[0] == 'param':
                self.summary.param_uses.setdefault(origin[1], kind)
            elif origin[0] == 'reg':
                self.summary.reg_uses.setdefault(origin[1], kind)
            elif origin[0] == 'param read':
                self.summary.read_uses.setdefault(origin[1], kind)
            return
        assert_line, value = origin[1], origin[2]
        text = '%s, after the assertion at line %d on %s == 0 returns' % (what, assert_line, value)
        self.found.setdefault((line, text), None)

    # ---- statements ----
    def run(self):
        if self.summary is not None:
            facts = {('reg', r): ('reg', r) for r in ALL_REGS}
            for i, p in enumerate(self.f.params):
                facts[('var', p)] = ('param', i)
            st = State(facts, frozenset())
        else:
            st = State({}, frozenset())
        self.stmt(self.f.body, st)
        return self.found

    # ---- statements (the shared walk's hooks) ----
    # a goto ends the path it leaves: only the statements before a label come in
    loop_rounds = 4
    skip_dead = True
    join = staticmethod(join)

    def branch(self, cond, st):
        if st is None:
            return None
        if cond.k == K.DECL_STMT:
            yes = yes_not = no = no_not = frozenset()
        else:
            yes, yes_not, no, no_not = self.tests(self, cond)
            yes, no = self.tested(st, yes), self.tested(st, no)
        # a branch where the value is not 0 is off the path the assertion was on
        return (self.known_not_zero(State(st.facts, st.zero | yes, st.same), yes_not),
                self.known_not_zero(State(st.facts, st.zero | no, st.same), no_not))

    def tested(self, st, keys):
        """The keys a test finds 0: those tested, and the words and registers that hold their value."""
        for k in keys:
            self.tested_as.pop(k, None)  # a report on it names it as tested
        if not keys or not st.same:
            return keys
        out = self.equals(st, keys)
        for k in out - keys:
            self.tested_as[k] = self.value_text(next(iter(self.equals(st, [k]) & keys)))
        return frozenset(out)

    def after_if(self, st, out):
        return State(out.facts, out.zero & st.zero, out.same) if out is not None else None

    def declared(self, var, init, st):
        if st is None:
            return None
        key = ('var', var.c.get_usr() or var.spelling)
        if init and var.c.type.is_const_qualified():
            self.const_inits[key[1]] = init[-1]
        return self.assign(st, key, init[-1]) if init else self.kill(st, key)

    # ---- expressions ----
    def expr(self, n, st):
        if st is None:
            return None
        k = n.k
        if k == K.BINARY_OPERATOR and len(n.ch) == 2:
            op = n.op
            if op == '=':
                st = self.expr(n.ch[1], st)
                key = self.target_key(n.ch[0])
                if key is not None:
                    return self.assign(st, key, n.ch[1])
                return self.expr(n.ch[0], st)
        if k == K.COMPOUND_ASSIGNMENT_OPERATOR and len(n.ch) == 2:
            st = self.expr(n.ch[1], st)
            key = self.target_key(n.ch[0])
            if key is not None:
                return self.kill(st, key)
            return self.expr(n.ch[0], st)
        if k == K.UNARY_OPERATOR and n.ch and n.op in ('++', '--', '&'):
            key = self.target_key(n.ch[0])
            if key is not None:
                return self.kill(st, key)
        if k == K.CXX_THROW_EXPR:
            return None
        return StatementWalk.expr(self, n, st)

    def target_key(self, n):
        k = self.key_of(n)
        return k if k is not None and k[0] in ('reg', 'var') else None

    def call(self, n, st):
        u = self.u
        d, r = u.call_decl(n)
        name = d.name if d is not None else u.call_name(n)
        args = n.args()
        kit = d.kit if d is not None else u.is_kit_call(n, set(GUEST_CALLS) | PARTIAL_WRITES | NORETURN)
        if kit and name in PARTIAL_WRITES and args:
            for a in args[1:]:
                st = self.expr(a, st)
            key = self.target_key(args[0])
            return self.kill(st, key) if key is not None else self.expr(args[0], st)
        callee = n.callee_expr()
        if callee is not None and strip(callee) is not None and strip(callee).k == K.MEMBER_REF_EXPR:
            for c in strip(callee).ch:
                st = self.expr(c, st)
        for a in args:
            st = self.expr(a, st)
        if st is None:
            return None
        before = st
        line = n.line
        if kit and name in GUEST_CALLS or (d is not None and d.guest) or u.pointer_call(n):
            if kit and name in GUEST_CALLS:
                idx = GUEST_CALLS[name]
                target = args[idx] if idx < len(args) else None
                desc = u.callee_desc(target) if target is not None else ('indirect', 'an unknown routine')
            else:
                desc = ('name', d.name) if d is not None and d.guest else ('indirect', name)
            if desc[0] == 'name' and desc[1] in ASSERT_ROUTINES:
                return self.asserted(st, line)
            shown = self.callee_shown(desc, target if kit and name in GUEST_CALLS else None)
            if kit and name == 'CallThiscall' and len(args) > 3:
                got = self.built_from(args[3], st)
                if got is not None:
                    self.use(st, got, shown, line, 'this-call of %s with %s as this' % (shown, node_text(args[3])))
            elif (not kit or name in ECX_CALLS) and ('reg', 'ecx') in st.facts:
                self.use(st, ('reg', 'ecx'), shown, line, 'call of %s with ecx = %s as this' % (
                    shown, self.origin_text(st, ('reg', 'ecx'))))
            if kit and name in GUEST_CALLS and self.summary is None:
                first = 4 if name == 'CallThiscall' else 3
                if any(self.built_from(a, st) is not None for a in args[first:]):
                    self.note('a value known to be 0 passed to a guest routine as an argument (what '
                              'the callee writes through it is not read here)', line)
            # what the callee writes in guest memory is not known here: a value read from
            # memory is taken to stay until the unit writes its address again
            return self.kill_regs(st, SCRATCH_REGS)
        if name in NORETURN and (kit or d is None or not d.file.startswith(u.source_dir + '/guest/')):
            return None
        if d is not None and name in WRITE_BASE and not d.file.startswith(u.source_dir + '/guest/'):
            i = WRITE_BASE[name]
            if i < len(args):
                got = self.built_from(args[i], st)
                if got is not None:
                    self.use(st, got, 'write', line, '%s through %s' % (name, node_text(args[i])))
            return self.kill_memory(st, node_text(strip(args[i])), args[i]) if i < len(args) else \
                self.kill_memory(st)
        if name in EDI_WRITERS and d is not None and not d.file.startswith(u.source_dir + '/guest/'):
            if ('reg', 'edi') in st.facts:
                self.use(st, ('reg', 'edi'), 'write', line, '%s stores through edi = %s' % (
                    name, self.origin_text(st, ('reg', 'edi'))))
            return self.kill_memory(self.kill_regs(st, ('ecx', 'esi', 'edi')))
        if d is None or d.kind not in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            return st
        f = u.definition(r)
        if f is None:
            if d.context_param and d.file.startswith(u.source_dir + '/'):
                if self.summary is None and any(self.built_from(a, st) is not None for a in args):
                    self.note('a value known to be 0 passed to a helper whose body lies in another unit', line)
                if self.summary is not None:
                    self.summary.reg_writes.add(EVERY_REG)
                return self.kill_regs(st, SCRATCH_REGS)
            return st
        s = summary_of(u, f)
        if self.summary is not None:
            self.summary.reg_writes |= s.reg_writes
        # the parameters bound to the arguments (a member operator's object dropped)
        extra = len(args) - len(f.params)
        bound = args[extra:] if extra > 0 else args
        for i, a in enumerate(bound):
            if i in s.param_uses:
                got = self.built_from(a, st)
                if got is not None:
                    self.use(st, got, s.param_uses[i], line, self.helper_use(d, f, node_text(a), s.param_uses[i]))
        for template, kind in s.read_uses.items():
            text = re.sub('\x00(\\d+)\x00', lambda m: node_text(bound[int(m.group(1))])
                          if int(m.group(1)) < len(bound) else '\x00', template)
            for key in [k for k in st.facts if k[0] == 'expr' and k[1] == text]:
                self.use(st, key, kind, line, '%s, which reads %s again and %s' % (
                    f.name, text, 'writes through it' if kind == 'write' else 'passes it to %s as this' % kind))
        for reg, kind in s.reg_uses.items():
            if ('reg', reg) in st.facts:
                self.use(st, ('reg', reg), kind, line, self.helper_use(
                    d, f, '%s = %s' % (reg, self.origin_text(st, ('reg', reg))), kind))
        if s.asserts:
            st = self.asserted(st, line)
        if s.noreturn:
            return None
        for i, a in enumerate(bound):
            if s.param_uses.get(i) == 'write':
                st = self.kill_memory(st, node_text(strip(a)), a)
        st = self.kill_regs(st, s.reg_writes)
        return self.word_stored(st, before, n, name, bound) if self.summary is None else st

    def deps_of(self, nodes):
        """The keys a read of memory at these argument expressions depends on (as key_of
        gathers them for the read itself)."""
        deps = set()
        todo = list(nodes)
        while todo:
            x = todo.pop()
            k = self.key_of(x) if x.k in (K.MEMBER_REF_EXPR, K.DECL_REF_EXPR) else None
            if k is not None:
                deps.add(k)
                if k[0] == 'reg':
                    continue  # `ctx->esi` reads the register, not the registers ctx holds
                if k[0] == 'var' and CONTEXT_TYPE in x.c.type.spelling:
                    # a helper given the context may read the registers a guest call keeps
                    deps.update(('reg', r) for r in KEPT_REGS)
            todo.extend(x.ch)
        return frozenset(deps)

    def word_stored(self, st, before, n, name, args):
        """A word store keeps what is known of its value for the read of the same word that
        follows: `Write32(a, v)` for `Read32(a)`, and a unit's frame-word pair `SetX(..., v)`
        for `X(...)` (a block kept in a frame local and read back)."""
        if st is None or len(args) < 2:
            return st
        regs = set()
        if name == 'Write32':
            address, value = args[:1], args[1]
            text = 'Read32(%s)' % node_text(strip(args[0]))
            lin = self.linear(args[0], {}, regs, 0)
        elif name.startswith('Set') and len(name) > 3 and name[3].isupper():
            address, value = args[:-1], args[-1]
            callee = node_text(strip(n.callee_expr()))  # as written: `SetLocal`, `guest::SetLocal`
            if not callee.endswith(name):
                return st
            text = '%s%s(%s)' % (callee[:-len(name)], name[3:], ', '.join(node_text(strip(a)) for a in address))
            lin = self.setter_word(n, regs)
        else:
            return st
        if lin is None:
            regs = set()  # the registers of a part that was read before the walk gave up
        word = 'Read32(%s)' % render(lin) if lin is not None else None
        old = [k for k in list(st.facts) + list(st.zero) if k[0] == 'expr' and
               (k[1] == text or (word is not None and self.canons.get(k) == word))]
        for k in old:
            st = self.kill(st, k)
        key = ('expr', text, self.deps_of([strip(a) for a in address]) | frozenset(('reg', r) for r in regs))
        # the word holds the value stored while neither changes: a test of either tells of
        # both (not for a word the stack pointer addresses, another word after each push)
        if 'esp' not in regs and 'esp' not in text:
            if word is not None:
                self.canons[key] = word
                self.canon_regs[key] = frozenset(regs)
            st = self.tie(st, key, self.key_of(value))
        got = self.built_from(value, before) if before is not None else None
        origin = self.origin_of(before, got) if got is not None else None
        if origin is None:
            return st
        st = st.copy()
        st.facts[key] = origin
        self.aliases.setdefault(key, set()).add(got)
        self.aliases.setdefault(got, set()).add(key)
        return st

    def setter_word(self, n, regs):
        """The address a unit's word setter stores its last argument to (a body that is one
        `Write32(address, value)`), as `linear` gives it, or None."""
        d, r = self.u.call_decl(n)
        f = self.u.definition(r) if d is not None and not d.guest else None
        args = n.args()
        if f is None or f.body is None or len(f.body.ch) != 1 or len(f.params) != len(args) or not f.params:
            return None
        w = strip(f.body.ch[0])
        if w is None or w.k != K.CALL_EXPR or self.u.call_name(w) != 'Write32' or len(w.args()) != 2:
            return None
        v = strip(w.args()[1])
        if v is None or v.k != K.DECL_REF_EXPR or v.ref is None or (v.ref.get_usr() or v.ref.spelling) != f.params[-1]:
            return None
        env = {}
        for p, a in zip(f.params[:-1], args[:-1]):
            got = self.linear(a, {}, regs, 0)
            if got is None:
                return None
            env[p] = got
        return self.linear(w.args()[0], env, regs, 1)

    def note(self, why, line):
        """A place the check does not read, said once per kind (a place counted once, however
        often the walk of a loop comes by it)."""
        where = (self.u.rel(self.f.file), line)
        noted = self.u.__dict__.setdefault('null_noted', set())
        if (where, why) in noted:
            return
        noted.add((where, why))
        self.u.note_unknown(CHECK, why, where)

    @staticmethod
    def helper_use(d, f, arg, kind):
        if d.kit:
            return ('%s through %s' % (f.name, arg)) if kind == 'write' else \
                '%s, a this-call of %s with %s as this' % (f.name, kind, arg)
        return '%s(%s), which %s' % (f.name, arg, 'writes through it' if kind == 'write' else
                                     'passes it to %s as this' % kind)

    def origin_text(self, st, key):
        o = st.facts[key]
        return o[2] if o[0] == 'assert' else ('the %s at entry' % o[1] if o[0] == 'reg' else 'a parameter')

    def callee_shown(self, desc, target):
        if desc[0] == 'name':
            return desc[1]
        if desc[0] == 'addr':
            return '0x%x' % desc[1]
        s = strip(target) if target is not None else None
        if s is not None and s.k == K.CALL_EXPR and self.u.call_name(s) == 'VirtualTarget':
            return 'the virtual target %s' % node_text(s)
        return desc[1]

    def asserted(self, st, line):
        """The assertion routine is called (and returns): the values the path tested to be 0
        are known to be 0 from here on."""
        if self.summary is not None:
            if not st.zero and not self.conds:
                self.summary.asserts = True  # on every path the helper is called on
            return self.kill_regs(st, SCRATCH_REGS)
        if not st.zero:
            why = self.unread_test()
            if why:
                self.note(why, line)
        zero = st.zero
        st = self.kill_regs(st, SCRATCH_REGS)
        st = st.copy()
        for k in zero:
            if k[0] == 'reg' and k[1] in SCRATCH_REGS:
                continue
            st.facts[k] = ('assert', line, self.tested_as.get(k) or self.value_text(k))
        st.zero = frozenset()
        return st

    def unread_test(self):
        """Why an assertion on no value the path found 0 is not checked, or None when its
        branch tests no value against 0 (a range, a size, a flag)."""
        if not self.conds:
            return 'an assertion whose test lies before its branch or in a caller'
        c = strip(self.conds[-1])
        if c is None:
            return None
        for x in c.walk():
            if x.k == K.UNARY_OPERATOR and x.ch and x.op == '!':
                break
            if x.k == K.BINARY_OPERATOR and len(x.ch) == 2 and x.op in ('==', '!=') and \
                    (self.is_zero(x.ch[0]) or self.is_zero(x.ch[1])):
                break
        else:
            if c.k == K.BINARY_OPERATOR or c.k == K.UNARY_OPERATOR:
                return None
        return 'an assertion whose test against 0 the check does not read (a computed or compound condition)'

    def value_text(self, k):
        if k[0] == 'reg':
            return 'ctx->%s' % k[1]
        if k[0] == 'expr':
            return k[1]
        return self.var_name(k[1])

    @staticmethod
    def var_name(usr):
        m = re.search(r'@([A-Za-z_][A-Za-z_0-9]*)$', usr)
        return m.group(1) if m else usr


def render(lin):
    c, terms = lin
    text = ' + '.join(('-' if sg < 0 else '') + t for sg, t in terms)
    if not terms:
        return '#%x' % c
    return text + (' + #%x' % c if c else '')


def summary_of(u, f):
    cache = u.__dict__.setdefault('null_summaries', {})
    s = cache.get(f.usr)
    if s is not None:
        return s
    cache[f.usr] = EMPTY  # a recursive helper
    s = Summary()
    flow = NullFlow(u, f, s)
    flow.run()
    s.noreturn = u.summary(f)[3] if f.body is not None else False
    for n in f.body.walk():
        if n.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and n.ch:
            reg = u.register_of(n.ch[0])
            if reg in ALL_REGS and (n.k == K.COMPOUND_ASSIGNMENT_OPERATOR or n.op == '='):
                s.reg_writes.add(reg)
        elif n.k == K.UNARY_OPERATOR and n.ch and n.op in ('++', '--', '&'):
            reg = u.register_of(n.ch[0])
            if reg in ALL_REGS:
                s.reg_writes.add(reg)
        elif n.k == K.CALL_EXPR and u.call_name(n) in PARTIAL_WRITES and n.args():
            reg = u.register_of(n.args()[0])
            if reg in ALL_REGS:
                s.reg_writes.add(reg)
    cache[f.usr] = s
    return s


def check(u, f):
    """The findings of one function body: (rel, line, routine, what) into the unit's result."""
    if f.body is None or not u.reports(f.file):
        return
    # only a body that calls the assertion routine, or a helper, can have a finding
    body = body_text(f)
    if b'assert' not in body.lower() and b'Assert' not in body:
        # a helper that asserts: the summaries find it; a plain body has nothing to report
        if not any(n.k == K.CALL_EXPR and summary_asserts(u, n) for n in f.body.walk()):
            return
    flow = NullFlow(u, f)
    for (line, what) in flow.run():
        u.result.setdefault('nulls', []).append((u.rel(f.file), line, f.name, what))


def summary_asserts(u, n):
    d, r = u.call_decl(n)
    if d is None or d.guest or d.kit or not d.file.startswith(u.source_dir + '/guest/'):
        return False
    g = u.definition(r)
    return g is not None and summary_of(u, g).asserts
