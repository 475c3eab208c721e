// Voice parameters: each setter stores into the voice's settings record and asks the
// internal voice to push the changed part to the audio processor. Also the format-derived
// defaults of a settings record, mixbin lists, the output voice, the 3D parameters with
// their commit, and the locked wrappers the entry points reach them through.
#include "guest/console/sound_library/dsound_objects.h"

GUEST_EXTERN(0x1e2c7f, dsound_log2_times_4096);
GUEST_EXTERN(0x1e2c9d, dsound_lowest_set_bit);
GUEST_EXTERN(0x1e2ca1, dsound_float_section_enter);
GUEST_EXTERN(0x1e2cc6, dsound_float_section_leave);
GUEST_EXTERN(0x1e35d7, dsound_release_and_clear);
GUEST_EXTERN(0x1e3603, dsound_object_add_ref);
GUEST_EXTERN(0x1ea054, dsound_format_from_wave);
GUEST_EXTERN(0x1e8214, dsound_ivoice_commit_pitch);
GUEST_EXTERN(0x1e8174, dsound_ivoice_commit_volume);
GUEST_EXTERN(0x1e7be2, dsound_ivoice_set_filter);
GUEST_EXTERN(0x1e80aa, dsound_ivoice_commit_mixbins);
GUEST_EXTERN(0x1e8608, dsound_ivoice_commit_3d);
GUEST_EXTERN(0x1e7d51, dsound_ivoice_detach_output);
GUEST_EXTERN(0x1e83fc, dsound_ivoice_attach_output);

namespace guest {
void dsound_voice_commit_3d(GuestContext* ctx);
void dsound_frequency_to_pitch(GuestContext* ctx);
void dsound_settings_set_mixbins(GuestContext* ctx);
void dsound_voice_set_pitch(GuestContext* ctx);
void dsound_settings_set_mixbin_volumes(GuestContext* ctx);
void dsound_settings_set_output_voice(GuestContext* ctx);
namespace {
constexpr uint32_t kPitchScale = 0x2638dc;
constexpr uint32_t kDefault3dBins = 0x1ed9e0, kDefaultBinsByPairs = 0x1ec904;
constexpr uint32_t kMaxBins = 8, kBinTableSize = 32;

uint32_t Settings(uint32_t voice) { return Read32(voice + kVoiceSettings); }
uint32_t Internal(uint32_t voice) { return Read32(voice + kVoiceInternal); }

// Appends one assignment; a ninth is dropped rather than written over the volume table.
void AppendBin(uint32_t settings, uint32_t bin) {
    const uint32_t count = Read32(settings + kSetBinCount);
    if (count >= kMaxBins) return;
    Write32(settings + kSetBins + 4 * count, bin);
    Write32(settings + kSetBinCount, count + 1);
}

// Stores a bin's volume; bins past the 32-entry table are not written.
void SetBinVolume(uint32_t settings, uint32_t bin, uint32_t volume) {
    if (bin < kBinTableSize) Write32(settings + kSetBinVolumes + 4 * bin, volume);
}

// A 3D setter on the voice (argument 0): `words` words from `source` into the 3D
// parameters at `offset`, the dirty bits, then the commit now unless bit 0 of the flags
// (argument `flags_arg`) defers it to the device's commit; eax = 0.
void Set3d(GuestContext* ctx, uint32_t ret, uint32_t source, uint32_t offset, uint32_t words, uint32_t dirty,
           uint32_t flags_arg) {
    const uint32_t voice = Arg(ctx, 0), settings = Settings(voice);
    CopyBytes(settings + kSet3d + offset, source, 4 * words);
    Write32(settings + kSet3dDirty, Read32(settings + kSet3dDirty) | dirty);
    if ((Arg(ctx, flags_arg) & 1) == 0) CallStdcall(ctx, ret, dsound_voice_commit_3d, voice);
    ctx->eax = kDsoundOk;
}
}  // namespace
}  // namespace guest

