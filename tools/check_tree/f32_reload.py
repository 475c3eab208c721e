"""f32-store-reloaded: a float the routine stored as f32 and then reads back from memory.

The guest rounds to f32 where it stores a float; its x87 stack still holds the value
unrounded, and the guest goes on with that copy unless it loads the word again. A
translation that writes a value to an f32 word and then reads the word back computes on
the rounded copy, and the last bits decide truncations and compares. Two forms:

- stored word: a read of an f32 word that the routine stored earlier on the path, with
  no guest call between (after a call the guest reloads what it needs), no store to that
  word and no write the walk cannot place; one finding per read;
- frame slot: a store into a slot of the routine's own frame (ebp and a constant while ebp
  is the frame pointer, esp and a constant while the walk counts esp) that a later read of
  the routine takes back, calls between or not: where the routine's description gives no
  f32 local for the value, the tree keeps it in double; one finding per store, at the store.

A read is `ReadF32`, `FldF32` or a helper of the unit whose one statement returns such a
read (`F(a)`); a store is `WriteF32`, `FstF32`, `FstpF32` or a store in a helper of the
unit, its address bound to the caller's arguments (`StoreF(a, x)`, `Store3(v, ...)`). One
word is known by the address it reads, written one way (null_after_assert's `linear`: const
locals by their initialiser, single-return helpers by their value, a sum by its terms), with
esp counted from the function's start and a host struct's member (`n.locals`) a word of its
own while its variable takes no new value. A store of a value the guest holds exactly as an
f32 (a literal, a read of an f32 word) starts nothing: it ends what was stored there. A
`for` over a constant count is walked a round at a time, so that each round's word has its
name.

A read whose value only goes on to an f32 store as it is (a copy, `WriteF32(b,
ReadF32(a))`, `F32Word`, a setter's value) passes. Any other use is a finding: arithmetic,
a compare, a conversion to an integer, `FpuPush`, `FldF32` (a load onto the x87 stack), a
call it is passed to. A slot the routine passes to a callee as a pushed argument is the
callee's, not a local. What the walk cannot place (a write through a computed address, a
helper of another unit, a guest call given an address in the frame, an esp it cannot
count, a word stored at a loop's index) ends what it knows there; a later read of such a
word is counted as not checked.

A read the routine's description gives as a reload is marked on its line or in the comment
lines above its statement (a frame slot's store there or at one of its reads), with the
description's words: `// tree-check f32-store-reloaded: stored as f32 and this stored float
is used below`. A reason that is no such words ("an f32 local", "chosen") is a `mark`
finding, and the site stays reported.
"""
import re

from clang_ast import K, body_text, ci, evaluate_int, node_text, strip, type_kind
from null_after_assert import NullFlow, render
from statement_walk import LabelJoins, StatementWalk

CHECK = 'f32-store-reloaded'
TK = ci.TypeKind
ESP0 = 'esp0'   # esp at the function's start: the frame's esp-relative slots are esp0 + k
GUEST_CALLS = {'Call', 'CallCdecl', 'CallStdcall', 'CallThiscall', 'TailCall', 'Invoke', 'CallGuestIndirect',
               'CallGuestIndirectSlow', 'CallFtol'}
NORETURN = {'FailJumpTable', 'FailUnreachable', 'FailGuestState', 'FailMissingTranslation', 'FailUntranslatedEntry',
            'ThrowGuestResume', 'RaiseGuestIntegerDivideException', 'abort', 'exit', '_exit', 'terminate',
            'Unreachable', 'GuardUnwindInSharedTail'}
# The kit's stores: name -> (index of the address, width in bytes, or the index of a count
# argument as ('words' | 'bytes', index)).
WRITES = {'Write8': (0, 1), 'Write16': (0, 2), 'Write32': (0, 4), 'Write64': (0, 8), 'WriteF32': (0, 4),
          'WriteF64': (0, 8), 'WriteGuest': (0, 8), 'StoreX87Extended': (0, 10), 'FstF32': (1, 4),
          'FstpF32': (1, 4), 'FstF64': (1, 8), 'FstpF64': (1, 8), 'Fstp80': (1, 10), 'FistI16': (1, 2),
          'FistI32': (1, 4), 'FistpI16': (1, 2), 'FistpI32': (1, 4), 'FistpI64': (1, 8),
          'CopyWords': (0, ('words', 2)), 'CopyBytes': (0, ('bytes', 2)), 'FillBytes': (0, ('bytes', 2)),
          'WindowWrite': (0, ('bytes', 2))}
F32_STORES = {'WriteF32': 1, 'FstF32': None, 'FstpF32': None}   # -> the index of the value (None: st0)
# Runtime helpers that store where the walk cannot say (through edi, a count in ecx).
UNPLACED_WRITES = {'GuestRepMovs', 'GuestRepStos', 'GuestRepMovsLong', 'GuestRepStosLong', 'EmulateCpuid'}
KEPT_REGS = ('ebx', 'esi', 'edi', 'ebp')
REGISTERS = ('eax', 'ecx', 'edx', 'ebx', 'esp', 'ebp', 'esi', 'edi')
SCRATCH_REGS = ('eax', 'ecx', 'edx')
INTS = {TK.INT, TK.UINT, TK.LONG, TK.ULONG, TK.LONGLONG, TK.ULONGLONG, TK.SHORT, TK.USHORT, TK.CHAR_S,
        TK.CHAR_U, TK.SCHAR, TK.UCHAR}
CASTS = {K.CSTYLE_CAST_EXPR, K.CXX_STATIC_CAST_EXPR, K.CXX_FUNCTIONAL_CAST_EXPR}
ARITHMETIC = {'+', '-', '*', '/'}
COMPARE = {'<', '>', '<=', '>=', '==', '!='}
BRANCHES = {K.IF_STMT, K.WHILE_STMT, K.DO_STMT, K.FOR_STMT, K.SWITCH_STMT, K.CONDITIONAL_OPERATOR}
# A slot whose address the routine gives a guest callee may be written there: a window of
# this many bytes from the address given (a vector, a matrix row block) is the callee's.
ESCAPE_WINDOW = 64
# `ctx->esp -= k` of at most this many bytes right before a call reserves argument words.
ARGUMENT_RESERVE = 8
RETURNED = 'returned'
# A counted loop of at most this many rounds is walked a round at a time, while the rounds of
# the loops it is inside, multiplied, stay within UNROLL_PRODUCT.
UNROLL, UNROLL_PRODUCT = 16, 64
INDEXED = 'indexed:'  # the ghosts of words stored at an index, by their base
NESTING = 4
STORE_TOKENS = (b'WriteF32', b'FstF32', b'FstpF32')
READ_TOKENS = (b'ReadF32', b'FldF32')
# Reasons that are no words of a description: the tree's convention gives no f32 local of
# the translator's choosing.
GENERIC_REASON = re.compile(r'\bchos(?:en|e)\b|\bchoice\b|\bimplementer\b|\bleft open\b|^\s*(?:an?|the)\s+'
                            r'(?:f32|float|single(?:[- ]precision)?)\s+(?:local|slot|word|temporary|value)s?'
                            r'(?:\s+(?:here|of the frame|in the frame))?\s*[.;]?\s*$', re.I)


class Entry:
    """A word the path stored as f32: where, and how its address is built."""
    __slots__ = ('line', 'frame', 'off', 'terms', 'deps', 'nested', 'node')

    def __init__(self, line, frame, off, terms, deps, nested, node):
        self.line, self.frame, self.off, self.terms, self.deps, self.nested = line, frame, off, terms, deps, nested
        self.node = node  # the store, or the call of the helper that stores

    def __eq__(self, o):
        return isinstance(o, Entry) and self.line == o.line and self.frame == o.frame

    def __hash__(self):
        return hash((self.line, self.frame))


