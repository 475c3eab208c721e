// Planted faults of the check of registers a callee reads at its entry, after a guest call
// (each "expect:" line must be reported there, and no other line of this file).
#include "runtime/kit/kit.h"

// Returns nothing: eax, ecx and edx after it are what it left.
GUEST_FUNCTION(0x1200, rin_leaf) {
    Write32(Arg(ctx, 0), 0x1209);
    return Ret(ctx, 4);
}
// Takes a count in ecx and a place in edx (a register routine of the runtime library).
GUEST_FUNCTION(0x1210, rin_fill_ecx_edx) {
    for (uint32_t i = 0; i < ctx->ecx; ++i) Write32(ctx->edx + 4 * i, 0x1217);
    return Ret(ctx);
}
// A this-call: ecx is its object.
GUEST_FUNCTION(0x1220, rin_method) {
    Write32(ctx->ecx + 8, 0x1225);
    return Ret(ctx);
}
// Writes ecx and edx before it reads them.
GUEST_FUNCTION(0x1230, rin_writes_first) {
    ctx->ecx = Arg(ctx, 0);
    ctx->edx = ctx->ecx + 4;
    Write32(ctx->edx, ctx->ecx);
    return Ret(ctx, 4);
}
// `push ecx`: reserves its local, the value pushed is never read.
GUEST_FUNCTION(0x1240, rin_reserves_local) {
    Push(ctx, ctx->ecx);
    SetStack(ctx, 0, 0x1243);
    Write32(Arg(ctx, 1), Stack(ctx, 0));
    ctx->esp += 4;
    return Ret(ctx, 4);
}
// tree-check returns edx: the high word of its 64-bit result.
GUEST_FUNCTION(0x1250, rin_pair) {
    ctx->eax = 0x1251;
    ctx->edx = 0x1252;
    return Ret(ctx);
}

