"""funclet-without-guard: a routine with guard funclets whose body registers no guard.

A routine's rethrow and name funclets (`<routine>_rethrow_funclet`, `<routine>_unwind_funclet`)
exist because the guest routine registers a guard frame: when an exception passes it, the
frame's funclets add the routine's name to the error history. A translation that opens no
guard (no guard frame, host guard or named frame, in its body or in a host helper it calls)
lets the exception pass without the name, which no ordinary test sees. Each unit gives, for
its routines and its host helpers, whether the body opens a guard and which helpers of other
units it calls; the run joins them over the tree. A routine whose description says it
registers none (its funclets belong to code the tree does not translate) is marked:
`// tree-check funclet-without-guard: <what the description says>` on its first line.
"""

from clang_ast import K, node_text, strip
from guard_forms import FUNCLET, GUEST_FRAME_OPENERS, HOST_GUARD_OPENERS, HOST_NAMED_FRAME

CHECK = 'funclet-without-guard'
OPENERS = GUEST_FRAME_OPENERS | HOST_GUARD_OPENERS | {HOST_NAMED_FRAME}
ROUTINE_KINDS = ('FUNCTION', 'TRY_FUNCTION', 'ENTRY')


def _opens_here(u, n):
    """Whether a call opens a guard itself: a kit opener, or the open-coded registration
    `Write32(Fs(ctx, 0), ...)`."""
    name = u.call_name(n)
    if name in OPENERS:
        return True
    if name == 'Write32':
        args = n.args()
        if args:
            a = strip(args[0])
            if a is not None and a.k == K.CALL_EXPR and u.call_name(a) == 'Fs':
                return True
    return False


def _scan(u, f, memo, stack):
    """(opens, external helper USRs) of a body, following the host helpers this unit defines."""
    key = f.usr
    if key in memo:
        return memo[key]
    if key in stack:
        return False, set()
    stack.add(key)
    opens, ext = False, set()
    for n in f.body.walk():
        if n.k == K.LAMBDA_EXPR:
            g = u.function(n.c)
            if g is not None and g.usr != key:
                o, e = _scan(u, g, memo, stack)
                opens = opens or o
                ext |= e
            continue
        if n.k == K.DECL_REF_EXPR:
            # a host function passed as a value (a try routine's body, a row's routine)
            r = n.ref
            if r is None or r.kind != K.FUNCTION_DECL:
                continue
            d = u.decl(r)
        elif n.k != K.CALL_EXPR:
            continue
        elif _opens_here(u, n):
            opens = True
            break
        else:
            d, r = u.call_decl(n)
        if d is None or d.guest or d.kind not in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            continue
        g = u.definition(r)
        if g is not None:
            o, e = _scan(u, g, memo, stack)
            if o:
                opens = True
                break
            ext |= e
        elif not d.kit and d.file.startswith(u.source_dir + '/'):
            ext.add(d.usr)  # a helper of another unit of the tree (not the C library)
    stack.discard(key)
    got = (opens, set() if opens else ext)
    memo[key] = got
    return got


def collect(u, funcs, markers):
    """This unit's part: its funclets, its routines' and host helpers' guard facts."""
    memo = {}
    funclets = [(name, address) for kind, address, name in markers if FUNCLET.search(name)]
    routines = {name for kind, address, name in markers if kind in ROUTINE_KINDS and not FUNCLET.search(name)}
    facts = u.result.setdefault('guard_facts', {})
    helpers = u.result.setdefault('guard_helpers', {})
    for f, parent in funcs:
        if f.body is None or f.file not in u.owned:
            continue
        opens, ext = _scan(u, f, memo, set())
        if parent == 'guest' and f.name in routines:
            facts[f.name] = [u.rel(f.file), f.line, opens, sorted(ext)]
        elif not (parent in ('guest', 'replaced') and f.name in u.names):
            usr = f.cursor.get_usr()
            if usr:
                helpers[usr] = [opens, sorted(ext)]
    u.result.setdefault('guard_funclets', []).extend(
        [u.rel(u.main), name, address] for name, address in funclets)


def check(run):
    """Joins the units' parts: each routine with funclets that opens no guard is a finding."""
    helpers, facts, funclets = {}, {}, {}
    for r in run.results:
        for usr, v in r.get('guard_helpers', {}).items():
            old = helpers.get(usr)
            helpers[usr] = v if old is None else [old[0] or v[0], sorted(set(old[1]) | set(v[1]))]
        for name, v in r.get('guard_facts', {}).items():
            facts.setdefault(name, v)
        for rel, name, address in r.get('guard_funclets', []):
            funclets.setdefault(FUNCLET.sub('', name), []).append(address)
    memo = {}

    def opens(usr, stack):
        if usr in memo:
            return memo[usr]
        v = helpers.get(usr)
        if v is None or usr in stack:
            return False
        got = v[0] or any(opens(e, stack | {usr}) for e in v[1])
        memo[usr] = got
        return got

    for owner, addresses in sorted(funclets.items()):
        v = facts.get(owner)
        if v is None:
            continue
        rel, line, here, ext = v
        if here or any(opens(e, frozenset()) for e in ext):
            continue
        if run.partial and any(e not in helpers for e in ext):
            # a helper of a unit this run did not read
            if run.only:
                run.unknown[(CHECK, 'a routine whose guard may be opened by a helper of a unit a partial run '
                                    'did not read')] += 1
            continue
        run.add((rel, line, owner), CHECK,
                'the routine has guard funclets (%s) but registers no guard, so an exception passing it adds '
                'no name to the error history' % ', '.join('0x%x' % a for a in sorted(addresses)))
