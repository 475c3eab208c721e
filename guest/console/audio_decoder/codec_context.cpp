// The codec context: creation with its presets, configuration from the format
// parameters, the buffers of all channels, the inverse-quarter-root tables, and the
// processor tests that pick the output routine.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

GUEST_EXTERN(0x1f2e69, adec_alloc);
GUEST_EXTERN(0x1f4278, adec_alloc_aligned);
GUEST_EXTERN(0x1f42b5, adec_buffers_alloc);
GUEST_EXTERN(0x1f3239, adec_band_tables_build);
GUEST_EXTERN(0x1f8ae7, adec_noise_setup);
GUEST_EXTERN(0x1f9e15, adec_quarter_root_tables);
GUEST_EXTERN(0x1f50a9, adec_cpu_has_mmx);
GUEST_EXTERN(0x1f5108, adec_cpu_reports_sse);
GUEST_EXTERN(0x1f51cd, adec_cpu_sse_usable);

namespace guest {
namespace {

constexpr uint32_t kK1 = 0x23fc60, kK2 = 0x263874, kK3 = 0x263a8c, kK4 = 0x2636c4, kK5 = 0x25defc, kK6 = 0x2638b0,
                   kQuarterRootK = 0x22f438, kExponentTable = 0x4938c0, kMantissaTable = 0x493cc0;
constexpr uint32_t kMmxCalls = 0x208970, kMmxResult = 0x481378, kSseReported = 0x208974, kSseProbed = 0x208978;
constexpr uint32_t kRebuildNoise = 0x1f8efb, kRebuildEnvelope = 0x187aa3, kOutputDefault = 0x1f79ec,
                   kOutputMmx = 0x1f68e6, kOutputSse = 0x1f7071, kImdct = 0x1f97af, kTransformCore = 0x1f94d9;
// The configuration's two noise levels and the creation's preset 0.5 (no guest constant
// holds them).
constexpr float kThresholdNarrow = 0.02f, kThresholdWide = 0.04f, kPresetHalf = 0.5f;

uint32_t Alloc(GuestContext* ctx, uint32_t ret, uint32_t bytes) {
    CallStdcall(ctx, ret, adec_alloc, bytes);
    return ctx->eax;
}

void ZeroBytes(uint32_t at, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) Write8(at + i, 0);
}

// The identification flag (bit 21) of the flags register can be toggled: the processor
// identification instruction exists.
bool CpuidAvailable(GuestContext* ctx) {
    const uint32_t original = FlagsImage(ctx);
    LoadFlagsImage(ctx, original ^ 0x200000u);
    const uint32_t toggled = FlagsImage(ctx);
    LoadFlagsImage(ctx, original);
    return ((original ^ toggled) & 0x200000u) != 0;
}

// CPUID of a leaf; ebx is callee-saved and kept.
struct CpuidResult {
    uint32_t eax, ebx, ecx, edx;
};
CpuidResult Cpuid(GuestContext* ctx, uint32_t leaf) {
    const uint32_t saved_ebx = ctx->ebx;
    ctx->eax = leaf;
    ctx->ecx = 0;
    EmulateCpuid(ctx);
    const CpuidResult r{ctx->eax, ctx->ebx, ctx->ecx, ctx->edx};
    ctx->ebx = saved_ebx;
    return r;
}

bool IsVendor(const CpuidResult& r, const char* twelve) {
    uint32_t words[3];
    std::memcpy(words, twelve, 12);
    return r.ebx == words[0] && r.edx == words[1] && r.ecx == words[2];
}

}  // namespace
}  // namespace guest

// No arguments -> a new context with its presets, or 0.
GUEST_FUNCTION(0x1f2e83, adec_context_create) {
    const uint32_t cx = Alloc(ctx, 0x1f2e8d, kContextBytes);
    if (cx != 0) {
        ZeroBytes(cx, kContextBytes);
        Write32(cx + kCxLevelWidth, 9);
        Write32(cx + kCxLevelMask, 511);
        Write32(cx + kCxFirstFrame, 1);
        Write32(cx + kCxMaxBlocks, 1);
        WriteF32(cx + 832, kThresholdWide);
        Write32(cx + kCxGainIndex, 64);
        WriteF32(cx + 840, kPresetHalf);
        Write32(cx + 968, 1);
        Write32(cx + kCxRebuild, kRebuildNoise);
    }
    return CodecReturn(ctx, cx, 0);
}

