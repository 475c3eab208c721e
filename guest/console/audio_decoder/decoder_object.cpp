// The compressed-audio decoder object: its factory, construction, initialisation,
// reference counting, destruction and the small methods of its method table.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/decoder_records.h"

GUEST_EXTERN(0x1ef690, adec_read_callback);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x1e5900, dsound_return_this);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dfdc, sys_get_file_size);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17d3a2, sys_sleep_ms);
GUEST_EXTERN(0x17d167, sys_create_event);
GUEST_EXTERN(0x17d1c8, sys_call_kslot11);
GUEST_EXTERN(0x17d376, sys_wait_for_object);
GUEST_EXTERN(0x17f055, sys_call_kslot73);
GUEST_EXTERN(0x1efdbd, adec_container_free);
GUEST_EXTERN(0x1effcb, adec_container_content_description);
GUEST_EXTERN(0x1ee980, audio_decoder_construct);
GUEST_EXTERN(0x1eed20, audio_decoder_init);
GUEST_EXTERN(0x1eeac0, adec_counter_increment);
GUEST_EXTERN(0x1eeb30, adec_counter_decrement);
GUEST_EXTERN(0x1eebb0, adec_delete);
GUEST_EXTERN(0x1eebe0, adec_base_construct);
GUEST_EXTERN(0x1eec00, adec_destruct);
GUEST_EXTERN(0x1eece0, adec_wait_idle);
GUEST_EXTERN(0x1efa40, adec_get_format);
GUEST_EXTERN(0x1efb60, adec_rate_of_index);

namespace guest {
namespace {

constexpr uint32_t kWorkerStart = 0x1ef260;
constexpr uint32_t kDefaultYieldRate = 1000, kMinimumLookahead = 8192, kWorkerStack = 8192;

// An empty circular list head points at itself both ways.
void MakeEmptyList(uint32_t head) {
    Write32(head, head);
    Write32(head + 4, head);
}

}  // namespace
}  // namespace guest

// stdcall (file name, file handle, async, lookahead, max packets, yield rate, format out,
// object out) -> HRESULT.
GUEST_FUNCTION(0x1ee8e0, audio_decoder_create) {
    const uint32_t yield_rate = Arg(ctx, 5) == 0 ? kDefaultYieldRate : Arg(ctx, 5);
    CallCdecl(ctx, 0x1ee8f8, mem_operator_new, kDecoderBytes);
    const uint32_t object = ctx->eax;
    if (object == 0) {
        ctx->eax = kEOutOfMemory;
        return Ret(ctx, 32);
    }
    CallThiscall(ctx, 0x1ee912, audio_decoder_construct, object);
    CallStdcall(ctx, 0x1ee944, audio_decoder_init, object, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3),
                Arg(ctx, 4), yield_rate, Arg(ctx, 6));
    const uint32_t result = ctx->eax;
    // A failed initialisation only clears object_out: the object is left as it is, since
    // its destructor could wait on request lists that were never set up.
    Write32(Arg(ctx, 7), S32(result) < 0 ? 0u : object);
    ctx->eax = result;
    return Ret(ctx, 32);
}

// this-call () -> this.
GUEST_FUNCTION(0x1ee980, audio_decoder_construct) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1ee98a, adec_base_construct, self);
    Write32(self, kDecoderMethodTable);
    Write32(self + kDecContainer, 0);
    for (uint32_t at = 4; at < kDecContainer; at += 4) Write32(self + at, 0);
    Write32(self + kDecYieldRate, kDefaultYieldRate);
    static constexpr uint32_t kCleared[] = {kDecWindow,   kDecRequestCount, kDecRequests,   kDecAsync,
                                            kDecOwnFile,  kDecRefCount,     kDecQueued,     kDecWindowStart,
                                            kDecPosition, kDecReadRoutine,  kDecReadContext, kDecThread,
                                            kDecQuitEvent, kDecThreadId};
    for (uint32_t field : kCleared) Write32(self + field, 0);
    for (uint32_t at = 0; at < 20; at += 4) Write32(self + kDecOverlapped + at, 0);
    Write32(self + kDecNextFrame, 1);
    CallStdcall(ctx, 0x1eea70, Read32(kImportInitializeLock), self + kDecLock);
    ctx->eax = self;
    return Ret(ctx);
}

