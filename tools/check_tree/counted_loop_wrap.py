"""The counted-loop-wrap check's part in one unit.

A loop whose condition is `v + C <= n` (or `v + C < n` with a step of more than 1) in
unsigned 32-bit arithmetic, with `n` a value the loop does not know, ends only while
`v + C` does not wrap: for n within the step of 2^32 the sum wraps to a small number and
the loop never ends, where the guest's counted run (REP MOVSD's n / 4 words, a loop on the
words left) ends. The same test written without the sum (`n - v >= C` where v never passes
n, or a count of words) reads the same and always ends.
"""
from clang_ast import K, evaluate_int, node_text, strip

CHECK = 'counted-loop-wrap'
LOOPS = (K.FOR_STMT, K.WHILE_STMT, K.DO_STMT)
U32 = ('unsigned int',)


def _u32(n):
    t = n.c.type
    return t is not None and t.get_canonical().spelling in U32


def _var(n):
    s = strip(n)
    if s is not None and s.k == K.DECL_REF_EXPR and s.ref is not None and s.ref.kind in (K.VAR_DECL, K.PARM_DECL):
        return s.ref.get_usr() or s.ref.spelling
    return None


def _constant(n):
    s = strip(n)
    if s is None:
        return None
    try:
        v = evaluate_int(s.c)
    except Exception:  # noqa: BLE001  (an expression the evaluator does not take)
        return None
    return v if isinstance(v, int) else None


def _sum(n):
    """(variable, C) of `v + C` or `C + v` with C a positive constant, else None."""
    s = strip(n)
    if s is None or s.k != K.BINARY_OPERATOR or len(s.ch) != 2 or s.op != '+' or not _u32(s):
        return None
    for a, b in ((s.ch[0], s.ch[1]), (s.ch[1], s.ch[0])):
        v, c = _var(a), _constant(b)
        if v is not None and c is not None and c > 0:
            return v, c
    return None


def _step(inc, var):
    """What the increment adds to `var`: a constant, 0 where it does not change it, None where
    it is not a constant step."""
    if inc is None:
        return None
    s = strip(inc)
    if s is None:
        return None
    if s.k == K.UNARY_OPERATOR and s.ch and s.op in ('++',) and _var(s.ch[0]) == var:
        return 1
    if s.k == K.COMPOUND_ASSIGNMENT_OPERATOR and len(s.ch) == 2 and s.op == '+=' and _var(s.ch[0]) == var:
        return _constant(s.ch[1])
    if s.k == K.BINARY_OPERATOR and len(s.ch) == 2 and s.op == '=' and _var(s.ch[0]) == var:
        got = _sum(s.ch[1])
        return got[1] if got is not None and got[0] == var else None
    return 0 if var not in {_var(x) for x in s.walk()} else None


def _conditions(c):
    """The comparisons a loop's condition requires: its && operands."""
    s = strip(c)
    if s is None:
        return []
    if s.k == K.BINARY_OPERATOR and len(s.ch) == 2 and s.op == '&&':
        return _conditions(s.ch[0]) + _conditions(s.ch[1])
    return [s]


def collect(u, funcs):
    found = u.result.setdefault('loop_wraps', [])
    for f, _parent in funcs:
        if f.body is None or not u.reports(f.file):
            continue
        for n in f.body.walk():
            if n.k not in LOOPS:
                continue
            if n.k == K.FOR_STMT:
                _init, cond, inc, _body = f.for_parts(n)
            elif n.k == K.WHILE_STMT:
                cond, inc = n.ch[0], None
            else:
                cond, inc = n.ch[-1], None
            if cond is None or cond.k == K.DECL_STMT:
                continue
            for t in _conditions(cond):
                if t.k != K.BINARY_OPERATOR or len(t.ch) != 2 or t.op not in ('<=', '<'):
                    continue
                got = _sum(t.ch[0])
                if got is None:
                    continue
                var, c = got
                bound = _constant(t.ch[1])
                if bound is not None and bound <= 0xFFFFFFFF - c:
                    continue  # a constant bound the sum cannot pass
                step = _step(inc, var)
                if t.op == '<' and step == 1:
                    continue  # a step of 1 meets the bound before the sum can wrap
                found.append((u.rel(f.file), t.line, f.name,
                              '`%s` wraps for a bound near 2^32 and the loop never ends' % node_text(t)))


def check(tree):
    seen = set()
    for r in tree.results:
        for rel, line, func, what in r.get('loop_wraps', []):
            if (rel, line) in seen:
                continue
            seen.add((rel, line))
            tree.add((rel, line, func), CHECK, what)