// stdcall (context, version, N, rate, channels, bytes per second, block alignment, flags,
// must-be-zero) -> 0, 0x80040000 or E_OUTOFMEMORY.
GUEST_FUNCTION(0x1f47d6, adec_context_configure) {
    const uint32_t cx = Arg(ctx, 0), version = Arg(ctx, 1), n = Arg(ctx, 2), rate = Arg(ctx, 3),
                   channels = Arg(ctx, 4), bytes_per_second = Arg(ctx, 5), align = Arg(ctx, 6), flags = Arg(ctx, 7);
    Write32(cx + kCxVersion, version);
    Write32(cx + kCxBandScaleMode, flags & 1);
    Write32(cx + 108, flags & 0x20);
    if (S32(channels) > 2) return CodecReturn(ctx, kCodecUnsupported, 36);
    Write32(cx + kCxHeaderMode, (flags >> 1) & 1);
    const uint32_t variable = (flags & 6) == 6 ? 1 : 0;
    Write32(cx + kCxVariableBlocks, variable);
    uint32_t m = 1;
    if (variable != 0) {
        const uint32_t per_channel = UnsignedDiv(ctx, 0x1f4850, bytes_per_second, channels);
        m = (per_channel < 4000 ? 2u : 8u) << ((flags >> 3) & 3);
    }
    if (S32(m) > S32(n) / 128) m = static_cast<uint32_t>(S32(n) / 128);
    Write32(cx + kCxMaxBlocks, m);
    WriteF32(cx + 832, (flags & 1) != 0 ? kThresholdNarrow : kThresholdWide);
    if (Arg(ctx, 8) != 0) return CodecReturn(ctx, kCodecUnsupported, 36);
    Write32(cx + kCxRate, rate);
    Write16(cx + kCxChannels, channels);
    Write32(cx + 92, 2);
    Write32(cx + kCxBlockLength, n);
    // tree-check f32-rounding-unstored: +56 is the f32 field +52, multiplied by K5 when ch >= 2
    const float bits = static_cast<float>(static_cast<double>(bytes_per_second) * ReadF32(kK1) /
                                          static_cast<double>(S32(rate * channels)));
    WriteF32(cx + kCxBitsPerSample, bits);
    WriteF32(cx + kCxBitsAdjusted, S32(channels) >= 2 ? static_cast<float>(static_cast<double>(bits) * ReadF32(kK5)) : bits);
    Write32(cx + kCxDoubleFrame, 2 * n);
    Write32(cx + kCxDoubleBlock, 2 * n);
    Write32(cx + kCxFallEnd, 2 * n);
    Write32(cx + kCxRiseStart, 0);
    Write32(cx + 800, static_cast<uint32_t>(S32(n) / 2));
    Write32(cx + kCxHalfBlock, static_cast<uint32_t>(S32(n) / 2));
    Write32(cx + kCxFrame, n);
    Write32(cx + kCxBlock, n);
    Write32(cx + kCxFallStart, n);
    Write32(cx + kCxRiseEnd, n);
    Write32(cx + 132, static_cast<uint32_t>(SignedDiv(ctx, 0x1f48f0, 2 * n, m)));
    Write32(cx + kCxMinBlock, static_cast<uint32_t>(SignedDiv(ctx, 0x1f4900, n, m)));
    Write32(cx + 140, static_cast<uint32_t>(SignedDiv(ctx, 0x1f4910, static_cast<uint32_t>(S32(n) / 2), m)));
    Write32(cx + kCxSizeLevels, ShiftLog2(m) + 1);
    Write32(cx + kCxLog2Frame, ShiftLog2(n));
    const uint32_t first = version == 1 ? 3 : 0;
    Write32(cx + kCxFrameFirstCoded, first);
    Write32(cx + kCxFirstCoded, first);
    const uint32_t end = n - static_cast<uint32_t>(S32(9 * n) / 100);
    Write32(cx + kCxFrameEndCoded, end);
    Write32(cx + kCxEndCoded, end);
    uint32_t set = 3;
    if (S32(rate) >= 32000) {
        const float adjusted = ReadF32(cx + kCxBitsAdjusted);
        if (adjusted < ReadF32(kK2))
            set = 1;
        else if (adjusted < ReadF32(kK3))
            set = 2;
    }
    Write32(cx + kCxTableSet, set);
    CallStdcall(ctx, 0x1f49d0, adec_buffers_alloc, cx);
    const uint32_t r = ctx->eax;
    if (S32(r) < 0) return CodecReturn(ctx, r, 36);
    Write32(cx + 24, align * 8);
    // N x bits x K4 is converted as the floating-point unit holds the product, without a
    // rounding to single precision before the conversion.
    const uint32_t v = FpuToInt32(
        ctx, static_cast<double>(S32(n)) * ReadF32(cx + kCxBitsPerSample) * ReadF32(kK4));
    const uint32_t width = S32(v) <= 1 ? 2 : ShiftLog2(v) + 2;
    Write32(cx + kCxOffsetWidth, width);
    Write32(cx + kCxHeaderBits, width + 11);
    Write32(cx + 16, (width + 11) / 32);
    Write32(cx + 20, (width + 11) % 32);
    Write32(cx + kCxLastSequence, 0);
    CallStdcall(ctx, 0x1f4a60, adec_quarter_root_tables, cx);
    if (Read32(cx + kCxBandScaleMode) == 1)
        Write32(cx + kCxRebuild, Read32(cx + kCxNoiseOn) != 0 ? kRebuildNoise : 0);
    else
        Write32(cx + kCxRebuild, kRebuildEnvelope);
    Write32(cx + kCxFrameCount, 0);
    Write32(cx + kCxTransformRoutine, kImdct);
    Write32(cx + 1024, kTransformCore);
    Write32(cx + kCxOutput, kOutputDefault);
    if (channels == 2) {
        Call(ctx, 0x1f4ab0, adec_cpu_has_mmx);
        if (ctx->eax != 0) Write32(cx + kCxOutput, kOutputMmx);
        Call(ctx, 0x1f4ac4, adec_cpu_sse_usable);
        if (ctx->eax != 0) Write32(cx + kCxOutput, kOutputSse);
    }
    return CodecReturn(ctx, r, 36);
}

