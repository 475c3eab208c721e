// The sound manager's per-frame update: the device's clock, the sample collection, the
// ambient sounds of the actors around the listener, the voice pass, the music the level
// asks for and the listener at the viewport's camera; and the choice of that viewport,
// which (re)initialises the device.
// Like the manager's own guarded routines, the guarded ones here run under host guards that
// do what their funclets (in the manager's unit) do: a thrown text passes, anything else
// adds the routine's name.
#include "guest/engine/sound/sound_manager.h"
#include "runtime/kit/class_boilerplate.h"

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
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36aa0, wide_string_equals_text);
GUEST_EXTERN(0x2eed0, vector3_dist_squared);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x239f0, wide_string_concat_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x12f590, sound_path_resolve);
GUEST_EXTERN(0x131ac0, sound_manager_collect_samples);
GUEST_EXTERN(0x12efc0, sound_manager_find_voice);
GUEST_EXTERN(0x12f980, sound_manager_stop_voice);
GUEST_EXTERN(0x130c40, sound_manager_update_voices);
GUEST_EXTERN(0x12cec0, sound_device_update);
GUEST_EXTERN(0x12cdf0, sound_device_init);
GUEST_EXTERN(0x12bdc0, sound_device_play_music);
GUEST_EXTERN(0x12c040, sound_device_set_listener_position);
GUEST_EXTERN(0x12c0d0, sound_device_set_listener_velocity);
GUEST_EXTERN(0x12c160, sound_device_set_listener_orientation);
GUEST_EXTERN(0x12c220, sound_device_set_listener_factors);
GUEST_EXTERN(0x12c2a0, sound_device_commit);
GUEST_EXTERN(0x12c860, sound_voice_table_first);
GUEST_EXTERN(0x12cc80, sound_voice_table_next);

namespace guest {
namespace {
constexpr uint32_t kCollectionInterval = 0x257ab4, kMusicPause = 0x257abc, kRadiusStep = 0x24b898;
constexpr uint32_t kMusicExtension = 0x258c84, kFolderSeparator = 0x2316e4, kIdentityFrame = 0x2c51a8;
constexpr uint32_t kTransitionTable = 0x13258c;
constexpr uint32_t kNameEntries = 0x381030;
constexpr ClassRef kObject208a{0x4483b0, 0x87b10, 0x86c50, 0, 0x230498};

// Name texts of the guarded routines' guards.
constexpr uint32_t kSetViewportName = 0x258764, kUpdateName = 0x258c90;

// Viewport fields.
constexpr uint32_t kViewportPlayer = 24, kViewportViewer = 48, kViewportCamera = 248, kViewportRotation = 260;
constexpr uint32_t kViewportSlotReady = 33;
// Viewer-actor fields.
constexpr uint32_t kViewerSettings = 504, kViewerLevel = 508, kViewerFlags = 2520, kViewerTarget = 2548,
                   kViewerMusic = 2648, kViewerTransition = 2666;
constexpr uint32_t kViewerAmbientBits = 0x4800, kSettingsText = 1600, kPlayerBusy = 204;
constexpr uint32_t kLevelActors = 40, kLevelActorCount = 44;
constexpr uint32_t kMusicShortReads = kStreamVoiceShortReads;

// The update's frame, from esp below the four saved registers: the camera location and
// rotation, the frame time, a scaled vector, the turned frame and five counted wide strings.
constexpr uint32_t kCamera = 0, kRotation = 12, kDelta = 24, kScaled = 28, kTurned = 40, kLowerName = 88,
                   kLowerFolder = 100, kTemp = 112, kTemp2 = 124, kNameCopy = 136, kFrameBytes = 148;

uint32_t NameText(uint32_t object) { return Read32(Read32(kNameEntries) + 4 * Read32(object + 32)) + 12; }

void ZeroString(uint32_t string) {
    for (uint32_t o = 0; o < 12; o += 4) Write32(string + o, 0);
}

// The radius of an actor's ambient sound, from its radius code. It is kept unrounded for the
// distance test and rounded to f32 only where it is passed to the play call.
double AmbientRadius(uint32_t actor) {
    return static_cast<double>(Read8(actor + kActorAmbientRadius) + 1) * ReadF32(kRadiusStep);
}

bool WithinRadius(GuestContext* ctx, uint32_t actor, uint32_t camera, uint32_t ret) {
    const double r = AmbientRadius(actor);
    CallCdecl(ctx, ret, vector3_dist_squared, actor + kActorLocation, camera);
    return !(FpuPop(ctx) > r * r);
}

// The music file name in `name`: the extension appended and the music folder put in front
// unless the name already holds them (letter case aside). Return addresses ret .. ret + 0x90.
void CompleteMusicName(GuestContext* ctx, uint32_t manager, uint32_t frame, uint32_t name, uint32_t ret);
}  // namespace
}  // namespace guest

