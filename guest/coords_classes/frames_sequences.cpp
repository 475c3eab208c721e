// Coordinate-frame helpers (the inverse of a frame, a frame moved by a vector, a
// scale-and-shear applied in place or into a copy, the product of two frames' axes and
// the snap of a shear rate), and the small routines of the same file: the vector and
// rotator tests, a node's index by name, the release of a memory mark and the lazy getter
// of object72_c. Arithmetic is x87 double; a value is rounded to float where it is stored.
#include "guest/foundation/frame_words.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x1c3f0, coords48_transform_by_coords48);
GUEST_EXTERN(0x2f560, mem_stack_release_to);

namespace guest {
namespace {
// The snap's thresholds and results, f32 values of the image.
constexpr uint32_t kSnapOuterLow = 0x23d0b8, kSnapOuterStep = 0x23d0b4, kSnapOuterHigh = 0x23d0b0,
                   kSnapClampLow = 0x23d0ac, kSnapClampLowValue = 0x23d0a8, kSnapClampHigh = 0x23d0a4,
                   kSnapClampHighValue = 0x22f334, kSnapInnerLow = 0x23d0a0, kSnapInnerStep = 0x23d09c,
                   kSnapCentreValue = 0x22a038;
// The shear axis's jump table (six stores into the local frame) and its jump.
constexpr uint32_t kShearTable = 0x52084, kShearJump = 0x51fd3;
constexpr ClassRef kObject72C{0x417f0c, 0x5f850, 0x612d0, 0x51b50, 0x230498};

// An x87 compare of x with the f32 at `constant`, tested as the guest tests the condition
// bits: below when C0 is set and C2 clear, above when C0 and C3 are both clear. An
// unordered compare (a NaN) sets C0, C2 and C3, so it is neither.
bool Below(GuestContext* ctx, double x, uint32_t constant) {
    FpuCompare(ctx, x, ReadF32(constant));
    return (ctx->fpu_status & 0x0500) == 0x0100;
}
bool Above(GuestContext* ctx, double x, uint32_t constant) {
    FpuCompare(ctx, x, ReadF32(constant));
    return (ctx->fpu_status & 0x4100) == 0;
}
// Equal when C3 is set and C2 clear (an unordered compare sets both).
bool CompareEqual(GuestContext* ctx, uint32_t a, uint32_t b) {
    FpuCompare(ctx, ReadF32(a), ReadF32(b));
    return (ctx->fpu_status & 0x4400) == 0x4000;
}
// rep movsd of a whole frame (12 dwords) or part of one.
void MoveWords(GuestContext* ctx, uint32_t to, uint32_t from, uint32_t count) {
    ctx->esi = from;
    ctx->edi = to;
    ctx->ecx = count;
    GuestRepMovs(ctx, 4);
}
}  // namespace
}  // namespace guest

// cdecl (f32 x): the snapped shear rate pushed onto the x87 stack, not rounded.
GUEST_FUNCTION(0x51ba0, shear_rate_snap) {
    double x = ReadF32(ctx->esp + 4);
    double r;
    if (Below(ctx, x, kSnapOuterLow))
        r = x + ReadF32(kSnapOuterStep);
    else if (Above(ctx, x, kSnapOuterHigh))
        r = x - ReadF32(kSnapOuterStep);
    else if (Below(ctx, x, kSnapClampLow))
        r = ReadF32(kSnapClampLowValue);
    else if (Above(ctx, x, kSnapClampHigh))
        r = ReadF32(kSnapClampHighValue);
    else if (Below(ctx, x, kSnapInnerLow))
        r = x + ReadF32(kSnapInnerStep);
    else if (Above(ctx, x, kSnapInnerStep))
        r = x - ReadF32(kSnapInnerStep);
    else
        r = ReadF32(kSnapCentreValue);
    FpuPush(ctx, r);
    return Ret(ctx);
}

// cdecl (result, frame a by value, frame b by value): the axes of b expressed in a's axes,
// each component ((y term + z term) + x term); Z first, then Y, then X. The origin is
// b's own copy zeroed and copied.
GUEST_FUNCTION(0x51c80, coords48_compose_axes) {
    const uint32_t r = Stack(ctx, 4), a = ctx->esp + 8, b = ctx->esp + 0x38;
    float axes[3][3];
    for (int i = 2; i >= 0; --i) {
        const uint32_t bi = b + 12 + 12 * i;
        const double x = ReadF32(bi), y = ReadF32(bi + 4), z = ReadF32(bi + 8);
        for (uint32_t j = 0; j < 3; ++j) {
            const double sum = (y * ReadF32(a + 24 + 4 * j) + z * ReadF32(a + 36 + 4 * j)) + x * ReadF32(a + 12 + 4 * j);
            axes[i][j] = static_cast<float>(sum);
        }
    }
    for (uint32_t c = 0; c < 3; ++c) Write32(b + 4 * c, 0);
    for (uint32_t c = 0; c < 3; ++c) Write32(r + 4 * c, Read32(b + 4 * c));
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) WriteF32(r + 12 + 12 * i + 4 * j, axes[i][j]);
    ctx->eax = r;
    return Ret(ctx);
}
// Starts inside an instruction; no guest code enters it.
GUEST_UNTRANSLATED_ENTRY(0x51d91, coords48_compose_axes_51d91);

