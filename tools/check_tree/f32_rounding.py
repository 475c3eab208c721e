"""f32-rounding-unstored: a host rounding to f32 whose value reaches no f32 store of the guest.

The guest computes on the x87 stack and rounds to f32 only where it stores a float: to
memory, to a float local of its frame, as a pushed float argument. A translation that
rounds anywhere else changes the last bits, and those bits decide compares. A rounding is
a conversion from double (or long double, or a 32- or 64-bit integer, which a float does not
hold exactly) to float: a cast (`static_cast<float>`, `float(x)`, `(float)x`), an implicit
conversion into a float local, member, parameter or return value, and the call of a
rounding helper (a function of the unit or the kit whose return value is such a
conversion, as a float or widened again: `Round`, `Round32`, `Flt`, `double F32(double)`).
Float arithmetic rounds as a cast does: a `+ - * /` of type float (the outermost of a chain
of them) and a compound assignment to a float are sites too, unless the operation is a
product or quotient by a literal power of two (exact), or its value is converted to double
right away: that site is float-arithmetic-widened's, so that each is reported once.

Where the rounded value goes decides. It reaches a store when it goes, through
parentheses, unary minus, float arithmetic and the branches of a float `?:`, into
- a float parameter of the kit (`WriteF32`, `F32Word`, a kit store of a frame slot), or of
  a routine of the tree (a name of the dispatch table);
- a float parameter of a host helper whose body is read, where that parameter reaches a
  store there, or a double one that the body stores rounded again (`PushF32(ctx, double)`:
  a float widened and rounded again is the same float);
- a local or a host float array whose value (a read of it) reaches a store somewhere in the
  function;
- `std::bit_cast` to a word or a `memcpy` from the float (its word, as `F32Word` gives it);
- a part of a host object (an element of a float array or `std::array`, of a brace list, of
  an `std::initializer_list<float>`, a member of a struct): the object is followed, by its
  variable, as an argument into a helper's parameter, out of a helper's pointer or
  reference parameter into each caller's object, and out of a helper's return value into
  each of its calls, and the part passes where a read of that same part (`v[i]`, `*p`,
  `a.s`, a range-for's element) reaches a store.
A float return value is no site of its own: the calls of the function are. Anything else
is a finding: a float local only compared or widened, a rounded value compared, used as a
double (`FpuPush`, an operand of a double expression), converted to an integer, or kept in
a part of a host object that no read of that part stores (or that one of the calls it
leaves through, a helper's return value or out-parameter, does not store). The object is not
followed through a `memcpy` of the whole object, an indirect call, a library function or a
member function, a pointer kept in a struct, or an object a lambda returns.

A float local that reaches a store and is also read otherwise (compared, widened: the
guest reads its x87 copy unless it reloads the word) is a finding too, at the rounding.

A site the routine's description gives as a store of the guest (an f32 local of its frame,
an f32 field of a record, a stated rounding) is marked
`// tree-check f32-rounding-unstored: <that store, in the description's words>`.
"""

import math
import re

import float_widened
from clang_ast import K, ci, node_text, realpath, strip, type_kind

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


def exact_scale(n):
    """Whether a float `*` or `/` is by a literal power of two (exact, as the guest's is)."""
    if n.op not in ('*', '/') or len(n.ch) != 2:
        return False
    for x in (n.ch[1],) if n.op == '/' else n.ch:
        y = x
        while y is not None and y.ch and y.k in (K.PAREN_EXPR, K.UNEXPOSED_EXPR):
            y = y.ch[-1]
        if y is None or y.k not in LITERALS:
            continue
        try:
            v = float(node_text(y).rstrip('fFlLuU'))
        except ValueError:
            continue
        if v > 0 and math.frexp(v)[0] == 0.5:
            return True
    return False


def float_operation(n):
    """Whether a node is a float `+ - * /` or a compound assignment to a float: C++ rounds
    its result to f32 where the guest's x87 keeps it (the outermost of a chain is the site)."""
    if not is_float(n) or not n.ch:
        return False
    if n.k == K.COMPOUND_ASSIGNMENT_OPERATOR:
        return n.op in ('+=', '-=', '*=', '/=')
    if n.k != K.BINARY_OPERATOR or n.op not in ARITHMETIC:
        return False
    return not all(literal(x) for x in n.ch) and not exact_scale(n)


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


