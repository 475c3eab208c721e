#!/usr/bin/env python3
"""What is left of the game's code: the figures of its dispatch table and the list of the
untranslated entries, from the GUEST_* markers of the sources the game is built from.

  untranslated_report.py --source-dir . --list build/tw_game_generated/sources.txt --write docs/untranslated-entries.md
  untranslated_report.py ... --check docs/untranslated-entries.md    (exit 1 when the page is not current)
  untranslated_report.py ... --summary                               (the figures alone)

--list is the build's list of the game's sources (what tools/gen_dispatch.py reads); without
it the sources are found as the top-level CMakeLists.txt finds them.

Each untranslated name funclet is told by the guard its routine opens: under a host guard
nothing enters it (the host's handler appends the name), under a guest guard frame the
typed frame handler does.

What the tree cannot show without the game's image is said so on the page: which of the
game's table rows no unit gives (only their number, from the table's description), what the
initialiser tables and virtual-method tables hold, and so what calls through them reach.
"""
import argparse
import collections
import glob
import os
import re
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_tree'))
import gen_dispatch  # noqa: E402
import guard_forms  # noqa: E402  (the kit's guard forms, as the whole-tree checks read them)

# The game's dispatch table as its description gives it: the tree holds no list of its rows.
GAME_TABLE_ROWS = 17301
GAME_TABLE_LOWEST, GAME_TABLE_HIGHEST = 0x11000, 0x2292F5

PAGE = 'docs/untranslated-entries.md'
KINDS = ('funclet', 'secondary', 'routine')
KIND_TEXT = {
    'funclet': 'guard funclet',
    'secondary': 'secondary entry',
    'routine': 'routine',
}
KIND_PLURAL = {'funclet': 'guard funclets', 'secondary': 'secondary entries', 'routine': 'routines'}
KIND_REASON = {
    'funclet': 'a rethrow or name funclet of a guarded routine, which only the exception path enters; a text '
               'rethrow\'s catch slots are not given; a name funclet is entered only where its routine registers '
               'a guest guard frame, and the section below tells each by the guard its routine opens',
    'secondary': 'an entry that begins inside an instruction of another routine (named `<routine>_<address>`); '
                 'its description gives only its place',
    'routine': 'a routine of its own, or a record of data the table lists, whose description does not give '
               'enough to translate it (only its inputs and outputs, or values that only the image holds); the '
               'comment above its marker says what is missing',
}
# A routine that nothing describes and whose callers read no result: its entry skips it.
SKIPS = re.compile(r'\bLogSkippedRoutine\(\s*(0[xX][0-9a-fA-F]+)')
HEX = r'(0[xX][0-9a-fA-F]+)[uU]?'
# Calls of translated code whose target is a literal guest address (through the dispatch array).
CALL_AT = re.compile(r'\b(?:Call|CallCdecl|CallStdcall|CallThiscall)\(\s*ctx\s*,\s*' + HEX + r'\s*,\s*' + HEX + r'\b')
JUMP_AT = re.compile(r'\b(?:TailCall|Invoke|CallGuestIndirect)\(\s*ctx\s*,\s*' + HEX + r'\b')
BODY_MARKER = re.compile(r'GUEST_(FUNCTION|ENTRY|TRY_FUNCTION|REPLACED)\(\s*(0[xX][0-9a-fA-F]+)\s*,\s*(\w+)\s*\)')
LEAF_MARKER = re.compile(r'^\s*GUEST_(UNTRANSLATED_ENTRY|RETHROW_FUNCLET|UNWIND_FUNCLET)\(\s*(0[xX][0-9a-fA-F]+)\s*,'
                         r'\s*(\w+)', re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*"(guest/[^"]+)"', re.M)
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])\'', re.S)
LITERAL = re.compile(r'\b(0[xX][0-9a-fA-F]+)[uU]?\b')
CONSTANT = re.compile(r'\b([A-Za-z_]\w*)\s*=\s*(0[xX][0-9a-fA-F]+)[uU]?\b')
BRACES = re.compile(r'[{};]')
WORD = re.compile(r'\b[A-Za-z_]\w*\b')
# A function declared at the top level of a header (its body in a unit that includes it).
DECLARED = re.compile(r'\b([A-Za-z_]\w*)\s*\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?$')
# The calls that open a guard, and the registration written out (fs:[0] = the new record).
GUARD_CALL = re.compile(r'\b(' + '|'.join(sorted(guard_forms.GUEST_FRAME_OPENERS | guard_forms.HOST_FORMS)) +
                        r')\b\s*(?:<[^;{}()]*>\s*)?\(\s*(?:ctx\s*,\s*([^,()]*))?')
# The kit's guard forms and the frame steps around them, which the report does not read into.
KIT_FORMS = guard_forms.GUEST_FRAME_OPENERS | guard_forms.HOST_FORMS | {
    'GuardFrameLeave', 'GuardFrameLeaveTail', 'GuardFrameLeaveNoFp', 'GuardFrameLeaveNoFpHead',
    'GuardFrameLeaveNoFpTail', 'HostGuardLeave', 'HostGuardLineLeave', 'HostGuardWideLineLeave', 'HostNamedFrameLeave',
    'HostUnwindStepEnter', 'HostUnwindStepLeave', 'HostUnwindActionEnter', 'HostUnwindActionLeave',
    'HostUnwindListDestroyEnter', 'HostUnwindListDestroyLeave', 'HostUnwindClearBitsEnter', 'HostUnwindClearBitsLeave',
    'HostCatchEnter', 'HostCatchLeave', 'SehFrameEnter', 'SehFrameEnterWithRow', 'SehFrameLeave'}
