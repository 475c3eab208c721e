// Internal streams: the internal voice of a sound stream with its packet records, the
// pending list ordered by due time, the free and completed lists, flushing and completion.
// DsoundInternalStream (464 bytes) continues the internal voice: +256 stream settings,
// +260 sample format word, +264/+280 hardware packet lists, +296 pending, +304 free, +312
// completed, +320 record array, +336 three requests, +456 list to retire next, +460 lists
// handed to the processor. DsoundStreamPacket (48 bytes): +0 link, +8 copy of the media
// packet, +32 bytes written to the hardware, +36 status, +40 64-bit due time.
#include "guest/console/sound_library/internal_objects.h"

// Routines of the internal voice and the processor (declared here too so that the build
// collects them).
GUEST_EXTERN(0x1e68ca, dsound_processor_free_slots);
GUEST_EXTERN(0x1e6e9f, dsound_notify_cancel);
GUEST_EXTERN(0x1e7084, dsound_notify_schedule);
GUEST_EXTERN(0x1e72ab, dsound_voice_image_init);
GUEST_EXTERN(0x1e7305, dsound_voice_apply_format);
GUEST_EXTERN(0x1e7a34, dsound_ivoice_wait_stopped);
GUEST_EXTERN(0x1e7ef2, dsound_ivoice_destruct);
GUEST_EXTERN(0x1e7f20, dsound_ivoice_allocate);
GUEST_EXTERN(0x1e82b7, dsound_ivoice_stop);
GUEST_EXTERN(0x1e850f, dsound_ivoice_construct);
// The hardware packet lists.
GUEST_EXTERN(0x1e994d, dsound_istream_release_hw);
GUEST_EXTERN(0x1e9b3a, dsound_istream_retire_list);
GUEST_EXTERN(0x1e9c9e, dsound_istream_service);
// This unit.
GUEST_EXTERN(0x1e9420, dsound_list_move_to_tail);
GUEST_EXTERN(0x1e9480, dsound_istream_cancel_event);
GUEST_EXTERN(0x1e963a, dsound_istream_is_busy);
GUEST_EXTERN(0x1e9901, dsound_istream_complete_packet);
GUEST_EXTERN(0x1e9a95, dsound_istream_complete_list);
GUEST_EXTERN(0x1e9b0e, dsound_istream_complete_done);
GUEST_EXTERN(0x1e9c04, dsound_istream_flush);
GUEST_EXTERN(0x1e9e09, dsound_istream_destruct);

