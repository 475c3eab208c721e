// Graphics library: waiting for the graphics engine and switching FIFO channels and
// graphics contexts. The wait services the pending graphics and vertical-blank
// interrupts itself while it polls; the graphics interrupt service may switch the
// graphics channel in turn, which waits again.
#include "guest/console/gpu_hardware/gpu_record.h"

GUEST_EXTERN(0x1b7f40, d3d_gpu_interrupt_service);
GUEST_EXTERN(0x1b7a90, d3d_vblank_service);

namespace guest {
namespace {
// The FIFO cache registers a RAMFC record holds, in its order.
constexpr uint32_t kRamfcRegisters[13] = {0x3240, 0x3244, 0x3248, 0x322C, 0x3228, 0x3224, 0x3280,
                                          0x3254, 0x3268, 0x3264, 0x3260, 0x326C, 0x324C};

void CallWithGpu(GuestContext* ctx, uint32_t gpu, uint32_t ret, GuestFunction routine) {
    ctx->ecx = gpu;
    Call(ctx, ret, routine);
}
uint32_t RamfcRecord(uint32_t gpu, uint32_t channel) { return Read32(gpu) + Read32(gpu + kGpuRamfc) + 64 * channel; }
bool DmaChannel(uint32_t gpu, uint32_t channel) {
    return channel != 1 && (Shr<uint32_t>(Read32(gpu + kGpuChannelModes), channel) & 1) != 0;
}
}  // namespace
}  // namespace guest

// ecx = GPU record. No bound on the passes: it ends when the engine reports idle.
GUEST_FUNCTION(0x1ba93b, d3d_wait_graphics_idle) {
    const uint32_t gpu = ctx->ecx;
    if (GpuReg(gpu, 0x400700) == 0) return Ret(ctx);
    for (;;) {
        const uint32_t pending = GpuReg(gpu, 0x100);
        if ((pending & 0x1000) != 0) CallWithGpu(ctx, gpu, 0x1ba95a, d3d_gpu_interrupt_service);
        if ((pending & 0x1000000) != 0) CallWithGpu(ctx, gpu, 0x1ba96a, d3d_vblank_service);
        if (GpuReg(gpu, 0x400700) == 0) break;
        YieldCheck(ctx);
    }
    ctx->ecx = gpu;
    return Ret(ctx);
}

// ecx = GPU record, (channel), ret 4: unloads the channel's graphics context.
GUEST_FUNCTION(0x1ba97a, d3d_save_graphics_context) {
    const uint32_t gpu = ctx->ecx, channel = Arg(ctx, 0);
    if (channel == kNoGraphicsChannel) return Ret(ctx, 4);
    SetGpuReg(gpu, 0x400784, ContextUnit(gpu, channel));
    SetGpuReg(gpu, 0x400788, 2);
    CallWithGpu(ctx, gpu, 0x1ba9a3, d3d_wait_graphics_idle);
    SetGpuReg(gpu, 0x400144, 0x10000000);
    return Ret(ctx, 4);
}

