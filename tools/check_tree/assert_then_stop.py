"""assert-then-stop: a call of the guest's assertion followed at once by `Unreachable`.

The game's assertion (`guest_assert_fail`) returns when the error device lets it (a log-only
error, a device that goes on), and the guest then runs what follows the call. `Unreachable`
belongs only after a call that never returns, so a statement `Unreachable(...)` right after
a call of `guest_assert_fail` in the same block is a finding, unless the routine's
description says the guest stops there (a trap after the call, the call described as not
returning), which a mark gives: `// tree-check assert-then-stop: <what the description says>`.
"""
from clang_ast import K, strip

CHECK = 'assert-then-stop'
ASSERT = 'guest_assert_fail'
CALL_FORMS = {'CallCdecl', 'Call', 'CallStdcall'}


def _asserts(u, n):
    """Whether a statement is a call of the guest's assertion."""
    s = strip(n)
    if s is None or s.k != K.CALL_EXPR or u.call_name(s) not in CALL_FORMS:
        return False
    args = s.args()
    if len(args) < 3:
        return False
    target = strip(args[2])
    return target is not None and target.k == K.DECL_REF_EXPR and target.spelling == ASSERT


def _stops(u, n):
    s = strip(n)
    return s is not None and s.k == K.CALL_EXPR and u.call_name(s) == 'Unreachable'


def check(u, f):
    """The findings of one function body: (rel, line, routine, what) into the unit's result."""
    if f.body is None or u.want != 'guest' or f.file not in u.owned:
        return
    for n in f.body.walk():
        if n.k != K.COMPOUND_STMT or not n.ch:
            continue
        for a, b in zip(n.ch, n.ch[1:]):
            if _asserts(u, a) and _stops(u, b):
                u.result.setdefault('assert_stops', []).append(
                    (u.rel(f.file), b.line, f.name, 'the program stops right after the guest\'s assertion, which '
                     'returns when the error device lets it'))
