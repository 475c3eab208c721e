// The row drivers of the output converters: the rectangle driver walks a picture
// rectangle two source rows at a time (odd first and last rows alone) with a head of
// single pixels, a bulk of 4-pixel groups and a tail, choosing by time-stamp timing
// whether the head aligns the destination or the source; the changed-area driver
// converts only the marked 16x16 areas and leaves the edge strips to the rectangle driver.
//
// Calls push return addresses chosen inside the calling routine's own range.
#include "guest/console/video_output/row_output.h"
#include "guest/console/video_playback/video_file.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20c6a0, video_row_setup);
GUEST_EXTERN(0x20caa0, video_row_timing_update);
GUEST_EXTERN(0x20cb30, video_row_driver);

namespace guest {
namespace {
using namespace video;

// The rectangle driver's frame: push ebp; ebp = esp; esp -= 0x40; push ebx, esi, edi.
constexpr uint32_t kFrameBytes = 0x40;
constexpr int32_t kPw = -4, kPitch = -8, kSy = -12, kRows = -16, kPh = -20, kSkip = -24, kMask = -28, kLast = -32,
                  kY = -36, kHeadA = -40, kHeadB = -44, kLumaSkip = -48, kChromaSkip = -52, kPairsLeft = -56;
// Its stack arguments, [ebp+8] on.
enum : uint32_t { aDest, aDx, aDy, aPitch, aPicture, aSx, aWidth, aHeight, aPh, aFlags, aAlpha, aTable };

uint32_t Local(GuestContext* ctx, int32_t off) { return Read32(ctx->ebp + static_cast<uint32_t>(off)); }
void SetLocal(GuestContext* ctx, int32_t off, uint32_t v) { Write32(ctx->ebp + static_cast<uint32_t>(off), v); }
uint32_t Param(GuestContext* ctx, uint32_t i) { return Read32(ctx->ebp + 8 + 4 * i); }

void Add(uint32_t global, uint32_t v) { Write32(global, Read32(global) + v); }

// After a row pair or a row: each source row pointer moves on from where the routines
// left row B (or row A), the output rows likewise.
void StepRows(uint32_t from_a, uint32_t luma_skip, uint32_t pw, uint32_t chroma_skip, uint32_t skip, uint32_t pitch,
              bool from_row_a) {
    const uint32_t luma = Read32(from_row_a ? kLumaRow0 : kLumaRow1) + luma_skip;
    Write32(kLumaRow0, luma);
    Write32(kLumaRow1, luma + pw);
    const uint32_t alpha = Read32(from_row_a ? kAlphaRow0 : kAlphaRow1) + luma_skip;
    Write32(kAlphaRow0, alpha);
    Write32(kAlphaRow1, alpha + pw);
    Add(kChromaFirst, chroma_skip);
    Add(kChromaSecond, chroma_skip);
    const uint32_t row = Read32(from_a) + skip;
    Write32(kDstRow0, row);
    Write32(kDstRow1, row + pitch);
}

// video_row_setup(eax = table; flags, &pitch, width, rows, &skip), cdecl.
void RowSetup(GuestContext* ctx, uint32_t ret, uint32_t table, uint32_t flags, uint32_t pitch_at, uint32_t width,
              uint32_t rows, uint32_t skip_at) {
    ctx->eax = table;
    CallCdecl(ctx, ret, video_row_setup, flags, pitch_at, width, rows, skip_at);
}

void RowDriverBody(GuestContext* ctx, int entry) {
    uint32_t table = 0, mode = 0, bytes = 0, base = 0, dx = 0, pw = 0, pitch = 0, sy = 0, rows = 0, ph = 0;
    uint32_t picture = 0, alpha = 0, sx = 0, width = 0, p1 = 0, p2 = 0, o = 0, timing = 0;
    if (entry == 1) goto pair_loop;
    FrameEnter(ctx, kFrameBytes);
    table = Param(ctx, aTable);
    mode = Param(ctx, aFlags) & kModeMask;
    pw = ctx->eax;
    sy = ctx->ecx;
    pitch = Param(ctx, aPitch);
    rows = Param(ctx, aHeight);
    ph = Param(ctx, aPh);
    if (mode == kModeHalfRows) {  // every second source row onto every second output row
        rows /= 2;
        pitch *= 2;
        sy /= 2;
        ph /= 2;
        pw *= 2;
    }
    // The destination base moves down to a 4-byte boundary by whole pixels.
    bytes = Read32(table + kFmtBytesPerPixel);
    base = Param(ctx, aDest);
    dx = Param(ctx, aDx);
    if (bytes == 2 && (base & 3) == 2) {
        base -= 2;
        dx += 1;
    } else if (bytes == 3 && (base & 3) != 0) {
        const uint32_t back = 4 - (base & 3);  // 3 -> 1 pixel, 2 -> 2, 1 -> 3
        base -= 3 * back;
        dx += back;
    }
    Write32(kDstRow0, base + Param(ctx, aDy) * Param(ctx, aPitch) + dx * bytes);
    if (mode == kModeEveryOtherRow || mode == kModeDoubleWidthOtherRow) pitch *= 2;
    SetLocal(ctx, kPw, pw);
    SetLocal(ctx, kPitch, pitch);
    SetLocal(ctx, kSy, sy);
    SetLocal(ctx, kRows, rows);
    SetLocal(ctx, kPh, ph);
    width = Param(ctx, aWidth);
    sx = Param(ctx, aSx);
    RowSetup(ctx, 0x20cbf3, table, Param(ctx, aFlags), ctx->ebp + static_cast<uint32_t>(kPitch), width, rows,
             ctx->ebp + static_cast<uint32_t>(kSkip));
    SetLocal(ctx, kMask, ctx->eax);
    pitch = Local(ctx, kPitch);
    Write32(kDstRow1, Read32(kDstRow0) + pitch);
    picture = Param(ctx, aPicture);
    alpha = Param(ctx, aAlpha);
    Write32(kLumaRow0, picture + pw * sy + sx);
    Write32(kLumaRow1, Read32(kLumaRow0) + pw);
    Write32(kAlphaRow0, alpha + pw * sy + sx);
    Write32(kAlphaRow1, Read32(kAlphaRow0) + pw);
    p1 = picture + pw * ph;
    p2 = p1 + (pw / 2) * (ph / 2);
    o = (sy / 2) * (pw / 2) + sx / 2;
    if (!(Param(ctx, aFlags) & kSwapChroma)) {
        Write32(kChromaFirst, p1 + o);
        Write32(kChromaSecond, p2 + o);
    } else {
        Write32(kChromaFirst, p2 + o);
        Write32(kChromaSecond, p1 + o);
    }
    SetLocal(ctx, kLumaSkip, pw - width);
    SetLocal(ctx, kChromaSkip, pw / 2 - width / 2 - ((width & sx & 1) ? 1 : 0));
    SetLocal(ctx, kLast, sy + rows - 1);
    SetLocal(ctx, kY, sy);
    if ((sy & 1) && S32(sy) <= S32(Local(ctx, kLast))) {  // an odd first row goes alone
        CallCdecl(ctx, 0x20cd83, Read32(kRowSlot), sx, width);
        StepRows(kDstRow0, Local(ctx, kLumaSkip), pw, Local(ctx, kChromaSkip), Local(ctx, kSkip), pitch, true);
        SetLocal(ctx, kY, sy + 1);
    }
    SetLocal(ctx, kHeadA, std::min((0u - dx) & 3, width));
    SetLocal(ctx, kHeadB, std::min(sx & 1, width));
    timing = Read32(kTimingWord);
    if (Read32(timing) & 1) Write32(timing, Read32(timing) > 8191 ? 128 : Read32(timing) + 4 * rows);
    if (Read32(timing) == 0) Write32(timing, 128);
    SetLocal(ctx, kPairsLeft, 0);
    if (S32(Local(ctx, kY)) < S32(Local(ctx, kLast))) {
        const uint32_t pairs = ((Local(ctx, kLast) - Local(ctx, kY) - 1) >> 1) + 1;
        SetLocal(ctx, kPairsLeft, pairs);
        SetLocal(ctx, kY, Local(ctx, kY) + 2 * pairs);
    }
pair_loop:  // 0x20ce00: the frame as above, [ebp-56] row pairs left
    while (Local(ctx, kPairsLeft) != 0) {
        const uint32_t t_word = Read32(kTimingWord), t = Read32(t_word), head_a = Local(ctx, kHeadA),
                       head_b = Local(ctx, kHeadB), w = Param(ctx, aWidth), mask = Local(ctx, kMask);
        uint32_t phase = Param(ctx, aSx), head = (t & 2) ? head_b : head_a;
        if (Read32(kVoting) == 0 && head_a != head_b) {
            if (Read32(kTimestampProbe) == 1) {
                if (!(t & 1)) {
                    Write32(t_word, t | 4);
                    Write32(kPairStamp, static_cast<uint32_t>(ReadGuestTimestamp(ctx)));
                }
            } else {
                head = head_a;
            }
        }
        uint32_t rest = w;
        if (head != 0) {
            CallCdecl(ctx, 0x20ce5e, Read32(kRunSlot), head, phase);
            phase = ctx->eax;
            rest = w - head;
        }
        const uint32_t groups = (rest & ~mask) >> 2, tail = rest - ((rest & ~mask) & ~3u);
        if (groups != 0) CallStdcall(ctx, 0x20ce8a, Read32((phase & 1) ? kGroupsOddSlot : kGroupsEvenSlot), groups);
        if (tail != 0) CallCdecl(ctx, 0x20ceb1, Read32(kRunSlot), tail, phase + 4 * groups);
        Call(ctx, 0x20cebb, video_row_timing_update);
        StepRows(kDstRow1, Local(ctx, kLumaSkip), Local(ctx, kPw), Local(ctx, kChromaSkip), Local(ctx, kSkip),
                 Local(ctx, kPitch), false);
        SetLocal(ctx, kPairsLeft, Local(ctx, kPairsLeft) - 1);
        YieldCheck(ctx);
    }
    if (S32(Local(ctx, kY)) <= S32(Local(ctx, kLast)))  // a last row alone
        CallCdecl(ctx, 0x20cf4a, Read32(kRowSlot), Param(ctx, aSx), Param(ctx, aWidth));
    ctx->eax = Read32(kMmxPresent);
    FrameLeave(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl, eax = luma bytes per row, ecx = source y; (destination, dx, dy, pitch, picture,
// sx, width, height, luma rows, flags, alpha plane or 0, format table) -> eax = MMX flag.
GUEST_FUNCTION(0x20cb30, video_row_driver) { RowDriverBody(ctx, 0); }
GUEST_ENTRY(0x20ce00, video_row_driver_20ce00) { RowDriverBody(ctx, 1); }

// After a row pair: when it was timed, the cycles it took move the alignment choice.
GUEST_FUNCTION(0x20caa0, video_row_timing_update) {
    using namespace video;
    const uint32_t word = Read32(kTimingWord), t = Read32(word);
    if (!(t & 4)) return Ret(ctx);
    const uint32_t e = static_cast<uint32_t>(ReadGuestTimestamp(ctx)) - Read32(kPairStamp);
    Write32(kPairStamp, e);
    if (!(t & 2)) {  // the destination-aligned head was timed; the source-aligned one is next
        Write32(word, (e << 8) + (t & 0xFF) + 2);
        return Ret(ctx);
    }
    const uint32_t first = t >> 8, c = (t >> 3) & 31;
    if (e < first)
        Write32(word, c == 0 ? 3 : (c - 1) * 8);
    else
        Write32(word, c == 31 ? 1 : (c + 1) * 8);
    return Ret(ctx);
}

namespace guest {
namespace {
// The changed-area driver's frame: push ebp; ebp = esp; esp -= 0x60; push ebx, esi, edi.
// [ebp-4] the pitch for the 16-pixel set-up, [ebp-8] pitch', [ebp-12] skip16,
// [ebp-16] skip32, [ebp-0x58] the saved conversion state.
constexpr uint32_t kAreaFrameBytes = 0x60;
constexpr int32_t kPitch16 = -4, kPitchB = -8, kSkip16 = -12, kSkip32 = -16, kSaved = -0x58;
enum : uint32_t { bDest, bDx, bDy, bPitch, bMap, bMapRow, bPicture, bWidth, bHeight, bPh, bFlags, bAlpha, bTable };

void MoveState(GuestContext* ctx, uint32_t from, uint32_t to) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = from;
    ctx->edi = to;
    ctx->ecx = kRowStateBytes / 4;
    GuestRepMovs(ctx, 4);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
}
// Moves the source and output pointers right by `areas` areas.
void MoveRight(uint32_t areas, uint32_t area_bytes) {
    for (uint32_t g : {kLumaRow0, kLumaRow1, kAlphaRow0, kAlphaRow1}) Add(g, 16 * areas);
    Add(kChromaFirst, 8 * areas);
    Add(kChromaSecond, 8 * areas);
    Add(kDstRow0, area_bytes * areas);
    Add(kDstRow1, area_bytes * areas);
}

struct AreaWalk {
    uint32_t pw, pitch, skip16, skip32, area_bytes;
};
// Converts one area (groups 4) or two (groups 8) of the current row of areas, 8 row
// pairs, with the state saved around it. `right` first moves one area to the right.
void ConvertAreas(GuestContext* ctx, const AreaWalk& walk, uint32_t groups, bool right, uint32_t ret) {
    const uint32_t saved = ctx->ebp + static_cast<uint32_t>(kSaved);
    const uint32_t strip = 4 * groups, skip = groups == 4 ? walk.skip16 : walk.skip32;
    MoveState(ctx, kRowState, saved);
    if (right) MoveRight(1, walk.area_bytes);
    for (int i = 0; i < 8; ++i) {
        CallStdcall(ctx, ret, Read32(kGroupsEvenSlot), groups);
        StepRows(kDstRow1, walk.pw - strip, walk.pw, walk.pw / 2 - strip / 2, skip, walk.pitch, false);
        YieldCheck(ctx);
    }
    MoveState(ctx, saved, kRowState);
}
}  // namespace
}  // namespace guest

// cdecl, eax = luma bytes per row; (destination, dx, dy, pitch, changed-area map, map row
// length, picture, width, height, luma rows, flags, alpha plane or 0, format table)
// -> eax = MMX flag.
GUEST_FUNCTION(0x20cf70, video_row_driver_b) {
    using namespace video;
    const uint32_t pw = ctx->eax;
    FrameEnter(ctx, kAreaFrameBytes);
    const uint32_t table = Param(ctx, bTable), flags = Param(ctx, bFlags), mode = flags & kModeMask;
    const uint32_t width = Param(ctx, bWidth), height = Param(ctx, bHeight), ph = Param(ctx, bPh);
    const uint32_t pitch = Param(ctx, bPitch), picture = Param(ctx, bPicture), alpha = Param(ctx, bAlpha);
    const uint32_t map_row = Param(ctx, bMapRow), dest = Param(ctx, bDest), dx = Param(ctx, bDx), dy = Param(ctx, bDy);
    const bool halved = mode == kModeHalfRows;
    const uint32_t rows = halved ? height / 2 : height, ph2 = halved ? ph / 2 : ph, pw2 = halved ? 2 * pw : pw;
    const uint32_t off = halved ? map_row : 0, map_row2 = halved ? 2 * map_row : map_row;
    const uint32_t bytes = Read32(table + kFmtBytesPerPixel);
    const uint32_t xs = (mode == kModeDoubleWidth || mode == kModeDoubleBoth || mode == kModeDoubleWidthOtherRow) ? 2 : 1;
    const uint32_t w16 = width & ~15u;
    uint32_t pitch2 = halved ? 2 * pitch : pitch;
    Write32(kDstRow0, dest + dy * pitch + dx * bytes);
    if (mode == kModeEveryOtherRow || mode == kModeDoubleWidthOtherRow) pitch2 *= 2;
    const uint32_t map_step = map_row2 - width / 16;
    SetLocal(ctx, kPitch16, pitch2);
    SetLocal(ctx, kPitchB, pitch2);
    RowSetup(ctx, 0x20d0a3, table, flags, ctx->ebp + static_cast<uint32_t>(kPitch16), 16, rows,
             ctx->ebp + static_cast<uint32_t>(kSkip16));
    RowSetup(ctx, 0x20d0c6, table, flags, ctx->ebp + static_cast<uint32_t>(kPitchB), 32, rows,
             ctx->ebp + static_cast<uint32_t>(kSkip32));
    pitch2 = Local(ctx, kPitchB);
    Write32(kDstRow1, Read32(kDstRow0) + pitch2);
    Write32(kLumaRow0, picture);
    Write32(kLumaRow1, picture + pw2);
    Write32(kAlphaRow0, alpha);
    Write32(kAlphaRow1, alpha + pw2);
    const uint32_t p1 = picture + pw2 * ph2, p2 = p1 + (pw2 / 2) * (ph2 / 2);
    Write32(kChromaFirst, (flags & kSwapChroma) ? p2 : p1);
    Write32(kChromaSecond, (flags & kSwapChroma) ? p1 : p2);
    const AreaWalk walk{pw2, pitch2, Local(ctx, kSkip16), Local(ctx, kSkip32), 16 * bytes * xs};
    const uint32_t luma_step = 15 * pw2 - w16, chroma_step = 4 * pw2 - ((width / 2) & ~7u),
                   out_step = 15 * pitch2 - w16 * bytes * xs;
    uint32_t map = Param(ctx, bMap);
    auto marked = [&](uint32_t at) { return Read8(at) != 0 || (halved && Read8(at + off) != 0); };
    for (uint32_t r = 15; S32(r) <= S32(rows - 1); r += 16) {
        uint32_t x = 0;
        for (; S32(x + 31) <= S32(width - 1); x += 32) {
            const uint32_t code = (marked(map) ? 1 : 0) | (marked(map + 1) ? 2 : 0);
            if (code == 1 || code == 2) ConvertAreas(ctx, walk, 4, code == 2, 0x20d1f4);
            if (code == 3) ConvertAreas(ctx, walk, 8, false, 0x20d30e);
            MoveRight(2, walk.area_bytes);
            map += 2;
            YieldCheck(ctx);
        }
        if (S32(x + 15) <= S32(width - 1)) {
            const bool one = marked(map);
            map += 1;
            if (one) ConvertAreas(ctx, walk, 4, false, 0x20d42c);
            MoveRight(1, walk.area_bytes);
        }
        StepRows(kDstRow1, luma_step, pw2, chroma_step, out_step, pitch2, false);
        map += map_step;
        YieldCheck(ctx);
    }
    if (width & 15) {  // the right strip, through the rectangle driver
        ctx->eax = pw;
        ctx->ecx = 0;
        CallCdecl(ctx, 0x20d70a, video_row_driver, dest, dx + w16 * xs, dy, pitch, picture, w16, width & 15, height,
                  ph, flags, alpha, table);
    }
    if (rows & 15) {  // the bottom strip, from the first source row below the whole areas
        ctx->eax = (rows & ~15u) * height;
        ctx->edx = 0;
        Div32(ctx, 0x20d71c, rows);
        const uint32_t r0 = ctx->eax;
        ctx->eax = r0;
        Mul32(ctx, pw * pitch2);
        Div32(ctx, 0x20d738, pw2 * pitch);
        const uint32_t dy2 = dy + ctx->eax;
        ctx->eax = pw;
        ctx->ecx = r0;
        CallCdecl(ctx, 0x20d762, video_row_driver, dest, dx, dy2, pitch, picture, 0u, width, height - r0, ph, flags,
                  alpha, table);
    }
    ctx->eax = Read32(kMmxPresent);
    FrameLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x20d500, video_row_driver_b_20d500);
GUEST_UNTRANSLATED_ENTRY(0x20d69b, video_row_driver_b_20d69b);
