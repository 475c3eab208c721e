// Memory cache: set-up and release, the per-frame ageing of items, flushing by id (exact,
// masked or all), and the cycle reading the engine's timers share.
#include "guest/engine/memory/memory_cache.h"

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x13a60, mem_cache_unhash);
GUEST_EXTERN(0x13ac0, mem_cache_free_item);
GUEST_EXTERN(0x13bc0, mem_cache_internal_a);
GUEST_EXTERN(0x13f70, mem_cache_internal_b);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
using namespace memory_cache;
constexpr uint32_t kMemoryTag = 0x22a428, kRecordsTag = 0x22a410;

// Allocator slot 0 (size, tag), eax = the block.
void Allocate(GuestContext* ctx, uint32_t return_address, uint32_t size, uint32_t tag) {
    ctx->ecx = Read32(kAllocatorGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(ctx->ecx, 0), ctx->ecx, size, tag);
}
// Allocator slot 2 (block).
void Release(GuestContext* ctx, uint32_t return_address, uint32_t block) {
    ctx->ecx = Read32(kAllocatorGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(ctx->ecx, 2), ctx->ecx, block);
}
void ClearRecent(uint32_t cache) {
    Write32(cache + kRecentLow, 0);
    Write32(cache + kRecentHigh, 0);
    Write32(cache + kRecentItem, 0);
}
}  // namespace

// this-call (size, record count, memory or 0, segment size or 0), ret 16. esi = the cache;
// the record-count slot [ebp+12] holds the record of the segment laid out last.
static void mem_cache_init_body(GuestContext* ctx) {
    GuardFrameEnter(ctx, 0x199680, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (Read32(ctx->esi + kInitialised) != 0)
        CallCdecl(ctx, 0x1446f, guest_assert_fail, 0x22a440, kSourceFile, 31);
    Write32(ctx->esi + kMemorySize, Read32(ctx->ebp + 8));
    Write32(ctx->esi + kRecordCount, Read32(ctx->ebp + 0xC));
    ClearRecent(ctx->esi);
    ctx->eax = Read32(ctx->ebp + 0x10);
    if (ctx->eax == 0) Allocate(ctx, 0x144a4, Read32(ctx->ebp + 8), kMemoryTag);
    Write32(ctx->esi + kMemoryBase, ctx->eax);
    Allocate(ctx, 0x144bf, Read32(ctx->ebp + 0xC) * kRecordSize, kRecordsTag);
    Write32(ctx->esi + kRecordArray, ctx->eax);
    // The guest would chain the records at the bottom of guest memory.
    if (ctx->eax == 0 && S32(Read32(ctx->ebp + 0xC)) > 0) FailGuestState(ctx, 0x144bf, "no memory for the cache's records");

    // Every record starts on the spare list, in array order.
    ctx->ecx = Read32(ctx->ebp + 0xC);
    Write32(ctx->esi + kSpareHead, S32(ctx->ecx) > 0 ? ctx->eax : 0);
    for (uint32_t i = 0; S32(i) < S32(ctx->ecx); ++i) {
        uint32_t record = ctx->eax + i * kRecordSize;
        // tree-check allocation-unchecked: a block of 0 stopped above when there is a record to chain
        Write32(record + kNext, i + 1 < ctx->ecx ? record + kRecordSize : 0);
        YieldCheck(ctx);
    }

    // One free block per segment; edi = the segment index, ebx = its start offset.
    ctx->edi = 0;
    if (Read32(ctx->ebp + 0x14) == 0) {
        Write32(ctx->ebp + 0xC, Read32(ctx->esi + kSpareHead));
        ctx->eax = Read32(ctx->esi + kMemoryBase);
        PushArgs(ctx, ctx->eax, ctx->eax + Read32(ctx->ebp + 8), 0, 0, 0);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x14509, mem_cache_internal_b);
        ctx->edi = 1;
    } else {
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->ebp + 8)); ctx->ebx += Read32(ctx->ebp + 0x14)) {
            uint32_t previous = ctx->edi == 0 ? 0 : Read32(ctx->ebp + 0xC);
            Write32(ctx->ebp + 0xC, Read32(ctx->esi + kSpareHead));
            uint32_t rest = Read32(ctx->ebp + 8) - ctx->ebx, length = Read32(ctx->ebp + 0x14);
            if (S32(rest) < S32(length)) length = rest;
            ctx->eax = Read32(ctx->esi + kMemoryBase) + ctx->ebx;
            PushArgs(ctx, ctx->eax, ctx->eax + length, previous, 0, ctx->edi);
            ctx->ecx = ctx->esi;
            Call(ctx, 0x14575, mem_cache_internal_b);
            ctx->edi += 1;
            YieldCheck(ctx);
        }
    }
    // The end marker: an empty block of a segment of its own at the end of the memory.
    Write32(ctx->esi + kEndMarker, Read32(ctx->esi + kSpareHead));
    ctx->eax = Read32(ctx->esi + kMemoryBase) + Read32(ctx->ebp + 8);
    PushArgs(ctx, ctx->eax, ctx->eax, Read32(ctx->ebp + 0xC), 0, ctx->edi);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x1452f, mem_cache_internal_b);

    for (uint32_t i = 0; i < kBucketCount; ++i) Write32(ctx->esi + kBuckets + 4 * i, 0);
    Write32(ctx->esi + kInitialised, 1);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x1458b, mem_cache_internal_a);
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}