// stdcall (object) -> the new reference count.
GUEST_FUNCTION(0x1eeaa0, adec_add_ref) {
    CallThiscall(ctx, 0x1eeaad, adec_counter_increment, Arg(ctx, 0) + kDecRefCount);
    return Ret(ctx, 4);
}

// this-call on the counter's address -> the new value.
GUEST_FUNCTION(0x1eeac0, adec_counter_increment) {
    ctx->eax = Read32(ctx->ecx) + 1;
    Write32(ctx->ecx, ctx->eax);
    return Ret(ctx);
}

// stdcall (object) -> the new reference count; the object is destroyed at 0.
GUEST_FUNCTION(0x1eeae0, adec_release) {
    const uint32_t object = Arg(ctx, 0);
    CallThiscall(ctx, 0x1eeaed, adec_counter_decrement, object + kDecRefCount);
    const uint32_t count = ctx->eax;
    if (count == 0) CallThiscall(ctx, 0x1eeb08, adec_delete, object, 1u);
    ctx->eax = count;
    return Ret(ctx, 4);
}

// this-call on the counter's address -> the new value.
GUEST_FUNCTION(0x1eeb30, adec_counter_decrement) {
    ctx->eax = Read32(ctx->ecx) - 1;
    Write32(ctx->ecx, ctx->eax);
    return Ret(ctx);
}

// stdcall (object, 20-byte record) -> 0: version, rate index, channels, duration, bit rate.
GUEST_FUNCTION(0x1eeb50, adec_content_info) {
    const uint32_t object = Arg(ctx, 0), record = Arg(ctx, 1);
    for (uint32_t at = 0; at < 20; at += 4) Write32(record + at, 0);
    const uint32_t fields[] = {4, 8, 12, 16, 40};
    for (uint32_t i = 0; i < 5; ++i) Write32(record + 4 * i, Read32(object + fields[i]));
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// this-call (flags) -> this; flags bit 0 frees the object.
GUEST_FUNCTION(0x1eebb0, adec_delete) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    CallThiscall(ctx, 0x1eebbb, adec_destruct, self);
    if (flags & 1) CallCdecl(ctx, 0x1eebc8, mem_operator_delete, self);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call () -> this.
GUEST_FUNCTION(0x1eebe0, adec_base_construct) {
    CallThiscall(ctx, 0x1eebe6, dsound_return_this, ctx->ecx);
    return Ret(ctx);
}

// this-call (). Closes only the file it opened and the quit event.
GUEST_FUNCTION(0x1eec00, adec_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self, kDecoderMethodTable);
    CallThiscall(ctx, 0x1eec14, adec_wait_idle, self);
    if (Read32(self + kDecQuitEvent) != 0) CallStdcall(ctx, 0x1eec24, sys_call_kslot11, Read32(self + kDecQuitEvent));
    if (Read32(self + kDecThread) != 0)
        CallStdcall(ctx, 0x1eec3a, sys_wait_for_object, Read32(self + kDecThread), 0xFFFFFFFFu);
    if (Read32(self + kDecContainer) != 0) CallStdcall(ctx, 0x1eec4c, adec_container_free, self + kDecContainer);
    if (Read32(self + kDecWindow) != 0) CallCdecl(ctx, 0x1eec5e, mem_operator_delete, Read32(self + kDecWindow));
    if (Read32(self + kDecRequests) != 0)
        CallCdecl(ctx, 0x1eec72, mem_operator_delete, Read32(self + kDecRequests));
    if (Read32(self + kDecFile) != 0 && Read32(self + kDecOwnFile) == 0)
        CallStdcall(ctx, 0x1eec8c, kernel_bool_call, Read32(self + kDecFile));
    if (Read32(self + kDecQuitEvent) != 0) CallStdcall(ctx, 0x1eec9c, kernel_bool_call, Read32(self + kDecQuitEvent));
    return Ret(ctx);
}

