// Arrays of plain elements: their release (with the array header's check of the count)
// and the copy-assignment of an array of 8-byte elements.
#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/containers/common_sequences.h"

GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kArrayHeaderFile = 0x2298e0, kArrayCountExpression = 0x2298c4;

// The return addresses of a release's three calls: assertion, removal, free.
struct ReleaseReturns {
    uint32_t assert_fail, remove, free;
};

// this-call on the array: a negative count fails line 502; every element removed, the
// storage freed, the record zeroed. esi = the array. Taken as these plain steps: no guard
// frame (no handler address is known for one) and no 503 check, which in the destructors of
// dyn_array.cpp fires only when the count changes between two reads. The return addresses
// are chosen: past the entries that lie inside a release at its assertion step and before
// its removal call, and the routine's own entry where it has no such entry.
void DynArrayRelease(GuestContext* ctx, uint32_t element_size, const ReleaseReturns& ret) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t n = Read32(ctx->esi + 4);
    if (S32(n) < 0) {
        CallCdecl(ctx, ret.assert_fail, guest_assert_fail, kArrayCountExpression, kArrayHeaderFile, 502u);
        // The removal, from index 0, of the count read first moves nothing; a count that the
        // report changed would have it move bytes outside the array.
        if (RemovalMoveWritesOutside(Read32(ctx->esi + 4), 0, n, element_size))
            FailGuestState(ctx, ret.remove, "array release: the removal lies outside the array");
    }
    CallThiscall(ctx, ret.remove, dyn_array_remove, ctx->esi, 0u, n, element_size);
    if (Read32(ctx->esi) != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, ret.free, VirtualTarget(ctx->ecx, 2), ctx->ecx, Read32(ctx->esi));
    }
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 8, 0);
    Write32(ctx->esi + 4, 0);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x17f50, dyn_array_free_8_b) { DynArrayRelease(ctx, 8, {0x17fa0, 0x17fb1, 0x17fc0}); }
GUEST_UNTRANSLATED_ENTRY(0x17f9b, dyn_array_free_8_b_17f9b);
GUEST_UNTRANSLATED_ENTRY(0x17fab, dyn_array_free_8_b_17fab);
GUEST_FUNCTION(0x18080, dyn_array_free_4) { DynArrayRelease(ctx, 4, {0x18080, 0x18080, 0x18080}); }
GUEST_FUNCTION(0x18130, dyn_array_free_12) { DynArrayRelease(ctx, 12, {0x1818a, 0x1819b, 0x181aa}); }
// The two bytes before it run into it.
GUEST_ENTRY(0x1812e, dyn_array_free_12_1812e) { return TailCall(ctx, dyn_array_free_12); }
GUEST_UNTRANSLATED_ENTRY(0x18185, dyn_array_free_12_18185);

// this-call (source), ret 4 -> this: storage of exactly the source's count, then each
// element appended and copied as two words. esi = this, edi = the source, ebx = the index.
GUEST_FUNCTION(0x18000, dyn_array_assign_8) {
    constexpr uint32_t ret = 0x18000;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    if (ctx->esi != ctx->edi) {
        Push(ctx, ctx->ebx);
        Write32(ctx->esi + 4, 0);
        Write32(ctx->esi + 8, Read32(ctx->edi + 4));
        CallThiscall(ctx, ret, dyn_array_realloc, ctx->esi, 8u);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + 4));) {
            DynArrayAppendIndex(ctx, ctx->esi, 8, ret, dyn_array_realloc);
            const uint32_t to = Read32(ctx->esi) + 8 * ctx->eax, from = Read32(ctx->edi) + 8 * ctx->ebx;
            Write32(to, Read32(from));
            Write32(to + 4, Read32(from + 4));
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
        ctx->ebx = Pop(ctx);
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