ELEMENT = '[]'  # the part of a path that is an element of an array, a pointer or an std::array


def is_std_array(t):
    return t.kind == TK.RECORD and re.match(r'(const )?std::(__1::)?array<', t.spelling) is not None


def field_at(t, i):
    """The name of the i-th member a brace list of type t initialises (ELEMENT for arrays), or None."""
    t = t.get_canonical()
    if t.kind in (TK.CONSTANTARRAY, TK.INCOMPLETEARRAY) or is_std_array(t):
        return ELEMENT
    if t.kind != TK.RECORD:
        return None
    try:
        fields = [f.spelling for f in t.get_fields()]
    except Exception:  # noqa: BLE001
        return None
    return fields[i] if i < len(fields) else None


def operands(call):
    """(object, arguments) of a call: the object of a member operator call (`v[i]`, a
    lambda's `f(x)`) apart, since libclang counts it among the arguments."""
    args = call.args()
    decl = call.ref
    if decl is not None and decl.spelling.startswith('operator') and len(call.ch) == len(args) + 1 and \
            len(call.ch) >= 2 and call.ch[0].k != K.MEMBER_REF_EXPR:
        callee = strip(call.ch[1])
        if callee is not None and callee.k == K.DECL_REF_EXPR and callee.spelling == decl.spelling:
            rest = [call.ch[0]] + list(call.ch[2:])
            if decl.kind == K.CXX_METHOD:
                return rest[0], rest[1:]
            return None, rest
    return None, args


def decl_key(c):
    """A function's declaration as the place of its definition (lambdas' call operators share a USR)."""
    try:
        d = c.get_definition() or c
    except Exception:  # noqa: BLE001
        d = c
    loc = d.location
    return (realpath(loc.file.name) if loc.file else '', loc.offset)


