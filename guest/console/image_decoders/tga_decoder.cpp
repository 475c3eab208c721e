// The TGA decoder: colour-mapped, true-colour and grey pixels, plain or run-length, in
// any of the four pixel orders. A plain file stored top row first, left to right, stays
// in the file; the others are copied into a block of the record's own, pixel bytes
// unchanged. A run-length packet that would run past the end of its row is refused.
#include "guest/console/image_decoders/image_record.h"

namespace guest {
namespace {

constexpr uint32_t kHeaderBytes = 18;
constexpr uint32_t kTopFirst = 0x20, kRightToLeft = 0x10;

// Five bits widened to eight by repeating the top bits (0 stays 0, 31 becomes 255). The
// entry layouts fix only the ends of the range; repeating the top bits is the reading
// taken for the values between (16 gives 132, not the 131 of v x 255 / 31).
uint32_t Widen5(uint32_t v) { return (v << 3 | v >> 2) & 0xFF; }

uint32_t MapEntry(uint32_t entry, uint32_t bits) {
    if (bits == 15 || bits == 16) {
        const uint32_t w = Read16(entry);
        const uint32_t alpha = bits == 15 || (w & 0x8000) != 0 ? 0xFF : 0;
        return Widen5(w >> 10 & 31) | Widen5(w >> 5 & 31) << 8 | Widen5(w & 31) << 16 | alpha << 24;
    }
    const uint32_t alpha = bits == 32 ? Read8(entry + 3) : 0xFF;
    return Read8(entry + 2) | Read8(entry + 1) << 8 | Read8(entry) << 16 | alpha << 24;
}

uint32_t Decode(GuestContext* ctx, uint32_t record, uint32_t data, uint32_t size) {
    if (size < kHeaderBytes) return kImageFail;
    const uint32_t id_length = Read8(data), map_type = Read8(data + 1), image_type = Read8(data + 2);
    const uint32_t map_first = Read16(data + 3), map_length = Read16(data + 5), map_bits = Read8(data + 7);
    const uint32_t width = Read16(data + 12), height = Read16(data + 14), depth = Read8(data + 16);
    const uint32_t descriptor = Read8(data + 17);
    if (map_type >= 2) return kImageFail;
    if (image_type & ~0x0Bu) return kImageFail;
    if (width == 0 || height == 0) return kImageFail;
    if (map_type == 1 && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return kImageFail;
    uint32_t format;
    switch (image_type & 3) {
    case 1:
        if (map_type != 1 || depth != 8) return kImageFail;
        format = 0x0B;
        break;
    case 2:
        if (depth == 15)
            format = 3;
        else if (depth == 16)
            format = 2;
        else if (depth == 24)
            format = kFormatPacked24;
        else if (depth == 32)
            format = 6;
        else
            return kImageFail;
        break;
    case 3:
        if (depth != 8) return kImageFail;
        format = 0;
        break;
    default: return kImageFail;
    }
    uint32_t remaining = size - kHeaderBytes, source = data + kHeaderBytes;
    if (remaining < id_length) return kImageFail;
    remaining -= id_length;
    source += id_length;
    const uint32_t map_entry_bytes = (map_bits + 7) / 8;
    const uint32_t map_bytes = map_type == 1 ? map_length * map_entry_bytes : 0;
    if (remaining < map_bytes) return kImageFail;

    if (format == 0x0B) {
        if (map_first + map_length > kPaletteEntries) return kImageFail;
        CallCdecl(ctx, 0x1c5a3c, mem_operator_new, kPaletteBytes);
        const uint32_t palette = ctx->eax;
        if (palette == 0) return kImageOutOfMemory;
        Write32(record + kImagePalette, palette);
        Write32(record + kImagePaletteOwned, 1);
        for (uint32_t i = 0; i < kPaletteEntries; ++i) Write32(palette + 4 * i, 0xFFFFFFFF);
        for (uint32_t i = 0; i < map_length; ++i)
            Write32(palette + 4 * (map_first + i), MapEntry(source + i * map_entry_bytes, map_bits));
    }
    source += map_bytes;
    remaining -= map_bytes;

    const uint32_t bpp = (depth + 7) / 8, pitch = width * bpp;
    Write32(record + kImageFormat, format);
    Write32(record + kImagePixels, source);
    Write32(record + kImagePitch, pitch);
    Write32(record + kImageLeft, 0);
    Write32(record + kImageTop, 0);
    Write32(record + kImageRight, width);
    Write32(record + kImageBottom, height);
    const uint64_t needed64 = static_cast<uint64_t>(pitch) * height;
    if (needed64 > 0xFFFFFFFF) return kImageFail;  // a block this size cannot exist
    const uint32_t needed = static_cast<uint32_t>(needed64);
    const bool run_length = (image_type & 8) != 0;
    if (!run_length && (descriptor & kTopFirst) != 0 && (descriptor & kRightToLeft) == 0) {
        if (remaining < needed) return kImageFail;
        Write32(record + kImagePixelsOwned, 0);
        return kImageOk;
    }

    CallCdecl(ctx, 0x1c5b2e, mem_operator_new, needed);
    const uint32_t pixels = ctx->eax;
    if (pixels == 0) return kImageOutOfMemory;
    Write32(record + kImagePixels, pixels);
    Write32(record + kImagePixelsOwned, 1);
    const bool top_first = (descriptor & kTopFirst) != 0, right_to_left = (descriptor & kRightToLeft) != 0;
    uint32_t row = top_first ? pixels : pixels + (height - 1) * pitch;
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t out = right_to_left ? row + pitch - bpp : row;
        for (uint32_t x = 0; x < width;) {
            uint32_t count = width;
            bool repeat = false;
            if (run_length) {
                if (remaining == 0) return kImageFail;
                const uint32_t h = Read8(source);
                source += 1;
                remaining -= 1;
                count = (h & 0x7F) + 1;
                repeat = (h & 0x80) != 0;
                if (x + count > width) return kImageFail;
            }
            x += count;
            for (uint32_t i = 0; i < count; ++i) {
                if (remaining < bpp) return kImageFail;
                for (uint32_t b = 0; b < bpp; ++b) Write8(out + b, Read8(source + b));
                out = right_to_left ? out - bpp : out + bpp;
                if (!repeat) {
                    source += bpp;
                    remaining -= bpp;
                }
            }
            if (repeat) {
                source += bpp;
                remaining -= bpp;
            }
        }
        row = top_first ? row + pitch : row - pitch;
        YieldCheck(ctx);
    }
    return kImageOk;
}

}  // namespace
}  // namespace guest

// this-call (data, size), ret 8: a TGA file.
GUEST_FUNCTION(0x1c58fb, gfx_decode_tga) {
    ctx->eax = Decode(ctx, ctx->ecx, Arg(ctx, 0), Arg(ctx, 1));
    return Ret(ctx, 8);
}
