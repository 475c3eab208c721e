// Container routines of the class and field source file: assigning a wide text to a
// counted wide string, emptying an array of words, assigning a byte array, serialising
// an array of name indices, rebuilding the buckets of an object map, and sorting object
// pointers by their index in their loader.
#include "guest/foundation/common_sequences.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kBucketTag = 0x22aa70;
constexpr uint32_t kSlotCountBytes = 20;  // archive slot 5
constexpr uint32_t kSlotName = 28;        // archive slot 7


// The append rule on the array at `array`: eax = the new element's index.
void AppendOne(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t return_address) {
    uint32_t n = Read32(array + 4);
    Write32(array + 4, n + 1);
    if (S32(n + 1) > S32(Read32(array + 8))) {
        Write32(array + 8, DynArrayGrownMax(n + 1));
        CallThiscall(ctx, return_address, dyn_array_realloc, array, element_size);
    }
    ctx->eax = n;
}
}  // namespace
}  // namespace guest

// this-call (text), ret 4 -> the string: the text with its terminator replaces the
// characters, in storage of exactly that size. Locals: [esp] the string.
GUEST_FUNCTION(0x15770, wide_string_assign_text) {
    ctx->esp -= 12;
    SetStack(ctx, 0, ctx->ecx);
    ctx->eax = Stack(ctx, 0x10);
    if (ctx->eax != Read32(ctx->ecx)) {
        if (Read16(ctx->eax) != 0) {
            CallCdecl(ctx, 0x1578b, wcs_length, ctx->eax);
            ctx->eax += 1;
        } else {
            ctx->eax = 0;
        }
        ctx->ecx = Stack(ctx, 0);
        Write32(ctx->ecx + 8, ctx->eax);
        Write32(ctx->ecx + 4, ctx->eax);
        Push(ctx, 2);
        Call(ctx, 0x157ac, dyn_array_realloc);
        ctx->edx = Stack(ctx, 0);
        if (Read32(ctx->edx + 4) != 0) {
            Push(ctx, ctx->ebx);
            Push(ctx, ctx->esi);
            Push(ctx, ctx->edi);
            ctx->ecx = 2 * Read32(ctx->edx + 4);
            ctx->esi = Stack(ctx, 0x1c);
            ctx->edi = Read32(ctx->edx);
            MoveDwordsThenBytes(ctx, &GuestContext::ebx);
            ctx->edi = Pop(ctx);
            ctx->esi = Pop(ctx);
            ctx->ebx = Pop(ctx);
        }
    }
    ctx->eax = Stack(ctx, 0);
    ctx->esp += 12;
    return Ret(ctx, 4);
}

// this-call (slack), ret 4: count = 0, max = slack; the argument word becomes the
// element size 4 and the reallocation returns to the caller.
GUEST_FUNCTION(0x154b0, dyn_array_empty_4) {
    Write32(ctx->ecx + 4, 0);
    Write32(ctx->ecx + 8, Arg(ctx, 0));
    SetStack(ctx, 4, 4);
    return TailCall(ctx, dyn_array_realloc);
}
GUEST_UNTRANSLATED_ENTRY(0x154bd, dyn_array_empty_4_154bd);

// this-call (source byte array), ret 4 -> this: a copy, byte by byte through the append
// rule. ebx = the source, esi = this, ebp = the index. Entry 1 (0x165f4) is the store of
// the count from ebp.
namespace guest {
static void dyn_array_assign_1_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto store_count;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    ctx->ebx = Stack(ctx, 0x10);
    ctx->esi = ctx->ecx;
    if (ctx->esi == ctx->ebx) goto done;
    ctx->ebp = 0;
store_count:
    Write32(ctx->esi + 4, ctx->ebp);
    Write32(ctx->esi + 8, Read32(ctx->ebx + 4));
    CallThiscall(ctx, 0x165ff, dyn_array_realloc, ctx->esi, 1);
    if (S32(Read32(ctx->ebx + 4)) > 0) {
        Push(ctx, ctx->edi);
        for (; S32(ctx->ebp) < S32(Read32(ctx->ebx + 4));) {
            AppendOne(ctx, ctx->esi, 1, 0x16631);
            ctx->edi = Read32(ctx->esi) + ctx->eax;
            if (ctx->edi != 0) Write8(ctx->edi, Read8(Read32(ctx->ebx) + ctx->ebp));
            ctx->ebp += 1;
            YieldCheck(ctx);
        }
        ctx->edi = Pop(ctx);
    }
done:
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x165e0, dyn_array_assign_1) { dyn_array_assign_1_body(ctx, 0); }
GUEST_ENTRY(0x165f4, dyn_array_assign_1_165f4) { dyn_array_assign_1_body(ctx, 1); }

