// A stream voice's two hardware packet lists per processor slot, each of up to 16 entries
// {physical address, control word}: the service routine retires the list the processor
// finished, completes its packets and refills it from the pending packets that are due. A
// stream that runs dry pauses, or stops when a discontinuity was asked for. Entry e of slot
// s, list L, position k is 32s + 16L + k; register 0x190 selects its block of 64.
#include <algorithm>

#include "guest/console/sound_library/internal_objects.h"

// Routines of the internal voice and the processor (declared here too so that the build
// collects them).
GUEST_EXTERN(0x1e68ca, dsound_processor_free_slots);
GUEST_EXTERN(0x1e6e9f, dsound_notify_cancel);
GUEST_EXTERN(0x1e7084, dsound_notify_schedule);
GUEST_EXTERN(0x1e725e, dsound_voice_frames_to_bytes);
GUEST_EXTERN(0x1e7a48, dsound_ivoice_set_pause);
GUEST_EXTERN(0x1e82b7, dsound_ivoice_stop);
GUEST_EXTERN(0x1e8733, dsound_ivoice_start);
GUEST_EXTERN(0x1e8918, dsound_notifier_is_signalled);
GUEST_EXTERN(0x1e8936, dsound_ivoice_bytes_to_frames);
GUEST_EXTERN(0x1ea9a9, dsound_phys_run);
// The stream's packet queue.
GUEST_EXTERN(0x1e9420, dsound_list_move_to_tail);
GUEST_EXTERN(0x1e944e, dsound_istream_schedule_event);
GUEST_EXTERN(0x1e9480, dsound_istream_cancel_event);
GUEST_EXTERN(0x1e9a95, dsound_istream_complete_list);
GUEST_EXTERN(0x1e9b0e, dsound_istream_complete_done);
// This unit.
GUEST_EXTERN(0x1e968c, dsound_istream_on_starved);
GUEST_EXTERN(0x1e96bb, dsound_istream_queue_packet);
GUEST_EXTERN(0x1e981f, dsound_istream_start_list);
GUEST_EXTERN(0x1e9a15, dsound_istream_feed_list);
GUEST_EXTERN(0x1e9b3a, dsound_istream_retire_list);
GUEST_EXTERN(0x1e9c9e, dsound_istream_service);

namespace guest {
namespace {
constexpr uint32_t kSettings = 256, kFormatWord = 260, kHwLists = 264, kPending = 296, kRetireNext = 456,
                   kListsHanded = 460;
constexpr uint32_t kListEntries = 8, kListBytes = 12;
constexpr uint32_t kRecordBuffer = 8, kRecordSize = 12, kRecordWritten = 32, kRecordDue = 40;
constexpr uint32_t kFormatBits = 20;
constexpr uint32_t kFlagStartAtOnce = 0x40000000;
constexpr uint32_t kRegEntryBlock = 0xFE820190, kRegEntries = 0xFE820600, kRegList0 = 0xFE820320,
                   kRegList1 = 0xFE82035C;

uint32_t Flags(uint32_t self) { return Read32(Read32(self + kSettings) + kSettingsFlags); }
uint32_t List(uint32_t self, uint32_t l) { return self + kHwLists + 16 * l; }
uint32_t Count(uint32_t self, uint32_t l) { return Read32(List(self, l) + kListEntries); }
uint32_t ListRegister(uint32_t l) { return l == 0 ? kRegList0 : kRegList1; }
uint32_t Slot(uint32_t self, uint32_t c) { return Read32(self + kVoiceSlots + 4 * c); }
bool Signalled(GuestContext* ctx, uint32_t self, uint32_t l, uint32_t ret) {
    CallThiscall(ctx, ret, dsound_notifier_is_signalled, self + kVoiceNotifiers, l);
    return ctx->eax != 0;
}

// Writes the list register of every processor voice: `count` valid entries (0 hands it back).
void WriteListRegisters(GuestContext* ctx, uint32_t self, uint32_t l, uint32_t count) {
    WaitCommandWords(ctx, self, 2);
    for (uint32_t c = 0; c < Read32(self + kVoiceCount); ++c) {
        const uint32_t s = Slot(self, c);
        Write32(kRegSelectVoice, s);
        Write32(ListRegister(l), (((2 * s + l) << 12) & 0xFFFFFF) | count);
    }
}
}  // namespace
}  // namespace guest