// stdcall (frequency in Hz, unsigned), ret 4 -> eax = 4096 x log2(frequency x scale); 0 for
// 48,000 Hz.
GUEST_FUNCTION(0x1e2e20, dsound_frequency_to_pitch) {
    Call(ctx, 0x1e2e25, dsound_float_section_enter);
    const uint32_t frequency = Arg(ctx, 0);
    uint32_t pitch = 0;
    if (frequency != 48000) {
        const float scaled = static_cast<float>(UnsignedToDouble(frequency) * ReadF32(kPitchScale));
        uint32_t bits;
        std::memcpy(&bits, &scaled, 4);
        CallStdcall(ctx, 0x1e2e55, dsound_log2_times_4096, bits);
        pitch = ctx->eax;
    }
    Call(ctx, 0x1e2e5f, dsound_float_section_leave);
    ctx->eax = pitch;
    return Ret(ctx, 4);
}

// this-call on a settings record (mixbin list or 0 for the default), ret 4: the list's
// assignments and their volumes, then the output voice's input bin.
GUEST_FUNCTION(0x1e2fa6, dsound_settings_set_mixbins) {
    const uint32_t self = ctx->ecx;
    uint32_t list = Arg(ctx, 0);
    if (list == 0)
        list = (Read32(self + kSetFlags) & kSet3dVoice) != 0
                   ? kDefault3dBins
                   : Read32(kDefaultBinsByPairs + 4 * (Read32(self + kSetChannels) >> 1));
    Write32(self + kSetBinCount, 0);
    const uint32_t count = Read32(list), entries = Read32(list + 4);
    for (uint32_t k = 0; k < count && k < kMaxBins; ++k) {
        const uint32_t bin = Read32(entries + 8 * k);
        AppendBin(self, bin);
        SetBinVolume(self, bin, Read32(entries + 8 * k + 4));
    }
    const uint32_t output = Read32(self + kSetOutputVoice);
    if (output != 0) AppendBin(self, Read32(Read32(output + kBufferSettings) + kSetInputBin));
    return Ret(ctx, 4);
}

// this-call on a settings record (mixbin list), ret 4: per-bin volumes only.
GUEST_FUNCTION(0x1e2f81, dsound_settings_set_mixbin_volumes) {
    const uint32_t self = ctx->ecx, list = Arg(ctx, 0);
    const uint32_t count = Read32(list), entries = Read32(list + 4);
    for (uint32_t k = 0; k < count; ++k) SetBinVolume(self, Read32(entries + 8 * k), Read32(entries + 8 * k + 4));
    return Ret(ctx, 4);
}

// this-call on a settings record (destination voice part or 0), ret 4: drops the old output
// voice (and its assignment) and routes everything to the new one's input bin.
GUEST_FUNCTION(0x1e3c27, dsound_settings_set_output_voice) {
    const uint32_t self = ctx->ecx;
    if (Read32(self + kSetOutputVoice) != 0) {
        Write32(self + kSetBinCount, Read32(self + kSetBinCount) - 1);
        CallStdcall(ctx, 0x1e3c45, dsound_release_and_clear, self + kSetOutputVoice);
    }
    const uint32_t destination = Arg(ctx, 0);
    CallStdcall(ctx, 0x1e3c4d, dsound_object_add_ref, destination);
    Write32(self + kSetOutputVoice, ctx->eax);
    if (destination != 0) {
        Write32(self + kSetBinCount, 1);
        Write32(self + kSetBins, Read32(Read32(destination + kBufferSettings) + kSetInputBin));
    }
    return Ret(ctx, 4);
}

