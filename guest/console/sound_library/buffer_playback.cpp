// An internal buffer's playback: the play or loop region written to its processor voices,
// stop with the position kept, the play and write cursors, moving the position, and the
// buffer's position notifications signalled as playback passes them. The notification
// array ({offset, event}) is sorted by offset; stop notifications (offset 0xFFFFFFFF) close it.
#include <algorithm>

#include "guest/console/sound_library/internal_objects.h"

// Routines of the internal voice and the processor (declared here too so that the build
// collects them).
GUEST_EXTERN(0x1e6e9f, dsound_notify_cancel);
GUEST_EXTERN(0x1e7084, dsound_notify_schedule);
GUEST_EXTERN(0x1e725e, dsound_voice_frames_to_bytes);
GUEST_EXTERN(0x1e7281, dsound_voice_format_word);
GUEST_EXTERN(0x1e7546, dsound_voice_volume_image);
GUEST_EXTERN(0x1e79d5, dsound_ivoice_release_voices);
GUEST_EXTERN(0x1e7e45, dsound_ivoice_get_play_offset);
GUEST_EXTERN(0x1e82b7, dsound_ivoice_stop);
GUEST_EXTERN(0x1e8733, dsound_ivoice_start);
GUEST_EXTERN(0x1e8918, dsound_notifier_is_signalled);
GUEST_EXTERN(0x1e8936, dsound_ivoice_bytes_to_frames);
// The internal buffer.
GUEST_EXTERN(0x1e8951, dsound_ibuffer_schedule_event);
GUEST_EXTERN(0x1e8983, dsound_ibuffer_cancel_event);
GUEST_EXTERN(0x1e8cb1, dsound_ibuffer_release_hw);
GUEST_EXTERN(0x1e8ed2, dsound_ibuffer_prepare);
// This unit.
GUEST_EXTERN(0x1e8a9c, dsound_ibuffer_get_position);
GUEST_EXTERN(0x1e8bc5, dsound_ibuffer_signal_notifications);
GUEST_EXTERN(0x1e8c1e, dsound_ibuffer_signal_stop_notifications);
GUEST_EXTERN(0x1e8d90, dsound_ibuffer_service_notifications);
GUEST_EXTERN(0x1e8f76, dsound_ibuffer_set_position);
GUEST_EXTERN(0x1e90af, dsound_ibuffer_play);

