// The memory cache's records, its hash, the lock rule and the cycle timing, shared by the
// units of the cache's source file (block bookkeeping, item creation, set-up and flush,
// the consistency check).
#pragma once
#include "runtime/kit/kit.h"

namespace guest::memory_cache {
// MemCache fields.
constexpr uint32_t kInitialised = 0, kTickCounter = 4, kRecentLow = 8, kRecentHigh = 12, kRecentItem = 16,
                   kRecordArray = 20, kFirstBlock = 24, kEndMarker = 28, kSpareHead = 32, kBuckets = 36,
                   kMemoryBase = 0x10024, kCreateCount = 0x1002c, kCreateCycles = 0x10030,
                   kTickCycles = 0x10038, kRecordCount = 0x10044, kMemorySize = 0x10054;
// Words every tick clears besides the most-recent triple.
constexpr uint32_t kPerTickWords[] = {0x10050, 0x1004c, 0x10048, 0x10040, 0x1003c};
constexpr uint32_t kBucketCount = 16384;

// MemCacheItem fields (32 bytes).
constexpr uint32_t kIdLow = 0, kIdHigh = 4, kStart = 8, kStamp = 12, kSegment = 14, kCost = 16, kNext = 20,
                   kPrevious = 24, kChainNext = 28;
constexpr uint32_t kRecordSize = 32;

// A cost of this or more (signed) marks a locked item; every lock adds it once.
constexpr uint32_t kLockCost = 0x1000000;

// Game data.
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kSourceFile = 0x22a284;
constexpr uint32_t kTimingFlag = 0x2c5180;

inline uint32_t Bucket(uint32_t id_low) { return ((id_low >> 12) ^ (id_low >> 24) ^ id_low) & 0x3fff; }
inline uint32_t BucketSlot(uint32_t cache, uint32_t id_low) { return cache + kBuckets + 4 * Bucket(id_low); }
inline bool IsLocked(uint32_t item) { return S32(Read32(item + kCost)) >= S32(kLockCost); }
inline bool IsFree(uint32_t item) { return (Read32(item + kIdLow) | Read32(item + kIdHigh)) == 0; }
inline uint32_t BlockSize(uint32_t block) { return Read32(Read32(block + kNext) + kStart) - Read32(block + kStart); }
// A block that the freed block merges with: present, free and of the same segment.
inline bool MergesWith(uint32_t block, uint8_t segment) {
    return block != 0 && IsFree(block) && Read8(block + kSegment) == segment;
}

// The guest's inline cycle reading: eax = the time-stamp counter's low word, edx = 0 when
// the timing flag is set; otherwise eax = 0 and edx stays.
inline void ReadCycles(GuestContext* ctx) {
    if (Read32(kTimingFlag) != 0) {
        ctx->eax = static_cast<uint32_t>(ReadGuestTimestamp(ctx));
        ctx->edx = 0;
    } else {
        ctx->eax = 0;
    }
}
// A timed routine takes a reading from its counter on entry and adds the reading less 34
// (the cost of the reading itself) on exit.
inline void TimingStart(GuestContext* ctx, uint32_t counter) {
    ReadCycles(ctx);
    Write32(counter, Read32(counter) - ctx->eax);
}
inline void TimingEnd(GuestContext* ctx, uint32_t counter) {
    ReadCycles(ctx);
    Write32(counter, Read32(counter) + ctx->eax - 34);
}

// The guard frame's prologue from the push of the handler on (ebp set, -1 pushed): for
// entries that begin there.
inline void GuardFrameFromHandler(GuestContext* ctx, uint32_t handler, uint32_t locals) {
    ctx->esp += 4;  // the prologue's -1 goes back into its own slot
    GuardFrameOpen(ctx, handler, locals);
}

// The guard frame's epilogue from its pop of esi (ecx = the chain head to restore), and from
// its pop of ebx: for entries that begin there. Then Ret.
inline void GuardFrameLeaveFromEbx(GuestContext* ctx) {
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
}
inline void GuardFrameLeaveFromEsi(GuestContext* ctx) {
    ctx->esi = Pop(ctx);
    Write32(Fs(ctx, 0), ctx->ecx);
    GuardFrameLeaveFromEbx(ctx);
}
}  // namespace guest::memory_cache
