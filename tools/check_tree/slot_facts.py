"""Facts of indirect call targets: what a virtual slot or an import slot takes and gives.

A virtual call or a call through an import slot reaches a routine the check cannot name,
so its convention cannot come from a translation. The facts say it once, beside the slot
constant the units already name, in a comment right above its declaration (or at the end
of its line):

    // tree-check slot kSlotSerialize: archive slot 1, this-call (data, length), ret 8, no result
    // tree-check slot kSlotPosition: archive slot 10, this-call, ret, eax = the position
    constexpr uint32_t kSlotSerialize = 1, kSlotPosition = 10;

    // tree-check slot kImportDelay: kernel import KeDelayExecutionThread, stdcall (mode,
    // alertable, interval), ret 12, eax = the status
    constexpr uint32_t kImportDelay = 0x229400;

After the constant's name: the class (or "kernel") and the slot (`slot <n>`, its place in
the virtual table, or `import <export>`); the convention (`this-call`, `stdcall`, `cdecl`,
`fastcall`) with the arguments' names; `ret` or `ret <bytes>`, what the routine pops besides
its return address; and `no result`, `eax = ...`, `edx:eax = ...` or `result not given` (eax
after it is then not checked). A fact may continue
on the comment lines below it. A call names the slot when its target is `VirtualTarget(x,
K)`, `Read32(v + 4 * K)` (K the slot), `Read32(v + K)` (K the slot's byte offset), `Read32(K)`
(K the slot's address), or one of these reached through a unit helper's parameters or its
one `return`, K being a constant with a fact. The checks then judge the call's stack cleanup
and the reads of eax after it as they judge a direct callee's.
"""
import os
import re

from clang_ast import K, evaluate_int, realpath, strip

FACT_RE = re.compile(r'//\s*tree-check\s+slot\b(.*)$')
CONVENTIONS = ('this-call', 'stdcall', 'cdecl', 'fastcall')
# The kinds of a slot a call site names: an index into a table of slots, a byte offset
# into it, or the slot's own address.
INDEX, OFFSET, ADDRESS = 'index', 'offset', 'address'


class Fact:
    __slots__ = ('name', 'owner', 'slot', 'export', 'convention', 'pops', 'result', 'line', 'text')

    def as_tuple(self):
        return (self.name, self.owner, self.slot, self.export, self.convention, self.pops, self.result)


def split_top(text):
    """`text` split at the commas outside parentheses."""
    out, depth, cur = [], 0, ''
    for c in text:
        if c == '(':
            depth += 1
        elif c == ')':
            depth -= 1
        if c == ',' and depth == 0:
            out.append(cur.strip())
            cur = ''
            continue
        cur += c
    if cur.strip():
        out.append(cur.strip())
    return out


def parse(body):
    """A Fact from the text after `tree-check slot`, or the reason it is not one (a str)."""
    m = re.match(r'\s+([A-Za-z_][A-Za-z0-9_]*)\s*:\s*(.*)$', body)
    if not m:
        return 'a slot fact names no constant before its colon'
    f = Fact()
    f.name = m.group(1)
    f.text = m.group(2).strip()
    parts = split_top(f.text)
    if len(parts) != 4:
        return ('a slot fact of %s is not "<class> slot <n> (or kernel import <export>), <convention> (<arguments>), '
                'ret <bytes>, <result>"' % f.name)
    owner, convention, ret, result = parts
    m = re.match(r'(.+?)\s+slot\s+(\d+)$', owner)
    f.slot, f.export = None, None
    if m:
        f.owner, f.slot = m.group(1), int(m.group(2))
    else:
        m = re.match(r'(.+?)\s+import\s+([A-Za-z_][A-Za-z0-9_]*)$', owner)
        if not m:
            return 'the slot fact of %s names no "slot <n>" nor "import <export>"' % f.name
        f.owner, f.export = m.group(1), m.group(2)
    m = re.match(r'(%s)(?:\s*\(.*\))?$' % '|'.join(CONVENTIONS), convention)
    if not m:
        return 'the slot fact of %s names no convention of %s' % (f.name, ', '.join(CONVENTIONS))
    f.convention = m.group(1)
    m = re.match(r'ret(?:\s+(\d+))?$', ret)
    if not m:
        return 'the slot fact of %s gives no "ret" or "ret <bytes>"' % f.name
    f.pops = int(m.group(1) or 0)
    if f.pops % 4 or f.convention == 'cdecl' and f.pops:
        return 'the slot fact of %s pops %d bytes, which a %s routine does not' % (f.name, f.pops, f.convention)
    if result == 'no result':
        f.result = ()
    elif re.match(r'eax\s*=\s*\S', result):
        f.result = ('eax',)
    elif re.match(r'edx:eax\s*=\s*\S', result):
        f.result = ('eax', 'edx')
    elif result == 'result not given':
        f.result = None  # its description gives the pops but not what eax holds after it
    else:
        return 'the slot fact of %s gives no result ("no result", "eax = ...", "edx:eax = ...", "result not ' \
            'given")' % f.name
    return f


