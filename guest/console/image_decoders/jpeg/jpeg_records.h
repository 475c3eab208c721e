// The JPEG decoder's shared records as its front layer reads them (the decompression
// record, the error manager, the marker reader and the caller's source), the way its
// routines raise errors, warnings and trace messages, and the input discipline under
// which the marker layer takes bytes: locals copied from the source at entry, written
// back only where a routine finishes, so a routine that runs dry leaves the source where
// it was and parses the same bytes again on its next call.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

// JpegDecompress (424 bytes; booleans are bytes).
constexpr uint32_t kJpegRecordBytes = 424;
constexpr uint32_t kJpegVersion = 61;
constexpr uint32_t kJdError = 0, kJdMemory = 4, kJdProgress = 8, kJdIsDecompressor = 12, kJdState = 16;
constexpr uint32_t kJdSource = 20, kJdImageWidth = 24, kJdImageHeight = 28, kJdComponents = 32;
constexpr uint32_t kJdColorSpace = 36, kJdOutColorSpace = 40, kJdScaleNum = 44, kJdScaleDenom = 48;
constexpr uint32_t kJdOutputGamma = 56, kJdBufferedImage = 64, kJdRawData = 65, kJdDctMethod = 68;
constexpr uint32_t kJdFancyUpsampling = 72, kJdBlockSmoothing = 73, kJdQuantizeColors = 74, kJdDitherMode = 76;
constexpr uint32_t kJdTwoPassQuantize = 80, kJdDesiredColors = 84, kJdEnableOnePass = 88, kJdEnableExternal = 89;
constexpr uint32_t kJdEnableTwoPass = 90, kJdOutputWidth = 92, kJdOutputHeight = 96, kJdOutputComponents = 104;
constexpr uint32_t kJdColormap = 116, kJdOutputScanline = 120, kJdInputScan = 124, kJdOutputScan = 132;
constexpr uint32_t kJdQuantTables = 144, kJdDcTables = 160, kJdAcTables = 176, kJdPrecision = 192;
constexpr uint32_t kJdComponentInfo = 196, kJdProgressive = 200, kJdArithmetic = 201;
constexpr uint32_t kJdArithDcL = 202, kJdArithDcU = 218, kJdArithAcK = 234, kJdRestartInterval = 252;
constexpr uint32_t kJdJfifSeen = 256, kJdDensityUnit = 257, kJdXDensity = 258, kJdYDensity = 260;
constexpr uint32_t kJdAdobeSeen = 262, kJdAdobeTransform = 263, kJdCositedSampling = 264, kJdImcuRows = 280;
constexpr uint32_t kJdScanComponents = 288, kJdScanInfo = 292, kJdSs = 360, kJdSe = 364, kJdAh = 368, kJdAl = 372;
constexpr uint32_t kJdUnreadMarker = 376, kJdMaster = 380, kJdMain = 384, kJdInputController = 396;
constexpr uint32_t kJdMarkerReader = 400;

// JpegComponentInfo (84 bytes).
constexpr uint32_t kComponentBytes = 84;
constexpr uint32_t kCiIdentifier = 0, kCiIndex = 4, kCiHSampling = 8, kCiVSampling = 12, kCiQuantSlot = 16;
constexpr uint32_t kCiDcSlot = 20, kCiAcSlot = 24;

// Global states.
constexpr uint32_t kStateStart = 200, kStateInHeader = 201, kStateReady = 202, kStatePreload = 203;
constexpr uint32_t kStatePrescan = 204, kStateScanning = 205, kStateRawOk = 206, kStateBuffered = 207;
constexpr uint32_t kStateRdCoefs = 209, kStateStopping = 210;

// JpegErrorManager (132 bytes).
constexpr uint32_t kErrExit = 0, kErrEmit = 4, kErrOutput = 8, kErrFormat = 12, kErrReset = 16, kErrCode = 20;
constexpr uint32_t kErrParams = 24, kErrTraceLevel = 104, kErrWarnings = 108, kErrTable = 112, kErrLastCode = 116;
constexpr uint32_t kErrAddonTable = 120, kErrFirstAddon = 124, kErrLastAddon = 128;

// JpegMarkerReader (92 bytes).
constexpr uint32_t kMarkerReaderBytes = 92;
constexpr uint32_t kMrReset = 0, kMrReadMarkers = 4, kMrReadRestart = 8, kMrComHandler = 12, kMrAppHandlers = 16;
constexpr uint32_t kMrSawSoi = 80, kMrSawSof = 81, kMrNextRestart = 84, kMrDiscarded = 88;

// JpegSourceManager (the loader extends it to 36 bytes with the file's address and size).
constexpr uint32_t kSrcNext = 0, kSrcCount = 4, kSrcInit = 8, kSrcFill = 12, kSrcSkip = 16, kSrcResync = 20;
constexpr uint32_t kSrcTerm = 24;

