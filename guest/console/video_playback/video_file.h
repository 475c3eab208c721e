// The video library's records and statics as its units share them: the open-file record
// (VideoFile), the reader record inside it (VideoIo), the sound-track record (VideoTrack),
// the service and service-node records, and the library statics in guest memory.
#pragma once
#include "runtime/kit/kit.h"

namespace guest::video {

// VideoFile (800 bytes).
constexpr uint32_t kRecordBytes = 800;
constexpr uint32_t kOutWidth = 0, kOutHeight = 4, kFrameCount = 8, kCurrentFrame = 12, kDecodedLast = 16,
                   kRateNum = 20, kRateDen = 24, kReadFailed = 28, kFlags = 32, kHeaderFlags = 36, kDataSize = 40;
constexpr uint32_t kPictureIndex = 184, kPictureA = 188, kPictureB = 192, kAlphaA = 196, kAlphaB = 200,
                   kAlignedWidth = 204, kAlignedHeight = 208, kChromaWidth = 212, kChromaHeight = 216,
                   kBlockMap = 220, kBlocksAcross = 224, kBlockCount = 228, kLargestFrame = 232, kIndexLast = 236,
                   kTrackTotal = 240, kPeakRate = 244, kPeakFrame = 248, kPaused = 252;
constexpr uint32_t kFrameData = 260, kPreloaded = 264, kFrameIndex = 268, kIo = 272, kReadAhead = 524,
                   kReadAheadSize = 528, kFileWidth = 532, kFileHeight = 536, kSelection = 540, kTrackSizes = 544,
                   kTrackFormats = 548, kTrackIds = 552;
constexpr uint32_t kFramesDecoded = 560, kFirstDecodeTime = 564, kDecodeStart = 568, kIdleStart = 572,
                   kClockStart = 576, kClockFrame = 580, kTwoPeriods = 584, kStallStart = 588, kStallLongest = 592,
                   kStallLongestFrame = 596, kStallSecond = 600, kStallSecondFrame = 604, kSoundPlaying = 608,
                   kPicturesDecoded = 612, kAllocated = 616, kDecodeTotal = 620, kSoundTotal = 624,
                   kIdleTotal = 628, kOpenTime = 632, kFileRateNum = 636, kFileRateDen = 640, kFps = 644,
                   kFpsBytes = 648, kRolling = 652;  // seven arrays, +652 .. +676
constexpr uint32_t kLastDecoded = 684, kTracksOpen = 688, kUnderruns = 692, kTracks = 696, kCopySkipped = 700,
                   kCopiesSkipped = 704, kRowBuffers = 708, kLateness = 748, kLatenessStep = 752,
                   kIoStamp = 760, kSoundStamp = 764, kSoundNode = 768;

// VideoIo (252 bytes at VideoFile +272): method slots, then the reader's fields.
constexpr uint32_t kIoRead = 0, kIoReadFrame = 4, kIoRoundSize = 8, kIoAttach = 12, kIoStep = 16, kIoClose = 20;
constexpr uint32_t kIoFailed = 28, kIoBytesRead = 36, kIoBusy = 40, kIoReadMs = 44, kIoCounter48 = 48,
                   kIoCounter52 = 52, kIoCounter56 = 56, kIoBufferSize = 60, kIoCounter64 = 64, kIoUseful = 68,
                   kIoHeld = 72;
constexpr uint32_t kIoLock = 204, kIoTryLock = 208, kIoUnlock = 212, kIoYield = 216, kIoNode = 220;

// VideoTrack (372 bytes).
constexpr uint32_t kTrackBytes = 372;
constexpr uint32_t kTrackReady = 0, kTrackLock = 4, kTrackUnlock = 8, kTrackPause = 20, kTrackOnOff = 24,
                   kTrackClose = 28, kRingSize = 40, kRingStart = 44, kRingEnd = 48, kRingWrite = 52,
                   kRingRead = 56, kDecoder = 60, kRingHeld = 64, kEightBit = 68, kLastSoundFrame = 72,
                   kSoundPreload = 76, kMinTransfer = 84, kUnderrun = 88, kPreloadCut = 96, kTimingScale = 100,
                   kSampleRate = 104, kBitsPerSample = 108, kChannels = 112;

// VideoService (36 bytes) and VideoServiceNode (24 bytes).
constexpr uint32_t kServiceBytes = 36;
constexpr uint32_t kState = 0, kPeriod = 4, kQuitEvent = 8, kThread = 12, kThreadId = 16, kServiceMutex = 20,
                   kFirstNode = 24, kStamp = 28, kNodeCount = 32;
constexpr uint32_t kStateCreated = 0, kStateRunning = 1, kStateHeld = 2, kStateStopping = 3, kStateHoldRequested = 4;
constexpr uint32_t kNodeNext = 0, kNodeMutex = 4, kNodeOrderNext = 8, kNodePriority = 12, kNodeNeeds = 16,
                   kNodeRun = 20;

// Library statics.
constexpr uint32_t kPlanTotal = 0x49EE00, kPlanCount = 0x49EE04, kPlanSizes = 0x4859E8, kPlanDests = 0x485BE8;
constexpr uint32_t kSoundSystem = 0x49EE08, kTrackOpen = 0x49EE0C, kRingsMade = 0x49EE10;
constexpr uint32_t kReadAheadService = 0x49EE14, kSoundService = 0x49EE18;
constexpr uint32_t kNextRateNum = 0x49EE1C, kNextRateDen = 0x485DE8, kNextReadAhead = 0x49EE20,
                   kNextRateLimit = 0x49EE24, kNextTrackCount = 0x49EE28, kNextTrackIds = 0x49EE2C,
                   kNextOpener = 0x49EE4C;
constexpr uint32_t kErrorText = 0x485DF0;

// Open flags.
constexpr uint32_t kUseNextRate = 0x1000, kPreload = 0x2000, kUseNextTracks = 0x4000, kHeaderFlag20000 = 0x20000,
                   kAlphaPlane = 0x100000, kNoFill = 0x200000, kUseNextLimit = 0x400000,
                   kUseNextReadAhead = 0x1000000, kUseNextOpener = 0x2000000, kMemoryImage = 0x4000000,
                   kNoReadAheadService = 0x8000000, kScalingField = 0x70000000;

// The read-ahead node of a record.
inline uint32_t IoNode(uint32_t record) { return record + kIo + kIoNode; }
// The frame index entry i without its key-frame bit.
inline uint32_t FrameOffset(uint32_t record, uint32_t i) { return Read32(Read32(record + kFrameIndex) + 4 * i) & ~1u; }
// (held x 100 + 100) / (useful + 1): how full the read-ahead buffer is, in percent.
inline uint32_t ReadAheadFill(GuestContext* ctx, uint32_t address, uint32_t io) {
    ctx->eax = Read32(io + kIoHeld) * 100 + 100;
    ctx->edx = 0;
    Div32(ctx, address, Read32(io + kIoUseful) + 1);
    return ctx->eax;
}

// The nine decoder row buffers' sizes for an aligned width (bundle order of the plane decoder).
inline void RowBufferSizes(uint32_t w, uint32_t sizes[9]) {
    const uint32_t b = w & ~7u, narrow = (w / 8 + 515) & ~3u, wide = (2 * (w / 8) + 1026) & ~3u;
    const uint32_t values[9] = {narrow, (w / 16 + 515) & ~3u, 8 * b + 512, (b + 515) & ~3u, narrow, narrow,
                                wide, wide, (6 * b + 515) & ~3u};
    for (uint32_t i = 0; i < 9; ++i) sizes[i] = values[i];
}

// Adds an open idle interval (from +572 to now) to the idle total and closes it.
inline void CloseIdle(uint32_t record, uint32_t now) {
    if (Read32(record + kIdleStart) != 0) {
        Write32(record + kIdleTotal, Read32(record + kIdleTotal) + now - Read32(record + kIdleStart));
        Write32(record + kIdleStart, 0);
    }
}

// A frame-pointer frame: push ebp; ebp = esp; esp -= locals; push ebx, esi, edi.
inline void FrameEnter(GuestContext* ctx, uint32_t locals) { FramePointerEnter(ctx, locals); }
// pop edi, esi, ebx; esp = ebp; pop ebp. Then Ret.
inline void FrameLeave(GuestContext* ctx) { FramePointerLeave(ctx); }

// Selects the wanted sound tracks of a record being opened and opens their outputs,
// rings and decoder states (part of the open, on its frame).
void SelectAndOpenTracks(GuestContext* ctx, uint32_t record);

}  // namespace guest::video
