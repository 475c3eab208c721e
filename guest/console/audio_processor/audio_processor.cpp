// The audio-processor object: the library's own driver of the console's audio processor.
// It owns the voice slots (64 low ones for 3D voices, 192 high ones), three lists of
// active voices, the processor interrupt with its deferred routine, the notification timer
// and a shutdown registration, and resynchronises the processor after a reset.
#include "guest/console/sound_library/internal_voice.h"
#include "guest/console/audio_processor/irql_scope.h"

GUEST_EXTERN(0x1e2c60, list_unlink);
GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);
GUEST_EXTERN(0x1e5d59, dsound_listener_context_init);
GUEST_EXTERN(0x1e622b, dsound_processor_memory_restore);
GUEST_EXTERN(0x1e6944, dsound_processor_sync);
GUEST_EXTERN(0x1e69a7, dsound_processor_resend_voices);
GUEST_EXTERN(0x1e6a33, dsound_processor_reset);
GUEST_EXTERN(0x1e6760, dsound_processor_stop_voices);
GUEST_EXTERN(0x1e66aa, dsound_processor_start);
GUEST_EXTERN(0x1e6ccf, dsound_processor_set_output_mode);
GUEST_EXTERN(0x1e6d06, dsound_processor_set_routing);
GUEST_EXTERN(0x1e6d75, dsound_processor_destruct);
GUEST_EXTERN(0x1e6e19, dsound_processor_service);
GUEST_EXTERN(0x1e6f51, dsound_notify_check_word);
GUEST_EXTERN(0x1e703d, dsound_processor_notify_word);
GUEST_EXTERN(0x1e70cb, dsound_processor_interrupt);
GUEST_EXTERN(0x1e82b7, dsound_ivoice_stop);
GUEST_EXTERN(0x1ea511, dsound_apu_setup_unit_a);
GUEST_EXTERN(0x1ea635, dsound_apu_setup);
GUEST_EXTERN(0x1ea87e, dsound_apu_enable_interrupts);
GUEST_EXTERN(0x1ea8b5, dsound_apu_set_1510_bit0);
GUEST_EXTERN(0x1ea8ec, dsound_apu_set_1100_mode);
GUEST_EXTERN(0x1eaaa3, dsound_apu_init_block_2000);
GUEST_EXTERN(0x1eab65, dsound_hw_construct);
GUEST_EXTERN(0x1ead2a, dsound_apu_suspend);
GUEST_EXTERN(0x1eae39, dsound_hw_destruct);
GUEST_EXTERN(0x1eae8f, dsound_hw_stop);
GUEST_EXTERN(0x1eaf33, dsound_hw_setup);
GUEST_EXTERN(0x1eb205, dsound_page_map_construct);
GUEST_EXTERN(0x1eb221, dsound_page_map_destruct);
GUEST_EXTERN(0x1eb3b7, dsound_i3dl2_state_construct);
GUEST_EXTERN(0x1ec096, dsound_channel_reset);
GUEST_EXTERN(0x1ec156, dsound_channel_run);

