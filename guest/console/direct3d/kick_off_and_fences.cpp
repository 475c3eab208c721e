// Graphics library: handing the push buffer to the GPU, keeping it a ring the writer
// never overruns, and fences: odd reference values the GPU writes back when it passes
// them, recorded with their place in the push buffer. Short waits poll the completed
// reference; long ones patch the fence so that the GPU interrupts there and sleep on
// the event the interrupt service sets. No wait has a time-out.
#include "guest/console/direct3d/device.h"
#include "guest/console/system_library/kernel_calls.h"

GUEST_EXTERN(0x1b4de0, d3d_kick_off);
GUEST_EXTERN(0x1b4ed0, d3d_fence_insert);
GUEST_EXTERN(0x1b4f80, d3d_wait_for_fence);
GUEST_EXTERN(0x1b4d30, d3d_fence_find_record);
GUEST_EXTERN(0x1b4cc0, d3d_fence_work_remaining);
GUEST_EXTERN(0x1b0400, d3d_gpu_is_busy);
GUEST_EXTERN(0x1b4db0, d3d_flush_write_back_cache);

namespace guest {
namespace {
constexpr uint32_t kDevStart = 0x24, kDevEnd = 0x28, kDevLastPut = 0x2C, kDevReference = 0x30,
                   kDevCompleted = 0x34, kDevNewestKickOff = 0x38, kDevWork = 0x3C, kDevLap = 0x40,
                   kDevRecordedRunReference = 0x44, kDevKickOffRecords = 0x48, kDevFenceRecords = 0x1C8,
                   kDevCountRecord = 0x4C8, kDevCountTotal = 0x4CC, kDevCountPut = 0x4D4, kDevRegisterBase = 0x5B0,
                   kDevUserBlock = 0x23E4, kDevDisplayBlock = 0x23E8, kDevWaitEvent = 0x25C0, kDevFlipCount = 0x25D8,
                   kDevWorkReached = 0x2C34, kDevFrameCounter = 0x2C38;
constexpr uint32_t kFlagCountMode = 0x4, kFlagPairOpen = 0x800, kFlagFenceOwed = 0x1000, kFlagSimulated = 0x2000;
constexpr uint32_t kSimulatedUserBlock = 0x1BD3E0;
constexpr uint32_t kSimulationSwitch = 0x1BD428;
constexpr uint32_t kDmaPut = 0x40, kDmaGet = 0x44;
constexpr uint32_t kWriteBackCache = 0x100410, kGraphicsStatus = 0x400700, kReturnOffset = 0x324C;
constexpr uint32_t kLongWork = 0x8000;
// A fence's six words: the reference value's method, then two pairs a long wait may patch.
constexpr uint32_t kFenceMethod = 0x00041D70, kParameterMethod = 0x00041D90, kWaitIdleMethod = 0x00040110,
                   kNoOperationMethod = 0x00040100, kEventCode = 5;

// D3dFenceRecord: {fence value, position of its six words, work total}.
constexpr uint32_t kRecFence = 0, kRecPosition = 4, kRecWork = 8;

uint32_t Dev(uint32_t device, uint32_t field) { return Read32(device + field); }
uint32_t KickOffRecord(uint32_t device, uint32_t i) { return device + kDevKickOffRecords + 12 * (i & 31); }
uint32_t FenceRecord(uint32_t device, uint32_t fence) { return device + kDevFenceRecords + 12 * ((fence >> 1) & 63); }
void WriteRecord(uint32_t record, uint32_t fence, uint32_t position, uint32_t work) {
    Write32(record + kRecFence, fence);
    Write32(record + kRecPosition, position);
    Write32(record + kRecWork, work);
}
uint32_t Completed(uint32_t device) { return Read32(Dev(device, kDevCompleted)); }
// (N - F) >= (N - C): the GPU has passed F.
bool Passed(uint32_t n, uint32_t fence, uint32_t completed) { return n - fence >= n - completed; }

// The GPU's fetch position as a guest address; while it runs a recorded buffer outside
// the push buffer, the offset at which it will come back.
uint32_t GpuPosition(uint32_t device) {
    uint32_t g = WindowRead(Dev(device, kDevUserBlock) + kDmaGet, 4) | 0x80000000u;
    if (g < Dev(device, kDevStart) || g >= Dev(device, kDevEnd))
        g = (WindowRead(Dev(device, kDevRegisterBase) + kReturnOffset, 4) & 0x7FFFFFFE) | 0x80000000u;
    return g;
}

// Asks the GPU to flush its write-back cache and waits until it has.
void FlushWriteBackCache(GuestContext* ctx, uint32_t device) {
    const uint32_t reg = Read32(device + kDevDisplayBlock) + kWriteBackCache;
    WindowWrite(reg, WindowRead(reg, 4) | 0x10000, 4);
    while ((WindowRead(reg, 4) & 0x10000) != 0) YieldCheck(ctx);
}

void SpinDelay(GuestContext* ctx) {
    for (uint32_t count = 400; count != 0; --count) YieldCheck(ctx);
}
}  // namespace
}  // namespace guest

