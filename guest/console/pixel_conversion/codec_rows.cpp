// The row readers and writers of the fifteen plain pixel-format codecs, the rounding
// switch of the writers and the colour difference of the palette search (guest
// 0x1c6ad1 onward). Readers scale each field by the layout's reader constant; writers
// add the ordered-dither value to each scaled channel and truncate toward zero.
#include "guest/console/pixel_conversion/codec_record.h"

GUEST_EXTERN(0x1c6f45, gfx_codec_apply_color_key);

namespace guest {
namespace {

// Scale constants (f32 of the game image).
constexpr uint32_t kWrite8 = 0x23db40, kWrite5 = 0x2636e4, kWrite6 = 0x2636e0, kWrite4 = 0x23e19c;
constexpr uint32_t kRead8 = 0x246a80, kRead5 = 0x2636ec, kRead6 = 0x2636dc, kRead4 = 0x2636f0;
constexpr uint32_t kLumaRed = 0x2636bc, kLumaGreen = 0x2636b4, kLumaBlue = 0x2636b8;
constexpr uint32_t kWriteSigned8 = 0x24f358, kReadSigned8 = 0x23f2c8;
constexpr uint32_t kWriteSigned5 = 0x24bf8c, kReadSigned5 = 0x251b30;
constexpr uint32_t kWriteSigned16 = 0x231208, kReadSigned16 = 0x2311e8;
constexpr uint32_t kTruncate = 0x0C00;          // x87 rounding field: toward zero
constexpr uint32_t kLargestFloat = 0x7F7FFFFF;  // the palette search's starting distance

uint32_t RowAddress(uint32_t codec, uint32_t row, uint32_t slice) {
    return Read32(codec + kCodecData) + row * Read32(codec + kCodecRowPitch) +
           slice * Read32(codec + kCodecSlicePitch);
}

// field x scale, formed in double and stored as f32.
void PutScaled(uint32_t out, double field, uint32_t scale) {
    WriteF32(out, static_cast<float>(field * ReadF32(scale)));
}
void PutColor(uint32_t out, float r, float g, float b, float a) {
    WriteF32(out, r);
    WriteF32(out + 4, g);
    WriteF32(out + 8, b);
    WriteF32(out + 12, a);
}
// r, g, b of a word with 8-bit fields at 16, 8 and 0, or 5-bit fields at 10, 5 and 0.
void PutRgb888(uint32_t w, uint32_t out) {
    PutScaled(out, (w >> 16) & 0xFF, kRead8);
    PutScaled(out + 4, (w >> 8) & 0xFF, kRead8);
    PutScaled(out + 8, w & 0xFF, kRead8);
}
void PutRgb555(uint32_t w, uint32_t out) {
    PutScaled(out, (w >> 10) & 0x1F, kRead5);
    PutScaled(out + 4, (w >> 5) & 0x1F, kRead5);
    PutScaled(out + 8, w & 0x1F, kRead5);
}
int32_t SignExtend5(uint32_t v) { return static_cast<int32_t>((v & 0x1F) ^ 0x10) - 0x10; }

// One pixel at p into the colour at out.
using PixelReader = void (*)(uint32_t p, uint32_t out);

// The reader pattern: this-call (row, slice, out), ret 12: each pixel of the row into
// a colour of the output.
void ReadPixels(GuestContext* ctx, uint32_t pixel_bytes, PixelReader read) {
    const uint32_t self = ctx->ecx;
    uint32_t p = RowAddress(self, Arg(ctx, 0), Arg(ctx, 1));
    const uint32_t end = p + Read32(self + kCodecRowBytes);
    for (uint32_t out = Arg(ctx, 2); p < end; p += pixel_bytes, out += kColorBytes) {
        read(p, out);
        YieldCheck(ctx);
    }
}
// Colour readers then apply the colour key of a keyed codec (the call returns at
// key_return).
void ReadRow(GuestContext* ctx, uint32_t pixel_bytes, PixelReader read, uint32_t key_return) {
    const uint32_t self = ctx->ecx, out_row = Arg(ctx, 2);
    ReadPixels(ctx, pixel_bytes, read);
    if (Read32(self + kCodecKeyed) == 1) CallThiscall(ctx, key_return, gfx_codec_apply_color_key, self, out_row);
    return Ret(ctx, 12);
}
// Signed readers never key.
void ReadSignedRow(GuestContext* ctx, uint32_t pixel_bytes, PixelReader read) {
    ReadPixels(ctx, pixel_bytes, read);
    return Ret(ctx, 12);
}

// One channel of a writer: trunc(f32(value x scale + d)) under the truncating control word.
uint32_t Channel(GuestContext* ctx, float value, uint32_t scale, double d) {
    // tree-check f32-rounding-unstored: s = channel x scale + d, stored as a single-precision float
    return FpuToInt32(ctx, static_cast<float>(value * static_cast<double>(ReadF32(scale)) + d));
}
float In(uint32_t in, uint32_t component) { return ReadF32(in + 4 * component); }

// One colour at in, with the pixel's dither value, into the pixel at p.
using PixelWriter = void (*)(GuestContext* ctx, uint32_t in, double d, uint32_t p);

}  // namespace
}  // namespace guest

