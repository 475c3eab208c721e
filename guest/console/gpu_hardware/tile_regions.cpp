// Graphics library: the eight tiled regions of memory and their depth compression. A
// region is described twice, to the memory controller (from 0x100240) and to the
// graphics engine (from 0x400900, mirrored into its internal RAM); with the FIFO stopped
// and the engine idle, each group is written again until both copies agree.
#include "guest/console/direct3d/device.h"
#include "guest/console/gpu_hardware/fifo_quiesce.h"

GUEST_EXTERN(0x1b8030, d3d_pfifo_service);
GUEST_EXTERN(0x1b7f40, d3d_gpu_interrupt_service);
GUEST_EXTERN(0x1b7a90, d3d_vblank_service);
GUEST_EXTERN(0x1ba93b, d3d_wait_graphics_idle);
GUEST_EXTERN(0x1b87a2, d3d_gpu_quiesce_fifo);
GUEST_EXTERN(0x1b896f, d3d_gpu_write_tile);
GUEST_EXTERN(0x1b8b5d, d3d_gpu_clear_tile);

namespace guest {
namespace {
constexpr uint32_t kDevTiles = 0x229C, kDevDisplayBlock = 0x23E8;
constexpr uint32_t kTileRegions = 8, kTileRecordBytes = 24;
// D3dTileRecord.
constexpr uint32_t kTileFlags = 0x00, kTileAddress = 0x04, kTileSize = 0x08, kTilePitch = 0x0C, kTileTag = 0x10,
                   kTileDepthOffset = 0x14;
constexpr uint32_t kTileCompressed = 0x80000000;

constexpr uint32_t kFbRegion = 0x100240, kFbLimit = 0x100244, kFbPitch = 0x100248, kFbCompression = 0x100300,
                   kFbDepthOffset = 0x100324;
constexpr uint32_t kGrRegion = 0x400900, kGrLimit = 0x400904, kGrPitch = 0x400908, kGrCompression = 0x400980,
                   kGrDepthOffset = 0x4009A0;

// A word of the graphics engine's internal RAM, through its address and data registers.
void SetEngineRam(uint32_t block, uint32_t address, uint32_t value) {
    SetGpuReg(block, 0x400750, 0xEA0000 | (address & 0x1FFC));
    SetGpuReg(block, 0x400754, value);
}
void WaitIdle(GuestContext* ctx, uint32_t block, uint32_t ret) {
    ctx->ecx = block;
    Call(ctx, ret, d3d_wait_graphics_idle);
}
// The saved FIFO push state lives in a stack word of the calling routine.
uint32_t Quiesce(GuestContext* ctx, uint32_t block, uint32_t ret) {
    ctx->esp -= 4;
    const uint32_t saved = ctx->esp;
    ctx->ecx = block;
    CallStdcall(ctx, ret, d3d_gpu_quiesce_fifo, saved);
    const uint32_t value = Read32(saved);
    ctx->esp += 4;
    return value;
}
}  // namespace
}  // namespace guest

// (region index, record or 0), ret 8.
GUEST_FUNCTION(0x1b04d0, d3d_set_tile) {
    const uint32_t index = Arg(ctx, 0), record = Arg(ctx, 1);
    const uint32_t device = D3dDevicePointer(), block = device + kDevDisplayBlock;
    // The table has eight entries; a larger index would write past it.
    if (index >= kTileRegions) FailGuestState(ctx, 0x1b04d0, "tile region index beyond the eight regions");
    const uint32_t entry = device + kDevTiles + kTileRecordBytes * index;
    if (record == 0 || Read32(record + kTileAddress) == 0) {
        ctx->ecx = block;
        CallStdcall(ctx, 0x1b04f5, d3d_gpu_clear_tile, index, Read32(entry + kTileDepthOffset));
        for (uint32_t k = 0; k < kTileRecordBytes; k += 4) Write32(entry + k, 0);
        return Ret(ctx, 8);
    }
    uint32_t copy[6];
    for (uint32_t k = 0; k < 6; ++k) copy[k] = Read32(record + 4 * k);
    if ((copy[0] & kTileCompressed) == 0) copy[kTileTag / 4] = copy[kTileDepthOffset / 4] = 0;
    for (uint32_t k = 0; k < 6; ++k) Write32(entry + 4 * k, copy[k]);
    ctx->ecx = block;
    CallStdcall(ctx, 0x1b054b, d3d_gpu_write_tile, index, copy[kTileAddress / 4] & 0x3FFFFFF, copy[kTileSize / 4],
                copy[kTilePitch / 4], copy[kTileFlags / 4], copy[kTileTag / 4], copy[kTileDepthOffset / 4]);
    return Ret(ctx, 8);
}