class State:
    """What one path knows: `entries` the f32 words stored and not ended, by address;
    `ghosts` the words whose store something the walk cannot place may have ended (address
    -> why); `esp` esp's offset from the function's start (None: not counted); `args` the
    words pushed since the previous guest call, `reserved` those a small `ctx->esp -= k`
    made (an argument's room, or a local's); `called` a guest call on the path;
    `ebp_frame` ebp is the frame pointer (on some path: a stray decode's `inc ebp` leaves
    the routine's own frame where its other paths meet); `escaped` frame addresses given out (kept where
    the next guest call takes them, in a scratch register or a pushed word, or for good: in
    a kept register, a local, memory)."""
    __slots__ = ('entries', 'ghosts', 'esp', 'args', 'reserved', 'called', 'ebp_frame', 'escaped')

    def __init__(self, entries=None, ghosts=None, esp=0, args=0, reserved=0, called=False, ebp_frame=True,
                 escaped=frozenset()):
        self.entries = entries if entries is not None else {}
        self.ghosts = ghosts if ghosts is not None else {}
        self.esp, self.args, self.reserved, self.called = esp, args, reserved, called
        self.ebp_frame, self.escaped = ebp_frame, escaped

    def copy(self):
        return State(dict(self.entries), dict(self.ghosts), self.esp, self.args, self.reserved, self.called,
                     self.ebp_frame, self.escaped)

    def __eq__(self, o):
        return isinstance(o, State) and self.entries == o.entries and self.ghosts == o.ghosts and \
            self.esp == o.esp and self.args == o.args and self.reserved == o.reserved and \
            self.called == o.called and self.ebp_frame == o.ebp_frame and self.escaped == o.escaped


def join(a, b):
    if a is None:
        return b
    if b is None or a is b:
        return a
    entries = dict(b.entries)
    for k, e in a.entries.items():
        if k not in entries or e.line < entries[k].line:
            entries[k] = e
    ghosts = dict(b.ghosts)
    ghosts.update(a.ghosts)
    return State(entries, ghosts, a.esp if a.esp == b.esp else None, max(a.args, b.args),
                 max(a.reserved, b.reserved), a.called or b.called, a.ebp_frame or b.ebp_frame,
                 a.escaped | b.escaped)


def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v


def shown(off, terms):
    """A word's address as a reader writes it: `ebp - 0xc`, `esp at entry - 0x14`, `esi + 0x8`."""
    parts = []
    for sign, t in terms:
        t = 'esp at entry' if t == ESP0 else \
            re.sub(r'v:[^\s()+,|]*@([A-Za-z_][A-Za-z_0-9]*)', r'\1', t).replace('|', '.')
        parts.append(('- ' if sign < 0 else '+ ' if parts else '') + t)
    off = signed(off & 0xFFFFFFFF)
    if off or not parts:
        parts.append(('- 0x%x' % -off) if off < 0 else ('+ 0x%x' % off) if parts else '0x%x' % off)
    return ' '.join(parts)


def top_level_terms(key):
    """The terms of a rendered address (`render`), split where no parenthesis is open."""
    out, depth, start, i = [], 0, 0, 0
    while i < len(key):
        c = key[i]
        if c == '(':
            depth += 1
        elif c == ')':
            depth -= 1
        elif depth == 0 and key.startswith(' + ', i):
            out.append(key[start:i])
            start = i + 3
            i += 3
            continue
        i += 1
    out.append(key[start:])
    return out


def short(n, limit=60):
    t = node_text(n)
    return t if len(t) <= limit else t[:limit - 3] + '...'


class Namer(NullFlow):
    """null_after_assert's word identity (`linear`), with esp counted: a register read of esp
    is esp0 plus the offset the walk has counted, so that a slot keeps its name across pushes."""

    def __init__(self, unit, f):
        NullFlow.__init__(self, unit, f)
        self.esp = 0

    def linear(self, n, env, regs, depth):
        s = strip(n)
        if s is not None and s.k == K.MEMBER_REF_EXPR and self.u.register_of(s) == 'esp':
            if self.esp is None:
                regs.add('esp')
                return 0, ((1, 'esp'),)
            regs.add(ESP0)
            return self.esp & 0xFFFFFFFF, ((1, ESP0),)
        if s is not None and s.k == K.MEMBER_REF_EXPR and s.ch and s.ref is not None and \
                self.u.register_of(s) is None:
            # a member of a host struct (`n.locals`, `d->frame`): a word of its own while the
            # struct's variable takes no new value
            base = strip(s.ch[0])
            if base is None or base.k != K.DECL_REF_EXPR or base.ref is None or \
                    base.ref.kind not in (K.VAR_DECL, K.PARM_DECL) or 'GuestContext' in base.ref.type.spelling:
                return None
            usr = base.ref.get_usr() or base.ref.spelling
            if usr in env:
                got = env[usr]
                if got is None or got[0] != 0 or len(got[1]) != 1 or not got[1][0][1].startswith('v:') or \
                        '|' in got[1][0][1]:
                    return None
                usr = got[1][0][1][2:]
            return 0, ((1, 'v:%s|%s' % (usr, s.ref.spelling)),)
        return NullFlow.linear(self, n, env, regs, depth)


