"""The forward walk over one function body's statements that the flow checks share.

A walk carries a state along each path and answers the state at the end of a statement,
None where no path goes on (after a return, a goto, a break). Loops are walked until
their head's state no longer changes (at most `loop_rounds` times); a break joins the
state after its loop or switch, a continue the loop's head. The checks give what a state
is and what the statements and expressions do to it:

  join(a, b)                 the state where two paths meet (either may be None)
  expr(n, st)                an expression (the kinds every check walks alike are here)
  call(n, st)                a call
  branch(cond, st)           an if's condition, already evaluated into `st`: the states
                             of its two branches
  after_if(st, out)          the state after an if, from the one before its branches
  at_label(n, st)            the state at a label (what its gotos bring)
  at_goto(n, st)             a goto leaves the path
  at_return(st)              a return leaves the path, with its value evaluated
  declared(var, init, st)    a variable declared, its initialiser evaluated

`self.conds` holds the conditions of the branches and loops the walk is in (None for a
switch's and for a loop's that declares a variable)."""
from clang_ast import K, evaluate_int, strip


class StatementWalk:
    loop_rounds = 6
    # Nothing reaches a statement that is not a label or holds none: a None state stops there.
    skip_dead = False

    def __init__(self):
        self.loops = []      # stack of ['loop', breaks, continues] / ['switch', breaks, head]
        self.conds = []

    # ---- what a check may give ----
    @staticmethod
    def join(a, b):
        raise NotImplementedError

    def expr(self, n, st):
        """What every check does with an expression; a check takes its own kinds first and
        hands the rest here."""
        if st is None:
            return None
        k = n.k
        if k == K.LAMBDA_EXPR:
            return st  # its body runs where it is called
        if k == K.BINARY_OPERATOR and len(n.ch) == 2 and n.op in ('&&', '||'):
            a = self.expr(n.ch[0], st)
            return self.join(a, self.expr(n.ch[1], a))
        if k == K.CONDITIONAL_OPERATOR and len(n.ch) == 3:
            st = self.expr(n.ch[0], st)
            return self.join(self.expr(n.ch[1], st), self.expr(n.ch[2], st))
        if k == K.CALL_EXPR:
            return self.call(n, st)
        for c in n.ch:
            st = self.expr(c, st)
        return st

    def call(self, n, st):
        raise NotImplementedError

    def branch(self, cond, st):
        return st, st

    def after_if(self, st, out):
        return out

    def at_label(self, n, st):
        return st

    def at_goto(self, n, st):
        return None

    def at_return(self, st):
        return None

    def declared(self, var, init, st):
        return st

    # ---- statements ----
    def stmt(self, n, st):
        k = n.k
        if st is None and self.skip_dead and k not in (K.LABEL_STMT, K.CASE_STMT, K.DEFAULT_STMT, K.COMPOUND_STMT):
            return None
        if k == K.COMPOUND_STMT:
            for c in n.ch:
                st = self.stmt(c, st)
            return st
        if k == K.LABEL_STMT:
            st = self.at_label(n, st)
            for c in n.ch:
                st = self.stmt(c, st)
            return st
        if k == K.GOTO_STMT:
            return self.at_goto(n, st)
        if k == K.INDIRECT_GOTO_STMT:
            return None
        if k == K.RETURN_STMT:
            for c in n.ch:
                st = self.expr(c, st)
            return self.at_return(st)
        if k == K.IF_STMT:
            ch = list(n.ch)
            # `if (init; cond)`: the init statement comes first
            if len(ch) >= 3 and ch[0].k == K.DECL_STMT and ch[1].c.kind.is_expression():
                st = self.stmt(ch.pop(0), st)
            cond = ch[0]
            st = self.cond(cond, st)
            got = self.branch(cond, st)
            if got is None:
                return None
            then_st, else_st = got
            self.conds.append(cond)
            a = self.stmt(ch[1], then_st) if len(ch) > 1 else then_st
            b = self.stmt(ch[2], else_st) if len(ch) > 2 else else_st
            self.conds.pop()
            return self.after_if(st, self.join(a, b))
        if k in (K.WHILE_STMT, K.FOR_STMT, K.DO_STMT, K.CXX_FOR_RANGE_STMT):
            return self.loop(n, st)
        if k == K.SWITCH_STMT:
            ch = list(n.ch)
            st = self.cond(ch[0], st)
            frame = ['switch', None, st]
            self.loops.append(frame)
            self.conds.append(None)
            end = self.stmt(ch[-1], None)
            self.conds.pop()
            self.loops.pop()
            has_default = any(x.k == K.DEFAULT_STMT for x in ch[-1].walk())
            out = self.join(end, frame[1])
            return out if has_default else self.join(out, st)
        if k in (K.CASE_STMT, K.DEFAULT_STMT):
            for frame in reversed(self.loops):
                if frame[0] == 'switch':
                    st = self.join(st, frame[2])
                    break
            body = n.ch[-1] if n.ch else None
            if body is not None and (k == K.DEFAULT_STMT or len(n.ch) > 1):
                return self.stmt(body, st)
            return st
        if k in (K.BREAK_STMT, K.CONTINUE_STMT):
            # a break leaves the innermost loop or switch, a continue goes to the loop's head
            for frame in reversed(self.loops):
                if k == K.CONTINUE_STMT and frame[0] == 'switch':
                    continue
                if k == K.BREAK_STMT:
                    frame[1] = self.join(frame[1], st)
                else:
                    frame[2] = self.join(frame[2], st)
                break
            return None
        if k == K.DECL_STMT:
            for var in n.ch:
                init = [x for x in var.ch if x.k not in (K.TYPE_REF, K.NAMESPACE_REF, K.TEMPLATE_REF)]
                for x in init:
                    st = self.expr(x, st)
                if var.k == K.VAR_DECL:
                    st = self.declared(var, init, st)
            return st
        if k in (K.NULL_STMT, K.ASM_STMT):
            return st
        if k == K.CXX_TRY_STMT:
            body = self.stmt(n.ch[0], st)
            out = body
            for h in n.ch[1:]:
                out = self.join(out, self.stmt(h.ch[-1], self.join(st, body)) if h.ch else st)
            return out
        return self.expr(n, st)

    def loop(self, n, st):
        k = n.k
        init = cond = inc = None
        if k == K.WHILE_STMT:
            cond, body = n.ch[0], n.ch[-1]
        elif k == K.DO_STMT:
            body, cond = n.ch[0], n.ch[-1]
        elif k == K.FOR_STMT:
            init, cond, inc, body = self.f.for_parts(n)
        else:
            body = n.ch[-1]
            for c in n.ch[:-1]:
                st = self.cond(c, st)
        if init is not None:
            st = self.cond(init, st)
        head = st
        out = None
        self.conds.append(cond if cond is not None and cond.k != K.DECL_STMT else None)
        for _ in range(self.loop_rounds):
            frame = ['loop', None, None]
            self.loops.append(frame)
            if k == K.DO_STMT:
                b = self.join(self.stmt(body, head), frame[2])
                c = self.cond(cond, b)
                back, c = self.loop_branch(cond, c)
            else:
                c = self.cond(cond, head)
                into, c = self.loop_branch(cond, c)
                b = self.join(self.stmt(body, into), frame[2])
                if inc is not None:
                    b = self.expr(inc, b)
                back = b
            # a loop without a condition, or with a constant true one, leaves only through
            # its breaks
            after = None if self.endless(k, cond) else c
            self.loops.pop()
            new_head = self.join(head, back)
            out = self.join(after, frame[1])
            if new_head == head:
                break
            head = new_head
        self.conds.pop()
        return out

    def loop_branch(self, cond, st):
        """The states where a loop's condition holds (the body runs) and where it fails (the
        loop ends), as an if's branches are told apart."""
        if cond is None or cond.k == K.DECL_STMT or st is None:
            return st, st
        got = self.branch(cond, st)
        return got if got is not None else (None, None)

    @staticmethod
    def endless(k, cond):
        if k == K.CXX_FOR_RANGE_STMT:
            return False
        if cond is None:
            return k == K.FOR_STMT
        c = strip(cond)
        if c is None or c.k not in (K.CXX_BOOL_LITERAL_EXPR, K.INTEGER_LITERAL):
            return False
        return bool(evaluate_int(c.c))

    def cond(self, c, st):
        """A condition, a loop's init or a switch's value: a statement where it declares."""
        if c is None or st is None:
            return st
        return self.stmt(c, st) if c.k == K.DECL_STMT else self.expr(c, st)


class LabelJoins:
    """For a walk that gives a goto's state to its label: the state at a label joins the
    paths that fall into it and the gotos that jump to it (`labels`, by name). A walk that
    uses it runs again while a goto brought a label something new (`changed`)."""

    def at_label(self, n, st):
        return self.join(st, self.labels.get(n.spelling))

    def at_goto(self, n, st):
        name = n.ch[0].spelling if n.ch else ''
        old = self.labels.get(name)
        new = self.join(old, st)
        if new != old:
            self.labels[name] = new
            self.changed = True
        return None