// cdecl: saves the x87 control word at 0x47ccf8 and switches rounding to toward zero.
GUEST_FUNCTION(0x1c6d24, FpuSetTruncate) {
    Write16(kSavedControlWord, ctx->fpu_control);
    ctx->fpu_control = static_cast<uint16_t>(ctx->fpu_control | kTruncate);
    return Ret(ctx);
}

namespace guest {
namespace {
// The writer pattern: this-call (row, slice, in), ret 12. Pixel x of row y of slice z adds
// the dither table's entry (y & 3, (z & 3) + (x & 3)): the pattern starts at the rectangle.
void WriteRow(GuestContext* ctx, uint32_t entry, uint32_t pixel_bytes, PixelWriter write) {
    const uint32_t self = ctx->ecx, row = Arg(ctx, 0), slice = Arg(ctx, 1), in = Arg(ctx, 2);
    uint32_t p = RowAddress(self, row, slice);
    const uint32_t dither_row = Read32(self + kCodecDitherTable) + 4 * ((row & 3) * 8 + (slice & 3));
    CallCdecl(ctx, entry + 0x20, FpuSetTruncate);
    const uint32_t width = Read32(self + kCodecWidth);
    for (uint32_t x = 0; x < width; ++x, p += pixel_bytes) {
        write(ctx, in + kColorBytes * x, ReadF32(dither_row + 4 * (x & 3)), p);
        YieldCheck(ctx);
    }
    ctx->fpu_control = Read16(kSavedControlWord);
    return Ret(ctx, 12);
}

// L of the luminance writers: trunc(f32(((b wb + g wg) + r wr) x scale + d)).
uint32_t Luminance(GuestContext* ctx, uint32_t in, double d) {
    const double l = (In(in, 2) * static_cast<double>(ReadF32(kLumaBlue)) +
                      In(in, 1) * static_cast<double>(ReadF32(kLumaGreen))) +
                     In(in, 0) * static_cast<double>(ReadF32(kLumaRed));
    // tree-check f32-rounding-unstored: the writer's s = L x scale + d, stored as a single-precision float
    return FpuToInt32(ctx, static_cast<float>(l * ReadF32(kWrite8) + d));
}

}  // namespace
}  // namespace guest

// ---- signed readers (no colour key) ----

GUEST_FUNCTION(0x1c6ad1, gfx_read_row_v8u8) {
    ReadSignedRow(ctx, 2, [](uint32_t p, uint32_t out) {
        PutScaled(out, S32(Sx8(Read8(p))), kReadSigned8);
        PutScaled(out + 4, S32(Sx8(Read8(p + 1))), kReadSigned8);
        WriteF32(out + 8, 0.0f);
        WriteF32(out + 12, 1.0f);
    });
}

GUEST_FUNCTION(0x1c6b3a, gfx_read_row_l6v5u5) {
    ReadSignedRow(ctx, 2, [](uint32_t p, uint32_t out) {
        const uint32_t w = Read16(p);
        PutScaled(out, SignExtend5(w), kReadSigned5);
        PutScaled(out + 4, SignExtend5(w >> 5), kReadSigned5);
        WriteF32(out + 8, 0.0f);
        PutScaled(out + 12, w >> 10, kRead6);
    });
}

GUEST_FUNCTION(0x1c6bd0, gfx_read_row_q8w8v8u8) {
    ReadSignedRow(ctx, 4, [](uint32_t p, uint32_t out) {
        for (uint32_t i = 0; i < 4; ++i) PutScaled(out + 4 * i, S32(Sx8(Read8(p + i))), kReadSigned8);
    });
}