// cdecl (object) -> the object when it is of the 208-byte player class, else 0.
GUEST_FUNCTION(0x12f360, cast_to_object208_a) { ClassCast(ctx, kObject208a, 0x12f386, 0x12f391); }

// this-call on a counted wide string (address of the result), ret 4 -> the result: a copy
// with the letters A-Z made lower case.
GUEST_FUNCTION(0x12fa80, wide_string_lower_copy) {
    const uint32_t self = ctx->ecx, result = Arg(ctx, 0);
    ctx->esp -= 12;
    const uint32_t local = ctx->esp;
    ZeroString(local);
    CallThiscall(ctx, 0x12faa5, wide_string_assign_text, local, StringText(self));
    const uint32_t data = Read32(local), count = Read32(local + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t c = Read16(data + 2 * i);
        if (c >= 'A' && c <= 'Z') Write16(data + 2 * i, c + 0x20);
    }
    CallThiscall(ctx, 0x12fb00, wide_string_copy_construct, result, local);
    CallThiscall(ctx, 0x12fb0b, wide_string_destroy, local);
    ctx->esp += 12;
    ctx->eax = result;
    return Ret(ctx, 4);
}

namespace guest {
namespace {
void CompleteMusicName(GuestContext* ctx, uint32_t manager, uint32_t frame, uint32_t name, uint32_t ret) {
    const uint32_t lower = frame + kLowerName, folder = frame + kLowerFolder;
    const uint32_t temp = frame + kTemp, temp2 = frame + kTemp2;
    CallThiscall(ctx, ret, wide_string_lower_copy, name, lower);
    if (WideStringHasText(lower)) {
        CallCdecl(ctx, ret + 0x10, wcs_find_substring, StringText(lower), kMusicExtension);
        if (ctx->eax == 0) {
            CallThiscall(ctx, ret + 0x20, wide_string_concat_text, name, temp, kMusicExtension);
            CallThiscall(ctx, ret + 0x28, wide_string_assign, name, temp);
            CallThiscall(ctx, ret + 0x30, wide_string_destroy, temp);
        }
        CallThiscall(ctx, ret + 0x40, wide_string_lower_copy, manager + kManagerMusicFolder, folder);
        CallCdecl(ctx, ret + 0x50, wcs_find_substring, StringText(lower), StringText(folder));
        if (ctx->eax == 0) {
            CallThiscall(ctx, ret + 0x60, wide_string_concat_text, manager + kManagerMusicFolder, temp,
                         kFolderSeparator);
            CallThiscall(ctx, ret + 0x68, wide_string_concat, temp, temp2, name);
            CallThiscall(ctx, ret + 0x70, wide_string_assign, name, temp2);
            CallThiscall(ctx, ret + 0x78, wide_string_destroy, temp2);
            CallThiscall(ctx, ret + 0x80, wide_string_destroy, temp);
        }
        CallThiscall(ctx, ret + 0x88, wide_string_destroy, folder);
    }
    CallThiscall(ctx, ret + 0x90, wide_string_destroy, lower);
}

// The level's change of music: the mode and fade time that the transition code selects.
void MusicTransition(GuestContext* ctx, uint32_t code, uint32_t* mode, float* fade) {
    *mode = 1;
    *fade = 5.0f;
    if (code - 1 > 4) return;
    switch (uint32_t t = JumpTableTarget(kTransitionTable, code - 1)) {
        case 0x132146: *mode = 0, *fade = 0.0f; break;
        case 0x13214d: *mode = 2, *fade = 5.0f; break;
        case 0x132154: *mode = 1, *fade = 2.0f; break;
        case 0x132162: *mode = 1, *fade = 10.0f; break;
        case 0x132170: *mode = 1, *fade = 5.0f; break;
        default: FailJumpTable(ctx, 0x13213f, t);
    }
}

// The manager's virtual (prepare or release) on every sound resource.
void EachResourceVirtual(GuestContext* ctx, uint32_t manager, uint32_t slot, uint32_t ret) {
    ForEachSoundResource(ctx, ret, ret + 0x10, [&](uint32_t resource) {
        CallThiscall(ctx, ret + 8, VirtualTarget(manager, slot), manager, resource);
        return true;
    });
}

// The update from the music step on: esi = the manager, edi = the viewport, the frame
// below the four saved registers. A viewport without a viewer actor has no music to follow
// and no listener to move: both steps are left out then.
void UpdateMusicAndListener(GuestContext* ctx) {
    const uint32_t self = ctx->esi, viewport = ctx->edi, frame = ctx->esp;
    const uint32_t device = Read32(self + kManagerDevice), viewer = Read32(viewport + kViewportViewer);
    const uint32_t playing = self + kManagerMusicName;
    if (viewer == 0) return;
    CallCdecl(ctx, 0x132010, wcs_compare_nocase, StringText(playing), StringText(viewer + kViewerMusic));
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x132020, wide_string_assign, playing, viewer + kViewerMusic);
        CompleteMusicName(ctx, self, frame, playing, 0x132030);
        uint32_t mode;
        float fade;
        MusicTransition(ctx, Read8(viewer + kViewerTransition), &mode, &fade);
        const uint32_t files = Read32(kSoundFileManager);
        CallThiscall(ctx, 0x132190, VirtualTarget(files, 19), files, StringText(playing), 0u, 2u);
        CallCdecl(ctx, 0x132198, wide_to_ansi_temp, ctx->eax);
        CallThiscall(ctx, 0x1321a8, sound_device_play_music, device, ctx->eax, mode, F32Word(fade));
        Write32(self + kManagerMusicTimer, 0);
        Write32(self + kManagerMusicEnded, 0);
    } else {
        WriteF32(self + kManagerMusicTimer, ReadF32(self + kManagerMusicTimer) + ReadF32(frame + kDelta));
        if (Read32(self + kManagerMusicEnded) == 0) {
            const uint32_t music = Read32(device + kDeviceMusic);
            if (music != 0 && Read32(music + kMusicShortReads) >= 2) {
                CallThiscall(ctx, 0x132200, sound_device_play_music, device, 0u, 1u, F32Word(10.0f));
                Write32(self + kManagerMusicEnded, 1);
                Write32(self + kManagerMusicTimer, 0);
            }
        } else if (!(ReadF32(self + kManagerMusicTimer) < ReadF32(kMusicPause)) && WideStringHasText(playing)) {
            // The same piece again, from a copy of the name: the completion and the path's
            // resolution work on the copy, so the playing name keeps its text.
            Write32(self + kManagerMusicEnded, 0);
            const uint32_t copy = frame + kNameCopy;
            CallThiscall(ctx, 0x132230, wide_string_copy_construct, copy, playing);
            CompleteMusicName(ctx, self, frame, copy, 0x132240);
            PushArgs(ctx, copy);
            Call(ctx, 0x1322e0, sound_path_resolve);
            if (ctx->eax != 0) {
                CallCdecl(ctx, 0x1322f0, wide_to_ansi_temp, StringText(copy));
                CallThiscall(ctx, 0x132300, sound_device_play_music, device, ctx->eax, 0u, F32Word(0.0f));
            } else {
                CallCdecl(ctx, 0x132320, output_device_logf_event, Read32(kLogDeviceGlobal), kSoundEvent, 0x258c48u,
                          StringText(playing));
            }
            CallThiscall(ctx, 0x132330, wide_string_destroy, copy);
        }
    }
    // The listener: at the camera, moving with the view target (or the viewer), turned by
    // the camera's rotation.
    const double scale = ReadF32(kSoundWorldScale);
    const uint32_t target = Read32(viewer + kViewerTarget) != 0 ? Read32(viewer + kViewerTarget) : viewer;
    const uint32_t scaled = frame + kScaled;
    for (uint32_t i = 0; i < 12; i += 4) WriteF32(scaled + i, static_cast<float>(ReadF32(frame + kCamera + i) * scale));
    CallThiscall(ctx, 0x132380, sound_device_set_listener_position, device, scaled, 0u);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(scaled + i, static_cast<float>(ReadF32(target + kActorVelocity + i) * scale));
    CallThiscall(ctx, 0x1323d0, sound_device_set_listener_velocity, device, scaled, 0u);
    for (uint32_t i = 0; i < 48; i += 4) Write32(frame + kTurned + i, Read32(kIdentityFrame + i));
    CallThiscall(ctx, 0x132400, coords48_unrotate_roll_pitch_yaw, frame + kTurned, frame + kRotation);
    CallThiscall(ctx, 0x132418, sound_device_set_listener_orientation, device, frame + kTurned + 12,
                 frame + kTurned + 36, 0u);
    CallThiscall(ctx, 0x132420, sound_device_commit, device);
}
}  // namespace
}  // namespace guest

