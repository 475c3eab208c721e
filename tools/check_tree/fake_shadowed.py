"""fake-shadowed: a test's fake that its own program can never run.

`Fake(address, f)` puts a host function into the dispatch array. A call by name of a
routine that the test program translates is a plain host call of the translation (the
kit's `Invoke(ctx, guest::name)`), and a host override's name forwards to the override:
neither looks at the array. Only calls through the array reach a fake there: a call of
an address held in a value (`Call(ctx, ret, 0x13620u)`, a target read from a vtable or a
record), the fixture's `CallCdecl(address, ...)`, and the stubs of names the program does
not translate. So a fake at an address the program translates, whose routine the program
calls by name and whose address no code of the program holds as a value, never runs.

Worker side (`collect`, per unit): the fakes with their constant addresses, the guest names
referred to by name, and the constant values in code-address range that the code holds
(the ones that only name a place, not a target, left out: a fake's own address, the return
address of a guest call, the address a `Fail...` report names). Tree side (`check`): each
test program's own guest sources (its sources.txt) and test sources joined.
"""
import collections
import os
import re

from clang_ast import K, evaluate_int, realpath, strip

CHECK = 'fake-shadowed'
# Constants that may be a code address of the game image (a filter that keeps the lists short).
ADDRESS_LO, ADDRESS_HI = 0x10000, 0x01000000
# Kit calls into guest code: the index of their return-address argument.
RETURN_ARGUMENT = {'Call': 1, 'CallCdecl': 1, 'CallStdcall': 1, 'CallThiscall': 1}
INSTALLS = ('Fake', 'FakeMany')
TARGET = re.compile(r'CMakeFiles/([^/]+)\.dir/')


# ---------------------------------------------------------------------------------------
# Worker side.
def _values(u, n, skip):
    """Constant values in code-address range held by the expression tree `n`, leaving out
    the subtrees in `skip` (node ids) and the arguments that only name a place."""
    out = set()
    stack = [n]
    while stack:
        x = stack.pop()
        if id(x) in skip:
            continue
        k = x.k
        if k == K.INTEGER_LITERAL or (k == K.DECL_REF_EXPR and x.ref is not None and
                                      x.ref.kind in (K.VAR_DECL, K.ENUM_CONSTANT_DECL)):
            v = evaluate_int(x.c)
            if v is not None and ADDRESS_LO <= v < ADDRESS_HI:
                out.add(v)
            continue
        if k == K.CALL_EXPR:
            d, _ = u.call_decl(x)
            name = d.name if d is not None else u.call_name(x)
            args = x.args()
            if name.startswith('Fail') and (d is None or d.kit):
                stack.extend(c for c in x.ch if c not in args)
                continue
            i = RETURN_ARGUMENT.get(name)
            if i is not None and (d is None or d.kit) and len(args) > i:
                skip.add(id(args[i]))
        stack.extend(x.ch)
    return out


def _loop_ranges(body):
    """Loop variable (USR) -> range expression of each range-for in the body."""
    out = {}
    for n in body.walk():
        if n.k != K.CXX_FOR_RANGE_STMT:
            continue
        var = next((c for c in n.c.get_children() if c.kind == K.VAR_DECL), None)
        exprs = [c for c in n.ch if c.k not in (K.VAR_DECL, K.DECL_STMT, K.COMPOUND_STMT)]
        if var is not None and exprs:
            out[var.get_usr() or var.spelling] = exprs[0]
    return out


def _range_items(u, ev, r):
    """(the elements a range-for walks, the table variable or None): a braced list, or a
    constant array."""
    import unit
    r = strip(r)
    if r is not None and r.k == K.INIT_LIST_EXPR:
        return list(r.ch), None
    if r is not None and r.k == K.DECL_REF_EXPR and r.ref is not None and r.ref.kind == K.VAR_DECL:
        init = unit._initializer(r.ref)
        if init is not None:
            node = strip(ev.u_node(init, r.ref.spelling))
            if node is not None and node.k == K.INIT_LIST_EXPR:
                return list(node.ch), _table_key(r.ref)
    return None, None


def _table_key(var):
    loc = var.location
    return '%s:%d' % (realpath(loc.file.name) if loc.file else '', loc.offset)


def _field_index(field):
    record = field.semantic_parent
    if record is None:
        return None
    fields = [c for c in record.get_children() if c.kind == K.FIELD_DECL]
    for i, c in enumerate(fields):
        if c == field:
            return i
    return None