namespace guest {
namespace {
constexpr uint32_t kProcTable = 0x2639C8, kProcHardwareTable = 0x2639C4;
constexpr uint32_t kProcMemory = 16, kProcChannelA = 24, kProcChannelB = 28, kProcContext = 84, kProcAltOutput = 100,
                   kProcI3dl2 = 104, kProcFreeHigh = 652, kProcFreeLow = 654, kProcPageMap = 664,
                   kProcCollected = 1764, kProcHanded = 1772, kProcDpc = 1780, kProcTimer = 1808,
                   kProcTimerDpc = 1848, kProcTimed = 1876, kProcShutdown = 3932;
constexpr uint32_t kListenerConfig = 8, kListenerBlock = 20, kListenerI3dl2 = 84, kListenerRouting = 136;
constexpr uint32_t kInterruptObject = 0x1ee798, kSyncCounter = 0x1ee6f4, kEchoAddress = 0x1ee828,
                   kSyncValue = 0x1ee82c, kSharedBlock = 0x1ee8a0;
constexpr uint32_t kImportInitDpc = 0x229494, kImportInitTimer = 0x229478, kImportInterruptVector = 0x229540,
                   kImportInitInterrupt = 0x229550, kImportConnect = 0x22954c, kImportDisconnect = 0x22958c,
                   kImportShutdownRegistration = 0x229548, kImportSynchronize = 0x2295a8, kImportQueueDpc = 0x22956c,
                   kImportCancelTimer = 0x229484, kImportRemoveDpc = 0x2295a4, kImportStall = 0x229554;
constexpr uint32_t kRegStatus = 0xFE801000, kRegNotifyReady = 0xFE801100, kRegNotify0 = 0xFE801300,
                   kRegNotify1 = 0xFE801304, kRegSyncValue = 0xFE801324, kRegSyncCounter = 0xFE801334,
                   kRegOutputMode = 0xFE820280, kRegRouting = 0xFE820200;
constexpr uint32_t kDpcType = 19, kNoRoom = 0x88780032;

void AddBusy(uint32_t self, int32_t delta) { Write32(self + kProcBusy, Read32(self + kProcBusy) + delta); }

// Calls `visit` for every voice of the three active lists, in order.
template <class Visit>
void ForEachActiveVoice(GuestContext* ctx, uint32_t self, Visit visit) {
    for (uint32_t l = 0; l < 3; ++l) {
        const uint32_t head = self + kProcLists + 8 * l;
        for (uint32_t e = Read32(head); e != head;) {
            const uint32_t next = Read32(e);
            visit(e - kVoiceListEntry);
            e = next;
            YieldCheck(ctx);
        }
    }
}

void WaitQueueRoom(GuestContext* ctx) {
    DsoundWaitCommandSpace(ctx, [](uint32_t free) { return free > 3; });
}
}  // namespace
}  // namespace guest

