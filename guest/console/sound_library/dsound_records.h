// The sound library's shared results, globals and record layouts: the lock, counted
// objects, pool memory, media packets and the RIFF/WAVE reader that the library's units
// share.
#pragma once
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1e5c23, dsound_float_to_int);

namespace guest {

// Results.
constexpr uint32_t kDsoundOk = 0, kDsoundFail = 0x80004005, kDsoundOutOfMemory = 0x8007000E,
                   kDsoundNotWave = 0x80070002, kDsoundShortRead = 0x8007001E, kDsoundPending = 0x8000000A;

// The library lock and the kernel functions that own it (import slots).
constexpr uint32_t kDsoundLockRecord = 0x1ee0e0, kDsoundFailedFlag = 0x1ee0dc;
constexpr uint32_t kImportLockAcquire = 0x2294c8, kImportLockRelease = 0x2294c4;

// Counted objects: {interface table, reference count}; the bare base's table.
constexpr uint32_t kRefTable = 0, kRefCount = 4, kDsoundRefBaseTable = 0x2638d0;

// One more reference on a counted object; the new count.
inline uint32_t DsoundRefAdd(uint32_t counted) {
    const uint32_t count = Read32(counted + kRefCount) + 1;
    Write32(counted + kRefCount, count);
    return count;
}

// Pool memory.
constexpr uint32_t kDsoundPoolTotal = 0x1ee0fc, kDsoundContiguousTotal = 0x1ee100;

// DsoundMediaPacket (24 bytes).
constexpr uint32_t kPacketBuffer = 0, kPacketSize = 4, kPacketCompleted = 8, kPacketStatus = 12, kPacketEvent = 16,
                   kPacketTimestamp = 20;

// DsoundRiffChunk (24 bytes) and DsoundWaveFile (76 bytes: handle word, RIFF, fmt, data).
constexpr uint32_t kChunkCode = 0, kChunkParent = 4, kChunkFile = 8, kChunkOffset = 12, kChunkSize = 16,
                   kChunkFlags = 20;
constexpr uint32_t kWaveHandle = 0, kWaveRiff = 4, kWaveFmt = 28, kWaveData = 52;
constexpr uint32_t kCodeRiff = 0x46464952, kCodeWave = 0x45564157, kCodeFmt = 0x20746D66, kCodeData = 0x61746164;

// Processor internals: the kernel's page locking (address, bytes, 0 lock / 1 unlock) and
// physical address (virtual address) functions, both stdcall through import slots.
constexpr uint32_t kImportLockPages = 0x229568, kImportPhysicalAddress = 0x229564;

// The library's truncating float-to-integer routine (stdcall, f32) on a value rounded to
// float: eax.
inline uint32_t DsoundFloatToInt(GuestContext* ctx, uint32_t ret, double v) {
    const float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    CallStdcall(ctx, ret, dsound_float_to_int, bits);
    return ctx->eax;
}

// Clears the pointer word the only stdcall argument addresses and deletes (flags 1) the
// object it held, ret 4.
template <class Delete>
inline void DsoundTakeAndDelete(GuestContext* ctx, Delete delete_object, uint32_t delete_ret) {
    const uint32_t holder = Arg(ctx, 0), object = Read32(holder);
    Write32(holder, 0);
    if (object != 0) CallThiscall(ctx, delete_ret, delete_object, object, 1u);
    Ret(ctx, 4);
}

// A deleting destructor, this-call (flags), ret 4 -> eax = this: the destructor on the
// object, then with flag bit 0 the pool free of the object through the flags argument's
// own stack slot (the free takes the address of a pointer variable).
template <class Destructor, class Free>
inline void DsoundDeleteObject(GuestContext* ctx, Destructor destructor, uint32_t destruct_ret, Free pool_free,
                               uint32_t free_ret) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, destruct_ret, destructor);
    if ((Arg(ctx, 1) & 1) != 0) {
        SetStack(ctx, 8, ctx->esi);
        CallStdcall(ctx, free_ret, pool_free, ctx->esp + 8);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

}  // namespace guest
