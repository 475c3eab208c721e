// The codec's records as its routines share them: the stream state (416 bytes) with the
// bit reader inside it at +48, the context (1,072 bytes) and the channel records (112
// bytes each), the codec's result codes, and small steps several units take the same way
// (guest-stack scratch words, signed divisions, floor(log2)).
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

constexpr uint32_t kCodecUnsupported = 0x80040000u, kCodecSequenceGap = 0x80040001u,
                   kCodecInconsistent = 0x80040002u, kCodecNeedInput = 0x80040004u;
constexpr uint32_t kCodecEFail = 0x80004005u, kCodecEOutOfMemory = 0x8007000eu, kCodecEInvalidArg = 0x80070057u;

constexpr uint32_t kStreamBytes = 416, kContextBytes = 1072, kChannelBytes = 112;

// AdecStream fields.
constexpr uint32_t kStContext = 0, kStDiscontinuity = 4, kStFramesLeft = 8, kStUserData = 12, kStUserLength = 16,
                   kStState = 20, kStSubframeState = 24, kStHeaderState = 28, kStTripleState = 32,
                   kStChannelIndex = 36, kStBandIndex = 38, kStEndOfInput = 40, kStLastBlock = 44, kStReader = 48,
                   kStHeaderWord = 60, kStValidBits = 84, kStPeekRoutine = 356, kStSubframeRoutine = 408,
                   kStCoefsRoutine = 412;

// Bit reader fields (from the reader's start, stream +48).
constexpr uint32_t kBrInput = 0, kBrInputContext = 4, kBrStream = 8, kBrHeaderWord = 12, kBrPacketStart = 16,
                   kBrPacketBytes = 20, kBrPointer = 24, kBrLeft = 28, kBrAccumulator = 32, kBrValid = 36,
                   kBrSequence = 40, kBrHeaderMode = 44, kBrFirstPacket = 48, kBrBuffer = 52, kBrPeekSlot = 308;

// AdecContext fields.
constexpr uint32_t kCxGain = 0, kCxLastSequence = 4, kCxOffsetWidth = 8, kCxHeaderBits = 12, kCxRun = 28,
                   kCxLevel = 32, kCxSign = 36, kCxLastPosition = 40, kCxBandEnd = 44, kCxNoiseOn = 48,
                   kCxBitsPerSample = 52, kCxBitsAdjusted = 56, kCxLevelWidth = 60, kCxLevelMask = 64,
                   kCxVersion = 68, kCxState = 72, kCxSkipChosen = 76, kCxSkipBlock = 80, kCxRate = 84,
                   kCxChannels = 88, kCxBlockLength = 96, kCxHeaderMode = 100, kCxVariableBlocks = 104,
                   kCxBlockIndex = 112, kCxCursor = 116, kCxFirstFrame = 120, kCxScaleLength = 124,
                   kCxMaxBlocks = 128, kCxMinBlock = 136, kCxSizeLevels = 144, kCxSizeLevel = 148,
                   kCxDoubleBlock = 152, kCxBlock = 156, kCxHalfBlock = 160, kCxPrevList = 164,
                   kCxCurList = 372, kCxNextList = 580, kCxLog2Frame = 788, kCxDoubleFrame = 792,
                   kCxFrame = 796, kCxFirstCoded = 804, kCxEndCoded = 808, kCxFrameFirstCoded = 812,
                   kCxFrameEndCoded = 816, kCxBandScaleMode = 820, kCxMidSide = 824, kCxTableSet = 828,
                   kCxGainIndex = 836, kCxOutputScale = 844, kCxBands = 848, kCxBandEdges = 852,
                   kCxWindowStart = 856, kCxPrevLength = 896, kCxCurLength = 900, kCxNextLength = 904,
                   kCxRiseStart = 908, kCxRiseEnd = 912, kCxFallStart = 916, kCxFallEnd = 920,
                   kCxChannelRecords = 928, kCxTransform = 932, kCxBandValues = 936, kCxBandCounts = 940,
                   kCxEdgeLists = 944, kCxOverlap = 948, kCxSkip = 952, kCxNoiseFrequency = 956,
                   kCxNoiseBand = 960, kCxNoiseCoef = 964, kCxNoiseBands = 972, kCxFrameCount = 1000,
                   kCxRebuild = 1004, kCxRunLevel = 1012, kCxOutput = 1016, kCxTransformRoutine = 1020,
                   kCxWindowCursor = 1064;