// stdcall (size, alignment) -> an address past the block start rounded to the alignment,
// the distance (1 .. alignment) in the byte before it; 0 when the allocation fails.
GUEST_FUNCTION(0x1f4278, adec_alloc_aligned) {
    const uint32_t size = Arg(ctx, 0), alignment = Arg(ctx, 1);
    const uint32_t block = Alloc(ctx, 0x1f4285, size + alignment);
    if (block == 0) return CodecReturn(ctx, 0, 8);
    const uint32_t mask = Shl<uint32_t>(0xFFFFFFFFu, ShiftLog2(alignment));
    const uint32_t aligned = (block + alignment) & mask;
    Write8(aligned - 1, aligned - block);
    return CodecReturn(ctx, aligned, 8);
}

// stdcall (context) -> 0, E_OUTOFMEMORY or the noise set-up's failure. Earlier blocks
// stay attached when a later one fails.
GUEST_FUNCTION(0x1f42b5, adec_buffers_alloc) {
    const uint32_t cx = Arg(ctx, 0);
    const uint32_t n = Read32(cx + kCxFrame), ch = Read16(cx + kCxChannels);
    const uint32_t levels = Read32(cx + kCxSizeLevels);
    auto take = [&](uint32_t ret, uint32_t field, uint32_t bytes, bool zero) {
        const uint32_t block = Alloc(ctx, ret, bytes);
        Write32(cx + field, block);
        if (block != 0 && zero) ZeroBytes(block, bytes);
        return block != 0;
    };
    if (!take(0x1f42c8, kCxChannelRecords, kChannelBytes * ch, false)) return CodecReturn(ctx, kCodecEOutOfMemory, 4);
    const uint32_t overlap_bytes = 2 * ch * n + static_cast<uint32_t>(S32(ch * n) / 8) + 2 * ch;
    if (!take(0x1f42f0, kCxOverlap, overlap_bytes, true)) return CodecReturn(ctx, kCodecEOutOfMemory, 4);
    CallStdcall(ctx, 0x1f4320, adec_alloc_aligned, 4 * ch * n, 32u);
    Write32(cx + kCxTransform, ctx->eax);
    if (ctx->eax == 0) return CodecReturn(ctx, kCodecEOutOfMemory, 4);
    ZeroBytes(ctx->eax, 4 * ch * n);
    if (!take(0x1f4348, kCxBandCounts, 4 * levels, false)) return CodecReturn(ctx, kCodecEOutOfMemory, 4);
    if (!take(0x1f4360, kCxEdgeLists, 104 * levels, false)) return CodecReturn(ctx, kCodecEOutOfMemory, 4);
    CallStdcall(ctx, 0x1f4378, adec_band_tables_build, cx);
    if (!take(0x1f4390, kCxBandValues, 4 * ch * Read32(cx + kCxBands), false))
        return CodecReturn(ctx, kCodecEOutOfMemory, 4);
    if (Read32(cx + kCxVersion) == 1)
        WriteF32(cx + kCxOutputScale, static_cast<float>(__builtin_sqrt(ReadF64(kK6) / static_cast<double>(S32(n)))));
    CallStdcall(ctx, 0x1f43c0, adec_noise_setup, cx);
    const uint32_t r = ctx->eax;
    if (S32(r) < 0) return CodecReturn(ctx, r, 4);
    if (Read32(cx + kCxBandScaleMode) == 0 && Read32(cx + 996) == 0) {
        if (!take(0x1f43e8, 996, 4 * ch * n, false)) return CodecReturn(ctx, kCodecEOutOfMemory, 4);
    }
    static constexpr uint32_t kWindows[] = {0x1ff530, 0x201530, 0x202530, 0x202d30, 0x203130, 0x203330};
    for (uint32_t i = 0; i < 6; ++i) Write32(cx + 1040 + 4 * i, kWindows[i]);
    Write32(cx + 1068, 0x201530);
    return CodecReturn(ctx, r, 4);
}