def _address(u, ev, loops, n, skip, tables):
    """The constant addresses an installed fake's address expression gives, or None: a
    constant, a range-for's variable over constants, or a field of it over constant records.
    The constants of that range name fakes, not targets: the range goes into `skip`, and a
    table's installed addresses into `tables`."""
    import unit
    s = strip(n)
    field = None
    if s is not None and s.k == K.MEMBER_REF_EXPR and s.ch and s.ref is not None and s.ref.kind == K.FIELD_DECL:
        field = _field_index(s.ref)
        s = strip(s.ch[0])
        if field is None:
            return None
    if s is not None and s.k == K.DECL_REF_EXPR and s.ref is not None:
        r = loops.get(s.ref.get_usr() or s.ref.spelling)
        if r is not None:
            items, table = _range_items(u, ev, r)
            if not items:
                return None
            out = []
            for it in items:
                if field is not None:
                    it = strip(it)
                    if it is None or it.k != K.INIT_LIST_EXPR or field >= len(it.ch):
                        return None
                    it = it.ch[field]
                v = ev.eval(it, {}, {})
                if unit.is_unknown(v) or len(v) != 1:
                    return None
                out.append(next(iter(v)))
            if field is None:
                skip.add(id(r))
            if table is not None:
                tables.setdefault(table, set()).update(out)
            return out
    if field is not None:
        return None
    v = ev.eval(n, {}, {})
    if not unit.is_unknown(v) and len(v) == 1:
        return [next(iter(v))]
    return None


def _pairs(n):
    """The (address, fake) braced pairs of a FakeMany argument (not the lists inside a fake)."""
    stack = [n]
    while stack:
        x = stack.pop()
        if x.k == K.LAMBDA_EXPR:
            continue
        if x.k == K.INIT_LIST_EXPR and len(x.ch) == 2 and x.ch[0].k != K.INIT_LIST_EXPR:
            yield x.ch[0]
            continue
        stack.extend(reversed(x.ch))


def _routine(f, parent):
    if f.cursor.kind == K.CXX_METHOD and parent:
        return '%s::%s' % (parent, f.name)
    return f.name


def collect(u, funcs):
    """Adds the unit's fakes, names called by name and held constants to its result. A fake
    whose address is a parameter of the helper that installs it is installed where the
    unit calls the helper with a constant (followed through helpers of helpers)."""
    import unit
    installs, names, values = set(), set(), set()
    guest = u.want == 'guest'
    skips = {}         # function -> ids of the nodes that name fakes, not targets
    loops_of = {}
    helpers = {}       # USR of a helper -> indexes of its parameters that give a fake's address
    pending = []       # (function, call node, [address expressions]) left to resolve
    tables = {}        # a constant table a range-for installs fakes from -> those addresses
    ev = unit.Evaluator(u)

    def resolve(f, parent, line, heads, first):
        """Installs at constant heads; a head that is a parameter of `f` makes `f` a helper."""
        skip = skips[f]
        loops = loops_of.setdefault(f, _loop_ranges(f.body))
        for h in heads:
            skip.add(id(h))
            got = _address(u, ev, loops, h, skip, tables)
            if got is not None:
                for a in got:
                    installs.add(((f.rel, line if line else h.line, _routine(f, parent)), a))
                continue
            s = strip(h)
            usr = s.ref.get_usr() if s is not None and s.k == K.DECL_REF_EXPR and s.ref is not None and \
                s.ref.kind == K.PARM_DECL else None
            if usr in f.params and not f.is_lambda_call:
                key = f.cursor.get_usr()
                idx = f.params.index(usr)
                if idx not in helpers.setdefault(key, set()):
                    helpers[key].add(idx)
                    first.append(key)
                continue
            u.note_unknown(CHECK, 'a fake at a computed address', (f.rel, h.line))

    for f, parent in funcs:
        rel = u.rel(u.main) if guest else f.rel
        skips[f] = set()
        for n in f.body.walk():
            if n.k == K.DECL_REF_EXPR and n.ref is not None and n.ref.kind == K.FUNCTION_DECL:
                d = u.decl(n.ref)
                if d.guest:
                    names.add((rel, d.name))
                continue
            if guest or n.k != K.CALL_EXPR:
                continue
            d, _ = u.call_decl(n)
            if d is None or not n.args():
                continue
            if d.fixture and d.name in INSTALLS:
                arg = n.args()[0]
                resolve(f, parent, None, [arg] if d.name == 'Fake' else list(_pairs(arg)), [])
            else:
                pending.append((f, parent, n))
    # The helpers' callers, until no new helper turns up.
    done = set()
    for _ in range(4):
        new = []
        for f, parent, n in pending:
            r = n.ref
            key = r.get_usr() if r is not None else None
            if key not in helpers:
                continue
            args = n.args()
            heads = [args[i] for i in sorted(helpers[key]) if i < len(args) and (id(n), i) not in done]
            done.update((id(n), i) for i in helpers[key])
            if heads:
                resolve(f, parent, n.line, heads, new)
        if not new:
            break
    for f, parent in funcs:
        rel = u.rel(u.main) if guest else f.rel
        values.update((rel, v) for v in _values(u, f.body, skips[f]))
    # Tables at file scope (a vtable or a list of routines written into guest memory)
    # hold their constants as values too.
    for c, rel, key in _file_scope_tables(u):
        node = ev.u_node(c)
        values.update((rel, v) for v in _values(u, node, set()) - tables.get(key, set()))
        for x in node.walk():
            if x.k == K.DECL_REF_EXPR and x.ref is not None and x.ref.kind == K.FUNCTION_DECL and u.decl(x.ref).guest:
                names.add((rel, x.ref.spelling))
    r = u.result
    r['fs_installs'] = sorted(installs)
    r['fs_names'] = sorted(names)
    r['fs_values'] = sorted(values)