FS_HEAD_WRITE = re.compile(r'\bWrite32\(\s*Fs\(\s*ctx\s*,\s*0\s*\)')


def game_sources(source_dir, list_path):
    if list_path:
        lists = gen_dispatch.read_list(list_path)
        return [os.path.normpath(p) for p in lists['sources']], [os.path.normpath(p) for p in lists['overrides']]
    sources = sorted(glob.glob(os.path.join(source_dir, 'guest', '**', '*.cpp'), recursive=True))
    overrides = []
    for d in ('hooks', 'audio', 'input', 'runtime'):
        overrides += sorted(glob.glob(os.path.join(source_dir, d, '**', '*.cpp'), recursive=True))
    return sources, overrides


def unit_of(path, source_dir):
    rel = os.path.relpath(path, os.path.join(source_dir, 'guest'))
    return rel.replace(os.sep, '/')


def kind_of(address, name):
    # A routine with several guards names each pair of funclets by its address too.
    if re.search(r'_(?:rethrow|unwind)_funclet(?:_[0-9A-Fa-f]+)?$', name):
        return 'funclet'
    m = re.search(r'_([0-9A-Fa-f]{4,8})$', name)
    if m and int(m.group(1), 16) == address:
        return 'secondary'
    return 'routine'


def blank(text):
    """Comments and literals of text as spaces (line breaks kept), so that offsets stay."""
    return NOISE.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)


def chunks(text):
    """The top-level definitions of a C++ file outside namespaces: (header, body) pairs."""
    out = []
    depth = 0         # inside a definition; namespace blocks around it do not count
    start = 0         # where the current header begins
    body_start = 0
    header = ''
    for m in BRACES.finditer(text):
        i, c = m.start(), m.group(0)
        if c == '{':
            if depth == 0:
                h = text[start:i]
                if re.search(r'\bnamespace\b[\w\s:]*$', h) or re.search(r'\bextern\s*$', h):
                    start = i + 1
                    continue
                header, body_start = h, i + 1
            depth += 1
        elif c == '}':
            if depth == 0:  # the end of a namespace block
                start = i + 1
                continue
            depth -= 1
            if depth == 0:
                out.append((header, text[body_start:i]))
                start = i + 1
        elif c == ';' and depth == 0:
            # A declaration: its constants are named like definitions whose body is their value.
            for m in CONSTANT.finditer(text, start, i):
                out.append((m.group(1) + ' =', m.group(2)))
            m = DECLARED.search(text, start, i)
            if m and not CONSTANT.search(text, start, i):
                out.append((m.group(0), None))  # a function declared: no body here
            start = i + 1
    return out


def definition_name(header):
    m = BODY_MARKER.search(header)
    if m:
        return ('replaced' if m.group(1) == 'REPLACED' else 'row', int(m.group(2), 16))
    h = header.strip()
    paren = h.find('(')
    equal = h.find('=')
    if paren >= 0 and (equal < 0 or paren < equal):
        words = WORD.findall(h[:paren])
    else:
        cut = min([x for x in (h.find('['), equal) if x >= 0] or [len(h)])
        words = WORD.findall(h[:cut])
    return ('helper', words[-1]) if words else None


