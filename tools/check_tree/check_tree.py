#!/usr/bin/env python3
"""Whole-tree checks of translated code (docs/translated-code.md, "What the tree checks").

Reads every unit under guest/ and every test source under tests/ as a syntax tree with
the build's own flags (compile_commands.json), each once, in parallel, and checks:
  registers-after-call  eax, ecx and edx after a guest call hold what the callee left; the
                        registers a callee reads at its entry were written since the call before
  evaluation-order      no call that changes the context or guest memory shares a full
                        expression, unordered, with another call or read of them
  calling-convention    call forms and test fakes agree with the callee's translation (an
                        indirect callee's: with its slot's fact, slot_facts.py)
  return-address        chosen return addresses lie inside the calling routine (a funclet's
                        inside its own bytes)
  frame-handler         registered handlers are routines marked as frame handlers
  null-after-assert     after the guest's assertion on a value found 0 returns, the path
                        does not write through the value or pass it as `this` before a stop
  allocation-unchecked  a block from an allocator that returns 0 on failure is not written
                        through or passed as `this` before something tests it
  fake-shadowed         a test's fake is not at an address its program translates and
                        reaches only by name (the fake would never run)
  counted-loop-wrap     a loop's test `v + C <= n` on unsigned 32-bit values, which wraps
                        and never ends for a bound near 2^32
  float-arithmetic-widened
                        an f32 operation (`+ - * /` of two floats) in guest/ is not used as a
                        double: the guest keeps such an intermediate unrounded on the x87 stack
  signed-arithmetic-overflow
                        `+ - *` or a negation in guest/ on a guest word is not computed in a
                        signed 32-bit host integer, where an overflow is undefined
  class-reference-package
                        class references in guest/ that name one class global agree on the
                        package it is registered in
  assert-then-stop      no `Unreachable` right after the guest's assertion, which returns when
                        the error device lets it, unless the description stops there
  funclet-without-guard a routine with catch or unwind funclets registers its guard frame
  shift-count           a C++ shift in guest/ by a count that may reach the operand's width
  store-at-low-address  no guest store at a constant address below the image (0x10000),
                        where the console maps nothing
  guard-name-differs    a routine's own host guard appends the lines its name funclet does:
                        the same name text, with a full name in both or in neither
  f32-rounding-unstored a rounding to f32 in guest/ reaches a store of the guest (memory, a
                        frame slot, a pushed float): the guest rounds nowhere else
  f32-store-reloaded    a float stored as f32 is not read back to compute on (no guest call
                        between), nor kept in an f32 slot of the routine's own frame, where the
                        description gives no reload and no f32 local: the x87 keeps it unrounded
Prints `file:line: check: what it saw` for each finding and fails on one that is neither
marked in the source (`// tree-check <check>: <reason>`) nor listed in known_findings.txt.
"""
import argparse
import collections
import gc
import json
import multiprocessing
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

import gen_dispatch  # noqa: E402  (tools/gen_dispatch.py: the dispatch table's markers)
import fake_shadowed  # noqa: E402
import counted_loop_wrap  # noqa: E402
import float_widened  # noqa: E402
import signed_overflow  # noqa: E402
import class_refs  # noqa: E402
import assert_then_stop  # noqa: E402
import funclet_guard  # noqa: E402
import shift_count  # noqa: E402
import alloc_unchecked  # noqa: E402
import store_low_address  # noqa: E402
import guard_name  # noqa: E402
import f32_rounding  # noqa: E402
import f32_reload  # noqa: E402
import slot_facts  # noqa: E402

CHECKS = ('registers-after-call', 'evaluation-order', 'calling-convention', 'return-address', 'frame-handler',
          'null-after-assert')
MARK = 'mark'
DEFINING = gen_dispatch.DEFINING | {'REPLACED'}
KNOWN_FILE = os.path.join(HERE, 'known_findings.txt')
OVERRIDE_DIRS = ('hooks', 'audio', 'input', 'runtime')
CHECKS += (fake_shadowed.CHECK, counted_loop_wrap.CHECK, float_widened.CHECK, alloc_unchecked.CHECK,
           signed_overflow.CHECK, class_refs.CHECK, assert_then_stop.CHECK, funclet_guard.CHECK,
           shift_count.CHECK, store_low_address.CHECK, guard_name.CHECK, f32_rounding.CHECK, f32_reload.CHECK)
# A partial run (`--only`) reads, beside the units it was asked for, the units that give the
# facts their findings join: each routine they name or hold the address of (its callees, the
# handlers their frames register, the routines a test's fakes stand for), the other members
# of their routines' families, and every unit that names one of the handler stubs they
# register. What it still cannot see it counts as not checked.
HEX_LITERAL = re.compile(r'\b0[xX]([0-9a-fA-F]+)')
IDENTIFIER = re.compile(r'\b[A-Za-z_]\w*')
LOCAL_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Catch funclets: their calls return inside their own bytes, not merely inside their family.
FUNCLET_NAME = re.compile(r'_(?:rethrow|unwind)_funclet(?:_[0-9a-fA-F]+)?$')
FUNCLET_FORMS = {'GuardRethrowFunclet', 'GuardRethrowFromLoad', 'GuardRethrowAfterInfo', 'GuardAppendName',
                 'GuardRethrowInFlight', 'GuardUnwindFunclet', 'GuardUnwindObjectFunclet', 'GuardUnwindScriptFunclet'}


# ---------------------------------------------------------------------------------------
# Jobs: which translation unit to parse with which flags, and whose functions it reports.
def compile_args(entry):
    """The compiler arguments of a compile_commands entry, for libclang."""
    a = shlex.split(entry['command'])[1:] if 'command' in entry else list(entry['arguments'][1:])
    out, pch_header = [], None
    i = 0
    while i < len(a):
        x = a[i]
        if x in ('-o', '-c', '-MF', '-MT', '-MQ'):
            i += 2
            continue
        if x == '-Xclang' and i + 3 < len(a) and a[i + 1] == '-include-pch':
            i += 4
            continue
        if x == '-Xclang' and i + 3 < len(a) and a[i + 1] == '-include':
            pch_header = a[i + 3]
            i += 4
            continue
        if x in ('-include', '-include-pch') and i + 1 < len(a):
            if x == '-include':
                pch_header = a[i + 1]
            i += 2
            continue
        # g++'s own options libclang does not know (-fno-checking) would make the parse fail
        # and the batch fall back to one slow parse per unit.
        if x.startswith(('-O', '-g', '-Winvalid-pch', '-fdiagnostics', '-MD', '-MMD', '-fsanitize', '-W',
                         '-fno-checking', '--param')):
            i += 1
            continue
        out.append(x)
        i += 1
    return out, pch_header


def unity_sources(path):
    out = []
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            m = re.match(r'\s*#include\s+"([^"]+)"', line)
            if m:
                out.append(os.path.realpath(m.group(1)))
    return out


def make_jobs(db, source_dir, with_tests):
    guest_dir = source_dir + '/guest/'
    tests_dir = source_dir + '/tests/'
    jobs = []
    seen = set()
    guest_headers, test_headers = [], []
    for root, _, files in os.walk(source_dir + '/guest'):
        guest_headers += [os.path.join(root, f) for f in files if f.endswith('.h')]
    for root, _, files in os.walk(source_dir + '/tests'):
        test_headers += [os.path.join(root, f) for f in files if f.endswith('.h')]
    for e in db:
        path = os.path.realpath(os.path.join(e.get('directory', ''), e['file']))
        args, header = compile_args(e)
        if path.startswith(guest_dir) and path.endswith('.cpp'):
            if path in seen:
                continue
            seen.add(path)
            jobs.append({'file': path, 'args': args, 'pch_header': os.path.join(source_dir, 'runtime/kit/kit.h'),
                         'want': 'guest', 'owned': [path] + guest_headers, 'size': os.path.getsize(path),
                         'sources': [path]})
        elif with_tests and (path.startswith(tests_dir) or '/Unity/unity_' in path):
            files = unity_sources(path) if '/Unity/unity_' in path else [path]
            files = [f for f in files if f.startswith(tests_dir) and f not in seen]
            if not files:
                continue
            seen.update(files)
            jobs.append({'file': path, 'args': args + ['-DTW_TEST_FILE_ID='] if '/Unity/' in path else args,
                         'pch_header': header, 'want': 'tests', 'owned': files + test_headers,
                         'size': sum(os.path.getsize(f) for f in files) + 40000, 'sources': files,
                         'headers': test_headers})
    return jobs