// ecx = GPU record, (new channel), ret 4: the FIFO cache goes to the old channel's RAMFC
// record and comes back from the new one's, with the pullers and pushers held off.
GUEST_FUNCTION(0x1ba9b3, d3d_switch_fifo_channel) {
    const uint32_t gpu = ctx->ecx, next = Arg(ctx, 0);
    const uint32_t push = GpuReg(gpu, 0x2500), cache = GpuReg(gpu, 0x3200), pull = GpuReg(gpu, 0x3250);
    SetGpuReg(gpu, 0x2500, 0);
    SetGpuReg(gpu, 0x3200, 0);
    SetGpuReg(gpu, 0x3250, 0);
    const uint32_t current = GpuReg(gpu, 0x3204) & 0x1F;
    const uint32_t saved = RamfcRecord(gpu, current);
    for (uint32_t k = 0; k < 13; ++k) WindowWrite(saved + 4 * k, GpuReg(gpu, kRamfcRegisters[k]), 4);
    if ((GpuReg(gpu, 0x3204) & 0x100) != 0) {
        uint32_t busy = GpuReg(gpu, 0x2508) & ~(1u << current);
        if (GpuReg(gpu, 0x3240) != GpuReg(gpu, 0x3244)) busy |= 1u << current;
        SetGpuReg(gpu, 0x2508, busy);
    }
    SetGpuReg(gpu, 0x3204, next & 0x1F);
    if (DmaChannel(gpu, next)) SetGpuReg(gpu, 0x3204, GpuReg(gpu, 0x3204) | 0x100);
    const uint32_t loaded = RamfcRecord(gpu, next);
    for (uint32_t k = 0; k < 13; ++k) SetGpuReg(gpu, kRamfcRegisters[k], WindowRead(loaded + 4 * k, 4));
    if (DmaChannel(gpu, next)) SetGpuReg(gpu, 0x3220, 1);
    SetGpuReg(gpu, 0x204C, 0x1FFFFF);
    SetGpuReg(gpu, 0x3250, pull);
    SetGpuReg(gpu, 0x3200, cache);
    SetGpuReg(gpu, 0x2500, push);
    return Ret(ctx, 4);
}

// ecx = GPU record, (new channel, 2 = none), ret 4.
GUEST_FUNCTION(0x1bb7dc, d3d_switch_graphics_channel) {
    const uint32_t gpu = ctx->ecx, next = Arg(ctx, 0);
    if (GpuReg(gpu, 0x400100) != 0) CallWithGpu(ctx, gpu, 0x1bb7f5, d3d_gpu_interrupt_service);
    const uint32_t fifo_access = GpuReg(gpu, 0x400720);
    SetGpuReg(gpu, 0x400720, 0);
    CallWithGpu(ctx, gpu, 0x1bb80c, d3d_wait_graphics_idle);
    if (next != Read32(gpu + kGpuGraphicsChannel)) {
        ctx->ecx = gpu;
        CallStdcall(ctx, 0x1bb82a, d3d_save_graphics_context, Read32(gpu + kGpuGraphicsChannel));
    }
    Write32(gpu + kGpuGraphicsChannel, next);
    if (next == kNoGraphicsChannel) {
        SetGpuReg(gpu, 0x400144, 0x10000100);
        SetGpuReg(gpu, 0x400764, 0x8000000);
        SetGpuReg(gpu, 0x400720, fifo_access | 1);
        return Ret(ctx, 4);
    }
    if (Read32(gpu + kGpuClearContext + 4 * next) != 0) {
        SetGpuReg(gpu, 0x400080, 0x70000);
        GpuReg(gpu, 0x400080);
        SetGpuReg(gpu, 0x400080, 0);
        GpuReg(gpu, 0x400080);
        SetGpuReg(gpu, 0x400750, 0x3D0000);
        for (int i = 0; i < 15; ++i) SetGpuReg(gpu, 0x400754, 0);
    }
    SetGpuReg(gpu, 0x400084, GpuReg(gpu, 0x400084) | 0x1000000);
    const uint32_t channel_bits = (next & 0x1F) << 24;
    SetGpuReg(gpu, 0x400148, channel_bits);
    SetGpuReg(gpu, 0x400784, ContextUnit(gpu, next));
    SetGpuReg(gpu, 0x400788, 1);
    CallWithGpu(ctx, gpu, 0x1bb8d0, d3d_wait_graphics_idle);
    SetGpuReg(gpu, 0x400148, (GpuReg(gpu, 0x400148) & 0xE0FFFFFF) | channel_bits);
    SetGpuReg(gpu, 0x400144, 0x10010100);
    SetGpuReg(gpu, 0x400764, GpuReg(gpu, 0x400764) & 0xCFFFFFFF);
    return Ret(ctx, 4);
}
