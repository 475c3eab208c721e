// Playback statistics: a summary of the whole playback so far and a record of the most
// recent frames, both after bringing the idle and stall measurements up to date.
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/video_playback/video_file.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20c000, video_time_now);
GUEST_EXTERN(0x209c90, video_note_stall);

namespace guest {
namespace {
using namespace video;

constexpr uint32_t kSummaryBytes = 124, kRealtimeBytes = 56;
// The rolling arrays, newest entry first.
constexpr uint32_t kFrameTimes = 652, kSoundTimes = 656, kDecodeTimes = 660, kIdleTimes = 664, kReads48 = 668,
                   kReads52 = 672, kReads56 = 676;

// The clock now, with the idle interval closed and the stall noted.
void BringUpToDate(GuestContext* ctx, uint32_t ret_time, uint32_t ret_stall, uint32_t record) {
    Call(ctx, ret_time, video_time_now);
    const uint32_t now = ctx->eax;
    CloseIdle(record, now);
    ctx->eax = record;
    ctx->ecx = now;
    Call(ctx, ret_stall, video_note_stall);
}
}  // namespace
}  // namespace guest

// stdcall (record, summary): the whole playback so far.
GUEST_FUNCTION(0x209fc0, video_get_summary) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0), out = Arg(ctx, 1);
    if (record == 0 || out == 0) return Ret(ctx, 8);
    BringUpToDate(ctx, 0x209fd8, 0x20a000, record);
    const uint32_t io = record + kIo;
    for (uint32_t i = 0; i < kSummaryBytes; i += 4) Write32(out + i, 0);
    auto copy = [&](uint32_t at, uint32_t from) { Write32(out + at, Read32(from)); };
    copy(0, record + kOutWidth);
    copy(4, record + kOutHeight);
    Call(ctx, 0x20a02c, video_time_now);
    Write32(out + 8, ctx->eax - Read32(record + kFirstDecodeTime));
    copy(12, record + kFileRateNum);
    copy(16, record + kFileRateDen);
    copy(20, record + kRateNum);
    copy(24, record + kRateDen);
    copy(28, record + kOpenTime);
    copy(32, record + kFrameCount);
    copy(36, record + kFramesDecoded);
    copy(44, record + kCopiesSkipped);
    copy(48, record + kUnderruns);
    copy(52, record + kIdleTotal);
    copy(56, io + kIoCounter48);
    copy(60, record + kDecodeTotal);
    copy(64, record + kSoundTotal);
    copy(68, io + kIoCounter52);
    copy(72, io + kIoCounter56);
    const uint64_t read_ms = Read32(io + kIoReadMs) + 1;  // a 32-bit sum: 0xFFFFFFFF ms divides by 0
    const uint64_t bytes_ms = uint64_t{Read32(io + kIoBytesRead)} * 1000;
    Write32(out + 76, static_cast<uint32_t>(Udiv64(ctx, 0x20a0a4, bytes_ms, read_ms)));
    copy(80, record + kStallLongest);
    copy(84, record + kStallSecond);
    copy(88, record + kStallLongestFrame);
    copy(92, record + kStallSecondFrame);
    const uint32_t frames = Read32(record + kFrameCount);
    const uint32_t data = Read32(record + kDataSize) - FrameOffset(record, 0);
    const uint64_t per_second = uint64_t{frames} * Read32(record + kFileRateDen);
    Write32(out + 96, static_cast<uint32_t>(
                          Udiv64(ctx, 0x20a110, uint64_t{data} * Read32(record + kFileRateNum), per_second)));
    ctx->eax = data;
    ctx->edx = 0;
    Div32(ctx, 0x20a124, frames);
    Write32(out + 100, ctx->eax);
    copy(104, record + kAllocated);
    copy(108, io + kIoBufferSize);
    copy(112, io + kIoCounter64);
    copy(116, record + kPeakRate);
    Write32(out + 120, Read32(record + kPeakFrame) + 1);
    return Ret(ctx, 8);
}

// stdcall (record, realtime record, frame count): the most recent frames.
GUEST_FUNCTION(0x20a190, video_get_realtime) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0), out = Arg(ctx, 1);
    // A null record, or no record to fill, gets nothing, as the summary does: taken so that
    // the routine never reads or writes at address 0.
    if (record == 0 || out == 0) return Ret(ctx, 12);
    BringUpToDate(ctx, 0x20a1a8, 0x20a1d0, record);
    const uint32_t length = Read32(record + kFps), current = Read32(record + kCurrentFrame);
    uint32_t n = Arg(ctx, 2);
    if (n == 0 || n >= length) n = length - 1;
    if (n > current) n = current == 1 ? 1 : current - 1;
    auto span = [&](uint32_t array) {
        const uint32_t a = Read32(record + array);
        return Read32(a) - Read32(a + 4 * n);
    };
    for (uint32_t i = 0; i < kRealtimeBytes; i += 4) Write32(out + i, 0);
    Write32(out + 0, Read32(record + kDecodedLast));
    Write32(out + 4, Read32(record + kRateNum));
    Write32(out + 8, Read32(record + kRateDen));
    Write32(out + 12, n);
    Write32(out + 16, span(kFrameTimes) == 0 ? 1 : span(kFrameTimes));
    Write32(out + 20, span(kDecodeTimes));
    Write32(out + 24, span(kSoundTimes));
    Write32(out + 28, span(kReads48));
    Write32(out + 32, span(kReads52));
    Write32(out + 36, span(kReads56));
    Write32(out + 40, span(kIdleTimes));
    Write32(out + 44, Read32(record + kIo + kIoUseful));
    Write32(out + 48, Read32(record + kIo + kIoHeld));
    const uint32_t index = Read32(record + kFrameIndex);
    const uint32_t bytes = Read32(index + 4 * current) - Read32(index + 4 * (current - n));
    const uint64_t seconds = uint64_t{Read32(record + kFileRateDen)} * n;
    Write32(out + 52, static_cast<uint32_t>(
                          Udiv64(ctx, 0x20a2b8, uint64_t{bytes} * Read32(record + kFileRateNum), seconds)));
    return Ret(ctx, 12);
}
