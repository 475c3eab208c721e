// The band layout of every block size and the noise-substitution set-up: band edge
// lists from the critical frequencies (or the fixed lists of the common rates), the
// noise cut-off frequency, the noise arrays and the first noise band per block size.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

GUEST_EXTERN(0x1f2e69, adec_alloc);

namespace guest {
namespace {

constexpr uint32_t kCritical = 0x2039e4, kK7 = 0x22f1d4, kK8 = 0x22f334, kK9 = 0x23d298, kK10 = 0x247544;
constexpr uint32_t kA[13] = {0,        0x263aa0, 0x2501a0, 0x263a8c, 0x263874, 0x24cfe8, 0x2520a0,
                             0x2557fc, 0x24ed08, 0x263a9c, 0x240324, 0x23d0b0, 0x23d29c};

// The fixed edge lists of the common rates (before rounding to multiples of 4).
struct FixedList {
    uint32_t min_rate, max_rate, u, count;
    uint32_t edges[17];
};
constexpr FixedList kFixedLists[] = {
    {44100, 0xFFFFFFFFu, 256, 12, {4, 9, 12, 16, 21, 26, 37, 45, 55, 70, 90, 128}},
    {44100, 0xFFFFFFFFu, 512, 15, {5, 11, 17, 23, 31, 37, 43, 51, 62, 74, 89, 110, 139, 180, 256}},
    {44100, 0xFFFFFFFFu, 1024, 17, {5, 12, 18, 25, 34, 46, 54, 63, 86, 102, 123, 149, 179, 221, 279, 360, 512}},
    {32000, 44099, 256, 11, {4, 9, 14, 19, 25, 35, 51, 76, 96, 124, 128}},
    {32000, 44099, 512, 15, {5, 10, 15, 20, 28, 37, 50, 70, 85, 102, 123, 152, 192, 248, 256}},
    {32000, 44099, 1024, 16, {6, 13, 20, 29, 41, 55, 74, 101, 141, 170, 205, 246, 304, 384, 496, 512}},
    {22050, 31999, 256, 10, {5, 11, 17, 23, 31, 43, 62, 89, 110, 128}},
    {22050, 31999, 512, 14, {5, 12, 18, 25, 34, 46, 63, 86, 102, 123, 149, 179, 221, 256}},
};

constexpr uint32_t kRateClasses[] = {44100, 22050, 16000, 11025, 8000};

// An expression rounded to single precision, then truncated toward zero.
// tree-check f32-rounding-unstored: the expression rounded to single precision before it is truncated
uint32_t TruncF32(double v) { return SseTruncToInt32(static_cast<float>(v)); }

// K7 / rate: the description rounds it nowhere, so it keeps x87 precision.
double Ratio(uint32_t cx) { return ReadF32(kK7) / static_cast<double>(S32(Read32(cx + kCxRate))); }

uint32_t Critical(uint32_t i) { return Read16(kCritical + 2 * i); }

}  // namespace
}  // namespace guest

// stdcall (context): the band edge list and band count of every block size.
GUEST_FUNCTION(0x1f3239, adec_band_tables_build) {
    const uint32_t cx = Arg(ctx, 0);
    const uint32_t n = Read32(cx + kCxFrame), rate = Read32(cx + kCxRate);
    const uint32_t counts = Read32(cx + kCxBandCounts), lists = Read32(cx + kCxEdgeLists);
    const double ratio = Ratio(cx);
    if (Read32(cx + kCxVersion) == 1) {
        Write32(lists, 0);
        // When no position passes N the list keeps all 25 edges as computed.
        uint32_t count = 25;
        for (uint32_t i = 0; i < 25; ++i) {
            const uint32_t pos = TruncF32(static_cast<double>(Critical(i)) * static_cast<double>(S32(2 * n)) * ratio +
                                          ReadF32(kK8));
            if (S32(pos) > S32(n)) {
                Write32(lists + 4 * (i + 1), n);
                count = i + 1;
                break;
            }
            Write32(lists + 4 * (i + 1), pos);
        }
        Write32(counts, count);
    } else {
        const uint32_t levels = Read32(cx + kCxSizeLevels);
        for (uint32_t k = 0; S32(k) < S32(levels); ++k) {
            const uint32_t u = Shr<uint32_t>(2 * n, k), length = u / 2;
            const uint32_t list = lists + 104 * k;
            Write32(list, 0);
            const FixedList* fixed = nullptr;
            for (const FixedList& f : kFixedLists)
                if (S32(rate) >= S32(f.min_rate) && (f.max_rate == 0xFFFFFFFFu || S32(rate) <= S32(f.max_rate)) && u == f.u)
                    fixed = &f;
            uint32_t count;
            if (fixed != nullptr) {
                count = fixed->count;
                for (uint32_t j = 0; j < count; ++j) Write32(list + 4 * (j + 1), (fixed->edges[j] + 2) / 4 * 4);
            } else {
                // tree-check f32-rounding-unstored: ratio · U rounded to single precision
                const float scaled = static_cast<float>(ratio * static_cast<double>(S32(u)));
                uint32_t edges = 1, last = 0;
                for (uint32_t i = 0; i < 25; ++i) {
                    const uint32_t p =
                        4 * TruncF32((static_cast<double>(Critical(i)) * scaled + ReadF32(kK9)) * ReadF32(kK10));
                    if (S32(p) > S32(last)) {
                        Write32(list + 4 * edges, p);
                        last = p;
                        ++edges;
                    }
                    if (S32(last) > S32(length)) break;
                }
                Write32(list + 4 * (edges - 1), length);
                count = edges - 1;
            }
            Write32(counts + 4 * k, count);
        }
    }
    Write32(cx + kCxBands, Read32(counts));
    Write32(cx + kCxBandEdges, lists);
    return Ret(ctx, 4);
}