// this-call (four arguments, not read), ret 16: the sound system's frame. The first call
// after init only arms the manager. The entry at the music step comes with the frame and
// the saved registers alone and runs without the routine's guard.
namespace guest {
static void sound_manager_update_body(GuestContext* ctx, int entry) {
    uint32_t self, viewport, viewer, player, frame, device;
    bool ambient;
    if (entry == 1) goto music;
    HostGuardEnter(ctx, kUpdateName);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= kFrameBytes;
    ctx->esi = ctx->ecx;
    self = ctx->esi;
    frame = ctx->esp;
    device = Read32(self + kManagerDevice);
    if (device == 0) goto done;
    if (Read32(self + kManagerArmed) == 0) {
        Write32(self + kManagerArmed, 1);
        goto done;
    }
    {
        Call(ctx, 0x131c50, time_seconds);
        const double now = FpuPop(ctx);
        // tree-check f32-rounding-unstored: delta = f32(now - +108), then clamped, as the description gives it
        float delta = static_cast<float>(now - ReadF64(self + kManagerLastUpdate));
        WriteF64(self + kManagerLastUpdate, now);
        if (delta < ReadF32(kSoundFloatZero))
            delta = ReadF32(kSoundFloatZero);
        else if (!(delta < ReadF32(kSoundFloatOne)))
            delta = ReadF32(kSoundFloatOne);
        WriteF32(frame + kDelta, delta);
        CallThiscall(ctx, 0x131ca0, sound_device_update, device, F32Word(delta));
        if (!(ReadF64(self + kManagerLastUpdate) - ReadF64(self + kManagerLastCollection) <
              ReadF32(kCollectionInterval)))
            CallThiscall(ctx, 0x131cc0, sound_manager_collect_samples, self);
    }
    ctx->edi = Read32(self + kManagerViewport);
    viewport = ctx->edi;
    if (viewport == 0) goto done;
    CallCdecl(ctx, 0x131ce0, cast_to_object208_a, Read32(viewport + kViewportPlayer));
    player = ctx->eax;
    for (uint32_t i = 0; i < 12; i += 4) {
        Write32(frame + kCamera + i, Read32(viewport + kViewportCamera + i));
        Write32(frame + kRotation + i, Read32(viewport + kViewportRotation + i));
    }
    // Ambient sounds of the level's actors within their radius.
    viewer = Read32(viewport + kViewportViewer);
    ambient = false;
    if (viewer != 0 && (Read32(viewer + kViewerFlags) & kViewerAmbientBits) != 0) {
        CallThiscall(ctx, 0x131d20, wide_string_equals_text, Read32(viewer + kViewerSettings) + kSettingsText,
                     kEmptyWideText);
        ambient = ctx->eax == 0 && player != 0 && Read32(player + kPlayerBusy) == 0;
    }
    if (ambient) {
        const uint32_t level = Read32(viewer + kViewerLevel);
        for (uint32_t i = 0; S32(i) < S32(Read32(level + kLevelActorCount)); ++i, YieldCheck(ctx)) {
            const uint32_t actor = Read32(Read32(level + kLevelActors) + 4 * i);
            if (actor == 0) continue;
            const uint32_t sound = Read32(actor + kActorAmbientSound);
            if (sound == 0) continue;
            const double r = AmbientRadius(actor);
            if (!WithinRadius(ctx, actor, frame + kCamera, 0x131d80)) continue;
            CallThiscall(ctx, 0x131d98, sound_manager_find_voice, self, actor, kAmbientSlot);
            if (ctx->eax != 0) {
                const uint32_t voice = ctx->eax;
                if (Read32(Read32(voice + kVoiceAttachment) + kChannelResource) == sound) continue;
                CallThiscall(ctx, 0x131db0, sound_manager_stop_voice, self, voice);
            }
            if (Read32(self + kManagerFreeHead) == 0) continue;
            CallThiscall(ctx, 0x131dc8, object_full_name, actor, 0u);
            CallCdecl(ctx, 0x131ddc, output_device_logf_event, Read32(kLogDeviceGlobal), kSoundEvent, 0x258cacu,
                      NameText(sound), ctx->eax);
            const float volume = static_cast<float>(Read8(actor + kActorAmbientVolume)) * ReadF32(kSoundVolumeScale);
            CallThiscall(ctx, 0x131e30, VirtualTarget(self, kManagerSlotPlaySound), self, actor, kAmbientSlot, sound,
                         Read32(actor + kActorLocation), Read32(actor + kActorLocation + 4),
                         Read32(actor + kActorLocation + 8), F32Word(volume),
                         F32Word(static_cast<float>(r)), 0u, 0u, 0u);
            CallThiscall(ctx, 0x131e40, sound_manager_find_voice, self, actor, kAmbientSlot);
            if (ctx->eax != 0) {
                const uint32_t voice = ctx->eax;
                CallThiscall(ctx, 0x131e50, VirtualTarget(voice, kVoiceSlotPlay), voice, 1u);
            }
        }
    }
    // Ambient voices whose owner is gone, out of range or plays another sound now stop.
    {
        const uint32_t table = device + kDeviceVoiceTable;
        CallThiscall(ctx, 0x131e70, sound_voice_table_first, table);
        uint32_t voice = ctx->eax;
        while (voice != 0) {
            CallThiscall(ctx, 0x131e80, sound_voice_table_next, table, voice);
            const uint32_t next = ctx->eax;
            const uint32_t channel = Read32(voice + kVoiceAttachment);
            if (channel != 0 && Read32(channel + kChannelSlotOf) == kAmbientSlot && !VoiceHas(voice, kVoiceFlagPaused)) {
                const uint32_t actor = Read32(channel + kChannelOwnerOf);
                const bool keep = ambient && actor != 0 && (Read32(actor + kActorFlags) & 1) == 0 &&
                                  WithinRadius(ctx, actor, frame + kCamera, 0x131ea0) &&
                                  Read32(actor + kActorAmbientSound) == Read32(channel + kChannelResource);
                if (!keep) CallThiscall(ctx, 0x131eb8, sound_manager_stop_voice, self, voice);
            }
            voice = next;
            YieldCheck(ctx);
        }
    }
    CallThiscall(ctx, 0x131ed0, sound_manager_update_voices, self, 0u);
music:  // 0x132000: esi = the manager, edi = the viewport, the frame as above
    UpdateMusicAndListener(ctx);
done:
    ctx->esp += kFrameBytes;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    if (entry == 0) HostGuardLeave(ctx);
    return Ret(ctx, 16);
}
}  // namespace guest
GUEST_FUNCTION(0x131c10, sound_manager_update) { sound_manager_update_body(ctx, 0); }
GUEST_ENTRY(0x132000, sound_manager_update_132000) { sound_manager_update_body(ctx, 1); }

