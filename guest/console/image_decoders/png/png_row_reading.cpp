// One image row per call: image-data chunks read and inflated, the row unfiltered,
// transformed and de-interlaced; and the small routines around it (byte reading through
// the client's callback, the chunk CRC, pass counting, tear-down, the inflate stream's
// memory callbacks).
#include "guest/console/image_decoders/png/png_record.h"

// Turns compressed image data into finished rows: png_decode_row inflates into the record's row
// buffer, undoes the row filter, keeps a plain copy for the next row, then transforms the row and
// merges it into the caller's row and display row. State between calls lies in the guest record,
// so input left in the data buffer carries over to the next row. Errors go to png_raise_error,
// which does not come back. png_read_record_clear frees the blocks, and the stream's memory
// callbacks go through png_alloc and png_release.
GUEST_EXTERN(0x1d02a9, png_alloc);
GUEST_EXTERN(0x1d02df, png_release);
GUEST_EXTERN(0x1d02f8, png_copy);
GUEST_EXTERN(0x1d034c, png_get_be32);
GUEST_EXTERN(0x1d036f, png_read_chunk_bytes);
GUEST_EXTERN(0x1d1654, crc32_update);
GUEST_EXTERN(0x1cd561, png_row_transform);
GUEST_EXTERN(0x1cfef3, inflate_run);
GUEST_EXTERN(0x1cfdb9, inflate_release);
GUEST_EXTERN(0x1d0aa3, png_rows_start);
GUEST_EXTERN(0x1d0c3f, png_chunk_finish);
GUEST_EXTERN(0x1d0928, png_row_unfilter);
GUEST_EXTERN(0x1d065f, png_row_deinterlace);
GUEST_EXTERN(0x1d0449, png_row_merge);
GUEST_EXTERN(0x1d1430, png_row_advance);

namespace guest {
namespace {

constexpr uint32_t kDisplayMasks = 0x1dc5e0;  // 32-bit merge masks by pass
constexpr uint32_t kRowMasks = 0x1dc5c4;
constexpr uint32_t kBeforeImageData = 0x1dc764;
constexpr uint32_t kNotImageData = 0x1dc74c;
constexpr uint32_t kDataLeftOver = 0x1dc720;
constexpr uint32_t kInflateFailed = 0x1dc738;
constexpr uint32_t kNoReadCallback = 0x1dc830;

// Whether this call of an Adam7 pass yields no new row, and the mask that the display row
// then receives (0: no merge).
bool PassRowSkipped(uint32_t pass, uint32_t row, uint32_t width, uint32_t* mask) {
    *mask = 0;
    // The row number counts rows of the full image here, so pass 0 has data on rows 0, 8 and 16,
    // while row 3 yields nothing. A row is also empty when the image is too narrow for the pass's
    // first column: pass 1 starts at column 4, so a width of 4 has no pixel in it.
    switch (pass) {
    case 0:
        *mask = 0xFF;
        return (row & 7) != 0;
    case 1:
        *mask = 0x0F;
        return (row & 7) != 0 || width < 5;
    case 2:
        if (row & 4) *mask = 0xFF;
        return (row & 7) != 4;
    case 3:
        *mask = 0x33;
        return (row & 3) != 0 || width < 3;
    case 4:
        if (row & 2) *mask = 0xFF;
        return (row & 3) != 2;
    case 5:
        *mask = 0x55;
        return (row & 1) != 0 || width < 2;
    case 6:
        // Even rows are complete after pass 5, so the mask stays 0 and the display row is not
        // touched.
        return (row & 1) == 0;
    default:
        return false;
    }
}

}  // namespace
}  // namespace guest

