// Opening a video file: the header and tables, the fetch mode (streamed through a
// read-ahead buffer, preloaded, or a memory image the caller holds), the allocation plan
// that carves the record and its buffers out of three blocks, the data-rate scan, the
// row-buffer sizes, the sound tracks and the background services, and the library's
// error text.
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls; the open's lie between the secondary entries that precede them.
#include "guest/console/video_playback/video_file.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20b720, video_alloc);
GUEST_EXTERN(0x20b790, video_free);
GUEST_EXTERN(0x20c000, video_time_now);
GUEST_EXTERN(0x20a490, video_seek_read);
GUEST_EXTERN(0x20b970, video_service_create);
GUEST_EXTERN(0x20bb30, video_service_start);
GUEST_EXTERN(0x20ba00, video_service_add);

namespace guest {
namespace {
using namespace video;

constexpr uint32_t kDefaultOpener = 0x217EB0;
constexpr uint32_t kTextOpenFailed = 0x263C28, kTextBadMagic = 0x263C14, kTextNoFrames = 0x263BE0,
                   kTextNoMemory = 0x263BD0;
constexpr uint32_t kErrorBytes = 256;
constexpr uint32_t kHeaderBytes = 44;
constexpr uint32_t kIoNeeds = 0x208EA0, kIoRun = 0x208EF0, kSoundNeeds = 0x208F80, kSoundRun = 0x208FA0,
                   kIoLockRoutine = 0x208F10, kIoTryLockRoutine = 0x208F30, kIoUnlockRoutine = 0x208F50,
                   kIoYieldRoutine = 0x208F70;
constexpr uint32_t kSoundPasses = 20, kReadAheadPasses = 5;
constexpr uint32_t kTrackArrays[3] = {kTrackSizes, kTrackFormats, kTrackIds};

// The header as the file holds it.
constexpr uint32_t kHMagic = 0, kHDataSize = 4, kHFrames = 8, kHLargest = 12, kHIndexLast = 16, kHWidth = 20,
                   kHHeight = 24, kHRateNum = 28, kHRateDen = 32, kHFlags = 36, kHTracks = 40;

// The open's frame: ebp-based, the local record and the header below ebp, then the saved
// ebx, esi, edi. Registers through the body: esi = the record (the local copy until the
// record block exists, then the block), edi = the working flags, ebp = the frame.
constexpr uint32_t kLocals = 0x360;
constexpr uint32_t kLocalRecord = 0x320, kHeader = 0x34C, kAllKey = 0x350, kRateLimit = 0x354, kPreloadSize = 0x358;
constexpr uint32_t kArgSource = 8, kArgFlags = 12;

uint32_t Frame(const GuestContext* ctx, uint32_t below) { return ctx->ebp - below; }
uint32_t HeaderWord(const GuestContext* ctx, uint32_t offset) { return Read32(Frame(ctx, kHeader) + offset); }
uint32_t Io(const GuestContext* ctx) { return ctx->esi + kIo; }

// ((n + 1) / 2 + 7) AND NOT 7: a chroma dimension.
uint32_t ChromaSize(uint32_t n) { return ((n + 1) / 2 + 7) & ~7u; }

// The flag bits that the older versions add, or 0xFFFFFFFF for a magic that is not one.
uint32_t VersionBits(uint32_t magic) {
    switch (magic) {
        case 0x664B4942: return 0x18000;
        case 0x674B4942: return 0x18000;
        case 0x684B4942: return 0x8000;
        case 0x694B4942: return 0;
        default: return 0xFFFFFFFFu;
    }
}

void PlanAdd(GuestContext* ctx, uint32_t ret, uint32_t dest, uint32_t size);
void SetError(GuestContext* ctx, uint32_t ret, uint32_t text);
}  // namespace
}  // namespace guest

