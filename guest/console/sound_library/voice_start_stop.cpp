// Switching an internal voice's processor voices on and off: starting puts them on one of
// the processor's three processing lists after the voice its routing follows, stopping
// switches them off (or only clears the running bit of the format word), and pausing and
// releasing act on the running slots. Every sequence waits for room in the command channel.
#include "guest/console/sound_library/internal_voice.h"
#include "guest/console/audio_processor/irql_scope.h"

GUEST_EXTERN(0x1e7281, dsound_voice_format_word);
GUEST_EXTERN(0x1e7242, dsound_entries_mark);
GUEST_EXTERN(0x1e7296, dsound_voice_output_internal);
GUEST_EXTERN(0x1e7785, dsound_voice_output_mode);
GUEST_EXTERN(0x1e7a34, dsound_ivoice_wait_stopped);
GUEST_EXTERN(0x1e8608, dsound_ivoice_commit_3d);
GUEST_EXTERN(0x1e8f20, dsound_ibuffer_stop);
GUEST_EXTERN(0x1e90af, dsound_ibuffer_play);

namespace guest {
namespace {
constexpr uint32_t kCmdInsertAfter = 0xFE820120, kCmdVoiceOn = 0xFE820124, kCmdVoiceOff = 0xFE820128,
                   kCmdRelease = 0xFE82012C, kCmdPause = 0xFE820140;
constexpr uint32_t kConfigByte = kVoiceFormat + 2;  // bits 16-23 of the format word

uint32_t Slot(uint32_t voice, uint32_t i) { return Read32(voice + kVoiceSlots + 4 * i); }
uint32_t Count(uint32_t voice) { return Read32(voice + kVoiceCount); }
bool Playing(uint32_t voice) { return (Read32(voice + kVoiceState) & 3) == 3; }
void AddBusy(uint32_t voice, int32_t delta) {
    const uint32_t processor = Read32(voice + kVoiceProcessor);
    Write32(processor + kProcBusy, Read32(processor + kProcBusy) + delta);
}
void WaitWords(GuestContext* ctx, uint32_t words) {
    DsoundWaitCommandSpace(ctx, [words](uint32_t free) { return (free >> 2) >= words; });
}
void WaitMoreThan127(GuestContext* ctx) {
    DsoundWaitCommandSpace(ctx, [](uint32_t free) { return free > 127; });
}
// Links `entry` directly after `after` in its circular list.
void LinkAfter(uint32_t entry, uint32_t after) {
    const uint32_t next = Read32(after);
    Write32(entry, next);
    Write32(entry + 4, after);
    Write32(next + 4, entry);
    Write32(after, entry);
}
}  // namespace
}  // namespace guest

