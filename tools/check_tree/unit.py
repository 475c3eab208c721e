"""What the checks see in one translation unit.

A worker parses the unit once and runs every check's part that needs the syntax tree:
  - registers after a call: a flow over each function body (eax, ecx and edx after a
    guest call, and those handed to each guest callee), with summaries of the helpers and
    kit functions it calls, and per routine the registers it reads at its entry;
  - evaluation order: the effects of each operand of an unsequenced operator or call;
  - calling conventions, return addresses and frame handlers: a walk from each
    routine's entry through the helpers it calls, binding their parameters to the
    arguments, that collects the call forms, `Ret` sizes, return addresses and
    registered handlers with their values;
  - test fakes: the popping of each fake a test puts at a guest address;
  - fake-shadowed (fake_shadowed.py): the fakes' addresses, the names called by name and
    the constants held, joined per test program.
The result is plain data; check_tree.py joins the units' results into the findings.
"""
import os
import re

from clang_ast import K, Function, Node, ci, evaluate_int, file_text, realpath, specialized_template, strip
import null_after_assert
import alloc_unchecked
import float_widened
import f32_rounding
import f32_reload
import signed_overflow
import assert_then_stop
import shift_count
import store_low_address
import push_count
import slot_facts
from statement_walk import StatementWalk

REGS = ('eax', 'ecx', 'edx')
# In a register flow's writes: the body calls a helper defined in another unit.
FOREIGN = 'foreign'
CONTEXT_STRUCT = 'GuestContext'

# Kit calls into guest code: name -> (index of the return address, index of the callee).
GUEST_CALLS = {'Call': (1, 2), 'CallCdecl': (1, 2), 'CallStdcall': (1, 2), 'CallThiscall': (1, 2),
               'TailCall': (None, 1), 'Invoke': (None, 1), 'CallGuestIndirect': (None, 1),
               'CallGuestIndirectSlow': (None, 1)}
PARTIAL_WRITES = {'SetLo8', 'SetHi8', 'SetLo16'}
NORETURN = {'FailJumpTable', 'FailUnreachable', 'FailGuestState', 'FailMissingTranslation', 'FailUntranslatedEntry',
            'ThrowGuestResume', 'RaiseGuestIntegerDivideException', 'abort', 'exit', '_exit', 'terminate'}
MEMORY_READS = {'ReadGuest', 'PollRead8', 'PollRead16', 'PollRead32', 'LoadX87Extended'}
MEMORY_WRITES = {'WriteGuest', 'StoreX87Extended'}
# Host functions of the runtime that take the context but change neither it nor guest memory.
HOST_READERS = {'ReadGuestTimestamp', 'LookupGuestFunction'}
# The runtime's instruction helpers (runtime/instructions.h, defined out of line): the
# registers of eax, ecx and edx each reads and writes, as the instruction does (CPUID reads
# its leaf in eax and fills all four; a REP string instruction counts ecx down to 0).
HOST_REGISTERS = {'EmulateCpuid': (('eax',), ('eax', 'ecx', 'edx')),
                  'GuestRepMovs': (('ecx',), ('ecx',)),
                  'GuestRepStos': (('eax', 'ecx'), ('ecx',))}
# Registrations whose handler the kit takes as its second argument.
FRAME_OPENERS = {'GuardFrameEnter', 'GuardFrameOpen', 'GuardFrameEnterNoFp'}
# Kit functions that finish a registration whose handler was pushed before them.
FRAME_LINKERS = {'GuardFrameLink'}
# C++17: these operators evaluate their left operand first (assignments: the right one).
SEQUENCED_OPS = {'&&', '||', ',', '<<', '>>', '=', '+=', '-=', '*=', '/=', '%=', '&=', '|=', '^=', '<<=', '>>='}
ALL = '*'
# A guest call changes everything but the registers its callee keeps (the fixture checks them).
SCRATCH = 'scratch'
CALLEE_SAVED = frozenset(['ebx', 'esi', 'edi', 'ebp'])
GUEST_CALL_EFFECT = (frozenset([ALL]), frozenset([SCRATCH]), frozenset([SCRATCH]))
NO_EFFECT = (frozenset(), frozenset(), frozenset())
# A draw from a random engine of the standard library (a test's): two draws unordered in one
# expression give the numbers in an order each compiler chooses, so the same seed makes
# other cases under another compiler. It meets only another draw.
RANDOM = 'random engine'
RANDOM_EFFECT = (frozenset([RANDOM]), frozenset([RANDOM]), frozenset([RANDOM]))
RANDOM_ENGINES = ('mersenne_twister_engine', 'linear_congruential_engine', 'subtract_with_carry_engine',
                  'discard_block_engine', 'independent_bits_engine', 'shuffle_order_engine', 'random_device')
MAX_DEPTH = 12
MAX_VALUES = 32


class Unknown:
    """A value the walk cannot tell, with the kind of reason (reported once per kind)."""
    __slots__ = ('kind',)

    def __init__(self, kind):
        self.kind = kind


def is_unknown(v):
    return isinstance(v, Unknown)