// stdcall (address that will receive a block address, size).
GUEST_FUNCTION(0x208980, video_plan_add) {
    const uint32_t dest = Arg(ctx, 0), size = Arg(ctx, 1);
    const uint32_t s = size + 15, total = Read32(video::kPlanTotal), n = Read32(video::kPlanCount);
    const uint32_t pad = (total + 32 - (s & 0x3E0)) & 0x3E0;
    const uint32_t block = pad + (s & ~15u);
    Write32(video::kPlanSizes + 4 * n, block);
    Write32(video::kPlanDests + 4 * n, dest);
    Write32(video::kPlanTotal, total + block);
    Write32(video::kPlanCount, n + 1);
    return Ret(ctx, 8);
}

// stdcall (extra bytes at the head) -> block or 0; the planned blocks follow the extra bytes.
GUEST_FUNCTION(0x2089e0, video_plan_allocate) {
    const uint32_t extra = (Arg(ctx, 0) + 15) & ~15u;
    CallStdcall(ctx, 0x2089fa, video_alloc, extra + Read32(video::kPlanTotal));
    const uint32_t block = ctx->eax;
    Write32(video::kPlanTotal, 0);
    if (block != 0) {
        uint32_t a = block + extra;
        const uint32_t n = Read32(video::kPlanCount);
        for (uint32_t i = 0; i < n; ++i) {
            Write32(Read32(video::kPlanDests + 4 * i), a);
            a += Read32(video::kPlanSizes + 4 * i);
            YieldCheck(ctx);
        }
    }
    Write32(video::kPlanCount, 0);
    ctx->eax = block;
    return Ret(ctx, 4);
}

// eax = extra bytes, ecx = record -> block or 0; the record's allocation total counts the
// attempt, successful or not.
GUEST_FUNCTION(0x208a50, video_plan_allocate_counted) {
    Write32(ctx->ecx + video::kAllocated, Read32(ctx->ecx + video::kAllocated) + ctx->eax + Read32(video::kPlanTotal));
    CallStdcall(ctx, 0x208a5f, video_plan_allocate, ctx->eax);
    return Ret(ctx);
}

// stdcall (text): copies the text into the error buffer, cut to its 255 characters (the
// buffer holds 256 bytes; the library's own texts are shorter, so none is cut).
GUEST_FUNCTION(0x208a70, video_set_error) {
    const uint32_t text = Arg(ctx, 0);
    uint32_t i = 0;
    for (; i + 1 < guest::kErrorBytes; ++i) {
        const uint32_t c = Read8(text + i);
        Write8(video::kErrorText + i, c);
        if (c == 0) return Ret(ctx, 4);
        YieldCheck(ctx);
    }
    Write8(video::kErrorText + i, 0);
    return Ret(ctx, 4);
}

// () -> the error text.
GUEST_FUNCTION(0x208a90, video_get_error) {
    ctx->eax = video::kErrorText;
    return Ret(ctx);
}

// cdecl (frame count, frames per second, address for the peak frame, address for the
// all-key flag), ebx = frame index -> the most bytes of any one second of frames.
GUEST_FUNCTION(0x208e10, video_scan_data_rate) {
    const uint32_t frames = Arg(ctx, 0), fps = Arg(ctx, 1), index = ctx->ebx;
    auto entry = [index](uint32_t i) { return Read32(index + 4 * i); };
    uint32_t all_key = 1, peak = 0, start = 0;
    bool found = false;
    for (uint32_t r = 0; S32(r) < S32(frames - fps); ++r) {
        const uint32_t w = entry(r + fps) - entry(r);
        if (w > peak) {
            peak = w;
            start = r;
            found = true;
        }
        YieldCheck(ctx);
    }
    if (!found) {
        const uint64_t bytes = uint64_t{entry(frames) - entry(0)} * fps;
        peak = static_cast<uint32_t>(Udiv64(ctx, 0x208e5c, bytes, frames));
    }
    if (frames > 0) {
        if ((entry(0) & 1) == 0) {
            all_key = 0;
        } else {
            for (uint32_t i = 1; i < frames; ++i) {
                if ((entry(i) & 1) == 0) all_key = 0;
                YieldCheck(ctx);
            }
        }
    }
    Write32(Arg(ctx, 2), start);
    Write32(Arg(ctx, 3), all_key);
    ctx->eax = peak;
    return Ret(ctx);
}

