// The PNG decoder's rows: merging a decoded row into the caller's, widening an Adam7 pass
// row, undoing the row filters, the set-up before the first row, and the step to the next
// row and pass that finishes the image data after the last one.
#include "guest/console/image_decoders/png/png_record.h"
#include "guest/console/image_decoders/png/png_own_texts.h"

GUEST_EXTERN(0x1d02a9, png_alloc);
GUEST_EXTERN(0x1d034c, png_get_be32);
GUEST_EXTERN(0x1d036f, png_read_chunk_bytes);
GUEST_EXTERN(0x1d0c3f, png_chunk_finish);
GUEST_EXTERN(0x1cfef3, inflate_run);
GUEST_EXTERN(0x1cb562, png_raise_error);
GUEST_EXTERN(0x1cb580, png_warn);
GUEST_EXTERN(0x1cd44e, png_transforms_prepare);
GUEST_EXTERN(0x1cd878, png_read_bytes);
GUEST_EXTERN(0x1cd97f, png_crc_restart);

namespace guest {
namespace {

// Adam7: the first column and the column step of each pass (32-bit entries by pass).
constexpr uint32_t kPassStart = 0x1dcba0;
constexpr uint32_t kPassStep = 0x1dcbbc;
constexpr uint32_t kBadFilter = 0x1dcc2c;
constexpr uint32_t kPasses = 7;

// Bit of the sample of a 1-, 2- or 4-bit pixel within its byte: the first pixel is the
// most significant.
uint32_t SampleShift(uint32_t pixel, uint32_t bits) { return 8 - bits - ((pixel * bits) & 7); }
uint32_t SampleAt(uint32_t row, uint32_t pixel, uint32_t bits) {
    return Shr<uint32_t>(Read8(row + ((pixel * bits) >> 3)), SampleShift(pixel, bits)) & (Shl<uint32_t>(1u, bits) - 1);
}
void PutSample(uint32_t row, uint32_t pixel, uint32_t bits, uint32_t value) {
    const uint32_t at = row + ((pixel * bits) >> 3), shift = SampleShift(pixel, bits);
    const uint32_t mask = Shl<uint32_t>(Shl<uint32_t>(1u, bits) - 1, shift);
    Write8(at, static_cast<uint8_t>((Read8(at) & ~mask) | Shl<uint32_t>(value, shift)));
}
bool Packed(uint32_t bits) { return bits == 1 || bits == 2 || bits == 4; }

// Pixels of a pass row: (width + step - 1 - start) / step, unsigned.
uint32_t PassWidth(GuestContext* ctx, uint32_t div_address, uint32_t width, uint32_t pass) {
    const uint32_t start = Read32(kPassStart + 4 * pass), step = Read32(kPassStep + 4 * pass);
    ctx->eax = width + step - 1 - start;
    ctx->edx = 0;
    Div32(ctx, div_address, step);
    return ctx->eax;
}

// Rows of a pass when the client reads the passes itself. Adam7's rows follow the pattern
// of the previous pass's columns (pass 0: its own), so the column tables give them.
uint32_t PassRows(GuestContext* ctx, uint32_t div_address, uint32_t height, uint32_t pass) {
    return PassWidth(ctx, div_address, height, pass == 0 ? 0 : pass - 1);
}

uint32_t RowBytesOf(uint32_t width, uint32_t pixel_bits) { return (width * pixel_bits + 7) >> 3; }

void ZeroPreviousRow(uint32_t record) {
    const uint32_t previous = Read32(record + kPngPreviousRow), n = Read32(record + kPngRowBytes) + 1;
    for (uint32_t i = 0; i < n; ++i) Write8(previous + i, 0);
}

// Bits of the widest pixel that the requested transformations can make of the file's.
uint32_t WidestPixelBits(uint32_t record) {
    const uint32_t transforms = Read32(record + kPngTransforms), color = Read8(record + kPngColorType);
    const bool transparency = Read16(record + kPngTransCount) != 0;
    uint32_t bits = Read8(record + kPngPixelBits);
    if ((transforms & PNG_XFORM_PACK) && Read8(record + kPngBitDepth) < 8) bits = 8;
    if (transforms & PNG_XFORM_EXPAND) {
        if (color == 3) {
            bits = transparency ? 32 : 24;
        } else if (color == 0) {
            if (bits < 8) bits = 8;
            if (transparency) bits *= 2;
        } else if (color == 2 && transparency) {
            bits = bits * 4 / 3;
        }
    }
    if (transforms & PNG_XFORM_FILLER) {
        if (color == 3)
            bits = 32;
        else if (color == 0)
            bits = bits <= 8 ? 16 : 32;
        else if (color == 2)
            bits = bits <= 32 ? 32 : 64;
    }
    return bits;
}

}  // namespace
}  // namespace guest

