// A video's sound track through the sound library: the device with its user count and
// on-demand creation, the track record with its 600 ms looping buffer, streaming (ready,
// lock, commit, start, pause, activation, resynchronisation after a stall or underrun)
// and the volume, pan and mix-bin settings pushed to the buffer in one place.
//
// The track's own part begins at track + 116; the internal routines take that address in
// esi (silence, start) or edi (apply). Calls push return addresses chosen inside each
// calling routine's own range, in the order of its calls.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18fb90, crt_allmul);
GUEST_EXTERN(0x20b720, video_alloc);
GUEST_EXTERN(0x20b790, video_free);
GUEST_EXTERN(0x20c000, video_time_now);
GUEST_EXTERN(0x1e2dd1, DSoundDeviceRelease);
GUEST_EXTERN(0x1e2de7, dsound_stub_ok_5args);
GUEST_EXTERN(0x1e5210, DSoundDeviceCreateBuffer);
GUEST_EXTERN(0x1e4ede, DSoundBufferSetBufferData);
GUEST_EXTERN(0x1e393f, DSoundBufferPlay);
GUEST_EXTERN(0x1e3963, DSoundBufferStop);
GUEST_EXTERN(0x1e397b, DSoundBufferGetStatus);
GUEST_EXTERN(0x1e3997, DSoundBufferGetCurrentPosition);
GUEST_EXTERN(0x1e39b7, DSoundBufferSetCurrentPosition);
GUEST_EXTERN(0x1e39d3, DSoundBufferLock);
GUEST_EXTERN(0x1e3fb7, DSoundVoiceRelease);
GUEST_EXTERN(0x1e4524, DSoundVoiceSetFrequency_1e4524);
GUEST_EXTERN(0x1e38b3, DSoundVoiceSetVolume_1e38b3);
GUEST_EXTERN(0x1e38eb, DSoundVoiceSetHeadroom);
GUEST_EXTERN(0x1e3907, DSoundVoiceSetMixBins_1e3907);
GUEST_EXTERN(0x216d50, video_sound_apply);
GUEST_EXTERN(0x216e80, video_sound_fill_silence_216e80);
GUEST_EXTERN(0x217120, video_sound_start);
GUEST_EXTERN(0x2174a0, video_sound_device_acquire);

