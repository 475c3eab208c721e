"""signed-arithmetic-overflow: `+ - *`, a negation or a compound assignment in guest/ that
is computed in the host's signed 32-bit integer on a guest word and may overflow.

The guest's integer arithmetic wraps. In C++ a signed overflow is undefined behaviour, and a
guest word can hold any value, so arithmetic is done on `uint32_t` and cast with `S32` only
where the guest compares, shifts or divides signed (the guide's rule). The check bounds each
operand's magnitude: a constant by its value; a value of 8 or 16 bits (a byte or word read,
`Lo8`, `Sx16`, a char or short) by its width; `x & C`, `x % C`, `x / C` and `x >> C` by
what C leaves; `S32` of a bounded value by its bound; a local given its one value where it
is declared by that value; the index of a `for` loop that counts to a bounded limit (any
test of an `&&`) by the limit; any other value by its type. A `+ - *` or
a unary minus of signed 32-bit type whose bound passes 2^31 - 1 is a finding where one
operand holds a guest word (guest memory, an argument slot, a register, `S32` of a whole
32-bit value, or a signed local given such a value) or where both operands are bounded (two 16-bit words multiplied); so is
a `+= -= *=` into a signed 32-bit variable, no bounded loop index, on a guest word. The
outermost operator of a chain is reported once. A signed local that never holds a guest word
is not checked; one given, or compared with, a value that holds a guest word and has no
bound (an index counted up to a guest count) holds one. The step of a signed `for` index
counted up to and including such a word (`i <= S32(Read32(a)); ++i`, or down with `>=` and
`--i`) is a finding too: at a limit of 2^31 - 1 the test always holds and the step overflows. A mark `// tree-check signed-arithmetic-overflow: <reason>` gives the bound
the routine's description sets.
"""

from clang_ast import K, ci, evaluate_int, node_text, strip, type_kind

CHECK = 'signed-arithmetic-overflow'
TK = ci.TypeKind
OPERATORS = {'+', '-', '*'}
COMPOUND = {'+=', '-=', '*='}
INTEGERS = {TK.INT, TK.UINT, TK.SHORT, TK.USHORT, TK.UCHAR, TK.SCHAR, TK.CHAR_S, TK.CHAR_U}
COMPARES = {'<', '<=', '>', '>=', '!=', '=='}
INT_MAX = 0x7FFFFFFF
UNBOUNDED = 1 << 64
GUEST_WORDS = {'Read32', 'Arg', 'ReadGuestU32', 'Pop'}
REGISTERS = {'eax', 'ebx', 'ecx', 'edx', 'esi', 'edi', 'ebp', 'esp'}
WIDTH = {TK.BOOL: 1, TK.UCHAR: 0xFF, TK.CHAR_S: 0x80, TK.SCHAR: 0x80, TK.CHAR_U: 0xFF,
         TK.USHORT: 0xFFFF, TK.SHORT: 0x8000}
TYPE_BOUND = {TK.INT: 1 << 31, TK.UINT: 0xFFFFFFFF, TK.LONG: 1 << 63, TK.LONGLONG: 1 << 63,
              TK.ULONG: (1 << 64) - 1, TK.ULONGLONG: (1 << 64) - 1}



def constant(n):
    """The value of a constant expression, signed for a signed type, or None."""
    try:
        v = evaluate_int(n.c)
    except Exception:  # noqa: BLE001
        return None
    if v is None:
        return None
    if type_kind(n) in (TK.INT, TK.LONG, TK.LONGLONG) and v > INT_MAX:
        v -= 1 << 32
    return v


def var_of(n):
    s = strip(n)
    if s is not None and s.k == K.DECL_REF_EXPR and s.ref is not None and s.ref.kind == K.VAR_DECL:
        return s.ref.get_usr() or s.ref.spelling
    return None


def loop_starts(f, n):
    """({variable: its first value} of a for loop's declarations, its condition), or (None, None)
    where the loop declares nothing or has no condition."""
    try:
        init, cond, _inc, _body = f.for_parts(n)
    except Exception:  # noqa: BLE001
        return None, None
    if init is None or cond is None or init.k != K.DECL_STMT:
        return None, None
    return {d.c.get_usr() or d.c.spelling: d.ch[-1] for d in init.ch if d.k == K.VAR_DECL and d.ch}, cond


