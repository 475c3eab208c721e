// The PNG decoder's chunk handlers: the end of every chunk (skipped bytes and the CRC
// check), and the header, palette, end, gamma, sRGB, transparency and unknown chunks, each
// checked against the format's rules and stored through the info setters. Critical faults
// that leave the image unreadable raise errors; an invalid ancillary chunk is skipped with
// a warning. Their messages are this decoder's own texts.
#include "guest/console/image_decoders/png/png_record.h"
#include "guest/console/image_decoders/png/png_own_texts.h"

GUEST_EXTERN(0x1cb562, png_raise_error);
GUEST_EXTERN(0x1cb580, png_warn);
GUEST_EXTERN(0x1cb595, png_raise_chunk_error);
GUEST_EXTERN(0x1cb5ba, png_chunk_warn);
GUEST_EXTERN(0x1cd6fd, png_info_store_gamma);
GUEST_EXTERN(0x1cd718, png_info_store_header);
GUEST_EXTERN(0x1cd7b9, png_info_store_palette);
GUEST_EXTERN(0x1cd7f8, png_info_store_srgb_gamma);
GUEST_EXTERN(0x1cd831, png_info_store_transparency);
GUEST_EXTERN(0x1cd878, png_read_bytes);
GUEST_EXTERN(0x1cd927, png_inflate_alloc);
GUEST_EXTERN(0x1d02a9, png_alloc);
GUEST_EXTERN(0x1d02df, png_release);
GUEST_EXTERN(0x1d034c, png_get_be32);
GUEST_EXTERN(0x1d036f, png_read_chunk_bytes);
GUEST_EXTERN(0x1d0c3f, png_chunk_finish);

