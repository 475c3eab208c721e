// Procedural textures' base: the shared random sequence, the drift helpers, the jagged
// line, the shared tables and priming, the registrations and links of the six classes and
// their construction and destruction.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/textures/procedural_texture.h"

GUEST_EXTERN(0x112290, proc_texture_random);
GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x134e0, math_rand);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x109840, object204_step_to_count);
GUEST_EXTERN(0x10a710, object204_clear_mips);
GUEST_EXTERN(0x1098a0, object_teardown_wrapper);
GUEST_EXTERN(0x10ba50, object204_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x64290, object204_destroy);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x113fd0, proc_texture_init_tables);
GUEST_EXTERN(0x118bd0, dyn_array_free_8_b_118bd0);
GUEST_EXTERN(0x118ee0, object228_b_destroy);
GUEST_EXTERN(0x118f70, object4868_destroy);
GUEST_EXTERN(0x119110, object1304_destroy);
GUEST_EXTERN(0x119290, object4872_destroy);
GUEST_EXTERN(0x1193d0, object4880_destroy);
GUEST_EXTERN(0x119560, object296_b_destroy);
GUEST_EXTERN(0x118ff0, object228_b_construct);
GUEST_EXTERN(0x119170, object4868_construct);

namespace guest {
namespace {
// One axis of the drift rule on a fresh draw: moves the coordinate byte by one towards the
// sign of d with probability |d| / 128, wrapping through the mask byte.
void ApplyDrift(uint32_t coordinate, uint8_t d, uint32_t draw, uint8_t mask) {
    const uint32_t m = draw & 0x7F;
    const int32_t drift = static_cast<int8_t>(d);
    uint32_t step = 0;
    if (drift >= 0) {
        if (S32(m) < drift) step = 1;
    } else if (S32(m) < -drift) {
        step = 0xFFFFFFFF;
    }
    if (step != 0) Write8(coordinate, static_cast<uint8_t>((Read8(coordinate) + step) & mask));
}

// The two-axis helpers: a draw for x, x moved, then a draw for y, y moved.
struct DriftReturns {
    uint32_t x_draw, y_draw;
};
void DriftBothAxes(GuestContext* ctx, uint32_t texture, uint32_t element, uint8_t dx, uint8_t dy,
                   DriftReturns returns) {
    Call(ctx, returns.x_draw, proc_texture_random);
    ApplyDrift(element + 2, dx, ctx->eax, Read8(texture + kTexUMask));
    Call(ctx, returns.y_draw, proc_texture_random);
    ApplyDrift(element + 3, dy, ctx->eax, Read8(texture + kTexVMask));
}
}  // namespace
}  // namespace guest

// plain ret: eax = the next value of the shared sequence. The word 32 places round the
// table from the index is returned and XORed into the word after the index.
GUEST_FUNCTION(0x112290, proc_texture_random) {
    ctx->ecx = Read32(kProcRandomIndex);
    ctx->edx = (ctx->ecx & 0xFC) ^ 0x80;
    ctx->eax = Read32(kProcRandomTable + ctx->edx);
    ctx->ecx = (ctx->ecx + 4) & 0xFC;
    Write32(kProcRandomIndex, ctx->ecx);
    ctx->edx = Read32(kProcRandomTable + ctx->ecx) ^ ctx->eax;
    Write32(kProcRandomTable + ctx->ecx, ctx->edx);
    return Ret(ctx, 0);
}

// this-call (element, dx, dy), ret 12: drifts the element's pixel by the given drifts.
GUEST_FUNCTION(0x1122d0, proc_texture_drift_point) {
    const uint32_t texture = ctx->ecx;
    DriftBothAxes(ctx, texture, Arg(ctx, 0), static_cast<uint8_t>(Arg(ctx, 1)), static_cast<uint8_t>(Arg(ctx, 2)),
                  {0x112300, 0x112390});
    return Ret(ctx, 12);
}

// this-call (element), ret 4: drifts the element's pixel by its own drift bytes (+4, +5).
GUEST_FUNCTION(0x112440, proc_texture_drift_element) {
    const uint32_t texture = ctx->ecx, element = Arg(ctx, 0);
    DriftBothAxes(ctx, texture, element, Read8(element + 4), Read8(element + 5), {0x112470, 0x112500});
    return Ret(ctx, 4);
}

