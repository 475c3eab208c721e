// The PNG loader: a file held whole in memory decoded through the PNG decoder into one of
// five formats, with the palette of colour-mapped images built here (gamma-corrected,
// with transparency), and the callbacks that feed the decoder from memory and turn its
// errors into a long jump back here.
#include "guest/console/image_decoders/image_record.h"
#include "guest/console/image_decoders/loader_frame.h"

GUEST_EXTERN(0x190ab8, crt_setjmp);
GUEST_EXTERN(0x190a3c, crt_longjmp);
GUEST_EXTERN(0x18e5b0, crt_pow);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1cb562, png_raise_error);
GUEST_EXTERN(0x1cd8df, png_signature_compare);
GUEST_EXTERN(0x1cb5df, png_read_record_create);
GUEST_EXTERN(0x1cd9e4, png_info_record_create);
GUEST_EXTERN(0x1cd8a0, png_set_read_callback);
GUEST_EXTERN(0x1cb6e2, png_read_header_chunks);
GUEST_EXTERN(0x1cbea7, png_get_header_fields);
GUEST_EXTERN(0x1cc159, png_request_strip_16);
GUEST_EXTERN(0x1cc01b, png_request_packing);
GUEST_EXTERN(0x1cc198, png_request_expand);
GUEST_EXTERN(0x1cbe7c, png_get_srgb_intent);
GUEST_EXTERN(0x1cd7dd, png_set_srgb_intent);
GUEST_EXTERN(0x1cbe53, png_get_file_gamma);
GUEST_EXTERN(0x1cc162, png_request_gamma);
GUEST_EXTERN(0x1cbe0d, png_get_valid_flags);
GUEST_EXTERN(0x1cc012, png_request_bgr);
GUEST_EXTERN(0x1cc04d, png_request_filler);
GUEST_EXTERN(0x1cb855, png_update_info);
GUEST_EXTERN(0x1cbe3d, png_get_channel_count);
GUEST_EXTERN(0x1cbe27, png_get_row_bytes);
GUEST_EXTERN(0x1cbc1c, png_read_all_rows);
GUEST_EXTERN(0x1cbf78, png_get_palette);
GUEST_EXTERN(0x1cbfab, png_get_transparency);
GUEST_EXTERN(0x1cbd8c, png_destroy_records);