GUEST_FUNCTION(0x1c6c4e, gfx_read_row_v16u16) {
    ReadSignedRow(ctx, 4, [](uint32_t p, uint32_t out) {
        PutScaled(out, S32(Sx16(Read16(p))), kReadSigned16);
        PutScaled(out + 4, S32(Sx16(Read16(p + 2))), kReadSigned16);
        WriteF32(out + 8, 0.0f);
        WriteF32(out + 12, 1.0f);
    });
}

// this-call (out, subtrahend), ret 8: out = this - subtrahend per component; eax = out.
GUEST_FUNCTION(0x1c6cb8, gfx_color_subtract) {
    const uint32_t self = ctx->ecx, out = Arg(ctx, 0), other = Arg(ctx, 1);
    for (uint32_t i = 0; i < 16; i += 4)
        WriteF32(out + i, static_cast<float>(static_cast<double>(ReadF32(self + i)) - ReadF32(other + i)));
    ctx->eax = out;
    return Ret(ctx, 8);
}

// ---- writers ----

GUEST_FUNCTION(0x1c6f8a, gfx_write_row_r8g8b8) {
    WriteRow(ctx, 0x1c6f8a, 3, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write8(p, Channel(c, In(in, 2), kWrite8, d));
        Write8(p + 1, Channel(c, In(in, 1), kWrite8, d));
        Write8(p + 2, Channel(c, In(in, 0), kWrite8, d));
    });
}

GUEST_FUNCTION(0x1c705f, gfx_write_row_a8r8g8b8) {
    WriteRow(ctx, 0x1c705f, 4, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write32(p, Channel(c, In(in, 3), kWrite8, d) << 24 | Channel(c, In(in, 0), kWrite8, d) << 16 |
                       Channel(c, In(in, 1), kWrite8, d) << 8 | Channel(c, In(in, 2), kWrite8, d));
    });
}

GUEST_FUNCTION(0x1c716b, gfx_write_row_x8r8g8b8) {
    WriteRow(ctx, 0x1c716b, 4, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write32(p, Channel(c, In(in, 0), kWrite8, d) << 16 | Channel(c, In(in, 1), kWrite8, d) << 8 |
                       Channel(c, In(in, 2), kWrite8, d));
    });
}

GUEST_FUNCTION(0x1c7255, gfx_write_row_r5g6b5) {
    WriteRow(ctx, 0x1c7255, 2, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write16(p, Channel(c, In(in, 0), kWrite5, d) << 11 | Channel(c, In(in, 1), kWrite6, d) << 5 |
                       Channel(c, In(in, 2), kWrite5, d));
    });
}

GUEST_FUNCTION(0x1c733f, gfx_write_row_x1r5g5b5) {
    WriteRow(ctx, 0x1c733f, 2, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write16(p, Channel(c, In(in, 0), kWrite5, d) << 10 | Channel(c, In(in, 1), kWrite5, d) << 5 |
                       Channel(c, In(in, 2), kWrite5, d));
    });
}

// Alpha takes no scale: it is 1 exactly when a + d reaches 1.0.
GUEST_FUNCTION(0x1c7429, gfx_write_row_a1r5g5b5) {
    WriteRow(ctx, 0x1c7429, 2, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        // tree-check f32-rounding-unstored: the writer's s = a + d, stored as a single-precision float
        const uint32_t a = FpuToInt32(c, static_cast<float>(In(in, 3) + d));
        Write16(p, a << 15 | Channel(c, In(in, 0), kWrite5, d) << 10 | Channel(c, In(in, 1), kWrite5, d) << 5 |
                       Channel(c, In(in, 2), kWrite5, d));
    });
}

GUEST_FUNCTION(0x1c752f, gfx_write_row_a4r4g4b4) {
    WriteRow(ctx, 0x1c752f, 2, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write16(p, Channel(c, In(in, 3), kWrite4, d) << 12 | Channel(c, In(in, 0), kWrite4, d) << 8 |
                       Channel(c, In(in, 1), kWrite4, d) << 4 | Channel(c, In(in, 2), kWrite4, d));
    });
}

GUEST_FUNCTION(0x1c763b, gfx_write_row_a8) {
    WriteRow(ctx, 0x1c763b, 1, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write8(p, Channel(c, In(in, 3), kWrite8, d));
    });
}

