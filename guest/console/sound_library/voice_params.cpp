// Processor voice slots for an internal voice and its parameters kept in step with its
// settings: bins, volumes, pitch, the filter, the 3D filter coefficient pair and the
// routing into an output voice. Only a voice with slots writes the command channel;
// otherwise the routines update its images alone.
#include "guest/console/sound_library/internal_voice.h"
#include "guest/console/audio_processor/irql_scope.h"

GUEST_EXTERN(0x1e2c60, list_unlink);
GUEST_EXTERN(0x1e2ca1, dsound_float_section_enter);
GUEST_EXTERN(0x1e2cc6, dsound_float_section_leave);
GUEST_EXTERN(0x1e5d3a, dsound_3d_select_filters);
GUEST_EXTERN(0x1e5de2, dsound_3d_calc_update);
GUEST_EXTERN(0x1e67c8, dsound_processor_alloc_slots);
GUEST_EXTERN(0x1e725e, dsound_voice_frames_to_bytes);
GUEST_EXTERN(0x1e7281, dsound_voice_format_word);
GUEST_EXTERN(0x1e7296, dsound_voice_output_internal);
GUEST_EXTERN(0x1e74a0, dsound_voice_pack_mixbins);
GUEST_EXTERN(0x1e7546, dsound_voice_volume_image);
GUEST_EXTERN(0x1e7716, dsound_voice_pitch_image);
GUEST_EXTERN(0x1e7aea, dsound_ivoice_upload_filter);
GUEST_EXTERN(0x1e7be2, dsound_ivoice_set_filter);
GUEST_EXTERN(0x1e7edc, dsound_ivoice_claim_notifiers);
GUEST_EXTERN(0x1e8174, dsound_ivoice_commit_volume);
GUEST_EXTERN(0x1e8214, dsound_ivoice_commit_pitch);
GUEST_EXTERN(0x1e82b7, dsound_ivoice_stop);
GUEST_EXTERN(0x1e83bf, dsound_ivoice_commit_3d_results);
GUEST_EXTERN(0x1eb883, dsound_voice_reverb_update);

namespace guest {
namespace {
constexpr uint32_t kCmdFilterSlot = 0xFE820160, kCmdFilterMode = 0xFE820318, kCmdFilterUse = 0xFE82031C,
                   kCmdVolume = 0xFE820360, kCmdPitch = 0xFE82037C, kCmdFilterWords = 0xFE820400;
constexpr uint32_t kDefaultFilterPair = 0x1edfa4, kAzimuthSplit = 0x22a038;
constexpr uint32_t kParamsMode = 60, kSettings3dDirty = 312, kVoiceDistance = 40;

uint32_t Slot(uint32_t voice, uint32_t i) { return Read32(voice + kVoiceSlots + 4 * i); }
uint32_t Count(uint32_t voice) { return Read32(voice + kVoiceCount); }
bool HasSlots(uint32_t voice) { return (Read32(voice + kVoiceState) & kStateSlots) != 0; }
uint32_t Flags(uint32_t voice) { return Read32(Read32(voice + kVoiceSettings) + kSettingsFlags); }
uint32_t Mode3d(uint32_t voice) { return Read32(Read32(voice + kVoice3dParams) + kParamsMode); }
void WaitWords(GuestContext* ctx, uint32_t words) {
    DsoundWaitCommandSpace(ctx, [words](uint32_t free) { return (free >> 2) >= words; });
}
uint32_t FormatWord(GuestContext* ctx, uint32_t ret, uint32_t voice, uint32_t i) {
    CallThiscall(ctx, ret, dsound_voice_format_word, voice, i);
    return ctx->eax;
}

// Guest locals of the image words: the bin word, nine volume words and the pitch word.
struct Images {
    uint32_t base;
    uint32_t bins() const { return base; }
    uint32_t volume(uint32_t k) const { return base + 4 + 4 * k; }
    uint32_t pitch() const { return base + 40; }
};
constexpr uint32_t kImagesSize = 44;

// The return addresses of the routing group's calls: the bin word, the volume words, the
// pitch word and each processor voice's format word.
struct RoutingReturns {
    uint32_t bins, volume, pitch, format;
};
// Detach's own; attach's are chosen at the same distances before its scope's end
// (0x1e8501), as its group is the same code.
constexpr RoutingReturns kDetachReturns{0x1e7d88, 0x1e7d93, 0x1e7d9e, 0x1e7dd9};
constexpr RoutingReturns kAttachReturns{0x1e8452, 0x1e845d, 0x1e8468, 0x1e84a3};

// The bins, volume and pitch words of every processor voice in one bracket: the detach
// and attach group.
void WriteRouting(GuestContext* ctx, uint32_t voice, const RoutingReturns& ret) {
    ctx->esp -= kImagesSize;
    const Images im{ctx->esp};
    CallThiscall(ctx, ret.bins, dsound_voice_pack_mixbins, voice, im.bins(), voice + kVoiceFormat);
    CallThiscall(ctx, ret.volume, dsound_voice_volume_image, voice, im.volume(0));
    CallThiscall(ctx, ret.pitch, dsound_voice_pitch_image, voice, im.pitch());
    const uint32_t count = Count(voice);
    WaitWords(ctx, 9 * count);
    for (uint32_t i = 0; i < count; ++i) {
        Write32(kCmdSelect, Slot(voice, i));
        Write32(kCmdBracket, 1);
        Write32(kCmdBins, Read32(im.bins()));
        Write32(kCmdFormat, FormatWord(ctx, ret.format, voice, i));
        for (uint32_t w = 0; w < 3; ++w) Write32(kCmdVolume + 4 * w, Read32(im.volume(3 * w + i)));
        Write32(kCmdPitch, Read32(im.pitch()));
        Write32(kCmdBracket, 0);
    }
    ctx->esp += kImagesSize;
}
}  // namespace
}  // namespace guest

