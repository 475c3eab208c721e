// Block compression of a linear rectangle into the S3TC formats 12, 14 and 15: the image
// is walked in 4 x 4 blocks whose pixels are handed, normalised, to the numeric library's
// colour and alpha fits; their results are packed in the order the block formats need.
#include "runtime/kit/kit.h"

// Each block is fitted through records in a guest stack frame: the routine takes the channel masks
// once, then for each block gathers pixels into a record, calls a fit, and packs the endpoints and
// indices that come back. The fits see a dense list of the pixels that count, so an index map
// links the block's sixteen positions to list entries, with -1 for a position left out. The alpha
// and colour steps share that map and each refills it before reading it. Endpoint order selects
// the palette mode in these formats, so endpoints may be swapped after a fit and the indices
// renumbered to match.
GUEST_EXTERN(0x1DFE03, gfx_format_channel_masks);
GUEST_EXTERN(0x186629, dxt_fit_color_block);
GUEST_EXTERN(0x1875AD, dxt_fit_alpha_block);
GUEST_EXTERN(0x1900A1, crt_x87_math_entry);
GUEST_EXTERN(0x18E9BC, crt_ftol);

namespace guest {
namespace {

constexpr uint32_t kInvalidArg = 0x80070057;
constexpr uint32_t kAlphaScale = 0x23E19C;    // explicit alpha: value / maximum x scale + bias
constexpr uint32_t kAlphaBias = 0x22F334;

// The routine's frame: the two fit records, the index map and the channel masks.
constexpr uint32_t kColourFit = 0, kAlphaFit = 512, kIndexMap = 668, kMasks = 732, kFrameBytes = 752;

// Chosen return addresses, inside the routine after its secondary entries where the call
// follows them.
constexpr uint32_t kMasksReturn = 0x1DFFB0, kThresholdReturn = 0x1DFFF8;
constexpr uint32_t kFloorReturn = 0x1E0110, kFloorTruncReturn = 0x1E0118;
constexpr uint32_t kAlphaFitReturn = 0x1E0250, kColourFitReturn = 0x1E0450;

// A channel is read by masking and shifting down, so mask 0x03E0 with shift 5 gives values 0 to 31
// and a Max of 31. A zero mask gives a Max of 0, so the alpha code tests the mask before dividing
// by it.
struct Channel {
    uint32_t mask, shift;
    uint32_t Value(uint32_t pixel) const { return Shr<uint32_t>(pixel & mask, shift); }
    double Max() const { return static_cast<double>(Shr<uint32_t>(mask, shift)); }
};

// The zero case is handled apart because __builtin_ctz is undefined for 0, and formats without
// alpha have a zero mask.
uint32_t LowestBit(uint32_t mask) { return mask == 0 ? 0 : static_cast<uint32_t>(__builtin_ctz(mask)); }

// The fields down to the channels are set once per call and stay fixed; block, rows and cols must
// be set before each block is packed. The initialiser in gfx_compress_rect is positional, so the
// field order matters.
struct Compress {
    GuestContext* ctx;
    uint32_t frame, format, flags, mode_word, bpp, src_pitch, threshold;
    Channel red, green, blue, alpha;
    uint32_t block, rows, cols;   // current block's first pixel and inside extent

    // p counts the 4 x 4 positions row by row, so p = 6 is row 1, column 2. Images 1 or 2 pixels
    // wide or high leave positions outside, and these must not be read.
    bool Inside(uint32_t p) const { return p / 4 < rows && p % 4 < cols; }
    uint32_t Pixel(uint32_t p) const {
        const uint32_t a = block + (p / 4) * src_pitch + (p % 4) * bpp;
        return bpp == 1 ? Read8(a) : bpp == 2 ? Read16(a) : Read32(a);
    }

