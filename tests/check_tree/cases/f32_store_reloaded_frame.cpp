// Planted faults of the check of f32 slots kept in a routine's own frame and read back,
// calls between or not: each is reported at its store (each "expect:" line must be reported
// there, and no other line of this file).
#include "runtime/kit/kit.h"

namespace guest {
namespace {
double F(uint32_t a) { return ReadF32(a); }
// a frame local's getter and setter, over ebp
double Local(const GuestContext* ctx, uint32_t k) { return F(ctx->ebp - k); }
void SetLocal(const GuestContext* ctx, uint32_t k, double v) { WriteF32(ctx->ebp - k, static_cast<float>(v)); }
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x3cf00, frame_callee) { return Ret(ctx); }
GUEST_FUNCTION(0x3cf10, frame_callee_stdcall) { return Ret(ctx, 4); }

GUEST_FUNCTION(0x3c000, frame_slots) {
    FramePointerEnter(ctx, 0x20);
    const double x = F(ctx->esi) * F(ctx->esi + 4);
    // an ebp slot stored, then read after a guest call
    WriteF32(ctx->ebp - 12, static_cast<float>(x));  // expect: f32-store-reloaded
    Call(ctx, 0x3c020, frame_callee);
    WriteF64(ctx->esi + 8, F(ctx->ebp - 12) * x);
    // with no call between it is a frame slot all the same
    WriteF32(ctx->ebp - 8, static_cast<float>(x + 1.0));  // expect: f32-store-reloaded
    if (F(ctx->ebp - 8) > x) ctx->ebx = 1;
    // the unit's setter and getter of a frame word
    SetLocal(ctx, 0x10, x * 2.0);  // expect: f32-store-reloaded
    Call(ctx, 0x3c050, frame_callee);
    FpuPush(ctx, Local(ctx, 0x10));
    FstpF64(ctx, ctx->esi + 16);
    // the marks: the description's f32 local, its place, its table of locals
    WriteF32(ctx->ebp - 0x14, static_cast<float>(x * 3.0));
    Call(ctx, 0x3c080, frame_callee);
    // tree-check f32-store-reloaded: stored as f32 at ebp-0x14, the f32 local t
    WriteF64(ctx->esi + 24, F(ctx->ebp - 0x14) - x);
    WriteF64(ctx->esi + 32, Local(ctx, 0x14) * x);  // tree-check f32-store-reloaded: the routine's table of locals gives [ebp-0x14] as f32
    // a slot whose address a callee is given holds what the callee left: not checked
    WriteF32(ctx->ebp - 0x20, static_cast<float>(x * 4.0));
    ctx->ecx = ctx->ebp - 0x20;
    Call(ctx, 0x3c0b0, frame_callee);
    WriteF64(ctx->esi + 40, F(ctx->ebp - 0x20) + x);
    FramePointerLeave(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x3c100, stack_slots) {
    Push(ctx, ctx->esi);
    ctx->esp -= 0x10;
    const double x = F(ctx->esi) * F(ctx->esi + 4);
    // an esp slot across a call whose caller removes its pushed word
    WriteF32(ctx->esp + 8, static_cast<float>(x));  // expect: f32-store-reloaded
    Push(ctx, ctx->ebx);
    Call(ctx, 0x3c120, frame_callee);
    ctx->esp += 4;
    ctx->edi = FpuToInt32(ctx, F(ctx->esp + 8));
    // across a call that pops its pushed word itself: the slot keeps its name
    WriteF32(ctx->esp + 4, static_cast<float>(x * 2.0));  // expect: f32-store-reloaded
    Push(ctx, ctx->ebx);
    Call(ctx, 0x3c140, frame_callee_stdcall);
    WriteF64(ctx->esi + 8, F(ctx->esp + 4) - x);
    // a const local that names a slot, whatever esp does after it
    const uint32_t slot = ctx->esp + 12;
    WriteF32(slot, static_cast<float>(x * 3.0));  // expect: f32-store-reloaded
    CallStdcall(ctx, 0x3c160, frame_callee_stdcall, ctx->ebx);
    WriteF64(ctx->esi + 16, F(slot) + x);
    // a pushed argument is the callee's word, not a local
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(x * 4.0));
    Call(ctx, 0x3c180, frame_callee);
    WriteF64(ctx->esi + 24, F(ctx->esp) + x);
    ctx->esp += 4;
    ctx->esp += 0x10;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
