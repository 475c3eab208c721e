"""The argument words on the stack at each plain `Call` of a function body.

A plain `Call(ctx, ret, callee)` pushes only the return address; the words its callee pops
must have been pushed before it. This walk follows every path of the body and counts the
words pushed (`Push`, `PushArgs`, `ctx->esp -= 4k`, less `Pop` and `ctx->esp += 4k`) since
the previous guest call or the routine's entry. A state is a set of counts, or a reason
why the count cannot be read (arguments a caller pushed, an entry that pops its own words,
a loop that pushes, esp set from a value, a helper that moves esp).
"""
from clang_ast import K, evaluate_int, strip
from statement_walk import LabelJoins, StatementWalk

GUEST_CALL_NAMES = ('Call', 'CallCdecl', 'CallStdcall', 'CallThiscall', 'TailCall', 'Invoke',
                    'CallGuestIndirect', 'CallGuestIndirectSlow')
# More words than any call passes: a count past it is a walk that did not settle.
MAX_WORDS = 64


class Counts:
    """Words pushed since a base, the routine's entry (`entry`) or the previous guest call:
    pairs (words, reserved), `reserved` being those of them that `ctx->esp -= 4k` made since
    the previous guest call (slots that the next call fills, a by-value copy or a name
    written through ecx, stay on the stack for the call after it)."""
    __slots__ = ('words', 'entry')

    def __init__(self, words, entry):
        self.words = frozenset(words)
        self.entry = entry

    def __eq__(self, o):
        return isinstance(o, Counts) and self.words == o.words and self.entry == o.entry

    def __hash__(self):
        return hash((self.words, self.entry))

    def counts(self):
        return sorted({w for w, _ in self.words})

    def moved(self, k, reserve=False):
        out = set()
        for w, r in self.words:
            w += k
            r = r + k if reserve else min(r, max(w, 0))
            if w < 0:
                if self.entry:
                    return 'an entry that pops its own argument words or return address'
                w = r = 0  # the caller's cleanup of the words before the previous call
            if w > MAX_WORDS:
                return 'a loop that pushes'
            out.add((w, r))
        return Counts(out, self.entry)

    def after_call(self):
        return Counts({(r, 0) for _, r in self.words}, False)


class Unread(str):
    """A reason the count is not read, with the slots `ctx->esp -= 4k` reserved since the
    previous guest call (the next call fills them and they stay for the one after)."""
    reserved = 0


def reserve_unread(st, k):
    out = Unread(st)
    out.reserved = getattr(st, 'reserved', 0) + k
    return out


def after_call(st):
    if isinstance(st, str):
        return Counts([(getattr(st, 'reserved', 0), 0)], False)
    return st.after_call()


def join(a, b):
    if a is None:
        return b
    if b is None or a == b:
        return a
    if isinstance(a, str):
        return a
    if isinstance(b, str):
        return b
    return Counts(a.words | b.words, a.entry and b.entry)