class Bounds:
    def __init__(self, f):
        self.f = f
        self.loop = {}  # for-loop index (usr) -> the magnitude its limit allows
        self.single = {}  # local (usr) -> its one value, given where it is declared
        self.seen = set()
        self.guest = set()  # signed locals given a value that holds a guest word
        self.memo = None  # bounds by node, once the loops and locals are known
        nodes = f.body.walk()
        # a local given its value once, where it is declared, is bounded as that value is
        assigned = set()
        for n in nodes:
            if n.k == K.VAR_DECL and n.ch and type_kind(n) in INTEGERS:
                self.single[n.c.get_usr() or n.c.spelling] = n.ch[-1]
            elif n.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and len(n.ch) == 2 and \
                    n.op in ('=', '+=', '-=', '*=', '/=', '%=', '&=', '|=', '^=', '<<=', '>>='):
                assigned.add(var_of(n.ch[0]))
            elif n.k == K.UNARY_OPERATOR and n.ch and n.op in ('++', '--'):
                assigned.add(var_of(n.ch[0]))
            elif n.k == K.UNARY_OPERATOR and n.ch and n.op == '&':
                assigned.add(var_of(n.ch[0]))  # its address taken: anything may write it
        for v in assigned:
            self.single.pop(v, None)
        for n in nodes:
            if n.k == K.FOR_STMT:
                self.for_loop(n)
        self.memo = {}
        changed = True
        while changed:  # a local given another such local's value holds a guest word too
            changed = False
            for n in nodes:
                target, value = None, None
                if n.k == K.VAR_DECL and n.ch and type_kind(n) == TK.INT:
                    target, value = n.c.get_usr() or n.c.spelling, n.ch[-1]
                elif n.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and len(n.ch) == 2 and \
                        n.op in ('=', '+=', '-=', '*=') and signed32(n.ch[0]):
                    target, value = var_of(n.ch[0]), n.ch[1]
                elif n.k == K.BINARY_OPERATOR and len(n.ch) == 2 and n.op in COMPARES:
                    # an index counted up to a guest word reaches what the word allows
                    for a, c in ((n.ch[0], n.ch[1]), (n.ch[1], n.ch[0])):
                        v = var_of(a)
                        if v is not None and signed32(strip(a)) and v not in self.loop and v not in self.single:
                            target, value = v, c
                            break
                if target is not None and target not in self.guest and self.unbounded_guest(value):
                    self.guest.add(target)
                    changed = True

    def for_loop(self, n):
        names, cond = loop_starts(self.f, n)
        if names is None:
            return
        tests, todo = [], [strip(cond)]
        while todo:  # every test of an && holds while the loop runs
            c = todo.pop()
            if c is not None and c.k == K.BINARY_OPERATOR and c.op == '&&' and len(c.ch) == 2:
                todo += [strip(c.ch[0]), strip(c.ch[1])]
            else:
                tests.append(c)
        for c in tests:
            if c is None or c.k != K.BINARY_OPERATOR or len(c.ch) != 2 or c.op not in ('<', '<=', '>', '>=', '!='):
                continue
            for a, b in ((c.ch[0], c.ch[1]), (c.ch[1], c.ch[0])):
                v = var_of(a)
                if v in names:
                    limit = max(self.bound(b), self.bound(names[v]))
                    if limit < INT_MAX // 2:
                        self.loop[v] = min(self.loop.get(v, limit + 1), limit + 1)
                    break

    def bound(self, n):
        """An upper bound of |value| (UNBOUNDED where none is known)."""
        if n is None:
            return UNBOUNDED
        if self.memo is None:
            return self.compute_bound(n)
        got = self.memo.get(id(n))
        if got is None:
            got = self.memo[id(n)] = self.compute_bound(n)
        return got

    def compute_bound(self, n):
        v = constant(n)
        if v is not None:
            return abs(v)
        k = type_kind(n)
        if k in WIDTH:
            return WIDTH[k]
        if n.k in (K.UNEXPOSED_EXPR, K.PAREN_EXPR) and len(n.ch) == 1:
            return min(self.bound(n.ch[0]), self.wide(k))
        if n.k in (K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR, K.CXX_FUNCTIONAL_CAST_EXPR) and n.ch:
            return min(self.bound(n.ch[-1]), self.wide(k))
        if n.k == K.DECL_REF_EXPR:
            v = var_of(n)
            if v in self.loop:
                return self.loop[v]
            if v in self.single and v not in self.seen:
                self.seen.add(v)
                try:
                    return self.bound(self.single[v])
                finally:
                    self.seen.discard(v)
            return self.wide(k)
        if n.k == K.CALL_EXPR and strip(n.callee_expr()) is not None:
            name = n.spelling
            if name in ('Lo8', 'Hi8', 'Read8'):
                return 0xFF
            if name in ('Lo16', 'Read16'):
                return 0xFFFF
            if name == 'Sx8':
                return 0x80
            if name == 'Sx16':
                return 0x8000
            if name == 'S32' and n.args():
                return min(self.bound(n.args()[0]), 1 << 31)  # a bounded word keeps its bound
            return self.wide(k)
        if n.k == K.BINARY_OPERATOR and len(n.ch) == 2:
            a, b = n.ch
            op = n.op
            if op == '&':
                return min(self.bound(a), self.bound(b))
            if op == '%':
                return min(self.bound(a), self.bound(b))
            if op == '>>':
                s = constant(b)
                return self.bound(a) >> s if s is not None and 0 <= s < 64 else self.bound(a)
            if op == '<<':
                s = constant(b)
                return self.bound(a) << s if s is not None and 0 <= s < 64 else UNBOUNDED
            if op in ('+', '-'):
                return min(self.bound(a) + self.bound(b), UNBOUNDED)
            if op == '*':
                return min(self.bound(a) * self.bound(b), UNBOUNDED)
            if op == '/':
                d = constant(b)
                return self.bound(a) // abs(d) if d else self.bound(a)
            if op in ('<', '>', '<=', '>=', '==', '!=', '&&', '||'):
                return 1
            if op in ('|', '^'):
                x = max(self.bound(a), self.bound(b))
                return (1 << x.bit_length()) - 1 if x < UNBOUNDED else UNBOUNDED
            return self.wide(k)
        if n.k == K.UNARY_OPERATOR and n.ch and n.op in ('-', '+'):
            return self.bound(n.ch[0])
        if n.k == K.UNARY_OPERATOR and n.ch and n.op == '!':
            return 1
        if n.k == K.CONDITIONAL_OPERATOR and len(n.ch) == 3:
            return max(self.bound(n.ch[1]), self.bound(n.ch[2]))
        return self.wide(k)

    def holds_guest_word(self, n):
        """Whether an expression reads a 32-bit guest word: guest memory, an argument slot or
        a register, or a local that holds one."""
        todo = [n]
        while todo:
            x = todo.pop()
            if x.k == K.BINARY_OPERATOR and x.op in COMPARES | {'&&', '||'} or \
                    x.k == K.UNARY_OPERATOR and x.op == '!':
                continue  # a truth value is 0 or 1, whatever it compared
            todo.extend(x.ch or ())
            if x.k == K.CALL_EXPR and x.spelling in GUEST_WORDS:
                return True
            if x.k == K.CALL_EXPR and x.spelling == 'S32' and x.args() and self.bound(x.args()[0]) > INT_MAX:
                return True  # a whole 32-bit word taken as signed
            if x.k == K.MEMBER_REF_EXPR and x.spelling in REGISTERS:
                return True
            if x.k == K.DECL_REF_EXPR and var_of(x) in self.guest:
                return True
        return False

    def unbounded_guest(self, n):
        """Whether an unbounded operand carries a guest word (the finding's condition)."""
        return self.bound(n) > INT_MAX and self.holds_guest_word(n)

    @staticmethod
    def wide(k):
        return WIDTH.get(k, TYPE_BOUND.get(k, UNBOUNDED))


