// Row output set-up of the video converters: the chroma table order, the routines of the
// scaling mode picked from the format table, the pitch and the output skip, the scratch
// rows; and the doubled-row writers that compete by time-stamp timing (direct: convert
// twice into both destination rows; buffered: convert once into scratch rows and copy
// them twice), their vote and the one-time time-stamp probe.
//
// Calls push return addresses chosen inside the calling routine's own range.
#include "guest/console/video_output/row_output.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20b720, video_alloc);
GUEST_EXTERN(0x20b790, video_free);
GUEST_EXTERN(0x20c120, video_scratch_rows);
GUEST_EXTERN(0x20c610, video_doubling_select);
GUEST_EXTERN(0x20c490, video_doubling_vote);

namespace guest {
namespace {
using namespace video;

constexpr uint32_t kDoubledA = 0x20C170, kDoubledB = 0x20C240, kBufferedA = 0x20C310, kBufferedB = 0x20C3D0,
                   kTimedA = 0x20C570, kTimedB = 0x20C5C0;
constexpr uint32_t kChoiceLimit = 8192;

void SetPair(uint32_t even, uint32_t odd) {
    Write32(kGroupsEvenSlot, even);
    Write32(kGroupsOddSlot, odd);
}

// count words (size 4) or bytes (size 1) from source to destination with the repeated move.
void RepMove(GuestContext* ctx, uint32_t source, uint32_t destination, uint32_t count, uint32_t size) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = source;
    ctx->edi = destination;
    ctx->ecx = count;
    GuestRepMovs(ctx, size);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
}

// Puts the active chroma tables in the order that the swap flag asks for.
void OrderChromaTables(GuestContext* ctx, bool swapped) {
    if (swapped && Read32(kChromaSwapped) != 1) {
        Write32(kChromaSwapped, 1);
        for (uint32_t k = 0; k < 8; ++k)
            RepMove(ctx, kChromaSaved + 1024 * k, kChromaTables + 1024 * (k < 4 ? 3 - k : 11 - k), 256, 4);
    } else if (!swapped && Read32(kChromaSwapped) != 0) {
        Write32(kChromaSwapped, 0);
        RepMove(ctx, kChromaSaved, kChromaTables, 2048, 4);
    }
}

uint32_t Larger(uint32_t table, uint32_t a, uint32_t b) { return std::max(Read32(table + a), Read32(table + b)); }

// video_doubling_select(ecx = table + word, H), the caller removing H.
void SelectDoubling(GuestContext* ctx, uint32_t ret, uint32_t word, uint32_t rows) {
    Push(ctx, rows);
    ctx->ecx = word;
    Call(ctx, ret, video_doubling_select);
    ctx->esp += 4;
}

// The format routine's pointers that the direct writer puts back before its second call.
constexpr uint32_t kSources[6] = {kLumaRow0, kLumaRow1, kChromaSecond, kChromaFirst, kAlphaRow0, kAlphaRow1};

// Converts the pair twice, into both destination rows of each source row.
void WriteDoubled(GuestContext* ctx, uint32_t routine_slot, uint32_t ret1, uint32_t ret2) {
    const uint32_t groups = Arg(ctx, 0), a0 = Read32(kDstRow0), b0 = Read32(kDstRow1);
    const uint32_t pitch = Read32(kPitchBeforeDoubling);
    uint32_t sources[6];
    for (int i = 0; i < 6; ++i) sources[i] = Read32(kSources[i]);
    CallStdcall(ctx, ret1, Read32(routine_slot), groups);
    const uint32_t n = Read32(kDstRow1) - b0;
    Write32(kDstRow0, a0 + pitch);
    Write32(kDstRow1, b0 + pitch);
    for (int i = 0; i < 6; ++i) Write32(kSources[i], sources[i]);
    CallStdcall(ctx, ret2, Read32(routine_slot), groups);
    Write32(kDstRow0, a0 + n);
    Write32(kDstRow1, b0 + n);
}

// Copies n bytes (n / 4 words, then the rest) from a scratch row to a destination row.
void CopyScratch(GuestContext* ctx, uint32_t scratch, uint32_t destination, uint32_t n) {
    RepMove(ctx, scratch, destination, n / 4, 4);
    RepMove(ctx, scratch + (n & ~3u), destination + (n & ~3u), n % 4, 1);
}

// Converts the pair once into the scratch rows and copies each to its two destination rows.
// Without a scratch block (its allocation failed) it writes directly: the same bytes.
void WriteBuffered(GuestContext* ctx, uint32_t routine_slot, uint32_t ret, uint32_t ret_direct) {
    const uint32_t groups = Arg(ctx, 0), a0 = Read32(kDstRow0), b0 = Read32(kDstRow1);
    const uint32_t pitch = Read32(kPitchBeforeDoubling), row_a = Read32(kScratchRowA), row_b = Read32(kScratchRowB);
    if (row_a == 0) return WriteDoubled(ctx, routine_slot, ret_direct, ret_direct + 8);
    Write32(kDstRow0, row_a);
    Write32(kDstRow1, row_b);
    CallStdcall(ctx, ret, Read32(routine_slot), groups);
    const uint32_t n = Read32(kDstRow0) - row_a;
    CopyScratch(ctx, row_a, a0, n);
    CopyScratch(ctx, row_a, a0 + pitch, n);
    CopyScratch(ctx, row_b, b0, n);
    CopyScratch(ctx, row_b, b0 + pitch, n);
    Write32(kDstRow0, a0 + n);
    Write32(kDstRow1, b0 + n);
}

// Times one call of the writer held in `writer_slot` and votes on its cycles.
void WriteTimed(GuestContext* ctx, uint32_t writer_slot, uint32_t ret_writer, uint32_t ret_vote) {
    const uint32_t start = static_cast<uint32_t>(ReadGuestTimestamp(ctx));
    CallStdcall(ctx, ret_writer, Read32(writer_slot), Arg(ctx, 0));
    ctx->edx = static_cast<uint32_t>(ReadGuestTimestamp(ctx)) - start;
    Call(ctx, ret_vote, video_doubling_vote);
}
}  // namespace
}  // namespace guest

