// Memory cache: block bookkeeping. Taking an id out of its hash chain, freeing a block
// with the merging of its free neighbours, and inserting a free block.
#include "guest/engine/memory/memory_cache.h"

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x18fb40, crt_aullshr);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
using namespace memory_cache;
constexpr uint32_t kIdNotCachedFormat = 0x22a03c, kLockedFormat = 0x22a088;
constexpr uint32_t kNoSpareExpression = 0x22a2e8;

// `removed` (the block after `kept`) joins `kept`; its record goes to the head of the spare list.
void MergeInto(uint32_t cache, uint32_t kept, uint32_t removed) {
    Write32(kept + kNext, Read32(removed + kNext));
    Write32(Read32(removed + kNext) + kPrevious, kept);
    Write32(removed + kNext, Read32(cache + kSpareHead));
    Write32(cache + kSpareHead, removed);
}
}  // namespace

// Entry 1 (0x13a7c) is the saving of esi and edi: eax = the bucket word's address,
// ecx = the chain's head and ZF = (head == 0).
static void mem_cache_unhash_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto save_registers;
    ctx->edx = Arg(ctx, 0);
    ctx->eax = BucketSlot(ctx->ecx, ctx->edx);
    ctx->ecx = Read32(ctx->eax);
    FlagsLogic<uint32_t>(ctx, ctx->ecx);
save_registers:
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    if (!CondE(ctx)) {
        ctx->esi = Stack(ctx, 0xC);   // id low
        ctx->edi = Stack(ctx, 0x10);  // id high
        for (;;) {
            if (Read32(ctx->ecx + kIdLow) == ctx->esi && Read32(ctx->ecx + kIdHigh) == ctx->edi) {
                ctx->edx = Read32(ctx->ecx + kChainNext);
                Write32(ctx->eax, ctx->edx);  // eax stays the rewritten slot
                ctx->edi = Pop(ctx);
                ctx->esi = Pop(ctx);
                return Ret(ctx, 8);
            }
            ctx->eax = ctx->ecx + kChainNext;
            ctx->ecx = Read32(ctx->eax);
            if (ctx->ecx == 0) break;
            YieldCheck(ctx);
        }
    }
    CallCdecl(ctx, 0x13aab, output_device_logf, Read32(kErrorDevice), kIdNotCachedFormat);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// esi = the item, edi = the cache, ebx = the block the item merged into.
