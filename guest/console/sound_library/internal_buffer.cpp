// Internal buffers: the internal voice of a sound buffer with its settings, the mapping of
// its sample memory into the processor's pages, five notification requests and the deferred
// commands they run. DsoundInternalBuffer (480 bytes) continues the internal voice: +256
// buffer settings, +260 mapping block (u16 at +8 = first processor page), +264 5 requests,
// +464 kept play position, +468 next notification, +472 cursor at the last service, +476
// hardware address word.
#include "guest/console/sound_library/internal_objects.h"

// Routines of the internal voice and the processor (declared here too so that the build
// collects them).
GUEST_EXTERN(0x1e4b1b, dsound_buffer_settings_set_data);
GUEST_EXTERN(0x1e68ca, dsound_processor_free_slots);
GUEST_EXTERN(0x1e6e9f, dsound_notify_cancel);
GUEST_EXTERN(0x1e7084, dsound_notify_schedule);
GUEST_EXTERN(0x1e725e, dsound_voice_frames_to_bytes);
GUEST_EXTERN(0x1e72ab, dsound_voice_image_init);
GUEST_EXTERN(0x1e7ef2, dsound_ivoice_destruct);
GUEST_EXTERN(0x1e7f20, dsound_ivoice_allocate);
GUEST_EXTERN(0x1e82b7, dsound_ivoice_stop);
GUEST_EXTERN(0x1e850f, dsound_ivoice_construct);

GUEST_EXTERN(0x1e8983, dsound_ibuffer_cancel_event);
GUEST_EXTERN(0x1e89a0, dsound_ibuffer_set_hw_address);
GUEST_EXTERN(0x1e8a12, dsound_ibuffer_unmap);
GUEST_EXTERN(0x1e8cb1, dsound_ibuffer_release_hw);
GUEST_EXTERN(0x1e8cdd, dsound_ibuffer_map_data);
GUEST_EXTERN(0x1e8d44, dsound_ibuffer_map_input_bin);
GUEST_EXTERN(0x1e8d90, dsound_ibuffer_service_notifications);
GUEST_EXTERN(0x1e8e6d, dsound_ibuffer_destruct);
GUEST_EXTERN(0x1e8ed2, dsound_ibuffer_prepare);
GUEST_EXTERN(0x1e8f20, dsound_ibuffer_stop);
GUEST_EXTERN(0x1e90af, dsound_ibuffer_play);
GUEST_EXTERN(0x1e93ac, dsound_ibuffer_stop_ex);

namespace guest {
namespace {
constexpr uint32_t kBufferTable = 0x2639f0;
constexpr uint32_t kSettings = 256, kMapping = 260, kRequests = 264, kKeptPosition = 464, kHwAddress = 476;
constexpr uint32_t kProcessorMemory = 664, kBlockFirstPage = 8;
constexpr uint32_t kFlagNoData = 0x2000, kFlagInputBin = 0x80000;
constexpr uint32_t kDataAddress = 316, kDataBytes = 320, kPlayStart = 324, kInputBin = 340;
constexpr uint32_t kBinBufferBase = 0x1ee894, kBinPage = 0x7FF000;

uint32_t Settings(uint32_t self) { return Read32(self + kSettings); }
uint32_t Flags(uint32_t self) { return Read32(Settings(self) + kSettingsFlags); }
uint32_t MemoryManager(uint32_t self) { return Read32(self + kVoiceProcessor) + kProcessorMemory; }

// eax = the slot allocation's result, or the mapping's.
void Prepare(GuestContext* ctx, uint32_t self) {
    CallThiscall(ctx, 0x1e8ed9, dsound_ivoice_allocate, self);
    if (S32(ctx->eax) < 0) return;
    const uint32_t flags = Flags(self), settings = Settings(self);
    if ((flags & kFlagNoData) != 0) return;
    if ((flags & kFlagInputBin) != 0) {
        const uint32_t r = ctx->eax;
        CallThiscall(ctx, 0x1e8efa, dsound_ibuffer_map_input_bin, self);
        ctx->eax = r;
        return;
    }
    if (Read32(settings + kDataAddress) != 0 && Read32(settings + kDataBytes) != 0)
        CallThiscall(ctx, 0x1e8f12, dsound_ibuffer_map_data, self);
}

// eax = 0 when the buffer holds its slots only while playing, else the preparation's.
void PrepareUnlessPlayingOnly(GuestContext* ctx, uint32_t self, uint32_t ret) {
    if ((Flags(self) & kFlagSlotsWhilePlaying) != 0) {
        ctx->eax = 0;
        return;
    }
    CallThiscall(ctx, ret, dsound_ibuffer_prepare, self);
}
}  // namespace
}  // namespace guest