// stdcall (nine sizes, aligned width): the decoder's row buffers.
GUEST_FUNCTION(0x20f810, video_row_buffer_sizes) {
    uint32_t values[9];
    RowBufferSizes(Arg(ctx, 1), values);
    for (uint32_t i = 0; i < 9; ++i) Write32(Arg(ctx, 0) + 4 * i, values[i]);
    return Ret(ctx, 8);
}

namespace guest {
namespace {
void PlanAdd(GuestContext* ctx, uint32_t ret, uint32_t dest, uint32_t size) {
    CallStdcall(ctx, ret, video_plan_add, dest, size);
}
void SetError(GuestContext* ctx, uint32_t ret, uint32_t text) { CallStdcall(ctx, ret, video_set_error, text); }
uint32_t PlanAllocateCounted(GuestContext* ctx, uint32_t ret, uint32_t extra) {
    ctx->eax = extra;
    ctx->ecx = ctx->esi;
    Call(ctx, ret, video_plan_allocate_counted);
    return ctx->eax;
}

// Steps 1 to 22 of the open as one body; the secondary entries continue it from their points.
void FileOpenBody(GuestContext* ctx, int entry) {
    uint32_t io = 0, record = 0, flags = 0, field = 0, count = 0;
    if (entry == 1) goto header_read;
    if (entry == 2) goto read_ahead_size;
    if (entry == 3) goto streaming;

    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Read32(ctx->ebp + kArgFlags);
    ctx->esi = Frame(ctx, kLocalRecord);
    for (uint32_t i = 0; i < kRecordBytes; i += 4) Write32(ctx->esi + i, 0);

    // 1. The wanted tracks, the open's start time, an empty error text.
    if ((ctx->edi & kUseNextTracks) == 0) {
        Write32(kNextTrackCount, 1);
        Write32(kNextTrackIds, 0);
    }
    Call(ctx, 0x20a570, video_time_now);
    Write32(ctx->esi + kOpenTime, ctx->eax);
    Write8(kErrorText, 0);

    // 2. The header: in the image, or read through the opener's reader.
    if (ctx->edi & kMemoryImage) {
        const uint32_t image = Read32(ctx->ebp + kArgSource);
        for (uint32_t i = 0; i < kHeaderBytes; i += 4) Write32(Frame(ctx, kHeader) + i, Read32(image + i));
        goto check_header;
    }
    {
        uint32_t opener = kDefaultOpener;
        if ((ctx->edi & kUseNextOpener) && Read32(kNextOpener) != 0) opener = Read32(kNextOpener);
        Write32(kNextOpener, 0);
        CallStdcall(ctx, 0x20a5e0, opener, Io(ctx), Read32(ctx->ebp + kArgSource), ctx->edi);
        if (ctx->eax == 0) {
            if (Read8(kErrorText) == 0) SetError(ctx, 0x20a5f5, kTextOpenFailed);
            ctx->eax = 0;
            goto leave;
        }
    }
    Push(ctx, kHeaderBytes);
header_read:  // 0x20a61b: the header's size is pushed; esi = the local record
    PushArgs(ctx, Io(ctx), 0u, Frame(ctx, kHeader));
    Call(ctx, 0x20a628, Read32(Io(ctx) + kIoRead));

check_header:
    // 3, 4. The magic and the frame count.
    if (VersionBits(HeaderWord(ctx, kHMagic)) == 0xFFFFFFFFu) {
        SetError(ctx, 0x20a640, kTextBadMagic);
        goto fail;
    }
    if (HeaderWord(ctx, kHFrames) == 0) {
        SetError(ctx, 0x20a660, kTextNoFrames);
        goto fail;
    }
    record = ctx->esi;

    // 5. Dimensions.
    {
        const uint32_t width = HeaderWord(ctx, kHWidth), height = HeaderWord(ctx, kHHeight);
        Write32(record + kOutWidth, width);
        Write32(record + kFileWidth, width);
        Write32(record + kOutHeight, height);
        Write32(record + kFileHeight, height);
        Write32(record + kAlignedWidth, 2 * ChromaSize(width));
        Write32(record + kAlignedHeight, 2 * ChromaSize(height));
        Write32(record + kChromaWidth, ChromaSize(width));
        Write32(record + kChromaHeight, ChromaSize(height));
        Write32(record + kBlocksAcross, Read32(record + kAlignedWidth) / 16);
        Write32(record + kHeaderFlags, HeaderWord(ctx, kHFlags));
    }

    // 6. Combined flags, scaling and the version bits.
    {
        const uint32_t header_flags = HeaderWord(ctx, kHFlags);
        flags = (ctx->edi | (header_flags & kHeaderFlag20000)) & 0x8FFFFFFFu;
        if ((header_flags & kAlphaPlane) == 0) flags &= ~kAlphaPlane;
        field = (ctx->edi >> 28) & 7;
        if (field == 0) field = (header_flags >> 28) & 7;
        else if (field == 7) field = 0;  // the caller's 7: no scaling
        flags |= field << 28;
        if (field == 3 || field == 4 || field == 5) Write32(record + kOutWidth, Read32(record + kOutWidth) * 2);
        if (field == 1 || field == 2 || field == 4 || field == 5)
            Write32(record + kOutHeight, Read32(record + kOutHeight) * 2);
        flags |= VersionBits(HeaderWord(ctx, kHMagic));
        Write32(record + kFlags, flags);
    }

    // 7, 8. Counts, sizes and the rate in use.
    Write32(record + kFrameCount, HeaderWord(ctx, kHFrames));
    Write32(record + kIndexLast, HeaderWord(ctx, kHIndexLast));
    Write32(record + kLargestFrame, HeaderWord(ctx, kHLargest));
    Write32(record + kDataSize, HeaderWord(ctx, kHDataSize));
    Write32(record + kTrackTotal, HeaderWord(ctx, kHTracks));
    Write32(record + kFileRateNum, HeaderWord(ctx, kHRateNum));
    Write32(record + kFileRateDen, HeaderWord(ctx, kHRateDen));
    if ((ctx->edi & kUseNextRate) && Read32(kNextRateNum) != 0xFFFFFFFFu) {
        Write32(record + kRateNum, Read32(kNextRateNum));
        Write32(record + kRateDen, Read32(kNextRateDen));
        Write32(kNextRateNum, 0xFFFFFFFFu);
    } else {
        Write32(record + kRateNum, HeaderWord(ctx, kHRateNum));
        Write32(record + kRateDen, HeaderWord(ctx, kHRateDen));
    }

    // 9. Frames per second, rounded, at least 1; the block count.
    ctx->eax = HeaderWord(ctx, kHRateNum) + HeaderWord(ctx, kHRateDen) / 2;
    ctx->edx = 0;
    Div32(ctx, 0x20a7a0, HeaderWord(ctx, kHRateDen));
    if (ctx->eax == 0) ctx->eax = 1;
    Write32(record + kFps, ctx->eax);
    Write32(record + kFpsBytes, 4 * ctx->eax - 4);
    Write32(record + kBlockCount, Read32(record + kBlocksAcross) * Read32(record + kAlignedHeight) / 16);

    // 10. The first plan: the record's own buffers.
    PlanAdd(ctx, 0x20a800, record + kBlockMap, Read32(record + kBlockCount) + 16);
    for (uint32_t i = 0; i < 7; ++i) PlanAdd(ctx, 0x20a830, record + kRolling + 4 * i, 4 * Read32(record + kFps));
    count = Read32(kNextTrackCount);
    // With no wanted track there is still room for the first record, whose timing scale
    // the open sets and the frame timing reads.
    PlanAdd(ctx, 0x20a850, record + kTracks, (count == 0 ? 1 : count) * kTrackBytes);
    PlanAdd(ctx, 0x20a860, record + kSelection, count * 4);
    CallStdcall(ctx, 0x20a878, video_row_buffer_sizes, record + kRowBuffers, Read32(record + kAlignedWidth));
    for (uint32_t i = 0; i < 9; ++i)
        PlanAdd(ctx, 0x20a890, record + kRowBuffers + 4 * i, Read32(record + kRowBuffers + 4 * i));
    if ((ctx->edi & kMemoryImage) == 0) {
        PlanAdd(ctx, 0x20a8b0, record + kFrameIndex, (Read32(record + kIndexLast) + 1) * 4);
        for (uint32_t array : kTrackArrays) PlanAdd(ctx, 0x20a8c0, record + array, Read32(record + kTrackTotal) * 4);
    }

    // 11. The first block: the record and its buffers.
    Write32(record + kAllocated, kRecordBytes + Read32(kPlanTotal));
    CallStdcall(ctx, 0x20a8e0, video_plan_allocate, kRecordBytes);
    if (ctx->eax == 0) {
        SetError(ctx, 0x20a8f0, kTextNoMemory);
        goto fail;
    }
    for (uint32_t i = 0; i < kRecordBytes; i += 4) Write32(ctx->eax + i, Read32(record + i));
    ctx->esi = record = ctx->eax;
    for (uint32_t i = 1; i < 7; ++i) Write32(Read32(record + kRolling + 4 * i), 0);

    // 12. The track tables and the frame index.
    if (ctx->edi & kMemoryImage) {
        const uint32_t image = Read32(ctx->ebp + kArgSource), tracks = Read32(record + kTrackTotal);
        Write32(record + kTrackSizes, image + kHeaderBytes);
        Write32(record + kTrackFormats, image + kHeaderBytes + 4 * tracks);
        Write32(record + kTrackIds, image + kHeaderBytes + 8 * tracks);
        Write32(record + kFrameIndex, image + kHeaderBytes + 12 * tracks);
    } else {
        for (uint32_t array : kTrackArrays)
            CallStdcall(ctx, 0x20a940, Read32(Io(ctx) + kIoRead), Io(ctx), 0xFFFFFFFFu, Read32(record + array),
                        Read32(record + kTrackTotal) * 4);
        CallStdcall(ctx, 0x20a958, Read32(Io(ctx) + kIoRead), Io(ctx), 0xFFFFFFFFu, Read32(record + kFrameIndex),
                    (Read32(record + kIndexLast) + 1) * 4);
    }

    // 13. The data-rate scan.
    ctx->ebx = Read32(record + kFrameIndex);
    CallCdecl(ctx, 0x20a990, video_scan_data_rate, Read32(record + kFrameCount), Read32(record + kFps),
              record + kPeakFrame, Frame(ctx, kAllKey));
    Write32(record + kPeakRate, ctx->eax);

    // 14. The second block: the picture buffers.
    {
        const uint32_t plane = Read32(record + kAlignedWidth) * Read32(record + kAlignedHeight);
        const uint32_t frame_size = 2 * (Read32(record + kChromaWidth) * Read32(record + kChromaHeight)) + plane;
        const bool all_key = Read32(Frame(ctx, kAllKey)) != 0;
        if (Read32(record + kFlags) & kAlphaPlane) {
            PlanAdd(ctx, 0x20aa00, record + kAlphaA, plane);
            if (!all_key) PlanAdd(ctx, 0x20aa20, record + kAlphaB, plane);
        }
        if (!all_key) PlanAdd(ctx, 0x20aa40, record + kPictureB, frame_size);
        Write32(record + kAllocated, Read32(record + kAllocated) + frame_size + Read32(kPlanTotal));
        CallStdcall(ctx, 0x20aa60, video_plan_allocate, frame_size);
        Write32(record + kPictureA, ctx->eax);
        if (ctx->eax == 0) goto fail_release;
        if (all_key) {
            Write32(record + kPictureB, Read32(record + kPictureA));
            Write32(record + kAlphaB, Read32(record + kAlphaA));
        }
    }

read_ahead_size:  // 0x20ac7c: esi = the record block, edi = the flags
    record = ctx->esi;
    // 15. The read-ahead size and the read-rate limit.
    if ((ctx->edi & kUseNextReadAhead) && Read32(kNextReadAhead) != 0xFFFFFFFFu) {
        Write32(record + kReadAheadSize, Read32(kNextReadAhead));
        Write32(kNextReadAhead, 0xFFFFFFFFu);
    } else {
        Write32(record + kReadAheadSize, Read32(record + kPeakRate));
    }
    if ((ctx->edi & kUseNextLimit) && Read32(kNextRateLimit) != 0xFFFFFFFFu) {
        Write32(Frame(ctx, kRateLimit), Read32(kNextRateLimit));
        Write32(kNextRateLimit, 0xFFFFFFFFu);
    } else {
        Write32(Frame(ctx, kRateLimit), 0);
    }

    // 16. The frame data: in the image, preloaded, or streamed.
    if (ctx->edi & kMemoryImage) {
        Write32(record + kPreloaded, Read32(ctx->ebp + kArgSource) + FrameOffset(record, 0));
        goto ready;
    }
    CallStdcall(ctx, 0x20acb0, Read32(Io(ctx) + kIoRoundSize), Io(ctx), Read32(record + kReadAheadSize));
    Write32(record + kReadAheadSize, ctx->eax);
    if (ctx->eax >= (9 * Read32(record + kDataSize)) / 10) {
        ctx->edi |= kPreload;
        Write32(record + kFlags, Read32(record + kFlags) | kPreload);
    }
    if (ctx->edi & kPreload) {
        const uint32_t size = Read32(record + kDataSize) + 8 - FrameOffset(record, 0);
        Write32(Frame(ctx, kPreloadSize), size);
        Write32(record + kPreloaded, PlanAllocateCounted(ctx, 0x20ad00, size));
        if (Read32(record + kPreloaded) == 0) goto fail_release;
        CallStdcall(ctx, 0x20ad60, Read32(Io(ctx) + kIoAttach), Io(ctx), 0u, 0u, Read32(record + kDataSize) + 8,
                    Read32(Frame(ctx, kRateLimit)));
        CallStdcall(ctx, 0x20ad80, Read32(Io(ctx) + kIoReadFrame), Io(ctx), 0u, FrameOffset(record, 0),
                    Read32(record + kPreloaded), Read32(Frame(ctx, kPreloadSize)));
        CallStdcall(ctx, 0x20ad98, Read32(Io(ctx) + kIoClose), Io(ctx));
        Write32(Io(ctx) + kIoCounter48, 0);
        goto ready;
    }

streaming:  // 0x20ae00: esi = the record block, edi = the flags, the limit in the frame
    record = ctx->esi;
    PlanAdd(ctx, 0x20ae10, record + kFrameData, Read32(record + kLargestFrame));
    Write32(record + kReadAhead, PlanAllocateCounted(ctx, 0x20ae28, Read32(record + kReadAheadSize)));
    if (Read32(record + kReadAhead) == 0) {
        // Without the third block the frame-data buffer is missing too, and the first
        // fetch would write through address 0: the open fails instead.
        Write32(record + kReadAheadSize, 0);
        goto fail_release;
    }
    CallStdcall(ctx, 0x20ae60, Read32(Io(ctx) + kIoAttach), Io(ctx), Read32(record + kReadAhead),
                Read32(record + kReadAheadSize), Read32(record + kDataSize) + 8, Read32(Frame(ctx, kRateLimit)));

ready:
    record = ctx->esi;
    // 17. Block map end, current frame, two frame periods.
    Write8(Read32(record + kBlockMap) + Read32(record + kBlockCount), 0);
    Write32(record + kCurrentFrame, 0xFFFFFFFFu);
    if (Read32(record + kRateNum) == 0) {
        Write32(record + kTwoPeriods, 2000);
    } else {
        const uint64_t periods = uint64_t{Read32(record + kRateDen)} * 2000;
        Write32(record + kTwoPeriods, static_cast<uint32_t>(Udiv64(ctx, 0x20ae78, periods, Read32(record + kRateNum))));
    }

    // 18. The first frame's data.
    Write32(record + kPicturesDecoded, 1);
    ctx->eax = 1;
    Call(ctx, 0x20ae90, video_seek_read);
    Call(ctx, 0x20aea0, video_time_now);
    Write32(record + kOpenTime, ctx->eax - Read32(record + kOpenTime));

    // 19. Sound tracks.
    Write32(Read32(record + kTracks) + kTimingScale, 0x10000);
    Write32(record + kTracksOpen, 0);
    if (Read32(record + kTrackTotal) > 0 && Read32(kNextTrackCount) > 0) SelectAndOpenTracks(ctx, record);
    Write32(kNextTrackIds, 0);
    Write32(kNextTrackCount, 1);

    // 20. The sound service.
    if (Read32(record + kTracksOpen) > 0) {
        Write32(record + kSoundPlaying, 1);
        if (Read32(kSoundService) == 0) {
            CallStdcall(ctx, 0x20b010, video_service_create, kSoundPasses);
            Write32(kSoundService, ctx->eax);
            // A service without its thread is left out: the record opens without it.
            if (ctx->eax != 0) CallStdcall(ctx, 0x20b020, video_service_start, ctx->eax);
        }
        if (Read32(kSoundService) != 0)
            CallStdcall(ctx, 0x20b030, video_service_add, Read32(kSoundService), record + kSoundNode, kSoundNeeds,
                        kSoundRun);
    }

    // 21. The read-ahead service, then the reader's callbacks.
    if ((ctx->edi & kNoReadAheadService) == 0 && Read32(record + kPreloaded) == 0) {
        if (Read32(kReadAheadService) == 0) {
            CallStdcall(ctx, 0x20b050, video_service_create, kReadAheadPasses);
            Write32(kReadAheadService, ctx->eax);
            if (ctx->eax != 0) CallStdcall(ctx, 0x20b060, video_service_start, ctx->eax);
        }
        if (Read32(kReadAheadService) != 0)
            CallStdcall(ctx, 0x20b070, video_service_add, Read32(kReadAheadService), IoNode(record), kIoNeeds, kIoRun);
    }
    io = Io(ctx);
    Write32(io + kIoLock, kIoLockRoutine);
    Write32(io + kIoTryLock, kIoTryLockRoutine);
    Write32(io + kIoUnlock, kIoUnlockRoutine);
    Write32(io + kIoYield, kIoYieldRoutine);

    // 22. Fill the read-ahead buffer.
    if (Read32(record + kPreloaded) == 0 && (ctx->edi & kNoFill) == 0) {
        for (;;) {
            CallStdcall(ctx, 0x20b090, Read32(Io(ctx) + kIoStep), Io(ctx));
            if (ctx->eax == 0) break;
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->esi;
    goto leave;

fail_release:
    // A failure once the record block exists: the reader is closed while its record is
    // still whole, then the picture and record blocks go back.
    record = ctx->esi;
    if ((ctx->edi & kMemoryImage) == 0) CallStdcall(ctx, 0x20b2c0, Read32(Io(ctx) + kIoClose), Io(ctx));
    if (Read32(record + kPictureA) != 0) CallStdcall(ctx, 0x20b2d0, video_free, Read32(record + kPictureA));
    CallStdcall(ctx, 0x20b2e0, video_free, record);
    SetError(ctx, 0x20b2f0, kTextNoMemory);
    ctx->eax = 0;
    goto leave;

fail:  // the reader is open (unless the source is a memory image)
    if ((ctx->edi & kMemoryImage) == 0) CallStdcall(ctx, 0x20b300, Read32(Io(ctx) + kIoClose), Io(ctx));
    ctx->eax = 0;

leave:
    ctx->esp = ctx->ebp - kLocals - 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// stdcall (file name, or the file's image with flag 0x4000000; flags) -> record or 0.
GUEST_FUNCTION(0x20a550, video_file_open) { FileOpenBody(ctx, 0); }
GUEST_ENTRY(0x20a61b, video_file_open_20a61b) { FileOpenBody(ctx, 1); }
GUEST_ENTRY(0x20ac7c, video_file_open_20ac7c) { FileOpenBody(ctx, 2); }
GUEST_ENTRY(0x20ae00, video_file_open_20ae00) { FileOpenBody(ctx, 3); }