// this-call (result), ret 4: the inverse of a frame with orthonormal axes. 60 bytes of
// locals under esi and edi: the transposed frame T at [esp+8], the vector w at [esp+0x38].
// Every read of this comes before the first write to the result, which may be this.
GUEST_FUNCTION(0x51e70, coords48_transform_frame) {
    ctx->esp -= 60;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t f = ctx->ecx, t = ctx->esp + 8, w = ctx->esp + 0x38;
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) Write32(t + 12 + 12 * i + 4 * j, Read32(f + 12 + 12 * j + 4 * i));
    CallCdecl(ctx, 0x51ebe, vector3_transform_direction_by_coords48, f, f, w);
    const uint32_t r = Stack(ctx, 0x48);
    for (uint32_t c = 0; c < 3; ++c) Write32(t + 4 * c, Read32(w + 4 * c) ^ kSignBit);
    for (uint32_t c = 0; c < 3; ++c) Write32(r + 4 * c, Read32(t + 4 * c));
    MoveWords(ctx, r + 12, t + 12, 9);
    ctx->eax = r;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 60;
    return Ret(ctx, 4);
}

// this-call (result, vector), ret 8: the frame with its origin less the vector, through a
// 48-byte local copy, so the result may be this.
GUEST_FUNCTION(0x51f50, coords48_subtract_vector) {
    ctx->esp -= 48;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t local = ctx->esp + 8, v = Stack(ctx, 0x40);
    MoveWords(ctx, local, ctx->ecx, 12);
    for (uint32_t c = 0; c < 3; ++c) {
        FldF32(ctx, local + 4 * c);
        St(ctx, 0) -= ReadF32(v + 4 * c);
        FstpF32(ctx, local + 4 * c);
    }
    ctx->eax = Stack(ctx, 0x3C);
    MoveWords(ctx, ctx->eax, local, 12);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 48;
    return Ret(ctx, 8);
}

// this-call (scale-and-shear), ret 4: the frame transformed by the shear frame, its axes
// scaled and its origin divided by the scale, in place. Frame: the local frame L at
// [esp+0xc] under ebx, esi, edi; the record at [esp+0x40]. ebx holds the frame; from the
// scaling on, eax holds the record. Entry 1 (0x52064) is the origin's x quotient in st(0)
// about to be stored.
namespace guest {
static void coords48_apply_axis_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto store_origin_x;
    ctx->esp -= 0x30;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebx = ctx->ecx;
    ctx->eax = Stack(ctx, 0x40);
    Push(ctx, Read32(ctx->eax + 12));
    Call(ctx, 0x51fb6, shear_rate_snap);
    ctx->esp += 4;
    MoveWords(ctx, ctx->esp + 0xC, kIdentityFrame, 12);
    ctx->eax = Read8(Stack(ctx, 0x40) + 16) - 1u;
    if (ctx->eax > 5) {
        FpuPop(ctx);
    } else {
        switch (uint32_t target = JumpTableTarget(kShearTable, ctx->eax)) {
            case 0x51fda: FstpF32(ctx, ctx->esp + 0xC + 16); break;  // X axis y
            case 0x51fe0: FstpF32(ctx, ctx->esp + 0xC + 20); break;  // X axis z
            case 0x51fe6: FstpF32(ctx, ctx->esp + 0xC + 24); break;  // Y axis x
            case 0x51fec: FstpF32(ctx, ctx->esp + 0xC + 32); break;  // Y axis z
            case 0x51ff2: FstpF32(ctx, ctx->esp + 0xC + 36); break;  // Z axis x
            case 0x51ff8: FstpF32(ctx, ctx->esp + 0xC + 40); break;  // Z axis y
            default: return FailJumpTable(ctx, kShearJump, target);
        }
    }
    Push(ctx, ctx->esp + 0xC);
    ctx->ecx = ctx->ebx;
    Call(ctx, 0x5200c, coords48_transform_by_coords48);
    ctx->eax = Stack(ctx, 0x40);
    for (uint32_t axis = 12; axis < 48; axis += 12)
        for (uint32_t c = 0; c < 12; c += 4) {
            FldF32(ctx, ctx->ebx + axis + c);
            St(ctx, 0) *= ReadF32(ctx->eax + c);
            FstpF32(ctx, ctx->ebx + axis + c);
        }
    FldF32(ctx, ctx->ebx);
    St(ctx, 0) /= ReadF32(ctx->eax);
store_origin_x:
    FstpF32(ctx, ctx->ebx);
    for (uint32_t c = 4; c < 12; c += 4) {
        FldF32(ctx, ctx->ebx + c);
        St(ctx, 0) /= ReadF32(ctx->eax + c);
        FstpF32(ctx, ctx->ebx + c);
    }
    ctx->eax = ctx->ebx;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 0x30;
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x51fa0, coords48_apply_axis) { coords48_apply_axis_body(ctx, 0); }
GUEST_ENTRY(0x52064, coords48_apply_axis_52064) { coords48_apply_axis_body(ctx, 1); }