def _union(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a == b:
        return a
    return tuple(x | y for x, y in zip(a, b))


class Decl:
    """What the checks need to know of a declaration (cached per unit by its USR)."""
    __slots__ = ('usr', 'name', 'kind', 'file', 'kit', 'guest', 'fixture', 'function', 'context_param', 'const')


class Unit:
    def __init__(self, tu, main, owned, names, source_dir, want):
        self.tu = tu
        self.main = main
        self.owned = owned            # files whose functions this worker reports
        self.names = names            # every guest routine name of the tree
        self.source_dir = source_dir
        self.want = want              # 'guest' or 'tests'
        self.decls = {}
        self.functions = {}
        self.summaries = {}
        self.effects = {}
        self.nodes = {}
        self._rels = {}
        self.interest = {}
        self.calls_of = {}
        self.register_inputs = {}     # summary key -> (entry reads that are pushes, registers handed to callees)
        self.branch_params_of = {}
        self.saved_of = {}            # (function, local) -> the register it only saves, or None
        self.result = {'reg_candidates': [], 'order': [], 'sites': [], 'returns': [], 'registrations': [],
                       'routines': [], 'fakes': [], 'nulls': [], 'allocs': [], 'floats': [], 'virtual_slots': [],
                       'callee_reg_candidates': [], 'unknown': {}, 'errors': []}
        self._seen = set()

    # ---- declarations and definitions ----
    def decl(self, c):
        if c is None:
            return None
        hkey = (c.hash, c._kind_id)
        d = self.decls.get(hkey)
        if d is not None:
            return d
        usr = c.get_usr() or ('%s@%s' % (c.spelling, c.hash))
        d = Decl()
        d.usr = usr
        d.name = c.spelling
        d.kind = c.kind
        loc = c.location
        d.file = realpath(loc.file.name) if loc.file else ''
        d.kit = '/runtime/' in d.file and not d.file.startswith(self.source_dir + '/tests/')
        parent = c.semantic_parent
        pname = parent.spelling if parent is not None else ''
        d.guest = (c.kind == K.FUNCTION_DECL and d.name in self.names and pname in ('guest', 'replaced'))
        d.fixture = c.kind == K.CXX_METHOD and '/tests/support/' in d.file
        d.context_param = False
        d.const = False
        if c.kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            for p in c.get_children():
                if p.kind == K.PARM_DECL:
                    t = p.type.spelling
                    if CONTEXT_STRUCT in t and 'const' not in t:
                        d.context_param = True
        elif c.kind in (K.VAR_DECL, K.PARM_DECL):
            d.const = c.type.is_const_qualified()
        d.function = False
        self.decls[hkey] = d
        return d

    def definition(self, c):
        """The Function of a called declaration, when its body is in this unit."""
        if c is None:
            return None
        d = self.decl(c)
        if d.function is not False:
            return d.function
        f = None
        dfn = c.get_definition()
        if dfn is None and c.kind == K.FUNCTION_DECL:
            t = specialized_template(c)
            if t is not None:
                dfn = t.get_definition() or t
        if dfn is not None and dfn.kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE, K.LAMBDA_EXPR,
                                            K.CONSTRUCTOR):
            f = self.function(dfn)
        d.function = f
        return f

    def function(self, dfn):
        key = ('def', dfn.hash, dfn._kind_id)
        if key in self.functions:
            return self.functions[key]
        f = Function(dfn, self)
        if f.body is None:
            f = None
        self.functions[key] = f
        return f

    def body_of(self, n):
        """The Function that a body argument names (a routine's body, or a lambda written there)."""
        b = strip(n)
        if b is None:
            return None
        if b.k == K.LAMBDA_EXPR:
            return self.function(b.c)
        if b.ref is not None:
            return self.definition(b.ref)
        return None

    def reports(self, path):
        """Whether findings inside a function of this file are reported where they are."""
        return path in self.owned or '/runtime/kit/' in path

    def note_unknown(self, check, kind, where=None):
        k = (check, kind)
        got = self.result['unknown'].get(k)
        if got is None:
            self.result['unknown'][k] = [1, '%s:%d' % (where[0], where[1]) if where else '']
        else:
            got[0] += 1

    def rel(self, path):
        r = self._rels.get(path)
        if r is None:
            r = self._rels[path] = os.path.relpath(path, self.source_dir)
        return r

    # ---- callees ----
    def call_decl(self, n):
        """(Decl, referenced cursor) of a call's callee."""
        if n.dc is None:
            n.dc = self._call_decl(n)
        return n.dc

    def _call_decl(self, n):
        r = n.ref
        if r is None:
            ce = n.callee_expr()
            ce = strip(ce)
            if ce is not None and ce.k == K.OVERLOADED_DECL_REF:
                # a dependent call in a template: the kit's overload set by name
                return None, None
            return None, None
        return self.decl(r), r

    def call_name(self, n):
        d, _ = self.call_decl(n)
        if d is not None:
            return d.name
        ce = strip(n.callee_expr())
        if ce is not None and ce.k in (K.OVERLOADED_DECL_REF, K.DECL_REF_EXPR, K.MEMBER_REF_EXPR):
            return ce.spelling
        return n.spelling

    def is_kit_call(self, n, names):
        d, _ = self.call_decl(n)
        if d is not None:
            return d.name in names and d.kit
        ce = strip(n.callee_expr())
        return ce is not None and ce.k == K.OVERLOADED_DECL_REF and ce.spelling in names

    def pointer_call(self, n):
        """A call through a GuestFunction value (not a named function)."""
        d, r = self.call_decl(n)
        if d is not None and d.kind in (K.PARM_DECL, K.VAR_DECL, K.FIELD_DECL):
            return 'GuestContext' in r.type.spelling or 'GuestFunction' in r.type.spelling
        return False

    def register_of(self, n):
        """The register name of `ctx->eax` / `ctx.eax`, else None."""
        n = strip(n)
        if n is None or n.k != K.MEMBER_REF_EXPR:
            return None
        r = n.ref
        if r is None or r.kind != K.FIELD_DECL:
            return None
        d = self.decl(r)
        if not d.file.endswith('/runtime/guest_context.h'):
            return None
        return d.name

    def callee_text(self, n):
        n = strip(n)
        if n is None:
            return 'an unknown routine'
        if n.k == K.DECL_REF_EXPR:
            return n.spelling
        if n.k == K.CALL_EXPR:
            return 'a target from %s' % self.call_name(n)
        if n.k == K.MEMBER_REF_EXPR:
            return 'a routine held in .%s' % n.spelling
        return 'a computed target'

    def callee_desc(self, n, value=None, env=None):
        """('name', routine) / ('addr', address) / ('slot', ...) / ('indirect', how, slot constant) for a
        callee expression (slot_facts.desc_of; `env`: the parameters bound to a caller's arguments)."""
        s = strip(n)
        if s is not None and s.k == K.DECL_REF_EXPR:
            r = s.ref
            if r is not None and r.kind == K.FUNCTION_DECL and self.decl(r).guest:
                return ('name', s.spelling)
        if value is None and s is not None:
            value = evaluate_int(s.c)
            value = {value} if value is not None else None
        if value and not is_unknown(value) and len(value) == 1:
            return ('addr', next(iter(value)))
        if s is not None and s.k == K.CALL_EXPR and self.call_name(s) == 'VirtualTarget':
            return slot_facts.desc_of(self, s, env, 'a virtual target')
        if s is not None and s.k == K.DECL_REF_EXPR and s.ref is not None and s.ref.kind == K.PARM_DECL:
            return slot_facts.desc_of(self, s, env, 'a routine passed as %s' % s.spelling)
        return slot_facts.desc_of(self, s, env, self.callee_text(s))

    # =====================================================================================
    # Check 1: registers after a call.
    def summary(self, f, binding=None):
        """Register flow summary of a function: (reads at entry, passes, leaves, noreturn, writes).
        `binding`: parameters that choose a path bound to constant arguments (an entry index)."""
        key = summary_key(f, binding)
        s = self.summaries.get(key)
        if s is not None:
            return s
        self.summaries[key] = ((), (True, True, True), (frozenset(),) * 3, False, frozenset())  # recursion
        flow = RegisterFlow(self, f, binding)
        s = flow.run()
        self.summaries[key] = s
        self.register_inputs[key] = (frozenset(flow.entry_pushes), frozenset(flow.entry_saves),
                                     frozenset(flow.entry_passes))
        return s

    def branch_params(self, f):
        """The parameters of `f` that a condition of an if or a switch reads (an entry index)."""
        got = self.branch_params_of.get(f.usr)
        if got is not None:
            return got
        self.branch_params_of[f.usr] = frozenset()  # a helper that calls itself
        params = set(f.params)
        out = set()

        def param(x):
            x = strip(x)
            if x is not None and x.k == K.DECL_REF_EXPR and x.ref is not None and x.ref.kind == K.PARM_DECL:
                p = x.ref.get_usr() or x.ref.spelling
                return p if p in params else None
            return None

        for n in f.body.walk():
            if n.k in (K.IF_STMT, K.SWITCH_STMT) and n.ch:
                out.update(p for p in (param(x) for x in n.ch[0].walk()) if p)
            elif n.k == K.CALL_EXPR:
                args = n.args()
                passed = [(i, param(a)) for i, a in enumerate(args)]
                if not any(p for _, p in passed):
                    continue
                # handed on to a helper whose path it chooses
                d, r = self.call_decl(n)
                g = self.definition(r) if d is not None and not d.guest else None
                if g is None:
                    continue
                inner = self.branch_params(g)
                extra = max(0, len(args) - len(g.params))
                for i, p in passed:
                    if p and i >= extra and i - extra < len(g.params) and g.params[i - extra] in inner:
                        out.add(p)
        got = self.branch_params_of[f.usr] = frozenset(out)
        return got

    def entry_binding(self, f, args, outer=None):
        """The parameters of `f` that choose its path, bound to the constant arguments of a call
        (or to what a bound parameter of the caller, handed on, is bound to)."""
        if not args:
            return None
        params = self.branch_params(f)
        if not params:
            return None
        extra = len(args) - len(f.params)
        if extra > 0:
            args = args[extra:]
        out = {}
        for p, a in zip(f.params, args):
            s = strip(a)
            if p not in params or s is None:
                continue
            if evaluate_int(s.c) is not None:
                out[p] = s
            elif outer and s.k == K.DECL_REF_EXPR and s.ref is not None and s.ref.kind == K.PARM_DECL:
                got = outer.get(s.ref.get_usr() or s.ref.spelling)
                if got is not None:
                    out[p] = got
        return out or None

    def register_inputs_of(self, f):
        """What a routine's translation reads of eax, ecx and edx before it writes them:
        (registers read, registers only pushed, (register, callee) handed on unwritten)."""
        reads = self.summary(f)[0]
        pushes, saves, passes = self.register_inputs.get(summary_key(f, None), ((), (), ()))
        reads = [x for x in reads if x not in saves]
        regs = sorted(set(r for r, line, via in reads if (r, line, via) not in pushes))
        pushed = sorted(set(r for r, line, via in reads if (r, line, via) in pushes) - set(regs))
        handed = sorted(set((r, desc) for r, line, desc, via in passes if r not in regs))
        return regs, pushed, handed

    # =====================================================================================
    # Check 2: evaluation order.
    def function_effect(self, f):
        e = self.effects.get(f.usr)
        if e is not None:
            return e
        self.effects[f.usr] = NO_EFFECT
        e = self.effect(f.body)
        self.effects[f.usr] = e
        return e

    def call_effect(self, n):
        """(reads, writes, writes by calls) of the call itself, not of its arguments."""
        d, r = self.call_decl(n)
        everything = (frozenset([ALL]), frozenset([ALL]), frozenset([ALL]))
        if d is None:
            if self.is_kit_call(n, GUEST_CALLS):
                return GUEST_CALL_EFFECT
            name = self.call_name(n)
            if name in MEMORY_READS:
                return (frozenset(['mem']), frozenset(), frozenset())
            if name in MEMORY_WRITES:
                return (frozenset(['mem']), frozenset(['mem']), frozenset(['mem']))
            return NO_EFFECT
        if d.guest or (d.kit and d.name in GUEST_CALLS) or self.pointer_call(n):
            return GUEST_CALL_EFFECT
        if d.name in MEMORY_READS and d.kit:
            return (frozenset(['mem']), frozenset(), frozenset())
        if d.name in MEMORY_WRITES and d.kit:
            return (frozenset(['mem']), frozenset(['mem']), frozenset(['mem']))
        if d.name in NORETURN:
            return NO_EFFECT  # it never returns: no operand after it sees what it did
        if d.kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE, K.CONSTRUCTOR):
            if not d.file.startswith(self.source_dir + '/'):
                # the standard library and the test framework touch no guest state
                return RANDOM_EFFECT if self.draws(n) else NO_EFFECT
            f = self.definition(r)
            if f is not None:
                e = self.function_effect(f)
                return (e[0], e[1], e[1])
            if d.fixture:
                return fixture_effect(d.name, everything)
            if d.name in HOST_READERS:
                return NO_EFFECT
            if d.context_param:
                return everything
        return NO_EFFECT

    @staticmethod
    def draws(n):
        """Whether a call of the standard library draws from a random engine: the engine is
        its object or one of its arguments (`rng()`, `dist(rng)`, `rng.discard(n)`)."""
        for c in n.ch:
            s = strip(c)
            if s is None:
                continue
            for x in (s,) + tuple(strip(y) for y in s.ch if s.k == K.MEMBER_REF_EXPR):
                if x is not None and x.k in (K.DECL_REF_EXPR, K.MEMBER_REF_EXPR):
                    t = x.c.type.get_canonical().spelling
                    if any(e in t for e in RANDOM_ENGINES):
                        return True
        return False

    def effect(self, n):
        """(reads, writes, writes by calls) of an expression, with its operands."""
        if n.eff is not None:
            return n.eff
        if n.k == K.LAMBDA_EXPR:
            n.eff = NO_EFFECT
            return n.eff
        e = NO_EFFECT
        for c in n.ch:
            e = _eff_union(e, self.effect(c))
        if n.k == K.CALL_EXPR:
            e = _eff_union(e, self.call_effect(n))
        elif n.k == K.MEMBER_REF_EXPR:
            reg = self.register_of(n)
            if reg:
                e = _eff_union(e, (frozenset([reg]), frozenset(), frozenset()))
        elif n.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and n.ch:
            reg = self.register_of(n.ch[0])
            if reg and (n.k == K.COMPOUND_ASSIGNMENT_OPERATOR or n.op == '='):
                e = _eff_union(e, (frozenset(), frozenset([reg]), frozenset()))
        elif n.k == K.UNARY_OPERATOR and n.ch and n.op in ('++', '--'):
            reg = self.register_of(n.ch[0])
            if reg:
                e = _eff_union(e, (frozenset(), frozenset([reg]), frozenset()))
        n.eff = e
        return e

    def unsequenced_groups(self, n):
        """Operands of `n` whose evaluations have no order between them."""
        if n.k == K.CALL_EXPR:
            d, _ = self.call_decl(n)
            args = n.args()
            if d is not None and d.kind == K.CONSTRUCTOR and _braced(n):
                return None  # list-initialisation (T{a, b}) orders its elements
            if d is not None and d.name.startswith('operator'):
                op = d.name[len('operator'):].strip()
                if op in SEQUENCED_OPS or op in ('[]', '->'):
                    return None
                # a member operator's object is its first operand
                ops = [c for c in n.ch if c.k != K.DECL_REF_EXPR or c.spelling != d.name]
                ops = [c for c in ops if not (strip(c) is not None and strip(c).k == K.DECL_REF_EXPR
                                              and strip(c).spelling == d.name)]
                if op == '()':
                    ops = ops[1:]  # a call's object (a lambda's, a functor's) comes before its arguments
                return ops if len(ops) > 1 else None
            return args if len(args) > 1 else None
        if n.k == K.BINARY_OPERATOR and len(n.ch) == 2:
            if n.op in SEQUENCED_OPS:
                return None
            return n.ch
        return None

    def check_order(self, f):
        for n in f.body.walk():
            if n.k == K.LAMBDA_EXPR:
                continue
            groups = self.unsequenced_groups(n)
            if not groups:
                continue
            effs = [self.effect(g) for g in groups]
            for i in range(len(groups)):
                for j in range(len(groups)):
                    if i == j:
                        continue
                    a, b = effs[i], effs[j]
                    if not a[2]:
                        continue
                    other = b[0] | b[1]
                    if _meets(a[2], other):
                        self.report_order(f, n, groups[i], groups[j], i > j and _meets(b[2], a[0] | a[1]))
                        break
                else:
                    continue
                break

    def report_order(self, f, n, a, b, _):
        where = ('operands of %s' % n.op) if n.k == K.BINARY_OPERATOR else ('arguments of %s()' % self.call_name(n))
        what = '%s and %s are %s with no order between them' % (self.describe_writer(a), self.describe_other(b), where)
        self.result['order'].append((self.rel(f.file), n.line, f.name, what))

    def draw_name(self, x):
        """A call's name in a finding: a draw through a distribution or an engine by its object."""
        name = self.call_name(x)
        if name == 'operator()' and x.ch and self.call_effect(x) == RANDOM_EFFECT:
            obj = strip(x.ch[0])
            if obj is not None and obj.k in (K.DECL_REF_EXPR, K.MEMBER_REF_EXPR) and obj.spelling != name:
                return obj.spelling
        return name

    def describe_writer(self, n):
        for x in n.walk():
            if x.k == K.CALL_EXPR and self.call_effect(x)[2]:
                return '%s()' % self.draw_name(x)
        return 'a write of %s' % ('/'.join(sorted(self.effect(n)[1])) or 'the context')

    def describe_other(self, n):
        for x in n.walk():
            if x.k == K.CALL_EXPR and (self.call_effect(x)[0] or self.call_effect(x)[1]):
                return '%s()' % self.draw_name(x)
            reg = self.register_of(x) if x.k == K.MEMBER_REF_EXPR else None
            if reg:
                return 'the read of %s' % reg
        return 'another operand'

    # =====================================================================================
    # Checks 3, 4 and 5: the walk from each routine's entry.
    WALK_NAMES = set(GUEST_CALLS) | {'Ret', 'Unreachable', 'CxxHandlerStub', 'RunWithCatchContinuations'} | \
        FRAME_OPENERS | FRAME_LINKERS

    def walk_calls(self, f):
        """The calls of `f` the entry walk looks at, in source order, each with the statement after it
        and whether it is last: no statement of `f` that is guest code follows it on any path
        (what follows is only `return;` or the statement that the guest goes no further,
        `Unreachable`, a `Fail...`)."""
        got = self.calls_of.get(f.usr)
        if got is not None:
            return got
        out = []

        def visit(n, nxt, last):
            if n.k == K.LAMBDA_EXPR:
                return
            if n.k == K.CALL_EXPR:
                if self.walk_relevant(n):
                    out.append((n, nxt, last))
                for c in n.ch:
                    visit(c, None, False)
                return
            ch = n.ch
            if n.k == K.COMPOUND_STMT:
                for i, c in enumerate(ch):
                    visit(c, ch[i + 1] if i + 1 < len(ch) else None,
                          last and all(self.no_code(x) for x in ch[i + 1:]))
                return
            if n.k == K.IF_STMT:
                for i, c in enumerate(ch):
                    visit(c, None, last and i > 0 and c is not ch[0])
                return
            keeps = n.k in (K.RETURN_STMT, K.LABEL_STMT, K.CASE_STMT, K.DEFAULT_STMT, K.UNEXPOSED_EXPR,
                            K.CSTYLE_CAST_EXPR, K.PAREN_EXPR) or n.k == K.RETURN_STMT
            if n.k == K.RETURN_STMT:
                last = True  # the function ends here; its caller's code may follow
            for c in ch:
                visit(c, None, last and keeps)

        visit(f.body, None, True)
        self.calls_of[f.usr] = out
        return out

    def no_code(self, n):
        """A statement after which, or instead of which, the guest runs nothing of this function."""
        if n.k == K.NULL_STMT:
            return True
        if n.k == K.RETURN_STMT and not n.ch:
            return True
        c = strip(n)
        if c is not None and c.k == K.CALL_EXPR:
            name = self.call_name(c)
            return name == 'Unreachable' or name in NORETURN or name.startswith('Fail')
        return False

    def walk_relevant(self, n):
        name = self.call_name(n)
        if name in self.WALK_NAMES or name.startswith('Push'):
            return True
        if name == 'Write32':
            a = n.args()
            return len(a) == 2 and _is_chain_head(self, a[0])
        d, r = self.call_decl(n)
        if d is not None and not d.guest and d.kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            g = self.definition(r)
            if g is None:
                return d.file.startswith(self.source_dir + '/guest/') and d.context_param
            return self.interesting(g)
        return False

    def interesting(self, f):
        """Whether the entry walk has anything to see in `f` or the helpers it calls."""
        v = self.interest.get(f.usr)
        if v is not None:
            return v
        self.interest[f.usr] = False
        v = False
        for n in f.body.walk():
            if n.k != K.CALL_EXPR:
                continue
            name = self.call_name(n)
            if name in self.WALK_NAMES or (name == 'Write32' and n.args() and _is_chain_head(self, n.args()[0])):
                v = True
                break
            d, r = self.call_decl(n)
            if d is not None and not d.guest and d.kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
                g = self.definition(r)
                if g is not None and self.interesting(g):
                    v = True
                    break
        self.interest[f.usr] = v
        return v

    def walk_routine(self, name, address, kind, f):
        w = EntryWalk(self, name, address)
        w.kind = kind
        w.walk(f, {}, {}, 0, (), None)
        r = self.result
        rets = sorted(v for v in w.rets if not is_unknown(v))
        r['routines'].append({'name': name, 'address': address, 'kind': kind, 'file': self.rel(f.file),
                              'line': f.line, 'rets': rets, 'rets_unknown': w.rets_unknown,
                              'tail': w.tail, 'stub': w.stub_form, 'body': self.one_line_body(f),
                              # no path of the walk returns: no Ret, no tail call, no helper of another unit
                              'never_returns': not w.rets and not w.rets_unknown and not w.tail and not w.foreign,
                              'body_then_ret': self.one_line_body(f, then_ret=True),
                              'eax_touched': self.touches_eax(f)})
        r['routines'][-1]['entry_regs'], r['routines'][-1]['entry_pushed'], r['routines'][-1]['entry_passes'] = \
            self.register_inputs_of(f)

    def one_line_body(self, f, then_ret=False):
        """The unit's helper that a routine's one-line body calls (the body its entries share), or None;
        `then_ret`: the body followed by `return Ret(ctx, n)`."""
        b = f.body
        if b is None or len(b.ch) != (2 if then_ret else 1):
            return None
        if then_ret and not self.returns_by_ret(b.ch[1]):
            return None
        n = b.ch[0]
        if n.k == K.RETURN_STMT and n.ch:
            n = n.ch[0]
        n = strip(n)
        if n is None or n.k != K.CALL_EXPR:
            return None
        d, r = self.call_decl(n)
        if d is None or d.guest:
            return None
        g = self.definition(r)
        if g is None or g.file != self.main:
            return None
        return '%s:%s' % (g.rel, g.name)

    def returns_by_ret(self, n):
        if n.k != K.RETURN_STMT or not n.ch:
            return False
        c = strip(n.ch[0])
        return c is not None and c.k == K.CALL_EXPR and self.call_name(c) == 'Ret'

    def touches_eax(self, f):
        """True, False, or None when the body hands over to a helper of another unit."""
        reads, passes, leaves, noreturn, writes = self.summary(f)
        if 'eax' in writes or leaves[0]:
            return True
        return None if FOREIGN in writes else False


