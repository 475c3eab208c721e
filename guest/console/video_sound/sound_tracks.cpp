// Sound tracks of a video: the sound system and its track-open function, selection and
// set-up of the wanted tracks with their rings and decoder states, the pump that moves
// ring samples into the outputs, silence after an underrun, and outputs on and off.
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls; the track set-up is part of the open and uses the open's range.
#include "guest/console/video_playback/video_file.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20b720, video_alloc);
GUEST_EXTERN(0x20b790, video_free);
GUEST_EXTERN(0x20bbd0, video_node_trylock);
GUEST_EXTERN(0x20bc00, video_node_lock);
GUEST_EXTERN(0x20bc90, video_node_unlock);
GUEST_EXTERN(0x208aa0, video_set_sound_system);
GUEST_EXTERN(0x2159a0, video_audio_decoder_create);

namespace guest {
namespace {
using namespace video;

// Guest address that the open installs as the sound system when no track-open function is set yet.
constexpr uint32_t kDefaultSoundSystem = 0x2177C0;
constexpr uint32_t kScaleConstant = 0x23D298, kBandTable = 0x4A2D00, kBandCount = 25;
// These flags share one format word with the sample rate, which sits in the low 16 bits:
// 0xE000AC44 can be opened and is 16-bit stereo at 44100.
constexpr uint32_t kTrackCanOpen = 0x80000000u, kTrackSixteenBit = 0x40000000u, kTrackStereo = 0x20000000u;
constexpr uint32_t kPreloadMs = 750;

// Audio decoder state.
constexpr uint32_t kDecoderHeader = 9864, kSmallWork = 8192, kLargeWork = 24576;
// Byte offsets into the header. kDecEdges starts an array of 32-bit band edges, and kDecEdgeCount
// says how many bands it describes.
constexpr uint32_t kDecSamples = 0, kDecScale = 4, kDecSixteenth = 8, kDecEnd = 12, kDecWork = 16, kDecFirst = 20,
                   kDecEdgeCount = 24, kDecEdges = 28, kDecLast = 9860;

// Here i counts opened tracks, not tracks of the file; the selection list maps one to the other.
uint32_t Track(uint32_t record, uint32_t i) { return Read32(record + kTracks) + i * kTrackBytes; }

// Drops selection entry i: the later entries move down by one.
void DropTrack(uint32_t record, uint32_t i) {
    // The track records themselves do not move. Dropping entry 1 of {4, 7, 9} leaves {4, 9} and a
    // count of 2, and record 1 is then filled for file track 9.
    const uint32_t selection = Read32(record + kSelection), open = Read32(record + kTracksOpen);
    for (uint32_t j = i; j + 1 < open; ++j) Write32(selection + 4 * j, Read32(selection + 4 * (j + 1)));
    Write32(record + kTracksOpen, open - 1);
}
}  // namespace

void video::SelectAndOpenTracks(GuestContext* ctx, uint32_t record) {
    const uint32_t wanted = Read32(kNextTrackCount), total = Read32(record + kTrackTotal);
    const uint32_t ids = Read32(record + kTrackIds), selection = Read32(record + kSelection);
    // 1. Wanted ids in list order, each the first track that carries it.
    Write32(record + kTracksOpen, 0);
    // An id that no track carries adds nothing to the selection, while an id wanted twice is
    // entered twice.
    for (uint32_t w = 0; w < wanted; ++w) {
        const uint32_t id = Read32(kNextTrackIds + 4 * w);
        for (uint32_t k = 0; k < total; ++k) {
            if (Read32(ids + 4 * k) == id) {
                const uint32_t n = Read32(record + kTracksOpen);
                Write32(selection + 4 * n, k);
                Write32(record + kTracksOpen, n + 1);
                break;
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    // 2. Each selected track's output, ring and decoder state.
    for (uint32_t i = 0; i < Read32(record + kTracksOpen);) {
        // k indexes the file's own tables (formats, sizes, ids), while i indexes the opened-track
        // records.
        const uint32_t k = Read32(selection + 4 * i), format = Read32(Read32(record + kTrackFormats) + 4 * k);
        const uint32_t track = Track(record, i);
        if ((format & kTrackCanOpen) == 0) {
            DropTrack(record, i);
            continue;
        }
        if (Read32(kTrackOpen) == 0) CallStdcall(ctx, 0x20af10, video_set_sound_system, kDefaultSoundSystem, 0u);
        // Cleared before the steps that can fail, so a record whose set-up stops early holds no
        // ring address from earlier use.
        Write32(track + kRingStart, 0);
        // The set-up call above may have left the function unset, so it is tested again; without
        // one the track cannot be opened.
        if (Read32(kTrackOpen) == 0) {
            DropTrack(record, i);
            continue;
        }
        // A track's rate follows the playback speed: with a file rate of 30/1 and a wanted rate of
        // 15/1, 44100 becomes 44100 * 1 * 15 / (30 * 1) = 22050. The output, the preload size and
        // nothing in the decoder use this scaled value; the decoder gets the rate from the format
        // word.
        uint32_t rate = format & 0xFFFF;
        if (Read32(record + kRateNum) != 0 && Read32(record + kRateDen) != 0) {
            const uint64_t scaled = uint64_t{rate} * Read32(record + kFileRateDen) * Read32(record + kRateNum);
            const uint64_t divisor = uint64_t{Read32(record + kFileRateNum)} * Read32(record + kRateDen);
            rate = static_cast<uint32_t>(Udiv64(ctx, 0x20af30, scaled, divisor));
        }
        const uint32_t bits = (format & kTrackSixteenBit) ? 16 : 8, channels = (format & kTrackStereo) ? 2 : 1;
        CallStdcall(ctx, 0x20af40, Read32(kTrackOpen), track, rate, bits, channels, Read32(record + kFlags), record);
        if (ctx->eax == 0) {
            DropTrack(record, i);
            continue;
        }
        // Rounded up to a multiple of 256, so 1000 becomes 1024.
        Write32(track + kRingSize, (Read32(Read32(record + kTrackSizes) + 4 * k) + 255) & ~255u);
        CallStdcall(ctx, 0x20af60, video_alloc, Read32(track + kRingSize));
        Write32(track + kRingStart, ctx->eax);
        if (ctx->eax == 0) {
            // The output is already open at this point, so it must be closed before its entry is
            // dropped.
            CallStdcall(ctx, 0x20af70, Read32(track + kTrackClose), track);
            DropTrack(record, i);
            continue;
        }
        // While this count is not zero, video_set_sound_system refuses to change to a different
        // system.
        Write32(kRingsMade, Read32(kRingsMade) + 1);
        Write32(track + kEightBit, (format & kTrackSixteenBit) ? 0 : 1);
        Write32(track + kRingEnd, Read32(track + kRingStart) + Read32(track + kRingSize));
        Write32(track + kRingWrite, Read32(track + kRingStart));
        Write32(track + kRingRead, Read32(track + kRingStart));
        // The ring holds 16-bit samples even for an 8-bit output, hence the fixed factor 2. Stereo
        // at 44100 with no cut gives 176400 * 750 / 1000 = 132300 bytes; the mask keeps whole
        // 4-byte units, and the ring size caps the result.
        const uint64_t bytes = uint64_t{channels * rate * 2} * (kPreloadMs - Read32(track + kPreloadCut));
        uint32_t preload = static_cast<uint32_t>(bytes / 1000) & ~3u;
        if (preload > Read32(track + kRingSize)) preload = Read32(track + kRingSize);
        Write32(track + kSoundPreload, preload);
        CallStdcall(ctx, 0x20af90, video_audio_decoder_create, format & 0xFFFF, channels, 1u);
        Write32(track + kDecoder, ctx->eax);
        // The frames in three quarters of a second are taken off the frame count: at 30/1, 3 * 30
        // / 4 = 22, so a 300-frame video stores 278. The pump drains small remainders only once
        // the current frame is past this one.
        ctx->eax = 3 * Read32(record + kFileRateNum);
        ctx->edx = 0;
        Div32(ctx, 0x20afa0, 4 * Read32(record + kFileRateDen));
        Write32(track + kLastSoundFrame, Read32(record + kFrameCount) - ctx->eax);
        Write32(track + kRingHeld, 0);
        if (Read32(track + kTimingScale) == 0) Write32(track + kTimingScale, 0x10000);
        ++i;
        YieldCheck(ctx);
    }
}
}  // namespace guest

// stdcall (sound-system function, parameter) -> 1 when a track-open function is set.
GUEST_FUNCTION(0x208aa0, video_set_sound_system) {
    const uint32_t system = Arg(ctx, 0), parameter = Arg(ctx, 1);
    ctx->eax = 0;
    if (system == 0) return Ret(ctx, 8);
    const uint32_t current = Read32(video::kSoundSystem);
    // Setting the same system again is allowed even while rings exist; a different one returns 0
    // and changes nothing.
    if (current != 0 && current != system && Read32(video::kRingsMade) != 0) return Ret(ctx, 8);
    Write32(video::kSoundSystem, system);
    CallStdcall(ctx, 0x208ac4, system, parameter);
    if (ctx->eax != 0) Write32(video::kTrackOpen, ctx->eax);
    ctx->eax = Read32(video::kTrackOpen) != 0 ? 1 : 0;
    return Ret(ctx, 8);
}

// stdcall (sample rate, channels, flag) -> decoder state or 0.
GUEST_FUNCTION(0x2159a0, video_audio_decoder_create) {
    const uint32_t rate = Arg(ctx, 0), channels = Arg(ctx, 1), flag = Arg(ctx, 2);
    CallStdcall(ctx, 0x2159c0, video_alloc, kDecoderHeader + ((flag & 1) ? kSmallWork : kLargeWork));
    const uint32_t state = ctx->eax;
    if (state == 0) return Ret(ctx, 12);
    // Clears the header only; the work area keeps whatever the allocation held.
    for (uint32_t i = 0; i < kDecoderHeader; i += 4) Write32(state + i, 0);
    // The transform length shrinks with the rate, and the channels share one block: 44100 stereo
    // gives 2048 * 2 = 4096 samples, so the scale below divides by 64.
    const uint32_t length = rate >= 44100 ? 2048 : rate >= 22050 ? 1024 : 512;
    const uint32_t samples = length * channels;
    Write32(state + kDecSamples, samples);
    WriteF32(state + kDecScale, static_cast<float>(double{ReadF32(kScaleConstant)} / __builtin_sqrt(double(samples))));
    Write32(state + kDecSixteenth, samples / 16);
    Write32(state + kDecEnd, state + kDecoderHeader + kSmallWork);
    Write32(state + kDecWork, state + kDecoderHeader);
    Write32(state + kDecFirst, 1);
    const uint32_t half = (rate * channels + 1) / 2, m = samples / 2;
    uint32_t edges = 0;
    // Turns band frequencies into positions within half a block. The first frequency at or above
    // half ends the list, so the table has to ascend.
    for (; edges < kBandCount; ++edges) {
        const uint32_t frequency = Read32(kBandTable + 4 * edges);
        if (frequency >= half) break;
        ctx->eax = frequency * m;
        ctx->edx = 0;
        Div32(ctx, 0x215a50, half);
        // A quotient of 0 is raised to 1. For 44100 stereo, m is 2048 and half is 44100, so a
        // frequency of 20 would give 40960 / 44100 = 0 and be stored as 1.
        Write32(state + kDecEdges + 4 * edges, ctx->eax == 0 ? 1 : ctx->eax);
        YieldCheck(ctx);
    }
    Write32(state + kDecEdgeCount, edges);
    // Closes the last band at m, which makes the array one entry longer than the band count.
    Write32(state + kDecEdges + 4 * edges, m);
    WriteF32(state + kDecEdges + 4 * (kBandCount + 1), 0.0f);
    Write32(state + kDecLast, 0x3000);
    ctx->eax = state;
    return Ret(ctx, 12);
}

// stdcall (state).
GUEST_FUNCTION(0x215ab0, video_audio_decoder_free) {
    // Header and work area came from one allocation, so a single free releases both.
    CallStdcall(ctx, 0x215abb, video_free, Arg(ctx, 0));
    return Ret(ctx, 4);
}

// stdcall (record): moves ring samples into every opened track's output while it takes them.
GUEST_FUNCTION(0x208b80, video_sound_pump) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0);
    const uint32_t open = Read32(record + kTracksOpen);
    if (Read32(Track(record, open - 1) + kTrackReady) == 0) return Ret(ctx, 4);
    // Only a try: when the node is held elsewhere the pump returns without moving anything,
    // instead of waiting.
    CallStdcall(ctx, 0x208b9c, video_node_trylock, Read32(kSoundService), record + kSoundNode);
    if (ctx->eax == 0) return Ret(ctx, 4);
    // The slots live on the guest stack because the output's lock function gets their addresses
    // and fills them in. The stack pointer must be put back before returning.
    ctx->esp -= 8;  // the output's address and byte count
    const uint32_t out_address = ctx->esp, out_bytes = ctx->esp + 4;
    for (uint32_t i = 0; i < Read32(record + kTracksOpen); ++i) {
        const uint32_t track = Track(record, i);
        for (;;) {
            CallStdcall(ctx, 0x208bc0, Read32(track + kTrackReady), track);
            if (ctx->eax == 0) break;
            const uint32_t held = Read32(track + kRingHeld);
            // Small amounts are left to collect until more than the minimum transfer is held. Near
            // the end no more may come, so past the last sound frame any non-zero remainder is
            // sent too.
            if (held <= Read32(track + kMinTransfer)) {
                if (held == 0 || S32(Read32(record + kCurrentFrame)) <= S32(Read32(track + kLastSoundFrame))) break;
            }
            CallStdcall(ctx, 0x208be0, Read32(track + kTrackLock), track, out_address, out_bytes);
            if (ctx->eax == 0) break;
            const bool eight_bit = Read32(track + kEightBit) != 0;
            uint32_t n = Read32(out_bytes);
            // Each 8-bit output byte uses up two ring bytes, so room for 1000 bytes takes 2000
            // from the ring. The count is halved again before it is reported to the output.
            if (eight_bit) n *= 2;
            if (n > Read32(track + kRingHeld)) n = Read32(track + kRingHeld);
            Write32(track + kRingHeld, Read32(track + kRingHeld) - n);
            const uint32_t start = Read32(track + kRingStart), end = Read32(track + kRingEnd);
            const uint32_t read = Read32(track + kRingRead), out = Read32(out_address);
            // The part up to the ring's end, then the rest from its start; an 8-bit output
            // takes the high byte of each sample, made unsigned.
            const uint32_t first = n < end - read ? n : end - read;
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t at = k < first ? read + k : start + (k - first);
                if (!eight_bit) Write8(out + k, Read8(at));
                else if (k & 1) Write8(out + k / 2, Read8(at) - 128);
            }
            // When the copy stops exactly at the ring's end, the read position stays equal to the
            // end. The next pass then gets a first part of 0 and continues from the start.
            Write32(track + kRingRead, n > first ? start + (n - first) : read + first);
            if (eight_bit) n /= 2;
            CallStdcall(ctx, 0x208c40, Read32(track + kTrackUnlock), track, n);
            YieldCheck(ctx);
        }
    }
    ctx->esp += 8;
    CallStdcall(ctx, 0x208c60, video_node_unlock, Read32(kSoundService), record + kSoundNode);
    return Ret(ctx, 4);
}

