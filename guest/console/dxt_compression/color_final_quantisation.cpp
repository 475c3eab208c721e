// Texture compressor colour fit: the final quantisation of the fitted pair (the pair itself
// and table-driven alternatives, the least error winning) and the fit of a one-colour
// block from a table of the level pairs that give every 8-bit value exactly.
#include "guest/console/dxt_compression/dxt_texture.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x184dcf, dxt_quantize_color_endpoints);

namespace guest {
namespace {
constexpr uint32_t kAlternativePair = 0x480800;
constexpr uint32_t kTrialErrors = 0x480830;   // one double per result buffer
constexpr uint32_t kUpwardError = 0x47ECD0, kDownwardError = 0x47ECD8;
constexpr uint32_t kRowErrors = 0x47ECE0;
constexpr uint32_t kSingleColorTable = 0x47ECF8;  // 256 values x 3 channels x 3 rows of {valid, level 0, level 1}
constexpr uint32_t kTableBuilt = 0x4807F8;
constexpr uint32_t kBits = 0x2C1978;
constexpr uint32_t kRowFormulas = 0x2C1948;   // {a, b, k, d} per row
constexpr uint32_t kCoefficients = 0x2C1988;  // {p, q} per alternative endpoint
constexpr uint32_t kAlternativeCounts = 0x2C1C88;
constexpr uint32_t kToByte = 0x24CFE0, kRoundingOffset = 0x2311C8, kCandidateThreshold = 0x2311D0;

// A result buffer in the frame: six levels, then 16 indices.
constexpr uint32_t kBufferBytes = 24 + 64;

uint32_t TableEntry(uint32_t value, uint32_t channel, uint32_t row) {
    return kSingleColorTable + 3 * (9 * value + 3 * channel + row);
}
uint32_t Expanded(int32_t level, uint32_t bits) {
    return Shl<uint32_t>(static_cast<uint32_t>(level), 8 - bits) | Shr<uint32_t>(static_cast<uint32_t>(level), 2 * bits - 8);
}
// The guest's absolute value of a word: the most negative one stays as it is.
int32_t WrappingAbs(int32_t v) { return S32(v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v)); }

// Every value each row's formula makes from a pair of levels, with the narrowest pair.
void BuildSingleColorTable(GuestContext* ctx) {
    Write32(kTableBuilt, 1);
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t bits = Read32(kBits + 4 * c);
        const int32_t top = S32(Shl<uint32_t>(1, bits) - 1);
        for (int32_t a = top; a >= 0; --a) {
            for (int32_t b = top; b >= 0; --b)
                for (uint32_t r = 0; r < 3; ++r) {
                    const uint32_t f = kRowFormulas + 16 * r;
                    const uint32_t numerator = Read32(f) * Expanded(a, bits) + Read32(f + 4) * Expanded(b, bits) + Read32(f + 8);
                    ctx->eax = numerator;
                    ctx->edx = S32(numerator) < 0 ? 0xFFFFFFFF : 0;
                    Idiv32(ctx, 0x1860F6, Read32(f + 12));
                    const int32_t value = S32(ctx->eax);
                    // The image's formulas make only 8-bit values; another value would have
                    // no entry in the table, and is not kept.
                    if (value < 0 || value > 255) continue;
                    const uint32_t entry = TableEntry(static_cast<uint32_t>(value), c, r);
                    const int32_t stored_width = Read8(entry + 2) - Read8(entry + 1);
                    // Levels of more than 8 bits (not the image's packing) expand past a byte; the
                    // difference then wraps as the guest's does.
                    const int32_t width = S32(Expanded(b, bits) - Expanded(a, bits));
                    if (Read8(entry) == 0 || WrappingAbs(width) < __builtin_abs(stored_width)) {
                        Write8(entry, 1);
                        Write8(entry + 1, static_cast<uint8_t>(Shl<uint32_t>(static_cast<uint32_t>(a), 8 - bits)));
                        Write8(entry + 2, static_cast<uint8_t>(Shl<uint32_t>(static_cast<uint32_t>(b), 8 - bits)));
                    }
                }
            YieldCheck(ctx);
        }
    }
}
}  // namespace
}  // namespace guest

