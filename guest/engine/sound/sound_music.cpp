// Music: stream voices with a timed fade in or out, kept by the sound device in a chain
// (the current piece, and behind it the previous one while it fades or waits), the change
// of music with its three modes, and the music level.
#include "guest/engine/sound/sound_voice.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x12dd80, sound_stream_voice_construct);
GUEST_EXTERN(0x12e2d0, sound_stream_voice_destruct);
GUEST_EXTERN(0x12e770, sound_stream_voice_open);
GUEST_EXTERN(0x12ec00, sound_stream_voice_update);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x12d3c0, sound_music_construct);
GUEST_EXTERN(0x12d420, sound_music_open);
GUEST_EXTERN(0x12d480, sound_music_start_transition);
GUEST_EXTERN(0x12d5d0, sound_music_destruct);

namespace guest {
namespace {
constexpr uint32_t kLevelLow = 0x22a038, kLevelHigh = 0x22f1d4, kFadeOutStretch = 0x22f334,
                   kMillibelScale = 0x240330;

// The volume of a level (times a fade fraction): trunc(K x level x fraction - K), truncated
// as the guest runtime's float-to-integer conversion does whatever the rounding mode.
uint32_t MusicVolume(GuestContext* ctx, double level, double fraction = 1.0) {
    const double k = ReadF32(kMillibelScale);
    const double v = k * level * fraction - k;
    const uint16_t control = ctx->fpu_control;
    ctx->fpu_control = control | 0x0C00;
    const uint32_t volume = FpuToInt32(ctx, v);
    ctx->fpu_control = control;
    return volume;
}
double LevelOf(uint32_t device) { return ReadF32(device + kDeviceMusicLevel); }

void SetVolume(GuestContext* ctx, uint32_t ret, uint32_t stream, uint32_t volume) {
    CallThiscall(ctx, ret, VirtualTarget(stream, kVoiceSlotSetVolume), stream, volume);
}

// The guest runtime's narrow compare without case: equal when the texts match after A-Z
// become a-z.
bool SameNameNoCase(uint32_t a, uint32_t b) {
    for (uint32_t i = 0;; ++i) {
        uint32_t x = Read8(a + i), y = Read8(b + i);
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
        if (x == 0) return true;
    }
}

}  // namespace
}  // namespace guest

// this-call (device), ret 4 -> this: a stream voice with no transition.
GUEST_FUNCTION(0x12d3c0, sound_music_construct) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x12d3cd, sound_stream_voice_construct, self, Arg(ctx, 0), 0u, 0u);
    Write32(self, kSoundMusicVtable);
    Write32(self + kMusicTransition, 0);
    Write32(self + kMusicElapsed, 0);
    Write32(self + kMusicDuration, 0);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call (): the stream voice's destructor.
GUEST_FUNCTION(0x12d5d0, sound_music_destruct) { return TailCall(ctx, sound_stream_voice_destruct); }

// this-call (flags), ret 4 -> this: the scalar deleting destructor (slot 0).
GUEST_FUNCTION(0x12d5b0, sound_music_delete) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    CallThiscall(ctx, 0x12d5b7, sound_music_destruct, self);
    if (flags & 1) CallCdecl(ctx, 0x12d5c3, mem_operator_delete, self);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call (name), ret 4 -> al: opens the file and keeps its name.
GUEST_FUNCTION(0x12d420, sound_music_open) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0);
    CallThiscall(ctx, 0x12d430, sound_stream_voice_open, self, name, 0u);
    const uint32_t ok = Lo8(ctx->eax);
    if (ok != 0) {
        for (uint32_t i = 0;; ++i) {
            const uint32_t c = Read8(name + i);
            Write8(self + kMusicName + i, c);
            if (c == 0) break;
        }
        Write32(self + kMusicTransition, 0);
        Write32(self + kMusicElapsed, 0);
        Write32(self + kMusicDuration, 0);
    }
    ctx->eax = ok;
    return Ret(ctx, 4);
}

