// The rows of the block-compressed codecs (formats 0x0C, 0x0E, 0x0F). One row of 4 x 4
// blocks of one slice is kept as float colours in four row buffers: a row of blocks is
// decoded when a caller moves into it and encoded back when the caller moves to another
// or the codec goes away.
#include "guest/console/pixel_conversion/codec_record.h"

GUEST_EXTERN(0x1c6d24, FpuSetTruncate);
GUEST_EXTERN(0x1c6f45, gfx_codec_apply_color_key);
GUEST_EXTERN(0x1c8a80, gfx_block_codec_flush);
GUEST_EXTERN(0x1c8d86, gfx_block_codec_select_rows);
GUEST_EXTERN(0x1cda73, dxt1_decode_block);
GUEST_EXTERN(0x1ce3bc, dxt3_decode_block);
GUEST_EXTERN(0x1ce40a, dxt5_decode_block);
GUEST_EXTERN(0x1cda0a, dxt1_encode_block);
GUEST_EXTERN(0x1ce53c, dxt3_encode_block);
GUEST_EXTERN(0x1ce595, dxt5_encode_block);

namespace guest {
namespace {

constexpr uint32_t kPremultipliedAlpha = 0x2beab4;  // dxt_premultiplied_alpha: u32, 0 = straight alpha
constexpr uint32_t kWriteScale = 0x23db40;
constexpr uint32_t kWriteRounding = 0x22f334;
constexpr uint32_t kReadScale = 0x246a80;

struct BlockFormat {
    uint32_t bytes;
    GuestFunction decode, encode;
};
// The block size and routines of the codec's format; bytes 0 for a code that is not one
// of the three (the factory makes block codecs for these alone).
BlockFormat FormatOf(uint32_t codec) {
    switch (Read32(codec + kCodecFormat)) {
        case 0x0C: return {8, dxt1_decode_block, dxt1_encode_block};
        case 0x0E: return {16, dxt3_decode_block, dxt3_encode_block};
        case 0x0F: return {16, dxt5_decode_block, dxt5_encode_block};
        default: return {0, nullptr, nullptr};
    }
}

uint32_t BlockAddress(uint32_t codec, uint32_t bytes, uint32_t x, uint32_t y0, uint32_t z) {
    return Read32(codec + kCodecData) + z * Read32(codec + kCodecSlicePitch) + (y0 >> 2) * Read32(codec + kCodecRowPitch) +
           (x >> 2) * bytes;
}
// Element `column` (from the first buffered column) of row buffer j.
uint32_t Element(uint32_t codec, uint32_t j, uint32_t column) {
    return Read32(codec + kBlockRows + 4 * j) + kColorBytes * column;
}


// One channel of the flush: trunc(f32(value x S + rounding)) under the truncating control word.
uint32_t Quantised(GuestContext* ctx, double value) {
    // tree-check f32-rounding-unstored: s = value x S + rounding, stored as a single-precision float
    return FpuToInt32(ctx, static_cast<float>(value * ReadF32(kWriteScale) + ReadF32(kWriteRounding)));
}

}  // namespace
}  // namespace guest

// this-call: encodes the buffered row of blocks when a write changed it; eax = 0.
GUEST_FUNCTION(0x1c8a80, gfx_block_codec_flush) {
    const uint32_t self = ctx->ecx;
    if (Read32(self + kBlockChanged) == 0 || Read32(self + kBlockValid) == 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    const uint32_t premultiplied = Read32(kPremultipliedAlpha);
    const BlockFormat format = FormatOf(self);
    ctx->esp -= 64;  // the block's sixteen pixel words
    const uint32_t words = ctx->esp;
    const uint32_t first = Read32(self + kBlockFirstColumn);
    for (uint32_t x = first; x < Read32(self + kBlockEndColumn); x += 4) {
        Call(ctx, 0x1c8ac2, FpuSetTruncate);
        for (uint32_t j = 0; j < 4; ++j)
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t c = Element(self, j, x - first + i);
                const double a = ReadF32(c + 12);
                double rgb[3] = {ReadF32(c), ReadF32(c + 4), ReadF32(c + 8)};
                if (premultiplied != 0)
                    for (double& channel : rgb) channel *= a;
                const uint32_t r = Quantised(ctx, rgb[0]), g = Quantised(ctx, rgb[1]), b = Quantised(ctx, rgb[2]);
                const uint32_t alpha = Quantised(ctx, a);
                // Unmasked: a channel outside 0 to 1 spills into its neighbours.
                Write32(words + 4 * (4 * j + i), alpha << 24 | r << 16 | g << 8 | b);
            }
        ctx->fpu_control = Read16(kSavedControlWord);
        if (Read32(self + kBlockSmall) != 0) {
            const uint32_t row_mask = Read32(self + kBlockRowMask), column_mask = Read32(self + kBlockColumnMask);
            for (uint32_t j = 0; j < 4; ++j)
                for (uint32_t i = 0; i < 4; ++i)
                    Write32(words + 4 * (4 * j + i), Read32(words + 4 * (4 * (j & row_mask) + (i & column_mask))));
        }
        if (format.bytes != 0) {
            const uint32_t block =
                BlockAddress(self, format.bytes, x, Read32(self + kBlockFirstRow), Read32(self + kBlockSlice));
            CallCdecl(ctx, 0x1c8d50, format.encode, words, block);
        }
        YieldCheck(ctx);
    }
    ctx->esp += 64;
    Write32(self + kBlockChanged, 0);
    ctx->eax = 0;
    return Ret(ctx);
}

