"""class-reference-package: records that name one class global disagree on its package text.

A unit names a class it constructs or registers on first use by a `ClassRef` record (the
class global, its registration and link routines, the getter, the package text, which is
the core package 0x229908 unless given). The class is registered once, in one package, by
whichever routine reaches it first; a record naming the same global with another package
text registers it elsewhere when its routine comes first (an engine class put in the core
package). Every `ClassRef` initialiser in guest/ (a constant or a row of a table of them)
is read; for a global named with more than one package text, each record whose package is
not the one most records give is a finding (with a tie, every record). A record whose
package is deliberate is marked `// tree-check class-reference-package: <reason>`.
"""
import collections

from clang_ast import K, evaluate_int, realpath

CHECK = 'class-reference-package'
DEFAULT_PACKAGE = 0x229908
FIELDS = 5  # global, registration, link, getter, package


def _is_class_ref(c):
    try:
        return c.type.get_canonical().spelling.replace('const ', '').split('::')[-1] == 'ClassRef'
    except Exception:  # noqa: BLE001
        return False


def collect(u, tu, owned):
    """(rel, line, global, package) of every ClassRef initialiser in the unit's own files."""
    found = u.result.setdefault('class_refs', [])

    def walk(c, depth):
        for x in c.get_children():
            try:
                kind = x.kind
            except ValueError:  # a cursor kind these bindings do not know: nothing of ours
                continue
            loc = x.location
            if loc.file is None:
                continue
            if depth == 0 and realpath(loc.file.name) not in owned:
                continue
            if kind == K.INIT_LIST_EXPR and _is_class_ref(x):
                values = [evaluate_int(v) for v in x.get_children()]
                if values and None not in values and values[0]:
                    package = values[4] if len(values) >= FIELDS else DEFAULT_PACKAGE
                    found.append((u.rel(loc.file.name), loc.line, values[0], package))
                continue
            if kind in (K.NAMESPACE, K.LINKAGE_SPEC, K.UNEXPOSED_DECL, K.VAR_DECL, K.INIT_LIST_EXPR,
                          K.UNEXPOSED_EXPR, K.CALL_EXPR, K.CXX_FUNCTIONAL_CAST_EXPR, K.FUNCTION_DECL,
                          K.COMPOUND_STMT, K.DECL_STMT):
                walk(x, depth + 1)

    walk(tu.cursor, 0)


def check(tree):
    sites = {}
    for r in tree.results:
        for rel, line, glob, package in r.get('class_refs', []):
            sites[(rel, line)] = (glob, package)
    if tree.only:
        # the packages other units name a class global with are not known here
        n = sum(len(r.get('class_refs', [])) for r in tree.mine())
        if n:
            tree.unknown[(CHECK, 'a class reference that a partial run cannot compare with the rest of the '
                                 'tree')] += n
        return
    by_global = collections.defaultdict(list)
    for (rel, line), (glob, package) in sorted(sites.items()):
        by_global[glob].append((rel, line, package))
    for glob, refs in sorted(by_global.items()):
        counts = collections.Counter(p for _, _, p in refs)
        if len(counts) < 2:
            continue
        top = counts.most_common()
        most = top[0][0] if top[0][1] > top[1][1] else None
        for rel, line, package in refs:
            if package == most:
                continue
            others = sorted(p for p in counts if p != package)
            tree.add((rel, line, '-'), CHECK, 'class 0x%x is named here with package 0x%x and elsewhere with %s' % (
                glob, package, ', '.join('0x%x (%d)' % (p, counts[p]) for p in others)))
