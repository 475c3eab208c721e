// Sound voices: the base record every voice keeps (the game's copy of volume, rate, the
// 3D block, flags and routing), its attachment and its routing into submix voices.
#include "guest/engine/sound/sound_voice.h"

GUEST_EXTERN(0x11020, mem_operator_delete);

namespace guest {
namespace {
// Frees the attached record unless its first byte is 0 (the sound manager's channels,
// which it owns itself, have 0 there).
void ReleaseAttachment(GuestContext* ctx, uint32_t ret, uint32_t self) {
    const uint32_t attachment = Read32(self + kVoiceAttachment);
    if (attachment != 0 && Read8(attachment) != 0) CallCdecl(ctx, ret, mem_operator_delete, attachment);
}

// The 3D block copies the listener's vector instead of the argument while `centred` is set.
void SetVector(uint32_t self, uint32_t field, uint32_t vector, uint32_t listener_field) {
    const uint32_t device = Read32(self + kVoiceDevice);
    const uint32_t from = VoiceHas(self, kVoiceFlagCentred) && device != 0 ? device + listener_field : vector;
    for (uint32_t i = 0; i < 12; i += 4) Write32(self + field + i, Read32(from + i));
}
}  // namespace
}  // namespace guest

// this-call (device, id, attachment), ret 12 -> this: an idle voice with the default 3D block.
GUEST_FUNCTION(0x12c960, sound_voice_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self, kSoundVoiceVtable);
    Write32(self + kVoiceDevice, Arg(ctx, 0));
    Write32(self + kVoiceId, Arg(ctx, 1));
    Write32(self + kVoiceLastResult, 0);
    Write32(self + kVoiceFlags, 0);
    Write32(self + kVoice3dBlock, kSound3dBlockBytes);
    for (uint32_t o = kVoicePosition; o < kVoiceConeInside; o += 4) Write32(self + o, 0);
    Write32(self + kVoiceConeInside, 360);
    Write32(self + kVoiceConeOutside, 360);
    for (uint32_t o = kVoiceConeOrientation; o < kVoiceMinDistance; o += 4) Write32(self + o, 0);
    Write32(self + kVoiceMinDistance, 0x3F800000);  // 1.0
    Write32(self + kVoiceMaxDistance, 0x4E6E6B28);  // 1e9
    Write32(self + kVoiceMode, 0);
    Write32(self + kVoiceVolume, 0);
    Write32(self + kVoiceFrequency, 0);
    Write32(self + kVoiceTableLink, 0);
    Write32(self + kVoiceAttachment, Arg(ctx, 2));
    Write32(self + kVoiceInputCount, 0);
    Write32(self + kVoiceOutput, 0);
    Write32(self + kVoiceChannels, 0);
    ctx->eax = self;
    return Ret(ctx, 12);
}

// this-call (): drops the attachment and leaves the output voice's inputs.
GUEST_FUNCTION(0x12c430, sound_voice_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self, kSoundVoiceVtable);
    ReleaseAttachment(ctx, 0x12c44a, self);
    Write32(self + kVoiceAttachment, 0);
    const uint32_t output = Read32(self + kVoiceOutput);
    if (output != 0) CallThiscall(ctx, 0x12c462, VirtualTarget(output, kVoiceSlotRemoveInput), output, self);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> this: the scalar deleting destructor.
GUEST_FUNCTION(0x12c9e0, sound_voice_delete) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    CallThiscall(ctx, 0x12c9e7, sound_voice_destruct, self);
    if (flags & 1) CallCdecl(ctx, 0x12c9f5, mem_operator_delete, self);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call (volume in hundredths of a decibel), ret 4.
GUEST_FUNCTION(0x12c470, sound_voice_set_volume) {
    Write32(ctx->ecx + kVoiceVolume, Arg(ctx, 0));
    return Ret(ctx, 4);
}

// this-call (rate in Hz, 0 for the format's), ret 4.
GUEST_FUNCTION(0x12c480, sound_voice_set_frequency) {
    Write32(ctx->ecx + kVoiceFrequency, Arg(ctx, 0));
    return Ret(ctx, 4);
}

// this-call (f32 minimum, f32 maximum), ret 8.
GUEST_FUNCTION(0x12c490, sound_voice_set_distances) {
    Write32(ctx->ecx + kVoiceMinDistance, Arg(ctx, 0));
    Write32(ctx->ecx + kVoiceMaxDistance, Arg(ctx, 1));
    return Ret(ctx, 8);
}

