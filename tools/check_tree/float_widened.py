"""float-arithmetic-widened: an f32 operation whose result is then used as a double.

The guest computes on the x87 stack and rounds to f32 only where it stores a value as a
float (to memory, a float local, a pushed float argument); the contract carries such values
as double. In C++ `+ - * /` of two `float` operands is computed and rounded in f32: where
that result then goes on as a double (converted, implicitly or by a cast, into a double
initialiser or assignment, an operand of a double expression, a `?:` of doubles, a double
parameter such as `FpuPush`'s or `WriteF64`'s), the guest kept it unrounded and the
translation rounded it.

Worker side (`check`, per function body of guest/ and its headers): every binary
arithmetic operator of type float whose two operands were float before any conversion, or
one float and one integer (an integer times a float is computed in f32 too, where the
guest's fild and fmul keep it unrounded; a double operand makes it no float operation), whose value reaches a conversion to double or long
double through parentheses and the branches of a float `?:`. A float result
that goes straight into an f32 store (`WriteF32`, `F32Word` of it) is no finding; so is a
compound assignment (`acc *= v`) used as a double, since its value is the float it has just
stored. One kept in a float local, member, parameter or return value is followed by
f32-rounding-unstored (f32_rounding.py), which leaves the sites found here to this check.
"""

from clang_ast import K, ci, node_text, type_kind

CHECK = 'float-arithmetic-widened'
ARITHMETIC = {'+', '-', '*', '/'}
TK = ci.TypeKind
WIDE = {TK.DOUBLE, TK.LONGDOUBLE}
EXPLICIT_CASTS = {K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR, K.CXX_FUNCTIONAL_CAST_EXPR}



def is_float(n):
    return type_kind(n) == TK.FLOAT


def expression(n):
    """The operand expression of an implicit conversion or cast node (its last child)."""
    return n.ch[-1] if n.ch else None


def float_before_conversion(n):
    """Whether an operand was a float before the usual arithmetic conversions: the implicit
    conversions above it (lvalue to rvalue, int to float) are looked through, and one whose
    operand is not a float makes it no float operand."""
    while n is not None:
        if not is_float(n):
            return False
        if n.k in (K.UNEXPOSED_EXPR, K.PAREN_EXPR) and n.ch:
            n = expression(n)
            continue
        return True
    return False


INTEGER = {TK.INT, TK.UINT, TK.SHORT, TK.USHORT, TK.CHAR_S, TK.CHAR_U, TK.SCHAR, TK.UCHAR, TK.LONG, TK.ULONG,
           TK.LONGLONG, TK.ULONGLONG, TK.BOOL}


def integer_before_conversion(n):
    """Whether an operand is an integer converted to float for the operation."""
    while n is not None and n.k in (K.UNEXPOSED_EXPR, K.PAREN_EXPR) and n.ch and is_float(n):
        n = expression(n)
    if n is None or is_float(n) or n.k == K.INTEGER_LITERAL:
        return False  # a literal (`u * 2`) is left to the reader: a power of two is exact
    return type_kind(n) in INTEGER


def widened_sites(body):
    """(operator node) of each float arithmetic whose value is converted to double."""
    out = []
    stack = [body]
    while stack:
        n = stack.pop()
        if n.ch:
            stack.extend(n.ch)
        if not n.ch or (n.k != K.UNEXPOSED_EXPR and n.k not in EXPLICIT_CASTS) or type_kind(n) not in WIDE:
            continue
        inner = expression(n)
        if inner is None or not is_float(inner):
            continue
        # down through parentheses and the branches of a float ?: to the operators
        todo = [inner]
        while todo:
            x = todo.pop()
            if x.k in (K.PAREN_EXPR, K.UNEXPOSED_EXPR) and x.ch and is_float(x):
                if x.k == K.UNEXPOSED_EXPR and len(x.ch) != 1:
                    continue
                todo.append(expression(x))
            elif x.k == K.CONDITIONAL_OPERATOR and len(x.ch) == 3:
                todo.extend(y for y in x.ch[1:] if is_float(y))
            elif x.k == K.BINARY_OPERATOR and is_float(x) and \
                    x.op in ARITHMETIC and len(x.ch) == 2 and \
                    all(float_before_conversion(y) or integer_before_conversion(y) for y in x.ch) and \
                    any(float_before_conversion(y) for y in x.ch):
                out.append(x)
    return out


def check(u, f):
    """The findings of one function body: (rel, line, routine, what) into the unit's result."""
    if f.body is None or u.want != 'guest' or f.file not in u.owned:
        return
    for x in widened_sites(f.body):
        line = x.c.extent.start.line  # where the expression starts: a mark stands there
        what = '%s is computed in f32 and then used as a double' % node_text(x)
        u.result.setdefault('floats', []).append((u.rel(f.file), line, f.name, what))
