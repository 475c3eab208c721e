// The register images of an internal voice: the sample format word, the processor-voice
// count, mix-bin numbers packed five bits each, volume words in 12-bit attenuation units,
// the pitch word and the routing onto a processing list; and the listener update that
// brings the listener context and the reverb effect's parameters up to date.
#include "guest/console/sound_library/internal_voice.h"
#include "guest/console/audio_processor/irql_scope.h"

GUEST_EXTERN(0x1e5d73, dsound_listener_context_update);
GUEST_EXTERN(0x1e6274, dsound_processor_memory_commit);
GUEST_EXTERN(0x1e64af, dsound_processor_memory_effect_write);
GUEST_EXTERN(0x1e6558, dsound_processor_memory_effect_read);
GUEST_EXTERN(0x1eb5d2, dsound_i3dl2_prepare);
GUEST_EXTERN(0x1eba91, dsound_i3dl2_compute);

namespace guest {
namespace {
constexpr uint32_t kParamsMode = 60, kVoicePitch3d = 80, kOutputSettings = 256;
constexpr uint32_t kProcMemory = 16, kProcContext = 84, kProcI3dl2 = 104, kProcEffectCopy = 108,
                   kProcEffectFlags = 124, kProcEffectComputed = 388;
constexpr uint32_t kListenerEffect = 12, kListenerDirty = 132;
constexpr uint32_t kNoRoom = 0x88780032;

uint32_t Settings(uint32_t voice) { return Read32(voice + kVoiceSettings); }
uint32_t Flags(uint32_t voice) { return Read32(Settings(voice) + kSettingsFlags); }
// A 3D voice whose 3D processing is on (3D mode not 2).
bool Active3d(uint32_t voice) {
    return (Flags(voice) & kSettings3d) != 0 && Read32(Read32(voice + kVoice3dParams) + kParamsMode) != 2;
}
uint32_t OutputInternal(uint32_t voice) {
    const uint32_t output = Read32(Settings(voice) + kSettingsOutput);
    return output != 0 ? Read32(output + 32) : 0;
}
}  // namespace
}  // namespace guest

// this-call (frames), ret 4 -> eax = bytes: an ADPCM block holds 64 frames.
GUEST_FUNCTION(0x1e725e, dsound_voice_frames_to_bytes) {
    const uint32_t settings = Settings(ctx->ecx), n = Arg(ctx, 0);
    const uint32_t blocks = Read32(settings + kSettingsTag) == kTagAdpcm ? n >> 6 : n;
    ctx->eax = blocks * Read32(settings + kSettingsBlock);
    return Ret(ctx, 4);
}

// this-call (processor voice index), ret 4 -> eax: the second and later processor voices
// carry bit 22.
GUEST_FUNCTION(0x1e7281, dsound_voice_format_word) {
    ctx->eax = Read32(ctx->ecx + kVoiceFormat) | (Arg(ctx, 0) != 0 ? 0x400000u : 0u);
    return Ret(ctx, 4);
}

// this-call -> eax = the internal voice of the voice this one outputs to, or 0.
GUEST_FUNCTION(0x1e7296, dsound_voice_output_internal) {
    ctx->eax = OutputInternal(ctx->ecx);
    return Ret(ctx);
}

