// Memory cache: item creation. The cheapest run of neighbouring blocks of one segment with
// room for the item is evicted; its first record becomes the new, locked item, and what the
// item does not use behind it (and a large alignment gap before it) is given back as free
// blocks.
#include "guest/engine/memory/memory_cache.h"

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x13a60, mem_cache_unhash);
GUEST_EXTERN(0x13f70, mem_cache_internal_b);
GUEST_EXTERN(0x14320, mem_cache_dump_command);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
using namespace memory_cache;

// Frame (from ebp): arguments and locals.
constexpr uint32_t kIdLowArg = 8, kIdHighArg = 0xC, kItemOut = 0x10, kSizeArg = 0x14, kAlignmentArg = 0x18,
                   kExtraArg = 0x1C;
constexpr uint32_t kThis = -20u, kBestLow = -28u, kBestHigh = -24u, kBestEnd = -32u, kSumLow = -40u,
                   kSumHigh = -36u;
// The no-room walk reuses three of them.
constexpr uint32_t kLockedCount = -32u, kLockedBytes = -24u, kWalkNext = -36u;
constexpr uint32_t kLocals = 28;

constexpr uint32_t kDumpWord = 0x22a3d8, kGapFormat = 0x22a494, kNoRoomFormat = 0x22a4c8;

