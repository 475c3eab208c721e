// Voice control methods of buffer and stream voices: each updates the voice's own copy
// through the base method and then hands the stored value to the voice's host object
// (the buffer at +112, the stream at +632). A stream's play, stop, rewind and pause only
// change its flags; its update does the feeding.
#include "guest/engine/sound/sound_voice.h"

GUEST_EXTERN(0x12c470, sound_voice_set_volume);
GUEST_EXTERN(0x12c480, sound_voice_set_frequency);
GUEST_EXTERN(0x12c490, sound_voice_set_distances);
GUEST_EXTERN(0x12c4b0, sound_voice_set_cone);
GUEST_EXTERN(0x12c4e0, sound_voice_set_centred);
GUEST_EXTERN(0x12c500, sound_voice_play);
GUEST_EXTERN(0x12c530, sound_voice_stop);
GUEST_EXTERN(0x12c540, sound_voice_rewind);
GUEST_EXTERN(0x12c580, sound_voice_add_input);
GUEST_EXTERN(0x12c5d0, sound_voice_set_output);
GUEST_EXTERN(0x12ca30, sound_voice_set_position);
GUEST_EXTERN(0x12cab0, sound_voice_set_velocity);
GUEST_EXTERN(0x1e393f, DSoundBufferPlay);
GUEST_EXTERN(0x1e3963, DSoundBufferStop);
GUEST_EXTERN(0x1e39b7, DSoundBufferSetCurrentPosition);
GUEST_EXTERN(0x1e38b3, DSoundVoiceSetVolume_1e38b3);
GUEST_EXTERN(0x1e3a03, DSoundVoiceSetVolume_1e3a03);
GUEST_EXTERN(0x1e4524, DSoundVoiceSetFrequency_1e4524);
GUEST_EXTERN(0x1e462e, DSoundVoiceSetFrequency_1e462e);
GUEST_EXTERN(0x1e45c4, DSoundVoiceSetPosition_1e45c4);
GUEST_EXTERN(0x1e466d, DSoundVoiceSetPosition_1e466d);
GUEST_EXTERN(0x1e45f9, DSoundVoiceSetVelocity_1e45f9);
GUEST_EXTERN(0x1e4696, DSoundVoiceSetVelocity_1e4696);
GUEST_EXTERN(0x1e45a0, DSoundVoiceSetMinDistance_1e45a0);
GUEST_EXTERN(0x1e4655, DSoundVoiceSetMinDistance_1e4655);
GUEST_EXTERN(0x1e457c, DSoundVoiceSetMaxDistance_1e457c);
GUEST_EXTERN(0x1e463d, DSoundVoiceSetMaxDistance_1e463d);
GUEST_EXTERN(0x1e455c, DSoundVoiceSetAllParameters_1e455c);
GUEST_EXTERN(0x1e4638, DSoundVoiceSetAllParameters_1e4638);
GUEST_EXTERN(0x1e3907, DSoundVoiceSetMixBins_1e3907);
GUEST_EXTERN(0x1e3a0d, DSoundVoiceSetMixBins_1e3a0d);
GUEST_EXTERN(0x1e4540, DSoundVoiceStubOneArg_1e4540);
GUEST_EXTERN(0x1e4633, DSoundVoiceStubOneArg_1e4633);