namespace guest {
// this-call (listener state), ret 4 -> eax = this. Entry 1 (0x1e6723) is the tail that
// makes the resend and timed lists empty and sets the two slot counts; it takes esi = this
// with the caller's esi saved at [esp], as the body keeps them (chosen registers).
static void dsound_processor_construct_body(GuestContext* ctx, int entry) {
    uint32_t state = 0;
    if (entry == 1) goto tail;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    state = Arg(ctx, 1);
    Write32(ctx->esi + kRefTable, kDsoundRefBaseTable);
    Write32(ctx->esi + kRefCount, 1);
    CallThiscall(ctx, 0x1e66e2, dsound_hw_construct, ctx->esi + kProcHardware, state);
    CallThiscall(ctx, 0x1e66ef, dsound_listener_context_init, ctx->esi + kProcContext, state + kListenerBlock);
    CallThiscall(ctx, 0x1e66fc, dsound_i3dl2_state_construct, ctx->esi + kProcI3dl2, state + kListenerI3dl2);
    Write32(ctx->esi + kRefTable, kProcTable);
    Write32(ctx->esi + kProcHardware, kProcHardwareTable);
    CallThiscall(ctx, 0x1e671e, dsound_page_map_construct, ctx->esi + kProcPageMap);
    for (uint32_t head : {kProcLists, kProcLists + 8, kProcLists + 16}) DsoundListInit(ctx->esi + head);
tail:  // 0x1e6723
    DsoundListInit(ctx->esi + kProcResend);
    DsoundListInit(ctx->esi + kProcTimed);
    Write16(ctx->esi + kProcFreeHigh, 192);
    Write16(ctx->esi + kProcFreeLow, 64);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x1e66c6, dsound_processor_construct) { dsound_processor_construct_body(ctx, 0); }
GUEST_ENTRY(0x1e6723, dsound_processor_construct_1e6723) { dsound_processor_construct_body(ctx, 1); }

// this-call -> HRESULT: sets up the hardware and the page map, connects the interrupt and
// programs the output mode and routing.
GUEST_FUNCTION(0x1e7120, dsound_processor_init) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    auto done = [&](uint32_t result) {
        ctx->eax = result;
        ctx->esi = Pop(ctx);
        return Ret(ctx);
    };
    CallThiscall(ctx, 0x1e7131, dsound_hw_setup, self + kProcHardware);
    if (S32(ctx->eax) < 0) return done(ctx->eax);
    CallThiscall(ctx, 0x1e7147, VirtualTarget(self + kProcPageMap, 1), self + kProcPageMap, 2047u);
    if (S32(ctx->eax) < 0) return done(ctx->eax);
    CallStdcall(ctx, 0x1e715e, Read32(kImportInitDpc), self + kProcDpc, 0x1e6f21u,
                self);
    CallStdcall(ctx, 0x1e716c, Read32(kImportInitTimer), self + kProcTimer, 0u);
    CallStdcall(ctx, 0x1e717f, Read32(kImportInitDpc), self + kProcTimerDpc, 0x1e6d4du,
                self);
    ctx->esp -= 4;  // the interrupt level
    const uint32_t level = ctx->esp;
    CallStdcall(ctx, 0x1e7190, Read32(kImportInterruptVector), 5u, level);
    const uint32_t vector = ctx->eax;
    CallStdcall(ctx, 0x1e71a8, Read32(kImportInitInterrupt), kInterruptObject,
                0x1e7114u, self, vector, Read8(level), 0u, 1u);
    ctx->esp += 4;
    CallStdcall(ctx, 0x1e71b3, Read32(kImportConnect), kInterruptObject);
    if (Lo8(ctx->eax) == 0) return done(kDsoundFail);
    Write32(kRegStatus, 0xFFFFFFFF);
    CallStdcall(ctx, 0x1e71ca, dsound_apu_enable_interrupts, 1u);
    Write32(self + kProcShutdown, 0x1e6d59u);
    CallStdcall(ctx, 0x1e71e0, Read32(kImportShutdownRegistration), self + kProcShutdown, 1u);
    CallThiscall(ctx, 0x1e71e9, dsound_processor_set_output_mode, self, 0u);
    uint32_t result = ctx->eax;
    for (uint32_t n = 0; n < 32 && S32(result) >= 0; ++n) {
        CallThiscall(ctx, 0x1e71fb, dsound_processor_set_routing, self, n);
        result = ctx->eax;
        YieldCheck(ctx);
    }
    const uint32_t c = Read32(Read32(self + kProcListener) + kListenerConfig);
    Write32(self + kProcAltOutput, (c & 0x80010000) == 0x10000 || (c & 0xFFFF) == 2 ? 1 : 0);
    return done(result);
}

// this-call: the processor object's destructor (also reached from the deleting thunk of its
// second interface): stops the voices and undoes whatever the set-up did.
GUEST_FUNCTION(0x1e6d75, dsound_processor_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    Write32(self + kRefTable, kProcTable);
    Write32(self + kProcHardware, kProcHardwareTable);
    CallThiscall(ctx, 0x1e6d8e, dsound_processor_stop_voices, self);
    if (Read32(kInterruptObject) != 0) {
        CallStdcall(ctx, 0x1e6d9d, Read32(kImportDisconnect), kInterruptObject);
        Write32(kInterruptObject, 0);
    }
    CallStdcall(ctx, 0x1e6daf, Read32(kImportCancelTimer), self + kProcTimer);
    for (uint32_t dpc : {kProcDpc, kProcTimerDpc}) {
        if (Read16(self + dpc) != kDpcType) continue;
        CallStdcall(ctx, 0x1e6dc4, Read32(kImportRemoveDpc), self + dpc);
        Write16(self + dpc, static_cast<uint16_t>(~Read16(self + dpc)));
    }
    if (Read32(self + kProcShutdown) != 0) {
        CallStdcall(ctx, 0x1e6df0, Read32(kImportShutdownRegistration), self + kProcShutdown, 0u);
        Write32(self + kProcShutdown, 0);
    }
    CallThiscall(ctx, 0x1e6e00, dsound_page_map_destruct, self + kProcPageMap);
    CallThiscall(ctx, 0x1e6e08, dsound_hw_destruct, self + kProcHardware);
    Write32(self + kRefTable, kDsoundRefBaseTable);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1e6f2d, dsound_processor_delete) {
    DsoundDeleteObject(ctx, dsound_processor_destruct, 0x1e6f37, dsound_pool_free_tracked, 0x1e6f48);
}