def _file_scope_tables(u):
    """Initializers of the file-scope and class-scope variables of the owned files that are
    aggregates, with their table keys."""
    guest = u.want == 'guest'

    def visit(c):
        for x in c.get_children():
            loc = x.location
            if loc.file is None:
                continue
            path = realpath(loc.file.name)
            if path not in u.owned:
                continue
            if x.kind in (K.NAMESPACE, K.LINKAGE_SPEC, K.UNEXPOSED_DECL, K.CLASS_DECL, K.STRUCT_DECL):
                yield from visit(x)
            elif x.kind == K.VAR_DECL:
                init = [y for y in x.get_children() if y.kind.is_expression()]
                if init and init[-1].kind == K.INIT_LIST_EXPR:
                    yield init[-1], u.rel(u.main) if guest else u.rel(path), _table_key(x)

    return list(visit(u.tu.cursor))


# ---------------------------------------------------------------------------------------
# Tree side: the test programs.
Program = collections.namedtuple('Program', 'name sources overrides tests')


def _read_list(path):
    sections = {'sources': [], 'overrides': []}
    current = None
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if line.startswith('[') and line.endswith(']'):
                current = line[1:-1]
            elif line and current in sections:
                sections[current].append(os.path.realpath(line))
    return sections


def programs_of_build(db, build_dir, source_dir):
    """Every test program of the build: its test sources (from compile_commands.json, the unity
    sources read for the files they include) and the guest sources and overrides of its
    sources.txt (a program without guest sources of its own links the game's)."""
    import check_tree
    build_dir = os.path.realpath(build_dir)
    tests_dir = source_dir + '/tests/'
    by_target = collections.defaultdict(set)
    bin_dir = {}
    for e in db:
        cmd = e.get('command') or ' '.join(e.get('arguments', []))
        m = re.search(r'(?:^|\s)-o\s+(\S+)', cmd)
        if not m:
            continue
        t = TARGET.search(m.group(1))
        if not t:
            continue
        path = os.path.realpath(os.path.join(e.get('directory', ''), e['file']))
        files = check_tree.unity_sources(path) if '/Unity/unity_' in path else [path]
        files = [f for f in files if f.startswith(tests_dir)]
        if not files:
            continue
        target = t.group(1)
        by_target[target].update(files)
        obj = os.path.join(e.get('directory', build_dir), m.group(1))
        bin_dir[target] = os.path.realpath(obj[:obj.index('CMakeFiles/')])
    game = os.path.join(build_dir, 'tw_game_generated', 'sources.txt')
    out = []
    for target, files in sorted(by_target.items()):
        own = os.path.join(bin_dir[target], target + '_guest_generated', 'sources.txt')
        path = own if os.path.exists(own) else game if os.path.exists(game) else None
        if path is None:
            continue
        s = _read_list(path)
        out.append(Program(target, s['sources'], s['overrides'], sorted(files)))
    return out