namespace guest {
namespace {
// Offsets into the internal buffer. kKeptPosition counts bytes and is the position reported while
// the buffer is not playing; kNextNotification is an index into the notification array, and a
// kLastCursor of 0xFFFFFFFF means no cursor has been recorded yet.
constexpr uint32_t kSettings = 256, kKeptPosition = 464, kNextNotification = 468, kLastCursor = 472,
                   kHwAddress = 476;
// Offsets into the settings block that kSettings points to. The region fields are in bytes and go
// through Frames before they reach a register.
constexpr uint32_t kBits = 20, kBlockSize = 28, kDataBytes = 320, kPlayLength = 328, kLoopStart = 332,
                   kLoopLength = 336, kNotifications = 344, kNotificationCount = 348;
// kFlagMixesVoices includes the kFlagNoData bit, so a test against it also catches buffers without
// data.
constexpr uint32_t kFlagNoData = 0x2000, kFlagMixesVoices = 0x82000;
// This loop bit lives in the cached format word and is separate from kStateLooping in the state
// word; Play sets it for a while even when the buffer is not to loop.
constexpr uint32_t kConfigLoop = 1u << 25;
constexpr uint32_t kStopOffset = 0xFFFFFFFF;
constexpr uint32_t kImportSetEvent = 0x2293ec, kDescriptorBase = 0x1ee834;
// These registers act on the voice last written to kRegSelectVoice, so each voice is selected
// first and its writes are placed between kRegGroup 1 and kRegGroup 0.
constexpr uint32_t kRegFormat = 0xFE820304, kRegVolumes = 0xFE820360, kRegAddress = 0xFE8203A0,
                   kRegLoopStart = 0xFE8203A4, kRegPosition = 0xFE8203D8, kRegLastFrame = 0xFE8203DC;

uint32_t Settings(uint32_t self) { return Read32(self + kSettings); }
uint32_t Field(uint32_t self, uint32_t offset) { return Read32(Settings(self) + offset); }
// Both low state bits must be set; one alone does not count as playing.
bool Playing(uint32_t self) { return (Read32(self + kVoiceState) & 3) == 3; }
uint32_t Slot(uint32_t self, uint32_t i) { return Read32(self + kVoiceSlots + 4 * i); }
uint32_t Voices(uint32_t self) { return Read32(self + kVoiceCount); }
uint32_t Entry(uint32_t self, uint32_t i) { return Field(self, kNotifications) + 8 * i; }
// Changes just the cached word. The processor sees the new setting when a format word is next
// written to kRegFormat for each voice.
void SetConfigLoop(uint32_t self, bool on) {
    const uint32_t word = Read32(self + kVoiceFormat);
    Write32(self + kVoiceFormat, on ? word | kConfigLoop : word & ~kConfigLoop);
}
// The guest call overwrites eax, so callers keep a pending HRESULT in a local across it.
uint32_t Frames(GuestContext* ctx, uint32_t self, uint32_t bytes, uint32_t ret) {
    CallThiscall(ctx, ret, dsound_ivoice_bytes_to_frames, self, bytes);
    return ctx->eax;
}
uint32_t FormatWord(GuestContext* ctx, uint32_t self, uint32_t i, uint32_t ret) {
    CallThiscall(ctx, ret, dsound_voice_format_word, self, i);
    return ctx->eax;
}
// The event handle is the second word of the entry, and the function is reached through the
// guest's import slot, read at each call.
void Signal(GuestContext* ctx, uint32_t entry, uint32_t ret) {
    CallStdcall(ctx, ret, Read32(kImportSetEvent), Read32(entry + 4), 0u);
}

// eax = r: the play or loop region, then the position moved to the kept one.
void Play(GuestContext* ctx, uint32_t self, uint32_t flags) {
    CallThiscall(ctx, 0x1e90bb, dsound_ibuffer_prepare, self);
    // Kept to the end, because the later calls overwrite eax; a success code other than 0
    // therefore reaches the caller unchanged.
    uint32_t r = ctx->eax;
    if (S32(r) < 0) return;
    if ((Field(self, kSettingsFlags) & kFlagNoData) != 0) {
        CallThiscall(ctx, 0x1e90d6, dsound_ivoice_start, self);
        ctx->eax = r;
        return;
    }
    // In frames. Zero means there is no kept position to move to, and the whole second stage is
    // skipped.
    uint32_t start = 0;
    // A return inside the lambda leaves only the scope, so this carries the failure out to where
    // Play itself can return.
    bool failed = false;
    InIrqlScope(ctx, 0x1e90e4, 0x1e9236, [&] {
        // Moves a playing buffer to 0 at once; for a stopped one it stores 0 as the kept position,
        // so `start` stays 0 below.
        if ((flags & 2) != 0) {
            CallThiscall(ctx, 0x1e90f4, dsound_ibuffer_set_position, self, 0u);
            r = ctx->eax;
            if (S32(r) < 0) {
                failed = true;
                return;
            }
        }
        uint32_t first = 0, end;
        const uint32_t state = Read32(self + kVoiceState);
        // A loop runs from the loop start to its end, a single play from frame 0 to the play
        // length. With 4-byte frames, a loop start of 4096 and length of 8192 give first = 1024
        // and end = 3072.
        if ((flags & 1) != 0) {
            SetConfigLoop(self, true);
            first = Frames(ctx, self, Field(self, kLoopStart), 0x1e9121);
            end = Frames(ctx, self, Field(self, kLoopStart) + Field(self, kLoopLength), 0x1e9136);
            Write32(self + kVoiceState, state | kStateLooping);
        } else {
            SetConfigLoop(self, false);
            end = Frames(ctx, self, Field(self, kPlayLength), 0x1e915a);
            Write32(self + kVoiceState, state & ~kStateLooping);
        }
        // The last-frame register is inclusive, so an end of 3072 is written as 3071. `step` is
        // the byte distance between the voices' start addresses: 16 bits gives 4, two samples
        // further for each voice.
        const uint32_t last = end - 1, step = Field(self, kBits) >> 2;
        // The count matches the seven register writes made per voice below; change both together.
        WaitCommandWords(ctx, self, 7);
        for (uint32_t i = 0; i < Voices(self); ++i) {
            Write32(kRegSelectVoice, Slot(self, i));
            Write32(kRegGroup, 1);
            Write32(kRegFormat, FormatWord(ctx, self, i, 0x1e91a4));
            Write32(kRegAddress, Read32(self + kHwAddress) + i * step);
            Write32(kRegLastFrame, last);
            Write32(kRegLoopStart, first);
            Write32(kRegGroup, 0);
        }
        // A voice that is already started goes on from where it is, so the kept position matters
        // only for a fresh start. It must be read before the next statement clears it.
        if ((Read32(self + kVoiceState) & kStateStarted) == 0)
            start = Frames(ctx, self, Read32(self + kKeptPosition), 0x1e91e6);
        Write32(self + kKeptPosition, 0);
        // The position can be written only after the voice is running, so it is started silent,
        // and with the loop bit on even for a single play. The second scope below puts the real
        // volumes and loop setting back.
        if (start != 0) {
            SetConfigLoop(self, true);
            WaitCommandWords(ctx, self, 7);
            for (uint32_t i = 0; i < Voices(self); ++i) {
                Write32(kRegSelectVoice, Slot(self, i));
                Write32(kRegGroup, 1);
                Write32(kRegFormat, FormatWord(ctx, self, i, 0x1e9219));
                for (uint32_t k = 0; k < 3; ++k) Write32(kRegVolumes + 4 * k, 0xFFFFFFFF);  // silent
                Write32(kRegGroup, 0);
            }
        }
    });
    if (failed) {
        ctx->eax = r;
        return;
    }
    CallThiscall(ctx, 0x1e923d, dsound_ivoice_start, self);
    // Event 1 is the one dsound_ibuffer_on_end schedules after an earlier run; it must not fire on
    // the playback just started.
    CallThiscall(ctx, 0x1e9246, dsound_ibuffer_cancel_event, self, 1u);
    if (start != 0) {
        // The new position is written once the processor has taken the voice on.
        const uint32_t descriptor = Read32(kDescriptorBase) + 128 * Slot(self, 0);
        while ((PollRead32(descriptor + 84) & 0x100000) != 0) YieldCheck(ctx);  // the processor clears it
        // A second scope, entered only after the wait, so that the polling and yielding happen
        // outside both.
        InIrqlScope(ctx, 0x1e92e0, 0x1e9384, [&] {
            // Room on the guest stack for nine volume words, three rows of three, given back at
            // the end of this scope.
            ctx->esp -= 36;
            const uint32_t volumes = ctx->esp;
            CallThiscall(ctx, 0x1e92f0, dsound_voice_volume_image, self, volumes);
            // Must come before the format words are written again, or a single play would keep the
            // temporary loop bit.
            if ((flags & 1) == 0) SetConfigLoop(self, false);
            WaitCommandWords(ctx, self, 8);
            for (uint32_t d = 0; d < Voices(self); ++d) {
                Write32(kRegSelectVoice, Slot(self, d));
                Write32(kRegGroup, 1);
                Write32(kRegFormat, FormatWord(ctx, self, d, 0x1e9343));
                // Row k is the register and column d the voice: for d = 1 and k = 2 the word is
                // number 7, at byte 28. The layout has columns for voices 0 to 2 only.
                for (uint32_t k = 0; k < 3; ++k) Write32(kRegVolumes + 4 * k, Read32(volumes + 4 * (3 * k + d)));
                Write32(kRegPosition, start);
                Write32(kRegGroup, 0);
            }
            ctx->esp += 36;
        });
    }
    // Event 0 drives the notifications; the service routine cancels it once the buffer has
    // stopped.
    if (Field(self, kNotificationCount) != 0)
        CallThiscall(ctx, 0x1e939c, dsound_ibuffer_schedule_event, self, 0u, 0u, 0u, 0u);
    ctx->eax = r;
}
}  // namespace
}  // namespace guest

