// Playing sounds through the sound manager: a resource or a file for an owner in a
// numbered slot (slot 0 never replaces, any other slot replaces the owner's sound there),
// the voice's volume, centring, position and distances, the slot volumes, finding and
// stopping voices, re-applying volumes after a settings change, the per-frame voice pass
// that keeps voices in step with their owners, and forgetting an owner.
// Like the manager's own guarded routines, the guarded ones here run under host guards that
// do what their funclets (in the manager's unit) do: a thrown text passes, anything else
// adds the routine's name.
#include "guest/engine/sound/sound_manager.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x4a780, wide_text_to_narrow_a);
GUEST_EXTERN(0x4a7b0, wide_text_to_narrow_b);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x131390, sound_resource_iterator_begin);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x21e60, float_clamp);
GUEST_EXTERN(0x8b5a0, cast_to_actor2480);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x7fe10, lazy_data_read);
GUEST_EXTERN(0x7f500, lazy_data_rewind);
GUEST_EXTERN(0x12f300, sound_channel_alloc);
GUEST_EXTERN(0x12f020, sound_manager_create_sample);
GUEST_EXTERN(0x12ed30, sound_sample_keep_until);
GUEST_EXTERN(0x12ed60, sound_sample_length_quotient);
GUEST_EXTERN(0x12f590, sound_path_resolve);
GUEST_EXTERN(0x131320, sound_archive_stream_callback);
GUEST_EXTERN(0x12bfa0, sound_device_set_music_volume);
GUEST_EXTERN(0x12d140, sound_device_create_buffer_voice);
GUEST_EXTERN(0x12d210, sound_device_create_stream_voice);
GUEST_EXTERN(0x12d2e0, sound_device_create_callback_stream_voice);
GUEST_EXTERN(0x12d050, sound_device_destroy_voice);
GUEST_EXTERN(0x12c550, sound_voice_set_attachment);
GUEST_EXTERN(0x12cc40, sound_voice_table_find);
GUEST_EXTERN(0x12c860, sound_voice_table_first);
GUEST_EXTERN(0x12cc80, sound_voice_table_next);

