// Planted cases of the fake-shadowed check: the routines of one test program and how its
// units reach them (fake_shadowed_test.cpp fakes them).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x9a100, untranslated_callee);  // no translation: its stub looks at the array

// Reached by name only (its own report names its address, which reaches nothing).
GUEST_FUNCTION(0x9a000, shadowed_by_name) {
    if (ctx->ecx == 0) FailGuestState(ctx, 0x9a000, "no record");
    ctx->eax = 0x9a;
    return Ret(ctx);
}
// Reached by name and through a vtable slot the test writes.
GUEST_FUNCTION(0x9a010, reached_by_vtable) { return Ret(ctx); }
// Reached by name and through its address held in a value.
GUEST_FUNCTION(0x9a020, reached_by_address) { return Ret(ctx); }
// Reached by name only; its fake is marked.
GUEST_FUNCTION(0x9a030, shadowed_and_marked) { return Ret(ctx); }
// Reached by name only, faked in a loop and by FakeMany.
GUEST_FUNCTION(0x9a040, shadowed_in_a_loop) { return Ret(ctx); }
GUEST_FUNCTION(0x9a050, shadowed_by_fake_many) { return Ret(ctx); }
// Reached by name only, faked through a helper of the test that takes the address.
GUEST_FUNCTION(0x9a080, shadowed_through_a_helper) { return Ret(ctx); }
// Reached by name only, faked from constant tables of the test.
GUEST_FUNCTION(0x9a090, shadowed_from_a_table) { return Ret(ctx); }
GUEST_FUNCTION(0x9a0a0, shadowed_from_records) { return Ret(ctx); }
// Reached by name and through a vtable the test writes from a table of its own.
GUEST_FUNCTION(0x9a0b0, reached_by_a_table_vtable) { return Ret(ctx); }
// Called by the test by name, not by a unit.
GUEST_FUNCTION(0x9a060, called_by_the_test) { return Ret(ctx); }
// Translated and called by no one.
GUEST_FUNCTION(0x9a070, never_called) { return Ret(ctx); }

GUEST_FUNCTION(0x9a200, fake_shadowed_caller) {
    Call(ctx, 0x9a205, shadowed_by_name);
    Call(ctx, 0x9a20a, reached_by_vtable);
    Call(ctx, 0x9a20f, VirtualTarget(ctx->esi, 1));
    Call(ctx, 0x9a214, reached_by_address);
    Call(ctx, 0x9a219, 0x9a020u);
    Call(ctx, 0x9a21e, shadowed_and_marked);
    Call(ctx, 0x9a223, shadowed_in_a_loop);
    Call(ctx, 0x9a228, shadowed_by_fake_many);
    Call(ctx, 0x9a22d, untranslated_callee);
    Call(ctx, 0x9a232, shadowed_through_a_helper);
    Call(ctx, 0x9a237, shadowed_from_a_table);
    Call(ctx, 0x9a23c, shadowed_from_records);
    Call(ctx, 0x9a241, reached_by_a_table_vtable);
    return Ret(ctx);
}