class Tree:
    def __init__(self, source_dir, list_path):
        self.source_dir = source_dir
        self.sources, self.overrides = game_sources(source_dir, list_path)
        collected = gen_dispatch.collect(self.sources, self.overrides)
        self.names, self.by_address, self.defined, self.replaced, self.host, self.replaced_refs = collected
        self.rows, _, stubs, replaced_stubs, _ = gen_dispatch.table_rows(*collected)
        self.stubs = sorted((a, n) for n, a in stubs + replaced_stubs)
        self.translated, self.untranslated_count = gen_dispatch.table_counts(self.defined, self.replaced, self.host)
        self.untranslated = []  # (unit, address, name, kind)
        for address, (kind, name, where) in self.defined.items():
            if kind == 'UNTRANSLATED_ENTRY':
                path = where.rsplit(':', 1)[0]
                self.untranslated.append((unit_of(path, source_dir), address, name, kind_of(address, name)))
        self.untranslated.sort(key=lambda e: (e[0], e[1]))
        self.skipped = []       # (address, name, unit): entries that skip a routine nothing describes
        self.literal_gaps = {}  # address -> [where]: literal call targets without a row
        self.graph = collections.defaultdict(set)   # node -> nodes it names
        self.guard_calls = {}   # node -> {(kind, form)}: the guards its body opens
        self.stub_literals = {}  # node -> handler stub addresses its body names
        self.kit_guards = {}    # kit helper -> (guard forms, handler stubs) it opens
        self.kit_uses = {}      # node -> kit helpers with guards that its body names
        self._read_code()

    # ---- the code: definitions and what each names ----
    def _read_code(self):
        headers = sorted(glob.glob(os.path.join(self.source_dir, 'guest', '**', '*.h'), recursive=True))
        helpers = {}      # file -> {name: [node]}
        includes = {}     # file -> [included guest files]
        declared = {}     # header -> names of the functions it declares without a body
        parsed = {}
        for path in headers + self.sources:
            with open(path, encoding='utf-8', errors='replace') as f:
                raw = f.read()
            text = blank(raw)
            includes[path] = [os.path.normpath(os.path.join(self.source_dir, i)) for i in INCLUDE.findall(raw)]
            own = collections.defaultdict(list)
            defs = []
            for header, body in chunks(text):
                key = definition_name(header)
                if not key:
                    continue
                if body is None:
                    if key[0] == 'helper':
                        declared.setdefault(path, set()).add(key[1])
                    continue
                node = ('helper', path, key[1]) if key[0] == 'helper' else key
                if key[0] == 'helper':
                    own[key[1]].append(node)
                defs.append((node, body))
                self._read_guards(node, body)
            helpers[path] = own
            parsed[path] = (raw, text, defs)
        self._read_kit()
        seen_includes = {}

        def all_includes(path, seen):
            for inc in includes.get(path, []):
                if inc not in seen:
                    seen.add(inc)
                    all_includes(inc, seen)
            return seen

        # A function a header declares is defined by a unit that includes the header: a unit
        # that includes it too reaches that definition.
        defined_for = collections.defaultdict(lambda: collections.defaultdict(list))  # header -> name -> [node]
        for path in self.sources:
            for inc in all_includes(path, set()):
                for name in declared.get(inc, ()):
                    defined_for[inc][name].extend(helpers[path].get(name, ()))

        def visible(path):
            if path in seen_includes:
                return seen_includes[path]
            seen_includes[path] = {}
            found = {}
            for inc in includes.get(path, []):
                for name, nodes in visible(inc).items():
                    found.setdefault(name, nodes)
                for name, nodes in helpers.get(inc, {}).items():
                    found.setdefault(name, nodes)
                for name, nodes in defined_for.get(inc, {}).items():
                    if nodes:
                        found.setdefault(name, nodes)
            seen_includes[path] = found
            return found

        for path in self.sources:
            raw, text, defs = parsed[path]
            unit = unit_of(path, self.source_dir)
            for m in SKIPS.finditer(text):
                address = int(m.group(1), 16)
                if address in self.by_address:
                    self.skipped.append((address, self.by_address[address][0], unit))
            for rx, group in ((CALL_AT, 2), (JUMP_AT, 1)):
                for m in rx.finditer(text):
                    address = int(m.group(group), 16)
                    if address not in self.rows:
                        line = text.count('\n', 0, m.start()) + 1
                        self.literal_gaps.setdefault(address, []).append(f'{unit}:{line}')
        self.skipped.sort()
        untranslated = set(a for _, a, _, _ in self.untranslated)
        for path in headers + self.sources:
            raw, text, defs = parsed[path]
            scope = dict(visible(path))
            scope.update(helpers[path])
            for node, body in defs:
                targets = self.graph[node]
                for word in set(WORD.findall(body)):
                    if word in self.names:
                        targets.add(('row', self.names[word][0]))
                    elif word in scope:
                        targets.update(scope[word])
                    elif word in self.kit_guards:
                        self.kit_uses.setdefault(node, set()).add(word)
                # A literal that is a translated row's address: a call of it, or the address
                # handed on (the thread start the entry creates its thread with). An untranslated
                # entry counts only where it is called: a return address or a flag word may
                # have the same value.
                for m in LITERAL.finditer(body):
                    address = int(m.group(1), 16)
                    if address in self.rows and address not in untranslated:
                        targets.add(('row', address))
                for m in CALL_AT.finditer(body):
                    targets.add(('row', int(m.group(2), 16)))
                for m in JUMP_AT.finditer(body):
                    targets.add(('row', int(m.group(1), 16)))
        # An override's translation is reached from the override where it hands over.
        for address in self.replaced_refs:
            self.graph[('row', address)].add(('replaced', address))

    # ---- the guards a definition opens ----
    def _read_kit(self):
        """The kit's helpers that open a guard themselves (the class boilerplate's registration):
        {name: (guard forms, handler stubs)}, followed through the kit's other helpers. The
        guard forms are not read into: their names say what they open."""
        bodies = collections.defaultdict(list)
        for path in sorted(glob.glob(os.path.join(self.source_dir, 'runtime', 'kit', '*.h'))):
            with open(path, encoding='utf-8', errors='replace') as f:
                text = blank(f.read())
            for header, body in chunks(text):
                key = definition_name(header)
                if key and key[0] == 'helper' and body is not None and key[1] not in KIT_FORMS:
                    bodies[key[1]].append(body)
        own = {}
        for name, texts in bodies.items():
            node = ('kit', name)
            for body in texts:
                self._read_guards(node, body)
            own[name] = (self.guard_calls.pop(node, set()), self.stub_literals.pop(node, set()),
                         {w for body in texts for w in WORD.findall(body) if w in bodies and w != name})
        memo = {}

        def facts(name, stack):
            if name in memo:
                return memo[name]
            calls, stubs, uses = own[name]
            calls, stubs = set(calls), set(stubs)
            for other in uses - stack:
                c, s = facts(other, stack | {name})
                calls |= c
                stubs |= s
            memo[name] = (calls, stubs)
            return memo[name]

        found = {name: facts(name, frozenset()) for name in own}
        self.kit_guards = {name: v for name, v in found.items() if v[0]}

    def _read_guards(self, node, body):
        """The guard forms a body calls (kind, form) and the handler stubs it names."""
        calls = set()
        for m in GUARD_CALL.finditer(body):
            form, first = m.group(1), (m.group(2) or '').strip()
            if form in guard_forms.HOST_FORMS:
                calls.add(('host', form))
            elif first == guard_forms.HOST_FRAME_HANDLER:
                calls.add(('host frame', form))  # its handler passes every exception on
            else:
                calls.add(('guest', form))
        if FS_HEAD_WRITE.search(body):
            calls.add(('guest', 'Write32(Fs(ctx, 0), ...)'))
        stubs = set()
        for m in LITERAL.finditer(body):
            address = int(m.group(1), 16)
            if guard_forms.HANDLER_STUBS_LOW <= address < guard_forms.HANDLER_STUBS_HIGH:
                stubs.add(address)
        if calls:
            self.guard_calls.setdefault(node, set()).update(calls)
        if stubs:
            self.stub_literals.setdefault(node, set()).update(stubs)

    def guards_of(self, node):
        """(guard forms, handler stubs) of a routine: its body's, and those of the helpers and
        constants it names, followed through their bodies (another routine's are its own)."""
        seen, todo, calls, stubs = set(), [node], set(), set()
        while todo:
            n = todo.pop()
            if n in seen:
                continue
            seen.add(n)
            calls |= self.guard_calls.get(n, set())
            stubs |= self.stub_literals.get(n, set())
            for name in self.kit_uses.get(n, ()):
                calls |= self.kit_guards[name][0]
                stubs |= self.kit_guards[name][1]
            todo.extend(t for t in self.graph.get(n, ()) if t[0] == 'helper')
        return calls, stubs

    def reach(self, roots):
        """Rows reachable from the roots through what the code names: translated code is
        followed, a host override is not (but for the translation it hands over to)."""
        seen, todo, rows = set(), list(roots), set()
        while todo:
            node = todo.pop()
            if node in seen:
                continue
            seen.add(node)
            if node[0] == 'row':
                rows.add(node[1])
                if node[1] in self.host and node[1] not in self.replaced_refs:
                    continue
            todo.extend(self.graph.get(node, ()))
        return rows

    def folder_rows(self, folder):
        prefix = os.path.join(self.source_dir, 'guest', folder) + os.sep
        return [('row', a) for a, (kind, _, where) in self.defined.items()
                if kind != 'UNTRANSLATED_ENTRY' and os.path.normpath(where.rsplit(':', 1)[0]).startswith(prefix)]