// this-call (free-memory flag), ret 4.
static void mem_cache_exit_body(GuestContext* ctx) {
    GuardFrameEnter(ctx, 0x199690, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (Read32(ctx->esi + kInitialised) != 0) {
        ctx->ecx = ctx->esi;
        Call(ctx, 0x14604, mem_cache_internal_a);
        Release(ctx, 0x14613, Read32(ctx->esi + kRecordArray));
        if (Read32(ctx->ebp + 8) != 0) Release(ctx, 0x1462c, Read32(ctx->esi + kMemoryBase));
        Write32(ctx->esi + kInitialised, 0);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// [esp+4] = the cache (the pushed ecx), eax = the block. Entry 1 (0x142d6) is the decay
// test's jump on the flags of (stamp - tick counter); entry 2 (0x142e2) the store of the
// decayed cost in edx.
static void mem_cache_tick_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto decay_test;
    if (entry == 2) goto store_cost;
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
    TimingStart(ctx, ctx->ecx + kTickCycles);
    ClearRecent(ctx->ecx);
    for (uint32_t word : kPerTickWords) Write32(ctx->ecx + word, 0);
    for (ctx->eax = Read32(ctx->ecx + kFirstBlock); ctx->eax != Read32(ctx->ecx + kEndMarker);
         ctx->eax = Read32(ctx->eax + kNext)) {
        if (IsFree(ctx->eax)) goto next_block;
        // Items not looked up since the last tick lose a 32nd of their cost, locked ones too.
        // From tick 65,536 on the 16-bit stamp is always below the counter: every item ages.
        ctx->edx = Read16(ctx->eax + kStamp);
        FlagsSub<uint32_t>(ctx, ctx->edx, Read32(ctx->ecx + kTickCounter));
    decay_test:
        if (!CondL(ctx)) goto next_block;
        ctx->edx = Read32(ctx->eax + kCost);
        ctx->esi = Sar<uint32_t>(ctx->edx, 5);
        ctx->edx -= ctx->esi;
    store_cost:
        Write32(ctx->eax + kCost, ctx->edx);
    next_block:
        ctx->ecx = Stack(ctx, 4);
        YieldCheck(ctx);
    }
    Write32(ctx->ecx + kTickCounter, Read32(ctx->ecx + kTickCounter) + 1);
    TimingEnd(ctx, Stack(ctx, 4) + kTickCycles);
    ctx->esi = Pop(ctx);
    ctx->ecx = Pop(ctx);
    return Ret(ctx);
}

// this-call (id low, id high, mask, quiet), ret 16. esi = the cache, edi = id low, ebx = id
// high; the walk keeps its block in [ebp-0x14]. Entries: 1 (0x14085) the prologue at the
// push of the handler; 2 (0x140c4) the id test, copying edi; 3 (0x140c6) its or of ebx into
// eax; 4 (0x140c8) after the or (ZF), ecx about to become the mask slot; 5 (0x140cd) the
// start of the walk; 6 (0x140d0) the walk's head, eax = the block; 7 (0x14142) the exact-id
// path.
static void mem_cache_flush_body(GuestContext* ctx, int entry) {
    switch (entry) {
        case 2: goto copy_low;
        case 3: goto or_high;
        case 4: goto mask_slot;
        case 5: goto walk;
        case 6: goto walk_head;
        case 7: goto exact_id;
        default: break;
    }
    if (entry == 1) {
        GuardFrameFromHandler(ctx, 0x199660, 12);
    } else {
        GuardFrameEnter(ctx, 0x199660, 12);
    }
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ClearRecent(ctx->esi);
    if (Read32(ctx->esi + kInitialised) == 0) goto leave;
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->ebx = Read32(ctx->ebp + 0xC);
copy_low:
    ctx->eax = ctx->edi;
or_high:
    ctx->eax = FlagsLogic<uint32_t>(ctx, ctx->eax | ctx->ebx);
mask_slot:
    ctx->ecx = ctx->ebp + 0x10;
    if (CondE(ctx)) {
        Write32(ctx->ecx, 0);  // id 0: every item matches
    } else if (Read32(ctx->ecx) == 0xFFFFFFFFu) {
        goto exact_id;
    }
walk:
    ctx->eax = Read32(ctx->esi + kFirstBlock);
walk_head:
    Write32(ctx->ebp - 0x14, ctx->eax);
    while (ctx->eax != 0) {
        if (IsFree(ctx->eax) || ((Read32(ctx->eax + kIdLow) ^ ctx->edi) & Read32(ctx->ebp + 0x10)) != 0) {
            ctx->eax = Read32(ctx->eax + kNext);  // the high words are not compared
        } else {
            // A locked item stays in its chain; the free below refuses and reports it.
            if (!IsLocked(ctx->eax)) {
                CallThiscall(ctx, 0x14129, mem_cache_unhash, ctx->esi, Read32(ctx->eax + kIdLow),
                             Read32(ctx->eax + kIdHigh));
            }
            CallThiscall(ctx, 0x14135, mem_cache_free_item, ctx->esi, Read32(ctx->ebp - 0x14), Read32(ctx->ebp + 0x14));
        }
        Write32(ctx->ebp - 0x14, ctx->eax);
        YieldCheck(ctx);
    }
    if (Read32(ctx->ebp + 0x10) == 0 && Read32(ctx->ebp + 0x14) == 0) {
        // A full flush leaves one free block per segment.
        if (Read32(ctx->esi + kFirstBlock) == 0)
            CallCdecl(ctx, 0x141cb, guest_assert_fail, 0x22a354, kSourceFile, 415);
        ctx->edi = 0;
        for (ctx->ebx = Read32(ctx->esi + kFirstBlock); ctx->ebx != Read32(ctx->esi + kEndMarker);
             ctx->ebx = Read32(ctx->ebx + kNext)) {
            // A first block of 0 (line 415) or a next of 0 before the end marker: the walk would
            // go on over the words at address 0, for ever where they hold 0.
            if (ctx->ebx == 0) FailGuestState(ctx, 0x14080, "the layout check reached a block of 0");
            if (!IsFree(ctx->ebx)) CallCdecl(ctx, 0x141f3, guest_assert_fail, 0x22a344, kSourceFile, 419);
            if (Read8(ctx->ebx + kSegment) != ctx->edi)
                CallCdecl(ctx, 0x14215, guest_assert_fail, 0x22a320, kSourceFile, 420);
            ctx->edi += 1;
            YieldCheck(ctx);
        }
    }
    goto leave;

exact_id:
    // The first item of the id's chain with both words equal leaves the chain at once, locked
    // or not: a locked one keeps its block and id but is no longer found (the game does so).
    ctx->eax = BucketSlot(ctx->esi, ctx->edi);
    for (ctx->ecx = Read32(ctx->eax); ctx->ecx != 0; ctx->ecx = Read32(ctx->eax)) {
        if (Read32(ctx->ecx + kIdLow) == ctx->edi && Read32(ctx->ecx + kIdHigh) == ctx->ebx) {
            Write32(ctx->eax, Read32(ctx->ecx + kChainNext));
            CallThiscall(ctx, 0x1417c, mem_cache_free_item, ctx->esi, ctx->ecx, Read32(ctx->ebp + 0x14));
            break;
        }
        ctx->eax = ctx->ecx + kChainNext;
        YieldCheck(ctx);
    }

leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}
}  // namespace guest

// eax = the low word of the time-stamp counter (edx = 0) when the timing flag is set, else
// eax = 0 with edx as it was.
GUEST_FUNCTION(0x13a40, timing_read_cycles) {
    guest::memory_cache::ReadCycles(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x14430, mem_cache_init) { mem_cache_init_body(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x14485, mem_cache_init_14485);
GUEST_UNTRANSLATED_ENTRY(0x14486, mem_cache_init_14486);
GUEST_UNTRANSLATED_ENTRY(0x14488, mem_cache_init_14488);
GUEST_UNTRANSLATED_ENTRY(0x14588, mem_cache_init_14588);
// The rethrow funclets' catch and throw slots and scratch registers are not given: the two
// lowest locals, as in the guarded routines whose slots are known, and eax, ecx.
GUEST_RETHROW_FUNCLET(0x1459e, mem_cache_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x145b2, mem_cache_init_unwind_funclet, 0x22a3f0);

GUEST_FUNCTION(0x145d0, mem_cache_exit) { mem_cache_exit_body(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x145d4, mem_cache_exit_145d4);
GUEST_RETHROW_FUNCLET(0x14645, mem_cache_exit_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14659, mem_cache_exit_unwind_funclet, 0x22a450);

GUEST_FUNCTION(0x14250, mem_cache_tick) { mem_cache_tick_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x14285, mem_cache_tick_14285);
GUEST_UNTRANSLATED_ENTRY(0x14288, mem_cache_tick_14288);
GUEST_UNTRANSLATED_ENTRY(0x1428c, mem_cache_tick_1428c);
GUEST_UNTRANSLATED_ENTRY(0x142bd, mem_cache_tick_142bd);
GUEST_ENTRY(0x142d6, mem_cache_tick_142d6) { mem_cache_tick_body(ctx, 1); }
GUEST_ENTRY(0x142e2, mem_cache_tick_142e2) { mem_cache_tick_body(ctx, 2); }

GUEST_FUNCTION(0x14080, mem_cache_flush) { mem_cache_flush_body(ctx, 0); }
GUEST_ENTRY(0x14085, mem_cache_flush_14085) { mem_cache_flush_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x1408d, mem_cache_flush_1408d);
GUEST_UNTRANSLATED_ENTRY(0x140c0, mem_cache_flush_140c0);
GUEST_ENTRY(0x140c4, mem_cache_flush_140c4) { mem_cache_flush_body(ctx, 2); }
GUEST_ENTRY(0x140c6, mem_cache_flush_140c6) { mem_cache_flush_body(ctx, 3); }
GUEST_ENTRY(0x140c8, mem_cache_flush_140c8) { mem_cache_flush_body(ctx, 4); }
GUEST_UNTRANSLATED_ENTRY(0x140cc, mem_cache_flush_140cc);
GUEST_ENTRY(0x140cd, mem_cache_flush_140cd) { mem_cache_flush_body(ctx, 5); }
GUEST_UNTRANSLATED_ENTRY(0x140ce, mem_cache_flush_140ce);
GUEST_ENTRY(0x140d0, mem_cache_flush_140d0) { mem_cache_flush_body(ctx, 6); }
GUEST_ENTRY(0x14142, mem_cache_flush_14142) { mem_cache_flush_body(ctx, 7); }
// The epilogue from its pop of esi (ecx = the chain head), from its pop of ebx, and its return.
GUEST_ENTRY(0x14180, mem_cache_flush_14180) {
    guest::memory_cache::GuardFrameLeaveFromEsi(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0x14184, mem_cache_flush_14184);
GUEST_UNTRANSLATED_ENTRY(0x14186, mem_cache_flush_14186);
GUEST_ENTRY(0x14188, mem_cache_flush_14188) {
    guest::memory_cache::GuardFrameLeaveFromEbx(ctx);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x1418c, mem_cache_flush_1418c) { return Ret(ctx, 16); }
GUEST_RETHROW_FUNCLET(0x1421d, mem_cache_flush_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14231, mem_cache_flush_unwind_funclet, 0x22a2fc);