uint64_t Local64(GuestContext* ctx, uint32_t low) {
    return uint64_t{Read32(ctx->ebp + low + 4)} << 32 | Read32(ctx->ebp + low);
}
void SetLocal64(GuestContext* ctx, uint32_t low, uint64_t v) {
    Write32(ctx->ebp + low, static_cast<uint32_t>(v));
    Write32(ctx->ebp + low + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t SignedCost(uint32_t block) { return static_cast<uint64_t>(static_cast<int64_t>(S32(Read32(block + kCost)))); }
uint32_t AlignedStart(GuestContext* ctx, uint32_t block) {
    uint32_t alignment = Read32(ctx->ebp + kAlignmentArg);
    return (Read32(block + kStart) + alignment - 1) & (0u - alignment);
}
}  // namespace

// Registers: edi = the best run's start block, esi = the window's start block, ecx = its end
// block; from the eviction on ebx = the block evicted, edi = the item, esi = the aligned
// address. Entries: 1 (0x14685) the prologue at the push of the handler; 2 (0x14788) the
// comparison of the window's sum with the best cost; 3 (0x1490c) the insertion behind the
// item, eax = aligned + size, edx = the next block's start; 4 (0x14985) the final reading.
static void mem_cache_create_item_body(GuestContext* ctx, int entry) {
    switch (entry) {
        case 2: goto compare_window;
        case 3: goto insert_behind;
        case 4: goto final_reading;
        default: break;
    }
    if (entry == 1) {
        GuardFrameFromHandler(ctx, 0x1996a0, kLocals);
    } else {
        GuardFrameEnter(ctx, 0x1996a0, kLocals);
    }
    Write32(ctx->ebp + kThis, ctx->ecx);
    SetTryState(ctx, 0);
    TimingStart(ctx, Read32(ctx->ebp + kThis) + kCreateCycles);
    ctx->esi = Read32(ctx->ebp + kThis);
    if (Read32(ctx->esi + kInitialised) == 0)
        CallCdecl(ctx, 0x146e0, guest_assert_fail, 0x22a580, kSourceFile, 452);
    if (S32(Read32(ctx->ebp + kSizeArg)) <= 0) CallCdecl(ctx, 0x146fc, guest_assert_fail, 0x22a570, kSourceFile, 453);
    if ((Read32(ctx->ebp + kIdLowArg) | Read32(ctx->ebp + kIdHighArg)) == 0)
        CallCdecl(ctx, 0x1471b, guest_assert_fail, 0x22a568, kSourceFile, 454);
    ctx->esi = Read32(ctx->ebp + kThis);
    Write32(ctx->esi + kCreateCount, Read32(ctx->esi + kCreateCount) + 1);

    // The window search: for every end block, the start block moves up while the window
    // still has room; the first window with the lowest sum below the lock cost wins.
    ctx->esi = Read32(Read32(ctx->ebp + kThis) + kFirstBlock);
    ctx->ecx = ctx->esi;
    SetLocal64(ctx, kSumLow, 0);
    SetLocal64(ctx, kBestLow, kLockCost);
    Write32(ctx->ebp + kBestEnd, 0);
    ctx->edi = 0;
    while (ctx->ecx != Read32(Read32(ctx->ebp + kThis) + kEndMarker)) {
        SetLocal64(ctx, kSumLow, Local64(ctx, kSumLow) + SignedCost(ctx->ecx));
        while (ctx->esi != 0) {
            ctx->eax = AlignedStart(ctx, ctx->esi);
            ctx->edx = Read32(Read32(ctx->ecx + kNext) + kStart) - ctx->eax;
            if (S32(ctx->edx) < S32(Read32(ctx->ebp + kSizeArg) + Read32(ctx->ebp + kExtraArg))) break;
        compare_window:
            if (static_cast<int64_t>(Local64(ctx, kSumLow)) < static_cast<int64_t>(Local64(ctx, kBestLow)) &&
                Read8(ctx->esi + kSegment) == Read8(ctx->ecx + kSegment)) {
                SetLocal64(ctx, kBestLow, Local64(ctx, kSumLow));
                ctx->edi = ctx->esi;
                Write32(ctx->ebp + kBestEnd, ctx->ecx);
            }
            SetLocal64(ctx, kSumLow, Local64(ctx, kSumLow) - SignedCost(ctx->esi));
            ctx->esi = Read32(ctx->esi + kNext);
            YieldCheck(ctx);
        }
        ctx->ecx = Read32(ctx->ecx + kNext);
        YieldCheck(ctx);
    }
    ctx->ebx = Read32(ctx->ebp + kBestEnd);
    if (ctx->edi == 0) goto no_room;

    // Eviction, from the run's end back to the block after its start.
    while (ctx->ebx != ctx->edi) {
        if (!IsFree(ctx->ebx)) {
            CallThiscall(ctx, 0x14869, mem_cache_unhash, Read32(ctx->ebp + kThis), Read32(ctx->ebx + kIdLow),
                         Read32(ctx->ebx + kIdHigh));
        }
        ctx->eax = Read32(ctx->ebx + kPrevious);
        ctx->edx = Read32(ctx->ebx + kNext);
        Write32(ctx->eax + kNext, ctx->edx);
        Write32(ctx->edx + kPrevious, ctx->eax);
        ctx->ecx = Read32(ctx->ebp + kThis);
        Write32(ctx->ebx + kNext, Read32(ctx->ecx + kSpareHead));
        Write32(ctx->ecx + kSpareHead, ctx->ebx);
        ctx->ebx = ctx->eax;
        YieldCheck(ctx);
    }
    if (!IsFree(ctx->edi)) {
        CallThiscall(ctx, 0x1489f, mem_cache_unhash, Read32(ctx->ebp + kThis), Read32(ctx->edi + kIdLow),
                     Read32(ctx->edi + kIdHigh));
    }

    // The run's first record becomes the item, locked once, at the head of its chain.
    ctx->ecx = Read32(ctx->ebp + kThis);
    Write16(ctx->edi + kStamp, Lo16(Read32(ctx->ecx + kTickCounter)));
    Write32(ctx->edi + kIdLow, Read32(ctx->ebp + kIdLowArg));
    Write32(ctx->edi + kIdHigh, Read32(ctx->ebp + kIdHighArg));
    Write32(ctx->edi + kCost, Read32(ctx->ebp + kSizeArg) + kLockCost);
    ctx->edx = BucketSlot(ctx->ecx, Read32(ctx->ebp + kIdLowArg));
    Write32(ctx->edi + kChainNext, Read32(ctx->edx));
    Write32(ctx->edx, ctx->edi);
    ctx->esi = AlignedStart(ctx, ctx->edi);

    // The room behind the item becomes a free block when a record is left for it.
    ctx->eax = ctx->esi + Read32(ctx->ebp + kSizeArg);
    ctx->edx = Read32(Read32(ctx->edi + kNext) + kStart);
    if (Read32(ctx->ecx + kSpareHead) != 0 && ctx->eax < ctx->edx) {
    insert_behind:
        PushArgs(ctx, ctx->eax, ctx->edx, ctx->edi, Read32(ctx->edi + kNext), Read8(ctx->edi + kSegment));
        ctx->ecx = Read32(ctx->ebp + kThis);
        Call(ctx, 0x1491d, mem_cache_internal_b);
    }
    // So does an alignment gap of 256 bytes or more; a smaller one stays inside the item.
    ctx->ecx = Read32(ctx->ebp + kThis);
    if (Read32(ctx->ecx + kSpareHead) != 0 && S32(ctx->esi - Read32(ctx->edi + kStart)) >= 0x100) {
        CallCdecl(ctx, 0x14946, output_device_logf, Read32(kErrorDevice), kGapFormat);
        PushArgs(ctx, Read32(ctx->edi + kStart), ctx->esi, Read32(ctx->edi + kPrevious), ctx->edi,
                 Read8(ctx->edi + kSegment));
        ctx->ecx = Read32(ctx->ebp + kThis);
        Call(ctx, 0x14960, mem_cache_internal_b);
        Write32(ctx->edi + kStart, ctx->esi);
    }
    Write32(Read32(ctx->ebp + kItemOut), ctx->edi);
    ctx->ecx = Read32(ctx->ebp + kThis);
    Write32(ctx->ecx + kRecentItem, ctx->edi);
    Write32(ctx->ecx + kRecentLow, Read32(ctx->ebp + kIdLowArg));
    Write32(ctx->ecx + kRecentHigh, Read32(ctx->ebp + kIdHighArg));
final_reading:
    TimingEnd(ctx, Read32(ctx->ebp + kThis) + kCreateCycles);
    ctx->eax = ctx->esi;
    goto leave;

no_room:
    // Counts of what is locked, the block listing on the log, and the report.
    ctx->esi = 0;  // total bytes
    Write32(ctx->ebp + kLockedCount, 0);
    Write32(ctx->ebp + kLockedBytes, 0);
    ctx->ecx = Read32(ctx->ebp + kThis);
    for (ctx->eax = Read32(ctx->ecx + kFirstBlock); ctx->eax != Read32(ctx->ecx + kEndMarker);
         ctx->eax = Read32(ctx->ebp + kWalkNext)) {
        Write32(ctx->ebp + kWalkNext, Read32(ctx->eax + kNext));
        ctx->edx = BlockSize(ctx->eax);
        ctx->esi += ctx->edx;
        if (IsLocked(ctx->eax)) {
            Write32(ctx->ebp + kLockedCount, Read32(ctx->ebp + kLockedCount) + 1);
            Write32(ctx->ebp + kLockedBytes, Read32(ctx->ebp + kLockedBytes) + ctx->edx);
        }
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x1481d, mem_cache_dump_command, Read32(ctx->ebp + kThis), kDumpWord, Read32(kLogDevice));
    CallCdecl(ctx, 0x1484b, output_device_logf, Read32(kErrorDevice), kNoRoomFormat, Read32(ctx->ebp + kIdHighArg),
              Read32(ctx->ebp + kIdLowArg), Read32(ctx->ebp + kSizeArg), Read32(ctx->ebp + kExtraArg),
              Read32(ctx->ebp + kAlignmentArg), Read32(ctx->ebp + kLockedCount), Read32(ctx->ebp + kLockedBytes),
              ctx->esi);
    // The error device does not return from this report in the game. Should it return, there
    // is no run to use: no item is made and the address is 0.
    ctx->eax = 0;
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 24);
}
}  // namespace guest