// this-call on a settings record (wave format, use-default-bins flag), ret 8 -> eax = 1 when
// the bins came from the format's channel mask, else 0. Also sets the pitch.
GUEST_FUNCTION(0x1e3bab, dsound_settings_apply_format) {
    const uint32_t self = ctx->ecx, format = Arg(ctx, 0), use_default = Arg(ctx, 1);
    CallStdcall(ctx, 0x1e3bbd, dsound_format_from_wave, self + kSetFormat, format);
    uint32_t mask = ctx->eax, from_mask = 0;
    if (mask != 0 && (Read32(self + kSetFlags) & kSet3dVoice) == 0 && use_default != 0) {
        // A list {count, entries} and eight entries on the stack.
        ctx->esp -= 8 + 8 * kMaxBins;
        const uint32_t list = ctx->esp, entries = list + 8;
        uint32_t count = 0;
        for (; mask != 0 && count < kMaxBins; ++count) {
            ctx->ecx = mask;
            Call(ctx, 0x1e3bf0, dsound_lowest_set_bit);
            const uint32_t bit = ctx->eax;
            Write32(entries + 8 * count, bit);
            Write32(entries + 8 * count + 4, 0);
            mask &= ~(1u << (bit & 31));
        }
        Write32(list, count);
        Write32(list + 4, entries);
        CallThiscall(ctx, 0x1e3c0a, dsound_settings_set_mixbins, self, list);
        ctx->esp += 8 + 8 * kMaxBins;
        from_mask = 1;
    }
    CallStdcall(ctx, 0x1e3c18, dsound_frequency_to_pitch, Read32(self + kSetRate));
    Write32(self + kSetPitch, ctx->eax);
    ctx->eax = from_mask;
    return Ret(ctx, 8);
}

// stdcall (voice, pitch), ret 8 -> eax = the internal voice's result.
GUEST_FUNCTION(0x1e301d, dsound_voice_set_pitch) {
    const uint32_t voice = Arg(ctx, 0);
    Write32(Settings(voice) + kSetPitch, Arg(ctx, 1));
    CallThiscall(ctx, 0x1e3031, dsound_ivoice_commit_pitch, Internal(voice));
    return Ret(ctx, 8);
}

// stdcall (voice, frequency or 0 for the format's rate), ret 8.
GUEST_FUNCTION(0x1e3d04, dsound_voice_set_frequency) {
    const uint32_t voice = Arg(ctx, 0);
    uint32_t frequency = Arg(ctx, 1);
    if (frequency == 0) frequency = Read32(Settings(voice) + kSetRate);
    CallStdcall(ctx, 0x1e3d1a, dsound_frequency_to_pitch, frequency);
    CallStdcall(ctx, 0x1e3d22, dsound_voice_set_pitch, voice, ctx->eax);
    return Ret(ctx, 8);
}

// stdcall (voice, volume), ret 8: the applied volume is the game's less the headroom.
GUEST_FUNCTION(0x1e3036, dsound_voice_set_volume) {
    const uint32_t voice = Arg(ctx, 0), settings = Settings(voice);
    Write32(settings + kSetVolume, Arg(ctx, 1) - Read32(settings + kSetHeadroom));
    CallThiscall(ctx, 0x1e304d, dsound_ivoice_commit_volume, Internal(voice));
    return Ret(ctx, 8);
}

// stdcall (voice, filter description), ret 8: passed straight to the internal voice.
GUEST_FUNCTION(0x1e3052, dsound_voice_set_filter) {
    CallThiscall(ctx, 0x1e3060, dsound_ivoice_set_filter, Internal(Arg(ctx, 0)), Arg(ctx, 1));
    return Ret(ctx, 8);
}

// stdcall (voice, headroom), ret 8: the game's volume stays as it was.
GUEST_FUNCTION(0x1e3065, dsound_voice_set_headroom) {
    const uint32_t voice = Arg(ctx, 0), settings = Settings(voice), headroom = Arg(ctx, 1);
    Write32(settings + kSetVolume, Read32(settings + kSetVolume) + Read32(settings + kSetHeadroom) - headroom);
    Write32(settings + kSetHeadroom, headroom);
    CallThiscall(ctx, 0x1e3083, dsound_ivoice_commit_volume, Internal(voice));
    return Ret(ctx, 8);
}

// stdcall (voice, mixbin list or 0), ret 8.
GUEST_FUNCTION(0x1e3088, dsound_voice_set_mixbins) {
    const uint32_t voice = Arg(ctx, 0);
    CallThiscall(ctx, 0x1e3098, dsound_settings_set_mixbins, Settings(voice), Arg(ctx, 1));
    CallThiscall(ctx, 0x1e30a0, dsound_ivoice_commit_mixbins, Internal(voice));
    return Ret(ctx, 8);
}

