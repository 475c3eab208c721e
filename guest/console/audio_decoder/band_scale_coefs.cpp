// The subframe gain from its index, the band factor from a band's scale, and the
// coefficient decoder of the band-scale mode without noise substitution, which writes
// dequantised floats straight into the channel's spectrum. Both factors come back in st(0).
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

GUEST_EXTERN(0x18e5b0, crt_pow);
GUEST_EXTERN(0x1f3e2a, adec_band_factor);

namespace guest {
namespace {

constexpr uint32_t kGainMantissa = 0x203750, kGainExponent = 0x203998, kBandFactors = 0x2035b0, kSmallGain = 0x263a80,
                   kNegativeGain = 0x263a84, kPowerBase = 0x263a78, kPowerScale = 0x23d09c;

// adec_band_factor(context, channel, band) rounded to f32, as the decoder holds it.
float BandFactor(GuestContext* ctx, uint32_t ret, uint32_t cx, uint32_t channel, uint32_t band) {
    CallStdcall(ctx, ret, adec_band_factor, cx, channel, band);
    return static_cast<float>(FpuPop(ctx));
}

void StoreSigned(uint32_t cx, uint32_t at, double value) {
    WriteF32(at, static_cast<float>(Read32(cx + kCxSign) != 0 ? -value : value));
}

}  // namespace
}  // namespace guest

// stdcall (gain index, signed) -> the gain factor in st(0).
GUEST_FUNCTION(0x1f3db9, adec_gain_from_index) {
    const int32_t g = S32(Arg(ctx, 0));
    if (g >= 0 && g <= 17) {
        FpuPush(ctx, static_cast<double>(ReadF32(kSmallGain)) * static_cast<double>(1u << ((g >> 3) + 1)));
    } else if (g < 0) {
        const uint32_t m = ((0u - static_cast<uint32_t>(g)) >> 3) + 1;
        FpuPush(ctx, static_cast<double>(ReadF32(kNegativeGain)) / static_cast<double>(S32(Shl<uint32_t>(1, m))));
    } else if (g <= 145) {
        // tree-check signed-arithmetic-overflow: g lies in 18 .. 145 on this branch
        FpuPush(ctx, static_cast<double>(ReadF32(kGainMantissa + 4 * g)) *
                         static_cast<double>(ReadF32(kGainExponent + 4 * (g >> 3))));
    } else {
        FldF64(ctx, kPowerBase);
        FpuPush(ctx, static_cast<double>(g) * static_cast<double>(ReadF32(kPowerScale)));
        Call(ctx, 0x1f3e1a, crt_pow);
    }
    return Ret(ctx, 4);
}

// stdcall (context, channel, band) -> in st(0): gain x T[e] / 2^(e >> 2), e the band's
// scale below the channel's largest (at most 71).
GUEST_FUNCTION(0x1f3e2a, adec_band_factor) {
    const uint32_t cx = Arg(ctx, 0), channel = Arg(ctx, 1), band = Arg(ctx, 2);
    int32_t e = S32(Read32(channel + kChMaxScale) - Read32(Read32(channel + kChBandScales) + 4 * band));
    if (e > 71) e = 71;
    const double power = static_cast<double>(S32(Shl<uint32_t>(1, static_cast<uint32_t>(e >> 2))));
    FpuPush(ctx, static_cast<double>(ReadF32(cx + kCxGain)) * ReadF32(kBandFactors + 4 * static_cast<uint32_t>(e)) /
                     power);
    return Ret(ctx, 12);
}

