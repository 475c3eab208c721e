// Textures: the abstract texture base (construct, time, class), the timed stepping of a
// texture and the file's destroy override, then the texture's levels.
#include "guest/plane_tree/texture.h"

GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x3b650, object_destroy_base);

namespace guest {
namespace {
constexpr uint32_t kObject84DVtable = 0x23f068;
constexpr uint32_t kObject84DName = 0x253cf6;
constexpr uint32_t kRootInternalConstruct = 0x119a0;
// The first rate that steps on every update, the rate clamps and the period numerator.
constexpr uint32_t kStepEveryUpdate = 0x22a038, kRateLow = 0x246a64, kRateHigh = 0x23e390, kPeriodNumerator = 0x22f1d4;
constexpr uint32_t kFullNameFormat = 0x22a69c;

constexpr ClassRow kObject84DRow{kObject84DClass, kRootClass, kRootClass, 84, 1, kObject84DName,
                                 kRootInternalConstruct, kNoStaticConstructor, 0, kTextureFile, 45};

// A rate below lo becomes lo; one not below hi (or unordered) becomes hi.
float ClampedRate(float rate, float lo, float hi) {
    if (rate < lo) return lo;
    if (!(rate < hi)) return hi;
    return rate;
}
}  // namespace
}  // namespace guest

// this-call: steps (slot 28) until the steps done (+161) reach the target (+160), both
// re-read as unsigned bytes on every pass.
GUEST_FUNCTION(0x109840, object204_step_to_count) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    while (Read8(ctx->esi + kTextureStepsDone) < Read8(ctx->esi + kTextureStepTarget)) {
        Write8(ctx->esi + kTextureStepsDone, static_cast<uint8_t>(Read8(ctx->esi + kTextureStepsDone) + 1));
        ctx->ecx = ctx->esi;
        Call(ctx, 0x109866, VirtualTarget(ctx->ecx, kTextureSlotStep));
        YieldCheck(ctx);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: eax = the next texture of the chain walk (+152 of the cursor), 0 when the
// walk wraps back to this; the cursor (+156) then starts again at this.
GUEST_FUNCTION(0x109870, object204_cycle_next) {
    if (Read32(ctx->ecx + kTextureChainCursor) == 0) Write32(ctx->ecx + kTextureChainCursor, ctx->ecx);
    ctx->eax = Read32(Read32(ctx->ecx + kTextureChainCursor) + kTextureChainNext);
    Write32(ctx->ecx + kTextureChainCursor, ctx->eax);
    if (ctx->eax == 0) Write32(ctx->ecx + kTextureChainCursor, ctx->ecx);
    return Ret(ctx);
}

// this-call: the file's destroy override, the root object's destroy step under a guard.
GUEST_FUNCTION(0x1098a0, object_teardown_wrapper) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253c78);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x1098d0, object_destroy_base);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// The guards of this part of the file run under the host guard: their frame handlers and
// catch slots are not known, and nothing reaches these pieces.
GUEST_UNTRANSLATED_ENTRY(0x1098de, object_teardown_wrapper_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x1098f2, object_teardown_wrapper_unwind_funclet);

// this-call: st(0) = the time double at +76.
GUEST_FUNCTION(0x109910, object84_d_time_get) {
    FldF64(ctx, ctx->ecx + kTextureTime);
    return Ret(ctx);
}

// this-call: eax = this, the texture base: format, palette and sizes 0, the grey-green
// colour word, no maximum colour yet and the time of construction.
GUEST_FUNCTION(0x109950, object84_d_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253ca8);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x109985, object_base_construct);
    Write32(ctx->esi, kObject84DVtable);
    Write8(ctx->esi + kTextureFormat, 0);
    Write32(ctx->esi + kTexturePalette, 0);
    Write8(ctx->esi + kTextureLog2Width, 0);
    Write8(ctx->esi + kTextureLog2Height, 0);
    Write32(ctx->esi + kTextureWidth, 0);
    Write32(ctx->esi + kTextureHeight, 0);
    Write32(ctx->esi + kTextureColour, 0x00408040);
    Write32(ctx->esi + kTextureMaxColour, 0xFFFFFFFF);
    Call(ctx, 0x1099f6, time_seconds);
    FstpF64(ctx, ctx->esi + kTextureTime);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x109a2e, object84_d_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x109a42, object84_d_construct_unwind_funclet);

