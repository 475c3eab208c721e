// Quaternions from frame axes and from rotators, and the rotation matrix of one.
#include "guest/engine/maths/frame_words.h"

GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x13440, math_cos);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x2deb0, matrix4_copy);

namespace guest {
namespace {
constexpr uint32_t kUnitConstant = 0x22f1d4;  // u
constexpr uint32_t kHalf = 0x22f334;          // h
constexpr uint32_t kHalfDouble = 0x2311c8;    // g
constexpr uint32_t kTraceThreshold = 0x2311d0;
constexpr uint32_t kRootThreshold = 0x2311c4;
// Return addresses of calls that the routines' description leaves unstated (chosen
// inside the calling routine).
constexpr uint32_t kQuatTraceSqrt = 0x2e6b1, kQuatDiagonalSqrt = 0x2e752;
constexpr uint32_t kRotatorCos[3] = {0x2e9e1, 0x2e9f3, 0x2ea05};  // yaw, pitch, roll
constexpr uint32_t kRotatorSin[3] = {0x2ea17, 0x2ea29, 0x2ea3b};
constexpr uint32_t kMatrixCopyReturn = 0x2e972;

inline double F32(uint32_t a) { return ReadF32(a); }
double CallOfFloat(GuestContext* ctx, uint32_t return_address, GuestFunction f, double v) {
    ctx->esp -= 4;
    WriteF32(ctx->esp, static_cast<float>(v));
    Call(ctx, return_address, f);
    ctx->esp += 4;
    return FpuPop(ctx);
}
}  // namespace
}  // namespace guest

// this-call (result), ret 4. Locals under the saved esi: the 4x4 matrix m at
// [esp+4], the table next = (1, 2, 0) at [esp+0x44], q at [esp+0x50].
GUEST_FUNCTION(0x2e5e0, coords_to_quat) {
    ctx->esp -= 0x60;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    uint32_t m = ctx->esp + 4, next = ctx->esp + 0x44, q = ctx->esp + 0x50;
    for (uint32_t row = 0; row < 3; ++row) {
        for (uint32_t c = 0; c < 3; ++c) Write32(m + 16 * row + 4 * c, Read32(ctx->esi + 12 + 12 * row + 4 * c));
        Write32(m + 16 * row + 12, 0);
    }
    Write32(m + 48, 0);
    Write32(m + 52, 0);
    Write32(m + 56, 0);
    Write32(m + 60, kOneWord);
    Write32(next, 1);
    Write32(next + 4, 2);
    Write32(next + 8, 0);
    auto M = [m](uint32_t r, uint32_t c) { return F32(m + 16 * r + 4 * c); };
    double u = ReadF32(kUnitConstant), h = ReadF32(kHalf);
    double trace = M(0, 0) + (M(1, 1) + M(2, 2));
    double threshold = ReadF64(kTraceThreshold);
    FpuCompare(ctx, trace, threshold);
    if (trace > threshold) {
        double s = CallOfFloat(ctx, kQuatTraceSqrt, math_sqrt, u + trace);
        WriteF32(q + 12, static_cast<float>(h * s));
        // tree-check f32-rounding-unstored: t = g / flt(s), s through a temporary the routine stores and reads back
        double t = ReadF64(kHalfDouble) / static_cast<float>(s);
        WriteF32(q, static_cast<float>((M(1, 2) - M(2, 1)) * t));
        WriteF32(q + 4, static_cast<float>((M(2, 0) - M(0, 2)) * t));
        WriteF32(q + 8, static_cast<float>((M(0, 1) - M(1, 0)) * t));
    } else {
        uint32_t i = 0;
        if (M(1, 1) > M(0, 0)) i = 1;
        if (M(2, 2) > M(i, i)) i = 2;
        uint32_t j = Read32(next + 4 * i), k = Read32(next + 4 * j);
        double s = CallOfFloat(ctx, kQuatDiagonalSqrt, math_sqrt, u + (M(i, i) - (M(j, j) + M(k, k))));
        WriteF32(q + 4 * i, static_cast<float>(h * s));
        double limit = ReadF32(kRootThreshold);
        FpuCompare(ctx, s, limit);
        double s2 = s > limit ? h / s : s;
        WriteF32(q + 12, static_cast<float>((M(j, k) - M(k, j)) * s2));
        WriteF32(q + 4 * j, static_cast<float>((M(i, j) + M(j, i)) * s2));
        WriteF32(q + 4 * k, static_cast<float>((M(i, k) + M(k, i)) * s2));
    }
    ctx->eax = Stack(ctx, 0x68);
    for (uint32_t c = 0; c < 16; c += 4) Write32(ctx->eax + c, Read32(q + c));
    ctx->esi = Pop(ctx);
    ctx->esp += 0x60;
    return Ret(ctx, 4);
}
// Inside an instruction: byte adds through eax, the last matrix row and the table, then
// the trace's branch on status bits it did not compute; which bits it tests is not known
// here, so it is not translated.
GUEST_UNTRANSLATED_ENTRY(0x2e64d, coords_to_quat_2e64d);