// this-call (processor, settings), ret 8 -> eax = this.
GUEST_FUNCTION(0x1e8c58, dsound_ibuffer_construct) {
    const uint32_t self = ctx->ecx, settings = Arg(ctx, 1);
    CallThiscall(ctx, 0x1e8c6a, dsound_ivoice_construct, self, Arg(ctx, 0), settings);
    Write32(self, kBufferTable);
    CallStdcall(ctx, 0x1e8c79, dsound_object_add_ref, settings);
    Write32(self + kSettings, ctx->eax);
    for (uint32_t n = 0; n < 5; ++n) InitRequest(self, kRequests, n, n == 0 ? 5 : n == 1 ? 1 : 0);
    ctx->eax = self;
    return Ret(ctx, 8);
}

// this-call, ret -> eax = HRESULT.
GUEST_FUNCTION(0x1e9077, dsound_ibuffer_init) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e9082, dsound_voice_image_init, self, 0u);
    if (S32(ctx->eax) >= 0) PrepareUnlessPlayingOnly(ctx, self, 0x1e9094);
    return Ret(ctx);
}

// this-call, ret -> eax.
GUEST_FUNCTION(0x1e909b, dsound_ibuffer_map_now) {
    PrepareUnlessPlayingOnly(ctx, ctx->ecx, 0x1e90a8);
    return Ret(ctx);
}

// this-call, ret -> eax = HRESULT: takes the slots, then maps the samples or the input bin.
GUEST_FUNCTION(0x1e8ed2, dsound_ibuffer_prepare) {
    Prepare(ctx, ctx->ecx);
    return Ret(ctx);
}

// this-call, ret -> eax = 0 or E_OUTOFMEMORY.
GUEST_FUNCTION(0x1e8cdd, dsound_ibuffer_map_data) {
    const uint32_t self = ctx->ecx;
    const uint32_t state = Read32(self + kVoiceState);
    if ((state & kStateMapped) != 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    Write32(self + kVoiceState, state | kStateMapped);
    const uint32_t settings = Settings(self), manager = MemoryManager(self);
    CallThiscall(ctx, 0x1e8d0b, Read32(Read32(manager) + 20), manager, Read32(settings + kDataAddress),
                 Read32(settings + kDataBytes));
    Write32(self + kMapping, ctx->eax);
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x1e8d22, dsound_ibuffer_set_hw_address, self, Read32(settings + kPlayStart));
        ctx->eax = 0;
    } else {
        CallThiscall(ctx, 0x1e8d33, dsound_ibuffer_unmap, self);
        ctx->eax = kDsoundOutOfMemory;
    }
    return Ret(ctx);
}

// this-call, ret: the buffer reads mix bin (input bin) through the bin buffers.
GUEST_FUNCTION(0x1e8d44, dsound_ibuffer_map_input_bin) {
    const uint32_t self = ctx->ecx;
    const uint32_t state = Read32(self + kVoiceState);
    if ((state & kStateMapped) != 0) return Ret(ctx);
    Write32(self + kVoiceState, state | kStateMapped);
    CallThiscall(ctx, 0x1e8d5c, dsound_voice_frames_to_bytes, self, 32u);
    const uint32_t n = ctx->eax, settings = Settings(self);
    const uint32_t address = Read32(kBinBufferBase) + (Read32(settings + kInputBin) - 11) * n;
    CallThiscall(ctx, 0x1e8d77, dsound_buffer_settings_set_data, settings, address, n);
    CallThiscall(ctx, 0x1e8d88, dsound_ibuffer_set_hw_address, self, Read32(Settings(self) + kPlayStart));
    return Ret(ctx);
}

// this-call (byte offset), ret 4: the hardware address word from the mapping's first page.
GUEST_FUNCTION(0x1e89a0, dsound_ibuffer_set_hw_address) {
    const uint32_t self = ctx->ecx, offset = Arg(ctx, 0);
    InIrqlScope(ctx, 0x1e89b1, 0x1e8a07, [&] {
        const uint32_t h = Read32(Settings(self) + kDataAddress);
        if ((Flags(self) & kFlagInputBin) != 0) {
            Write32(self + kHwAddress, kBinPage | (h & 0xFFF));
            return;
        }
        const uint32_t a = (h & 0xFFF) + offset;
        const uint32_t page = (a >> 12) + Read16(Read32(self + kMapping) + kBlockFirstPage);
        Write32(self + kHwAddress, (page << 12) | (a & 0xFFF));
    });
    return Ret(ctx, 4);
}