// this-call (flags: bit 0 loop, bit 1 from the start), ret 4 -> eax = HRESULT.
GUEST_FUNCTION(0x1e90af, dsound_ibuffer_play) {
    Play(ctx, ctx->ecx, Arg(ctx, 0));
    return Ret(ctx, 4);
}
// Inside the routine above (from the wait before the position write); its place is all
// that is known.
GUEST_UNTRANSLATED_ENTRY(0x1e92d4, dsound_ibuffer_play_1e92d4);

// this-call, ret -> eax = 0: a playing buffer keeps its position and stops.
GUEST_FUNCTION(0x1e8f20, dsound_ibuffer_stop) {
    const uint32_t self = ctx->ecx;
    if (Playing(self)) {
        const uint32_t flags = Field(self, kSettingsFlags);
        // The position has to be taken before the stop, since afterwards
        // dsound_ibuffer_get_position would just return the old kept value. Buffers with either
        // flag bit keep none.
        if ((flags & kFlagMixesVoices) == 0)
            CallThiscall(ctx, 0x1e8f45, dsound_ibuffer_get_position, self, self + kKeptPosition, 0u);
        if ((flags & kFlagSlotsWhilePlaying) != 0)
            CallThiscall(ctx, 0x1e8f56, dsound_ibuffer_release_hw, self);
        else
            CallThiscall(ctx, 0x1e8f61, dsound_ivoice_stop, self, 0u, 0u);
        // Runs after the stop so that the service can find the voice stopped and signal the stop
        // notifications too.
        CallThiscall(ctx, 0x1e8f68, dsound_ibuffer_service_notifications, self);
    }
    ctx->eax = 0;
    return Ret(ctx);
}