// this-call -> eax = 0 when already allocated, else the slot allocation's result: takes
// slots, claims the notifier entries and programs every processor voice in full.
GUEST_FUNCTION(0x1e7f20, dsound_ivoice_allocate) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    uint32_t result = 0;
    InIrqlScope(ctx, 0x1e7f31, 0x1e809b, [&] {
        if (HasSlots(self)) return;
        CallThiscall(ctx, 0x1e7f48, dsound_processor_alloc_slots, Read32(self + kVoiceProcessor), self);
        result = ctx->eax;
        if (S32(result) < 0) return;
        CallThiscall(ctx, 0x1e7f5a, dsound_ivoice_claim_notifiers, self, Slot(self, 0));
        Write32(self + kVoiceState, Read32(self + kVoiceState) | kStateSlots);
        ctx->esp -= kImagesSize;
        const Images im{ctx->esp};
        CallThiscall(ctx, 0x1e7f6e, dsound_voice_pack_mixbins, self, im.bins(), self + kVoiceFormat);
        CallThiscall(ctx, 0x1e7f79, dsound_voice_volume_image, self, im.volume(0));
        CallThiscall(ctx, 0x1e7f84, dsound_voice_pitch_image, self, im.pitch());
        for (uint32_t i = 0; i < Count(self); ++i) {
            DsoundWaitCommandSpace(ctx, [](uint32_t free) { return free > 71; });
            Write32(kCmdSelect, Slot(self, i));
            Write32(kCmdFormat, FormatWord(ctx, 0x1e7fb0, self, i));
            Write32(kCmdFilterMode, Read32(self + kVoiceFilterMode));
            for (uint32_t w = 0; w < 4; ++w) Write32(0xFE820308 + 4 * w, Read32(self + kVoiceImages + 4 * w));
            Write32(0xFE820350, Read32(self + kVoiceImage350));
            for (uint32_t w = 0; w < 4; ++w) Write32(0xFE82036C + 4 * w, Read32(self + kVoiceImages36c + 4 * w));
            Write32(kCmdBins, Read32(im.bins()));
            for (uint32_t w = 0; w < 3; ++w) Write32(kCmdVolume + 4 * w, Read32(im.volume(3 * w + i)));
            Write32(kCmdPitch, Read32(im.pitch()));
            Write32(kCmdFilterUse, 0xFFFF);
        }
        ctx->esp += kImagesSize;
        if ((Flags(self) & kSettings3d) != 0) {
            CallThiscall(ctx, 0x1e8081, dsound_3d_select_filters, self + kVoice3dCalc);
            CallThiscall(ctx, 0x1e8088, dsound_ivoice_upload_filter, self);
        }
    });
    ctx->eax = result;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call -> eax = 0: bins and volumes.