// cdecl (record, destination, mask): the row buffer's pixels (from +1) into the
// destination; mask 0xFF copies the whole image-width row, another mask only the columns
// whose bit (column modulo 8, bit 7 for column 0) it has.
GUEST_FUNCTION(0x1d0449, png_row_merge) {
    const uint32_t record = Arg(ctx, 0), destination = Arg(ctx, 1), mask = Arg(ctx, 2);
    const uint32_t source = Read32(record + kPngRowBuffer) + 1, width = Read32(record + kPngWidth);
    const uint32_t bits = Read8(record + kPngRowInfo + kRowPixelBits);
    if (mask == 0xFF) {
        const uint32_t n = RowBytesOf(width, bits);
        for (uint32_t i = 0; i < n; ++i) Write8(destination + i, Read8(source + i));
        return Ret(ctx);
    }
    const uint32_t pixel_bytes = bits >> 3;
    for (uint32_t x = 0; x < width; ++x) {
        if (((0x80u >> (x & 7)) & mask) == 0) continue;
        if (Packed(bits)) {
            PutSample(destination, x, bits, SampleAt(source, x, bits));
        } else {
            for (uint32_t i = 0; i < pixel_bytes; ++i)
                Write8(destination + x * pixel_bytes + i, Read8(source + x * pixel_bytes + i));
        }
    }
    return Ret(ctx);
}

// cdecl (row info, row, pass, transformation bits): widens a pass row in place, each pixel
// repeated over the pass's column step, from the last pixel to the first; the row info's
// width becomes width x step (past the image's width when its last step is partial: the
// merge that follows copies only the image's width). Nothing for a row or row info of 0.
GUEST_FUNCTION(0x1d065f, png_row_deinterlace) {
    const uint32_t info = Arg(ctx, 0), row = Arg(ctx, 1), pass = Arg(ctx, 2);
    if (info == 0 || row == 0) return Ret(ctx);
    const uint32_t width = Read32(info + kRowWidth), bits = Read8(info + kRowPixelBits);
    const uint32_t step = Read32(kPassStep + 4 * pass), final_width = width * step;
    const uint32_t pixel_bytes = bits >> 3;
    for (uint32_t x = width; x-- > 0;) {
        if (Packed(bits)) {
            const uint32_t v = SampleAt(row, x, bits);
            for (uint32_t j = step; j-- > 0;) PutSample(row, x * step + j, bits, v);
        } else {
            uint8_t pixel[32];  // at most 255 bits
            for (uint32_t i = 0; i < pixel_bytes; ++i) pixel[i] = Read8(row + x * pixel_bytes + i);
            for (uint32_t j = step; j-- > 0;)
                for (uint32_t i = 0; i < pixel_bytes; ++i) Write8(row + (x * step + j) * pixel_bytes + i, pixel[i]);
        }
    }
    Write32(info + kRowWidth, final_width);
    Write32(info + kRowBytes, RowBytesOf(final_width, bits));
    return Ret(ctx);
}