def signed32(n):
    return type_kind(n) == TK.INT


def overflow_sites(f):
    b = Bounds(f)
    out = []
    stack = [(f.body, False)]
    while stack:
        n, in_flagged = stack.pop()
        flagged = False
        if n.k in (K.BINARY_OPERATOR, K.UNARY_OPERATOR) and constant(n) is not None:
            continue  # the compiler evaluates it, and refuses one that overflows
        if n.k == K.BINARY_OPERATOR and len(n.ch) == 2 and signed32(n) and n.op in OPERATORS:
            bounds = [b.bound(x) for x in n.ch]
            flagged = b.bound(n) > INT_MAX and (all(x <= INT_MAX for x in bounds) or
                                                any(b.unbounded_guest(x) for x in n.ch))
        elif n.k == K.UNARY_OPERATOR and len(n.ch) == 1 and signed32(n) and n.op == '-':
            flagged = b.unbounded_guest(n.ch[0])
        elif n.k == K.COMPOUND_ASSIGNMENT_OPERATOR and len(n.ch) == 2 and n.op in COMPOUND and \
                signed32(n.ch[0]):
            flagged = var_of(n.ch[0]) not in b.loop and (b.unbounded_guest(n.ch[0]) or b.unbounded_guest(n.ch[1]))
        if flagged and not in_flagged:
            out.append(n)
        keep = in_flagged or (flagged and n.k != K.COMPOUND_ASSIGNMENT_OPERATOR)
        for c in n.ch or ():
            stack.append((c, keep and c.k in (K.BINARY_OPERATOR, K.UNARY_OPERATOR, K.PAREN_EXPR, K.UNEXPOSED_EXPR)))
    return out + [x for x in inclusive_loop_steps(f, b) if x not in out]