// this-call (element, angle), ret 8: drifts along the angle's direction, read from the
// sine byte table (both drifts taken before the first draw).
GUEST_FUNCTION(0x1125c0, proc_texture_drift_angle) {
    const uint32_t texture = ctx->ecx, element = Arg(ctx, 0), angle = Arg(ctx, 1) & 0xFF;
    const uint8_t dx = static_cast<uint8_t>(Read8(0x4494a0 + angle) - 127);
    const uint8_t dy = static_cast<uint8_t>(Read8(0x4494a0 + ((angle + 64) & 0xFF)) - 127);
    DriftBothAxes(ctx, texture, element, dx, dy, {0x112610, 0x1126a0});
    return Ret(ctx, 8);
}

// this-call (element), ret 4: x drifts by the element's +4 (one draw); y rises two rows.
GUEST_FUNCTION(0x112740, proc_texture_rise_element) {
    const uint32_t texture = ctx->ecx, element = Arg(ctx, 0);
    Call(ctx, 0x112760, proc_texture_random);
    ApplyDrift(element + 2, Read8(element + 4), ctx->eax, Read8(texture + kTexUMask));
    Write8(element + 3, static_cast<uint8_t>((Read8(element + 3) + 0xFE) & Read8(texture + kTexVMask)));
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x112779, proc_texture_rise_element_112779);

// this-call (start and extents, start colour, end colour), ret 12: a jagged line, one
// pixel per step of the major axis; the minor axis moves in 1/64 pixels by random bytes
// plus a common offset that makes them span the displacement; the colour ramps in 9.23
// fixed point. Draws exactly max(ex, ey) | 1 values of the shared sequence.
GUEST_FUNCTION(0x114d20, proc_texture_draw_jagged_line) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 0x104;                            // random bytes [esp], their sum [esp+0x100]
    constexpr uint32_t kPlace = 0x118, kStartColour = 0x11C, kEndColour = 0x120;
    ctx->esi = ctx->ecx;
    const uint32_t texture = ctx->esi;

    uint32_t place = Stack(ctx, kPlace);
    uint32_t x0 = place & 0xFF, y0 = Shr<uint32_t>(place, 8) & 0xFF, ex = Shr<uint32_t>(place, 16) & 0xFF,
             ey = Shr<uint32_t>(place, 24);
    // Bit 0 of an extent is its sign; the line is turned round so that it runs the other way.
    if (((ey & 1) != 0 && 2 * ey >= ex) || ((ex & 1) != 0 && 2 * ey < ex)) {
        x0 = (x0 + ((ex & 1) != 0 ? 0u - ex : ex)) & 0xFF;
        y0 = (y0 + ((ey & 1) != 0 ? 0u - ey : ey)) & 0xFF;
        ex ^= 1;
        ey ^= 1;
        place = x0 | (y0 << 8) | (ex << 16) | (ey << 24);
        SetStack(ctx, kPlace, place);
        const uint32_t start_colour = Stack(ctx, kStartColour);
        SetStack(ctx, kStartColour, Stack(ctx, kEndColour));
        SetStack(ctx, kEndColour, start_colour);
    }
    const uint32_t n = (ex > ey ? ex : ey) | 1;
    SetStack(ctx, 0x100, 0);
    for (uint32_t i = 0; i < n; ++i) {
        Call(ctx, 0x114dc6, proc_texture_random);
        Write8(ctx->esp + i, static_cast<uint8_t>(ctx->eax));
        SetStack(ctx, 0x100, Stack(ctx, 0x100) + (ctx->eax & 0xFF));
        YieldCheck(ctx);
    }
    const uint32_t sum = Stack(ctx, 0x100);
    const uint32_t step_x = (ex & 1) != 0 ? 0xFFFFFFFF : 1, step_y = (ey & 1) != 0 ? 0xFFFFFFFF : 1;
    const uint32_t c0 = Stack(ctx, kStartColour) & 0xFF, c1 = Stack(ctx, kEndColour) & 0xFF;
    uint32_t colour = Shl<uint32_t>(c0, 23);
    ctx->eax = Shl<uint32_t>(c1 - c0, 23);
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFF : 0;
    Idiv32(ctx, 0x114e1b, n);
    const uint32_t colour_step = ctx->eax;
    const uint32_t shift = Read8(texture + kTexRowShift) & 31;

    if (ey > ex) {                                // steep: one pixel per row
        ctx->eax = Shl<uint32_t>(step_x * ex, 6) - sum;
        ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFF : 0;
        Idiv32(ctx, 0x114e4a, n);
        const uint32_t offset = ctx->eax;
        uint32_t x_fine = Shl<uint32_t>(x0, 6);
        for (uint32_t i = 0; i < ey; ++i) {
            x_fine += Read8(ctx->esp + i) + offset;
            const uint32_t row = Shl<uint32_t>(y0 & Read32(texture + kTexVMask), shift);
            const uint32_t x = Sar<uint32_t>(x_fine, 6) & Read32(texture + kTexUMask);
            y0 = (y0 + step_y) & 0xFF;
            colour += colour_step;
            Write8(ProcTexturePixels(texture) + row + x, static_cast<uint8_t>(Sar<uint32_t>(colour, 23)));
            YieldCheck(ctx);
        }
    } else {                                      // flat, also ex = ey: one pixel per column
        ctx->eax = Shl<uint32_t>(step_y * ey, 6) - sum;
        ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFF : 0;
        Idiv32(ctx, 0x114ef0, n);
        const uint32_t offset = ctx->eax;
        uint32_t y_fine = Shl<uint32_t>(y0, 6);
        for (uint32_t i = 0; i < ex; ++i) {
            y_fine += Read8(ctx->esp + i) + offset;
            const uint32_t row = Shl<uint32_t>(Sar<uint32_t>(y_fine, 6) & Read32(texture + kTexVMask), shift);
            const uint32_t x = x0 & Read32(texture + kTexUMask);
            x0 = (x0 + step_x) & 0xFF;
            colour += colour_step;
            Write8(ProcTexturePixels(texture) + row + x, static_cast<uint8_t>(Sar<uint32_t>(colour, 23)));
            YieldCheck(ctx);
        }
    }
    ctx->esp += 0x104;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 12);
}

