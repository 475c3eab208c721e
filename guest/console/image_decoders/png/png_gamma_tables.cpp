// Before the first row: the gamma tables, the palette corrected in place, and the info
// record rewritten to describe the transformed rows.
#include "guest/console/image_decoders/png/png_record.h"

GUEST_EXTERN(0x1d02a9, png_alloc);
GUEST_EXTERN(0x18e5b0, crt_pow);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {

constexpr uint32_t kNoGamma = 0x2311d0;         // a file gamma equal to it builds nothing
constexpr uint32_t kScreenThreshold = 0x238460;
constexpr uint32_t kExponentDividend = 0x22f438;
constexpr uint32_t kScale8In = 0x25c0f0, kScale8Out = 0x24cfe0;
constexpr uint32_t kHalf = 0x2311c8;            // the addend before truncation
constexpr uint32_t kScale16Strip = 0x25c570, kScale16In = 0x263840, kScale16Out = 0x263838;
constexpr uint32_t kSubTableSteps = 0x2bf888;   // 32-bit multipliers by gamma shift

double C(uint32_t address) { return ReadF64(address); }

// pow(base, exponent) through the runtime's routine, base in st(1).
double Power(GuestContext* ctx, uint32_t return_address, double base, double exponent) {
    FpuPush(ctx, base);
    FpuPush(ctx, exponent);
    Call(ctx, return_address, crt_pow);
    return FpuPop(ctx);
}
uint32_t Alloc(GuestContext* ctx, uint32_t return_address, uint32_t record, uint32_t size) {
    CallCdecl(ctx, return_address, png_alloc, record, size);
    return ctx->eax;
}

}  // namespace
}  // namespace guest