namespace guest {
namespace {

constexpr uint32_t kVersionText = 0x1db1fc;
constexpr uint32_t kShortInput = 0x1db1f0;
constexpr uint32_t kEmptyRoutine = 0x1d63e1;   // the warning callback
constexpr uint32_t kReadCallback = 0x1c5fca;
constexpr uint32_t kErrorCallback = 0x1c600d;
constexpr uint32_t kScreenGamma = 0x2636c8;    // double
constexpr uint32_t kGammaThreshold = 0x238460;
constexpr uint32_t kExponentDividend = 0x22f438;
constexpr uint32_t kScaleIn = 0x25c0f0, kScaleOut = 0x24cfe0, kHalf = 0x2311c8;

constexpr uint32_t kFormatGrey = 0, kFormatGreyAlpha = 26, kFormatColorAlpha = 6, kFormatColor = 7,
                   kFormatIndexed = 11;

// The loader's frame, below ebp.
constexpr uint32_t kReader = 0x08;      // next byte, bytes left
constexpr uint32_t kWidth = 0x0C, kHeight = 0x10, kDepth = 0x14, kColorType = 0x18, kIntent = 0x1C;
constexpr uint32_t kFileGamma = 0x24;   // double
constexpr uint32_t kRead = 0x28, kInfo = 0x2C, kRows = 0x30;
constexpr uint32_t kFilePalette = 0x34, kPaletteCount = 0x38, kAlpha = 0x3C, kTransCount = 0x40;
constexpr uint32_t kResult = 0x48;
constexpr uint32_t kGammaTable = 0x148;  // 256 bytes
constexpr uint32_t kFrameBytes = 0x148;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t L(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp - offset); }

uint32_t BytesPerPixel(uint32_t format) {
    switch (format) {
    case kFormatColorAlpha:
    case kFormatColor: return 4;
    case kFormatGreyAlpha: return 2;
    default: return 1;
    }
}

// The palette of an indexed image: the file's colours through the loader's gamma table,
// alpha from the transparency chunk, 0xFF past the file's entries.
uint32_t BuildPalette(GuestContext* ctx) {
    const uint32_t read = L(ctx, kRead), info = L(ctx, kInfo), image = ctx->esi;
    Write32(Local(ctx, kPaletteCount), 0);
    Write32(Local(ctx, kTransCount), 0);
    CallCdecl(ctx, 0x1c62f0, png_get_valid_flags, read, info, 8);
    if (ctx->eax != 0)
        CallCdecl(ctx, 0x1c6304, png_get_palette, read, info, Local(ctx, kFilePalette), Local(ctx, kPaletteCount));
    CallCdecl(ctx, 0x1c6316, png_get_valid_flags, read, info, 0x10);
    if (ctx->eax != 0)
        CallCdecl(ctx, 0x1c632c, png_get_transparency, read, info, Local(ctx, kAlpha), Local(ctx, kTransCount), 0);

    const uint32_t table = Local(ctx, kGammaTable);
    const double file = ReadF32(read + 304), screen = ReadF32(read + 308), threshold = ReadF64(kGammaThreshold);
    if (!(file > threshold) || !(screen > threshold)) {
        for (uint32_t i = 0; i < 256; ++i) Write8(table + i, i);
    } else {
        const double e = ReadF64(kExponentDividend) / (file * screen);
        for (uint32_t i = 0; i < 256; ++i) {
            FpuPush(ctx, static_cast<double>(i) * ReadF64(kScaleIn));
            FpuPush(ctx, e);
            Call(ctx, 0x1c6380, crt_pow);
            FpuPush(ctx, FpuPop(ctx) * ReadF64(kScaleOut) + ReadF64(kHalf));
            Call(ctx, 0x1c6392, crt_ftol);
            Write8(table + i, ctx->eax);
        }
    }

    CallCdecl(ctx, 0x1c63b0, mem_operator_new, kPaletteBytes);
    const uint32_t palette = ctx->eax;
    if (palette == 0) return kImageOutOfMemory;
    Write32(image + kImagePalette, palette);
    Write32(image + kImagePaletteOwned, 1);
    const uint32_t file_palette = L(ctx, kFilePalette), alpha = L(ctx, kAlpha);
    const int32_t count = S32(L(ctx, kPaletteCount)), transparent = S32(L(ctx, kTransCount));
    // The guest runs these loops to the counts alone; the counts come from the file, and the
    // palette holds 256 entries whatever they say, so each loop stops at the last entry too.
    uint32_t i = 0;
    const auto colour = [&](uint32_t a) {
        for (uint32_t k = 0; k < 3; ++k) Write8(palette + 4 * i + k, Read8(table + Read8(file_palette + 3 * i + k)));
        Write8(palette + 4 * i + 3, a);
    };
    for (; S32(i) < transparent && i < kPaletteEntries; ++i) colour(Read8(alpha + i));
    for (; S32(i) < count && i < kPaletteEntries; ++i) colour(0xFF);
    for (; i < kPaletteEntries; ++i) Write32(palette + 4 * i, 0xFFFFFFFF);
    return kImageOk;
}

// Entries: 0 the routine, 1 after setjmp returned (eax 0 or 1), 2 at the call of
// png_update_info. The image record lives in esi throughout.
void DecodePngBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto after_setjmp;
    if (entry == 2) goto update_info;
    EnterLoaderFrame(ctx, kFrameBytes);
    ctx->esi = ctx->ecx;
    Write32(Local(ctx, kRead), 0);
    Write32(Local(ctx, kInfo), 0);
    Write32(Local(ctx, kRows), 0);
    CallCdecl(ctx, 0x1c6035, png_signature_compare, FrameParam(ctx, 0), 0, FrameParam(ctx, 1));
    if (ctx->eax != 0) return LeaveLoaderFrame(ctx, kImageFail, 8);
    Write32(Local(ctx, kResult), kImageOutOfMemory);
    CallCdecl(ctx, 0x1c6052, png_read_record_create, kVersionText, 0, kErrorCallback, kEmptyRoutine);
    Write32(Local(ctx, kRead), ctx->eax);
    if (ctx->eax == 0) goto clean_up;
    CallCdecl(ctx, 0x1c6062, png_info_record_create, L(ctx, kRead));
    Write32(Local(ctx, kInfo), ctx->eax);
    if (ctx->eax == 0) goto clean_up;
    PushArgs(ctx, L(ctx, kRead), 0);
    Call(ctx, 0x1c6078, crt_setjmp);
after_setjmp:
    ctx->esp += 8;
    Write32(Local(ctx, kResult), kImageFail);
    if (ctx->eax != 0) goto clean_up;
    {
        const uint32_t read = L(ctx, kRead), info = L(ctx, kInfo), image = ctx->esi;
        Write32(Local(ctx, kReader), FrameParam(ctx, 0));
        Write32(Local(ctx, kReader) + 4, FrameParam(ctx, 1));
        CallCdecl(ctx, 0x1c6096, png_set_read_callback, read, Local(ctx, kReader), kReadCallback);
        CallCdecl(ctx, 0x1c60a3, png_read_header_chunks, read, info);
        CallCdecl(ctx, 0x1c60c0, png_get_header_fields, read, info, Local(ctx, kWidth), Local(ctx, kHeight),
                  Local(ctx, kDepth), Local(ctx, kColorType), 0, 0, 0);
        const uint32_t depth = L(ctx, kDepth), color = L(ctx, kColorType);
        uint32_t format;
        switch (color) {
        case 0: format = kFormatGrey; break;
        case 2: format = kFormatPacked24; break;
        case 3: format = kFormatIndexed; break;
        case 4: format = kFormatGreyAlpha; break;
        case 6: format = kFormatColorAlpha; break;
        default: goto clean_up;  // the header chunk's reader admits no other colour type
        }
        Write32(image + kImageFormat, format);
        if (depth == 16) CallCdecl(ctx, 0x1c60f4, png_request_strip_16, read);
        if (depth < 8) CallCdecl(ctx, 0x1c6104, png_request_packing, read);
        if (color == 0 && depth < 8) CallCdecl(ctx, 0x1c6116, png_request_expand, read);
        CallCdecl(ctx, 0x1c612a, png_get_srgb_intent, read, info, Local(ctx, kIntent));
        if (ctx->eax != 0) {
            CallCdecl(ctx, 0x1c613e, png_set_srgb_intent, read, info, L(ctx, kIntent));
        } else {
            CallCdecl(ctx, 0x1c6152, png_get_file_gamma, read, info, Local(ctx, kFileGamma));
            if (ctx->eax != 0)
                CallCdecl(ctx, 0x1c616c, png_request_gamma, read, Read32(kScreenGamma), Read32(kScreenGamma + 4),
                          L(ctx, kFileGamma), L(ctx, kFileGamma - 4));
        }
        if (format != kFormatIndexed) {
            CallCdecl(ctx, 0x1c6180, png_get_valid_flags, read, info, 0x10);
            if (ctx->eax != 0) {
                CallCdecl(ctx, 0x1c618f, png_request_expand, read);
                if (format == kFormatGrey) format = kFormatGreyAlpha;
                if (format == kFormatPacked24) format = kFormatColorAlpha;
                Write32(image + kImageFormat, format);
            }
        }
        if (format == kFormatColorAlpha || format == kFormatPacked24) CallCdecl(ctx, 0x1c61b0, png_request_bgr, read);
        if (format == kFormatPacked24) {
            CallCdecl(ctx, 0x1c61c8, png_request_filler, read, 0xFF, 1);
            Write32(image + kImageFormat, kFormatColor);
        }
    }
update_info:  // 0x1c621b
    CallCdecl(ctx, 0x1c6221, png_update_info, L(ctx, kRead), L(ctx, kInfo));
    {
        const uint32_t read = L(ctx, kRead), info = L(ctx, kInfo), image = ctx->esi;
        const uint32_t format = Read32(image + kImageFormat);
        CallCdecl(ctx, 0x1c6230, png_get_channel_count, read, info);
        if (ctx->eax != BytesPerPixel(format)) goto clean_up;
        const uint32_t width = L(ctx, kWidth), height = L(ctx, kHeight);
        Write32(image + kImageRight, width);
        Write32(image + kImageBottom, height);
        Write32(image + kImageLeft, 0);
        Write32(image + kImageTop, 0);
        CallCdecl(ctx, 0x1c6262, png_get_row_bytes, read, info);
        const uint32_t pitch = ctx->eax;
        Write32(image + kImagePitch, pitch);
        Write32(Local(ctx, kResult), kImageOutOfMemory);
        CallCdecl(ctx, 0x1c6280, mem_operator_new, height * pitch);
        const uint32_t pixels = ctx->eax;
        Write32(image + kImagePixels, pixels);
        if (pixels == 0) goto clean_up;
        Write32(image + kImagePixelsOwned, 1);
        CallCdecl(ctx, 0x1c62a2, mem_operator_new, height * 4);
        const uint32_t rows = ctx->eax;
        Write32(Local(ctx, kRows), rows);
        if (rows == 0) goto clean_up;
        for (uint32_t y = 0; y < height; ++y) Write32(rows + 4 * y, pixels + y * pitch);
        CallCdecl(ctx, 0x1c62d0, png_read_all_rows, read, rows);
        Write32(Local(ctx, kResult), format == kFormatIndexed ? BuildPalette(ctx) : kImageOk);
    }
clean_up:
    if (L(ctx, kRead) != 0)
        CallCdecl(ctx, 0x1c6440, png_destroy_records, Local(ctx, kRead), Local(ctx, kInfo), 0);
    if (L(ctx, kRows) != 0) CallCdecl(ctx, 0x1c644d, mem_operator_delete, L(ctx, kRows));
    return LeaveLoaderFrame(ctx, L(ctx, kResult), 8);
}

}  // namespace
}  // namespace guest