// ecx = display block, (address of the word that receives register 0x3220), ret 4.
GUEST_FUNCTION(0x1b87a2, d3d_gpu_quiesce_fifo) {
    const uint32_t block = ctx->ecx, saved = Arg(ctx, 0);
    PollFifoDrained(ctx, block, {0x1b87c2, 0x1b87d3, 0x1b87e4});
    Write32(saved, GpuReg(block, 0x3220));
    StopFifoPusher(ctx, block);
    ctx->ecx = block;
    return Ret(ctx, 4);
}

// ecx = display block, (index, address, size, pitch, flags, tag base, depth offset word),
// ret 28 -> 1.
GUEST_FUNCTION(0x1b896f, d3d_gpu_write_tile) {
    const uint32_t block = ctx->ecx;
    const uint32_t i = Arg(ctx, 0), address = Arg(ctx, 1), size = Arg(ctx, 2), pitch = Arg(ctx, 3),
                   flags = Arg(ctx, 4), tag = Arg(ctx, 5), depth_offset = Arg(ctx, 6);
    const uint32_t saved = Quiesce(ctx, block, 0x1b898a);
    const uint32_t limit = address + size - 1;
    const uint32_t word = address | ((flags & 1) != 0 ? 2 : 0) | 1;
    const uint32_t r = 16 * i, c = 4 * i;
    for (;;) {
        WaitIdle(ctx, block, 0x1b89c6);
        SetGpuReg(block, kFbLimit + r, limit);
        SetGpuReg(block, kFbPitch + r, pitch);
        SetGpuReg(block, kGrLimit + r, limit);
        SetGpuReg(block, kGrPitch + r, pitch);
        SetGpuReg(block, kGrRegion + r, word);
        SetGpuReg(block, kFbRegion + r, word);
        SetEngineRam(block, 0x10 + c, word);
        SetEngineRam(block, 0x30 + c, limit);
        SetEngineRam(block, 0x50 + c, pitch);
        if (GpuReg(block, kFbRegion + r) == GpuReg(block, kGrRegion + r) &&
            GpuReg(block, kFbPitch + r) == GpuReg(block, kGrPitch + r) &&
            (GpuReg(block, kFbLimit + r) ^ GpuReg(block, kGrLimit + r)) < 0x4000)
            break;
        YieldCheck(ctx);
    }
    if ((flags & kTileCompressed) != 0) {
        const uint32_t z = (tag >> 2) | 0x80000000 | (flags & 0x4000000);
        for (;;) {
            WaitIdle(ctx, block, 0x1b8a9b);
            SetGpuReg(block, kFbCompression + c, z);
            SetGpuReg(block, kGrCompression + c, z);
            SetEngineRam(block, 0x90 + c, z);
            if (GpuReg(block, kFbCompression + c) == GpuReg(block, kGrCompression + c)) break;
            YieldCheck(ctx);
        }
        if (depth_offset != 0) {
            const uint32_t v = depth_offset | i | 0x80000000;
            for (;;) {
                WaitIdle(ctx, block, 0x1b8b0e);
                SetGpuReg(block, kFbDepthOffset, v);
                SetGpuReg(block, kGrDepthOffset, v);
                if (GpuReg(block, kFbDepthOffset) == GpuReg(block, kGrDepthOffset)) break;
                YieldCheck(ctx);
            }
        }
    }
    SetGpuReg(block, 0x3220, saved);
    ctx->eax = 1;
    ctx->ecx = block;
    return Ret(ctx, 28);
}

// ecx = display block, (index, clear the depth offset), ret 8.
GUEST_FUNCTION(0x1b8b5d, d3d_gpu_clear_tile) {
    const uint32_t block = ctx->ecx, i = Arg(ctx, 0), clear_depth_offset = Arg(ctx, 1);
    const uint32_t saved = Quiesce(ctx, block, 0x1b8b72);
    const uint32_t r = 16 * i, c = 4 * i;
    for (;;) {
        WaitIdle(ctx, block, 0x1b8b8d);
        SetGpuReg(block, kFbRegion + r, 0);
        SetGpuReg(block, kGrRegion + r, 0);
        SetEngineRam(block, 0x10 + c, 0);
        if (GpuReg(block, kFbRegion + r) == GpuReg(block, kGrRegion + r)) break;
        YieldCheck(ctx);
    }
    SetGpuReg(block, kFbCompression + c, 0);
    SetGpuReg(block, kGrCompression + c, 0);
    SetEngineRam(block, 0x90 + c, 0);
    if (clear_depth_offset != 0) {
        SetGpuReg(block, kFbDepthOffset, 0);
        SetGpuReg(block, kGrDepthOffset, 0);
    }
    SetGpuReg(block, 0x3220, saved);
    ctx->ecx = block;
    return Ret(ctx, 8);
}