def scan_lines(lines):
    """(facts, faults) of one file's lines: facts {(declaration line, name): Fact}, the
    declaration line being where `name =` stands in the statement the comment belongs to;
    faults [(line, what)]."""
    facts, faults = {}, []
    i = 0
    while i < len(lines):
        m = FACT_RE.search(lines[i])
        if not m:
            i += 1
            continue
        line = i + 1
        body = m.group(1)
        trailing = not lines[i].strip().startswith('//')
        j = i + 1
        # a fact continues on the comment lines below it that are no fact or mark of their own
        while not trailing and j < len(lines) and lines[j].strip().startswith('//') and \
                'tree-check' not in lines[j]:
            body += ' ' + lines[j].strip()[2:].strip()
            j += 1
        got = parse(body)
        if isinstance(got, str):
            faults.append((line, got))
            i = j
            continue
        got.line = line
        # the statement below the comment block (or the one the comment ends)
        k = i if trailing else j
        while not trailing and k < len(lines) and lines[k].strip().startswith('//'):
            k += 1
        decl = None
        name_re = re.compile(r'\b%s\s*(=|\{)' % re.escape(got.name))
        while k < len(lines):
            code = lines[k].split('//')[0]
            if name_re.search(code):
                decl = k + 1
                break
            if ';' in code:
                break
            k += 1
        if decl is None:
            faults.append((line, 'a slot fact of %s stands above no declaration of %s' % (got.name, got.name)))
        else:
            facts[(decl, got.name)] = got
        i = j if not trailing else i + 1
    return facts, faults


_FILES = {}


def facts_in(path):
    """The facts of a file, by (declaration line, name)."""
    got = _FILES.get(path)
    if got is None:
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                lines = f.read().split('\n')
        except OSError:
            lines = []
        got = _FILES[path] = scan_lines(lines)[0]
    return got


def fact_of(cursor):
    """The Fact of a constant's declaration, or None."""
    loc = cursor.location
    if loc.file is None:
        return None
    return facts_in(realpath(loc.file.name)).get((loc.line, cursor.spelling))


# ---------------------------------------------------------------------------------------
# The slot a call's target names.
def _bound(n, env):
    """(node, env) of a parameter's argument, or None."""
    r = n.ref
    b = env.get(r.get_usr() or r.spelling) if env else None
    return (b[0], b[1]) if b is not None else None


def _constant(u, n, env, depth=0):
    """The declaration cursor of the named constant `n` stands for, or None."""
    s = strip(n)
    if s is None or depth > 12:
        return None
    if s.k == K.DECL_REF_EXPR and s.ref is not None:
        r = s.ref
        if r.kind == K.PARM_DECL:
            b = _bound(s, env)
            return _constant(u, b[0], b[1], depth + 1) if b is not None else None
        if r.kind == K.VAR_DECL and r.type.is_const_qualified() and evaluate_int(r) is not None or \
                r.kind == K.VAR_DECL and evaluate_int(s.c) is not None:
            return r
    return None