namespace guest {
namespace {

// Chunk-name byte 0 with this bit names an ancillary chunk.
constexpr uint8_t kAncillaryBit = 0x20;
// CRC handling (+92): an ancillary chunk's bad CRC is a warning, an error with 0x200 alone,
// and unchecked with 0x100 and 0x200 together; a critical chunk's is an error, a warning
// with 0x400, and unchecked with 0x800.
constexpr uint32_t kFlagAncillaryCrcUse = 0x100;
constexpr uint32_t kFlagAncillaryCrcNoWarn = 0x200;
constexpr uint32_t kFlagCriticalCrcUse = 0x400;
constexpr uint32_t kFlagCriticalCrcIgnore = 0x800;

constexpr uint32_t kChunkFrame = 16;  // the handlers' buffer for a chunk's fixed fields
constexpr uint32_t kHeaderBytes = 13;
constexpr uint32_t kPaletteEntries = 256;
constexpr uint32_t kSrgbGammaTimes100000 = 45455;  // the gAMA value that agrees with sRGB
// gAMA holds the gamma times 100,000. The image's own divisor lies at an address no layout
// gives, like the texts, so the scale is this decoder's; the quotient goes to the info
// setter as a double, which rounds it to the stored float.
constexpr double kGammaScale = 100000.0;
// The widest pixel any transformation makes (16-bit RGBA). An image whose pixels at this
// width overflow a 32-bit count of bits cannot be decoded in guest memory: its row and
// image sizes would wrap.
constexpr uint64_t kWidestPixelBits = 64;

constexpr uint32_t kModeEnd = 0x10;  // mode bit (+88): the end chunk seen

bool Mode(uint32_t read, uint32_t bit) { return (Read32(read + kPngMode) & bit) != 0; }
void SetMode(uint32_t read, uint32_t bits) { Write32(read + kPngMode, Read32(read + kPngMode) | bits); }

[[noreturn]] void RaiseOwn(GuestContext* ctx, uint32_t return_address, uint32_t read, const char* text) {
    PngReportOwnText(ctx, return_address, png_raise_error, read, text);
    Unreachable(ctx, return_address);
}
void WarnOwn(GuestContext* ctx, uint32_t return_address, uint32_t read, const char* text) {
    PngReportOwnText(ctx, return_address, png_warn, read, text);
}
// A warning, then the rest of the chunk and its CRC read and dropped.
void WarnAndSkip(GuestContext* ctx, uint32_t warn_return, uint32_t finish_return, uint32_t read, uint32_t length,
                 const char* text) {
    WarnOwn(ctx, warn_return, read, text);
    CallCdecl(ctx, finish_return, png_chunk_finish, read, length);
}
// png_chunk_finish with nothing left to skip: true when the CRC did not match.
bool CrcBad(GuestContext* ctx, uint32_t return_address, uint32_t read) {
    CallCdecl(ctx, return_address, png_chunk_finish, read, 0);
    return ctx->eax != 0;
}
uint16_t Be16(uint32_t at) { return static_cast<uint16_t>(Read8(at) << 8 | Read8(at + 1)); }

// Every handler's frame: cdecl (read, info, length), a small chunk buffer, the return.
using HandlerBody = void (*)(GuestContext* ctx, uint32_t read, uint32_t info, uint32_t length, uint32_t buffer);
void RunHandler(GuestContext* ctx, HandlerBody body) {
    const uint32_t read = Arg(ctx, 0), info = Arg(ctx, 1), length = Arg(ctx, 2);
    ctx->esp -= kChunkFrame;
    body(ctx, read, info, length, ctx->esp);
    ctx->esp += kChunkFrame;
    Ret(ctx);
}

void HeaderBody(GuestContext* ctx, uint32_t read, uint32_t info, uint32_t length, uint32_t buffer) {
    if (Mode(read, kPngModeHeader)) RaiseOwn(ctx, 0x1d0ce5, read, "Out of place IHDR");
    if (length != kHeaderBytes) RaiseOwn(ctx, 0x1d0cf7, read, "Invalid IHDR chunk");
    SetMode(read, kPngModeHeader);
    CallCdecl(ctx, 0x1d0d12, png_read_chunk_bytes, read, buffer, kHeaderBytes);
    CallCdecl(ctx, 0x1d0d1b, png_chunk_finish, read, 0);  // a bad CRC that only warns keeps the header
    CallCdecl(ctx, 0x1d0d24, png_get_be32, buffer);
    const uint32_t width = ctx->eax;
    CallCdecl(ctx, 0x1d0d30, png_get_be32, buffer + 4);
    const uint32_t height = ctx->eax;
    const uint32_t depth = Read8(buffer + 8), color = Read8(buffer + 9), compression = Read8(buffer + 10),
                   filter = Read8(buffer + 11), interlace = Read8(buffer + 12);

    if (width == 0 || width > 0x7FFFFFFF || height == 0 || height > 0x7FFFFFFF)
        RaiseOwn(ctx, 0x1d0d6c, read, "Invalid image size in IHDR");
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        RaiseOwn(ctx, 0x1d0d94, read, "Invalid bit depth in IHDR");
    if (color == 1 || color == 5 || color > 6) RaiseOwn(ctx, 0x1d0db2, read, "Invalid color type in IHDR");
    if ((color == 3 && depth > 8) || ((color == 2 || color == 4 || color == 6) && depth < 8))
        RaiseOwn(ctx, 0x1d0dde, read, "Invalid color type/bit depth combination in IHDR");
    if (interlace > 1) RaiseOwn(ctx, 0x1d0df1, read, "Unknown interlace method in IHDR");
    if (compression != 0) RaiseOwn(ctx, 0x1d0e02, read, "Unknown compression method in IHDR");
    if (filter != 0) RaiseOwn(ctx, 0x1d0e13, read, "Unknown filter method in IHDR");
    if (uint64_t{width} * height * kWidestPixelBits > 0xFFFFFFFF)
        RaiseOwn(ctx, 0x1d0e3c, read, "Image too large in IHDR");

    const uint32_t channels = PngChannelsOf(color), pixel_bits = channels * depth;
    Write32(read + kPngWidth, width);
    Write32(read + kPngHeight, height);
    Write8(read + kPngBitDepth, depth);
    Write8(read + kPngInterlace, interlace);
    Write8(read + kPngColorType, color);
    Write8(read + kPngChannels, channels);
    Write8(read + kPngPixelBits, pixel_bits);
    Write32(read + kPngRowBytes, (width * pixel_bits + 7) >> 3);
    CallCdecl(ctx, 0x1d0eb8, png_info_store_header, read, info, width, height, depth, color, interlace, compression,
              filter);
}

// The palette always has room for 256 zeroed entries, so that an index past the file's
// entries reads black rather than past the block.
void PaletteBody(GuestContext* ctx, uint32_t read, uint32_t info, uint32_t length, uint32_t) {
    if (!Mode(read, kPngModeHeader)) RaiseOwn(ctx, 0x1d0ed9, read, "Missing IHDR before PLTE");
    if (Mode(read, kPngModeImageData))
        return WarnAndSkip(ctx, 0x1d0eed, 0x1d0ef6, read, length, "Invalid PLTE after IDAT");
    if (Mode(read, kPngModePalette)) RaiseOwn(ctx, 0x1d0f07, read, "Duplicate PLTE chunk");
    SetMode(read, kPngModePalette);
    const uint32_t color = Read8(read + kPngColorType);
    if ((color & 2) == 0)  // grey images have no palette
        return WarnAndSkip(ctx, 0x1d0f24, 0x1d0f2d, read, length, "Ignoring PLTE chunk in grayscale PNG");
    if (length == 0 || length > 3 * kPaletteEntries || length % 3 != 0) {
        if (color != 3)  // only a suggestion for a colour image
            return WarnAndSkip(ctx, 0x1d0f4f, 0x1d0f58, read, length, "Invalid palette chunk");
        RaiseOwn(ctx, 0x1d0f66, read, "Invalid palette chunk");
    }
    CallCdecl(ctx, 0x1d0f79, png_inflate_alloc, read, kPaletteEntries, 3);
    const uint32_t palette = ctx->eax, count = length / 3;
    Write32(read + kPngPalette, palette);  // owned from here, so an error on the way frees it
    Write32(read + kPngFlags, Read32(read + kPngFlags) | kPngFlagOwnsPalette);
    CallCdecl(ctx, 0x1d0f9c, png_read_chunk_bytes, read, palette, length);  // 3-byte entries as the file has them
    CallCdecl(ctx, 0x1d0fa5, png_chunk_finish, read, 0);
    Write16(read + kPngPaletteCount, count);
    CallCdecl(ctx, 0x1d0fe2, png_info_store_palette, read, info, palette, count);
}

void EndBody(GuestContext* ctx, uint32_t read, uint32_t, uint32_t length, uint32_t) {
    if (!Mode(read, kPngModeHeader) || !Mode(read, kPngModeImageData)) RaiseOwn(ctx, 0x1d1004, read, "No image in file");
    SetMode(read, kPngModeImageDone | kModeEnd);
    if (length != 0) WarnOwn(ctx, 0x1d101f, read, "Incorrect IEND chunk length");
    CallCdecl(ctx, 0x1d102c, png_chunk_finish, read, length);
}

void GammaBody(GuestContext* ctx, uint32_t read, uint32_t info, uint32_t length, uint32_t buffer) {
    if (!Mode(read, kPngModeHeader)) RaiseOwn(ctx, 0x1d104d, read, "Missing IHDR before gAMA");
    if (Mode(read, kPngModeImageData))
        return WarnAndSkip(ctx, 0x1d1061, 0x1d106a, read, length, "Invalid gAMA after IDAT");
    if (Mode(read, kPngModePalette)) WarnOwn(ctx, 0x1d107b, read, "Out of place gAMA chunk");
    const uint32_t valid = Read32(info + kInfoValid);
    if ((valid & kValidGamma) && !(valid & kValidSrgb))  // sRGB's implied gamma is no earlier gAMA
        return WarnAndSkip(ctx, 0x1d1093, 0x1d109c, read, length, "Duplicate gAMA chunk");
    if (length != 4) return WarnAndSkip(ctx, 0x1d10ad, 0x1d10b6, read, length, "Incorrect gAMA chunk length");
    CallCdecl(ctx, 0x1d10c5, png_read_chunk_bytes, read, buffer, 4);
    if (CrcBad(ctx, 0x1d10ce, read)) return;
    CallCdecl(ctx, 0x1d10dc, png_get_be32, buffer);
    const uint32_t gamma = ctx->eax;
    if (gamma == 0) return WarnOwn(ctx, 0x1d10ee, read, "Ignoring zero gAMA value");
    if ((valid & kValidSrgb) && gamma != kSrgbGammaTimes100000)
        return WarnOwn(ctx, 0x1d1108, read, "Ignoring incorrect gAMA value when sRGB is also present");
    const double file_gamma = gamma / kGammaScale;
    uint64_t bits;
    __builtin_memcpy(&bits, &file_gamma, 8);
    CallCdecl(ctx, 0x1d1137, png_info_store_gamma, read, info, static_cast<uint32_t>(bits),
              static_cast<uint32_t>(bits >> 32));
}

void SrgbBody(GuestContext* ctx, uint32_t read, uint32_t info, uint32_t length, uint32_t buffer) {
    if (!Mode(read, kPngModeHeader)) RaiseOwn(ctx, 0x1d1158, read, "Missing IHDR before sRGB");
    if (Mode(read, kPngModeImageData))
        return WarnAndSkip(ctx, 0x1d116c, 0x1d1175, read, length, "Invalid sRGB after IDAT");
    if (Mode(read, kPngModePalette)) WarnOwn(ctx, 0x1d1186, read, "Out of place sRGB chunk");
    if (Read32(info + kInfoValid) & kValidSrgb)
        return WarnAndSkip(ctx, 0x1d119e, 0x1d11a7, read, length, "Duplicate sRGB chunk");
    if (length != 1) return WarnAndSkip(ctx, 0x1d11b8, 0x1d11c1, read, length, "Incorrect sRGB chunk length");
    CallCdecl(ctx, 0x1d11d0, png_read_chunk_bytes, read, buffer, 1);
    if (CrcBad(ctx, 0x1d11d9, read)) return;
    const uint32_t intent = Read8(buffer);
    if (intent > 3) return WarnOwn(ctx, 0x1d11f4, read, "Unknown sRGB intent");
    CallCdecl(ctx, 0x1d1226, png_info_store_srgb_gamma, read, info, intent);
}

// A palette image's alpha bytes come after its palette and number no more than its
// entries; a grey or colour image's transparent colour is one sample or three.
void TransparencyBody(GuestContext* ctx, uint32_t read, uint32_t info, uint32_t length, uint32_t buffer) {
    if (!Mode(read, kPngModeHeader)) RaiseOwn(ctx, 0x1d1247, read, "Missing IHDR before tRNS");
    if (Mode(read, kPngModeImageData))
        return WarnAndSkip(ctx, 0x1d125b, 0x1d1264, read, length, "Invalid tRNS after IDAT");
    if (Read32(info + kInfoValid) & kValidTransparency)
        return WarnAndSkip(ctx, 0x1d127c, 0x1d1285, read, length, "Duplicate tRNS chunk");
    const uint32_t color = Read8(read + kPngColorType);
    if (color == 3 && !Mode(read, kPngModePalette))
        return WarnAndSkip(ctx, 0x1d12a0, 0x1d12a9, read, length, "Missing PLTE before tRNS");
    if (color == 4 || color == 6)
        return WarnAndSkip(ctx, 0x1d12c4, 0x1d12cd, read, length, "tRNS chunk not allowed with alpha channel");
    const bool length_ok = color == 3   ? length != 0 && length <= Read16(read + kPngPaletteCount)
                           : color == 2 ? length == 6
                                        : length == 2;
    if (!length_ok) return WarnAndSkip(ctx, 0x1d12e5, 0x1d12ee, read, length, "Incorrect tRNS chunk length");

    uint32_t alpha = 0;
    const uint32_t trans_color = read + kPngTransColor;
    if (color == 3) {
        CallCdecl(ctx, 0x1d12fd, png_alloc, read, length);
        alpha = ctx->eax;
        Write32(read + kPngPaletteAlpha, alpha);  // owned from here, so an error on the way frees it
        Write32(read + kPngFlags, Read32(read + kPngFlags) | kPngFlagOwnsAlpha);
        CallCdecl(ctx, 0x1d1313, png_read_chunk_bytes, read, alpha, length);
    } else {
        CallCdecl(ctx, 0x1d1324, png_read_chunk_bytes, read, buffer, length);
    }
    if (CrcBad(ctx, 0x1d1330, read)) {
        if (alpha != 0) {
            CallCdecl(ctx, 0x1d1344, png_release, read, alpha);
            Write32(read + kPngPaletteAlpha, 0);
            Write32(read + kPngFlags, Read32(read + kPngFlags) & ~kPngFlagOwnsAlpha);
        }
        return;
    }
    uint32_t count = length;
    if (color == 2) {
        Write16(trans_color + kColorRed, Be16(buffer));
        Write16(trans_color + kColorGreen, Be16(buffer + 2));
        Write16(trans_color + kColorBlue, Be16(buffer + 4));
        count = 1;
    } else if (color == 0) {
        Write16(trans_color + kColorGray, Be16(buffer));
        count = 1;
    }
    Write16(read + kPngTransCount, count);
    CallCdecl(ctx, 0x1d13dd, png_info_store_transparency, read, info, alpha, count, trans_color);
}

void OtherBody(GuestContext* ctx, uint32_t read, uint32_t, uint32_t length, uint32_t) {
    if ((Read8(read + kPngChunkName) & kAncillaryBit) == 0) {
        PngReportOwnText(ctx, 0x1d1408, png_raise_chunk_error, read, "unknown critical chunk");
        Unreachable(ctx, 0x1d1408);
    }
    CallCdecl(ctx, 0x1d1419, png_chunk_finish, read, length);
}

}  // namespace
}  // namespace guest