namespace guest {
namespace {
constexpr uint32_t kMinimumMillibels = 0x257f84, kMillibelScale = 0x24ea74;
constexpr uint32_t kStreamFormat28 = 0x244f8c, kStreamFormat32 = 0x244f6c;
constexpr uint32_t kDeviceMissingText = 0x2586c4;
// Voice virtual slots beyond the ones the voices share.
constexpr uint32_t kVoiceSlotPosition = 5, kVoiceSlotVelocity = 6, kVoiceSlotDistances = 7;
// Creation flags: every manager voice has 0x2.
constexpr uint32_t kManagerVoiceFlag = 0x2;
constexpr uint32_t kActorFiltered = 1u << 27, kActor2480FilterByte = 2148;
constexpr float kVelocityLimit = 100.0f;

// Name texts of the guarded routines' guards. Set voice params, stop voice and the two play
// routines also have inner guard scopes (short names: code carried in line) whose extent is
// not known; their host guard stands for the routine's own scope alone.
constexpr uint32_t kSetVoiceParamsName = 0x257f28, kReapplyVolumesName = 0x257f88, kStopVoiceName = 0x257fc4,
                   kUpdateVoicesName = 0x258568, kPlayFileName = 0x258624, kForgetOwnerName = 0x2586cc,
                   kPlaySoundName = 0x258908;

uint32_t DeviceOf(uint32_t manager) { return Read32(manager + kManagerDevice); }
uint32_t TableOf(uint32_t manager) { return DeviceOf(manager) + kDeviceVoiceTable; }

// Hundredths of a decibel for a gain: the minimum constant for none (or a gain that does
// not compare), else g x K - K; either way through the runtime's truncation.
uint32_t Millibels(GuestContext* ctx, double gain, uint32_t ret) {
    const double scale = ReadF32(kMillibelScale);
    FpuPush(ctx, gain > 0.0 ? gain * scale - scale : static_cast<double>(ReadF32(kMinimumMillibels)));
    Call(ctx, ret, crt_ftol);
    return ctx->eax;
}

// The channel's slot volume times the volume; ret for the slot volume, ret + 8 for the
// truncation.
uint32_t ChannelMillibels(GuestContext* ctx, uint32_t manager, uint32_t channel, float volume, uint32_t ret);

void VoiceCall(GuestContext* ctx, uint32_t ret, uint32_t voice, uint32_t slot) {
    CallThiscall(ctx, ret, VirtualTarget(voice, slot), voice);
}
template <class... A>
void VoiceCall(GuestContext* ctx, uint32_t ret, uint32_t voice, uint32_t slot, A... args) {
    CallThiscall(ctx, ret, VirtualTarget(voice, slot), voice, static_cast<uint32_t>(args)...);
}

void PushFree(uint32_t manager, uint32_t channel) {
    Write32(channel + kChannelNextFree, Read32(manager + kManagerFreeHead));
    Write32(manager + kManagerFreeHead, channel);
}

// The flags a play call creates its voice with.
uint32_t CreationFlags(GuestContext* ctx, uint32_t owner, uint32_t no_location, uint32_t distort, uint32_t ret) {
    uint32_t flags = kManagerVoiceFlag;
    if (distort != 0) flags |= kVoiceFlagPending;
    if ((Read32(owner + kActorFlags) & kActorFiltered) != 0) {
        CallCdecl(ctx, ret, cast_to_actor2480, owner);
        if (ctx->eax != 0 && (Read8(ctx->eax + kActor2480FilterByte) & 1) != 0) flags |= kVoiceFlagFiltered;
    }
    return flags | (no_location != 0 ? kVoiceFlagCentred : kVoiceFlag3d);
}

// A stream voice for a file name held in `name` (a counted wide string on the guest stack,
// destroyed by the caller): resolved, made 8-bit on the stack and opened. False when the
// name does not resolve. Return addresses ret .. ret + 0x20.
bool StreamVoiceForName(GuestContext* ctx, uint32_t manager, uint32_t name, uint32_t flags, uint32_t owner,
                        uint32_t channel, uint32_t ret, uint32_t* voice) {
    *voice = 0;
    PushArgs(ctx, name);
    Call(ctx, ret, sound_path_resolve);
    if (ctx->eax == 0) return false;
    NarrowCopy narrow = NarrowOnStack(ctx, ret + 4, StringText(name));
    CallThiscall(ctx, ret + 0x20, sound_device_create_stream_voice, DeviceOf(manager), narrow.text, flags, owner,
                 channel);
    *voice = ctx->eax;
    ReleaseNarrow(ctx, narrow);
    return true;
}

// The stack arguments shared by both play routines, from esp at entry.
struct PlayArgs {
    uint32_t owner, slot, what, x, y, z, volume, radius, pitch, no_location, distort;
};
PlayArgs ReadPlayArgs(GuestContext* ctx) {
    return {Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3), Arg(ctx, 4),  Arg(ctx, 5),
            Arg(ctx, 6), Arg(ctx, 7), Arg(ctx, 8), Arg(ctx, 9), Arg(ctx, 10)};
}
// sound_manager_set_voice_params with the play call's arguments.
void CallSetVoiceParams(GuestContext* ctx, uint32_t ret, uint32_t manager, uint32_t voice, uint32_t channel,
                        const PlayArgs& a, uint32_t volume);
}  // namespace
}  // namespace guest

// this-call (slot), ret 4 -> st(0) = the slot's volume byte (slot 5 and slot 7 have their
// own) times the volume scale.
GUEST_FUNCTION(0x12eda0, sound_manager_slot_volume) {
    const uint32_t self = ctx->ecx, slot = Arg(ctx, 0);
    const uint32_t byte = slot == 5 ? kManagerVolumeSlot5 : slot == 7 ? kManagerVolumeMusic : kManagerVolumeOther;
    FpuPush(ctx, static_cast<double>(Read8(self + byte)) * ReadF32(kSoundVolumeScale));
    return Ret(ctx, 4);
}