// stdcall (voice, mixbin list), ret 8: volumes of the listed bins; assignments stay.
GUEST_FUNCTION(0x1e30a5, dsound_voice_set_mixbin_volumes) {
    const uint32_t voice = Arg(ctx, 0);
    CallThiscall(ctx, 0x1e30b5, dsound_settings_set_mixbin_volumes, Settings(voice), Arg(ctx, 1));
    CallThiscall(ctx, 0x1e30bd, dsound_ivoice_commit_volume, Internal(voice));
    return Ret(ctx, 8);
}

// stdcall (voice), ret 4 -> eax = 0: the voice's and the listener's dirty parts go to the
// internal voice, then nothing is dirty.
GUEST_FUNCTION(0x1e30c2, dsound_voice_commit_3d) {
    const uint32_t voice = Arg(ctx, 0), settings = Settings(voice);
    const uint32_t listener = Read32(Read32(voice + kVoiceDevice) + kDeviceListener);
    Write32(settings + kSet3dDirty, Read32(settings + kSet3dDirty) | Read32(listener + kListenerDirty));
    CallThiscall(ctx, 0x1e30e6, dsound_ivoice_commit_3d, Internal(voice));
    Write32(settings + kSet3dDirty, 0);
    ctx->eax = kDsoundOk;
    return Ret(ctx, 4);
}

// stdcall (voice, buffer handle or 0), ret 8 -> eax = HRESULT: routes the voice's output
// into another buffer, or back to the mixbins.
GUEST_FUNCTION(0x1e3d28, dsound_voice_set_output_buffer) {
    const uint32_t voice = Arg(ctx, 0), handle = Arg(ctx, 1), settings = Settings(voice);
    const uint32_t destination = handle != 0 ? handle - kBufferHandleOffset : 0;
    uint32_t result = kDsoundOk;
    if (destination != Read32(settings + kSetOutputVoice)) {
        if (Read32(settings + kSetOutputVoice) != 0) {
            CallThiscall(ctx, 0x1e3d50, dsound_ivoice_detach_output, Internal(voice));
            result = ctx->eax;
        }
        if (static_cast<int32_t>(result) >= 0) {
            CallThiscall(ctx, 0x1e3d5c, dsound_settings_set_output_voice, settings, destination);
            if (destination != 0) {
                CallThiscall(ctx, 0x1e3d6a, dsound_ivoice_attach_output, Internal(voice));
                result = ctx->eax;
            }
        }
    }
    ctx->eax = result;
    return Ret(ctx, 8);
}

// stdcall (voice, Dsound3dParams, flags), ret 12 -> eax = 0.
GUEST_FUNCTION(0x1e3d7c, dsound_voice_set_3d_all) {
    Set3d(ctx, 0x1e3da8, Arg(ctx, 1), 0, 16, 0xFF, 2);
    return Ret(ctx, 12);
}

// stdcall (voice, f32 distance, flags), ret 12 -> eax = 0.
GUEST_FUNCTION(0x1e3db2, dsound_voice_set_max_distance) {
    Set3d(ctx, 0x1e3dd5, ctx->esp + 8, 56, 1, 0x04, 2);
    return Ret(ctx, 12);
}

// stdcall (voice, f32 distance, flags), ret 12 -> eax = 0.
GUEST_FUNCTION(0x1e3ddf, dsound_voice_set_min_distance) {
    Set3d(ctx, 0x1e3e02, ctx->esp + 8, 52, 1, 0x04, 2);
    return Ret(ctx, 12);
}

// stdcall (voice, x, y, z, flags), ret 20 -> eax = 0.
GUEST_FUNCTION(0x1e3e0c, dsound_voice_set_3d_position) {
    Set3d(ctx, 0x1e3e49, ctx->esp + 8, 4, 3, 0xFF, 4);
    return Ret(ctx, 20);
}

