"""shift-count: a C++ shift in guest/ whose count may reach the width of its operand.

The guest's SHL, SHR and SAR mask the count to five bits; in C++ a shift by the width or more,
or by a negative count, is undefined behaviour (the x86 host happens to mask too, so no test
shows it, but the compiler may assume it never happens). The guide's rule is that shifts by
a count the code does not bound go through the kit (`Shl`, `Shr`, `Sar`, `Rol32`, `Ror32`,
which mask as the guest does). A `<< >> <<= >>=` on an integer in a unit of guest/ or its
headers whose count is no constant is a finding unless the count stays below the operand's
width: a constant; `x & C`; `x % C` (below C); a value of 8 bits only where the width is 64
or more; `C * x`, `x + C`, `C - x` of such counts (x at most C); the index of a `for` loop tested against
a bounded limit (`i < 4`, `i <= 3`, any test of an `&&`); a local given such a value once
where it is declared; a count that the condition of an enclosing `if` or `?:` bounds
(`count >= 64 ? 0 : v >> count`, `if (k < 32) ... << k`). A mark
`// tree-check shift-count: <reason>` gives the bound the routine's description sets.
"""

from clang_ast import K, ci, node_text, strip, type_kind
from signed_overflow import constant, loop_starts

CHECK = 'shift-count'
TK = ci.TypeKind
SHIFTS = {'<<', '>>', '<<=', '>>='}
WIDTHS = {TK.INT: 32, TK.UINT: 32, TK.LONG: 64, TK.ULONG: 64, TK.LONGLONG: 64, TK.ULONGLONG: 64}
NARROW = {TK.UCHAR: 0xFF, TK.CHAR_U: 0xFF, TK.BOOL: 1, TK.USHORT: 0xFFFF}
UNKNOWN = 1 << 64
FLIP = {'<': '>', '<=': '>=', '>': '<', '>=': '<='}
NEGATE = {'<': '>=', '<=': '>', '>': '<=', '>=': '<', '==': '!=', '!=': '=='}


def var_of(n):
    """The USR of a local or parameter a node names, else None."""
    s = strip(n)
    if s is not None and s.k == K.DECL_REF_EXPR and s.ref is not None and s.ref.kind in (K.VAR_DECL, K.PARM_DECL):
        return s.ref.get_usr() or s.ref.spelling
    return None


def _tests(cond, holds):
    """(variable, operator, limit node) of the comparisons that hold where `cond` is `holds`
    (the parts of an && that holds, of an || that fails, through `!`)."""
    out, todo = [], [(strip(cond), holds)]
    while todo:
        c, h = todo.pop()
        if c is None:
            continue
        if c.k == K.UNARY_OPERATOR and c.op == '!' and c.ch:
            todo.append((strip(c.ch[0]), not h))
        elif c.k == K.BINARY_OPERATOR and len(c.ch) == 2 and (c.op == '&&' and h or c.op == '||' and not h):
            todo += [(strip(c.ch[0]), h), (strip(c.ch[1]), h)]
        elif c.k == K.BINARY_OPERATOR and len(c.ch) == 2 and c.op in NEGATE:
            op = c.op if h else NEGATE[c.op]
            a, b = c.ch
            if var_of(a) is not None:
                out.append((var_of(a), op, b))
            elif var_of(b) is not None and op in FLIP:
                out.append((var_of(b), FLIP[op], a))
    return out