// this-call (): sleeps 5 ms at a time until no request is pending.
GUEST_FUNCTION(0x1eece0, adec_wait_idle) {
    const uint32_t self = ctx->ecx;
    while (Read32(self + kDecPendingList) != self + kDecPendingList) {
        CallStdcall(ctx, 0x1eecf8, sys_sleep_ms, 5u);
        YieldCheck(ctx);
    }
    return Ret(ctx);
}

// stdcall (object, file name, file handle, async, lookahead, max packets, yield rate,
// format out) -> HRESULT.
GUEST_FUNCTION(0x1eed20, audio_decoder_init) {
    const uint32_t self = Arg(ctx, 0), name = Arg(ctx, 1), file = Arg(ctx, 2), async = Arg(ctx, 3),
                   lookahead = Arg(ctx, 4), max_packets = Arg(ctx, 5), format_out = Arg(ctx, 7);
    Write32(self + kDecYieldRate, Arg(ctx, 6));
    if (file != 0) {
        Write32(self + kDecOwnFile, 1);
        Write32(self + kDecFile, file);
    } else {
        Write32(self + kDecOwnFile, 0);
        CallStdcall(ctx, 0x1eed7e, sys_create_file, name, 0x80000000u, 1u, 0u, 3u, async != 0 ? 0x40000000u : 0u,
                    0u);
        Write32(self + kDecFile, ctx->eax);
    }
    if (Read32(self + kDecFile) == 0xFFFFFFFFu) return ReturnWith(ctx, LastErrorResult(ctx, 0x1eed96, 0x1eeda2), 32);
    const uint32_t window = 2 * (lookahead > kMinimumLookahead ? lookahead : kMinimumLookahead);
    Write32(self + kDecWindowSize, window);
    CallCdecl(ctx, 0x1eedd0, mem_operator_new, window);
    Write32(self + kDecWindow, ctx->eax);
    if (ctx->eax == 0) return ReturnWith(ctx, kEOutOfMemory, 32);
    Write32(self + kDecAsync, async);
    Write32(self + kDecRequestCount, max_packets > 2 ? max_packets : 2);
    MakeEmptyList(self + kDecFreeList);
    MakeEmptyList(self + kDecPendingList);
    CallStdcall(ctx, 0x1eee2a, VirtualTarget(self, 0), self);
    if (async == 1) {
        const uint32_t count = Read32(self + kDecRequestCount);
        CallCdecl(ctx, 0x1eee4c, mem_operator_new, count * kRequestBytes);
        Write32(self + kDecRequests, ctx->eax);
        if (ctx->eax == 0) return ReturnWith(ctx, kEOutOfMemory, 32);
        const uint32_t head = self + kDecFreeList;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t request = Read32(self + kDecRequests) + i * kRequestBytes;
            MakeEmptyList(request);
            Write32(request, Read32(head));
            Write32(request + 4, head);
            Write32(Read32(head) + 4, request);
            Write32(head, request);
            YieldCheck(ctx);
        }
        CallStdcall(ctx, 0x1eeedc, sys_call_kslot73, 0u, kWorkerStack, kWorkerStart, self, 0u, self + kDecThreadId);
        Write32(self + kDecThread, ctx->eax);
        if (ctx->eax == 0) return ReturnWith(ctx, kEOutOfMemory, 32);
        CallStdcall(ctx, 0x1eef00, sys_create_event, 0u, 0u, 0u, 0u);
        Write32(self + kDecQuitEvent, ctx->eax);
        if (ctx->eax == 0) return ReturnWith(ctx, kEOutOfMemory, 32);
        CallStdcall(ctx, 0x1eef24, sys_create_event, 0u, 0u, 0u, 0u);
        Write32(self + kDecOverlappedEvent, ctx->eax);
        if (ctx->eax == 0) return ReturnWith(ctx, kEOutOfMemory, 32);
    }
    CallStdcall(ctx, 0x1eef4a, VirtualTarget(self, 6), self);
    const uint32_t result = ctx->eax;
    if (S32(result) >= 0 && format_out != 0) CallStdcall(ctx, 0x1eef68, adec_get_format, self, format_out);
    return ReturnWith(ctx, result, 32);
}

