// Batch entry binding and item pools: a batch set finds or binds its entry in the
// context's array (building it on first use) and gives it up for good; each bucket keeps
// a pool of 240-byte draw items that grows by ten and is reused from frame to frame.
// The pool invariant: the initialised items of a bucket (first word non-zero) form a
// prefix of its array, so the item at the in-use count was initialised exactly when an
// earlier frame used it.
// The exception frame of the pool growth has no known handler here, so the growth runs
// without it. Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x11efb0, render_batch_array_grow);
GUEST_EXTERN(0x11e220, render_batch_entry_release);
GUEST_EXTERN(0x11e340, render_batch_set_clear_items);
GUEST_EXTERN(0x11d610, mesh_buffers_build);
GUEST_EXTERN(0x11b990, mesh_draw_record_construct);
GUEST_EXTERN(0x11ba60, mesh_draw_record_init);
GUEST_EXTERN(0x121020, render_bucket_take_item);
GUEST_EXTERN(0x120f70, render_bucket_grow);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kPoolStep = 10;
}  // namespace
}  // namespace guest

// this-call on the RenderContext (batch set), ret 4: eax = the set's entry, bound and
// built on first use; 0 for a set released for good.
GUEST_FUNCTION(0x120ef0, render_batch_set_acquire_entry) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    if (Read32(ctx->esi + kEntryCount) == Read32(ctx->esi + kEntryCapacity))
        CallThiscall(ctx, 0x120f08, render_batch_array_grow, ctx->esi);
    const uint32_t index = Read32(ctx->edi + kSetEntryIndex);
    if (S32(index) == kSetReleased) {
        ctx->eax = 0;
    } else if (S32(index) >= 0 && S32(index) < S32(Read32(ctx->esi + kEntryCount))) {
        ctx->eax = EntryAt(ctx->esi, index);
    } else {
        const uint32_t next = Read32(ctx->esi + kEntryCount);
        // Only a failed growth leaves no array; the new entry would then be written at 88 x index.
        if (Read32(ctx->esi + kEntryArray) == 0)
            FailGuestState(ctx, 0x120ef0, "the batch entry array was never allocated");
        Write32(ctx->edi + kSetEntryIndex, next);
        const uint32_t entry = EntryAt(ctx->esi, next);
        Write32(entry, ctx->edi);
        Push(ctx, entry);
        CallThiscall(ctx, 0x120f4a, mesh_buffers_build, ctx->esi, entry);
        CallThiscall(ctx, 0x120f53, render_batch_set_clear_items, ctx->edi);
        Write32(ctx->esi + kEntryCount, next + 1);
        ctx->eax = Pop(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the RenderContext (batch set), ret 4: releases the set's entry for good;
// eax = 1, or 0 when the set has no entry in the array's range. The in-use count stays.
GUEST_FUNCTION(0x120b70, render_batch_set_release_entry) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    const uint32_t index = Read32(ctx->esi + kSetEntryIndex);
    if (S32(index) < 0 || S32(index) >= S32(Read32(ctx->ecx + kEntryCapacity))) {
        ctx->eax = 0;
    } else {
        CallThiscall(ctx, 0x120b98, render_batch_entry_release, EntryAt(ctx->ecx, index));
        Write32(ctx->esi + kSetEntryIndex, static_cast<uint32_t>(kSetReleased));
        ctx->eax = 1;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the RenderContext (batch set, bucket index), ret 8: eax = an item taken
// from the bucket's pool with its bucket recorded, or 0.
GUEST_FUNCTION(0x121740, render_batch_set_take_item) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    ctx->edi = Stack(ctx, 0x10);
    ctx->eax = 0;
    // Callers pass indices from 0 up; the compare is signed as the guest's.
    if (S32(ctx->edi) < S32(Read32(ctx->esi + kSetBucketCount))) {
        CallThiscall(ctx, 0x12175b, render_batch_set_acquire_entry, ctx->ecx, ctx->esi);
        if (ctx->eax != 0) {
            ctx->esi = Read32(ctx->esi + kSetBuckets + 4 * ctx->edi);
            ctx->eax = 0;
            if (ctx->esi != 0) {
                CallThiscall(ctx, 0x121770, render_bucket_take_item, ctx->esi);
                if (ctx->eax != 0) Write32(ctx->eax + kItemBucket, ctx->esi);
            }
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call on a RenderBucket: eax = the next item of the pool (grown when full); an item
// used in an earlier frame is returned as it is, a fresh one is initialised.
GUEST_FUNCTION(0x121020, render_bucket_take_item) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t n = Read32(ctx->esi + kBucketItemCount);
    if (S32(n) >= S32(Read32(ctx->esi + kBucketCapacity))) {
        CallThiscall(ctx, 0x121036, render_bucket_grow, ctx->esi);
    } else {
        for (uint32_t k = n; S32(k) < S32(Read32(ctx->esi + kBucketCapacity)); ++k) {
            const uint32_t item = Read32(ctx->esi + kBucketItems) + kItemBytes * k;
            if (Read32(item) != 0) {
                Write32(ctx->esi + kBucketItemCount, n + 1);
                ctx->eax = item;
                ctx->esi = Pop(ctx);
                return Ret(ctx);
            }
            YieldCheck(ctx);
        }
    }
    const uint32_t item = Read32(ctx->esi + kBucketItems) + kItemBytes * n;
    Write32(ctx->esi + kBucketItemCount, n + 1);
    Push(ctx, item);
    CallThiscall(ctx, 0x121092, mesh_draw_record_init, item, ctx->esi);
    ctx->eax = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on a RenderBucket: ten more items, all constructed, the in-use ones copied.
GUEST_FUNCTION(0x120f70, render_bucket_grow) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t capacity = Read32(ctx->esi + kBucketCapacity) + kPoolStep;
    Write32(ctx->esi + kBucketCapacity, capacity);
    CallCdecl(ctx, 0x120f92, mem_operator_new, capacity * kItemBytes);
    ctx->edi = ctx->eax;
    // The engine allocator does not return 0; the items would be built at address 0.
    if (ctx->edi == 0) FailGuestState(ctx, 0x120f70, "the batch item pool could not be allocated");
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(capacity); ++ctx->ebx) {
        CallThiscall(ctx, 0x120fb2, mesh_draw_record_construct, ctx->edi + kItemBytes * ctx->ebx);
        YieldCheck(ctx);
    }
    const uint32_t old = Read32(ctx->esi + kBucketItems);
    const uint32_t in_use = Read32(ctx->esi + kBucketItemCount);
    for (uint32_t word = 0; S32(word) < S32(in_use * (kItemBytes / 4)); ++word) {
        Write32(ctx->edi + 4 * word, Read32(old + 4 * word));
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x121006, mem_operator_delete, old);
    Write32(ctx->esi + kBucketItems, ctx->edi);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