// stdcall (flag, size asked, m, colours, colour weights, channel weights, starting pair,
// OUT levels, OUT indices), ebx = the in/out palette value, ret 36: st0 = the error kept.
GUEST_FUNCTION(0x186483, dxt_finish_color_endpoints) {
    const bool flag = Lo8(Arg(ctx, 0)) != 0;
    const uint32_t asked = Arg(ctx, 1);
    const uint32_t m = Arg(ctx, 2), colours = Arg(ctx, 3), colour_weights = Arg(ctx, 4), weights = Arg(ctx, 5);
    const uint32_t start = Arg(ctx, 6), out_levels = Arg(ctx, 7), out_indices = Arg(ctx, 8);
    const uint32_t palette = ctx->ebx;
    const uint32_t saved_eax = ctx->eax;
    ctx->esp -= 2 * kBufferBytes;
    const uint32_t buffers = ctx->esp;
    auto quantize = [&](uint32_t ret, uint32_t pair, uint32_t size, uint32_t buffer) {
        ctx->eax = pair;
        const uint32_t at = buffers + kBufferBytes * buffer;
        CallStdcall(ctx, ret, dxt_quantize_color_endpoints, size, m, colours, colour_weights, weights, at, at + 24);
        WriteF64(kTrialErrors + 8 * buffer, FpuPop(ctx));
    };
    uint32_t size_of[2];  // the palette size of each buffer's trial: variant + 3
    size_of[0] = 3 + ((Read32(palette) == 4 || flag) ? 1 : 0);
    quantize(0x1864E3, start, size_of[0], 0);
    const uint32_t interval_case = Read32(palette) - 2;
    uint32_t cur = 1;
    for (int32_t v = flag ? 1 : 0; v < S32(asked - 2); ++v) {
        const uint32_t pass = static_cast<uint32_t>(v);
        const int32_t count = S32(Read32(kAlternativeCounts + 4 * (interval_case + 3 * pass)));
        for (int32_t j = 0; j < count; ++j) {
            for (uint32_t e = 0; e < 2; ++e) {
                const uint32_t k = kCoefficients + 16 * (2 * (static_cast<uint32_t>(j) + 6 * interval_case + 12 * pass) + e);
                const double p = ReadF64(k), q = ReadF64(k + 8);
                for (uint32_t c = 0; c < 3; ++c)
                    WriteF64(kAlternativePair + 24 * e + 8 * c, p * ReadF64(start + 8 * c) + q * ReadF64(start + 24 + 8 * c));
            }
            quantize(0x1865A8, kAlternativePair, pass + 3, cur);
            size_of[cur] = pass + 3;
            if (ReadF64(kTrialErrors + 8 * cur) < ReadF64(kTrialErrors + 8 * (1 - cur))) cur = 1 - cur;
            YieldCheck(ctx);
        }
    }
    const uint32_t best = 1 - cur;
    const uint32_t chosen = buffers + kBufferBytes * best;
    // A buffer holds 16 indices, as many colours as a block has: no more are copied.
    for (uint32_t i = 0; S32(i) < S32(m) && i < 16; ++i) Write32(out_indices + 4 * i, Read32(chosen + 24 + 4 * i));
    for (uint32_t i = 0; i < 6; ++i) Write32(out_levels + 4 * i, Read32(chosen + 4 * i));
    Write32(palette, size_of[best]);
    FpuPush(ctx, ReadF64(kTrialErrors + 8 * best));
    ctx->esp += 2 * kBufferBytes;
    ctx->eax = saved_eax;
    return Ret(ctx, 36);
}

// stdcall (&palette size, n, weighted colours, channel weights, OUT levels, OUT indices),
// ret 24: st0 = the error of the palette position chosen.
GUEST_FUNCTION(0x186059, dxt_fit_single_color) {
    const uint32_t size = Arg(ctx, 0), n = Arg(ctx, 1), colours = Arg(ctx, 2), weights = Arg(ctx, 3);
    const uint32_t out_levels = Arg(ctx, 4), out_indices = Arg(ctx, 5);
    if (Read32(kTableBuilt) == 0) BuildSingleColorTable(ctx);
    // Only 3 or 4 entries are ever asked; any other size is fitted as 3.
    const uint32_t rows = S32(Read32(size)) == 4 ? 3 : 2;
    // The caller's texel list holds 16 colours: no more are summed or given an index.
    const uint32_t texels = n < 16 ? n : 16;
    const double scale = ReadF64(kToByte);
    uint32_t chosen[3][3] = {};
    for (uint32_t r = 0; r < rows; ++r) {
        WriteF64(kRowErrors + 8 * r, 0.0);
        for (uint32_t c = 0; c < 3; ++c) {
            const double w = ReadF64(weights + 8 * c);
            const double x = ReadF64(colours + 8 * c) / w;
            int32_t t = dxt_texture::FloorToLevel(ctx, x * scale + ReadF64(kRoundingOffset), 0x1861B1, 0x1861B6);
            t = t < 0 ? 0 : (t > 255 ? 255 : t);
            int32_t candidate[2];
            for (int32_t dir = 0; dir < 2; ++dir) {
                const int32_t d = dir == 0 ? 1 : -1;
                int32_t v = t;
                if (!(Read8(TableEntry(v, c, r)) != 0 && !((x * scale - v) * d > ReadF64(kCandidateThreshold)))) {
                    v = t + d;
                    v = v < 0 ? 0 : (v > 255 ? 255 : v);
                    // Stops at the table's end: every formula makes 0 and 255 from equal levels.
                    while (Read8(TableEntry(v, c, r)) == 0 && v + d >= 0 && v + d <= 255) v += d;
                }
                double error = 0.0;
                for (uint32_t i = 0; i < texels; ++i) {
                    const double e = v * w - scale * ReadF64(colours + 24 * i + 8 * c);
                    error = error + e * e;
                }
                WriteF64(dir == 0 ? kUpwardError : kDownwardError, error);
                candidate[dir] = v;
            }
            const double up = ReadF64(kUpwardError), down = ReadF64(kDownwardError);
            const bool upward = up < down || (!(down < up) && (t & 1) != 0);
            chosen[c][r] = static_cast<uint32_t>(candidate[upward ? 0 : 1]);
            WriteF64(kRowErrors + 8 * r, ReadF64(kRowErrors + 8 * r) + (upward ? up : down));
        }
    }
    const double e0 = ReadF64(kRowErrors), e1 = ReadF64(kRowErrors + 8), e2 = ReadF64(kRowErrors + 16);
    uint32_t best;
    if (rows == 3)
        best = (e0 <= e1 && e0 <= e2) ? 0 : (e1 <= e2 ? 1 : 2);
    else
        best = e0 <= e1 ? 0 : 1;
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t e = 0; e < 2; ++e)
            Write32(out_levels + 12 * e + 4 * c,
                    Shr<uint32_t>(Read8(TableEntry(chosen[c][best], c, best) + 1 + e), 8 - Read32(kBits + 4 * c)));
    for (uint32_t i = 0; i < texels; ++i) Write32(out_indices + 4 * i, best + 1);
    if (best != 0) Write32(size, best + 2);
    FpuPush(ctx, ReadF64(kRowErrors + 8 * best));
    return Ret(ctx, 24);
}