// this-call (result), ret 4. esi = the rotator under 0x30 bytes of float locals: the
// half angles pitch, yaw, roll at [esp+4], [esp+8], [esp+0xc], then CY, CP, CR, SY, SP
// at [esp+0x10]..[esp+0x20]. Entry 1 (0x2ea09) is the three sine calls.
namespace guest {
static void rotator_to_quat_body(GuestContext* ctx, int entry) {
    double sr = 0;
    if (entry == 1) goto sines;
    ctx->esp -= 0x30;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    {
        double f = ReadF32(0x2311e8), d = ReadF64(0x2311e0), g = ReadF64(kHalfDouble);
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(ctx->esp + 4 + c, static_cast<float>(((f * S32(Read32(ctx->esi + c))) * d) * g));
        // yaw, pitch, roll
        const uint32_t half[3] = {ctx->esp + 8, ctx->esp + 4, ctx->esp + 0xc};
        for (uint32_t n = 0; n < 3; ++n) {
            const double c = CallOfFloat(ctx, kRotatorCos[n], math_cos, F32(half[n]));
            WriteF32(ctx->esp + 0x10 + 4 * n, static_cast<float>(c));
        }
    }
sines:
    {
        const double sy = CallOfFloat(ctx, kRotatorSin[0], math_sin, F32(ctx->esp + 8));
        WriteF32(ctx->esp + 0x1c, static_cast<float>(sy));
        const double sp = CallOfFloat(ctx, kRotatorSin[1], math_sin, F32(ctx->esp + 4));
        WriteF32(ctx->esp + 0x20, static_cast<float>(sp));
    }
    sr = CallOfFloat(ctx, kRotatorSin[2], math_sin, F32(ctx->esp + 0xc));
    {
        double cy = F32(ctx->esp + 0x10), cp = F32(ctx->esp + 0x14), cr = F32(ctx->esp + 0x18);
        double sy = F32(ctx->esp + 0x1c), sp = F32(ctx->esp + 0x20);
        // tree-check f32-rounding-unstored: flt(SY·sr) and flt(CY·CR), temporaries the routine stores and reads back
        double sy_sr = static_cast<float>(sy * sr), cy_cr = static_cast<float>(cy * cr);
        ctx->eax = Stack(ctx, 0x38);
        WriteF32(ctx->eax, static_cast<float>(cp * (cr * sy) - sp * (cy * sr)));
        WriteF32(ctx->eax + 4, static_cast<float>(cp * sy_sr + sp * cy_cr));
        WriteF32(ctx->eax + 8, static_cast<float>(cp * (cy * sr) - sp * (cr * sy)));
        WriteF32(ctx->eax + 12, static_cast<float>(cp * cy_cr + sp * sy_sr));
    }
    ctx->esi = Pop(ctx);
    ctx->esp += 0x30;
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x2e990, rotator_to_quat) { rotator_to_quat_body(ctx, 0); }
GUEST_ENTRY(0x2ea09, rotator_to_quat_2ea09) { rotator_to_quat_body(ctx, 1); }

// this-call (result), ret 4: the matrix built in a 64-byte local and handed to matrix4_copy.
GUEST_FUNCTION(0x2e860, quat_to_matrix4) {
    ctx->esp -= 64;
    uint32_t q = ctx->ecx, m = ctx->esp;
    double x = F32(q), y = F32(q + 4), z = F32(q + 8), w = F32(q + 12);
    // tree-check f32-rounding-unstored: z2 = flt(q.z + q.z), a temporary the routine stores and reads back
    double x2 = x + x, y2 = y + y, z2 = static_cast<float>(z + z);
    auto flt = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    // tree-check f32-rounding-unstored: xx, xy, xz, yy, yz, zz and wx are flt of their products, temporaries the routine stores
    // and reads back
    double xx = flt(x * x2), xy = flt(x * y2), xz = flt(x * z2), yy = flt(y * y2), yz = flt(y * z2), zz = flt(z * z2);
    // tree-check f32-rounding-unstored: wx = flt(q.w·x2), a temporary the routine stores and reads back
    double wx = flt(w * x2), wy = w * y2, wz = w * z2;
    double u = ReadF32(kUnitConstant);
    // The 3x3 rotation, row by row; each row is written with a zero fourth column.
    const double cells[9] = {u - (yy + zz), xy - wz, xz + wy,
                             xy + wz, u - (xx + zz), yz - wx,
                             xz - wy, yz + wx, u - (xx + yy)};
    for (uint32_t r = 0; r < 3; ++r) {
        for (uint32_t c = 0; c < 3; ++c) WriteF32(m + 16 * r + 4 * c, static_cast<float>(cells[3 * r + c]));
        Write32(m + 16 * r + 12, 0);
    }
    Write32(m + 48, 0);
    Write32(m + 52, 0);
    Write32(m + 56, 0);
    Write32(m + 60, kOneWord);
    CallThiscall(ctx, kMatrixCopyReturn, matrix4_copy, Stack(ctx, 0x44), m);
    ctx->esp += 64;
    return Ret(ctx, 4);
}