static void mem_cache_free_item_body(GuestContext* ctx) {
    GuardFrameEnter(ctx, 0x199630, 12);
    ctx->edi = ctx->ecx;
    ctx->esi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    if (!IsLocked(ctx->esi)) {
        Write32(ctx->esi + kIdLow, 0);
        Write32(ctx->esi + kIdHigh, 0);
        Write32(ctx->esi + kCost, 0);
        ctx->ebx = ctx->esi;
        ctx->eax = Read32(ctx->esi + kPrevious);
        if (MergesWith(ctx->eax, Read8(ctx->esi + kSegment))) {
            MergeInto(ctx->edi, ctx->eax, ctx->esi);
            ctx->ebx = ctx->eax;
        }
        ctx->ecx = Read32(ctx->ebx + kNext);
        if (MergesWith(ctx->ecx, Read8(ctx->ebx + kSegment))) MergeInto(ctx->edi, ctx->ebx, ctx->ecx);
        ctx->eax = Read32(ctx->ebx + kNext);
    } else {
        if (Read32(ctx->ebp + 0xC) == 0) {
            // (id high, id low): the high word through the runtime's 64-bit shift.
            ctx->eax = Read32(ctx->esi + kIdLow);
            ctx->edx = Read32(ctx->esi + kIdHigh);
            Push(ctx, ctx->eax);
            SetLo8(ctx->ecx, 32);
            Call(ctx, 0x13b78, crt_aullshr);
            Push(ctx, ctx->eax);
            CallCdecl(ctx, 0x13b8a, output_device_logf, Read32(kErrorDevice), kLockedFormat);
            ctx->esp += 8;
        }
        ctx->eax = Read32(ctx->esi + kNext);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest

// this-call (id low, id high), ret 8: takes the item of the id out of its chain; an id in no
// chain is reported on the error device. eax = the rewritten chain slot.
GUEST_FUNCTION(0x13a60, mem_cache_unhash) { mem_cache_unhash_body(ctx, 0); }
// Inside an instruction of the hash computation; what its bytes decode as is not known.
GUEST_UNTRANSLATED_ENTRY(0x13a77, mem_cache_unhash_13a77);
GUEST_ENTRY(0x13a7c, mem_cache_unhash_13a7c) { mem_cache_unhash_body(ctx, 1); }

// this-call (item, quiet), ret 8: frees an unlocked item, merging it with the free blocks
// of its segment before and after it; a locked item stays and is reported unless quiet.
// eax = the block after the resulting free block (after the locked item).
GUEST_FUNCTION(0x13ac0, mem_cache_free_item) { mem_cache_free_item_body(ctx); }
// The epilogue from its pop of ebx, eax = the result.
GUEST_ENTRY(0x13b5a, mem_cache_free_item_13b5a) {
    guest::memory_cache::GuardFrameLeaveFromEbx(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x13b8f, mem_cache_free_item_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x13ba3, mem_cache_free_item_unwind_funclet, 0x22a058);

// this-call (start, end, previous, next, segment), ret 20: the range from start becomes a
// free block between previous and next. The end is not read: sizes follow from the starts.
GUEST_FUNCTION(0x13f70, mem_cache_internal_b) {
    using namespace guest::memory_cache;
    GuardFrameEnter(ctx, 0x199650, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 0x10);  // previous
    ctx->ebx = Read32(ctx->ebp + 0x14);  // next
    if (MergesWith(ctx->edi, Read8(ctx->ebp + 0x18))) {
        // The range already belongs to the free block before it.
    } else if (MergesWith(ctx->ebx, Read8(ctx->ebp + 0x18))) {
        Write32(ctx->ebx + kStart, Read32(ctx->ebp + 8));  // the free block after it grows down
    } else {
        if (Read32(ctx->esi + kSpareHead) == 0)
            CallCdecl(ctx, 0x13ffc, guest_assert_fail, guest::kNoSpareExpression, kSourceFile, 325);
        ctx->eax = Read32(ctx->esi + kSpareHead);
        // When the report returns the game's code goes on with record 0, writing its fields at
        // addresses 0-31 and linking address 0 into the block list. Leaving the range out is
        // no way out either: item creation tests the spare list before each of its insertions,
        // so only the set-up gets here, with fewer records than its segments and the end marker
        // need. The block left out would be a segment's only block (its range then falls to the
        // segment before it, or to no block at all) or the end marker, which every walk stops at
        // and the last block's size is measured to; and the records would not add up to the count.
        // Such a cache cannot be laid out: stop before anything is written.
        if (ctx->eax == 0) FailGuestState(ctx, 0x13f70, "no spare record for the free block (too few records)");
        Write32(ctx->esi + kSpareHead, Read32(ctx->eax + kNext));
        Write32(ctx->eax + kStart, Read32(ctx->ebp + 8));
        Write8(ctx->eax + kSegment, Read8(ctx->ebp + 0x18));
        Write16(ctx->eax + kStamp, 0);
        Write32(ctx->eax + kIdLow, 0);
        Write32(ctx->eax + kIdHigh, 0);
        Write32(ctx->eax + kCost, 0);
        Write32(ctx->eax + kNext, ctx->ebx);
        Write32(ctx->eax + kPrevious, ctx->edi);
        Write32(ctx->eax + kChainNext, 0);
        if (ctx->edi == 0) {
            Write32(ctx->esi + kFirstBlock, ctx->eax);
        } else {
            Write32(ctx->edi + kNext, ctx->eax);
        }
        if (ctx->ebx != 0) Write32(ctx->ebx + kPrevious, ctx->eax);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 20);
}
GUEST_RETHROW_FUNCLET(0x14034, mem_cache_internal_b_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14048, mem_cache_internal_b_unwind_funclet, 0x22a2ac);