// Inside the flush's premultiplied conversion; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0x1c8b03, gfx_block_codec_flush_1c8b03);

// this-call (surface row, surface slice, force), ret 12: makes the row of blocks holding
// the row the buffered one, encoding the previous one first. It is decoded when forced or
// when its first row is above (smaller than) the largest first row selected so far.
// eax = 0 or 0x8007000E.
GUEST_FUNCTION(0x1c8d86, gfx_block_codec_select_rows) {
    const uint32_t self = ctx->ecx, row = Arg(ctx, 0), slice = Arg(ctx, 1), force = Arg(ctx, 2);
    if (Read32(self + kBlockValid) == 0) {
        ctx->eax = kHrOutOfMemory;
        return Ret(ctx, 12);
    }
    if (row >= Read32(self + kBlockFirstRow) && row < Read32(self + kBlockEndRow) && slice >= Read32(self + kBlockSlice) &&
        slice < Read32(self + kBlockSliceEnd)) {
        ctx->eax = 0;
        return Ret(ctx, 12);
    }
    ctx->ecx = self;
    Call(ctx, 0x1c8dc3, gfx_block_codec_flush);
    if (S32(ctx->eax) < 0) return Ret(ctx, 12);
    const uint32_t y0 = row & ~3u;
    Write32(self + kBlockEndRow, y0 + 4);
    Write32(self + kBlockSliceEnd, slice + 1);
    Write32(self + kBlockFirstRow, y0);
    Write32(self + kBlockSlice, slice);
    if (Read32(self + kBlockHighestRow) <= y0) {
        Write32(self + kBlockHighestRow, y0);
        if (force == 0) {
            ctx->eax = 0;
            return Ret(ctx, 12);
        }
    }
    const uint32_t premultiplied = Read32(kPremultipliedAlpha);
    const BlockFormat format = FormatOf(self);
    ctx->esp -= 64;
    const uint32_t words = ctx->esp;
    const uint32_t first = Read32(self + kBlockFirstColumn);
    for (uint32_t x = first; x < Read32(self + kBlockEndColumn) && format.bytes != 0; x += 4) {
        CallCdecl(ctx, 0x1c8e4a, format.decode, BlockAddress(self, format.bytes, x, y0, slice), words);
        const double k = ReadF32(kReadScale);
        for (uint32_t j = 0; j < 4; ++j)
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t w = Read32(words + 4 * (4 * j + i)), c = Element(self, j, x - first + i);
                WriteF32(c + 12, static_cast<float>((w >> 24) * k));
                WriteF32(c, static_cast<float>(((w >> 16) & 0xFF) * k));
                WriteF32(c + 4, static_cast<float>(((w >> 8) & 0xFF) * k));
                WriteF32(c + 8, static_cast<float>((w & 0xFF) * k));
                if (premultiplied == 0) continue;
                const float a = ReadF32(c + 12);
                if (a == 0.0f) {
                    for (uint32_t n = 0; n < 3; ++n) WriteF32(c + 4 * n, 0.0f);
                } else if (a > 0.0f && a < 1.0f) {
                    for (uint32_t n = 0; n < 3; ++n) {
                        const float v = ReadF32(c + 4 * n);
                        WriteF32(c + 4 * n, v < a ? static_cast<float>(static_cast<double>(v) / a) : 1.0f);
                    }
                }
            }
        YieldCheck(ctx);
    }
    ctx->esp += 64;
    ctx->eax = 0;
    return Ret(ctx, 12);
}

// this-call (row, slice, in), ret 12: into the row buffers, decoding first only when the
// rectangle does not cover whole blocks across. eax < 0: the selection failed.
GUEST_FUNCTION(0x1c9002, gfx_block_codec_write_row) {
    const uint32_t self = ctx->ecx, in = Arg(ctx, 2);
    const uint32_t r = Arg(ctx, 0) + Read32(self + kCodecTop), s = Arg(ctx, 1) + Read32(self + kCodecFront);
    const uint32_t width = Read32(self + kCodecWidth);
    const uint32_t force = Read32(self + kBlockColumns) != width ? 1 : 0;
    CallThiscall(ctx, 0x1c9037, gfx_block_codec_select_rows, self, r, s, force);
    if (S32(ctx->eax) < 0) return Ret(ctx, 12);
    const uint32_t j = r - Read32(self + kBlockFirstRow);
    CopyWords(Element(self, j, Read32(self + kCodecLeft) - Read32(self + kBlockFirstColumn)), in,
              width * kColorBytes / 4);
    Write32(self + kBlockChanged, 1);
    return Ret(ctx, 12);
}

// this-call (row, slice, out), ret 12: from the row buffers, then the colour-key pass.
GUEST_FUNCTION(0x1c9088, gfx_block_codec_read_row) {
    const uint32_t self = ctx->ecx, out = Arg(ctx, 2);
    const uint32_t r = Arg(ctx, 0) + Read32(self + kCodecTop), s = Arg(ctx, 1) + Read32(self + kCodecFront);
    CallThiscall(ctx, 0x1c90ae, gfx_block_codec_select_rows, self, r, s, 1u);
    if (S32(ctx->eax) < 0) return Ret(ctx, 12);
    const uint32_t j = r - Read32(self + kBlockFirstRow);
    CopyWords(out, Element(self, j, Read32(self + kCodecLeft) - Read32(self + kBlockFirstColumn)),
              Read32(self + kCodecWidth) * kColorBytes / 4);
    if (Read32(self + kCodecKeyed) != 0) CallThiscall(ctx, 0x1c90f1, gfx_codec_apply_color_key, self, out);
    return Ret(ctx, 12);
}