class Flow(LabelJoins, StatementWalk):
    """One function body, walked along its paths."""
    loop_rounds = 4
    skip_dead = True
    join = staticmethod(join)

    def __init__(self, checker, f):
        StatementWalk.__init__(self)
        self.c = checker
        self.u = checker.u
        self.f = f
        self.namer = Namer(self.u, f)
        self.env = {}          # const locals that hold a frame address: their address at the declaration
        self.inits = {}        # a local's usr -> its initialiser (for the exact-value test)
        self.labels = {}
        self.changed = False
        self.found = {}
        self._body = None
        self._own_vars = None
        self.reassigned = None
        self.frame_reads = {}  # (the store's line, its slot) -> {(read line, use, read node)}
        self.range_bodies = {}  # id(the body of a range-for) -> its variable
        self.reads = {}         # (line, the read) -> its finding
        self.unrolled_rounds = 1  # the rounds of the counted loops the walk is inside, multiplied

    # ---- the body's parents, made when a finding needs them ----
    def body(self):
        if self._body is None:
            self._body = self.c.body(self.f)
        return self._body

    # ---- words ----
    def linear(self, n, st, env=None):
        """`linear` of an expression as the path names it (esp counted, the frame's const
        locals, a helper's parameters bound): ((offset, terms) or None, registers)."""
        self.namer.esp = st.esp
        regs = set()
        e = dict(self.env)
        if env:
            e.update(env)
        return self.namer.linear(n, e, regs, 0), regs

    def lin(self, n, st, env=None):
        """(offset, terms, registers) of an address expression, with esp as the path counts it."""
        got, regs = self.linear(n, st, env)
        if got is None:
            return None
        return signed(got[0]), got[1], frozenset(regs)

    def key(self, lin):
        return render(((lin[0]) & 0xFFFFFFFF, lin[1]))

    @staticmethod
    def is_frame(lin, st):
        """A slot of the frame: ebp (while it is the frame pointer) or esp and a constant. An
        element of an array in the frame, at an index, is a record's word like any other."""
        terms = lin[1]
        return terms in (((1, ESP0),), ((1, 'esp'),)) or st.ebp_frame and terms == ((1, 'ebp'),)

    def read_key(self, n, st, env=None):
        """The address key of the f32 word a call reads, or None."""
        d, r = self.u.call_decl(n)
        name = d.name if d is not None else self.u.call_name(n)
        args = n.args()
        if d is not None and d.kit:
            if name == 'ReadF32' and args:
                got = self.lin(args[0], st, env)
                return (self.key(got), got) if got is not None else (None, None)
            if name == 'FldF32' and len(args) > 1:
                got = self.lin(args[1], st, env)
                return (self.key(got), got) if got is not None else (None, None)
            return None
        if d is None or d.guest or not d.file.startswith(self.u.source_dir + '/'):
            return None
        f = self.u.definition(r)
        if f is None or f.body is None or len(f.body.ch) != 1 or f.body.ch[0].k != K.RETURN_STMT or \
                not f.body.ch[0].ch:
            return None
        if type_kind(n) not in (TK.FLOAT, TK.DOUBLE):
            return None
        got, _ = self.linear(n, st, env)
        if got is None:
            # a helper that returns a read whose address the walk cannot write one way
            inner = strip(f.body.ch[0].ch[0])
            if inner is not None and inner.k == K.CALL_EXPR and self.u.call_name(inner) == 'ReadF32':
                return None, None
            return None
        if got[0] != 0 or len(got[1]) != 1 or got[1][0][0] != 1:
            return None
        atom = got[1][0][1]
        if not (atom.startswith('ReadF32(') and atom.endswith(')')):
            return None
        return atom[len('ReadF32('):-1], None

    # ---- what a state learns ----
    def kill_deps(self, st, atom):
        """`atom` takes a new value: the words whose address is built from it are others now.
        A word stored at an index (a loop's variable) is remembered by its base, so that a read
        at another index of the same base is counted as not checked."""
        if not any(atom in e.deps for e in st.entries.values()):
            return st
        st = st.copy()
        for k in [k for k, e in st.entries.items() if atom in e.deps]:
            e = st.entries.pop(k)
            if atom.startswith('v:'):
                rest = [t for sign, t in e.terms if atom not in t]
                if rest and len(rest) < len(e.terms):
                    st.ghosts['%s%s\0%d\0%s' % (INDEXED, ' + '.join(sorted(rest)), e.off, atom)] = \
                        'a word stored at an index (a loop\'s) and read at another'
        return st

    def known(self, st, key):
        """Whether a read of `key` meets a stored word or one the walk lost (see `read`)."""
        return key in st.entries or key in st.ghosts or self.indexed_ghost(st, key) is not None

    @staticmethod
    def indexed_ghost(st, key):
        """The ghost of words stored at an index that a read of `key` may meet: the same base,
        from the first word stored up to 64 bytes on (the read at an index of its own: any)."""
        if not any(k.startswith(INDEXED) for k in st.ghosts):
            return None
        parts = top_level_terms(key)
        off = signed(next((int(p[1:], 16) for p in parts if re.match(r'^#[0-9a-f]+$', p)), 0))
        parts = [p for p in parts if not re.match(r'^#[0-9a-f]+$', p)]
        bases = [(' + '.join(sorted(parts)), None)]
        bases += [(' + '.join(sorted(parts[:i] + parts[i + 1:])), p) for i, p in enumerate(parts) if 'v:' in p]
        for k in st.ghosts:
            if not k.startswith(INDEXED):
                continue
            base, at, var = k[len(INDEXED):].split('\0')
            for b, index in bases:
                if b != base:
                    continue
                if index is None and int(at) <= off < int(at) + ESCAPE_WINDOW:
                    return k
                if index is not None and var not in index:
                    return k  # another index over the same base (the same loop's next is another word)
        return None

    def ghost(self, st, keys, why):
        if not keys:
            return st
        st = st.copy()
        for k in keys:
            st.entries.pop(k, None)
            st.ghosts[k] = why
        return st

    def write(self, st, lin, width, why_unplaced='a write through an address the walk cannot write one way'):
        """A store of `width` bytes at `lin` (None: an address the walk cannot place): the
        words it may cover are known no more."""
        if not st.entries:
            return st
        if lin is None:
            return self.ghost(st, list(st.entries), why_unplaced)
        off, terms = lin[0], lin[1]
        gone, maybe = [], []
        wkey = render((off & 0xFFFFFFFF, terms)) if terms else None
        ts = set(terms)
        for k, e in st.entries.items():
            if e.terms == terms:
                if width is None or (e.off < off + width and off < e.off + 4):
                    gone.append(k)
                continue
            es = set(e.terms)
            if es and ts and (es < ts or ts < es):
                maybe.append(k)   # the same base and an index: it may be this word
            elif e.nested and wkey is not None and ('(%s)' % wkey) in k:
                gone.append(k)    # the word the address is read from
        if gone:
            st = st.copy()
            for k in gone:
                del st.entries[k]
                st.ghosts.pop(k, None)
        return self.ghost(st, maybe, 'a write through an address computed from the same base')

    def store(self, st, lin, node, exact):
        """An f32 store at `lin`: it ends what was stored there, and starts a word unless its
        value is one the guest holds exactly as an f32 (or its address is built from a helper's
        own locals, which no read of the routine names)."""
        st = self.write(st, lin, 4)
        if lin is None or exact or not self.var_deps(lin) <= self.own_vars():
            return st
        off, terms, regs = lin
        deps = set(r for r in regs if r != ESP0)
        nested = any('Read' in t for _, t in terms)
        frame = self.is_frame(lin, st)
        if (1, 'esp') in terms or nested and any('esp' in t for _, t in terms if t != ESP0):
            deps.add('esp')  # a slot named by an esp the walk does not count: another one when esp moves
        st = st.copy()
        k = self.key(lin)
        st.entries[k] = Entry(node.line, frame, off, terms, frozenset(deps) | self.var_deps(lin), nested, node)
        st.ghosts.pop(k, None)
        return st

    def own_vars(self):
        if self._own_vars is None:
            self._own_vars = frozenset(['v:' + p for p in self.f.params] +
                                       ['v:' + (x.c.get_usr() or x.spelling) for x in self.f.body.walk()
                                        if x.k == K.VAR_DECL])
        return self._own_vars

    @staticmethod
    def var_deps(lin):
        out = set()
        for _, t in lin[1]:
            for m in re.finditer(r'v:([^\s()+,|]+)', t):
                out.add('v:' + m.group(1))
        return frozenset(out)

    def moved_esp(self, st, delta):
        st = self.kill_deps(st, 'esp')
        st = st.copy()
        if st.esp is None or delta is None:
            if st.esp is not None:
                st = self.ghost(st, [k for k, e in st.entries.items() if (1, ESP0) in e.terms],
                                'a slot after esp moved by an amount the walk does not count')
                st = st.copy()
            st.esp = None
            return st
        st.esp += delta
        return st

    def escape(self, st, n, env=None, kept=False):
        """A value given out (a register, a pushed word, an argument, a stored word): when it is
        a frame address, a later guest call may write there."""
        got = self.lin(n, st, env)
        if got is None:
            return st
        # an address in the frame, also one at an index from a constant place there
        base = next((t for t in ((1, ESP0), (1, 'esp'), (1, 'ebp')) if t in got[1] and
                     (t[1] != 'ebp' or st.ebp_frame)), None)
        if base is None:
            return st
        st = st.copy()
        st.escaped = st.escaped | {(got[0], (base,), kept)}
        return st

    def guest_call(self, st, n=None, plain=False):
        """A guest call: a stored word is the guest's to reload after it; the frame's slots
        stay, but for the pushed arguments (the callee's) and those a given address reaches."""
        st = st.copy()
        for k in [k for k, e in st.entries.items() if not e.frame]:
            del st.entries[k]
        for k in [k for k in st.ghosts if k not in st.entries and not self.ghost_is_frame(k)]:
            del st.ghosts[k]
        words = st.args + st.reserved
        if st.esp is not None and words:
            lo, hi = st.esp, st.esp + 4 * words
            for k in [k for k, e in st.entries.items() if e.terms == ((1, ESP0),) and lo <= e.off < hi]:
                del st.entries[k]
        reach = []
        for off, terms, _ in st.escaped:
            reach += [k for k, e in st.entries.items() if e.terms == terms and off <= e.off < off + ESCAPE_WINDOW]
        st = self.ghost(st, reach, 'a frame slot after a guest call given an address in the frame')
        if any(not kept for _, _, kept in st.escaped):
            st = st.copy()
            st.escaped = frozenset(x for x in st.escaped if x[2])
        for r in SCRATCH_REGS:
            st = self.kill_deps(st, r)
        if plain and st.esp is not None and words and not self.cleaned_after(n):
            if st.reserved:
                # the room may be the callee's arguments or the routine's locals: how far
                # esp moves back is not known
                st = self.moved_esp(st, None)
            else:
                st = st.copy()
                st.esp += 4 * st.args  # the callee pops the words pushed for it
        st = st.copy()
        st.args = st.reserved = 0
        st.called = True
        return st

    @staticmethod
    def ghost_is_frame(k):
        return ESP0 in k or 'ebp' in k

    def cleaned_after(self, n):
        """Whether the caller removes the words after a plain call (`ctx->esp += 4k` in the
        statements that follow it in its block, before the next guest call)."""
        if n is None:
            return False
        b = self.body()
        x = n
        p = b.parent.get(id(x))
        while p is not None and p.k != K.COMPOUND_STMT:
            x, p = p, b.parent.get(id(p))
        if p is None:
            return False
        i = next((j for j, c in enumerate(p.ch) if c is x), None)
        if i is None:
            return False
        for s in p.ch[i + 1:i + 9]:
            for y in s.walk():
                if y.k == K.COMPOUND_ASSIGNMENT_OPERATOR and len(y.ch) == 2 and \
                        self.u.register_of(y.ch[0]) == 'esp' and y.op == '+=':
                    return True
                if y.k == K.CALL_EXPR and self.is_guest_call(y):
                    return False
        return False

    def is_guest_call(self, n):
        d, r = self.u.call_decl(n)
        if d is not None and d.kit and d.name in GUEST_CALLS:
            return True
        return (d is not None and d.guest) or self.u.pointer_call(n)

    # ---- reads ----
    def read(self, st, key, n, use, via=None):
        if key is None:
            return
        e = st.entries.get(key)
        if e is None:
            why = st.ghosts.get(key)
            if why is None:
                k = self.indexed_ghost(st, key)
                why = st.ghosts[k] if k is not None else None
            if why is not None:
                self.c.note(why, (self.u.rel(self.f.file), n.line))
            return
        if use is None:
            return
        line = n.line
        text = short(n)
        where = (' in %s' % via) if via else ''
        if e.frame:
            self.frame_reads.setdefault((e.line, key), (e, {}))[1].setdefault(
                (line, use), (text + where, self.statement_line(n)))
            return
        what = '%s reads back%s an f32 word that the routine stored with no guest call between, and is %s' % (
            text, where, use)
        detail = 'stored as f32 at line %d: %s' % (e.line, shown(e.off, e.terms))
        # one finding per read: a helper that reads several stored words, the first of them
        self.reads.setdefault((line, text + where), (what, detail, (line, self.statement_line(n))))

    def frame_findings(self):
        """One finding per store of frame slots that the routine reads back: at the store, with
        the first read that is no copy."""
        by_store = {}
        for (line, key), (e, reads) in self.frame_reads.items():
            by_store.setdefault(line, []).append((key, e, reads))
        for line, slots in sorted(by_store.items()):
            slots.sort(key=lambda x: (x[1].off, x[0]))
            reads = sorted((r, use, text, stmt) for _, _, rs in slots for (r, use), (text, stmt) in rs.items())
            first = reads[0]
            e = slots[0][1]
            what = '%s keeps %s of the frame as an f32 local, and the routine reads %s back: %s is %s' % (
                short(e.node), 'a slot' if len(slots) == 1 else '%d slots' % len(slots),
                'it' if len(slots) == 1 else 'them', first[2], first[1])
            detail = '%s; read back at line%s %s' % (', '.join(shown(x[1].off, x[1].terms) for x in slots),
                                                      's' if len(set(r[0] for r in reads)) > 1 else '',
                                                      ', '.join(str(r) for r in sorted(set(r[0] for r in reads))))
            lines = {line, self.statement_line(e.node)} | set(r[0] for r in reads) | set(r[3] for r in reads)
            self.found.setdefault((line, what), (detail, tuple(sorted(lines))))

    def statement_line(self, n):
        """The first line of the statement that holds n (a mark above it stands for its lines)."""
        b = self.body()
        x = n
        p = b.parent.get(id(x))
        while p is not None and p.k != K.COMPOUND_STMT:
            x, p = p, b.parent.get(id(p))
        return x.line

    # ---- statements ----
    def ebp_at_start(self):
        """Whether ebp is the frame pointer where the body begins: a body that sets up a frame
        (`ebp = esp`, itself or in a kit or unit helper) or never writes ebp runs on a frame
        (its own, or its routine's: a secondary entry's body, a funclet); one that only gives
        ebp other values uses it as a register."""
        sets, other = False, False
        for x in self.f.body.walk():
            if x.k == K.BINARY_OPERATOR and len(x.ch) == 2 and x.op == '=' and self.u.register_of(x.ch[0]) == 'ebp':
                if self.u.register_of(x.ch[1]) == 'esp':
                    sets = True
                else:
                    other = True
            elif x.k == K.CALL_EXPR and self.c.sets_frame(x):
                sets = True
        return sets or not other

    def run(self):
        start = State(ebp_frame=self.ebp_at_start())
        for _ in range(6):
            self.changed = False
            self.stmt(self.f.body, start)
            if not self.changed:
                break
        for (line, _), (what, detail, lines) in self.reads.items():
            self.found.setdefault((line, what), (detail, lines))
        self.frame_findings()
        return self.found

    # ---- counted loops, a round at a time ----
    def loop(self, n, st):
        """A `for` over a constant count (at most UNROLL rounds) is walked a round at a time
        with its variable's value, so that `WriteF32(v + c, ...)` names the word of each round
        and a read after the loop meets it; other loops as the shared walk does."""
        plan = self.counted(n) if n.k == K.FOR_STMT else None
        if plan is None or self.unrolled_rounds * len(plan[1]) > UNROLL_PRODUCT:
            return StatementWalk.loop(self, n, st)
        usr, values, init, cond, inc, body, step = plan
        st = self.cond(init, st)
        before = self.env.get(usr)
        self.unrolled_rounds *= len(values)
        self.conds.append(cond)
        out = None
        for v in values:
            if st is None:
                break
            self.env[usr] = (v & 0xFFFFFFFF, ())
            st = self.cond(cond, st)
            frame = ['loop', None, None]
            self.loops.append(frame)
            b = self.join(self.stmt(body, st), frame[2])
            self.loops.pop()
            out = self.join(out, frame[1])
            st = self.expr(inc, b) if inc is not None and b is not None else b
        if st is not None:
            self.env[usr] = ((values[-1] + step) & 0xFFFFFFFF, ())
            st = self.cond(cond, st)
        self.conds.pop()
        self.unrolled_rounds //= len(values)
        if before is None:
            self.env.pop(usr, None)
        else:
            self.env[usr] = before
        return self.join(out, st)

    def counted(self, n):
        """(variable, its values, init, condition, increment, body, step) of `for (v = A; v < B;
        v += C)` with constant A, B, C (also `<=`, `!=`, `++v`), whose body leaves v alone."""
        init, cond, inc, body = self.f.for_parts(n)
        if init is None or cond is None or inc is None:
            return None
        usr, start = None, None
        if init.k == K.DECL_STMT and len(init.ch) == 1 and init.ch[0].k == K.VAR_DECL:
            var = init.ch[0]
            value = [x for x in var.ch if x.k not in (K.TYPE_REF, K.NAMESPACE_REF, K.TEMPLATE_REF)]
            if len(value) == 1:
                usr, start = var.c.get_usr() or var.spelling, evaluate_int(value[0].c)
        if usr is None or start is None:
            return None
        c = strip(cond)
        if c is None or c.k != K.BINARY_OPERATOR or len(c.ch) != 2 or c.op not in ('<', '<=', '!='):
            return None
        lhs = strip(c.ch[0])
        if lhs is None or lhs.k != K.DECL_REF_EXPR or lhs.ref is None or (lhs.ref.get_usr() or lhs.ref.spelling) != usr:
            return None
        bound = evaluate_int(c.ch[1].c)
        step = None
        i = strip(inc) if inc.k != K.UNARY_OPERATOR else inc
        if i is not None and i.k == K.UNARY_OPERATOR and i.op == '++':
            step = 1
        elif i is not None and i.k == K.COMPOUND_ASSIGNMENT_OPERATOR and i.op == '+=' and len(i.ch) == 2:
            step = evaluate_int(i.ch[1].c)
        if bound is None or not step or step >= 1 << 31:
            return None
        values = []
        v = start
        while (v < bound if c.op == '<' else v <= bound if c.op == '<=' else v != bound) and len(values) <= UNROLL:
            values.append(v)
            v += step
        if not values or len(values) > UNROLL:
            return None
        for x in body.walk():
            if x.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR, K.UNARY_OPERATOR) and x.ch and \
                    (x.k != K.BINARY_OPERATOR or x.op == '=') and \
                    (x.k != K.UNARY_OPERATOR or x.op in ('++', '--', '&')):
                y = strip(x.ch[0])
                if y is not None and y.k == K.DECL_REF_EXPR and y.ref is not None and \
                        (y.ref.get_usr() or y.ref.spelling) == usr:
                    return None
        return usr, values, init, cond, inc, body, step

    def stmt(self, n, st):
        if n.k == K.CXX_FOR_RANGE_STMT and n.ch and n.ch[0].k == K.VAR_DECL:
            # each round's element is a new value of the loop's variable
            self.range_bodies[id(n.ch[-1])] = 'v:' + (n.ch[0].c.get_usr() or n.ch[0].spelling)
        elif st is not None and id(n) in self.range_bodies:
            st = self.kill_deps(st, self.range_bodies[id(n)])
        return StatementWalk.stmt(self, n, st)

    def declared(self, var, init, st):
        if st is None:
            return None
        usr = var.c.get_usr() or var.spelling
        st = self.kill_deps(st, 'v:' + usr)
        if init:
            self.inits[usr] = init[-1]
            got = self.lin(init[-1], st)
            if got is not None and self.is_frame(got, st):
                if var.c.type.is_const_qualified():
                    self.env[usr] = (got[0] & 0xFFFFFFFF, got[1])  # the slot it names, wherever esp moves
                else:
                    st = self.escape(st, init[-1], kept=True)
            if var.c.type.is_const_qualified():
                self.namer.const_inits[usr] = init[-1]
        return st

    def expr(self, n, st):
        if st is None:
            return None
        k = n.k
        if k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and len(n.ch) == 2 and \
                (k == K.COMPOUND_ASSIGNMENT_OPERATOR or n.op == '='):
            st = self.expr(n.ch[1], st)
            if st is None:
                return None
            return self.assigned(n, n.ch[0], n.ch[1], st)
        if k == K.UNARY_OPERATOR and n.ch and n.op in ('++', '--'):
            st = self.expr(n.ch[0], st)
            return self.target_changed(n.ch[0], st)
        if k == K.CXX_THROW_EXPR:
            return None
        return StatementWalk.expr(self, n, st)

    def target_changed(self, lhs, st):
        if st is None:
            return None
        reg = self.u.register_of(lhs)
        if reg is not None:
            return self.kill_deps(st, reg)
        var = self.host_variable(lhs)
        return self.kill_deps(st, var) if var is not None else st

    def host_variable(self, lhs):
        """The variable a host local or a host struct's member is (`v:` and its usr), or None."""
        s = strip(lhs)
        if s is not None and s.k == K.MEMBER_REF_EXPR and s.ch and self.u.register_of(s) is None:
            s = strip(s.ch[0])
        if s is not None and s.k == K.DECL_REF_EXPR and s.ref is not None and \
                s.ref.kind in (K.VAR_DECL, K.PARM_DECL):
            return 'v:' + (s.ref.get_usr() or s.ref.spelling)
        return None

    def assigned(self, n, lhs, rhs, st):
        reg = self.u.register_of(lhs)
        op = n.op
        if reg == 'esp':
            if op in ('+=', '-='):
                v = evaluate_int(rhs.c)
                if v is None:
                    return self.moved_esp(st, None)
                v = signed(v)
                st = self.moved_esp(st, v if op == '+=' else -v)
                if st.esp is not None:
                    st = st.copy()
                    if op == '-=' and 0 < v <= ARGUMENT_RESERVE:
                        st.reserved += v // 4
                    elif op == '+=':
                        back = v // 4
                        st.reserved, back = max(0, st.reserved - back), max(0, back - st.reserved)
                        st.args = max(0, st.args - back)
                return st
            return self.moved_esp(st, None)
        if reg == 'ebp':
            st = self.kill_deps(st, 'ebp')
            st = st.copy()
            st.ebp_frame = op == '=' and self.u.register_of(rhs) == 'esp'
            return st
        if reg is not None:
            if op == '=':
                st = self.escape(st, rhs, kept=reg not in SCRATCH_REGS)
            return self.kill_deps(st, reg)
        var = self.host_variable(lhs)
        if var is not None:
            if op == '=':
                st = self.escape(st, rhs, kept=True)
            return self.kill_deps(st, var)
        return self.expr(lhs, st)

    def call(self, n, st):
        u = self.u
        d, r = u.call_decl(n)
        name = d.name if d is not None else u.call_name(n)
        kit = d is not None and d.kit
        args = n.args()
        if kit and name in ('SetLo8', 'SetHi8', 'SetLo16') and args:
            for a in args[1:]:
                st = self.expr(a, st)
            return self.target_changed(args[0], st)
        for c in n.ch:
            st = self.expr(c, st)
        if st is None:
            return None
        if name in NORETURN and (d is None or kit or not d.file.startswith(u.source_dir + '/guest/')):
            return None
        if kit or (d is None and u.is_kit_call(n, GUEST_CALLS | set(WRITES))):
            return self.kit_call(n, name, args, st)
        if (d is not None and d.guest) or u.pointer_call(n):
            return self.guest_call(st, n)
        if d is None or d.kind not in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            return st
        got = self.read_key(n, st)
        if got is not None:
            key = got[0]
            if key is None:
                if st.entries:
                    self.c.note('a read through an address the walk cannot write one way',
                                (u.rel(self.f.file), n.line))
                return st
            if self.known(st, key):
                self.read(st, key, n, self.c.use_of(self.body(), n))
            return st
        if not d.file.startswith(u.source_dir + '/'):
            return st  # the standard library touches no guest memory
        f = u.definition(r)
        if f is None:
            if d.context_param:
                # it may call the guest, or store anywhere: what was stored is not known after it
                st = self.ghost(st, list(st.entries), 'a word after a call of a helper of another unit')
                for reg in SCRATCH_REGS:
                    st = self.kill_deps(st, reg)
            return st
        return self.helper(n, f, args, st)

    def kit_call(self, n, name, args, st):
        u = self.u
        if name in GUEST_CALLS:
            for a in args[3 if name == 'CallThiscall' else 2:] if name != 'TailCall' else []:
                st = self.escape(st, a)
            if name == 'CallThiscall' and len(args) > 3:
                st = self.escape(st, args[3])
            if name == 'TailCall':
                return None
            return self.guest_call(st, n, plain=name == 'Call')
        if name == 'Push' and len(args) > 1:
            st = self.escape(st, args[1])
            st = self.moved_esp(st, -4)
            if st.esp is not None:
                st = self.write(st, (st.esp, ((1, ESP0),)), 4)
                saved = self.u.register_of(args[1]) in KEPT_REGS and not st.called
                if not saved:
                    st = st.copy()
                    st.args += 1
            return st
        if name == 'PushArgs':
            for a in args[1:]:
                st = self.escape(st, a)
                st = self.moved_esp(st, -4)
                if st.esp is not None:
                    st = self.write(st, (st.esp, ((1, ESP0),)), 4)
                    st = st.copy()
                    st.args += 1
            return st
        if name == 'Pop':
            return self.moved_esp(st, 4)
        if name == 'Ret':
            return st
        if name in ('ReadF32', 'FldF32'):
            got = self.read_key(n, st)
            if got is not None and got[0] is not None and self.known(st, got[0]):
                use = 'loaded onto the x87 stack' if name == 'FldF32' else self.c.use_of(self.body(), n)
                self.read(st, got[0], n, use)
            elif got is not None and got[0] is None and st.entries:
                self.c.note('a read through an address the walk cannot write one way', (u.rel(self.f.file), n.line))
            return st
        if name in UNPLACED_WRITES:
            st = self.ghost(st, list(st.entries), 'a word after a string instruction of the runtime')
            for r in ('ecx', 'esi', 'edi'):
                st = self.kill_deps(st, r)
            return st
        if name in WRITES:
            ai, width = WRITES[name]
            if ai >= len(args):
                return st
            lin = self.lin(args[ai], st)
            if isinstance(width, tuple):
                v = evaluate_int(args[width[1]].c) if width[1] < len(args) else None
                width = None if v is None else v * (4 if width[0] == 'words' else 1)
            if name in F32_STORES:
                vi = F32_STORES[name]
                exact = vi is not None and vi < len(args) and self.c.exact(args[vi], self)
                return self.store(st, lin, n, exact)
            if name in ('Write32', 'WriteGuest', 'Write64') and len(args) > 1:
                st = self.escape(st, args[1], kept=True)
            return self.write(st, lin, width)
        # another kit function: its body, as a helper's
        r = n.ref
        f = u.definition(r) if r is not None else None
        if f is None:
            d = u.call_decl(n)[0]
            if d is not None and d.context_param and name not in ('FpuPush', 'FpuPop', 'St', 'Fxch'):
                return self.ghost(st, list(st.entries), 'a word after a call of a runtime function the walk does '
                                  'not read')
            return st
        return self.helper(n, f, args, st)

    # ---- a helper's body, its parameters bound to the arguments ----
    def helper(self, n, f, args, st):
        if not self.c.relevant(f):
            return st
        env, nodes = self.binding(f, args, st, self.env, {})
        events = self.c.events(f, env, nodes, st.esp, 0, self)
        calls = any(ev[0] == 'call' for ev in events)
        if calls:
            for a in args:
                st = self.escape(st, a)
        start = st
        for ev in events:
            if ev[0] == 'read':
                cur = st.entries.get(ev[1])
                if cur is not None and cur is not start.entries.get(ev[1]) or \
                        cur is None and not self.known(start, ev[1]):
                    continue  # a word the helper stored itself: its own walk reports it
            st = self.apply(st, ev, n, f)
            if st is None:
                return None
        return st

    def binding(self, f, args, st, env, nodes):
        extra = len(args) - len(f.params)
        bound = args[extra:] if extra > 0 else args
        inner, inner_nodes = {}, {}
        for p, a in zip(f.params, bound):
            got = self.lin(a, st, env)
            inner[p] = None if got is None else (got[0] & 0xFFFFFFFF, got[1])
            s = strip(a)
            if s is not None and s.k == K.DECL_REF_EXPR and s.ref is not None and \
                    (s.ref.get_usr() or s.ref.spelling) in nodes:
                inner_nodes[p] = nodes[s.ref.get_usr() or s.ref.spelling]
            else:
                inner_nodes[p] = a
        return inner, inner_nodes

    def apply(self, st, ev, n, f):
        kind = ev[0]
        if kind == 'call':
            return self.guest_call(st)
        if kind == 'store':
            return self.store(st, ev[1], n, ev[2])
        if kind == 'write':
            return self.write(st, ev[1], ev[2])
        if kind == 'esp':
            return self.moved_esp(st, ev[1])
        if kind == 'reg':
            if ev[1] == 'ebp':
                st = self.kill_deps(st, 'ebp')
                st = st.copy()
                st.ebp_frame = len(ev) > 2 and ev[2]
                return st
            return self.kill_deps(st, ev[1])
        if kind == 'unknown':
            return self.ghost(st, list(st.entries), ev[1])
        if kind == 'read':
            key, use, via = ev[1], ev[2], ev[3]
            if self.known(st, key):
                if use == RETURNED:
                    use = self.c.use_of(self.body(), n)
                self.read(st, key, n, use, via=via)
            return st
        return st