// (bytes needed S), ret 4: eax = the write pointer with room for S bytes. Grants room up
// to T (w + S while K/2 more still fits before the end, else the end, or start + S after a
// wrap when less than K/2 is left), waits while the GPU still reads inside it, sets the
// limit 0x204 below T and writes a kick-off fence (or, inside a begin/end pair, leaves it
// owed) and kicks off.
GUEST_FUNCTION(0x1b5070, d3d_kick_off_and_wait) {
    const uint32_t size = Arg(ctx, 0);
    const uint32_t device = D3dDevicePointer();
    if ((Dev(device, kDevFlags) & kFlagCountMode) != 0) {
        const uint32_t rewind = Read32(Dev(device, kDevCountRecord) + 4);
        Write32(device + kDevCountTotal, Dev(device, kDevCountTotal) + Dev(device, kDevWritePointer) - rewind);
        Write32(device + kDevWritePointer, rewind);
        ctx->eax = rewind;
        return Ret(ctx, 4);
    }
    const uint32_t half_kick_off = Read32(kD3dKickOffSize) / 2;
    const uint32_t start = Dev(device, kDevStart), end = Dev(device, kDevEnd);
    uint32_t w = Dev(device, kDevWritePointer);
    uint32_t target = w + size;
    if (w + size + half_kick_off >= end) {
        if (w + half_kick_off <= end) {
            target = end;
        } else {
            Write32(device + kDevLap, w - start);
            Write32(w, (start & 0x0FFFFFFF) + 1);
            while ((WindowRead(Dev(device, kDevUserBlock) + kDmaGet, 4) | 0x80000000u) == start) YieldCheck(ctx);
            target = start + size;
            Write32(device + kDevWritePointer, start);
            w = start;
        }
    }
    const uint32_t completed = Completed(device);
    uint32_t g = GpuPosition(device);
    if (w < g && g <= target) {
        // The GPU still has to read the room: wait for the oldest kick-off fence that lies
        // more than half a buffer behind the writer. The fence is taken from one record
        // and the position from the one before it.
        const uint32_t newest = Dev(device, kDevNewestKickOff);
        const uint32_t far = w + Read32(kD3dPushBufferSize) / 2;
        uint32_t i = newest, fence;
        for (;;) {
            fence = Read32(KickOffRecord(device, i) + kRecFence);
            i = (i - 1) & 31;
            uint32_t p = Read32(KickOffRecord(device, i) + kRecPosition);
            if (p < w) p += Dev(device, kDevLap);
            if (p <= far || i == newest) break;
            YieldCheck(ctx);
        }
        if (!Passed(Dev(device, kDevReference), fence, completed)) {
            CallStdcall(ctx, 0x1b5162, d3d_wait_for_fence, fence, 1u);
        } else {
            for (;;) {
                SpinDelay(ctx);
                g = GpuPosition(device);
                if (w >= g || g > target) break;
                YieldCheck(ctx);
            }
        }
    }
    Write32(device + kDevLimit, target - 0x204);
    if ((Dev(device, kDevFlags) & kFlagPairOpen) != 0) {
        Write32(device + kDevFlags, Dev(device, kDevFlags) | kFlagFenceOwed);
    } else {
        CallStdcall(ctx, 0x1b51fa, d3d_fence_insert, 1u);
    }
    ctx->ecx = device;
    Call(ctx, 0x1b5209, d3d_kick_off);
    ctx->eax = Dev(device, kDevWritePointer);
    return Ret(ctx, 4);
}

// ecx: the device. Hands everything below the write pointer (the count mode's put value
// in count mode) to the GPU. Once kick-offs are simulated no register is touched: put
// and get are kept equal in the library's own block and every fence counts as passed.
GUEST_FUNCTION(0x1b4de0, d3d_kick_off) {
    const uint32_t device = ctx->ecx;
    const uint32_t flags = Dev(device, kDevFlags);
    if ((flags & kFlagSimulated) != 0) {
        Write32(device + kDevUserBlock, kSimulatedUserBlock);
        const uint32_t v = Dev(device, kDevWritePointer) & 0x3FFFFFF;
        Write32(kSimulatedUserBlock + kDmaPut, v);
        Write32(kSimulatedUserBlock + kDmaGet, v);
        Write32(Dev(device, kDevCompleted), Dev(device, kDevReference) - 2);
        Write32(device + kDevFlipCount, Dev(device, kDevFrameCounter));
        Write32(device + kDevWorkReached, Dev(device, kDevWork));
        return Ret(ctx);
    }
    const uint32_t put = (flags & kFlagCountMode) != 0 ? Dev(device, kDevCountPut) : Dev(device, kDevWritePointer);
    FlushWriteBackCache(ctx, device);
    WindowWrite(Dev(device, kDevUserBlock) + kDmaPut, put & 0x3FFFFFF, 4);
    Write32(device + kDevLastPut, put);
    if (Read32(kSimulationSwitch) != 0) {
        for (;;) {
            Call(ctx, 0x1b4e8e, d3d_gpu_is_busy);
            if (ctx->eax == 0) break;
            YieldCheck(ctx);
        }
        Write32(device + kDevFlags, Dev(device, kDevFlags) | kFlagSimulated);
    }
    return Ret(ctx);
}