// this-call (mode, f32 duration), ret 8 -> al = 1: a new transition starts only when the mode
// changes.
GUEST_FUNCTION(0x12d480, sound_music_start_transition) {
    const uint32_t self = ctx->ecx, mode = Arg(ctx, 0);
    if (mode != Read32(self + kMusicTransition)) {
        Write32(self + kMusicTransition, mode);
        Write32(self + kMusicElapsed, 0);
        Write32(self + kMusicDuration, Arg(ctx, 1));
    }
    ctx->eax = 1;
    return Ret(ctx, 8);
}

// this-call (f32 seconds), ret 4 -> al (slot 18): pumps the stream and moves the fade on.
GUEST_FUNCTION(0x12d4b0, sound_music_update) {
    const uint32_t self = ctx->ecx, seconds = Arg(ctx, 0);
    CallThiscall(ctx, 0x12d4bf, sound_stream_voice_update, self, seconds);
    const uint32_t result = Lo8(ctx->eax);
    const uint32_t mode = Read32(self + kMusicTransition);
    if (result == 0 || mode == 0) {
        ctx->eax = result;
        return Ret(ctx, 4);
    }
    const uint32_t device = Read32(self + kVoiceDevice);
    float seconds_f;
    __builtin_memcpy(&seconds_f, &seconds, 4);
    WriteF32(self + kMusicElapsed, static_cast<float>(static_cast<double>(ReadF32(self + kMusicElapsed)) + seconds_f));
    const double duration = ReadF32(self + kMusicDuration);
    if (duration > ReadF32(kLevelLow)) {
        double t = ReadF32(self + kMusicElapsed) / duration;
        const double whole = ReadF32(kLevelHigh);
        if (t < whole) {
            if (mode == kMusicFadeOut) t = whole - t;
            SetVolume(ctx, 0x12d533, self, MusicVolume(ctx, LevelOf(device), t));
            ctx->eax = result;
            return Ret(ctx, 4);
        }
    }
    if (mode == kMusicFadeOut) {
        CallThiscall(ctx, 0x12d56a, VirtualTarget(self, kVoiceSlotStop), self);
        VoiceSetFlags(self, kVoiceFlagFinished, 0);
    } else if (mode == kMusicFadeIn) {
        SetVolume(ctx, 0x12d593, self, MusicVolume(ctx, LevelOf(device)));
    }
    Write32(self + kMusicTransition, 0);
    ctx->eax = result;
    return Ret(ctx, 4);
}