namespace guest {
namespace {
// Module globals.
constexpr uint32_t kDevice = 0x4A2F04, kOwnsDevice = 0x4A2F08, kKeepDevice = 0x4A2F0C, kSuppliedWord = 0x4A2F10,
                   kCreate = 0x4A2F14, kAcquiredWord = 0x4A2F20, kUsers = 0x4A3028;
constexpr uint32_t kNoDevice = 0xFFFFFFFF, kCreateEntry = 0x1E53D2, kOpenEntry = 0x217560;
constexpr uint32_t kVolumeTable = 0x4A2F28;

// Track fields before its own part (offsets from the track).
constexpr uint32_t kTrackWords = 93, kOwnPart = 116;
constexpr uint32_t kFillChunk = 84, kResynced = 88, kActive = 92, kWord96 = 96, kPublicRate = 104,
                   kPublicBits = 108, kPublicChannels = 112;
// The own part (offsets from track + 116).
constexpr uint32_t kBuffer = 0, kSamples = 4, kBufferBytes = 8, kMinChunk = 12, kRate = 16, kBits = 20,
                   kChannels = 24, kVolume = 28, kPan = 32, kPlaying = 36, kPaused = 40, kFillOffset = 44,
                   kWritable = 48, kPreload = 52, kLastWrite = 56, kLastPlay = 60, kUnderrun = 64, kLastCheck = 68,
                   kStall = 72, kLockBytes1 = 76, kLockPtr1 = 80, kLockBytes2 = 84, kLockPtr2 = 88,
                   kMixBinCount = 92, kMixVolumeCount = 96, kMixBins = 100, kMixVolumeBins = 132, kMixVolumes = 164;
constexpr uint32_t kMaxBins = 8, kDefaultBins = 6;
constexpr uint32_t kMaxVolume = 0x7FFF, kMaxPan = 0x10000;

constexpr uint32_t kMethods[10] = {0x216F30, 0x2170C0, 0x2171D0, 0x217260, 0x217290,
                                   0x217430, 0x217390, 0x2174F0, 0x2172C0, 0x217300};

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t SignedMin(uint32_t v, uint32_t limit) { return S32(v) < S32(limit) ? v : limit; }

// The buffer volume (millibels) of a track volume, from the image's 128-entry table.
uint32_t BufferVolume(uint32_t volume) {
    const int32_t index = S32(SignedMin(volume, kMaxVolume) * 127u) / 32767;
    return Sx16(Read16(kVolumeTable + 2 * static_cast<uint32_t>(index)));
}

// Gives one use of the device back; the last use of a device the module created releases it.
void GiveBackUse(GuestContext* ctx, uint32_t return_address) {
    const uint32_t users = Read32(kUsers) - 1;
    Write32(kUsers, users);
    const uint32_t device = Read32(kDevice);
    if (users == 0 && Read32(kOwnsDevice) != 0 && device != 0 && device != kNoDevice) {
        CallStdcall(ctx, return_address, DSoundDeviceRelease, device);
        Write32(kDevice, kNoDevice);
    }
}

// The internal routines with the own part in esi or edi, which are kept for the caller.
void FillSilence(GuestContext* ctx, uint32_t return_address, uint32_t own, uint32_t offset, uint32_t bytes) {
    Push(ctx, ctx->esi);
    ctx->esi = own;
    CallCdecl(ctx, return_address, video_sound_fill_silence_216e80, offset, bytes);
    ctx->esi = Pop(ctx);
}
void Start(GuestContext* ctx, uint32_t return_address, uint32_t own) {
    Push(ctx, ctx->esi);
    ctx->esi = own;
    Call(ctx, return_address, video_sound_start);
    ctx->esi = Pop(ctx);
}
void Apply(GuestContext* ctx, uint32_t return_address, uint32_t own) {
    Push(ctx, ctx->edi);
    ctx->edi = own;
    Call(ctx, return_address, video_sound_apply);
    ctx->edi = Pop(ctx);
}

}  // namespace
}  // namespace guest

// ---- settings ----

// edi = track + 116: frequency, volume, headroom and routing to the buffer.
GUEST_FUNCTION(0x216d50, video_sound_apply) {
    const uint32_t own = ctx->edi, buffer = Read32(own + kBuffer);
    if (buffer == 0) return Ret(ctx);
    CallStdcall(ctx, 0x216d6a, DSoundVoiceSetFrequency_1e4524, buffer, Read32(own + kRate));
    CallStdcall(ctx, 0x216d82, DSoundVoiceSetVolume_1e38b3, buffer, BufferVolume(Read32(own + kVolume)));
    CallStdcall(ctx, 0x216d8e, DSoundVoiceSetHeadroom, buffer, 0u);
    // The description {pair count, pairs} with room for eight pairs, on the stack. The set
    // routines keep both counts at 8 or less; the cut here only keeps the record in its room.
    ctx->esp -= 8 + 8 * kMaxBins;
    const uint32_t description = ctx->esp, pairs = description + 8;
    const uint32_t bins = Read32(own + kMixBinCount);
    const uint32_t n = bins == 0 ? kDefaultBins : Min(bins, kMaxBins);
    for (uint32_t k = 0; k < n; ++k) {
        Write32(pairs + 8 * k, bins == 0 ? k : Read32(own + kMixBins + 4 * k));
        Write32(pairs + 8 * k + 4, 0);
    }
    Write32(description, n);
    Write32(description + 4, pairs);
    CallStdcall(ctx, 0x216e05, DSoundVoiceSetMixBins_1e3907, buffer, description);
    const uint32_t volumes = Min(Read32(own + kMixVolumeCount), kMaxBins);
    if (volumes != 0) {
        for (uint32_t k = 0; k < volumes; ++k) {
            Write32(pairs + 8 * k, Read32(own + kMixVolumeBins + 4 * k));
            Write32(pairs + 8 * k + 4, Read32(own + kMixVolumes + 4 * k));
        }
        Write32(description, volumes);
        CallStdcall(ctx, 0x216e5d, DSoundVoiceSetMixBins_1e3907, buffer, description);
    }
    ctx->esp += 8 + 8 * kMaxBins;
    return Ret(ctx);
}

