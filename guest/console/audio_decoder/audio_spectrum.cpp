// Two routines of the compressed-audio decoder that lie among the system library's code:
// the choice of the window tables and constants for a block's two overlaps, and the
// reconstruction of a block's spectrum with pseudo-random noise filling (guest
// 0x187910-0x187e5f). Both work on the decoder's per-stream transform state, whose other
// fields the decoder keeps.
//
// Calls push return addresses chosen inside the reconstruction's own range.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1f3db9, adec_gain_from_index);

namespace guest {
namespace {
// Transform state fields.
constexpr uint32_t kNoiseOn = 48, kCount = 96, kFirstCoded = 804, kEndCoded = 808, kNoiseFactor = 832,
                   kGainStep = 836, kBandEdges = 852, kFirstOverlap = 856, kSecondOverlap = 876,
                   kSizeA = 896, kSizeB = 900, kSizeC = 904, kBandNoiseStart = 964, kPreviousNoise = 1032,
                   kNoiseState = 1036, kWindowTables = 1040, kFirstWindow = 1064, kSecondWindow = 1068;
// Block record fields.
constexpr uint32_t kCoefficients = 0, kBandFlags = 8, kBandPowers = 12, kBandGainSteps = 16, kOut = 96,
                   kDivisor = 108;
constexpr uint32_t kSizeConstants = 0x203568, kOverlapScale = 0x23d298, kNoiseScale = 0x263aa4;
constexpr uint32_t kUnsupportedSize = 0x80040002;

// The window-table slot of a supported block size (2048 first), or -1.
int WindowSlot(int32_t size) {
    switch (size) {
        case 2048: return 0;
        case 1024: return 1;
        case 512: return 2;
        case 256: return 3;
        case 128: return 4;
        case 64: return 5;
        default: return -1;
    }
}

float F32(double v) { return static_cast<float>(v); }

// The decoder's step-to-gain routine; its gain comes back in st0.
double StepGain(GuestContext* ctx, uint32_t return_address, uint32_t step) {
    CallStdcall(ctx, return_address, adec_gain_from_index, step);
    return FpuPop(ctx);
}

// One noise sample: the generator steps once and the sample is its difference from the
// previous output.
int32_t NextNoise(uint32_t state) {
    const uint32_t seed = Read32(state + kNoiseState) * 1664525u + 1013904223u;
    Write32(state + kNoiseState, seed);
    const uint32_t x = Sar<uint32_t>(seed, 2) + Sar<uint32_t>(seed, 4);
    const int32_t d = S32(x - Read32(state + kPreviousNoise));
    Write32(state + kPreviousNoise, x);
    return d;
}
}  // namespace
}  // namespace guest