// this-call (viewport or 0), ret 4: every resource is released; a new viewport then gets
// the device (re)initialised and the resources prepared again.
GUEST_FUNCTION(0x1314c0, sound_manager_set_viewport) {
    const uint32_t self = ctx->ecx, viewport = Arg(ctx, 0);
    HostGuardEnter(ctx, kSetViewportName);
    CallCdecl(ctx, 0x1314f0, output_device_logf_event, Read32(kLogDeviceGlobal), kSoundEvent, 0x2588d0u,
              viewport == 0 ? 0x22aab8u : NameText(viewport));
    EachResourceVirtual(ctx, self, kManagerSlotRelease, 0x131500);
    if (viewport == Read32(self + kManagerViewport)) {
        HostGuardLeave(ctx);
        return Ret(ctx, 4);
    }
    Write32(self + kManagerViewport, viewport);
    if (viewport == 0) {
        HostGuardLeave(ctx);
        return Ret(ctx, 4);
    }
    CallThiscall(ctx, 0x131560, VirtualTarget(viewport, kViewportSlotReady), viewport);
    if (ctx->eax == 0) CallCdecl(ctx, 0x131578, guest_assert_fail, 0x2588b8u, kSoundSourceFile, 325u);
    CallCdecl(ctx, 0x1315b0, output_device_logf_event, Read32(kLogDeviceGlobal), kSoundEvent, 0x258820u,
              Read32(0x29ae14 + 4 * Read8(self + kManagerEnumA)), Read32(0x29ae30 + 4 * Read8(self + kManagerEnumB)),
              (Read32(self + kManagerPositioning3d) & 1) != 0 ? 0x2588b0u : 0x2588a8u);
    // Without a device (no init yet) there is nothing to set up.
    const uint32_t device = Read32(self + kManagerDevice);
    if (device == 0) {
        HostGuardLeave(ctx);
        return Ret(ctx, 4);
    }
    CallThiscall(ctx, 0x1315c0, sound_device_init, device);
    if (Lo8(ctx->eax) != 0) {
        CallThiscall(ctx, 0x1315e0, sound_device_set_listener_factors, device, F32Word(1.0f), F32Word(1.0f),
                     F32Word(0.1f));
        EachResourceVirtual(ctx, self, kManagerSlotPrepare, 0x1315f0);
    } else {
        CallCdecl(ctx, 0x131630, output_device_logf_event, Read32(kLogDeviceGlobal), kSoundEvent, 0x2587a8u,
                  Read32(device + 72));
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