// this-call (id low, id high, item out, size, alignment, extra), ret 24: eax = the aligned
// data address of a new item, locked once and the cache's most-recent item; its record goes
// to the word at `item out`.
GUEST_FUNCTION(0x14680, mem_cache_create_item) { mem_cache_create_item_body(ctx, 0); }
GUEST_ENTRY(0x14685, mem_cache_create_item_14685) { mem_cache_create_item_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x14688, mem_cache_create_item_14688);
GUEST_UNTRANSLATED_ENTRY(0x146d9, mem_cache_create_item_146d9);
GUEST_UNTRANSLATED_ENTRY(0x14780, mem_cache_create_item_14780);
GUEST_UNTRANSLATED_ENTRY(0x14785, mem_cache_create_item_14785);
GUEST_ENTRY(0x14788, mem_cache_create_item_14788) { mem_cache_create_item_body(ctx, 2); }
GUEST_ENTRY(0x1490c, mem_cache_create_item_1490c) { mem_cache_create_item_body(ctx, 3); }
GUEST_ENTRY(0x14985, mem_cache_create_item_14985) { mem_cache_create_item_body(ctx, 4); }
// The catch and throw slots and the scratch registers of the rethrow funclet are not given:
// the two lowest locals (where the body keeps the window sum), as in the guarded routines
// whose slots are known, and eax, ecx.
GUEST_RETHROW_FUNCLET(0x14991, mem_cache_create_item_rethrow_funclet, -0x28, -0x24, eax, ecx);
GUEST_UNTRANSLATED_ENTRY(0x1499c, mem_cache_create_item_1499c);
GUEST_UNWIND_FUNCLET(0x149a5, mem_cache_create_item_unwind_funclet, 0x22a470);

// In the filler bytes after the funclets; the bytes from there run into archive_serialize.
GUEST_UNTRANSLATED_ENTRY(0x149e9, archive_serialize_149e9);
