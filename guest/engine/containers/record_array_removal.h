// The checked range removal of an array of records that each own storage (strings, inner
// arrays): the three assertions of lines 501 to 503, each record of the range destroyed in
// place in ascending order, then the generic removal. The wide-string arrays, the pair
// arrays of the keyed maps and of the remap map, the string-record arrays, the position
// loader's entry arrays and other engine arrays share it with their own address tables;
// the geometry removers take theirs from RecordRemovalSiteAt. The range checks are signed 32-bit: an index plus a
// number past 0x7FFFFFFF wraps negative and passes line 503. Beside it, the emptier (each
// record destroyed, count 0, max = the slack) and the destructor over such a remover, which
// the geometry module's array sets, the mesh object's mask entries and tree nodes and the
// model's record arrays share.
#pragma once
#include "guest/engine/containers/array_run_bounds.h"

GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);

namespace guest {
struct RecordRemovalSite {
    uint32_t record_size;
    void (*destroy)(GuestContext*);  // this-call on one record
    uint32_t assert501_return, assert502_return, assert503_return, destroy_return, remove_return;
};
// kInDestroyLoop: the loop's step with ebx = the array, edi = the first index, ebp = the
// number, esi = the record index to destroy (the caller's esi pushed over the saves).
enum RecordRemovalEntry { kRemovalFromStart, kInDestroyLoop };
// this-call (first index, number), ret 8. ebx = the array, edi = the first index,
// ebp = the number, esi = the record being destroyed.
inline void RecordArrayRemoveBody(GuestContext* ctx, const RecordRemovalSite& site, RecordRemovalEntry entry) {
    constexpr uint32_t kCount = 4;
    constexpr uint32_t kArrayFileText = 0x2298e0;
    constexpr uint32_t kExprIndexNegative = 0x2298d4;    // line 501
    constexpr uint32_t kExprIndexAboveCount = 0x2298c4;  // line 502
    constexpr uint32_t kExprRangeAboveCount = 0x2298ac;  // line 503
    bool reported = false;
    if (entry == kInDestroyLoop) goto destroy_step;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->edi);
    ctx->ebx = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    ctx->ebp = Stack(ctx, 0x14);
    // The assertions do not return in the game; where one does here, a run that would have
    // records destroyed or bytes moved outside the array fails the state instead. A run whose
    // loop and move are empty goes on.
    if (S32(ctx->edi) < 0) {
        CallCdecl(ctx, site.assert501_return, guest_assert_fail, kExprIndexNegative, kArrayFileText, 501);
        reported = true;
    }
    if (S32(ctx->edi) > S32(Read32(ctx->ebx + kCount))) {
        CallCdecl(ctx, site.assert502_return, guest_assert_fail, kExprIndexAboveCount, kArrayFileText, 502);
        reported = true;
    }
    if (S32(ctx->edi + ctx->ebp) > S32(Read32(ctx->ebx + kCount))) {
        CallCdecl(ctx, site.assert503_return, guest_assert_fail, kExprRangeAboveCount, kArrayFileText, 503);
        reported = true;
    }
    if (reported && (RangeLoopWritesOutside(Read32(ctx->ebx + kCount), ctx->edi, ctx->ebp) ||
                     RemovalMoveWritesOutside(Read32(ctx->ebx + kCount), ctx->edi, ctx->ebp, site.record_size)))
        FailGuestState(ctx, site.assert501_return, "record removal: the run lies outside the array");
    Push(ctx, ctx->esi);
    for (ctx->esi = ctx->edi; S32(ctx->esi) < S32(ctx->edi + ctx->ebp);) {
    destroy_step:
        ctx->ecx = Read32(ctx->ebx) + site.record_size * ctx->esi;
        Call(ctx, site.destroy_return, site.destroy);
        ctx->esi += 1;
        YieldCheck(ctx);
    }
    ctx->esi = Pop(ctx);
    PushArgs(ctx, ctx->edi, ctx->ebp, site.record_size);
    ctx->ecx = ctx->ebx;
    Call(ctx, site.remove_return, dyn_array_remove);
    ctx->edi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
// A remover whose return addresses follow the shared body's instruction layout (reports of
// lines 501, 502 and 503, the element's destruction, the removal): +0x25, +0x43, +0x64,
// +0x7b, +0x8f from its entry, as the geometry module's removers are laid out.
constexpr RecordRemovalSite RecordRemovalSiteAt(uint32_t entry, uint32_t size, void (*destroy)(GuestContext*)) {
    return {size, destroy, entry + 0x25, entry + 0x43, entry + 0x64, entry + 0x7b, entry + 0x8f};
}

// The emptier and destructor of such arrays take their return addresses at fixed offsets
// from the routine's entry. The allocator object and its free slot:
constexpr uint32_t kRecordArrayAllocator = 0x2961a0, kRecordArrayFreeSlot = 2;

// this-call (slack), ret 4: every element destroyed, count 0, max = slack, storage resized.
inline void EmptyRecords(GuestContext* ctx, uint32_t entry, uint32_t size, GuestFunction destroy) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4));) {
        CallThiscall(ctx, entry + 0x1c, destroy, Read32(ctx->esi) + size * ctx->edi);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, Stack(ctx, 0xc));
    CallThiscall(ctx, entry + 0x3a, dyn_array_realloc, ctx->esi, size);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

// this-call: the remover over all elements, the storage freed when there is any, the
// record zeroed. The guest opens the plain destructors' guard frame here too; its handler
// and states are not known and no shared body carries it, so these run without one (an
// exception passes them as it passes the host frame handler the plain destructors register).
// The free returns to entry + 0x26 unless a routine's layout places it elsewhere.
inline void DestroyRecords(GuestContext* ctx, uint32_t entry, GuestFunction remove, uint32_t free_return_offset = 0x26) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, entry + 0x10, remove, ctx->esi, 0u, Read32(ctx->esi + 4));
    if (Read32(ctx->esi) != 0) {
        const uint32_t allocator = Read32(kRecordArrayAllocator);
        CallThiscall(ctx, entry + free_return_offset, VirtualTarget(allocator, kRecordArrayFreeSlot), allocator,
                     Read32(ctx->esi));
    }
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace guest
