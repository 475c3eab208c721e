"""The C++ syntax tree through libclang (Debian's python3-clang-14), in a light form.

A translation unit is parsed once; each function body the checks look at is turned
into a tree of Node objects (kind, children, line, referenced declaration), so that
the checks walk plain Python objects and ask libclang only for what they need.
"""
import bisect
import os
import re
import sys
from ctypes import c_int, c_longlong, c_void_p

try:
    import clang.cindex as ci
except ImportError:  # a Python of its own (a version manager's) beside Debian's packages
    sys.path.append('/usr/lib/python3/dist-packages')
    import clang.cindex as ci

K = ci.CursorKind


def _children(self):
    """Cursor.get_children without its per-child assertion (a third of the walk's time)."""
    tu = self._tu
    children = []

    def visitor(child, parent, _):
        child._tu = tu
        children.append(child)
        return 1  # continue

    ci.conf.lib.clang_visitChildren(self, ci.callbacks['cursor_visit'](visitor), None)
    return children


ci.Cursor.get_children = _children
_lib = ci.conf.lib
_lib.clang_Cursor_Evaluate.argtypes = [ci.Cursor]
_lib.clang_Cursor_Evaluate.restype = c_void_p
_lib.clang_EvalResult_getKind.argtypes = [c_void_p]
_lib.clang_EvalResult_getKind.restype = c_int
_lib.clang_EvalResult_getAsLongLong.argtypes = [c_void_p]
_lib.clang_EvalResult_getAsLongLong.restype = c_longlong
_lib.clang_EvalResult_dispose.argtypes = [c_void_p]
_lib.clang_getSpecializedCursorTemplate.argtypes = [ci.Cursor]
_lib.clang_getSpecializedCursorTemplate.restype = ci.Cursor


_REALPATHS = {}


def realpath(name):
    r = _REALPATHS.get(name)
    if r is None:
        r = _REALPATHS[name] = os.path.realpath(name)
    return r


_TEXTS = {}


def file_text(name):
    t = _TEXTS.get(name)
    if t is None:
        try:
            with open(name, 'rb') as f:
                t = f.read()  # bytes: libclang's offsets count bytes
        except OSError:
            t = b''
        _TEXTS[name] = t
    return t


OPERATORS_TEXT = sorted(['<<=', '>>=', '->*', '==', '!=', '<=', '>=', '&&', '||', '<<', '>>', '+=', '-=', '*=', '/=',
                    '%=', '&=', '|=', '^=', '++', '--', '->', '+', '-', '*', '/', '%', '<', '>', '=', '&', '|', '^',
                    ',', '!', '~', '?'], key=len, reverse=True)
OPERATORS = [(o.encode(), o) for o in OPERATORS_TEXT]


def body_text(f):
    """The bytes of a function's definition, as written in its file."""
    e = f.cursor.extent
    return file_text(f.file)[e.start.offset:e.end.offset]


def operator_at(text, pos):
    """The operator that starts at or after `pos` (spaces and comments passed over)."""
    n = len(text)
    while pos < n:
        c = text[pos]
        if c in b' \t\r\n\\':
            pos += 1
        elif text.startswith(b'//', pos):
            e = text.find(b'\n', pos)
            pos = n if e < 0 else e + 1
        elif text.startswith(b'/*', pos):
            e = text.find(b'*/', pos)
            pos = n if e < 0 else e + 2
        else:
            break
    for raw, op in OPERATORS:
        if text.startswith(raw, pos):
            return op
    return '?'


def evaluate_int(cursor):
    """The integer value of a constant expression, or None."""
    r = _lib.clang_Cursor_Evaluate(cursor)
    if not r:
        return None
    try:
        if _lib.clang_EvalResult_getKind(r) != 1:  # CXEval_Int
            return None
        return _lib.clang_EvalResult_getAsLongLong(r) & 0xFFFFFFFF
    finally:
        _lib.clang_EvalResult_dispose(r)


def specialized_template(cursor):
    t = _lib.clang_getSpecializedCursorTemplate(cursor)
    if t is None or t.kind == K.INVALID_FILE or t == ci.conf.lib.clang_getNullCursor():
        return None
    return t


_KINDS = {}