// this-call (first time), ret 4 -> eax = 0, or the processor-voice count routine's result.
GUEST_FUNCTION(0x1e72ab, dsound_voice_image_init) {
    const uint32_t self = ctx->ecx, flags = Flags(self);
    if (Arg(ctx, 0) != 0) Write8(self + 151, Read8(self + 151) | 1);
    if ((flags & 0x2000) != 0) Write16(self + 150, Read16(self + 150) | 0x43F);
    Write8(self + 154, Read8(self + 154) | 0x80);
    if ((flags & kSettingsMixing) == 0) Write8(self + 149, Read8(self + 149) | 0xE0);
    if ((flags & 0x2000) != 0) {
        Write32(self + kVoiceCount, 1);
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    CallThiscall(ctx, 0x1e72f8, VirtualTarget(self, 4), self);
    return Ret(ctx, 4);
}

// this-call -> eax = 0, or no room when a voice on the processor would change its number
// of processor voices; a voice on the processor gets its new format words at once.
GUEST_FUNCTION(0x1e7305, dsound_voice_apply_format) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi, settings = Settings(self);
    uint32_t result = 0;
    InIrqlScope(ctx, 0x1e7318, 0x1e7490, [&] {
        const uint32_t channels = Read32(settings + kSettingsChannels);
        const uint32_t on_processor = Read32(self + kVoiceState) & kStateSlots;
        const uint32_t needed = ((channels - 1) >> 1) + 1;
        if (needed != Read32(self + kVoiceCount)) {
            if (on_processor != 0) {
                result = kNoRoom;
                return;
            }
            Write32(self + kVoiceCount, needed);
        }
        uint32_t word = Read32(self + kVoiceFormat);
        if (Read32(settings + kSettingsTag) == 1) {
            switch (Read32(settings + kSettingsBits)) {
                case 8: word &= 0x0FFFFFFF; break;
                case 16: word = (word & 0x0FFFFFFF) | 0x50000000; break;
                case 24: word = (word & 0x0FFFFFFF) | 0xE0000000; break;
                case 32: word |= 0xF0000000; break;
                default: break;
            }
        } else if (Read32(settings + kSettingsTag) == kTagAdpcm) {
            word = (word & 0x0FFFFFFF) | 0xA0000000;
        }
        word = (word & ~0x081F0000u) | ((channels - 1) & 0x1F) << 16 | (channels != 1 ? 0x08000000u : 0u);
        Write32(self + kVoiceFormat, word);
        if (on_processor == 0) return;
        const uint32_t count = Read32(self + kVoiceCount);
        DsoundWaitCommandSpace(ctx, [count](uint32_t free) { return (free >> 2) >= 2 * count; });
        for (uint32_t k = 0; k < count; ++k) {
            Write32(kCmdSelect, Read32(self + kVoiceSlots + 4 * k));
            Write32(kCmdFormat, Read32(self + kVoiceFormat) | (k != 0 ? 0x400000u : 0u));
        }
    });
    ctx->eax = result;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (bin word, format word), ret 8: bins 0-5 into the bin word, bins 6 and 7 into
// the low 10 bits of the format word, five bits each.
GUEST_FUNCTION(0x1e74a0, dsound_voice_pack_mixbins) {
    const uint32_t settings = Settings(ctx->ecx), w1 = Arg(ctx, 0), w2 = Arg(ctx, 1);
    const uint32_t n = Read32(settings + kSettingsBinCount) < 8 ? Read32(settings + kSettingsBinCount) : 8;
    static constexpr uint32_t kShift[8] = {0, 5, 10, 16, 21, 26, 0, 5};
    uint32_t word = 0, low = Read16(w2) & ~0x3FFu;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t bin = Read32(settings + kSettingsBins + 4 * k) & 0x1F;
        if (k < 6) word |= Shl<uint32_t>(bin, kShift[k]);
        else low |= Shl<uint32_t>(bin, kShift[k]);
    }
    Write32(w1, word);
    Write16(w2, static_cast<uint16_t>(low));
    return Ret(ctx, 8);
}

// this-call (nine output words), ret 4: per processor voice its share of the bins as
// 12-bit attenuations (4095 = silent), 3D voices attenuated by their distance and
// front/back levels.
GUEST_FUNCTION(0x1e7546, dsound_voice_volume_image) {
    const uint32_t self = ctx->ecx, settings = Settings(self), out = Arg(ctx, 0);
    const bool three_d = Active3d(self);
    // The sums wrap as the guest's do; only the tests against 0 are signed.
    uint32_t base = 0, tb = 0, tc = 0, td = 0;
    if (three_d) {
        base = Read32(self + 68) + Read32(self + 64);
        const uint32_t room = Read32(self + 104);
        tb = base + room + Read32(self + 72);
        tc = base + room + Read32(self + 76);
        td = base + Read32(self + 112);
        if (S32(tb) >= 0) tb = 0;
        if (S32(tc) >= 0) tc = 0;
        if (S32(td) >= 0) td = 0;
    }
    const uint32_t count = Read32(self + kVoiceCount);
    ctx->eax = Read32(settings + kSettingsBinCount);
    ctx->edx = 0;
    Div32(ctx, 0x1e75c2, count);
    const uint32_t per = ctx->eax;
    for (uint32_t d = 0; d < count; ++d) {
        uint32_t level[8];
        for (uint32_t k = 0; k < 8; ++k) {
            if (k < d * per || k >= (d + 1) * per) {
                level[k] = 4095;
                continue;
            }
            const uint32_t b = Read32(settings + kSettingsBins + 4 * k);
            uint32_t a = 0u - Read32(settings + kSettingsBinVolumes + 4 * b) - Read32(settings + kSettingsVolume);
            if (three_d) a -= b <= 5 || b > 10 ? base : b <= 7 ? tb : b <= 9 ? tc : td;
            const uint32_t l = a * 64 / 100;
            level[k] = l < 4095 ? l : 4095;
        }
        for (uint32_t w = 0; w < 3; ++w)
            Write32(out + 12 * w + 4 * d, (level[6] >> 4 * w & 0xF) | level[2 * w] << 4 |
                                              (level[7] >> 4 * w & 0xF) << 16 | level[2 * w + 1] << 20);
    }
    return Ret(ctx, 4);
}