    void ExplicitAlpha(uint32_t out) {
        if (alpha.mask == 0) {
            // Without an alpha channel each 4-bit value is 15, fully opaque.
            for (uint32_t i = 0; i < 8; ++i) Write8(out + i, 0xFF);
            return;
        }
        const double scale = ReadF32(kAlphaScale), bias = ReadF32(kAlphaBias);
        for (uint32_t r = 0; r < 4; ++r) {
            uint32_t w = 0;
            if (r < rows) {
                for (uint32_t c = 0; c < 4; ++c) {
                    if (c >= cols) {
                        // The shift is still needed for a missing column, to bring the earlier
                        // values down to their places. With two columns a and b, the word ends as
                        // b << 4 | a.
                        w >>= 4;
                        continue;
                    }
                    const double v = static_cast<double>(alpha.Value(Pixel(4 * r + c))) / alpha.Max() * scale + bias;
                    uint64_t bits;
                    __builtin_memcpy(&bits, &v, 8);
                    // The double is passed as two stack words, low half first. The conversion call
                    // that follows takes its input from the x87 stack, so nothing may come between
                    // the two that disturbs it; the integer is then read from eax.
                    CallCdecl(ctx, kFloorReturn, crt_x87_math_entry, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
                    Call(ctx, kFloorTruncReturn, crt_ftol);
                    // Each value enters at bits 12 to 15 and moves down four bits per later
                    // column, which leaves column 0 in the lowest four bits.
                    w = ctx->eax << 12 | w >> 4;
                }
            }
            Write16(out + 2 * r, static_cast<uint16_t>(w));
        }
    }

    void InterpolatedAlpha(uint32_t out) {
        if (alpha.mask == 0) {
            // With endpoint 0 not above endpoint 1 the format uses its six-level palette, where
            // index 7 means fully opaque. The 0xFF bytes set all sixteen 3-bit indices to 7.
            Write8(out, 0x00);
            for (uint32_t i = 1; i < 8; ++i) Write8(out + i, 0xFF);
            return;
        }
        const uint32_t rec = frame + kAlphaFit, map = frame + kIndexMap;
        uint32_t n = 0;
        for (uint32_t p = 0; p < 16; ++p) {
            if (!Inside(p)) {
                Write32(map + 4 * p, 0xFFFFFFFF);
                continue;
            }
            const uint32_t value = alpha.Value(Pixel(p));
            // Entries are numbered without gaps. In a block two columns wide, positions 0 and 1
            // get entries 0 and 1, positions 2 and 3 get -1, and position 4 gets entry 2.
            Write32(map + 4 * p, n);
            WriteF32(rec + 4 + 4 * n, value == Shr<uint32_t>(alpha.mask, alpha.shift)
                                          ? 1.0f
                                          : static_cast<float>(static_cast<double>(value) / alpha.Max()));
            ++n;
        }
        Write32(rec, n);
        Write32(rec + 68, mode_word & 0x10000);
        Write32(rec + 72, mode_word & 0x20000);
        Write32(rec + 76, mode_word & 0x40000);
        if (n > 0) CallStdcall(ctx, kAlphaFitReturn, dxt_fit_alpha_block, rec);
        int32_t mode = S32(Read32(rec + 80)), e0 = S32(Read32(rec + 84)), e1 = S32(Read32(rec + 88));
        if (n == 0) {
            e0 = 0, e1 = 1, mode = 6;
        } else if (e0 == e1) {
            // A single level is stored as two neighbouring endpoints with the index of the one
            // that holds it. Level 100 becomes 100 and 101 with index 0; level 255 has no upper
            // neighbour, so it becomes 254 and 255 with index 1.
            const uint32_t index = e0 < 255 ? 0 : 1;
            // tree-check signed-arithmetic-overflow: e0 is below 255 on this branch
            if (e0 < 255) e1 = e0 + 1;
            // tree-check signed-arithmetic-overflow: e0 is at least 255 on this branch
            else e0 = e0 - 1;
            for (uint32_t i = 0; i < 16; ++i) Write32(rec + 92 + 4 * i, index);
            mode = 6;
        }
        // The decoder reads eight levels when the first endpoint is larger and six otherwise. The
        // swap happens when the order contradicts the mode: mode 8 with 40 and 200 is stored as
        // 200 and 40.
        const bool swapped = (mode == 6) == (e0 > e1);
        if (swapped) { const int32_t t = e0; e0 = e1; e1 = t; }
        Write8(out, static_cast<uint8_t>(e0));
        Write8(out + 1, static_cast<uint8_t>(e1));
        for (uint32_t i = 2; i < 8; ++i) Write8(out + i, 0);
        uint32_t acc = 0;
        for (uint32_t p = 0; p < 16; ++p) {
            acc >>= 3;
            const int32_t entry = S32(Read32(map + 4 * p));
            if (entry >= 0) {
                uint32_t i = Read32(rec + 92 + 4 * static_cast<uint32_t>(entry));
                if (swapped && (mode == 6 || mode == 8)) {
                    // Swapped endpoints reverse the palette, so indices must follow: 0 and 1 trade
                    // places, 2 to 7 become 7 to 2 in mode 8, and 2 to 5 become 5 to 2 in mode 6.
                    // There 6 and 7 stay, being the fixed levels 0 and 1.
                    if (i <= 1) i ^= 1;
                    else if (mode == 8) i = 9 - i;
                    else if (i <= 5) i = 7 - i;
                }
                // Eight 3-bit indices fill 24 bits. An index enters at bit 21 and drops three bits
                // per later pixel, so the first of the eight ends at bit 0. The group is then
                // written as three bytes, low byte first; positions outside the image leave index
                // 0.
                acc |= i << 21;
            }
            if (p == 7 || p == 15) {
                const uint32_t at = out + (p == 7 ? 2 : 5);
                Write8(at, static_cast<uint8_t>(acc));
                Write8(at + 1, static_cast<uint8_t>(acc >> 8));
                Write8(at + 2, static_cast<uint8_t>(acc >> 16));
                acc = 0;
            }
        }
    }

    void ColourBlock(uint32_t out) {
        const uint32_t rec = frame + kColourFit, map = frame + kIndexMap;
        const bool premultiply = format != 12 && (flags & 1) != 0 && alpha.mask != 0;
        uint32_t n = 0;
        for (uint32_t p = 0; p < 16; ++p) {
            if (!Inside(p)) {
                Write32(map + 4 * p, 0xFFFFFFFF);
                continue;
            }
            const uint32_t pixel = Pixel(p);
            // Both sides of the comparison keep the alpha bits in their place in the pixel, so no
            // shift is needed. An alpha equal to the threshold counts as transparent, so with
            // threshold 0 a pixel of alpha 0 is still cut out.
            if (format == 12 && alpha.mask != 0 && (pixel & alpha.mask) <= threshold) {
                Write32(map + 4 * p, 0xFFFFFFFF);   // transparent
                continue;
            }
            const double cover = premultiply ? static_cast<double>(alpha.Value(pixel)) / alpha.Max() : 1.0;
            const Channel* channels[3] = {&red, &green, &blue};
            for (uint32_t k = 0; k < 3; ++k) {
                double v = static_cast<double>(channels[k]->Value(pixel));
                if (premultiply) v *= cover;
                WriteF64(rec + 8 + 24 * n + 8 * k, v / channels[k]->Max());
            }
            Write32(map + 4 * p, n);
            ++n;
        }
        Write32(rec, n);
        WriteF64(rec + 392, static_cast<double>(0.3086f));
        WriteF64(rec + 400, static_cast<double>(0.6094f));
        WriteF64(rec + 408, static_cast<double>(0.0820f));
        // Four steps are asked for when every pixel inside the image was kept. One transparent
        // pixel lowers this to three, because index 3 then has to mean transparent.
        Write32(rec + 416, n >= rows * cols ? 4 : 3);
        if (n > 0) {
            CallStdcall(ctx, kColourFitReturn, dxt_fit_color_block, rec);
        } else {
            // With no pixels there is no fit, and zero endpoints lead into the equal-endpoint case
            // below, which also sets the step count read later. The block ends as colours 0 and 1
            // with each index 3, wholly transparent in format 12.
            for (uint32_t i = 0; i < 6; ++i) Write32(rec + 424 + 4 * i, 0);
        }
        auto pack = [&](uint32_t at) {
            // The three words must already be quantised to 5, 6 and 5 bits, since a larger value
            // would spill into the neighbouring field.
            return (Read32(at) << 11 | Read32(at + 4) << 5 | Read32(at + 8)) & 0xFFFF;
        };
        uint32_t c0 = pack(rec + 424), c1 = pack(rec + 436);
        if (c0 == c1) {
            // Equal endpoints are made to differ while every entry points at the original colour.
            // For 0xFFFF the sum wraps to 0, the swap below then stores 0 and 0xFFFF, and index 0
            // becomes 1, which still selects 0xFFFF.
            c1 = (c0 + 1) & 0xFFFF;
            for (uint32_t i = 0; i < 16; ++i) Write32(rec + 448 + 4 * i, 0);
            Write32(rec + 420, 3);
        }
        const uint32_t used = Read32(rec + 420);
        // Format 12 reads four colours when the first packed value is larger, otherwise three plus
        // transparent, so the order has to agree with the step count.
        const bool swapped = (used == 3) == (c0 > c1);
        if (swapped) { const uint32_t t = c0; c0 = c1; c1 = t; }
        Write32(out, c0 | c1 << 16);
        uint32_t acc = 0;
        for (uint32_t p = 16; p-- > 0;) {
            const int32_t entry = S32(Read32(map + 4 * p));
            uint32_t i = 3;
            if (entry >= 0) {
                i = Read32(rec + 448 + 4 * static_cast<uint32_t>(entry));
                // With four colours a swap trades 0 with 1 and 2 with 3, which flipping the low
                // bit does. With three, index 2 is the midpoint and keeps its number.
                if (swapped && used == 4) i ^= 1;
                else if (swapped && used == 3 && i <= 1) i ^= 1;
            }
            // Walking from pixel 15 down to 0 leaves pixel 0 in the lowest two bits.
            acc = acc << 2 | i;
        }
        Write32(out + 4, acc);
    }
};

}  // namespace
}  // namespace guest

// stdcall (dest, dest format, dest pitch, width, height, source, source format, source
// pitch, alpha reference, flags), ret 40: eax = 0, or E_INVALIDARG before anything is
// written.
GUEST_FUNCTION(0x1DFF67, gfx_compress_rect) {
    const uint32_t dest = Arg(ctx, 0), format = Arg(ctx, 1), width = Arg(ctx, 3), height = Arg(ctx, 4);
    const uint32_t source = Arg(ctx, 5), source_format = Arg(ctx, 6), alpha_ref_bits = Arg(ctx, 8);
    uint32_t dest_pitch = Arg(ctx, 2), source_pitch = Arg(ctx, 7);
    const uint32_t flags = Arg(ctx, 9);
    ctx->eax = kInvalidArg;
    // The power-of-two test also lets 0 through; such an image has no blocks to write.
    if (source == 0 || dest == 0 || (format != 12 && format != 14 && format != 15) || (width & (width - 1)) != 0 ||
        (height & (height - 1)) != 0)
        return Ret(ctx, 40);
    ctx->esp -= kFrameBytes;
    const uint32_t frame = ctx->esp;
    CallStdcall(ctx, kMasksReturn, gfx_format_channel_masks, source_format, frame + kMasks);
    // The callee's error code stays in eax as the result, and the frame is released before
    // returning.
    if (ctx->eax != 0) {
        ctx->esp += kFrameBytes;
        return Ret(ctx, 40);
    }
    Compress k{ctx, frame, format, flags, 0, Read32(frame + kMasks + 16), 0, 0, {}, {}, {}, {}, 0, 0, 0};
    const uint32_t block_bytes = format == 12 ? 8 : 16;
    // This counts a row of blocks, not of pixels: width 64 in format 15 gives 16 blocks of 16
    // bytes, 256 in all. The destination pitch is measured the same way.
    uint32_t row_bytes = (width / 4) * block_bytes;
    // Below width 4 a row of blocks is still one block: it counts as such, and a dest
    // pitch smaller than one block counts as packed, so no block lands past the rows.
    if (width < 4) {
        row_bytes = block_bytes;
        if (dest_pitch < block_bytes) dest_pitch = 0;
    }
    if (source_pitch == 0) source_pitch = width * k.bpp;
    if (dest_pitch == 0) dest_pitch = row_bytes;
    if (dest_pitch < row_bytes) {
        ctx->esp += kFrameBytes;
        ctx->eax = kInvalidArg;
        return Ret(ctx, 40);
    }
    const uint32_t row_gap = dest_pitch - row_bytes;
    Channel* channels[4] = {&k.red, &k.green, &k.blue, &k.alpha};
    for (uint32_t i = 0; i < 4; ++i) {
        channels[i]->mask = Read32(frame + kMasks + 4 * i);
        channels[i]->shift = LowestBit(channels[i]->mask);
    }
    k.src_pitch = source_pitch;
    k.mode_word = (format == 12 ? 2 : format == 14 ? 0x100 : 0x200) | (flags & 2 ? 0x10000 : 0) |
                  (flags & 4 ? 0x20000 : 0) | (flags & 8 ? 0x40000 : 0);
    if (format == 12) {
        float alpha_ref;
        __builtin_memcpy(&alpha_ref, &alpha_ref_bits, 4);
        const uint32_t max_a = Shr<uint32_t>(k.alpha.mask, k.alpha.shift);
        // The reference is scaled to the channel's range, truncated and moved to the mask's
        // position. With 8-bit alpha at bit 24, a reference of 0.5 gives 127.5, then 127, then
        // 0x7F000000.
        k.threshold = Shl<uint32_t>(CallFtol(k.ctx, kThresholdReturn, crt_ftol, static_cast<double>(max_a) * alpha_ref), k.alpha.shift);
    }
    uint32_t out = dest;
    // The comparison is signed, so a height of 0x80000000, which passes the power-of-two test,
    // counts as negative and gives no rows.
    for (uint32_t y = 0; S32(y) < S32(height); y += 4) {
        k.rows = height - y < 4 ? height - y : 4;
        for (uint32_t x = 0; S32(x) < S32(width); x += 4) {
            k.cols = width - x < 4 ? width - x : 4;
            k.block = source + y * source_pitch + x * k.bpp;
            if (format == 14) k.ExplicitAlpha(out);
            if (format == 15) k.InterpolatedAlpha(out);
            // In the 16-byte formats the alpha half takes the first eight bytes and the colour
            // half the next eight.
            k.ColourBlock(format == 12 ? out : out + 8);
            out += block_bytes;
            YieldCheck(ctx);
        }
        out += row_gap;
        YieldCheck(ctx);
    }
    ctx->esp += kFrameBytes;
    ctx->eax = 0;
    return Ret(ctx, 40);
}
GUEST_UNTRANSLATED_ENTRY(0x1E001D, gfx_compress_rect_1e001d);
GUEST_UNTRANSLATED_ENTRY(0x1E0065, gfx_compress_rect_1e0065);
