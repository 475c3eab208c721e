// The BMP decoder and the bare device-independent bitmap decoder: 1-, 4- and 8-bit
// colour-mapped rows (expanded to one byte a pixel), 16-, 24- and 32-bit rows, the RLE8
// and RLE4 run-length streams and the bit-field layouts. Rows that need no conversion
// stay in the file; everything else goes into a block of the record's own.
//
// Every read stays inside the data and every write inside the record's blocks: a file
// whose rows, codes or runs would reach past them, or whose colour count would overrun
// the 256-entry palette, is refused with E_FAIL. Run-length blocks are cleared first,
// so pixels that a stream skips are 0.
#include "guest/console/image_decoders/image_record.h"
#include "guest/console/image_decoders/loader_frame.h"

namespace guest {
namespace {

constexpr uint32_t kInfoMin = 40, kInfoWithMasks = 108;
constexpr uint32_t kPlain = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

// The decoder's frame: ebp-based locals that the run-length loop keeps (and that its
// secondary entry finds), with the record in ebx, the write position in edi and the
// source pointer in esi.
constexpr uint32_t kFrameBytes = 0x20;
constexpr uint32_t kLocalPixels = 4;       // [ebp-4] first byte of the block
constexpr uint32_t kLocalPitch = 8;        // [ebp-8]
constexpr uint32_t kLocalRowStart = 0xC;   // [ebp-0xC] start of the current output row
constexpr uint32_t kLocalWrite = 0x10;     // [ebp-0x10] write position, stored each code
constexpr uint32_t kLocalSource = 0x14;    // [ebp-0x14] source pointer, stored each code
constexpr uint32_t kLocalDataEnd = 0x18;   // [ebp-0x18] one past the last data byte
constexpr uint32_t kLocalBlockEnd = 0x1C;  // [ebp-0x1C] one past the block

uint32_t Local(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp - offset); }
void SetLocal(GuestContext* ctx, uint32_t offset, uint32_t value) { Write32(ctx->ebp - offset, value); }

struct FieldFormat {
    uint32_t bits, blue, green, red, alpha, format;
};
constexpr FieldFormat kFieldFormats[] = {
    {16, 0x1F, 0x3E0, 0x7C00, 0, 3},    {16, 0x1F, 0x3E0, 0x7C00, 0x8000, 2},        {16, 0x1F, 0x7E0, 0xF800, 0, 5},
    {16, 0xFF, 0xFF, 0xFF, 0xFF00, 26}, {16, 0x0F, 0xF0, 0xF00, 0xF000, 4},          {24, 0xFF, 0xFF00, 0xFF0000, 0, 7},
    {32, 0xFF, 0xFF00, 0xFF0000, 0, 7}, {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 6},
};

// One pixel of a run: inside the block, or the run is refused.
bool PutPixel(GuestContext* ctx, uint32_t value) {
    if (ctx->edi < Local(ctx, kLocalPixels) || ctx->edi >= Local(ctx, kLocalBlockEnd)) return false;
    Write8(ctx->edi, static_cast<uint8_t>(value));
    ctx->edi += 1;
    return true;
}
bool HasData(GuestContext* ctx, uint32_t bytes) {
    return static_cast<uint64_t>(ctx->esi) + bytes <= Local(ctx, kLocalDataEnd);
}

// The run-length loop (RLE4 when `four`) over the codes at esi, writing from edi;
// from_bottom enters it at its bottom (store, end test, next code). eax = 0 or E_FAIL.
void RunLengthLoop(GuestContext* ctx, bool from_bottom, bool four) {
    if (!from_bottom) {
        SetLocal(ctx, kLocalRowStart, ctx->edi);
    }
    for (;;) {
        SetLocal(ctx, kLocalWrite, ctx->edi);
        SetLocal(ctx, kLocalSource, ctx->esi);
        if (ctx->edi < Local(ctx, kLocalPixels)) break;
        if (!HasData(ctx, 2)) {
            ctx->eax = kImageFail;
            return;
        }
        const uint32_t n = Read8(ctx->esi), v = Read8(ctx->esi + 1);
        const uint32_t pitch = Local(ctx, kLocalPitch);
        if (n != 0) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t pixel = !four ? v : (i & 1) == 0 ? v >> 4 : v & 0xF;
                if (!PutPixel(ctx, pixel)) {
                    ctx->eax = kImageFail;
                    return;
                }
            }
            ctx->esi += 2;
        } else if (v == 0) {
            SetLocal(ctx, kLocalRowStart, Local(ctx, kLocalRowStart) - pitch);
            ctx->edi = Local(ctx, kLocalRowStart);
            ctx->esi += 2;
        } else if (v == 1) {
            ctx->edi = Local(ctx, kLocalPixels) - pitch;
            ctx->esi += 2;
        } else if (v == 2) {
            if (!HasData(ctx, 4)) {
                ctx->eax = kImageFail;
                return;
            }
            ctx->edi += Read8(ctx->esi + 2) - Read8(ctx->esi + 3) * pitch;
            ctx->esi += 4;
        } else {
            const uint32_t stored = four ? (v + 1) / 2 : v, skipped = (stored + 1) & ~1u;
            if (!HasData(ctx, 2 + skipped)) {
                ctx->eax = kImageFail;
                return;
            }
            for (uint32_t i = 0; i < v; ++i) {
                const uint32_t byte = Read8(ctx->esi + 2 + (four ? i >> 1 : i));
                const uint32_t pixel = !four ? byte : (i & 1) == 0 ? byte >> 4 : byte & 0xF;
                if (!PutPixel(ctx, pixel)) {
                    ctx->eax = kImageFail;
                    return;
                }
            }
            ctx->esi += 2 + skipped;
        }
        YieldCheck(ctx);
    }
    ctx->eax = kImageOk;
}