// stdcall (context) -> 0, or E_OUTOFMEMORY when a noise array cannot be allocated.
GUEST_FUNCTION(0x1f8ae7, adec_noise_setup) {
    const uint32_t cx = Arg(ctx, 0);
    const uint32_t rate = Read32(cx + kCxRate), version = Read32(cx + kCxVersion);
    const float b0 = ReadF32(cx + kCxBitsPerSample), b1 = ReadF32(cx + kCxBitsAdjusted);
    auto a = [](int i) { return ReadF32(kA[i]); };
    const float k8 = ReadF32(kK8);
    Write32(cx + kCxNoiseOn, 1);
    // HF is the routine's own value, kept unrounded: the field takes its rounding at each
    // store and the multiplications and the cut-off below read HF, not the field.
    double hf = static_cast<double>(S32(rate)) * k8;
    WriteF32(cx + kCxNoiseFrequency, static_cast<float>(hf));
    uint32_t rate_class = 0;  // 0 generic
    if (version == 1) {
        for (uint32_t r : kRateClasses)
            if (rate == r) rate_class = r;
    } else {
        for (uint32_t r : kRateClasses)
            if (rate_class == 0 && S32(rate) >= S32(r)) rate_class = r;
    }
    auto scale = [&](float f) { hf *= f; };
    bool off = false;
    switch (rate_class) {
        case 44100:
            if (b1 < a(1))
                scale(a(2));
            else
                off = true;
            break;
        case 22050:
            if (b1 >= a(3))
                off = true;
            else if (b1 >= a(4))
                scale(a(5));
            else
                scale(a(6));
            break;
        case 16000:
            if (b0 > k8) {
                Write32(cx + 968, 3);
                scale(k8);
            } else {
                scale(a(7));
            }
            break;
        case 11025:
            scale(a(5));
            if (b0 >= a(8)) Write32(cx + 968, 3);
            break;
        case 8000:
            if (b0 <= a(9))
                scale(k8);
            else if (b0 > a(10))
                off = true;
            else
                scale(a(11));
            break;
        default:
            if (b0 >= a(12))
                scale(a(10));
            else if (b0 >= a(6))
                scale(a(6));
            else
                scale(k8);
            break;
    }
    if (off) Write32(cx + kCxNoiseOn, 0);
    WriteF32(cx + kCxNoiseFrequency, static_cast<float>(hf));
    if (off) return CodecReturn(ctx, 0, 4);
    const uint32_t ch = Read16(cx + kCxChannels), nb = Read32(cx + kCxBands), levels = Read32(cx + kCxSizeLevels);
    struct Array {
        uint32_t field, bytes, ret;
    };
    const Array arrays[] = {{kCxNoiseBands, 4 * levels, 0x1f8c40}, {976, ch * nb, 0x1f8c58},
                            {984, 4 * ch * nb, 0x1f8c70}, {988, 4 * ch * nb, 0x1f8c88}, {980, 4 * ch * nb, 0x1f8ca0}};
    for (const Array& array : arrays) {
        CallStdcall(ctx, array.ret, adec_alloc, array.bytes);
        Write32(cx + array.field, ctx->eax);
        if (ctx->eax == 0) return CodecReturn(ctx, kCodecEOutOfMemory, 4);
    }
    const uint32_t starts = Read32(cx + kCxNoiseBands), counts = Read32(cx + kCxBandCounts),
                   lists = Read32(cx + kCxEdgeLists), n = Read32(cx + kCxFrame);
    if (version == 1) {
        const uint32_t cutoff = TruncF32(hf), count = Read32(counts);
        uint32_t i = 0;
        while (S32(i) < S32(count) && !(S32(Critical(i)) > S32(cutoff))) ++i;
        if (S32(i) < S32(count))
            Write32(starts, i);
        else
            Write32(cx + kCxNoiseOn, 0);
    } else {
        const double ratio = Ratio(cx);
        for (uint32_t k = 0; S32(k) < S32(levels); ++k) {
            const uint32_t count = Read32(counts + 4 * k), list = lists + 104 * k;
            Write32(starts + 4 * k, count - 1);
            const uint32_t u = Shr<uint32_t>(2 * n, k);
            const uint32_t p = TruncF32(static_cast<double>(S32(u)) * ratio * hf + k8);
            for (uint32_t i = 1; S32(i) < S32(count); ++i) {
                if (S32(Read32(list + 4 * i)) > S32(p)) {
                    Write32(starts + 4 * k, i - 1);
                    break;
                }
            }
        }
    }
    Write32(cx + kCxNoiseBand, Read32(starts));
    return CodecReturn(ctx, 0, 4);
}
