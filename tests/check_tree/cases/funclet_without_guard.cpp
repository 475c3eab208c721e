// Planted faults of the check of routines whose guard funclets have no guard to run in: a
// routine with `<name>_rethrow_funclet` / `<name>_unwind_funclet` rows must open a guard
// (a guard frame, a host guard, a named frame, the open-coded registration), in its body or
// in a host helper it calls, of this unit or of another.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x8400, error_history_append_unwind);

namespace guest {
// Defined in funclet_without_guard_helpers.cpp: the first opens a host guard, the second none.
void RunUnderNamedGuard(GuestContext* ctx, uint32_t name_text);
void RunUnguarded(GuestContext* ctx, uint32_t name_text);

namespace {
template <typename F>
void Guarded(GuestContext* ctx, uint32_t name_text, F body) {
    HostGuardEnter(ctx, name_text);
    body();
    HostGuardLeave(ctx);
}

void Stores(GuestContext* ctx) { Write32(ctx->ecx + 4, 1); }
}  // namespace
}  // namespace guest

// No guard at all: the funclets' name never reaches the error history.
GUEST_FUNCTION(0xd000, unguarded_routine) {  // expect: funclet-without-guard
    Write32(ctx->ecx, 0);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0xd040, unguarded_routine_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd054, unguarded_routine_unwind_funclet, 0x9c54);

// A host guard in the body, and one through a helper template of this unit, pass.
GUEST_FUNCTION(0xd100, host_guarded_routine) {
    HostGuardEnter(ctx, 0x9d00);
    Write32(ctx->ecx, 0);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNWIND_FUNCLET(0xd154, host_guarded_routine_unwind_funclet, 0x9d00);

GUEST_FUNCTION(0xd200, helper_guarded_routine) {
    Guarded(ctx, 0x9e00, [&] { Write32(ctx->ecx, 0); });
    return Ret(ctx);
}
GUEST_UNWIND_FUNCLET(0xd254, helper_guarded_routine_unwind_funclet, 0x9e54);

// The open-coded registration passes.
GUEST_FUNCTION(0xd300, open_coded_routine) {
    Push(ctx, kHostGuardHandler);
    Push(ctx, Read32(Fs(ctx, 0)));
    Write32(Fs(ctx, 0), ctx->esp);
    Write32(Fs(ctx, 0), Pop(ctx));
    ctx->esp += 4;
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0xd340, open_coded_routine_rethrow_funclet, -24, -20, eax, ecx);

// A helper of another unit: the one that opens a guard passes, the one that does not is found.
GUEST_FUNCTION(0xd400, other_unit_guarded_routine) {
    RunUnderNamedGuard(ctx, 0x9f00);
    return Ret(ctx);
}
GUEST_UNWIND_FUNCLET(0xd454, other_unit_guarded_routine_unwind_funclet, 0x9f54);

GUEST_FUNCTION(0xd500, other_unit_unguarded_routine) {  // expect: funclet-without-guard
    Stores(ctx);
    RunUnguarded(ctx, 0x9f80);
    return Ret(ctx);
}
GUEST_UNWIND_FUNCLET(0xd554, other_unit_unguarded_routine_unwind_funclet, 0x9fd4);

// A routine whose description gives it funclets of code the tree does not translate is marked.
// tree-check funclet-without-guard: the guard lies in the untranslated fast path
GUEST_FUNCTION(0xd600, marked_routine) { return Ret(ctx); }
GUEST_UNWIND_FUNCLET(0xd654, marked_routine_unwind_funclet, 0x9a00);

// A routine without funclets needs no guard.
GUEST_FUNCTION(0xd700, routine_without_funclets) { return Ret(ctx); }

// A try routine's body is a function of its own, which the routine runs: its guard counts.
GUEST_TRY_FUNCTION(0xd800, try_guarded_routine) {
    GuardFrameEnter(ctx, kHostGuardHandler, 8);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    ctx->eax = 1;
}
GUEST_UNWIND_FUNCLET(0xd854, try_guarded_routine_unwind_funclet, 0x9b54);
GUEST_TRY_FUNCTION(0xd900, try_unguarded_routine) { ctx->eax = 1; }  // expect: funclet-without-guard
GUEST_UNWIND_FUNCLET(0xd954, try_unguarded_routine_unwind_funclet, 0x9b74);