// this-call (list L, packet record), ret 8 -> eax = bytes written to entries by this call:
// one entry per physically contiguous run of the packet's rest while the list has room.
GUEST_FUNCTION(0x1e96bb, dsound_istream_queue_packet) {
    const uint32_t self = ctx->ecx, l = Arg(ctx, 0), record = Arg(ctx, 1), list = List(self, l);
    const uint32_t a = Read32(record + kRecordBuffer) + Read32(record + kRecordWritten);
    const uint32_t n = Read32(record + kRecordSize) - Read32(record + kRecordWritten);
    uint32_t w = 0;
    CallThiscall(ctx, 0x1e96e3, dsound_voice_frames_to_bytes, self, 0xFFFFu);
    const uint32_t largest = ctx->eax;
    ctx->esp -= 4;
    const uint32_t run_address = ctx->esp;
    while (n != 0 && Read32(list + kListEntries) < 16) {
        CallStdcall(ctx, 0x1e9715, dsound_phys_run, a + w, std::min(n - w, largest), 0u, run_address);
        const uint32_t physical = ctx->eax;
        CallThiscall(ctx, 0x1e9722, dsound_ivoice_bytes_to_frames, self, Read32(run_address));
        const uint32_t frames = ctx->eax;
        CallThiscall(ctx, 0x1e972d, dsound_voice_frames_to_bytes, self, frames);
        const uint32_t run = ctx->eax;
        if (frames == 0) break;
        const uint32_t step = Read32(Read32(self + kSettings) + kFormatBits) >> 2;
        WaitCommandWords(ctx, self, 3);
        for (uint32_t c = 0; c < Read32(self + kVoiceCount); ++c) {
            const uint32_t e = 32 * Slot(self, c) + 16 * l + Read32(list + kListEntries);
            Write32(kRegEntryBlock, e & 0x3FFFC0);
            Write32(kRegEntries + 8 * (e & 0x3F), physical + c * step);
            Write32(kRegEntries + 8 * (e & 0x3F) + 4, (Read32(self + kFormatWord) & 0xFFFF0000) | frames);
        }
        w += run;
        Write32(list + kListBytes, Read32(list + kListBytes) + run);
        Write32(list + kListEntries, Read32(list + kListEntries) + 1);
        if (w >= n) break;
        YieldCheck(ctx);
    }
    ctx->esp += 4;
    if (w == n)
        CallStdcall(ctx, 0x1e97f7, dsound_list_move_to_tail, list, record);
    else
        Write32(record + kRecordWritten, Read32(record + kRecordWritten) + w);
    ctx->eax = w;
    return Ret(ctx, 8);
}

// this-call (list L), ret 4: hands the list to the processor and switches the voice on.
GUEST_FUNCTION(0x1e981f, dsound_istream_start_list) {
    const uint32_t self = ctx->ecx, l = Arg(ctx, 0);
    WriteListRegisters(ctx, self, l, Count(self, l) & 0xFF);
    Write8(Read32(self + kVoiceNotifiers) + 16 * l + 15, 0x80);
    const uint32_t handed = Read32(self + kListsHanded);
    Write32(self + kListsHanded, handed + 1);
    if (handed == 0) Write32(self + kRetireNext, l);
    if ((Flags(self) & kFlagStartAtOnce) == 0)
        CallThiscall(ctx, 0x1e98b4, dsound_istream_schedule_event, self, 0u, 0u, 0u, 0u);
    CallThiscall(ctx, 0x1e98bb, dsound_ivoice_start, self);
    if ((Read32(self + kVoiceState) & 0xF) == 15) CallThiscall(ctx, 0x1e98ce, dsound_ivoice_set_pause, self, 0u);
    return Ret(ctx, 4);
}

// this-call (list L), ret 4 -> eax = 1 when packets were written: an empty list is filled
// from the pending packets that are due, then started.
GUEST_FUNCTION(0x1e9a15, dsound_istream_feed_list) {
    const uint32_t self = ctx->ecx, l = Arg(ctx, 0), pending = self + kPending;
    if (Count(self, l) != 0) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    bool written = false;
    while (Read32(pending) != pending) {
        const uint32_t record = Read32(pending);
        CallThiscall(ctx, 0x1e9a4b, dsound_istream_schedule_event, self, 2u, Read32(record + kRecordDue),
                     Read32(record + kRecordDue + 4), 0u);
        if (ctx->eax != 0) break;  // not due yet: the timed request runs the service then
        CallThiscall(ctx, 0x1e9a5c, dsound_istream_queue_packet, self, l, record);
        if (ctx->eax == 0) break;
        written = true;
        // A stream that starts each list after its first packet stops filling here.
        if ((Flags(self) & kFlagStartAtOnce) != 0 || Count(self, l) > 15) break;
        YieldCheck(ctx);
    }
    if (written) CallThiscall(ctx, 0x1e9a85, dsound_istream_start_list, self, l);
    ctx->eax = written ? 1 : 0;
    return Ret(ctx, 4);
}

