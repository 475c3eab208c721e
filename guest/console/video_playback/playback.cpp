// Playback control of an open video: the frame timing with its catch-up after lateness,
// the playback clock and stall notes, pause and resume, fetching a frame's data, the next
// frame with recovery from sound underruns, key-frame search, jumps and closing.
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/video_playback/video_file.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20b790, video_free);
GUEST_EXTERN(0x20c000, video_time_now);
GUEST_EXTERN(0x208b80, video_sound_pump);
GUEST_EXTERN(0x208af0, video_sound_fill_silence);
GUEST_EXTERN(0x20a2e0, video_sound_on_off);
GUEST_EXTERN(0x215ab0, video_audio_decoder_free);
GUEST_EXTERN(0x20bbd0, video_node_trylock);
GUEST_EXTERN(0x20bc30, video_node_lock_pair);
GUEST_EXTERN(0x20bc90, video_node_unlock);
GUEST_EXTERN(0x20be20, video_services_remove);
GUEST_EXTERN(0x2095f0, video_decode_frame);
GUEST_EXTERN(0x208de0, video_clock_start);
GUEST_EXTERN(0x209c90, video_note_stall);
GUEST_EXTERN(0x209f00, video_pause);
GUEST_EXTERN(0x20a490, video_seek_read);
GUEST_EXTERN(0x20b340, video_next_frame);
GUEST_EXTERN(0x209bb0, video_find_key_frame);

namespace guest {
namespace {
using namespace video;

// The low seven bits of the mode pick the direction. The 0x80 bit skips the test of the requested
// frame itself, so mode 0x80 with frame 10 looks from frame 9 downwards even when 10 is a key
// frame.
constexpr uint32_t kKeyModeBackwards = 0, kKeyModeForwards = 1, kKeyModeNearest = 2, kKeyAnyFrame = 0x80;

uint32_t Track(uint32_t record, uint32_t i) { return Read32(record + kTracks) + i * kTrackBytes; }
bool HasTracks(uint32_t record) { return S32(Read32(record + kTracksOpen)) > 0; }
// Takes a 0-based index, while the frame numbers passed between routines are 1-based: frame 10 is
// entry 9. Bit 0 of the entry marks a key frame.
bool IsKey(uint32_t record, uint32_t i) { return (Read32(Read32(record + kFrameIndex) + 4 * i) & 1) != 0; }

void Pump(GuestContext* ctx, uint32_t ret, uint32_t record) { CallStdcall(ctx, ret, video_sound_pump, record); }
// The callee takes its arguments in registers, so the caller's eax and ecx are lost.
void NoteStall(GuestContext* ctx, uint32_t ret, uint32_t record, uint32_t now) {
    ctx->eax = record;
    ctx->ecx = now;
    Call(ctx, ret, video_note_stall);
}
// video_seek_read with the record in esi, keeping esi.
void SeekRead(GuestContext* ctx, uint32_t ret, uint32_t record, uint32_t frame) {
    Push(ctx, ctx->esi);
    ctx->esi = record;
    ctx->eax = frame;
    Call(ctx, ret, video_seek_read);
    ctx->esi = Pop(ctx);
}
}  // namespace
}  // namespace guest

// esi = record: starts the playback clock at the current frame unless it runs.
GUEST_FUNCTION(0x208de0, video_clock_start) {
    using namespace video;
    const uint32_t record = ctx->esi;
    // Zero in kClockStart means the clock is stopped. Resuming, fetching frame 1 and underrun
    // recovery store zero there, and the next timing call then starts the clock afresh.
    if (Read32(record + kClockStart) == 0) {
        Call(ctx, 0x208dea, video_time_now);
        Write32(record + kClockStart, ctx->eax);
        // One less than the decoded count makes the next frame due one period after the start:
        // with 10 frames decoded the base is 9, and at 25 frames a second the due time is (10 - 9)
        // * 1000 / 25 = 40 ms.
        Write32(record + kClockFrame, Read32(record + kFramesDecoded) - 1);
    }
    return Ret(ctx);
}