class PushCount(LabelJoins, StatementWalk):
    # a loop that pushes on each round grows its count past MAX_WORDS, where it turns into
    # a reason and settles
    loop_rounds = MAX_WORDS + 4

    def __init__(self, unit, f, start):
        StatementWalk.__init__(self)
        self.u = unit
        self.f = f
        self.start = start
        self.labels = {}
        self.changed = False
        self.sites = {}

    join = staticmethod(join)

    def run(self):
        start = {'entry': Counts([(0, 0)], True),
                 'secondary': 'a secondary entry (the words before it were pushed by the code it joins)',
                 'helper': 'arguments pushed in a caller of the helper'}[self.start]
        for _ in range(8):
            self.changed = False
            self.sites = {}
            self.stmt(self.f.body, start)
            if not self.changed:
                return self.sites
        return {k: 'a loop made with goto' for k in self.sites}

    def expr(self, n, st):
        if st is None:
            return None
        if n.k in (K.COMPOUND_ASSIGNMENT_OPERATOR, K.BINARY_OPERATOR) and len(n.ch) == 2 and \
                self.u.register_of(n.ch[0]) == 'esp' and n.op in ('+=', '-=', '='):
            st = self.expr(n.ch[1], st)
            if st is None:
                return st
            if n.op == '=':
                return 'esp set from a value'
            k = evaluate_int(n.ch[1].c)
            if k is None or k % 4:
                return 'esp moved by a computed amount'
            if isinstance(st, str):
                return reserve_unread(st, k // 4) if n.op == '-=' else st
            return st.moved(k // 4, reserve=True) if n.op == '-=' else st.moved(-(k // 4))
        return StatementWalk.expr(self, n, st)

    def call(self, n, st):
        u = self.u
        name = u.call_name(n)
        d, r = u.call_decl(n)
        kit = d is not None and d.kit
        for c in n.ch:
            st = self.expr(c, st)
        if st is None:
            return None
        args = n.args()
        if kit and name in GUEST_CALL_NAMES:
            if name in ('Call', 'CallThiscall'):
                self.sites[id(n)] = join(self.sites.get(id(n)), st)
            return after_call(st)
        if kit and name == 'Push':
            return st if isinstance(st, str) else st.moved(1)
        if kit and name == 'PushArgs':
            return st if isinstance(st, str) else st.moved(len(args) - 1)
        if kit and name == 'Pop':
            return st if isinstance(st, str) else st.moved(-1)
        if (d is not None and d.guest) or (d is None and u.pointer_call(n)):
            return after_call(st)  # a guest routine called as a host function
        e = self.helper_effect(n)
        if e is None or e == 'call':
            return st  # a helper's guest calls are its own: what it was given is left as it was
        return e

    def helper_effect(self, n):
        """None (leaves esp), 'call' (makes guest calls with the kit's forms) or the reason a
        helper's effect on the stack is not read."""
        d, r = self.u.call_decl(n)
        if d is None:
            return None
        if d.guest:
            return 'call'
        if d.kind not in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            return None
        if d.kit and d.name in GUEST_CALL_NAMES:
            return 'call'
        return helper_summary(self.u, self.u.definition(r), d, 0)


def helper_summary(u, g, d, depth):
    cache = u.__dict__.setdefault('_push_summaries', {})
    if g is None:
        if d.file.startswith(u.source_dir + '/guest/') and d.context_param:
            return 'call'  # another unit's helper: taken to leave esp as it found it
        return None
    got = cache.get(g.usr, False)
    if got is not False:
        return got
    cache[g.usr] = None
    out = None
    if depth > 8:
        out = 'helpers nested too deep'
    else:
        for x in g.body.walk() if g.body is not None else []:
            if x.k == K.CALL_EXPR:
                xd, xr = u.call_decl(x)
                name = xd.name if xd is not None else u.call_name(x)
                if xd is not None and xd.kit and name in GUEST_CALL_NAMES:
                    out = out or 'call'
                    continue
                if xd is not None and xd.kit and name in ('Push', 'PushArgs', 'Pop'):
                    return _store(cache, g, 'a helper that pushes or pops')
                if xd is not None and xd.guest:
                    out = out or 'call'
                    continue
                if xd is not None and xd.kind in (K.FUNCTION_DECL, K.CXX_METHOD, K.FUNCTION_TEMPLATE):
                    s = helper_summary(u, u.definition(xr), xd, depth + 1)
                    if s == 'call':
                        out = out or 'call'
                    elif s is not None:
                        return _store(cache, g, s)
                elif u.pointer_call(x):
                    out = out or 'call'
            elif x.k in (K.COMPOUND_ASSIGNMENT_OPERATOR, K.BINARY_OPERATOR) and len(x.ch) == 2 and \
                    u.register_of(x.ch[0]) == 'esp' and x.op in ('+=', '-=', '='):
                return _store(cache, g, 'a helper that moves esp')
    return _store(cache, g, out)


def _store(cache, g, v):
    cache[g.usr] = v
    return v


def words_at_calls(u, f, start):
    """id(call node) -> Counts or a reason, for each `Call` and `CallThiscall` of `f`; `start`: 'entry' (a
    routine's entry), 'secondary' (an entry into the middle of a routine) or 'helper'."""
    cache = u.__dict__.setdefault('_push_counts', {})
    key = (f.usr, start)
    got = cache.get(key)
    if got is None:
        got = cache[key] = PushCount(u, f, start).run()
    return got