// The six classes of the family.

namespace guest {
namespace {
// The abstract classes (flags 1) register the texture base's internal constructor.
constexpr ClassRow kObject228BRow{kObject228BClass, kObject204Class, kRootClass, 228, 1, 0x254a8a, 0x10bea0,
                                  kNoStaticConstructor, kProcTextureRegistrationHandler, kProcTextureFile, 4054};
constexpr ClassRow kObject4868Row{kObject4868Class, kObject228BClass, kRootClass, 4868, 1, 0x254b5e, 0x10bea0,
                                  kNoStaticConstructor, kProcTextureRegistrationHandler, kProcTextureFile, 4540};
constexpr ClassRow kObject1304Row{kObject1304Class, kObject228BClass, kRootClass, 1304, 0, 0x2554f2, 0x1195b0,
                                  kNoStaticConstructor, kProcTextureRegistrationHandler, kProcTextureFile, 4337};
constexpr ClassRow kObject4872Row{kObject4872Class, kObject4868Class, kRootClass, 4872, 0, 0x25550e, 0x1195c0,
                                  kNoStaticConstructor, kProcTextureRegistrationHandler, kProcTextureFile, 4671};
constexpr ClassRow kObject4880Row{kObject4880Class, kObject4868Class, kRootClass, 4880, 0, 0x25552a, 0x1195d0,
                                  kNoStaticConstructor, kProcTextureRegistrationHandler, kProcTextureFile, 4851};
constexpr ClassRow kObject296BRow{kObject296BClass, kObject228BClass, kRootClass, 296, 0, 0x255542, 0x1195e0,
                                  kNoStaticConstructor, kProcTextureRegistrationHandler, kProcTextureFile, 5135};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x113720, class_register_object228_b) { ClassRegisterInline(ctx, kObject228BRow); }
GUEST_FUNCTION(0x1137e0, class_link_object228_b) { ClassLinkInline(ctx, kObject228BRow); }
GUEST_FUNCTION(0x113bd0, class_register_object4868) { ClassRegisterInline(ctx, kObject4868Row); }
GUEST_FUNCTION(0x117460, class_link_object4868) { ClassLinkInline(ctx, kObject4868Row); }
GUEST_FUNCTION(0x1195f0, class_register_object1304) { ClassRegisterInline(ctx, kObject1304Row); }
GUEST_FUNCTION(0x117120, class_link_object1304) { ClassLinkInline(ctx, kObject1304Row); }
// Two bytes ahead of the registration: runs it from its start (its calls return to the
// registration's entry, which lies after this one).
GUEST_ENTRY(0x1196ae, class_register_object4872_1196ae) {
    ClassRegisterInline(ctx, kObject4872Row, ClassRegisterFrom::kStart, 0x1196ae);
}
GUEST_FUNCTION(0x1196b0, class_register_object4872) { ClassRegisterInline(ctx, kObject4872Row); }
GUEST_FUNCTION(0x1182d0, class_link_object4872) { ClassLinkInline(ctx, kObject4872Row); }
GUEST_FUNCTION(0x119770, class_register_object4880) { ClassRegisterInline(ctx, kObject4880Row); }
GUEST_FUNCTION(0x118710, class_link_object4880) { ClassLinkInline(ctx, kObject4880Row); }
GUEST_FUNCTION(0x119830, class_register_object296_b) { ClassRegisterInline(ctx, kObject296BRow); }
GUEST_FUNCTION(0x117cb0, class_link_object296_b) { ClassLinkInline(ctx, kObject296BRow); }

// The shared tables: the sine bytes, their bright and signed forms, and the random seed.
constexpr uint32_t kSineBytes = 0x4494a0, kBrightSineBytes = 0x449168, kSignedSineBytes = 0x449058;
constexpr uint32_t kTablesBuilt = 0x4495d8, kEngineWideObject = 0x448fb8;

// plain ret, saves esi: builds the shared tables and seeds the random sequence, once.
GUEST_FUNCTION(0x113fd0, proc_texture_init_tables) {
    if (Read32(kTablesBuilt) != 0) return Ret(ctx, 0);
    Push(ctx, ctx->esi);
    for (ctx->esi = 0; S32(ctx->esi) < 256; ++ctx->esi) {
        // The angle is formed in x87 precision and pushed as an f32.
        FpuPush(ctx, static_cast<double>(S32(ctx->esi)) * ReadF32(0x23f7b8) * ReadF32(0x254c5c));
        ctx->esp -= 4;
        FstpF32(ctx, ctx->esp);
        Call(ctx, 0x114022, math_sin);
        ctx->esp += 4;
        St(ctx, 0) = St(ctx, 0) * ReadF32(0x253c9c) + ReadF32(0x254c58);
        // tree-check f32-rounding-unstored: f32(sin(...) x K3 + K4), rounded before the conversion
        const float scaled = static_cast<float>(FpuPop(ctx));
        Write8(kSineBytes + ctx->esi, static_cast<uint8_t>(FpuToInt32(ctx, scaled)));
        YieldCheck(ctx);
    }
    for (ctx->esi = 0; S32(ctx->esi) < 256; ++ctx->esi) {
        const uint8_t t = Read8(kSineBytes + ctx->esi);
        Write8(kBrightSineBytes + ctx->esi, t < 223 ? static_cast<uint8_t>(t + 32) : 255);
        Write8(kSignedSineBytes + ctx->esi, t ^ 0x80);
        YieldCheck(ctx);
    }
    for (ctx->esi = 0; S32(ctx->esi) < 512; ++ctx->esi) {
        Call(ctx, 0x11406e, math_rand);
        Write8(kProcRandomTable + ctx->esi, static_cast<uint8_t>(ctx->eax));
        YieldCheck(ctx);
    }
    Write32(kProcRandomIndex, 0);
    Write32(0x449488, 0);
    Write32(kTablesBuilt, 1);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x114000, proc_texture_init_tables_114000);

// this-call, plain ret: runs the texture's step (slot 28) until +161 reaches +160. With
// the engine-wide object's updates suspended (+84), at least 48 steps run with them let
// through, and the suspend word is left at 1. The guarded routines of this unit have no
// known frame handler: their guards are host guards with their name records.
GUEST_FUNCTION(0x116cb0, proc_texture_prime) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x254cc8);
    if (Read8(ctx->esi + 161) == 0) {
        const uint32_t engine_object = Read32(kEngineWideObject);
        if (engine_object == 0 || Read32(engine_object + 84) == 0) {
            ctx->ecx = ctx->esi;
            Call(ctx, 0x116d5b, object204_step_to_count);
        } else {
            Write32(engine_object + 84, 0);
            if (Read8(ctx->esi + 160) < 48) Write8(ctx->esi + 160, 48);
            while (Read8(ctx->esi + 161) < Read8(ctx->esi + 160)) {
                Write8(ctx->esi + 161, static_cast<uint8_t>(Read8(ctx->esi + 161) + 1));
                ctx->ecx = ctx->esi;
                Call(ctx, 0x116d2e, VirtualTarget(ctx->esi, 28));
                YieldCheck(ctx);
            }
            Write32(Read32(kEngineWideObject) + 84, 1);
            Write32(ctx->esi + 144, Read32(ctx->esi + 144) & ~4u);
        }
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x116d5a, proc_texture_prime_116d5a);
GUEST_UNTRANSLATED_ENTRY(0x116d6c, proc_texture_prime_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x116d80, proc_texture_prime_unwind_funclet);