GUEST_FUNCTION(0x109a60, class_register_object84_d) { ClassRegisterInline(ctx, kObject84DRow); }
GUEST_FUNCTION(0x109b20, class_link_object84_d) { ClassLinkInline(ctx, kObject84DRow); }

// this-call (time double), ret 8: hands the time passed since +76 to the step routine
// (slot 27, one float) and keeps the new time; the same time does nothing.
GUEST_FUNCTION(0x109dc0, object204_set_time) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253d04);
    const uint32_t time_at = ctx->esp + 8 + kHostGuardBytes;
    const double time = ReadF64(time_at);
    const double old = ReadF64(ctx->esi + kTextureTime);
    if (!(time == old)) {
        if ((Read32(ctx->esi + kTextureFlags) & 4) != 0)
            Write32(ctx->esi + kTextureFlags, Read32(ctx->esi + kTextureFlags) | 0x10);
        Push(ctx, 0);
        WriteF32(ctx->esp, static_cast<float>(time - old));
        ctx->ecx = ctx->esi;
        Call(ctx, 0x109e5c, VirtualTarget(ctx->ecx, kTextureSlotStepBy));
        Write64(ctx->esi + kTextureTime, Read64(ctx->esp + 8 + kHostGuardBytes));
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x109eba, object204_set_time_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x109ece, object204_set_time_unwind_funclet);

// this-call (elapsed time float), ret 4: one step (slot 28) whenever the accumulated
// time reaches the first rate's period, with the second rate's period as the most that
// is carried over. A first rate at the 0x22a038 value steps on every call.
GUEST_FUNCTION(0x109ef0, float_object_update_172) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253d28, kFullNameFormat, ctx->esi);
    const uint32_t dt_at = ctx->esp + 8 + kHostGuardBytes;
    ctx->ecx = ctx->esi;
    Call(ctx, 0x109f1f, VirtualTarget(ctx->ecx, kTextureSlotBeforeUpdate));
    if (ReadF32(ctx->esi + kTextureFirstRate) == ReadF32(kStepEveryUpdate)) {
        ctx->ecx = ctx->esi;
        Call(ctx, 0x109f3b, VirtualTarget(ctx->ecx, kTextureSlotStep));
    } else {
        const float lo = ReadF32(kRateLow), hi = ReadF32(kRateHigh), k = ReadF32(kPeriodNumerator);
        const float first = ClampedRate(ReadF32(ctx->esi + kTextureFirstRate), lo, hi);
        const float second = ClampedRate(ReadF32(ctx->esi + kTextureSecondRate), lo, hi);
        const float t1 = static_cast<float>(static_cast<double>(k) / first);
        const float t2 = static_cast<float>(static_cast<double>(k) / second);
        const float acc = static_cast<float>(static_cast<double>(ReadF32(ctx->esi + kTextureAccumulator)) +
                                             ReadF32(dt_at));
        WriteF32(ctx->esi + kTextureAccumulator, acc);
        if (!(acc < t1)) {
            ctx->ecx = ctx->esi;
            if (acc < t2) {
                Call(ctx, 0x109ff8, VirtualTarget(ctx->ecx, kTextureSlotStep));
                WriteF32(ctx->esi + kTextureAccumulator, 0.0f);
            } else {
                Call(ctx, 0x10a012, VirtualTarget(ctx->ecx, kTextureSlotStep));
                const float left = static_cast<float>(
                    static_cast<double>(ReadF32(ctx->esi + kTextureAccumulator)) - t2);
                WriteF32(ctx->esi + kTextureAccumulator, left);
                if (left > t2) WriteF32(ctx->esi + kTextureAccumulator, t2);
            }
        }
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// Its name piece also appends the texture's full name (0x22a69c): the host guard's
// second line does that.
GUEST_UNTRANSLATED_ENTRY(0x10a055, float_object_update_172_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10a069, float_object_update_172_unwind_funclet);