GUEST_FUNCTION(0x1e80aa, dsound_ivoice_commit_mixbins) {
    const uint32_t self = ctx->ecx;
    InIrqlScope(ctx, 0x1e80b8, 0x1e8166, [&] {
        ctx->esp -= kImagesSize;
        const Images im{ctx->esp};
        CallThiscall(ctx, 0x1e80cb, dsound_voice_pack_mixbins, self, im.bins(), self + kVoiceFormat);
        CallThiscall(ctx, 0x1e80d6, dsound_voice_volume_image, self, im.volume(0));
        if (HasSlots(self)) {
            const uint32_t count = Count(self);
            WaitWords(ctx, 8 * count);
            for (uint32_t i = 0; i < count; ++i) {
                Write32(kCmdSelect, Slot(self, i));
                Write32(kCmdBracket, 1);
                Write32(kCmdBins, Read32(im.bins()));
                Write32(kCmdFormat, FormatWord(ctx, 0x1e8125, self, i));
                for (uint32_t w = 0; w < 3; ++w) Write32(kCmdVolume + 4 * w, Read32(im.volume(3 * w + i)));
                Write32(kCmdBracket, 0);
            }
        }
        ctx->esp += kImagesSize;
    });
    ctx->eax = 0;
    return Ret(ctx);
}

// this-call -> eax = 0: volumes.
GUEST_FUNCTION(0x1e8174, dsound_ivoice_commit_volume) {
    const uint32_t self = ctx->ecx;
    InIrqlScope(ctx, 0x1e8182, 0x1e8206, [&] {
        ctx->esp -= kImagesSize;
        const Images im{ctx->esp};
        CallThiscall(ctx, 0x1e8195, dsound_voice_volume_image, self, im.volume(0));
        if (HasSlots(self)) {
            const uint32_t count = Count(self);
            WaitWords(ctx, 6 * count);
            for (uint32_t i = 0; i < count; ++i) {
                Write32(kCmdSelect, Slot(self, i));
                Write32(kCmdBracket, 1);
                for (uint32_t w = 0; w < 3; ++w) Write32(kCmdVolume + 4 * w, Read32(im.volume(3 * w + i)));
                Write32(kCmdBracket, 0);
            }
        }
        ctx->esp += kImagesSize;
    });
    ctx->eax = 0;
    return Ret(ctx);
}

// this-call -> eax = 0: a voice that mixes others forwards the change to its members.
GUEST_FUNCTION(0x1e8214, dsound_ivoice_commit_pitch) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    InIrqlScope(ctx, 0x1e8223, 0x1e82a9, [&] {
        if ((Flags(self) & kSettingsMixing) != 0) {
            const uint32_t head = self + kVoiceMembers;
            for (uint32_t e = Read32(head); e != head; e = Read32(e)) {
                CallThiscall(ctx, 0x1e8249, dsound_ivoice_commit_pitch, e - kVoiceMemberEntry);
                YieldCheck(ctx);
            }
            return;
        }
        if (!HasSlots(self)) return;
        ctx->esp -= 4;
        const uint32_t pitch = ctx->esp;
        CallThiscall(ctx, 0x1e8268, dsound_voice_pitch_image, self, pitch);
        const uint32_t count = Count(self);
        WaitWords(ctx, 2 * count);
        for (uint32_t i = 0; i < count; ++i) {
            Write32(kCmdSelect, Slot(self, i));
            Write32(kCmdPitch, Read32(pitch));
        }
        ctx->esp += 4;
    });
    ctx->eax = 0;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (description or 0), ret 4 -> eax = 0: the filter mode, coefficient and gain