namespace guest {
namespace {
uint32_t ChannelMillibels(GuestContext* ctx, uint32_t manager, uint32_t channel, float volume, uint32_t ret) {
    CallThiscall(ctx, ret, sound_manager_slot_volume, manager, Read32(channel + kChannelSlotOf));
    return Millibels(ctx, FpuPop(ctx) * volume, ret + 8);
}
}  // namespace
}  // namespace guest

// this-call (owner, slot), ret 8 -> the owner's voice playing in that slot, or 0. The
// table keeps an owner's voices together, so the walk ends at the first other owner.
GUEST_FUNCTION(0x12efc0, sound_manager_find_voice) {
    const uint32_t self = ctx->ecx, owner = Arg(ctx, 0), slot = Arg(ctx, 1);
    const uint32_t table = TableOf(self);
    CallThiscall(ctx, 0x12efd5, sound_voice_table_find, table, owner);
    uint32_t voice = ctx->eax;
    while (voice != 0) {
        if (Read32(voice + kVoiceId) != owner) {
            voice = 0;
            break;
        }
        const uint32_t channel = Read32(voice + kVoiceAttachment);
        if (channel != 0 && Read32(channel + kChannelOwnerOf) == owner && Read32(channel + kChannelSlotOf) == slot)
            break;
        CallThiscall(ctx, 0x12f00a, sound_voice_table_next, table, voice);
        voice = ctx->eax;
        YieldCheck(ctx);
    }
    ctx->eax = voice;
    return Ret(ctx, 8);
}