// this-call (list L, status), ret 8: takes the list back from the processor and moves its
// packets to the completed list with the status.
GUEST_FUNCTION(0x1e9b3a, dsound_istream_retire_list) {
    const uint32_t self = ctx->ecx, l = Arg(ctx, 0), status = Arg(ctx, 1), list = List(self, l);
    InIrqlScope(ctx, 0x1e9b4b, 0x1e9bfb, [&] {
        if (Read32(list + kListEntries) == 0) return;
        WriteListRegisters(ctx, self, l, 0);
        CallThiscall(ctx, 0x1e9bd1, dsound_istream_complete_list, self, list, status);
        Write32(list + kListBytes, 0);
        Write32(list + kListEntries, 0);
        Write32(self + kListsHanded, Read32(self + kListsHanded) - 1);
        Write32(self + kRetireNext, 1 - l);
    });
    return Ret(ctx, 8);
}

// this-call, ret -> eax = 0 when a list was retired and none refilled in the whole call.
GUEST_FUNCTION(0x1e9c9e, dsound_istream_service) {
    const uint32_t self = ctx->ecx;
    bool retired = false, fed_any = false;
    InIrqlScope(ctx, 0x1e9cab, 0x1e9d4b, [&] {
        bool fed;
        do {
            fed = false;
            uint32_t l = Read32(self + kRetireNext);
            for (int i = 0; i < 2 && Signalled(ctx, self, l, 0x1e9cc6); ++i) {
                CallThiscall(ctx, 0x1e9cd3, dsound_istream_retire_list, self, l, 0u);
                l = 1 - l;
                retired = true;
            }
            l = (Read32(self + kListsHanded) + Read32(self + kRetireNext)) & 1;
            for (int i = 0; i < 2; ++i) {
                CallThiscall(ctx, 0x1e9cf9, dsound_istream_feed_list, self, l);
                if (ctx->eax == 0) break;
                l = 1 - l;
                fed = true;
            }
            fed_any = fed_any || fed;
            YieldCheck(ctx);
        } while (fed);
        if ((Flags(self) & kFlagStartAtOnce) != 0) CallThiscall(ctx, 0x1e9d3f, dsound_istream_complete_done, self);
    });
    ctx->eax = retired && !fed_any ? 0 : 1;
    return Ret(ctx);
}

// this-call, ret -> eax = 1 when a list notifier was signalled: services the lists and
// pauses a stream that ran dry, or stops it when a discontinuity was asked for.
GUEST_FUNCTION(0x1e9d5c, dsound_istream_on_notifier) {
    const uint32_t self = ctx->ecx;
    ctx->eax = 0;
    if ((Read32(self + kVoiceState) & 3) != 3) return Ret(ctx);
    for (uint32_t l = 0; l < 2; ++l) {
        if (!Signalled(ctx, self, l, 0x1e9d7a)) continue;
        CallThiscall(ctx, 0x1e9d86, dsound_istream_service, self);
        if (ctx->eax == 0 && Count(self, 0) == 0 && Count(self, 1) == 0) {
            const uint32_t state = Read32(self + kVoiceState);
            if ((state & 0x23) == 0x23)
                CallThiscall(ctx, 0x1e9da2, dsound_istream_on_starved, self);
            else if ((state & 0xF) == 3)
                CallThiscall(ctx, 0x1e9dc0, dsound_ivoice_set_pause, self, 8u);
        }
        ctx->eax = 1;
        return Ret(ctx);
    }
    ctx->eax = 0;
    return Ret(ctx);
}
// Inside the routine above (from the stop of a drained stream); its place is all that is known.
GUEST_UNTRANSLATED_ENTRY(0x1e9da9, dsound_istream_on_notifier_1e9da9);

// this-call, ret: the stream ran dry after a discontinuity.
GUEST_FUNCTION(0x1e968c, dsound_istream_on_starved) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e9695, dsound_ivoice_stop, self, 1u, 0u);
    Write32(self + kRetireNext, 0);
    if ((Flags(self) & kFlagSlotsWhilePlaying) != 0)
        CallThiscall(ctx, 0x1e96b4, dsound_istream_schedule_event, self, 1u, 0u, 0u, 0u);
    return Ret(ctx);
}

// this-call, ret: stops, withdraws the slot requests and frees the slots.
GUEST_FUNCTION(0x1e994d, dsound_istream_release_hw) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e9957, dsound_ivoice_stop, self, 0u, 1u);
    CallThiscall(ctx, 0x1e995d, dsound_istream_cancel_event, self, 0u);
    CallThiscall(ctx, 0x1e9964, dsound_istream_cancel_event, self, 1u);
    FreeVoiceSlots(ctx, self, 0x1e9969, 0x1e996c, 0x1e996f);
    return Ret(ctx);
}