// Sub-records of subsystem 20.
constexpr uint32_t kMemAllocSmall = 0, kMemAllocSarray = 8;
constexpr uint32_t kInConsume = 0, kInReset = 4, kInMultiScan = 16, kInEoiReached = 17;
constexpr uint32_t kMasterPrepare = 0, kMasterFinish = 4, kMasterDummyPass = 8;
constexpr uint32_t kMainProcessData = 4;
constexpr uint32_t kProgressMonitor = 0, kProgressCounter = 4, kProgressLimit = 8;

constexpr uint32_t kPoolPermanent = 0, kPoolImage = 1;
constexpr uint32_t kLevelWarning = 0xFFFFFFFF;

// Message code and parameters into the error manager.
template <class... P>
inline uint32_t JpegStoreMessage(uint32_t cinfo, uint32_t code, P... params) {
    const uint32_t err = Read32(cinfo + kJdError);
    Write32(err + kErrCode, code);
    const uint32_t v[] = {static_cast<uint32_t>(params)..., 0};
    for (size_t i = 0; i < sizeof...(P); ++i) Write32(err + kErrParams + 4 * static_cast<uint32_t>(i), v[i]);
    return err;
}
// An error: the error exit never comes back.
template <class... P>
[[noreturn]] inline void JpegError(GuestContext* ctx, uint32_t ret, uint32_t cinfo, uint32_t code, P... params) {
    const uint32_t err = JpegStoreMessage(cinfo, code, params...);
    CallCdecl(ctx, ret, Read32(err + kErrExit), cinfo);
    Unreachable(ctx, ret);
}
// A warning (level -1) or a trace message (levels 1 to 4) through the emit method.
template <class... P>
inline void JpegEmit(GuestContext* ctx, uint32_t ret, uint32_t cinfo, uint32_t level, uint32_t code, P... params) {
    const uint32_t err = JpegStoreMessage(cinfo, code, params...);
    CallCdecl(ctx, ret, Read32(err + kErrEmit), cinfo, level);
}
// A small block from the memory manager.
inline uint32_t JpegAllocSmall(GuestContext* ctx, uint32_t ret, uint32_t cinfo, uint32_t pool, uint32_t bytes) {
    CallCdecl(ctx, ret, Read32(Read32(cinfo + kJdMemory) + kMemAllocSmall), cinfo, pool, bytes);
    return ctx->eax;
}

// The marker layer's copies of the source position.
struct JpegInput {
    uint32_t cinfo, source, next, count;
};
inline JpegInput JpegInputOpen(uint32_t cinfo) {
    const uint32_t source = Read32(cinfo + kJdSource);
    return {cinfo, source, Read32(source + kSrcNext), Read32(source + kSrcCount)};
}
// Refills through the source when the copies are empty; false: nothing now (suspend).
inline bool JpegInputFill(GuestContext* ctx, JpegInput& in, uint32_t ret) {
    CallCdecl(ctx, ret, Read32(in.source + kSrcFill), in.cinfo);
    if (Lo8(ctx->eax) == 0) return false;
    in.next = Read32(in.source + kSrcNext);
    in.count = Read32(in.source + kSrcCount);
    return true;
}
inline uint32_t JpegInputByte(JpegInput& in) {
    in.count -= 1;
    const uint32_t b = Read8(in.next);
    in.next += 1;
    return b;
}
inline bool JpegTakeByte(GuestContext* ctx, JpegInput& in, uint32_t ret, uint32_t& byte) {
    if (in.count == 0 && !JpegInputFill(ctx, in, ret)) return false;
    byte = JpegInputByte(in);
    return true;
}
// Big-endian 16 bits; `ret` and `ret` + 0xC are the two fills' return addresses.
inline bool JpegTake16(GuestContext* ctx, JpegInput& in, uint32_t ret, uint32_t& value) {
    uint32_t hi = 0, lo = 0;
    if (!JpegTakeByte(ctx, in, ret, hi) || !JpegTakeByte(ctx, in, ret + 0xC, lo)) return false;
    value = hi << 8 | lo;
    return true;
}
inline void JpegInputSync(const JpegInput& in) {
    Write32(in.source + kSrcNext, in.next);
    Write32(in.source + kSrcCount, in.count);
}
inline void JpegSkipInput(GuestContext* ctx, uint32_t ret, uint32_t cinfo, uint32_t count) {
    CallCdecl(ctx, ret, Read32(Read32(cinfo + kJdSource) + kSrcSkip), cinfo, count);
}

// A boolean result in al.
inline void JpegReturnBool(GuestContext* ctx, bool value, uint32_t pops = 0) {
    ctx->eax = value ? 1 : 0;
    return Ret(ctx, pops);
}

}  // namespace guest