def kind_of(c):
    i = c._kind_id
    k = _KINDS.get(i)
    if k is None:
        try:
            k = c.kind
        except ValueError:  # a kind newer than the bindings (a built-in bit cast): an expression
            k = K.UNEXPOSED_EXPR
        _KINDS[i] = k
    return k


def _key(c):
    """What tells a cursor apart in one visit: the statement for statements and expressions
    (their declaration word is the enclosing one's, and differs between child and parent)."""
    k = c._kind_id
    d = c.data
    if 100 <= k < 300:
        return (k, d[1])
    if 1 <= k < 40 or 600 <= k < 700:  # declarations: the declaration itself
        return (k, d[0])
    return (k, d[0], d[1])


def convert_tree(fn, root):
    """The Node tree of a cursor, in one visit of libclang's (a visit per node is far slower)."""
    top = Node(root, fn)
    top.ch = []
    stack = [(_key(root), top)]
    tu = root._tu
    lost = []

    def visitor(child, parent, _):
        pk = _key(parent)
        while stack[-1][0] != pk:
            stack.pop()
            if not stack:
                lost.append(1)  # a parent it cannot place: read this tree the slow way
                return 0
        child._tu = tu
        n = Node(child, fn)
        n.ch = []
        stack[-1][1].ch.append(n)
        stack.append((_key(child), n))
        return 2  # recurse

    ci.conf.lib.clang_visitChildren(root, ci.callbacks['cursor_visit'](visitor), None)
    if lost:
        return convert_slow(fn, root)
    return top


def convert_slow(fn, c):
    n = Node(c, fn)
    n.ch = [convert_slow(fn, x) for x in c.get_children()]
    return n


REF_KINDS = {K.DECL_REF_EXPR, K.MEMBER_REF_EXPR, K.CALL_EXPR, K.TYPE_REF, K.OVERLOADED_DECL_REF}
OP_KINDS = {K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR, K.UNARY_OPERATOR}


class Node:
    __slots__ = ('k', 'c', 'ch', '_line', 'fn', '_ref', '_op', '_sp', 'eff', 'nargs', 'dc')

    def __init__(self, c, fn):
        self.c = c
        self.k = kind_of(c)
        self.fn = fn
        self._ref = False
        self._op = None
        self._sp = None
        self.eff = None
        self.nargs = None
        self.dc = None
        self._line = None
        self.ch = ()

    @property
    def line(self):
        if self._line is None:
            self._line = self.c.location.line
        return self._line

    @property
    def ref(self):
        if self._ref is False:
            self._ref = self.c.referenced if self.k in REF_KINDS else None
        return self._ref

    @property
    def spelling(self):
        if self._sp is None:
            self._sp = self.c.spelling
        return self._sp

    @property
    def op(self):
        """The operator token of a binary, compound-assignment or unary operator."""
        if self._op is None:
            self._op = self.fn.operator_of(self)
        return self._op

    def args(self):
        """The arguments of a call (the callee expression, if any, is the first child)."""
        if self.nargs is None:
            self.nargs = _lib.clang_Cursor_getNumArguments(self.c) if self.k == K.CALL_EXPR else 0
        n = self.nargs
        if n <= 0:
            return []
        return list(self.ch[-n:])

    def callee_expr(self):
        n = len(self.args())
        if len(self.ch) > n:
            return self.ch[0]
        return None

    def walk(self):
        """This node and every node below it, in source order."""
        out = []
        stack = [self]
        while stack:
            n = stack.pop()
            out.append(n)
            if n.ch:
                stack.extend(reversed(n.ch))
        return out


def node_text(n):
    """An expression's source text on one line, without its comments."""
    try:
        e = n.c.extent
        if e.start.file is None:
            return n.spelling
        t = file_text(e.start.file.name)[e.start.offset:e.end.offset].decode('utf-8', 'replace')
        t = re.sub(r'//[^\n]*|/\*.*?\*/', ' ', t, flags=re.S)
        return re.sub(r'\s+', ' ', t).strip()
    except Exception:  # noqa: BLE001  (a node without a usable extent)
        return n.spelling


def type_kind(n):
    """The canonical type kind of a node's expression, or None."""
    try:
        return n.c.type.get_canonical().kind
    except Exception:  # noqa: BLE001
        return None