// this-call (row, slice, in), ret 12: the index of the nearest palette entry by squared
// distance, the lowest index on ties; no dither and no rounding switch.
GUEST_FUNCTION(0x1c76cc, gfx_write_row_p8) {
    const uint32_t self = ctx->ecx, in = Arg(ctx, 2);
    uint32_t p = RowAddress(self, Arg(ctx, 0), Arg(ctx, 1));
    const uint32_t width = Read32(self + kCodecWidth);
    ctx->esp -= kColorBytes;  // the difference colour
    const uint32_t diff = ctx->esp;
    float largest;
    const uint32_t largest_bits = kLargestFloat;
    std::memcpy(&largest, &largest_bits, 4);
    for (uint32_t x = 0; x < width; ++x, ++p) {
        float best = largest;
        uint32_t index = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            CallThiscall(ctx, 0x1c7717, gfx_color_subtract, in + kColorBytes * x, diff,
                         self + kCodecPalette + kColorBytes * i);
            const double r = ReadF32(diff), g = ReadF32(diff + 4), b = ReadF32(diff + 8), a = ReadF32(diff + 12);
            // The distance is formed and compared in double precision; only best keeps it, as
            // f32. Equal distances keep the lower index unless the kept f32 rounded up: then the
            // next equal distance is below it and wins, as the routine's steps give it.
            const double distance = ((a * a + b * b) + g * g) + r * r;
            if (distance < best) {
                // tree-check f32-rounding-unstored: best = distance stored as a single-precision float
                best = static_cast<float>(distance);
                index = i;
            }
        }
        Write8(p, index);
        YieldCheck(ctx);
    }
    ctx->esp += kColorBytes;
    return Ret(ctx, 12);
}

GUEST_FUNCTION(0x1c7786, gfx_write_row_l8) {
    WriteRow(ctx, 0x1c7786, 1, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write8(p, Luminance(c, in, d));
    });
}

GUEST_FUNCTION(0x1c7833, gfx_write_row_a8l8) {
    WriteRow(ctx, 0x1c7833, 2, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write16(p, Channel(c, In(in, 3), kWrite8, d) << 8 | Luminance(c, in, d));
    });
}

GUEST_FUNCTION(0x1c7913, gfx_write_row_v8u8) {
    WriteRow(ctx, 0x1c7913, 2, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write16(p, (Channel(c, In(in, 1), kWriteSigned8, d) & 0xFF) << 8 |
                       (Channel(c, In(in, 0), kWriteSigned8, d) & 0xFF));
    });
}

// The luminance comes from the fourth component.
GUEST_FUNCTION(0x1c79d1, gfx_write_row_l6v5u5) {
    WriteRow(ctx, 0x1c79d1, 2, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write16(p, Channel(c, In(in, 3), kWrite6, d) << 10 | (Channel(c, In(in, 1), kWriteSigned5, d) & 0x1F) << 5 |
                       (Channel(c, In(in, 0), kWriteSigned5, d) & 0x1F));
    });
}

GUEST_FUNCTION(0x1c7ac0, gfx_write_row_q8w8v8u8) {
    WriteRow(ctx, 0x1c7ac0, 4, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write32(p, Channel(c, In(in, 3), kWriteSigned8, d) << 24 |
                       (Channel(c, In(in, 2), kWriteSigned8, d) & 0xFF) << 16 |
                       (Channel(c, In(in, 1), kWriteSigned8, d) & 0xFF) << 8 |
                       (Channel(c, In(in, 0), kWriteSigned8, d) & 0xFF));
    });
}

GUEST_FUNCTION(0x1c7be2, gfx_write_row_v16u16) {
    WriteRow(ctx, 0x1c7be2, 4, [](GuestContext* c, uint32_t in, double d, uint32_t p) {
        Write32(p, Channel(c, In(in, 1), kWriteSigned16, d) << 16 | (Channel(c, In(in, 0), kWriteSigned16, d) & 0xFFFF));
    });
}

// ---- colour readers (the colour-key pass when keying is on) ----

GUEST_FUNCTION(0x1c7ca2, gfx_read_row_r8g8b8) {
    ReadRow(ctx, 3, [](uint32_t p, uint32_t out) {
        PutScaled(out, Read8(p + 2), kRead8);
        PutScaled(out + 4, Read8(p + 1), kRead8);
        PutScaled(out + 8, Read8(p), kRead8);
        WriteF32(out + 12, 1.0f);
    }, 0x1c7ca2 + 0x5A);
}

