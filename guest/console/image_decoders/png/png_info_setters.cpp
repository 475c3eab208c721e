// What the chunk handlers found, stored in the client's info record: the header with
// its pixel layout, the palette, the file gamma, the sRGB intent and the transparency.
#include "guest/console/image_decoders/png/png_record.h"

namespace guest {
namespace {
constexpr uint32_t kSrgbGamma = 0x263848;  // double: the file gamma an sRGB chunk implies
}  // namespace
}  // namespace guest

// cdecl (record, info, file gamma as a double): stored as a float; valid |= gamma.
GUEST_FUNCTION(0x1cd6fd, png_info_store_gamma) {
    const uint32_t record = Arg(ctx, 0), info = Arg(ctx, 1);
    if (record != 0 && info != 0) {
        const uint64_t bits = uint64_t{Arg(ctx, 3)} << 32 | Arg(ctx, 2);
        double gamma;
        __builtin_memcpy(&gamma, &bits, 8);
        WriteF32(info + kInfoGamma, static_cast<float>(gamma));
        Write32(info + kInfoValid, Read32(info + kInfoValid) | kValidGamma);
    }
    return Ret(ctx);
}

// cdecl (record, info, width, height, bit depth, colour type, interlace, compression,
// filter). The row bytes are 0, with a warning, when the width times the pixel's bytes
// (rounded up to whole bytes) would pass 0x7FFFFFFF.
GUEST_FUNCTION(0x1cd718, png_info_store_header) {
    const uint32_t record = Arg(ctx, 0), info = Arg(ctx, 1);
    if (record == 0 || info == 0) return Ret(ctx);
    const uint32_t width = Arg(ctx, 2), depth = Arg(ctx, 4) & 0xFF, color = Arg(ctx, 5) & 0xFF;
    Write32(info + kInfoWidth, width);
    Write32(info + kInfoHeight, Arg(ctx, 3));
    Write8(info + kInfoBitDepth, depth);
    Write8(info + kInfoColorType, color);
    Write8(info + kInfoCompression, Arg(ctx, 7));
    Write8(info + kInfoFilter, Arg(ctx, 8));
    Write8(info + kInfoInterlace, Arg(ctx, 6));
    const uint32_t channels = PngChannelsOf(color);
    const uint32_t pixel_bits = (channels * depth) & 0xFF;
    Write8(info + kInfoChannels, channels);
    Write8(info + kInfoPixelBits, pixel_bits);
    ctx->edx = 0;
    ctx->eax = 0x7FFFFFFF;
    Div32(ctx, 0x1cd77a, (pixel_bits + 7) >> 3);
    if (width > ctx->eax) {
        CallCdecl(ctx, 0x1cd790, png_warn, record, 0x1dc7f0);
        Write32(info + kInfoRowBytes, 0);
    } else {
        Write32(info + kInfoRowBytes, (width * pixel_bits + 7) >> 3);
    }
    return Ret(ctx);
}

// cdecl (record, info, palette, count): the info record points at the read record's block.
GUEST_FUNCTION(0x1cd7b9, png_info_store_palette) {
    const uint32_t record = Arg(ctx, 0), info = Arg(ctx, 1);
    if (record != 0 && info != 0) {
        Write32(info + kInfoPalette, Arg(ctx, 2));
        Write16(info + kInfoPaletteCount, Arg(ctx, 3));
        Write32(info + kInfoValid, Read32(info + kInfoValid) | kValidPalette);
    }
    return Ret(ctx);
}

// cdecl (record, info, intent).
GUEST_FUNCTION(0x1cd7dd, png_set_srgb_intent) {
    const uint32_t record = Arg(ctx, 0), info = Arg(ctx, 1);
    if (record != 0 && info != 0) {
        Write8(info + kInfoIntent, Arg(ctx, 2));
        Write32(info + kInfoValid, Read32(info + kInfoValid) | kValidSrgb);
    }
    return Ret(ctx);
}

// cdecl (record, info, intent): the intent and the gamma that sRGB implies.
GUEST_FUNCTION(0x1cd7f8, png_info_store_srgb_gamma) {
    const uint32_t record = Arg(ctx, 0), info = Arg(ctx, 1);
    if (record == 0 || info == 0) return Ret(ctx);
    CallCdecl(ctx, 0x1cd80e, png_set_srgb_intent, record, info, Arg(ctx, 2));
    CallCdecl(ctx, 0x1cd82a, png_info_store_gamma, record, info, Read32(kSrgbGamma), Read32(kSrgbGamma + 4));
    return Ret(ctx);
}

// cdecl (record, info, alpha bytes or 0, count, transparent colour or 0).
GUEST_FUNCTION(0x1cd831, png_info_store_transparency) {
    const uint32_t record = Arg(ctx, 0), info = Arg(ctx, 1);
    if (record == 0 || info == 0) return Ret(ctx);
    const uint32_t alpha = Arg(ctx, 2), color = Arg(ctx, 4);
    uint32_t count = Arg(ctx, 3);
    if (alpha != 0) Write32(info + kInfoAlpha, alpha);
    if (color != 0) {
        for (uint32_t i = 0; i < kColor16Bytes; ++i) Write8(info + kInfoTransColor + i, Read8(color + i));
        if (count == 0) count = 1;
    }
    Write16(info + kInfoTransCount, count);
    Write32(info + kInfoValid, Read32(info + kInfoValid) | kValidTransparency);
    return Ret(ctx);
}
