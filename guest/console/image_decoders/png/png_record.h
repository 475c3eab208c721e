// The PNG decoder's read record and info record, the small records inside them, the
// transformation bits, and the front layer's routines that its units call across.
#pragma once
#include "runtime/kit/kit.h"

// The decoder's own routines that its units call across.
GUEST_EXTERN(0x1cb4c1, png_format_chunk_message);
GUEST_EXTERN(0x1cb548, png_set_error_callbacks);
GUEST_EXTERN(0x1cb562, png_raise_error);
GUEST_EXTERN(0x1cb580, png_warn);
GUEST_EXTERN(0x1cd7dd, png_set_srgb_intent);
GUEST_EXTERN(0x1cd6fd, png_info_store_gamma);
GUEST_EXTERN(0x1cd878, png_read_bytes);
GUEST_EXTERN(0x1cd97f, png_crc_restart);
GUEST_EXTERN(0x1cb875, png_decode_row);
GUEST_EXTERN(0x1cc034, png_interlace_pass_count);
GUEST_EXTERN(0x1cd561, png_row_transform);
GUEST_EXTERN(0x1cd44e, png_transforms_prepare);
GUEST_EXTERN(0x1cd145, png_gamma_tables_build);
GUEST_EXTERN(0x1cc1a1, png_info_apply_transforms);
GUEST_EXTERN(0x1cbc69, png_read_record_clear);
GUEST_EXTERN(0x1cd9d6, png_info_clear);
GUEST_EXTERN(0x1cd927, png_inflate_alloc);
GUEST_EXTERN(0x1cd97a, png_inflate_free);
GUEST_EXTERN(0x1cd8df, png_signature_compare);
GUEST_EXTERN(0x1cd8a0, png_set_read_callback);
GUEST_EXTERN(0x1d0c3f, png_chunk_finish);
GUEST_EXTERN(0x1d034c, png_get_be32);
GUEST_EXTERN(0x1d036f, png_read_chunk_bytes);

