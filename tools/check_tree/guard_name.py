"""guard-name-differs: a routine's own host guard names it as its name funclet does.

A guarded routine appends its name to the error history in two places: its name funclet
(`<routine>_unwind_funclet`), which the guest's tables run when an exception passes the
guest frame, and the host guard its translation opens (`HostGuardEnter`, or a helper such
as `PropertyGuarded`), which does the same when the exception passes the host body. Both
stand for the one guard of the guest routine, so they append the same lines: the same
name text, and a second line with the property's (or object's) full name in both or in
neither. A host guard that names the routine with another text, or adds a full name its
funclet does not (or leaves out one it adds), writes an error history the game never
writes, which only a test of that guard sees.

Compared per unit, where a routine's host guards and its funclets are written: a name
funclet's text must be among the texts of the routine's host guards, and where a guard
has that text, one of them must add the full name exactly when the funclet does. Routines
that also open guest guard frames (whose own funclets the guest's tables run), or whose
guard texts are not constants here, are compared on what is known. A guard whose
description makes it differ is marked above the guard's line:
`// tree-check guard-name-differs: <what the description says>`.
"""

from clang_ast import K, strip
from guard_forms import FUNCLET, GUARDED_HELPERS, GUEST_FRAME_OPENERS, HOST_NAMED_FRAME, UNWIND
from signed_overflow import constant

CHECK = 'guard-name-differs'
# Host guard openers that take the name text as their second argument: (kind with only
# the name text, kind with further arguments). A line guard appends a formatted line,
# which the comparison leaves to its tests.
OPENERS = {'HostGuardEnter': ('name', 'full'), 'HostGuardLineEnter': ('line', 'line'),
           'HostGuardWideLineEnter': ('line', 'line')}
# Host helpers that run a body inside a host guard of a fixed kind: GUARDED_HELPERS. A
# named frame's guard text is not read here: it counts with the guest frames.
GUEST_FRAMES = GUEST_FRAME_OPENERS | {HOST_NAMED_FRAME}
# Name funclet forms: the argument that holds the name text (template argument or call
# argument), and whether the funclet adds the full name.
FUNCLET_FORMS = {'GuardUnwindFunclet': ('template', 1, 'name'), 'PropertyUnwindFunclet': ('template', 1, 'full'),
                 'GuardUnwindObjectFunclet': ('template', 1, 'full'), 'GuardUnwindWithFullName': ('arg', 2, 'full')}


def _template_value(u, n, i):
    _, r = u.call_decl(n)
    if r is None:
        return None
    try:
        if i < r.get_num_template_arguments():
            return r.get_template_argument_unsigned_value(i) & 0xFFFFFFFF
    except Exception:  # noqa: BLE001
        return None
    return None


def _arg_value(n, i):
    args = n.args()
    if len(args) <= i:
        return None
    a = strip(args[i])
    v = constant(a) if a is not None else None
    return None if v is None else v & 0xFFFFFFFF


def _guards(u, f, memo, stack):
    """([(kind, text or None, line)], opens a guest frame, opens a guard not read here) of a
    body, following the lambdas and the host helpers this unit defines."""
    key = f.usr
    if key in memo:
        return memo[key]
    if key in stack:
        return [], False, False
    stack.add(key)
    got, frames, unknown = [], False, False
    for n in f.body.walk():
        if n.k == K.LAMBDA_EXPR:
            g = u.function(n.c)
            if g is not None and g.usr != key:
                a, b, c = _guards(u, g, memo, stack)
                got += a
                frames, unknown = frames or b, unknown or c
            continue
        if n.k != K.CALL_EXPR:
            continue
        name = u.call_name(n)
        if name in OPENERS:
            short, long_ = OPENERS[name]
            # the second line's format defaults to 0, no second line
            got.append((short if len(n.args()) <= 2 or _arg_value(n, 2) == 0 else long_, _arg_value(n, 1), n.line))
            continue
        if name in GUARDED_HELPERS:
            got.append((GUARDED_HELPERS[name], _arg_value(n, 1), n.line))
            continue
        if name in GUEST_FRAMES:
            frames = True
            continue
        d, r = u.call_decl(n)
        if d is None or d.guest or d.kit or d.kind not in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            continue
        g = u.definition(r)
        if g is not None:
            a, b, c = _guards(u, g, memo, stack)
            # a helper's guard names what its caller passes: known only as a literal there
            got += a
            frames, unknown = frames or b, unknown or c
        elif d.file.startswith(u.source_dir + '/guest/'):
            unknown = True  # a helper of another unit may open a guard
    stack.discard(key)
    memo[key] = (got, frames, unknown)
    return memo[key]


def _funclet_form(u, f):
    """(kind, text, line) of a name funclet's body, or None for a form this check does not read."""
    for n in f.body.walk():
        if n.k != K.CALL_EXPR:
            continue
        form = FUNCLET_FORMS.get(u.call_name(n))
        if form is None:
            continue
        where, i, kind = form
        text = _template_value(u, n, i) if where == 'template' else _arg_value(n, i)
        return None if text is None else (kind, text, n.line)
    return None


def collect(u, funcs, markers):
    if u.want != 'guest':
        return
    names = {name for kind, address, name in markers}
    memo = {}
    routines, funclets = {}, []
    for f, parent in funcs:
        if f.body is None or f.file not in u.owned or parent != 'guest' or f.name not in names:
            continue
        if UNWIND.search(f.name):
            form = _funclet_form(u, f)
            if form is not None:
                funclets.append((UNWIND.sub('', f.name), f.name, form))
        elif not FUNCLET.search(f.name):
            routines[f.name] = (f, _guards(u, f, memo, set()))
    out = u.result.setdefault('guard_names', [])
    for owner, fname, (kind, text, line) in funclets:
        got = routines.get(owner)
        if got is None:
            continue
        f, (guards, frames, unknown) = got
        if not guards:
            continue  # no host guard here (funclet-without-guard looks at that)
        same = [g for g in guards if g[1] == text]
        if not same:
            if frames or unknown or any(g[1] is None for g in guards):
                continue
            out.append((u.rel(f.file), guards[0][2], owner,
                        'its name funclet %s names text 0x%x, but its host guard names %s' %
                        (fname, text, ', '.join(sorted({'0x%x' % g[1] for g in guards})))))
            continue
        kinds = {g[0] for g in same}
        if 'line' in kinds or kind in kinds:
            continue
        g = same[0]
        out.append((u.rel(f.file), g[2], owner,
                    'its name funclet %s %s the full name, but its host guard of text 0x%x %s' %
                    (fname, 'adds' if kind == 'full' else 'does not add', text,
                     'does not' if kind == 'full' else 'adds it')))
