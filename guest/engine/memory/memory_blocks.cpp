// The engine's memory block routines (compare, copy, fill, zero, sort) and the
// byte-array set-up routines.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x18ea40, crt_memcpy);
GUEST_EXTERN(0x18f3d0, crt_qsort);

// cdecl (a, b, n): repe cmpsb; eax = 0, -1 or +1 by unsigned byte order.
GUEST_FUNCTION(0x13560, mem_compare) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    ctx->edi = Stack(ctx, 0x10);
    ctx->ecx = Stack(ctx, 0x14);
    ctx->eax = 0;
    uint32_t step = ctx->df ? 0xFFFFFFFFu : 1u;
    uint8_t a = 0, b = 0;
    while (ctx->ecx != 0) {
        a = Read8(ctx->esi);
        b = Read8(ctx->edi);
        ctx->esi += step;
        ctx->edi += step;
        --ctx->ecx;
        if (a != b) break;
    }
    if (a != b) ctx->eax = a < b ? 0xFFFFFFFFu : 1u;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// In the bytes before mem_compare; the stray byte additions it decodes are not known.
GUEST_UNTRANSLATED_ENTRY(0x1354b, mem_compare_1354b);

GUEST_FUNCTION(0x13580, mem_copy) { return TailCall(ctx, crt_memcpy); }

namespace guest {
// cdecl (destination, c, n): eax = the fill pattern c * 0x01010101, ecx = 0, edx = n.
// Entry 1 (0x135a2) starts at the shift of the count, with bx as held at entry.
static void mem_set_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto split_count;
    SetLo8(ctx->eax, Read8(ctx->esp + 8));
    ctx->ecx = Stack(ctx, 0xC);
    Push(ctx, ctx->ebx);
    SetLo8(ctx->ebx, Lo8(ctx->eax));
    SetHi8(ctx->ebx, Lo8(ctx->ebx));
    ctx->edx = ctx->ecx;
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xC);
split_count:
    ctx->ecx >>= 2;
    ctx->eax = Lo16(ctx->ebx) * 0x10001u;
    GuestRepStos(ctx, 4);
    ctx->ecx = ctx->edx & 3;
    GuestRepStos(ctx, 1);
    ctx->edi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x13590, mem_set) { mem_set_body(ctx, 0); }
GUEST_ENTRY(0x135a2, mem_set_135a2) { mem_set_body(ctx, 1); }

GUEST_FUNCTION(0x136f0, mem_sort) { return TailCall(ctx, crt_qsort); }

namespace guest {
// cdecl (destination, n): eax = 0. Entry 1 (0x139ec) starts at the split of the count
// in ecx, with eax and edi as held at entry.
static void mem_zero_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto split_count;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->edi);
    ctx->ecx = Stack(ctx, 0x10);
    ctx->edi = Stack(ctx, 0xC);
    ctx->eax = 0;
split_count:
    ctx->ebx = ctx->ecx & 3;
    ctx->ecx >>= 2;
    GuestRepStos(ctx, 4);
    ctx->ecx = ctx->ebx;
    GuestRepStos(ctx, 1);
    ctx->edi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x139e0, mem_zero) { mem_zero_body(ctx, 0); }
GUEST_ENTRY(0x139ec, mem_zero_139ec) { mem_zero_body(ctx, 1); }

// this-call (n), ret 4: a byte array with count = max = n and n bytes of storage.
GUEST_FUNCTION(0x13a00, dyn_array_construct_count_elem1) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Push(ctx, 1);
    ctx->eax = Stack(ctx, 0xC);
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, ctx->eax);
    Write32(ctx->esi + 8, ctx->eax);
    Call(ctx, 0x13a1a, dyn_array_realloc);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (n), ret 4 through dyn_array_realloc: count = 0, n bytes reserved.
GUEST_FUNCTION(0x13a20, dyn_array_empty_elem1) {
    ctx->eax = Arg(ctx, 0);
    Write32(ctx->ecx + 4, 0);
    Write32(ctx->ecx + 8, ctx->eax);
    Write32(ctx->esp + 4, 1);
    return TailCall(ctx, dyn_array_realloc);
}