// this-call on the hardware part: both units, then 10 ms for the processor to settle.
GUEST_FUNCTION(0x1e66aa, dsound_processor_start) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x1e66b5, dsound_apu_setup_unit_a, ctx->esi);
    CallThiscall(ctx, 0x1e66bc, dsound_apu_setup, ctx->esi);
    CallStdcall(ctx, 0x1e66c4, Read32(kImportStall), 10000u);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call -> eax = 1 when the interrupt was the processor's: acknowledges and collects
// the status bits, reads a waiting notification and queues the deferred routine.
GUEST_FUNCTION(0x1e70cb, dsound_processor_interrupt) {
    const uint32_t self = ctx->ecx, s = Read32(kRegStatus);
    ctx->eax = 0;
    if ((s & 1) == 0) return Ret(ctx);
    Write32(kRegStatus, s);
    Write32(self + kProcCollected, Read32(self + kProcCollected) | s);
    if ((s & 0x10) != 0) CallThiscall(ctx, 0x1e70f5, dsound_processor_notify_word, self);
    if ((s & 0x48) != 0) CallStdcall(ctx, 0x1e7108, Read32(kImportQueueDpc), self + kProcDpc, 0u, 0u);
    ctx->eax = 1;
    return Ret(ctx);
}

// this-call: hands a waiting notification word on, then re-arms the notification mode.
GUEST_FUNCTION(0x1e703d, dsound_processor_notify_word) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if ((Read32(kRegNotifyReady) & 0xF00) == 0xF00)
        CallThiscall(ctx, 0x1e7064, dsound_notify_check_word, ctx->esi, Read32(kRegNotify0) & 0xFFFF,
                     Read32(kRegNotify1));
    CallStdcall(ctx, 0x1e706d, dsound_apu_set_1100_mode, 0u);
    CallStdcall(ctx, 0x1e7076, dsound_apu_set_1100_mode, 1u);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// stdcall (interrupt object, context), ret 8: the kernel's interrupt routine.
GUEST_FUNCTION(0x1e7114, dsound_processor_interrupt_entry) {
    CallThiscall(ctx, 0x1e711d, dsound_processor_interrupt, Arg(ctx, 1));
    return Ret(ctx, 8);
}