def fixture_effect(name, everything):
    """What a method of the test fixture without a body here does to the guest."""
    if name.startswith(('Read', 'Lookup', 'HostRegistrations')):
        return (frozenset(['mem']), frozenset(), frozenset())
    if name.startswith(('Fake', 'Cdecl', 'Stdcall', 'Recorder')):
        return NO_EFFECT  # the dispatch array is the host's
    if name.startswith(('Write', 'AllocData', 'Install', 'Make')):
        return (frozenset(['mem']), frozenset(['mem']), frozenset(['mem']))
    return everything


def _braced(n):
    """Whether a constructor call is written with braces (its source ends with `}`)."""
    try:
        end = n.c.extent.end
        if end.file is None or end.offset < 1:
            return False
        return file_text(end.file.name)[end.offset - 1:end.offset] == b'}'
    except Exception:
        return False


def _eff_union(a, b):
    if b is NO_EFFECT or b == NO_EFFECT:
        return a
    if a is NO_EFFECT or a == NO_EFFECT:
        return b
    return (a[0] | b[0], a[1] | b[1], a[2] | b[2])


def _meets(a, b):
    if RANDOM in a and RANDOM in b:
        return True
    a, b = a - {RANDOM}, b - {RANDOM}
    if not a or not b:
        return False
    if ALL in a or ALL in b:
        return True
    if SCRATCH in a or SCRATCH in b:
        other = b if SCRATCH in a else a
        return SCRATCH in other or any(x not in CALLEE_SAVED for x in other)
    return bool(a & b)