// this-call (voice or 0), ret 4: gives the voice's channel back, stops it and has the
// device destroy it.
GUEST_FUNCTION(0x12f980, sound_manager_stop_voice) {
    const uint32_t self = ctx->ecx, voice = Arg(ctx, 0);
    HostGuardEnter(ctx, kStopVoiceName);
    if (voice != 0) {
        const uint32_t channel = Read32(voice + kVoiceAttachment);
        if (channel != 0) {
            CallThiscall(ctx, 0x12f9a6, sound_voice_set_attachment, voice, 0u);
            PushFree(self, channel);
        }
        if (VoiceHas(voice, kVoiceFlagSubmix))
            Write32(self + kManagerSubmixCount, Read32(self + kManagerSubmixCount) - 1);
        VoiceCall(ctx, 0x12f9d3, voice, kVoiceSlotStop);
        CallThiscall(ctx, 0x12f9e0, sound_device_destroy_voice, DeviceOf(self), voice);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}

// this-call (voice, channel, x, y, z, f32 volume, f32 radius, pitch, no-location, distort),
// ret 40. The position comes from the channel's owner; x, y, z, pitch and distort are not
// read. Before the manager is armed the voice waits with `pending`.
GUEST_FUNCTION(0x12f6c0, sound_manager_set_voice_params) {
    const uint32_t self = ctx->ecx, voice = Arg(ctx, 0), channel = Arg(ctx, 1);
    const uint32_t radius_bits = Arg(ctx, 6), no_location = Arg(ctx, 8);
    float volume = ReadF32(ctx->esp + 4 + 4 * 5), radius = ReadF32(ctx->esp + 4 + 4 * 6);
    if (voice == 0) return Ret(ctx, 40);
    HostGuardEnter(ctx, kSetVoiceParamsName);
    if (volume < ReadF32(kSoundFloatZero))
        volume = ReadF32(kSoundFloatZero);
    else if (!(volume < ReadF32(kSoundFloatOne)))  // a volume that is not a number too
        volume = ReadF32(kSoundFloatOne);
    WriteF32(channel + kChannelVolume, volume);
    VoiceCall(ctx, 0x12f736, voice, kVoiceSlotSetVolume, ChannelMillibels(ctx, self, channel, volume, 0x12f71d));
    VoiceCall(ctx, 0x12f74a, voice, kVoiceSlotSetCentred, no_location != 0 ? 1u : 0u);
    const double scale = ReadF32(kSoundWorldScale);
    const float nearest = static_cast<float>(radius * scale), farthest = static_cast<float>(radius * 2.0 * scale);
    if (no_location == 0) {
        const uint32_t owner = Read32(channel + kChannelOwnerOf);
        VoiceCall(ctx, 0x12f77e, voice, kVoiceSlotPosition, owner + kActorLocation, 0u);
        VoiceCall(ctx, 0x12f79a, voice, kVoiceSlotDistances, F32Word(nearest), F32Word(farthest), 1u);
        Write32(channel + kChannelRadius, radius_bits);
    }
    if (Read32(self + kManagerArmed) != 0)
        VoiceCall(ctx, 0x12f7c0, voice, kVoiceSlotPlay, 0u);
    else
        VoiceSetFlags(voice, kVoiceFlagPending, 0);
    HostGuardLeave(ctx);
    return Ret(ctx, 40);
}

namespace guest {
namespace {
void CallSetVoiceParams(GuestContext* ctx, uint32_t ret, uint32_t manager, uint32_t voice, uint32_t channel,
                        const PlayArgs& a, uint32_t volume) {
    CallThiscall(ctx, ret, sound_manager_set_voice_params, manager, voice, channel, a.x, a.y, a.z, volume, a.radius,
                 a.pitch, a.no_location, a.distort);
}
}  // namespace
}  // namespace guest

// this-call (): every playing voice of a channel (submix voices aside) gets its slot's
// volume again, and the music its setting.
GUEST_FUNCTION(0x12f880, sound_manager_reapply_volumes) {
    const uint32_t self = ctx->ecx;
    HostGuardEnter(ctx, kReapplyVolumesName);
    const uint32_t device = DeviceOf(self);
    if (device != 0) {
        const uint32_t table = device + kDeviceVoiceTable;
        CallThiscall(ctx, 0x12f8a0, sound_voice_table_first, table);
        while (ctx->eax != 0) {
            const uint32_t voice = ctx->eax;
            const uint32_t channel = Read32(voice + kVoiceAttachment);
            if (channel != 0 && !VoiceHas(voice, kVoiceFlagSubmix)) {
                const uint32_t mb = ChannelMillibels(ctx, self, channel, ReadF32(channel + kChannelVolume), 0x12f8c5);
                VoiceCall(ctx, 0x12f8e0, voice, kVoiceSlotSetVolume, mb);
            }
            CallThiscall(ctx, 0x12f8ee, sound_voice_table_next, table, voice);
            YieldCheck(ctx);
        }
        const float level = static_cast<float>(Read8(self + kManagerVolumeMusic)) * ReadF32(kSoundVolumeScale);
        CallThiscall(ctx, 0x12f91a, sound_device_set_music_volume, device, F32Word(level));
    }
    HostGuardLeave(ctx);
    return Ret(ctx);
}

// this-call (one argument, not read), ret 4: once armed, starts waiting voices, collects
// finished ones and empty submix voices, and moves 3D voices with their owners.
namespace guest {
static void sound_manager_update_voices_body(GuestContext* ctx) {
    const uint32_t self = ctx->ecx;
    if (Read32(self + kManagerArmed) == 0) return Ret(ctx, 4);
    HostGuardEnter(ctx, kUpdateVoicesName);
    const uint32_t table = TableOf(self);
    const double scale = ReadF32(kSoundWorldScale);
    CallThiscall(ctx, 0x130c6e, sound_voice_table_first, table);
    uint32_t voice = ctx->eax;
    while (voice != 0) {
        CallThiscall(ctx, 0x130c80, sound_voice_table_next, table, voice);
        const uint32_t next = ctx->eax;
        const uint32_t channel = Read32(voice + kVoiceAttachment);
        if (VoiceHas(voice, kVoiceFlagPending)) {
            VoiceCall(ctx, 0x130c9c, voice, kVoiceSlotPlay, 0u);
        } else if (!VoiceHas(voice, kVoiceFlagPaused)) {
            if ((VoiceHas(voice, kVoiceFlagSubmix) && Read32(voice + kVoiceInputCount) == 0) ||
                VoiceHas(voice, kVoiceFlagFinished)) {
                CallThiscall(ctx, 0x130cc4, sound_manager_stop_voice, self, voice);
            } else if (channel != 0 && Read32(channel + kChannelOwnerOf) != 0 &&
                       (Read32(Read32(channel + kChannelOwnerOf) + kActorFlags) & 1) == 0 &&
                       (Read32(self + kManagerPositioning3d) & 1) != 0) {
                const uint32_t owner = Read32(channel + kChannelOwnerOf);
                ctx->esp -= 12;
                const uint32_t vector = ctx->esp;
                for (uint32_t i = 0; i < 12; i += 4)
                    WriteF32(vector + i, static_cast<float>(ReadF32(owner + kActorLocation + i) * scale));
                VoiceCall(ctx, 0x130d20, voice, kVoiceSlotPosition, vector, 0u);
                const uint32_t limit = F32Word(kVelocityLimit), low = F32Word(-kVelocityLimit);
                for (uint32_t i = 0; i < 8; i += 4) {
                    const float v = static_cast<float>(ReadF32(owner + kActorVelocity + i) * scale);
                    CallCdecl(ctx, 0x130d50 + 4 * i, float_clamp, F32Word(v), low, limit);
                    WriteF32(vector + i, static_cast<float>(FpuPop(ctx)));
                }
                WriteF32(vector + 8, static_cast<float>(ReadF32(owner + kActorVelocity + 8) * scale));
                VoiceCall(ctx, 0x130d90, voice, kVoiceSlotVelocity, vector, 0u);
                ctx->esp += 12;
            }
        }
        voice = next;
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x130c40, sound_manager_update_voices) { sound_manager_update_voices_body(ctx); }
// The bytes before the routine fall into it.
GUEST_ENTRY(0x130c39, sound_manager_update_voices_130c39) { sound_manager_update_voices_body(ctx); }

// this-call (owner), ret 4: the owner's channels forget it; its ambient (slot 4) voice
// stops, its other voices play on without an owner.
GUEST_FUNCTION(0x1311b0, sound_manager_forget_owner) {
    const uint32_t self = ctx->ecx, owner = Arg(ctx, 0);
    HostGuardEnter(ctx, kForgetOwnerName);
    if (owner == 0) CallCdecl(ctx, 0x1311d6, guest_assert_fail, 0x240380u, kSoundSourceFile, 1360u);
    if (DeviceOf(self) != 0) {
        const uint32_t table = TableOf(self);
        CallThiscall(ctx, 0x1311ec, sound_voice_table_find, table, owner);
        uint32_t voice = ctx->eax;
        while (voice != 0) {
            CallThiscall(ctx, 0x1311fa, sound_voice_table_next, table, voice);
            const uint32_t next = ctx->eax;
            const uint32_t channel = Read32(voice + kVoiceAttachment);
            if (channel != 0 && Read32(channel + kChannelOwnerOf) == owner) {
                Write32(channel + kChannelOwnerOf, 0);
                if (Read32(channel + kChannelSlotOf) == kAmbientSlot)
                    CallThiscall(ctx, 0x131225, sound_manager_stop_voice, self, voice);
            }
            voice = next;
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}

// this-call (owner, slot, resource, x, y, z, f32 volume, f32 radius, pitch, no-location,
// distort), ret 44 -> 1, or 0 without an owner, without a free channel or without a sample.
// Package streams get a callback stream, named files a file stream, the rest a buffer voice
// over the resource's sample.
GUEST_FUNCTION(0x131690, sound_manager_play_sound) {
    const uint32_t self = ctx->ecx;
    const PlayArgs a = ReadPlayArgs(ctx);
    const uint32_t resource = a.what;
    HostGuardEnter(ctx, kPlaySoundName);
    if (DeviceOf(self) == 0) {
        CallCdecl(ctx, 0x1316c2, guest_assert_fail, kDeviceMissingText, kSoundSourceFile, 1109u);
        // The device is read again below: should the report return without one, the voice
        // would be made by a device at address 0 and entered in the voice table there.
        if (DeviceOf(self) == 0)
            FailGuestState(ctx, 0x131690, "sound_manager_play_sound: the sound manager has no device");
    }
    ctx->eax = 0;
    if (a.owner == 0) {
        HostGuardLeave(ctx);
        return Ret(ctx, 44);
    }
    if (a.slot != 0) {
        CallThiscall(ctx, 0x1316e6, sound_manager_find_voice, self, a.owner, a.slot);
        if (ctx->eax != 0) CallThiscall(ctx, 0x1316f3, sound_manager_stop_voice, self, ctx->eax);
    }
    ctx->eax = 1;
    if (resource == 0 || resource == kResourceCreating) {
        HostGuardLeave(ctx);
        return Ret(ctx, 44);
    }
    CallThiscall(ctx, 0x131710, sound_channel_alloc, self, a.owner, resource, a.slot);
    const uint32_t channel = ctx->eax;
    if (channel == 0) {
        HostGuardLeave(ctx);
        return Ret(ctx, 44);
    }
    const uint32_t flags = CreationFlags(ctx, a.owner, a.no_location, a.distort, 0x131740);
    const uint32_t volume = a.no_location != 0 ? F32Word(1.0f) : a.volume;
    const uint32_t device = DeviceOf(self);
    uint32_t result = 1, voice = 0;
    // The package headers and the format record built from the 28-byte one.
    constexpr uint32_t kHeader = 0, kRecord = 32, kName = 52, kFrame = 64;
    ctx->esp -= kFrame;
    const uint32_t frame = ctx->esp;
    const uint32_t block = resource + kResourceBlock;
    if (ResourceFormatIs(ctx, resource, kStreamFormat28, 0x1317c0)) {
        CallThiscall(ctx, 0x1317d5, lazy_data_rewind, block);
        CallThiscall(ctx, 0x1317e5, lazy_data_read, block, 28u, frame + kHeader);
        Write16(frame + kRecord + 0, 1);
        Write16(frame + kRecord + 2, Read16(frame + kHeader + 12));
        Write32(frame + kRecord + 4, Read32(frame + kHeader + 0));
        Write32(frame + kRecord + 8, Read32(frame + kHeader + 4));
        Write16(frame + kRecord + 12, Read16(frame + kHeader + 8));
        Write16(frame + kRecord + 14, Read16(frame + kHeader + 10));
        Write16(frame + kRecord + 16, 0);
        CallThiscall(ctx, 0x131840, sound_device_create_callback_stream_voice, device, frame + kRecord, 18u,
                     Read32(frame + kHeader + 24), 0x131320u, flags, a.owner, channel);
        voice = ctx->eax;
    } else if (ResourceFormatIs(ctx, resource, kStreamFormat32, 0x131860)) {
        CallThiscall(ctx, 0x131875, lazy_data_rewind, block);
        CallThiscall(ctx, 0x131885, lazy_data_read, block, 32u, frame + kHeader);
        CallThiscall(ctx, 0x1318b0, sound_device_create_callback_stream_voice, device, frame + kHeader + 12, 20u,
                     Read32(frame + kHeader + 8), 0x131320u, flags, a.owner, channel);
        voice = ctx->eax;
    } else if (WideStringHasText(resource + kResourceFileName)) {
        const uint32_t name = frame + kName;
        CallThiscall(ctx, 0x1318d5, wide_string_copy_construct, name, resource + kResourceFileName);
        if (!StreamVoiceForName(ctx, self, name, flags, a.owner, channel, 0x1318e0, &voice))
            CallCdecl(ctx, 0x131920, output_device_logf_event, Read32(kLogDeviceGlobal), kSoundEvent, 0x2589d8u,
                      StringText(resource + kResourceFileName));
        CallThiscall(ctx, 0x131940, wide_string_destroy, name);
    } else {
        uint32_t sample = Read32(resource + kResourceSample);
        if (sample == 0) {
            CallThiscall(ctx, 0x131960, sound_manager_create_sample, self, resource);
            sample = ctx->eax;
        }
        if (sample == 0 || sample == kResourceCreating) {
            CallThiscall(ctx, 0x131985, object_path_name, resource, 0u, 0u);
            CallCdecl(ctx, 0x131996, output_device_logf_event, Read32(kLogDeviceGlobal), kSoundEvent, 0x258948u,
                      ctx->eax);
            result = 0;
        } else {
            CallThiscall(ctx, 0x1319b0, sound_device_create_buffer_voice, device, sample, flags, a.owner, channel);
            voice = ctx->eax;
            Call(ctx, 0x1319b8, time_seconds);
            const double now = FpuPop(ctx);
            CallThiscall(ctx, 0x1319c2, sound_sample_length_quotient, sample);
            const float until = static_cast<float>(now + FpuPop(ctx));
            CallThiscall(ctx, 0x1319d8, sound_sample_keep_until, sample, F32Word(until));
            FpuPop(ctx);
        }
    }
    ctx->esp += kFrame;
    if (voice != 0 && result == 1)
        CallSetVoiceParams(ctx, 0x131a10, self, voice, channel, a, volume);
    else
        PushFree(self, channel);
    HostGuardLeave(ctx);
    ctx->eax = result;
    return Ret(ctx, 44);
}
GUEST_UNTRANSLATED_ENTRY(0x131765, sound_manager_play_sound_131765);

// this-call (owner, slot, wide file name, x, y, z, f32 volume, f32 radius, pitch,
// no-location, distort), ret 44: streams the file for the owner.
GUEST_FUNCTION(0x130f30, sound_manager_play_file) {
    const uint32_t self = ctx->ecx;
    const PlayArgs a = ReadPlayArgs(ctx);
    HostGuardEnter(ctx, kPlayFileName);
    if (DeviceOf(self) == 0) {
        CallCdecl(ctx, 0x130f5a, guest_assert_fail, kDeviceMissingText, kSoundSourceFile, 1247u);
        // The device is read again below: should the report return without one, the stream
        // voice would be made by a device at address 0 and entered in the voice table there.
        if (DeviceOf(self) == 0)
            FailGuestState(ctx, 0x130f30, "sound_manager_play_file: the sound manager has no device");
    }
    if (a.slot != 0) {
        CallThiscall(ctx, 0x130f76, sound_manager_find_voice, self, a.owner, a.slot);
        if (ctx->eax != 0) CallThiscall(ctx, 0x130f83, sound_manager_stop_voice, self, ctx->eax);
    }
    if (a.what == 0) {
        HostGuardLeave(ctx);
        return Ret(ctx, 44);
    }
    CallThiscall(ctx, 0x130f9c, sound_channel_alloc, self, a.owner, 0u, a.slot);
    const uint32_t channel = ctx->eax;
    if (channel == 0) {
        HostGuardLeave(ctx);
        return Ret(ctx, 44);
    }
    const uint32_t flags = CreationFlags(ctx, a.owner, a.no_location, a.distort, 0x130fc0);
    ctx->esp -= 12;
    const uint32_t name = ctx->esp;
    for (uint32_t o = 0; o < 12; o += 4) Write32(name + o, 0);
    CallThiscall(ctx, 0x130fd5, wide_string_assign_text, name, a.what);
    uint32_t voice = 0;
    StreamVoiceForName(ctx, self, name, flags, a.owner, channel, 0x130fe0, &voice);
    CallThiscall(ctx, 0x131030, wide_string_destroy, name);
    ctx->esp += 12;
    if (voice != 0) {
        CallSetVoiceParams(ctx, 0x131040, self, voice, channel, a, a.volume);
    } else {
        CallCdecl(ctx, 0x131050, output_device_logf_event, Read32(kLogDeviceGlobal), kSoundEvent, 0x258668u, a.what);
        PushFree(self, channel);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 44);
}
