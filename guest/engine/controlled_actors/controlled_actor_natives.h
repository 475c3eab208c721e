// What the controlled actors' script natives share: their frame (the saved registers, the
// host guard when the native has one, zeroed locals) and its parameter steps, the cycle
// reading of the level's counters, and the test of one candidate of a pick within an
// aiming cone (the level's actors and the controlled-actor list are searched alike).
#pragma once
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

// A unit that includes this names these with GUEST_EXTERN or defines them itself too, so
// that the dispatch build sees its calls.
GUEST_EXTERN(0x134a0, math_sqrt);

namespace guest {

// ---- the native frame ----
//
// A native is a this-call on its actor with (frame, result), ret 8. Its frame, from esp:
// the locals, the host guard when it has one, the saved edi, esi and ebx, the return,
// the frame and the result. edi = the actor, esi = the frame.
struct Native {
    uint32_t object, frame, result, locals, bytes;
    bool guarded;
};
inline Native NativeBegin(GuestContext* ctx, uint32_t name_text, uint32_t bytes) {
    Native n{ctx->ecx, Stack(ctx, 4), Stack(ctx, 8), 0, bytes, name_text != 0};
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    if (n.guarded) HostGuardEnter(ctx, name_text, kScriptLocationFormat, n.frame);
    ctx->esp -= bytes;
    n.locals = ctx->esp;
    for (uint32_t a = 0; a < bytes; a += 4) Write32(n.locals + a, 0);
    ctx->esi = n.frame;
    ctx->edi = n.object;
    return n;
}
// A native's record as a secondary entry finds it: esp = its locals, edi = its object.
inline Native NativeAt(GuestContext* ctx, uint32_t bytes, bool guarded) {
    const uint32_t args = ctx->esp + bytes + (guarded ? kHostGuardBytes : 0) + 12 + 4;
    return Native{ctx->edi, Read32(args), Read32(args + 4), ctx->esp, bytes, guarded};
}
inline void NativeEnd(GuestContext* ctx, const Native& n) {
    ctx->esp = n.locals + n.bytes;
    if (n.guarded) HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 8);
}
inline void NativeParam(GuestContext* ctx, const Native& n, uint32_t local, uint32_t at) {
    ScriptNativeParameter(ctx, n.frame, local, at);
}
// A reference parameter: the variable's address when the expression named one, else the local.
inline uint32_t NativeRefParam(GuestContext* ctx, const Native& n, uint32_t local, uint32_t at) {
    return ScriptNativeOutParameter(ctx, n.frame, local, at);
}
inline void NativeParamsDone(const Native& n) { ScriptNativeEndParameters(n.frame); }

// Cycle counting on a level counter: the low word of the time-stamp counter while the
// timing switch is on, 0 otherwise.
constexpr uint32_t kCycleTimingSwitch = 0x2c5180;
inline uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kCycleTimingSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}

// ---- the cone pick ----

// The cone natives' parameters (f32 reference B, f32 reference D, vector A, vector O) in
// 32 bytes of locals, their steps returning at `first_return` and 0x2e, 0x44 and 0x5a
// after it; B and D are where the pick goes (the script's variables or the locals).
struct ConeParameters {
    Native n;
    uint32_t best_cos, best_distance, aim, origin;
};
inline ConeParameters ConeNativeBegin(GuestContext* ctx, uint32_t first_return) {
    ConeParameters c{NativeBegin(ctx, 0, 32), 0, 0, 0, 0};
    c.aim = c.n.locals + 8;
    c.origin = c.n.locals + 20;
    c.best_cos = NativeRefParam(ctx, c.n, c.n.locals, first_return);
    c.best_distance = NativeRefParam(ctx, c.n, c.n.locals + 4, first_return + 0x2e);
    NativeParam(ctx, c.n, c.aim, first_return + 0x44);
    NativeParam(ctx, c.n, c.origin, first_return + 0x5a);
    NativeParamsDone(c.n);
    return c;
}
//
// A candidate C ahead along the aim A from the origin O (p = A . (C - O) above the float
// at 0x22a038), within range (q = |C - O|^2 below the float at 0x24ea6c), whose cosine c =
// f32 p / f32 sqrt(f32 q) is above the current B and which the actor's sight slot 52
// accepts with (C, 0): B := c and D := the distance; true. p, q and c in double; an
// unordered value skips.
inline bool ConeCandidatePicked(GuestContext* ctx, uint32_t actor, uint32_t candidate, uint32_t aim,
                                uint32_t origin, uint32_t best_cos, uint32_t best_distance, uint32_t sqrt_return,
                                uint32_t sight_return) {
    constexpr uint32_t kLocation = 620, kSightSlot = 52, kAhead = 0x22a038, kRangeSquared = 0x24ea6c;
    double d[3], p = 0, q = 0;
    for (uint32_t i = 0; i < 3; ++i)
        d[i] = static_cast<double>(ReadF32(candidate + kLocation + 4 * i)) - ReadF32(origin + 4 * i);
    for (uint32_t i = 0; i < 3; ++i) p += ReadF32(aim + 4 * i) * d[i];
    if (!(p > ReadF32(kAhead))) return false;
    for (uint32_t i = 0; i < 3; ++i) q += d[i] * d[i];
    if (!(q < ReadF32(kRangeSquared))) return false;
    ctx->esp -= 4;
    WriteF32(ctx->esp, static_cast<float>(q));
    Call(ctx, sqrt_return, math_sqrt);
    ctx->esp += 4;
    // tree-check f32-rounding-unstored: r = math_sqrt(q as f32), stored as f32, and D := r
    const float r = static_cast<float>(FpuPop(ctx));
    // tree-check f32-rounding-unstored: the quotient c = (p as f32) / r takes p as f32
    const double c = static_cast<float>(p) / static_cast<double>(r);
    // B's current value, through the reference: each pick raises the bound.
    if (!(c > ReadF32(best_cos))) return false;
    CallThiscall(ctx, sight_return, VirtualTarget(actor, kSightSlot), actor, candidate, 0u);
    if (ctx->eax == 0) return false;
    WriteF32(best_cos, static_cast<float>(c));
    WriteF32(best_distance, r);
    return true;
}

}  // namespace guest