namespace guest {

// PngReadRecord (412 bytes).
constexpr uint32_t kPngReadBytes = 412;
constexpr uint32_t kPngJumpBuffer = 0;  // 64 bytes
constexpr uint32_t kPngJumpBufferBytes = 64;
constexpr uint32_t kPngErrorCallback = 64;
constexpr uint32_t kPngWarningCallback = 68;
constexpr uint32_t kPngErrorContext = 72;
constexpr uint32_t kPngWriteRoutine = 76;
constexpr uint32_t kPngReadRoutine = 80;
constexpr uint32_t kPngReadContext = 84;
constexpr uint32_t kPngMode = 88;
constexpr uint32_t kPngFlags = 92;
constexpr uint32_t kPngTransforms = 96;
constexpr uint32_t kPngStream = 100;  // the 56-byte inflate stream
constexpr uint32_t kPngNextIn = 100;
constexpr uint32_t kPngAvailIn = 104;
constexpr uint32_t kPngNextOut = 112;
constexpr uint32_t kPngAvailOut = 116;
constexpr uint32_t kPngStreamMessage = 124;
constexpr uint32_t kPngStreamAlloc = 132;
constexpr uint32_t kPngStreamFree = 136;
constexpr uint32_t kPngStreamOpaque = 140;
constexpr uint32_t kPngStreamBytes = 56;
constexpr uint32_t kPngDataBuffer = 156;
constexpr uint32_t kPngDataBufferSize = 160;
constexpr uint32_t kPngWidth = 184;
constexpr uint32_t kPngHeight = 188;
constexpr uint32_t kPngPassRows = 192;
constexpr uint32_t kPngRowBytes = 200;
constexpr uint32_t kPngPassRowBytes = 204;
constexpr uint32_t kPngPassWidth = 208;
constexpr uint32_t kPngRowNumber = 212;
constexpr uint32_t kPngPreviousRow = 216;
constexpr uint32_t kPngRowBuffer = 220;
constexpr uint32_t kPngRowInfo = 240;  // PngRowInfo
constexpr uint32_t kPngChunkLeft = 252;
constexpr uint32_t kPngCrc = 256;
constexpr uint32_t kPngPalette = 260;
constexpr uint32_t kPngPaletteCount = 264;  // 16-bit
constexpr uint32_t kPngTransCount = 266;    // 16-bit
constexpr uint32_t kPngChunkName = 268;     // 4 bytes and a zero
constexpr uint32_t kPngInterlace = 275;
constexpr uint32_t kPngPass = 276;
constexpr uint32_t kPngColorType = 278;
constexpr uint32_t kPngBitDepth = 279;
constexpr uint32_t kPngRequestedDepth = 280;
constexpr uint32_t kPngPixelBits = 281;
constexpr uint32_t kPngChannels = 282;
constexpr uint32_t kPngRequestedChannels = 283;
constexpr uint32_t kPngSignatureRead = 284;
constexpr uint32_t kPngFiller = 286;  // 16-bit
constexpr uint32_t kPngFlushRoutine = 288;
constexpr uint32_t kPngGammaShift = 300;
constexpr uint32_t kPngFileGamma = 304;    // float
constexpr uint32_t kPngScreenGamma = 308;  // float
constexpr uint32_t kPngGammaTable = 312;
constexpr uint32_t kPngGamma16Tables = 324;
constexpr uint32_t kPngSignificantBits = 336;  // PngSigBits
constexpr uint32_t kPngShifts = 341;           // PngSigBits
constexpr uint32_t kPngPaletteAlpha = 348;
constexpr uint32_t kPngTransColor = 352;  // PngColor16
constexpr uint32_t kPngRowCallback = 364;
constexpr uint32_t kPngReduceLookup = 372;
constexpr uint32_t kPngPaletteMap = 376;

// Mode bits (+88).
constexpr uint32_t kPngModeHeader = 0x1;
constexpr uint32_t kPngModePalette = 0x2;
constexpr uint32_t kPngModeImageData = 0x4;
constexpr uint32_t kPngModeImageDone = 0x8;
// Flag bits (+92).
constexpr uint32_t kPngFlagStreamEnd = 0x20;
constexpr uint32_t kPngFlagRowsStarted = 0x40;
constexpr uint32_t kPngFlagFillerAfter = 0x80;
constexpr uint32_t kPngFlagOwnsPalette = 0x1000;
constexpr uint32_t kPngFlagOwnsAlpha = 0x2000;

// Transformation bits (+96).
constexpr uint32_t PNG_XFORM_BGR = 0x1;
constexpr uint32_t PNG_XFORM_INTERLACE = 0x2;
constexpr uint32_t PNG_XFORM_PACK = 0x4;
constexpr uint32_t PNG_XFORM_SHIFT = 0x8;
constexpr uint32_t PNG_XFORM_REDUCE = 0x40;
constexpr uint32_t PNG_XFORM_STRIP_16 = 0x400;
constexpr uint32_t PNG_XFORM_EXPAND = 0x1000;
constexpr uint32_t PNG_XFORM_GAMMA = 0x2000;
constexpr uint32_t PNG_XFORM_FILLER = 0x8000;
constexpr uint32_t PNG_XFORM_TO_GRAY = 0x600000;

// PngRowInfo (12 bytes).
constexpr uint32_t kRowWidth = 0;
constexpr uint32_t kRowBytes = 4;
constexpr uint32_t kRowColorType = 8;
constexpr uint32_t kRowBitDepth = 9;
constexpr uint32_t kRowChannels = 10;
constexpr uint32_t kRowPixelBits = 11;

// PngColor16 (10 bytes).
constexpr uint32_t kColorIndex = 0;
constexpr uint32_t kColorRed = 2;
constexpr uint32_t kColorGreen = 4;
constexpr uint32_t kColorBlue = 6;
constexpr uint32_t kColorGray = 8;
constexpr uint32_t kColor16Bytes = 10;

// PngInfoRecord (64 bytes).
constexpr uint32_t kPngInfoBytes = 64;
constexpr uint32_t kInfoWidth = 0;
constexpr uint32_t kInfoHeight = 4;
constexpr uint32_t kInfoValid = 8;
constexpr uint32_t kInfoRowBytes = 12;
constexpr uint32_t kInfoPalette = 16;
constexpr uint32_t kInfoPaletteCount = 20;  // 16-bit
constexpr uint32_t kInfoTransCount = 22;    // 16-bit
constexpr uint32_t kInfoBitDepth = 24;
constexpr uint32_t kInfoColorType = 25;
constexpr uint32_t kInfoCompression = 26;
constexpr uint32_t kInfoFilter = 27;
constexpr uint32_t kInfoInterlace = 28;
constexpr uint32_t kInfoChannels = 29;
constexpr uint32_t kInfoPixelBits = 30;
constexpr uint32_t kInfoSignature = 32;  // 8 bytes
constexpr uint32_t kInfoGamma = 40;      // float
constexpr uint32_t kInfoIntent = 44;
constexpr uint32_t kInfoAlpha = 48;
constexpr uint32_t kInfoTransColor = 52;  // PngColor16

// Valid bits of the info record.
constexpr uint32_t kValidGamma = 0x1;
constexpr uint32_t kValidPalette = 0x8;
constexpr uint32_t kValidTransparency = 0x10;
constexpr uint32_t kValidSrgb = 0x800;

// Channels of a colour type: palette 1, colour 3, grey 1, plus 1 with alpha.
inline uint32_t PngChannelsOf(uint32_t color_type) {
    return (color_type == 3 ? 1 : ((color_type & 2) ? 3 : 1)) + ((color_type & 4) ? 1 : 0);
}

// The image-data chunk type, compared as a word.
constexpr uint32_t kPngIdatName = 0x1dc604;

// Return addresses of the calls that fetch the next piece of image data.
struct PngFetchReturns {
    uint32_t finish, read_length, length, crc_restart, read_name, read_data;
};
// With no input left: ends finished chunks and reads chunk headers until one holds data
// (zero-length image-data chunks are passed over), calling not_image_data(ctx) when a
// chunk of another type comes first (it raises); then points the stream's input at the
// data buffer, filled with at most a buffer's worth of the chunk. length_buffer is 4
// bytes of the caller's frame.
template <class NotImageData>
inline void PngFetchImageData(GuestContext* ctx, uint32_t record, uint32_t length_buffer, const PngFetchReturns& at,
                              NotImageData not_image_data) {
    while (Read32(record + kPngChunkLeft) == 0) {
        CallCdecl(ctx, at.finish, png_chunk_finish, record, 0);
        CallCdecl(ctx, at.read_length, png_read_bytes, record, length_buffer, 4);
        CallCdecl(ctx, at.length, png_get_be32, length_buffer);
        Write32(record + kPngChunkLeft, ctx->eax);
        CallCdecl(ctx, at.crc_restart, png_crc_restart, record);
        CallCdecl(ctx, at.read_name, png_read_chunk_bytes, record, record + kPngChunkName, 4);
        if (Read32(record + kPngChunkName) != Read32(kPngIdatName)) not_image_data(ctx);
        YieldCheck(ctx);
    }
    const uint32_t size = Read32(record + kPngDataBufferSize), left = Read32(record + kPngChunkLeft);
    const uint32_t take = left < size ? left : size;
    Write32(record + kPngAvailIn, take);
    Write32(record + kPngNextIn, Read32(record + kPngDataBuffer));
    CallCdecl(ctx, at.read_data, png_read_chunk_bytes, record, Read32(record + kPngDataBuffer), take);
    Write32(record + kPngChunkLeft, left - take);
}

}  // namespace guest
