// x87 maths wrappers: cdecl routines with float arguments, results in st0 (or eax).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18e8cc, crt_rand);
GUEST_EXTERN(0x18e7f7, crt_isnan);
GUEST_EXTERN(0x18e8ee, crt_ceil);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x18e5b0, crt_pow);
GUEST_EXTERN(0x192a74, crt_double_classify);
GUEST_EXTERN(0x18e431, crt_acos_core);
GUEST_EXTERN(0x18e4fd, crt_asin_core);
GUEST_EXTERN(0x192833, crt_two_operand_dispatch);
GUEST_EXTERN(0x192616, crt_two_operand_result_check);

namespace guest {
namespace {
constexpr uint32_t kRandScale = 0x229fc4;       // K: rand() * K is in [0, 1)
constexpr uint32_t kFastMathFlag = 0x2c2be4;    // the runtime skips saving the operands when set
constexpr uint32_t kPowSelector = 0x2c20a0;     // selects pow in the runtime's dispatcher
constexpr double kLog2E = 1.4426950408889634;   // fldl2e
constexpr double kLn2 = 0.6931471805599453;     // fldln2
constexpr uint16_t kC2 = 0x400;

// fld x; then the runtime's acos/asin front end.
void InverseTrig(GuestContext* ctx, uint32_t classify_return, uint32_t core_return, GuestFunction core) {
    FldF32(ctx, ctx->esp + 4);
    ctx->esp -= 12;
    FstF64(ctx, ctx->esp);
    Call(ctx, classify_return, crt_double_classify);
    Call(ctx, core_return, core);
    ctx->esp += 12;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x133f0, math_exp) {
    FldF32(ctx, ctx->esp + 4);
    FpuPush(ctx, kLog2E);
    St(ctx, 1) = St(ctx, 1) * St(ctx, 0);
    FpuPop(ctx);
    FpuExp2(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x13410, math_log) {
    FpuPush(ctx, kLn2);
    FldF32(ctx, ctx->esp + 4);
    Fyl2x(ctx);
    return Ret(ctx);
}

// fld x; fld y; the runtime's two-operand front end with the pow selector in edx.
GUEST_FUNCTION(0x13420, math_pow) {
    FldF32(ctx, ctx->esp + 4);
    FldF32(ctx, ctx->esp + 8);
    ctx->edx = kPowSelector;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 0x2d0;
    Push(ctx, ctx->ebx);
    Write16(ctx->ebp - 0xa4, ctx->fpu_control);
    if (Read32(kFastMathFlag) == 0) {
        Fxch(ctx);
        FstF64(ctx, ctx->ebp - 0x86);
        Fxch(ctx);
        FstF64(ctx, ctx->ebp - 0x7e);
    }
    // tree-check return-address: the routine runs on into the runtime's two-operand front end, which has no entry of its own
    Call(ctx, 0x19256c, crt_two_operand_dispatch);
    Write8(ctx->ebp - 0x2c8, Read8(ctx->ebp - 0x2c8) | 3);
    // tree-check return-address: the routine runs on into the runtime's two-operand front end, which has no entry of its own
    Call(ctx, 0x192578, crt_two_operand_result_check);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x13430, math_sin) {
    FldF32(ctx, ctx->esp + 4);
    Fsin(ctx);
    ctx->fpu_status &= ~kC2;
    return Ret(ctx);
}

GUEST_FUNCTION(0x13440, math_cos) {
    FldF32(ctx, ctx->esp + 4);
    Fcos(ctx);
    ctx->fpu_status &= ~kC2;
    return Ret(ctx);
}

GUEST_FUNCTION(0x13450, math_acos) {
    // tree-check return-address: the routine runs on into the runtime's acos front end, which has no entry of its own
    InverseTrig(ctx, 0x18e41f, 0x18e424, crt_acos_core);
    return Ret(ctx);
}

GUEST_FUNCTION(0x13460, math_asin) {
    // tree-check return-address: the routine runs on into the runtime's asin front end, which has no entry of its own
    InverseTrig(ctx, 0x18e4eb, 0x18e4f0, crt_asin_core);
    return Ret(ctx);
}

GUEST_FUNCTION(0x13470, math_tan) {
    FldF32(ctx, ctx->esp + 4);
    Fptan(ctx);
    ctx->fpu_status &= ~kC2;
    FpuPop(ctx);
    return Ret(ctx);
}
// In the alignment bytes after math_asin: runs into math_tan.
GUEST_ENTRY(0x1346a, math_asin_1346a) { return TailCall(ctx, math_tan); }

GUEST_FUNCTION(0x13480, math_atan) {
    FldF32(ctx, ctx->esp + 4);
    FpuPush(ctx, 1.0);
    Fpatan(ctx);
    return Ret(ctx);
}

// (y, x): atan2(y, x).
GUEST_FUNCTION(0x13490, math_atan2) {
    FldF32(ctx, ctx->esp + 4);
    FldF32(ctx, ctx->esp + 8);
    Fpatan(ctx);
    return Ret(ctx);
}

// tree-check keeps ecx, edx: it loads its argument and takes the root on the x87 stack, no other register changes
GUEST_FUNCTION(0x134a0, math_sqrt) {
    FldF32(ctx, ctx->esp + 4);
    Fsqrt(ctx);
    return Ret(ctx);
}

// The runtime routine at 0x18e5b0 takes st1 and st0; this routine's own description
// calls it a remainder, while every other user of that address treats it as x^y,
// which is how the runtime builds it.
GUEST_FUNCTION(0x134b0, math_fmod) {
    FldF32(ctx, ctx->esp + 4);
    FldF32(ctx, ctx->esp + 8);
    return TailCall(ctx, crt_pow);
}

GUEST_FUNCTION(0x134c0, math_is_nan) {
    FldF32(ctx, ctx->esp + 4);
    ctx->esp -= 8;
    FstpF64(ctx, ctx->esp);
    Call(ctx, 0x134cf, crt_isnan);
    ctx->esp += 8;
    ctx->eax = ctx->eax == 1 ? 1 : 0;
    return Ret(ctx);
}

GUEST_FUNCTION(0x134e0, math_rand) { return TailCall(ctx, crt_rand); }

GUEST_FUNCTION(0x134f0, math_frand) {
    Push(ctx, ctx->ecx);
    Call(ctx, 0x134f6, crt_rand);
    SetStack(ctx, 0, ctx->eax);
    FildI32(ctx, ctx->esp);
    St(ctx, 0) = St(ctx, 0) * ReadF32(kRandScale);
    ctx->ecx = Pop(ctx);
    return Ret(ctx);
}

// (a, b): a + (b - a) * rand() * K.
GUEST_FUNCTION(0x13510, math_frand_range) {
    Push(ctx, ctx->ecx);
    Call(ctx, 0x13516, crt_rand);
    SetStack(ctx, 0, ctx->eax);
    FildI32(ctx, ctx->esp);
    FldF32(ctx, ctx->esp + 0xc);
    St(ctx, 0) = St(ctx, 0) - ReadF32(ctx->esp + 8);
    St(ctx, 1) = St(ctx, 1) * St(ctx, 0);
    FpuPop(ctx);
    St(ctx, 0) = St(ctx, 0) * ReadF32(kRandScale);
    St(ctx, 0) = St(ctx, 0) + ReadF32(ctx->esp + 8);
    ctx->ecx = Pop(ctx);
    return Ret(ctx);
}

// ceil through the runtime, then its truncating conversion to edx:eax.
GUEST_FUNCTION(0x13540, math_round_to_int_runtime) {
    FldF32(ctx, ctx->esp + 4);
    ctx->esp -= 8;
    FstpF64(ctx, ctx->esp);
    Call(ctx, 0x1354f, crt_ceil);
    ctx->esp += 8;
    return TailCall(ctx, crt_ftol);
}
