// The frame drivers of the video library: the decode driver (statistics, the frame's
// sound packets into the track rings, a read-ahead top-up, the picture decode into the
// spare buffer and the swap) and the copy driver (late copies skipped, then the whole
// picture or its changed areas converted by the family of the output format).
//
// Calls push return addresses chosen inside each calling routine's own range; the
// converter calls return inside the case that makes them.
#include <algorithm>
#include <initializer_list>

#include "guest/console/video_playback/video_file.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18ea40, crt_memcpy);
GUEST_EXTERN(0x20c000, video_time_now);
GUEST_EXTERN(0x208b80, video_sound_pump);
GUEST_EXTERN(0x20bbd0, video_node_trylock);
GUEST_EXTERN(0x20bc00, video_node_lock);
GUEST_EXTERN(0x20bc90, video_node_unlock);
GUEST_EXTERN(0x20bda0, video_sleep0);
GUEST_EXTERN(0x208de0, video_clock_start);
GUEST_EXTERN(0x216c70, audio_decode_frame);
GUEST_EXTERN(0x211670, video_frame_decode_planes);
GUEST_EXTERN(0x20d800, video_color_tables_init);
GUEST_EXTERN(0x21b5e0, video_convert_rgb32);
GUEST_EXTERN(0x21b630, video_convert_rgb32_blocks);
GUEST_EXTERN(0x21cad0, video_convert_argb32);
GUEST_EXTERN(0x21cb20, video_convert_argb32_blocks);
GUEST_EXTERN(0x21de90, video_convert_rgb16);
GUEST_EXTERN(0x21dee0, video_convert_rgb16_blocks);
GUEST_EXTERN(0x21f420, video_convert_argb4444);
GUEST_EXTERN(0x21f470, video_convert_argb4444_blocks);
GUEST_EXTERN(0x220550, video_convert_argb1555);
GUEST_EXTERN(0x2205a0, video_convert_argb1555_blocks);

namespace guest {
namespace {
using namespace video;

constexpr uint32_t kRollingArrays = 7, kNeverSkip = 0x80000, kWholePicture = 0x80000000u;
constexpr uint32_t kSoundRingsTrackList = kSelection;

uint32_t Now(GuestContext* ctx, uint32_t ret) {
    Call(ctx, ret, video_time_now);
    return ctx->eax;
}

// One background read when the read-ahead buffer is less than three quarters full and
// its node can be had at once; otherwise give up the processor unless the open said not to.
void TopUp(GuestContext* ctx, uint32_t record, uint32_t address, uint32_t ret_try, uint32_t ret_step,
           uint32_t ret_unlock, uint32_t ret_sleep) {
    const uint32_t io = record + kIo;
    if (Read32(record + kPreloaded) != 0 || Read32(io + 32) != 0 || ReadAheadFill(ctx, address, io) > 74) return;
    CallStdcall(ctx, ret_try, video_node_trylock, Read32(kReadAheadService), IoNode(record));
    if (ctx->eax != 0) {
        CallStdcall(ctx, ret_step, Read32(io + kIoStep), io);
        CallStdcall(ctx, ret_unlock, video_node_unlock, Read32(kReadAheadService), IoNode(record));
    } else if (!(Read32(record + kFlags) & kNoReadAheadService)) {
        Call(ctx, ret_sleep, video_sleep0);
    }
}

// Copies k bytes into a track's ring at its write position, wrapping at the ring's end.
void RingWrite(GuestContext* ctx, uint32_t track, uint32_t from, uint32_t k) {
    const uint32_t at = Read32(track + kRingWrite), room = Read32(track + kRingEnd) - at;
    if (room < k) {
        CallCdecl(ctx, 0x2098c4, crt_memcpy, at, from, room);
        CallCdecl(ctx, 0x2098d9, crt_memcpy, Read32(track + kRingStart), from + room, k - room);
        Write32(track + kRingWrite, Read32(track + kRingStart) + k - room);
    } else {
        CallCdecl(ctx, 0x2098f3, crt_memcpy, at, from, k);
        Write32(track + kRingWrite, at + k);
    }
    Write32(track + kRingHeld, Read32(track + kRingHeld) + k);
}

// The frame's sound packets into the rings of the opened tracks; returns the address of
// the picture data. Frame: [ebp-4] samples, [ebp-8] their bytes, [ebp-12] the cursor.
uint32_t DecodeSound(GuestContext* ctx, uint32_t record) {
    const uint32_t out_at = ctx->ebp - 4, made_at = ctx->ebp - 8, cursor_at = ctx->ebp - 12;
    uint32_t p = Read32(record + kFrameData);
    bool held = false;
    for (uint32_t i = 0; i < Read32(record + kTrackTotal); ++i) {
        const uint32_t n = Read32(p);
        p += 4;
        const uint32_t next = p + n;
        uint32_t j = 0;
        while (j < Read32(record + kTracksOpen) && Read32(Read32(record + kSoundRingsTrackList) + 4 * j) != i) ++j;
        if (j < Read32(record + kTracksOpen) && n != 0) {
            uint32_t d = Read32(p);
            p += 4;
            if (!held) {
                CallStdcall(ctx, 0x209788, video_node_lock, Read32(kSoundService), record + kSoundNode);
                held = true;
            }
            const uint32_t track = Read32(record + kTracks) + kTrackBytes * j;
            while (d != 0) {
                const uint32_t free = Read32(track + kRingSize) - Read32(track + kRingHeld);
                if (free == 0) break;
                Write32(cursor_at, p);
                CallStdcall(ctx, 0x20988a, audio_decode_frame, Read32(track + kDecoder), out_at, made_at, p,
                            cursor_at);
                p = Read32(cursor_at);
                uint32_t k = std::min(Read32(made_at), d);
                d -= k;
                k = std::min(k, free);
                RingWrite(ctx, track, Read32(out_at), k);
                YieldCheck(ctx);
            }
        }
        p = next;
        YieldCheck(ctx);
    }
    if (held) CallStdcall(ctx, 0x209931, video_node_unlock, Read32(kSoundService), record + kSoundNode);
    return p;
}
}  // namespace
}  // namespace guest