def _scaled(u, n, env):
    """The constant K of `4 * K` or `K * 4`, None where it is no such product, or False where
    it is a product with a computed factor (a slot computed in the routine)."""
    s = strip(n)
    if s is None or s.k != K.BINARY_OPERATOR or len(s.ch) != 2 or s.op != '*':
        return None
    for a, b in ((s.ch[0], s.ch[1]), (s.ch[1], s.ch[0])):
        if evaluate_int(strip(a).c) == 4:
            c = _constant(u, b, env)
            return c if c is not None else False
    return False


def _in_address(u, n, env):
    """(constant, kind) of the slot named in the address of a `Read32`, or None."""
    s = strip(n)
    if s is None:
        return None
    c = _constant(u, s, env)
    if c is not None:
        return c, ADDRESS
    if s.k == K.BINARY_OPERATOR and len(s.ch) == 2 and s.op == '+':
        sides = []
        for x in s.ch:
            sc = _scaled(u, x, env)
            if sc is False:
                return None  # an index computed in the routine
            if sc is not None:
                sides.append(('scaled', sc))
                continue
            c = _constant(u, x, env)
            sides.append(('named', c) if c is not None else ('other', None))
        kinds = [k for k, _ in sides]
        if kinds.count('scaled') == 1:
            return next(c for k, c in sides if k == 'scaled'), INDEX
        if sorted(kinds) == ['named', 'other']:
            return next(c for k, c in sides if k == 'named'), OFFSET
    return None


def slot_named(u, n, env=None, depth=0):
    """(constant cursor, kind) of the slot an indirect target expression names, or None."""
    s = strip(n)
    if s is None or depth > 12:
        return None
    if s.k == K.DECL_REF_EXPR and s.ref is not None and s.ref.kind == K.PARM_DECL:
        b = _bound(s, env)
        return slot_named(u, b[0], b[1], depth + 1) if b is not None else None
    if s.k != K.CALL_EXPR:
        return None
    name = u.call_name(s)
    args = s.args()
    if name == 'VirtualTarget' and len(args) == 2:
        c = _constant(u, args[1], env)
        return (c, INDEX) if c is not None else None
    if name == 'Read32' and len(args) == 1:
        return _in_address(u, args[0], env)
    # a unit helper whose one `return` gives the target (`KernelSlot(kSlotFree)`)
    d, r = u.call_decl(s)
    if d is None or d.kit or d.guest:
        return None
    f = u.definition(r)
    if f is None or f.body is None or len(f.body.ch) != 1 or f.body.ch[0].k != K.RETURN_STMT or not f.body.ch[0].ch:
        return None
    inner = {p: (a, env, {}) for p, a in zip(f.params, args[len(args) - len(f.params):])}
    return slot_named(u, f.body.ch[0].ch[0], inner, depth + 1)


def desc_of(u, n, env, text):
    """The callee description of an indirect target: ('slot', ...) with its fact, or
    ('indirect', text, named) where `named` is the slot constant that has no fact ('' when
    the target names none)."""
    got = slot_named(u, n, env)
    if got is None:
        return ('indirect', text, '')
    c, kind = got
    fact = fact_of(c)
    if fact is None:
        return ('indirect', text, c.spelling)
    value = evaluate_int(c)
    return ('slot', c.spelling, kind, value if value is not None else -1) + fact.as_tuple()[1:]


# ---------------------------------------------------------------------------------------
# The tree-wide part: a call site's description judged by its fact.
NO_CONSTANT = 'names no slot constant (a literal or computed slot, a function pointer)'
NO_FACT = 'whose slot constant no fact describes'


def shown(desc):
    """A slot call's callee as a finding names it: `archive slot 1 (kSlotSerialize)`."""
    _, name, kind, value, owner, slot, export, convention, pops, result = desc
    return '%s %s (%s)' % (owner, 'slot %d' % slot if slot is not None else 'import %s' % export, name)