def parse_program(text):
    """`name=file,file,...` of --program: the guest and test sources of one program."""
    name, _, files = text.partition('=')
    files = [os.path.realpath(f) for f in files.split(',') if f]
    return Program(name, [f for f in files if not f.endswith('_test.cpp')], [],
                   [f for f in files if f.endswith('_test.cpp')])


_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def _with_headers(files, source_dir, cache):
    """The files and the headers under tests/ they include, followed through those headers."""
    out, todo = set(), list(files)
    roots = [source_dir + '/tests', source_dir]
    while todo:
        f = todo.pop()
        if f in out:
            continue
        out.add(f)
        if f not in cache:
            try:
                with open(f, encoding='utf-8', errors='replace') as h:
                    text = h.read()
            except OSError:
                text = ''
            found = []
            for inc in _INCLUDE.findall(text):
                for base in [os.path.dirname(f)] + roots:
                    p = os.path.realpath(os.path.join(base, inc))
                    if p.startswith(source_dir + '/tests/') and os.path.exists(p):
                        found.append(p)
                        break
            cache[f] = found
        todo.extend(cache[f])
    return out


def _markers(path, cache):
    """(address -> name) of the routines a source defines (its translations, the entries its
    host overrides take) and (name -> address) of every name it gives an address."""
    got = cache.get(path)
    if got is None:
        import gen_dispatch
        served, named = {}, {}
        for kind, address, name, _ in gen_dispatch.scan(path, gen_dispatch.DEFINING | {'EXTERN', 'REPLACED',
                                                                                       'OVERRIDE'}):
            if kind in gen_dispatch.DEFINING or kind in ('REPLACED', 'OVERRIDE'):
                served.setdefault(address, name)
            if kind != 'OVERRIDE':
                named[name] = address
        got = cache[path] = (served, named)
    return got


def check(tree):
    """Joins the units' fakes with their programs' translations and calls by name."""
    programs = getattr(tree, 'programs', None) or []
    src = tree.source_dir
    installs = collections.defaultdict(set)
    names = collections.defaultdict(set)
    values = collections.defaultdict(set)
    for r in tree.results:
        for where, a in r.get('fs_installs', []):
            installs[where[0]].add((tuple(where), a))
        for rel, n in r.get('fs_names', []):
            names[rel].add(n)
        for rel, v in r.get('fs_values', []):
            values[rel].add(v)
    if not installs:
        return
    rel = lambda p: os.path.relpath(p, src)  # noqa: E731
    marker_cache, include_cache = {}, {}
    # A fake in a file that several programs read (a fixture's header) runs in each program
    # that does not shadow it: it is reported only when every program that reads it does.
    shadowed = collections.defaultdict(list)   # (where, address) -> [(program, name)]
    live = set()
    read = getattr(tree, 'read_files', None)
    for p in programs:
        tests = [rel(f) for f in _with_headers(p.tests, src, include_cache)]
        if not any(t in installs for t in tests):
            continue
        if tree.only and read is not None and not all(rel(f) in read for f in list(p.sources) + list(p.tests)):
            # the names and addresses the program's other files hold are not known here
            for t in tests:
                for where, a in installs.get(t, ()):
                    tree.unknown[(CHECK, "a fake in a program whose other units and tests a partial run did "
                                         "not read")] += 1
                    live.add((where, a))
            continue
        served, address_of = {}, {}
        for f in p.sources + p.overrides:
            s, n = _markers(f, marker_cache)
            for a, name in s.items():
                served.setdefault(a, name)
            address_of.update(n)
        by_name = set()
        held = set()
        for f in [rel(f) for f in p.sources] + tests:
            held |= values.get(f, set())
            for n in names.get(f, ()):
                if n in address_of:
                    by_name.add(address_of[n])
        for t in tests:
            for where, a in installs.get(t, ()):
                if a in served and a in by_name and a not in held:
                    shadowed[(where, a)].append((p.name, served[a]))
                else:
                    live.add((where, a))
    for (where, a), progs in sorted(shadowed.items()):
        if (where, a) in live:
            continue
        targets = sorted(set(t for t, _ in progs))
        shown = ', '.join(targets[:3]) + (' and %d other programs' % (len(targets) - 3) if len(targets) > 3 else '')
        what = '0x%x %s is translated in %s and called by name' % (a, progs[0][1], shown)
        tree.add(where, CHECK, what, routine=where[2])
