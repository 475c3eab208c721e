"""f32-rounding-unstored: a host rounding to f32 whose value reaches no f32 store of the guest.

The guest computes on the x87 stack and rounds to f32 only where it stores a float: to
memory, to a float local of its frame, as a pushed float argument. A translation that
rounds anywhere else changes the last bits, and those bits decide compares. A rounding is
a conversion from double (or long double, or a 32- or 64-bit integer, which a float does not
hold exactly) to float: a cast (`static_cast<float>`, `float(x)`, `(float)x`), an implicit
conversion into a float local, member, parameter or return value, and the call of a
rounding helper (a function of the unit or the kit whose return value is such a
conversion, as a float or widened again: `Round`, `Round32`, `Flt`, `double F32(double)`).

Where the rounded value goes decides. It reaches a store when it goes, through
parentheses, unary minus, float arithmetic and the branches of a float `?:`, into
- a float parameter of the kit (`WriteF32`, `F32Word`, a kit store of a frame slot), or of
  a routine of the tree (a name of the dispatch table);
- a float parameter of a host helper whose body is read, where that parameter reaches a
  store there;
- a local or a host float array whose value (a read of it) reaches a store somewhere in the
  function;
- `std::bit_cast` to a word or a `memcpy` from the float (its word, as `F32Word` gives it).
A float return value is no site of its own: the calls of the function are. Anything else
is a finding: a float local only compared or widened, a rounded value compared, used as a
double (`FpuPush`, an operand of a double expression), converted to an integer, or kept in
a member of a host struct that no read in the function stores.

A site the routine's description gives as a store of the guest (an f32 local of its frame,
an f32 field of a record, a stated rounding) is marked
`// tree-check f32-rounding-unstored: <that store, in the description's words>`.
"""

from clang_ast import K, ci, node_text, realpath, type_kind

CHECK = 'f32-rounding-unstored'
TK = ci.TypeKind
WIDE = {TK.DOUBLE, TK.LONGDOUBLE, TK.INT, TK.UINT, TK.LONG, TK.ULONG, TK.LONGLONG, TK.ULONGLONG}
CASTS = {K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR, K.CXX_FUNCTIONAL_CAST_EXPR}
LITERALS = {K.FLOATING_LITERAL, K.INTEGER_LITERAL}
COMPARE = {'<', '>', '<=', '>=', '==', '!='}
ARITHMETIC = {'+', '-', '*', '/'}
VARS = {ci.CursorKind.VAR_DECL, ci.CursorKind.PARM_DECL}

STORE, RETURN = 'store', 'return'


def is_float(n):
    return type_kind(n) == TK.FLOAT


def literal(n):
    """A literal, a negated one, or a constant the compiler folds (`0.5`, `-1.0f`, `2`)."""
    while n is not None and n.ch and n.k in (K.PAREN_EXPR, K.UNEXPOSED_EXPR, K.UNARY_OPERATOR) and \
            (n.k != K.UNARY_OPERATOR or n.op in ('-', '+')):
        n = n.ch[-1]
    return n is not None and n.k in LITERALS


def rounding(n):
    """Whether a node converts a wide value to float (the conversion's operand, or None)."""
    if n.k not in CASTS and n.k != K.UNEXPOSED_EXPR:
        return None
    if not n.ch or not is_float(n):
        return None
    inner = n.ch[-1]
    if n.k == K.UNEXPOSED_EXPR and len(n.ch) != 1:
        return None
    if type_kind(inner) not in WIDE or literal(inner):
        return None
    return inner


class Body:
    """One function body with its parent links."""

    def __init__(self, f):
        self.f = f
        self.parent = {}
        self.nodes = f.body.walk() if f.body is not None else []
        for n in self.nodes:
            for c in n.ch:
                self.parent[id(c)] = n


def same_decl(a, b):
    return a is not None and b is not None and a == b