// this-call: puts the voice's processor voices on their processing list and switches
// them on (already paused when the voice is).
GUEST_FUNCTION(0x1e8733, dsound_ivoice_start) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    if ((Read32(self + kVoiceState) & kStateStarted) != 0) {
        ctx->esi = Pop(ctx);
        return Ret(ctx);
    }
    CallThiscall(ctx, 0x1e8752, dsound_ivoice_wait_stopped, self);
    Write32(self + kVoiceState, Read32(self + kVoiceState) | kStateStarted);
    if ((Read32(Read32(self + kVoiceSettings) + kSettingsFlags) & kSettings3d) != 0)
        CallThiscall(ctx, 0x1e8768, dsound_ivoice_commit_3d, self);
    InIrqlScope(ctx, 0x1e8774, 0x1e890c, [&] {
        CallThiscall(ctx, 0x1e877b, dsound_voice_output_internal, self);
        if (ctx->eax != 0) CallThiscall(ctx, 0x1e8787, dsound_ibuffer_play, ctx->eax, 1u);
        WaitMoreThan127(ctx);
        AddBusy(self, 1);
        CallThiscall(ctx, 0x1e87ad, dsound_entries_mark, self + kVoiceNotifiers);
        const uint32_t state = Read32(self + kVoiceState);
        Write8(self + kConfigByte, (Read8(self + kConfigByte) & 0x7F) | (state & kStateStream));
        ctx->esp -= 8;  // the list index and the voice to follow
        const uint32_t list_out = ctx->esp, follow_out = ctx->esp + 4;
        CallThiscall(ctx, 0x1e87d0, dsound_voice_output_mode, self, list_out, follow_out);
        const uint32_t list = Read32(list_out), follow = Read32(follow_out);
        ctx->esp += 8;
        const uint32_t antecedent = follow != 0 ? Slot(follow, Count(follow) - 1) & 0xFFFF
                                                : ((list << 16) + 0x1FFFF) & 0x3FFFF;
        const uint32_t count = Count(self);
        WaitWords(ctx, 7 * count);
        for (uint32_t i = count; i-- > 0;) {
            const uint32_t slot = Slot(self, i);
            Write32(kCmdSelect, slot);
            Write32(kCmdBracket, 1);
            CallThiscall(ctx, 0x1e8855, dsound_voice_format_word, self, i);
            Write32(kCmdFormat, ctx->eax);
            Write32(kCmdInsertAfter, antecedent);
            Write32(kCmdVoiceOn, uint32_t{Read16(self + kVoiceOnHigh)} << 16 | (slot & 0xFFFF));
            Write32(kCmdPause, (Read32(self + kVoiceState) & kStatePaused) << 16 | (slot & 0xFFFF));
            Write32(kCmdBracket, 0);
        }
        const uint32_t processor = Read32(self + kVoiceProcessor);
        LinkAfter(self + kVoiceListEntry,
                  follow != 0 ? follow + kVoiceListEntry : processor + kProcLists + 8 * list);
        Write32(self + kVoiceList, list);
        WaitMoreThan127(ctx);
        AddBusy(self, -1);
    });
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (keep running, wait), ret 8: a running voice with slots is switched off (or,
// keeping it running, only loses the running bit of its format word) and marked as
// waiting for the processor's report; its output voice stops with its last playing member.
GUEST_FUNCTION(0x1e82b7, dsound_ivoice_stop) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi, keep = Arg(ctx, 1), wait = Arg(ctx, 2);
    const uint32_t state = Read32(self + kVoiceState);
    if ((state & kStateSlots) != 0 && (state & (kStateStopPending | kStateStarted)) != 0) {
        InIrqlScope(ctx, 0x1e82d8, 0x1e83a5, [&] {
            AddBusy(self, 1);
            Write8(self + kConfigByte, Read8(self + kConfigByte) & 0x7F);
            const uint32_t count = Count(self);
            WaitWords(ctx, 3 * count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t slot = Slot(self, i);
                Write32(kCmdSelect, slot);
                CallThiscall(ctx, 0x1e8324, dsound_voice_format_word, self, i);
                Write32(kCmdFormat, ctx->eax);
                if (keep == 0) Write32(kCmdVoiceOff, slot);
            }
            uint32_t now = Read32(self + kVoiceState) & 0xC1;
            if (Read32(self + kVoiceList) <= 2) now |= kStateStopPending;
            Write32(self + kVoiceState, now);
            AddBusy(self, -1);
            CallThiscall(ctx, 0x1e8366, dsound_voice_output_internal, self);
            const uint32_t output = ctx->eax;
            if (output != 0) {
                bool member_playing = false;
                const uint32_t head = output + kVoiceMembers;
                for (uint32_t e = Read32(head); e != head && !member_playing; e = Read32(e)) {
                    member_playing = Playing(e - kVoiceMemberEntry);
                    YieldCheck(ctx);
                }
                if (!member_playing) CallThiscall(ctx, 0x1e839c, dsound_ibuffer_stop, output);
            }
        });
    }
    if (wait != 0) CallThiscall(ctx, 0x1e83b2, dsound_ivoice_wait_stopped, self);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (reason bits), ret 4: bits 2-3 pause (bit 3: a stream ran dry), 0 resumes;
// a playing voice's slots follow the change.
GUEST_FUNCTION(0x1e7a48, dsound_ivoice_set_pause) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi, m = Arg(ctx, 1) & 0xC;
    const uint32_t bits = m != 0 ? (m | kStatePaused) : 0;
    InIrqlScope(ctx, 0x1e7a6a, 0x1e7ad9, [&] {
        const uint32_t state = Read32(self + kVoiceState);
        if (bits == (state & 0xC)) return;
        if (Playing(self)) {
            const uint32_t count = Count(self);
            WaitWords(ctx, count);
            for (uint32_t i = 0; i < count; ++i)
                Write32(kCmdPause, (Slot(self, i) & 0xFFFF) | (m != 0 ? 0x40000u : 0u));
        }
        Write32(self + kVoiceState, (state & ~0xCu) | bits);
    });
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: sends the release command for each slot of a playing voice.
GUEST_FUNCTION(0x1e79d5, dsound_ivoice_release_voices) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    InIrqlScope(ctx, 0x1e79ee, 0x1e7a2a, [&] {
        if (!Playing(self)) return;
        const uint32_t count = Count(self);
        WaitWords(ctx, count);
        for (uint32_t i = 0; i < count; ++i) Write32(kCmdRelease, Slot(self, i));
    });
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