// eax = record, ecx = now: ends a stall measurement and keeps the two longest.
GUEST_FUNCTION(0x209c90, video_note_stall) {
    using namespace video;
    const uint32_t record = ctx->eax, now = ctx->ecx;
    // Zero means no measurement is open, so a call without a stall changes nothing.
    if (Read32(record + kStallStart) != 0) {
        const uint32_t d = now - Read32(record + kStallStart);
        Write32(record + kStallStart, 0);
        // The old longest moves down before it is overwritten. With 80 and 50 on record, a stall
        // of 120 leaves 120 and 80, and a following one of 100 leaves 120 and 100.
        if (d > Read32(record + kStallLongest)) {
            Write32(record + kStallSecond, Read32(record + kStallLongest));
            Write32(record + kStallSecondFrame, Read32(record + kStallLongestFrame));
            Write32(record + kStallLongest, d);
            Write32(record + kStallLongestFrame, Read32(record + kCurrentFrame));
        } else if (d > Read32(record + kStallSecond)) {
            Write32(record + kStallSecond, d);
            Write32(record + kStallSecondFrame, Read32(record + kCurrentFrame));
        }
    }
    return Ret(ctx);
}

namespace guest {
namespace {
// video_frame_timing: esi = record and edi = now from step 3 on; the secondary entry
// 0x209dd0 begins at the scaling of the due time with the unscaled due time in eax.
void FrameTimingBody(GuestContext* ctx, int entry) {
    // Declared ahead of the jump because a goto may not pass an initialised variable in the same
    // scope; the braces around the due time's computation serve the same rule.
    uint32_t record = 0, due = 0, elapsed = 0, late = 0;
    // The secondary entry must arrive with the caller's esi and edi already pushed in that order,
    // since the shared exit pops both.
    if (entry == 1) goto scale_due;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    // The argument lies above the two saved registers and the return address, 8 + 4 bytes up.
    ctx->esi = record = Stack(ctx, 12);
    ctx->eax = 0;
    // Without a record, after a failed read, or with nothing decoded in a video that is not
    // paused, the answer is 0. A paused video with nothing decoded goes on to the wait below.
    if (record == 0 || (Read32(record + kFramesDecoded) == 0 && Read32(record + kPaused) == 0) ||
        Read32(record + kReadFailed) != 0)
        goto leave;
    if (Read32(record + kClockStart) == 0) Call(ctx, 0x209d1e, video_clock_start);
    if (HasTracks(record)) Pump(ctx, 0x209d2c, record);
    Call(ctx, 0x209d32, video_time_now);
    ctx->edi = ctx->eax;
    CloseIdle(record, ctx->edi);
    NoteStall(ctx, 0x209d58, record, ctx->edi);
    if (Read32(record + kPaused) != 0 || (HasTracks(record) && Read32(record + kSoundPlaying) == 0)) goto wait;
    // A zero rate would be the divisor below; such a video has its next frame due at once.
    if (Read32(record + kRateNum) == 0) {
        ctx->eax = 0;
        goto leave;
    }
    {
        // Due time in milliseconds since the clock's start: frames times 1000 times kRateDen over
        // kRateNum. Ten frames at 30000/1001 give 10000 * 1001 / 30000 = 333. The product with
        // kRateDen is taken in 64 bits so that it cannot overflow.
        const uint32_t frames = Read32(record + kFramesDecoded) * 1000 - Read32(record + kClockFrame) * 1000;
        const uint64_t span = uint64_t{frames} * Read32(record + kRateDen);
        ctx->eax = static_cast<uint32_t>(Udiv64(ctx, 0x209dc8, span, Read32(record + kRateNum)));
    }
scale_due:  // 0x209dd0: eax = the due time before scaling, esi = record, edi = now
    record = ctx->esi;
    // The scale is a 16.16 fixed-point factor from the first track's entry, and the due time is
    // the 64-bit product shifted right by 16. A scale of 0x10000 leaves 333 as it is; 0x8000 makes
    // it 166.
    Mul32(ctx, Read32(Read32(record + kTracks) + kTimingScale));
    due = ctx->edx << 16 | ctx->eax >> 16;
    // Accepted lateness moves the clock's start forward, so the elapsed time may come out
    // negative; the comparisons that follow are therefore signed.
    elapsed = ctx->edi - (Read32(record + kLateness) + Read32(record + kClockStart));
    late = elapsed - due;
    if (S32(elapsed) < S32(due)) goto wait;
    // Beyond the allowed lateness, a video with sound keeps its clock and takes the delay as an
    // allowance to be worked off in steps, while one without sound restarts its clock at now. A
    // delay of 200 ms at 25 frames a second gives a step of 200 / 25 = 8 ms.
    if (S32(late) > S32(Read32(record + kTwoPeriods))) {
        if (HasTracks(record)) {
            Write32(record + kLateness, late);
            const uint64_t span = uint64_t{late} * Read32(record + kRateDen);
            Write32(record + kLatenessStep,
                    static_cast<uint32_t>(Udiv64(ctx, 0x209e3c, span, Read32(record + kRateNum))));
        } else {
            Write32(record + kClockStart, ctx->edi);
            Write32(record + kClockFrame, Read32(record + kFramesDecoded) - 1);
        }
    }
    // Each due frame gives back one step, the first in the same call that set it, so 200 ms at 8
    // ms a step is gone after 25 frames. Comparing before subtracting keeps the unsigned value
    // from wrapping below zero.
    if (Read32(record + kLateness) < Read32(record + kLatenessStep)) Write32(record + kLateness, 0);
    else Write32(record + kLateness, Read32(record + kLateness) - Read32(record + kLatenessStep));
    ctx->eax = 0;
    goto leave;

wait:  // paused, sound present but silent, or early: one background read meanwhile
    // A preloaded video has nothing left to read. The lock is tried without waiting, so when
    // another thread holds the reader this call returns at once; a node without a mutex counts as
    // taken, and the step then runs here.
    if (Read32(record + kPreloaded) == 0) {
        CallStdcall(ctx, 0x209e8a, video_node_trylock, Read32(kReadAheadService), IoNode(record));
        if (ctx->eax != 0) {
            CallStdcall(ctx, 0x209e9c, Read32(record + kIo + kIoStep), record + kIo);
            CallStdcall(ctx, 0x209eac, video_node_unlock, Read32(kReadAheadService), IoNode(record));
        }
    }
    ctx->eax = 1;

leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// stdcall (record) -> 1: wait, the next frame is not due; 0: go on.
GUEST_FUNCTION(0x209cf0, video_frame_timing) { FrameTimingBody(ctx, 0); }
GUEST_ENTRY(0x209dd0, video_frame_timing_209dd0) { FrameTimingBody(ctx, 1); }

// stdcall (record, pause) -> the new pause flag.
GUEST_FUNCTION(0x209f00, video_pause) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0), pause = Arg(ctx, 1);
    if (record == 0) {
        ctx->eax = 0;
        return Ret(ctx, 8);
    }
    Call(ctx, 0x209f12, video_time_now);
    const uint32_t now = ctx->eax;
    CloseIdle(record, now);
    NoteStall(ctx, 0x209f3a, record, now);
    // On a real resume the clock is stopped, so the next timing call starts it at the current
    // frame and the time spent paused does not count as lateness. Clearing the flag of a video
    // that was not paused leaves its clock running.
    if (pause == 0 && Read32(record + kPaused) != 0) {
        Write32(record + kClockStart, 0);
        Write32(record + kLateness, 0);
    }
    Write32(record + kPaused, pause);
    for (uint32_t i = 0; i < Read32(record + kTracksOpen); ++i) {
        const uint32_t track = Track(record, i);
        // The game calls the slot as it is; an output without a pause routine has nothing
        // to pause, so a slot of 0 is passed over rather than called.
        if (Read32(track + kTrackPause) != 0) CallStdcall(ctx, 0x209f78, Read32(track + kTrackPause), track, pause);
        YieldCheck(ctx);
    }
    Write32(record + kCopySkipped, 0);
    if (Read32(record + kFramesDecoded) > 0 && HasTracks(record)) Pump(ctx, 0x209fa4, record);
    ctx->eax = Read32(record + kPaused);
    return Ret(ctx, 8);
}

// eax = frame (1-based; 0 counts as 1), esi = record: fetches the frame's data.
GUEST_FUNCTION(0x20a490, video_seek_read) {
    using namespace video;
    const uint32_t record = ctx->esi;
    // From here on the frame is a 0-based index, kept in edi across the calls; frame numbers 0 and
    // 1 both become index 0.
    const uint32_t i = ctx->eax == 0 ? 0 : ctx->eax - 1;
    Push(ctx, ctx->edi);
    ctx->edi = i;
    if (HasTracks(record)) Pump(ctx, 0x20a4a8, record);
    Write32(record + kDecodedLast, Read32(record + kCurrentFrame));
    // Fetching the first frame, also when playback loops round to it, switches playing sound off
    // and on again and stops the clock, so that timing begins anew there.
    if (ctx->edi == 0) {
        if (Read32(record + kSoundPlaying) != 0) {
            CallStdcall(ctx, 0x20a4c6, video_sound_on_off, record, 0u);
            CallStdcall(ctx, 0x20a4d0, video_sound_on_off, record, 1u);
        }
        Write32(record + kClockStart, 0);
        Write32(record + kLateness, 0);
    }
    const uint32_t at = FrameOffset(record, ctx->edi);
    // The preloaded block starts with the first frame, so that frame's file offset is subtracted:
    // with frame 1 at offset 1000 and the wanted one at 9000, the data is 8000 bytes into the
    // block. The data pointer is simply redirected; a streaming video has the reader fill the
    // buffer it points to.
    if (Read32(record + kPreloaded) != 0) {
        Write32(record + kFrameData, Read32(record + kPreloaded) + at - FrameOffset(record, 0));
    } else {
        // The size is the distance to the next entry's offset, so the index needs one entry beyond
        // the last frame. Offsets 7000 and 7600 make a read of 600 bytes.
        CallStdcall(ctx, 0x20a524, Read32(record + kIo + kIoReadFrame), record + kIo, ctx->edi, at,
                    Read32(record + kFrameData), FrameOffset(record, ctx->edi + 1) - at);
    }
    if (HasTracks(record)) Pump(ctx, 0x20a534, record);
    Write32(record + kCurrentFrame, ctx->edi + 1);
    ctx->edi = Pop(ctx);
    return Ret(ctx);
}

// stdcall (record): the next frame's data, after the last the first; recovers from an
// underrun of any sound track with the read-ahead buffer refilled and silence put in.
GUEST_FUNCTION(0x20b340, video_next_frame) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0);
    if (record == 0) return Ret(ctx, 4);
    const uint32_t io = record + kIo;
    bool underrun = false;
    if (HasTracks(record)) {
        // The loop runs through all open tracks even after a hit, so that every flag is cleared.
        // An underrun at the first frame, or past the track's last sound frame, needs no recovery.
        for (uint32_t i = 0; i < Read32(record + kTracksOpen); ++i) {
            const uint32_t track = Track(record, i);
            if (Read32(track + kUnderrun) != 0) {
                Write32(track + kUnderrun, 0);
                const uint32_t frame = Read32(record + kCurrentFrame);
                if (frame > 1 && S32(frame) <= S32(Read32(track + kLastSoundFrame))) underrun = true;
            }
        }
    }
    if (underrun) {
        Write32(record + kUnderruns, Read32(record + kUnderruns) + 1);
        // Both nodes stay locked until the sound is back on, which keeps the service threads from
        // running this record's callbacks during the refill.
        CallStdcall(ctx, 0x20b3c0, video_node_lock_pair, Read32(kSoundService), record + kSoundNode,
                    Read32(kReadAheadService), IoNode(record));
        CallStdcall(ctx, 0x20b3ca, video_sound_on_off, record, 0u);
        // Reads on until the buffer is at least 90 percent full, or until a step returns 0.
        while (ReadAheadFill(ctx, 0x20b3e8, io) <= 89) {
            CallStdcall(ctx, 0x20b3f4, Read32(io + kIoStep), io);
            if (ctx->eax == 0) break;
            YieldCheck(ctx);
        }
        // The silence routine takes its track in esi, so the caller's value is saved around the
        // loop.
        Push(ctx, ctx->esi);
        for (uint32_t i = 0; i < Read32(record + kTracksOpen); ++i) {
            ctx->esi = Track(record, i);
            Call(ctx, 0x20b416, video_sound_fill_silence);
        }
        ctx->esi = Pop(ctx);
        // Stops the clock so that the time spent refilling is not taken for lateness.
        Write32(record + kClockStart, 0);
        Write32(record + kLateness, 0);
        CallStdcall(ctx, 0x20b432, video_sound_on_off, record, 1u);
        CallStdcall(ctx, 0x20b444, video_node_unlock, Read32(kSoundService), record + kSoundNode);
        CallStdcall(ctx, 0x20b456, video_node_unlock, Read32(kReadAheadService), IoNode(record));
    }
    Write32(io + kIoBusy, 1);
    if (HasTracks(record)) Pump(ctx, 0x20b46c, record);
    Call(ctx, 0x20b472, video_time_now);
    CloseIdle(record, ctx->eax);
    const uint32_t current = Read32(record + kCurrentFrame);
    // Of 100 frames, 99 leads to 100 and 100 leads back to 1.
    SeekRead(ctx, 0x20b4a8, record, current < Read32(record + kFrameCount) ? current + 1 : 1);
    Write32(io + kIoBusy, 0);
    return Ret(ctx, 4);
}

