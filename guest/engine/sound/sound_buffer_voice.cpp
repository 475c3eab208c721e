// Buffer voices: one sample played through a host sound buffer pointed at the sample's
// memory; construction, set-up from a sample, the per-frame status poll, pause and resume.
#include "guest/engine/sound/sound_voice.h"

GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x17da94, sys_kernel_call_pair);
GUEST_EXTERN(0x12c960, sound_voice_construct);
GUEST_EXTERN(0x12c430, sound_voice_destruct);
GUEST_EXTERN(0x12c600, sound_distort_pcm16);
GUEST_EXTERN(0x1e2dec, DSoundRelease);
GUEST_EXTERN(0x1e5418, DSoundCreateBuffer);
GUEST_EXTERN(0x1e4ede, DSoundBufferSetBufferData);
GUEST_EXTERN(0x1e38cf, DSoundVoiceSetFilter_1e38cf);
GUEST_EXTERN(0x1e397b, DSoundBufferGetStatus);
GUEST_EXTERN(0x1e3997, DSoundBufferGetCurrentPosition);
GUEST_EXTERN(0x1e39b7, DSoundBufferSetCurrentPosition);
GUEST_EXTERN(0x1e3963, DSoundBufferStop);
GUEST_EXTERN(0x1e393f, DSoundBufferPlay);

namespace guest {
namespace {
constexpr uint32_t kOutOfVoicesText = 0x2576e0;  // wide text
constexpr uint32_t kNoFreeVoices = 0x8878001E;

// Buffer description handed to the host (24 bytes).
constexpr uint32_t kDescriptionBytes = 24, kDescriptionFlags = 4, kDescriptionFormat = 12;
constexpr uint32_t kSubmixBufferFlags = 0x2090, k3dBufferFlags = 0x40090, kPlainBufferFlags = 0x400A0;

// Init's frame: the description, then the filter record.
constexpr uint32_t kInitFrame = kDescriptionBytes + kSoundFilterRecordBytes;
}  // namespace
}  // namespace guest

// this-call (device, id, attachment), ret 12 -> this: a voice with no buffer and no sample.
GUEST_FUNCTION(0x12d5e0, sound_buffer_voice_construct) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x12d5ef, sound_voice_construct, self, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2));
    Write32(self + kBufferVoiceBuffer, 0);
    Write32(self + kBufferVoiceSample, 0);
    Write32(self + kBufferVoiceSavedCursor, 0);
    Write32(self, kSoundBufferVoiceVtable);
    ctx->eax = self;
    return Ret(ctx, 12);
}

// this-call () -> al: 1 while the voice has a host buffer.
GUEST_FUNCTION(0x12d610, sound_buffer_voice_has_buffer) {
    ctx->eax = Read32(ctx->ecx + kBufferVoiceBuffer) != 0 ? 1 : 0;
    return Ret(ctx);
}

// this-call () -> the sample being played, or 0.
GUEST_FUNCTION(0x12d620, sound_buffer_voice_sample) {
    ctx->eax = Read32(ctx->ecx + kBufferVoiceSample);
    return Ret(ctx);
}

// this-call (): lets go of the sample and the host buffer.
GUEST_FUNCTION(0x12d630, sound_buffer_voice_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self, kSoundBufferVoiceVtable);
    const uint32_t sample = Read32(self + kBufferVoiceSample);
    if (sample != 0) {
        const uint32_t uses = Read32(sample + kSampleUseCount);
        if (uses != 0) Write32(sample + kSampleUseCount, uses - 1);
    }
    const uint32_t buffer = Read32(self + kBufferVoiceBuffer);
    if (buffer != 0) CallStdcall(ctx, 0x12d64c, DSoundRelease, buffer);
    CallThiscall(ctx, 0x12d656, sound_voice_destruct, self);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> this: the scalar deleting destructor (slot 0).
GUEST_FUNCTION(0x12d730, sound_buffer_voice_delete) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    CallThiscall(ctx, 0x12d737, sound_buffer_voice_destruct, self);
    if (flags & 1) CallCdecl(ctx, 0x12d743, mem_operator_delete, self);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call (sample or 0, voice flags), ret 8 -> al: whether the host buffer was created.
