// The pixel-format codec object: its base constructor, the destroy of the plain codecs,
// the colour-key pass of the readers and the colour comparison it uses.
#include "guest/console/pixel_conversion/codec_record.h"

GUEST_EXTERN(0x1c2125, gfx_color_from_argb);

namespace guest {
namespace {
constexpr uint32_t kByteToUnit = 0x246a80;  // f32 scale of an 8-bit channel
constexpr uint32_t kKindPalettised = 2;
}  // namespace
}  // namespace guest

// this-call (other colour), ret 4: eax = 1 when all four floats equal (a NaN never does).
GUEST_FUNCTION(0x1c6ce4, gfx_color_equal) {
    const uint32_t a = ctx->ecx, b = Arg(ctx, 0);
    bool equal = true;
    for (uint32_t i = 0; i < 16; i += 4) equal = equal && ReadF32(a + i) == ReadF32(b + i);
    ctx->eax = equal ? 1 : 0;
    return Ret(ctx, 4);
}

// this-call (buffer, bits per pixel, kind), ret 12: eax = this. Byte-addressable codecs
// (bits not 0) move the data pointer to the region's corner and rebase the region to 0;
// the others keep the region in surface coordinates.
GUEST_FUNCTION(0x1c6d47, gfx_codec_construct) {
    const uint32_t self = ctx->ecx, buffer = Arg(ctx, 0), bits = Arg(ctx, 1), kind = Arg(ctx, 2);
    Write32(self + kCodecVtable, kCodecBaseVtable);
    CallStdcall(ctx, 0x1c6d6b, guest_vector_ctor_iterator, self + kCodecPalette, kColorBytes, 256u,
                kColorConstructAddress);
    Write32(self + kCodecData, Read32(buffer + kPixBits));
    Write32(self + kCodecFormat, Read32(buffer + kPixFormat));
    Write32(self + kCodecRowPitch, Read32(buffer + kPixRowPitch));
    Write32(self + kCodecSlicePitch, Read32(buffer + kPixSlicePitch));
    for (uint32_t i = 0; i < 24; i += 4) Write32(self + kCodecRect + i, Read32(buffer + kPixRegion + i));
    const uint32_t key = Read32(buffer + kPixColorKey);
    CallThiscall(ctx, 0x1c6dae, gfx_color_from_argb, self + kCodecKey, key);
    Write32(self + kCodecKeyed, key != 0 ? 1 : 0);
    Write32(self + kCodecDitherTable, Read32(buffer + kPixDither) == 0 ? kDitherOff : kDitherOn);
    Write32(self + kCodecPixelBytes, bits >> 3);
    Write32(self + kCodecWholeBytes, bits != 0 ? 1 : 0);
    Write32(self + kCodecKind, kind);
    if (kind == kKindPalettised) {
        Write32(self + kCodecKind, 1);
        Write32(self + kCodecPalettised, 1);
        const uint32_t palette = Read32(buffer + kPixPalette);
        const double k = ReadF32(kByteToUnit);
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t entry = self + kCodecPalette + kColorBytes * i;
            for (uint32_t c = 0; c < 4; ++c) {
                float v = palette == 0 ? 1.0f : static_cast<float>(Read8(palette + 4 * i + c) * k);
                WriteF32(entry + 4 * c, v);
            }
        }
    } else {
        Write32(self + kCodecPalettised, 0);
    }
    const uint32_t left = Read32(self + kCodecLeft), top = Read32(self + kCodecTop),
                   front = Read32(self + kCodecFront);
    const uint32_t width = Read32(self + kCodecRight) - left, height = Read32(self + kCodecBottom) - top,
                   depth = Read32(self + kCodecBack) - front;
    const uint32_t pixel_bytes = Read32(self + kCodecPixelBytes);
    Write32(self + kCodecWidth, width);
    Write32(self + kCodecHeight, height);
    Write32(self + kCodecDepth, depth);
    Write32(self + kCodecRowBytes, width * pixel_bytes);
    if (Read32(self + kCodecWholeBytes) == 1) {
        Write32(self + kCodecData, Read32(self + kCodecData) + left * pixel_bytes +
                                       top * Read32(self + kCodecRowPitch) + front * Read32(self + kCodecSlicePitch));
        const uint32_t rebased[6] = {0, 0, width, height, 0, depth};
        for (uint32_t i = 0; i < 6; ++i) Write32(self + kCodecRect + 4 * i, rebased[i]);
    }
    ctx->eax = self;
    return Ret(ctx, 12);
}

// this-call (row of width colours), ret 4: entries equal to the colour key become (0, 0, 0, 0).
GUEST_FUNCTION(0x1c6f45, gfx_codec_apply_color_key) {
    const uint32_t self = ctx->ecx, row = Arg(ctx, 0);
    const uint32_t width = Read32(self + kCodecWidth);
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t entry = row + kColorBytes * x;
        CallThiscall(ctx, 0x1c6f66, gfx_color_equal, entry, self + kCodecKey);
        if (ctx->eax != 0)
            for (uint32_t i = 0; i < 16; i += 4) Write32(entry + i, 0);
        YieldCheck(ctx);
    }
    return Ret(ctx, 4);
}

// this-call (flags), ret 4: back to the base method table; bit 0 frees the object. eax = this.
GUEST_FUNCTION(0x1c916c, gfx_codec_destroy) {
    const uint32_t self = ctx->ecx;
    Write32(self + kCodecVtable, kCodecBaseVtable);
    if (Arg(ctx, 0) & 1) CallCdecl(ctx, 0x1c9180, mem_operator_delete, self);
    ctx->eax = self;
    return Ret(ctx, 4);
}