// this-call (flag), ret 4 -> eax = HRESULT: with the flag a looping buffer plays on to the
// end of its play region; then the release command.
GUEST_FUNCTION(0x1e93ac, dsound_ibuffer_stop_ex) {
    const uint32_t self = ctx->ecx;
    uint32_t r = 0;
    // Playing again with flags 0 swaps the loop region for the play region without moving a
    // started voice. The release below happens even if this fails, and the failure is still
    // returned.
    if (Arg(ctx, 0) != 0 && (Read32(self + kVoiceState) & kStateLooping) != 0) {
        CallThiscall(ctx, 0x1e93c3, dsound_ibuffer_play, self, 0u);
        r = ctx->eax;
    }
    CallThiscall(ctx, 0x1e93d0, dsound_ivoice_release_voices, self);
    ctx->eax = r;
    return Ret(ctx, 4);
}

// this-call (address of the status), ret 4 -> eax = 0: 1 playing, 5 playing in a loop.
GUEST_FUNCTION(0x1e8a51, dsound_ibuffer_get_status) {
    const uint32_t self = ctx->ecx, status = Arg(ctx, 0);
    InIrqlScope(ctx, 0x1e8a5e, 0x1e8a90, [&] {
        // Read once, so that all the bits tested belong to the same moment.
        const uint32_t state = Read32(self + kVoiceState);
        uint32_t value = 0;
        // Wider than Playing: an allocated voice whose stop is still pending also reports as
        // playing.
        if ((state & kStateAllocated) != 0 && (state & (kStateStarted | kStateStopPending)) != 0)
            value = (state & kStateLooping) != 0 ? 5 : 1;
        Write32(status, value);
    });
    ctx->eax = 0;
    return Ret(ctx, 4);
}
// Inside the routine above; its place is all that is known.
GUEST_UNTRANSLATED_ENTRY(0x1e8a79, dsound_ibuffer_get_status_1e8a79);