// stdcall (ignored): the inverse-quarter-root tables of the envelope builder.
GUEST_FUNCTION(0x1f9e15, adec_quarter_root_tables) {
    const double k = ReadF64(kQuarterRootK);
    auto entry = [&](uint32_t float_bits) {
        float x;
        std::memcpy(&x, &float_bits, 4);
        return static_cast<float>(k / __builtin_sqrt(__builtin_sqrt(static_cast<double>(x))));
    };
    for (uint32_t i = 0; i < 4096; ++i) WriteF32(kMantissaTable + 4 * i, entry(0x3F800000u | (i << 11)));
    for (uint32_t e = 1; e <= 254; ++e) WriteF32(kExponentTable + 4 * e, entry(e << 23));
    return Ret(ctx, 4);
}

// No arguments -> 1 when the processor has the multimedia extension; counted and cached.
GUEST_FUNCTION(0x1f50a9, adec_cpu_has_mmx) {
    const uint32_t calls = Read32(kMmxCalls);
    Write32(kMmxCalls, calls + 1);
    if (calls != 0) return CodecReturn(ctx, Read32(kMmxResult), 0);
    uint32_t result = 0;
    if (CpuidAvailable(ctx) && S32(Cpuid(ctx, 0).eax) > 0) result = (Cpuid(ctx, 1).edx >> 23) & 1;
    Write32(kMmxResult, result);
    return CodecReturn(ctx, result, 0);
}

// No arguments -> 1 when the processor reports the streaming SIMD extension; cached.
GUEST_FUNCTION(0x1f5108, adec_cpu_reports_sse) {
    if (S32(Read32(kSseReported)) >= 0) return CodecReturn(ctx, Read32(kSseReported), 0);
    uint32_t result = 0;
    if (CpuidAvailable(ctx)) {
        const CpuidResult vendor = Cpuid(ctx, 0);
        if (S32(vendor.eax) > 0) {
            const CpuidResult features = Cpuid(ctx, 1);
            if (IsVendor(vendor, "GenuineIntel"))
                result = (features.edx >> 25) & 1;
            else if (IsVendor(vendor, "AuthenticAMD"))
                result = features.eax == 0x610 ? 1 : 0;
        }
    }
    Write32(kSseReported, result);
    return CodecReturn(ctx, result, 0);
}

// No arguments -> 1 when the extension is reported and its probe ran; cached. The probe
// (two time-stamp reads) cannot fault here, so it needs no guard.
GUEST_FUNCTION(0x1f51cd, adec_cpu_sse_usable) {
    Call(ctx, 0x1f51d2, adec_cpu_reports_sse);
    if (ctx->eax == 0) return CodecReturn(ctx, 0, 0);
    if (S32(Read32(kSseProbed)) >= 0) return CodecReturn(ctx, Read32(kSseProbed), 0);
    ReadGuestTimestamp(ctx);
    ReadGuestTimestamp(ctx);
    Write32(kSseProbed, 1);
    return CodecReturn(ctx, 1, 0);
}
