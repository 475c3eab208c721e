// Texture compressor: colour endpoint quantisation. The continuous endpoint pair becomes
// b-bit levels: every channel tries the four ways of rounding its two endpoints, the
// combination of the three channels with the least block error wins, and every colour
// takes its nearest palette entry.
#include "guest/console/dxt_compression/dxt_texture.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1900a1, crt_x87_math_entry);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace dxt_texture {
int32_t FloorToLevel(GuestContext* ctx, double x, uint32_t floor_return, uint32_t ftol_return) {
    uint64_t bits;
    __builtin_memcpy(&bits, &x, 8);
    CallCdecl(ctx, floor_return, crt_x87_math_entry, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    Call(ctx, ftol_return, crt_ftol);
    return S32(ctx->eax);
}
}  // namespace dxt_texture

namespace {
constexpr uint32_t kBits = 0x2638B8;         // 3 x u32: bits kept per channel
constexpr uint32_t kZeroWeight = 0x2311D0;   // a channel weight equal to it quantises from 0
constexpr uint32_t kToByte = 0x24CFE0;       // 0..1 -> 8-bit range
constexpr uint32_t kFromByte = 0x25C0F0;     // 8-bit range -> 0..1
constexpr uint32_t kThresholdFactor = 0x2638A8;
constexpr uint32_t kThirdFactor = 0x2638B0;  // third entry of the 3-entry search, per-texel threshold
constexpr uint32_t kBestCost = 0x47D340;
constexpr uint32_t kErrors = 0x47D348;       // D[c][r][i][k]
constexpr uint32_t kPalettes = 0x47EB48;     // P[c][r][k]
constexpr uint32_t kScratch = 0x47ECC8;
constexpr uint32_t kJumpTable3 = 0x185FD9, kJumpTable4 = 0x186019;
// The code of texel j of each summing chain, j = 0..15 (the tables' targets).
constexpr uint32_t kChain3[16] = {0x185DE9, 0x185DAA, 0x185D6B, 0x185D2C, 0x185CED, 0x185C9C, 0x185C42, 0x185BE8,
                                  0x185B8E, 0x185B34, 0x185ADA, 0x185A80, 0x185A26, 0x1859CC, 0x185972, 0x185918};
constexpr uint32_t kChain4[16] = {0x18589C, 0x185846, 0x1857F0, 0x18579A, 0x185720, 0x1856A6, 0x18562C, 0x1855B2,
                                  0x185538, 0x1854BE, 0x185444, 0x1853CA, 0x185350, 0x1852D6, 0x18525C, 0x1851E2};

double TwiceSmaller(double a, double b) { return (a + b) - __builtin_fabs(a - b); }
}  // namespace
}  // namespace guest