// stdcall (context), ret 4 -> al = 1: moves the collected bits to the handed-over word.
GUEST_FUNCTION(0x1e6a07, dsound_processor_take_bits) {
    const uint32_t self = Arg(ctx, 0);
    // The guest's compare-and-exchange loop; guest code runs one thread at a time under the
    // run lock, so reading and clearing the word is the same exchange.
    const uint32_t old = Read32(self + kProcCollected);
    Write32(self + kProcCollected, 0);
    Write32(self + kProcHanded, Read32(self + kProcHanded) | old);
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// this-call: the interrupt's deferred work: resets and resends until no work is left.
GUEST_FUNCTION(0x1e6e19, dsound_processor_service) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    for (;;) {
        CallStdcall(ctx, 0x1e6e36, Read32(kImportSynchronize), kInterruptObject,
                    0x1e6a07u, self);
        const uint32_t bits = Read32(self + kProcHanded);
        if ((bits & 1) == 0) break;
        if ((bits & 8) != 0) CallThiscall(ctx, 0x1e6e4c, dsound_processor_reset, self);
        if ((bits & 0x40) != 0) CallThiscall(ctx, 0x1e6e59, dsound_processor_resend_voices, self);
        Write32(self + kProcHanded, 0);
        YieldCheck(ctx);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// stdcall (DPC, context, a1, a2), ret 16: the kernel's deferred routine.
GUEST_FUNCTION(0x1e6f21, dsound_processor_service_entry) {
    CallThiscall(ctx, 0x1e6f2a, dsound_processor_service, Arg(ctx, 1));
    return Ret(ctx, 16);
}

// this-call: asks the processor to echo a new counter value and gives it 100 stalls of
// 1 µs to do so.
GUEST_FUNCTION(0x1e6944, dsound_processor_sync) {
    const uint32_t counter = Read32(kSyncCounter) + 1;
    Write32(kSyncCounter, counter);
    const uint32_t echo = Read32(kEchoAddress);
    Write32(echo, ~counter);
    CallStdcall(ctx, 0x1e696a, dsound_apu_set_1510_bit0, 1u);
    Write32(kRegSyncValue, Read32(kSyncValue));
    Write32(kRegSyncCounter, counter);
    CallStdcall(ctx, 0x1e6984, dsound_apu_set_1510_bit0, 0u);
    for (uint32_t polls = 0; PollRead32(echo) != counter && polls < 100; ++polls) {
        CallStdcall(ctx, 0x1e699b, Read32(kImportStall), 1u);
        YieldCheck(ctx);
    }
    return Ret(ctx);
}

// this-call: every listed voice and every voice waiting to be resent programs itself again.
GUEST_FUNCTION(0x1e69a7, dsound_processor_resend_voices) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    CallThiscall(ctx, 0x1e69b1, dsound_processor_sync, self);
    AddBusy(self, 1);
    ForEachActiveVoice(ctx, self, [&](uint32_t voice) { CallThiscall(ctx, 0x1e69ce, VirtualTarget(voice, 5), voice); });
    const uint32_t head = self + kProcResend;
    while (Read32(head) != head) {
        const uint32_t entry = Read32(head);
        CallStdcall(ctx, 0x1e69ec, list_unlink, entry);
        CallThiscall(ctx, 0x1e69f6, VirtualTarget(entry - kVoiceResendEntry, 5), entry - kVoiceResendEntry);
        YieldCheck(ctx);
    }
    AddBusy(self, -1);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: brings the processor back after it asked for a reset.
GUEST_FUNCTION(0x1e6a33, dsound_processor_reset) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi, hardware = self + kProcHardware;
    CallStdcall(ctx, 0x1e6a44, dsound_apu_suspend, 1u);
    ctx->edi = ctx->eax;  // r
    CallStdcall(ctx, 0x1e6a4d, dsound_apu_enable_interrupts, 0u);
    CallThiscall(ctx, 0x1e6a56, dsound_channel_reset, Read32(self + kProcChannelA));
    CallThiscall(ctx, 0x1e6a5f, dsound_channel_reset, Read32(self + kProcChannelB));
    CallThiscall(ctx, 0x1e6a66, dsound_apu_init_block_2000, hardware);
    const uint32_t m = Read32(kSharedBlock);
    Write32(m + 2064, 0);
    Write32(m + 2048, 0);
    Write32(0xFE83FFFC, 0);
    Write32(0xFE85FFFC, 0);
    CallThiscall(ctx, 0x1e6a91, dsound_processor_start, hardware);
    CallThiscall(ctx, 0x1e6a9a, dsound_processor_memory_restore, Read32(self + kProcMemory));
    Write32(m + 2064, 3);
    Write32(self + kProcCollected, Read32(self + kProcCollected) & ~8u);
    Write32(self + kProcHanded, Read32(self + kProcHanded) & ~8u);
    CallStdcall(ctx, 0x1e6abb, dsound_apu_enable_interrupts, 1u);
    CallThiscall(ctx, 0x1e6ac6, dsound_channel_run, Read32(self + kProcChannelA), 0xFFFFFFFFu);
    CallThiscall(ctx, 0x1e6ad1, dsound_channel_run, Read32(self + kProcChannelB), 0xFFFFFFFFu);
    if (ctx->edi != 0) CallStdcall(ctx, 0x1e6ad9, dsound_apu_suspend, ctx->edi);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (mode), ret 4 -> eax = 0.
GUEST_FUNCTION(0x1e6ccf, dsound_processor_set_output_mode) {
    const uint32_t mode = Arg(ctx, 0);
    InIrqlScope(ctx, 0x1e6cdd, 0x1e6cfa, [&] {
        WaitQueueRoom(ctx);
        Write32(kRegOutputMode, mode & 7);
    });
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// this-call (index), ret 4 -> eax = 0: the listener's routing word of output n.
GUEST_FUNCTION(0x1e6d06, dsound_processor_set_routing) {
    const uint32_t self = ctx->ecx, n = Arg(ctx, 0);
    InIrqlScope(ctx, 0x1e6d14, 0x1e6d4b, [&] {
        WaitQueueRoom(ctx);
        Write32(kRegRouting + 4 * n, Read32(Read32(self + kProcListener) + kListenerRouting + 4 * n) & 7);
    });
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// this-call: stops every listed voice, then the hardware.
GUEST_FUNCTION(0x1e6760, dsound_processor_stop_voices) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    InIrqlScope(ctx, 0x1e676e, 0x1e67b4, [&] {
        AddBusy(self, 1);
        ForEachActiveVoice(ctx, self, [&](uint32_t voice) {
            CallThiscall(ctx, 0x1e6797, dsound_ivoice_stop, voice, 0u, 0u);
        });
        AddBusy(self, -1);
    });
    CallThiscall(ctx, 0x1e67c0, dsound_hw_stop, self + kProcHardware);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// stdcall (registration record), ret 4: the kernel's shutdown routine.
GUEST_FUNCTION(0x1e6d59, dsound_processor_shutdown_entry) {
    Write32(kDsoundFailedFlag, 1);
    CallThiscall(ctx, 0x1e6d6f, dsound_processor_stop_voices, Arg(ctx, 0) - kProcShutdown);
    return Ret(ctx, 4);
}

// this-call (voice), ret 4 -> HRESULT: 3D voices take low slots only, others high slots
// first; each slot is the lowest free one of its range.
GUEST_FUNCTION(0x1e67c8, dsound_processor_alloc_slots) {
    const uint32_t self = ctx->ecx, voice = Arg(ctx, 0);
    uint32_t result = 0;
    InIrqlScope(ctx, 0x1e67d6, 0x1e68bc, [&] {
        AddBusy(self, 1);
        const uint32_t n = Read32(voice + kVoiceCount), high = Read16(self + kProcFreeHigh);
        const bool three_d = (Read32(Read32(voice + kVoiceSettings) + kSettingsFlags) & kSettings3d) != 0;
        const uint32_t u = three_d ? 0 : (n < high ? n : high);
        if (Read16(self + kProcFreeLow) < n - u) {
            result = kNoRoom;
        } else {
            Write16(self + kProcFreeHigh, static_cast<uint16_t>(high - u));
            Write16(self + kProcFreeLow, static_cast<uint16_t>(Read16(self + kProcFreeLow) - (n - u)));
            for (uint32_t k = 0; k < n; ++k) {
                uint32_t slot = k < u ? 64 : 0;
                const uint32_t end = k < u ? 256 : 64;
                while (slot < end && Read32(self + kProcSlotTable + 4 * slot) != 0) ++slot;
                if (slot == end) break;  // the counts promised a free slot; never write past the range
                Write32(self + kProcSlotTable + 4 * slot, voice);
                Write32(voice + kVoiceSlots + 4 * k, slot);
            }
        }
        AddBusy(self, -1);
    });
    ctx->eax = result;
    return Ret(ctx, 4);
}

// this-call (voice), ret 4: gives the voice's slots back.
GUEST_FUNCTION(0x1e68ca, dsound_processor_free_slots) {
    const uint32_t self = ctx->ecx, voice = Arg(ctx, 0);
    InIrqlScope(ctx, 0x1e68d8, 0x1e6932, [&] {
        AddBusy(self, 1);
        for (uint32_t k = 0; k < Read32(voice + kVoiceCount); ++k) {
            const uint32_t slot = Read32(voice + kVoiceSlots + 4 * k);
            if (slot == 0xFFFFFFFF) break;
            Write32(voice + kVoiceSlots + 4 * k, 0xFFFFFFFF);
            Write32(self + kProcSlotTable + 4 * slot, 0);
            const uint32_t counter = slot < 64 ? kProcFreeLow : kProcFreeHigh;
            Write16(self + counter, static_cast<uint16_t>(Read16(self + counter) + 1));
            YieldCheck(ctx);
        }
        AddBusy(self, -1);
    });
    return Ret(ctx, 4);
}