// cdecl (archive, array of name indices) -> the archive. edi = the archive, esi = the
// array; loading reuses the argument words as the count [ebp+8] and the index [ebp+12].
GUEST_FUNCTION(0x16650, dyn_array_serialize_4) {
    GuardFrameEnter(ctx, 0x1997e0, 12);
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->esi = Read32(ctx->ebp + 12);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x16696, Read32(Read32(ctx->edi) + kSlotCountBytes), ctx->edi, Read32(ctx->esi + 4) * 4,
                 Read32(ctx->esi + 8) * 4);
    if (Read32(ctx->edi + 16) != 0) {
        CallCdecl(ctx, 0x166a7, archive_compact_index, ctx->edi, ctx->ebp + 8);
        Write32(ctx->esi + 8, Read32(ctx->ebp + 8));
        Write32(ctx->esi + 4, 0);
        CallThiscall(ctx, 0x166bf, dyn_array_realloc, ctx->esi, 4);
        for (Write32(ctx->ebp + 12, 0); S32(Read32(ctx->ebp + 12)) < S32(Read32(ctx->ebp + 8));) {
            AppendOne(ctx, ctx->esi, 4, 0x166fa);
            CallThiscall(ctx, 0x16707, Read32(Read32(ctx->edi) + kSlotName), ctx->edi,
                         Read32(ctx->esi) + 4 * ctx->eax);
            Write32(ctx->ebp + 12, Read32(ctx->ebp + 12) + 1);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x16713, archive_compact_index, ctx->edi, ctx->esi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4));) {
            CallThiscall(ctx, 0x1672a, Read32(Read32(ctx->edi) + kSlotName), ctx->edi, Read32(ctx->esi) + 4 * ctx->ebx);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->edi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x16740, dyn_array_serialize_4_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x16754, dyn_array_serialize_4_unwind_funclet, 0x22aa5c);

// this-call on an object map: new buckets (all -1) from the allocator, every pair
// chained into the bucket of its key's object-table index, the old buckets freed.
GUEST_FUNCTION(0x167a0, hash_map_rehash) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ecx = Read32(kAllocatorGlobal);
    CallThiscall(ctx, 0x167ba, Read32(Read32(ctx->ecx)), ctx->ecx, Read32(ctx->esi + 16) * 4, kBucketTag);
    ctx->edi = ctx->eax;
    for (uint32_t b = 0; S32(b) < S32(Read32(ctx->esi + 16)); ++b) {
        Write32(ctx->edi + 4 * b, 0xFFFFFFFFu);
        YieldCheck(ctx);
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    for (ctx->ebp = 0; S32(ctx->ebp) < S32(Read32(ctx->esi + 4));) {
        ctx->ebx = Read32(ctx->esi) + 12 * ctx->ebp;
        ctx->ecx = Read32(ctx->ebx + 4);
        ctx->eax = ctx->ecx != 0 ? Read32(ctx->ecx + 4) : 0;
        ctx->eax &= Read32(ctx->esi + 16) - 1;
        Write32(ctx->ebx, Read32(ctx->edi + 4 * ctx->eax));
        Write32(ctx->edi + 4 * ctx->eax, ctx->ebp);
        ctx->ebp += 1;
        YieldCheck(ctx);
    }
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->eax = Read32(ctx->esi + 12);
    if (ctx->eax != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x16822, Read32(Read32(ctx->ecx) + 8), ctx->ecx, ctx->eax);
    }
    Write32(ctx->esi + 12, ctx->edi);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- the sort by loader index ----