// this-call (result, scale-and-shear), ret 8: the frame copied into a local L at [esp+8]
// under esi and edi, the record applied to L, L copied to the result. Entry 1 (0x520b8)
// starts inside the load of L's address (dec esp; and al, 0x0c): it calls with ecx as
// given and esp one byte lower, then runs the rest.
namespace guest {
static void coords48_transform_copy_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto inside_lea;
    ctx->esp -= 0x30;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    MoveWords(ctx, ctx->esp + 8, ctx->ecx, 12);
    ctx->eax = Stack(ctx, 0x40);
    Push(ctx, ctx->eax);
    ctx->ecx = ctx->esp + 0xC;
    goto apply;
inside_lea:
    ctx->esp -= 1;
    SetLo8(ctx->eax, Lo8(ctx->eax) & 0x0C);
apply:
    Call(ctx, 0x520c0, coords48_apply_axis);
    MoveWords(ctx, Stack(ctx, 0x3C), ctx->eax, 12);
    ctx->eax = Stack(ctx, 0x3C);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 0x30;
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x520a0, coords48_transform_copy) { coords48_transform_copy_body(ctx, 0); }
GUEST_ENTRY(0x520b8, coords48_transform_copy_520b8) { coords48_transform_copy_body(ctx, 1); }

// ---------------------------------------------------------------------------
// Vector, rotator, node-name and memory-mark routines

// cdecl, no arguments: the object72_c class, registered and linked on first use.
GUEST_FUNCTION(0x51b50, class_get_object72_c) { ClassGetter(ctx, kObject72C, 0x51b63, 0x51b70); }

// this-call (a memory mark): it releases the mark, moving the chunks added since back to
// the free list and the top back to where it was. eax = the mark's stack.
GUEST_FUNCTION(0x51b80, saved_value_restore) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->eax = Read32(ctx->esi);
    ctx->ecx = Read32(ctx->esi + 8);
    if (Read32(ctx->eax + 12) != ctx->ecx) {
        Push(ctx, ctx->ecx);
        ctx->ecx = ctx->eax;
        Call(ctx, 0x51b95, mem_stack_release_to);
    }
    ctx->eax = Read32(ctx->esi);
    Write32(ctx->eax, Read32(ctx->esi + 4));
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// Starts inside an instruction of the getter; its spurious bytes are not named, and it
// runs into the release of a memory mark.
GUEST_ENTRY(0x51b65, class_get_object72_c_51b65) { return TailCall(ctx, saved_value_restore); }

// this-call (vector b), ret 4: eax = 0 when the three floats are equal, 1 when any is not
// (a NaN is never equal, not even to itself).
GUEST_FUNCTION(0x51c40, float_pair_compare) {
    const uint32_t b = Arg(ctx, 0);
    ctx->eax = 0;
    for (uint32_t c = 0; c < 12; c += 4)
        if (!CompareEqual(ctx, ctx->ecx + c, b + c)) {
            ctx->eax = 1;
            break;
        }
    return Ret(ctx, 4);
}

// this-call (rotator b), ret 4: eax = 1 when the three words are equal, else 0.
GUEST_FUNCTION(0x51e40, rotator_equals) {
    const uint32_t b = Arg(ctx, 0);
    ctx->eax = 1;
    for (uint32_t c = 0; c < 12; c += 4)
        if (Read32(ctx->ecx + c) != Read32(b + c)) {
            ctx->eax = 0;
            break;
        }
    return Ret(ctx, 4);
}

// this-call on a node set (name index), ret 4: al = the first node of that name, or 0xff
// (the upper bytes of eax are not part of the result).
GUEST_FUNCTION(0x52180, node_index_by_name) {
    const uint32_t name = Arg(ctx, 0);
    ctx->edx = Read32(ctx->ecx + 44);
    if (S32(ctx->edx) > 0) {
        const uint32_t records = Read32(ctx->ecx + 40);
        for (ctx->eax = 0; S32(ctx->eax) < S32(ctx->edx); ++ctx->eax) {
            if (Read32(records + 20 * ctx->eax + 12) == name) return Ret(ctx, 4);
            YieldCheck(ctx);
        }
    }
    SetLo8(ctx->eax, 0xFF);
    return Ret(ctx, 4);
}
