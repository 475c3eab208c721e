// Vector normal with a zero threshold, squared distance, axis-aligned boxes and the
// bounding sphere of a list of points.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kUnitConstant = 0x22f1d4;
constexpr uint32_t kHalf = 0x22f334;
constexpr uint32_t kZeroThreshold = 0x2311d8;
constexpr uint32_t kRadiusScale = 0x231234;
// Return addresses of calls that the routines' description leaves unstated (chosen
// inside the calling routine).
constexpr uint32_t kNormalizeSqrtReturn = 0x2e836;
constexpr uint32_t kBoxAddReturn = 0x2f10a;
constexpr uint32_t kSphereBoxReturn = 0x2f322;
constexpr uint32_t kSphereSqrtReturn = 0x2f3bd;

inline double F32(uint32_t a) { return ReadF32(a); }
}  // namespace
}  // namespace guest

// this-call (result), ret 4: zero below the threshold, else v / |v| with x and y using
// the reciprocal rounded to a float and z the unrounded one.
GUEST_FUNCTION(0x2e7e0, vector3_length_normalize) {
    uint32_t v = ctx->ecx;
    double x = F32(v), y = F32(v + 4), z = F32(v + 8);
    double s = z * z + (y * y + x * x);
    double threshold = ReadF64(kZeroThreshold);
    FpuCompare(ctx, s, threshold);
    ctx->eax = Arg(ctx, 0);
    if (s < threshold) {
        Write32(ctx->eax, 0);
        Write32(ctx->eax + 4, 0);
        Write32(ctx->eax + 8, 0);
        return Ret(ctx, 4);
    }
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(s));
    Call(ctx, kNormalizeSqrtReturn, math_sqrt);
    ctx->esp += 4;
    double r = ReadF32(kUnitConstant) / FpuPop(ctx);
    // tree-check f32-rounding-unstored: rf = flt(r), a temporary the routine stores and reads back
    double rf = static_cast<float>(r);
    ctx->eax = Arg(ctx, 0);
    x = F32(v), y = F32(v + 4), z = F32(v + 8);
    WriteF32(ctx->eax, static_cast<float>(x * rf));
    WriteF32(ctx->eax + 4, static_cast<float>(y * rf));
    WriteF32(ctx->eax + 8, static_cast<float>(z * r));
    return Ret(ctx, 4);
}
// Inside instructions of the routine: they run only spurious instructions whose operands
// are not given, and nothing calls them.
GUEST_UNTRANSLATED_ENTRY(0x2e812, vector3_length_normalize_2e812);
GUEST_UNTRANSLATED_ENTRY(0x2e81c, vector3_length_normalize_2e81c);

// cdecl (a, b): st0 = |b - a|², unrounded.
GUEST_FUNCTION(0x2eed0, vector3_dist_squared) {
    uint32_t a = Arg(ctx, 0), b = Arg(ctx, 1);
    double dx = F32(b) - F32(a), dy = F32(b + 4) - F32(a + 4), dz = F32(b + 8) - F32(a + 8);
    FpuPush(ctx, dx * dx + (dy * dy + dz * dz));
    return Ret(ctx);
}

// this-call (point), ret 4. An unordered comparison takes the point's value.
GUEST_FUNCTION(0x2ede0, box_add_point) {
    uint32_t box = ctx->ecx, p = Arg(ctx, 0);
    if (Read8(box + 24) == 0) {
        for (uint32_t c = 0; c < 12; c += 4) {
            Write32(box + c, Read32(p + c));
            Write32(box + 12 + c, Read32(p + c));
        }
        Write8(box + 24, 1);
    } else {
        for (uint32_t c = 0; c < 12; c += 4)
            if (!(F32(box + c) <= F32(p + c))) Write32(box + c, Read32(p + c));
        for (uint32_t c = 0; c < 12; c += 4)
            if (!(F32(box + 12 + c) >= F32(p + c))) Write32(box + 12 + c, Read32(p + c));
    }
    ctx->eax = box;
    return Ret(ctx, 4);
}

// this-call (points, count), ret 8. esi = the box, edi = the index, ebx = the point.
GUEST_FUNCTION(0x2f0e0, box_from_points) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->esi = ctx->ecx;
    for (uint32_t c = 0; c < 24; c += 4) Write32(ctx->esi + c, 0);
    Write8(ctx->esi + 24, 0);
    ctx->ebx = Stack(ctx, 0x10);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Stack(ctx, 0x14)); ctx->edi++) {
        CallThiscall(ctx, kBoxAddReturn, box_add_point, ctx->esi, ctx->ebx);
        ctx->ebx += 12;
        YieldCheck(ctx);
    }
    ctx->eax = ctx->esi;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (points, count), ret 8, inside a guard frame. The box is a local at
// [ebp-0x3c] (below the catch slot at [ebp-0x1c]); w is a float local at [ebp-0x40].
GUEST_FUNCTION(0x2f2d0, sphere_from_points) {
    GuardFrameEnter(ctx, 0x19a850, 0x34);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    for (uint32_t c = 0; c < 16; c += 4) Write32(ctx->esi + c, 0);
    ctx->edi = Read32(ctx->ebp + 12);  // count
    if (ctx->edi != 0) {
        uint32_t box = ctx->ebp - 0x3c, w_local = ctx->ebp - 0x40, s = ctx->esi;
        CallThiscall(ctx, kSphereBoxReturn, box_from_points, box, Read32(ctx->ebp + 8), ctx->edi);
        double k = ReadF32(kHalf);
        // tree-check f32-rounding-unstored: flt(B.max.x + B.min.x) and flt(B.min.y + B.max.y), temporaries the
        // routine stores and reads back
        WriteF32(s, static_cast<float>(k * static_cast<float>(F32(box + 12) + F32(box))));
        // tree-check f32-rounding-unstored: flt(B.min.y + B.max.y), a temporary the routine stores and reads back
        WriteF32(s + 4, static_cast<float>(k * static_cast<float>(F32(box + 4) + F32(box + 16))));
        WriteF32(s + 8, static_cast<float>(k * (F32(box + 8) + F32(box + 20))));
        WriteF32(w_local, ReadF32(s + 12));
        ctx->ebx = Read32(ctx->ebp + 8);
        for (uint32_t i = 0; S32(i) < S32(ctx->edi); ++i, ctx->ebx += 12) {
            double dx = F32(s) - F32(ctx->ebx), dy = F32(s + 4) - F32(ctx->ebx + 4), dz = F32(s + 8) - F32(ctx->ebx + 8);
            double q = dx * dx + (dz * dz + dy * dy);
            if (q > F32(w_local)) {
                WriteF32(w_local, static_cast<float>(q));
                Write32(s + 12, Read32(w_local));
            }
            YieldCheck(ctx);
        }
        Push(ctx, Read32(w_local));
        Call(ctx, kSphereSqrtReturn, math_sqrt);
        ctx->esp += 4;
        WriteF32(s + 12, static_cast<float>(ReadF32(kRadiusScale) * FpuPop(ctx)));
    }
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x2f3e8, sphere_from_points_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x2f3fc, sphere_from_points_unwind_funclet, 0x231210);