// cdecl (record, row or 0, display row or 0). Keeps the record in esi.
GUEST_FUNCTION(0x1cb875, png_decode_row) {
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    // Four saved registers and this word take 20 bytes, so the return address lies at 0x14 and the
    // first argument at 0x18. A further push would move these offsets; leave undoes the steps in
    // reverse.
    ctx->esp -= 4;  // the chunk length as read
    const uint32_t length_buffer = ctx->esp;
    ctx->esi = Stack(ctx, 0x18);
    const uint32_t record = ctx->esi, row = Stack(ctx, 0x1C), display = Stack(ctx, 0x20);
    if ((Read32(record + kPngFlags) & kPngFlagRowsStarted) == 0) CallCdecl(ctx, 0x1cb88b, png_rows_start, record);

    const bool deinterlacing = Read8(record + kPngInterlace) != 0 && (Read32(record + kPngTransforms) & PNG_XFORM_INTERLACE);
    if (deinterlacing) {
        uint32_t mask;
        const uint32_t pass = Read8(record + kPngPass);
        // A skipped row reads no input and does not reach the row callback, but it still goes
        // through png_row_advance, so the caller must make the call for it too.
        if (PassRowSkipped(pass, Read32(record + kPngRowNumber), Read32(record + kPngWidth), &mask)) {
            if (display != 0 && mask != 0) CallCdecl(ctx, 0x1cb96e, png_row_merge, record, display, mask);
            CallCdecl(ctx, 0x1cb976, png_row_advance, record);
            goto leave;
        }
    }
    if ((Read32(record + kPngMode) & kPngModeImageData) == 0)
        CallCdecl(ctx, 0x1cb98d, png_raise_error, record, kBeforeImageData);

    // The output is one pass row with its filter byte first, so the pixels start at the buffer
    // plus 1.
    Write32(record + kPngNextOut, Read32(record + kPngRowBuffer));
    Write32(record + kPngAvailOut, Read32(record + kPngPassRowBytes));
    for (;;) {
        if (Read32(record + kPngAvailIn) == 0)
            PngFetchImageData(ctx, record, length_buffer, {0x1cb9bb, 0x1cb9c9, 0x1cb9d2, 0x1cb9dc, 0x1cb9ec, 0x1cba3e},
                              [record](GuestContext* c) {
                                  CallCdecl(c, 0x1cba0a, png_raise_error, record, kNotImageData);
                              });
        CallCdecl(ctx, 0x1cba5a, inflate_run, record + kPngStream, 1);
        const uint32_t r = ctx->eax;
        if (r == 1) {
            // Result 1 is the end of the compressed stream. It is accepted only when this row is
            // full, the input buffer is used up and the chunk has no bytes left; otherwise it
            // raises.
            if (Read32(record + kPngAvailOut) != 0 || Read32(record + kPngAvailIn) != 0 ||
                Read32(record + kPngChunkLeft) != 0)
                CallCdecl(ctx, 0x1cba7e, png_raise_error, record, kDataLeftOver);
            Write32(record + kPngMode, Read32(record + kPngMode) | kPngModeImageDone);
            Write32(record + kPngFlags, Read32(record + kPngFlags) | kPngFlagStreamEnd);
            break;
        }
        if (r != 0) {
            const uint32_t message = Read32(record + kPngStreamMessage);
            CallCdecl(ctx, 0x1cbaad, png_raise_error, record, message != 0 ? message : kInflateFailed);
        }
        if (Read32(record + kPngAvailOut) == 0) break;
        YieldCheck(ctx);
    }

    {
        // The row info is rebuilt for each decoded row because the transformations rewrite it in
        // place. Row bytes round up: 10 pixels of 1 bit give (10 + 7) >> 3 = 2.
        const uint32_t info = record + kPngRowInfo, buffer = Read32(record + kPngRowBuffer);
        const uint32_t width = Read32(record + kPngPassWidth), pixel_bits = Read8(record + kPngPixelBits);
        Write32(info + kRowWidth, width);
        Write8(info + kRowColorType, Read8(record + kPngColorType));
        Write8(info + kRowBitDepth, Read8(record + kPngBitDepth));
        Write8(info + kRowChannels, Read8(record + kPngChannels));
        Write8(info + kRowPixelBits, pixel_bits);
        Write32(info + kRowBytes, (width * pixel_bits + 7) >> 3);
        CallCdecl(ctx, 0x1cbb18, png_row_unfilter, record, info, buffer + 1, Read32(record + kPngPreviousRow) + 1,
                  Read8(buffer));
        // The copy must fall between unfiltering and transforming: the next row's filter refers to
        // the unfiltered bytes of this one, not to its transformed pixels.
        CallCdecl(ctx, 0x1cbb33, png_copy, record, Read32(record + kPngPreviousRow), Read32(record + kPngRowBuffer),
                  Read32(record + kPngRowBytes) + 1);
        if (Read32(record + kPngTransforms) != 0) CallCdecl(ctx, 0x1cbb45, png_row_transform, record);
        if (deinterlacing) {
            // Pass 6 rows already have full width, so just passes 0 to 5 are spread out. This
            // follows the transformations, as it works with the row info they leave.
            const uint32_t pass = Read8(record + kPngPass);
            if (pass <= 5)
                CallCdecl(ctx, 0x1cbb6c, png_row_deinterlace, info, Read32(record + kPngRowBuffer) + 1, pass,
                          Read32(record + kPngTransforms));
            if (display != 0) CallCdecl(ctx, 0x1cbb87, png_row_merge, record, display, Read32(kDisplayMasks + 4 * pass));
            if (row != 0) CallCdecl(ctx, 0x1cbba2, png_row_merge, record, row, Read32(kRowMasks + 4 * pass));
        } else {
            if (row != 0) CallCdecl(ctx, 0x1cbbb6, png_row_merge, record, row, 0xFF);
            if (display != 0) CallCdecl(ctx, 0x1cbbc8, png_row_merge, record, display, 0xFF);
        }
    }
    CallCdecl(ctx, 0x1cbbd1, png_row_advance, record);
    // Row number and pass are read after png_row_advance, so the callback gets them as that call
    // left them.
    if (const uint32_t callback = Read32(record + kPngRowCallback); callback != 0)
        CallCdecl(ctx, 0x1cbbf5, callback, record, Read32(record + kPngRowNumber), Read8(record + kPngPass));
leave:
    ctx->esp += 4;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

// cdecl (record, info or 0, end info or 0): frees what the record owns and clears it,
// keeping its jump buffer, callbacks and error context.
GUEST_FUNCTION(0x1cbc69, png_read_record_clear) {
    Push(ctx, ctx->esi);
    const uint32_t record = Stack(ctx, 8), info = Stack(ctx, 0xC), end_info = Stack(ctx, 0x10);
    ctx->esi = record;
    // png_info_clear zeroes the info record and frees nothing; palette and alpha are freed below,
    // through the read record and its ownership flags.
    if (info != 0) CallCdecl(ctx, 0x1cbc82, png_info_clear, record, info);
    if (end_info != 0) CallCdecl(ctx, 0x1cbc8f, png_info_clear, record, end_info);
    const uint32_t owned[][2] = {{kPngDataBuffer, 0x1cbc9b},  {kPngRowBuffer, 0x1cbca7},  {kPngPreviousRow, 0x1cbcb3},
                                 {kPngReduceLookup, 0x1cbcbf}, {kPngPaletteMap, 0x1cbccb}, {kPngGammaTable, 0x1cbcd7}};
    for (const auto& block : owned) CallCdecl(ctx, block[1], png_release, record, Read32(record + block[0]));
    if (Read32(record + kPngFlags) & kPngFlagOwnsPalette)
        CallCdecl(ctx, 0x1cbcec, png_inflate_free, record, Read32(record + kPngPalette));
    if (Read32(record + kPngFlags) & kPngFlagOwnsAlpha)
        CallCdecl(ctx, 0x1cbcfd, png_release, record, Read32(record + kPngPaletteAlpha));
    if (const uint32_t tables = Read32(record + kPngGamma16Tables); tables != 0) {
        // Shift 3 gives 1 << 5 = 32 tables, shift 0 gives 256. The tables go before the array that
        // holds their addresses.
        const uint32_t n = Shl<uint32_t>(1, 8 - Read32(record + kPngGammaShift));
        for (uint32_t i = 0; S32(i) < S32(n); ++i) {
            CallCdecl(ctx, 0x1cbd24, png_release, record, Read32(tables + 4 * i));
            YieldCheck(ctx);
        }
        CallCdecl(ctx, 0x1cbd33, png_release, record, tables);
    }
    // Must come before the wipe below, which also zeroes the stream and its allocation callbacks.
    CallCdecl(ctx, 0x1cbd3f, inflate_release, record + kPngStream);
    // 72 / 4 + 1 = 19 words, offsets 0 to 75. With them put back after the wipe, an error can
    // still be raised on the cleared record.
    uint32_t kept[kPngErrorContext / 4 + 1];
    for (uint32_t i = 0; i <= kPngErrorContext / 4; ++i) kept[i] = Read32(record + 4 * i);
    for (uint32_t i = 0; i < kPngReadBytes; i += 4) Write32(record + i, 0);
    for (uint32_t i = 0; i <= kPngErrorContext / 4; ++i) Write32(record + 4 * i, kept[i]);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (record): 7 passes for an interlaced image, which the decoder then de-interlaces.
GUEST_FUNCTION(0x1cc034, png_interlace_pass_count) {
    const uint32_t record = Arg(ctx, 0);
    if (Read8(record + kPngInterlace) == 0) {
        ctx->eax = 1;
        return Ret(ctx);
    }
    Write32(record + kPngTransforms, Read32(record + kPngTransforms) | PNG_XFORM_INTERLACE);
    ctx->eax = 7;
    return Ret(ctx);
}
// One byte inside an instruction of the routine above: add ch, [edx+7]; pop eax; ret.
GUEST_ENTRY(0x1cc044, png_interlace_pass_count_1cc044) {
    SetHi8(ctx->ecx, static_cast<uint8_t>(Hi8(ctx->ecx) + Read8(ctx->edx + 7)));
    ctx->eax = Pop(ctx);
    return Ret(ctx);
}

// cdecl (record, buffer, length): through the client's read callback.
GUEST_FUNCTION(0x1cd878, png_read_bytes) {
    const uint32_t record = Arg(ctx, 0), buffer = Arg(ctx, 1), length = Arg(ctx, 2);
    const uint32_t callback = Read32(record + kPngReadRoutine);
    if (callback == 0) CallCdecl(ctx, 0x1cd88a, png_raise_error, record, kNoReadCallback);
    // No byte count is checked here: the callback has to fill the whole length or raise the error
    // itself.
    CallCdecl(ctx, 0x1cd899, callback, record, buffer, length);
    return Ret(ctx);
}

// cdecl (record, items, size): a zeroed block for the inflate stream, or 0.
GUEST_FUNCTION(0x1cd927, png_inflate_alloc) {
    Push(ctx, ctx->esi);
    const uint32_t n = Stack(ctx, 0xC) * Stack(ctx, 0x10);
    CallCdecl(ctx, 0x1cd945, png_alloc, Stack(ctx, 8), n);
    // png_alloc returns 0 for no record or a zero size; running out of memory raises there
    // instead.
    if (ctx->eax != 0)
        for (uint32_t i = 0; i < n; ++i) Write8(ctx->eax + i, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (record, block).
GUEST_FUNCTION(0x1cd97a, png_inflate_free) { return TailCall(ctx, png_release); }

// cdecl (record): eax = the CRC's start value, stored as the running CRC.
GUEST_FUNCTION(0x1cd97f, png_crc_restart) {
    const uint32_t record = Arg(ctx, 0);
    // A zero buffer asks crc32_update for its start value. PngFetchImageData calls this after the
    // length and before the chunk name, so the CRC covers name and data but not the length.
    CallCdecl(ctx, 0x1cd98b, crc32_update, 0, 0, 0);
    Write32(record + kPngCrc, ctx->eax);
    return Ret(ctx);
}

// cdecl (record, info): clears the 64 bytes.
GUEST_FUNCTION(0x1cd9d6, png_info_clear) {
    const uint32_t info = Arg(ctx, 1);
    for (uint32_t i = 0; i < kPngInfoBytes; i += 4) Write32(info + i, 0);
    return Ret(ctx);
}
