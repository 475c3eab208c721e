// The game's wide formatted print into a buffer, the system-time thunk and the vector
// division by a scalar (guest 0x17c8b0-0x17cf54).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18edb2, crt_vsnwprintf);

namespace guest {
namespace {
constexpr uint32_t kOneUnit = 0x22f1d4;          // f32 numerator of the reciprocal
constexpr uint32_t kSystemTimeSlot = 0x2293c0;   // KeQuerySystemTime
constexpr uint32_t kUnbounded = 0x7FFFFFFF;
}  // namespace
}  // namespace guest

// this-call (result vector, f32 divisor), ret 8 -> the result address. The reciprocal is
// rounded to f32 in the divisor's own slot; z uses the unrounded value still in st(0),
// y and x the rounded copy. All three products are formed before the first store, so
// the result may be the source.
GUEST_FUNCTION(0x17c8b0, vector3_divide_scalar) {
    const uint32_t source = ctx->ecx, result = Arg(ctx, 0), divisor_slot = ctx->esp + 8;
    FldF32(ctx, kOneUnit);
    St(ctx, 0) = St(ctx, 0) / ReadF32(divisor_slot);
    FstF32(ctx, divisor_slot);
    const double rounded = ReadF32(divisor_slot);
    const double z = ReadF32(source + 8) * St(ctx, 0);
    const double y = ReadF32(source + 4) * rounded;
    const double x = ReadF32(source) * rounded;
    FpuPop(ctx);
    WriteF32(result, static_cast<float>(x));
    WriteF32(result + 4, static_cast<float>(y));
    WriteF32(result + 8, static_cast<float>(z));
    ctx->eax = result;
    return Ret(ctx, 8);
}

// jmp [KeQuerySystemTime]: the caller's return address and argument go to the kernel.
GUEST_FUNCTION(0x17cf37, ke_query_system_time_thunk) { return TailCall(ctx, Read32(kSystemTimeSlot)); }

// stdcall (buffer, wide format, address of the first value) -> characters written. The
// output is not bounded; a 16-bit terminator follows it.
GUEST_FUNCTION(0x17cf3d, guest_vsprintf) {
    const uint32_t buffer = Arg(ctx, 0), format = Arg(ctx, 1), values = Arg(ctx, 2);
    CallCdecl(ctx, 0x17cf4b, crt_vsnwprintf, buffer, kUnbounded, format, values);
    Write16(buffer + 2 * ctx->eax, 0);
    return Ret(ctx, 12);
}

// cdecl (buffer, wide format, values...) -> characters written.
GUEST_FUNCTION(0x17cf54, guest_sprintf) {
    CallStdcall(ctx, 0x17cf66, guest_vsprintf, Arg(ctx, 0), Arg(ctx, 1), ctx->esp + 12);
    return Ret(ctx);
}
