// Surface compressor entry: the compressed size of a surface, and the walk over its 4x4
// blocks that gathers each block's pixels (masked RGB or palette indices), fits the alpha
// and colour blocks and packs them as DXT1 colour blocks with optional explicit (DXT3)
// or interpolated (DXT5) alpha blocks.
#include "runtime/kit/kit.h"
#include "guest/console/dxt_compression/surface_dxt_floor.h"

GUEST_EXTERN(0x18ce50, surface_dxt_fit_alpha_block);
GUEST_EXTERN(0x188af0, surface_dxt_fit_color_block);
GUEST_EXTERN(0x1900a1, crt_x87_math_entry);
GUEST_EXTERN(0x18e9bc, crt_ftol);

// cdecl (desc, type) -> eax = the bytes the surface compresses to: 8 a block, 16 with an
// alpha block.
GUEST_FUNCTION(0x187e60, dxt_encoded_size) {
    const uint32_t desc = Arg(ctx, 0), type = Arg(ctx, 1);
    const uint32_t rows = (Read32(desc + 8) + 3) >> 2, cols = (Read32(desc + 12) + 3) >> 2;
    ctx->eax = rows * (cols << ((type & 0xFF00) != 0 ? 4 : 3));
    return Ret(ctx);
}

namespace guest {
namespace {
constexpr uint32_t kAlphaOne = 0x263B28;       // float: value of a pixel at the alpha maximum
constexpr uint32_t kExplicitScale = 0x263B2C;  // float
constexpr uint32_t kExplicitOffset = 0x263B30; // float
constexpr uint32_t kPaletteScale = 0x263B38;   // double: palette byte to 0..1
constexpr uint32_t kAlphaReference = 0x48137C;

// Frame after push ebp; mov ebp, esp; sub esp, 0x300: the colour record at ebp - 0x300
// (512 bytes), the alpha record at ebp - 0xF0 (152 bytes).
constexpr uint32_t kFrame = 0x300;
uint32_t ColorFit(GuestContext* ctx) { return ctx->ebp - 0x300; }
uint32_t AlphaFit(GuestContext* ctx) { return ctx->ebp - 0xF0; }

// Trailing zero bits of a mask. A zero mask has no set bit to find (the search would not
// end); it counts as 32 bits: that channel reads 0 of a maximum of 0, so a listed colour
// holds 0 / 0 (a NaN) there and an alpha reads 0.
uint32_t MaskShift(uint32_t mask) { return mask == 0 ? 32 : static_cast<uint32_t>(__builtin_ctz(mask)); }
uint32_t Field(uint32_t value, uint32_t mask, uint32_t shift) { return shift >= 32 ? 0 : (value & mask) >> shift; }


struct Surface {
    uint32_t src, palette, type, weights;
    uint32_t bpp, pitch;
    uint32_t masks[3], shifts[3];
    uint32_t alpha_mask, alpha_shift, alpha_max, reference;
};

// The 32-bit word at pixel (r, c) of a block, whatever the pixel's width.
uint32_t PixelAt(const Surface& s, uint32_t block, int32_t r, int32_t c) {
    return Read32(block + static_cast<uint32_t>(r) * s.pitch + static_cast<uint32_t>(c) * s.bpp);
}

// Writes one block's explicit alpha: four rows of four nibbles.
void ExplicitAlpha(GuestContext* ctx, const Surface& s, uint32_t block, int32_t rows, int32_t cols, uint32_t out) {
    for (int32_t r = 0; r < 4; ++r) {
        uint16_t acc = 0;
        if (r < rows) {
            for (int32_t c = 0; c < 4; ++c) {
                uint32_t v = 0;
                if (c < cols) {
                    const uint32_t pixel = PixelAt(s, block, r, c);
                    const double a = Field(pixel, s.alpha_mask, s.alpha_shift);
                    const double x = static_cast<double>(ReadF32(kExplicitOffset)) -
                                     (a / static_cast<double>(s.alpha_max)) * static_cast<double>(ReadF32(kExplicitScale));
                    v = static_cast<uint32_t>(SurfaceFloorToInt(ctx, 0x188172, x, crt_x87_math_entry, crt_ftol));
                }
                acc = static_cast<uint16_t>((acc >> 4) | (v << 12));
            }
        }
        Write16(out + 2 * static_cast<uint32_t>(r), acc);
    }
}

// Interpolated alpha: the listed values, the fit, the end-point order and the codes.
void InterpolatedAlpha(GuestContext* ctx, const Surface& s, uint32_t block, int32_t rows, int32_t cols, uint32_t out) {
    const uint32_t fit = AlphaFit(ctx);
    int32_t map[16];
    uint32_t count = 0;
    for (int32_t k = 0; k < 16; ++k) {
        const int32_t r = k / 4, c = k % 4;
        map[k] = -1;
        if (c >= cols || r >= rows) continue;
        const uint32_t pixel = PixelAt(s, block, r, c);
        const uint32_t a = Field(pixel, s.alpha_mask, s.alpha_shift);
        const float value = a == s.alpha_max ? ReadF32(kAlphaOne)
                                             : static_cast<float>(static_cast<double>(a) / static_cast<double>(s.alpha_max));
        WriteF32(fit + 4 + 4 * count, value);
        map[k] = static_cast<int32_t>(count++);
    }
    Write32(fit, count);
    Write32(fit + 68, s.type & 0x10000);
    Write32(fit + 72, s.type & 0x20000);
    CallCdecl(ctx, 0x188302, surface_dxt_fit_alpha_block, fit);
    int32_t e0 = S32(Read32(fit + 80)), e1 = S32(Read32(fit + 84));
    int32_t mode = S32(Read32(fit + 76));
    if (e0 == e1) {
        e1 = S32(static_cast<uint32_t>(e0) + 1);   // wraps as the guest's add does
        for (uint32_t i = 0; i < count; ++i) Write32(fit + 88 + 4 * i, 0);
        mode = 6;
    }
    const bool swapped = (mode == 6) == (e0 > e1);
    if (swapped) {
        const int32_t t = e0;
        e0 = e1;
        e1 = t;
    }
    Write8(out, static_cast<uint8_t>(e0));
    Write8(out + 1, static_cast<uint8_t>(e1));
    for (uint32_t b = 2; b < 8; ++b) Write8(out + b, 0);
    uint32_t acc = 0;
    for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
            acc >>= 3;
            const int32_t entry = map[4 * r + c];
            if (entry < 0) continue;
            uint32_t code = Read32(fit + 88 + 4 * static_cast<uint32_t>(entry));
            if (swapped) {
                if (code < 2) code ^= 1;
                else if (mode == 6) code = code < 6 ? 7 - code : code;
                else code = 9 - code;
            }
            acc |= code << 21;
        }
        if (r == 1 || r == 3) {
            const uint32_t at = out + (r == 1 ? 2 : 5);
            Write8(at, static_cast<uint8_t>(acc));
            Write8(at + 1, static_cast<uint8_t>(acc >> 8));
            Write8(at + 2, static_cast<uint8_t>(acc >> 16));
            acc = 0;
        }
    }
}