def summary_key(f, binding):
    if not binding:
        return f.usr
    return (f.usr,) + tuple(sorted((p, evaluate_int(a.c)) for p, a in binding.items()))


# =========================================================================================
class RegisterFlow(StatementWalk):
    """eax, ecx and edx through one function body.

    The state holds, per register, what may be in it: 'E' (what it held at the entry) or
    a call item (file, line, callee, via) for what a guest call left there. A read with a
    call item is a candidate finding (the tree-wide pass drops those whose callee is marked
    as keeping or returning the register, and eax reads after routines that return it).

    At each guest call the registers its form does not set are handed to the callee: those
    holding a call item are candidates too (the tree-wide pass keeps those the callee reads at
    its entry), those holding 'E' are the function's own entry reads if the callee reads them.
    A flow with a `binding` (parameters bound to constant arguments: an entry index) follows
    only the branches and cases those constants choose where a condition reads them."""

    def __init__(self, unit, f, binding=None):
        self.u = unit
        self.f = f
        self.labels = {}
        self.changed = False
        self.exits = None
        self.entry_reads = set()
        self.entry_pushes = set()    # entry reads that only push the register
        self.entry_saves = set()     # entry reads into a local that only puts the register back
        self.entry_passes = set()    # (register, line, callee, via) handed on holding 'E'
        self.candidates = set()
        self.callee_candidates = set()
        self.writes = set()
        self.binding = binding or {}
        self.known_switch = {}
        StatementWalk.__init__(self)
        self.report = unit.reports(f.file)

    def run(self):
        start = (frozenset(['E']),) * 3
        for _ in range(8):
            self.changed = False
            self.exits = None
            end = self.stmt(self.f.body, start)
            self.exits = _union(self.exits, end)
            if not self.changed:
                break
        exits = self.exits
        if self.report:
            for item in self.candidates:
                self.u.result['reg_candidates'].append(item)
            for item in self.callee_candidates:
                self.u.result['callee_reg_candidates'].append(item)
        if exits is None:
            return (tuple(self.entry_reads), (False,) * 3, (frozenset(),) * 3, True, frozenset(self.writes))
        passes = tuple('E' in s for s in exits)
        leaves = tuple(frozenset(x for x in s if x != 'E') for s in exits)
        return (tuple(self.entry_reads), passes, leaves, False, frozenset(self.writes))

    # ---- state helpers ----
    def read(self, reg, st, line, via=None, push=False, save=False):
        if st is None:
            return
        i = REGS.index(reg)
        for item in st[i]:
            if item == 'E':
                self.entry_reads.add((reg, line, via))
                if push:
                    self.entry_pushes.add((reg, line, via))
                if save:
                    self.entry_saves.add((reg, line, via))
            else:
                self.candidates.add((self.u.rel(self.f.file), line, self.f.name, reg, item, via))

    def hand_over(self, st, line, callee, regs=REGS, via=None):
        """The registers `regs` handed to a guest callee (or a helper of another unit) at `line`."""
        if st is None:
            return
        items = []
        for reg in regs:
            s = st[REGS.index(reg)]
            if 'E' in s:
                self.entry_passes.add((reg, line, callee, via))
            left = frozenset(x for x in s if x != 'E')
            if left:
                items.append((reg, left))
        if items:
            self.callee_candidates.add((self.u.rel(self.f.file), line, self.f.name, callee, via, tuple(items)))

    # ---- an entry index bound to a constant ----
    def bound_value(self, cond):
        """The value of a condition that reads a bound parameter, or None."""
        if not self.binding or cond is None:
            return None
        if not any(x.k == K.DECL_REF_EXPR and x.ref is not None and x.ref.kind == K.PARM_DECL and
                   (x.ref.get_usr() or x.ref.spelling) in self.binding for x in cond.walk()):
            return None
        env = {p: (a, {}, {}) for p, a in self.binding.items()}
        v = Evaluator(self.u).eval(cond, env, {})
        if is_unknown(v) or len(v) != 1:
            return None
        return next(iter(v))

    def branch(self, cond, st):
        v = self.bound_value(cond)
        if v is None:
            return st, st
        return (st, None) if v else (None, st)

    def saved_register(self, n):
        """The register of `const uint32_t saved = ctx->ecx;` where the local is used only to put
        the same register back (`ctx->ecx = saved;`): a save, not a use of its value."""
        if len(n.ch) != 1 or n.ch[0].k != K.VAR_DECL:
            return None
        var = n.ch[0]
        init = [x for x in var.ch if x.k not in (K.TYPE_REF, K.NAMESPACE_REF, K.TEMPLATE_REF)]
        if len(init) != 1:
            return None
        reg = self.u.register_of(init[0])
        if reg not in REGS:
            return None
        key = (self.f.usr, var.c.hash)
        if key in self.u.saved_of:
            return self.u.saved_of[key]
        uses = restores = 0
        for x in self.f.body.walk():
            if x.k == K.DECL_REF_EXPR and x.ref is not None and x.ref == var.c:
                uses += 1
            elif x.k == K.BINARY_OPERATOR and x.op == '=' and len(x.ch) == 2 and self.u.register_of(x.ch[0]) == reg:
                y = strip(x.ch[1])
                if y is not None and y.k == K.DECL_REF_EXPR and y.ref is not None and y.ref == var.c:
                    restores += 1
        got = self.u.saved_of[key] = reg if uses == restores else None
        return got

    def stmt(self, n, st):
        if n.k == K.DECL_STMT and st is not None:
            reg = self.saved_register(n)
            if reg is not None:
                self.read(reg, st, n.line, save=True)
                return self.declared(n.ch[0], [], st)
        if self.binding and n.k == K.SWITCH_STMT and len(n.ch) >= 2:
            v = self.bound_value(n.ch[0])
            if v is not None:
                return self.bound_switch(n, st, v)
        if self.known_switch and n.k in (K.CASE_STMT, K.DEFAULT_STMT):
            frame = next((x for x in reversed(self.loops) if x[0] == 'switch'), None)
            known = self.known_switch.get(id(frame)) if frame is not None else None
            if known is not None:
                v, head, matched = known
                if n.k == K.DEFAULT_STMT:
                    hit = not matched
                else:
                    hit = bool(n.ch) and evaluate_int(n.ch[0].c) == v
                if hit:
                    st = self.join(st, head)
        return StatementWalk.stmt(self, n, st)

    def bound_switch(self, n, st, v):
        """A switch on a bound parameter: only the case its value chooses runs."""
        ch = list(n.ch)
        st = self.cond(ch[0], st)
        cases, has_default = set(), False
        todo = [ch[-1]]
        while todo:
            x = todo.pop()
            if x.k == K.SWITCH_STMT:
                continue
            if x.k == K.CASE_STMT and x.ch:
                cases.add(evaluate_int(x.ch[0].c))
            elif x.k == K.DEFAULT_STMT:
                has_default = True
            todo.extend(x.ch)
        matched = v in cases
        frame = ['switch', None, None]
        self.loops.append(frame)
        self.conds.append(None)
        self.known_switch[id(frame)] = (v, st, matched)
        end = self.stmt(ch[-1], None)
        del self.known_switch[id(frame)]
        self.conds.pop()
        self.loops.pop()
        out = self.join(end, frame[1])
        return out if matched or has_default else self.join(out, st)

    def kill(self, reg, st):
        self.writes.add(reg)
        if st is None:
            return None
        i = REGS.index(reg)
        return st[:i] + (frozenset(),) + st[i + 1:]

    def guest_call(self, st, line, callee, sets=()):
        if st is None:
            return None
        self.hand_over(st, line, callee, tuple(r for r in REGS if r not in sets))
        item = (self.u.rel(self.f.file), line, callee, None)
        s = frozenset([item])
        return (s, s, s)

    # ---- statements (the shared walk's hooks) ----
    join = staticmethod(_union)

    def at_label(self, n, st):
        return _union(st, self.labels.get(n.spelling))

    def at_goto(self, n, st):
        name = n.ch[0].spelling if n.ch else ''
        old = self.labels.get(name)
        new = _union(old, st)
        if new != old:
            self.labels[name] = new
            self.changed = True
        return None

    def at_return(self, st):
        self.exits = _union(self.exits, st)
        return None

    # ---- expressions ----
    def expr(self, n, st):
        if st is None:
            return None
        k = n.k
        if k == K.MEMBER_REF_EXPR:
            reg = self.u.register_of(n)
            if reg in REGS:
                self.read(reg, st, n.line)
                return st
            for c in n.ch:
                st = self.expr(c, st)
            return st
        if k == K.BINARY_OPERATOR and len(n.ch) == 2:
            op = n.op
            if op == '=':
                st = self.expr(n.ch[1], st)
                reg = self.u.register_of(n.ch[0])
                if reg:
                    return self.kill(reg, st) if reg in REGS else st
                return self.expr(n.ch[0], st)
        if k == K.COMPOUND_ASSIGNMENT_OPERATOR and len(n.ch) == 2:
            st = self.expr(n.ch[1], st)
            reg = self.u.register_of(n.ch[0])
            if reg in REGS:
                self.read(reg, st, n.line)
                return self.kill(reg, st)
            return self.expr(n.ch[0], st)
        if k == K.UNARY_OPERATOR and n.ch:
            op = n.op
            reg = self.u.register_of(n.ch[0])
            if reg in REGS:
                if op in ('++', '--'):
                    self.read(reg, st, n.line)
                    return self.kill(reg, st)
                if op == '&':
                    return st
        if k == K.CXX_THROW_EXPR:
            for c in n.ch:
                st = self.expr(c, st)
            return None
        return StatementWalk.expr(self, n, st)

    def call(self, n, st):
        u = self.u
        d, r = u.call_decl(n)
        name = d.name if d is not None else u.call_name(n)
        args = n.args()
        callee = n.callee_expr()
        if callee is not None and strip(callee) is not None and strip(callee).k == K.MEMBER_REF_EXPR:
            for c in strip(callee).ch:
                st = self.expr(c, st)
        kit = d.kit if d is not None else (u.is_kit_call(n, set(GUEST_CALLS) | PARTIAL_WRITES | NORETURN))
        if kit and name in PARTIAL_WRITES and args:
            reg = u.register_of(args[0])
            for a in args[1:]:
                st = self.expr(a, st)
            if reg in REGS:
                return self.kill(reg, st)
            return self.expr(args[0], st)
        pushed = None
        if kit and name == 'Push' and len(args) == 2 and u.register_of(args[1]) in REGS:
            pushed = u.register_of(args[1])  # a push at the entry may only reserve a local
            args = args[:1]
        for a in args:
            st = self.expr(a, st)
        if pushed is not None:
            self.read(pushed, st, n.line, push=True)
        if st is None:
            return None
        if kit and name in GUEST_CALLS:
            idx = GUEST_CALLS[name][1]
            target = args[idx] if idx < len(args) else None
            # a this-call's form sets ecx to its object
            return self.guest_call(st, n.line, slot_facts.flow_desc(u, target, n.line),
                                   ('ecx',) if name == 'CallThiscall' else ())
        if d is not None and d.guest:
            return self.guest_call(st, n.line, ('name', d.name))
        if u.pointer_call(n):
            return self.guest_call(st, n.line, ('indirect', 'a routine held in %s' % d.name))
        if name in NORETURN:
            return None
        if name in HOST_REGISTERS and d is not None and d.file.startswith(u.source_dir + '/runtime/'):
            reads, writes = HOST_REGISTERS[name]
            for reg in reads:
                self.read(reg, st, n.line, name)
            for reg in writes:
                st = self.kill(reg, st)
            return st
        if d is None or d.kind not in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            return st
        if d.name == 'RunWithCatchContinuations' and len(args) > 1:
            f = u.body_of(args[1])
            if f is not None:
                return self.apply(f, st, n.line)
            return self.guest_call(st, n.line, ('indirect', 'a body run under catch continuations'))
        f = u.definition(r)
        if f is None:
            if d.context_param and not d.kit and d.file.startswith(u.source_dir + '/'):
                self.writes.add(FOREIGN)  # a helper of another unit: what it leaves in eax is not known here
                self.hand_over(st, n.line, ('foreign', d.name))
            return st
        return self.apply(f, st, n.line, n)

    def apply(self, f, st, line, n=None):
        binding = self.u.entry_binding(f, n.args() if n is not None else None, self.binding)
        reads, passes, leaves, noreturn, writes = self.u.summary(f, binding)
        pushes, saves, handed = self.u.register_inputs.get(summary_key(f, binding), ((), (), ()))
        self.writes |= writes
        for reg, rline, via in reads:
            self.read(reg, st, line, via or '%s (line %d)' % (f.name, rline), push=(reg, rline, via) in pushes,
                      save=(reg, rline, via) in saves)
        for reg, hline, callee, via in handed:
            self.hand_over(st, line, callee, (reg,), via or f.name)
        if noreturn:
            return None
        out = []
        for i in range(3):
            s = st[i] if passes[i] else frozenset()
            if leaves[i]:
                s = s | frozenset((a, b, c, via or f.name) for (a, b, c, via) in
                                  (slot_facts.rebound(self.u, x, f, n) for x in leaves[i]))
            out.append(s)
        return tuple(out)