// cdecl (record, row info, row, previous row, filter type): undoes the row's filter in
// place over the row info's row bytes, modulo 256; the left neighbour is one whole pixel
// (at least one byte) back. Another filter type is warned about and leaves the row.
GUEST_FUNCTION(0x1d0928, png_row_unfilter) {
    const uint32_t record = Arg(ctx, 0), info = Arg(ctx, 1), row = Arg(ctx, 2), previous = Arg(ctx, 3),
                   filter = Arg(ctx, 4);
    const uint32_t n = Read32(info + kRowBytes);
    uint32_t bpp = (Read8(info + kRowPixelBits) + 7u) >> 3;
    if (bpp == 0) bpp = 1;
    // The bytes without a left neighbour; never more than the row has.
    const uint32_t first = bpp < n ? bpp : n;
    auto add = [row](uint32_t i, uint32_t v) { Write8(row + i, static_cast<uint8_t>(Read8(row + i) + v)); };
    switch (filter) {
    case 0:
        break;
    case 1:
        for (uint32_t i = first; i < n; ++i) add(i, Read8(row + i - bpp));
        break;
    case 2:
        for (uint32_t i = 0; i < n; ++i) add(i, Read8(previous + i));
        break;
    case 3:
        for (uint32_t i = 0; i < first; ++i) add(i, Read8(previous + i) >> 1);
        for (uint32_t i = first; i < n; ++i) add(i, (Read8(row + i - bpp) + Read8(previous + i)) >> 1);
        break;
    case 4:
        for (uint32_t i = 0; i < first; ++i) add(i, Read8(previous + i));
        for (uint32_t i = first; i < n; ++i) {
            const int a = Read8(row + i - bpp), b = Read8(previous + i), c = Read8(previous + i - bpp);
            const int pa = b > c ? b - c : c - b, pb = a > c ? a - c : c - a;
            const int pc = a + b - 2 * c < 0 ? 2 * c - a - b : a + b - 2 * c;
            add(i, static_cast<uint32_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
        }
        break;
    default:
        CallCdecl(ctx, 0x1d0a8e, png_warn, record, kBadFilter);
        break;
    }
    return Ret(ctx);
}

// cdecl (record): before the first row. Prepares the transformations, sets the first
// pass's rows, width and row bytes, and allocates the row buffer (room for the widest
// transformed row of the image's width rounded up to 8 pixels, which a widened pass row
// can reach, the filter byte and one pixel more) and the zeroed previous row.
GUEST_FUNCTION(0x1d0aa3, png_rows_start) {
    const uint32_t record = Arg(ctx, 0);
    Write32(record + kPngAvailIn, 0);
    CallCdecl(ctx, 0x1d0ab4, png_transforms_prepare, record);
    const uint32_t width = Read32(record + kPngWidth), height = Read32(record + kPngHeight);
    const uint32_t pixel_bits = Read8(record + kPngPixelBits);
    if (Read8(record + kPngInterlace) != 0) {
        Write32(record + kPngPassRows,
                (Read32(record + kPngTransforms) & PNG_XFORM_INTERLACE) ? height : (height + 7) >> 3);
        const uint32_t pass_width = PassWidth(ctx, 0x1d0b0d, width, Read8(record + kPngPass));
        Write32(record + kPngPassWidth, pass_width);
        Write32(record + kPngPassRowBytes, RowBytesOf(pass_width, pixel_bits) + 1);
    } else {
        Write32(record + kPngPassRows, height);
        Write32(record + kPngPassWidth, width);
        Write32(record + kPngPassRowBytes, Read32(record + kPngRowBytes) + 1);
    }
    // Sized in 64 bits: a size past 4 GB asks for all of it, which the heap refuses.
    const uint64_t widest = WidestPixelBits(record);
    const uint64_t size = (((uint64_t{width} + 7) & ~uint64_t{7}) * widest + 7) / 8 + 1 + (widest + 7) / 8;
    CallCdecl(ctx, 0x1d0bea, png_alloc, record, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    Write32(record + kPngRowBuffer, ctx->eax);
    CallCdecl(ctx, 0x1d0c03, png_alloc, record, Read32(record + kPngRowBytes) + 1);
    Write32(record + kPngPreviousRow, ctx->eax);
    ZeroPreviousRow(record);
    Write32(record + kPngFlags, Read32(record + kPngFlags) | kPngFlagRowsStarted);
    return Ret(ctx);
}

// cdecl (record): one row consumed. At the end of a pass the row number restarts; an
// interlaced image clears the previous row and moves to the next pass (every pass while
// the decoder de-interlaces, as each of its calls counts a row of the whole image;
// otherwise the next with pixels). After the image's last row the compressed stream is
// read to its end through a one-byte output: missing data, an inflate failure and data
// beyond the image are errors.
GUEST_FUNCTION(0x1d1430, png_row_advance) {
    const uint32_t record = Arg(ctx, 0);
    const uint32_t row = Read32(record + kPngRowNumber) + 1;
    Write32(record + kPngRowNumber, row);
    if (row < Read32(record + kPngPassRows)) return Ret(ctx);
    Write32(record + kPngRowNumber, 0);
    if (Read8(record + kPngInterlace) != 0) {
        ZeroPreviousRow(record);
        const bool deinterlacing = (Read32(record + kPngTransforms) & PNG_XFORM_INTERLACE) != 0;
        uint32_t pass = Read8(record + kPngPass);
        for (;;) {
            pass = (pass + 1) & 0xFF;
            Write8(record + kPngPass, static_cast<uint8_t>(pass));
            if (pass >= kPasses) break;
            const uint32_t pass_width = PassWidth(ctx, 0x1d1486, Read32(record + kPngWidth), pass);
            Write32(record + kPngPassWidth, pass_width);
            Write32(record + kPngPassRowBytes, RowBytesOf(pass_width, Read8(record + kPngPixelBits)) + 1);
            if (deinterlacing) break;
            const uint32_t rows = PassRows(ctx, 0x1d14b7, Read32(record + kPngHeight), pass);
            Write32(record + kPngPassRows, rows);
            if (rows != 0 && pass_width != 0) break;
            YieldCheck(ctx);
        }
        if (pass < kPasses) return Ret(ctx);
    }

    if ((Read32(record + kPngFlags) & kPngFlagStreamEnd) == 0) {
        ctx->esp -= 8;  // [esp] the chunk length as read, [esp+4] the byte past the image
        const uint32_t length_buffer = ctx->esp, extra = ctx->esp + 4;
        Write32(record + kPngNextOut, extra);
        Write32(record + kPngAvailOut, 1);
        for (;;) {
            if (Read32(record + kPngAvailIn) == 0)
                PngFetchImageData(ctx, record, length_buffer,
                                  {0x1d14f6, 0x1d1504, 0x1d150d, 0x1d1517, 0x1d1527, 0x1d1579},
                                  [record](GuestContext* c) {
                                      PngReportOwnText(c, 0x1d1545, png_raise_error, record, "Not enough image data");
                                      Unreachable(c, 0x1d1545);
                                  });
            CallCdecl(ctx, 0x1d1595, inflate_run, record + kPngStream, 1);
            const uint32_t r = ctx->eax;
            if (r == 1) {
                if (Read32(record + kPngAvailOut) == 0 || Read32(record + kPngAvailIn) != 0 ||
                    Read32(record + kPngChunkLeft) != 0) {
                    PngReportOwnText(ctx, 0x1d15c0, png_raise_error, record, "Extra compressed data");
                    Unreachable(ctx, 0x1d15c0);
                }
                break;
            }
            if (r != 0) {
                const uint32_t message = Read32(record + kPngStreamMessage);
                if (message != 0) {
                    CallCdecl(ctx, 0x1d15e1, png_raise_error, record, message);
                    Unreachable(ctx, 0x1d15e1);
                }
                PngReportOwnText(ctx, 0x1d15ee, png_raise_error, record, "Decompression error");
                Unreachable(ctx, 0x1d15ee);
            }
            if (Read32(record + kPngAvailOut) == 0) {
                PngReportOwnText(ctx, 0x1d1606, png_raise_error, record, "Extra compressed data");
                Unreachable(ctx, 0x1d1606);
            }
            YieldCheck(ctx);
        }
        Write32(record + kPngAvailOut, 0);
        ctx->esp += 8;
    }
    Write32(record + kPngMode, Read32(record + kPngMode) | kPngModeImageDone);
    Write32(record + kPngFlags, Read32(record + kPngFlags) | kPngFlagStreamEnd);
    return Ret(ctx);
}
