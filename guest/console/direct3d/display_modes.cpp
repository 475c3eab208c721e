// Graphics library: display-level routines beside the frame buffers. The reset rebuilds
// the frame buffers for a new presentation record and leaves the device drawing into the
// new back buffer with a cleared depth buffer; the display-mode queries report the buffer
// on screen; the vertical-blank wait and the video-encoder options go to the kernel.
#include "guest/console/direct3d/state_writer.h"
#include "guest/console/system_library/kernel_calls.h"

GUEST_EXTERN(0x1b5280, d3d_block_until_idle);
GUEST_EXTERN(0x1b79a0, d3d_flip_pending);
GUEST_EXTERN(0x1b5fc0, d3d_release_frame_buffers);
GUEST_EXTERN(0x1b60e0, d3d_create_frame_buffers);
GUEST_EXTERN(0x1b77f8, d3d_set_display_mode);
GUEST_EXTERN(0x1af290, d3d_surface_pitch);
GUEST_EXTERN(0x1af4c0, d3d_set_render_target);
GUEST_EXTERN(0x1b35f0, d3d_clear);
GUEST_EXTERN(0x1b7720, d3d_display_mode_flags);

namespace guest {
namespace {
using kernel_calls::Kernel;
using kernel_calls::ImportSlot;
constexpr uint32_t kKeWaitForSingleObject = ImportSlot(0x229474), kAvSendTVEncoderOption = ImportSlot(0x229578);

constexpr uint32_t kDevSlot0 = 0x21FC, kDevSlot1 = 0x2200, kDevDepthSlot = 0x2208, kDevDisplayBlock = 0x23E8;
constexpr uint32_t kDevVblankEvent = 0x25B0, kDevVideoFlags = 0x25D0;
constexpr uint32_t kEventSignalState = 4;
// D3dPresentationRecord fields.
constexpr uint32_t kRecWidth = 0x0, kRecHeight = 0x4, kRecFormat = 0x8, kRecDisplayFlags = 0x28, kRecRefresh = 0x2C,
                   kRecInterval = 0x30;
constexpr uint32_t kBadArgument = 0x8876086C;
constexpr uint32_t kDepthOne = 0x3F800000;  // 1.0, the clear's immediate

// D3dDisplayMode of the buffer on screen; `ret` is the return address of the flags call.
void FillDisplayMode(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t record) {
    const uint32_t surface = Read32(device + kDevSlot1), flags = Read32(device + kDevVideoFlags);
    Write32(record, SurfaceWidth(surface));
    Write32(record + 4, SurfaceHeight(surface));
    Write32(record + 8, (flags & 0x400000) != 0 ? 60 : 50);
    CallStdcall(ctx, ret, d3d_display_mode_flags, flags);
    Write32(record + 0xC, ctx->eax);
    Write32(record + 0x10, SurfaceFormatCode(surface));
}

void SendEncoderOption(GuestContext* ctx, uint32_t ret, uint32_t option) {
    const uint32_t base = Read32(D3dDevicePointer() + kDevDisplayBlock);
    Kernel(ctx, ret, kAvSendTVEncoderOption, base, option, Arg(ctx, 0), 0u);
}
}  // namespace
}  // namespace guest

// (presentation record), ret 4: eax = 0, or the failure of the frame-buffer creation.
GUEST_FUNCTION(0x1af410, d3d_reset) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xC);  // the record
    ctx->esi = D3dDevicePointer();
    const uint32_t device = ctx->esi, record = ctx->edi;
    Call(ctx, 0x1af41d, d3d_block_until_idle);
    D3dWaitForQueuedFlips(ctx, device, 0x1af42b);
    ctx->ecx = device;
    Call(ctx, 0x1af436, d3d_release_frame_buffers);
    ctx->ecx = device;
    CallStdcall(ctx, 0x1af43f, d3d_create_frame_buffers, record);
    if (S32(ctx->eax) < 0) {
        const uint32_t result = ctx->eax;
        ctx->ecx = device;
        Call(ctx, 0x1af449, d3d_release_frame_buffers);
        ctx->eax = result;
    } else {
        CallStdcall(ctx, 0x1af45a, d3d_surface_pitch, Read32(device + kDevSlot1));
        ctx->ecx = device + kDevDisplayBlock;
        CallStdcall(ctx, 0x1af47b, d3d_set_display_mode, Read32(record + kRecWidth), Read32(record + kRecHeight),
                    Read32(record + kRecRefresh), Read32(record + kRecDisplayFlags), Read32(record + kRecFormat),
                    Read32(record + kRecInterval), ctx->eax);
        CallStdcall(ctx, 0x1af48d, d3d_set_render_target, Read32(device + kDevSlot0), Read32(device + kDevDepthSlot));
        CallStdcall(ctx, 0x1af4a2, d3d_clear, 0u, 0u, 3u, 0u, kDepthOne, 0u);
        ctx->eax = 0;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// (D3dDisplayMode), ret 4: the mode of the buffer on screen.
GUEST_FUNCTION(0x1af370, d3d_get_display_mode) {
    FillDisplayMode(ctx, 0x1af3e6, D3dDevicePointer(), Arg(ctx, 0));
    return Ret(ctx, 4);
}

// (adapter, D3dDisplayMode), ret 8: eax = 0, or 0x8876086C for an adapter other than 0.
// Without a device the record is zero.
GUEST_FUNCTION(0x1b29e0, d3d_get_adapter_display_mode) {
    const uint32_t record = Arg(ctx, 1), device = D3dDevicePointer();
    if (Arg(ctx, 0) != 0) {
        ctx->eax = kBadArgument;
        return Ret(ctx, 8);
    }
    if (device == 0) {
        for (uint32_t k = 0; k < 20; k += 4) Write32(record + k, 0);
    } else {
        FillDisplayMode(ctx, 0x1b2a7a, device, record);
    }
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// (video flags), ret 4: eax = the display-mode flags they stand for.
GUEST_FUNCTION(0x1b7720, d3d_display_mode_flags) {
    const uint32_t v = Arg(ctx, 0);
    uint32_t r = (v & 0x10000) != 0 ? 0x10 : 0;
    if ((v & 0x200000) != 0) {
        r |= 0x20;
    } else if ((v & 0x1000000) != 0) {
        r |= 0xA0;
    } else {
        r |= 0x40;
    }
    if ((v & 0x2000000) != 0) r |= 0x100;
    ctx->eax = r;
    return Ret(ctx, 4);
}

// No arguments: returns at the next vertical blank, whose service sets the event.
GUEST_FUNCTION(0x1af220, d3d_wait_for_vblank) {
    const uint32_t device = D3dDevicePointer();
    Write32(device + kDevVblankEvent + kEventSignalState, 0);
    Kernel(ctx, 0x1af243, kKeWaitForSingleObject, device + kDevVblankEvent, 6u, 1u, 0u, 0u);
    return Ret(ctx);
}

// (value), ret 4: video-encoder option 11 = value.
GUEST_FUNCTION(0x1af250, d3d_set_video_option_11) {
    SendEncoderOption(ctx, 0x1af266, 11);
    return Ret(ctx, 4);
}

// (value), ret 4: video-encoder option 14 = value.
GUEST_FUNCTION(0x1af270, d3d_set_video_option_14) {
    SendEncoderOption(ctx, 0x1af286, 14);
    return Ret(ctx, 4);
}
