// Spherical interpolation of quaternions along the shorter arc (linear weights when the
// two are nearly equal), and the script native that interpolates two rotators through it.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x13450, math_acos);
GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x2e990, rotator_to_quat);
GUEST_EXTERN(0x1cbc0, quat_to_matrix);
GUEST_EXTERN(0x2ef90, coords_to_rotator);

namespace guest {
namespace {
constexpr uint32_t kSphericalThreshold = 0x22f440;  // f32: below it the spherical weights
constexpr uint32_t kUnitFloat = 0x22f1d4;           // f32: one in the spherical weights
constexpr uint32_t kUnitDouble = 0x22f438;          // f64: one in the linear weight
constexpr uint32_t kFrameObject = 8, kFrameCode = 12;

// A maths routine of one f32 argument (rounded from v); its result is popped from st0.
double CallOfFloat(GuestContext* ctx, uint32_t return_address, void (*routine)(GuestContext*), double v) {
    ctx->esp -= 4;
    WriteF32(ctx->esp, static_cast<float>(v));
    Call(ctx, return_address, routine);
    ctx->esp += 4;
    return FpuPop(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (result, Quat A, Quat B, f32 t): A at [esp+8], B at [esp+0x18], t at [esp+0x28];
// eax = result. Sums run over x, y, z, w in double.
GUEST_FUNCTION(0x22040, quat_slerp) {
    uint32_t a = ctx->esp + 8, b = ctx->esp + 0x18;
    double qa[4], qb[4];
    for (int i = 0; i < 4; ++i) {
        qa[i] = ReadF32(a + 4 * i);
        qb[i] = ReadF32(b + 4 * i);
    }
    double t = ReadF32(ctx->esp + 0x28);
    double d = 0, s = 0;
    for (int i = 0; i < 4; ++i) {
        d += (qb[i] - qa[i]) * (qb[i] - qa[i]);
        s += (qb[i] + qa[i]) * (qb[i] + qa[i]);
    }
    if (s < d) {
        for (double& v : qb) v = -v;
    }
    double c = 0;
    for (int i = 0; i < 4; ++i) c += qb[i] * qa[i];
    double wa, wb;
    if (c < ReadF32(kSphericalThreshold)) {
        double unit = ReadF32(kUnitFloat);
        double theta = CallOfFloat(ctx, 0x22110, math_acos, c);
        double scale = unit / CallOfFloat(ctx, 0x22128, math_sin, theta);
        wa = scale * CallOfFloat(ctx, 0x22148, math_sin, theta * (unit - t));
        wb = scale * CallOfFloat(ctx, 0x22168, math_sin, t * theta);
    } else {
        wb = t;
        wa = ReadF64(kUnitDouble) - t;
    }
    ctx->eax = Arg(ctx, 0);
    for (int i = 0; i < 4; ++i) WriteF32(ctx->eax + 4 * i, static_cast<float>(qb[i] * wb + qa[i] * wa));
    return Ret(ctx);
}

// Native (t, A, B): both rotators as quaternions, interpolated, and back through the
// quaternion's frame. The result takes pitch = -r.pitch, yaw = -r.roll, roll = r.yaw
// of the frame's rotator r, so equal inputs do not come back unchanged. Locals: t at
// +0, A at +4, B at +0x10, QA at +0x1c, QB at +0x2c, Q at +0x3c, the frame at +0x4c,
// r at +0x7c; esi (the script frame) saved above them.
GUEST_FUNCTION(0x23120, script_native_rotator_slerp) {
    constexpr uint32_t kLocals = 0x88;
    Push(ctx, ctx->esi);
    ctx->esp -= kLocals;
    ctx->esi = Read32(ctx->esp + kLocals + 8);
    uint32_t l = ctx->esp;
    Write32(l, 0);
    ScriptFrameStep(ctx, ctx->esi, l, Read32(ctx->esi + kFrameObject), 0x23140);
    ScriptFrameStep(ctx, ctx->esi, l + 4, Read32(ctx->esi + kFrameObject), 0x23158);
    ScriptFrameStep(ctx, ctx->esi, l + 0x10, Read32(ctx->esi + kFrameObject), 0x23170);
    Write32(ctx->esi + kFrameCode, Read32(ctx->esi + kFrameCode) + 1);
    CallThiscall(ctx, 0x23188, rotator_to_quat, l + 4, l + 0x1c);
    CallThiscall(ctx, 0x231a0, rotator_to_quat, l + 0x10, l + 0x2c);
    Push(ctx, Read32(l));
    for (uint32_t c = 16; c > 0; c -= 4) Push(ctx, Read32(l + 0x2c + c - 4));  // QB, then QA below it
    for (uint32_t c = 16; c > 0; c -= 4) Push(ctx, Read32(l + 0x1c + c - 4));
    Push(ctx, l + 0x3c);
    Call(ctx, 0x231b0, quat_slerp);
    ctx->esp += 40;
    CallThiscall(ctx, 0x231d0, quat_to_matrix, l + 0x3c, l + 0x4c);
    CallThiscall(ctx, 0x231f0, coords_to_rotator, l + 0x4c, l + 0x7c);
    uint32_t result = Read32(ctx->esp + kLocals + 12);
    Write32(result, 0u - Read32(l + 0x7c));
    Write32(result + 4, 0u - Read32(l + 0x84));
    Write32(result + 8, Read32(l + 0x80));
    ctx->esp += kLocals;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// Entries given only by their place (0x221a7 is said to run the final weighted sum,
// but not with which values in which registers or locals).
GUEST_UNTRANSLATED_ENTRY(0x220c0, quat_slerp_220c0);
GUEST_UNTRANSLATED_ENTRY(0x220e2, quat_slerp_220e2);
GUEST_UNTRANSLATED_ENTRY(0x22108, quat_slerp_22108);
GUEST_UNTRANSLATED_ENTRY(0x221a7, quat_slerp_221a7);
GUEST_UNTRANSLATED_ENTRY(0x23122, script_native_rotator_slerp_23122);
GUEST_UNTRANSLATED_ENTRY(0x231b8, script_native_rotator_slerp_231b8);
GUEST_UNTRANSLATED_ENTRY(0x23237, script_native_rotator_slerp_23237);