// stdcall (record) -> 0 when done or nothing to do, 1 when the reader has failed.
GUEST_FUNCTION(0x2095f0, video_decode_frame) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0);
    if (record == 0 || Read32(record + kLastDecoded) == Read32(record + kCurrentFrame)) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    const uint32_t io = record + kIo;
    FrameEnter(ctx, 12);
    Write32(io + kIoBusy, 1);
    const uint32_t start = Now(ctx, 0x209a1b);
    Write32(record + kDecodeStart, start);
    // Statistics: each rolling array moves up by one entry, the newest values go first.
    const uint32_t entries[kRollingArrays] = {start,
                                              Read32(record + kSoundTotal),
                                              Read32(record + kDecodeTotal),
                                              Read32(record + kIdleTotal),
                                              Read32(io + kIoCounter48),
                                              Read32(io + kIoCounter52),
                                              Read32(io + kIoCounter56)};
    for (uint32_t a = 0; a < kRollingArrays; ++a) {
        const uint32_t array = Read32(record + kRolling + 4 * a);
        CallCdecl(ctx, 0x209a3c, crt_memcpy, array + 4, array, Read32(record + kFpsBytes));
        Write32(array, entries[a]);
    }
    if (Read32(record + kFirstDecodeTime) == 0) {
        // One frame period before now; a header rate numerator of 0 raises the guest's
        // divide exception here.
        const uint64_t period = Udiv64(ctx, 0x209a7e, uint64_t(1000) * Read32(record + kFileRateDen),
                                       Read32(record + kFileRateNum));
        Write32(Read32(record + kRolling) + 4, start - static_cast<uint32_t>(period));
        Write32(io + kIoCounter56, 0);
        Write32(record + kFirstDecodeTime, start);
        Write32(io + kIoCounter52, 0);
    } else if (Read32(record + kTracksOpen) != 0) {
        CallStdcall(ctx, 0x209aa9, video_sound_pump, record);
    }
    Write32(record + kStallStart, start);
    if (Read32(io + kIoFailed) != 0) Write32(record + kReadFailed, 1);
    if (Read32(record + kReadFailed) != 0) {
        ctx->eax = 1;
    } else {
        const uint32_t picture_data = DecodeSound(ctx, record);
        const uint32_t t1 = Now(ctx, 0x209ac4);
        if (Read32(record + kPicturesDecoded) != 0) {
            if (Read32(record + kCopySkipped) == 0) {
                const uint32_t bytes = (Read32(record + kAlignedHeight) / 16) * (Read32(record + kAlignedWidth) / 16);
                for (uint32_t i = 0; i < bytes; ++i) Write8(Read32(record + kBlockMap) + i, 0);
            }
            TopUp(ctx, record, 0x209af0, 0x209b0a, 0x209b17, 0x209b27, 0x209b30);
            const uint32_t b = Read32(record + kPictureIndex) & 1;
            const uint32_t key = Read32(Read32(record + kFrameIndex) + 4 * (Read32(record + kCurrentFrame) - 1)) & 1;
            CallStdcall(ctx, 0x209b6c, video_frame_decode_planes, Read32(record + kPictureA + 4 * (1 - b)),
                        Read32(record + kPictureA + 4 * b), Read32(record + kAlphaA + 4 * (1 - b)),
                        Read32(record + kAlphaA + 4 * b), Read32(record + kBlockMap), Read32(record + kFileWidth),
                        Read32(record + kFileHeight), Read32(record + kAlignedWidth),
                        Read32(record + kAlignedHeight), picture_data, key, record + kRowBuffers,
                        Read32(record + kFlags), Read32(record + kHeaderFlags));
            Write32(record + kPictureIndex, Read32(record + kPictureIndex) ^ 1);
        }
        if (Read32(record + kTracksOpen) != 0) CallStdcall(ctx, 0x209b7d, video_sound_pump, record);
        Write32(record + kFramesDecoded, Read32(record + kFramesDecoded) + 1);
        Write32(record + 180, 0xFFFFFFFFu);
        if (Read32(record + kClockStart) == 0) {
            Write32(record + kClockStart, Now(ctx, 0x209b93));
            Write32(record + kClockFrame, Read32(record + kFramesDecoded) - 1);
        }
        const uint32_t t2 = Now(ctx, 0x209b9e);
        Write32(record + kIdleStart, t2);
        Write32(record + kSoundTotal, Read32(record + kSoundTotal) + t1 - start);
        Write32(record + kDecodeTotal, Read32(record + kDecodeTotal) + t2 - t1);
        Write32(record + kLastDecoded, Read32(record + kCurrentFrame));
        Write32(record + kDecodedLast, Read32(record + kCurrentFrame));
        Write32(io + kIoBusy, 0);
        ctx->eax = 0;
    }
    FrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x209600, video_decode_frame_209600);