// (flags), ret 4: eax = the fence value written. Bit 0 also records it as a kick-off
// record; bit 1 writes it without kicking off.
GUEST_FUNCTION(0x1b4ed0, d3d_fence_insert) {
    const uint32_t flags = Arg(ctx, 0);
    const uint32_t device = D3dDevicePointer();
    uint32_t p = Dev(device, kDevWritePointer);
    if (p >= Dev(device, kDevLimit)) {
        CallStdcall(ctx, 0x1b4efa, d3d_kick_off_and_wait, Read32(kD3dKickOffSize));
        p = ctx->eax;
    }
    const uint32_t v = Dev(device, kDevReference);
    const uint32_t words[6] = {kFenceMethod, v, kParameterMethod, 0, kParameterMethod, 0};
    for (uint32_t i = 0; i < 6; ++i) Write32(p + 4 * i, words[i]);
    Write32(device + kDevWritePointer, p + 24);
    WriteRecord(FenceRecord(device, v), v, p, Dev(device, kDevWork));
    if ((flags & 1) != 0) {
        const uint32_t i = (Dev(device, kDevNewestKickOff) + 1) & 31;
        Write32(device + kDevNewestKickOff, i);
        WriteRecord(KickOffRecord(device, i), v, p, Dev(device, kDevWork));
    }
    Write32(device + kDevReference, v + 2);
    if ((flags & 2) == 0) {
        ctx->ecx = device;
        Call(ctx, 0x1b4f5e, d3d_kick_off);
    }
    ctx->eax = v;
    return Ret(ctx, 4);
}

// (fence F, no-idle flag), ret 8: returns once the GPU has passed F. With 0x8000 bytes of
// work or more ahead of the GPU the fence is patched to raise the event (and, unless
// no-idle, to wait for idle first) and the thread sleeps on it.
GUEST_FUNCTION(0x1b4f80, d3d_wait_for_fence) {
    uint32_t fence = Arg(ctx, 0);
    const uint32_t no_idle = Arg(ctx, 1);
    const uint32_t device = D3dDevicePointer();
    if (Passed(Dev(device, kDevReference), fence, Completed(device))) return Ret(ctx, 8);
    if (fence == Dev(device, kDevReference)) CallStdcall(ctx, 0x1b4fb5, d3d_fence_insert, 0u);
    CallStdcall(ctx, 0x1b4fbd, d3d_fence_find_record, fence);
    const uint32_t record = ctx->eax;
    ctx->ecx = device;
    ctx->edx = record;
    Call(ctx, 0x1b4fc8, d3d_fence_work_remaining);
    if (ctx->eax >= kLongWork) {
        Write32(device + kDevWaitEvent + 4, 0);
        const uint32_t q = Read32(record + kRecPosition);
        if (no_idle == 0) {
            Write32(q + 8, kWaitIdleMethod);
            Write32(q + 12, 0);
        }
        Write32(q + 16, kNoOperationMethod);
        Write32(q + 20, kEventCode);
        // The wait calls the flush routine, where the kick-off has the flush in line; the
        // two return addresses are chosen inside the routine.
        Call(ctx, 0x1b4ffe, d3d_flush_write_back_cache);
        ctx->ecx = device;
        ctx->edx = record;
        Call(ctx, 0x1b5007, d3d_fence_work_remaining);
        if (ctx->eax > kLongWork - 1) {
            for (;;) {
                const uint32_t status =
                    kernel_calls::Kernel(ctx, 0x1b502a, 45, device + kDevWaitEvent, 6u, 1u, 0u, 0u);
                if (status == 0) break;
                YieldCheck(ctx);
            }
            return Ret(ctx, 8);
        }
        Write32(q + 8, kNoOperationMethod);
        Write32(q + 12, 0);
        Write32(q + 16, kNoOperationMethod);
        Write32(q + 20, 0);
        Call(ctx, 0x1b5055, d3d_flush_write_back_cache);
        fence = Read32(record + kRecFence);
    }
    const uint32_t n = Dev(device, kDevReference);
    // The GPU's own thread writes the completed reference.
    while (!Passed(n, fence, PollRead32(Dev(device, kDevCompleted)))) YieldCheck(ctx);
    return Ret(ctx, 8);
}