// cdecl (record, skip), eax = 1 when the chunk's CRC did not match, else 0. Reads the
// skipped bytes through the compressed-data buffer, a buffer's size at a time, then the
// stored CRC. A mismatch warns or raises by the chunk's kind and the record's CRC flags.
GUEST_FUNCTION(0x1d0c3f, png_chunk_finish) {
    const uint32_t record = Arg(ctx, 0);
    uint32_t left = Arg(ctx, 1);
    const uint32_t buffer = Read32(record + kPngDataBuffer), size = Read32(record + kPngDataBufferSize);
    // Creation gives the buffer its size; without one the pieces would never add up.
    if (size == 0 && left != 0) FailGuestState(ctx, 0x1d0c3f, "PNG chunk skipped through a buffer of no size");
    for (; left > size; left -= size) {
        CallCdecl(ctx, 0x1d0c5e, png_read_chunk_bytes, record, buffer, size);
        YieldCheck(ctx);
    }
    if (left != 0) CallCdecl(ctx, 0x1d0c73, png_read_chunk_bytes, record, buffer, left);

    ctx->esp -= 4;  // the stored CRC
    const uint32_t stored = ctx->esp;
    CallCdecl(ctx, 0x1d0c82, png_read_bytes, record, stored, 4);
    const uint32_t flags = Read32(record + kPngFlags);
    const bool ancillary = (Read8(record + kPngChunkName) & kAncillaryBit) != 0;
    const uint32_t ancillary_unchecked = kFlagAncillaryCrcUse | kFlagAncillaryCrcNoWarn;
    const bool checked = ancillary ? (flags & ancillary_unchecked) != ancillary_unchecked
                                   : (flags & kFlagCriticalCrcIgnore) == 0;
    bool mismatch = false;
    if (checked) {
        CallCdecl(ctx, 0x1d0c8b, png_get_be32, stored);
        mismatch = ctx->eax != Read32(record + kPngCrc);
    }
    if (mismatch) {
        const bool warn_only =
            ancillary ? (flags & kFlagAncillaryCrcNoWarn) == 0 : (flags & kFlagCriticalCrcUse) != 0;
        if (warn_only) {
            PngReportOwnText(ctx, 0x1d0cb4, png_chunk_warn, record, "CRC error");
        } else {
            PngReportOwnText(ctx, 0x1d0cbf, png_raise_chunk_error, record, "CRC error");
            Unreachable(ctx, 0x1d0cbf);
        }
    }
    ctx->esp += 4;
    ctx->eax = mismatch ? 1 : 0;
    return Ret(ctx);
}

// cdecl (read, info, length) each: the chunk's bytes and CRC read, what it holds stored.
GUEST_FUNCTION(0x1d0ccb, png_chunk_header) { RunHandler(ctx, HeaderBody); }
GUEST_FUNCTION(0x1d0ec1, png_chunk_palette) { RunHandler(ctx, PaletteBody); }
GUEST_FUNCTION(0x1d0feb, png_chunk_end) { RunHandler(ctx, EndBody); }
GUEST_FUNCTION(0x1d1035, png_chunk_gamma) { RunHandler(ctx, GammaBody); }
GUEST_FUNCTION(0x1d1140, png_chunk_srgb) { RunHandler(ctx, SrgbBody); }
GUEST_FUNCTION(0x1d122f, png_chunk_transparency) { RunHandler(ctx, TransparencyBody); }
GUEST_FUNCTION(0x1d13e6, png_chunk_other) { RunHandler(ctx, OtherBody); }