def misnamed(desc):
    """Why a slot constant cannot be the fact's slot where the call uses it, or None: a
    slot index used as a byte offset or the other way round."""
    _, name, kind, value, owner, slot, export, convention, pops, result = desc
    if slot is None or value < 0:
        return None
    if kind == INDEX and value != slot:
        return '%s (%d) is used as a slot index, but its fact gives %s slot %d' % (name, value, owner, slot)
    if kind == OFFSET and value != 4 * slot:
        return '%s (%d) is used as a byte offset into the virtual table, but its fact gives %s slot %d (offset %d)' \
            % (name, value, owner, slot, 4 * slot)
    if kind == ADDRESS:
        return '%s (%#x) is read as the address of a routine, but its fact gives %s slot %d of a virtual table' % (
            name, value, owner, slot)
    return None


def site(tree, desc):
    """(callee text, facts as a translated routine's) of an indirect call site, or (None,
    None) where no fact gives its convention (counted once per kind)."""
    if desc[0] != 'slot':
        why = NO_FACT if len(desc) > 2 and desc[2] else NO_CONSTANT
        tree.unknown[('calling-convention', 'a call of an indirect target that %s' % why
                      if why == NO_CONSTANT else 'a call of an indirect target %s' % why)] += 1
        return None, None
    pops = desc[8]
    tree.slot_checked['calls'] += 1
    return shown(desc), {'rets': [pops], 'rets_unknown': False, 'tail': False}


def register_after(tree, reg, desc):
    """The callee text of a read of `reg` after an indirect call that is a finding, or None
    where the read passes or is not checked (counted once per kind)."""
    if reg != 'eax':
        if desc[0] == 'slot' and reg in (desc[9] or ()):
            return None
        return shown(desc) if desc[0] == 'slot' else desc[1]
    if desc[0] != 'slot':
        why = NO_FACT if len(desc) > 2 and desc[2] else NO_CONSTANT
        tree.unknown[('registers-after-call', 'eax after an indirect call that %s' % why
                      if why == NO_CONSTANT else 'eax after an indirect call %s' % why)] += 1
        return None
    if desc[9] is None:
        tree.unknown[('registers-after-call', 'eax after an indirect call whose slot fact gives no result')] += 1
        return None
    tree.slot_checked['eax'] += 1
    if 'eax' in desc[9]:
        return None
    return shown(desc)


# ---------------------------------------------------------------------------------------
# A helper's indirect call whose slot is one of its parameters (`VirtualTarget(x, slot)`):
# what its caller's argument names, where the register flow passes what the helper left.
def _mentions_parameter(n):
    return any(x.k == K.DECL_REF_EXPR and x.ref is not None and x.ref.kind == K.PARM_DECL for x in n.walk())


def flow_desc(u, target, line):
    """The register flow's description of a call's callee, as callee_desc gives it; a target
    in which a parameter may name the slot is kept by its place for the callers."""
    desc = u.callee_desc(target)
    s = strip(target)
    if desc[0] == 'indirect' and not desc[2] and s is not None and _mentions_parameter(s):
        if not hasattr(u, 'slot_targets'):
            u.slot_targets = {}
        u.slot_targets[(s.fn.rel, line)] = s
    return desc


def rebound(u, item, f, call):
    """A call item (file, line, desc, via) of helper `f`'s body, with the slot its caller's
    arguments at `call` name."""
    rel, line, desc, via = item
    s = getattr(u, 'slot_targets', {}).get((rel, line))
    if call is None or s is None or desc[0] != 'indirect':
        return item
    env = {p: (a, {}, {}) for p, a in zip(f.params, call.args()[len(call.args()) - len(f.params):])}
    got = desc_of(u, s, env, desc[1])
    return (rel, line, got, via) if got[0] == 'slot' or got[2] else item