// cdecl (read record, destination, length): the next bytes of the file in memory, or an
// error when fewer are left.
GUEST_FUNCTION(0x1c5fca, gfx_png_read_callback) {
    const uint32_t read = Arg(ctx, 0), destination = Arg(ctx, 1), length = Arg(ctx, 2);
    const uint32_t state = Read32(read + 84);
    if (Read32(state + 4) < length) {
        CallCdecl(ctx, 0x1c5fe2, png_raise_error, read, kShortInput);
        Unreachable(ctx, 0x1c5fe2);
    }
    const uint32_t next = Read32(state);
    for (uint32_t i = 0; i < length; ++i) Write8(destination + i, Read8(next + i));
    Write32(state, next + length);
    Write32(state + 4, Read32(state + 4) - length);
    return Ret(ctx);
}

// cdecl (read record, message): the long jump back into the loader; the message is not used.
GUEST_FUNCTION(0x1c600d, gfx_png_error_callback) {
    PushArgs(ctx, Arg(ctx, 0), 1);
    Call(ctx, 0x1c6018, crt_longjmp);
    Unreachable(ctx, 0x1c6018);
}

// this-call (data, size), ret 8: eax = 0, E_FAIL or E_OUTOFMEMORY.
GUEST_TRY_FUNCTION(0x1c6019, gfx_decode_png) { DecodePngBody(ctx, 0); }
// Where setjmp returns: 0 the first time, 1 after a decoder error.
GUEST_ENTRY(0x1c6078, gfx_decode_png_1c6078) { DecodePngBody(ctx, 1); }
// Inside an instruction just before the call of png_update_info: the rest of the routine
// from that call on, with the loader's frame, esi = the image record.
GUEST_ENTRY(0x1c621b, gfx_decode_png_1c621b) { DecodePngBody(ctx, 2); }
