// Graphics library: clear. The caller's colour and depth become the bit patterns of the
// bound surfaces' formats; each rectangle is cut to the viewport, scaled to surface
// pixels and handed to the GPU as one clear-rectangle and one clear-surface command. A
// swizzled colour surface is cleared through its linear layout.
#include <bit>
#include <algorithm>

#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b6cc0, d3d_float_to_int);
GUEST_EXTERN(0x1b6eb0, d3d_surface_format_word);

namespace guest {
namespace {
constexpr uint32_t kDevScaleX = 0x5CC, kDevScaleY = 0x5D0, kDevViewport = 0xB50;
constexpr uint32_t kDevColourTarget = 0x21F0, kDevDepthSurface = 0x21F4;
constexpr uint32_t kFormatBytes = 0x1BC278, kHalf = 0x22F334;
constexpr uint32_t kColourCases = 0x1B3995, kColourJumps = 0x1B398C, kDepthJumps = 0x1B390C;
constexpr uint32_t kDepth16Scale = 0x2311C0, kDepth24Scale = 0x2636A8, kFloatDepthZero = 0x22A038,
                   kFloat16Bias = 0x2636A0, kFloat24Bias = 0x263698;

// Writes method 0x208 = word at a write position with room, and stores the new one.
void WriteFormat(GuestContext* ctx, uint32_t device, uint32_t ret, uint32_t word) {
    ctx->eax = Read32(device + kDevWritePointer);
    if (ctx->eax >= Read32(device + kDevLimit)) Call(ctx, ret, d3d_push_buffer_make_space);
    Write32(ctx->eax, 0x40208);
    Write32(ctx->eax + 4, word);
    Write32(device + kDevWritePointer, ctx->eax + 8);
}
uint32_t Truncate(GuestContext* ctx, uint32_t ret, float v) {
    CallStdcall(ctx, ret, d3d_float_to_int, std::bit_cast<uint32_t>(v));
    return ctx->eax;
}
uint32_t Scaled(GuestContext* ctx, uint32_t ret, int32_t v, float scale) {
    return Truncate(ctx, ret, static_cast<float>(static_cast<double>(v) * scale + ReadF32(kHalf)));
}
// The upper word of depth x bias in double precision.
uint32_t UpperBits(float depth, uint32_t bias) {
    const double p = static_cast<double>(depth) * ReadF64(bias);
    return static_cast<uint32_t>(std::bit_cast<uint64_t>(p) >> 32);
}
}  // namespace
}  // namespace guest