def _step_of(inc):
    """(variable, +1 or -1) of a for loop's step `++i`, `i++`, `--i`, `i--`, `i += 1`, `i -= 1`."""
    s = strip(inc)
    if s is None or not signed32(s.ch[0] if s.ch else s):
        return None, 0
    if s.k == K.UNARY_OPERATOR and s.ch and s.op in ('++', '--'):
        return var_of(s.ch[0]), 1 if s.op == '++' else -1
    if s.k == K.COMPOUND_ASSIGNMENT_OPERATOR and len(s.ch) == 2 and s.op in ('+=', '-=') and constant(s.ch[1]) == 1:
        return var_of(s.ch[0]), 1 if s.op == '+=' else -1
    return None, 0


def inclusive_loop_steps(f, b):
    """The steps of signed for-loop indices counted up to and including (`i <= E`, or down to
    `i >= E`) a limit that holds an unbounded guest word: at a limit of 2^31 - 1 (or -2^31)
    the test holds for every index and the step overflows."""
    out = []
    for n in f.body.walk():
        if n.k != K.FOR_STMT:
            continue
        try:
            _init, cond, inc, _body = f.for_parts(n)
        except Exception:  # noqa: BLE001
            continue
        if cond is None or inc is None:
            continue
        v, step = _step_of(inc)
        if v is None or v in b.loop:
            continue
        tests, todo = [], [strip(cond)]
        while todo:
            c = todo.pop()
            if c is not None and c.k == K.BINARY_OPERATOR and c.op == '&&' and len(c.ch) == 2:
                todo += [strip(c.ch[0]), strip(c.ch[1])]
            else:
                tests.append(c)
        upto = {'<=': 1, '>=': -1}
        for c in tests:
            if c is None or c.k != K.BINARY_OPERATOR or len(c.ch) != 2 or c.op not in upto:
                continue
            if var_of(c.ch[0]) == v and upto[c.op] == step and b.unbounded_guest(c.ch[1]) or \
                    var_of(c.ch[1]) == v and upto[c.op] == -step and b.unbounded_guest(c.ch[0]):
                out.append(strip(inc))
                break
    return out


def check(u, f):
    """The findings of one function body: (rel, line, routine, what) into the unit's result."""
    if f.body is None or u.want != 'guest' or f.file not in u.owned:
        return
    for x in overflow_sites(f):
        line = x.c.extent.start.line
        what = '%s is computed in a signed 32-bit host integer and may overflow' % node_text(x)
        u.result.setdefault('signed', []).append((u.rel(f.file), line, f.name, what))