def hexa(address):
    return f'0x{address:x}'


def untranslated_by_address(tree):
    return {a: (unit, name, kind) for unit, a, name, kind in tree.untranslated}


def startup_findings(tree, entry):
    """What the start-up path names that the tree does not translate: untranslated entries,
    stubs and skipped routines reachable from the image's entry, and from the initialiser
    units' routines (which the image's initialiser tables list)."""
    open_rows = untranslated_by_address(tree)
    stub_rows = dict(tree.stubs)
    skip_rows = {a: (n, u) for a, n, u in tree.skipped}
    out = []
    for label, roots in (('the image\'s entry', [('row', entry)]),
                         ('the initialiser units', tree.folder_rows('engine/initialisers'))):
        rows = tree.reach(roots)
        found = []
        for a in sorted(rows):
            if a in open_rows:
                found.append((a, open_rows[a][1], f'untranslated {KIND_TEXT[open_rows[a][2]]}', open_rows[a][0]))
            elif a in stub_rows:
                found.append((a, stub_rows[a], 'stub (called, not defined)', ''))
            elif a in skip_rows:
                found.append((a, skip_rows[a][0], 'skipped routine', skip_rows[a][1]))
        out.append((label, len(roots), len(rows), found))
    return out


def callers(tree, addresses):
    """For each address, the definitions whose code calls or names it (a helper by its unit)."""
    out = collections.defaultdict(set)
    wanted = set(addresses)
    for node, targets in tree.graph.items():
        for t in targets:
            if t[0] == 'row' and t[1] in wanted and t != node:
                if node[0] == 'helper':
                    out[t[1]].add(f'{unit_of(node[1], tree.source_dir)} ({node[2]})')
                elif node[1] in tree.by_address:
                    out[t[1]].add(f'{hexa(node[1])} {tree.by_address[node[1]][0]}')
    return out