// stdcall (track, volume), ret 8.
GUEST_FUNCTION(0x217260, video_sound_set_volume) {
    const uint32_t own = Arg(ctx, 0) + kOwnPart;
    Write32(own + kVolume, SignedMin(Arg(ctx, 1), kMaxVolume));
    Apply(ctx, 0x217280, own);
    return Ret(ctx, 8);
}

// stdcall (track, pan), ret 8: the pan is kept, never passed on.
GUEST_FUNCTION(0x217290, video_sound_set_pan) {
    const uint32_t own = Arg(ctx, 0) + kOwnPart;
    Write32(own + kPan, SignedMin(Arg(ctx, 1), kMaxPan));
    Apply(ctx, 0x2172b0, own);
    return Ret(ctx, 8);
}

// stdcall (track, bins, count), ret 12.
GUEST_FUNCTION(0x2172c0, video_sound_set_mix_bins) {
    const uint32_t own = Arg(ctx, 0) + kOwnPart, bins = Arg(ctx, 1);
    const uint32_t n = Min(Arg(ctx, 2), kMaxBins);
    Write32(own + kMixBinCount, n);
    for (uint32_t k = 0; k < n; ++k) Write32(own + kMixBins + 4 * k, Read32(bins + 4 * k));
    Apply(ctx, 0x2172f0, own);
    return Ret(ctx, 12);
}

// stdcall (track, bins, volumes, count), ret 16.
GUEST_FUNCTION(0x217300, video_sound_set_mix_volumes) {
    const uint32_t own = Arg(ctx, 0) + kOwnPart, bins = Arg(ctx, 1), volumes = Arg(ctx, 2);
    const uint32_t n = Min(Arg(ctx, 3), kMaxBins);
    Write32(own + kMixVolumeCount, n);
    for (uint32_t k = 0; k < n; ++k) Write32(own + kMixVolumeBins + 4 * k, Read32(bins + 4 * k));
    for (uint32_t k = 0; k < n; ++k) Write32(own + kMixVolumes + 4 * k, BufferVolume(Read32(volumes + 4 * k)));
    Apply(ctx, 0x217380, own);
    return Ret(ctx, 16);
}

// ---- streaming ----

// esi = track + 116, [esp+4] offset, [esp+8] bytes (the caller removes them): silence there.
GUEST_FUNCTION(0x216e80, video_sound_fill_silence_216e80) {
    const uint32_t own = ctx->esi, buffer = Read32(own + kBuffer);
    CallStdcall(ctx, 0x216ea5, DSoundBufferLock, buffer, Arg(ctx, 0), Arg(ctx, 1), own + kLockPtr1,
                own + kLockBytes1, own + kLockPtr2, own + kLockBytes2, 0u);
    const uint8_t silence = Read32(own + kBits) == 16 ? 0 : 0x80;
    FillBytes(Read32(own + kLockPtr1), silence, Read32(own + kLockBytes1));
    if (Read32(own + kLockPtr2) != 0) FillBytes(Read32(own + kLockPtr2), silence, Read32(own + kLockBytes2));
    CallStdcall(ctx, 0x216f1a, dsound_stub_ok_5args, buffer, Read32(own + kLockPtr1), Read32(own + kLockBytes1),
                Read32(own + kLockPtr2), Read32(own + kLockBytes2));
    return Ret(ctx);
}