// stdcall (state): eax = 0, or 0x80040002 when an overlap's size is not one of the six
// (the first overlap's values stay written when only the second fails).
GUEST_FUNCTION(0x187910, audio_decoder_select_overlap_tables) {
    const uint32_t state = Arg(ctx, 0);
    const float scale = ReadF32(kOverlapScale);
    const int32_t b = S32(Read32(state + kSizeB));
    const int32_t a = S32(Read32(state + kSizeA)), s1 = a < b ? a : b;
    const int slot1 = WindowSlot(s1);
    ctx->eax = kUnsupportedSize;
    if (slot1 < 0) return Ret(ctx, 4);
    uint32_t r = Read32(kSizeConstants + 4 * (static_cast<uint32_t>(s1) >> 7));
    Write32(state + kFirstWindow, Read32(state + kWindowTables + 4 * static_cast<uint32_t>(slot1)));
    WriteF32(state + kFirstOverlap, ReadF32(r));
    WriteF32(state + kFirstOverlap + 4, ReadF32(r + 4));
    WriteF32(state + kFirstOverlap + 8, -ReadF32(r));
    WriteF32(state + kFirstOverlap + 12, ReadF32(r + 4));
    WriteF32(state + kFirstOverlap + 16, F32(double{ReadF32(r + 32)} * scale));

    const int32_t c = S32(Read32(state + kSizeC)), s2 = c < b ? c : b;
    const int slot2 = WindowSlot(s2);
    if (slot2 < 0) return Ret(ctx, 4);
    r = Read32(kSizeConstants + 4 * (static_cast<uint32_t>(s2) >> 7));
    Write32(state + kSecondWindow, Read32(state + kWindowTables + 4 * static_cast<uint32_t>(slot2)) + 4 * static_cast<uint32_t>(s2));
    WriteF32(state + kSecondOverlap, ReadF32(r + 4));
    WriteF32(state + kSecondOverlap + 4, -ReadF32(r));
    WriteF32(state + kSecondOverlap + 8, ReadF32(r + 4));
    WriteF32(state + kSecondOverlap + 12, ReadF32(r));
    WriteF32(state + kSecondOverlap + 16, F32(double{ReadF32(r + 32)} * scale));
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// stdcall (state, block, weights): eax = 0. Dequantises the block's coefficients into its
// spectral values, with noise filling below, between and above the coded bands when the
// state asks for it. Every position draws one noise sample, in position order.
GUEST_FUNCTION(0x187aa3, audio_decoder_reconstruct_spectrum) {
    const uint32_t state = Arg(ctx, 0), block = Arg(ctx, 1), weights = Arg(ctx, 2);
    // tree-check f32-rounding-unstored: f1 = 1 / block +108, rounded to f32
    const double f1 = F32(1.0 / double{ReadF32(block + kDivisor)});
    // tree-check f32-rounding-unstored: scale = y * f1, rounded to f32
    const double scale = F32(StepGain(ctx, 0x187ac0, Read32(state + kGainStep)) * f1);
    const int32_t first = S32(Read32(state + kFirstCoded)), end = S32(Read32(state + kEndCoded)),
                  count = S32(Read32(state + kCount));
    const uint32_t out = Read32(block + kOut), edges = Read32(state + kBandEdges);
    uint32_t coefficient = Read32(block + kCoefficients);
    auto next_coefficient = [&]() {
        const double c = static_cast<int16_t>(Read16(coefficient));
        coefficient += 2;
        return c;
    };
    auto weight = [&](int32_t j) { return double{ReadF32(weights + 4 * static_cast<uint32_t>(j))}; };
    auto put = [&](int32_t j, double v) { WriteF32(out + 4 * static_cast<uint32_t>(j), F32(v)); };
    auto edge = [&](uint32_t k) { return S32(Read32(edges + 4 * k)); };

    if (Read32(state + kNoiseOn) == 0) {
        int32_t j = 0;
        for (; j < first; ++j) put(j, 0.0);
        for (j = first; j < end; ++j) put(j, next_coefficient() * weight(j) * scale);
        for (j = end; j < count; ++j) put(j, 0.0);
        ctx->eax = 0;
        return Ret(ctx, 12);
    }

    const double noise_scale = ReadF32(kNoiseScale);
    // tree-check f32-rounding-unstored: ns = (the float at 0x263AA4 * state +832), rounded to f32
    const double ns = F32(noise_scale * ReadF32(state + kNoiseFactor));
    for (int32_t j = 0; j < first; ++j) {
        const double d = NextNoise(state);
        put(j, d * ns * weight(first) * scale);
    }

    uint32_t k = 0;
    const int32_t band_start = S32(Read32(state + kBandNoiseStart));
    for (int32_t j = first; j < band_start; ++j) {
        if (j >= edge(k + 1)) ++k;
        const double d = NextNoise(state);
        put(j, (next_coefficient() + d * ns) * weight(j) * scale);
    }

    const uint32_t flags = Read32(block + kBandFlags), powers = Read32(block + kBandPowers),
                   steps = Read32(block + kBandGainSteps);
    uint32_t m = 0;
    for (int32_t j = band_start; j < end;) {
        if (j >= edge(k + 1)) ++k;
        const int32_t next_edge = edge(k + 1), band_end = next_edge < end ? next_edge : end;
        if (Read8(flags + k) == 1) {
            const double gain = StepGain(ctx, 0x187c40, Read32(steps + 4 * m));
            const double level = gain * ReadF32(powers + 4 * m) * f1 * noise_scale;
            for (; j < band_end; ++j) {
                const double d = NextNoise(state);
                put(j, d * weight(j) * level);
            }
            ++m;
        } else {
            for (; j < band_end; ++j) {
                const double d = NextNoise(state);
                put(j, (next_coefficient() + d * ns) * weight(j) * scale);
            }
        }
        YieldCheck(ctx);
    }

    const double tail = scale * double{ReadF32(weights + 4 * (static_cast<uint32_t>(end) - 1))} * ns;
    for (int32_t j = end; j < count; ++j) put(j, static_cast<double>(NextNoise(state)) * tail);
    ctx->eax = 0;
    return Ret(ctx, 12);
}
