// The fade-out screen: before a travel relaunch the last picture is copied out of the back
// buffer and drawn over a cleared screen with falling opacity. It is a screen thread whose
// start operation does the work on the caller's thread.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1715e0, screen_thread_construct);
GUEST_EXTERN(0x171a60, screen_draw_texture_at);
GUEST_EXTERN(0x17d3a2, sys_sleep_ms);
GUEST_EXTERN(0x17d4b3, kernel_data_read);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x127ee0, power_of_two_ceiling);
GUEST_EXTERN(0x11ef90, render_frame_begin);
GUEST_EXTERN(0x11f160, render_frame_end);
GUEST_EXTERN(0x1af9f0, d3d_get_back_buffer);
GUEST_EXTERN(0x1b0ec0, d3d_surface_get_desc);
GUEST_EXTERN(0x1aef70, d3d_create_texture);
GUEST_EXTERN(0x1b0d10, d3d_texture_get_surface_level);
GUEST_EXTERN(0x1c1807, gfx_load_surface_from_surface);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x16f220, fade_screen_fade_out);

namespace guest {
namespace {
constexpr uint32_t kRenderDevice = 0x449a10;  // 0 until the engine's render device exists
constexpr uint32_t kFadeVtable = 0x25f9b4;
constexpr uint32_t kUnitConstant = 0x22f1d4, kFullAlpha = 0x23db40, kTickScale = 0x249114;
constexpr uint32_t kSwizzledX8R8G8B8 = 7;

// Frame of fade_screen_fade_out below its saved registers: the out words of the graphics
// calls, the destination rectangle and the surface description.
constexpr uint32_t kBackBuffer = 0x00, kTexture = 0x04, kLevel = 0x08, kStart = 0x0C, kRect = 0x10, kDesc = 0x20;
constexpr uint32_t kFrameSize = 0x3C;

void Release(GuestContext* ctx, uint32_t return_address, uint32_t resource) {
    CallStdcall(ctx, return_address, d3d_resource_release, resource);
}
}  // namespace
}  // namespace guest

// this-call (): the base screen thread with the fade-out's vtable; eax = this.
GUEST_FUNCTION(0x16f200, fade_screen_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x16f206, screen_thread_construct);
    Write32(ctx->esi, kFadeVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (ignored word), ret 4: copies the back buffer into a texture and draws it with
// falling alpha until the fade time is over.
GUEST_FUNCTION(0x16f220, fade_screen_fade_out) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kFrameSize;
    const uint32_t frame = ctx->esp;
    Write32(frame + kLevel, 0);

    CallStdcall(ctx, 0x16f23c, d3d_get_back_buffer, 0xFFFFFFFFu, 0u, frame + kBackBuffer);
    CallStdcall(ctx, 0x16f24c, d3d_surface_get_desc, Read32(frame + kBackBuffer), frame + kDesc);
    const uint32_t w = Read32(frame + kDesc + 20), h = Read32(frame + kDesc + 24);
    CallCdecl(ctx, 0x16f25a, power_of_two_ceiling, w);
    ctx->ebx = ctx->eax;  // the texture width
    CallCdecl(ctx, 0x16f265, power_of_two_ceiling, h);
    CallStdcall(ctx, 0x16f27c, d3d_create_texture, ctx->ebx, ctx->eax, 1u, 0u, kSwizzledX8R8G8B8, 0u, frame + kTexture);
    if (S32(ctx->eax) < 0) {
        Release(ctx, 0x16f28b, Read32(frame + kBackBuffer));
        goto done;
    }
    CallStdcall(ctx, 0x16f29c, d3d_texture_get_surface_level, Read32(frame + kTexture), 0u, frame + kLevel);
    if (S32(ctx->eax) >= 0)
        CallStdcall(ctx, 0x16f2b8, gfx_load_surface_from_surface, Read32(frame + kLevel), 0u, 0u,
                    Read32(frame + kBackBuffer), 0u, 0u, 1u, 0u);
    if (S32(ctx->eax) < 0) {
        if (Read32(frame + kLevel) != 0) Release(ctx, 0x16f2c8, Read32(frame + kLevel));
        Release(ctx, 0x16f2d2, Read32(frame + kBackBuffer));
        Release(ctx, 0x16f2dc, Read32(frame + kTexture));
        goto done;
    }
    Release(ctx, 0x16f2e8, Read32(frame + kLevel));
    Release(ctx, 0x16f2f2, Read32(frame + kBackBuffer));

    WriteF32(frame + kRect + 0, 0.0f);
    WriteF32(frame + kRect + 4, 0.0f);
    WriteF32(frame + kRect + 8, static_cast<float>(UnsignedToDouble(w)));
    WriteF32(frame + kRect + 12, static_cast<float>(UnsignedToDouble(h)));

    Call(ctx, 0x16f330, kernel_data_read);
    Write32(frame + kStart, ctx->eax);
    for (;;) {
        CallThiscall(ctx, 0x16f33d, render_frame_begin, Read32(kRenderDevice));
        Call(ctx, 0x16f345, kernel_data_read);
        const uint32_t elapsed = ctx->eax - Read32(frame + kStart);
        const double s = UnsignedToDouble(elapsed) * ReadF32(kTickScale);
        if (!(s < ReadF32(kUnitConstant))) break;
        FpuPush(ctx, (ReadF32(kUnitConstant) - s) * ReadF32(kFullAlpha));
        Call(ctx, 0x16f37a, crt_ftol);
        const uint32_t colour = (ctx->eax << 24) | 0xFFFFFFu;
        CallThiscall(ctx, 0x16f39c, screen_draw_texture_at, ctx->esi, frame + kRect, Read32(frame + kTexture), colour);
        CallThiscall(ctx, 0x16f3ab, render_frame_end, Read32(kRenderDevice), 1u);
        CallStdcall(ctx, 0x16f3b2, sys_sleep_ms, 10u);
        YieldCheck(ctx);
    }
    Release(ctx, 0x16f3c4, Read32(frame + kTexture));

done:
    ctx->esp += kFrameSize;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// Slot 0, this-call (engine, second word), ret 8: the whole fade on the caller's thread;
// al = 1 whatever happened.
GUEST_FUNCTION(0x16f400, fade_screen_run) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + 24, Stack(ctx, 8));
    while (Read32(kRenderDevice) == 0) {
        CallStdcall(ctx, 0x16f41a, sys_sleep_ms, 10u);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x16f42b, VirtualTarget(ctx->esi, 3), ctx->esi, Read32(kRenderDevice));
    CallThiscall(ctx, 0x16f435, fade_screen_fade_out, ctx->esi, Stack(ctx, 0xC));
    CallThiscall(ctx, 0x16f43e, VirtualTarget(ctx->esi, 2), ctx->esi);
    Write8(ctx->esi + 21, 1);
    ctx->eax = 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
