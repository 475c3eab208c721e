// The engine's platform layer for this console: the tick clock, sleep, date and time,
// the x87 precision, the fixed package identifier, and the constant answers and stubs
// that stand where another platform would ask its system.
//
// Calls push return addresses chosen inside each routine's own range, after the
// instructions that set up their arguments.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17d4b3, kernel_data_read);
GUEST_EXTERN(0x17d3a2, sys_sleep_ms);
GUEST_EXTERN(0x17d98e, sys_get_local_time);
GUEST_EXTERN(0x17cf37, ke_query_system_time_thunk);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x18fe36, crt_controlfp);

namespace guest {
namespace {
constexpr uint32_t kLastTick = 0x3851a8, kTotalSeconds = 0x3851a0;
constexpr uint32_t kSecondsPerTick = 0x237e68, kMillisecondsPerSecond = 0x22ff90;
constexpr uint32_t kFixedHandle = 0x297174;
constexpr uint32_t kPlatformText = 0x237de8, kModulePrefixText = 0x237ea0, kPlatformNameText = 0x237ea8;
// The precision field in the runtime's control-word form: 24-bit mantissa, and its mask.
constexpr uint32_t kSinglePrecision = 0x20000, kPrecisionMask = 0x30000;
constexpr uint32_t kDateFields = 8;
}  // namespace
}  // namespace guest

// cdecl (name text, not read) -> the one handle every module name gets.
GUEST_FUNCTION(0x4b020, platform_fixed_handle_get) {
    ctx->eax = kFixedHandle;
    return Ret(ctx);
}

// () -> a platform text.
GUEST_FUNCTION(0x4b030, platform_text_get) {
    ctx->eax = kPlatformText;
    return Ret(ctx);
}

// cdecl (f32 seconds): sleeps the truncated number of milliseconds. A negative or huge
// product passes on as it truncates; the sleep takes it unsigned (callers pass small waits).
GUEST_FUNCTION(0x4b040, sleep_seconds) {
    FpuPush(ctx, static_cast<double>(ReadF32(ctx->esp + 4)));
    St(ctx, 0) = St(ctx, 0) * ReadF64(kMillisecondsPerSecond);
    Call(ctx, 0x4b04f, crt_ftol);
    Push(ctx, ctx->eax);
    Call(ctx, 0x4b055, sys_sleep_ms);
    return Ret(ctx);
}

// cdecl (year, month, day of week, day, hour, minute, second, millisecond pointers):
// each gets its field of the local date, zero-extended.
GUEST_FUNCTION(0x4b060, local_time_get) {
    ctx->esp -= 16;
    const uint32_t date = ctx->esp;
    CallStdcall(ctx, 0x4b06c, sys_get_local_time, date);
    for (uint32_t i = 0; i < kDateFields; ++i) Write32(Stack(ctx, 0x14 + 4 * i), Read16(date + 2 * i));
    ctx->esp += 16;
    return Ret(ctx);
}

// cdecl (low, high): the kernel's system time in 100-nanosecond units, split in halves.
GUEST_FUNCTION(0x4b0d0, system_time_get) {
    ctx->esp -= 8;
    const uint32_t time = ctx->esp;
    CallStdcall(ctx, 0x4b0dc, ke_query_system_time_thunk, time);
    Write32(Stack(ctx, 0xC), Read32(time));
    Write32(Stack(ctx, 0x10), Read32(time + 4));
    ctx->esp += 8;
    return Ret(ctx);
}

// () -> st(0) = the running total of seconds: each call adds the ticks since the last
// one (a wrapping difference taken signed) times the seconds per tick. ecx is kept.
GUEST_FUNCTION(0x4b100, tick_seconds) {
    Push(ctx, ctx->ecx);
    Call(ctx, 0x4b106, kernel_data_read);
    const uint32_t ticks = ctx->eax - Read32(kLastTick);
    Write32(kLastTick, ctx->eax);
    const double product = static_cast<double>(S32(ticks)) * ReadF64(kSecondsPerTick);
    const double total = product + ReadF64(kTotalSeconds);
    WriteF64(kTotalSeconds, total);
    FpuPush(ctx, total);
    ctx->ecx = Pop(ctx);
    return Ret(ctx);
}

// Any arguments: returns at once, changing nothing.
GUEST_FUNCTION(0x4b140, noop_function) { return Ret(ctx); }

// Any arguments -> 0.
GUEST_FUNCTION(0x4b150, core_return_zero) {
    ctx->eax = 0;
    return Ret(ctx);
}

// cdecl (16 bytes) -> the same pointer: the one identifier every package gets here.
GUEST_FUNCTION(0x4b160, platform_guid_create) {
    const uint32_t guid = Arg(ctx, 0);
    Write32(guid, 777);
    Write32(guid + 4, 12345);
    Write32(guid + 8, 37337);
    Write32(guid + 12, 42);
    ctx->eax = guid;
    return Ret(ctx);
}

// () -> the text in front of module file names.
GUEST_FUNCTION(0x4b220, platform_text_get_b) {
    ctx->eax = kModulePrefixText;
    return Ret(ctx);
}

// () -> the platform's name, for the start-up log.
GUEST_FUNCTION(0x4b230, platform_text_get_c) {
    ctx->eax = kPlatformNameText;
    return Ret(ctx);
}

// cdecl (flag): the x87 precision field only, 24-bit for a non-zero flag, else 64-bit.
GUEST_FUNCTION(0x4b390, fpu_precision_set) {
    ctx->eax = Arg(ctx, 0) != 0 ? kSinglePrecision : 0;
    CallCdecl(ctx, 0x4b3a8, crt_controlfp, ctx->eax, kPrecisionMask);
    return Ret(ctx);
}