// Block-size list fields (208 bytes each).
constexpr uint32_t kListBytes = 208, kListCount = 0, kListLength = 4, kListStart = 68, kListNewEnvelope = 144;

// AdecChannel fields.
constexpr uint32_t kChCoefs = 0, kChBandScales = 4, kChNoiseFlags = 8, kChCodeTree = 20, kChRunTable = 24,
                   kChLevelTable = 28, kChCoded = 32, kChPresent = 36, kChSignal = 40, kChEnvelope = 44,
                   kChSpectrum = 48, kChMaxScale = 52, kChPosition = 56, kChCursor = 60, kChOverlap = 64,
                   kChHistoryCursor = 72, kChOscillator = 76, kChOutput = 96;

// A 16-bit field read as a signed value.
inline int32_t I16(uint32_t v) { return static_cast<int16_t>(v); }

inline uint32_t StreamContext(uint32_t stream) { return Read32(stream + kStContext); }
inline uint32_t ChannelRecord(uint32_t context, uint32_t c) {
    return Read32(context + kCxChannelRecords) + kChannelBytes * c;
}
inline uint32_t ChannelCount(uint32_t context) { return Read16(context + kCxChannels); }

// A 32-bit scratch word on the guest stack for a callee's out-parameter; released in
// reverse order with ReleaseScratch.
inline uint32_t TakeScratch(GuestContext* ctx, uint32_t value = 0) {
    ctx->esp -= 4;
    Write32(ctx->esp, value);
    return ctx->esp;
}
inline void ReleaseScratch(GuestContext* ctx) { ctx->esp += 4; }

// Signed and unsigned division at the guest's instruction address (eax and edx are
// clobbered, as the guest's IDIV/DIV does).
inline int32_t SignedDiv(GuestContext* ctx, uint32_t address, uint32_t a, uint32_t b) {
    ctx->eax = a;
    ctx->edx = S32(a) < 0 ? 0xFFFFFFFFu : 0;
    Idiv32(ctx, address, b);
    return S32(ctx->eax);
}
inline uint32_t UnsignedDiv(GuestContext* ctx, uint32_t address, uint32_t a, uint32_t b) {
    ctx->eax = a;
    ctx->edx = 0;
    Div32(ctx, address, b);
    return ctx->eax;
}

// floor(log2 x) by shifting right until at most 1 remains (0 for x <= 1).
inline uint32_t ShiftLog2(uint32_t x) {
    uint32_t n = 0;
    while (x > 1) {
        x >>= 1;
        ++n;
    }
    return n;
}

// The context's noise generator, shared by the channel rebuilds of both modes so that it
// runs on across channels and blocks: a linear congruential state (+1036), and the
// difference of two of its arithmetic shifts from the previous value (+1032).
inline int32_t NoiseNext(uint32_t cx) {
    const uint32_t state = Read32(cx + 1036) * 1664525u + 1013904223u;
    Write32(cx + 1036, state);
    const uint32_t v = Sar<uint32_t>(state, 2) + Sar<uint32_t>(state, 4);
    const uint32_t d = v - Read32(cx + 1032);
    Write32(cx + 1032, v);
    return S32(d);
}

// eax = result, then RET pop_bytes.
inline void CodecReturn(GuestContext* ctx, uint32_t result, uint32_t pop_bytes) {
    ctx->eax = result;
    Ret(ctx, pop_bytes);
}

}  // namespace guest