namespace guest {
namespace {
// What tells a buffer voice's methods from a stream voice's: the host object and entries.
struct VoiceKind {
    uint32_t object;  // field holding the host object
    bool buffer;
    GuestFunction set_volume, set_frequency, set_position, set_velocity, set_min_distance, set_max_distance,
        set_all_parameters, set_mix_bins, set_output;
};
const VoiceKind kBufferKind{kBufferVoiceBuffer,
                            true,
                            DSoundVoiceSetVolume_1e38b3,
                            DSoundVoiceSetFrequency_1e4524,
                            DSoundVoiceSetPosition_1e45c4,
                            DSoundVoiceSetVelocity_1e45f9,
                            DSoundVoiceSetMinDistance_1e45a0,
                            DSoundVoiceSetMaxDistance_1e457c,
                            DSoundVoiceSetAllParameters_1e455c,
                            DSoundVoiceSetMixBins_1e3907,
                            DSoundVoiceStubOneArg_1e4540};
const VoiceKind kStreamKind{kStreamVoiceStream,
                            false,
                            DSoundVoiceSetVolume_1e3a03,
                            DSoundVoiceSetFrequency_1e462e,
                            DSoundVoiceSetPosition_1e466d,
                            DSoundVoiceSetVelocity_1e4696,
                            DSoundVoiceSetMinDistance_1e4655,
                            DSoundVoiceSetMaxDistance_1e463d,
                            DSoundVoiceSetAllParameters_1e4638,
                            DSoundVoiceSetMixBins_1e3a0d,
                            DSoundVoiceStubOneArg_1e4633};

uint32_t Object(uint32_t self, const VoiceKind& kind) { return Read32(self + kind.object); }
// 3D parameters reach the host only for a 3D voice with an object on an enabled device.
bool Gate3d(uint32_t self, const VoiceKind& kind) {
    return Object(self, kind) != 0 && VoiceHas(self, kVoiceFlag3d) && VoiceDeviceEnabled(self);
}
void StoreResult(GuestContext* ctx, uint32_t self) { Write32(self + kVoiceLastResult, ctx->eax); }
void ReturnSucceeded(GuestContext* ctx, uint32_t self) {
    ctx->eax = SoundSucceeded(Read32(self + kVoiceLastResult));
}

// Centre routing: left and right 0.1 dB down, the centre bin at full level.
constexpr uint32_t kCentreEntries = 3, kCentreRecordBytes = 8 + 8 * kCentreEntries;
void WriteCentreRecord(uint32_t record) {
    Write32(record, kCentreEntries);
    Write32(record + 4, record + 8);
    const uint32_t entries[] = {0, static_cast<uint32_t>(-10), 2, 0, 1, static_cast<uint32_t>(-10)};
    for (uint32_t i = 0; i < 6; ++i) Write32(record + 8 + 4 * i, entries[i]);
}

// (volume), ret 4 -> eax: the host's result, 0 without an object.
void SetVolume(GuestContext* ctx, const VoiceKind& kind, uint32_t entry) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, entry + 0x0C, sound_voice_set_volume, self, Arg(ctx, 0));
    ctx->eax = 0;
    if (Object(self, kind) != 0) {
        CallStdcall(ctx, entry + 0x20, kind.set_volume, Object(self, kind), Read32(self + kVoiceVolume));
        StoreResult(ctx, self);
    }
    return Ret(ctx, 4);
}

// (rate), ret 4: a 3D voice's rate is the host's business.
void SetFrequency(GuestContext* ctx, const VoiceKind& kind, uint32_t entry) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, entry + 0x0C, sound_voice_set_frequency, self, Arg(ctx, 0));
    if (Object(self, kind) != 0 && !VoiceHas(self, kVoiceFlag3d)) {
        CallStdcall(ctx, entry + 0x24, kind.set_frequency, Object(self, kind), Read32(self + kVoiceFrequency));
        StoreResult(ctx, self);
    }
    return Ret(ctx, 4);
}

// (vector address, bool immediate), ret 8: position (+24) or velocity (+36).
void SetVector(GuestContext* ctx, const VoiceKind& kind, uint32_t entry, GuestFunction base, GuestFunction host,
               uint32_t field) {
    const uint32_t self = ctx->ecx, vector = Arg(ctx, 0), immediate = Arg(ctx, 1);
    CallThiscall(ctx, entry + 0x10, base, self, vector, immediate);
    if (Gate3d(self, kind))
        CallStdcall(ctx, entry + 0x4C, host, Object(self, kind), Read32(self + field), Read32(self + field + 4),
                    Read32(self + field + 8), SoundApplyFlag(immediate));
    return Ret(ctx, 8);
}

// (f32 minimum, f32 maximum, bool immediate), ret 12.
void SetDistances(GuestContext* ctx, const VoiceKind& kind, uint32_t entry) {
    const uint32_t self = ctx->ecx, immediate = Arg(ctx, 2);
    CallThiscall(ctx, entry + 0x14, sound_voice_set_distances, self, Arg(ctx, 0), Arg(ctx, 1));
    if (Gate3d(self, kind)) {
        const uint32_t apply = SoundApplyFlag(immediate);
        CallStdcall(ctx, entry + 0x4A, kind.set_min_distance, Object(self, kind), Read32(self + kVoiceMinDistance),
                    apply);
        CallStdcall(ctx, entry + 0x62, kind.set_max_distance, Object(self, kind), Read32(self + kVoiceMaxDistance),
                    apply);
    }
    return Ret(ctx, 12);
}

// (inside, outside, orientation address, outside volume, bool immediate), ret 20.
void SetCone(GuestContext* ctx, const VoiceKind& kind, uint32_t entry) {
    const uint32_t self = ctx->ecx, immediate = Arg(ctx, 4);
    CallThiscall(ctx, entry + 0x1C, sound_voice_set_cone, self, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3));
    if (Gate3d(self, kind))
        CallStdcall(ctx, entry + 0x52, kind.set_all_parameters, Object(self, kind), self + kVoice3dBlock,
                    SoundApplyFlag(immediate));
    return Ret(ctx, 20);
}