namespace guest {
namespace {
constexpr uint32_t kStreamTable = 0x263a0c;
constexpr uint32_t kSettings = 256, kFormatWord = 260, kHwList0 = 264, kHwList1 = 280, kPending = 296, kFree = 304,
                   kCompleted = 312, kRecords = 320, kRequests = 336, kRetireNext = 456;
constexpr uint32_t kHwListEntries = 8;
constexpr uint32_t kMaxPackets = 316, kCallback = 320, kCallbackContext = 324;
constexpr uint32_t kFormatTag = 12, kFormatChannels = 16, kFormatBits = 20;
constexpr uint32_t kRecordSize = 48, kRecordPacket = 8, kRecordWritten = 32, kRecordStatus = 36, kRecordDue = 40;
constexpr uint32_t kAbort = 0x80004004, kNoRoom = 0x88780032;
constexpr uint32_t kImportQueryTime = 0x2293c0;

uint32_t Flags(uint32_t self) { return Read32(Read32(self + kSettings) + kSettingsFlags); }
bool Empty(uint32_t head) { return Read32(head) == head; }
void MakeEmpty(uint32_t head) {
    Write32(head, head);
    Write32(head + 4, head);
}
// Links `entry` in before `before` (at the tail when `before` is the head).
void InsertBefore(uint32_t before, uint32_t entry) {
    const uint32_t previous = Read32(before + 4);
    Write32(entry, before);
    Write32(entry + 4, previous);
    Write32(previous, entry);
    Write32(before + 4, entry);
}
int64_t Due(uint32_t record) {
    return static_cast<int64_t>(static_cast<uint64_t>(Read32(record + kRecordDue + 4)) << 32 |
                                Read32(record + kRecordDue));
}
void SetDue(uint32_t record, uint64_t due) {
    Write32(record + kRecordDue, static_cast<uint32_t>(due));
    Write32(record + kRecordDue + 4, static_cast<uint32_t>(due >> 32));
}
bool Playing(uint32_t self) { return (Read32(self + kVoiceState) & 3) == 3; }

// The packet-taking part of the submission: eax = the slot allocation's result.
void Submit(GuestContext* ctx, uint32_t self, uint32_t media) {
    CallStdcall(ctx, 0x1e9e5d, dsound_packet_begin, media);
    Write32(self + kVoiceState, Read32(self + kVoiceState) & ~kStateDiscontinuity);
    CallThiscall(ctx, 0x1e9e6f, dsound_istream_cancel_event, self, 1u);
    CallThiscall(ctx, 0x1e9e76, dsound_ivoice_allocate, self);
    const uint32_t r = ctx->eax;
    if (S32(r) < 0) return;
    // Callers make sure a record is free; without one the submission is refused rather than
    // written over the list head.
    if (Empty(self + kFree)) {
        ctx->eax = kNoRoom;
        return;
    }
    uint32_t record = 0;
    InIrqlScope(ctx, 0x1e9e87, 0x1e9e97, [&] {
        CallStdcall(ctx, 0x1e9e91, list_unlink, Read32(self + kFree));
        record = ctx->eax;
    });
    CopyBytes(record + kRecordPacket, media, 24);
    Write32(record + kRecordWritten, 0);
    Write32(record + kRecordStatus, kDsoundPending);
    const uint32_t due_address = Read32(media + kPacketTimestamp);
    if (due_address != 0 && S32(Read32(due_address + 4)) >= 0) {
        Write32(record + kRecordDue, Read32(due_address));
        Write32(record + kRecordDue + 4, Read32(due_address + 4));
    } else {
        ctx->esp -= 8;
        const uint32_t now_address = ctx->esp;
        CallStdcall(ctx, 0x1e9ed6, Read32(kImportQueryTime), now_address);
        uint64_t due = static_cast<uint64_t>(Read32(now_address + 4)) << 32 | Read32(now_address);
        if (due_address != 0)
            due -= static_cast<uint64_t>(Read32(due_address + 4)) << 32 | Read32(due_address);
        ctx->esp += 8;
        SetDue(record, due);
    }
    CallStdcall(ctx, 0x1e9f08, Read32(kImportLockPages), Read32(media + kPacketBuffer), Read32(media + kPacketSize),
                0u);
    InIrqlScope(ctx, 0x1e9f13, 0x1e9f40, [&] {
        const uint32_t head = self + kPending;
        uint32_t at = Read32(head);
        while (at != head && Due(at) <= Due(record)) at = Read32(at);
        InsertBefore(at, record);
    });
    CallThiscall(ctx, 0x1e9f4b, dsound_istream_service, self);
    ctx->eax = r;
}
}  // namespace
}  // namespace guest

// this-call (processor, settings), ret 8 -> eax = this.
GUEST_FUNCTION(0x1e9972, dsound_istream_construct) {
    const uint32_t self = ctx->ecx, settings = Arg(ctx, 1);
    CallThiscall(ctx, 0x1e9984, dsound_ivoice_construct, self, Arg(ctx, 0), settings);
    Write32(self, kStreamTable);
    CallStdcall(ctx, 0x1e9993, dsound_object_add_ref, settings);
    Write32(self + kSettings, ctx->eax);
    const uint32_t heads[] = {kFree, kPending, kCompleted, kHwList0, kHwList1};
    for (uint32_t head : heads) MakeEmpty(self + head);
    for (uint32_t n = 0; n < 3; ++n) InitRequest(self, kRequests, n, n == 0 ? 5 : n == 1 ? 1 : 0);
    Write32(self + kVoiceState, Read32(self + kVoiceState) | kStateStream);
    ctx->eax = self;
    return Ret(ctx, 8);
}

// this-call, ret -> eax = HRESULT: the packet records, then the slots unless they are held
// only while playing.
GUEST_FUNCTION(0x1e949d, dsound_istream_init) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e94a8, dsound_voice_image_init, self, 1u);
    if (S32(ctx->eax) < 0) return Ret(ctx);
    const uint32_t count = Read32(Read32(self + kSettings) + kMaxPackets);
    CallStdcall(ctx, 0x1e94c4, dsound_pool_alloc, count * kRecordSize, 1u);
    Write32(self + kRecords, ctx->eax);
    if (ctx->eax == 0) {
        ctx->eax = kDsoundOutOfMemory;
        return Ret(ctx);
    }
    for (uint32_t i = 0; i < count; ++i) InsertBefore(self + kFree, ctx->eax + kRecordSize * i);
    if ((Flags(self) & kFlagSlotsWhilePlaying) != 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    CallThiscall(ctx, 0x1e9534, dsound_ivoice_allocate, self);
    return Ret(ctx);
}

