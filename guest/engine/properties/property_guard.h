// The guard of the property methods: a this-call body that runs with the guard open and
// names the routine and the property in the error history when an exception passes.
#pragma once
#include "guest/engine/object_system/object_table.h"

namespace guest {

// Declared with their addresses by every unit that includes this.
void object_full_name(GuestContext* ctx);
void error_history_append_unwind(GuestContext* ctx);
void guest_cxx_throw(GuestContext* ctx);

constexpr uint32_t kPropertyNameFormat = 0x22a69c;

// push esi; esi = this; the guard; `body`; leave; pop esi; ret `pops`. The body reads its
// stack arguments with PropertyGuardedArg.
template <class F>
void PropertyGuarded(GuestContext* ctx, uint32_t name_text, uint32_t pops, F body) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text, kPropertyNameFormat, ctx->esi);
    body();
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, pops);
}
// The same with a guard that names the routine alone, for a method whose name funclet
// appends no property name.
template <class F>
void PropertyGuardedNameOnly(GuestContext* ctx, uint32_t name_text, uint32_t pops, F body) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text);
    body();
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, pops);
}
inline uint32_t PropertyGuardedArg(GuestContext* ctx, int i) { return Stack(ctx, 8 + kHostGuardBytes + 4 * i); }

// The name catch routine of a property method's own guard frame ([ebp-0x1c] the property).
template <uint32_t Entry, uint32_t NameText>
[[noreturn]] void PropertyUnwindFunclet(GuestContext* ctx) {
    objects::GuardUnwindWithFullName(ctx, Entry, NameText, -0x1c, error_history_append_unwind, object_full_name,
                                     guest_cxx_throw);
}

}  // namespace guest