// stdcall (track), ret 4 -> 1 when writable_bytes may be written now.
GUEST_FUNCTION(0x216f30, video_sound_ready) {
    const uint32_t track = Arg(ctx, 0), own = track + kOwnPart;
    if (Read32(own + kPaused) != 0 || Read32(track + kActive) == 0) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    if (Read32(own + kPlaying) == 0) {  // preload
        ctx->eax = 1;
        return Ret(ctx, 4);
    }
    const uint32_t size = Read32(own + kBufferBytes), half = size / 2;
    ctx->esp -= 8;  // play, write
    const uint32_t play_at = ctx->esp, write_at = ctx->esp + 4;
    Write32(play_at, Read32(own + kLastPlay));
    Write32(write_at, Read32(own + kLastWrite));
    CallStdcall(ctx, 0x216f7a, DSoundBufferGetCurrentPosition, Read32(own + kBuffer), play_at, write_at);
    const uint32_t play = Read32(play_at), write = Read32(write_at);
    ctx->esp += 8;
    uint32_t dw = write - Read32(own + kLastWrite), dp = play - Read32(own + kLastPlay);
    if (write < Read32(own + kLastWrite)) dw += size;
    if (play < Read32(own + kLastPlay)) dp += size;
    const uint32_t gap = S32(dp - dw) < 0 ? dw - dp : dp - dw;
    if (S32(gap) > S32(half)) {  // the cursors moved inconsistently
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    Write32(own + kLastWrite, write);
    Write32(own + kLastPlay, play);
    Call(ctx, 0x216fd3, video_time_now);
    const uint32_t now = ctx->eax;
    bool resync = now - Read32(own + kLastCheck) >= Read32(own + kStall);
    Write32(own + kLastCheck, now);
    // The sound library's write cursor runs a few frames ahead of its play cursor, so a
    // resynchronisation leaves about half a buffer free, below the underrun: the loop
    // resynchronises once at most.
    for (;;) {
        if (resync) {  // underrun: half a buffer of silence ahead of the write cursor, filling from there
            Write32(track + kResynced, 1);
            FillSilence(ctx, 0x217036, own, Read32(own + kLastWrite), half);
            uint32_t fill = Read32(own + kLastWrite) + half;
            if (fill >= size) fill -= size;
            Write32(own + kFillOffset, fill);
            YieldCheck(ctx);
        }
        const uint32_t fill = Read32(own + kFillOffset);
        const uint32_t free = play < fill ? play - fill + size : play - fill;
        const uint32_t avail = free < 1024 ? 0 : (free & ~3u) - 1024;
        if (!(avail >= Read32(own + kMinChunk) || (avail != 0 && Read32(own + kWritable) != 0))) {
            ctx->eax = 0;
            return Ret(ctx, 4);
        }
        if (avail < Read32(own + kUnderrun)) {
            Write32(own + kWritable, avail);
            ctx->eax = 1;
            return Ret(ctx, 4);
        }
        resync = true;
    }
}

// stdcall (track, address for the region, address for its size), ret 12 -> 1.
GUEST_FUNCTION(0x2170c0, video_sound_lock) {
    const uint32_t own = Arg(ctx, 0) + kOwnPart, pointer_at = Arg(ctx, 1), size_at = Arg(ctx, 2);
    CallStdcall(ctx, 0x2170f2, DSoundBufferLock, Read32(own + kBuffer), Read32(own + kFillOffset),
                Read32(own + kWritable), own + kLockPtr1, own + kLockBytes1, own + kLockPtr2, own + kLockBytes2, 0u);
    Write32(pointer_at, Read32(own + kLockPtr1));
    Write32(size_at, Read32(own + kLockBytes1));
    ctx->eax = 1;
    return Ret(ctx, 12);
}

// esi = track + 116: looping play, then waits until the play cursor is inside the first
// chunk; a cursor that has not moved 51 ms after a start gets the start again.
GUEST_FUNCTION(0x217120, video_sound_start) {
    const uint32_t own = ctx->esi, buffer = Read32(own + kBuffer);
    Write32(own + kPlaying, 1);
    CallStdcall(ctx, 0x217139, DSoundBufferPlay, buffer, 0u, 0u, 1u);
    Write32(own + kPaused, 0);
    Call(ctx, 0x217145, video_time_now);
    uint32_t started = ctx->eax;
    ctx->esp -= 8;  // p0, w0
    const uint32_t p0 = ctx->esp, w0 = ctx->esp + 4;
    CallStdcall(ctx, 0x217158, DSoundBufferGetCurrentPosition, buffer, p0, w0);
    bool moved = false;
    do {
        CallStdcall(ctx, 0x21716a, DSoundBufferGetCurrentPosition, buffer, own + kLastPlay, own + kLastWrite);
        if (Read32(own + kLastPlay) != Read32(p0)) moved = true;
        if (!moved) {
            Call(ctx, 0x217181, video_time_now);
            if (ctx->eax - started >= 51) {
                CallStdcall(ctx, 0x217196, DSoundBufferPlay, buffer, 0u, 0u, 1u);
                Write32(own + kPaused, 0);
                Call(ctx, 0x2171a2, video_time_now);
                started = ctx->eax;
                CallStdcall(ctx, 0x2171b5, DSoundBufferGetCurrentPosition, buffer, p0, w0);
            }
        }
        YieldCheck(ctx);
    } while (Read32(own + kLastPlay) > Read32(own + kMinChunk));
    ctx->esp += 8;
    Call(ctx, 0x2171c4, video_time_now);
    Write32(own + kLastCheck, ctx->eax);
    return Ret(ctx);
}

// stdcall (track, bytes written), ret 8 -> 1; the commit that completes the preload starts play.
GUEST_FUNCTION(0x2171d0, video_sound_commit) {
    const uint32_t own = Arg(ctx, 0) + kOwnPart, bytes = Arg(ctx, 1), size = Read32(own + kBufferBytes);
    uint32_t fill = Read32(own + kFillOffset) + bytes;
    if (fill >= size) fill -= size;
    Write32(own + kFillOffset, fill);
    Write32(own + kWritable, Read32(own + kWritable) - bytes);
    CallStdcall(ctx, 0x217213, dsound_stub_ok_5args, Read32(own + kBuffer), Read32(own + kLockPtr1),
                Read32(own + kLockBytes1), Read32(own + kLockPtr2), Read32(own + kLockBytes2));
    Write32(own + kLockPtr1, 0);
    if (Read32(own + kPlaying) == 0 && Read32(own + kWritable) == 0 && Read32(own + kPaused) == 0)
        Start(ctx, 0x217248, own);
    ctx->eax = 1;
    return Ret(ctx, 8);
}

// stdcall (track, on flag), ret 8 -> the new is_active.
GUEST_FUNCTION(0x217390, video_sound_activate) {
    const uint32_t track = Arg(ctx, 0), own = track + kOwnPart;
    if (Arg(ctx, 1) != 0) {
        if (Read32(track + kActive) == 0) {  // back to the preload phase
            Write32(own + kPlaying, 0);
            Write32(track + kActive, 1);
            Write32(own + kFillOffset, 0);
            Write32(own + kWritable, Read32(own + kPreload));
        }
        ctx->eax = Read32(track + kActive);
        return Ret(ctx, 8);
    }
    if (Read32(track + kActive) == 0) {
        ctx->eax = 0;
        return Ret(ctx, 8);
    }
    const uint32_t buffer = Read32(own + kBuffer);
    CallStdcall(ctx, 0x2173da, DSoundBufferStop, buffer);
    ctx->esp -= 4;  // status
    const uint32_t status = ctx->esp;
    do {
        Write32(status, 0);
        CallStdcall(ctx, 0x2173f0, DSoundBufferGetStatus, buffer, status);
        YieldCheck(ctx);
    } while (Read32(status) != 0);
    ctx->esp += 4;
    CallStdcall(ctx, 0x217404, DSoundBufferSetCurrentPosition, buffer, 0u);
    FillSilence(ctx, 0x217416, own, 0, Read32(own + kBufferBytes));
    Write32(track + kActive, 0);
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// stdcall (track, pause flag), ret 8 -> the new is_paused.
GUEST_FUNCTION(0x217430, video_sound_pause) {
    const uint32_t own = Arg(ctx, 0) + kOwnPart;
    if (Arg(ctx, 1) != 0) {
        if (Read32(own + kPlaying) != 0) CallStdcall(ctx, 0x21744e, DSoundBufferStop, Read32(own + kBuffer));
        Write32(own + kPaused, 1);
        ctx->eax = 1;
        return Ret(ctx, 8);
    }
    if (Read32(own + kPlaying) != 0 || Read32(own + kWritable) == 0) Start(ctx, 0x217480, own);
    Write32(own + kPaused, 0);
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// ---- device and track ----

// () -> 1 when the device is available, creating it for its first user when the module owns it.
GUEST_FUNCTION(0x2174a0, video_sound_device_acquire) {
    const uint32_t users = Read32(kUsers);
    Write32(kUsers, users + 1);
    if (users != 0) {
        ctx->eax = 1;
        return Ret(ctx);
    }
    if (Read32(kOwnsDevice) == 0) {
        Write32(kAcquiredWord, 0);
        ctx->eax = 1;
        return Ret(ctx);
    }
    const uint32_t create = Read32(kCreate);
    if (create == 0) {
        Write32(kUsers, 0);
        ctx->eax = 0;
        return Ret(ctx);
    }
    CallStdcall(ctx, 0x2174d6, create, 0u, kDevice, 0u);
    if (S32(ctx->eax) < 0) {
        Write32(kUsers, Read32(kUsers) - 1);
        ctx->eax = 0;
        return Ret(ctx);
    }
    Write32(kAcquiredWord, 0);
    ctx->eax = 1;
    return Ret(ctx);
}

// stdcall (track), ret 4 (method slot 7).
GUEST_FUNCTION(0x2174f0, video_sound_close) {
    const uint32_t own = Arg(ctx, 0) + kOwnPart, buffer = Read32(own + kBuffer);
    if (buffer == 0) return Ret(ctx, 4);
    CallStdcall(ctx, 0x217504, DSoundBufferStop, buffer);
    Write32(own + kPaused, 1);
    CallStdcall(ctx, 0x217514, DSoundVoiceRelease, buffer);
    Write32(own + kBuffer, 0);
    CallStdcall(ctx, 0x217523, video_free, Read32(own + kSamples));
    GiveBackUse(ctx, 0x21754a);
    return Ret(ctx, 4);
}

// stdcall (track, rate, bits, channels, unread, decoder state), ret 24 -> 1 when the track is ready.
GUEST_FUNCTION(0x217560, video_sound_open) {
    const uint32_t track = Arg(ctx, 0), rate = Arg(ctx, 1), bits = Arg(ctx, 2), channels = Arg(ctx, 3),
                   decoder = Arg(ctx, 5), own = track + kOwnPart;
    for (uint32_t i = 0; i < kTrackWords; ++i) Write32(track + 4 * i, 0);
    Call(ctx, 0x217585, video_sound_device_acquire);
    if (ctx->eax == 0) return Ret(ctx, 24);
    Write32(own + kBits, bits);
    Write32(track + kPublicBits, bits);
    Write32(own + kChannels, channels);
    Write32(track + kPublicChannels, channels);
    Write32(own + kRate, rate);
    Write32(track + kPublicRate, rate);

    // The buffer description (24 bytes) and the PCM wave format (18 bytes) on the stack.
    ctx->esp -= 44;
    const uint32_t description = ctx->esp, format = ctx->esp + 24;
    const uint32_t sample_bytes = bits >> 3, byte_rate = sample_bytes * channels * rate;
    Write16(format + 0, 1);
    Write16(format + 2, channels & 0xFF);
    Write32(format + 4, rate);
    Write32(format + 8, byte_rate);
    Write16(format + 12, channels * sample_bytes);
    Write16(format + 14, bits);
    Write16(format + 16, 0);

    const uint32_t size = (byte_rate * 600 / 1000 + 1023) & 0xFFFC00;
    const uint32_t chunk = (byte_rate * 50 / 1000 + 255) & 0xFFFF00;
    Write32(own + kBufferBytes, size);
    Write32(own + kMinChunk, chunk);
    Write32(own + kUnderrun, size * 90 / 100);
    Write32(own + kStall, 540);
    Write32(track + kResynced, 0);
    Write32(track + kWord96, 0);

    // Preload: the decoder's lead time in bytes when it gives one, else one chunk. The
    // decoder's two words are multiplied to 32 bits first; only that product is widened.
    uint32_t preload = chunk;
    if (Read32(decoder + 20) != 0 && Read32(decoder + 24) != 0) {
        CallStdcall(ctx, 0x217632, crt_allmul, Read32(decoder + 8) * Read32(decoder + 24), 0u, byte_rate, 0u);
        const uint64_t product = uint64_t{ctx->edx} << 32 | ctx->eax;
        preload = static_cast<uint32_t>(Udiv64(ctx, 0x217642, product, Read32(decoder + 20)));
    }

    CallStdcall(ctx, 0x21765c, video_alloc, size);
    const uint32_t samples = ctx->eax;
    Write32(own + kSamples, samples);
    // The game does not test the allocation: with no sample memory the buffer would point
    // at address 0 and the silence fill below would write there. The open fails instead,
    // as when the buffer cannot be created (the device use stays counted, as there).
    if (samples == 0) {
        ctx->esp += 44;
        ctx->eax = 0;
        return Ret(ctx, 24);
    }
    const uint32_t description_words[6] = {24, 0xA0, 0, format, 0, 0};
    for (uint32_t i = 0; i < 6; ++i) Write32(description + 4 * i, description_words[i]);
    CallStdcall(ctx, 0x21769a, DSoundDeviceCreateBuffer, Read32(kDevice), description, own + kBuffer, 0u);
    ctx->esp += 44;
    if (S32(ctx->eax) < 0) {
        ctx->eax = 0;
        return Ret(ctx, 24);
    }
    CallStdcall(ctx, 0x2176b8, DSoundBufferSetBufferData, Read32(own + kBuffer), samples, size);

    Write32(track + kFillChunk, Read32(track + kPublicBits) == 8 ? 2 * chunk : chunk);
    Write32(own + kMixBinCount, 0);
    Write32(own + kMixVolumeCount, 0);
    Write32(own + kVolume, kMaxVolume);
    Write32(own + kPan, kMaxVolume);
    Apply(ctx, 0x217701, own);
    FillSilence(ctx, 0x217712, own, 0, size);

    const uint32_t first = Min(preload, size);
    Write32(own + kFillOffset, 0);
    Write32(own + kPlaying, 0);
    Write32(own + kPreload, first);
    Write32(own + kWritable, first);
    Write32(own + kPaused, 0);
    Write32(track + kActive, 1);
    for (uint32_t i = 0; i < 10; ++i) Write32(track + 4 * i, kMethods[i]);
    ctx->eax = 1;
    return Ret(ctx, 24);
}

// stdcall (device or 0 = the module creates one), ret 4 -> the open routine, or 0.
GUEST_FUNCTION(0x2177c0, video_sound_use_dsound) {
    const uint32_t wanted = Arg(ctx, 0), current = Read32(kDevice);
    if (current != kNoDevice && current != wanted && Read32(kKeepDevice) != 0) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    Write32(kDevice, wanted);
    if (wanted != 0) {
        Write32(kOwnsDevice, 0);
        Write32(kSuppliedWord, 0);
    } else {
        Write32(kOwnsDevice, 1);
        Write32(kCreate, kCreateEntry);
    }
    Call(ctx, 0x21781a, video_sound_device_acquire);
    if (ctx->eax == 0) return Ret(ctx, 4);
    GiveBackUse(ctx, 0x217849);
    ctx->eax = kOpenEntry;
    return Ret(ctx, 4);
}