// (count, rectangles or 0, flags, colour, depth float, stencil), ret 24. Flags bit 0
// depth, bit 1 stencil, bits 4-7 colour channels; the stencil is ORed into the depth word
// as it is.
GUEST_FUNCTION(0x1b35f0, d3d_clear) {
    const uint32_t device = D3dDevicePointer();
    uint32_t count = Arg(ctx, 0), rects = Arg(ctx, 1), flags = Arg(ctx, 2), colour = Arg(ctx, 3);
    const float depth = ReadF32(ctx->esp + 20);
    const uint32_t stencil = Arg(ctx, 5);
    const uint32_t c_surface = Read32(device + kDevColourTarget), z_surface = Read32(device + kDevDepthSurface);
    const uint32_t c = SurfaceFormatCode(c_surface);
    uint32_t zs = 0, saved = 0;
    const bool switched = (Read8(kFormatBytes + c) & 1) != 0;
    if (switched) {
        CallStdcall(ctx, 0x1b3630, d3d_surface_format_word, c_surface, z_surface);
        saved = ctx->eax;
        WriteFormat(ctx, device, 0x1b3645, (saved & ~0x200u) | 0x100);
    }
    if ((flags & 0xF0) != 0 && c - 3 <= 0x19) {
        switch (uint32_t t = JumpTableTarget(kColourJumps, Read8(kColourCases + c))) {
            case 0x1B367E:  // 5-6-5
                colour = (((colour & 0xFC00) | ((colour >> 3) & 0x1F0000)) >> 5) | ((colour & 0xF8) >> 3);
                break;
            case 0x1B369B:  // 5-5-5
                colour = (((colour & 0xF800) | ((colour >> 3) & 0x1F0000)) >> 6) | ((colour & 0xF8) >> 3);
                break;
            case 0x1B36C5: break;
            default: FailJumpTable(ctx, 0x1b3677, t);
        }
    }
    if (z_surface == 0) {
        flags &= ~3u;
        SetStack(ctx, 12, flags);
        if (flags == 0) {
            if (switched) WriteFormat(ctx, device, 0x1b36e0, saved);
            return Ret(ctx, 24);
        }
    }
    if ((flags & 1) != 0) {
        const uint32_t z = SurfaceFormatCode(z_surface);
        switch (uint32_t t = JumpTableTarget(kDepthJumps, z)) {
            case 0x1B36ED: {
                uint32_t v = Truncate(ctx, 0x1b36fd, depth * ReadF32(kDepth16Scale));
                if (S32(v) > 0xFFFF) v = 0xFFFF;
                zs = S32(v) < 0 ? 0 : v;
                break;
            }
            case 0x1B371F: {
                uint32_t v = Truncate(ctx, 0x1b372f, depth * ReadF32(kDepth24Scale));
                if (S32(v) > 0xFFFFFF) v = 0xFFFFFF;
                zs = S32(v) < 0 ? 0 : v << 8;
                break;
            }
            case 0x1B3751:
                zs = depth == ReadF32(kFloatDepthZero) ? 0 : ((UpperBits(depth, kFloat16Bias) >> 8) & 0xFFFF) ^ 0x8000;
                break;
            case 0x1B3787:
                zs = depth == ReadF32(kFloatDepthZero) ? 0
                                                       : ((UpperBits(depth, kFloat24Bias) & 0xFFFFFFF0u) << 4) + 0x80000000u;
                break;
            default: FailJumpTable(ctx, 0x1b36e6, t);
        }
    }
    const uint32_t v = device + kDevViewport;
    const int32_t vx = S32(Read32(v)), vy = S32(Read32(v + 4));
    const int32_t vr = S32(Read32(v) + Read32(v + 8)), vb = S32(Read32(v + 4) + Read32(v + 12));
    ctx->esp -= 16;  // the viewport rectangle of the count-0 case
    if (count == 0) {
        count = 1;
        rects = ctx->esp;
        Write32(rects, vx);
        Write32(rects + 4, vy);
        Write32(rects + 8, vr);
        Write32(rects + 12, vb);
    }
    const float xs = ReadF32(device + kDevScaleX), ys = ReadF32(device + kDevScaleY);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t r = rects + 16 * i;
        const int32_t l = std::max(S32(Read32(r)), vx), t = std::max(S32(Read32(r + 4)), vy);
        const int32_t rr = std::min(S32(Read32(r + 8)), vr), b = std::min(S32(Read32(r + 12)), vb);
        if (l >= rr || t >= b) continue;
        const uint32_t L = Scaled(ctx, 0x1b3852, l, xs), R = Scaled(ctx, 0x1b3872, rr, xs);
        const uint32_t T = Scaled(ctx, 0x1b3892, t, ys), B = Scaled(ctx, 0x1b38b2, b, ys);
        ctx->eax = Read32(device + kDevWritePointer);
        if (ctx->eax >= Read32(device + kDevLimit)) Call(ctx, 0x1b38c4, d3d_push_buffer_make_space);
        const uint32_t p = ctx->eax;
        Write32(p, 0x81D98);
        Write32(p + 4, ((R - 1) << 16) | L);
        Write32(p + 8, ((B - 1) << 16) | T);
        Write32(p + 12, 0xC1D8C);
        Write32(p + 16, zs | stencil);
        Write32(p + 20, colour);
        Write32(p + 24, flags);
        Write32(device + kDevWritePointer, p + 28);
    }
    ctx->esp += 16;
    if (switched) WriteFormat(ctx, device, 0x1b3960, saved);
    return Ret(ctx, 24);
}

// A dispatch entry inside an instruction near the end of the rectangle loop; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0x1b393f, d3d_clear_1b393f);