// esi = track -> milliseconds of silence put before the read position (0 when none).
GUEST_FUNCTION(0x208af0, video_sound_fill_silence) {
    using namespace video;
    const uint32_t track = ctx->esi, held = Read32(track + kRingHeld), preload = Read32(track + kSoundPreload);
    if (held >= preload) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    const uint32_t gap = preload - held;
    // The return value is worked out first and stays in eax, as nothing after the division changes
    // it. With 2 channels, 16 bits and 44100, a gap of 17640 bytes is 17640000 / 176400 = 100 ms.
    ctx->eax = gap * 1000;
    ctx->edx = 0;
    Div32(ctx, 0x208b20, Read32(track + kChannels) * Read32(track + kBitsPerSample) * Read32(track + kSampleRate) / 8);
    const uint32_t start = Read32(track + kRingStart), end = Read32(track + kRingEnd);
    // Moves the read position back by the gap, so the silence plays before the samples still held.
    // In a ring from 1000 to 5096 with read at 1100, a gap of 300 gives 800, which wraps to 4896;
    // 200 zero bytes go there and 100 at the start, ending at 1100 again.
    uint32_t read = Read32(track + kRingRead) - gap;
    if (gap > Read32(track + kRingRead) - start) read += end - start;  // wrapped below the start
    Write32(track + kRingRead, read);
    const uint32_t first = gap < end - read ? gap : end - read;
    for (uint32_t b = 0; b < first; ++b) Write8(read + b, 0);
    for (uint32_t b = 0; b < gap - first; ++b) Write8(start + b, 0);
    Write32(track + kRingHeld, preload);
    return Ret(ctx);
}