namespace guest {
namespace {
// The place of the table in edx, read by the routine's helper before anything writes edx.
uint32_t TablePlace(GuestContext* ctx) { return ctx->edx + 0x10; }

// entry 1 takes its value in eax; entry 0 loads it.
void TakesEaxBody(GuestContext* ctx, int entry) {
    if (entry == 0) ctx->eax = Arg(ctx, 0);
    Write32(ctx->esi, ctx->eax);
    Ret(ctx, 4);
}

// entry 2 reads ecx; the others load it.
void SwitchBody(GuestContext* ctx, int entry) {
    switch (entry) {
        case 0: ctx->ecx = 0x1281; break;
        case 1: ctx->ecx = ctx->esi; break;
        default: break;
    }
    Write32(ctx->ecx, 0x1285);
    Ret(ctx);
}

// Hands its entry index on to the body that chooses by it.
void SwitchVia(GuestContext* ctx, int entry) { SwitchBody(ctx, entry); }

// Calls the routine that reads ecx and edx, as the unit's shared call of it.
void FillThrough(GuestContext* ctx) { Call(ctx, 0x12af, rin_fill_ecx_edx); }
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1260, rin_reads_through_helper) {
    Write32(guest::TablePlace(ctx), Arg(ctx, 0));
    return Ret(ctx, 4);
}
// Jumps into the routine that reads ecx and edx.
GUEST_FUNCTION(0x1268, rin_tail) {
    return TailCall(ctx, rin_fill_ecx_edx);
}
GUEST_FUNCTION(0x1270, rin_takes_eax) { guest::TakesEaxBody(ctx, 0); }
GUEST_ENTRY(0x1276, rin_takes_eax_1276) { guest::TakesEaxBody(ctx, 1); }
GUEST_FUNCTION(0x1280, rin_switch) { guest::SwitchBody(ctx, 0); }
GUEST_ENTRY(0x1284, rin_switch_1284) { guest::SwitchBody(ctx, 1); }
GUEST_ENTRY(0x1288, rin_switch_1288) { guest::SwitchBody(ctx, 2); }
GUEST_ENTRY(0x128c, rin_switch_128c) { guest::SwitchVia(ctx, 1); }
// Keeps ecx for its caller round the call it makes: a save, not an input.
GUEST_FUNCTION(0x12f0, rin_saves_ecx) {
    const uint32_t saved_ecx = ctx->ecx;
    ctx->ecx = Arg(ctx, 0);
    Call(ctx, 0x12f5, rin_method);
    ctx->ecx = saved_ecx;
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1290, rin_faults) {
    CallStdcall(ctx, 0x1295, rin_leaf, ctx->esi);
    // the unit's `mov ecx, [esi+4]` and `lea edx, [esi+8]` left out
    Call(ctx, 0x1297, rin_fill_ecx_edx);  // expect: registers-after-call
    CallStdcall(ctx, 0x1299, rin_leaf, ctx->esi);
    CallStdcall(ctx, 0x129b, rin_reads_through_helper, 0x129cu);  // expect: registers-after-call
    CallStdcall(ctx, 0x129d, rin_leaf, ctx->esi);
    Call(ctx, 0x129f, rin_tail);  // expect: registers-after-call
    CallStdcall(ctx, 0x12a1, rin_leaf, ctx->esi);
    CallStdcall(ctx, 0x12a3, rin_takes_eax_1276, ctx->esi);  // expect: registers-after-call
    CallStdcall(ctx, 0x12a5, rin_leaf, ctx->esi);
    Call(ctx, 0x12a7, rin_switch_1288);  // expect: registers-after-call
    CallStdcall(ctx, 0x12a9, rin_leaf, ctx->esi);
    guest::FillThrough(ctx);  // expect: registers-after-call
    // the count is set before the loop, but each round's call leaves ecx behind
    ctx->ecx = 3;
    ctx->edx = ctx->edi;
    for (ctx->ebx = 0; ctx->ebx < 2; ++ctx->ebx) {
        Call(ctx, 0x12ab, rin_fill_ecx_edx);  // expect: registers-after-call
        CallStdcall(ctx, 0x12ad, rin_leaf, ctx->esi);
        ctx->edx = ctx->edi;
    }
    return Ret(ctx);
}

GUEST_FUNCTION(0x12b0, rin_clean) {
    CallStdcall(ctx, 0x12b1, rin_leaf, ctx->esi);
    ctx->ecx = 4;
    ctx->edx = ctx->edi;
    Call(ctx, 0x12b2, rin_fill_ecx_edx);  // the caller sets both
    CallStdcall(ctx, 0x12b3, rin_leaf, ctx->esi);
    CallStdcall(ctx, 0x12b4, rin_writes_first, ctx->esi);  // the callee writes them first
    CallStdcall(ctx, 0x12b5, rin_leaf, ctx->esi);
    CallThiscall(ctx, 0x12b6, rin_method, ctx->esi);  // the call form sets ecx
    CallStdcall(ctx, 0x12b7, rin_leaf, ctx->esi);
    CallStdcall(ctx, 0x12b8, rin_reserves_local, ctx->esi);  // a pushed ecx is no input
    CallStdcall(ctx, 0x12b9, rin_leaf, ctx->esi);
    CallStdcall(ctx, 0x12ba, rin_takes_eax, ctx->esi);  // entry 0 loads eax itself
    CallStdcall(ctx, 0x12bb, rin_leaf, ctx->esi);
    Call(ctx, 0x12bc, rin_switch);  // so do entries 0 and 1
    Call(ctx, 0x12bd, rin_switch_1284);
    Call(ctx, 0x12c2, rin_switch_128c);  // entry 1, through a helper that hands the index on
    CallStdcall(ctx, 0x12c3, rin_saves_ecx, ctx->esi);
    Call(ctx, 0x12be, rin_pair);
    ctx->ecx = 2;
    Call(ctx, 0x12bf, rin_fill_ecx_edx);  // edx is rin_pair's result
    ctx->eax = 0x12c0;
    CallStdcall(ctx, 0x12c1, rin_takes_eax_1276, ctx->esi);
    return Ret(ctx);
}

// Reads ecx at its entry only to hand it on to the routine that uses it: a caller's
// leftover ecx is its fault as much as a direct read's.
GUEST_FUNCTION(0x12d0, rin_hands_on) {
    Call(ctx, 0x12d5, rin_fill_ecx_edx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x12e0, rin_calls_hands_on) {
    CallStdcall(ctx, 0x12e5, rin_leaf, ctx->esi);
    ctx->edx = ctx->edi;
    Call(ctx, 0x12e7, rin_hands_on);  // expect: registers-after-call
    return Ret(ctx);
}