// () -> al: sends the whole 3D block at once (the host answers 0 for an object of 0).
void Apply3d(GuestContext* ctx, const VoiceKind& kind, uint32_t entry) {
    const uint32_t self = ctx->ecx;
    if (VoiceDeviceEnabled(self)) {
        CallStdcall(ctx, entry + 0x22, kind.set_all_parameters, Object(self, kind), self + kVoice3dBlock, 0u);
        StoreResult(ctx, self);
    }
    ReturnSucceeded(ctx, self);
    return Ret(ctx);
}

// (bool), ret 4: a mono voice set centred is routed to the centre (a submix buffer is not).
void SetCentred(GuestContext* ctx, const VoiceKind& kind, uint32_t entry) {
    const uint32_t self = ctx->ecx, centred = Arg(ctx, 0);
    CallThiscall(ctx, entry + 0x0F, sound_voice_set_centred, self, centred);
    if (Lo8(centred) != 0 && Read32(self + kVoiceChannels) == 1 && !(kind.buffer && VoiceHas(self, kVoiceFlagSubmix))) {
        ctx->esp -= kCentreRecordBytes;
        const uint32_t record = ctx->esp;
        WriteCentreRecord(record);
        CallStdcall(ctx, entry + 0x5C, kind.set_mix_bins, Object(self, kind), record);
        ctx->esp += kCentreRecordBytes;
    }
    return Ret(ctx, 4);
}

// Play, stop and rewind of a buffer voice after their base method: a submix voice answers
// al 1 without the host; any other passes its buffer and the arguments to the host entry
// and answers whether that succeeded. True when the host was called.
template <class... A>
bool BufferTransport(GuestContext* ctx, uint32_t self, uint32_t ret, GuestFunction host, A... args) {
    if (VoiceHas(self, kVoiceFlagSubmix)) {
        ctx->eax = 1;
        return false;
    }
    CallStdcall(ctx, ret, host, Read32(self + kBufferVoiceBuffer), args...);
    StoreResult(ctx, self);
    ReturnSucceeded(ctx, self);
    return true;
}

// (output voice, its host object), ret 8 -> al (slot 17).
void SetOutput(GuestContext* ctx, const VoiceKind& kind, uint32_t entry) {
    const uint32_t self = ctx->ecx, output = Arg(ctx, 0), output_object = Arg(ctx, 1);
    CallThiscall(ctx, entry + 0x10, sound_voice_set_output, self, output, output_object);
    ctx->eax = 0;
    if (Object(self, kind) != 0) {
        CallStdcall(ctx, entry + 0x28, kind.set_output, Object(self, kind), output_object);
        StoreResult(ctx, self);
        ReturnSucceeded(ctx, self);
    }
    return Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// ---- buffer voices ----
GUEST_FUNCTION(0x12d660, sound_buffer_voice_set_volume) { SetVolume(ctx, kBufferKind, 0x12d660); }
GUEST_FUNCTION(0x12d990, sound_buffer_voice_set_frequency) { SetFrequency(ctx, kBufferKind, 0x12d990); }
GUEST_FUNCTION(0x12d9c0, sound_buffer_voice_set_position) {
    SetVector(ctx, kBufferKind, 0x12d9c0, sound_voice_set_position, kBufferKind.set_position, kVoicePosition);
}
GUEST_FUNCTION(0x12da20, sound_buffer_voice_set_velocity) {
    SetVector(ctx, kBufferKind, 0x12da20, sound_voice_set_velocity, kBufferKind.set_velocity, kVoiceVelocity);
}
GUEST_FUNCTION(0x12da80, sound_buffer_voice_set_distances) { SetDistances(ctx, kBufferKind, 0x12da80); }
GUEST_FUNCTION(0x12daf0, sound_buffer_voice_set_cone) { SetCone(ctx, kBufferKind, 0x12daf0); }
// A dispatch entry one byte before the set-centred method that nothing calls.
GUEST_UNTRANSLATED_ENTRY(0x12db4f, sound_buffer_voice_set_cone_12db4f);
GUEST_FUNCTION(0x12d690, sound_buffer_voice_apply_3d) { Apply3d(ctx, kBufferKind, 0x12d690); }
GUEST_FUNCTION(0x12db50, sound_buffer_voice_set_centred) { SetCentred(ctx, kBufferKind, 0x12db50); }
GUEST_FUNCTION(0x12d6f0, sound_buffer_voice_set_output) { SetOutput(ctx, kBufferKind, 0x12d6f0); }

// this-call (voice), ret 4: routes the voice into this submix voice (its slot 17 with this
// voice and this voice's buffer).
GUEST_FUNCTION(0x12d6c0, sound_buffer_voice_add_input) {
    const uint32_t self = ctx->ecx, voice = Arg(ctx, 0);
    CallThiscall(ctx, 0x12d6cc, sound_voice_add_input, self, voice);
    if (Lo8(ctx->eax) == 1)
        CallThiscall(ctx, 0x12d6e6, VirtualTarget(voice, kVoiceSlotSetOutput), voice, self,
                     Read32(self + kBufferVoiceBuffer));
    return Ret(ctx, 4);
}

// this-call (bool loop), ret 4 -> al (slot 10). A submix voice plays through its inputs.
GUEST_FUNCTION(0x12dbd0, sound_buffer_voice_play) {
    const uint32_t self = ctx->ecx, loop = Lo8(Arg(ctx, 0));
    CallThiscall(ctx, 0x12dbdc, sound_voice_play, self, Arg(ctx, 0));
    if (BufferTransport(ctx, self, 0x12dc0f, DSoundBufferPlay, 0u, 0u, loop != 0 ? 1u : 0u) &&
        SoundSucceeded(Read32(self + kVoiceLastResult)))
        VoiceSetFlags(self, kVoiceFlagStarted, 0);
    return Ret(ctx, 4);
}

// this-call () -> al (slot 11).
GUEST_FUNCTION(0x12dc30, sound_buffer_voice_stop) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x12dc37, sound_voice_stop, self);
    BufferTransport(ctx, self, 0x12dc52, DSoundBufferStop);
    return Ret(ctx);
}