// stdcall (record, on) -> 1 when some output reported on.
GUEST_FUNCTION(0x20a2e0, video_sound_on_off) {
    using namespace video;
    const uint32_t record = Arg(ctx, 0), on = Arg(ctx, 1);
    uint32_t result = 0;
    bool locked = false;
    // Takes the node lock at the first change to shared ring or playing state and at most once per
    // call, so the single unlock at the end matches it.
    auto lock = [&] {
        if (!locked) CallStdcall(ctx, 0x20a330, video_node_lock, Read32(kSoundService), record + kSoundNode);
        locked = true;
    };
    for (uint32_t i = 0; i < Read32(record + kTracksOpen); ++i) {
        const uint32_t track = Track(record, i);
        // An output without an on/off function is passed over and does not count towards the
        // result.
        if (Read32(track + kTrackOnOff) == 0) continue;
        CallStdcall(ctx, 0x20a310, Read32(track + kTrackOnOff), track, on);
        const uint32_t start = Read32(track + kRingStart);
        if (ctx->eax == 0) {
            if (Read32(record + kSoundPlaying) != 0) {
                lock();
                // Off empties the ring: both positions return to the start and nothing is held, so
                // old samples are not heard when sound comes back.
                Write32(track + kRingWrite, start);
                Write32(track + kRingRead, start);
                Write32(track + kRingHeld, 0);
                Write32(record + kSoundPlaying, 0);
            }
        } else {
            result = 1;
            if (Read32(record + kSoundPlaying) == 0) {
                lock();
                const uint32_t frame = Read32(record + kCurrentFrame);
                // On the first and last frames the ring is left as it is. Elsewhere it restarts
                // with the preload's worth of silence, giving the output something to play before
                // new samples arrive.
                if (frame != 1 && frame != Read32(record + kIndexLast)) {
                    const uint32_t preload = Read32(track + kSoundPreload);
                    for (uint32_t b = 0; b < preload; ++b) Write8(start + b, 0);
                    Write32(track + kRingHeld, preload);
                    Write32(track + kRingWrite, start + preload);
                    Write32(track + kRingRead, start);
                }
                Write32(record + kSoundPlaying, 1);
                Write32(record + kClockStart, 0);
                Write32(record + kLateness, 0);
            }
        }
        YieldCheck(ctx);
    }
    if (locked) CallStdcall(ctx, 0x20a3a0, video_node_unlock, Read32(kSoundService), record + kSoundNode);
    ctx->eax = result;
    return Ret(ctx, 8);
}