// SoundDevice this-call (name or 0, change mode, f32 fade seconds), ret 12 -> al: restarts the
// current piece when it is asked for again; otherwise opens the new piece as the head of the
// chain and cuts (0), fades out then in (1) or cross-fades (2) from the current one.
GUEST_FUNCTION(0x12bdc0, sound_device_play_music) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0), mode = Arg(ctx, 1), fade = Arg(ctx, 2);
    Write32(self + kDeviceMusicChange, mode);
    uint32_t ok = 1;
    const uint32_t current = Read32(self + kDeviceMusic);
    if (current != 0 && name != 0 && SameNameNoCase(name, current + kStreamVoiceName)) {
        CallThiscall(ctx, 0x12be0b, sound_music_start_transition, current, 0u, fade);
        SetVolume(ctx, 0x12be2e, current, MusicVolume(ctx, LevelOf(self)));
        CallThiscall(ctx, 0x12be3a, VirtualTarget(current, kVoiceSlotPlay), current, 1u);
        ctx->eax = 1;
        return Ret(ctx, 12);
    }
    uint32_t added = 0;
    if (name != 0) {
        CallCdecl(ctx, 0x12be4f, mem_operator_new, kSoundMusicStreamBytes);
        if (ctx->eax != 0) {
            added = ctx->eax;
            CallThiscall(ctx, 0x12be64, sound_music_construct, added, self);
            CallThiscall(ctx, 0x12be70, sound_music_open, added, name);
            if (Lo8(ctx->eax) != 0) {
                Write32(added + kVoiceTableLink, Read32(self + kDeviceMusic));
                Write32(self + kDeviceMusic, added);
            } else {
                CallThiscall(ctx, 0x12be8f, VirtualTarget(added, kVoiceSlotDelete), added, 1u);
                added = 0;
                ok = 0;
            }
        }
    }
    if (current != 0) {
        const uint32_t older = Read32(current + kVoiceTableLink);
        if (older != 0) {
            CallThiscall(ctx, 0x12beb0, VirtualTarget(older, kVoiceSlotStop), older);
            CallThiscall(ctx, 0x12bebc, VirtualTarget(older, kVoiceSlotDelete), older, 1u);
            Write32(current + kVoiceTableLink, 0);
        }
        if (mode == 0) {
            CallThiscall(ctx, 0x12bed4, VirtualTarget(current, kVoiceSlotStop), current);
            CallThiscall(ctx, 0x12bee0, VirtualTarget(current, kVoiceSlotDelete), current, 1u);
            // The chain must not keep the deleted stream when no new piece took its place.
            if (Read32(self + kDeviceMusic) == current) Write32(self + kDeviceMusic, 0);
            if (added != 0) {
                Write32(added + kVoiceTableLink, 0);
                SetVolume(ctx, 0x12bf0c, added, MusicVolume(ctx, LevelOf(self)));
                CallThiscall(ctx, 0x12bf18, VirtualTarget(added, kVoiceSlotPlay), added, 1u);
            }
        } else if (mode == 1) {
            float f;
            __builtin_memcpy(&f, &fade, 4);
            const uint32_t stretched = F32Word(static_cast<float>(static_cast<double>(f) * ReadF32(kFadeOutStretch)));
            CallThiscall(ctx, 0x12bf3a, sound_music_start_transition, current, kMusicFadeOut, stretched);
        } else if (mode == 2) {
            CallThiscall(ctx, 0x12bf4c, sound_music_start_transition, current, kMusicFadeOut, fade);
            if (added != 0) {
                CallThiscall(ctx, 0x12bf5e, sound_music_start_transition, added, kMusicFadeIn, fade);
                CallThiscall(ctx, 0x12bf6a, VirtualTarget(added, kVoiceSlotPlay), added, 1u);
            }
        }
    } else if (added != 0) {
        CallThiscall(ctx, 0x12bf7c, sound_music_start_transition, added, 0u, fade);
        SetVolume(ctx, 0x12bf8a, added, MusicVolume(ctx, LevelOf(self)));
        CallThiscall(ctx, 0x12bf96, VirtualTarget(added, kVoiceSlotPlay), added, 1u);
    }
    ctx->eax = ok;
    return Ret(ctx, 12);
}

// SoundDevice this-call (f32 level), ret 4: clamps and stores the level; running fades pick
// it up through an update of 0 seconds, the other streams take its volume now.
GUEST_FUNCTION(0x12bfa0, sound_device_set_music_volume) {
    const uint32_t self = ctx->ecx;
    uint32_t level = Arg(ctx, 0);
    float f;
    __builtin_memcpy(&f, &level, 4);
    if (f < ReadF32(kLevelLow))
        level = Read32(kLevelLow);
    else if (f > ReadF32(kLevelHigh))
        level = Read32(kLevelHigh);
    Write32(self + kDeviceMusicLevel, level);
    for (uint32_t stream = Read32(self + kDeviceMusic); stream != 0; stream = Read32(stream + kVoiceTableLink)) {
        if (Read32(stream + kMusicTransition) != 0)
            CallThiscall(ctx, 0x12bfee, VirtualTarget(stream, kVoiceSlotUpdate), stream, 0u);
        else
            SetVolume(ctx, 0x12c014, stream, MusicVolume(ctx, LevelOf(self)));
        YieldCheck(ctx);
    }
    return Ret(ctx, 4);
}