// this-call (x, y, value f32), ret 12: one mip-0 pixel, the value truncated.
GUEST_FUNCTION(0x116da0, proc_texture_set_pixel) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    FldF32(ctx, ctx->esp + 16);
    Call(ctx, 0x116dae, crt_ftol);
    const uint32_t offset = Shl<uint32_t>(Stack(ctx, 12), Read8(ctx->esi + kTexRowShift)) + Stack(ctx, 8);
    Write8(ProcTexturePixels(ctx->esi) + offset, static_cast<uint8_t>(ctx->eax));
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call (flags), ret 4: the texture base's clear only.
GUEST_FUNCTION(0x113e80, proc_texture_clear) {
    HostGuardEnter(ctx, 0x254bf4);
    CallThiscall(ctx, 0x113eb4, object204_clear_mips, ctx->ecx, Stack(ctx, kHostGuardBytes + 4));
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x113ec4, proc_texture_clear_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x113ed8, proc_texture_clear_unwind_funclet);

// this-call, plain ret: the texture base's release only.
GUEST_FUNCTION(0x113f60, proc_texture_release) {
    HostGuardEnter(ctx, 0x254c1c);
    Call(ctx, 0x113f8e, object_teardown_wrapper);
    HostGuardLeave(ctx);
    return Ret(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x113f9e, proc_texture_release_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x113fb2, proc_texture_release_unwind_funclet);

// Jumps to the object's own slot 8 with this, the arguments and the return address as they are.
GUEST_FUNCTION(0x118f30, proc_texture_call_slot8) { return TailCall(ctx, VirtualTarget(ctx->ecx, 8)); }

// ---- construction and destruction ----

// this-call, plain ret, eax = this: the part every procedural texture shares; the first
// one built in the process builds the shared tables.
GUEST_FUNCTION(0x118ff0, object228_b_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x255288);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x11901c, object204_construct);
    ctx->eax = Read32(ctx->esi + 144) | 0xC;
    Write32(ctx->esi, 0x255178);
    Write32(ctx->esi + 144, ctx->eax);
    Call(ctx, 0x119038, proc_texture_init_tables);
    Write8(ctx->esi + 224, 0);
    Write8(ctx->esi + 225, 0);
    Write32(ctx->esi + 220, 0);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x119063, object228_b_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x119077, object228_b_construct_unwind_funclet);