// stdcall (record, frame, mode) -> the key frame to start from (0 for none).
GUEST_FUNCTION(0x209bb0, video_find_key_frame) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0), f = Arg(ctx, 1), mode = Arg(ctx, 2);
    ctx->eax = 0;
    if (record == 0) return Ret(ctx, 12);
    if ((mode & kKeyAnyFrame) == 0 && IsKey(record, f - 1)) {
        ctx->eax = f;
        return Ret(ctx, 12);
    }
    const uint32_t frames = Read32(record + kFrameCount);
    switch (mode & 0x7F) {
        case kKeyModeBackwards:
            // No search is needed here: frame 2 yields frame 1, and frame 1 has nothing before it
            // and yields 0.
            if (f <= 2) {
                ctx->eax = f - 1;
                break;
            }
            // Frame 1 is the answer when no marked frame is found. For frame 10 the loop tests
            // indexes 8 down to 1, which are frames 9 down to 2.
            ctx->eax = 1;
            for (uint32_t i = f - 2; i >= 1; --i) {
                if (IsKey(record, i)) {
                    ctx->eax = i + 1;
                    break;
                }
                YieldCheck(ctx);
            }
            break;
        case kKeyModeForwards:
            // Index f is already the frame after f. With no key frame up to the end, the result
            // stays 0.
            for (uint32_t i = f; i < frames; ++i) {
                if (IsKey(record, i)) {
                    ctx->eax = i + 1;
                    break;
                }
                YieldCheck(ctx);
            }
            break;
        case kKeyModeNearest: {
            // The backward index wraps as the guest's does; only its tests are signed.
            uint32_t before = f - 2, after = f;
            for (;;) {
                // The earlier side is tested first and so wins a tie: from frame 10, with keys at
                // 8 and 12, the second round finds index 7 and returns 8.
                if (S32(before) >= 0 && IsKey(record, before)) {
                    ctx->eax = before + 1;
                    break;
                }
                if (after < frames) {
                    if (IsKey(record, after)) {
                        ctx->eax = after + 1;
                        break;
                    }
                    ++after;
                }
                --before;
                // Ends with 0 once both sides are exhausted; until then the side that has run out
                // is passed over.
                if (S32(before) < 0 && after >= frames) break;
                YieldCheck(ctx);
            }
            break;
        }
        default: break;
    }
    return Ret(ctx, 12);
}