// stdcall (steps, n, colours, colour weights, channel weights, OUT levels, OUT indices),
// eax = the continuous pair, ret 28: st0 = the block's weighted squared error.
GUEST_FUNCTION(0x184dcf, dxt_quantize_color_endpoints) {
    const uint32_t pair = ctx->eax;
    const int32_t steps = S32(Arg(ctx, 0));
    const uint32_t n = Arg(ctx, 1);
    const uint32_t colours = Arg(ctx, 2), texel_weights = Arg(ctx, 3), weights = Arg(ctx, 4);
    const uint32_t out_levels = Arg(ctx, 5), out_indices = Arg(ctx, 6);
    int32_t level[3][4][4] = {};  // L[c][r][k]
    double w[3];
    for (int c = 0; c < 3; ++c) w[c] = ReadF64(weights + 8 * c);

    // Both ways of rounding each endpoint of each channel. The bits come from the image:
    // the level sums wrap as the guest's do (a count past 8 makes the step the top bit),
    // and only the compares are signed.
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t b = Read32(kBits + 4 * c);
        const uint32_t step = Shl<uint32_t>(1, 8 - b);
        const uint32_t mask = 256 - step;
        for (uint32_t e = 0; e < 2; ++e) {
            double x = 0.0;
            if (!(w[c] == ReadF64(kZeroWeight))) x = (ReadF64(pair + 24 * e + 8 * c) / w[c]) * ReadF64(kToByte);
            WriteF64(kScratch, x);
            const int32_t whole = dxt_texture::FloorToLevel(ctx, x, 0x184E2A, 0x184E2F);
            uint32_t v = whole < 0 ? 0 : (whole > 255 ? mask : static_cast<uint32_t>(whole));
            v &= mask;
            auto expanded = [b](uint32_t l) { return S32(l + Shr<uint32_t>(l, b)); };
            if (static_cast<double>(expanded(v)) > x && S32(v - step) >= 0) v -= step;
            const int32_t lo = expanded(v);
            const int32_t hi = expanded(S32(v + step) < 256 ? v + step : v);
            level[c][0][e] = lo;
            level[c][3][e] = hi;
            if (e == 0) {
                level[c][1][0] = lo;
                level[c][2][0] = hi;
            } else {
                level[c][2][1] = lo;
                level[c][1][1] = hi;
            }
        }
    }

    // Only 3 or 4 entries are ever asked. Any other size skips the palettes and the search,
    // as the guest does, and goes on with no combination chosen (row 3, below); the
    // indices then compare against whatever the palette table holds (at most its 4
    // entries a row). The caller passes 2 to 16 colours: the loops stop at 16, the texels
    // the error table holds, where more would run into the next combination's rows.
    int32_t chosen = -1;
    if (steps == 3 || steps == 4) {
        // Palettes of every combination, as integer levels and as weighted values.
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t r = 0; r < 4; ++r) {
                int32_t* p = level[c][r];
                const uint32_t p0 = static_cast<uint32_t>(p[0]), p1 = static_cast<uint32_t>(p[1]);
                if (steps == 3) {
                    p[2] = S32(p0 + p1) / 2;
                } else {
                    p[2] = S32(2 * p0 + p1 + 1) / 3;
                    p[3] = S32(p0 + 2 * p1 + 1) / 3;
                }
                for (int32_t k = 0; k < steps; ++k)
                    // tree-check signed-arithmetic-overflow: k is below steps, which is 3 or 4 on this branch
                    WriteF64(kPalettes + 128 * c + 32 * r + 8 * k, (p[k] * w[c]) * ReadF64(kFromByte));
            }
        // Error of every texel against every entry of every combination.
        const uint32_t texel_bytes = 8 * static_cast<uint32_t>(steps);
        for (uint32_t c = 0; c < 3; ++c)
            for (uint32_t r = 0; r < 4; ++r)
                for (uint32_t i = 0; i < n && i < 16; ++i)
                    for (uint32_t k = 0; k < static_cast<uint32_t>(steps); ++k) {
                        const double d = ReadF64(colours + 24 * i + 8 * c) - ReadF64(kPalettes + 128 * c + 32 * r + 8 * k);
                        WriteF64(kErrors + 2048 * c + 512 * r + texel_bytes * i + 8 * k, (d * ReadF64(texel_weights + 8 * i)) * d);
                    }
        WriteF64(kBestCost, ((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]) * ReadF64(kThresholdFactor));

        // The search over the 64 combinations; the sum enters its chain at texel n - 1.
        int32_t first = -1;
        if (n - 1 <= 15) {
            const uint32_t t = JumpTableTarget(steps == 3 ? kJumpTable3 : kJumpTable4, n - 1);
            const uint32_t* chain = steps == 3 ? kChain3 : kChain4;
            for (int32_t j = 0; j < 16; ++j)
                if (chain[j] == t) first = j;
            if (first < 0) FailJumpTable(ctx, steps == 3 ? 0x18505E : 0x1851DB, t);
        }
        const double third = ReadF64(kThirdFactor);
        for (int32_t s = 0; s < 64; ++s) {
            const uint32_t r0 = s & 3, r1 = (s >> 2) & 3, r2 = s >> 4;
            double cost = 0.0;
            for (int32_t i = first; i >= 0; --i) {
                double a[4];
                for (int32_t k = 0; k < steps; ++k) {
                    // tree-check signed-arithmetic-overflow: k is below steps, which is 3 or 4 on this branch
                    const uint32_t at = texel_bytes * static_cast<uint32_t>(i) + 8 * k;
                    a[k] = (ReadF64(kErrors + 4096 + 512 * r2 + at) + ReadF64(kErrors + 2048 + 512 * r1 + at)) +
                           ReadF64(kErrors + 512 * r0 + at);
                }
                const double pair01 = TwiceSmaller(a[0], a[1]);
                cost = cost + (steps == 4 ? TwiceSmaller(pair01, TwiceSmaller(a[2], a[3]))
                                          : TwiceSmaller(pair01, a[2] * third));
            }
            if (cost < ReadF64(kBestCost)) {
                WriteF64(kBestCost, cost);
                chosen = s;
            }
            YieldCheck(ctx);
        }
    }

    // No combination under the threshold: row 3 of every channel (s* = -1 reads as 3).
    uint32_t row[3];
    for (uint32_t c = 0; c < 3; ++c) row[c] = (static_cast<uint32_t>(chosen) >> (2 * c)) & 3;
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t e = 0; e < 2; ++e)
            Write32(out_levels + 12 * e + 4 * c,
                    Shr<uint32_t>(static_cast<uint32_t>(level[c][row[c]][e]), 8 - Read32(kBits + 4 * c)));

    const double texel_threshold = ((w[0] * w[0] + w[1] * w[1]) + w[2] * w[2]) * ReadF64(kThirdFactor);
    double total = 0.0;
    for (uint32_t i = 0; i < n && i < 16; ++i) {
        double best = texel_threshold;
        int32_t index = -1;
        for (int32_t k = 0; k < steps && k < 4; ++k) {
            double d[3];
            for (uint32_t c = 0; c < 3; ++c)
                d[c] = ReadF64(colours + 24 * i + 8 * c) - ReadF64(kPalettes + 128 * c + 32 * row[c] + 8 * k);
            const double err = ((d[0] * d[0] + d[2] * d[2]) + d[1] * d[1]) * ReadF64(texel_weights + 8 * i);
            if (err < best) {
                best = err;
                index = k;
            }
        }
        total = best + total;
        Write32(out_indices + 4 * i, static_cast<uint32_t>(index));
    }
    FpuPush(ctx, total);
    return Ret(ctx, 28);
}