// this-call, plain ret, eax = this: the plane textures' part, with the clamp table that
// maps a sum of two plane values (biased by 256, halved) to a byte.
GUEST_FUNCTION(0x119170, object4868_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x11917c, object228_b_construct);
    Write32(ctx->esi, 0x255200);
    for (uint32_t i = 0; i < 1536; ++i) {
        const uint32_t s = i / 2 + (i < 768 ? 1 : 0);
        Write8(ctx->esi + 3324 + i, static_cast<uint8_t>(s < 256 ? 0 : s < 511 ? s - 256 : 255));
        YieldCheck(ctx);
    }
    Write32(ctx->esi + 4864, 0xFFFFFFFF);
    Write8(ctx->esi + 4860, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 0);
}

namespace guest {
namespace {
// The internal constructors: cdecl (memory), plain ret; memory 0 constructs nothing and
// leaves eax as it is (false); otherwise esi (saved) = the memory, on which the parent
// part's constructor has run. The four entries lie 16 bytes apart, too close to hold
// their steps, yet no other routine is known to hold them: the steps run here in line,
// and the parent's constructor returns to a chosen address inside the entry's 16 bytes
// (only a stack dump could tell).
bool InternalConstructEnter(GuestContext* ctx, GuestFunction parent, uint32_t parent_return) {
    const uint32_t memory = Arg(ctx, 0);
    if (memory == 0) return false;
    Push(ctx, ctx->esi);
    ctx->esi = memory;
    ctx->ecx = memory;
    Call(ctx, parent_return, parent);
    return true;
}
void InternalConstructLeave(GuestContext* ctx) {
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1195b0, object1304_construct) {
    if (InternalConstructEnter(ctx, object228_b_construct, 0x1195bb)) {
        Write32(ctx->esi, 0x2552d0);
        Write32(ctx->esi + 256, 0);
        Write32(ctx->esi + 260, 0);
        Write32(ctx->esi + 264, 0);
        Write8(ctx->esi + 225, 0);
        Write32(ctx->esi + 268, 0xFFFFFFFF);
        Write8(ctx->esi + 1300, 1);
        InternalConstructLeave(ctx);
    }
    return Ret(ctx, 0);
}
GUEST_FUNCTION(0x1195c0, object4872_construct) {
    if (InternalConstructEnter(ctx, object4868_construct, 0x1195cb)) {
        Write32(ctx->esi, 0x255358);
        InternalConstructLeave(ctx);
    }
    return Ret(ctx, 0);
}
GUEST_FUNCTION(0x1195d0, object4880_construct) {
    if (InternalConstructEnter(ctx, object4868_construct, 0x1195db)) {
        Write32(ctx->esi + 4872, 0);
        Write32(ctx->esi + 4876, 0);
        Write32(ctx->esi, 0x2553e0);
        InternalConstructLeave(ctx);
    }
    return Ret(ctx, 0);
}
// The warp texture starts with its last drawn offsets unset and a redraw requested.
GUEST_FUNCTION(0x1195e0, object296_b_construct) {
    if (InternalConstructEnter(ctx, object228_b_construct, 0x1195eb)) {
        Write32(ctx->esi + 272, 0xFFFFFFFF);
        Write32(ctx->esi + 276, 0xFFFFFFFF);
        Write32(ctx->esi + 248, 0);
        Write32(ctx->esi + 284, 0);
        Write32(ctx->esi + 280, 0);
        Write32(ctx->esi + 288, 0);
        Write32(ctx->esi, 0x255468);
        Write32(ctx->esi + 292, 1);
        InternalConstructLeave(ctx);
    }
    return Ret(ctx, 0);
}

namespace guest {
namespace {
// A destructor: the class's own vtable, the virtual destroy (an exception there still
// runs the parent's destructor), then the parent's destructor. The frame handler behind
// the state word has no known address: the pending destructors are host unwind actions.
struct DestructorRow {
    uint32_t vtable;
    GuestFunction parent;
    uint32_t parent_address, destroy_return, parent_return;
};
void DestructorBody(GuestContext* ctx, const DestructorRow& row) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, row.vtable);
    HostUnwindActionEnter(ctx, row.parent_address, ctx->esi);
    ctx->ecx = ctx->esi;
    Call(ctx, row.destroy_return, object_conditional_destroy);
    HostUnwindActionLeave(ctx);
    ctx->ecx = ctx->esi;
    Call(ctx, row.parent_return, row.parent);
    ctx->esi = Pop(ctx);
}
// A deleting destructor: this-call (flags), ret 4, eax = this; bit 0 returns the instance bytes.
struct DeleteRow {
    GuestFunction destructor;
    uint32_t instance_bytes, destroy_return, free_return;
};
void DeleteBody(GuestContext* ctx, const DeleteRow& row) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, row.destroy_return, row.destructor);
    if ((Stack(ctx, 8) & 1) != 0) CallCdecl(ctx, row.free_return, mem_free_guarded, ctx->esi, row.instance_bytes);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
}
// The array destructor's frame handler has no address here: the host frame handler
// stands in for it and passes an exception on, as the frame holds no unwind step.
constexpr DestructorSite kFree8Site{8, kHostFrameHandler, 0x118bd0 + 0x41, 0x118bd0 + 0x5d, 0x118bd0 + 0x6c,
                                    0x118bd0 + 0x86};
}  // namespace
}  // namespace guest

