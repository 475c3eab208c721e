// The compressed-audio decoder's shared steps: the object lock through the game's
// kernel import slots, the HRESULT of a failed system-library call, and the byte reads
// of the container parsers through the decoder's read callback. A unit that includes
// this names adec_read_callback and last_error_get with GUEST_EXTERN itself too, so
// that the dispatch build sees its calls.
#pragma once
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1ef690, adec_read_callback);
GUEST_EXTERN(0x17dafe, last_error_get);

namespace guest {

constexpr uint32_t kDecoderMethodTable = 0x26398c;
constexpr uint32_t kImportInitializeLock = 0x22953c, kImportEnterLock = 0x2294c8, kImportLeaveLock = 0x2294c4;

constexpr uint32_t kEFail = 0x80004005u, kEOutOfMemory = 0x8007000eu, kEInvalidArg = 0x80070057u,
                   kPending = 0x8000000au;

// AudioDecoderObject fields.
constexpr uint32_t kDecChannels = 12, kDecContainer = 44, kDecWindow = 48, kDecRequests = 52,
                   kDecWindowStart = 56, kDecPosition = 60, kDecReadRoutine = 64, kDecReadContext = 68,
                   kDecQuitEvent = 72, kDecFile = 76, kDecOverlapped = 80, kDecOverlappedOffset = 88,
                   kDecOverlappedHigh = 92, kDecOverlappedEvent = 96, kDecThreadId = 100, kDecLock = 104,
                   kDecThread = 132, kDecRefCount = 136, kDecQueued = 140, kDecWindowSize = 144,
                   kDecRequestCount = 148, kDecFreeList = 152, kDecPendingList = 160, kDecOwnFile = 168,
                   kDecNextFrame = 172, kDecAsync = 176, kDecYieldRate = 180;
constexpr uint32_t kDecoderBytes = 184, kRequestBytes = 36, kPacketBytes = 24;

// eax = result, then RET pop_bytes: `return ReturnWith(ctx, result, 8);`
inline void ReturnWith(GuestContext* ctx, uint32_t result, uint32_t pop_bytes) {
    ctx->eax = result;
    Ret(ctx, pop_bytes);
}

// The object lock (a kernel critical section at +104).
inline void DecoderLock(GuestContext* ctx, uint32_t ret, uint32_t decoder) {
    CallStdcall(ctx, ret, Read32(kImportEnterLock), decoder + kDecLock);
}
inline void DecoderUnlock(GuestContext* ctx, uint32_t ret, uint32_t decoder) {
    CallStdcall(ctx, ret, Read32(kImportLeaveLock), decoder + kDecLock);
}

// The last error as an HRESULT: itself when 0 or negative, else 0x80070000 | code. The
// guest reads it once for the test (ret_test) and once for the value (ret_value).
inline uint32_t LastErrorResult(GuestContext* ctx, uint32_t ret_test, uint32_t ret_value) {
    Call(ctx, ret_test, last_error_get);
    if (S32(ctx->eax) <= 0) return ctx->eax;
    Call(ctx, ret_value, last_error_get);
    return 0x80070000u | (ctx->eax & 0xFFFF);
}

// adec_read_callback(container, the container's decoder word at `decoder_field`,
// position, count, &pointer) with the pointer word on the guest stack. Returns the
// bytes made available; *data is the window address of them, or 0 when none.
inline uint32_t ContainerRead(GuestContext* ctx, uint32_t ret, uint32_t container, uint32_t decoder_field,
                              uint32_t position, uint32_t count, uint32_t* data) {
    ctx->esp -= 4;
    const uint32_t slot = ctx->esp;
    Write32(slot, 0);
    CallStdcall(ctx, ret, adec_read_callback, container, Read32(container + decoder_field), position, count, slot);
    *data = ctx->eax != 0 ? Read32(slot) : 0;
    ctx->esp += 4;
    return ctx->eax;
}

// Byte copy inside guest memory (the guest moves four bytes at a time, then the rest).
inline void CopyGuestBytes(uint32_t to, uint32_t from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Write8(to + i, Read8(from + i));
}

}  // namespace guest