def _text(path, cache):
    if path not in cache:
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                cache[path] = f.read()
        except OSError:
            cache[path] = ''
    return cache[path]


def _with_includes(path, source_dir, cache):
    """A source and the files of the tree it includes by a quoted path, one level deep (the
    fixture header that holds a test's addresses, a unit's own header)."""
    out = [path]
    for inc in LOCAL_INCLUDE.findall(_text(path, cache)):
        for base in (os.path.dirname(path), source_dir, os.path.join(source_dir, 'tests')):
            cand = os.path.realpath(os.path.join(base, inc))
            if cand.startswith(source_dir + os.sep) and os.path.isfile(cand):
                out.append(cand)
                break
    return out


def partial_jobs(jobs, only, table, source_dir):
    """The jobs of a partial run: those whose own sources hold `only` in their path (a test
    source that the build reads inside a unity source is read alone), then the guest units
    that give the facts their findings join. Returns (jobs, the number asked for)."""
    asked = []
    for j in jobs:
        mine = [f for f in j.get('sources', [j['file']]) if only in f]
        if not mine:
            continue
        if j['want'] == 'tests' and len(j.get('sources', [])) > 1:
            for f in mine:
                asked.append(dict(j, file=f, owned=[f] + j.get('headers', []), sources=[f],
                                  size=os.path.getsize(f) + 40000))
        else:
            asked.append(j)
    if not asked:
        return [], 0
    by_file = {j['file']: j for j in jobs if j['want'] == 'guest'}
    cache = {}
    table.join_bodies([])  # the families by name, before any unit is read
    addresses = set()
    for j in asked:
        for f in j.get('sources', [j['file']]):
            for path in _with_includes(f, source_dir, cache):
                text = _text(path, cache)
                for h in HEX_LITERAL.findall(text):
                    v = int(h, 16)
                    if v in table.name_at:
                        addresses.add(v)
                for name in set(IDENTIFIER.findall(text)):
                    v = table.address_of.get(name)
                    if v is not None:
                        addresses.add(v)
    for a in list(addresses):
        addresses.update(table.members.get(table.fam(table.name_at[a]), ()))
    need = set()
    stubs = set()
    for a in addresses:
        where = table.where_at.get(a)
        if where is None:
            continue
        need.add(where[0])
        lines = _text(where[0], cache).split('\n')
        if where[1] - 1 < len(lines) and 'CxxHandlerStub' in lines[where[1] - 1]:
            stubs.add(a)
    if stubs:
        # the other routines that register one of the stubs: a stub serves one routine
        for path in by_file:
            if path in need:
                continue
            if any(int(h, 16) in stubs for h in HEX_LITERAL.findall(_text(path, cache))):
                need.add(path)
    have = set(j['file'] for j in asked)
    extra = [dict(by_file[p], asked=False) for p in sorted(need) if p in by_file and p not in have]
    return asked + extra, len(asked)


def batch_tests(jobs, workdir, size=8):
    """Single test sources that keep their names in `namespace TW_TEST_FILE_ID` are read a few
    at a time, as the build's unity sources read them: the test framework's templates are then
    instantiated once per batch, not once per file. A batch that does not parse cleanly is read
    file by file again."""
    out, groups = [], {}
    for j in jobs:
        if j['want'] != 'tests' or '/Unity/' in j['file']:
            out.append(j)
            continue
        with open(j['file'], encoding='utf-8', errors='replace') as f:
            if 'TW_TEST_FILE_ID' not in f.read():
                out.append(j)
                continue
        key = (tuple(j['args']), j['pch_header'])
        groups.setdefault(key, []).append(j)
    n = 0
    for (args, header), js in groups.items():
        for i in range(0, len(js), size):
            part = js[i:i + size]
            if len(part) == 1:
                out.append(part[0])
                continue
            n += 1
            path = os.path.join(workdir, 'batch_%d.cpp' % n)
            with open(path, 'w', encoding='utf-8') as f:
                for k, j in enumerate(part):
                    f.write('#undef TW_TEST_FILE_ID\n#define TW_TEST_FILE_ID check_tree_batch_%d_%d\n#include "%s"\n'
                            % (n, k, j['file']))
            owned = sorted(set(x for j in part for x in j['owned']))
            out.append({'file': path, 'args': [a for a in args if a != '-DTW_TEST_FILE_ID='], 'pch_header': header,
                        'want': 'tests', 'owned': owned, 'size': sum(j['size'] for j in part), 'parts': part,
                        'sources': [f for j in part for f in j.get('sources', [j['file']])]})
    return out


def plain_headers(jobs, workdir):
    """The build's precompiled-header lists (CMake's cmake_pch.hxx, absolute includes only) are
    read from a copy of their own: beside the original lies the compiler's precompiled form,
    which clang takes for `-include` and cannot read when g++ made it (.gch)."""
    copies = {}
    for j in jobs:
        for x in [j] + j.get('parts', []):
            h = x.get('pch_header')
            if not h or not (os.path.exists(h + '.gch') or os.path.exists(h + '.pch')):
                continue
            if h not in copies:
                copies[h] = os.path.join(workdir, 'pch_list_%d.hxx' % len(copies))
                shutil.copyfile(h, copies[h])
            x['pch_header'] = copies[h]


# ---------------------------------------------------------------------------------------
# Precompiled headers: the kit (guest units) and the tests' common header, one per flag set.
def clang_driver():
    for name in ('clang++-14', 'clang++'):
        p = shutil.which(name)
        if p:
            return p
    return None


def build_pchs(jobs, workdir, procs):
    """One precompiled header per header and set of flags, made from the flags most of its units
    use (a unit that adds a definition or a search path of its own still reads it; one that
    cannot falls back to the header as text)."""
    driver = clang_driver()
    groups = {}
    for j in jobs:
        j['pch'] = None
        if not j['pch_header'] or not driver:
            continue
        core = tuple(a for a in j['args'] if not a.startswith(('-D', '-I')))
        groups.setdefault((j['pch_header'], core), []).append(j)
    pending = []
    for i, ((header, _), js) in enumerate(groups.items()):
        if len(js) < 3:
            continue  # reading the header as text costs less than making it
        common = collections.Counter(tuple(a for a in j['args'] if a != '-DTW_TEST_FILE_ID=') for j in js)
        args = common.most_common(1)[0][0]
        out = os.path.join(workdir, 'h%d.pch' % i)
        # The templates the header uses are instantiated in it once, not again in every unit.
        cmd = [driver] + list(args) + ['-Wno-everything', '-Xclang', '-fpch-instantiate-templates', '-x', 'c++-header',
                                       header, '-o', out]
        pending.append((js, out, subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)))
        while len([p for p in pending if p[2].poll() is None]) >= procs:
            time.sleep(0.05)
    for js, out, p in pending:
        p.wait()
        if p.returncode != 0:
            continue
        for j in js:
            j['pch'] = out
            for part in j.get('parts', []):
                part['pch'] = out


# ---------------------------------------------------------------------------------------
# The worker.
_names = None
_source_dir = None
_index = None


def _init_worker(names, source_dir):
    global _names, _source_dir, _index
    _names = names
    _source_dir = source_dir
    import clang_ast
    _index = clang_ast.ci.Index.create()


def _init_pool_worker(names, source_dir):
    """A worker of the pool. A unit's trees are hundreds of thousands of small objects made at
    once and dropped with the unit: the collector, left to run while they are made, walked them
    over and over (a tenth of a worker's time). It runs once after each unit instead, which
    frees the unit's cycles (its syntax tree held by its cursors) before the next."""
    _init_worker(names, source_dir)
    gc.freeze()
    gc.disable()


def _pool_job(job):
    try:
        return run_job(job)
    finally:
        gc.collect()