# =========================================================================================
class EntryWalk:
    """From one routine's entry through the helpers it calls, with their parameters bound."""

    def __init__(self, unit, name, address):
        self.u = unit
        self.name = name
        self.address = address
        self.kind = None
        self.rets = set()
        self.rets_unknown = False
        self.tail = False
        self.stub_form = False
        self.steps = 0
        self.active = set()
        # per walked function: the line outside the kit that led into it (a return address
        # a kit helper computes from what that line passed is reported there)
        self.came_from = [None]
        # per walked function: whether nothing of the routine follows the call that led into it
        self.tail_path = [True]
        self.last = True
        self.foreign = False

    def walk(self, f, env, tenv, depth, chain, site):
        """`site`: the line in the routine's own unit (or a header of guest code) that led here."""
        if depth > MAX_DEPTH:
            self.u.note_unknown('walk', 'helpers nested too deep')
            return
        if self.u.reports(f.file):
            site = None  # lines in translated code are reported where they are
        if f.usr in self.active:
            return  # a helper that calls itself: its first walk covers it
        self.active.add(f.usr)
        ctx = (f, env, tenv, chain, site)
        pushes = Pushes()
        for n, nxt, last in self.u.walk_calls(f):
            self.last = last and self.tail_path[-1]
            self.call(n, ctx, pushes, nxt)
        self.active.discard(f.usr)

    def walk_from(self, n, ctx, g, *args):
        """Walks helper `g`, called at `n`."""
        f = ctx[0]
        self.came_from.append(self.came_from[-1] if '/runtime/kit/' in f.file else self.where(ctx, n))
        self.tail_path.append(self.last)
        try:
            self.walk(g, *args)
        finally:
            self.came_from.pop()
            self.tail_path.pop()

    def where(self, ctx, n):
        f, env, tenv, chain, site = ctx
        if site is not None:
            return site
        return (f.rel, n.line, f.name)

    def value(self, n, ctx):
        f, env, tenv, chain, site = ctx
        self.evaluator = Evaluator(self.u)
        return self.evaluator.eval(n, env, tenv)

    def origin_of(self, value, ctx, n):
        """Where a value was written, when that is in the code this run reports on."""
        o = self.evaluator.origin.get(value)
        if o is not None:
            fn = o.fn
            path = getattr(fn, 'file', '')
            if path and self.u.reports(path) and '/runtime/kit/' not in path:
                return (self.u.rel(path), o.line, fn.name or self.where(ctx, n)[2])
        return self.where(ctx, n)

    def call(self, n, ctx, pushes, next_stmt):
        u = self.u
        self.steps += 1
        if self.steps > 20000:
            return
        f, env, tenv, chain, site = ctx
        d, r = u.call_decl(n)
        name = d.name if d is not None else u.call_name(n)
        kit = d.kit if d is not None else u.is_kit_call(n, set(GUEST_CALLS) | {'Ret', 'Unreachable', 'Push', 'PushArgs'}
                                                           | FRAME_OPENERS | FRAME_LINKERS)
        args = n.args()
        if kit and name in GUEST_CALLS:
            ret_i, callee_i = GUEST_CALLS[name]
            callee = args[callee_i] if callee_i < len(args) else None
            cv = self.value(callee, ctx) if callee is not None else None
            desc = u.callee_desc(callee, cv if not is_unknown(cv) else None, env) if callee is not None else None
            if desc is not None and desc[0] == 'indirect' and cv is not None and not is_unknown(cv) and len(cv) > 1:
                descs = [('addr', v) for v in sorted(cv)]
            else:
                descs = [desc]
            if name == 'TailCall':
                self.tail = True
            if ret_i is not None and ret_i < len(args):
                rv = self.value(args[ret_i], ctx)
                self.record_return(n, ctx, rv, chain + (name,), descs)
            nargs = None
            form = {'CallCdecl': 'cdecl', 'CallStdcall': 'stdcall', 'CallThiscall': 'this-call'}.get(name)
            if form == 'cdecl' or form == 'stdcall':
                nargs = len(args) - 3
            elif form == 'this-call':
                nargs = len(args) - 4
            elif name == 'Call' and next_stmt is not None:
                k = _esp_cleanup(u, next_stmt)
                if k is not None:
                    form, nargs = 'caller-cleaned', k // 4
            if name == 'Call' and form is None:
                # the words its callee pops were pushed before it, on the paths the body shows
                start = 'helper' if chain else ('secondary' if self.kind == 'ENTRY' else 'entry')
                st = push_count.words_at_calls(u, f, start).get(id(n), 'a call the count did not reach')
                form, nargs = 'plain', (st if isinstance(st, str) else st.counts())
            since = pushes[pushes.mark:]
            pending = None if '?' in since else sum(1 for p in since if p is not None)
            pushes.mark = len(pushes) + (1 if name in ('Call', 'CallStdcall') else 0)
            if form is not None:
                for ds in descs:
                    if ds is not None:
                        self.u.result['sites'].append((self.where(ctx, n), self.name, form, nargs, ds,
                                                       '>'.join(chain + (name,)), pending))
            if name == 'Call' or name == 'CallStdcall':
                pushes.append(None)  # the return address
            return
        if kit and name == 'Ret':
            v = self.value(args[1], ctx) if len(args) > 1 else {0}
            if is_unknown(v):
                self.rets_unknown = True
            else:
                self.rets |= v
            return
        if kit and name == 'Unreachable' and len(args) > 1:
            self.record_return(n, ctx, self.value(args[1], ctx), chain + (name,), None)
            return
        if kit and name in FRAME_OPENERS and len(args) > 1:
            self.record_handler(n, ctx, self.value(args[1], ctx), chain + (name,))
            return
        if kit and name in FRAME_LINKERS:
            self.u.note_unknown('frame-handler', 'a frame linked by %s after its handler was pushed' % name,
                                self.where(ctx, n))
            return
        if name == 'Push' and len(args) > 1:
            pushes.append((args[1], ctx))
            return
        if name == 'PushArgs':
            for a in reversed(args[1:]):
                pushes.append((a, ctx))
            return
        if name.startswith('Push') and not kit:
            pushes.append('?')  # a helper that pushes words the walk does not count
        if name == 'Write32' and len(args) == 2 and _is_chain_head(u, args[0]) and u.register_of(args[1]) == 'esp':
            if len(pushes) >= 2 and pushes[-2] is not None and pushes[-2] != '?':
                pn, pctx = pushes[-2]
                self.record_handler(n, ctx, self.value(pn, pctx), chain + ('registration',))
            else:
                self.u.note_unknown('frame-handler', 'a registration whose handler is pushed before its entry',
                                    self.where(ctx, n))
            return
        if name == 'CxxHandlerStub':
            self.stub_form = True
            return
        if d is None or d.guest or d.kind not in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            return
        if d.name == 'RunWithCatchContinuations' and len(args) > 1:
            g = u.body_of(args[1])
            if g is not None:
                self.walk_from(n, ctx, g, dict(env) if g.is_lambda else {}, {}, len(chain) + 1, chain + (g.name,),
                          site or self.where(ctx, n))
            return
        g = u.definition(r)
        if g is None and d.file.startswith(u.source_dir + '/guest/'):
            # its body is another unit's: what it registers or returns to with this routine's
            # arguments is not seen there, nor here
            u.note_unknown('return-address', 'a helper defined in another unit (and the rows passed to it)',
                           self.where(ctx, n))
            self.foreign = True
            return
        if g is None or g is f or not u.interesting(g):
            return
        new_env = bind(g, args, env, tenv)
        if g.is_lambda_call:
            new_env = dict(env, **new_env)  # its captures are the enclosing routine's names
        this = _object_of(n)
        if this is not None:
            new_env['this'] = (this, env, tenv)
        new_tenv = dict(tenv) if g.is_lambda_call else {}
        if g.tparams and r is not None:
            try:
                for i in range(r.get_num_template_arguments()):
                    if i < len(g.tparams) and r.get_template_argument_kind(i) == ci.TemplateArgumentKind.INTEGRAL:
                        new_tenv[g.tparams[i]] = r.get_template_argument_unsigned_value(i) & 0xFFFFFFFF
            except Exception:
                pass
        self.walk_from(n, ctx, g, new_env, new_tenv, len(chain) + 1, chain + (g.name,), site or self.where(ctx, n))

    def record_return(self, n, ctx, v, chain, callees):
        """`callees`: the descriptions of the routines the call may reach (None: the guest's
        code ends here, `Unreachable`)."""
        if is_unknown(v):
            self.u.note_unknown('return-address', v.kind, self.where(ctx, n))
            return
        for x in v:
            where = self.origin_of(x, ctx, n)
            if where[0].startswith('runtime/kit/') and self.came_from[-1] is not None:
                where = self.came_from[-1]
            self.u.result['returns'].append((where, self.name, x, '>'.join(chain), self.last,
                                             None if callees is None else [list(d) if d else None for d in callees]))

    def record_handler(self, n, ctx, v, chain):
        if is_unknown(v):
            self.u.note_unknown('frame-handler', v.kind, self.where(ctx, n))
            return
        if 0 in v:  # a row without a handler, on a path that does not register it
            self.u.note_unknown('frame-handler', 'a handler of 0 on a path the walk cannot rule out',
                                self.where(ctx, n))
        for x in v - {0}:
            self.u.result['registrations'].append((self.origin_of(x, ctx, n), self.name, x, '>'.join(chain)))


