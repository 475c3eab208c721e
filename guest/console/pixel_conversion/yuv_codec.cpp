// The 4:2:2 YUV codec: UYVY (format 0x25, luminance in the high byte of each word) and
// YUY2. A pixel pair shares its chroma, so one row of the surface is kept as float
// colours and encoded back when another row is selected and when the codec goes away.
#include "guest/console/pixel_conversion/codec_record.h"

GUEST_EXTERN(0x1c6d47, gfx_codec_construct);
GUEST_EXTERN(0x1c6f45, gfx_codec_apply_color_key);

namespace guest {
namespace {

// Fields after the plain codec's.
constexpr uint32_t kYuvRow = 4196;           // GfxColorF row buffer
constexpr uint32_t kYuvFirstColumn = 4200;   // left rounded down to even
constexpr uint32_t kYuvBufferedRow = 4204;
constexpr uint32_t kYuvEndColumn = 4208;     // right rounded up to even
constexpr uint32_t kYuvBufferedRowEnd = 4212;
constexpr uint32_t kYuvSlice = 4216;
constexpr uint32_t kYuvSliceEnd = 4220;
constexpr uint32_t kYuvColumns = 4224;
constexpr uint32_t kYuvDirty = 4228;
constexpr uint32_t kYuvValid = 4232;
constexpr uint32_t kYuvLumaShift = 4236;
constexpr uint32_t kYuvChromaShift = 4240;

constexpr uint32_t kFormatUyvy = 0x25;

// Encoding weights (f32 of the game image).
constexpr uint32_t kYRed = 0x26371c, kYGreen = 0x263714, kYBlue = 0x263718;
constexpr uint32_t kChromaMain = 0x263710;               // blue in U, red in V
constexpr uint32_t kUGreen = 0x26370c, kURed = 0x263708;  // subtracted in U
constexpr uint32_t kVGreen = 0x263704, kVBlue = 0x263700; // subtracted in V
constexpr uint32_t kEncodeBias = 0x22f334;
// Decoding.
constexpr uint32_t kLumaOffset = 0x24bf8c, kChromaOffset = 0x24f358;
constexpr uint32_t kLumaFactor = 0x26372c, kRedV = 0x263730, kGreenU = 0x263728, kGreenV = 0x263724,
                   kBlueU = 0x263720;
constexpr uint32_t kClampLow = 0x22a038, kClampHigh = 0x22f1d4;

double C(uint32_t address) { return ReadF32(address); }


// Below the low limit 0.0, else above the high limit 1.0, else kept (a NaN too).
float Clamped(double v) {
    if (v < C(kClampLow)) return 0.0f;
    if (v > C(kClampHigh)) return 1.0f;
    return static_cast<float>(v);
}

void DecodePixel(uint32_t out, double y, double u, double v) {
    const double luma = y * C(kLumaFactor);
    WriteF32(out, Clamped(luma + v * C(kRedV)));
    WriteF32(out + 4, Clamped(luma - u * C(kGreenU) - v * C(kGreenV)));
    WriteF32(out + 8, Clamped(luma + u * C(kBlueU)));
    WriteF32(out + 12, 1.0f);
}

// Rounded with the control word in force, then offset and clamped to a byte.
uint32_t EncodedByte(GuestContext* ctx, double v, int32_t offset) {
    int32_t i = S32(FpuToInt32(ctx, v + C(kEncodeBias)) + static_cast<uint32_t>(offset));  // wraps as the guest's add
    if (i < 0) i = 0;
    if (i > 255) i = 255;
    return static_cast<uint32_t>(i);
}

}  // namespace
}  // namespace guest