// eax = row size in bytes -> eax = scratch row B. The block only grows. When the larger
// block cannot be had, block and capacity stay 0 (the next set-up tries again) and the
// buffered writers write directly.
GUEST_FUNCTION(0x20c120, video_scratch_rows) {
    using namespace video;
    const uint32_t n = (ctx->eax + 31) & ~31u;
    if (Read32(kScratchCapacity) < 2 * n) {
        if (Read32(kScratchRowA) != 0) {
            CallStdcall(ctx, 0x20c140, video_free, Read32(kScratchRowA));
            Write32(kScratchRowA, 0);
            Write32(kScratchCapacity, 0);
        }
        CallStdcall(ctx, 0x20c150, video_alloc, 2 * n);
        Write32(kScratchRowA, ctx->eax);
        Write32(kScratchCapacity, ctx->eax != 0 ? 2 * n : 0);
    }
    ctx->eax = Read32(kScratchRowA) != 0 ? Read32(kScratchRowA) + n : 0;
    Write32(kScratchRowB, ctx->eax);
    return Ret(ctx);
}

namespace guest {
namespace {
// The routines of one scaling mode class in the format table (field offsets): the
// timing word, the doubling choice word (0: no doubled rows), the single-row and
// few-pixel routines, the even- and odd-x pair routines and the shifts of the two.
struct ModeFields {
    uint32_t timing, choice, row, run, even, odd, shift_even, shift_odd;
};
// By class (normal, double width, double height, double both), plain and with 0x20000.
constexpr ModeFields kModeFields[4][2] = {
    {{88, 0, 116, 120, 8, 16, 4, 12}, {96, 0, 124, 128, 24, 24, 20, 20}},
    {{104, 0, 132, 136, 32, 40, 28, 36}, {112, 0, 140, 144, 48, 48, 44, 44}},
    {{88, 56, 148, 152, 8, 16, 4, 12}, {96, 64, 156, 160, 24, 24, 20, 20}},
    {{104, 72, 164, 168, 32, 40, 28, 36}, {112, 80, 172, 176, 48, 48, 44, 44}},
};
// Return addresses of the scratch and doubling calls of the two doubled-height classes.
constexpr uint32_t kScratchReturn[2] = {0x20c6f8, 0x20c8a6};
constexpr uint32_t kSelectReturn[2][2] = {{0x20c733, 0x20c78b}, {0x20c8e3, 0x20c93b}};
}  // namespace
}  // namespace guest