def ways_in(tree, address):
    """Where the calls that reach an address begin: the definitions among its callers, callers'
    callers and so on that nothing in the tree calls. 'host' when every one of them is a
    translation that a host override took the place of (so the game never runs it), else
    'data' (reached through tables of the image, virtual methods, the entry)."""
    callers_of = getattr(tree, '_callers_of', None)
    if callers_of is None:
        callers_of = collections.defaultdict(set)
        for node, targets in tree.graph.items():
            for t in targets:
                if t != node:
                    callers_of[t].add(node)
        tree._callers_of = callers_of
    seen, todo, tops = set(), [('row', address)], set()
    while todo:
        node = todo.pop()
        if node in seen:
            continue
        seen.add(node)
        before = callers_of.get(node, set())
        if not before:
            tops.add(node)
        todo.extend(before)
    behind_host = all(n[0] == 'replaced' and n[1] in tree.host and n[1] not in tree.replaced_refs for n in tops)
    return 'host' if tops and behind_host else 'data'


# The guard a name funclet's routine opens, which decides whether anything enters the funclet.
GUARD_KINDS = ('host', 'guest', 'none', 'no routine')
GUARD_TEXT = {
    'host': 'host guard',
    'guest': 'guest guard frame',
    'none': 'no guard found',
    'no routine': 'no routine of its name',
}
GUARD_REASON = {
    'host': 'the routine\'s translation opens a host guard (`HostGuardEnter`, a line guard, a named frame, '
            '`PropertyGuarded`), in its body or through a helper it calls: the host\'s handler appends the same '
            'name when an exception passes, so the guest\'s exception dispatch never enters the funclet',
    'guest': 'the routine registers a guard frame with a handler stub of the image (`GuardFrameEnter` and its '
             'kin, or the registration written out), whose typed frame handler enters the funclet: it is built '
             'where its description gives what it does; each one left is listed below with the comment at its '
             'marker, which says what its description gives',
    'none': 'the routine\'s translation opens no guard that the report can follow (listed below)',
    'no routine': 'the tree has no routine of the name the funclet is given after (listed below)',
}
# The longest name funclet (the script form, 0x4f bytes): an entry less than this past a built
# name funclet of its routine, with no other translated row between, lies inside it.
LONGEST_NAME_FUNCLET = 0x50


def is_name_funclet(name):
    return bool(guard_forms.UNWIND.search(name))


def routine_of_funclet(tree, unit, name):
    """The routine a funclet belongs to: the row its name is given after, or, for a guard of a
    part of a routine (`<routine>_<part>_unwind_funclet`), the longest row name of the same unit
    that its name begins with. None when the tree has no such routine."""
    base = guard_forms.FUNCLET.sub('', name)
    words = base.split('_')
    for i in range(len(words), 0, -1):
        candidate = '_'.join(words[:i])
        if candidate not in tree.names:
            continue
        address = tree.names[candidate][0]
        kind = tree.defined.get(address, ('',))[0]
        if kind in ('', 'UNTRANSLATED_ENTRY') and address not in tree.replaced:
            continue  # named, but not translated here
        where = tree.defined[address][2] if address in tree.defined else tree.replaced[address][1]
        if i == len(words) or unit_of(where.rsplit(':', 1)[0], tree.source_dir) == unit:
            return candidate, address
    return None


def funclet_around(tree, address, routine):
    """The built name funclet of the routine that an entry lies inside, or None."""
    below = [a for a in tree.defined if a < address and tree.defined[a][0] != 'UNTRANSLATED_ENTRY']
    if not below:
        return None
    a = max(below)
    kind, name, _ = tree.defined[a]
    if address - a < LONGEST_NAME_FUNCLET and is_name_funclet(name) and guard_forms.FUNCLET.sub('', name) == routine:
        return name
    return None


def name_funclet_guards(tree):
    """For each untranslated name funclet: (unit, address, name, kind, routine, built funclet it
    lies inside or None, the guard forms found)."""
    out = []
    for unit, address, name, kind in tree.untranslated:
        if kind != 'funclet' or not is_name_funclet(name):
            continue
        owner = routine_of_funclet(tree, unit, name)
        if owner is None:
            out.append((unit, address, name, 'no routine', None, None, ()))
            continue
        routine, at = owner
        calls, stubs = set(), set()
        for node in (('row', at), ('replaced', at)):
            c, s = tree.guards_of(node)
            calls |= c
            stubs |= s
        kinds = {k for k, _ in calls}
        if 'guest' in kinds and stubs:
            guard = 'guest'
        elif 'host' in kinds:
            guard = 'host'
        else:
            guard = 'none'
        inside = funclet_around(tree, address, guard_forms.FUNCLET.sub('', name))
        out.append((unit, address, name, guard, routine, inside, tuple(sorted(f for _, f in calls))))
    return out


def marker_comment(tree, address):
    """The comment right above an untranslated entry's marker (over the markers in front of it)."""
    path, line = tree.defined[address][2].rsplit(':', 1)
    with open(path, encoding='utf-8', errors='replace') as f:
        lines = f.read().split('\n')
    i = int(line) - 2
    while i >= 0 and lines[i].lstrip().startswith('GUEST_UNTRANSLATED_ENTRY('):
        i -= 1
    text = []
    while i >= 0 and lines[i].lstrip().startswith('//'):
        text.insert(0, lines[i].lstrip()[2:].strip())
        i -= 1
    return ' '.join(text)