class Pushes(list):
    """The values a function pushes, in order; `mark`: how many there were at its last guest call."""
    mark = 0


def _is_chain_head(u, n):
    n = strip(n)
    return n is not None and n.k == K.CALL_EXPR and u.call_name(n) == 'Fs' and len(n.args()) == 2 and \
        evaluate_int(n.args()[1].c) == 0


def _esp_cleanup(u, n):
    """K of a statement `ctx->esp += K`, else None."""
    if n.k != K.COMPOUND_ASSIGNMENT_OPERATOR or len(n.ch) != 2 or n.op != '+=':
        return None
    if u.register_of(n.ch[0]) != 'esp':
        return None
    return evaluate_int(n.ch[1].c)


# =========================================================================================
class Evaluator:
    """Values of integer expressions with parameters bound to a caller's arguments.

    A value is a set of integers (both branches of an open condition) or Unknown."""

    def __init__(self, unit):
        self.u = unit
        self.depth = 0
        self.origin = {}  # value -> the node its constant was written at

    def eval(self, n, env, tenv):
        self.depth += 1
        try:
            if self.depth > 60:
                return Unknown('a value too deep to follow')
            return self._eval(n, env, tenv)
        finally:
            self.depth -= 1

    def _eval(self, n, env, tenv):
        if n is None:
            return Unknown('no value')
        v = evaluate_int(n.c)
        if v is not None:
            self.origin.setdefault(v, n)
            return {v}
        k = n.k
        if k == K.CXX_NULL_PTR_LITERAL_EXPR:
            return {0}
        if k == K.ARRAY_SUBSCRIPT_EXPR and len(n.ch) == 2:
            i = self.eval(n.ch[1], env, tenv)
            if is_unknown(i) or len(i) != 1:
                return Unknown('a value computed in the routine (an element of a table)')
            agg = self.aggregate(n.ch[0], env, tenv)
            idx = next(iter(i))
            if agg is None or agg[0] is None or idx >= len(agg[0].ch):
                return Unknown('a value computed in the routine (an element of a table)')
            return self.eval(agg[0].ch[idx], agg[1], agg[2])
        if k in (K.UNEXPOSED_EXPR, K.PAREN_EXPR, K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR,
                 K.CXX_FUNCTIONAL_CAST_EXPR) and n.ch:
            return self.eval(n.ch[-1], env, tenv)
        if k == K.DECL_REF_EXPR:
            r = n.ref
            if r is None:
                return Unknown('a name the walk cannot resolve')
            if r.kind == K.PARM_DECL:
                b = env.get(r.get_usr() or r.spelling)
                if b is None:
                    default = _initializer(r)
                    if default is not None:
                        return self.eval(self.u_node(default), {}, {})
                    return Unknown('a value passed in from outside the routine (from its callers)')
                a, cenv, ctenv = b
                sa = strip(a)
                if sa is not None and sa.k == K.UNEXPOSED_EXPR and not sa.ch:
                    default = _initializer(r)  # a default argument
                    if default is not None:
                        return self.eval(self.u_node(default), {}, {})
                if sa is not None and sa.k == K.CXX_NULL_PTR_LITERAL_EXPR:
                    return {0}
                if sa is not None and sa.k == K.UNARY_OPERATOR and sa.op == '&':
                    return {1}  # an address: only its truth is asked of it
                return self.eval(a, cenv, ctenv)
            if r.kind == K.TEMPLATE_NON_TYPE_PARAMETER:
                if r.spelling in tenv:
                    return {tenv[r.spelling]}
                return Unknown('a template argument')
            if r.kind == K.VAR_DECL:
                local = env.get(r.get_usr() or r.spelling)
                if local is not None:
                    return self.eval(local[0], local[1], local[2])
                init = _initializer(r)
                if init is not None and r.type.is_const_qualified():
                    return self.eval(self.u_node(init, r.spelling), env, tenv)
                return Unknown('a value computed in the routine (a variable)')
            if r.kind == K.ENUM_CONSTANT_DECL:
                return {r.enum_value & 0xFFFFFFFF}
            return Unknown('a %s' % r.kind.name.lower())
        if k == K.MEMBER_REF_EXPR:
            if self.u.register_of(n):
                return Unknown('a register value')
            base = n.ch[0] if n.ch else 'this'
            init = self.member(base, n.spelling, env, tenv)
            if init is None:
                return Unknown('a field the walk cannot find (.%s)' % n.spelling)
            node, nenv, ntenv = init
            if node == 0:
                return {0}
            return self.eval(node, nenv, ntenv)
        if k == K.BINARY_OPERATOR and len(n.ch) == 2:
            op = n.op
            a = self.eval(n.ch[0], env, tenv)
            if op in ('&&', '||') and not is_unknown(a) and len(a) == 1:
                x = next(iter(a))
                if op == '&&' and not x:
                    return {0}
                if op == '||' and x:
                    return {1}
                b = self.eval(n.ch[1], env, tenv)
                return b if is_unknown(b) else {1 if y else 0 for y in b}
            b = self.eval(n.ch[1], env, tenv)
            if is_unknown(a):
                return a
            if is_unknown(b):
                return b
            out = set()
            for x in a:
                for y in b:
                    z = _binop(op, x, y)
                    if z is None:
                        return Unknown('an operator the walk does not evaluate')
                    if x in self.origin:
                        self.origin.setdefault(z, self.origin[x])
                    out.add(z)
            return out if len(out) <= MAX_VALUES else Unknown('too many values')
        if k == K.UNARY_OPERATOR and n.ch:
            a = self.eval(n.ch[0], env, tenv)
            if is_unknown(a):
                return a
            op = n.op
            if op == '-':
                return {(-x) & 0xFFFFFFFF for x in a}
            if op == '~':
                return {(~x) & 0xFFFFFFFF for x in a}
            if op == '!':
                return {0 if x else 1 for x in a}
            if op == '+':
                return a
            return Unknown('an operator the walk does not evaluate')
        if k == K.CONDITIONAL_OPERATOR and len(n.ch) == 3:
            c = self.eval(n.ch[0], env, tenv)
            if not is_unknown(c) and len(c) == 1:
                return self.eval(n.ch[1] if next(iter(c)) else n.ch[2], env, tenv)
            a = self.eval(n.ch[1], env, tenv)
            b = self.eval(n.ch[2], env, tenv)
            if is_unknown(a):
                return a
            if is_unknown(b):
                return b
            return a | b
        if k == K.CALL_EXPR:
            return self.call(n, env, tenv)
        return Unknown('a value computed in the routine (%s)' % k.name.lower().replace('_', ' '))

    def u_node(self, cursor, name=''):
        key = (cursor.hash, cursor.location.offset)
        n = self.u.nodes.get(key)
        if n is None:
            n = _OwnerStub(self.u, cursor, name).convert(cursor)
            self.u.nodes[key] = n
        return n

    def call(self, n, env, tenv):
        u = self.u
        d, r = u.call_decl(n)
        if d is None:
            return Unknown('a value from a call the walk cannot resolve')
        if d.kind == K.CONSTRUCTOR:
            args = n.args()
            if len(args) == 1:
                return self.eval(args[0], env, tenv)
        f = u.definition(r)
        if f is None:
            return Unknown('a value from %s' % d.name)
        new_env = bind(f, n.args(), env, tenv)
        ret = _single_return(f)
        if ret is None:
            if d.kind == K.FUNCTION_DECL and d.kit:
                return self.run_body(f, new_env)
            return Unknown('a value computed by %s' % f.name)
        if f.is_lambda_call:
            new_env = dict(env, **new_env)  # its captures are the enclosing routine's names
        this = _object_of(n)
        if this is not None:
            new_env['this'] = (this, env, tenv)
        return self.eval(ret, new_env, {} if not f.is_lambda_call else tenv)

    def run_body(self, f, env):
        """The value a short kit function returns: constant locals, if, switch and return."""
        env = dict(env)
        for _ in range(1):
            got = self.run_stmts(f.body.ch, env)
            if got is not None:
                return got
        return Unknown('a value computed by %s' % f.name)

    def run_stmts(self, stmts, env, switch_value=None):
        matched = switch_value is None
        for st in stmts:
            if st.k in (K.CASE_STMT, K.DEFAULT_STMT):
                # case labels nest: case A: case B: stmt
                inner = st
                while inner.k in (K.CASE_STMT, K.DEFAULT_STMT):
                    if not matched:
                        if inner.k == K.DEFAULT_STMT:
                            matched = 'default'
                        else:
                            v = evaluate_int(inner.ch[0].c)
                            if v == switch_value:
                                matched = True
                    inner = inner.ch[-1]
                if matched is True:
                    got = self.run_stmts([inner], env)
                    if got is not None:
                        return got
                continue
            if not matched:
                continue
            if st.k == K.DECL_STMT:
                for var in st.ch:
                    init = [x for x in var.ch if x.k not in (K.TYPE_REF, K.NAMESPACE_REF, K.TEMPLATE_REF)]
                    if init:
                        env[var.c.get_usr() or var.spelling] = (init[-1], env, {})
                continue
            if st.k == K.RETURN_STMT:
                return self.eval(st.ch[0], env, {}) if st.ch else Unknown('no value')
            if st.k == K.IF_STMT and len(st.ch) >= 2:
                c = self.eval(st.ch[0], env, {})
                if is_unknown(c) or len(c) != 1:
                    return Unknown('a condition the walk cannot tell')
                branch = st.ch[1] if next(iter(c)) else (st.ch[2] if len(st.ch) > 2 else None)
                if branch is not None:
                    got = self.run_stmts(branch.ch if branch.k == K.COMPOUND_STMT else [branch], env)
                    if got is not None:
                        return got
                continue
            if st.k == K.SWITCH_STMT and len(st.ch) == 2:
                c = self.eval(st.ch[0], env, {})
                if is_unknown(c) or len(c) != 1:
                    return Unknown('a condition the walk cannot tell')
                body = st.ch[1]
                got = self.run_stmts(body.ch if body.k == K.COMPOUND_STMT else [body], env, next(iter(c)))
                if got is not None:
                    return got
                continue
            if st.k == K.COMPOUND_STMT:
                got = self.run_stmts(st.ch, env)
                if got is not None:
                    return got
                continue
            return Unknown('a statement the walk does not follow')
        return None

    def member(self, base, field, env, tenv):
        """(initialiser node, env, tenv) of field `field` of the aggregate `base`; node 0 = zero."""
        agg = self.aggregate(base, env, tenv)
        if agg is None:
            return None
        init, aenv, atenv, struct = agg
        fields = [c for c in struct.get_children() if c.kind == K.FIELD_DECL]
        names = [c.spelling for c in fields]
        if field not in names:
            return None
        i = names.index(field)
        items = [c for c in init.ch] if init is not None else []
        if init is not None and init.k == K.INIT_LIST_EXPR and i < len(items):
            return items[i], aenv, atenv
        default = [c for c in fields[i].get_children() if c.kind.is_expression()]
        if default:
            return self.u_node(default[-1]), {}, {}
        return 0, {}, {}

    def aggregate(self, n, env, tenv, depth=0):
        """(init list node or None, env, tenv, struct declaration cursor) of a struct value."""
        if depth > 20:
            return None
        n = strip(n) if not isinstance(n, str) else n
        if n is None or n == 'this':
            b = env.get('this')
            return self.aggregate(b[0], b[1], b[2], depth + 1) if b is not None else None
        if n.k == K.CXX_THIS_EXPR:
            return self.aggregate('this', env, tenv, depth + 1)
        if n.k == K.UNARY_OPERATOR and n.ch and n.op in ('&', '*'):
            return self.aggregate(n.ch[0], env, tenv, depth + 1)
        struct = n.c.type.get_canonical().get_pointee().get_declaration() if n.c.type.kind == ci.TypeKind.POINTER \
            else n.c.type.get_canonical().get_declaration()
        if n.k == K.INIT_LIST_EXPR:
            return n, env, tenv, struct
        if n.k == K.DECL_REF_EXPR:
            r = n.ref
            if r is None:
                return None
            if r.kind == K.PARM_DECL:
                b = env.get(r.get_usr() or r.spelling)
                if b is None:
                    return None
                return self.aggregate(b[0], b[1], b[2], depth + 1)
            if r.kind == K.VAR_DECL:
                init = _initializer(r)
                if init is None:
                    return None
                return self.aggregate(self.u_node(init, r.spelling), env, tenv, depth + 1)
            return None
        if n.k == K.MEMBER_REF_EXPR and n.ch:
            got = self.member(n.ch[0], n.spelling, env, tenv)
            if got is None or got[0] == 0:
                return (None, {}, {}, struct) if got is not None else None
            node, nenv, ntenv = got
            inner = self.aggregate(node, nenv, ntenv, depth + 1)
            return inner
        if n.k == K.CALL_EXPR:
            d, r = self.u.call_decl(n)
            args = n.args()
            if d is None:
                return None
            if d.kind == K.CONSTRUCTOR:
                if len(args) == 1:  # a copy
                    return self.aggregate(args[0], env, tenv, depth + 1)
                if not args:
                    return (None, env, tenv, struct)
                return None
            f = self.u.definition(r)
            if f is None:
                return None
            ret = _single_return(f)
            if ret is None:
                return None
            new_env = bind(f, args, env, tenv)
            return self.aggregate(ret, new_env, {}, depth + 1)
        return None


