// Graphics library: the viewport. The requested rectangle is cut at the edges of the
// reference surface and stored; drawing is limited to it through one clip rectangle, and
// the viewport methods are rewritten from the stored values. The screen-space offset is
// added to the scaled viewport origin by those methods.
#include <bit>

#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b6cc0, d3d_float_to_int);
GUEST_EXTERN(0x1b1270, d3d_update_composite_matrix);
GUEST_EXTERN(0x1b1c60, d3d_write_viewport_and_clip);
GUEST_EXTERN(0x1b42f0, d3d_refresh_passthrough_program);
GUEST_EXTERN(0x1b0590, d3d_set_clip_rects);

namespace guest {
namespace {
constexpr uint32_t kDevScaleX = 0x5CC, kDevScaleY = 0x5D0, kDevViewport = 0xB50, kDevOffsetX = 0xB68,
                   kDevOffsetY = 0xB6C, kDevClipCopy = 0x235C, kDevClipCount = 0x23DC, kDevClipMode = 0x23E0;
constexpr uint32_t kDevColourTarget = 0x21F0, kDevSlot0 = 0x21FC, kDevSlot1 = 0x2200;
constexpr uint32_t kHalf = 0x22F334, kOffsetBias = 0x1BC260;

uint32_t Put1(uint32_t p, uint32_t method, uint32_t value) {
    Write32(p, 0x40000 | method);
    Write32(p + 4, value);
    return p + 8;
}
// trunc(v x scale + K) through d3d_float_to_int, the sum rounded to float first.
uint32_t Scaled(GuestContext* ctx, uint32_t ret, uint32_t v, float scale) {
    const float sum = static_cast<float>(static_cast<double>(S32(v)) * scale + ReadF32(kHalf));
    CallStdcall(ctx, ret, d3d_float_to_int, std::bit_cast<uint32_t>(sum));
    return ctx->eax;
}
// Writes the viewport methods at a write position with room, and stores the new one.
void RewriteViewport(GuestContext* ctx, uint32_t device, uint32_t make_space_ret, uint32_t write_ret) {
    ctx->eax = Read32(device + kDevWritePointer);
    if (ctx->eax >= Read32(device + kDevLimit)) Call(ctx, make_space_ret, d3d_push_buffer_make_space);
    ctx->ecx = device;
    ctx->edx = ctx->eax;
    Call(ctx, write_ret, d3d_write_viewport_and_clip);
    Write32(device + kDevWritePointer, ctx->eax);
}
}  // namespace
}  // namespace guest

// (D3dViewport), ret 4: stores the viewport cut at the reference surface's edges (slot
// 1 while slot 0 is bound), clips drawing to it and writes the viewport methods.
GUEST_FUNCTION(0x1afd30, d3d_set_viewport) {
    const uint32_t v = Arg(ctx, 0), device = D3dDevicePointer();
    const uint32_t colour = Read32(device + kDevColourTarget);
    const uint32_t reference = colour == Read32(device + kDevSlot0) ? Read32(device + kDevSlot1) : colour;
    const uint32_t x = Read32(v), y = Read32(v + 4);
    const uint32_t width = SurfaceWidth(reference), height = SurfaceHeight(reference);
    uint32_t right = x + Read32(v + 8), bottom = y + Read32(v + 12);
    // An origin beyond the surface's edge makes the stored size wrap below zero, as the
    // unsigned subtraction gives; callers keep the origin inside the surface.
    if (!(right < width)) right = width;
    if (!(bottom < height)) bottom = height;
    const uint32_t stored = device + kDevViewport;
    Write32(stored, x);
    Write32(stored + 4, y);
    Write32(stored + 8, right - x);
    Write32(stored + 12, bottom - y);
    Write32(stored + 16, Read32(v + 16));
    Write32(stored + 20, Read32(v + 20));
    Call(ctx, 0x1afdd5, d3d_update_composite_matrix);
    CallStdcall(ctx, 0x1afde1, d3d_set_clip_rects, 0u, 0u, 0u);
    RewriteViewport(ctx, device, 0x1afdf3, 0x1afe00);
    D3dMarkDirty(0x100);
    return Ret(ctx, 4);
}

// (count, clip mode, rectangles), ret 12: the clip mode and the rectangles scaled to
// surface pixels, inclusive upper edges; count 0 is the stored viewport with mode 0. The
// device keeps a copy. Callers pass at most eight rectangles; a larger count is written
// and copied as given, which reaches past the copy into the device record's next fields.
GUEST_FUNCTION(0x1b0590, d3d_set_clip_rects) {
    uint32_t count = Arg(ctx, 0), mode = Arg(ctx, 1), rects = Arg(ctx, 2);
    const uint32_t device = D3dDevicePointer();
    ctx->esp -= 16;  // the viewport rectangle of the count-0 case
    if (count == 0) {
        count = 1;
        mode = 0;
        rects = ctx->esp;
        const uint32_t v = device + kDevViewport;
        Write32(rects, Read32(v));
        Write32(rects + 4, Read32(v + 4));
        Write32(rects + 8, Read32(v) + Read32(v + 8));
        Write32(rects + 12, Read32(v + 4) + Read32(v + 12));
    }
    ctx->eax = Read32(device + kDevWritePointer);
    if (ctx->eax >= Read32(device + kDevLimit)) Call(ctx, 0x1b05f6, d3d_push_buffer_make_space);
    uint32_t p = Put1(ctx->eax, 0x2B4, mode);
    const float xs = ReadF32(device + kDevScaleX), ys = ReadF32(device + kDevScaleY);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t r = rects + 16 * i;
        const uint32_t left = Scaled(ctx, 0x1b0654, Read32(r), xs);
        const uint32_t right = Scaled(ctx, 0x1b0679, Read32(r + 8), xs);
        p = Put1(p, 0x2C0 + 4 * i, left | ((right - 1) << 16));
        const uint32_t top = Scaled(ctx, 0x1b06b1, Read32(r + 4), ys);
        const uint32_t bottom = Scaled(ctx, 0x1b06d6, Read32(r + 12), ys);
        p = Put1(p, 0x2E0 + 4 * i, top | ((bottom - 1) << 16));
    }
    Write32(device + kDevWritePointer, p);
    for (uint32_t k = 0; k < 16 * count; k += 4) Write32(device + kDevClipCopy + k, Read32(rects + k));
    Write32(device + kDevClipCount, count);
    Write32(device + kDevClipMode, mode);
    ctx->esp += 16;
    return Ret(ctx, 12);
}

// (x, y floats), ret 8: the screen-space offsets plus the image's bias, and the viewport
// methods rewritten.
GUEST_FUNCTION(0x1b08b0, d3d_set_screen_space_offset) {
    const uint32_t device = D3dDevicePointer();
    WriteF32(device + kDevOffsetX, ReadF32(ctx->esp + 4) + ReadF32(kOffsetBias));
    WriteF32(device + kDevOffsetY, ReadF32(ctx->esp + 8) + ReadF32(kOffsetBias));
    ctx->ecx = device;
    Call(ctx, 0x1b08d9, d3d_refresh_passthrough_program);
    RewriteViewport(ctx, device, 0x1b08ec, 0x1b08f9);
    return Ret(ctx, 8);
}