class Walk:
    """Where the rounded values of one unit go."""

    def __init__(self, u):
        self.u = u
        self.bodies = {}
        self.helpers = {}       # function usr -> whether it is a rounding helper (None while asked)
        self.var_memo = {}

    def body(self, f):
        b = self.bodies.get(f.usr)
        if b is None:
            b = self.bodies[f.usr] = Body(f)
        return b

    def definition(self, decl):
        if decl is None:
            return None
        try:
            d = decl.get_definition()
        except Exception:  # noqa: BLE001
            d = None
        if d is None or d.kind not in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE, K.CONSTRUCTOR):
            return None
        return self.u.function(d)

    def in_kit(self, decl):
        loc = decl.location
        return loc.file is not None and realpath(loc.file.name).startswith(self.u.source_dir + '/runtime/')

    def outside(self, decl):
        loc = decl.location
        return loc.file is None or not realpath(loc.file.name).startswith(self.u.source_dir + '/')

    def is_helper(self, call):
        """Whether a float-valued call is of a rounding helper: its return value is a rounding."""
        decl = call.ref
        if decl is None or self.outside(decl):
            return False
        f = self.definition(decl)
        if f is None:
            return False
        got = self.helpers.get(f.usr, False)
        if got is not False:
            return bool(got)
        self.helpers[f.usr] = None
        b = self.body(f)
        yes = any(self.goes(b, s, set())[0] == RETURN for s in self.sites(b))
        self.helpers[f.usr] = yes
        return yes

    def sites(self, b):
        out = []
        for n in b.nodes:
            if rounding(n) is not None:
                out.append(n)
            elif n.k == K.CALL_EXPR and type_kind(n) in (TK.FLOAT, TK.DOUBLE) and self.is_helper(n):
                out.append(n)
        return out

    # ---- where a value goes ----
    def goes(self, b, n, seen):
        """(STORE, '') when the value of node n reaches an f32 store, (RETURN, '') when it leaves
        as a float return value, else (None, what became of it)."""
        while True:
            p = b.parent.get(id(n))
            if p is None:
                return None, 'is dropped'
            k = p.k
            if k == K.PAREN_EXPR:
                n = p
                continue
            if k in CASTS or (k == K.UNEXPOSED_EXPR and len(p.ch) == 1):
                t = type_kind(p)
                if t == TK.FLOAT or t == type_kind(n):
                    n = p  # a read, or a double that holds the rounded value rounded again
                    continue
                if t in (TK.DOUBLE, TK.LONGDOUBLE):
                    if self.returned(b, p):
                        return RETURN, ''  # a helper that rounds and widens (`F32(v)`): its calls count
                    return None, 'is then used as a double'
                if t in (TK.LVALUEREFERENCE, TK.RECORD, TK.ELABORATED):
                    n = p
                    continue
                return None, 'is converted to an integer'
            if k == K.UNEXPOSED_EXPR:
                n = p
                continue
            if k == K.UNARY_OPERATOR:
                if p.op in ('-', '+'):
                    n = p
                    continue
                if p.op == '&' and self.copied(b, p):
                    return STORE, ''
                return None, 'is used by %s' % p.op
            if k == K.CONDITIONAL_OPERATOR:
                if p.ch and p.ch[0] is n:
                    return None, 'decides a ?:'
                n = p
                continue
            if k == K.BINARY_OPERATOR:
                op = p.op
                if op == '=':
                    if p.ch[0] is n:
                        return None, 'is assigned over'
                    return self.into(b, p.ch[0], seen)
                if op in ARITHMETIC and is_float(p):
                    n = p
                    continue
                if not is_float(n):
                    return None, 'is then used as a double'
                if op in COMPARE:
                    return None, 'is compared'
                if op == ',' and p.ch[-1] is n:
                    n = p
                    continue
                return None, 'is used by %s' % op
            if k == K.COMPOUND_ASSIGNMENT_OPERATOR:
                if p.ch and p.ch[-1] is n:
                    return self.into(b, p.ch[0], seen)
                return None, 'is updated in place'
            if k == K.VAR_DECL:
                return self.var(b, p.c, seen)
            if k == K.INIT_LIST_EXPR:
                q = b.parent.get(id(p))
                while q is not None and q.k in (K.UNEXPOSED_EXPR, K.PAREN_EXPR):
                    q = b.parent.get(id(q))
                if q is not None and q.k == K.VAR_DECL and q.c.type.get_canonical().kind in (
                        TK.CONSTANTARRAY, TK.INCOMPLETEARRAY):
                    return self.var(b, q.c, seen)
                return None, 'is kept in a member of a host struct'
            if k == K.RETURN_STMT:
                if b.f.name in self.u.names:
                    return STORE, ''
                return RETURN, ''
            if k == K.CALL_EXPR:
                return self.argument(b, p, n, seen)
            if k == K.MEMBER_REF_EXPR:
                return None, 'is kept in a member of a host struct'
            return None, 'reaches no f32 store'

    @staticmethod
    def returned(b, n):
        """Whether the value of n is the function's return value (through parentheses)."""
        p = b.parent.get(id(n))
        while p is not None and (p.k == K.PAREN_EXPR or (p.k in CASTS or p.k == K.UNEXPOSED_EXPR) and
                                 type_kind(p) in (TK.DOUBLE, TK.LONGDOUBLE)):
            p = b.parent.get(id(p))
        return p is not None and p.k == K.RETURN_STMT

    @staticmethod
    def copied(b, n):
        """Whether an address `&f` is the source of a `memcpy` (the float's word, as `F32Word` gives it)."""
        p = b.parent.get(id(n))
        while p is not None and p.k == K.UNEXPOSED_EXPR and len(p.ch) == 1:
            n, p = p, b.parent.get(id(p))
        if p is None or p.k != K.CALL_EXPR or p.ref is None or p.ref.spelling not in ('memcpy', '__builtin_memcpy'):
            return False
        args = p.args()
        return len(args) >= 2 and args[1] is n

    def into(self, b, lhs, seen):
        """The value assigned to lhs (a float local, a host array's element, a member)."""
        x = lhs
        while x.k in (K.PAREN_EXPR, K.UNEXPOSED_EXPR) and x.ch:
            x = x.ch[-1]
        if x.k == K.DECL_REF_EXPR and x.ref is not None and x.ref.kind in VARS:
            return self.var(b, x.ref, seen)
        if x.k == K.ARRAY_SUBSCRIPT_EXPR and x.ch:
            y = x.ch[0]
            while y.k in (K.PAREN_EXPR, K.UNEXPOSED_EXPR) and y.ch:
                y = y.ch[-1]
            if y.k == K.DECL_REF_EXPR and y.ref is not None and y.ref.kind in VARS:
                return self.var(b, y.ref, seen)
        if x.k == K.MEMBER_REF_EXPR and x.ref is not None:
            return self.member(b, x.ref, seen)
        return None, 'is stored through a host reference'

    def var(self, b, decl, seen):
        """A float local (or parameter, or host float array): whether a read of it reaches a store."""
        key = (b.f.usr, decl.hash, decl.spelling, decl.location.line)
        if key in self.var_memo:
            return self.var_memo[key]
        if key in seen:
            return None, ''
        seen = seen | {key}
        kind = decl.type.get_canonical().kind
        if kind not in (TK.FLOAT, TK.DOUBLE, TK.CONSTANTARRAY, TK.INCOMPLETEARRAY):
            return None, 'is kept in %s' % decl.spelling
        got = None
        for n in b.nodes:
            if n.k != K.DECL_REF_EXPR or not same_decl(n.ref, decl):
                continue
            use = self.read_of(b, n)
            if use is None:
                continue
            r, _ = self.goes(b, use, seen)
            if r == STORE:
                got = STORE
                break
            if r == RETURN:
                got = RETURN
        if got is None:
            what = 'is kept in the %s local %s, which reaches no f32 store' % (
                'float' if kind != TK.DOUBLE else 'double', decl.spelling)
            if decl.kind == ci.CursorKind.PARM_DECL:
                what = 'is passed as %s, which reaches no f32 store' % decl.spelling
            res = (None, what)
        else:
            res = (got, '')
        self.var_memo[key] = res
        return res

    def read_of(self, b, n):
        """The node whose value is a read of the variable at reference n, or None where n is
        written (the left side of an assignment)."""
        x = n
        while True:
            p = b.parent.get(id(x))
            if p is None:
                return x
            if p.k in (K.PAREN_EXPR,) or (p.k == K.UNEXPOSED_EXPR and len(p.ch) == 1 and
                                           type_kind(p) in (TK.POINTER, TK.CONSTANTARRAY, TK.INCOMPLETEARRAY)):
                x = p
                continue
            if p.k == K.ARRAY_SUBSCRIPT_EXPR and p.ch and p.ch[0] is x:
                x = p
                continue
            break
        p = b.parent.get(id(x))
        if p is not None and p.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and p.ch and p.ch[0] is x \
                and (p.k == K.COMPOUND_ASSIGNMENT_OPERATOR or p.op == '='):
            return None
        return x

    def member(self, b, field, seen):
        """A float member of a host struct: whether a read of that member in the function reaches a store."""
        for n in b.nodes:
            if n.k != K.MEMBER_REF_EXPR or not same_decl(n.ref, field):
                continue
            use = self.read_of(b, n)
            if use is None:
                continue
            r, _ = self.goes(b, use, seen)
            if r == STORE:
                return STORE, ''
        return None, 'is kept in the member %s of a host struct, which reaches no f32 store here' % field.spelling

    def argument(self, b, call, n, seen):
        decl = call.ref
        args = call.args()
        idx = next((i for i, a in enumerate(args) if a is n), None)
        if idx is None or decl is None:
            return None, 'is passed to an indirect call'
        if not is_float(n):
            return None, 'is then used as a double'
        name = decl.spelling
        if name == 'bit_cast' and type_kind(call) == TK.UINT:
            return STORE, ''
        if self.outside(decl):
            # a library function of floats (std::min, std::fabs of a float): its value goes on
            if is_float(call):
                return self.goes(b, call, seen)
            return None, 'is passed to %s' % name
        if self.in_kit(decl) or name in self.u.names:
            return STORE, ''
        f = self.definition(decl)
        if f is None or f.body is None:
            return None, 'is passed to %s, whose body is not read here' % name
        params = [c for c in f.cursor.get_children() if c.kind == ci.CursorKind.PARM_DECL]
        if idx >= len(params):
            return None, 'is passed to %s' % name
        r, _ = self.var(self.body(f), params[idx], seen)
        if r == STORE:
            return STORE, ''
        if r == RETURN and type_kind(call) in (TK.FLOAT, TK.DOUBLE):
            return self.goes(b, call, seen)
        return None, 'is passed to %s as %s, which reaches no f32 store there' % (name, params[idx].spelling)


def check(u, f):
    """The findings of one function body: (rel, line, routine, what) into the unit's result."""
    if f.body is None or u.want != 'guest' or f.file not in u.owned:
        return
    w = getattr(u, '_f32_walk', None)
    if w is None:
        w = u._f32_walk = Walk(u)
    b = w.body(f)
    for s in w.sites(b):
        r, what = w.goes(b, s, set())
        if r is not None:
            continue
        text = node_text(s)
        at = s
        p = b.parent.get(id(s))
        if p is not None and p.k in CASTS and is_float(p):
            at = p  # a static_cast<float>(...) over several lines stands where the cast is written
        if len(text) > 90:
            text = text[:87] + '...'
        u.result.setdefault('f32_roundings', []).append(
            (u.rel(f.file), at.c.extent.start.line, f.name, '%s is rounded to f32 and %s' % (text, what)))
