// Frame serialisers, the key-frame part serialiser, the 12-byte array serialiser of the
// 716-byte mesh class, and the quaternion routines of the keyframe code (sign pick,
// spherical interpolation, normalisation, matrix to frame).
// Float code keeps host doubles and rounds to f32 where the guest stores. The maths calls'
// return addresses are chosen inside each routine. The array serialiser's frame handler
// and catch slots are not known here: it runs under a host guard that appends its name
// text, and its funclet entries stay untranslated (nothing reaches them).
#include "guest/engine/serialisation/record_array_serialiser.h"

GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x13450, math_acos);
GUEST_EXTERN(0x134a0, math_sqrt);

namespace guest {
namespace {
constexpr uint32_t kArchiveTransfer = 1;
constexpr uint32_t kNormalizeFloor = 0x2311c4;  // f32: squared lengths below it take the fallback
constexpr uint32_t kOne = 0x22f1d4;             // f32
constexpr uint32_t kNearOne = 0x22f440;         // f32: dot products at or above it blend linearly
constexpr uint32_t kLinearOne = 0x22f438;       // double
constexpr uint32_t kFallbackZ = 0x3DCCCCCD;     // 0.1f, an immediate of the routine

// archive slot 1 with (address, length) on the archive in edi.
void Transfer(GuestContext* ctx, uint32_t ret, uint32_t address, uint32_t length) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, address, length);
}

// cdecl call of a maths wrapper with one f32 argument; the result is popped off the x87 stack.
double CallMaths(GuestContext* ctx, uint32_t return_address, GuestFunction callee, double argument) {
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(argument));
    Call(ctx, return_address, callee);
    ctx->esp += 4;
    return FpuPop(ctx);
}

void U16PairWordsStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    Transfer(ctx, ret, element, 2);
    Transfer(ctx, ret + 4, element + 2, 2);
    Transfer(ctx, ret + 8, element + 4, 4);
    Transfer(ctx, ret + 12, element + 8, 4);
}

constexpr RecordArrayRow kElem12U16Array{0xf8ee0, 0x252bd0, 12, "dyn_array_serialize_elem12_u16", nullptr,
                                         U16PairWordsStep, nullptr};
}  // namespace
}  // namespace guest