class _OwnerStub(Function):
    """Converts a cursor outside any walked function (an initialiser of a constant)."""

    def __init__(self, unit, cursor, name):
        self.cursor = cursor
        self.unit = unit
        self._tokens = None
        loc = cursor.location
        self.file = realpath(loc.file.name) if loc.file else ''
        self.name = name


def bind(f, args, env, tenv):
    """Parameters of `f` bound to a call's arguments (an operator call's object dropped)."""
    extra = len(args) - len(f.params)
    if extra > 0:
        args = args[extra:]
    return {p: (a, env, tenv) for p, a in zip(f.params, args)}


def _object_of(n):
    """The object expression of a member function call `obj.f(...)`, else None."""
    ce = strip(n.callee_expr()) if n.ch else None
    if ce is not None and ce.k == K.MEMBER_REF_EXPR and ce.ch:
        return ce.ch[0]
    return None


def _initializer(var):
    init = None
    for c in var.get_children():
        if c.kind.is_expression():
            init = c
    return init


def _single_return(f):
    """The expression of a body that is one return statement."""
    b = f.body
    if b is None or len(b.ch) != 1 or b.ch[0].k != K.RETURN_STMT or not b.ch[0].ch:
        return None
    return b.ch[0].ch[0]


def _binop(op, x, y):
    m = 0xFFFFFFFF
    try:
        if op == '+':
            return (x + y) & m
        if op == '-':
            return (x - y) & m
        if op == '*':
            return (x * y) & m
        if op == '&':
            return x & y
        if op == '|':
            return x | y
        if op == '^':
            return x ^ y
        if op == '<<':
            return (x << (y & 31)) & m
        if op == '>>':
            return x >> (y & 31)
        if op == '/':
            return x // y if y else None
        if op == '%':
            return x % y if y else None
        if op == '==':
            return int(x == y)
        if op == '!=':
            return int(x != y)
        sx = x - (1 << 32) if x & 0x80000000 else x
        sy = y - (1 << 32) if y & 0x80000000 else y
        # comparisons: unsigned where either side is an address-sized word is the common
        # case here, but small signed constants compare the same either way
        if op == '<':
            return int(x < y)
        if op == '>':
            return int(x > y)
        if op == '<=':
            return int(x <= y)
        if op == '>=':
            return int(x >= y)
        del sx, sy
    except Exception:
        return None
    return None