GUEST_FUNCTION(0x1c7d2e, gfx_read_row_a8r8g8b8) {
    ReadRow(ctx, 4, [](uint32_t p, uint32_t out) {
        const uint32_t w = Read32(p);
        PutRgb888(w, out);
        PutScaled(out + 12, w >> 24, kRead8);
    }, 0x1c7d2e + 0x5A);
}

GUEST_FUNCTION(0x1c7dd4, gfx_read_row_x8r8g8b8) {
    ReadRow(ctx, 4, [](uint32_t p, uint32_t out) {
        const uint32_t w = Read32(p);
        PutRgb888(w, out);
        WriteF32(out + 12, 1.0f);
    }, 0x1c7dd4 + 0x5A);
}

GUEST_FUNCTION(0x1c7e70, gfx_read_row_r5g6b5) {
    ReadRow(ctx, 2, [](uint32_t p, uint32_t out) {
        const uint32_t w = Read16(p);
        PutScaled(out, (w >> 11) & 0x1F, kRead5);
        PutScaled(out + 4, (w >> 5) & 0x3F, kRead6);
        PutScaled(out + 8, w & 0x1F, kRead5);
        WriteF32(out + 12, 1.0f);
    }, 0x1c7e70 + 0x5A);
}

GUEST_FUNCTION(0x1c7f15, gfx_read_row_x1r5g5b5) {
    ReadRow(ctx, 2, [](uint32_t p, uint32_t out) {
        const uint32_t w = Read16(p);
        PutRgb555(w, out);
        WriteF32(out + 12, 1.0f);
    }, 0x1c7f15 + 0x5A);
}

GUEST_FUNCTION(0x1c7fb7, gfx_read_row_a1r5g5b5) {
    ReadRow(ctx, 2, [](uint32_t p, uint32_t out) {
        const uint32_t w = Read16(p);
        PutRgb555(w, out);
        WriteF32(out + 12, static_cast<float>(w >> 15));
    }, 0x1c7fb7 + 0x5A);
}

GUEST_FUNCTION(0x1c8067, gfx_read_row_a4r4g4b4) {
    ReadRow(ctx, 2, [](uint32_t p, uint32_t out) {
        const uint32_t w = Read16(p);
        PutScaled(out, (w >> 8) & 0xF, kRead4);
        PutScaled(out + 4, (w >> 4) & 0xF, kRead4);
        PutScaled(out + 8, w & 0xF, kRead4);
        PutScaled(out + 12, w >> 12, kRead4);
    }, 0x1c8067 + 0x5A);
}

GUEST_FUNCTION(0x1c8116, gfx_read_row_a8) {
    ReadRow(ctx, 1, [](uint32_t p, uint32_t out) {
        PutColor(out, 1.0f, 1.0f, 1.0f, 0.0f);
        PutScaled(out + 12, Read8(p), kRead8);
    }, 0x1c8116 + 0x5A);
}

// Each index byte gives its palette entry as it is.
GUEST_FUNCTION(0x1c8188, gfx_read_row_p8) {
    const uint32_t self = ctx->ecx, out_row = Arg(ctx, 2);
    uint32_t p = RowAddress(self, Arg(ctx, 0), Arg(ctx, 1));
    const uint32_t end = p + Read32(self + kCodecRowBytes);
    for (uint32_t out = out_row; p < end; ++p, out += kColorBytes) {
        const uint32_t entry = self + kCodecPalette + kColorBytes * Read8(p);
        for (uint32_t i = 0; i < 16; i += 4) Write32(out + i, Read32(entry + i));
        YieldCheck(ctx);
    }
    if (Read32(self + kCodecKeyed) == 1) CallThiscall(ctx, 0x1c8188 + 0x5A, gfx_codec_apply_color_key, self, out_row);
    return Ret(ctx, 12);
}

GUEST_FUNCTION(0x1c81ec, gfx_read_row_l8) {
    ReadRow(ctx, 1, [](uint32_t p, uint32_t out) {
        const float l = static_cast<float>(Read8(p) * static_cast<double>(ReadF32(kRead8)));
        PutColor(out, l, l, l, 1.0f);
    }, 0x1c81ec + 0x5A);
}

GUEST_FUNCTION(0x1c825a, gfx_read_row_a8l8) {
    ReadRow(ctx, 2, [](uint32_t p, uint32_t out) {
        const float l = static_cast<float>(Read8(p) * static_cast<double>(ReadF32(kRead8)));
        PutColor(out, l, l, l, 0.0f);
        PutScaled(out + 12, Read8(p + 1), kRead8);
    }, 0x1c825a + 0x5A);
}