// this-call (buffer), ret 4: the base codec with 0 bits per pixel (region in surface
// coordinates), a row buffer over the even-aligned columns and the byte order of the format.
GUEST_FUNCTION(0x1c82e3, gfx_yuv_codec_construct) {
    const uint32_t self = ctx->ecx, buffer = Arg(ctx, 0);
    CallThiscall(ctx, 0x1c82f5, gfx_codec_construct, self, buffer, 0u, 1u);
    Write32(self + kCodecVtable, kYuvCodecVtable);
    const uint32_t first = Read32(self + kCodecLeft) & ~1u, end = (Read32(self + kCodecRight) + 1) & ~1u;
    Write32(self + kYuvFirstColumn, first);
    Write32(self + kYuvEndColumn, end);
    Write32(self + kYuvColumns, end - first);
    const uint32_t cleared[] = {kYuvBufferedRow, kYuvBufferedRowEnd, kYuvSlice, kYuvSliceEnd, kYuvDirty};
    for (uint32_t field : cleared) Write32(self + field, 0);
    Write32(self + kYuvValid, 1);
    const uint32_t row = NewColorRow(ctx, Read32(self + kYuvColumns), 0x1c8357, 0x1c836e);
    Write32(self + kYuvRow, row);
    if (row == 0) Write32(self + kYuvValid, 0);
    const bool uyvy = Read32(buffer + kPixFormat) == kFormatUyvy;
    Write32(self + kYuvLumaShift, uyvy ? 8 : 0);
    Write32(self + kYuvChromaShift, uyvy ? 0 : 8);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call: encodes the buffered row when it is dirty; eax = 0. U and V of a pair come
// from its first pixel.
GUEST_FUNCTION(0x1c83bc, gfx_yuv_codec_flush) {
    const uint32_t self = ctx->ecx;
    if (Read32(self + kYuvDirty) != 0 && Read32(self + kYuvValid) != 0) {
        const uint32_t luma_shift = Read32(self + kYuvLumaShift), chroma_shift = Read32(self + kYuvChromaShift);
        const uint32_t end = Read32(self + kYuvEndColumn);
        uint32_t p = Read32(self + kCodecData) + Read32(self + kYuvSlice) * Read32(self + kCodecSlicePitch) +
                     Read32(self + kYuvBufferedRow) * Read32(self + kCodecRowPitch) + 2 * Read32(self + kYuvFirstColumn);
        uint32_t pixel = Read32(self + kYuvRow);
        for (uint32_t x = Read32(self + kYuvFirstColumn); x < end; x += 2, p += 4, pixel += 2 * kColorBytes) {
            const double r0 = ReadF32(pixel), g0 = ReadF32(pixel + 4), b0 = ReadF32(pixel + 8);
            const double r1 = ReadF32(pixel + 16), g1 = ReadF32(pixel + 20), b1 = ReadF32(pixel + 24);
            const double y0 = r0 * C(kYRed) + g0 * C(kYGreen) + b0 * C(kYBlue);
            const double y1 = r1 * C(kYRed) + g1 * C(kYGreen) + b1 * C(kYBlue);
            const double u = b0 * C(kChromaMain) - g0 * C(kUGreen) - r0 * C(kURed);
            const double v = r0 * C(kChromaMain) - (g0 * C(kVGreen) + b0 * C(kVBlue));
            const uint32_t by0 = EncodedByte(ctx, y0, 16), by1 = EncodedByte(ctx, y1, 16);
            const uint32_t bu = EncodedByte(ctx, u, 128), bv = EncodedByte(ctx, v, 128);
            Write16(p, Shl<uint32_t>(by0, luma_shift) | Shl<uint32_t>(bu, chroma_shift));
            Write16(p + 2, Shl<uint32_t>(by1, luma_shift) | Shl<uint32_t>(bv, chroma_shift));
            YieldCheck(ctx);
        }
        Write32(self + kYuvDirty, 0);
    }
    ctx->eax = 0;
    return Ret(ctx);
}

// this-call (surface row, surface slice, decode flag), ret 12: makes the row the buffered
// one, encoding the previous one first and decoding this one when asked. eax = 0, or
// 0x8007000E without a row buffer.
GUEST_FUNCTION(0x1c85a8, gfx_yuv_codec_select_row) {
    const uint32_t self = ctx->ecx, y = Arg(ctx, 0), z = Arg(ctx, 1), decode = Arg(ctx, 2);
    if (Read32(self + kYuvValid) == 0) {
        ctx->eax = kHrOutOfMemory;
        return Ret(ctx, 12);
    }
    if (y >= Read32(self + kYuvBufferedRow) && y < Read32(self + kYuvBufferedRowEnd) && z >= Read32(self + kYuvSlice) &&
        z < Read32(self + kYuvSliceEnd)) {
        ctx->eax = 0;
        return Ret(ctx, 12);
    }
    ctx->ecx = self;
    Call(ctx, 0x1c85e0, gfx_yuv_codec_flush);
    if (S32(ctx->eax) < 0) return Ret(ctx, 12);
    Write32(self + kYuvBufferedRow, y);
    Write32(self + kYuvBufferedRowEnd, y + 1);
    Write32(self + kYuvSlice, z);
    Write32(self + kYuvSliceEnd, z + 1);
    const uint32_t first = Read32(self + kYuvFirstColumn), end = Read32(self + kYuvEndColumn);
    if (decode != 0 && first < end) {
        const uint32_t luma_shift = Read32(self + kYuvLumaShift), chroma_shift = Read32(self + kYuvChromaShift);
        const double luma_offset = C(kLumaOffset), chroma_offset = C(kChromaOffset);
        uint32_t p = Read32(self + kCodecData) + y * Read32(self + kCodecRowPitch) +
                     z * Read32(self + kCodecSlicePitch) + 2 * first;
        uint32_t pixel = Read32(self + kYuvRow);
        for (uint32_t x = first; x < end; x += 2, p += 4, pixel += 2 * kColorBytes) {
            const uint32_t w0 = Read16(p), w1 = Read16(p + 2);
            const double u = (Shr<uint32_t>(w0, chroma_shift) & 0xFF) - chroma_offset;
            const double v = (Shr<uint32_t>(w1, chroma_shift) & 0xFF) - chroma_offset;
            DecodePixel(pixel, (Shr<uint32_t>(w0, luma_shift) & 0xFF) - luma_offset, u, v);
            DecodePixel(pixel + kColorBytes, (Shr<uint32_t>(w1, luma_shift) & 0xFF) - luma_offset, u, v);
            YieldCheck(ctx);
        }
    }
    ctx->eax = 0;
    return Ret(ctx, 12);
}

// this-call (row, slice, in), ret 12: into the row buffer; the row is decoded first only
// when the rectangle does not cover whole pairs. eax < 0: the selection failed.
GUEST_FUNCTION(0x1c8879, gfx_yuv_codec_write_row) {
    const uint32_t self = ctx->ecx, row = Arg(ctx, 0), slice = Arg(ctx, 1), in = Arg(ctx, 2);
    const uint32_t width = Read32(self + kCodecWidth);
    const uint32_t decode = Read32(self + kYuvColumns) != width ? 1 : 0;
    CallThiscall(ctx, 0x1c88ac, gfx_yuv_codec_select_row, self, row + Read32(self + kCodecTop),
                 slice + Read32(self + kCodecFront), decode);
    if (S32(ctx->eax) < 0) return Ret(ctx, 12);
    const uint32_t start = Read32(self + kYuvRow) + kColorBytes * (Read32(self + kCodecLeft) - Read32(self + kYuvFirstColumn));
    CopyWords(start, in, width * kColorBytes / 4);
    Write32(self + kYuvDirty, 1);
    return Ret(ctx, 12);
}

// this-call (row, slice, out), ret 12: from the row buffer, then the colour-key pass.
GUEST_FUNCTION(0x1c88f1, gfx_yuv_codec_read_row) {
    const uint32_t self = ctx->ecx, row = Arg(ctx, 0), slice = Arg(ctx, 1), out = Arg(ctx, 2);
    CallThiscall(ctx, 0x1c891b, gfx_yuv_codec_select_row, self, row + Read32(self + kCodecTop),
                 slice + Read32(self + kCodecFront), 1u);
    if (S32(ctx->eax) < 0) return Ret(ctx, 12);
    const uint32_t start = Read32(self + kYuvRow) + kColorBytes * (Read32(self + kCodecLeft) - Read32(self + kYuvFirstColumn));
    CopyWords(out, start, Read32(self + kCodecWidth) * kColorBytes / 4);
    if (Read32(self + kCodecKeyed) == 1) CallThiscall(ctx, 0x1c8952, gfx_codec_apply_color_key, self, out);
    return Ret(ctx, 12);
}

// this-call: encodes the last row, frees the row buffer, back to the base method table.
GUEST_FUNCTION(0x1c92bd, gfx_yuv_codec_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kCodecVtable, kYuvCodecVtable);
    ctx->ecx = self;
    Call(ctx, 0x1c92c9, gfx_yuv_codec_flush);
    const uint32_t row = Read32(self + kYuvRow);
    if (row != 0) CallCdecl(ctx, 0x1c92d9, mem_operator_delete, row);
    Write32(self + kCodecVtable, kCodecBaseVtable);
    return Ret(ctx);
}

// this-call (flags), ret 4: the destructor, then bit 0 frees the object. eax = this.
GUEST_FUNCTION(0x1c967b, gfx_yuv_codec_destroy) {
    DestroyThroughDestructor(ctx, gfx_yuv_codec_destruct, 0x1c9683, 0x1c9691);
}