void Leave(GuestContext* ctx) { return LeaveLoaderFrame(ctx, ctx->eax, 8); }

// New block of `bytes` for the record's pixels (owned set first); false when none.
bool NewPixels(GuestContext* ctx, uint32_t record, uint32_t bytes, uint32_t ret) {
    CallCdecl(ctx, ret, mem_operator_new, bytes);
    Write32(record + kImagePixelsOwned, 1);
    Write32(record + kImagePixels, ctx->eax);
    return ctx->eax != 0;
}

uint32_t Decode(GuestContext* ctx, uint32_t record, uint32_t data, uint32_t size) {
    if (size < kInfoMin) return kImageFail;
    const uint32_t header = Read32(data + 0);
    if (header < kInfoMin) return kImageFail;
    const uint32_t width = Read32(data + 4), height_word = Read32(data + 8);
    const uint32_t planes = Read16(data + 12), bits = Read16(data + 14), compression = Read32(data + 16);
    const uint32_t used = Read32(data + 32);
    const uint32_t colours = bits < 9 && used == 0 ? Shl<uint32_t>(1, bits) : used;
    const uint64_t pixel_offset = header + 4ull * colours;
    if (pixel_offset > size) return kImageFail;
    if (planes != 1) return kImageFail;
    const bool top_down = S32(height_word) < 0;
    if (top_down && compression != kPlain && compression != kBitFields) return kImageFail;
    if (compression > kBitFields) return kImageNotImplemented;
    // Sizes whose byte counts leave 32 bits are refused rather than wrapped.
    if (S32(width) < 0 || height_word == 0x80000000) return kImageFail;
    const uint32_t height = top_down ? 0 - height_word : height_word;

    uint32_t format;
    if (compression == kBitFields) {
        if (header < kInfoWithMasks) return kImageFail;
        const uint32_t red = Read32(data + 40), green = Read32(data + 44), blue = Read32(data + 48),
                       alpha = Read32(data + 52);
        format = 0xFFFFFFFF;
        for (const FieldFormat& f : kFieldFormats)
            if (f.bits == bits && f.blue == blue && f.green == green && f.red == red && f.alpha == alpha) {
                format = f.format;
                break;
            }
        if (format == 0xFFFFFFFF) return kImageFail;
    } else if (bits == 1 || bits == 4 || bits == 8) {
        format = 0x0B;
    } else if (bits == 16) {
        format = 3;
    } else if (bits == 24 || bits == 32) {
        format = 7;
    } else {
        return kImageFail;
    }

    if (format == 0x0B) {
        const uint32_t entries = used != 0 ? used : Shl<uint32_t>(1, bits);
        if (entries > kPaletteEntries) return kImageFail;
        CallCdecl(ctx, 0x1c5127, mem_operator_new, kPaletteBytes);
        Write32(record + kImagePalette, ctx->eax);
        Write32(record + kImagePaletteOwned, 1);
        const uint32_t palette = ctx->eax;
        if (palette == 0) return kImageOutOfMemory;
        for (uint32_t i = 0; i < kPaletteEntries; ++i) {
            const uint32_t entry = data + header + 4 * i;
            Write32(palette + 4 * i, i < entries
                                         ? Read8(entry + 2) | Read8(entry + 1) << 8 | Read8(entry) << 16 | 0xFF000000u
                                         : 0xFFFFFFFF);
        }
    }

    const uint64_t stored64 = bits == 1   ? (static_cast<uint64_t>(width) + 7) >> 3
                              : bits == 4 ? (static_cast<uint64_t>(width) + 1) >> 1
                                          : static_cast<uint64_t>(bits / 8) * width;
    if (stored64 > 0x7FFFFFFF) return kImageFail;
    const uint32_t stored = static_cast<uint32_t>(stored64), stride = (stored + 3) & ~3u;
    const uint32_t out_row = bits == 1 || bits == 4 ? width : stored;
    uint32_t pitch = (out_row + 3) & ~3u;
    Write32(record + kImageFormat, format);
    Write32(record + kImageLeft, 0);
    Write32(record + kImageTop, 0);
    Write32(record + kImageRight, width);
    Write32(record + kImageBottom, height);
    Write32(record + kImagePitch, pitch);

    const uint32_t pixels_in = data + static_cast<uint32_t>(pixel_offset);
    const bool run_length = compression == kRle8 || compression == kRle4;
    // The stored rows must lie inside the data (run-length streams are checked code by code).
    const uint64_t rows_bytes = height == 0 ? 0 : static_cast<uint64_t>(stride) * (height - 1) + stored;
    const bool expand24 = bits == 24 && format == 7;
    if ((!run_length || expand24) && pixel_offset + rows_bytes > size) return kImageFail;

    if (expand24) {
        pitch = width * 4;
        Write32(record + kImagePitch, pitch);
        if (static_cast<uint64_t>(pitch) * height > 0xFFFFFFFF) return kImageFail;
        if (!NewPixels(ctx, record, pitch * height, 0x1c5243)) return kImageOutOfMemory;
        const uint32_t pixels = ctx->eax;
        uint32_t out = top_down ? pixels : pixels + (height - 1) * pitch, source = pixels_in;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x, source += 3)
                Write32(out + 4 * x, Read8(source) | Read8(source + 1) << 8 | Read8(source + 2) << 16);
            source += stride - 3 * width;
            out = top_down ? out + pitch : out - pitch;
            YieldCheck(ctx);
        }
        return kImageOk;
    }
    if (top_down && bits >= 8) {
        Write32(record + kImagePixels, pixels_in);
        Write32(record + kImagePixelsOwned, 0);
        return kImageOk;
    }
    if (static_cast<uint64_t>(pitch) * height > 0xFFFFFFFF) return kImageFail;
    const uint32_t block_bytes = pitch * height;
    if (!NewPixels(ctx, record, block_bytes, 0x1c52f6)) return kImageOutOfMemory;
    const uint32_t pixels = ctx->eax, end = pixels + block_bytes;
    const uint32_t first = top_down ? pixels : pixels + (height - 1) * pitch;

    if (run_length) {
        // Cleared first: skipped pixels read as 0.
        // tree-check allocation-unchecked: NewPixels tests the block, and a block of 0 has returned E_OUTOFMEMORY above
        for (uint32_t i = 0; i < block_bytes; i += 4) Write32(pixels + i, 0);
        SetLocal(ctx, kLocalPixels, pixels);
        SetLocal(ctx, kLocalPitch, pitch);
        SetLocal(ctx, kLocalDataEnd, data + size);
        SetLocal(ctx, kLocalBlockEnd, end);
        ctx->esi = pixels_in;
        ctx->edi = first;
        RunLengthLoop(ctx, false, compression == kRle4);
        return ctx->eax;
    }
    uint32_t source = pixels_in;
    for (uint32_t out = first; out >= pixels && out < end; out = top_down ? out + pitch : out - pitch) {
        if (bits == 4) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t byte = Read8(source + (x >> 1));
                Write8(out + x, static_cast<uint8_t>((x & 1) == 0 ? byte >> 4 : byte & 0xF));
            }
        } else if (bits == 1) {
            for (uint32_t x = 0; x < width; ++x)
                Write8(out + x, static_cast<uint8_t>(Read8(source + (x >> 3)) >> (7 - (x & 7)) & 1));
        } else {
            for (uint32_t i = 0; i < out_row; ++i) Write8(out + i, Read8(source + i));
        }
        source += stride;
        YieldCheck(ctx);
    }
    return kImageOk;
}