// cdecl, eax = format table; (flags, &pitch, W, H, &skip) -> eax = alignment mask, ecx = shift.
// Double height (and both) convert into scratch rows of one output row, double the pitch
// and let the doubling writers take the pair slots; modes 0x20000000 and 0x60000000 set up
// as mode 0 (their drivers have doubled the pitch already).
GUEST_FUNCTION(0x20c6a0, video_row_setup) {
    using namespace video;
    const uint32_t table = ctx->eax, flags = Arg(ctx, 0), pitch_at = Arg(ctx, 1), width = Arg(ctx, 2),
                   rows = Arg(ctx, 3), skip_at = Arg(ctx, 4);
    const uint32_t bytes = Read32(table + kFmtBytesPerPixel), mode = flags & kModeMask;
    Write32(kVoting, 0);
    Write32(kPitchBeforeDoubling, Read32(pitch_at));
    OrderChromaTables(ctx, (flags & kSwapChroma) != 0);
    if (Read32(kMmxPresent) != 0 && !(flags & kKeepRoutines)) {
        const bool wide = mode == kModeDoubleWidth || mode == kModeDoubleWidthOtherRow || mode == kModeDoubleBoth;
        const bool tall = mode == kModeDoubleHeight || mode == kModeDoubleBoth;
        const ModeFields& m = kModeFields[(tall ? 2 : 0) + (wide ? 1 : 0)][(flags & kSinglePair) ? 1 : 0];
        const uint32_t row_bytes = width * bytes * (wide ? 2 : 1);
        if (tall) {
            ctx->eax = row_bytes;
            Call(ctx, kScratchReturn[wide], video_scratch_rows);
            Write32(pitch_at, 2 * Read32(pitch_at));
        }
        Write32(skip_at, Read32(pitch_at) - row_bytes);
        Write32(kTimingWord, table + m.timing);
        if (tall) {
            SelectDoubling(ctx, kSelectReturn[wide][(flags & kSinglePair) ? 1 : 0], table + m.choice, rows);
            Write32(kInnerEvenSlot, Read32(table + m.even));
            Write32(kInnerOddSlot, Read32(table + m.odd));
        } else {
            SetPair(Read32(table + m.even), Read32(table + m.odd));
        }
        Write32(kRowSlot, Read32(table + m.row));
        Write32(kRunSlot, Read32(table + m.run));
        Write32(kAlignShift, Larger(table, m.shift_even, m.shift_odd));
    }
    ctx->ecx = Read32(kAlignShift);
    ctx->eax = Shl<uint32_t>(1, ctx->ecx) - 1;
    Write32(kAlignMask, ctx->eax);
    return Ret(ctx);
}