// this-call (address of the play cursor or 0, address of the write cursor or 0), ret 8 ->
// eax = 0.
GUEST_FUNCTION(0x1e8a9c, dsound_ibuffer_get_position) {
    const uint32_t self = ctx->ecx, play = Arg(ctx, 0), write = Arg(ctx, 1);
    InIrqlScope(ctx, 0x1e8aa9, 0x1e8b6e, [&] {
        // Without playback both cursors are the kept position, with no lead for the write cursor.
        if (!Playing(self)) {
            const uint32_t kept = Read32(self + kKeptPosition);
            if (play != 0) Write32(play, kept);
            if (write != 0) Write32(write, kept);
            return;
        }
        CallThiscall(ctx, 0x1e8ac2, dsound_ivoice_get_play_offset, self);
        const uint32_t pos = ctx->eax;
        if (play != 0) Write32(play, pos);
        if (write == 0) return;
        CallThiscall(ctx, 0x1e8ad8, dsound_voice_frames_to_bytes, self, 32u);
        // The write cursor leads by 32 frames or one block, whichever is larger; with 4-byte
        // frames and small blocks that is 128 bytes.
        const uint32_t w = pos + std::max(ctx->eax, Field(self, kBlockSize));
        const uint32_t loop_start = Field(self, kLoopStart), loop_length = Field(self, kLoopLength);
        // Inside the loop the write cursor wraps to the loop start. With loop start 1000, length
        // 4000 and w = 5078, the remainder of 4078 / 4000 is 78 and the cursor is 1078.
        if ((Read32(self + kVoiceState) & kStateLooping) != 0 && pos >= loop_start && pos < loop_start + loop_length) {
            ctx->eax = w - loop_start;
            ctx->edx = 0;
            Div32(ctx, 0x1e8b2e, loop_length);
            Write32(write, loop_start + ctx->edx);
        } else {
            // Before or outside the loop it wraps over the whole data instead: w = 8228 in 8192
            // bytes gives 36.
            ctx->eax = w;
            ctx->edx = 0;
            Div32(ctx, 0x1e8b4f, Field(self, kDataBytes));
            Write32(write, ctx->edx);
        }
    });
    // Set last, because the calls above leave their own results in eax.
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// this-call (byte offset), ret 4 -> eax = HRESULT.
GUEST_FUNCTION(0x1e8f76, dsound_ibuffer_set_position) {
    const uint32_t self = ctx->ecx, offset = Arg(ctx, 0);
    uint32_t r = 0;
    if (!Playing(self)) {
        // Stored in bytes and applied by the next Play, which converts it to frames.
        Write32(self + kKeptPosition, offset);
    } else {
        // An offset at or past the loop end lies outside the region being played, so the buffer
        // first changes to its full play region; only then can the position be written.
        if ((Read32(self + kVoiceState) & 0x13) == 0x13 && offset >= Field(self, kLoopStart) + Field(self, kLoopLength)) {
            CallThiscall(ctx, 0x1e8fbb, dsound_ibuffer_play, self, 0u);  // the loop ends here
            r = ctx->eax;
        }
        if (S32(r) >= 0) {
            const uint32_t frames = Frames(ctx, self, offset, 0x1e8fcf);
            InIrqlScope(ctx, 0x1e8fdc, 0x1e9041, [&] {
                WaitCommandWords(ctx, self, 4);
                // Every voice gets the same frame number, which keeps the channels of a
                // multi-voice buffer together.
                for (uint32_t i = 0; i < Voices(self); ++i) {
                    Write32(kRegSelectVoice, Slot(self, i));
                    Write32(kRegGroup, 1);
                    Write32(kRegPosition, frames);
                    Write32(kRegGroup, 0);
                }
            });
        }
    }
    // Done on both paths, after the move. The service compares cursors only, so a move backwards
    // takes its wrapped branch.
    CallThiscall(ctx, 0x1e9048, dsound_ibuffer_service_notifications, self);
    ctx->eax = r;
    return Ret(ctx, 4);
}

// this-call (position), ret 4: signals the entries from the next one whose offsets lie
// below the position.
GUEST_FUNCTION(0x1e8bc5, dsound_ibuffer_signal_notifications) {
    const uint32_t self = ctx->ecx, pos = Arg(ctx, 0), count = Field(self, kNotificationCount);
    uint32_t index = Read32(self + kNextNotification);
    if (index >= count) {
        Write32(self + kNextNotification, 0);
        return Ret(ctx, 4);
    }
    // Sorted offsets let the loop stop at the first entry not yet passed. With offsets 1000 and
    // 2000 and position 2000, only the first is signalled; an offset equal to the position waits.
    while (index < count) {
        const uint32_t entry = Entry(self, index), offset = Read32(entry);
        if (offset == kStopOffset || offset >= pos) break;
        Signal(ctx, entry, 0x1e8c03);
        ++index;
        // Stored after each signal, so the next call resumes behind the last entry signalled.
        Write32(self + kNextNotification, index);
    }
    return Ret(ctx, 4);
}

// this-call, ret: signals the stop notifications at the end of the array.
GUEST_FUNCTION(0x1e8c1e, dsound_ibuffer_signal_stop_notifications) {
    const uint32_t self = ctx->ecx;
    // Walks back from the last entry and stops at the first ordinary one: of five entries with
    // stops at 3 and 4, it signals 4, then 3. An empty array signals nothing.
    for (uint32_t i = Field(self, kNotificationCount); i-- > 0;) {
        const uint32_t entry = Entry(self, i);
        if (Read32(entry) != kStopOffset) break;
        Signal(ctx, entry, 0x1e8c47);
    }
    return Ret(ctx);
}

// this-call, ret: signals what playback passed since the last service.
GUEST_FUNCTION(0x1e8d90, dsound_ibuffer_service_notifications) {
    const uint32_t self = ctx->ecx;
    if (Field(self, kNotificationCount) == 0) return Ret(ctx);
    uint32_t start = 0, end = Field(self, kPlayLength);
    // The region must match the one Play wrote, as its bounds decide what a wrap has passed.
    if ((Read32(self + kVoiceFormat) & kConfigLoop) != 0) {
        start = Field(self, kLoopStart);
        end = start + Field(self, kLoopLength);
    }
    // The cursor is returned through a guest address, so it needs a slot on the guest stack, read
    // before the slot is given back.
    ctx->esp -= 4;
    const uint32_t cursor = ctx->esp;
    CallThiscall(ctx, 0x1e8dd4, dsound_ibuffer_get_position, self, cursor, 0u);
    const uint32_t pos = Read32(cursor), last = Read32(self + kLastCursor);
    ctx->esp += 4;
    if (last == kStopOffset || pos != last) {
        // A wrap is handled in two parts. With loop 1000 to 5000, entries 500, 1500 and 4800, last
        // cursor 4700 and position 1600, it signals 4800, sets the index to 1 to skip the entry
        // before the loop, then signals 1500 below.
        if (last != kStopOffset && pos < last) {  // wrapped
            CallThiscall(ctx, 0x1e8df5, dsound_ibuffer_signal_notifications, self, end);
            uint32_t index = 0;
            while (index < Field(self, kNotificationCount) && Read32(Entry(self, index)) < start) ++index;
            Write32(self + kNextNotification, index);
        }
        CallThiscall(ctx, 0x1e8e34, dsound_ibuffer_signal_notifications, self, pos);
    }
    Write32(self + kLastCursor, pos);
    // Neither started nor stopping means playback is over: no further service is needed, and the
    // stop notifications are due.
    if ((Read32(self + kVoiceState) & (kStateStarted | kStateStopPending)) == 0) {
        CallThiscall(ctx, 0x1e8e55, dsound_ibuffer_cancel_event, self, 0u);
        CallThiscall(ctx, 0x1e8e5c, dsound_ibuffer_signal_stop_notifications, self);
    }
    return Ret(ctx);
}

// this-call, ret -> eax = 1 when the processor reported the end of the buffer.
GUEST_FUNCTION(0x1e8b7a, dsound_ibuffer_on_end) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e8b86, dsound_notifier_is_signalled, self + kVoiceNotifiers, 0u);
    // eax is already 0 here and serves as the result.
    if (ctx->eax == 0) return Ret(ctx);
    Write8(Read32(self + kVoiceNotifiers) + 15, 0x80);
    CallThiscall(ctx, 0x1e8b9b, dsound_ivoice_stop, self, 1u, 0u);  // the processor already stopped it
    // These buffers are not released on the spot as dsound_ibuffer_stop does; event 1 is scheduled
    // instead, and a new Play cancels it.
    if ((Field(self, kSettingsFlags) & kFlagSlotsWhilePlaying) != 0)
        CallThiscall(ctx, 0x1e8bb8, dsound_ibuffer_schedule_event, self, 1u, 0u, 0u, 0u);
    ctx->eax = 1;
    return Ret(ctx);
}