// Lists the block's counted colours into the colour record; returns the count.
uint32_t GatherColours(const Surface& s, uint32_t block, int32_t rows, int32_t cols, uint32_t fit, int32_t* map) {
    const uint32_t mode = s.type & 0xFF;
    const uint32_t key_low = Read32(s.src + 64), key_high = Read32(s.src + 68);
    uint32_t count = 0;
    for (int32_t k = 0; k < 16; ++k) {
        const int32_t r = k / 4, c = k % 4;
        map[k] = -1;
        if (c >= cols || r >= rows) continue;
        double rgb[3];
        if (s.palette != 0) {
            if (mode > 1) continue;
            const uint32_t index = Read8(block + static_cast<uint32_t>(r) * s.pitch + static_cast<uint32_t>(c));
            const uint32_t entry = s.palette + 4 * index;
            const uint32_t key = Read32(entry) & 0xFFFFFF;
            if (mode == 1 && key_low <= key && key <= key_high) continue;
            for (uint32_t ch = 0; ch < 3; ++ch) rgb[ch] = Read8(entry + ch) * ReadF64(kPaletteScale);
        } else {
            if (mode > 2) continue;
            const uint32_t pixel = PixelAt(s, block, r, c);
            const uint32_t key = pixel & (s.masks[0] | s.masks[1] | s.masks[2]);
            if (mode == 1 && key_low <= key && key <= key_high) continue;
            if (mode == 2 && !((pixel & s.alpha_mask) > s.reference)) continue;
            for (uint32_t ch = 0; ch < 3; ++ch)
                rgb[ch] = static_cast<double>(Field(pixel, s.masks[ch], s.shifts[ch])) /
                          static_cast<double>(Field(s.masks[ch], s.masks[ch], s.shifts[ch]));
        }
        for (uint32_t ch = 0; ch < 3; ++ch) WriteF64(fit + 8 + 24 * count + 8 * ch, rgb[ch]);
        map[k] = static_cast<int32_t>(count++);
    }
    return count;
}