class Walk:
    """Where the rounded values of one unit go."""

    def __init__(self, u):
        self.u = u
        self.bodies = {}
        self.helpers = {}       # function usr -> whether it is a rounding helper (None while asked)
        self.var_memo = {}
        self.calls = None       # function -> [(body, call)] of the unit's functions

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

    def helper(self, decl):
        """A host helper of the tree whose body is read (no kit function, no routine), or None."""
        if decl is None or self.outside(decl) or self.in_kit(decl) or decl.spelling in self.u.names:
            return None
        f = self.definition(decl)
        return f if f is not None and f.body is not None else None

    def calls_of(self, decl):
        """Every call in the unit's functions of the function declared by decl: [(body, call)]."""
        if self.calls is None:
            from unit import owned_functions  # unit imports this module
            self.calls = {}
            for cursor, _ in owned_functions(self.u.tu, self.u.owned):
                f = self.u.function(cursor)
                if f is None:
                    continue
                b = self.body(f)
                for n in b.nodes:
                    if n.k == K.CALL_EXPR and n.ref is not None and n.ref.kind in (K.FUNCTION_DECL, K.CXX_METHOD):
                        self.calls.setdefault(decl_key(n.ref), []).append((b, n))
        return self.calls.get(decl_key(decl), [])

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
        yes = any(self.outcome(b, s, set())[0] == RETURN for s in self.sites(b))
        self.helpers[f.usr] = yes
        return yes

    def sites(self, b):
        out = []
        for n in b.nodes:
            if rounding(n) is not None:
                out.append(n)
            elif float_operation(n) and self.outermost(b, n):
                out.append(n)
            elif n.k == K.CALL_EXPR and type_kind(n) in (TK.FLOAT, TK.DOUBLE) and self.is_helper(n):
                out.append(n)
        return out

    @staticmethod
    def outermost(b, n):
        """Whether a float operation's value leaves its chain of float operations (its
        parent, through parentheses, unary minus and a float ?:'s branches, is none)."""
        while True:
            p = b.parent.get(id(n))
            if p is None:
                return True
            if p.k == K.PAREN_EXPR or (p.k == K.UNARY_OPERATOR and p.op in ('-', '+')) or \
                    (p.k == K.UNEXPOSED_EXPR and len(p.ch) == 1 and is_float(p)) or \
                    (p.k == K.CONDITIONAL_OPERATOR and p.ch and p.ch[0] is not n and is_float(p)):
                n = p
                continue
            if p.k == K.BINARY_OPERATOR and p.op in ARITHMETIC and is_float(p):
                return False
            return not (p.k == K.COMPOUND_ASSIGNMENT_OPERATOR and is_float(p) and p.ch and p.ch[-1] is n)

    def outcome(self, b, s, seen):
        """Where the value of a site goes: a compound assignment's is the float it stores."""
        if s.k == K.COMPOUND_ASSIGNMENT_OPERATOR:
            got = self.into(b, s.ch[0], seen)
            if got[0] is None:
                value = self.goes(b, s, seen)  # its value, the float just assigned, may go on to a store
                if value[0] is not None:
                    return value
            return got
        return self.goes(b, s, seen)

    def kept_in(self, b, s):
        """The float local (or parameter) the value of a site goes straight into, or None."""
        if s.k == K.COMPOUND_ASSIGNMENT_OPERATOR:
            x = strip(s.ch[0])
            return x.ref if x is not None and x.k == K.DECL_REF_EXPR and x.ref is not None and \
                x.ref.kind in VARS else None
        n = s
        while True:
            p = b.parent.get(id(n))
            if p is None:
                return None
            if p.k == K.PAREN_EXPR or (p.k == K.UNARY_OPERATOR and p.op in ('-', '+')) or \
                    (p.k in CASTS or p.k == K.UNEXPOSED_EXPR) and len(p.ch) == 1 and is_float(p) or \
                    (p.k == K.CONDITIONAL_OPERATOR and p.ch and p.ch[0] is not n and is_float(p)) or \
                    (p.k == K.BINARY_OPERATOR and p.op in ARITHMETIC and is_float(p)):
                n = p
                continue
            if p.k == K.VAR_DECL:
                return p.c
            if p.k == K.BINARY_OPERATOR and p.op == '=' and p.ch and p.ch[-1] is n:
                x = strip(p.ch[0])
                if x is not None and x.k == K.DECL_REF_EXPR and x.ref is not None and x.ref.kind in VARS:
                    return x.ref
            return None

    def reused(self, b, s):
        """A site whose value is kept in a float local that reaches a store: (the local, a
        read of it that reaches none, what became of that read), or None."""
        decl = self.kept_in(b, s)
        if decl is None or decl.type.get_canonical().kind != TK.FLOAT:
            return None
        for n in b.nodes:
            if n.k != K.DECL_REF_EXPR or not same_decl(n.ref, decl):
                continue
            use = self.read_of(b, n)
            if use is None:
                continue
            r, what = self.goes(b, use, set())
            if r is None:
                return decl, use, what
        return None

    # ---- where a value goes ----
    def goes(self, b, n, seen, path=()):
        """(STORE, '') when the value of node n reaches an f32 store, (RETURN, '') when it leaves
        as a float return value, else (None, what became of it). With a path, n is an object
        and what is followed is its part at that path (a sequence of member names and ELEMENT);
        what became of it is then not told."""
        while True:
            p = b.parent.get(id(n))
            if p is None:
                return None, 'is dropped'
            k = p.k
            if k == K.PAREN_EXPR:
                n = p
                continue
            if path:
                path, end = self.part(b, p, n, seen, path)
                if end is not None:
                    return end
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
                    if is_float(n) and self.rounded_again(b, p, seen):
                        return STORE, ''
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
                # an element of a brace list: the list is the object that holds it
                sel = field_at(p.c.type, next((i for i, c in enumerate(p.ch) if c is n), 0))
                if sel is not None and self.goes(b, p, seen, (sel,))[0] in (STORE, RETURN):
                    return STORE, ''
                q = b.parent.get(id(p))
                while q is not None and q.k in (K.UNEXPOSED_EXPR, K.PAREN_EXPR):
                    q = b.parent.get(id(q))
                if q is not None and q.k == K.VAR_DECL and q.c.type.get_canonical().kind in (
                        TK.CONSTANTARRAY, TK.INCOMPLETEARRAY):
                    return None, self.var_what(q.c)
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

    def part(self, b, p, n, seen, path):
        """One step up from n, an object whose part at path is followed: (the path at which
        the parent p holds that part, None), or (None, the outcome) where it goes no further."""
        k = p.k
        head = path[0]
        stop = (None, (None, ''))
        if k in CASTS or k == K.UNEXPOSED_EXPR:
            return path, None  # a read, a decay to a pointer, a constant view, a copy
        if k == K.CONDITIONAL_OPERATOR:
            return stop if p.ch and p.ch[0] is n else (path, None)
        if k == K.MEMBER_REF_EXPR:
            if p.ch and p.ch[0] is n and p.ref is not None and p.ref.spelling == head:
                return path[1:], None
            return stop
        if k == K.ARRAY_SUBSCRIPT_EXPR:
            return (path[1:], None) if p.ch and p.ch[0] is n and head == ELEMENT else stop
        if k == K.UNARY_OPERATOR:
            if p.op == '*':
                return (path[1:], None) if head == ELEMENT else stop
            if p.op == '&':
                return (ELEMENT,) + path, None
            return stop
        if k == K.BINARY_OPERATOR:
            if p.op == '=':
                return stop if p.ch[0] is n else (None, self.into(b, p.ch[0], seen, path))
            if p.op in ('+', '-') and type_kind(p) == TK.POINTER:
                return path, None  # another element of the same array
            if p.op == ',' and p.ch[-1] is n:
                return path, None
            return stop
        if k == K.INIT_LIST_EXPR:
            sel = field_at(p.c.type, next((i for i, c in enumerate(p.ch) if c is n), 0))
            return ((sel,) + path, None) if sel is not None else stop
        if k == K.VAR_DECL:
            return None, self.var(b, p.c, seen, path)
        if k == K.CXX_FOR_RANGE_STMT:
            loop = p.ch[0] if p.ch else None
            if head == ELEMENT and loop is not None and loop is not n and loop.k == K.VAR_DECL:
                return None, self.var(b, loop.c, seen, path[1:])
            return stop
        if k == K.RETURN_STMT:
            return None, self.returned_part(b, p, seen, path)
        if k == K.CALL_EXPR:
            decl = p.ref
            obj, args = operands(p)
            name = decl.spelling if decl is not None else ''
            if obj is n:
                return (path[1:], None) if name == 'operator[]' and head == ELEMENT else stop
            if name == 'operator=' and obj is not None and args and args[-1] is n:
                return None, self.into(b, obj, seen, path)
            if decl is not None and decl.kind == K.CONSTRUCTOR:
                return (path, None) if len(args) == 1 and args[0] is n else stop  # a copy
            return None, self.argument(b, p, n, seen, path)
        return stop

    def returned_part(self, b, ret, seen, path):
        """A part of an object returned by a host helper: it reaches a store at every call."""
        q = b.parent.get(id(ret))
        while q is not None:
            if q.k == K.LAMBDA_EXPR:
                return None, ''  # a lambda's calls are not followed
            q = b.parent.get(id(q))
        if b.f.name in self.u.names:
            return None, ''
        calls = self.calls_of(b.f.cursor)
        if calls and all(self.goes(cb, call, seen, path)[0] == STORE for cb, call in calls):
            return STORE, ''
        return None, ''

    def rounded_again(self, b, widened, seen):
        """Whether a float widened to double is an argument of a host helper's double
        parameter that its body stores as f32 (rounding it again, which changes nothing)."""
        n = widened
        p = b.parent.get(id(n))
        while p is not None and p.k == K.PAREN_EXPR:
            n, p = p, b.parent.get(id(p))
        if p is None or p.k != K.CALL_EXPR:
            return False
        f = self.helper(p.ref)
        _, args = operands(p)
        idx = next((i for i, a in enumerate(args) if a is n), None)
        if f is None or idx is None:
            return False
        params = [c for c in f.cursor.get_children() if c.kind == ci.CursorKind.PARM_DECL]
        if idx >= len(params) or params[idx].type.get_canonical().kind != TK.DOUBLE:
            return False
        return self.var(self.body(f), params[idx], seen)[0] == STORE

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

    @staticmethod
    def place(x):
        """The variable an lvalue or pointer expression names and the path of its part there
        (`a.s` -> a, ('s',); `v[i]` -> v, (ELEMENT,)), and whether it is taken by address
        (`&x`); or None."""
        sel = []
        address = False
        while True:
            while x is not None and x.k in {K.PAREN_EXPR, K.UNEXPOSED_EXPR} | CASTS and x.ch:
                x = x.ch[-1]
            if x is None:
                return None
            if x.k == K.DECL_REF_EXPR and x.ref is not None and x.ref.kind in VARS:
                return x.ref, tuple(reversed(sel)), address
            if x.k == K.ARRAY_SUBSCRIPT_EXPR and x.ch:
                sel.append(ELEMENT)
                x = x.ch[0]
            elif x.k == K.MEMBER_REF_EXPR and x.ch and x.ref is not None:
                sel.append(x.ref.spelling)
                x = x.ch[0]
            elif x.k == K.UNARY_OPERATOR and x.ch and x.op == '*':
                sel.append(ELEMENT)
                x = x.ch[0]
            elif x.k == K.UNARY_OPERATOR and x.ch and x.op == '&' and not sel and not address:
                address = True
                x = x.ch[0]
            elif x.k == K.CALL_EXPR and x.ref is not None and x.ref.spelling == 'operator[]' and \
                    operands(x)[0] is not None:
                sel.append(ELEMENT)
                x = operands(x)[0]
            else:
                return None

    def into(self, b, lhs, seen, path=()):
        """The value assigned to lhs (a float local, a host array's element, a member, an
        element through a pointer or a reference)."""
        x = lhs
        while x.k in (K.PAREN_EXPR, K.UNEXPOSED_EXPR) and x.ch:
            x = x.ch[-1]
        if x.k == K.DECL_REF_EXPR and x.ref is not None and x.ref.kind in VARS:
            return self.var(b, x.ref, seen, path)
        got = self.place(x)
        if got is not None and not got[2] and got[1]:
            r = self.var(b, got[0], seen, got[1] + path)
            if r[0] is not None:
                return r
        if path:
            return None, ''
        # what became of it, told as before the object was followed
        if x.k == K.ARRAY_SUBSCRIPT_EXPR and x.ch:
            y = x.ch[0]
            while y.k in (K.PAREN_EXPR, K.UNEXPOSED_EXPR) and y.ch:
                y = y.ch[-1]
            if y.k == K.DECL_REF_EXPR and y.ref is not None and y.ref.kind in VARS:
                if y.ref.type.get_canonical().kind in (TK.FLOAT, TK.DOUBLE, TK.CONSTANTARRAY, TK.INCOMPLETEARRAY):
                    return None, self.var_what(y.ref)
                return None, 'is kept in %s' % y.ref.spelling
        if x.k == K.MEMBER_REF_EXPR and x.ref is not None:
            return self.member(b, x.ref, seen)
        return None, 'is stored through a host reference'

    @staticmethod
    def var_what(decl):
        kind = decl.type.get_canonical().kind
        if decl.kind == ci.CursorKind.PARM_DECL:
            return 'is passed as %s, which reaches no f32 store' % decl.spelling
        return 'is kept in the %s local %s, which reaches no f32 store' % (
            'float' if kind != TK.DOUBLE else 'double', decl.spelling)

    def var(self, b, decl, seen, path=()):
        """A float local (or parameter, or host object with a path to its part): whether a
        read of it reaches a store; for a pointer or reference parameter also what it leaves
        in each caller's object."""
        key = (b.f.usr, decl.hash, decl.spelling, decl.location.line, path)
        if key in self.var_memo:
            return self.var_memo[key]
        if key in seen:
            return None, ''
        seen = seen | {key}
        t = decl.type.get_canonical()
        kind = t.kind
        ref = kind == TK.LVALUEREFERENCE and t.get_pointee().get_canonical().kind in (TK.FLOAT, TK.DOUBLE)
        if not path and kind not in (TK.FLOAT, TK.DOUBLE) and not ref:
            return None, 'is kept in %s' % decl.spelling
        got = None
        for n in b.nodes:
            if n.k != K.DECL_REF_EXPR or not same_decl(n.ref, decl):
                continue
            if path:
                r, _ = self.goes(b, n, seen, path)
            else:
                use = self.read_of(b, n)
                if use is None:
                    continue
                r, _ = self.goes(b, use, seen)
            if r == STORE:
                got = STORE
                break
            if r == RETURN:
                got = RETURN
        if got is None and self.left_in_callers(decl, seen, path):
            got = STORE
        if got is None:
            what = 'is kept in %s' % decl.spelling if ref else self.var_what(decl)
            res = (None, what)
        else:
            res = (got, '')
        self.var_memo[key] = res
        return res

    def left_in_callers(self, decl, seen, path):
        """A pointer or reference parameter of a host helper: whether the part at path that
        the helper leaves through it reaches a store in every caller's object."""
        if decl.kind != ci.CursorKind.PARM_DECL:
            return False
        kind = decl.type.get_canonical().kind
        if kind == TK.POINTER:
            if not path or path[0] != ELEMENT:
                return False
        elif kind != TK.LVALUEREFERENCE:
            return False
        fn = decl.semantic_parent
        if fn is None or fn.kind not in (K.FUNCTION_DECL, K.CXX_METHOD) or fn.spelling in self.u.names:
            return False
        params = [c for c in fn.get_children() if c.kind == ci.CursorKind.PARM_DECL]
        idx = next((i for i, c in enumerate(params) if c.spelling == decl.spelling), None)
        calls = self.calls_of(fn)
        if idx is None or not calls:
            return False
        for cb, call in calls:
            _, args = operands(call)
            got = self.place(args[idx]) if idx < len(args) else None
            if got is None:
                return False
            root, sel, address = got
            if address and kind != TK.POINTER:
                return False
            # `&x` for a pointer: its element is x itself; an array or pointer: the same elements
            rest = path[1:] if address else path
            if self.var(cb, root, seen, sel + rest)[0] != STORE:
                return False
        return True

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
        key = (b.f.usr, 'member', field.hash, field.spelling)
        if key in seen:
            return None, ''  # a member assigned from itself (`p.x = p.x * k`)
        seen = seen | {key}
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

    def argument(self, b, call, n, seen, path=()):
        decl = call.ref
        _, args = operands(call)
        idx = next((i for i, a in enumerate(args) if a is n), None)
        if idx is None or decl is None:
            return None, 'is passed to an indirect call'
        if path:
            f = self.helper(decl)
            if f is None:
                return None, ''
            params = [c for c in f.cursor.get_children() if c.kind == ci.CursorKind.PARM_DECL]
            if idx >= len(params):
                return None, ''
            return self.var(self.body(f), params[idx], seen, path)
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
    # a float operation whose value is then used as a double is float-arithmetic-widened's
    widened = set(id(x) for x in float_widened.widened_sites(f.body))
    for s in w.sites(b):
        if id(s) in widened:
            continue
        r, what = w.outcome(b, s, set())
        if r == STORE:
            again = w.reused(b, s)
            if again is not None:
                # stored, and also read otherwise: the guest reads its x87 copy there unless
                # the description stores the local and reads it back
                decl, use, became = again
                r, what = None, ('is kept in the float local %s, which is stored and also read where it %s'
                                 % (decl.spelling, became or 'is used'))
        if r is not None:
            continue
        text = node_text(s)
        at = s
        p = b.parent.get(id(s))
        if p is not None and p.k in CASTS and is_float(p):
            at = p  # a static_cast<float>(...) over several lines stands where the cast is written
        if len(text) > 90:
            text = text[:87] + '...'
        how = 'is computed in f32' if float_operation(s) else 'is rounded to f32'
        u.result.setdefault('f32_roundings', []).append(
            (u.rel(f.file), at.c.extent.start.line, f.name, '%s %s and %s' % (text, how, what)))