def _parse(job):
    import clang_ast
    ci = clang_ast.ci
    base = list(job['args'])
    tries = []
    if job.get('pch'):
        tries.append(base + ['-include-pch', job['pch']])
    tries.append(base + (['-include', job['pch_header']] if job['want'] == 'tests' and job['pch_header'] else []))
    last = None
    for n, args in enumerate(tries):
        tu = _index.parse(job['file'], args=args + ['-Wno-everything'])
        errors = [d for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
        if not errors:
            job['read_as_text'] = n > 0 and bool(job.get('pch'))
            return tu, None
        last = '; '.join('%s:%s: %s' % (d.location.file, d.location.line, d.spelling) for d in errors[:3])
    return tu, last


def run_job(job):
    import unit
    t = time.time()
    try:
        tu, error = _parse(job)
        if error and job.get('parts'):
            results = [run_job(p) for p in job['parts']]
            merged = {}
            for r in results:
                for k, v in r.items():
                    if isinstance(v, list):
                        merged.setdefault(k, []).extend(v)
                    elif isinstance(v, dict):
                        d = merged.setdefault(k, {})
                        for kk, vv in v.items():
                            if kk in d:
                                d[kk] = [d[kk][0] + vv[0], d[kk][1] or vv[1]]
                            else:
                                d[kk] = vv
            merged['seconds'] = time.time() - t
            merged['file'] = job['file']
            merged['asked'] = job.get('asked', True)
            return merged
        markers = []
        if job['want'] == 'guest':
            for kind, address, name, _ in gen_dispatch.scan(job['file'], DEFINING):
                markers.append((kind, address, name))
        result = unit.analyse(tu, job['file'], set(job['owned']), _names, _source_dir, job['want'], markers)
        if error:
            result['errors'].append('%s: the unit does not parse cleanly: %s' % (job['file'], error))
    except Exception as e:  # a fault of the check itself: reported, the run fails
        import traceback
        result = {'errors': ['%s: %s\n%s' % (job['file'], e, traceback.format_exc())]}
    result['seconds'] = time.time() - t
    result['file'] = job['file']
    result['want'] = job['want']
    result['asked'] = job.get('asked', True)
    result['read_as_text'] = job.get('read_as_text', False)
    return result


# ---------------------------------------------------------------------------------------
# The dispatch table: rows in address order, names, families.
class Table:
    def __init__(self, sources, overrides):
        names, by_address, defined, replaced, host, _ = gen_dispatch.collect(sources, overrides)
        self.names = names
        self.name_at = {}
        self.kind_at = {}
        self.where_at = {}     # address -> (absolute path, marker line) of its translation
        for a, (kind, name, where) in defined.items():
            self.name_at[a] = name
            self.kind_at[a] = kind
            path, _, line = where.rpartition(':')
            self.where_at[a] = (path, int(line))
        for a, (name, _) in replaced.items():
            self.name_at.setdefault(a, name)
        self.replaced = set(replaced)  # translations behind a host override
        for a, (fn, _) in host.items():
            self.name_at[a] = by_address.get(a, (fn,))[0]
        for name, (a, _) in names.items():
            self.name_at.setdefault(a, name)
        self.rows = sorted(self.name_at)
        self.address_of = {n: a for n, (a, _) in names.items()}
        for a, n in self.name_at.items():
            self.address_of.setdefault(n, a)
        self.host = set(host)

    def head(self, name):
        """The routine a secondary entry or funclet belongs to: the longest leading part of its
        name (before a suffix of an address) that names a routine; a funclet's routine is the
        part before `_rethrow_funclet` / `_unwind_funclet` even while it has no entry here."""
        while True:
            m = re.match(r'^(.*?)_(?:rethrow|unwind)_funclet(?:_[0-9a-fA-F]+)?$', name)
            if m:
                name = m.group(1)
                continue
            m = re.match(r'^(.*?)_[0-9a-fA-F]{4,}$', name)
            if not m:
                return name
            parts = m.group(1).split('_')
            for i in range(len(parts), 0, -1):
                cand = '_'.join(parts[:i])
                if cand in self.address_of and cand != name:
                    break
            else:
                return name
            name = cand

    def join_bodies(self, routines):
        """Families: a routine with its secondary entries and funclets (by name), joined with the
        entries whose one-line bodies (alone or followed by `return Ret(ctx, n)`) call the same
        helper of their unit."""
        parent = {}

        def find(x):
            while parent.get(x, x) != x:
                x = parent[x]
            return x

        for name in self.address_of:
            h = self.head(name)
            if h != name:
                a, b = find(name), find(h)
                if a != b:
                    parent[a] = b
        # The names of one address are one routine (a host override's row and the
        # translation behind it, whose secondary entries carry the translation's name).
        for name, address in self.address_of.items():
            a, b = find(name), find(self.name_at.get(address, name))
            if a != b:
                parent[a] = b
        for then_ret in (False, True):
            if then_ret:
                # a finding names the range of this family, before the bodies followed by
                # `return Ret(ctx, n)` join theirs
                self.shown_family = {name: find(name) for name in self.address_of}
            by_body = {}
            for rt in routines:
                body = rt.get('body') or (rt.get('body_then_ret') if then_ret else None)
                if body:
                    by_body.setdefault(body, []).append(rt['name'])
            for names in by_body.values():
                for n in names[1:]:
                    a, b = find(n), find(names[0])
                    if a != b:
                        parent[a] = b
        self.family = {name: find(name) for name in self.address_of}
        self.members = collections.defaultdict(list)
        for name, fam in self.family.items():
            self.members[fam].append(self.address_of[name])

    def fam(self, name):
        return self.family.get(name, name)

    def run_of(self, i, shown=False):
        of = (lambda n: self.shown_family.get(n, n)) if shown else self.fam
        fam = of(self.name_at[self.rows[i]])
        s = i
        while s > 0 and of(self.name_at[self.rows[s - 1]]) == fam:
            s -= 1
        e = i
        while e + 1 < len(self.rows) and of(self.name_at[self.rows[e + 1]]) == fam:
            e += 1
        end = self.rows[e + 1] if e + 1 < len(self.rows) else 1 << 32
        return self.rows[s], end

    def ranges_of(self, address):
        """The [first, end) runs of rows of the routine whose entry is `address` and its family."""
        import bisect
        if address not in self.name_at:
            return []
        out = set()
        for a in self.members.get(self.fam(self.name_at[address]), [address]):
            i = bisect.bisect_left(self.rows, a)
            if i < len(self.rows) and self.rows[i] == a:
                out.add(self.run_of(i))
        return sorted(out)

    def own_run(self, address):
        """[entry, end) of a funclet's own bytes: from its entry to the next row of the table that
        is neither one of its own secondary entries (`<funclet>_<address>`) nor an untranslated
        entry of its family that is no funclet (no code of the tree lies there)."""
        import bisect
        name = self.name_at[address]
        own = re.compile(re.escape(name) + r'_[0-9a-fA-F]{4,}$')
        i = bisect.bisect_right(self.rows, address)
        while i < len(self.rows):
            row = self.name_at[self.rows[i]]
            if not (own.match(row) or self.kind_at.get(self.rows[i]) == 'UNTRANSLATED_ENTRY' and
                    not FUNCLET_NAME.search(row) and self.fam(row) == self.fam(name)):
                break
            i += 1
        return address, self.rows[i] if i < len(self.rows) else 1 << 32

    def inside_last_call(self, end, value):
        """A call returning to `value`, just past `end`, whose operand bytes (the last four of a
        direct call) hold the rows from `end` on: secondary entries that decode from inside the
        call instruction, not the start of another routine."""
        import bisect
        if not end < value <= end + 4:
            return False
        i = bisect.bisect_left(self.rows, end)
        while i < len(self.rows) and self.rows[i] < value:
            if self.kind_at.get(self.rows[i]) not in ('ENTRY', 'UNTRANSLATED_ENTRY'):
                return False
            i += 1
        return True

    def routine_at(self, address):
        import bisect
        i = bisect.bisect_right(self.rows, address) - 1
        if i < 0:
            return None
        return self.rows[i]


# ---------------------------------------------------------------------------------------
# Marks.
MARK_RE = re.compile(r'//\s*tree-check\b(.*)$')
MARKER_LINE = re.compile(r'^\s*GUEST_[A-Z_]+\(')


def reason_ok(text):
    return len(re.findall(r"[A-Za-z]{2,}", text)) >= 3


class Marks:
    """The `// tree-check ...` comments of the files the checks read."""

    def __init__(self, source_dir):
        self.source_dir = source_dir
        self.lines = {}
        self.definition = {}   # (file, marker line) -> list of (kind, data, reason, line)
        self.site = {}         # (file, line) -> list of (check, reason, mark line)
        self.bad = []          # (file, line, what)
        self.used = set()

    def file_lines(self, rel):
        if rel not in self.lines:
            try:
                with open(os.path.join(self.source_dir, rel), encoding='utf-8', errors='replace') as f:
                    self.lines[rel] = f.read().split('\n')
            except OSError:
                self.lines[rel] = []
        return self.lines[rel]

    def scan(self, rel):
        lines = self.file_lines(rel)
        for line, what in slot_facts.scan_lines(lines)[1]:
            self.bad.append((rel, line, what))
        for i, text in enumerate(lines):
            m = MARK_RE.search(text)
            if not m or slot_facts.FACT_RE.search(text):
                continue
            body = m.group(1)
            line = i + 1
            # the line the mark belongs to: its own (a trailing comment) or the first code
            # line below its comment block
            target = line
            if text.strip().startswith('//'):
                j = i + 1
                while j < len(lines) and lines[j].strip().startswith('//'):
                    j += 1
                target = j + 1
            code = lines[target - 1] if target - 1 < len(lines) else ''
            self.parse(rel, line, target, body, bool(MARKER_LINE.match(code)))

    def parse(self, rel, line, target, body, at_marker):
        m = re.match(r'\s+(keeps|returns)\s+([a-z, ]+?)\s*:\s*(.*)$', body)
        if m:
            regs = [r.strip() for r in m.group(2).split(',') if r.strip()]
            if not at_marker:
                self.bad.append((rel, line, 'a "%s" mark stands above no routine\'s marker' % m.group(1)))
                return
            if not all(r in ('eax', 'ecx', 'edx') for r in regs):
                self.bad.append((rel, line, 'a "%s" mark names no register of eax, ecx and edx' % m.group(1)))
                return
            if not reason_ok(m.group(3)):
                self.bad.append((rel, line, 'a "%s" mark without a reason in words' % m.group(1)))
                return
            self.definition.setdefault((rel, target), []).append((m.group(1), regs, m.group(3), line))
            return
        m = re.match(r'\s+frame-handler(?:\s+of\s+([A-Za-z0-9_, ]+?))?\s*:\s*(.*)$', body)
        if m and at_marker:
            if not reason_ok(m.group(2)):
                self.bad.append((rel, line, 'a "frame-handler" mark without a reason in words'))
                return
            owners = [o.strip() for o in (m.group(1) or '').split(',') if o.strip()]
            self.definition.setdefault((rel, target), []).append(('frame-handler', owners, m.group(2), line))
            return
        m = re.match(r'\s+([a-z0-9-]+)\s*:\s*(.*)$', body)
        if m and m.group(1) in CHECKS:
            if not reason_ok(m.group(2)):
                self.bad.append((rel, line, 'a "%s" mark without a reason in words' % m.group(1)))
                return
            self.site.setdefault((rel, target), []).append((m.group(1), m.group(2), line))
            if target != line:
                self.site.setdefault((rel, line), []).append((m.group(1), m.group(2), line))
            return
        self.bad.append((rel, line, 'a mark the check does not read: "tree-check%s"' % body.rstrip()))

    def site_marked(self, rel, line, check):
        for c, reason, mline in self.site.get((rel, line), []):
            if c == check:
                self.used.add((rel, mline))
                return True
        return False

    def routine(self, rel, line):
        return self.definition.get((rel, line), [])

    def unused(self, partial, only=False, unread=()):
        """Site marks that mark no finding (the kit's only in a run over the whole tree; with
        --only, not those of the checks that joined facts of units the run did not read,
        `unread`, which the whole tree's run may still make)."""
        out = []
        seen = set()
        for (rel, target), items in self.site.items():
            if partial and rel.startswith('runtime/'):
                continue
            for c, reason, mline in items:
                if (rel, mline) in self.used or (rel, mline) in seen:
                    continue
                if only and c in unread:
                    continue
                seen.add((rel, mline))
                out.append((rel, mline, 'a "%s" mark that marks no finding' % c))
        return out


# ---------------------------------------------------------------------------------------
class Finding:
    __slots__ = ('file', 'line', 'check', 'routine', 'what', 'detail')

    def __init__(self, file, line, check, routine, what, detail=''):
        self.file, self.line, self.check, self.routine, self.what, self.detail = \
            file, line, check, routine, what, detail

    def key(self):
        return '%s | %s | %s | %s' % (self.file, self.routine, self.check, self.what)

    def text(self):
        d = (' (%s)' % self.detail) if self.detail else ''
        return '%s:%d: %s: %s%s [in %s]' % (self.file, self.line, self.check, self.what, d, self.routine)


def hexa(a):
    return '0x%x' % a


class Tree:
    """The tree-wide part: joins the units' results into findings."""

    def __init__(self, results, table, marks, source_dir, partial=False, only=False):
        self.partial = partial
        self.only = only
        self.results = results
        self.t = table
        self.marks = marks
        self.source_dir = source_dir
        self.unread_marks = Marks(source_dir)   # definition marks of translations a partial run did not read
        self.findings = []
        self.unknown = collections.Counter()
        self.slot_checked = collections.Counter()   # indirect calls and eax reads judged by slot facts
        self.example = {}
        self.routines = {}       # address -> facts
        for r in results:
            for rt in r.get('routines', []):
                self.routines[rt['address']] = rt
            if not r.get('asked', True):
                continue  # a unit a partial run read for its facts only
            for (check, kind), (n, where) in r.get('unknown', {}).items():
                self.unknown[(check, kind)] += n
                if where and (check, kind) not in self.example:
                    self.example[(check, kind)] = where

    def add(self, where, check, what, detail='', routine=None):
        rel, line, func = where
        if self.marks.site_marked(rel, line, check):
            return
        self.findings.append(Finding(rel, line, check, routine or func, what, detail))

    def facts_of(self, desc):
        """(name, facts or None) of a callee description."""
        kind, v = desc[0], desc[1]
        if kind == 'name':
            a = self.t.address_of.get(v)
            return v, (self.routines.get(a) if a is not None else None), a
        if kind == 'addr':
            return self.t.name_at.get(v, hexa(v)), self.routines.get(v), v
        return None, None, None

    def mine(self):
        """The results of the units the run reports on (a partial run reads others for their facts)."""
        return [r for r in self.results if r.get('asked', True)]

    def unread(self, address, check, what):
        """Whether a partial run left out the unit that translates `address` (counted as not
        checked under `what`)."""
        if not self.only or address is None or address not in self.t.where_at:
            return False
        if self.t.where_at[address][0] in getattr(self, 'read_units', ()):
            return False
        self.unknown[(check, '%s whose unit a partial run did not read' % what)] += 1
        return True

    def routine_marks(self, facts, address=None):
        if facts is not None:
            return self.marks.routine(facts['file'], facts['line'])
        # A partial run has not read every translation: the marks at the definition of a
        # routine it did not read are taken from its source text alone.
        if not self.partial or address not in self.t.where_at:
            return []
        path, line = self.t.where_at[address]
        rel = os.path.relpath(path, self.source_dir)
        if rel not in self.unread_marks.lines:
            self.unread_marks.scan(rel)
        return self.unread_marks.routine(rel, line)

    # ---- check 1 ----
    def registers(self):
        seen = set()
        for r in self.mine():
            for (rel, line, func, reg, item, via_read) in r.get('reg_candidates', []):
                cfile, cline, desc, via_call = item
                name, facts, address = self.facts_of(tuple(desc))
                key = (rel, line, reg, cfile, cline, tuple(desc))
                if key in seen:
                    continue
                seen.add(key)
                if name is None:
                    # an indirect callee: what its slot's fact gives (slot_facts.py)
                    callee = slot_facts.register_after(self, reg, tuple(desc))
                    if callee is None:
                        continue
                else:
                    callee = name
                    kept = set()
                    for kind, regs, reason, _ in self.routine_marks(facts, address):
                        if kind in ('keeps', 'returns'):
                            kept.update(regs)
                    if reg in kept:
                        continue
                    if reg == 'eax':
                        if facts is None:
                            if not self.unread(address, 'registers-after-call', 'eax after a call of a routine'):
                                self.unknown[('registers-after-call', 'eax after a call of a routine with no '
                                              'translation in the tree')] += 1
                            continue
                        if facts['eax_touched']:
                            continue
                        if facts['eax_touched'] is None:
                            self.unknown[('registers-after-call', 'eax after a routine whose body is a helper '
                                          'of another unit')] += 1
                            continue
                by = (' by %s' % re.sub(r' \(line \d+\)$', '', via_read)) if via_read else ''
                inner = (" (%s's call)" % via_call) if via_call else ''
                what = '%s read%s after the call of %s%s' % (reg, by, callee, inner)
                if reg == 'eax':
                    what += ', which leaves eax as it was' if name is not None else ', which returns nothing'
                detail = 'call at %s:%d' % (cfile, cline) if cfile != rel else 'call at line %d' % cline
                self.add((rel, line, func), 'registers-after-call', what, detail)

    # ---- check 1, the callee's side ----
    def callee_inputs(self):
        """At each guest call, the registers its callee reads at its entry (its translation's
        reads before it writes them, through its unit's helpers, its entry's body and the
        routines it hands them on to) hold what the caller wrote since the previous guest call,
        not what that call left."""
        check = 'registers-after-call'
        seen = set()
        for r in self.results:
            for rel, line, func, desc, via, items in r.get('callee_reg_candidates', []):
                desc = tuple(desc)
                name, facts, address = self.facts_of(desc)
                if facts is None:
                    self.not_checked(check, self.inputs_unknown(desc, address), rel, line)
                    continue
                reads, unknown = self.entry_inputs(address)
                open_kinds = set()
                for reg, left in items:
                    if reg not in reads:
                        if reg in unknown:
                            open_kinds.add(unknown[reg])
                        continue
                    for item in sorted(left, key=repr):
                        key = (rel, line, reg, tuple(item[:2]), desc)
                        if key in seen:
                            continue
                        seen.add(key)
                        prev = self.left_by(reg, item)
                        if prev is None:
                            continue
                        reader = reads[reg]
                        by = name if reader == name else '%s (which hands it to %s)' % (name, reader)
                        inner = (" (%s's call)" % item[3]) if item[3] else ''
                        what = '%s read by %s at its entry after the call of %s%s' % (reg, by, prev, inner)
                        if via:
                            what += ', in %s' % via
                        cfile, cline = item[0], item[1]
                        detail = 'call at %s:%d' % (cfile, cline) if cfile != rel else 'call at line %d' % cline
                        self.add((rel, line, func), check, what, detail)
                for kind in sorted(open_kinds):
                    self.not_checked(check, kind, rel, line)

    def not_checked(self, check, kind, rel, line):
        self.unknown[(check, kind)] += 1
        self.example.setdefault((check, kind), '%s:%d' % (rel, line))

    def inputs_unknown(self, desc, address):
        """The kind of a callee whose entry reads no fact gives."""
        what = 'the registers %s reads at its entry'
        if desc[0] == 'indirect':
            return what % 'an indirect callee'
        if desc[0] == 'foreign':
            return what % 'a helper of another unit'
        if address is not None and (address in self.t.where_at or address in self.t.replaced):
            return what % 'a routine of a unit the run did not read'
        return what % 'a routine with no translation in the tree'

    def entry_inputs(self, address):
        """({register: the routine that reads it}, {register: why not known}) at the entry of
        the routine at `address`, through the routines it hands registers on to."""
        memo = self.__dict__.setdefault('_entry_inputs', {})
        got = memo.get(address)
        if got is not None:
            return got
        facts = self.routines[address]
        memo[address] = ({}, {})  # a routine reached again through its own calls adds nothing
        own = self.t.name_at.get(address, hexa(address))
        reads = {reg: own for reg in facts.get('entry_regs', ())}
        unknown = {reg: 'a register a callee pushes at its entry (a local it reserves, a register it '
                        'saves or an argument: not told apart)' for reg in facts.get('entry_pushed', ())
                   if reg not in reads}
        for reg, desc in facts.get('entry_passes', ()):
            if reg in reads:
                continue
            desc = tuple(desc)
            _, f2, a2 = self.facts_of(desc)
            if f2 is None:
                unknown.setdefault(reg, self.inputs_unknown(desc, a2))
                continue
            sub_reads, sub_unknown = self.entry_inputs(a2)
            if reg in sub_reads:
                reads[reg] = sub_reads[reg]
                unknown.pop(reg, None)
            elif reg in sub_unknown:
                unknown.setdefault(reg, sub_unknown[reg])
        memo[address] = (reads, unknown)
        return memo[address]

    def left_by(self, reg, item):
        """The callee whose leftover `reg` holds after the call `item`, or None where the register
        is that callee's result or kept by it (or that is not known)."""
        check = 'registers-after-call'
        desc = tuple(item[2])
        name, facts, address = self.facts_of(desc)
        if name is None:
            if reg == 'eax':
                self.unknown[(check, 'eax at a callee\'s entry after an indirect call (whether the callee '
                              'returns a value is not known)')] += 1
                return None
            return desc[1]
        for kind, regs, reason, _ in self.routine_marks(facts, address):
            if kind in ('keeps', 'returns') and reg in regs:
                return None
        if reg == 'eax':
            if facts is None:
                self.unknown[(check, 'eax at a callee\'s entry after a call of a routine with no translation '
                              'in the tree')] += 1
                return None
            if facts['eax_touched']:
                return None
            if facts['eax_touched'] is None:
                self.unknown[(check, 'eax at a callee\'s entry after a routine whose body is a helper of '
                              'another unit')] += 1
                return None
        return name

    # ---- check 2 ----
    def listed(self, key, check):
        """The findings the units gathered under `key`, each once (a header's function is read by
        every unit that includes it)."""
        seen = set()
        for r in self.mine():
            for rel, line, func, what in r.get(key, []):
                if (rel, line, what) in seen:
                    continue
                seen.add((rel, line, what))
                self.add((rel, line, func), check, what)

    def order(self):
        self.listed('order', 'evaluation-order')

    # ---- check 3 ----
    @staticmethod
    def usable(facts):
        return facts is not None and facts['rets'] and not facts['rets_unknown'] and not facts['tail']

    def conventions(self):
        seen = set()
        for r in self.mine():
            for where, entry, form, nargs, desc, chain, pending in r.get('sites', []):
                where = tuple(where)
                name, facts, address = self.facts_of(tuple(desc))
                if name is None:
                    # an indirect callee: its slot's fact stands for its translation (slot_facts.py)
                    name, facts = slot_facts.site(self, tuple(desc))
                    if name is None:
                        continue
                    wrong = slot_facts.misnamed(tuple(desc))
                    if wrong is not None and (where, wrong) not in seen:
                        seen.add((where, wrong))
                        self.add(where, 'calling-convention', wrong, routine=where[2])
                        continue
                elif facts is None and self.unread(address, 'calling-convention', 'a call of a routine'):
                    continue
                if not self.usable(facts):
                    continue
                if form == 'plain':
                    self.plain_call(where, name, facts, nargs, seen)
                    continue
                expected = 0 if form in ('cdecl', 'caller-cleaned') else 4 * nargs
                if expected in facts['rets']:
                    continue
                if form in ('stdcall', 'this-call') and (
                        pending is None and 4 * nargs < max(facts['rets']) or
                        pending is not None and 4 * (nargs + pending) in facts['rets']):
                    continue  # the arguments pushed before the call make up the words
                key = (where, name, form, nargs)
                if key in seen:
                    continue
                seen.add(key)
                rets = ', '.join('ret %d' % x if x else 'ret' for x in facts['rets'])
                if form == 'caller-cleaned':
                    what = 'call of %s whose caller removes %d argument words, but %s returns with %s' % (
                        name, nargs, name, rets)
                else:
                    what = '%s call of %s with %d argument words, but %s returns with %s' % (
                        form, name, nargs, name, rets)
                self.add(where, 'calling-convention', what, routine=where[2])
        self.virtual_slots()
        for r in self.mine():
            for where, address, pop, how in r.get('fakes', []):
                where = tuple(where)
                facts = self.routines.get(address)
                if facts is None and self.unread(address, 'calling-convention', 'a fake of a routine'):
                    continue
                if not self.usable(facts):
                    continue
                if pop in facts['rets']:
                    continue
                name = self.t.name_at.get(address, hexa(address))
                rets = ', '.join('ret %d' % x if x else 'ret' for x in facts['rets'])
                what = 'fake of %s (%s) pops %d argument bytes (%s), but its translation returns with %s' % (
                    hexa(address), name, pop, how, rets)
                self.add(where, 'calling-convention', what)

    def plain_call(self, where, name, facts, words, seen):
        """A plain `Call` of a routine that pops its arguments: the words pushed before it
        (on every path since the previous guest call or the entry) make up what it pops."""
        if 0 in facts['rets']:
            return  # a routine that may return with a plain ret is not judged by its other returns
        if isinstance(words, str):
            self.unknown[('calling-convention', 'a plain call of a routine that pops its arguments, after %s'
                          % words)] += 1
            return
        need = min(facts['rets']) // 4
        if max(words) >= need:
            if min(words) < need:
                self.unknown[('calling-convention', 'a plain call of a routine that pops its arguments, after '
                              'a count of pushed words that depends on the path')] += 1
            return
        key = (where, name, 'plain', tuple(words))
        if key in seen:
            return
        seen.add(key)
        rets = ', '.join('ret %d' % x for x in facts['rets'])
        pushed = ' or '.join(str(w) for w in words)
        what = 'plain call of %s after %s argument word%s pushed, but %s returns with %s' % (
            name, pushed, '' if words == [1] else 's', name, rets)
        self.add(where, 'calling-convention', what, routine=where[2])

    @staticmethod
    def slot_key(name, slot):
        """Slots grouped by the name a unit gives them, `kSlotLineCheck`, `kLineCheckSlot` alike."""
        return slot, re.sub(r'^k', '', name).replace('Slot', '')

    def virtual_slots(self):
        """A this-call of a named virtual slot passes the argument words that most calls of
        the slot of that name pass (the words pushed before the call counting too)."""
        groups = collections.defaultdict(list)
        if self.only:
            # the calls of the slot in the units this run did not read vote too
            n = sum(len(r.get('virtual_slots', [])) for r in self.mine())
            if n:
                self.unknown[('calling-convention', 'a this-call of a named virtual slot, which a partial run '
                              'cannot compare with the calls of the rest of the tree')] += n
            return
        for r in self.results:
            for where, name, slot, words, pushed in r.get('virtual_slots', []):
                if words == 0 and pushed is None:
                    self.unknown[('calling-convention', 'a this-call of a named virtual slot whose words were '
                                  'pushed before it in a way the count does not read')] += 1
                    continue
                groups[self.slot_key(name, slot)].append((tuple(where), name, slot, words, pushed))
        seen = set()
        for sites in groups.values():
            # a call without words of its own passes those pushed before it
            votes = collections.Counter(words or (pushed or 0) for _, _, _, words, pushed in sites)
            ranked = votes.most_common(2)
            if len(ranked) < 2 or ranked[0][1] < 2 or ranked[0][1] == ranked[1][1]:
                continue
            usual = ranked[0][0]
            for where, name, slot, words, pushed in sites:
                if words == usual or pushed is not None and words + pushed == usual or where in seen:
                    continue
                seen.add(where)
                what = ('this-call of virtual slot %d (%s) with %d argument words, but %d of the %d calls of '
                        'the slot of that name pass %d' % (slot, name, words or (pushed or 0), votes[usual],
                                                           len(sites), usual))
                self.add(where, 'calling-convention', what, routine=where[2])

    # ---- check 4 ----
    def funclets(self):
        """The entries that are catch funclets: by name, or by their calls made through the kit's
        funclet forms."""
        out = set()
        for r in self.results:
            for where, entry, value, chain, *_ in r.get('returns', []):
                if FUNCLET_NAME.search(entry) or FUNCLET_FORMS.intersection(chain.split('>')):
                    out.add(entry)
        return out

    def returns(self):
        seen = set()
        funclets = self.funclets()
        # the return addresses of each entry's calls that lie in its own bytes
        own_returns = collections.defaultdict(set)
        for r in self.results:
            for where, entry, value, chain, *_ in r.get('returns', []):
                a = self.t.address_of.get(entry)
                if a in self.t.name_at:
                    lo, hi = self.t.own_run(a)
                    if lo <= value <= hi:
                        own_returns[a].add(value)

        def shared_tail(a, value):
            # A short funclet that jumps into the code of a sibling funclet or of a secondary
            # entry of its routine runs that code's calls: it returns where they return.
            for b in self.t.members.get(self.t.fam(self.t.name_at[a]), []):
                if b != a and value in own_returns.get(b, ()):
                    return True
            return False

        # A rethrow funclet ends with its throw, which does not return: 3, 6 or 9 bytes of its
        # own past the throw's return address are the longer form's (each slot more than 128
        # bytes from ebp lengthens the load, the address and the store that name it by 3),
        # whose throw returns at the funclet's end.
        for r in self.results:
            for where, entry, value, chain, *_ in r.get('returns', []):
                a = self.t.address_of.get(entry)
                if a is None or a not in self.t.name_at or 'GuardRethrowFunclet' not in chain.split('>'):
                    continue
                lo, hi = self.t.own_run(a)
                if lo <= value and hi - value in (3, 6, 9) and (tuple(where), entry, value) not in seen:
                    seen.add((tuple(where), entry, value))
                    self.add(tuple(where), 'return-address',
                             'the rethrow funclet %s throws with return address %s, %d bytes before its end (%s): '
                             'its length means a slot more than 128 bytes from ebp, and the throw returns at its '
                             'end' % (entry, hexa(value), hi - value, hexa(hi)), detail=chain.replace('>', ' > '),
                             routine=where[2])
        for r in self.mine():
            for where, entry, value, chain, last, callees in r.get('returns', []):
                where = tuple(where)
                a = self.t.address_of.get(entry)
                if a is None:
                    continue
                funclet = entry in funclets and a in self.t.name_at
                rngs = [self.t.own_run(a)] if funclet else self.t.ranges_of(a)
                if not rngs:
                    continue
                # The address after the last instruction ends a routine, and a routine's entry
                # begins one: a call returns there only when the guest goes on with nothing
                # after it (the callee never returns, or nothing of the caller follows).
                at_end = any(value == hi for lo, hi in rngs)
                # (a chosen return address is the calling routine's own entry: that one passes)
                at_entry = value in self.t.name_at and \
                    self.t.kind_at.get(value) not in ('ENTRY', 'UNTRANSLATED_ENTRY') and \
                    not FUNCLET_NAME.search(self.t.name_at[value]) and \
                    self.t.fam(self.t.name_at[value]) != self.t.fam(entry)
                if (at_end or at_entry) and any(lo <= value <= hi for lo, hi in rngs):
                    self.call_at_end(where, entry, value, chain, last, callees, at_end, seen)
                    continue
                if any(lo <= value < hi for lo, hi in rngs):
                    continue
                # the routine's last call may hold the next routine's secondary entry in its operand
                if any(self.t.inside_last_call(hi, value) for lo, hi in rngs):
                    continue
                if funclet and shared_tail(a, value):
                    continue
                key = (where, entry, value)
                if key in seen:
                    continue
                seen.add(key)
                import bisect
                if funclet:
                    rng, whose = rngs[0], 'the funclet %s' % entry
                else:
                    rng, whose = self.t.run_of(bisect.bisect_left(self.t.rows, a), shown=True), entry
                inside = self.t.routine_at(value)
                lies = ('in %s (%s)' % (self.t.name_at[inside], hexa(inside))) if inside is not None else \
                    'before every routine'
                end = ('%s' % hexa(rng[1])) if rng[1] < (1 << 32) else 'the end'
                what = 'return address %s lies %s, outside %s (%s-%s)' % (hexa(value), lies, whose, hexa(rng[0]),
                                                                          end)
                self.add(where, 'return-address', what, detail=chain.replace('>', ' > '), routine=where[2])

    def call_at_end(self, where, entry, value, chain, last, callees, at_end, seen):
        """A return address at the routine's end or at a routine's entry: the call must not return."""
        if last or callees is None:
            return  # nothing of the routine follows the call, or the guest's code ends there
        returning = []
        for desc in callees:
            name, facts, address = self.facts_of(tuple(desc)) if desc else (None, None, None)
            if facts is None:
                if name is None or not self.unread(address, 'return-address', 'a call at a routine\'s end'):
                    self.unknown[('return-address', 'a call at a routine\'s end or entry, followed by code, of a '
                                  'routine with no translation in the tree or an indirect target')] += 1
                return
            if not facts['never_returns']:
                returning.append(name)
        if not returning:
            return
        key = (where, entry, value)
        if key in seen:
            return
        seen.add(key)
        place = 'the end of %s' % entry if at_end else 'the entry of %s' % self.t.name_at[value]
        what = 'return address %s is %s, but %s returns and code of %s follows the call' % (
            hexa(value), place, ', '.join(returning), entry)
        self.add(where, 'return-address', what, detail=chain.replace('>', ' > '), routine=where[2])

    # ---- check 5 ----
    def handlers(self):
        users = collections.defaultdict(set)
        regs = []
        for r in self.results:
            for where, entry, value, chain in r.get('registrations', []):
                if r.get('asked', True):
                    regs.append((tuple(where), entry, value, chain))
                users[value].add(self.t.fam(entry))
        seen = set()
        for where, entry, value, chain in regs:
            key = (where, entry, value)
            if key in seen:
                continue
            seen.add(key)
            name = self.t.name_at.get(value)
            if name is None:
                self.add(where, 'frame-handler', 'handler %s is no routine of the dispatch table' % hexa(value),
                         routine=where[2])
                continue
            facts = self.routines.get(value)
            if facts is None and self.unread(value, 'frame-handler', 'a registered handler'):
                continue
            marks = [m for m in self.routine_marks(facts, value) if m[0] == 'frame-handler']
            owners = [o for m in marks for o in m[1]]
            if marks and not owners:
                continue  # a frame handler any frame may register
            if owners:
                if self.t.fam(entry) in [self.t.fam(o) for o in owners]:
                    continue
                self.add(where, 'frame-handler', 'handler %s (%s) is the frame handler of %s, not of %s' % (
                    hexa(value), name, ', '.join(owners), self.t.fam(entry)), routine=where[2])
                continue
            if facts is not None and facts['stub']:
                fams = users[value]
                owner = self.stub_owner(value)
                if owner is not None:
                    if self.t.fam(entry) == self.t.fam(owner):
                        continue
                    self.add(where, 'frame-handler', 'handler stub %s (%s) names the function information of %s, '
                             'whose unwind funclets lie before it, not of %s' % (hexa(value), name, owner,
                                                                                  self.t.fam(entry)),
                             routine=where[2])
                    continue
                if len(fams) <= 1:
                    # who owns the stub is known only from who registers it
                    self.unknown[('frame-handler', 'a handler stub registered by one routine, whose function '
                                  'information no fact ties to a routine (no unwind funclet before it, no '
                                  'owner named at its definition)')] += 1
                    continue
                others = sorted(fams - {self.t.fam(entry)})
                shown = ', '.join(others[:4]) + (', ...' if len(others) > 4 else '')
                self.add(where, 'frame-handler', 'handler stub %s (%s) of %s is registered by other routines too; a '
                         'stub serves the one routine whose function information it names' % (
                             hexa(value), name, self.t.fam(entry)),
                         detail='%d routines, also %s' % (len(fams), shown), routine=where[2])
                continue
            self.add(where, 'frame-handler', 'handler %s (%s) is not marked as a frame handler' % (hexa(value), name),
                     routine=where[2])

    def stub_owner(self, stub):
        """The routine whose function information a handler stub loads, where the table shows
        it: the unwind funclets of a routine lie right before its handler stub (the unwind map
        of its function information names them), so the funclet rows between the stub and the
        row before it name its owner."""
        import bisect
        i = bisect.bisect_left(self.t.rows, stub) - 1
        owners = set()
        while i >= 0:
            row = self.t.rows[i]
            name = self.t.name_at[row]
            if not FUNCLET_NAME.search(name) or 'rethrow' in name:
                break
            owners.add(self.t.head(name))
            i -= 1
        return owners.pop() if len(owners) == 1 else None

    # ---- check 6 ----
    def nulls(self):
        self.listed('nulls', 'null-after-assert')

    def allocs(self):
        self.listed('allocs', alloc_unchecked.CHECK)

    # ---- check 8 ----
    def floats(self):
        self.listed('floats', float_widened.CHECK)

    def signed(self):
        self.listed('signed', signed_overflow.CHECK)

    def run(self):
        fake_shadowed.check(self)
        self.registers()
        self.callee_inputs()
        self.order()
        self.conventions()
        self.returns()
        self.handlers()
        self.nulls()
        self.allocs()
        counted_loop_wrap.check(self)
        self.floats()
        self.signed()
        class_refs.check(self)
        self.listed('assert_stops', assert_then_stop.CHECK)
        funclet_guard.check(self)
        self.listed('shifts', shift_count.CHECK)
        self.listed('low_stores', store_low_address.CHECK)
        self.listed('guard_names', guard_name.CHECK)
        self.listed('f32_roundings', f32_rounding.CHECK)
        f32_reload.report(self)
        unread = set(check for check, kind in self.unknown if 'partial run' in kind)
        for rel, line, what in self.marks.bad + self.marks.unused(self.partial, self.only, unread):
            self.findings.append(Finding(rel, line, MARK, '-', what))
        self.findings.sort(key=lambda f: (f.file, f.line, f.check, f.what))
        return self.findings


# ---------------------------------------------------------------------------------------
def read_known(path):
    known = collections.Counter()
    if not os.path.exists(path):
        return known
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line.strip() or line.startswith('#'):
                continue
            known[line.strip()] += 1
    return known


KNOWN_HEADER = """\
# Findings of tools/check_tree on the tree as it stood when the checks came in, one per
# line: file | routine | check | what it saw (no line numbers, so that edits above a
# finding do not move it). The check passes while every finding it makes is marked in
# the source or listed here. This list is to be emptied: fix each finding in its unit
# (with a test that fails before the fix) or mark it with the reason its description
# gives, and remove its line here. Write it anew with `check_tree.py --write-known`.
"""


def write_known(path, findings):
    with open(path, 'w', encoding='utf-8') as f:
        f.write(KNOWN_HEADER)
        for x in sorted(findings, key=lambda x: x.key()):
            f.write(x.key() + '\n')


def write_by_folder(path, findings, tests_findings_label='tests'):
    groups = collections.defaultdict(list)
    for x in findings:
        parts = x.file.split('/')
        folder = '/'.join(parts[:2]) if parts[0] in ('guest', 'tests') and len(parts) > 2 else parts[0]
        groups[folder].append(x)
    with open(path, 'w', encoding='utf-8') as f:
        total = collections.Counter(x.check for x in findings)
        f.write('All findings: %d (%s)\n\n' % (len(findings), ', '.join('%s %d' % (c, total[c]) for c in
                                                                          CHECKS + (MARK,) if total[c])))
        for folder in sorted(groups, key=lambda g: (-len(groups[g]), g)):
            xs = groups[folder]
            c = collections.Counter(x.check for x in xs)
            f.write('== %s: %d (%s)\n' % (folder, len(xs), ', '.join('%s %d' % (k, c[k]) for k in CHECKS + (MARK,)
                                                                       if c[k])))
            for x in sorted(xs, key=lambda x: (x.file, x.line)):
                f.write('  ' + x.text() + '\n')
            f.write('\n')


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('--build-dir', help='the build folder with compile_commands.json')
    p.add_argument('--source-dir', default=os.path.dirname(os.path.dirname(HERE)))
    # the cores this process may run on (a run pinned to two cores takes two)
    p.add_argument('--jobs', '-j', type=int, default=len(os.sched_getaffinity(0)) or 2)
    p.add_argument('--known', default=KNOWN_FILE, help='the list of findings that do not fail the run')
    p.add_argument('--write-known', action='store_true', help='write every finding into the known list')
    p.add_argument('--by-folder', help='write every finding grouped by folder, with counts, into this file')
    p.add_argument('--no-tests', action='store_true', help='read guest/ only')
    p.add_argument('--sources', nargs='*', help='read these files as guest units (the checks\' own tests)')
    p.add_argument('--test-sources', nargs='*', help='read these files as test sources (the checks\' own tests)')
    p.add_argument('--program', action='append', default=[], metavar='NAME=FILE,...',
                   help='the guest and test sources of one test program (the checks\' own tests)')
    p.add_argument('--flags', default='', help='compiler flags of --sources and --test-sources')
    p.add_argument('--only', help='report only on the units and test sources whose path holds this text, reading '
                   'beside them the units that give their findings\' facts (a partial run)')
    p.add_argument('--quiet-known', action='store_true', help='print listed findings as a count only')
    a = p.parse_args(argv)
    source_dir = os.path.realpath(a.source_dir)
    start = time.time()

    if a.sources is not None or a.test_sources is not None:
        flags = shlex.split(a.flags)
        jobs = []
        for s in a.sources or []:
            s = os.path.realpath(s)
            jobs.append({'file': s, 'args': flags, 'pch_header': None, 'want': 'guest', 'owned': [s], 'size': 1})
        for s in a.test_sources or []:
            s = os.path.realpath(s)
            jobs.append({'file': s, 'args': flags, 'pch_header': None, 'want': 'tests', 'owned': [s], 'size': 1})
        guest_sources = [os.path.realpath(s) for s in a.sources or []]
        overrides = guest_sources  # a case may hold a host override of its own
        # the tree's list is not the cases': a list is read only when one is named
        known = read_known(a.known) if a.known != KNOWN_FILE else collections.Counter()
        programs = [fake_shadowed.parse_program(x) for x in a.program]
    else:
        db_path = os.path.join(a.build_dir, 'compile_commands.json')
        if not os.path.exists(db_path):
            print('check_tree: %s is missing (configure with CMAKE_EXPORT_COMPILE_COMMANDS)' % db_path)
            return 2
        with open(db_path, encoding='utf-8') as f:
            db = json.load(f)
        jobs = make_jobs(db, source_dir, not a.no_tests)
        programs = fake_shadowed.programs_of_build(db, a.build_dir, source_dir)
        guest_sources = sorted(j['file'] for j in jobs if j['want'] == 'guest')
        overrides = []
        for d in OVERRIDE_DIRS:
            found = []
            for root, _, files in os.walk(os.path.join(source_dir, d)):
                found += [os.path.join(root, x) for x in files if x.endswith('.cpp')]
            if not found and guest_sources:
                # a folder that moved would leave its overrides out of the table silently
                print('check_tree: the host override folder %s/ holds no source' % d)
                return 2
            overrides += found
        known = read_known(a.known)
    try:
        table = Table(guest_sources, sorted(overrides))
    except gen_dispatch.Failure as e:
        print('check_tree: the dispatch table cannot be collected: %s' % e)
        return 2
    names = frozenset(table.address_of)
    asked = len(jobs)
    if a.only:
        jobs, asked = partial_jobs(jobs, a.only, table, source_dir)
        if not jobs:
            print('check_tree: --only %s matches no unit and no test source' % a.only)
            return 2

    workdir = tempfile.mkdtemp(prefix='check_tree_')
    try:
        jobs = batch_tests(jobs, workdir)
        plain_headers(jobs, workdir)
        build_pchs(jobs, workdir, max(1, a.jobs))
        pch_time = time.time() - start
        jobs.sort(key=lambda j: -j['size'])
        results = []
        if a.jobs > 1 and len(jobs) > 1:
            ctx = multiprocessing.get_context('fork')
            with ctx.Pool(a.jobs, initializer=_init_pool_worker, initargs=(names, source_dir)) as pool:
                for r in pool.imap_unordered(_pool_job, jobs):
                    results.append(r)
        else:
            _init_worker(names, source_dir)
            results = [run_job(j) for j in jobs]
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    errors = [e for r in results for e in r.get('errors', [])]
    marks = Marks(source_dir)
    files = set()
    for j in jobs:
        for f in j['owned']:
            files.add(os.path.relpath(f, source_dir))
    for r in results:
        for key in ('reg_candidates', 'order', 'nulls', 'allocs', 'loop_wraps', 'floats', 'f32_roundings',
                    'f32_reloads'):
            for item in r.get(key, []):
                files.add(item[0])
        for item in r.get('callee_reg_candidates', []):
            files.add(item[0])
        for key in ('sites', 'returns', 'registrations', 'fakes'):
            for item in r.get(key, []):
                files.add(item[0][0])
    for rel in sorted(files):
        if not rel.startswith('..'):
            marks.scan(rel)
    table.join_bodies([rt for r in results for rt in r.get('routines', [])])
    tree = Tree(results, table, marks, source_dir,
                partial=bool(a.only) or a.sources is not None or a.test_sources is not None or a.no_tests,
                only=bool(a.only))
    tree.programs = programs
    tree.read_units = set(j['file'] for j in jobs if j['want'] == 'guest')
    tree.read_files = set(os.path.relpath(f, source_dir) for j in jobs for f in j.get('sources', [j['file']]))
    findings = tree.run()
    if a.only:
        # the units read for their facts only are reported by their own runs
        findings = [x for x in findings if a.only in os.path.join(source_dir, x.file)]

    if a.write_known:
        write_known(a.known, findings)
    if a.by_folder:
        write_by_folder(a.by_folder, findings)

    remaining = collections.Counter(known)
    new = []
    listed = 0
    for x in findings:
        k = x.key()
        if remaining[k] > 0:
            remaining[k] -= 1
            listed += 1
            if not a.quiet_known:
                print(x.text() + ' [listed]')
        else:
            new.append(x)
            print(x.text())
    for (check, kind), n in sorted(tree.unknown.items()):
        eg = tree.example.get((check, kind))
        if re.search(r'indirect|from outside|register value|untranslated|no translation|no fact', kind):
            why = 'no fact gives it'
        elif 'partial run' in kind:
            why = 'this run did not read it'
        else:
            why = 'the walk does not follow it'
        print('check_tree: %s: not checked (%s): %s (%d places%s)' % (check, why, kind, n,
                                                                       ', e.g. ' + eg if eg else ''))
    if tree.slot_checked:
        print('check_tree: slot facts judged %d indirect calls and %d reads of eax after one' % (
            tree.slot_checked['calls'], tree.slot_checked['eax']))
    stale = [k for k, n in remaining.items() for _ in range(n)]
    if a.only:
        # a partial run reports on the sources it was asked for: a listed finding of another
        # file is its own run's to judge
        stale = [k for k in stale if a.only in os.path.join(source_dir, k.split(' | ')[0])]
    for k in sorted(stale):
        print('check_tree: listed but no longer found (remove it from known_findings.txt): %s' % k)
    for e in errors:
        print('check_tree: error: %s' % e)
    slow = sorted(results, key=lambda r: -r.get('seconds', 0))[:3]
    busy = sum(r.get('seconds', 0) for r in results)
    busy_guest = sum(r.get('seconds', 0) for r in results if r.get('want') == 'guest')
    as_text = sum(1 for r in results if r.get('read_as_text'))
    if as_text:
        print('check_tree: %d units could not use their precompiled header and were read as text' % as_text)
    counts = collections.Counter(x.check for x in findings)
    in_tests = collections.Counter(x.check for x in findings if x.file.startswith('tests/'))
    if a.only:
        print('check_tree: a partial run: %d units and test sources asked for, %d more units read for their facts'
              % (asked, len(jobs) - asked))
    print('check_tree: %d units read in %.0f s with %d processes (%.0f s of work, %.0f s of it in guest/; '
          'precompiled headers %.0f s; slowest: %s)' % (
        len(jobs), time.time() - start, a.jobs, busy, busy_guest, pch_time,
        ', '.join('%s %.1f s' % (os.path.relpath(r['file'], source_dir), r.get('seconds', 0)) for r in slow)))
    print('check_tree: %d findings (%s), %d in tests/; %d listed in known_findings.txt, %d new' % (
        len(findings), ', '.join('%s %d' % (c, counts[c]) for c in CHECKS + (MARK,) if counts[c]),
        sum(in_tests.values()), listed, len(new)))
    if errors:
        return 2
    if a.write_known:
        return 0
    return 1 if new else 0


if __name__ == '__main__':
    sys.exit(main())
