// The channel rebuild of the band-scale mode with noise substitution: coded levels
// dequantised by their band factors, noise bands filled with scaled noise at their gains and
// loudness ratios, and low-level noise below and above the coded range; and the ratios of
// the noise bands from the band scales, direct or averaged over the scale bands a noise
// band spans.
//
// Positions map to scale-band units as (i << s) >> 6, s = floor(log2((scale length << 6) /
// block length)); a scale-band edge E maps back to E << (6 - s), or rounded for s > 6.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

#include <cmath>

GUEST_EXTERN(0x18e5b0, crt_pow);
GUEST_EXTERN(0x1f3db9, adec_gain_from_index);
GUEST_EXTERN(0x1f3e2a, adec_band_factor);
GUEST_EXTERN(0x1f878b, adec_noise_ratios_scaled);

namespace guest {
namespace {

constexpr uint32_t kK0 = 0x2085c0, kK1 = 0x2085c4, kK2 = 0x263aa4, kK3 = 0x251b30, kPowerBase = 0x263a78;
constexpr uint32_t kScaleBelow = 0x2035b0, kScaleAbove = 0x2036cc;
constexpr uint32_t kChNoiseRatios = 12, kChNoiseGains = 16, kCxLowNoiseLevel = 832;
constexpr uint32_t kNoiseWorkValues = 10;

struct ScaleMap {
    uint32_t s;
    int32_t Unit(int32_t i) const {
        return S32(Sar<uint32_t>(Shl<uint32_t>(static_cast<uint32_t>(i), s), 6));
    }
    int32_t Position(int32_t e) const {
        const uint32_t u = static_cast<uint32_t>(e);
        if (s <= 6) return S32(Shl<uint32_t>(u, 6 - s));
        return S32(Sar<uint32_t>(u + Shl<uint32_t>(1, s - 7), s - 6));
    }
};

int32_t Word(uint32_t table, int32_t i) { return S32(Read32(table + 4 * static_cast<uint32_t>(i))); }
// The word after entry i (an edge table's end of band i).
int32_t WordAfter(uint32_t table, int32_t i) { return S32(Read32(table + 4 * static_cast<uint32_t>(i) + 4)); }
// a - b as the guest's 32-bit subtraction wraps it.
int32_t Diff(int32_t a, int32_t b) { return S32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// The power-of-two factor of a scale value.
double ScaleFactor(int32_t x) {
    if (x <= 0) {
        if (x < -72) x = -71;
        const uint32_t m = static_cast<uint32_t>(-x);
        return static_cast<double>(ReadF32(kScaleBelow + 4 * m)) / static_cast<double>(S32(Shl<uint32_t>(1, m >> 2)));
    }
    if (x > 49) x = 50;
    return static_cast<double>(ReadF32(kScaleAbove + 4 * static_cast<uint32_t>(x))) *
           static_cast<double>(S32(Shl<uint32_t>(1, static_cast<uint32_t>(x) >> 2)));
}

// adec_band_factor(context, channel, band). The rebuild's description stores neither this
// factor nor the noise gain and level formed below, so they keep x87 precision; only the
// spectrum values are rounded, where they are stored.
double BandFactor(GuestContext* ctx, uint32_t ret, uint32_t cx, uint32_t ch, int32_t b) {
    CallStdcall(ctx, ret, adec_band_factor, cx, ch, static_cast<uint32_t>(b));
    return FpuPop(ctx);
}

// The scale-band walk of the rebuild: b is the scale band, edges E (nb bands).
struct ScaleWalk {
    ScaleMap map;
    uint32_t edges;
    int32_t nb, b;
    // Past the bands whose end lies at or before position i.
    void AdvanceTo(int32_t i) {
        while (b < nb && map.Unit(i) >= WordAfter(edges, b)) ++b;
    }
    // The end of the segment from i: the scale band's end in positions, at most cap. A
    // band that maps to no position is passed over; past the last band, the cap (the
    // guest's walk would not get past either).
    int32_t SegmentEnd(int32_t i, int32_t cap) {
        for (;;) {
            if (b >= nb) return cap;
            const int32_t end = Min(map.Position(WordAfter(edges, b)), cap);
            if (end > i) return end;
            ++b;
        }
    }
    // After a segment ending before i: on to the next band when i lies past this one.
    void StepAfter(int32_t i) {
        if (b < nb && map.Unit(i) >= WordAfter(edges, b)) ++b;
    }
};

}  // namespace
}  // namespace guest

// stdcall (context, channel, current band edges, scale band edges, q, s, scale band count):
// the noise bands' ratios (+12), the last 1.0, and their count in the flags' byte 0.
GUEST_FUNCTION(0x1f878b, adec_noise_ratios_scaled) {
    const uint32_t cx = Arg(ctx, 0), ch = Arg(ctx, 1), e = Arg(ctx, 2), E = Arg(ctx, 3);
    const ScaleMap map{Arg(ctx, 5)};
    const int32_t nb = S32(Arg(ctx, 6));
    const uint32_t p = Read32(ch + kChNoiseFlags), r = Read32(ch + kChNoiseRatios), sf = Read32(ch + kChBandScales);
    const int32_t rate = S32(Read32(cx + kCxRate));
    const bool direct = map.s == 6 || (Read32(cx + kCxVersion) != 1 && rate >= 32000 && rate < 44100);
    const int32_t noise_start = S32(Read32(cx + kCxNoiseCoef)), coded_end = S32(Read32(cx + kCxEndCoded));
    int32_t h = 0;
    if (!direct) {
        const uint32_t units = Sar<uint32_t>(Shl<uint32_t>(Read32(cx + kCxBlockLength), map.s), 6);
        h = SignedDiv(ctx, 0x1f8800, units * Read32(cx + kCxFrameEndCoded), Read32(cx + kCxFrame));
    }
    // The frame's work arrays: V (scales) and P (powers), ten values each; the game's
    // streams have no more noise bands, and a stream with more stops the program.
    ctx->esp -= 8 * kNoiseWorkValues;
    const uint32_t scales = ctx->esp, powers = ctx->esp + 4 * kNoiseWorkValues;
    uint32_t m = 0;
    int32_t b = 0, b2 = 0;
    for (uint32_t c = Read32(cx + kCxNoiseBand);; ++c) {
        const int32_t start = Max(Word(e, S32(c)), noise_start);
        if (start >= coded_end) break;
        if (Read8(p + c) == 1) {
            // The work arrays end after ten bands: an eleventh would be written past them.
            if (m == kNoiseWorkValues) FailGuestState(ctx, 0x1f878b, "more than ten noise bands in one channel");
            while (b < nb && map.Unit(start) >= WordAfter(E, b)) ++b;
            if (direct) {
                Write32(scales + 4 * m, static_cast<uint32_t>(Word(sf, b)));
            } else {
                const int32_t end = Min(coded_end, Word(e, S32(c + 1)));
                const int32_t end_unit = Min(h, map.Unit(end));
                while (b2 < nb && Diff(end_unit, 1) >= WordAfter(E, b2)) ++b2;
                const double fb = ScaleFactor(Word(sf, b)), fb2 = ScaleFactor(Word(sf, b2));
                double power;
                if (b2 == b) {
                    power = fb * fb;
                } else {
                    const int32_t boundary = map.Position(Min(WordAfter(E, b), h));
                    power = (static_cast<double>(Diff(boundary, start)) * (fb * fb) +
                             static_cast<double>(Diff(end, boundary)) * (fb2 * fb2)) /
                            static_cast<double>(Diff(end, start));
                }
                WriteF32(powers + 4 * m, static_cast<float>(power));
            }
            ++m;
        }
        YieldCheck(ctx);
    }
    if (m >= 2) {
        for (uint32_t i = 0; i + 1 < m; ++i) {
            double ratio;
            if (direct)
                ratio = ScaleFactor(S32(Read32(scales + 4 * i) - Read32(scales + 4 * (m - 1))));
            else
                ratio = std::sqrt(static_cast<double>(ReadF32(powers + 4 * i)) / ReadF32(powers + 4 * (m - 1)));
            WriteF32(r + 4 * i, static_cast<float>(ratio));
        }
    }
    if (m >= 1) WriteF32(r + 4 * (m - 1), 1.0f);
    Write8(p, m);
    ctx->esp += 8 * kNoiseWorkValues;
    return Ret(ctx, 28);
}

// stdcall (context, channel, envelope (unused)) -> 0: the channel's whole spectrum (+48).
GUEST_FUNCTION(0x1f8efb, adec_channel_rebuild_noise) {
    const uint32_t cx = Arg(ctx, 0), ch = Arg(ctx, 1);
    const uint32_t scale_length = Read32(cx + kCxScaleLength);
    const uint32_t current = Read32(cx + kCxCurList + kListLength + 4 * Read32(cx + kCxBlockIndex));
    const int32_t q = SignedDiv(ctx, 0x1f8f20, scale_length << 6, current);
    const ScaleMap map{q <= 1 ? 0 : ShiftLog2(static_cast<uint32_t>(q))};
    const uint32_t level = ShiftLog2(UnsignedDiv(ctx, 0x1f8f38, Read32(cx + kCxFrame), scale_length));
    const uint32_t lists = Read32(cx + kCxEdgeLists);
    const uint32_t E = lists + 104 * level, e = lists + 104 * Read32(cx + kCxSizeLevel);
    const int32_t nb = S32(Read32(Read32(cx + kCxBandCounts) + 4 * level));
    CallStdcall(ctx, 0x1f8f80, adec_noise_ratios_scaled, cx, ch, e, E, static_cast<uint32_t>(q), map.s,
                static_cast<uint32_t>(nb));

    const uint32_t out = Read32(ch + kChSpectrum), lv = Read32(ch + kChCoefs), sf = Read32(ch + kChBandScales);
    const uint32_t p = Read32(ch + kChNoiseFlags), g = Read32(ch + kChNoiseGains), r = Read32(ch + kChNoiseRatios);
    const int32_t mx = S32(Read32(ch + kChMaxScale));
    const int32_t first_coded = S32(Read32(cx + kCxFirstCoded)), noise_start = S32(Read32(cx + kCxNoiseCoef));
    const int32_t coded_end = S32(Read32(cx + kCxEndCoded)), length = S32(Read32(cx + kCxBlockLength));
    const double k0 = ReadF32(kK0), k1 = ReadF32(kK1);
    auto store = [&](int32_t i, double v) { WriteF32(out + 4 * static_cast<uint32_t>(i), static_cast<float>(v)); };
    auto coded_value = [&](uint32_t j, double factor) {
        const double level_j = I16(Read16(lv + 2 * j));
        return (level_j + static_cast<double>(NoiseNext(cx)) * k0 * k1) * factor;
    };

    ScaleWalk walk{map, E, nb, 0};
    while (walk.b < nb && WordAfter(E, walk.b) <= 0) ++walk.b;
    // The current band c; past the last one its end is the coded end.
    const int32_t bands = S32(Read32(Read32(cx + kCxBandCounts) + 4 * Read32(cx + kCxSizeLevel)));
    int32_t c = 0;
    auto band_limit = [&] { return c < bands ? WordAfter(e, c) : coded_end; };
    auto next_current = [&](int32_t i) {
        while (c < bands && WordAfter(e, c) <= i) ++c;
    };
    next_current(0);
    int32_t i = 0;
    uint32_t j = 0, n = 0;

    // Below the coded range: low-level noise at the first band's power.
    for (; i < first_coded; ++i) {
        const double d = NoiseNext(cx);
        const double v = d * ReadF32(kK2) * ReadF32(cx + kCxLowNoiseLevel);
        FldF64(ctx, kPowerBase);
        FpuPush(ctx, static_cast<double>(Diff(Word(sf, walk.b), mx)) * ReadF32(kK3));
        Call(ctx, 0x1f8fe0, crt_pow);
        store(i, v * FpuPop(ctx) * ReadF32(cx + kCxGain));
        YieldCheck(ctx);
    }
    // Coded coefficients up to the noise start.
    while (i < noise_start) {
        walk.AdvanceTo(i);
        const int32_t end = walk.SegmentEnd(i, noise_start);
        const double factor = BandFactor(ctx, 0x1f9050, cx, ch, walk.b);
        for (; i < end; ++i) store(i, coded_value(j++, factor));
        walk.StepAfter(i);
        next_current(i);
        YieldCheck(ctx);
    }
    // The noise region, band by band.
    while (i < coded_end) {
        if (Read8(p + static_cast<uint32_t>(c)) == 1) {
            CallStdcall(ctx, 0x1f90d0, adec_gain_from_index, Read32(g + 4 * n));
            const double gain = FpuPop(ctx) * ReadF32(r + 4 * n);
            const int32_t band_end = Min(band_limit(), coded_end);
            while (i < band_end) {
                const double level_b = ScaleFactor(Diff(Word(sf, walk.b), mx)) * gain;
                walk.AdvanceTo(i);
                const int32_t end = walk.SegmentEnd(i, band_end);
                for (; i < end; ++i) store(i, static_cast<double>(NoiseNext(cx)) * k1 * level_b);
                walk.StepAfter(i);
                YieldCheck(ctx);
            }
            ++n;
        } else {
            walk.AdvanceTo(i);
            const int32_t end = walk.SegmentEnd(i, Min(coded_end, band_limit()));
            const double factor = BandFactor(ctx, 0x1f9190, cx, ch, walk.b);
            for (; i < end; ++i) store(i, coded_value(j++, factor));
        }
        walk.StepAfter(i);
        next_current(i);
        YieldCheck(ctx);
    }
    // Above the coded range: noise at the last coded band's factor.
    if (i < length) {
        const int32_t unit = map.Unit(Diff(coded_end, 1));
        while (walk.b > 0 && Word(E, walk.b) > unit) --walk.b;
        // The band factor is multiplied on the x87 stack and kept there.
        CallStdcall(ctx, 0x1f9390, adec_band_factor, cx, ch, static_cast<uint32_t>(walk.b));
        const double factor = FpuPop(ctx) * ReadF32(kK0);
        for (; i < length; ++i) store(i, static_cast<double>(NoiseNext(cx)) * k1 * factor);
    }
    return CodecReturn(ctx, 0, 12);
}

// Inside the rebuild, in the middle of an instruction; nothing refers to it.
GUEST_UNTRANSLATED_ENTRY(0x1f927d, adec_channel_rebuild_noise_1f927d);