// this-call () -> al.
GUEST_FUNCTION(0x12dc70, sound_buffer_voice_rewind) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x12dc77, sound_voice_rewind, self);
    BufferTransport(ctx, self, 0x12dc94, DSoundBufferSetCurrentPosition, 0u);
    return Ret(ctx);
}

// ---- stream voices ----
GUEST_FUNCTION(0x12e080, sound_stream_voice_set_volume) { SetVolume(ctx, kStreamKind, 0x12e080); }
GUEST_FUNCTION(0x12e590, sound_stream_voice_set_frequency) { SetFrequency(ctx, kStreamKind, 0x12e590); }
GUEST_FUNCTION(0x12e5c0, sound_stream_voice_set_position) {
    SetVector(ctx, kStreamKind, 0x12e5c0, sound_voice_set_position, kStreamKind.set_position, kVoicePosition);
}
GUEST_FUNCTION(0x12e620, sound_stream_voice_set_velocity) {
    SetVector(ctx, kStreamKind, 0x12e620, sound_voice_set_velocity, kStreamKind.set_velocity, kVoiceVelocity);
}
GUEST_FUNCTION(0x12e680, sound_stream_voice_set_distances) { SetDistances(ctx, kStreamKind, 0x12e680); }
GUEST_FUNCTION(0x12e6f0, sound_stream_voice_set_cone) { SetCone(ctx, kStreamKind, 0x12e6f0); }
GUEST_FUNCTION(0x12e120, sound_stream_voice_apply_3d) { Apply3d(ctx, kStreamKind, 0x12e120); }
GUEST_FUNCTION(0x12e0b0, sound_stream_voice_set_centred) { SetCentred(ctx, kStreamKind, 0x12e0b0); }
GUEST_FUNCTION(0x12e290, sound_stream_voice_set_output) { SetOutput(ctx, kStreamKind, 0x12e290); }

// this-call (bool loop), ret 4 -> al 1 (slot 10): the update starts feeding the stream.
GUEST_FUNCTION(0x12e160, sound_stream_voice_play) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x12e16b, sound_voice_play, self, Arg(ctx, 0));
    VoiceSetFlags(self, kVoiceFlagStreaming | kVoiceFlagStarted, 0);
    Write32(self + kStreamVoiceShortReads, 0);
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// this-call () -> al 1 (slot 11).
GUEST_FUNCTION(0x12e190, sound_stream_voice_stop) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x12e197, sound_voice_stop, self);
    VoiceSetFlags(self, 0, kVoiceFlagStreaming);
    ctx->eax = 1;
    return Ret(ctx);
}

// this-call () -> al 1.
GUEST_FUNCTION(0x12e1b0, sound_stream_voice_rewind) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x12e1b7, sound_voice_rewind, self);
    VoiceSetFlags(self, 0, kVoiceFlagStreaming | kVoiceFlagStarted);
    ctx->eax = 1;
    return Ret(ctx);
}

// this-call (bool pause), ret 4 -> al (slot 12): pausing and resuming swap `streaming` and
// `paused`; a pause request on a paused stream resumes it.
GUEST_FUNCTION(0x12e1d0, sound_stream_voice_pause) {
    const uint32_t self = ctx->ecx, pause = Lo8(Arg(ctx, 0));
    ctx->eax = 1;
    if (pause != 0 && !VoiceHas(self, kVoiceFlagPaused))
        VoiceSetFlags(self, kVoiceFlagPaused, kVoiceFlagStreaming);
    else if (VoiceHas(self, kVoiceFlagPaused))
        VoiceSetFlags(self, kVoiceFlagStreaming, kVoiceFlagPaused);
    else
        ctx->eax = 0;
    return Ret(ctx, 4);
}