def figures(tree):
    count = len(tree.rows)
    return {
        'rows': count,
        'translated': tree.translated,
        'overrides': len(tree.host),
        'untranslated': tree.untranslated_count,
        'stubs': len(tree.stubs),
        'skipped': len(tree.skipped),
        'game_rows': GAME_TABLE_ROWS,
        'missing_rows': GAME_TABLE_ROWS - count,
        'lowest': min(tree.rows) if tree.rows else 0,
        'highest': max(tree.rows) if tree.rows else 0,
    }


def render(tree, entry):
    f = figures(tree)
    by_kind = collections.Counter(e[3] for e in tree.untranslated)
    out = []
    w = out.append
    w('# Untranslated entries')
    w('')
    w('Generated by `tools/untranslated_report.py` from the `GUEST_*` markers of the sources the game is built '
      'from; the test `untranslated_report` fails when this page and the tree disagree. Do not edit: run')
    w('')
    w('    python3 tools/untranslated_report.py --source-dir . --list build/tw_game_generated/sources.txt \\')
    w(f'        --write {PAGE}')
    w('')
    w('A program that reaches an address with no translation stops there, after the guest stack\'s likely return '
      'addresses and the registers on standard error, with exit code 1: "FATAL: entry <address> begins inside an '
      'instruction and has no translation" for an untranslated entry below, "FATAL: guest function <address> '
      '(<name>) is not translated yet" for a stub, and "FATAL: indirect call to unknown address <address> ..." for '
      'an address the tree has no entry for. An address listed below has a description that gives too little to '
      'translate it (the reason is its kind\'s); an address the tree does not name at all (grep `guest/` for it as '
      '[guest-map.md](guest-map.md) says) is one of the game\'s rows that no description covers.')
    w('')
    w('## The dispatch table')
    w('')
    w('| rows | count |')
    w('|---|---|')
    w(f'| translated | {f["translated"]} |')
    w(f'| of them, entries that skip a routine nothing describes (below) | {f["skipped"]} |')
    w(f'| host overrides | {f["overrides"]} |')
    w(f'| untranslated entries (below) | {f["untranslated"]} |')
    w(f'| stubs: called by name, defined nowhere | {f["stubs"]} |')
    w(f'| the tree\'s table | {f["rows"]}, from {hexa(f["lowest"])} to {hexa(f["highest"])} |')
    w(f'| the game\'s table, as its description gives it | {f["game_rows"]}, from {hexa(GAME_TABLE_LOWEST)} to '
      f'{hexa(GAME_TABLE_HIGHEST)} |')
    w(f'| rows of the game\'s table that no unit gives | {f["missing_rows"]} |')
    w('')
    w(f'Which {f["missing_rows"]} rows are missing the tree cannot say: the list of the game\'s rows is in its '
      'image, not here. They are code that no description covers; a call or jump that reaches one stops the '
      'program with "indirect call to unknown address".')
    w('')
    w('## Untranslated entries by kind')
    w('')
    w('| kind | why there is no translation | count |')
    w('|---|---|---|')
    for k in KINDS:
        w(f'| {KIND_TEXT[k]} | {KIND_REASON[k]} | {by_kind[k]} |')
    w('')
    strata = collections.defaultdict(collections.Counter)
    folders = collections.defaultdict(collections.Counter)
    for unit, _, _, kind in tree.untranslated:
        strata[unit.split('/')[0]][kind] += 1
        folders[os.path.dirname(unit)][kind] += 1
    w('| stratum | ' + ' | '.join(KIND_PLURAL[k] for k in KINDS) + ' | all |')
    w('|---|' + '---|' * (len(KINDS) + 1))
    for s in sorted(strata):
        w(f'| `{s}/` | ' + ' | '.join(str(strata[s][k]) for k in KINDS) + f' | {sum(strata[s].values())} |')
    w('')
    w('| folder | ' + ' | '.join(KIND_PLURAL[k] for k in KINDS) + ' | all |')
    w('|---|' + '---|' * (len(KINDS) + 1))
    for d in sorted(folders):
        w(f'| `{d}/` | ' + ' | '.join(str(folders[d][k]) for k in KINDS) + f' | {sum(folders[d].values())} |')
    w('')
    render_name_funclets(tree, w)
    w('## Routines that nothing describes, skipped')
    w('')
    w('Their callers read no result, so each entry returns with memory and the registers as they were and logs '
      '"dispatch: skipped guest routine <address>, which has no description and no translation" the first time.')
    w('')
    if tree.skipped:
        w('| address | name | unit |')
        w('|---|---|---|')
        for a, n, u in tree.skipped:
            w(f'| {hexa(a)} | `{n}` | `{u}` |')
    else:
        w('None.')
    w('')
    w('## Stubs and calls of addresses with no row')
    w('')
    if tree.stubs:
        w('| address | name |')
        w('|---|---|')
        for a, n in tree.stubs:
            w(f'| {hexa(a)} | `{n}` |')
    else:
        w('No stub: every name the code calls is defined.')
    w('')
    if tree.literal_gaps:
        w('| address called | where |')
        w('|---|---|')
        for a in sorted(tree.literal_gaps):
            w(f'| {hexa(a)} | ' + ', '.join(f'`{x}`' for x in tree.literal_gaps[a]) + ' |')
    else:
        w('No call whose target the code gives as a literal address lacks a row. (Targets chosen at run time, from '
          'virtual-method tables and other data of the image, are not visible here.)')
    w('')
    w('## The start-up path')
    w('')
    w(f'What the code names from the image\'s entry ({hexa(entry)}), through the main thread\'s start and the game\'s '
      'main routine, and from the routines of `engine/initialisers/`, which the image\'s initialiser tables list, '
      'following direct calls and calls of literal addresses (not host overrides, virtual calls or the tables '
      'themselves, which are image data):')
    w('')
    for label, roots, reached, found in startup_findings(tree, entry):
        w(f'- from {label} ({roots} {"entry" if roots == 1 else "entries"}): {reached} rows reached; of them '
          f'untranslated, stubs or skipped: {len(found)}.')
        for a, n, what, u in found:
            w(f'  - {hexa(a)} `{n}`: {what}' + (f' (`{u}`)' if u else ''))
    w('')
    w('## Untranslated entries and skipped routines that translated code calls')
    w('')
    w('Reached through a call that the code names (by name, or a literal address); a funclet or a secondary '
      'entry is otherwise reached only through the exception path, a jump table or a continuation, which the '
      'image\'s data decides.')
    w('')
    open_rows = untranslated_by_address(tree)
    skip_rows = {a: (n, u) for a, n, u in tree.skipped}
    called = callers(tree, list(open_rows) + list(skip_rows))
    if called:
        w('"Only behind host code": every chain of calls that reaches it begins in a translation whose entry a host '
          'override has taken, so the game does not run it.')
        w('')
        w('| address | name | what | called from | only behind host code |')
        w('|---|---|---|---|---|')
        for a in sorted(called):
            what = f'untranslated {KIND_TEXT[open_rows[a][2]]}' if a in open_rows else 'skipped routine'
            name = open_rows[a][1] if a in open_rows else skip_rows[a][0]
            behind = 'yes' if ways_in(tree, a) == 'host' else 'no'
            w(f'| {hexa(a)} | `{name}` | {what} | ' + ', '.join(f'`{c}`' for c in sorted(called[a])) +
              f' | {behind} |')
    else:
        w('None.')
    w('')
    w('## Every untranslated entry, by folder')
    w('')
    w('A name funclet\'s kind says the guard its routine opens (see "Name funclets by the guard of their routine").')
    w('')
    guards = {g[1]: g[3] for g in name_funclet_guards(tree)}
    current = None
    for unit, a, name, kind in tree.untranslated:
        folder = os.path.dirname(unit)
        if folder != current:
            if current is not None:
                w('')
            w(f'### `{folder}/`')
            w('')
            w('| address | name | kind | unit |')
            w('|---|---|---|---|')
            current = folder
        what = KIND_TEXT[kind] + (f', {GUARD_TEXT[guards[a]]}' if a in guards else '')
        w(f'| {hexa(a)} | `{name}` | {what} | `{os.path.basename(unit)}` |')
    w('')
    return '\n'.join(out)