GUEST_FUNCTION(0x12d750, sound_buffer_voice_init) {
    const uint32_t self = ctx->ecx, sample = Arg(ctx, 0), flags = Arg(ctx, 1);
    const uint32_t device = Read32(self + kVoiceDevice);
    if (device == 0 || Read32(device + kDeviceDirectSound) == 0) {
        ctx->eax = 0;
        return Ret(ctx, 8);
    }
    if (Read32(self + kBufferVoiceBuffer) != 0)
        CallStdcall(ctx, 0x12d77a, DSoundRelease, Read32(self + kBufferVoiceBuffer));

    Write32(self + kVoiceFlags, flags);
    const uint32_t format = sample != 0 ? Read32(sample + kSampleFormat) : 0;
    if (sample != 0) Write32(self + kVoiceChannels, Read16(format + kFormatChannels));
    if (S32(Read32(self + kVoiceChannels)) > 1 || VoiceHas(self, kVoiceFlagFiltered | kVoiceFlagCentred))
        VoiceSetFlags(self, 0, kVoiceFlag3d);

    ctx->esp -= kInitFrame;
    const uint32_t description = ctx->esp, filter = ctx->esp + kDescriptionBytes;
    for (uint32_t o = 0; o < kDescriptionBytes; o += 4) Write32(description + o, 0);
    Write32(description, kDescriptionBytes);
    uint32_t buffer_flags = kPlainBufferFlags;
    if (VoiceHas(self, kVoiceFlagSubmix))
        buffer_flags = kSubmixBufferFlags;
    else if (VoiceHas(self, kVoiceFlag3d) && VoiceDeviceEnabled(self))
        buffer_flags = k3dBufferFlags;
    Write32(description + kDescriptionFlags, buffer_flags);
    Write32(description + kDescriptionFormat, format);
    CallStdcall(ctx, 0x12d7fb, DSoundCreateBuffer, description, self + kBufferVoiceBuffer);
    Write32(self + kVoiceLastResult, ctx->eax);
    if (ctx->eax == kNoFreeVoices) CallStdcall(ctx, 0x12d80d, sys_kernel_call_pair, kOutOfVoicesText);
    const uint32_t ok = SoundSucceeded(Read32(self + kVoiceLastResult));

    if (ok && sample != 0) {
        CallStdcall(ctx, 0x12d83a, DSoundBufferSetBufferData, Read32(self + kBufferVoiceBuffer),
                    Read32(sample + kSampleData), Read32(sample + kSampleCapacity));
        Write32(self + kVoiceLastResult, ctx->eax);
        if (VoiceHas(self, kVoiceFlagCentred) && !VoiceHas(self, kVoiceFlagSubmix))
            CallThiscall(ctx, 0x12d856, VirtualTarget(self, kVoiceSlotSetCentred), self, 1u);
    }
    Write32(self + kBufferVoiceSavedCursor, 0);
    Write32(self + kVoiceVolume, 0);
    Write32(self + kVoiceFrequency, sample != 0 ? Read32(format + kFormatRate) : 0);
    if (VoiceHas(self, kVoiceFlagFiltered)) {
        WriteSoundFilterRecord(filter);
        CallStdcall(ctx, 0x12d8a5, DSoundVoiceSetFilter_1e38cf, Read32(self + kBufferVoiceBuffer), filter);
    }
    // The distortion rewrites the shared sample memory itself, so every voice of the sample
    // hears it from now on; with phase 0 a second pass leaves the snapped values as they are.
    if (VoiceHas(self, kVoiceFlagPending) && sample != 0) {
        const uint32_t capacity = Read32(sample + kSampleCapacity);
        CallStdcall(ctx, 0x12d8d9, sound_distort_pcm16, Read32(sample + kSampleData), capacity,
                    Read32(sample + kSampleFormat), Read32(sample + kSampleFormatCapacity), 0u, capacity);
    }
    if (ok && sample != 0) {
        Write32(self + kBufferVoiceSample, sample);
        Write32(sample + kSampleUseCount, Read32(sample + kSampleUseCount) + 1);
    }
    ctx->esp += kInitFrame;
    ctx->eax = ok;
    return Ret(ctx, 8);
}

// this-call (f32 seconds, not read), ret 4 -> al 1: marks the voice finished once the host
// buffer of a started one-shot voice stops playing.
GUEST_FUNCTION(0x12d930, sound_buffer_voice_update) {
    const uint32_t self = ctx->ecx;
    if (VoiceHas(self, kVoiceFlagStarted) &&
        !VoiceHas(self, kVoiceFlagFinished | kVoiceFlagSubmix | kVoiceFlagLooping | kVoiceFlagPaused)) {
        Push(ctx, 0);  // the status word
        const uint32_t status = ctx->esp;
        CallStdcall(ctx, 0x12d96a, DSoundBufferGetStatus, Read32(self + kBufferVoiceBuffer), status);
        if ((Read32(status) & 1) == 0) VoiceSetFlags(self, kVoiceFlagFinished, 0);
        ctx->esp += 4;
    }
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// this-call (bool pause), ret 4 -> al (slot 12). Pause saves the play cursor; a started
// voice whose cursor is back at 0 has run out and becomes finished instead of paused.
GUEST_FUNCTION(0x12dcb0, sound_buffer_voice_pause) {
    const uint32_t self = ctx->ecx, pause = Lo8(Arg(ctx, 0));
    const uint32_t buffer = Read32(self + kBufferVoiceBuffer);
    if (VoiceHas(self, kVoiceFlagSubmix)) {
        ctx->eax = 1;
        return Ret(ctx, 4);
    }
    if (pause != 0) {
        if (VoiceHas(self, kVoiceFlagPaused)) {
            ctx->eax = 0;
            return Ret(ctx, 4);
        }
        CallStdcall(ctx, 0x12dcea, DSoundBufferGetCurrentPosition, buffer, self + kBufferVoiceSavedCursor, 0u);
        if (VoiceHas(self, kVoiceFlagStarted) && Read32(self + kBufferVoiceSavedCursor) == 0)
            VoiceSetFlags(self, kVoiceFlagFinished, 0);
        else
            VoiceSetFlags(self, kVoiceFlagPaused, 0);
        CallStdcall(ctx, 0x12dd0c, DSoundBufferStop, buffer);
        Write32(self + kVoiceLastResult, ctx->eax);
    } else {
        if (!VoiceHas(self, kVoiceFlagPaused)) {
            ctx->eax = 0;
            return Ret(ctx, 4);
        }
        if (VoiceHas(self, kVoiceFlagStarted) && !VoiceHas(self, kVoiceFlagFinished)) {
            CallStdcall(ctx, 0x12dd4a, DSoundBufferSetCurrentPosition, buffer,
                        Read32(self + kBufferVoiceSavedCursor));
            CallStdcall(ctx, 0x12dd63, DSoundBufferPlay, buffer, 0u, 0u,
                        VoiceHas(self, kVoiceFlagLooping) ? 1u : 0u);
            Write32(self + kVoiceLastResult, ctx->eax);
        }
        VoiceSetFlags(self, 0, kVoiceFlagPaused);
    }
    ctx->eax = SoundSucceeded(Read32(self + kVoiceLastResult));
    return Ret(ctx, 4);
}