// stdcall (voice, x, y, z, flags), ret 20 -> eax = 0.
GUEST_FUNCTION(0x1e3e53, dsound_voice_set_3d_velocity) {
    Set3d(ctx, 0x1e3e90, ctx->esp + 8, 16, 3, 0x40, 4);
    return Ret(ctx, 20);
}

// The locked wrappers: (buffer voice part or stream, arguments...) under the library lock;
// a stream's voice part is the stream + 4.
GUEST_FUNCTION(0x1e3618, dsound_locked_voice_call) { DsoundLockedVoiceCall(ctx, 0x1e3618, dsound_voice_set_volume, 2, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x1e3665, dsound_locked_voice_call_1e3665) { DsoundLockedVoiceCall(ctx, 0x1e3665, dsound_voice_set_filter, 2, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x1e36b2, dsound_locked_voice_call_1e36b2) { DsoundLockedVoiceCall(ctx, 0x1e36b2, dsound_voice_set_headroom, 2, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x1e36ff, dsound_locked_voice_call_1e36ff) { DsoundLockedVoiceCall(ctx, 0x1e36ff, dsound_voice_set_mixbins, 2, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x1e374c, dsound_locked_voice_call_1e374c) { DsoundLockedVoiceCall(ctx, 0x1e374c, dsound_voice_set_mixbin_volumes, 2, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x1e402e, dsound_locked_voice_call_1e402e) { DsoundLockedVoiceCall(ctx, 0x1e402e, dsound_voice_set_frequency, 2, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x1e407b, dsound_locked_voice_call_1e407b) { DsoundLockedVoiceCall(ctx, 0x1e407b, dsound_voice_set_output_buffer, 2, 0); return Ret(ctx, 8); }
GUEST_FUNCTION(0x1e40c8, dsound_locked_voice_call_1e40c8) { DsoundLockedVoiceCall(ctx, 0x1e40c8, dsound_voice_set_3d_all, 3, 0); return Ret(ctx, 12); }
GUEST_FUNCTION(0x1e4119, dsound_locked_voice_call_1e4119) { DsoundLockedVoiceCall(ctx, 0x1e4119, dsound_voice_set_max_distance, 3, 0); return Ret(ctx, 12); }
GUEST_FUNCTION(0x1e416e, dsound_locked_voice_call_1e416e) { DsoundLockedVoiceCall(ctx, 0x1e416e, dsound_voice_set_min_distance, 3, 0); return Ret(ctx, 12); }
GUEST_FUNCTION(0x1e41c3, dsound_locked_voice_call_1e41c3) { DsoundLockedVoiceCall(ctx, 0x1e41c3, dsound_voice_set_3d_position, 5, 0); return Ret(ctx, 20); }
GUEST_FUNCTION(0x1e4229, dsound_locked_voice_call_1e4229) { DsoundLockedVoiceCall(ctx, 0x1e4229, dsound_voice_set_3d_velocity, 5, 0); return Ret(ctx, 20); }
GUEST_FUNCTION(0x1e4386, dsound_locked_voice_call_1e4386) { DsoundLockedVoiceCall(ctx, 0x1e4386, dsound_voice_set_max_distance, 3, kStreamVoice); return Ret(ctx, 12); }
GUEST_FUNCTION(0x1e43df, dsound_locked_voice_call_1e43df) { DsoundLockedVoiceCall(ctx, 0x1e43df, dsound_voice_set_min_distance, 3, kStreamVoice); return Ret(ctx, 12); }
GUEST_FUNCTION(0x1e4438, dsound_locked_voice_call_1e4438) { DsoundLockedVoiceCall(ctx, 0x1e4438, dsound_voice_set_3d_position, 5, kStreamVoice); return Ret(ctx, 20); }
GUEST_FUNCTION(0x1e44a2, dsound_locked_voice_call_1e44a2) { DsoundLockedVoiceCall(ctx, 0x1e44a2, dsound_voice_set_3d_velocity, 5, kStreamVoice); return Ret(ctx, 20); }