// this-call (pitch word), ret 4: the voice's pitch with its 3D offset and its output
// voice's pitch, limited to -32767..8191, in the high half.
GUEST_FUNCTION(0x1e7716, dsound_voice_pitch_image) {
    const uint32_t self = ctx->ecx;
    uint32_t p = 0;  // the sum wraps as the guest's does; the limits compare signed
    if ((Flags(self) & kSettingsMixing) == 0) {
        p = Read32(Settings(self) + kSettingsPitch);
        if (Active3d(self)) p += Read32(self + kVoicePitch3d);
        const uint32_t o = OutputInternal(self);
        if (o != 0) {
            p += Read32(Read32(o + kOutputSettings) + kSettingsPitch);
            if (Active3d(o)) p += Read32(o + kVoicePitch3d);
        }
        p = S32(p) < -32767 ? static_cast<uint32_t>(-32767) : S32(p) > 8191 ? 8191u : p;
    }
    Write32(Arg(ctx, 0), p << 16);
    return Ret(ctx, 4);
}

// this-call (list index, voice to follow), ret 8: a voice with an output voice goes into
// the third list just before it; others to the head of list 0, 1 (3D) or 2 (mixing).
GUEST_FUNCTION(0x1e7785, dsound_voice_output_mode) {
    const uint32_t self = ctx->ecx, o = OutputInternal(self);
    uint32_t mode = 0, related = 0;
    if (o != 0) {
        mode = 2;
        const uint32_t previous = Read32(o + kVoiceListEntry + 4);
        const uint32_t head = Read32(self + kVoiceProcessor) + kProcLists + 16;
        related = previous != head ? previous - kVoiceListEntry : 0;
    } else if ((Flags(self) & kSettingsMixing) != 0) {
        mode = 2;
    } else if ((Flags(self) & kSettings3d) != 0) {
        mode = 1;
    }
    Write32(Arg(ctx, 0), mode);
    Write32(Arg(ctx, 1), related);
    return Ret(ctx, 8);
}

// this-call on the processor: the listener context follows the dirty mask; a changed
// reverb effect is read back, recomputed and written to processor memory.
GUEST_FUNCTION(0x1e6b09, dsound_processor_update_listener) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi, listener = Read32(self + kProcListener), memory = Read32(self + kProcMemory);
    CallThiscall(ctx, 0x1e6b1e, dsound_listener_context_update, self + kProcContext,
                 Read32(listener + kListenerDirty));
    const uint32_t location = Read32(listener + kListenerEffect);
    if ((Read32(listener + kListenerDirty) & 0x100) != 0 && location != 0xFFFFFFFF) {
        CallThiscall(ctx, 0x1e6b44, dsound_processor_memory_effect_read, memory, location, 0u,
                     self + kProcEffectCopy, 280u);
        if (S32(ctx->eax) >= 0) {
            CallThiscall(ctx, 0x1e6b54, dsound_i3dl2_prepare, self + kProcI3dl2);
            CallThiscall(ctx, 0x1e6b5c, dsound_i3dl2_compute, self + kProcI3dl2);
            Write8(self + kProcEffectFlags, Read8(self + kProcEffectFlags) | 4);
            CallThiscall(ctx, 0x1e6b78, dsound_processor_memory_effect_write, memory, location, 16u,
                         self + kProcEffectFlags, 4u, 1u);
            CallThiscall(ctx, 0x1e6b92, dsound_processor_memory_effect_write, memory, location, 280u,
                         self + kProcEffectComputed, 264u, 1u);
            CallThiscall(ctx, 0x1e6b9c, dsound_processor_memory_commit, memory, 0u);
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