class Checker:
    """The unit's side: helper bodies read once per binding, uses of values, notes."""

    def __init__(self, u):
        self.u = u
        self.bodies = {}
        self.relevant_memo = {}
        self.frame_memo = {}
        self.touch_memo = {}
        self.events_memo = {}
        self.var_memo = {}
        self.noted = set()

    def body(self, f):
        import f32_rounding
        b = self.bodies.get(f.usr)
        if b is None:
            b = self.bodies[f.usr] = f32_rounding.Body(f)
        return b

    def note(self, why, where):
        if (where, why) in self.noted:
            return
        self.noted.add((where, why))
        self.u.note_unknown(CHECK, why, where)

    # ---- which bodies may hold a finding ----
    def candidate(self, f):
        """Whether a body may hold a finding: it stores an f32 word and reads one, itself or
        through the helpers it calls."""
        stores, reads = self.touches(f, 0)
        return stores and reads

    def touches(self, f, depth):
        """(stores an f32 word, reads one) for a body and the helpers of the tree it calls."""
        got = self.touch_memo.get(f.usr)
        if got is not None:
            return got
        self.touch_memo[f.usr] = (False, False)  # a helper that calls itself
        text = body_text(f)
        stores = any(t in text for t in STORE_TOKENS)
        reads = any(t in text for t in READ_TOKENS)
        if not (stores and reads) and depth < NESTING and f.body is not None:
            u = self.u
            for x in f.body.walk():
                if x.k != K.CALL_EXPR:
                    continue
                d, r = u.call_decl(x)
                if d is None or d.kit or d.guest or not d.file.startswith(u.source_dir + '/'):
                    continue
                g = u.definition(r)
                if g is None or g.body is None:
                    continue
                s2, r2 = self.touches(g, depth + 1)
                stores, reads = stores or s2, reads or r2
                if stores and reads:
                    break
        self.touch_memo[f.usr] = (stores, reads)
        return stores, reads

    def sets_frame(self, call):
        """Whether a call of a helper (the kit's frame forms) sets ebp = esp."""
        d, r = self.u.call_decl(call)
        if d is None or d.guest or not d.context_param:
            return False
        got = self.frame_memo.get(d.usr)
        if got is None:
            self.frame_memo[d.usr] = False
            g = self.u.definition(r)
            got = False
            for x in g.body.walk() if g is not None and g.body is not None else []:
                if x.k == K.BINARY_OPERATOR and len(x.ch) == 2 and x.op == '=' and \
                        self.u.register_of(x.ch[0]) == 'ebp' and self.u.register_of(x.ch[1]) == 'esp' or \
                        x.k == K.CALL_EXPR and self.sets_frame(x):
                    got = True
                    break
            self.frame_memo[d.usr] = got
        return got

    def relevant(self, f):
        """Whether a helper's body may store, push, move esp or ebp, or call the guest."""
        got = self.relevant_memo.get(f.usr)
        if got is not None:
            return got
        self.relevant_memo[f.usr] = False
        u = self.u
        out = False
        for x in f.body.walk() if f.body is not None else []:
            if x.k == K.CALL_EXPR:
                d, r = u.call_decl(x)
                name = d.name if d is not None else u.call_name(x)
                if name in WRITES or name in GUEST_CALLS or name in ('Push', 'Pop', 'PushArgs') or \
                        name in UNPLACED_WRITES or name in READ_TOKENS_NAMES or (d is not None and d.guest) or \
                        u.pointer_call(x):
                    out = True
                    break
                if d is not None and d.kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE) and \
                        d.file.startswith(u.source_dir + '/'):
                    g = u.definition(r)
                    if g is None:
                        if d.context_param:
                            out = True
                            break
                    elif self.relevant(g):
                        out = True
                        break
            elif x.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR, K.UNARY_OPERATOR) and x.ch:
                reg = u.register_of(x.ch[0])
                if reg in REGISTERS and (x.k != K.UNARY_OPERATOR and (x.k == K.COMPOUND_ASSIGNMENT_OPERATOR or
                                                                     x.op == '=') or
                                        x.k == K.UNARY_OPERATOR and x.op in ('++', '--')):
                    out = True
                    break
        self.relevant_memo[f.usr] = out
        return out

    def events(self, f, env, nodes, esp, depth, flow):
        """What a helper's body does, in the order it runs (a call after its arguments), its
        parameters bound: guest calls, stores (f32 ones with whether their value is exact),
        other writes, moves of esp, registers written, reads of f32 words and what their
        values become. Branches are not told apart: what a branch may do, the helper may."""
        key = (f.usr, tuple(sorted((p, None if v is None else render(v)) for p, v in env.items())),
               tuple(sorted((p, id(x)) for p, x in nodes.items())), esp)
        got = self.events_memo.get(key)
        if got is not None:
            return got
        self.events_memo[key] = []
        walk = HelperWalk(self, flow, f, env, nodes, esp, depth)
        walk.visit(f.body)
        self.events_memo[key] = walk.out
        return walk.out

    @staticmethod
    def under_branch(b, x):
        p = b.parent.get(id(x))
        while p is not None:
            if p.k in BRANCHES:
                return True
            p = b.parent.get(id(p))
        return False

    # ---- values ----
    def exact(self, n, flow, nodes=None, depth=0):
        """Whether a stored value is one the guest holds exactly as an f32: a literal, a read
        of an f32 word, through float conversions and negation."""
        s = n
        while s is not None and s.ch and (s.k in (K.PAREN_EXPR, K.UNEXPOSED_EXPR) or
                                          s.k in CASTS and type_kind(s) in (TK.FLOAT, TK.DOUBLE) or
                                          s.k == K.UNARY_OPERATOR and s.op in ('-', '+')):
            s = s.ch[-1]
        if s is None or depth > 6:
            return False
        if s.k in (K.FLOATING_LITERAL, K.INTEGER_LITERAL):
            return True
        if s.k == K.CALL_EXPR:
            name = self.u.call_name(s)
            if name in ('ReadF32', 'bit_cast'):
                return True
            d, r = self.u.call_decl(s)
            g = self.u.definition(r) if d is not None and not d.guest else None
            if g is not None and g.body is not None and len(g.body.ch) == 1 and g.body.ch[0].k == K.RETURN_STMT \
                    and g.body.ch[0].ch:
                inner = strip(g.body.ch[0].ch[0])
                return inner is not None and inner.k == K.CALL_EXPR and self.u.call_name(inner) == 'ReadF32'
            return False
        if s.k == K.DECL_REF_EXPR and s.ref is not None:
            usr = s.ref.get_usr() or s.ref.spelling
            if nodes and usr in nodes:
                return self.exact(nodes[usr], flow, None, depth + 1)
            init = flow.inits.get(usr)
            if init is not None and s.ref.kind == K.VAR_DECL and not self.reassigned(flow, usr):
                return self.exact(init, flow, None, depth + 1)
        return False

    def reassigned(self, flow, usr):
        if flow.reassigned is None:
            out = set()
            for x in flow.f.body.walk():
                if x.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR, K.UNARY_OPERATOR) and x.ch:
                    if x.k == K.BINARY_OPERATOR and x.op != '=' or x.k == K.UNARY_OPERATOR and \
                            x.op not in ('++', '--', '&'):
                        continue
                    s = strip(x.ch[0])
                    if s is not None and s.k == K.DECL_REF_EXPR and s.ref is not None:
                        out.add(s.ref.get_usr() or s.ref.spelling)
            flow.reassigned = out
        return usr in flow.reassigned

    def use_of(self, b, n, depth=0):
        """What becomes of the value of n: None where it only goes on to an f32 store as it is
        (a copy), RETURNED where it is the function's return value, else what is done with it."""
        x = n
        while True:
            p = b.parent.get(id(x))
            if p is None:
                return 'used'
            k = p.k
            if k == K.PAREN_EXPR:
                x = p
                continue
            if k in CASTS or (k == K.UNEXPOSED_EXPR and len(p.ch) == 1):
                tk = type_kind(p)
                if tk in INTS:
                    return 'converted to an integer (%s)' % short(p)
                if tk == TK.BOOL:
                    return 'tested as a truth value'
                x = p
                continue
            if k == K.UNARY_OPERATOR:
                if p.op in ('-', '+'):
                    x = p
                    continue
                return 'tested as a truth value' if p.op == '!' else 'used (%s)' % short(p)
            if k == K.BINARY_OPERATOR and len(p.ch) == 2:
                op = p.op
                if op in ARITHMETIC:
                    return 'used in arithmetic (%s)' % short(p)
                if op in COMPARE:
                    return 'compared (%s)' % short(p)
                if op in ('&&', '||'):
                    return 'tested as a truth value'
                if op == ',':
                    if p.ch[0] is x:
                        return None
                    x = p
                    continue
                if op == '=' and p.ch[1] is x:
                    return self.assigned_use(b, p.ch[0], depth)
                return 'used (%s)' % short(p)
            if k == K.COMPOUND_ASSIGNMENT_OPERATOR:
                return 'used in arithmetic (%s)' % short(p)
            if k == K.CONDITIONAL_OPERATOR:
                if p.ch and p.ch[0] is x:
                    return 'tested as a truth value'
                x = p
                continue
            if k == K.VAR_DECL:
                return self.var_use(b, p.c, depth)
            if k == K.RETURN_STMT:
                return RETURNED
            if k == K.CALL_EXPR:
                return self.argument_use(b, p, x, depth)
            if k in BRANCHES:
                return 'tested as a truth value'
            return 'used (%s)' % short(p)

    def assigned_use(self, b, lhs, depth):
        s = strip(lhs)
        if s is not None and s.k == K.DECL_REF_EXPR and s.ref is not None and \
                s.ref.kind in (K.VAR_DECL, K.PARM_DECL):
            return self.var_use(b, s.ref, depth)
        return 'kept in %s' % short(lhs)

    def var_use(self, b, decl, depth):
        key = (b.f.usr, decl.hash, decl.spelling)
        if key in self.var_memo:
            return self.var_memo[key]
        self.var_memo[key] = None  # a local assigned from itself
        out = None
        if depth > NESTING:
            out = 'kept in %s' % decl.spelling
        else:
            for y in b.nodes:
                if y.k != K.DECL_REF_EXPR or y.ref is None or y.ref != decl:
                    continue
                p = b.parent.get(id(y))
                while p is not None and p.k in (K.PAREN_EXPR, K.UNEXPOSED_EXPR) and len(p.ch) == 1 and \
                        type_kind(p) in (TK.FLOAT, TK.DOUBLE, TK.LVALUEREFERENCE, None):
                    y, p = p, b.parent.get(id(p))
                if p is not None and p.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and p.ch and \
                        p.ch[0] is y and (p.k == K.COMPOUND_ASSIGNMENT_OPERATOR or p.op == '='):
                    continue  # written, not read
                use = self.use_of(b, y, depth + 1)
                if use is not None:
                    out = use if use == RETURNED else 'kept in %s and %s' % (decl.spelling, use)
                    break
        self.var_memo[key] = out
        return out

    def argument_use(self, b, call, x, depth):
        import f32_rounding
        u = self.u
        d, r = u.call_decl(call)
        name = d.name if d is not None else u.call_name(call)
        _, args = f32_rounding.operands(call)
        idx = next((i for i, a in enumerate(args) if a is x), None)
        if idx is None:
            return 'used (%s)' % short(call)
        if d is not None and d.kit:
            if name == 'WriteF32' and idx == 1 or name == 'F32Word':
                return None
            if name == 'FpuPush':
                return 'pushed on the x87 stack'
            if name in ('FpuCompare', 'FpuCompareFlags'):
                return 'compared (%s)' % short(call)
            if name.startswith(('FpuToInt', 'Sse')) or name in ('CallFtol', 'FpuRound'):
                return 'converted to an integer (%s)' % short(call)
            if name == 'WriteF64':
                return 'stored as f64'
            return 'passed to %s' % name
        if name == 'bit_cast':
            return None if type_kind(call) in INTS else 'used (%s)' % short(call)
        if d is None or d.guest or not d.file.startswith(u.source_dir + '/'):
            return 'passed to %s' % name
        g = u.definition(r)
        if g is None or g.body is None or depth > NESTING:
            return 'passed to %s' % name
        params = [c for c in g.cursor.get_children() if c.kind == ci.CursorKind.PARM_DECL]
        if idx >= len(params):
            return 'passed to %s' % name
        got = self.var_use(self.body(g), params[idx], depth + 1)
        if got is None:
            return None
        if got == RETURNED:
            return self.use_of(b, call, depth + 1)
        return '%s in %s' % (re.sub(r'^kept in %s and ' % re.escape(params[idx].spelling), '', got), name)



