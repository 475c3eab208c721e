// The audio processor's notifications: timed requests wait in a list ordered by due time
// under one kernel timer; slot requests sit two to a processor voice slot and fire when
// the library's work routine runs; a voice whose last slot the processor reports finished
// leaves the processor's hardware voice list and waits to be resent.
// DsoundNotifyRequest: +0 list entry, +8 flags (bit 0 slot request, bit 1 filed, bit 2
// stays filed after firing), +16 64-bit due time, +24 owner (slot 6 of its table is the
// callback), +28 which of the slot's two entries, +32 the callback's value.
#include "guest/console/sound_library/internal_voice.h"
#include "guest/console/audio_processor/irql_scope.h"

GUEST_EXTERN(0x1e2c60, list_unlink);
GUEST_EXTERN(0x1e6bcd, dsound_notify_timed_remove);
GUEST_EXTERN(0x1e6ba5, dsound_notify_slot_set);
GUEST_EXTERN(0x1e6c2f, dsound_notify_slot_clear);
GUEST_EXTERN(0x1e6e9f, dsound_notify_cancel);
GUEST_EXTERN(0x1e6f67, dsound_notify_timed_insert);
GUEST_EXTERN(0x1e6c4d, dsound_notify_timer_expire);
GUEST_EXTERN(0x1e6e6b, dsound_notify_check_slot);
GUEST_EXTERN(0x1e6add, dsound_notify_voice_slot);
GUEST_EXTERN(0x1e77f7, dsound_voice_unlink_from_processor);

namespace guest {
namespace {
constexpr uint32_t kRequestFlags = 8, kRequestDue = 16, kRequestOwner = 24, kRequestWhich = 28, kRequestValue = 32;
constexpr uint32_t kSlotRequest = 1, kFiled = 2, kStaysFiled = 4;
constexpr uint32_t kProcTimer = 1808, kProcTimerDpc = 1848, kProcTimed = 1876, kProcNotifySlots = 1884;
constexpr uint32_t kImportTimeQuery = 0x2293c0, kImportSetTimer = 0x229480, kImportCancelTimer = 0x229484,
                   kImportRemoveDpc = 0x2295a4;
constexpr uint32_t kHardwareListRegisters = 0x1edf60, kProcessorWindow = 0xFE800000;

int64_t Due(uint32_t request) { return static_cast<int64_t>(Read64(request + kRequestDue)); }
uint32_t NotifySlot(uint32_t processor, uint32_t request) {
    const uint32_t owner = Read32(request + kRequestOwner);
    return processor + kProcNotifySlots + 4 * (2 * Read32(owner + kVoiceSlots) + Read32(request + kRequestWhich));
}
int64_t Now(GuestContext* ctx, uint32_t ret) {
    ctx->esp -= 8;
    const uint32_t time = ctx->esp;
    CallStdcall(ctx, ret, Read32(kImportTimeQuery), time);
    const int64_t now = static_cast<int64_t>(Read64(time));
    ctx->esp += 8;
    return now;
}
void SetTimer(GuestContext* ctx, uint32_t ret, uint32_t processor, int64_t due) {
    CallStdcall(ctx, ret, Read32(kImportSetTimer), processor + kProcTimer, static_cast<uint32_t>(due),
                static_cast<uint32_t>(static_cast<uint64_t>(due) >> 32), processor + kProcTimerDpc);
}
void Fire(GuestContext* ctx, uint32_t ret, uint32_t request) {
    const uint32_t owner = Read32(request + kRequestOwner);
    CallThiscall(ctx, ret, VirtualTarget(owner, 6), owner, Read32(request + kRequestWhich),
                 Read32(request + kRequestValue));
}
uint32_t Descriptor(uint32_t slot) { return Read32(kVoiceDescriptorBase) + 128 * slot; }
uint32_t Link(uint32_t slot) { return Read16(Descriptor(slot) + 124); }
void SetLink(uint32_t slot, uint32_t link) { Write16(Descriptor(slot) + 124, static_cast<uint16_t>(link)); }
}  // namespace
}  // namespace guest

// this-call (request), ret 4 -> eax = 1 when filed.
GUEST_FUNCTION(0x1e7084, dsound_notify_schedule) {
    const uint32_t self = ctx->ecx, request = Arg(ctx, 0);
    uint32_t result = 0;
    InIrqlScope(ctx, 0x1e7092, 0x1e70c0, [&] {
        const bool slot = (Read32(request + kRequestFlags) & kSlotRequest) != 0;
        CallThiscall(ctx, 0x1e70a6, slot ? dsound_notify_slot_set : dsound_notify_timed_insert, self, request);
        result = ctx->eax;
        if (result != 0) Write32(request + kRequestFlags, Read32(request + kRequestFlags) | kFiled);
    });
    ctx->eax = result;
    return Ret(ctx, 4);
}