// stdcall (context, stream, channel, &bits) -> non-negative, 0x80040002 for a scale or
// block length that is not positive, or the pair decoder's failure.
GUEST_FUNCTION(0x1f3e64, adec_coefs_decode_scaled) {
    const uint32_t cx = Arg(ctx, 0), stream = Arg(ctx, 1), channel = Arg(ctx, 2), bits = Arg(ctx, 3);
    const uint32_t scale_length = Read32(cx + kCxScaleLength);
    const uint32_t current = Read32(cx + kCxCurList + kListLength + 4 * Read32(cx + kCxBlockIndex));
    if (S32(scale_length) <= 0 || S32(current) <= 0) return CodecReturn(ctx, kCodecInconsistent, 16);
    const int32_t q = SignedDiv(ctx, 0x1f3e9a, scale_length << 12, current);
    const uint32_t s = ShiftLog2(static_cast<uint32_t>(q));
    auto units = [&](int32_t x) {
        return S32(Sar<uint32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(q), 12));
    };
    auto edge_position = [&](uint32_t e) {
        if (s <= 12) return S32(Shl<uint32_t>(e, 12 - s));
        return S32(Sar<uint32_t>(e + Shl<uint32_t>(1, s - 13), s - 12));
    };
    const uint32_t level_index = ShiftLog2(UnsignedDiv(ctx, 0x1f3ed0, Read32(cx + kCxFrame), scale_length));
    const uint32_t edges = Read32(cx + kCxEdgeLists) + 104 * level_index;
    const int32_t nb = S32(Read32(Read32(cx + kCxBandCounts) + 4 * level_index));
    auto edge = [&](int32_t j) { return S32(Read32(edges + 4 * static_cast<uint32_t>(j))); };
    const uint32_t out = Read32(channel + kChSpectrum);
    Write16(cx + kCxLevel, 0);
    Write32(cx + kCxLastPosition, Read32(channel + kChCoded) - 1);
    Write32(cx + kCxBandEnd, 0xFFFFFFFFu);
    auto position = [&] { return I16(Read16(cx + kCxCursor)); };
    auto last = [&] { return S32(Read32(cx + kCxLastPosition)); };
    auto band_end = [&] { return S32(Read32(cx + kCxBandEnd)); };
    auto level = [&] { return static_cast<double>(I16(Read16(cx + kCxLevel))); };
    // The next pair; the position moves past its run.
    auto next_pair = [&](uint32_t ret) {
        CallStdcall(ctx, ret, Read32(cx + kCxRunLevel), stream, channel, bits);
        if (S32(ctx->eax) < 0) return false;
        Write16(cx + kCxCursor, Read16(cx + kCxCursor) + (Read32(cx + kCxRun) & 0xFFFF) + 1);
        return true;
    };
    int32_t b = 0;
    // tree-check signed-arithmetic-overflow: b is below nb here, so b + 1 is at most nb
    while (b < nb && units(position()) >= edge(b + 1)) ++b;
    if (!next_pair(0x1f3f40)) return Ret(ctx, 16);
    float factor = 0.0f;
    while (position() < last() && b < nb) {
        // tree-check signed-arithmetic-overflow: b is below nb here, so b + 1 is at most nb
        while (b < nb && units(position()) >= edge(b + 1)) ++b;
        if (b >= nb) break;
        double value;
        if (position() == band_end()) {
            value = level() * factor;
            // tree-check f32-rounding-unstored: the factor is held as an f32 value between uses
            factor = BandFactor(ctx, 0x1f3fa0, cx, channel, static_cast<uint32_t>(b));
        } else {
            // tree-check f32-rounding-unstored: the factor is held as an f32 value between uses
            factor = BandFactor(ctx, 0x1f3fc0, cx, channel, static_cast<uint32_t>(b));
            value = level() * factor;
        }
        // tree-check signed-arithmetic-overflow: b is below nb here, so b + 1 is at most nb
        const int32_t end = S32(static_cast<uint32_t>(edge_position(static_cast<uint32_t>(edge(b + 1)))) - 1);
        Write32(cx + kCxBandEnd, static_cast<uint32_t>(end < last() ? end : last()));
        for (;;) {
            StoreSigned(cx, out + 4 * static_cast<uint32_t>(position()), value);
            if (!next_pair(0x1f4020)) return Ret(ctx, 16);
            if (position() >= band_end()) break;
            value = level() * factor;
            YieldCheck(ctx);
        }
        ++b;
        if (position() >= last()) break;
        YieldCheck(ctx);
    }
    if (position() == last()) {
        if (position() >= band_end()) {
            // tree-check signed-arithmetic-overflow: b counts up from 0, so b - 1 is at least -1
            int32_t found = b - 1;
            // tree-check signed-arithmetic-overflow: found is below nb here, so found + 1 is at most nb
            while (found < nb && units(position()) >= edge(found + 1)) ++found;
            // tree-check f32-rounding-unstored: the factor is held as an f32 value between uses
            factor = BandFactor(ctx, 0x1f4090, cx, channel, static_cast<uint32_t>(found));
        }
        StoreSigned(cx, out + 4 * static_cast<uint32_t>(position()), level() * factor);
    }
    const int32_t first = S32(Read32(cx + kCxFirstCoded));
    for (int32_t i = 0; i < first; ++i) WriteF32(out + 4 * static_cast<uint32_t>(i), 0.0f);
    for (int32_t i = S32(Read32(cx + kCxEndCoded)); i < S32(Read32(cx + kCxBlockLength)); ++i)
        WriteF32(out + 4 * static_cast<uint32_t>(i), 0.0f);
    return CodecReturn(ctx, 0, 16);
}