def render_name_funclets(tree, w):
    guards = name_funclet_guards(tree)
    count = collections.Counter(g[3] for g in guards)
    w('## Name funclets by the guard of their routine')
    w('')
    w('A name funclet (`<routine>_unwind_funclet`, and the entries named after one) appends its routine\'s name to '
      'the error history when an exception passes the routine. The guest\'s exception dispatch enters it only '
      'through a guest guard frame of the routine, whose handler stub the typed frame handler reads; where the '
      'routine\'s translation opens a host guard instead, the host\'s handler appends the name and nothing enters '
      'the funclet. The report follows each routine\'s body and the helpers it names (of its unit, of the headers '
      'it includes and the units that define what they declare, and the kit\'s helpers that register a frame '
      f'themselves) for the kit\'s guard forms. Of the {len(guards)} '
      'untranslated name funclets:')
    w('')
    w('| routine\'s guard | what it means for the funclet | count |')
    w('|---|---|---|')
    for k in GUARD_KINDS:
        w(f'| {GUARD_TEXT[k]} | {GUARD_REASON[k]} | {count[k]} |')
    w('')
    listed = [g for g in guards if g[3] != 'host']
    if not listed:
        return
    w('Under a guest guard frame, or with no guard the report can tell:')
    w('')
    w('| address | name | routine\'s guard | routine | lies inside | the comment at its marker |')
    w('|---|---|---|---|---|---|')
    for unit, a, name, guard, routine, inside, _ in listed:
        why = marker_comment(tree, a) or '(none)'
        w(f'| {hexa(a)} | `{name}` | {GUARD_TEXT[guard]} | ' + (f'`{routine}`' if routine else '(none)') + ' | ' +
          (f'`{inside}`, which is built' if inside else '') + f' | {why} |')
    w('')


README = 'README.md'
README_BEGIN = '<!-- These lines are written by tools/untranslated_report.py: do not edit them. -->'
README_END = '<!-- End of the lines written by tools/untranslated_report.py. -->'