GUEST_UNTRANSLATED_ENTRY(0x209800, video_decode_frame_209800);
GUEST_UNTRANSLATED_ENTRY(0x209a00, video_decode_frame_209a00);

namespace guest {
namespace {
// The converter cases of the two jump tables: the family called without and with an
// alpha plane (0: nothing is converted) and the return addresses of the two calls.
struct CopyCase {
    uint32_t handler, family, alpha_family, ret, alpha_ret;
};
constexpr uint32_t kWholeTable = 0x2095A0, kAreasTable = 0x2095C8, kWholeJump = 0x209230, kAreasJump = 0x209237;
constexpr CopyCase kWholeCases[] = {{0x20923E, 1, 2, 0x209265, 0x20928f}, {0x209295, 1, 1, 0x2092d4, 0x2092d4},
                                    {0x2092DA, 3, 5, 0x209301, 0x20932f}, {0x209335, 3, 4, 0x20935c, 0x209386},
                                    {0x20938C, 3, 3, 0x2093e2, 0x2093e2}, {0x209587, 0, 0, 0, 0}};
constexpr CopyCase kAreasCases[] = {{0x2093E8, 1, 2, 0x209412, 0x20943d}, {0x209443, 1, 1, 0x209486, 0x209486},
                                    {0x20948C, 3, 5, 0x2094b6, 0x2094e5}, {0x2094EB, 3, 4, 0x209515, 0x20953d},
                                    {0x209543, 3, 3, 0x209581, 0x209581}, {0x209587, 0, 0, 0, 0}};
constexpr GuestFunction kWhole[] = {video_convert_rgb32, video_convert_argb32, video_convert_rgb16,
                                    video_convert_argb4444, video_convert_argb1555};
constexpr GuestFunction kAreas[] = {video_convert_rgb32_blocks, video_convert_argb32_blocks,
                                    video_convert_rgb16_blocks, video_convert_argb4444_blocks,
                                    video_convert_argb1555_blocks};

bool FamilyHasAlpha(uint32_t family) { return family == 2 || family == 4 || family == 5; }

// Calls the converter of the family, stdcall, with 12 arguments or with the alpha plane
// inserted before the flags.
void Convert(GuestContext* ctx, uint32_t ret, GuestFunction converter, uint32_t family,
             std::initializer_list<uint32_t> args, uint32_t alpha, uint32_t flags) {
    Push(ctx, flags);
    if (FamilyHasAlpha(family)) Push(ctx, alpha);
    for (size_t i = args.size(); i-- > 0;) Push(ctx, args.begin()[i]);
    Call(ctx, ret, converter);
}
}  // namespace
}  // namespace guest