// this-call, ret -> eax = HRESULT: the voice's format, then the stream's sample format word.
GUEST_FUNCTION(0x1e953f, dsound_istream_set_format) {
    const uint32_t self = ctx->ecx;
    uint32_t r = 0;
    InIrqlScope(ctx, 0x1e9550, 0x1e95fc, [&] {
        CallThiscall(ctx, 0x1e9557, dsound_voice_apply_format, self);
        r = ctx->eax;
        if (S32(r) < 0) return;
        const uint32_t settings = Read32(self + kSettings), tag = Read32(settings + kFormatTag);
        const uint32_t bits = Read32(settings + kFormatBits), channels = Read32(settings + kFormatChannels);
        uint32_t word = Read32(self + kFormatWord);
        uint32_t size = 0xFFFFFFFF;
        if (tag == 1) size = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 3 : 0xFFFFFFFF;
        else if (tag == 105) size = 2;
        if (size != 0xFFFFFFFF) word = (word & ~0x30000u) | size << 16;
        word = (word & ~0xFC0000u) | ((channels - 1) & 0x1F) << 18 | (channels > 1 ? 0x800000u : 0u);
        Write32(self + kFormatWord, word);
    });
    ctx->eax = r;
    return Ret(ctx);
}

// this-call (media packet), ret 4 -> eax = the slot allocation's result.
GUEST_FUNCTION(0x1e9e52, dsound_istream_process) {
    Submit(ctx, ctx->ecx, Arg(ctx, 0));
    return Ret(ctx, 4);
}

// this-call, ret -> eax = 1 when a packet record is free.
GUEST_FUNCTION(0x1e960a, dsound_istream_has_free_packet) {
    ctx->eax = Empty(ctx->ecx + kFree) ? 0 : 1;
    return Ret(ctx);
}

// this-call, ret -> eax = 1 while packets are pending or a hardware list holds entries.
GUEST_FUNCTION(0x1e963a, dsound_istream_is_busy) {
    const uint32_t self = ctx->ecx;
    ctx->eax = !Empty(self + kPending) || Read32(self + kHwList0 + kHwListEntries) != 0 ||
                       Read32(self + kHwList1 + kHwListEntries) != 0
                   ? 1
                   : 0;
    return Ret(ctx);
}

// this-call, ret -> eax = 0: a busy stream stops once drained, an idle one is flushed now.
GUEST_FUNCTION(0x1e9f6f, dsound_istream_discontinuity) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e9f74, dsound_istream_is_busy, self);
    if (ctx->eax != 0)
        Write32(self + kVoiceState, Read32(self + kVoiceState) | kStateDiscontinuity);
    else
        CallThiscall(ctx, 0x1e9f85, dsound_istream_flush, self);
    ctx->eax = 0;
    return Ret(ctx);
}

// this-call, ret -> eax = 0: stops the voice and completes every packet with E_ABORT.
GUEST_FUNCTION(0x1e9c04, dsound_istream_flush) {
    const uint32_t self = ctx->ecx;
    if ((Read32(self + kVoiceState) & kStateAllocated) != 0) {
        if ((Read32(self + kVoiceState) & kStateStarted) != 0)
            InIrqlScope(ctx, 0x1e9c1e, 0x1e9c4a, [&] {
                for (uint32_t n = 0; n < 3; ++n) CallThiscall(ctx, 0x1e9c2f, dsound_istream_cancel_event, self, n);
                CallThiscall(ctx, 0x1e9c3f, dsound_ivoice_stop, self, 0u, 0u);
            });
        CallThiscall(ctx, 0x1e9c51, dsound_ivoice_wait_stopped, self);
        CallThiscall(ctx, 0x1e9c5d, dsound_istream_retire_list, self, 0u, kAbort);
        CallThiscall(ctx, 0x1e9c69, dsound_istream_retire_list, self, 1u, kAbort);
        Write32(self + kRetireNext, 0);
        CallThiscall(ctx, 0x1e9c7c, dsound_istream_complete_list, self, self + kPending, kAbort);
        if ((Flags(self) & kFlagSlotsWhilePlaying) != 0) CallThiscall(ctx, 0x1e9c8d, dsound_istream_release_hw, self);
        CallThiscall(ctx, 0x1e9c94, dsound_istream_complete_done, self);
    }
    ctx->eax = 0;
    return Ret(ctx);
}