// this-call on the array record: empties and frees an array of 8-byte elements.
GUEST_FUNCTION(0x118bd0, dyn_array_free_8_b_118bd0) { DynArrayDestructorBody(ctx, kFree8Site, kFromStart); }
// Begins inside an instruction of the routine.
GUEST_UNTRANSLATED_ENTRY(0x118bf4, dyn_array_free_8_b_118bf4);

GUEST_FUNCTION(0x118ee0, object228_b_destroy) {
    DestructorBody(ctx, {0x255178, object204_destroy, 0x64290, 0x118f02, 0x118f14});
    return Ret(ctx, 0);
}
GUEST_FUNCTION(0x118f70, object4868_destroy) {
    DestructorBody(ctx, {0x255200, object228_b_destroy, 0x118ee0, 0x118f92, 0x118fa4});
    return Ret(ctx, 0);
}
GUEST_FUNCTION(0x119290, object4872_destroy) {
    DestructorBody(ctx, {0x255358, object4868_destroy, 0x118f70, 0x1192b2, 0x1192c4});
    return Ret(ctx, 0);
}
GUEST_FUNCTION(0x1193d0, object4880_destroy) {
    DestructorBody(ctx, {0x2553e0, object4868_destroy, 0x118f70, 0x1193f2, 0x119404});
    return Ret(ctx, 0);
}
GUEST_FUNCTION(0x119560, object296_b_destroy) {
    DestructorBody(ctx, {0x255468, object228_b_destroy, 0x118ee0, 0x119582, 0x119594});
    return Ret(ctx, 0);
}
// The element array is destroyed between the virtual destroy and the parent's destructor;
// an exception in the virtual destroy still destroys both.
GUEST_FUNCTION(0x119110, object1304_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, 0x2552d0);
    HostUnwindActionEnter(ctx, 0x118ee0, ctx->esi);
    HostUnwindActionEnter(ctx, 0x118bd0, ctx->esi + 256);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x119132, object_conditional_destroy);
    HostUnwindActionLeave(ctx);
    ctx->ecx = ctx->esi + 256;
    Call(ctx, 0x119144, dyn_array_free_8_b_118bd0);
    HostUnwindActionLeave(ctx);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x119156, object228_b_destroy);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 0);
}

GUEST_FUNCTION(0x118f40, object228_b_delete) {
    DeleteBody(ctx, {object228_b_destroy, 228, 0x118f48, 0x118f5a});
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x118fc0, object4868_delete) {
    DeleteBody(ctx, {object4868_destroy, 4868, 0x118fc8, 0x118fda});
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x1190e0, object1304_delete) {
    DeleteBody(ctx, {object1304_destroy, 1304, 0x1190e8, 0x1190fa});
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x119260, object4872_delete) {
    DeleteBody(ctx, {object4872_destroy, 4872, 0x119268, 0x11927a});
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x1193a0, object4880_delete) {
    DeleteBody(ctx, {object4880_destroy, 4880, 0x1193a8, 0x1193ba});
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x119530, object296_b_delete) {
    DeleteBody(ctx, {object296_b_destroy, 296, 0x119538, 0x11954a});
    return Ret(ctx, 4);
}