def readme_lines(tree, entry):
    """The README's figures: the lines between its two markers."""
    f = figures(tree)
    by_kind = collections.Counter(e[3] for e in tree.untranslated)
    guards = name_funclet_guards(tree)
    names = len(guards)
    by_guard = collections.Counter(g[3] for g in guards)
    unknown = by_guard['none'] + by_guard['no routine']
    guest_inside = sum(1 for g in guards if g[3] == 'guest' and g[5])
    start = startup_findings(tree, entry)
    found = sum(len(x[3]) for x in start)
    items = [
        f'- The game\'s code is not all here. Its dispatch table has {f["game_rows"]:,} entries (the count its '
        f'description gives; the list is in the game\'s image); the tree gives {f["rows"]:,} of them: '
        f'{f["translated"]:,} translated, {f["overrides"]} replaced by host code, {f["stubs"]} stubs and '
        f'{f["untranslated"]:,} untranslated entries ({names:,} name funclets and {by_kind["funclet"] - names:,} '
        f'text rethrows of the exception path, which only that path enters: the rethrows\' catch slots are not '
        f'given; {by_guard["host"]:,} of the name funclets belong to routines whose translation opens a host '
        f'guard, which appends the same name, so nothing enters them; {by_guard["guest"]} lie under guest guard '
        f'frames' + (', each an entry inside a name funclet that is built,' if guest_inside == by_guard['guest']
                     else f' ({guest_inside} of them entries inside name funclets that are built),') +
        ' whose descriptions give too little to build them'
        + (f'; and {unknown} {"belongs to a routine" if unknown == 1 else "belong to routines"} whose guard the '
           f'report cannot tell (listed in docs/untranslated-entries.md)' if unknown else '') +
        f'; {by_kind["secondary"]:,} entries inside other routines, whose descriptions give only their place; and '
        f'{by_kind["routine"]} routines and records whose descriptions do not give enough to translate them). '
        f'The other {f["missing_rows"]:,} entries have no unit here: there was no description of them to '
        f'translate from.',
        f'- On the start-up path, as far as the code shows it without the image (from the entry through the game\'s '
        f'main routine, and from the initialiser routines, following the calls the code names), '
        + ('nothing untranslated is reached. ' if found == 0 else f'{found} untranslated entries are reached. ')
        + 'What the image\'s own tables (initialisers, virtual methods) lead to, the tree cannot show.',
    ]
    return '\n'.join(textwrap.fill(item, width=86, subsequent_indent='  ', break_on_hyphens=False)
                     for item in items)


def with_readme_lines(readme, lines):
    begin, end = readme.find(README_BEGIN), readme.find(README_END)
    if begin < 0 or end < begin:
        raise gen_dispatch.Failure(f'{README} has no lines between "{README_BEGIN}" and "{README_END}"')
    return readme[:begin + len(README_BEGIN)] + '\n' + lines + '\n' + readme[end:]


def first_difference(path, old, new):
    old_lines, new_lines = old.splitlines(), new.splitlines()
    for i in range(max(len(old_lines), len(new_lines))):
        a = old_lines[i] if i < len(old_lines) else ''
        b = new_lines[i] if i < len(new_lines) else ''
        if a != b:
            return f'untranslated_report: {path} is not current (line {i + 1}):\n  now:  {a}\n  tree: {b}'
    return f'untranslated_report: {path} is not current'


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('--source-dir', default='.')
    p.add_argument('--list', default='', help="the build's list of the game's sources")
    p.add_argument('--entry', default='0x180547', help='the image entry the translated code expects')
    g = p.add_mutually_exclusive_group(required=True)
    g.add_argument('--write', metavar='PAGE')
    g.add_argument('--check', metavar='PAGE')
    g.add_argument('--summary', action='store_true')
    args = p.parse_args()
    try:
        tree = Tree(os.path.abspath(args.source_dir), args.list)
    except gen_dispatch.Failure as e:
        print(f'untranslated_report: {e}', file=sys.stderr)
        return 1
    entry = int(args.entry, 16)
    if args.summary:
        f = figures(tree)
        print(' '.join(f'{k}={v}' for k, v in f.items()))
        return 0
    text = render(tree, entry)
    page = args.write or args.check
    readme_path = os.path.join(args.source_dir, README)
    try:
        with open(readme_path, encoding='utf-8') as f:
            readme = f.read()
        new_readme = with_readme_lines(readme, readme_lines(tree, entry))
    except (OSError, gen_dispatch.Failure) as e:
        print(f'untranslated_report: {e}', file=sys.stderr)
        return 1
    if args.write:
        with open(page, 'w', encoding='utf-8') as out:
            out.write(text)
        if new_readme != readme:
            with open(readme_path, 'w', encoding='utf-8') as out:
                out.write(new_readme)
        return 0
    try:
        with open(page, encoding='utf-8') as f:
            old = f.read()
    except OSError as e:
        print(f'untranslated_report: cannot read {page}: {e}', file=sys.stderr)
        return 1
    failed = False
    for path, now, want in ((page, old, text), (readme_path, readme, new_readme)):
        if now != want:
            print(first_difference(path, now, want), file=sys.stderr)
            failed = True
    if failed:
        print('Write them again with tools/untranslated_report.py --write (see its first lines).', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
