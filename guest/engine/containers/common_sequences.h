// Small pieces that several units carry: the growth rule of the growable arrays and the
// slot append by element size, the string move of ecx bytes as dwords and then the remaining bytes, and POPAD.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
// The growth rule: count + (3 * count) / 8 + 32, signed, truncating toward zero.
inline uint32_t DynArrayGrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }

// The growth rule on the array at `array` for `added` new elements: count + added, and
// when that passes max, max grows by the rule and `realloc` (dyn_array_realloc) runs with
// the element size; eax = the index of the first new element.
inline void DynArrayGrowIndex(GuestContext* ctx, uint32_t array, uint32_t added, uint32_t element_size,
                              uint32_t return_address, GuestFunction realloc) {
    const uint32_t n = Read32(array + 4);
    Write32(array + 4, n + added);
    if (S32(n + added) > S32(Read32(array + 8))) {
        Write32(array + 8, DynArrayGrownMax(n + added));
        PushArgs(ctx, element_size);
        ctx->ecx = array;
        Call(ctx, return_address, realloc);
    }
    ctx->eax = n;
}
// The append rule: the growth rule for one element.
inline void DynArrayAppendIndex(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t return_address,
                                GuestFunction realloc) {
    DynArrayGrowIndex(ctx, array, 1, element_size, return_address, realloc);
}
// The whole slot append of the compiled copies by element size: cdecl (element size, not
// read; the array), plain ret; esi holds the array; eax = the new uninitialised element's
// address, read after any reallocation.
inline void DynArrayAppendSlot(GuestContext* ctx, uint32_t element_size, uint32_t return_address,
                               GuestFunction realloc) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 0xC);
    DynArrayAppendIndex(ctx, ctx->esi, element_size, return_address, realloc);
    ctx->eax = Read32(ctx->esi) + element_size * ctx->eax;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// rep movsd of ecx / 4 dwords, then rep movsb of ecx mod 4 bytes, with the count kept
// in the given register in between (esi, edi and the direction flag as the guest set them).
inline void MoveDwordsThenBytes(GuestContext* ctx, uint32_t GuestContext::*scratch) {
    ctx->*scratch = ctx->ecx;
    ctx->ecx >>= 2;
    GuestRepMovs(ctx, 4);
    ctx->ecx = ctx->*scratch & 3;
    GuestRepMovs(ctx, 1);
}
// POPAD: edi, esi, ebp, (the saved esp skipped), ebx, edx, ecx, eax.
inline void Popad(GuestContext* ctx) {
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->esp += 4;
    ctx->ebx = Pop(ctx);
    ctx->edx = Pop(ctx);
    ctx->ecx = Pop(ctx);
    ctx->eax = Pop(ctx);
}
}  // namespace guest