// stdcall (record, frame, flags): fetches a frame, decoding from its key frame unless
// flags bit 0 asks for the fetch only.
GUEST_FUNCTION(0x20b520, video_goto) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0), flags = Arg(ctx, 2);
    if (record == 0) return Ret(ctx, 12);
    uint32_t f = Arg(ctx, 1);
    // The clamp to 1 through the frame count also matters for the loop below: the next-frame call
    // wraps within that range, so a number outside it would never be reached.
    if (f == 0) f = 1;
    if (f > Read32(record + kFrameCount)) f = Read32(record + kFrameCount);
    Write32(record + kIo + kIoBusy, 1);
    bool decode = false;
    if (flags & 1) {
        SeekRead(ctx, 0x20b556, record, f);
    } else if (f != Read32(record + kCurrentFrame)) {
        CallStdcall(ctx, 0x20b56a, video_find_key_frame, record, f, 0u);
        const uint32_t key = ctx->eax, current = Read32(record + kCurrentFrame);
        // The key frame is fetched when the target lies behind, or when a key frame lies between
        // here and the target. From 50 to 60 with a key at 55, decoding starts at 55; with the
        // nearest key at 40 it goes on from 50; going back to 45 it starts at 40. A target that is
        // itself a key frame needs no decoding.
        if (f < current || key > current) {
            SeekRead(ctx, 0x20b584, record, key);
            decode = key != f;
        } else {
            decode = true;
        }
    }
    if (decode) {
        CallStdcall(ctx, 0x20b596, video_pause, record, 1u);
        // The frame now loaded must be decoded before its data is replaced, because the frames
        // after it build on its picture; it is skipped if that has already been done.
        if (Read32(record + kCurrentFrame) != Read32(record + kLastDecoded))
            CallStdcall(ctx, 0x20b5a8, video_decode_frame, record);
        CallStdcall(ctx, 0x20b5b0, video_next_frame, record);
        // Stops with the target fetched but not yet decoded. From key 40 to 43, frames 40, 41 and
        // 42 are decoded and 43 is left for the caller.
        while (Read32(record + kCurrentFrame) != f) {
            CallStdcall(ctx, 0x20b5bc, video_decode_frame, record);
            CallStdcall(ctx, 0x20b5c4, video_next_frame, record);
            YieldCheck(ctx);
        }
        // Resuming also stops the clock, so playback is timed from the target and not from the
        // time the jump took.
        CallStdcall(ctx, 0x20b5d4, video_pause, record, 0u);
    }
    Write32(record + kIo + kIoBusy, 0);
    return Ret(ctx, 12);
}