void DibBody(GuestContext* ctx, int entry) {
    if (entry == 1) {  // the bottom of the RLE8 loop: runs on as RLE8
        RunLengthLoop(ctx, true, false);
        return Leave(ctx);
    }
    EnterLoaderFrame(ctx, kFrameBytes);
    ctx->ebx = ctx->ecx;
    ctx->eax = Decode(ctx, ctx->ebx, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    return Leave(ctx);
}

}  // namespace
}  // namespace guest

// this-call (data, size), ret 8: a device-independent bitmap from its info header on.
GUEST_FUNCTION(0x1c4f7e, gfx_decode_dib) { DibBody(ctx, 0); }
// The bottom of the run-length loop: ebp frame, ebx record, edi write position, esi the
// next code; stores both, ends when edi is below the block, else reads the next code.
GUEST_ENTRY(0x1c5528, gfx_decode_dib_1c5528) { DibBody(ctx, 1); }

// this-call (data, size), ret 8: a BMP file; its 14-byte file header, then the bitmap.
GUEST_FUNCTION(0x1c6855, gfx_decode_bmp) {
    const uint32_t data = Arg(ctx, 0), size = Arg(ctx, 1);
    if (size < 14 || Read16(data) != 0x4D42 || Read32(data + 2) > size) return DecoderResult(ctx, kImageFail);
    CallThiscall(ctx, 0x1c687f, gfx_decode_dib, ctx->ecx, data + 14, size - 14);
    return Ret(ctx, 8);
}