// this-call, ret: stops the voice and gives back the mapping.
GUEST_FUNCTION(0x1e8a12, dsound_ibuffer_unmap) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e8a1c, dsound_ivoice_stop, self, 0u, 1u);
    const uint32_t state = Read32(self + kVoiceState);
    if ((state & kStateMapped) == 0) return Ret(ctx);
    Write32(self + kVoiceState, state & ~kStateMapped);
    const uint32_t block = Read32(self + kMapping);
    if (block != 0) {
        const uint32_t manager = MemoryManager(self);
        CallThiscall(ctx, 0x1e8a45, Read32(Read32(manager) + 12), manager, block);
        Write32(self + kMapping, 0);
    }
    return Ret(ctx);
}

// this-call, ret: stops, withdraws the slot requests, unmaps and frees the slots.
GUEST_FUNCTION(0x1e8cb1, dsound_ibuffer_release_hw) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e8cbb, dsound_ivoice_stop, self, 0u, 1u);
    CallThiscall(ctx, 0x1e8cc1, dsound_ibuffer_cancel_event, self, 0u);
    CallThiscall(ctx, 0x1e8cc8, dsound_ibuffer_cancel_event, self, 1u);
    CallThiscall(ctx, 0x1e8ccf, dsound_ibuffer_unmap, self);
    FreeVoiceSlots(ctx, self, 0x1e8cd5, 0x1e8cd9, 0x1e8cdb);
    return Ret(ctx);
}

// this-call (full flag), ret 4 -> eax = 0.
GUEST_FUNCTION(0x1e8ea1, dsound_ibuffer_release_data) {
    const uint32_t self = ctx->ecx;
    if (Arg(ctx, 0) == 0 && (Flags(self) & kFlagSlotsWhilePlaying) != 0)
        CallThiscall(ctx, 0x1e8ebb, dsound_ibuffer_release_hw, self);
    else
        CallThiscall(ctx, 0x1e8ec2, dsound_ibuffer_unmap, self);
    Write32(self + kKeptPosition, 0);
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// this-call (n, due low, due high, value), ret 16 -> eax = filing result.
GUEST_FUNCTION(0x1e8951, dsound_ibuffer_schedule_event) { ScheduleRequest(ctx, kRequests, 0x1e897c); }

// this-call (n), ret 4.
GUEST_FUNCTION(0x1e8983, dsound_ibuffer_cancel_event) { CancelRequest(ctx, kRequests, 0x1e899b); }

// this-call (command, argument), ret 8: request n fires as command n.
GUEST_FUNCTION(0x1e93df, dsound_ibuffer_run_command) {
    const uint32_t self = ctx->ecx, argument = Arg(ctx, 1);
    switch (Arg(ctx, 0)) {
        case 0: CallThiscall(ctx, 0x1e93f6, dsound_ibuffer_service_notifications, self); break;
        case 1: CallThiscall(ctx, 0x1e93fd, dsound_ibuffer_release_hw, self); break;
        case 2: CallThiscall(ctx, 0x1e9406, dsound_ibuffer_play, self, argument); break;
        case 3: CallThiscall(ctx, 0x1e940d, dsound_ibuffer_stop, self); break;
        case 4: CallThiscall(ctx, 0x1e9416, dsound_ibuffer_stop_ex, self, argument); break;
        default: break;
    }
    return Ret(ctx, 8);
}

// this-call, ret.
GUEST_FUNCTION(0x1e8e6d, dsound_ibuffer_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self, kBufferTable);
    CallThiscall(ctx, 0x1e8e7a, dsound_ibuffer_release_hw, self);
    for (uint32_t n = 0; n < 5; ++n) CallThiscall(ctx, 0x1e8e84, dsound_ibuffer_cancel_event, self, n);
    CallStdcall(ctx, 0x1e8e93, dsound_release_and_clear, self + kSettings);
    CallThiscall(ctx, 0x1e8e9a, dsound_ivoice_destruct, self);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1e9053, dsound_ibuffer_delete) {
    DsoundDeleteObject(ctx, dsound_ibuffer_destruct, 0x1e905c, dsound_pool_free_tracked, 0x1e906d);
}