// this-call (inside angle, outside angle, address of the 3 f32 orientation, outside volume), ret 16.
GUEST_FUNCTION(0x12c4b0, sound_voice_set_cone) {
    const uint32_t self = ctx->ecx, orientation = Arg(ctx, 2);
    Write32(self + kVoiceConeInside, Arg(ctx, 0));
    Write32(self + kVoiceConeOutside, Arg(ctx, 1));
    for (uint32_t i = 0; i < 12; i += 4) Write32(self + kVoiceConeOrientation + i, Read32(orientation + i));
    Write32(self + kVoiceConeOutsideVolume, Arg(ctx, 3));
    return Ret(ctx, 16);
}

// this-call (bool), ret 4.
GUEST_FUNCTION(0x12c4e0, sound_voice_set_centred) {
    const uint32_t self = ctx->ecx;
    if (Lo8(Arg(ctx, 0)) != 0)
        VoiceSetFlags(self, kVoiceFlagCentred, 0);
    else
        VoiceSetFlags(self, 0, kVoiceFlagCentred);
    return Ret(ctx, 4);
}

// this-call (bool loop), ret 4 -> al 1.
GUEST_FUNCTION(0x12c500, sound_voice_play) {
    const uint32_t self = ctx->ecx;
    VoiceSetFlags(self, Lo8(Arg(ctx, 0)) != 0 ? kVoiceFlagLooping : 0,
                  kVoiceFlagFinished | kVoiceFlagPending | kVoiceFlagLooping);
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// this-call () -> al 1.
GUEST_FUNCTION(0x12c530, sound_voice_stop) {
    VoiceSetFlags(ctx->ecx, 0, kVoiceFlagLooping | kVoiceFlagPending);
    ctx->eax = 1;
    return Ret(ctx);
}

// this-call () -> al 1.
GUEST_FUNCTION(0x12c540, sound_voice_rewind) {
    VoiceSetFlags(ctx->ecx, 0, kVoiceFlagFinished | kVoiceFlagStarted | kVoiceFlagPending);
    ctx->eax = 1;
    return Ret(ctx);
}

// this-call (record address or 0), ret 4: the same address again changes nothing.
GUEST_FUNCTION(0x12c550, sound_voice_set_attachment) {
    const uint32_t self = ctx->ecx, record = Arg(ctx, 0);
    if (record != Read32(self + kVoiceAttachment)) {
        ReleaseAttachment(ctx, 0x12c56e, self);
        Write32(self + kVoiceAttachment, record);
    }
    return Ret(ctx, 4);
}

// this-call (voice), ret 4 -> al: 1 when this is a submix voice and the voice is given.
GUEST_FUNCTION(0x12c580, sound_voice_add_input) {
    const uint32_t self = ctx->ecx;
    ctx->eax = 0;
    if (VoiceHas(self, kVoiceFlagSubmix) && Arg(ctx, 0) != 0) {
        Write32(self + kVoiceInputCount, Read32(self + kVoiceInputCount) + 1);
        ctx->eax = 1;
    }
    return Ret(ctx, 4);
}

// this-call (voice), ret 4 -> al: as add-input; the count does not go below 0.
GUEST_FUNCTION(0x12c5a0, sound_voice_remove_input) {
    const uint32_t self = ctx->ecx;
    ctx->eax = 0;
    if (VoiceHas(self, kVoiceFlagSubmix) && Arg(ctx, 0) != 0) {
        const uint32_t count = Read32(self + kVoiceInputCount);
        if (count != 0) Write32(self + kVoiceInputCount, count - 1);
        ctx->eax = 1;
    }
    return Ret(ctx, 4);
}

// this-call (output voice, DirectSound object), ret 8 -> al 1: the old output is told first.
GUEST_FUNCTION(0x12c5d0, sound_voice_set_output) {
    const uint32_t self = ctx->ecx, output = Arg(ctx, 0);
    const uint32_t old = Read32(self + kVoiceOutput);
    if (output != old) {
        if (old != 0) CallThiscall(ctx, 0x12c5ee, VirtualTarget(old, kVoiceSlotRemoveInput), old, self);
        Write32(self + kVoiceOutput, output);
    }
    ctx->eax = 1;
    return Ret(ctx, 8);
}

// this-call (address of 3 f32, bool immediate), ret 8.
GUEST_FUNCTION(0x12ca30, sound_voice_set_position) {
    SetVector(ctx->ecx, kVoicePosition, Arg(ctx, 0), kDeviceListenerPosition);
    return Ret(ctx, 8);
}

// this-call (address of 3 f32, bool immediate), ret 8.
GUEST_FUNCTION(0x12cab0, sound_voice_set_velocity) {
    SetVector(ctx->ecx, kVoiceVelocity, Arg(ctx, 0), kDeviceListenerVelocity);
    return Ret(ctx, 8);
}
