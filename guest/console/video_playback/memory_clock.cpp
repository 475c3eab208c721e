// The video library's memory and clock: 32-byte-aligned blocks from the user's allocation
// hook or the runtime heap, tagged so that the free knows where each came from, and a
// millisecond clock over the high-resolution counter, kept in step with the tick count.
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/video_playback/video_file.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1906d0, crt_malloc);
GUEST_EXTERN(0x18fffc, crt_free);
GUEST_EXTERN(0x17da38, sys_query_time_a);
GUEST_EXTERN(0x17da4d, sys_query_time_b);
GUEST_EXTERN(0x17d4b3, kernel_data_read);

namespace guest {
namespace {
constexpr uint32_t kAllocHook = 0x4A2890, kFreeHook = 0x4A2894;
constexpr uint32_t kKindHook = 3, kKindHeap = 0;

constexpr uint32_t kFirstCall = 0x4A2898, kFrequency = 0x485F00, kStartCount = 0x485EF8, kLast = 0x485EF0,
                   kLastTick = 0x485F08, kCorrection = 0x4A289C;
constexpr int32_t kLargestDrift = 200;
}  // namespace
}  // namespace guest

// stdcall (size) -> 32-byte-aligned block or 0.
GUEST_FUNCTION(0x20b720, video_alloc) {
    const uint32_t size = Arg(ctx, 0);
    if (size == 0 || size == 0xFFFFFFFFu) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    uint32_t raw = 0, kind = kKindHeap;
    const uint32_t hook = Read32(kAllocHook);
    if (hook != 0) {
        CallStdcall(ctx, 0x20b73e, hook, size + 64);
        raw = ctx->eax;
        if (raw == 0xFFFFFFFFu) {
            ctx->eax = 0;
            return Ret(ctx, 4);
        }
        if (raw != 0) kind = kKindHook;
    }
    if (raw == 0) {
        CallCdecl(ctx, 0x20b752, crt_malloc, size + 64);
        raw = ctx->eax;
        if (raw == 0) return Ret(ctx, 4);
    }
    const uint32_t pad = 64 - (raw & 31);
    const uint32_t block = raw + pad;
    Write8(block - 1, pad);
    Write8(block - 2, kind);
    if (kind == kKindHook) Write32(block - 8, Read32(kFreeHook));
    ctx->eax = block;
    return Ret(ctx, 4);
}

// stdcall (block or 0).
GUEST_FUNCTION(0x20b790, video_free) {
    const uint32_t block = Arg(ctx, 0);
    if (block != 0) {
        const uint32_t raw = block - Read8(block - 1);
        if (Read8(block - 2) == kKindHook) {
            CallStdcall(ctx, 0x20b7aa, Read32(block - 8), raw);
        } else {
            CallCdecl(ctx, 0x20b7b5, crt_free, raw);
        }
    }
    return Ret(ctx, 4);
}

// () -> milliseconds since the first call.
GUEST_FUNCTION(0x20c000, video_time_now) {
    if (Read32(kFirstCall) != 0) {
        Write32(kFirstCall, 0);
        CallStdcall(ctx, 0x20c01a, sys_query_time_b, kFrequency);
        if (ctx->eax == 0) {
            Write64(kFrequency, 0);
        } else {
            CallStdcall(ctx, 0x20c02c, sys_query_time_a, kStartCount);
            Write32(kLast, 0);
            Call(ctx, 0x20c036, kernel_data_read);
            Write32(kLastTick, ctx->eax);
            ctx->eax = 0;
            return Ret(ctx);
        }
    }
    if (Read64(kFrequency) == 0) {
        Call(ctx, 0x20c048, kernel_data_read);
        return Ret(ctx);
    }
    ctx->esp -= 8;  // the counter's value
    const uint32_t counter = ctx->esp;
    CallStdcall(ctx, 0x20c05a, sys_query_time_a, counter);
    const uint64_t now = Read64(counter);
    ctx->esp += 8;
    Call(ctx, 0x20c063, kernel_data_read);
    const uint32_t tick = ctx->eax;
    const uint64_t elapsed = (now - Read64(kStartCount)) * 1000;
    const uint64_t milliseconds = Udiv64(ctx, 0x20c07c, elapsed, Read64(kFrequency));
    uint32_t t = static_cast<uint32_t>(milliseconds) + Read32(kCorrection);
    const uint32_t last = Read32(kLast);
    const int32_t drift = S32((tick - Read32(kLastTick)) - (t - last));
    if (drift > kLargestDrift || drift < -kLargestDrift) {
        Write32(kCorrection, Read32(kCorrection) + static_cast<uint32_t>(drift));
        t += static_cast<uint32_t>(drift);
    }
    if (t - last >= 0xC0000001u) {
        ctx->eax = last;
        return Ret(ctx);
    }
    Write32(kLastTick, tick);
    Write32(kLast, t);
    ctx->eax = t;
    return Ret(ctx);
}