def strip(n):
    """Looks through implicit conversions, parentheses and casts."""
    while n is not None and n.k in (K.UNEXPOSED_EXPR, K.PAREN_EXPR, K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR,
                                    K.CXX_FUNCTIONAL_CAST_EXPR, K.CXX_CONST_CAST_EXPR) and n.ch:
        n = n.ch[-1]
    return n


class Function:
    """A function definition: its declaration cursor, body tree and tokens."""

    def __init__(self, cursor, unit):
        self.cursor = cursor
        self.unit = unit
        self.name = cursor.spelling
        loc = cursor.location
        self.file = realpath(loc.file.name) if loc.file else ''
        self.rel = os.path.relpath(self.file, unit.source_dir) if self.file else ''
        self.line = loc.line
        # lambdas' call operators share a USR: the place tells them apart
        self.usr = '%s@%s:%d' % (cursor.get_usr(), self.file, cursor.extent.start.offset)
        self.params = []
        self.tparams = []
        self.body = None
        self._tokens = None
        self.is_lambda = cursor.kind == K.LAMBDA_EXPR
        sp = cursor.semantic_parent
        self.is_lambda_call = cursor.kind == K.CXX_METHOD and sp is not None and sp.kind == K.CLASS_DECL and \
            sp.spelling == '' and cursor.spelling == 'operator()'
        for c in cursor.get_children():
            if c.kind == K.PARM_DECL:
                self.params.append(c.get_usr() or c.spelling)
            elif c.kind == K.TEMPLATE_NON_TYPE_PARAMETER:
                self.tparams.append(c.spelling)
            elif c.kind == K.COMPOUND_STMT:
                self.body = self.convert(c)

    def convert(self, c):
        return convert_tree(self, c)

    def tokens(self):
        if self._tokens is None:
            offs, spells = [], []
            e = self.cursor.extent
            f = e.start.file
            tu = self.cursor.translation_unit
            if f is not None:
                rng = ci.SourceRange.from_locations(ci.SourceLocation.from_offset(tu, f, e.start.offset),
                                                    ci.SourceLocation.from_offset(tu, f, e.end.offset))
                toks = tu.get_tokens(extent=rng)
            else:
                toks = self.cursor.get_tokens()
            for t in toks:
                if t.kind == ci.TokenKind.COMMENT:
                    continue
                offs.append(t.extent.start.offset)
                spells.append(t.spelling)
            self._tokens = (offs, spells)
        return self._tokens

    def operator_of(self, n):
        try:
            if n.k != K.UNARY_OPERATOR and n.ch:
                end = n.ch[0].c.extent.end
                if end.file is not None:
                    return operator_at(file_text(end.file.name), end.offset)
                return '?'
        except Exception:
            return '?'
        try:
            e = n.c.extent
            if e.start.file is None:
                return '?'
            text = file_text(e.start.file.name)
            a, b = e.start.offset, e.end.offset
            for op in ('++', '--', '-', '~', '!', '&', '*', '+'):
                if text.startswith(op.encode(), a):
                    return op
            tail = text[max(a, b - 2):b]
            return tail.decode() if tail in (b'++', b'--') else '?'
        except Exception:
            return '?'

    def for_parts(self, n):
        """(init, condition, increment, body) of a for statement, any of the first three None."""
        body = n.ch[-1]
        rest = n.ch[:-1]
        if not rest:
            return None, None, None, body
        e = n.c.extent
        if e.start.file is None:
            return None, None, None, body
        text = file_text(e.start.file.name)
        i, end = e.start.offset, e.end.offset
        depth = 0
        semis = []
        while i < end and len(semis) < 2:  # the two semicolons of the parentheses
            c = text[i]
            if c == 40:  # (
                depth += 1
            elif c == 41:  # )
                depth -= 1
                if depth == 0:
                    break
            elif c == 59 and depth == 1:  # ;
                semis.append(i)
            i += 1
        if len(semis) < 2:
            return None, None, None, body
        parts = [None, None, None]
        for r in rest:
            o = r.c.extent.start.offset
            idx = 0 if o < semis[0] else 1 if o < semis[1] else 2
            if parts[idx] is None:
                parts[idx] = r
            else:  # a declaration of the loop variable and its test
                parts[idx] = parts[idx] if idx != 0 else parts[idx]
        return parts[0], parts[1], parts[2], body