class HelperWalk:
    """The events of one helper body under one binding (Checker.events)."""

    def __init__(self, checker, flow, f, env, nodes, esp, depth):
        self.c, self.flow, self.f, self.env, self.nodes, self.depth = checker, flow, f, env, nodes, depth
        self.u = checker.u
        self.b = checker.body(f)
        self.sub = State(esp=esp)
        self.out = []

    def visit(self, x):
        if x.k == K.LAMBDA_EXPR:
            return  # its body runs where it is called
        for y in x.ch:
            self.visit(y)
        if x.k == K.CALL_EXPR:
            self.call(x)
        elif x.k in (K.BINARY_OPERATOR, K.COMPOUND_ASSIGNMENT_OPERATOR) and len(x.ch) == 2 and \
                (x.k == K.COMPOUND_ASSIGNMENT_OPERATOR or x.op == '='):
            self.assigned(x)
        elif x.k == K.UNARY_OPERATOR and x.ch and x.op in ('++', '--'):
            reg = self.u.register_of(x.ch[0])
            if reg in REGISTERS:
                self.out.append(('reg', reg))
        elif x.k == K.VAR_DECL and x.c.type.is_const_qualified():
            init = [y for y in x.ch if y.k not in (K.TYPE_REF, K.NAMESPACE_REF, K.TEMPLATE_REF)]
            if init:
                self.flow.namer.const_inits[x.c.get_usr() or x.spelling] = init[-1]

    def esp(self, delta):
        if self.sub.esp is not None:
            self.sub.esp = None if delta is None else self.sub.esp + delta
        self.out.append(('esp', delta))

    def assigned(self, x):
        reg = self.u.register_of(x.ch[0])
        if reg == 'esp':
            v = None
            if x.op in ('+=', '-='):
                got = self.flow.lin(x.ch[1], self.sub, self.env)  # a parameter bound to a constant
                v = got[0] & 0xFFFFFFFF if got is not None and not got[1] else None
            if v is None or self.c.under_branch(self.b, x):
                self.esp(None)
            else:
                v = signed(v)
                self.esp(v if x.op == '+=' else -v)
        elif reg == 'ebp':
            self.out.append(('reg', 'ebp', x.op == '=' and self.u.register_of(x.ch[1]) == 'esp'))
        elif reg in REGISTERS:
            self.out.append(('reg', reg))

    def call(self, x):
        u, flow = self.u, self.flow
        d, r = u.call_decl(x)
        name = d.name if d is not None else u.call_name(x)
        args = x.args()
        kit = d is not None and d.kit
        if name in NORETURN and (d is None or kit):
            return
        if (kit and name in GUEST_CALLS) or (d is not None and d.guest) or u.pointer_call(x):
            self.out.append(('call',))  # a helper's plain calls are taken to leave esp as they found it
            return
        if kit and name in ('Push', 'PushArgs', 'Pop'):
            n = 1 if name != 'PushArgs' else len(args) - 1
            if self.c.under_branch(self.b, x):
                self.esp(None)
                return
            for _ in range(n):
                self.esp(4 if name == 'Pop' else -4)
                if name != 'Pop' and self.sub.esp is not None:
                    self.out.append(('write', (self.sub.esp, ((1, ESP0),)), 4))
            return
        if kit and name in UNPLACED_WRITES:
            self.out.append(('unknown', 'a word after a string instruction of the runtime'))
            return
        if d is None:
            return
        got = flow.read_key(x, self.sub, self.env) if (kit and name in READ_TOKENS_NAMES or not kit) else None
        if got is not None:
            if got[0] is not None:
                use = 'loaded onto the x87 stack' if name == 'FldF32' else self.c.use_of(self.b, x)
                self.out.append(('read', got[0], use, self.f.name))
            else:
                self.out.append(('unknown', 'a read through an address the walk cannot write one way'))
            return
        if kit and name in WRITES:
            ai, width = WRITES[name]
            if ai >= len(args):
                return
            lin = flow.lin(args[ai], self.sub, self.env)
            if isinstance(width, tuple):
                v = evaluate_int(args[width[1]].c) if width[1] < len(args) else None
                width = None if v is None else v * (4 if width[0] == 'words' else 1)
            if name in F32_STORES:
                vi = F32_STORES[name]
                exact = vi is not None and vi < len(args) and self.c.exact(args[vi], flow, self.nodes)
                self.out.append(('store', lin, exact))
            else:
                self.out.append(('write', lin, width))
            return
        if d.kind not in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE) or \
                not d.file.startswith(u.source_dir + '/'):
            return
        g = u.definition(r)
        if g is None:
            if d.context_param and not kit:
                self.out.append(('unknown', 'a word after a call of a helper of another unit'))
            return
        if not self.c.relevant(g):
            return
        if self.depth >= NESTING:
            self.out.append(('unknown', 'a word after helpers nested too deep'))
            return
        inner, inner_nodes = flow.binding(g, args, self.sub, self.env, self.nodes)
        for ev in self.c.events(g, inner, inner_nodes, self.sub.esp, self.depth + 1, flow):
            if ev[0] == 'esp' and self.sub.esp is not None:
                self.sub.esp = None if ev[1] is None else self.sub.esp + ev[1]
            self.out.append(ev)