// stdcall (record): leaves the services, closes the tracks and the reader, frees it all.
GUEST_FUNCTION(0x20b5f0, video_close) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0);
    if (record == 0) return Ret(ctx, 4);
    CallStdcall(ctx, 0x20b608, video_pause, record, 1u);
    const bool streaming = Read32(record + kPreloaded) == 0;
    // A service of 0 makes the removal below pass over that node.
    const uint32_t reading = (Read32(record + kFlags) & kNoReadAheadService) == 0 && streaming
                                 ? Read32(kReadAheadService) : 0;
    const uint32_t sounding = HasTracks(record) ? Read32(kSoundService) : 0;
    // The nodes must leave before the tracks and the reader are freed, since the service threads'
    // callbacks use both. The last argument allows a service left without nodes to be destroyed.
    CallStdcall(ctx, 0x20b63c, video_services_remove, reading, IoNode(record), sounding, record + kSoundNode, 1u);
    // The result tells which services are gone: 1 read-ahead, 2 sound, 3 both. Their global
    // pointers are cleared because the blocks have been freed.
    if (ctx->eax == 1 || ctx->eax == 3) Write32(kReadAheadService, 0);
    if (ctx->eax == 2 || ctx->eax == 3) Write32(kSoundService, 0);
    for (uint32_t i = 0; i < Read32(record + kTracksOpen); ++i) {
        const uint32_t track = Track(record, i);
        CallStdcall(ctx, 0x20b680, Read32(track + kTrackClose), track);
        CallStdcall(ctx, 0x20b68a, video_audio_decoder_free, Read32(track + kDecoder));
        if (Read32(track + kRingStart) != 0) CallStdcall(ctx, 0x20b698, video_free, Read32(track + kRingStart));
        YieldCheck(ctx);
    }
    // The reader is closed before the buffer is freed. A preloaded block is freed here unless the
    // flags mark it as a memory image, which is left alone.
    if (streaming) {
        CallStdcall(ctx, 0x20b6b4, Read32(record + kIo + kIoClose), record + kIo);
        CallStdcall(ctx, 0x20b6be, video_free, Read32(record + kReadAhead));
    } else if ((Read32(record + kFlags) & kMemoryImage) == 0) {
        CallStdcall(ctx, 0x20b6d0, video_free, Read32(record + kPreloaded));
    }
    if (Read32(record + kPictureA) != 0) CallStdcall(ctx, 0x20b6e4, video_free, Read32(record + kPictureA));
    // Everything needed from the record has to be read before this loop. It starts at the record
    // itself, so the tag bytes just below the block, which the free relies on, stay intact.
    for (uint32_t i = 0; i < kRecordBytes; i += 4) Write32(record + i, 0);
    CallStdcall(ctx, 0x20b6fc, video_free, record);
    return Ret(ctx, 4);
}