// this-call (request), ret 4: takes a filed request out of its slot or the timed list.
GUEST_FUNCTION(0x1e6e9f, dsound_notify_cancel) {
    const uint32_t self = ctx->ecx, request = Arg(ctx, 0);
    InIrqlScope(ctx, 0x1e6ead, 0x1e6edc, [&] {
        const uint32_t flags = Read32(request + kRequestFlags);
        if ((flags & kFiled) != 0)
            CallThiscall(ctx, 0x1e6ec8,
                         (flags & kSlotRequest) != 0 ? dsound_notify_slot_clear : dsound_notify_timed_remove,
                         self, request);
        Write32(request + kRequestFlags, Read32(request + kRequestFlags) & ~kFiled);
    });
    return Ret(ctx, 4);
}

// this-call (request), ret 4 -> eax = 1.
GUEST_FUNCTION(0x1e6ba5, dsound_notify_slot_set) {
    const uint32_t request = Arg(ctx, 0);
    if ((Read32(request + kRequestFlags) & kFiled) == 0) Write32(NotifySlot(ctx->ecx, request), request);
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// this-call (request), ret 4.
GUEST_FUNCTION(0x1e6c2f, dsound_notify_slot_clear) {
    Write32(NotifySlot(ctx->ecx, Arg(ctx, 0)), 0);
    return Ret(ctx, 4);
}

// this-call (request), ret 4 -> eax = 1 when filed, 0 when already due: a relative due
// time (0 or negative) counts from now; equal due times keep their filing order.
GUEST_FUNCTION(0x1e6f67, dsound_notify_timed_insert) {
    const uint32_t self = ctx->ecx, request = Arg(ctx, 0);
    ctx->eax = 0;
    if (Due(request) == 0) return Ret(ctx, 4);
    const int64_t now = Now(ctx, 0x1e6f8a);
    if (Due(request) <= 0) Write64(request + kRequestDue, static_cast<uint64_t>(now - Due(request)));
    const int64_t due = Due(request);
    if (due <= now) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    if ((Read32(request + kRequestFlags) & kFiled) != 0)
        CallThiscall(ctx, 0x1e6fc4, dsound_notify_cancel, self, request);
    const uint32_t head = self + kProcTimed;
    uint32_t at = Read32(head);
    while (at != head && Due(at) <= due) {
        at = Read32(at);
        YieldCheck(ctx);
    }
    const uint32_t previous = Read32(at + 4);  // insert before `at`
    Write32(request, at);
    Write32(request + 4, previous);
    Write32(previous, request);
    Write32(at + 4, request);
    if (Read32(head) == request) SetTimer(ctx, 0x1e7030, self, due);
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// this-call (request), ret 4: the timer follows the new first request, or stops.
GUEST_FUNCTION(0x1e6bcd, dsound_notify_timed_remove) {
    const uint32_t self = ctx->ecx, request = Arg(ctx, 0), head = self + kProcTimed;
    const bool was_first = Read32(head) == request;
    CallStdcall(ctx, 0x1e6be4, list_unlink, request);
    if (Read32(head) == head) {
        CallStdcall(ctx, 0x1e6bf6, Read32(kImportCancelTimer), self + kProcTimer);
        CallStdcall(ctx, 0x1e6c04, Read32(kImportRemoveDpc), self + kProcTimerDpc);
    } else if (was_first) {
        SetTimer(ctx, 0x1e6c27, self, Due(Read32(head)));
    }
    return Ret(ctx, 4);
}

// this-call: fires every due timed request in order and sets the timer for the next one.
GUEST_FUNCTION(0x1e6c4d, dsound_notify_timer_expire) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi, head = self + kProcTimed;
    InIrqlScope(ctx, 0x1e6c5b, 0x1e6cc7, [&] {
        while (Read32(head) != head) {
            const uint32_t request = Read32(head);
            const int64_t now = Now(ctx, 0x1e6c72);
            if (Due(request) > now) {
                SetTimer(ctx, 0x1e6c94, self, Due(request));
                break;
            }
            Write32(request + kRequestFlags, Read32(request + kRequestFlags) & ~kFiled);
            CallStdcall(ctx, 0x1e6ca6, list_unlink, request);
            Fire(ctx, 0x1e6cb8, request);
            YieldCheck(ctx);
        }
    });
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// stdcall (DPC, context, a1, a2), ret 16: the timer's deferred routine.
GUEST_FUNCTION(0x1e6d4d, dsound_notify_timer_entry) {
    CallThiscall(ctx, 0x1e6d56, dsound_notify_timer_expire, Arg(ctx, 1));
    return Ret(ctx, 16);
}

// this-call: fires every slot request; those not marked to stay are cancelled.
GUEST_FUNCTION(0x1e6ee3, dsound_processor_do_work) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; ctx->edi < 512; ++ctx->edi) {
        const uint32_t request = Read32(ctx->esi + kProcNotifySlots + 4 * ctx->edi);
        if (request != 0) {
            Fire(ctx, 0x1e6f0c, request);
            if ((Read32(request + kRequestFlags) & kStaysFiled) == 0)
                CallThiscall(ctx, 0x1e6f19, dsound_notify_cancel, ctx->esi, request);
        }
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (kind, value), ret 8: only a slot report (kind 0x8000) is handled.
GUEST_FUNCTION(0x1e6f51, dsound_notify_check_word) {
    if (Arg(ctx, 0) == 0x8000) CallThiscall(ctx, 0x1e6f62, dsound_notify_check_slot, ctx->ecx, Arg(ctx, 1));
    return Ret(ctx, 8);
}

// this-call (slot), ret 4: ignored while the voice lists are walked, for slots past 255
// and for slots whose descriptor asks it.
GUEST_FUNCTION(0x1e6e6b, dsound_notify_check_slot) {
    const uint32_t slot = Arg(ctx, 0);
    if (slot <= 255 && Read32(ctx->ecx + kProcBusy) == 0 && (Read32(Descriptor(slot) + 4) & 0x800000) == 0)
        CallThiscall(ctx, 0x1e6e98, dsound_notify_voice_slot, ctx->ecx, slot);
    return Ret(ctx, 4);
}

// this-call (slot), ret 4: a listed voice whose last slot finished leaves the processor.
GUEST_FUNCTION(0x1e6add, dsound_notify_voice_slot) {
    const uint32_t voice = Read32(ctx->ecx + kProcSlotTable + 4 * Arg(ctx, 0));
    if (voice != 0) {  // a slot that no voice owns has nothing to report
        const uint32_t last = Read32(voice + kVoiceProcessor + 4 * Read32(voice + kVoiceCount));
        if (Arg(ctx, 0) == last && Read32(voice + kVoiceListEntry) != voice + kVoiceListEntry)
            CallThiscall(ctx, 0x1e6b03, dsound_voice_unlink_from_processor, voice);
    }
    return Ret(ctx, 4);
}

// this-call on the voice: its slots leave hardware list k, the list's registers and its
// neighbours' links are mended, and the voice is queued for resending unless its stop
// was asked for.
GUEST_FUNCTION(0x1e77f7, dsound_voice_unlink_from_processor) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi, k = Read32(self + kVoiceList), processor = Read32(self + kVoiceProcessor);
    const uint32_t r1 = kProcessorWindow + Read32(kHardwareListRegisters + 12 * k),
                   r2 = kProcessorWindow + Read32(kHardwareListRegisters + 12 * k + 4),
                   r3 = kProcessorWindow + Read32(kHardwareListRegisters + 12 * k + 8);
    const uint32_t second = Read32(r2), third = Read32(r3);
    Read32(r1);
    const uint32_t head = processor + kProcLists + 8 * k, count = Read32(self + kVoiceCount);
    const uint32_t before = Read32(self + kVoiceListEntry + 4), after = Read32(self + kVoiceListEntry);
    const bool has_before = before != head, has_after = after != head;
    const uint32_t previous = has_before ? Read32(before - kVoiceListEntry + kVoiceProcessor +
                                                  4 * Read32(before - kVoiceListEntry + kVoiceCount))
                                         : 0xFFFF;
    const uint32_t next = has_after ? Read32(after - kVoiceListEntry + kVoiceSlots) : 0xFFFF;
    if (has_before) SetLink(previous, next);
    else Write32(r1, next);
    const uint32_t h = Read32(r1);
    auto owns = [&](uint32_t value) {
        for (uint32_t i = 0; i < count; ++i)
            if (Read32(self + kVoiceSlots + 4 * i) == value) return true;
        return false;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t slot = Read32(self + kVoiceSlots + 4 * i);
        SetLink(slot, slot);
    }
    if (owns(second)) {
        Write32(r2, next);
        Write32(r3, !has_after || Link(next) == 0xFFFF ? h : Link(next));
    } else if (owns(third)) {
        Write32(r3, has_after ? next : h);
    }
    CallStdcall(ctx, 0x1e7952, list_unlink, self + kVoiceListEntry);
    Write32(self + kVoiceList, 0xFFFFFFFF);
    if ((Read32(self + kVoiceState) & kStateStopPending) != 0) {
        Write32(self + kVoiceState, Read32(self + kVoiceState) & ~kStateStopPending);
    } else {
        const uint32_t resend = processor + kProcResend, last = Read32(resend + 4), entry = self + kVoiceResendEntry;
        Write32(entry, resend);
        Write32(entry + 4, last);
        Write32(last, entry);
        Write32(resend + 4, entry);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