class Counts:
    def __init__(self, f):
        self.f = f
        self.single, self.loop = {}, {}
        nodes = f.body.walk()
        assigned = set()
        for n in nodes:
            if n.k == K.VAR_DECL and n.ch:
                self.single[n.c.get_usr() or n.c.spelling] = n.ch[-1]
            elif n.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and len(n.ch) == 2 and \
                    n.op in ('=', '+=', '-=', '*=', '/=', '%=', '&=', '|=', '^=', '<<=', '>>='):
                assigned.add(var_of(n.ch[0]))
            elif n.k == K.UNARY_OPERATOR and n.ch and n.op in ('++', '--', '&'):
                assigned.add(var_of(n.ch[0]))
        for v in assigned:
            self.single.pop(v, None)
        self.seen = set()
        for n in nodes:
            if n.k == K.FOR_STMT:
                self.for_loop(n)

    def for_loop(self, n):
        starts, cond = loop_starts(self.f, n)
        if starts is None:
            return
        for v, op, limit in _tests(cond, True):
            if v in starts:
                top = self.limit(op, limit, {})
                if top is not None:
                    self.loop[v] = max(top, self.bound(starts[v], {}))

    def limit(self, op, n, guards):
        """The largest value a variable tested `v op n` can hold, or None."""
        b = self.bound(n, guards)
        if b >= UNKNOWN:
            return None
        if op == '<':
            return b - 1
        if op in ('<=', '=='):
            return b
        return None

    def bound(self, n, guards):
        """An upper bound of a count's value (UNKNOWN where none is known or it may be negative)."""
        if n is None:
            return UNKNOWN
        v = constant(n)
        if v is not None:
            return v if v >= 0 else UNKNOWN
        k = type_kind(n)
        if n.k in (K.UNEXPOSED_EXPR, K.PAREN_EXPR, K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR,
                   K.CXX_FUNCTIONAL_CAST_EXPR) and n.ch:
            got = self.bound(n.ch[-1], guards)
            return got if k not in NARROW else min(got, NARROW[k])
        if n.k == K.DECL_REF_EXPR:
            v = var_of(n)
            got = UNKNOWN
            if v in guards:
                got = guards[v]
            if v in self.loop:
                got = min(got, self.loop[v])
            if v in self.single and v not in self.seen:
                self.seen.add(v)
                try:
                    got = min(got, self.bound(self.single[v], guards))
                finally:
                    self.seen.discard(v)
            return min(got, NARROW[k]) if k in NARROW else got
        if k in NARROW:
            return NARROW[k]
        if n.k == K.CALL_EXPR and n.spelling in ('Lo8', 'Hi8', 'Read8'):
            return 0xFF
        if n.k == K.BINARY_OPERATOR and len(n.ch) == 2:
            a, b = n.ch
            op = n.op
            if op == '&':
                return min(self.bound(a, guards), self.bound(b, guards))
            if op == '%':
                m = constant(b)
                return m - 1 if m is not None and m > 0 else UNKNOWN
            if op == '>>':
                s = constant(b)
                x = self.bound(a, guards)
                return x >> s if s is not None and 0 <= s < 64 and x < UNKNOWN else x
            if op in ('+', '*'):
                x, y = self.bound(a, guards), self.bound(b, guards)
                if x >= UNKNOWN or y >= UNKNOWN:
                    return UNKNOWN
                return x + y if op == '+' else x * y
            if op == '-':
                d = constant(a)  # x - C may go below 0 (or wrap): no bound
                if d is not None and self.bound(b, guards) <= d:
                    return d  # C - x with x in [0, C]
                return UNKNOWN
            if op == '/':
                d = constant(b)
                x = self.bound(a, guards)
                return x // d if d and d > 0 and x < UNKNOWN else x
            if op in ('<', '>', '<=', '>=', '==', '!=', '&&', '||'):
                return 1
        if n.k == K.CONDITIONAL_OPERATOR and len(n.ch) == 3:
            return max(self.bound(n.ch[1], guards), self.bound(n.ch[2], guards))
        return UNKNOWN


def _with(guards, counts, cond, holds):
    g = dict(guards)
    for v, op, limit in _tests(cond, holds):
        top = counts.limit(op, limit, guards)
        if top is not None:
            g[v] = min(g.get(v, top), top)
    return g


def _leaves(n):
    """Whether a statement always leaves the block (a return, or a block ending in one)."""
    while n is not None and n.k == K.COMPOUND_STMT and n.ch:
        n = n.ch[-1]
    return n is not None and n.k in (K.RETURN_STMT, K.BREAK_STMT, K.CONTINUE_STMT, K.GOTO_STMT)


def _sites(counts, body):
    """(node, width) of each shift whose count may reach its width."""
    out = []
    stack = [(body, {})]
    while stack:
        n, guards = stack.pop()
        if n.k == K.CONDITIONAL_OPERATOR and len(n.ch) == 3:
            stack += [(n.ch[0], guards), (n.ch[1], _with(guards, counts, n.ch[0], True)),
                      (n.ch[2], _with(guards, counts, n.ch[0], False))]
            continue
        if n.k == K.IF_STMT and len(n.ch) >= 2 and n.ch[0].c.kind.is_expression():
            stack += [(n.ch[0], guards), (n.ch[1], _with(guards, counts, n.ch[0], True))]
            if len(n.ch) > 2:
                stack.append((n.ch[2], _with(guards, counts, n.ch[0], False)))
            continue
        if n.k == K.COMPOUND_STMT and n.ch:
            # after `if (cond) return ...;` the rest of the block runs where cond failed
            g = guards
            for c in n.ch:
                stack.append((c, g))
                if c.k == K.IF_STMT and len(c.ch) == 2 and c.ch[0].c.kind.is_expression() and _leaves(c.ch[1]):
                    g = _with(g, counts, c.ch[0], False)
            continue
        if n.k == K.BINARY_OPERATOR and len(n.ch) == 2 and n.op in ('&&', '||'):
            stack += [(n.ch[0], guards), (n.ch[1], _with(guards, counts, n.ch[0], n.op == '&&'))]
            continue
        if n.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and len(n.ch) == 2 and n.op in SHIFTS:
            width = WIDTHS.get(type_kind(n.ch[0] if n.k == K.COMPOUND_ASSIGNMENT_OPERATOR else n))
            if width is not None and constant(n.ch[1]) is None and counts.bound(n.ch[1], guards) >= width:
                out.append((n, width))
        stack += [(c, guards) for c in n.ch or ()]
    return out


def check(u, f):
    """The findings of one function body: (rel, line, routine, what) into the unit's result."""
    if f.body is None or u.want != 'guest' or f.file not in u.owned:
        return
    if not any(n.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and n.op in SHIFTS
               for n in f.body.walk() if n.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR)):
        return
    for n, width in _sites(Counts(f), f.body):
        what = 'the count of %s may reach %d, which C++ leaves undefined (the kit\'s shifts mask it as the ' \
               'guest does)' % (node_text(n), width)
        u.result.setdefault('shifts', []).append((u.rel(f.file), n.c.extent.start.line, f.name, what))