// this-call (list head, status), ret 8: the completed list is handed to the completion
// calls one packet at a time outside the scope; any other list moves to the completed list
// with the status.
GUEST_FUNCTION(0x1e9a95, dsound_istream_complete_list) {
    const uint32_t self = ctx->ecx, list = Arg(ctx, 0), status = Arg(ctx, 1), completed = self + kCompleted;
    ctx->esp -= 8;
    const uint32_t scope = ctx->esp;
    CallThiscall(ctx, 0x1e9aa6, dsound_raise_irql_scoped, scope);
    if (list == completed) {
        while (!Empty(completed)) {
            CallStdcall(ctx, 0x1e9ac2, dsound_list_move_to_tail, self + kFree, Read32(completed));
            const uint32_t record = ctx->eax;
            CallThiscall(ctx, 0x1e9acb, dsound_restore_irql, scope);
            CallThiscall(ctx, 0x1e9ad6, dsound_istream_complete_packet, self, record, status);
            CallThiscall(ctx, 0x1e9ade, dsound_raise_irql_scoped, scope);
            YieldCheck(ctx);
        }
    } else {
        while (!Empty(list)) {
            CallStdcall(ctx, 0x1e9af6, dsound_list_move_to_tail, completed, Read32(list));
            Write32(ctx->eax + kRecordStatus, status);
        }
    }
    CallThiscall(ctx, 0x1e9b03, dsound_restore_irql, scope);
    ctx->esp += 8;
    return Ret(ctx, 8);
}

// this-call, ret: completes the packets the processor finished.
GUEST_FUNCTION(0x1e9b0e, dsound_istream_complete_done) {
    const uint32_t self = ctx->ecx;
    if (!Playing(self)) CallThiscall(ctx, 0x1e9b22, dsound_istream_cancel_event, self, 0u);
    CallThiscall(ctx, 0x1e9b33, dsound_istream_complete_list, self, self + kCompleted, kDsoundPending);
    return Ret(ctx);
}

// this-call (packet record, status), ret 8: a status the record already holds wins; the
// completed size is always the packet's full size.
GUEST_FUNCTION(0x1e9901, dsound_istream_complete_packet) {
    const uint32_t self = ctx->ecx, record = Arg(ctx, 0);
    uint32_t status = Arg(ctx, 1);
    if (Read32(record + kRecordStatus) != kDsoundPending) status = Read32(record + kRecordStatus);
    const uint32_t media = record + kRecordPacket, settings = Read32(self + kSettings);
    CallStdcall(ctx, 0x1e9924, Read32(kImportLockPages), Read32(media + kPacketBuffer), Read32(media + kPacketSize),
                1u);
    CallStdcall(ctx, 0x1e9944, dsound_packet_complete, media, Read32(media + kPacketSize),
                Read32(settings + kCallback), Read32(settings + kCallbackContext), status);
    return Ret(ctx, 8);
}

// this-call (n, due low, due high, value), ret 16 -> eax = filing result.
GUEST_FUNCTION(0x1e944e, dsound_istream_schedule_event) { ScheduleRequest(ctx, kRequests, 0x1e9479); }

// this-call (n), ret 4.
GUEST_FUNCTION(0x1e9480, dsound_istream_cancel_event) { CancelRequest(ctx, kRequests, 0x1e9498); }

// this-call (command, argument), ret 8.
GUEST_FUNCTION(0x1e9de4, dsound_istream_run_command) {
    const uint32_t self = ctx->ecx;
    switch (Arg(ctx, 0)) {
        case 0: CallThiscall(ctx, 0x1e9df7, dsound_istream_complete_done, self); break;
        case 1: CallThiscall(ctx, 0x1e9dfe, dsound_istream_release_hw, self); break;
        case 2: CallThiscall(ctx, 0x1e9e05, dsound_istream_service, self); break;
        default: break;
    }
    return Ret(ctx, 8);
}

// this-call, ret.
GUEST_FUNCTION(0x1e9e09, dsound_istream_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self, kStreamTable);
    for (uint32_t n = 0; n < 3; ++n) CallThiscall(ctx, 0x1e9e19, dsound_istream_cancel_event, self, n);
    CallThiscall(ctx, 0x1e9e22, dsound_istream_flush, self);
    CallThiscall(ctx, 0x1e9e29, dsound_istream_release_hw, self);
    CallStdcall(ctx, 0x1e9e35, dsound_release_and_clear, self + kSettings);
    CallStdcall(ctx, 0x1e9e41, dsound_pool_free_tracked, self + kRecords);
    CallThiscall(ctx, 0x1e9e48, dsound_ivoice_destruct, self);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1e9f8f, dsound_istream_delete) {
    DsoundDeleteObject(ctx, dsound_istream_destruct, 0x1e9f98, dsound_pool_free_tracked, 0x1e9fa9);
}

// stdcall (list head, entry), ret 8 -> eax = entry: a linked entry moves to the list's tail.
GUEST_FUNCTION(0x1e9420, dsound_list_move_to_tail) {
    const uint32_t head = Arg(ctx, 0), entry = Arg(ctx, 1);
    if (Read32(entry) != entry) {
        const uint32_t next = Read32(entry), previous = Read32(entry + 4);
        Write32(next + 4, previous);
        Write32(previous, next);
        InsertBefore(head, entry);
    }
    ctx->eax = entry;
    return Ret(ctx, 8);
}