READ_TOKENS_NAMES = ('ReadF32', 'FldF32')


def check(u, f):
    """The findings of one function body: (rel, line, routine, what, detail, statement line)."""
    if f.body is None or u.want != 'guest' or f.file not in u.owned:
        return
    c = getattr(u, '_f32_reload', None)
    if c is None:
        c = u._f32_reload = Checker(u)
    if not c.candidate(f):
        return
    flow = Flow(c, f)
    for (line, what), (detail, lines) in flow.run().items():
        u.result.setdefault('f32_reloads', []).append((u.rel(f.file), line, f.name, what, detail, lines))


def generic(reason):
    return GENERIC_REASON.search(reason) is not None


def report(tree):
    """The tree's side: each finding once (a header's function is read by every unit that
    includes it), unless a mark with the description's words stands on its line or above its
    statement; a mark whose reason is generic marks nothing and is itself reported."""
    from check_tree import Finding, MARK
    marks = tree.marks
    for (rel, target), items in marks.site.items():
        for c, reason, mline in items:
            if c == CHECK and generic(reason) and (rel, mline) not in marks.used:
                marks.used.add((rel, mline))
                tree.findings.append(Finding(rel, mline, MARK, '-', 'a "%s" mark whose reason is no words of the '
                                             "routine's description (\"%s\"): give the description's words for the "
                                             'reload or the f32 local' % (CHECK, reason.strip())))
    seen = set()
    for r in tree.mine():
        for rel, line, func, what, detail, lines in r.get('f32_reloads', []):
            if (rel, line, what) in seen:
                continue
            seen.add((rel, line, what))
            marked = False
            for at in lines:
                for c, reason, mline in marks.site.get((rel, at), []):
                    if c == CHECK and not generic(reason):
                        marks.used.add((rel, mline))
                        marked = True
            if not marked:
                tree.findings.append(Finding(rel, line, CHECK, func, what, detail))