// images from the description or from themselves; a 3D voice takes its gain from its
// reverb results and never runs without a filter mode.
GUEST_FUNCTION(0x1e7be2, dsound_ivoice_set_filter) {
    const uint32_t self = ctx->ecx, d = Arg(ctx, 0);
    InIrqlScope(ctx, 0x1e7bf3, 0x1e7d43, [&] {
        uint32_t mode, range, c_lo, c_hi, g_lo, g_hi;
        if (d != 0) {
            mode = Read32(d), range = Read32(d + 4), c_lo = Read32(d + 8), c_hi = Read32(d + 12);
            g_lo = Read32(d + 16), g_hi = Read32(d + 20);
        } else {
            const uint32_t m = Read32(self + kVoiceFilterMode), c = Read32(self + kVoiceFilterCoefficients),
                           g = Read32(self + kVoiceFilterGain);
            mode = m >> 16 & 3, range = m >> 18 & 7;
            c_lo = c & 0xFFFF, c_hi = c >> 16, g_lo = g & 0xFFFF, g_hi = g >> 16;
        }
        const bool three_d = (Flags(self) & kSettings3d) != 0;
        if (three_d && mode == 0) mode = 3;
        Write32(self + kVoiceFilterMode,
                (Read32(self + kVoiceFilterMode) & 0xFFE0FFFF) | ((((range << 2) & 0x1F) | (mode & 3)) << 16));
        Write32(self + kVoiceFilterCoefficients, (c_lo & 0xFFFF) | c_hi << 16);
        uint32_t gain = (g_lo & 0xFFFF) | g_hi << 16;
        if (three_d)
            gain = Mode3d(self) == 2 ? 0
                                     : (Read32(self + kVoiceReverbResults) & 0xFFFF) |
                                           Read32(self + kVoiceReverbResults + 4) << 16;
        Write32(self + kVoiceFilterGain, gain);
        if (!HasSlots(self)) return;
        const uint32_t count = Count(self);
        WaitWords(ctx, 6 * count);
        for (uint32_t i = 0; i < count; ++i) {
            Write32(kCmdSelect, Slot(self, i));
            Write32(kCmdBracket, 1);
            Write32(kCmdFilterMode, Read32(self + kVoiceFilterMode));
            Write32(0xFE820374, Read32(self + kVoiceFilterCoefficients));
            Write32(0xFE820378, Read32(self + kVoiceFilterGain));
            Write32(kCmdBracket, 0);
        }
    });
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// this-call: uploads the 3D coefficient pair into the voice's other filter slot (so the
// processor never reads a slot being rewritten) and points the first processor voice at it.
GUEST_FUNCTION(0x1e7aea, dsound_ivoice_upload_filter) {
    const uint32_t self = ctx->ecx;
    InIrqlScope(ctx, 0x1e7af8, 0x1e7bd4, [&] {
        const bool plain = Mode3d(self) == 2;
        const uint32_t a = plain ? Read32(kDefaultFilterPair) : Read32(self + kVoiceFilterLeft);
        const uint32_t b = plain ? Read32(kDefaultFilterPair + 4) : Read32(self + kVoiceFilterRight);
        const uint32_t t = Read32(self + kVoiceFilterToggle), n = t + 2 * Slot(self, 0);
        Write32(self + kVoiceFilterToggle, 1 - t);
        DsoundWaitCommandSpace(ctx, [](uint32_t free) { return free > 75; });
        Write32(kCmdFilterSlot, n & 0xFFFF);
        for (uint32_t r = 0; r < 15; ++r)
            Write32(kCmdFilterWords + 4 * r, uint32_t{Read8(a + 2 * r)} | uint32_t{Read8(b + 2 * r)} << 8 |
                                                 uint32_t{Read8(a + 2 * r + 1)} << 16 |
                                                 uint32_t{Read8(b + 2 * r + 1)} << 24);
        const bool below = ReadF32(self + kVoiceAzimuth) < ReadF32(kAzimuthSplit);  // false for NaN
        const uint32_t last = below ? static_cast<uint8_t>(-Read8(b + 31)) : Read8(a + 31);
        Write32(kCmdFilterWords + 60, uint32_t{Read8(a + 30)} | uint32_t{Read8(b + 30)} << 8 | last << 25);
        Write32(kCmdSelect, Slot(self, 0));
        Write32(kCmdFilterUse, n);
    });
    return Ret(ctx);
}

// this-call (change mask), ret 4: bit 0 volume, 1 pitch, 2 the filter pair, 3 the filter.
GUEST_FUNCTION(0x1e83bf, dsound_ivoice_commit_3d_results) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Arg(ctx, 2);
    if ((ctx->edi & 1) != 0) CallThiscall(ctx, 0x1e83d2, dsound_ivoice_commit_volume, ctx->esi);
    if ((ctx->edi & 2) != 0) CallThiscall(ctx, 0x1e83dc, dsound_ivoice_commit_pitch, ctx->esi);
    if ((ctx->edi & 4) != 0) CallThiscall(ctx, 0x1e83e6, dsound_ivoice_upload_filter, ctx->esi);
    if ((ctx->edi & 8) != 0) CallThiscall(ctx, 0x1e83f2, dsound_ivoice_set_filter, ctx->esi, 0u);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: recomputes a playing 3D voice's results and sends what changed; switching
// 3D processing on or off sends everything.
GUEST_FUNCTION(0x1e8608, dsound_ivoice_commit_3d) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi, settings = Read32(self + kVoiceSettings);
    Call(ctx, 0x1e8612, dsound_float_section_enter);
    if ((Read32(self + kVoiceState) & 3) == 3) {
        uint32_t m = 0;
        const uint32_t mode = Mode3d(self), last = Read32(self + kVoiceLast3dMode);
        if (mode != last) {
            if ((mode == 2) != (last == 2)) m = 15;
            Write32(self + kVoiceLast3dMode, mode);
            Write8(settings + kSettings3dDirty, 0xFF);
        }
        if (mode != 2) {
            uint32_t before[7];
            for (uint32_t k = 0; k < 7; ++k) before[k] = Read32(self + 64 + 4 * k);
            const uint32_t dirty = Read8(settings + kSettings3dDirty);
            CallThiscall(ctx, 0x1e8687, dsound_3d_calc_update, self + kVoice3dCalc, dirty);
            for (uint32_t k = 0; k < 4; ++k)
                if (Read32(self + 64 + 4 * k) != before[k]) m |= 1;
            if (Read32(self + 80) != before[4]) m |= 2;
            if (Read32(self + 84) != before[5] || Read32(self + 88) != before[6]) m |= 4;
            if ((dirty & 0x80) != 0) {
                uint32_t reverb[6];
                for (uint32_t k = 0; k < 6; ++k) reverb[k] = Read32(self + 104 + 4 * k);
                const float distance = static_cast<float>(ReadF64(self + kVoiceDistance));
                uint32_t bits;
                std::memcpy(&bits, &distance, 4);
                CallThiscall(ctx, 0x1e8708, dsound_voice_reverb_update, self + kVoiceReverb, bits);
                if (Read32(self + 120) != reverb[4] || Read32(self + 124) != reverb[5]) m |= 8;
            }
        }
        if (m != 0) CallThiscall(ctx, 0x1e8724, dsound_ivoice_commit_3d_results, self, m);
    }
    Call(ctx, 0x1e872c, dsound_float_section_leave);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call -> eax = the play position of the first processor voice in bytes, 0 without slots.
GUEST_FUNCTION(0x1e7e45, dsound_ivoice_get_play_offset) {
    const uint32_t self = ctx->ecx;
    uint32_t frames = 0;
    bool slots = false;
    InIrqlScope(ctx, 0x1e7e53, 0x1e7ea5, [&] {
        if (!HasSlots(self)) return;
        slots = true;
        DsoundWaitCommandSpace(ctx, [](uint32_t free) { return free >= 12; });
        Write32(kCmdSelect, Slot(self, 0));
        Write32(kCmdBracket, 1);
        frames = Read32(Read32(kVoiceDescriptorBase) + 128 * Slot(self, 0) + 88) & 0xFFFFFF;
        Write32(kCmdBracket, 0);
    });
    ctx->eax = 0;
    if (slots) CallThiscall(ctx, 0x1e7eb5, dsound_voice_frames_to_bytes, self, frames);
    return Ret(ctx);
}

// this-call -> eax = 0: leaves the output voice's member list; the slots get the bins,
// volumes and pitch of a voice on its own.
GUEST_FUNCTION(0x1e7d51, dsound_ivoice_detach_output) {
    const uint32_t self = ctx->ecx;
    InIrqlScope(ctx, 0x1e7d5f, 0x1e7e37, [&] {
        CallThiscall(ctx, 0x1e7d66, dsound_voice_output_internal, self);
        if (ctx->eax != 0) CallStdcall(ctx, 0x1e7d74, list_unlink, self + kVoiceMemberEntry);
        if (HasSlots(self)) WriteRouting(ctx, self, kDetachReturns);
    });
    ctx->eax = 0;
    return Ret(ctx);
}

// this-call -> eax = 0: a playing voice stops first, then joins the tail of its output
// voice's member list.
GUEST_FUNCTION(0x1e83fc, dsound_ivoice_attach_output) {
    const uint32_t self = ctx->ecx;
    InIrqlScope(ctx, 0x1e840a, 0x1e8501, [&] {
        if ((Read32(self + kVoiceState) & 3) == 3) CallThiscall(ctx, 0x1e8420, dsound_ivoice_stop, self, 0u, 0u);
        CallThiscall(ctx, 0x1e8427, dsound_voice_output_internal, self);
        const uint32_t head = ctx->eax + kVoiceMembers, entry = self + kVoiceMemberEntry, last = Read32(head + 4);
        Write32(entry, head);
        Write32(entry + 4, last);
        Write32(last, entry);
        Write32(head + 4, entry);
        if (HasSlots(self)) WriteRouting(ctx, self, kAttachReturns);
    });
    ctx->eax = 0;
    return Ret(ctx);
}