# =========================================================================================
# Test fakes.
def fake_pop(u, n, env, depth=0):
    """(bytes the fake pops besides its return address, how) or Unknown."""
    if depth > 12:
        return Unknown('a fake built too deep to follow')
    n = strip(n)
    if n is None:
        return Unknown('no fake')
    if n.k == K.CALL_EXPR:
        d, r = u.call_decl(n)
        args = n.args()
        if d is None:
            return Unknown('a fake from a call the check cannot resolve')
        if d.kind == K.CONSTRUCTOR and len(args) == 1:
            return fake_pop(u, args[0], env, depth + 1)
        if d.fixture and d.name in ('Cdecl', 'Stdcall') and args:
            words = Evaluator(u).eval(args[0], env, {})
            if is_unknown(words) or len(words) != 1:
                return Unknown('a fake whose argument count is computed')
            w = next(iter(words))
            return (0 if d.name == 'Cdecl' else 4 * w, '%s(%d)' % (d.name, w))
        if d.name == 'FakeThrowRoutine':
            return Unknown('a throwing fake')
        f = u.definition(r)
        if f is None:
            return Unknown('a fake made by a routine without a body here')
        new_env = bind(f, args, env, {})
        results = set()
        for x in _returns_outside_lambdas(f.body):
            got = fake_pop(u, x, new_env, depth + 1)
            if is_unknown(got):
                return got
            results.add(got)
        if len(results) == 1:
            pop, how = next(iter(results))
            return (pop, '%s: %s' % (f.name, how))
        return Unknown('a fake made by a helper with several forms')
    if n.k == K.LAMBDA_EXPR:
        ks = set()
        for x in n.walk():
            if x is not n and x.k == K.LAMBDA_EXPR:
                return Unknown('a fake whose body makes other fakes')
            if x.k == K.COMPOUND_ASSIGNMENT_OPERATOR and len(x.ch) == 2 and u.register_of(x.ch[0]) == 'esp':
                v = evaluate_int(x.ch[1].c)
                if v is None or x.op not in ('+=',):
                    return Unknown('a fake that moves esp by a computed amount')
                ks.add(v)
        if len(ks) == 1:
            k = next(iter(ks))
            return (k - 4, 'esp += %d' % k)
        return Unknown('a fake whose return is not one esp step')
    if n.k == K.DECL_REF_EXPR and n.ref is not None:
        r = n.ref
        if r.kind == K.PARM_DECL:
            b = env.get(r.get_usr() or r.spelling)
            if b is None:
                return Unknown('a fake passed in from outside')
            return fake_pop(u, b[0], b[1], depth + 1)
        if r.kind == K.VAR_DECL:
            init = _initializer(r)
            if init is not None:
                return fake_pop(u, Evaluator(u).u_node(init, r.spelling), {}, depth + 1)
    return Unknown('a fake the check cannot follow')


def _returns_outside_lambdas(n):
    if n.k == K.LAMBDA_EXPR:
        return
    if n.k == K.RETURN_STMT and n.ch:
        yield n.ch[0]
        return
    for c in n.ch:
        yield from _returns_outside_lambdas(c)


def check_fakes(u, f):
    for n in f.body.walk():
        if n.k != K.CALL_EXPR:
            continue
        d, _ = u.call_decl(n)
        if d is None or not d.fixture or d.name != 'Fake':
            continue
        args = n.args()
        if len(args) != 2:
            continue
        addr = Evaluator(u).eval(args[0], {}, {})
        if is_unknown(addr) or len(addr) != 1:
            u.note_unknown('calling-convention', 'a fake at a computed address')
            continue
        got = fake_pop(u, args[1], {})
        if is_unknown(got):
            u.note_unknown('calling-convention', got.kind)
            continue
        u.result['fakes'].append(((u.rel(f.file), n.line, f.name), next(iter(addr)), got[0], got[1]))


# =========================================================================================
def owned_functions(tu, owned):
    """Every function definition in the owned files, with its qualifying namespace."""
    out = []
    real = {}

    def mine(name):
        r = real.get(name)
        if r is None:
            r = real[name] = os.path.realpath(name) in owned
        return r

    def visit(c, ns):
        for x in c.get_children():
            k = x.kind
            loc = x.location
            if loc.file is None:
                continue
            fname = loc.file.name
            if k in (K.NAMESPACE, K.LINKAGE_SPEC, K.UNEXPOSED_DECL):
                if mine(fname):
                    visit(x, ns + (x.spelling,))
                continue
            if not mine(fname):
                continue
            if k in (K.CLASS_DECL, K.STRUCT_DECL, K.CLASS_TEMPLATE):
                visit(x, ns + (x.spelling,))
            elif k in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE, K.CONSTRUCTOR, K.DESTRUCTOR):
                if x.is_definition():
                    sp = x.semantic_parent
                    out.append((x, sp.spelling if sp is not None else ''))

    visit(tu.cursor, ())
    return out


def virtual_slot_calls(u, f):
    """The this-calls of a virtual slot the unit names, `CallThiscall(ctx, ret,
    VirtualTarget(x, kSlotName), x, ...)`: (where, slot name, slot, argument words)."""
    if not u.reports(f.file) or f.body is None:
        return
    for n in f.body.walk():
        if n.k != K.CALL_EXPR or u.call_name(n) != 'CallThiscall':
            continue
        args = n.args()
        if len(args) < 4:
            continue
        t = strip(args[2])
        if t is None or t.k != K.CALL_EXPR or u.call_name(t) != 'VirtualTarget' or len(t.args()) != 2:
            continue
        slot = strip(t.args()[1])
        if slot is None or slot.k != K.DECL_REF_EXPR or slot.ref is None or slot.ref.kind != ci.CursorKind.VAR_DECL:
            continue
        value = evaluate_int(slot.c)
        if value is None or slot_facts.fact_of(slot.ref) is not None:
            continue  # a slot with a fact is judged by it
        # words pushed before the call may be its arguments too (a helper's body is taken to
        # start with none)
        st = push_count.words_at_calls(u, f, 'entry').get(id(n))
        pushed = st.counts()[0] if st is not None and not isinstance(st, str) and len(st.counts()) == 1 else None
        u.result['virtual_slots'].append(((u.rel(f.file), n.line, f.name), slot.spelling, value, len(args) - 4,
                                          pushed))


def analyse(tu, main, owned, names, source_dir, want, markers):
    """Runs every check's part over one parsed unit. `markers`: (kind, address, name) of its file."""
    u = Unit(tu, main, owned, names, source_dir, want)
    funcs = []
    for cursor, parent in owned_functions(tu, owned):
        f = u.function(cursor)
        if f is not None:
            funcs.append((f, parent))
    for f, parent in funcs:
        u.check_order(f)
        if want == 'guest':
            virtual_slot_calls(u, f)
            u.summary(f)
            null_after_assert.check(u, f)
            alloc_unchecked.check(u, f)
            float_widened.check(u, f)
            f32_rounding.check(u, f)
            f32_reload.check(u, f)
            signed_overflow.check(u, f)
            assert_then_stop.check(u, f)
            shift_count.check(u, f)
            store_low_address.check(u, f)
        else:
            check_fakes(u, f)
    if want == 'guest':
        by_name = {}
        for f, parent in funcs:
            if parent in ('guest', 'replaced'):
                by_name.setdefault((parent, f.name), f)
        for kind, address, name in markers:
            ns = 'replaced' if kind == 'REPLACED' else 'guest'
            f = by_name.get((ns, name))
            if f is None:
                continue
            u.walk_routine(name, address, kind, f)
    import fake_shadowed
    fake_shadowed.collect(u, funcs)
    if want == 'guest':
        import counted_loop_wrap
        counted_loop_wrap.collect(u, funcs)
        import class_refs
        class_refs.collect(u, tu, owned)
        import funclet_guard
        funclet_guard.collect(u, funcs, markers)
        import guard_name
        guard_name.collect(u, funcs, markers)
    r = u.result
    r['unknown'] = dict(r['unknown'])
    return r