namespace guest {
namespace {
// The order of two objects: their loader indices' difference when both have a loader.
int32_t LoaderOrder(uint32_t a, uint32_t b) {
    if (Read32(a + 16) == 0 || Read32(b + 16) == 0) return 0;
    return S32(Read32(a + 20) - Read32(b + 20));
}
void SwapWords(uint32_t a, uint32_t b) {
    uint32_t t = Read32(a);
    Write32(a, Read32(b));
    Write32(b, t);
}
constexpr uint32_t kRangeStack = 20;  // from E: 32 entries {low, high}
constexpr uint32_t kNextEntry = 16;   // from E: the address of the entry to take next
}  // namespace

// cdecl (first, count): sorts the object pointers in place by loader index with the
// runtime's quicksort shape (selection sort below 9 elements, a stack of 32 ranges).
// esi = lo, edi = hi, ebx = i, ebp = j; E = esp after the saves. Entry 1 (0x16959) is the
// comparison of the upward scan with those registers live.
static void object_array_sort_by_loader_index_body(GuestContext* ctx, int entry) {
    uint32_t e;
    if (entry == 1) {
        e = ctx->esp;
        goto up_compare;
    }
    ctx->esp -= 260;
    if (S32(Stack(ctx, 260 + 8)) < 2) {
        ctx->esp += 260;
        return Ret(ctx);
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    e = ctx->esp;
    {
        uint32_t first = Read32(e + 280), count = Read32(e + 284);
        Write32(e + kRangeStack, first);
        Write32(e + kRangeStack + 4, first + 4 * (count - 1));
        ctx->edi = e + kRangeStack + 8;
        ctx->ecx = 62;
        ctx->eax = 0;
        GuestRepStos(ctx, 4);
        Write32(e + kNextEntry, e + kRangeStack);
    }
take:
    ctx->esi = Read32(Read32(e + kNextEntry));
    ctx->edi = Read32(Read32(e + kNextEntry) + 4);
range:
    if ((ctx->edi - ctx->esi) / 4 + 1 <= 8) {
        while (ctx->edi > ctx->esi) {
            ctx->ecx = ctx->esi;  // m
            for (ctx->edx = ctx->esi + 4; ctx->edx <= ctx->edi; ctx->edx += 4) {
                if (LoaderOrder(Read32(ctx->edx), Read32(ctx->ecx)) > 0) ctx->ecx = ctx->edx;
                YieldCheck(ctx);
            }
            SwapWords(ctx->ecx, ctx->edi);
            ctx->edi -= 4;
            YieldCheck(ctx);
        }
        goto pop;
    }
    SwapWords(ctx->esi, ctx->esi + 4 * (((ctx->edi - ctx->esi) / 4 + 1) / 2));
    ctx->ebx = ctx->esi;
    ctx->ebp = ctx->edi + 4;
    for (;;) {
        for (;;) {
            ctx->ebx += 4;
            if (ctx->ebx > ctx->edi) break;
        up_compare:
            if (LoaderOrder(Read32(ctx->ebx), Read32(ctx->esi)) > 0) break;
            YieldCheck(ctx);
        }
        for (;;) {
            ctx->ebp -= 4;
            if (ctx->ebp <= ctx->esi) break;
            if (LoaderOrder(Read32(ctx->ebp), Read32(ctx->esi)) < 0) break;
            YieldCheck(ctx);
        }
        if (ctx->ebx > ctx->ebp) break;
        SwapWords(ctx->ebx, ctx->ebp);
        YieldCheck(ctx);
    }
    SwapWords(ctx->esi, ctx->ebp);
    {
        uint32_t next = Read32(e + kNextEntry);
        if (S32((ctx->ebp - 4 - ctx->esi) & ~3u) < S32((ctx->edi - ctx->ebx) & ~3u)) {
            if (ctx->ebx < ctx->edi) {
                Write32(next, ctx->ebx);
                Write32(next + 4, ctx->edi);
                Write32(e + kNextEntry, next + 8);
            }
            if (ctx->esi + 4 < ctx->ebp) {
                ctx->edi = ctx->ebp - 4;
                YieldCheck(ctx);
                goto range;
            }
        } else {
            if (ctx->esi + 4 < ctx->ebp) {
                Write32(next, ctx->esi);
                Write32(next + 4, ctx->ebp - 4);
                Write32(e + kNextEntry, next + 8);
            }
            if (ctx->ebx < ctx->edi) {
                ctx->esi = ctx->ebx;
                YieldCheck(ctx);
                goto range;
            }
        }
    }
pop:
    Write32(e + kNextEntry, Read32(e + kNextEntry) - 8);
    if (Read32(e + kNextEntry) >= e + kRangeStack) {
        YieldCheck(ctx);
        goto take;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 260;
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x168e0, object_array_sort_by_loader_index) { object_array_sort_by_loader_index_body(ctx, 0); }
GUEST_ENTRY(0x16959, object_array_sort_by_loader_index_16959) { object_array_sort_by_loader_index_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x168cc, object_array_sort_by_loader_index_168cc);
GUEST_UNTRANSLATED_ENTRY(0x169b9, object_array_sort_by_loader_index_169b9);