// cdecl (archive, frame), eax = the archive: the twelve words of a CoordsFrame in order.
GUEST_FUNCTION(0xf8450, virtual_sequence_serialize) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    for (uint32_t i = 0; i < 12; ++i) Transfer(ctx, 0xf8468 + 8 * i, ctx->esi + 4 * i, 4);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on a quaternion: eax = 1 when normalised, 0 when the fallback was written.
GUEST_FUNCTION(0xf8500, quat_normalize) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const double x = ReadF32(ctx->esi), y = ReadF32(ctx->esi + 4), z = ReadF32(ctx->esi + 8),
                 w = ReadF32(ctx->esi + 12);
    const double s = x * x + y * y + z * z + w * w;
    if (s < ReadF32(kNormalizeFloor)) {
        Write32(ctx->esi, 0);
        Write32(ctx->esi + 4, 0);
        Write32(ctx->esi + 8, kFallbackZ);
        Write32(ctx->esi + 12, 0);
        ctx->eax = 0;
    } else {
        const double length = CallMaths(ctx, 0xf8549, math_sqrt, s);
        const double k = ReadF32(kOne) / length;
        WriteF32(ctx->esi, static_cast<float>(x * k));
        WriteF32(ctx->esi + 4, static_cast<float>(y * k));
        WriteF32(ctx->esi + 8, static_cast<float>(z * k));
        WriteF32(ctx->esi + 12, static_cast<float>(w * k));
        ctx->eax = 1;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (out, a, b, t), eax = out: spherical interpolation, linear when a and b nearly agree.
// All four components are computed before any is stored, so out may be a or b.
GUEST_FUNCTION(0xf8590, quat_slerp_f8590) {
    using namespace guest;
    const uint32_t out = Arg(ctx, 0), a = Arg(ctx, 1), b = Arg(ctx, 2);
    const double t = ReadF32(ctx->esp + 16);
    double av[4], bv[4];
    for (uint32_t i = 0; i < 4; ++i) {
        av[i] = ReadF32(a + 4 * i);
        bv[i] = ReadF32(b + 4 * i);
    }
    const double d = bv[0] * av[0] + bv[2] * av[2] + bv[1] * av[1] + av[3] * bv[3];
    double s0, s1;
    if (d < ReadF32(kNearOne)) {
        const double c = ReadF32(kOne);
        // tree-check f32-rounding-unstored: omega = f32(acos(f32(d))), f32(d) the f32 argument of math_acos
        const float omega = static_cast<float>(CallMaths(ctx, 0xf85c5, math_acos, static_cast<float>(d)));
        // tree-check f32-rounding-unstored: inv = f32(C / sin(omega))
        const float inv = static_cast<float>(c / CallMaths(ctx, 0xf85dc, math_sin, omega));
        // tree-check f32-rounding-unstored: s0 = f32(inv * sin(f32(omega * (C - t)))), the inner f32 the argument of math_sin
        s0 = static_cast<float>(inv * CallMaths(ctx, 0xf85f7, math_sin, static_cast<float>(omega * (c - t))));
        // f32(omega * t), the f32 argument of math_sin
        s1 = inv * CallMaths(ctx, 0xf8610, math_sin, static_cast<float>(omega * t));
    } else {
        // tree-check f32-rounding-unstored: the description rounds s0 = D - t to f32
        s0 = static_cast<float>(ReadF64(kLinearOne) - t);
        s1 = t;
    }
    float result[4];
    for (uint32_t i = 0; i < 4; ++i) result[i] = static_cast<float>(av[i] * s0 + bv[i] * s1);
    for (uint32_t i = 0; i < 4; ++i) WriteF32(out + 4 * i, result[i]);
    ctx->eax = out;
    return Ret(ctx);
}

// Begins inside an instruction near the end of the interpolation: its last two stores and
// the return. Only the place is known, so the registers are chosen: out is read from the
// first argument slot (the routine pushes nothing), z is stored from st0 and w from st1
// (popped in the order of the stores), and eax = out as the routine returns it.
GUEST_ENTRY(0xf868b, quat_slerp_f8590_f868b) {
    using namespace guest;
    ctx->eax = Arg(ctx, 0);
    FstpF32(ctx, ctx->eax + 8);
    FstpF32(ctx, ctx->eax + 12);
    return Ret(ctx);
}

// cdecl (out, m), eax = out: a 3x4 matrix (rows of axis and translation) as a CoordsFrame,
// through a local copy so that out may overlap m.
GUEST_FUNCTION(0xf86b0, coords48_from_matrix34) {
    using namespace guest;
    const uint32_t out = Arg(ctx, 0), m = Arg(ctx, 1);
    static constexpr uint32_t kSource[12] = {3, 7, 11, 0, 1, 2, 4, 5, 6, 8, 9, 10};
    uint32_t frame[12];
    for (uint32_t i = 0; i < 12; ++i) frame[i] = Read32(m + 4 * kSource[i]);
    for (uint32_t i = 0; i < 12; ++i) Write32(out + 4 * i, frame[i]);
    ctx->eax = out;
    return Ret(ctx);
}

// cdecl (archive, part), eax = the archive: the 44-byte key-frame part. The word at +32 goes
// twice and the one at +36 never, as the game stores it.
GUEST_FUNCTION(0xf87b0, frame_part_serialize) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    static constexpr uint32_t kOffsets[11] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 32, 40};
    for (uint32_t i = 0; i < 11; ++i) Transfer(ctx, 0xf87c8 + 8 * i, ctx->esi + kOffsets[i], 4);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (p, q): p negated in place when -p lies nearer to q than p does.
GUEST_FUNCTION(0xf8b10, quat_flip_to_nearest) {
    using namespace guest;
    const uint32_t p = Arg(ctx, 0), q = Arg(ctx, 1);
    double pv[4], qv[4];
    for (uint32_t i = 0; i < 4; ++i) {
        pv[i] = ReadF32(p + 4 * i);
        qv[i] = ReadF32(q + 4 * i);
    }
    double dm = 0, ds = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const double diff = pv[i] - qv[i];
        dm += diff * diff;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        // The x sum stays in a register; the others are stored as f32 before squaring.
        // tree-check f32-rounding-unstored: the y, z and w sums are rounded to f32 before squaring
        const double sum = i == 0 ? pv[0] + qv[0] : static_cast<float>(pv[i] + qv[i]);
        ds += sum * sum;
    }
    if (ds < dm) {
        for (uint32_t i = 0; i < 4; ++i) WriteF32(p + 4 * i, static_cast<float>(-pv[i]));
    }
    return Ret(ctx);
}

// cdecl (archive, array), eax = the archive: elements of two u16 and two words, emptied in
// line on load.
GUEST_FUNCTION(0xf8ee0, dyn_array_serialize_elem12_u16) { guest::RecordArraySerializeBody(ctx, guest::kElem12U16Array); }
GUEST_UNTRANSLATED_ENTRY(0xf904f, dyn_array_serialize_elem12_u16_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf9063, dyn_array_serialize_elem12_u16_unwind_funclet);