// Fits and packs the colour block.
void ColourBlock(GuestContext* ctx, const Surface& s, uint32_t block, int32_t rows, int32_t cols, uint32_t out) {
    const uint32_t fit = ColorFit(ctx);
    int32_t map[16];
    const uint32_t count = GatherColours(s, block, rows, cols, fit, map);
    Write32(fit, count);
    Write32(fit + 416, count < static_cast<uint32_t>(rows * cols) ? 3 : 4);
    uint32_t levels[6] = {0, 0, 0, 0, 0, 0};
    int32_t used = 4;
    if (count > 0) {
        CallCdecl(ctx, 0x1889A2, surface_dxt_fit_color_block, fit);
        for (uint32_t w = 0; w < 6; ++w) levels[w] = Read32(fit + 424 + 4 * w);
        used = S32(Read32(fit + 420));
    }
    uint16_t colour[2];
    for (int e = 0; e < 2; ++e)
        colour[e] = static_cast<uint16_t>((((levels[3 * e] << 6) | levels[3 * e + 1]) << 5) | levels[3 * e + 2]);
    if (colour[0] == colour[1]) {
        colour[1] = static_cast<uint16_t>(colour[1] + 1);
        for (uint32_t i = 0; i < count; ++i) Write32(fit + 448 + 4 * i, 0);
        used = 3;
    }
    const bool swapped = (colour[0] > colour[1]) == (used == 3);
    if (swapped) {
        const uint16_t t = colour[0];
        colour[0] = colour[1];
        colour[1] = t;
    }
    uint32_t word = 0;
    for (int32_t k = 15; k >= 0; --k) {
        uint32_t code = 3;
        if (map[k] >= 0) {
            code = Read32(fit + 448 + 4 * static_cast<uint32_t>(map[k]));
            if (swapped && (used != 3 || code < 2)) code ^= 1;
        }
        word = (word << 2) | (code & 3);
    }
    Write16(out, colour[0]);
    Write16(out + 2, colour[1]);
    Write32(out + 4, word);
}
}  // namespace
}  // namespace guest

// cdecl (src, palette, dst, out, type, weights): compresses the source surface into
// `out` and describes the result in the destination descriptor.
GUEST_FUNCTION(0x187e90, dxt_encode_surface) {
    Surface s{};
    s.src = Arg(ctx, 0);
    s.palette = Arg(ctx, 1);
    const uint32_t dst = Arg(ctx, 2);
    uint32_t out = Arg(ctx, 3);
    s.type = Arg(ctx, 4);
    s.weights = Arg(ctx, 5);
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kFrame;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(dst + 4, 0x1806);
    Write32(dst + 8, Read32(s.src + 8));
    Write32(dst + 12, Read32(s.src + 12));
    Write32(dst + 36, out);
    Write32(dst + 72, 32);
    Write32(dst + 76, 4);
    Write32(dst + 80, 0x12345678);
    Write32(dst + 84, s.type);
    s.bpp = (Read32(s.src + 84) + 7) >> 3;
    s.pitch = Read32(s.src + 16);
    for (uint32_t c = 0; c < 3; ++c) {
        s.masks[c] = Read32(s.src + 88 + 4 * c);
        s.shifts[c] = MaskShift(s.masks[c]);
    }
    const uint32_t alpha = (s.type >> 8) & 0xFF, colour_mode = s.type & 0xFF;
    if (alpha == 1 || alpha == 2 || colour_mode == 2) {
        s.alpha_mask = Read32(s.src + 100);
        s.alpha_shift = MaskShift(s.alpha_mask);
        s.alpha_max = Field(s.alpha_mask, s.alpha_mask, s.alpha_shift);
        if (colour_mode == 2) s.reference = Shl<uint32_t>((Read32(kAlphaReference) * s.alpha_max) / 255, s.alpha_shift);
    }
    const int32_t height = S32(Read32(s.src + 8)), width = S32(Read32(s.src + 12));
    uint32_t row = Read32(s.src + 36);
    // A palette surface holds one byte a pixel, whatever its bits-per-pixel field says: the
    // pixels of a block and the blocks of a row both step by one byte a pixel (a block
    // advance of 4 x bpp bytes would skip pixels of a packed index surface).
    const uint32_t step = s.palette != 0 ? 1 : s.bpp;
    // The counters and what is left of a row or column wrap as the guest's; only the
    // compares are signed.
    for (uint32_t y = 0; S32(y) < height; y += 4) {
        const int32_t rows_left = S32(static_cast<uint32_t>(height) - y), rows = rows_left < 4 ? rows_left : 4;
        uint32_t block = row;
        for (uint32_t x = 0; S32(x) < width; x += 4) {
            const int32_t cols_left = S32(static_cast<uint32_t>(width) - x), cols = cols_left < 4 ? cols_left : 4;
            const uint32_t fit = ColorFit(ctx);
            for (uint32_t c = 0; c < 3; ++c) WriteF64(fit + 392 + 8 * c, ReadF32(s.weights + 4 * c));
            Write32(fit, 0);
            Surface block_surface = s;
            block_surface.bpp = step;
            if (alpha == 1) {
                ExplicitAlpha(ctx, block_surface, block, rows, cols, out);
                out += 8;
            } else if (alpha == 2) {
                InterpolatedAlpha(ctx, block_surface, block, rows, cols, out);
                out += 8;
            }
            ColourBlock(ctx, block_surface, block, rows, cols, out);
            out += 8;
            block += 4 * step;
            YieldCheck(ctx);
        }
        row += 4 * s.pitch;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

// Decoded inside an instruction of the colour-code loop; its bytes from there have no
// stated effect.
GUEST_UNTRANSLATED_ENTRY(0x188a62, dxt_encode_surface_188a62);