// cdecl (record): the 8-bit table, or the 16-bit sub-tables, from the file and screen gamma.
GUEST_FUNCTION(0x1cd145, png_gamma_tables_build) {
    Push(ctx, ctx->esi);
    const uint32_t record = Stack(ctx, 8);
    ctx->esi = record;
    const double file = ReadF32(record + kPngFileGamma), screen = ReadF32(record + kPngScreenGamma);
    if (file == C(kNoGamma)) {
        ctx->esi = Pop(ctx);
        return Ret(ctx);
    }
    const double g = screen > C(kScreenThreshold) ? C(kExponentDividend) / (file * screen) : 1.0;
    if (Read8(record + kPngBitDepth) <= 8) {
        const uint32_t table = Alloc(ctx, 0x1cd1b2, record, 256);
        Write32(record + kPngGammaTable, table);
        for (uint32_t i = 0; i < 256; ++i) {
            const double p = Power(ctx, 0x1cd1e0, static_cast<double>(i) * C(kScale8In), g);
            Write8(table + i, CallFtol(ctx, 0x1cd1f4, crt_ftol, p * C(kScale8Out) + C(kHalf)));
        }
        ctx->esi = Pop(ctx);
        return Ret(ctx);
    }

    const uint32_t color = Read8(record + kPngColorType), transforms = Read32(record + kPngTransforms);
    uint32_t sig = Read8(record + kPngSignificantBits + 3);
    if (color & 2) {
        sig = Read8(record + kPngSignificantBits);
        for (uint32_t k = 1; k < 3; ++k)
            if (Read8(record + kPngSignificantBits + k) > sig) sig = Read8(record + kPngSignificantBits + k);
    }
    int32_t shift = sig != 0 ? 16 - static_cast<int32_t>(sig) : 0;
    if ((transforms & PNG_XFORM_STRIP_16) && shift < 5) shift = 5;
    if (shift > 8) shift = 8;
    if (shift < 0) shift = 0;
    Write32(record + kPngGammaShift, static_cast<uint32_t>(shift));
    const uint32_t n = Shl<uint32_t>(1u, 8 - shift);
    const uint32_t tables = Alloc(ctx, 0x1cd290, record, n * 4);
    Write32(record + kPngGamma16Tables, tables);
    for (uint32_t i = 0; i < n; ++i) Write32(tables + 4 * i, 0);

    // `total` (at most 65536) and each sub-table's v are converted as unsigned numbers
    // directly. The guest converts them as signed and adds the double at 0x22fdb8 when
    // bit 31 is set, which neither reaches: v is the 32-bit product shifted right by 4
    // (below 2^28) plus j << 8, whatever the multiplier at 0x2bf888.
    if (transforms & (PNG_XFORM_STRIP_16 | 0x80)) {
        for (uint32_t i = 0; i < n; ++i) Write32(tables + 4 * i, Alloc(ctx, 0x1cd2d4, record, 512));
        const double inverse = 1.0 / g;
        const uint32_t total = n << 8;
        uint32_t last = 0;
        const auto entry = [&](uint32_t at) {
            return Read32(tables + 4 * (at & Shr<uint32_t>(0xFFu, shift))) + 2 * Shr<uint32_t>(at, 8 - shift);
        };
        for (uint32_t i = 0; i < 256; ++i) {
            const double x = (static_cast<double>(i) + C(kHalf)) * C(kScale16Strip);
            const uint32_t max = CallFtol(ctx, 0x1cd33c, crt_ftol, Power(ctx, 0x1cd322, x, inverse) * static_cast<double>(total));
            // Never past the last entry: the sub-tables hold `total` of them. The guest's loop
            // has no such bound, and an exponent that carries max beyond `total` (a negative
            // gamma) would write past the sub-tables' blocks; here the fill stops at their end.
            for (; last <= max && last < total; ++last) Write16(entry(last), i * 0x101);
        }
        for (; last < total; ++last) Write16(entry(last), 0xFFFF);
    } else {
        const uint32_t step = Read32(kSubTableSteps + 4 * static_cast<uint32_t>(shift));
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t sub = Alloc(ctx, 0x1cd3b0, record, 512);
            Write32(tables + 4 * i, sub);
            const uint32_t ig = (i * step) >> 4;
            for (uint32_t j = 0; j < 256; ++j) {
                const double v = static_cast<double>(ig + (j << 8));
                const double p = Power(ctx, 0x1cd40a, v * C(kScale16In), g);
                Write16(sub + 2 * j, CallFtol(ctx, 0x1cd41e, crt_ftol, p * C(kScale16Out) + C(kHalf)));
            }
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (record): the tables, with a palette corrected in place for gamma and for
// significant-bit shifts.
GUEST_FUNCTION(0x1cd44e, png_transforms_prepare) {
    Push(ctx, ctx->esi);
    const uint32_t record = Stack(ctx, 8);
    ctx->esi = record;
    const bool palette_file = Read8(record + kPngColorType) == 3;
    const uint32_t palette = Read32(record + kPngPalette), count = Read16(record + kPngPaletteCount);
    if (Read32(record + kPngTransforms) & (PNG_XFORM_GAMMA | PNG_XFORM_TO_GRAY)) {
        CallCdecl(ctx, 0x1cd46f, png_gamma_tables_build, record);
        const uint32_t table = Read32(record + kPngGammaTable);
        if (palette_file && table != 0)
            for (uint32_t i = 0; i < 3 * count; ++i) Write8(palette + i, Read8(table + Read8(palette + i)));
    }
    if ((Read32(record + kPngTransforms) & PNG_XFORM_SHIFT) && palette_file) {
        uint32_t shifts[3];
        for (uint32_t k = 0; k < 3; ++k) {
            const int32_t s = 8 - static_cast<int32_t>(Read8(record + kPngSignificantBits + k));
            shifts[k] = s < 0 || s > 8 ? 0 : static_cast<uint32_t>(s);
        }
        for (uint32_t i = 0; i < 3 * count; ++i) Write8(palette + i, Shr<uint32_t>(Read8(palette + i), shifts[i % 3]));
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (record, info): the info record's layout after the requested transformations.
GUEST_FUNCTION(0x1cc1a1, png_info_apply_transforms) {
    const uint32_t record = Arg(ctx, 0), info = Arg(ctx, 1), transforms = Read32(record + kPngTransforms);
    uint32_t color = Read8(info + kInfoColorType), depth = Read8(info + kInfoBitDepth);
    const bool transparency = Read16(record + kPngTransCount) != 0;
    if (transforms & PNG_XFORM_EXPAND) {
        if (color == 3) {
            color = transparency ? 6 : 2;
            depth = 8;
        } else {
            if (transparency) color |= 4;
            if (depth < 8) depth = 8;
        }
        Write16(info + kInfoTransCount, 0);
    }
    if (transforms & PNG_XFORM_GAMMA) WriteF32(info + kInfoGamma, ReadF32(record + kPngFileGamma));
    if ((transforms & PNG_XFORM_STRIP_16) && depth == 16) depth = 8;
    if ((transforms & PNG_XFORM_REDUCE) && (color == 2 || color == 6) && Read32(record + kPngReduceLookup) != 0 &&
        depth == 8)
        color = 3;
    if ((transforms & PNG_XFORM_PACK) && depth < 8) depth = 8;
    uint32_t channels = PngChannelsOf(color);
    if ((transforms & PNG_XFORM_FILLER) && (color == 2 || color == 0)) ++channels;
    const uint32_t pixel_bits = (channels * depth) & 0xFF;
    Write8(info + kInfoColorType, color);
    Write8(info + kInfoBitDepth, depth);
    Write8(info + kInfoChannels, channels);
    Write8(info + kInfoPixelBits, pixel_bits);
    Write32(info + kInfoRowBytes, (Read32(info + kInfoWidth) * pixel_bits + 7) >> 3);
    return Ret(ctx);
}