// stdcall (record, destination, pitch (signed), destination rows, x, y, flags) -> 1 when
// the copy was skipped as late, or made late under flag 0x80000; else 0.
GUEST_FUNCTION(0x208fe0, video_copy_frame) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0), pitch = Arg(ctx, 2), height = Arg(ctx, 3), x = Arg(ctx, 4),
                   flags = Arg(ctx, 6);
    uint32_t dest = Arg(ctx, 1), y = Arg(ctx, 5), result = 0;
    if (record == 0 || dest == 0) {
        ctx->eax = 0;
        return Ret(ctx, 28);
    }
    const uint32_t io = record + kIo, eff = (Read32(record + kFlags) & 0x70030000) | flags, format = flags & 0xF;
    Write32(io + kIoBusy, 1);
    CallStdcall(ctx, 0x209012, video_color_tables_init, format);
    if (S32(pitch) < 0) {  // bottom-up: the first picture row lands on row height - y - 1
        dest = dest - pitch * (height - y - 1);
        y = 0;
    }
    if (Read32(record + kTracksOpen) != 0 && Read32(record + kRateNum) != 0 && Read32(record + kPaused) == 0) {
        Push(ctx, ctx->esi);
        ctx->esi = record;
        Call(ctx, 0x209051, video_clock_start);
        ctx->esi = Pop(ctx);
        const uint32_t now = Now(ctx, 0x209057);
        ctx->eax = Read32(record + kFramesDecoded) * 1000 - Read32(record + kClockFrame) * 1000;
        Mul32(ctx, Read32(record + kRateDen));
        Div32(ctx, 0x20907c, Read32(record + kRateNum));
        const uint32_t scale = Read32(Read32(record + kTracks) + kTimingScale);
        const uint32_t due = static_cast<uint32_t>((uint64_t(ctx->eax) * scale) >> 16);
        const uint32_t elapsed = now - Read32(record + kLateness) - Read32(record + kClockStart);
        if (elapsed < due) {
            Write32(record + kCopySkipped, 0);
        } else if (elapsed - due <= Read32(record + kTwoPeriods)) {
            Write32(record + 744, 0);
            Write32(record + kCopySkipped, 0);
        } else {
            Write32(record + 744, Read32(record + 744) + 1);
            if (Read32(record + 744) >= 4) {
                Write32(record + 744, 0);
            } else if ((eff | Read32(record + kFlags)) & kNeverSkip) {
                result = 1;
            } else {
                Write32(record + kCopySkipped, 1);
                Write32(record + kCopiesSkipped, Read32(record + kCopiesSkipped) + 1);
                Write32(io + kIoBusy, 0);
                ctx->eax = 1;
                return Ret(ctx, 28);
            }
        }
    }
    TopUp(ctx, record, 0x209130, 0x209150, 0x20915d, 0x20916d, 0x209176);
    Write32(record + 680, eff);
    // The count stops at the map's length: a longer string is not shorter than the map either.
    uint32_t map_length = 0;
    const uint32_t map = Read32(record + kBlockMap);
    while (map_length < Read32(record + kBlockCount) && Read8(map + map_length) != 0) ++map_length;
    const bool areas = !(eff & kWholePicture) && map_length < Read32(record + kBlockCount);
    const uint32_t k = format - 3;
    if (k <= 9) {
        const uint32_t t = JumpTableTarget(areas ? kAreasTable : kWholeTable, k);
        const CopyCase* found = nullptr;
        for (const CopyCase& c : areas ? kAreasCases : kWholeCases)
            if (c.handler == t) found = &c;
        if (found == nullptr) FailJumpTable(ctx, areas ? kAreasJump : kWholeJump, t);
        if (found->family != 0) {
            const uint32_t index = Read32(record + kPictureIndex);
            const uint32_t picture = Read32(record + kPictureA + 4 * index);
            const uint32_t alpha = Read32(record + kAlphaA + 4 * index);
            const bool with_alpha = Read32(record + kAlphaA) != 0;
            const uint32_t family = with_alpha ? found->alpha_family : found->family;
            const uint32_t ret = with_alpha ? found->alpha_ret : found->ret;
            const uint32_t w = Read32(record + kFileWidth), h = Read32(record + kFileHeight),
                           pw = Read32(record + kAlignedWidth), ph = Read32(record + kAlignedHeight);
            if (areas)
                Convert(ctx, ret, kAreas[family - 1], family,
                        {dest, x, y, pitch, map, Read32(record + kBlocksAcross), picture, w, h, pw, ph}, alpha, eff);
            else
                Convert(ctx, ret, kWhole[family - 1], family, {dest, x, y, pitch, picture, 0, 0, w, h, pw, ph},
                        alpha, eff);
        }
    }
    Write32(io + kIoBusy, 0);
    ctx->eax = result;
    return Ret(ctx, 28);
}
GUEST_UNTRANSLATED_ENTRY(0x209000, video_copy_frame_209000);
