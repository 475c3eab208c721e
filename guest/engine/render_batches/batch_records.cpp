// Render batch records: construction of batch entries and sets, growth of the context's
// entry array, clearing, popping and counting queued items, and releasing an entry's
// Direct3D resources.
// The exception frame of the array growth has no known handler here, so the growth runs
// without it; its element constructor cannot throw. Calls push return addresses chosen
// inside the calling routine's range.
#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);
GUEST_EXTERN(0x18fc22, crt_vector_destructor_iterator);
GUEST_EXTERN(0x11bb20, mesh_section_reset_draw_records);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x11e340, render_batch_set_clear_items);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kEntryDestruct = 0x4B140;  // the empty routine
constexpr uint32_t kGrowStep = 5;
// The entry's Direct3D resources, in release order; +48 and +72 are per-group arrays.
constexpr uint32_t kEntryResources[] = {32, 36, 40, 44, 52, 56, 60, 64, 68, 76, 80, 84};
constexpr uint32_t kEntryGroups = 28, kGroupArray = 48, kGroupArray2 = 72;
}  // namespace
}  // namespace guest

// this-call: eax = this with every resource word and the built byte cleared (+16 kept).
GUEST_FUNCTION(0x11e370, render_batch_entry_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self + 0, 0);
    Write8(self + 4, 0);
    for (uint32_t offset : {8u, 12u, 20u, 24u, 28u, 32u, 36u, 44u, 48u, 52u, 56u, 40u, 60u, 64u, 68u, 72u, 76u, 80u, 84u})
        Write32(self + offset, 0);
    ctx->eax = self;
    return Ret(ctx);
}

// this-call: eax = this, an empty batch set with no entry yet.
GUEST_FUNCTION(0x11e3c0, render_batch_set_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kSetEntryIndex, 0xFFFFFFFFu);
    Write32(self + 0, 0);
    for (uint32_t offset = 8; offset <= 60; offset += 4) Write32(self + offset, 0);
    ctx->eax = self;
    return Ret(ctx);
}

// this-call on the RenderContext: room for five more entries, the live ones copied over.
GUEST_FUNCTION(0x11efb0, render_batch_array_grow) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t count = Read32(ctx->esi + kEntryCount);
    const uint32_t capacity = count + kGrowStep;
    Write32(ctx->esi + kEntryCapacity, capacity);
    NewEntryArray(ctx, capacity, 0x11efd6, 0x11eff4);
    // The guest would copy the live entries to address 0; with none it goes on with a null array.
    if (ctx->edi == 0 && count != 0) {
        FailGuestState(ctx, 0x11efb0, "the batch entry array could not be allocated");
    }
    const uint32_t old = Read32(ctx->esi + kEntryArray);
    for (uint32_t word = 0; word < count * (kEntryBytes / 4); ++word) {
        Write32(ctx->edi + 4 * word, Read32(old + 4 * word));
        YieldCheck(ctx);
    }
    if (old != 0) {
        CallStdcall(ctx, 0x11f04b, crt_vector_destructor_iterator, old, kEntryBytes, Read32(old - 4), kEntryDestruct);
        CallCdecl(ctx, 0x11f055, mem_operator_delete, old - 4);
    }
    Write32(ctx->esi + kEntryArray, ctx->edi);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// this-call on the RenderContext: empties the buckets of every live entry's batch set.
GUEST_FUNCTION(0x11f080, render_batch_array_clear_items) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kEntryCount)); ++ctx->edi) {
        CallThiscall(ctx, 0x11f09e, render_batch_set_clear_items, Read32(EntryAt(ctx->esi, ctx->edi)));
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on a RenderBatchSet: every bucket's item count back to 0.
GUEST_FUNCTION(0x11e340, render_batch_set_clear_items) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kSetBucketCount)); ++ctx->edi) {
        CallThiscall(ctx, 0x11e35e, mesh_section_reset_draw_records, Read32(ctx->esi + kSetBuckets + 4 * ctx->edi));
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// stdcall (batch set, bucket index), ret 8: undoes the bucket's last queued item.
GUEST_FUNCTION(0x11f0b0, render_bucket_pop_item) {
    const uint32_t set = Arg(ctx, 0), index = Arg(ctx, 1);
    if (S32(index) >= 0 && S32(index) < S32(Read32(set + kSetBucketCount))) {
        const uint32_t bucket = Read32(set + kSetBuckets + 4 * index);
        const uint32_t items = Read32(bucket + kBucketItemCount);
        if (S32(items) > 0) Write32(bucket + kBucketItemCount, items - 1);
    }
    return Ret(ctx, 8);
}

// this-call on a RenderBatchEntry (ignored, pass kind), ret 8: eax = the queued items of
// the entry's batch set with that pass kind.
GUEST_FUNCTION(0x11d940, render_batch_entry_count_items) {
    const uint32_t set = Read32(ctx->ecx);
    const uint32_t kind = Arg(ctx, 1);
    uint32_t count = 0;
    for (uint32_t b = 0; S32(b) < S32(Read32(set + kSetBucketCount)); ++b) {
        const uint32_t bucket = Read32(set + kSetBuckets + 4 * b);
        const uint32_t items = Read32(bucket + kBucketItems);
        for (uint32_t i = 0; S32(i) < S32(Read32(bucket + kBucketItemCount)); ++i) {
            if (Read32(items + kItemBytes * i + kItemPassKind) == kind) ++count;
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    ctx->eax = count;
    return Ret(ctx, 8);
}

// this-call on a RenderBatchEntry: releases and clears each Direct3D resource it holds,
// skipping a per-group array that was never allocated; the per-group arrays, their count
// and the owning set stay.
GUEST_FUNCTION(0x11e220, render_batch_entry_release) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    Write8(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    Write32(ctx->esi + 12, 0);
    uint32_t ret = 0x11e24a;
    for (uint32_t offset : kEntryResources) {
        if (const uint32_t resource = Read32(ctx->esi + offset); resource != 0) {
            CallStdcall(ctx, ret, d3d_resource_release, resource);
            Write32(ctx->esi + offset, 0);
        }
        ret += 0x10;
    }
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kEntryGroups)); ++ctx->edi) {
        for (uint32_t array : {kGroupArray, kGroupArray2}) {
            // An entry of a kind without one of the arrays keeps 0 there (a kind-2 entry has no +72).
            if (Read32(ctx->esi + array) == 0) continue;
            const uint32_t element = Read32(ctx->esi + array) + 4 * ctx->edi;
            if (const uint32_t resource = Read32(element); resource != 0) {
                CallStdcall(ctx, array == kGroupArray ? 0x11e30c : 0x11e32a, d3d_resource_release, resource);
                Write32(element, 0);
            }
        }
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