// Method slot 2: stdcall (object, 16-byte record) -> 0. Word +4 is left as the caller
// had it.
GUEST_FUNCTION(0x1ef960, adec_get_info) {
    const uint32_t object = Arg(ctx, 0), record = Arg(ctx, 1);
    Write32(record, 13);
    Write32(record + 8, Read32(object + kDecChannels) << 12);
    Write32(record + 12, 0);
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// stdcall (object) -> 0.
GUEST_FUNCTION(0x1ef990, adec_no_op) {
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// stdcall (object, status word or 0) -> 0: 2, or 0 when no request record is free.
GUEST_FUNCTION(0x1ef9a0, adec_get_status) {
    const uint32_t object = Arg(ctx, 0), status = Arg(ctx, 1);
    if (status != 0) {
        Write32(status, 2);
        if (Read32(object + kDecAsync) != 0) {
            DecoderLock(ctx, 0x1ef9c8, object);
            if (Read32(object + kDecFreeList) == object + kDecFreeList) Write32(status, 0);
            DecoderUnlock(ctx, 0x1ef9e8, object);
        }
    }
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// stdcall (object, AdecContentDescription) -> 0 or E_FAIL.
GUEST_FUNCTION(0x1efa00, adec_content_description) {
    CallStdcall(ctx, 0x1efa14, adec_container_content_description, Read32(Arg(ctx, 0) + kDecContainer), Arg(ctx, 1));
    ctx->eax = ctx->eax != 0 ? kEFail : 0u;
    return Ret(ctx, 8);
}

// stdcall (object, WAVEFORMATEX) -> 0: 16-bit PCM at the stream's rate.
GUEST_FUNCTION(0x1efa40, adec_get_format) {
    const uint32_t object = Arg(ctx, 0), format = Arg(ctx, 1);
    const uint32_t channels = Read32(object + kDecChannels) & 0xFFFF;
    CallThiscall(ctx, 0x1efa5c, adec_rate_of_index, object, Read32(object + 8));
    const uint32_t rate = ctx->eax, align = ((16 + 7) >> 3) * channels;
    Write16(format, 1);
    Write16(format + 2, channels);
    Write32(format + 4, rate);
    Write16(format + 14, 16);
    Write16(format + 12, align);
    Write32(format + 8, (align & 0xFFFF) * rate);
    Write16(format + 16, 0);
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// Method slot 7: stdcall (object, offset, origin, position word or 0) -> 0. Moves nothing.
GUEST_FUNCTION(0x1efac0, adec_seek) {
    if (Arg(ctx, 3) != 0) Write32(Arg(ctx, 3), Read32(Arg(ctx, 0) + kDecPosition));
    ctx->eax = 0;
    return Ret(ctx, 16);
}

// Method slot 8: stdcall (object, length word) -> HRESULT: the compressed file's size.
GUEST_FUNCTION(0x1efaf0, adec_get_length) {
    const uint32_t object = Arg(ctx, 0), length = Arg(ctx, 1);
    CallStdcall(ctx, 0x1efb08, sys_get_file_size, Read32(object + kDecFile), 0u);
    Write32(length, ctx->eax);
    ctx->eax = ctx->eax == 0xFFFFFFFFu ? LastErrorResult(ctx, 0x1efb1c, 0x1efb28) : 0u;
    return Ret(ctx, 8);
}

// this-call (index) -> sample rate, 0 above 6. The guest picks its case through the
// jump table at 0x1efbce; the cases are dispatched on the index here.
GUEST_FUNCTION(0x1efb60, adec_rate_of_index) {
    static constexpr uint32_t kRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
    const uint32_t index = Arg(ctx, 0);
    ctx->eax = index > 6 ? 0u : kRates[index];
    return Ret(ctx, 4);
}