// ecx = address of the doubling choice word S; [esp+4] = rows of the copy (caller removes).
GUEST_FUNCTION(0x20c610, video_doubling_select) {
    using namespace video;
    const uint32_t word = ctx->ecx, rows = Arg(ctx, 0);
    if (Read32(kTimestampProbe) != 1) {
        SetPair(kBufferedA, kBufferedB);
        return Ret(ctx);
    }
    const uint32_t s = Read32(word);
    if ((s & 1) && s <= kChoiceLimit) {
        Write32(word, s + 4 * rows);
        if (Read32(word) & 2)
            SetPair(kBufferedA, kBufferedB);
        else
            SetPair(kDoubledA, kDoubledB);
        return Ret(ctx);
    }
    SetPair(kTimedA, kTimedB);
    Write32(kVotedWord, word);
    Write32(word, 130);
    Write32(kTimedWriterA, kDoubledA);
    Write32(kTimedWriterB, kDoubledB);
    Write32(kVoting, 1);
    return Ret(ctx);
}

// edx = cycles of the writer call just timed.
GUEST_FUNCTION(0x20c490, video_doubling_vote) {
    using namespace video;
    const uint32_t e = ctx->edx, word = Read32(kVotedWord), s = Read32(word);
    if (s & 2) {  // the direct way was timed; the buffered way is next
        Write32(word, (e << 8) | (s & 0xFD));
        Write32(kTimedWriterA, kBufferedA);
        Write32(kTimedWriterB, kBufferedB);
        return Ret(ctx);
    }
    const uint32_t first = s >> 8, c = (s >> 2) & 63;
    if (e < first ? c == 0 : c == 63) {
        Write32(word, e < first ? 3 : 1);
        Write32(kVoting, 0);
        if (e < first)
            SetPair(kBufferedA, kBufferedB);
        else
            SetPair(kDoubledA, kDoubledB);
        return Ret(ctx);
    }
    Write32(word, e < first ? 4 * c - 2 : 4 * c + 6);
    Write32(kTimedWriterA, kDoubledA);
    Write32(kTimedWriterB, kDoubledB);
    return Ret(ctx);
}

// stdcall (groups): the doubled-row writers.
GUEST_FUNCTION(0x20c170, video_pair_doubled_a) {
    WriteDoubled(ctx, video::kInnerEvenSlot, 0x20c1a8, 0x20c208);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x20c240, video_pair_doubled_b) {
    WriteDoubled(ctx, video::kInnerOddSlot, 0x20c278, 0x20c2d8);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x20c310, video_pair_buffered_a) {
    WriteBuffered(ctx, video::kInnerEvenSlot, 0x20c33e, 0x20c3a0);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x20c369, video_pair_buffered_a_20c369);
GUEST_FUNCTION(0x20c3d0, video_pair_buffered_b) {
    WriteBuffered(ctx, video::kInnerOddSlot, 0x20c3fe, 0x20c460);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x20c570, video_pair_timed_a) {
    WriteTimed(ctx, video::kTimedWriterA, 0x20c58a, 0x20c5a1);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x20c5c0, video_pair_timed_b) {
    WriteTimed(ctx, video::kTimedWriterB, 0x20c5da, 0x20c5f1);
    return Ret(ctx, 4);
}

// () Reads the time stamp once under a guard: 0x4A28A0 ends 1, or -1 when the read faults.
// The image's scope table is not known here, so the guard's one row lies in the frame.
GUEST_TRY_FUNCTION(0x20d780, video_tsc_probe) {
    SehFrameEnterWithRow(ctx, 0x20d7d6, 0x20d7dc, 0);
    SetTryState(ctx, 0);
    Write32(video::kTimestampProbe, 0xFFFFFFFFu);
    ReadGuestTimestamp(ctx);
    Write32(video::kTimestampProbe, 1);
    SetTryState(ctx, -1);
    SehFrameLeave(ctx);
    return Ret(ctx);
}
// The guard's filter: handle every exception.
GUEST_ENTRY(0x20d7d6, video_tsc_probe_20d7d6) {
    ctx->eax = 1;
    return Ret(ctx);
}
// The guard's handler (ebp = the frame): the state stays -1.
GUEST_ENTRY(0x20d7dc, video_tsc_probe_20d7dc) {
    ctx->esp = Read32(ctx->ebp - 0x18);
    SetTryState(ctx, -1);
    SehFrameLeave(ctx);
    return Ret(ctx);
}