// No arguments: returns once the GPU has executed everything written before the call.
GUEST_FUNCTION(0x1b5280, d3d_block_until_idle) {
    CallStdcall(ctx, 0x1b5292, d3d_wait_for_fence, Dev(D3dDevicePointer(), kDevReference), 0u);
    return Ret(ctx);
}

// (fence F), ret 4: eax = the record of F while it is among the last 64 fences; else the
// oldest kick-off record at or after F, or the oldest fence record kept.
GUEST_FUNCTION(0x1b4d30, d3d_fence_find_record) {
    const uint32_t fence = Arg(ctx, 0);
    const uint32_t device = D3dDevicePointer();
    const uint32_t n = Dev(device, kDevReference);
    if (n - fence <= 0x80) {
        ctx->eax = FenceRecord(device, fence);
        return Ret(ctx, 4);
    }
    const uint32_t newest = Dev(device, kDevNewestKickOff);
    if (n - Read32(KickOffRecord(device, newest) + kRecFence) > n - fence) {
        ctx->eax = FenceRecord(device, n);
        return Ret(ctx, 4);
    }
    uint32_t i = newest + 1;
    while (n - Read32(KickOffRecord(device, i) + kRecFence) > n - fence) {
        i = (i + 1) & 31;
        YieldCheck(ctx);
    }
    ctx->eax = KickOffRecord(device, i);
    return Ret(ctx, 4);
}

// ecx: the device, edx: a fence record; eax = the bytes of push buffer (and of recorded
// buffers run) that the GPU has yet to work through before it reaches the record.
GUEST_FUNCTION(0x1b4cc0, d3d_fence_work_remaining) {
    const uint32_t device = ctx->ecx, record = ctx->edx;
    const uint32_t w = Dev(device, kDevWritePointer), lap = Dev(device, kDevLap);
    uint32_t g = GpuPosition(device);
    if (g <= w) g += lap;
    uint32_t p = Read32(record + kRecPosition);
    if (p <= w) p += lap;
    const int32_t distance = S32(p - g);
    if (distance < 0) {
        ctx->eax = 0;
    } else {
        const int32_t recorded = S32(Read32(record + kRecWork) - Dev(device, kDevWorkReached));
        ctx->eax = static_cast<uint32_t>(distance) + (recorded > 0 ? static_cast<uint32_t>(recorded) : 0);
    }
    return Ret(ctx);
}

// No arguments: the kick-off's cache flush on its own.
GUEST_FUNCTION(0x1b4db0, d3d_flush_write_back_cache) {
    FlushWriteBackCache(ctx, D3dDevicePointer());
    return Ret(ctx);
}

// No arguments: eax = 1 while the GPU has not fetched up to the last put or its graphics
// engine is working, else 0.
GUEST_FUNCTION(0x1b0400, d3d_gpu_is_busy) {
    const uint32_t device = D3dDevicePointer();
    const uint32_t get = WindowRead(Dev(device, kDevUserBlock) + kDmaGet, 4);
    ctx->eax = ((get ^ Dev(device, kDevLastPut)) & 0x0FFFFFFF) != 0 ||
                       WindowRead(Dev(device, kDevRegisterBase) + kGraphicsStatus, 4) != 0
                   ? 1
                   : 0;
    return Ret(ctx);
}

// No arguments: a short pause that lets other guest threads run.
GUEST_FUNCTION(0x1b4c00, d3d_spin_delay) {
    SpinDelay(ctx);
    return Ret(ctx);
}

// ecx: the device. An empty push buffer at its start, the first room of the kick-off
// size, the reference counter at 5 and everything before it passed.
GUEST_FUNCTION(0x1b4c20, d3d_push_buffer_reset) {
    const uint32_t device = ctx->ecx;
    const uint32_t start = Dev(device, kDevStart);
    Write32(device + kDevWritePointer, start);
    Write32(device + kDevLimit, start + (Read32(kD3dKickOffSize) & ~3u) - 0x204);
    Write32(device + kDevReference, 5);
    Write32(Dev(device, kDevCompleted), 3);
    Write32(device + kDevRecordedRunReference, 3);
    return Ret(ctx);
}

// ecx: the display block; eax = the queued flag of the flip record the flip count selects.
GUEST_FUNCTION(0x1b79a0, d3d_flip_pending) {
    const uint32_t block = ctx->ecx;
    ctx->eax = Read32(block + 0x1B0 + 8 * (Read32(block + 0x1F0) & 1));
    return Ret(ctx);
}
