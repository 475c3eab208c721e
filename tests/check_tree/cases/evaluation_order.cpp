// Planted order_faults of the evaluation-order check in translated code.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2000, some_routine);
GUEST_EXTERN(0x2010, other_routine);

namespace guest {
namespace {
// Calls guest code and gives its result: it changes the context and guest memory.
uint32_t Lookup(GuestContext* ctx, uint32_t key) {
    CallCdecl(ctx, Read32(ctx->esp), some_routine, key);  // the caller's own return address
    return ctx->eax;
}
uint32_t Pure(uint32_t v) { return v * 3; }
// Stops the program on 0: a call that never returns leaves nothing for another operand to see.
uint32_t Checked(GuestContext* ctx, uint32_t v) {
    if (v == 0) FailGuestState(ctx, 0x2040, "a record of 0");
    return v;
}
// Stops the program on 0, else writes guest memory.
uint32_t CheckedStore(GuestContext* ctx, uint32_t v) {
    if (v == 0) FailGuestState(ctx, 0x2040, "a record of 0");
    Write32(v, 1);
    return v;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x2020, order_faults) {
    if (Lookup(ctx, 1) != Read32(ctx->edi + 8)) Write32(ctx->esi, 1);  // expect: evaluation-order
    Write32(Lookup(ctx, 2), Lookup(ctx, 3));  // expect: evaluation-order
    CallCdecl(ctx, 0x2026, other_routine, Pop(ctx), Pop(ctx));  // expect: evaluation-order
    ctx->ebx = Lookup(ctx, 4) + ctx->eax;  // expect: evaluation-order
    ctx->ebx = CheckedStore(ctx, ctx->esi) + Read32(ctx->edi);  // expect: evaluation-order
    return Ret(ctx);
}

GUEST_FUNCTION(0x2030, order_clean) {
    const uint32_t found = Lookup(ctx, 1);
    if (found != Read32(ctx->edi + 8)) Write32(ctx->esi, 1);
    Write32(ctx->esi, Read32(ctx->edi + 4));  // the call itself runs after its arguments
    Push(ctx, Read32(ctx->esi));
    CallCdecl(ctx, 0x2036, other_routine, Pop(ctx), ctx->edi);  // esp against ecx: no shared state
    ctx->eax = Lookup(ctx, 2) != 0 && Read32(ctx->esi) != 0;  // && orders its operands
    ctx->ebx = Pure(Read32(ctx->esi)) + Pure(ctx->edi);
    Write32(ctx->esi, Lookup(ctx, 5));  // an assignment-like call: the value first
    ctx->edx = Lookup(ctx, 6);  // C++17: the right of = before the left
    ctx->ebx = Checked(ctx, Read32(ctx->esi)) + 2 * Read32(ctx->edi);
    return Ret(ctx);
}
