// The class and field source file: the field base record (construction, serialisation,
// post-load, registration, the child list), the value of a property tag, the walk over a
// structure's fields and the property class tests, the fixed class accessor; and its
// container routines: assigning a wide text to a counted wide string, emptying an array
// of words, assigning a byte array, serialising an array of name indices, rebuilding the
// buckets of an object map, and sorting object pointers by their index in their loader.
// Further: the structure records' constructors, destructors and serialisation, the class
// record's binding, teardown and destructors, the serialisation of function, state and
// class records, an instance's property data as a tagged stream or in plain form, and the
// purge of object references in structured data.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/classes_and_fields/field_walk.h"
#include "runtime/kit/class_boilerplate.h"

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

void AppendOne(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t return_address) {
    DynArrayAppendIndex(ctx, array, element_size, return_address, dyn_array_realloc);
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
    // The buckets would lie at the bottom of guest memory, or a key's bucket past their end.
    if (ctx->edi == 0 && S32(Read32(ctx->esi + 16)) > 0) FailGuestState(ctx, 0x167a0, "no memory for the map's buckets");
    if (S32(Read32(ctx->esi + 16)) <= 0 && S32(Read32(ctx->esi + 4)) > 0)
        FailGuestState(ctx, 0x167a0, "map with pairs but no buckets");
    for (uint32_t b = 0; S32(b) < S32(Read32(ctx->esi + 16)); ++b) {
        // tree-check allocation-unchecked: a block of 0 stopped above unless there are no buckets to write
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
        // tree-check allocation-unchecked: pairs stopped above unless there are buckets, whose block is not 0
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

// ---------------------------------------------------------------------------
// Classes of the property layer that the field code tests against.

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x38e70, object_post_load_base);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x40540, object_register_static);
GUEST_EXTERN(0x36da0, object_conditional_register);
GUEST_EXTERN(0x36be0, object_full_name);

namespace guest {
namespace {
constexpr ClassRef kFieldClass52B{0x3850dc, 0x3ca00, 0x3cac0};
constexpr ClassRef kPropertyClass{0x385164, 0x44930, 0x449f0};
constexpr ClassRef kBitPropertyClass{0x385170, 0x48ef0, 0x47550};
constexpr ClassRef kPropertyClass100A{0x385178, 0x49070, 0x47b00};
constexpr ClassRef kStructPropertyClass{0x385194, 0x495d0, 0x48a60};
constexpr uint32_t kFieldVtable = 0x229928;
constexpr uint32_t kErrorDeviceGlobal = 0x296194;
constexpr uint32_t kGuestNameTable = 0x381030;
constexpr uint32_t kArchiveSlotObject = 6;
}  // namespace
}  // namespace guest

// cdecl, no arguments: the class of global 0x3850dc, registered and linked on first use.
GUEST_FUNCTION(0x14b60, fixed_class_accessor) { ClassGetter(ctx, kFieldClass52B, 0x14b73, 0x14b80); }
GUEST_ENTRY(0x14b85, fixed_class_accessor_14b85) { return Ret(ctx); }

// ---------------------------------------------------------------------------
// The field base record. The guarded routines use the frame-pointer guard frame with
// the caught value at [ebp-0x18] and the throw slot at [ebp-0x14].

// this-call on a PropertyTag (archive, property, value address), ret 12: a bit property
// (exactly that class) sets or clears its mask in the value when loading; any other
// property serialises the value through its slot 31.
GUEST_FUNCTION(0x14c00, property_tag_serialize_value) {
    constexpr uint32_t ret = 0x14c00;
    GuardFrameEnter(ctx, 0x1996c0, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ClassGetInline(ctx, kBitPropertyClass, ret);
    ctx->edi = Read32(ctx->ebp + 12);
    if (Read32(ctx->edi + 36) == ctx->eax) {
        ctx->ebx = Read32(ctx->edi + 92);
        if (ctx->ebx == 0) CallCdecl(ctx, ret, guest_assert_fail, 0x22a63cu, 0x22a650u, 192u);
        if (Read32(Read32(ctx->ebp + 8) + 16) != 0) {
            ctx->ecx = Read32(ctx->ebp + 16);
            if (Read8(ctx->esi + 1) & 0x80)
                Write32(ctx->ecx, Read32(ctx->ecx) | ctx->ebx);
            else
                Write32(ctx->ecx, Read32(ctx->ecx) & ~ctx->ebx);
        }
    } else {
        CallThiscall(ctx, ret, VirtualTarget(ctx->edi, 31), ctx->edi, Read32(ctx->ebp + 8), Read32(ctx->ebp + 16));
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0x14c81, property_tag_serialize_value_14c81);
GUEST_UNTRANSLATED_ENTRY(0x14c85, property_tag_serialize_value_14c85);
GUEST_RETHROW_FUNCLET(0x14ce2, property_tag_serialize_value_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14cf6, property_tag_serialize_value_unwind_funclet, 0x22a5f0);
// The name funclet's second entry, two bytes in: its description gives no more than its place.
GUEST_UNTRANSLATED_ENTRY(0x14cf8, property_tag_serialize_value_unwind_funclet_14cf8);

// this-call (super), ret 4 -> this. +44 and +48 are left as they are.
GUEST_FUNCTION(0x14d20, field_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x14d20, object_base_construct, ctx->esi);
    Write32(ctx->esi + 40, Stack(ctx, 8));
    Write32(ctx->esi, kFieldVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: the root post-load step, then slot 24, whose result is returned.
GUEST_FUNCTION(0x14d40, field_post_load) {
    GuardFrameEnter(ctx, 0x1996d0, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x14d40, object_post_load_base, ctx->esi);
    CallThiscall(ctx, 0x14d40, VirtualTarget(ctx->esi, 24), ctx->esi);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x14d85, field_post_load_14d85);
GUEST_RETHROW_FUNCLET(0x14d87, field_post_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14d9b, field_post_load_unwind_funclet, 0x22a678);

// this-call (archive), ret 4: the root step, then the super and next links as object
// references; loading clears the transient hash link. The record is kept at [ebp-0x1c]
// for the name funclet.
GUEST_FUNCTION(0x14dc0, field_serialize) {
    constexpr uint32_t ret = 0x14dc0;
    GuardFrameEnter(ctx, 0x1996e0, 16);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x1c, ctx->esi);
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    CallThiscall(ctx, ret, object_serialize_base, ctx->esi, ctx->edi);
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveSlotObject), ctx->edi, ctx->esi + 40);
    CallThiscall(ctx, ret, VirtualTarget(ctx->eax, kArchiveSlotObject), ctx->eax, ctx->esi + 44);
    if (Read32(ctx->edi + 16) != 0) Write32(ctx->esi + 48, 0);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x14e2d, field_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The name funclet adds the record's full name after the routine's own.
GUEST_FUNCTION(0x14e41, field_serialize_unwind_funclet) {
    GuardAppendName(ctx, 0x14e41, 0x22a6a8, error_history_append_unwind);
    ctx->esp += 8;
    CallThiscall(ctx, 0x14e41, object_full_name, Read32(ctx->ebp - 0x1c), 0u);
    PushArgs(ctx, 0x22a69cu, ctx->eax);
    Call(ctx, 0x14e41, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x14e41, guest_cxx_throw);
}

// this-call (one word, not read), ret 4: a fixed line on the error device.
GUEST_FUNCTION(0x14e80, field_error_log_stub) {
    GuardFrameEnter(ctx, 0x1996f0, 12);
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x14e80, output_device_logf, Read32(kErrorDeviceGlobal), 0x22a6fcu);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
// The bytes before it run into it.
GUEST_ENTRY(0x14e78, field_error_log_stub_14e78) { return TailCall(ctx, field_error_log_stub); }
GUEST_ENTRY(0x14e7b, field_error_log_stub_14e7b) { return TailCall(ctx, field_error_log_stub); }
GUEST_UNTRANSLATED_ENTRY(0x14e85, field_error_log_stub_14e85);
GUEST_UNTRANSLATED_ENTRY(0x14ec0, field_error_log_stub_14ec0);
GUEST_RETHROW_FUNCLET(0x14ece, field_error_log_stub_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14ee2, field_error_log_stub_unwind_funclet, 0x22a6cc);

// this-call: the root registration, then the super's, so a super is registered first.
GUEST_FUNCTION(0x14f00, field_register) {
    GuardFrameEnter(ctx, 0x199700, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x14f00, object_register_static, ctx->esi);
    if (Read32(ctx->esi + 40) != 0) CallThiscall(ctx, 0x14f00, object_conditional_register, Read32(ctx->esi + 40));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x14f4c, field_register_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14f60, field_register_unwind_funclet, 0x22a72c);

// this-call on a structure (field), ret 4 -> the field, now at the head of the list.
GUEST_FUNCTION(0x14f80, struct_add_child_field) {
    ctx->eax = Arg(ctx, 0);
    Write32(ctx->eax + 44, Read32(ctx->ecx + 56));
    Write32(ctx->ecx + 56, ctx->eax);
    return Ret(ctx, 4);
}
GUEST_ENTRY(0x14f7e, struct_add_child_field_14f7e) { return TailCall(ctx, struct_add_child_field); }
GUEST_UNTRANSLATED_ENTRY(0x14f84, struct_add_child_field_14f84);

// this-call: the field step, then the copy of the new name index.
GUEST_FUNCTION(0x14f90, struct_register) {
    GuardFrameEnter(ctx, 0x199710, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x14f90, field_register, ctx->esi);
    Write32(ctx->esi + 68, Read32(ctx->esi + 32));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x14fd6, struct_register_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14fea, struct_register_unwind_funclet, 0x22a750);

// ---------------------------------------------------------------------------
// Field iteration: the iterator {structure, field} settles on the first field at or
// after the current one that is of the filter class, moving on to super structures
// (slot 27) at the end of each list. esi = the iterator.

namespace guest {
namespace {
const FieldWalkRow kAllProperties{kPropertyClass, 0x154f4, 0x15501, 0x15538};
const FieldWalkRow kProperties100A{kPropertyClass100A, 0x15574, 0x15581, 0x155b8};
const FieldWalkRow kStructProperties{kStructPropertyClass, 0x155f4, 0x15601, 0x15638};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x154d0, field_iterator_next) { FieldIteratorNextBody(ctx, kAllProperties, 0); }
GUEST_ENTRY(0x15538, field_iterator_next_15538) { FieldIteratorNextBody(ctx, kAllProperties, 1); }
GUEST_FUNCTION(0x15550, field_iterator_next_object100_a) { FieldIteratorNextBody(ctx, kProperties100A, 0); }
GUEST_UNTRANSLATED_ENTRY(0x15555, field_iterator_next_object100_a_15555);
GUEST_ENTRY(0x155af, field_iterator_next_object100_a_155af) { FieldIteratorNextBody(ctx, kProperties100A, 2); }
GUEST_FUNCTION(0x155d0, field_iterator_next_object100_d) { FieldIteratorNextBody(ctx, kStructProperties, 0); }
// A one-byte instruction without effect just before it.
GUEST_ENTRY(0x155cf, field_iterator_next_object100_d_155cf) { FieldIteratorNextBody(ctx, kStructProperties, 0); }
// Inside an instruction: add eax, [eax]; then the class test.
GUEST_ENTRY(0x155ff, field_iterator_next_object100_d_155ff) {
    ctx->eax += Read32(ctx->eax);
    FieldIteratorNextBody(ctx, kStructProperties, 3);
}

// this-call (structure), ret 4 -> the iterator, settled on the structure's first property.
GUEST_FUNCTION(0x16770, field_iterator_begin) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->eax = Stack(ctx, 8);
    Write32(ctx->esi, ctx->eax);
    if (ctx->eax != 0) {
        Write32(ctx->esi + 4, Read32(ctx->eax + 56));
        CallThiscall(ctx, 0x16788, field_iterator_next, ctx->esi);
    } else {
        Write32(ctx->esi + 4, 0);
        CallThiscall(ctx, 0x1679a, field_iterator_next, ctx->esi);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// Casts to the property classes: cdecl (object) -> the object when of the class, else 0.
// Entries 0x15668 and 0x15675 are the registration and link calls of the first one.
namespace guest {
namespace {
void StructPropertyCastBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto register_class;
    if (entry == 2) goto link_class;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi == 0) {
        ctx->eax = 0;
        goto done;
    }
    ctx->eax = Read32(kStructPropertyClass.global);
    if (ctx->eax != 0) goto test;
    Push(ctx, kPackageNameText);
register_class:
    Call(ctx, 0x1566d, kStructPropertyClass.registration);
    ctx->esp += 4;
    Write32(kStructPropertyClass.global, ctx->eax);
link_class:
    Call(ctx, 0x1567a, kStructPropertyClass.link);
    ctx->eax = Read32(kStructPropertyClass.global);
test:
    ctx->eax = ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax) ? ctx->esi : 0;
done:
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x15650, object_cast_object100_d) { StructPropertyCastBody(ctx, 0); }
GUEST_ENTRY(0x15668, object_cast_object100_d_15668) { StructPropertyCastBody(ctx, 1); }
GUEST_ENTRY(0x15675, object_cast_object100_d_15675) { StructPropertyCastBody(ctx, 2); }
GUEST_FUNCTION(0x156b0, object_cast_object96_b) { ClassCast(ctx, kBitPropertyClass, 0x156cd, 0x156da); }
GUEST_UNTRANSLATED_ENTRY(0x156c5, object_cast_object96_b_156c5);
GUEST_UNTRANSLATED_ENTRY(0x156e2, object_cast_object96_b_156e2);
GUEST_FUNCTION(0x15710, field_class_check) { ClassCast(ctx, kPropertyClass, 0x1572d, 0x1573a); }
GUEST_UNTRANSLATED_ENTRY(0x15744, field_class_check_15744);

// cdecl (object) -> the object, always: a struct property passes; anything else (or
// null) logs a line naming it and the struct-property class on the error device.
GUEST_FUNCTION(0x16830, object_cast_checked_object100_d) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 12);
    if (ctx->edi != 0) {
        ClassGetInline(ctx, kStructPropertyClass, 0x1684e, 0x1685b);
        if (ClassChainHolds(ctx, Read32(ctx->edi + 36), ctx->eax)) goto done;
        CallThiscall(ctx, 0x16886, object_full_name, ctx->edi, 0u);
        ctx->esi = ctx->eax;
    } else {
        ctx->esi = 0x22aab8;
    }
    ClassGetInline(ctx, kStructPropertyClass, 0x168a2, 0x168af);
    ctx->eax = Read32(Read32(kGuestNameTable) + 4 * Read32(ctx->eax + 32)) + 12;
    // tree-check return-address: the entry 0x168cc decodes from inside this routine's pushes before the call
    CallCdecl(ctx, 0x168d6, output_device_logf, Read32(kErrorDeviceGlobal), 0x22aa88u, ctx->esi, ctx->eax);
done:
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x168b6, object_cast_checked_object100_d_168b6);
GUEST_UNTRANSLATED_ENTRY(0x168ba, object_cast_checked_object100_d_168ba);

// ---------------------------------------------------------------------------
// Lifecycle steps of structure, function and class records: the internal constructor of a
// class, the handler of a function, post-load and destroy, and the field that carries a text.

GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x38250, package_find_native);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36e70, object_post_load_if_pending);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x31a60, wide_string_serialize);

namespace guest {
namespace {
constexpr uint32_t kClassFile = 0x22a650;
constexpr uint32_t kModeWord = 0x2c512c;
constexpr uint32_t kNativeTable = 0x2f5b80;
constexpr uint32_t kNativeSlots = 4096;
constexpr uint32_t kScriptProcessFunction = 0x21c50;
constexpr uint32_t kSlotPerRecordStep = 24;
constexpr uint32_t kSlotOwner = 25;
constexpr uint32_t kSlotLookupText = 33;

uint32_t NameText(uint32_t name_index) { return Read32(Read32(kGuestNameTable) + 4 * name_index) + 12; }

// The class full-name funclet: the name entry, then the full name of the class kept at
// `class_slot` in the frame; the first argument word becomes the full name's argument 0.
[[noreturn]] void ClassNameFunclet(GuestContext* ctx, uint32_t entry, uint32_t name_text, int32_t class_slot,
                                   uint32_t name_return, uint32_t history_return, uint32_t throw_return) {
    GuardAppendName(ctx, entry, name_text, error_history_append_unwind);
    ctx->esp += 4;
    SetStack(ctx, 0, 0);
    ctx->ecx = Read32(ctx->ebp + class_slot);
    Call(ctx, name_return, object_full_name);
    PushArgs(ctx, 0x22a69cu, ctx->eax);
    Call(ctx, history_return, error_history_append_unwind);
    GuardRethrowInFlight(ctx, throw_return, guest_cxx_throw);
}

// The guarded step that only calls another step with the same record (12 bytes of locals).
void GuardedForward(GuestContext* ctx, uint32_t handler, uint32_t return_address, GuestFunction step) {
    GuardFrameEnter(ctx, handler, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, return_address, step, ctx->esi);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx);
}

// A name funclet with a second entry (format, value) after the name; the rethrow then
// drops three argument words and zeroes the fourth.
[[noreturn]] void SecondEntryFunclet(GuestContext* ctx, uint32_t entry, uint32_t name_text, uint32_t format,
                                     uint32_t value, uint32_t history_return, uint32_t throw_return) {
    GuardAppendName(ctx, entry, name_text, error_history_append_unwind);
    PushArgs(ctx, format, value);
    Call(ctx, history_return, error_history_append_unwind);
    ctx->esp += 8;
    GuardRethrowInFlight(ctx, throw_return, guest_cxx_throw);
}
}  // namespace

// this-call on a class record: resolves +1252, the internal constructor. esi = the class,
// also kept at [ebp-0x14]. Entry 1 (0x15180) is the link call of the root class getter.
static void class_resolve_internal_constructor_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto link_root;
    if (entry == 2) goto final_assert;
    GuardFrameEnter(ctx, 0x199720, 528);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x14, ctx->esi);
    SetTryState(ctx, 0);
    Call(ctx, 0x15155, noop_function);
    if (Read32(kModeWord) != 0 || Read32(ctx->esi + 40) != 0) goto own_lookup;
    ctx->eax = Read32(kRootClass.global);
    if (ctx->eax == 0) {
        Push(ctx, kPackageNameText);
        Call(ctx, 0x15178, kRootClass.registration);
        ctx->esp += 4;
        Write32(kRootClass.global, ctx->eax);
    link_root:
        Call(ctx, 0x15185, kRootClass.link);
        ctx->eax = Read32(kRootClass.global);
    }
    if (ctx->esi != ctx->eax) CallCdecl(ctx, 0x151a1, guest_assert_fail, 0x22a820u, kClassFile, 924u);
own_lookup:
    if (Read32(ctx->esi + 1252) == 0 && (Read8(ctx->esi + 31) & 4) != 0) {
        CallThiscall(ctx, 0x151c9, VirtualTarget(ctx->esi, kSlotLookupText), ctx->esi);
        CallCdecl(ctx, 0x151db, wcs_format_1024, ctx->ebp - 0x21c, 0x22a808u, ctx->eax);
        CallThiscall(ctx, 0x151ef, package_find_native, Read32(ctx->esi + 24), ctx->ebp - 0x21c, 0u);
        if (ctx->eax != 0) {
            ctx->edi = ctx->eax;
            if (Read32(ctx->edi) == 0) CallCdecl(ctx, 0x1520e, guest_assert_fail, 0x22a7fcu, kClassFile, 936u);
            if (Read32(ctx->edi) != ctx->esi) CallCdecl(ctx, 0x15229, guest_assert_fail, 0x22a7ecu, kClassFile, 937u);
            Write32(ctx->esi + 1252, Read32(Read32(ctx->edi) + 1252));
        } else if (Read32(kModeWord) == 0) {
            CallThiscall(ctx, 0x15250, object_path_name, ctx->esi, 0u, 0u);
            CallCdecl(ctx, 0x15262, output_device_logf, Read32(kErrorDeviceGlobal), 0x22a7b0u, ctx->eax);
        }
    }
    if (Read32(ctx->esi + 1252) == 0 && Read32(ctx->esi + 40) != 0) {
        ctx->edi = Read32(ctx->esi + 40);
        CallThiscall(ctx, 0x1527b, VirtualTarget(ctx->edi, kSlotPerRecordStep), ctx->edi);
        Write32(ctx->esi + 1252, Read32(ctx->edi + 1252));
    }
    ctx->eax = Read32(kModeWord);
    if (ctx->eax == 0) {
        ctx->eax = Read32(ctx->esi + 1252);
        if (ctx->eax == 0) {
            Push(ctx, 951);
            Push(ctx, kClassFile);
        final_assert:
            Push(ctx, 0x22a790);
            Call(ctx, 0x152b1, guest_assert_fail);
            ctx->esp += 12;
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x15120, class_resolve_internal_constructor) { class_resolve_internal_constructor_body(ctx, 0); }
// The two-byte instruction at 0x1517e changes nothing on the way to the link call.
GUEST_ENTRY(0x1517e, class_resolve_internal_constructor_1517e) { class_resolve_internal_constructor_body(ctx, 1); }
GUEST_ENTRY(0x15180, class_resolve_internal_constructor_15180) { class_resolve_internal_constructor_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x151fe, class_resolve_internal_constructor_151fe);
GUEST_UNTRANSLATED_ENTRY(0x1525f, class_resolve_internal_constructor_1525f);
GUEST_UNTRANSLATED_ENTRY(0x15270, class_resolve_internal_constructor_15270);
// Line and file of the final assertion are already pushed.
GUEST_ENTRY(0x152a7, class_resolve_internal_constructor_152a7) { class_resolve_internal_constructor_body(ctx, 2); }
GUEST_RETHROW_FUNCLET(0x152c5, class_resolve_internal_constructor_rethrow_funclet, -0x1c, -0x18, edx, eax);
GUEST_FUNCTION(0x152d9, class_resolve_internal_constructor_unwind_funclet) {
    // tree-check return-address: the entry 0x15306 decodes from inside this funclet's pushes before its rethrow
    ClassNameFunclet(ctx, 0x152d9, 0x22a774, -0x14, 0x152f5, 0x15300, 0x1530c);
}

// this-call on a function record: +128 becomes the native table's slot, the handler found
// by the owner's name and the function's, or the script interpreter. A native index past
// the table reads no slot and leaves +128 as it was once its assertion has reported.
namespace guest {
static void function_bind_handler_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto leave;
    if (entry == 2) goto second_lookup;
    GuardFrameEnter(ctx, 0x1997d0, 524);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if ((Read32(ctx->esi + 112) & 0x400) == 0) {
        if (Read16(ctx->esi + 116) != 0) CallCdecl(ctx, 0x164b0, guest_assert_fail, 0x22aa50u, kClassFile, 1571u);
        Write32(ctx->esi + 128, kScriptProcessFunction);
        goto leave;
    }
    ctx->edi = Read16(ctx->esi + 116);
    if (ctx->edi != 0) {
        if (ctx->edi >= kNativeSlots) {
            CallCdecl(ctx, 0x164f1, guest_assert_fail, 0x22aa40u, kClassFile, 1577u);
            goto leave;
        }
        if (Read32(kNativeTable + 4 * ctx->edi) == 0)
            CallCdecl(ctx, 0x16517, guest_assert_fail, 0x22aa28u, kClassFile, 1578u);
        Write32(ctx->esi + 128, Read32(kNativeTable + 4 * ctx->edi));
        goto leave;
    }
    CallThiscall(ctx, 0x16543, VirtualTarget(ctx->esi, kSlotOwner), ctx->esi);
    CallThiscall(ctx, 0x1654d, VirtualTarget(ctx->eax, kSlotLookupText), ctx->eax);
    CallCdecl(ctx, 0x1656f, wcs_format_1024, ctx->ebp - 0x218, 0x22aa10u, ctx->eax, NameText(Read32(ctx->esi + 32)));
    CallThiscall(ctx, 0x16579, VirtualTarget(ctx->esi, kSlotOwner), ctx->esi);
    ctx->ecx = Read32(ctx->eax + 24);
second_lookup:
    Push(ctx, 1);
    Push(ctx, ctx->ebp - 0x218);
    Call(ctx, 0x1658a, package_find_native);
    if (ctx->eax != 0) Write32(ctx->esi + 128, Read32(ctx->eax));
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x16460, function_bind_handler) { function_bind_handler_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x164c5, function_bind_handler_164c5);
// Inside the second owner call: the decode pushes eax and loads ecx fs-relative from eax + 0x18.
// Nothing on the rest of the path takes that word back, so the frame's closing pops start
// one word lower, as they do in the game's code.
GUEST_ENTRY(0x16577, function_bind_handler_16577) {
    Push(ctx, ctx->eax);
    ctx->ecx = Read32(Fs(ctx, ctx->eax + 0x18));
    function_bind_handler_body(ctx, 2);
}
GUEST_RETHROW_FUNCLET(0x165ab, function_bind_handler_rethrow_funclet, -0x18, -0x14, ecx, edx);
GUEST_UNWIND_FUNCLET(0x165bf, function_bind_handler_unwind_funclet, 0x22a9f0);

// this-call: the field post-load step and nothing else.
GUEST_FUNCTION(0x15340, struct_post_load) {
    GuardedForward(ctx, 0x199730, 0x1536d, field_post_load);
}
GUEST_RETHROW_FUNCLET(0x1537e, struct_post_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15392, struct_post_load_unwind_funclet, 0x22a860);

// this-call: the structure's post-load step. Entry 1 (0x153ca) begins inside the
// instruction before the push of ebx: its decode ORs 0x53 into al and swallows that push;
// the pushes of esi and edi and the store of esp into [ebp-0x10] follow as in the prologue.
namespace guest {
static void struct_subclass_post_load_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        ctx->eax = (ctx->eax & ~0xFFu) | (Lo8(ctx->eax) | 0x53u);
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        Write32(ctx->ebp - 0x10, ctx->esp);
    } else {
        GuardFrameEnter(ctx, 0x199740, 12);
    }
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x153dd, struct_post_load, ctx->esi);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x153b0, struct_subclass_post_load) { struct_subclass_post_load_body(ctx, 0); }
GUEST_ENTRY(0x153ca, struct_subclass_post_load_153ca) { struct_subclass_post_load_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x153ee, struct_subclass_post_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The throw call of the rethrow funclet alone: its two arguments are already pushed.
GUEST_ENTRY(0x153fd, struct_subclass_post_load_153fd) {
    Call(ctx, 0x15402, guest_cxx_throw);
    Unreachable(ctx, 0x15402);
}
GUEST_UNWIND_FUNCLET(0x15402, struct_subclass_post_load_unwind_funclet, 0x22a884);

// this-call (archive), ret 4: the field, then the text after it. edi = the archive.
namespace guest {
static void field_with_text_serialize_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        GuardFrameEnter(ctx, 0x199750, 12);
        ctx->edi = Read32(ctx->ebp + 8);
        ctx->esi = ctx->ecx;
        SetTryState(ctx, 0);
    }
    Push(ctx, ctx->edi);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x15453, field_serialize);
    CallCdecl(ctx, 0x1545d, wide_string_serialize, ctx->edi, ctx->esi + 52);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x15420, field_with_text_serialize) { field_with_text_serialize_body(ctx, 0); }
GUEST_ENTRY(0x15444, field_with_text_serialize_15444) { field_with_text_serialize_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x15473, field_with_text_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15487, field_with_text_serialize_unwind_funclet, 0x22a8ac);

// this-call: frees the script bytes, then the root destroy step.
GUEST_FUNCTION(0x15cd0, struct_destroy) {
    GuardFrameEnter(ctx, 0x199790, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    Write32(ctx->esi + 76, 0);
    Write32(ctx->esi + 80, 0);
    CallThiscall(ctx, 0x15d08, dyn_array_realloc, ctx->esi + 72, 1u);
    CallThiscall(ctx, 0x15d0f, object_destroy_base, ctx->esi);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x15d20, struct_destroy_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The name entry, then the rethrow with eax = 0 pushed in place of the literal 0.
GUEST_FUNCTION(0x15d34, struct_destroy_unwind_funclet) {
    GuardAppendName(ctx, 0x15d34, 0x22a918, error_history_append_unwind);
    ctx->eax = 0;
    GuardRethrowInFlight(ctx, 0x15d4f, guest_cxx_throw);
}

// this-call: the structure's destroy step and nothing else.
GUEST_FUNCTION(0x15d50, struct_subclass_destroy) {
    GuardedForward(ctx, 0x1997a0, 0x15d7d, struct_destroy);
}
GUEST_RETHROW_FUNCLET(0x15d8e, struct_subclass_destroy_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x15da2, struct_subclass_destroy_unwind_funclet, 0x22a93c);

// this-call on a class record: checks its within-class, runs the structure step and the
// super class's post-load when it still needs one. The class is kept at [ebp-0x18].
GUEST_FUNCTION(0x15dc0, class_post_load) {
    GuardFrameEnter(ctx, 0x1997b0, 16);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x18, ctx->esi);
    SetTryState(ctx, 0);
    if (Read32(ctx->esi + 1184) == 0) CallCdecl(ctx, 0x15e0b, guest_assert_fail, 0x22a980u, kClassFile, 991u);
    CallThiscall(ctx, 0x15e15, struct_post_load, ctx->esi);
    if (Read32(ctx->esi + 40) != 0) CallThiscall(ctx, 0x15e21, object_post_load_if_pending, Read32(ctx->esi + 40));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x15e32, class_post_load_rethrow_funclet, -0x1c, -0x14, eax, ecx);
GUEST_FUNCTION(0x15e46, class_post_load_unwind_funclet) {
    ClassNameFunclet(ctx, 0x15e46, 0x22a95c, -0x18, 0x15e62, 0x15e6d, 0x15e79);
}

// Catch funclets of the property tag's serialiser: one pair per try level; the outer name
// funclet adds the tag's name.
GUEST_RETHROW_FUNCLET(0x15bc8, property_tag_serialize_rethrow_funclet, -0x28, -0x20, edx, eax);
GUEST_UNWIND_FUNCLET(0x15bdc, property_tag_serialize_unwind_funclet, 0x22a908);
GUEST_RETHROW_FUNCLET(0x15bf7, property_tag_serialize_rethrow_funclet_15bf7, -0x2c, -0x24, ecx, edx);
GUEST_FUNCTION(0x15c0b, property_tag_serialize_unwind_funclet_15c0b) {
    SecondEntryFunclet(ctx, 0x15c0b, 0x22a8e8, 0x22a8d0, 0x2f5a78, 0x15c29, 0x15c35);
}

// Catch funclets of the script expression serialiser; the name funclet adds the token
// kept at [ebp-0x1c].
GUEST_RETHROW_FUNCLET(0x1636f, struct_serialize_script_expression_rethrow_funclet, -0x2c, -0x28, edx, eax);
GUEST_FUNCTION(0x16383, struct_serialize_script_expression_unwind_funclet) {
    SecondEntryFunclet(ctx, 0x16383, 0x22a99c, 0x22a98c, Read32(ctx->ebp - 0x1c), 0x163a0, 0x163ac);
}

// ---------------------------------------------------------------------------
// Property tags: the header in front of every serialised property value (name, type,
// size, array index). A tag for saving is measured by running the value through a
// counting archive that moves no bytes.

GUEST_EXTERN(0x14a20, archive_serialize_1);
GUEST_EXTERN(0x14a40, archive_serialize_2);
GUEST_EXTERN(0x14a60, archive_serialize_4);
GUEST_EXTERN(0x13670, wcs_copy);

namespace guest {
namespace {
constexpr uint32_t kCountingArchiveVtable = 0x22a5a0;
constexpr uint32_t kTagNameBuffer = 0x2f5a78;
constexpr uint32_t kSizeCodeIndexTable = 0x15c5c;
constexpr uint32_t kSizeJumpTable = 0x15c38;
// tree-check slot kSlotBytes: archive slot 1, this-call (data address, length in bytes), ret 8, no result
constexpr uint32_t kSlotBytes = 1;
constexpr uint32_t kSlotNameRef = 7;
constexpr uint32_t kSlotTypeId = 40;
constexpr uint32_t kStructTypeId = 10;
constexpr uint32_t kBitTypeId = 3;

// The size code of a measured value.
uint32_t SizeCode(uint32_t size) {
    switch (size) {
        case 1: return 0x00;
        case 2: return 0x10;
        case 4: return 0x20;
        case 12: return 0x30;
        case 16: return 0x40;
    }
    if (S32(size) <= 255) return 0x50;
    if (S32(size) <= 65535) return 0x60;
    return 0x70;
}
}  // namespace

// this-call on a tag (archive, property, array index, value address), ret 16 -> the tag.
// Frame without a frame pointer: -1, the handler, the chain link, 56 bytes of locals (the
// counting archive at esp + 12 once ebx, esi, edi are saved); every stack operand is
// esp-relative. Entry 1 (0x15805) has no -1 pushed and no load of fs:[0]; entry 2
// (0x158b5) is the rest of the counting archive's set-up.
static void property_tag_construct_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kArchive = 12, kLink = 68, kTryState = 76, kR = 84, kP = 88, kI = 92, kV = 96;
    if (entry == 2) goto archive_links;
    if (entry == 0) {
        ctx->eax = Read32(Fs(ctx, 0));
        Push(ctx, 0xFFFFFFFFu);
    } else {
        Write8(ctx->edx - 1, Read8(ctx->edx - 1) + Hi8(ctx->ecx));
    }
    Push(ctx, 0x199768);
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    ctx->esp -= 56;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, kP);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x1582b, VirtualTarget(ctx->edi, kSlotTypeId), ctx->edi);
    Write8(ctx->esi, ctx->eax);
    CallThiscall(ctx, 0x15837, VirtualTarget(ctx->edi, kSlotTypeId), ctx->edi);
    Write8(ctx->esi + 1, ctx->eax);
    Write32(ctx->esi + 4, Read32(ctx->edi + 32));
    ctx->ebx = 0;
    Write32(ctx->esi + 8, 0);
    Write32(ctx->esi + 12, 0);
    Write32(ctx->esi + 16, Stack(ctx, kI));
    CallCdecl(ctx, 0x15855, object_cast_object100_d, ctx->edi);
    if (ctx->eax != 0) Write32(ctx->esi + 8, Read32(Read32(ctx->eax + 92) + 32));
    {
        const uint32_t a = ctx->esp + kArchive;
        Write32(a, kCountingArchiveVtable);
        Write32(a + 4, 83);
        Write32(a + 8, 400);
        Write32(a + 12, 25);
        Write32(a + 16, 0);
        Write32(a + 24, 0);
        Write32(a + 32, 1);
        Write32(a + 36, 1);
        Write32(a + 40, 1);
        Write32(a + 44, 0);
        Write32(a + 48, 0);
    }
archive_links:
    // The outer archive is read from its argument slot here (the mask that entry 2's
    // decode applies to eax is not read before the next call sets it).
    {
        const uint32_t a = ctx->esp + kArchive, outer = Stack(ctx, kR);
        Write32(a + 52, outer);
        Write32(a + 20, Read32(outer + 20));
        Write32(a + 28, Read32(outer + 28));
    }
    SetStack(ctx, kTryState, 0);
    CallThiscall(ctx, 0x158d9, property_tag_serialize_value, ctx->esi, ctx->esp + kArchive, ctx->edi,
                 Stack(ctx, kV));
    ctx->eax = Read32(ctx->esp + kArchive + 48);
    Write32(ctx->esi + 12, ctx->eax);
    Write8(ctx->esi + 1, Read8(ctx->esi + 1) | SizeCode(ctx->eax));
    CallCdecl(ctx, 0x15948, object_cast_object96_b, ctx->edi);
    if (Stack(ctx, kI) != 0 || (ctx->eax != 0 && (Read32(Stack(ctx, kV)) & Read32(ctx->eax + 92)) != 0))
        Write8(ctx->esi + 1, Read8(ctx->esi + 1) | 0x80);
    Write32(Fs(ctx, 0), Stack(ctx, kLink));
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 56 + 12;
    return Ret(ctx, 16);
}
}  // namespace guest
GUEST_FUNCTION(0x15800, property_tag_construct) { property_tag_construct_body(ctx, 0); }
GUEST_ENTRY(0x15805, property_tag_construct_15805) { property_tag_construct_body(ctx, 1); }
GUEST_ENTRY(0x158b5, property_tag_construct_158b5) { property_tag_construct_body(ctx, 2); }

// cdecl (archive, tag) -> the archive: the tag in either direction. esi = the tag, edi =
// the archive. The array index's first byte is chosen from the current value and then
// replaced by the byte the archive moves, so one path serves loading and saving; its
// spare bytes live in the high bytes of the argument words. Entry 1 (0x159b3) is the name
// call, 2 (0x15a31) the size-2 target, 3 (0x15b6b) the last byte of a four-byte index,
// 4 (0x15bb8) the exit with ecx = the saved chain link.
namespace guest {
static void property_tag_serialize_body(GuestContext* ctx, int entry) {
    uint32_t v = 0;
    if (entry == 1) goto name_call;
    if (entry == 2) goto size_2;
    if (entry == 3) goto index_last_byte;
    if (entry == 4) goto leave;
    GuardFrameEnter(ctx, 0x199780, 32);
    ctx->esi = Read32(ctx->ebp + 12);
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->ebx = ctx->esi + 4;
    SetTryState(ctx, 0);
name_call:
    Write8(ctx->ebp - 4, 1);
    CallThiscall(ctx, 0x159bd, VirtualTarget(ctx->edi, kSlotNameRef), ctx->edi, ctx->ebx);
    if (Read32(ctx->esi + 4) == 0) goto close;
    CallCdecl(ctx, 0x159de, wcs_copy, kTagNameBuffer, NameText(Read32(ctx->esi + 4)));
    ctx->ebx = ctx->esi + 1;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x159f5, VirtualTarget(ctx->edi, kSlotBytes), ctx->edi, ctx->ebx, 1u);
    Write8(ctx->esi, Read8(ctx->esi + 1) & 0x0F);
    if (Read8(ctx->esi) == kStructTypeId)
        CallThiscall(ctx, 0x15a0a, VirtualTarget(ctx->edi, kSlotNameRef), ctx->edi, ctx->esi + 8);
    ctx->eax = Read8(ctx->esi + 1) & 0x70;
    ctx->ecx = Read8(kSizeCodeIndexTable + ctx->eax);
    switch (uint32_t t = JumpTableTarget(kSizeJumpTable, ctx->ecx)) {
        case 0x15a28: Write32(ctx->esi + 12, 1); break;
        case 0x15a31: goto size_2;
        case 0x15a3a: Write32(ctx->esi + 12, 4); break;
        case 0x15a43: Write32(ctx->esi + 12, 12); break;
        case 0x15a4c: Write32(ctx->esi + 12, 16); break;
        case 0x15a55:
            Write8(ctx->ebp - 0x11, Read32(ctx->esi + 12));
            CallCdecl(ctx, 0x15a65, archive_serialize_1, ctx->edi, ctx->ebp - 0x11);
            Write32(ctx->esi + 12, Read8(ctx->ebp - 0x11));
            break;
        case 0x15a6b:
            Write32(ctx->ebp - 0x18, Lo16(Read32(ctx->esi + 12)));
            CallCdecl(ctx, 0x15a7e, archive_serialize_2, ctx->edi, ctx->ebp - 0x18);
            Write32(ctx->esi + 12, Read16(ctx->ebp - 0x18));
            break;
        case 0x15a84:
            Write32(ctx->ebp - 0x1c, Read32(ctx->esi + 12));
            CallCdecl(ctx, 0x15a94, archive_serialize_4, ctx->edi, ctx->ebp - 0x1c);
            Write32(ctx->esi + 12, Read32(ctx->ebp - 0x1c));
            break;
        case 0x15a9d: break;
        default: FailJumpTable(ctx, 0x15a18, t);
    }
    goto array_index;
size_2:
    Write32(ctx->esi + 12, 2);
array_index:
    if ((Read8(ctx->esi + 1) & 0x80) == 0 || Read8(ctx->esi) == kBitTypeId) {
        Write32(ctx->esi + 16, 0);
        goto close;
    }
    v = Read32(ctx->esi + 16);
    if (S32(v) <= 127)
        ctx->eax = v & 0xFF;
    else if (S32(v) <= 16383)
        ctx->eax = (Sar<uint32_t>(v, 8) ^ 0x80) & 0xFF;
    else
        ctx->eax = (Sar<uint32_t>(v, 24) + 0xC0) & 0xFF;
    Write8(ctx->ebp + 15, ctx->eax);
    CallThiscall(ctx, 0x15ada, VirtualTarget(ctx->edi, kSlotBytes), ctx->edi, ctx->ebp + 15, 1u);
    ctx->eax = Read8(ctx->ebp + 15);
    if (ctx->eax < 0x80) {
        Write32(ctx->esi + 16, ctx->eax);
    } else if ((ctx->eax & 0xC0) == 0x80) {
        Write8(ctx->ebp + 11, v);
        CallCdecl(ctx, 0x15b10, archive_serialize_1, ctx->edi, ctx->ebp + 11);
        Write32(ctx->esi + 16, (Read8(ctx->ebp + 15) & 0x7F) << 8 | Read8(ctx->ebp + 11));
    } else {
        Write8(ctx->ebp + 11, v >> 16);
        Write8(ctx->ebp - 0x12, v >> 8);
        Write8(ctx->ebp - 0x13, v);
        CallCdecl(ctx, 0x15b58, archive_serialize_1, ctx->edi, ctx->ebp + 11);
        CallCdecl(ctx, 0x15b65, archive_serialize_1, ctx->edi, ctx->ebp - 0x12);
    index_last_byte:
        CallCdecl(ctx, 0x15b72, archive_serialize_1, ctx->edi, ctx->ebp - 0x13);
        Write32(ctx->esi + 16, (Read8(ctx->ebp + 15) & 0x3F) << 24 | Read8(ctx->ebp + 11) << 16 |
                                   Read8(ctx->ebp - 0x12) << 8 | Read8(ctx->ebp - 0x13));
    }
close:
    ctx->ecx = Read32(ctx->ebp - 0xC);
leave:
    ctx->eax = ctx->edi;
    GuardFrameLeaveTail(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x15980, property_tag_serialize) { property_tag_serialize_body(ctx, 0); }
GUEST_ENTRY(0x159b3, property_tag_serialize_159b3) { property_tag_serialize_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x15a10, property_tag_serialize_15a10);
GUEST_ENTRY(0x15a31, property_tag_serialize_15a31) { property_tag_serialize_body(ctx, 2); }
GUEST_ENTRY(0x15b6b, property_tag_serialize_15b6b) { property_tag_serialize_body(ctx, 3); }
GUEST_ENTRY(0x15bb8, property_tag_serialize_15bb8) { property_tag_serialize_body(ctx, 4); }
// The size jump table's own bytes decoded as code; they run into the structure's destroy step.
GUEST_UNTRANSLATED_ENTRY(0x15c54, property_tag_serialize_15c54);

// ---------------------------------------------------------------------------
// Script code serialisation: one expression of a structure's compiled script at a time,
// every operand through the archive in its own kind so that names and object references
// are translated, sub-expressions through the structure's slot 32.

namespace guest {
namespace {
constexpr uint32_t kTokenIndexTable = 0x16418;
constexpr uint32_t kTokenJumpTable = 0x163ac;
constexpr uint32_t kSlotExpression = 32;
// tree-check slot kSlotObjectRef: archive slot 6, this-call (address of an object-reference word), ret 4, eax = the
// archive
constexpr uint32_t kSlotObjectRef = 6;
constexpr uint32_t kEndOfParameters = 22;

// The operands of the routine's frame: [ebp+8] the position Q, [ebp+12] the archive,
// [ebp-0x18] the structure. Each reads the position anew and advances it past itself.
uint32_t ScriptQ(GuestContext* ctx) { return Read32(ctx->ebp + 8); }
uint32_t ScriptArchive(GuestContext* ctx) { return Read32(ctx->ebp + 12); }
uint32_t ScriptStruct(GuestContext* ctx) { return Read32(ctx->ebp - 0x18); }
uint32_t ScriptAt(GuestContext* ctx) { return Read32(ScriptStruct(ctx) + 72) + Read32(ScriptQ(ctx)); }
void Advance(GuestContext* ctx, uint32_t n) { Write32(ScriptQ(ctx), Read32(ScriptQ(ctx)) + n); }

void ValueOperand(GuestContext* ctx, GuestFunction serialise, uint32_t size, uint32_t return_address) {
    CallCdecl(ctx, return_address, serialise, ScriptArchive(ctx), ScriptAt(ctx));
    Advance(ctx, size);
}
void ByteOperand(GuestContext* ctx, uint32_t r) { ValueOperand(ctx, archive_serialize_1, 1, r); }
void WordOperand(GuestContext* ctx, uint32_t r) { ValueOperand(ctx, archive_serialize_2, 2, r); }
void DwordOperand(GuestContext* ctx, uint32_t r) { ValueOperand(ctx, archive_serialize_4, 4, r); }
// An object reference (archive slot 6) or a name (slot 7).
void RefOperand(GuestContext* ctx, uint32_t slot, uint32_t return_address) {
    const uint32_t archive = ScriptArchive(ctx);
    CallThiscall(ctx, return_address, VirtualTarget(archive, slot), archive, ScriptAt(ctx));
    Advance(ctx, 4);
}
// eax = the sub-expression's token.
void SubExpression(GuestContext* ctx, uint32_t return_address) {
    const uint32_t s = ScriptStruct(ctx);
    CallThiscall(ctx, return_address, VirtualTarget(s, kSlotExpression), s, ScriptQ(ctx), ScriptArchive(ctx));
}
void ParameterList(GuestContext* ctx, uint32_t return_address) {
    for (;;) {
        SubExpression(ctx, return_address);
        if (Lo8(ctx->eax) == kEndOfParameters) break;
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// cdecl (archive, address of a {name, i32} pair) -> the archive.
GUEST_FUNCTION(0x15310, archive_serialize_name_and_int) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    ctx->edi = Stack(ctx, 0x10);
    CallThiscall(ctx, 0x15322, VirtualTarget(ctx->esi, kSlotNameRef), ctx->esi, ctx->edi);
    CallThiscall(ctx, 0x1532f, VirtualTarget(ctx->esi, kSlotBytes), ctx->esi, ctx->edi + 4, 4u);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x15306, archive_serialize_name_and_int_15306);

// this-call on a structure (address of the position, archive), ret 8 -> the token. The
// structure is kept at [ebp-0x18], the token at [ebp-0x1c]; edi is 0 in the body. Entries
// that rejoin a target body enter at the operand named; 0x162ae has the pair address in
// esi and pushed, 0x16363 is the last of the exit.
namespace guest {
static void struct_serialize_script_expression_body(GuestContext* ctx, int entry) {
    uint32_t target = 0;
    switch (entry) {
        case 1: goto params_after_byte;
        case 2: goto at_15fa6_object;
        case 3: goto at_16050;
        case 4: goto last_dword;
        case 5: goto at_161cd;
        case 6: goto label_pair_call;
        case 7: goto last_sub;
        case 8: goto at_16341;
        case 9: goto pop_ebx;
    }
    GuardFrameEnter(ctx, 0x1997c0, 32);
    ctx->edi = 0;
    Write32(ctx->ebp - 0x18, ctx->ecx);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x15ec3, VirtualTarget(ScriptArchive(ctx), kSlotBytes), ScriptArchive(ctx), ScriptAt(ctx), 1u);
    Advance(ctx, 1);
    ctx->edx = ScriptQ(ctx);
    ctx->ebx = Read32(ctx->edx);
    ctx->ecx = ScriptStruct(ctx);
    ctx->eax = Read32(ctx->ecx + 72) + ctx->ebx;
    ctx->esi = Read8(ctx->eax - 1);
    Write32(ctx->ebp - 0x1c, ctx->esi);
    if (ctx->esi >= 57 && ctx->esi <= 95) goto at_15ee7;
    if (ctx->esi >= 112) {
        ParameterList(ctx, 0x15f43);
        goto done;
    }
    if (ctx->esi >= 96) {
        CallThiscall(ctx, 0x15f0e, VirtualTarget(ScriptArchive(ctx), kSlotBytes), ScriptArchive(ctx), ScriptAt(ctx),
                     1u);
    params_after_byte:
        Advance(ctx, 1);
        ParameterList(ctx, 0x15f26);
        goto done;
    }
    ctx->esi = Read8(kTokenIndexTable + ctx->esi);
    target = JumpTableTarget(kTokenJumpTable, ctx->esi);
    switch (target) {
        case 0x15ee7: goto at_15ee7;
        case 0x15f64: SubExpression(ctx, 0x15f71); goto last_sub_162f3;
        case 0x15f76: WordOperand(ctx, 0x15f80); goto done;
        case 0x15f92: RefOperand(ctx, kSlotObjectRef, 0x15f9b); goto done;
        case 0x15fa6: goto at_15fa6_object;
        case 0x15fd2:
            RefOperand(ctx, kSlotNameRef, 0x15fdb);
            ParameterList(ctx, 0x15ff4);
            goto done;
        case 0x15ffe:
            SubExpression(ctx, 0x1600b);
            WordOperand(ctx, 0x16022);
            goto at_16038;
        case 0x16038: goto at_16038;
        case 0x16050: goto at_16050;
        case 0x16088: goto last_dword;
        case 0x16092:
            do {
                ByteOperand(ctx, 0x1609c);
                YieldCheck(ctx);
            } while (Read8(ScriptAt(ctx) - 1) != 0);
            goto done;
        case 0x160c1:
            do {
                WordOperand(ctx, 0x160cb);
                YieldCheck(ctx);
            } while (Read16(ScriptAt(ctx) - 2) != 0);
            goto done;
        case 0x160ed: RefOperand(ctx, kSlotObjectRef, 0x160f6); goto done;
        case 0x16101: RefOperand(ctx, kSlotNameRef, 0x1610a); goto done;
        case 0x16115:
            DwordOperand(ctx, 0x1611f);
            DwordOperand(ctx, 0x1613f);
            goto last_dword;
        case 0x16171:
            DwordOperand(ctx, 0x1617b);
            DwordOperand(ctx, 0x1619b);
            DwordOperand(ctx, 0x161bb);
            goto done;
        case 0x161b1: DwordOperand(ctx, 0x161bb); goto done;
        case 0x161cd: goto at_161cd;
        case 0x161e7: goto word_then_sub;
        case 0x161f1:
            SubExpression(ctx, 0x161fe);
            WordOperand(ctx, 0x16215);
            goto done;
        case 0x16227:
            WordOperand(ctx, 0x16238);
            // The two bytes just moved, copied to [ebp-0x14] by the string moves.
            ctx->esi = ScriptAt(ctx) - 2;
            ctx->edi = ctx->ebp - 0x14;
            ctx->ecx = 0;
            GuestRepMovs(ctx, 4);
            ctx->ecx = 2;
            GuestRepMovs(ctx, 1);
            ctx->edi = 0;
            if (Read16(ctx->ebp - 0x14) != 0xFFFF) goto last_sub_162f3;
            goto done;
        case 0x16280:
            if ((Read32(ScriptQ(ctx)) & 3) != 0)
                CallCdecl(ctx, 0x16299, guest_assert_fail, 0x22a9e0u, kClassFile, 1452u);
            do {
                ctx->esi = ScriptAt(ctx);
                Push(ctx, ctx->esi);
            label_pair_call:
                Push(ctx, ScriptArchive(ctx));
                Call(ctx, 0x162b4, archive_serialize_name_and_int);
                ctx->esp += 8;
                Advance(ctx, 8);
                YieldCheck(ctx);
            } while (Read32(ctx->esi) != 0);
            goto done;
        case 0x162c9: goto word_then_sub;
        case 0x162f5:
            RefOperand(ctx, kSlotObjectRef, 0x162fe);
            SubExpression(ctx, 0x16317);
            goto last_sub;
        case 0x16319:
            RefOperand(ctx, kSlotObjectRef, 0x16322);
            goto last_sub;
        case 0x16341: goto at_16341;
        case 0x16359: goto done;
        default: FailJumpTable(ctx, 0x15ee0, target);
    }
at_15ee7:
    SubExpression(ctx, 0x15ef4);
    goto done;
at_15fa6_object:
    RefOperand(ctx, kSlotObjectRef, 0x15faf);
    ParameterList(ctx, 0x15fc8);
    goto done;
at_16038:
    ByteOperand(ctx, 0x16042);
    goto last_sub;
at_16050:
    SubExpression(ctx, 0x1605d);
    SubExpression(ctx, 0x16070);
    SubExpression(ctx, 0x16083);
    goto last_sub_162f3;
last_dword:
    DwordOperand(ctx, 0x1615f);
    goto done;
at_161cd:
    ByteOperand(ctx, 0x161d7);
    goto done;
word_then_sub:
    WordOperand(ctx, 0x162d3);
last_sub_162f3:
    SubExpression(ctx, 0x162f3);
    goto done;
last_sub:
    SubExpression(ctx, 0x1633f);
    goto done;
at_16341:
    CallCdecl(ctx, 0x16356, output_device_logf, Read32(kErrorDeviceGlobal), 0x22a9b8u, Read32(ctx->ebp - 0x1c));
done:
    ctx->eax = Read32(ctx->ebp - 0x1c);
    ctx->ecx = Read32(ctx->ebp - 0xC);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Write32(Fs(ctx, 0), ctx->ecx);
pop_ebx:
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x15e80, struct_serialize_script_expression) { struct_serialize_script_expression_body(ctx, 0); }
// Inside the last call of the funclet before it: the decode adds cl to ah.
GUEST_ENTRY(0x15e78, struct_serialize_script_expression_15e78) {
    SetHi8(ctx->eax, Hi8(ctx->eax) + Lo8(ctx->ecx));
    struct_serialize_script_expression_body(ctx, 0);
}
GUEST_ENTRY(0x15f11, struct_serialize_script_expression_15f11) { struct_serialize_script_expression_body(ctx, 1); }
GUEST_ENTRY(0x15f8e, struct_serialize_script_expression_15f8e) { struct_serialize_script_expression_body(ctx, 2); }
GUEST_ENTRY(0x1604f, struct_serialize_script_expression_1604f) { struct_serialize_script_expression_body(ctx, 3); }
GUEST_ENTRY(0x16080, struct_serialize_script_expression_16080) { struct_serialize_script_expression_body(ctx, 4); }
GUEST_ENTRY(0x161cf, struct_serialize_script_expression_161cf) { struct_serialize_script_expression_body(ctx, 5); }
GUEST_ENTRY(0x162ae, struct_serialize_script_expression_162ae) { struct_serialize_script_expression_body(ctx, 6); }
GUEST_ENTRY(0x16315, struct_serialize_script_expression_16315) { struct_serialize_script_expression_body(ctx, 7); }
GUEST_ENTRY(0x16341, struct_serialize_script_expression_16341) { struct_serialize_script_expression_body(ctx, 8); }
GUEST_ENTRY(0x16363, struct_serialize_script_expression_16363) { struct_serialize_script_expression_body(ctx, 9); }

// ---------------------------------------------------------------------------
// Structure records: the two constructors, the destructors of the structure family and of
// the text field, the super accessor, the formatted name and the record's serialisation.

GUEST_EXTERN(0x35d40, object_base_construct_static);
GUEST_EXTERN(0x17f50, dyn_array_free_8_b);
GUEST_EXTERN(0x18080, dyn_array_free_4);
GUEST_EXTERN(0x18130, dyn_array_free_12);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x119d0, object_destroy_level1);
GUEST_EXTERN(0x11f40, dyn_array_destroy_elem1);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x30540, temp_wide_buffer_next);

namespace guest {
namespace {
constexpr uint32_t kStructVtable = 0x22aac8, kFunctionVtable = 0x22ab58, kStateVtable = 0x22abe0,
                   kTextFieldVtable = 0x22ac68;
constexpr uint32_t kSlotPostLoad = 28, kSlotSerializeExpression = 32, kSlotDataSize = 26;

// The destructor shape: own vtable, the conditional destroy, the own member, the parent.
void RecordDestruct(GuestContext* ctx, uint32_t vtable, uint32_t member, GuestFunction member_destroy,
                    GuestFunction parent, uint32_t ret) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, vtable);
    CallThiscall(ctx, ret, object_conditional_destroy, ctx->esi);
    if (member_destroy != nullptr) CallThiscall(ctx, ret, member_destroy, ctx->esi + member);
    CallThiscall(ctx, ret, parent, ctx->esi);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// A record serialiser's frame: esi = the record, edi = the archive, the guard named
// `name_text` (with the record's full name by `second_format` when that is not 0) open
// around `body`; this-call (archive), ret 4.
template <class F>
void GuardedRecordSerialize(GuestContext* ctx, uint32_t name_text, uint32_t second_format, F body) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    HostGuardEnter(ctx, name_text, second_format, second_format != 0 ? ctx->esi : 0);
    body();
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

// The deleting destructor: the destructor, then the record freed when bit 0 of the flags
// is set; eax = the record. Entry 1 is the flag test (esi = the record, esi saved).
void RecordDelete(GuestContext* ctx, GuestFunction destruct, uint32_t size, uint32_t ret, int entry) {
    if (entry == 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        CallThiscall(ctx, ret, destruct, ctx->esi);
    }
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, ret, mem_free_guarded, ctx->esi, size);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x16a80, struct_destruct) {
    RecordDestruct(ctx, kStructVtable, 72, dyn_array_destroy_elem1, object_destroy_level1, 0x16a80);
}
GUEST_FUNCTION(0x16bb0, function_record_destruct) {
    RecordDestruct(ctx, kFunctionVtable, 0, nullptr, struct_destruct, 0x16bb0);
}
GUEST_UNTRANSLATED_ENTRY(0x16bc5, function_record_destruct_16bc5);
GUEST_FUNCTION(0x16c00, state_record_destruct) {
    RecordDestruct(ctx, kStateVtable, 0, nullptr, struct_destruct, 0x16c00);
}
GUEST_UNTRANSLATED_ENTRY(0x16c17, state_record_destruct_16c17);
GUEST_FUNCTION(0x16ce0, text_field_destruct) {
    RecordDestruct(ctx, kTextFieldVtable, 52, wide_string_destroy, object_destroy_level1, 0x16ce0);
}

GUEST_FUNCTION(0x16b40, struct_delete) { RecordDelete(ctx, struct_destruct, 112, 0x16b40, 0); }
GUEST_UNTRANSLATED_ENTRY(0x16b71, struct_delete_16b71);
GUEST_FUNCTION(0x16b80, function_record_delete) { RecordDelete(ctx, function_record_destruct, 132, 0x16b80, 0); }
GUEST_ENTRY(0x16b8d, function_record_delete_16b8d) { RecordDelete(ctx, function_record_destruct, 132, 0x16b8d, 1); }
GUEST_FUNCTION(0x16c70, state_record_delete) { RecordDelete(ctx, state_record_destruct, 1160, 0x16c70, 0); }
GUEST_FUNCTION(0x16cc0, text_field_delete) { RecordDelete(ctx, text_field_destruct, 64, 0x16cc0, 0); }

// this-call -> the super structure (+40).
GUEST_FUNCTION(0x16ae0, struct_get_super) {
    ctx->eax = Read32(ctx->ecx + 40);
    return Ret(ctx);
}

// this-call -> a rotating temporary buffer holding the record's name by the short format.
// The formatter answers with its character count: the buffer is taken back from its
// argument word.
GUEST_FUNCTION(0x16af0, struct_name_text_formatted) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x16af0, temp_wide_buffer_next);
    PushArgs(ctx, ctx->eax, 0x22ab50u, NameText(Read32(ctx->esi + 32)));
    Call(ctx, 0x16af0, wcs_format_1024);
    ctx->eax = Stack(ctx, 0);
    ctx->esp += 12;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (unread, data size, name, outer, object flags), ret 20 -> this: the header of
// a statically registered object, an empty child list and bytecode. Five words are
// removed, not six: the class record's constructor, the one caller, pushes these five and
// relies on their removal.
GUEST_FUNCTION(0x16d40, struct_construct_static) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x16d40, object_base_construct_static, ctx->esi, 0u, Stack(ctx, 0x10), Stack(ctx, 0x14),
                 Stack(ctx, 0x18));
    for (uint32_t off = 44; off <= 56; off += 4) Write32(ctx->esi + off, 0);
    Write32(ctx->esi + 60, Stack(ctx, 0xC));
    Write32(ctx->esi, kStructVtable);
    for (uint32_t off = 72; off <= 108; off += 4) Write32(ctx->esi + off, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}

// this-call (super or 0), ret 4 -> this. esi = this. Entry 1 (0x16df5): the bytecode
// emptied, esi = this and saved.
namespace guest {
static void struct_construct_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto done;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x16da0, object_base_construct, ctx->esi);
    ctx->ecx = Stack(ctx, 8);
    Write32(ctx->esi + 40, ctx->ecx);
    Write32(ctx->esi, kStructVtable);
    ctx->eax = 0;
    if (ctx->ecx != 0) CallThiscall(ctx, 0x16da0, VirtualTarget(ctx->ecx, kSlotDataSize), ctx->ecx);
    Write32(ctx->esi + 60, ctx->eax);
    Write32(ctx->esi + 68, Read32(ctx->esi + 32));
    Write32(ctx->esi + 72, 0);
    Write32(ctx->esi + 76, 0);
    Write32(ctx->esi + 80, 0);
done:
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x16da0, struct_construct) { struct_construct_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x16dd7, struct_construct_16dd7);
GUEST_ENTRY(0x16df5, struct_construct_16df5) { struct_construct_body(ctx, 1); }

// this-call (archive), ret 4: the field members, the carried references and values, then
// the bytecode: its count, and expression by expression through slot 32 (which advances
// the index). A count that the expressions do not meet is reported once. A negative count
// read from a package leaves the bytecode empty (and is reported as a mismatch).
// esi = the record, edi = the archive; locals [esp] the index, [esp+4] the count.
GUEST_FUNCTION(0x17460, struct_serialize) {
    constexpr uint32_t ret = 0x17460;
    GuardedRecordSerialize(ctx, 0x22afb4, 0x22a69c, [ctx] {
        ctx->esp -= 8;
        CallThiscall(ctx, ret, field_serialize, ctx->esi, ctx->edi);
        CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveSlotObject), ctx->edi, ctx->esi + 52);
        CallThiscall(ctx, ret, VirtualTarget(ctx->eax, kArchiveSlotObject), ctx->eax, ctx->esi + 56);
        CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kSlotNameRef), ctx->edi, ctx->esi + 68);
        if (Read32(ctx->esi + 68) == 0) CallCdecl(ctx, ret, guest_assert_fail, 0x22b048u, kClassFile, 671u);
        CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kSlotBytes), ctx->edi, ctx->esi + 88, 4u);
        CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kSlotBytes), ctx->edi, ctx->esi + 84, 4u);
        SetStack(ctx, 4, Read32(ctx->esi + 76));
        CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kSlotBytes), ctx->edi, ctx->esp + 4, 4u);
        if (Read32(ctx->edi + 16) != 0) {
            Write32(ctx->esi + 76, 0);
            Write32(ctx->esi + 80, 0);
            CallThiscall(ctx, ret, dyn_array_realloc, ctx->esi + 72, 1u);
            const uint32_t n = Stack(ctx, 4);
            if (S32(n) > 0) {
                Write32(ctx->esi + 76, n);
                if (S32(n) > S32(Read32(ctx->esi + 80))) {
                    Write32(ctx->esi + 80, DynArrayGrownMax(n));
                    CallThiscall(ctx, ret, dyn_array_realloc, ctx->esi + 72, 1u);
                }
            }
        }
        for (SetStack(ctx, 0, 0); S32(Stack(ctx, 0)) < S32(Stack(ctx, 4));) {
            CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kSlotSerializeExpression), ctx->esi, ctx->esp, ctx->edi);
            YieldCheck(ctx);
        }
        if (Stack(ctx, 0) != Stack(ctx, 4))
            CallCdecl(ctx, ret, output_device_logf, Read32(kErrorDeviceGlobal), 0x22afe0u, Stack(ctx, 0), Stack(ctx, 4));
        if (Read32(ctx->edi + 16) != 0)
            CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kSlotPostLoad), ctx->esi, ctx->edi, 1u);
        ctx->esp += 8;
    });
}
// The byte before it runs into it.
GUEST_ENTRY(0x1745f, struct_serialize_1745f) { return TailCall(ctx, struct_serialize); }
GUEST_UNTRANSLATED_ENTRY(0x17520, struct_serialize_17520);
GUEST_RETHROW_FUNCLET(0x175a7, struct_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x175bb, struct_serialize_unwind_funclet) {
    ClassNameFunclet(ctx, 0x175bb, 0x22afb4, -0x1c, 0x175d7, 0x175e2, 0x175ee);
}
GUEST_UNTRANSLATED_ENTRY(0x175c0, struct_serialize_unwind_funclet_175c0);

// ---------------------------------------------------------------------------
// Class records: binding to the run-time data (config name, default object, inherited
// flags, layout, configured and localised defaults), its teardown, the record's
// destructors, the prefixed name, and the internal constructors of the field records.

GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x37660, object_init_class_defaults);
GUEST_EXTERN(0x3dc70, object_load_config);
GUEST_EXTERN(0x39ce0, object_load_localized);
GUEST_EXTERN(0x375b0, class_destroy_property_values);
GUEST_EXTERN(0x13660, wcs_compare_nocase);

namespace guest {
namespace {
constexpr uint32_t kClassRecordVtable = 0x22b2f0;
constexpr uint32_t kArchiveBaseVtable = 0x2295c0;
constexpr uint32_t kInheritedClassFlags = 0xF6EC;
constexpr uint32_t kDefaultsExpression = 0x229bfc, kInterpreterFile = 0x229c20;
constexpr uint32_t kEmptyText = 0x2298a8;

// The size-asserted access to a class's default object: the block's count must equal the
// instance size (slot 26), line 491. eax = the default object.
void ClassDefaultsChecked(GuestContext* ctx, uint32_t cls, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(cls, kSlotDataSize), cls);
    if (ctx->eax != Read32(cls + 1244)) CallCdecl(ctx, ret, guest_assert_fail, kDefaultsExpression, kInterpreterFile, 491u);
    ctx->eax = Read32(cls + 1240);
}

// The default-object block sized to the instance size: emptied with that room, then the
// size added by the append rule.
void ClassSizeDefaults(GuestContext* ctx, uint32_t cls, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(cls, kSlotDataSize), cls);
    const uint32_t size = ctx->eax;
    Write32(cls + 1244, 0);
    Write32(cls + 1248, size);
    CallThiscall(ctx, ret, dyn_array_realloc, cls + 1240, 1u);
    const uint32_t count = Read32(cls + 1244) + size;
    Write32(cls + 1244, count);
    if (S32(count) > S32(Read32(cls + 1248))) {
        Write32(cls + 1248, DynArrayGrownMax(count));
        CallThiscall(ctx, ret, dyn_array_realloc, cls + 1240, 1u);
    }
}

// An array emptied with its storage released.
void EmptyArray(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t ret) {
    Write32(array + 4, 0);
    Write32(array + 8, 0);
    CallThiscall(ctx, ret, dyn_array_realloc, array, element_size);
}
}  // namespace
}  // namespace guest

// this-call on a class record, once after linking. esi = the class; the link archive is a
// 48-byte local. Guarded: an exception passing adds the routine's text and the class's
// name text.
GUEST_FUNCTION(0x17ac0, class_bind) {
    constexpr uint32_t ret = 0x17ac0;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardLineEnter(ctx, 0x22b1dc, 0x22a69c, {kLineNameTextAt, ctx->esi + 32});
    ctx->esp -= 48;
    CallThiscall(ctx, ret, struct_register, ctx->esi);
    SetStack(ctx, 0, 0);
    CallThiscall(ctx, ret, name_find_or_add, ctx->esp, Read32(ctx->esi + 1188), 1u);
    Write32(ctx->esi + 1188, Stack(ctx, 0));
    ClassSizeDefaults(ctx, ctx->esi, ret);
    ClassDefaultsChecked(ctx, ctx->esi, ret);
    CallThiscall(ctx, ret, object_init_class_defaults, ctx->eax, ctx->esi);
    ctx->edi = Read32(ctx->esi + 40);
    if (ctx->edi == 0 || Read32(ctx->edi + 1256) != Read32(ctx->esi + 1256)) {
        ClassDefaultsChecked(ctx, ctx->esi, ret);
        CallThiscall(ctx, ret, Read32(ctx->esi + 1256), ctx->eax);
    }
    if (ctx->edi != 0)
        Write32(ctx->esi + 1160, Read32(ctx->esi + 1160) | (Read32(ctx->edi + 1160) & kInheritedClassFlags));
    const uint32_t archive = ctx->esp;
    const uint32_t base[12] = {kArchiveBaseVtable, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0};
    for (uint32_t i = 0; i < 12; ++i) Write32(archive + 4 * i, base[i]);
    CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kSlotPostLoad), ctx->esi, archive, 0u);
    ClassDefaultsChecked(ctx, ctx->esi, ret);
    CallThiscall(ctx, ret, object_load_config, ctx->eax, 0u, 0u, 0u);
    ClassDefaultsChecked(ctx, ctx->esi, ret);
    CallThiscall(ctx, ret, object_load_localized, ctx->eax, 0u, 0u);
    ctx->esp += 48;
    HostGuardLineLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x17ac1, class_bind_17ac1);
GUEST_UNTRANSLATED_ENTRY(0x17c01, class_bind_17c01);
GUEST_RETHROW_FUNCLET(0x17cb0, class_bind_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The name entry, then the class's name text ([ebp-0x1c] the class).
GUEST_FUNCTION(0x17cc4, class_bind_unwind_funclet) {
    SecondEntryFunclet(ctx, 0x17cc4, 0x22b1dc, 0x22a69c, NameText(Read32(Read32(ctx->ebp - 0x1c) + 32)), 0x17cec,
                       0x17cf8);
}
GUEST_UNTRANSLATED_ENTRY(0x17cdd, class_bind_unwind_funclet_17cdd);

// this-call on a class record: its arrays, the default object's owned values and block,
// the text at +1260 and the structure level. A class already torn down has an empty
// default-object block, whose values are then not destroyed again.
GUEST_FUNCTION(0x17d00, class_destroy) {
    constexpr uint32_t ret = 0x17d00;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x22b200);
    EmptyArray(ctx, ctx->esi + 1204, 4, ret);
    EmptyArray(ctx, ctx->esi + 1216, 12, ret);
    EmptyArray(ctx, ctx->esi + 1228, 4, ret);
    if (Read32(ctx->esi + 1240) != 0 && Read32(ctx->esi + 1244) != 0)
        CallCdecl(ctx, ret, class_destroy_property_values, Read32(ctx->esi + 1240), ctx->esi);
    EmptyArray(ctx, ctx->esi + 1240, 1, ret);
    CallThiscall(ctx, ret, wide_string_assign_text, ctx->esi + 1260, kEmptyText);
    CallThiscall(ctx, ret, struct_subclass_destroy, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// The byte before it runs into it.
GUEST_ENTRY(0x17cff, class_destroy_17cff) { return TailCall(ctx, class_destroy); }
GUEST_UNTRANSLATED_ENTRY(0x17d01, class_destroy_17d01);
GUEST_UNTRANSLATED_ENTRY(0x17d6b, class_destroy_17d6b);
GUEST_RETHROW_FUNCLET(0x17dc5, class_destroy_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x17dd9, class_destroy_unwind_funclet, 0x22b200);

// this-call: the members in reverse order of construction, then the state level.
GUEST_FUNCTION(0x188d0, class_record_destruct) {
    constexpr uint32_t ret = 0x188d0;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kClassRecordVtable);
    CallThiscall(ctx, ret, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, ret, wide_string_destroy, ctx->esi + 1260);
    CallThiscall(ctx, ret, dyn_array_destroy_elem1, ctx->esi + 1240);
    CallThiscall(ctx, ret, dyn_array_free_4, ctx->esi + 1228);
    CallThiscall(ctx, ret, dyn_array_free_12, ctx->esi + 1216);
    CallThiscall(ctx, ret, dyn_array_free_4, ctx->esi + 1204);
    CallThiscall(ctx, ret, dyn_array_free_8_b, ctx->esi + 1192);
    CallThiscall(ctx, ret, state_record_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x188a0, class_record_delete) { RecordDelete(ctx, class_record_destruct, 1280, 0x188a0, 0); }

// this-call -> a rotating buffer: the prefix chosen by whether the class or one of its
// parents bears the special name, then the class's own name.
GUEST_FUNCTION(0x18830, class_prefixed_name) {
    constexpr uint32_t ret = 0x18830;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    Call(ctx, ret, temp_wide_buffer_next);
    Push(ctx, ctx->eax);
    uint32_t prefix = 0x22b388;
    for (ctx->edi = ctx->esi; ctx->edi != 0; ctx->edi = Read32(ctx->edi + 40)) {
        CallCdecl(ctx, ret, wcs_compare_nocase, NameText(Read32(ctx->edi + 32)), 0x22b38cu);
        if (ctx->eax == 0) {
            prefix = 0x22b378;
            break;
        }
        YieldCheck(ctx);
    }
    const uint32_t buffer = Pop(ctx);
    CallCdecl(ctx, ret, wcs_format_1024, buffer, 0x22b37cu, prefix, NameText(Read32(ctx->esi + 32)));
    ctx->eax = buffer;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (address) -> the address: nothing for 0, else the object base, the record's vtable
// and its one array emptied. Entry 1: after the load of the address into ecx.
namespace guest {
static void RecordInternalConstruct(GuestContext* ctx, uint32_t vtable, uint32_t array, uint32_t ret, int entry) {
    if (entry == 0) ctx->ecx = Arg(ctx, 0);
    ctx->eax = ctx->ecx;
    if (ctx->ecx == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, ret, object_base_construct, ctx->esi);
    Write32(ctx->esi, vtable);
    Write32(ctx->esi + array, 0);
    Write32(ctx->esi + array + 4, 0);
    Write32(ctx->esi + array + 8, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x18370, object112_base_internal_construct) { RecordInternalConstruct(ctx, kStructVtable, 72, 0x18370, 0); }
GUEST_FUNCTION(0x18380, object132_base_internal_construct) { RecordInternalConstruct(ctx, kFunctionVtable, 72, 0x18380, 0); }
GUEST_FUNCTION(0x18390, object1160_base_internal_construct) { RecordInternalConstruct(ctx, kStateVtable, 72, 0x1839c, 0); }
GUEST_ENTRY(0x18394, object1160_base_internal_construct_18394) {
    RecordInternalConstruct(ctx, kStateVtable, 72, 0x1839c, 1);
}
GUEST_FUNCTION(0x183a0, object64_base_internal_construct) { RecordInternalConstruct(ctx, kTextFieldVtable, 52, 0x183a0, 0); }
GUEST_UNTRANSLATED_ENTRY(0x187d1, class_record_initialiser_187d1);

// ---------------------------------------------------------------------------
// Serialisation of function, state and class records (each after its parent record's),
// and of the class record's array of 12-byte object-reference entries. Members that old
// packages (file version 63 or lower, 61 or lower) carry differently are chosen by the
// archive's versions; one routine serves loading and saving.

GUEST_EXTERN(0x14ab0, archive_serialize_four_words);

namespace guest {
namespace {
constexpr uint32_t kArchiveSlotCounts = 5, kSlotSerializeData = 29, kSlotSerializeTagged = 30;

// archive slot 1 on (address, length).
void TransferBytes(GuestContext* ctx, uint32_t archive, uint32_t address, uint32_t length, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kSlotBytes), archive, address, length);
}
int32_t FileVersion(uint32_t archive) { return S32(Read32(archive + 4)); }

// One ObjectRefEntry: the reference, then on the archive that returns, its two words.
void TransferRefEntry(GuestContext* ctx, uint32_t archive, uint32_t entry, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveSlotObject), archive, entry);
    const uint32_t next = ctx->eax;
    TransferBytes(ctx, next, entry + 4, 4, ret);
    TransferBytes(ctx, next, entry + 8, 4, ret);
}
}  // namespace
}  // namespace guest

// this-call (archive), ret 4: the structure part, then the function members; loading then
// recomputes the parameter count, block size and return offset from the leading
// parameters among the child fields. esi = the record, edi = the archive, ebx the field.
GUEST_FUNCTION(0x17e00, function_serialize) {
    constexpr uint32_t ret = 0x17e00;
    GuardedRecordSerialize(ctx, 0x22b220, 0, [ctx] {
        CallThiscall(ctx, ret, struct_serialize, ctx->esi, ctx->edi);
        const bool old = FileVersion(ctx->edi) <= 63;
        if (old) TransferBytes(ctx, ctx->edi, ctx->esi + 122, 2, ret);
        TransferBytes(ctx, ctx->edi, ctx->esi + 116, 2, ret);
        if (old) TransferBytes(ctx, ctx->edi, ctx->esi + 121, 1, ret);
        TransferBytes(ctx, ctx->edi, ctx->esi + 120, 1, ret);
        if (old) TransferBytes(ctx, ctx->edi, ctx->esi + 124, 2, ret);
        TransferBytes(ctx, ctx->edi, ctx->esi + 112, 4, ret);
        if (Read32(ctx->esi + 112) & 0x40) TransferBytes(ctx, ctx->edi, ctx->esi + 118, 2, ret);
        if (Read32(ctx->edi + 16) == 0) return;
        Write8(ctx->esi + 121, 0);
        Write16(ctx->esi + 122, 0);
        Write16(ctx->esi + 124, 0xFFFF);
        Push(ctx, ctx->ebx);
        for (ctx->ebx = Read32(ctx->esi + 56); ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx + 44)) {
            CallCdecl(ctx, ret, field_class_check, ctx->ebx);
            if (ctx->eax == 0 || (Read32(ctx->eax + 60) & 0x80) == 0) break;
            const uint32_t p = ctx->eax;
            Write8(ctx->esi + 121, Read8(ctx->esi + 121) + 1);
            Write16(ctx->esi + 122, uint32_t{Read16(p + 56)} * Read16(p + 52) + Read16(p + 72));
            if (Read32(p + 60) & 0x400) Write16(ctx->esi + 124, Read16(p + 72));
            YieldCheck(ctx);
        }
        ctx->ebx = Pop(ctx);
    });
}
GUEST_UNTRANSLATED_ENTRY(0x17e43, function_serialize_17e43);
GUEST_RETHROW_FUNCLET(0x17f0a, function_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x17f1e, function_serialize_unwind_funclet, 0x22b220);

// this-call (archive), ret 4: the structure part, the two probe masks, the label table
// offset and the state flags.
GUEST_FUNCTION(0x17a10, state_serialize) {
    constexpr uint32_t ret = 0x17a10;
    GuardedRecordSerialize(ctx, 0x22b1b8, 0, [ctx] {
        CallThiscall(ctx, ret, struct_serialize, ctx->esi, ctx->edi);
        TransferBytes(ctx, ctx->edi, ctx->esi + 112, 8, ret);
        TransferBytes(ctx, ctx->edi, ctx->esi + 120, 8, ret);
        TransferBytes(ctx, ctx->edi, ctx->esi + 132, 2, ret);
        TransferBytes(ctx, ctx->edi, ctx->esi + 128, 4, ret);
    });
}
GUEST_RETHROW_FUNCLET(0x17a90, state_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x17aa4, state_serialize_unwind_funclet, 0x22b1b8);

// cdecl (archive, array of ObjectRefEntry) -> the archive: the byte counts, the count as
// a compact index, then each entry. Loading sizes the array to exactly the stored count.
// esi = the array, edi = the archive, ebx = the index; [esp] the loaded count.
GUEST_FUNCTION(0x181e0, dyn_array_serialize_ref12) {
    constexpr uint32_t ret = 0x181e0;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    ctx->esi = Stack(ctx, 0x14);
    HostGuardEnter(ctx, 0x22b24c);
    Push(ctx, 0);
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveSlotCounts), ctx->edi, Read32(ctx->esi + 4) * 12,
                 Read32(ctx->esi + 8) * 12);
    if (Read32(ctx->edi + 16) != 0) {
        CallCdecl(ctx, ret, archive_compact_index, ctx->edi, ctx->esp);
        Write32(ctx->esi + 4, 0);
        Write32(ctx->esi + 8, Stack(ctx, 0));
        CallThiscall(ctx, ret, dyn_array_realloc, ctx->esi, 12u);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Stack(ctx, 0));) {
            AppendOne(ctx, ctx->esi, 12, ret);
            TransferRefEntry(ctx, ctx->edi, Read32(ctx->esi) + 12 * ctx->eax, ret);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, ret, archive_compact_index, ctx->edi, ctx->esi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4));) {
            TransferRefEntry(ctx, ctx->edi, Read32(ctx->esi) + 12 * ctx->ebx, ret);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    }
    ctx->esp += 4;
    HostGuardLeave(ctx);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x1822a, dyn_array_serialize_ref12_1822a);
GUEST_UNTRANSLATED_ENTRY(0x1830a, dyn_array_serialize_ref12_1830a);
// A bare return.
GUEST_ENTRY(0x18319, dyn_array_serialize_ref12_18319) { return Ret(ctx); }
GUEST_RETHROW_FUNCLET(0x18340, dyn_array_serialize_ref12_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x18354, dyn_array_serialize_ref12_unwind_funclet, 0x22b24c);

// this-call (archive), ret 4: the state part, then the class members, then the default
// object: loading builds it from the parent's and reads it tagged, saving writes it
// tagged against the parent, any other archive measures it and walks it plain.
// esi = the class, edi = the archive. Entry 1 (0x18650): the branch for an archive that
// neither loads nor saves, with the guard open and esi, edi set.
namespace guest {
static void class_serialize_body(GuestContext* ctx, int entry) {
    constexpr uint32_t ret = 0x183b0, ret_neither = 0x18650;
    if (entry == 1) goto neither;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    HostGuardEnter(ctx, 0x22b260, 0x22a69c, ctx->esi);
    CallThiscall(ctx, ret, state_serialize, ctx->esi, ctx->edi);
    if (FileVersion(ctx->edi) <= 61) {
        Push(ctx, 0);
        TransferBytes(ctx, ctx->edi, ctx->esp, 4, ret);
        ctx->esp += 4;
        Write32(ctx->esi + 28, Read32(ctx->esi + 28) | 0x80004);
    }
    TransferBytes(ctx, ctx->edi, ctx->esi + 1160, 4, ret);
    CallCdecl(ctx, ret, archive_serialize_four_words, ctx->edi, ctx->esi + 1168);
    CallCdecl(ctx, ret, dyn_array_serialize_ref12, ctx->edi, ctx->esi + 1216);
    CallCdecl(ctx, ret, dyn_array_serialize_4, ctx->edi, ctx->esi + 1228);
    if (FileVersion(ctx->edi) >= 62) {
        CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveSlotObject), ctx->edi, ctx->esi + 1184);
        CallThiscall(ctx, ret, VirtualTarget(ctx->eax, kSlotNameRef), ctx->eax, ctx->esi + 1188);
    } else {
        Push(ctx, 0);
        CallThiscall(ctx, ret, name_find_or_add, ctx->esp, kConfigNameText, 1u);
        Write32(ctx->esi + 1188, Pop(ctx));
    }
    if (S32(Read32(ctx->edi + 12)) >= 12) {
        TransferBytes(ctx, ctx->edi, ctx->esi + 1272, 8, ret);
    } else {
        Write32(ctx->esi + 1272, 0);
        Write32(ctx->esi + 1276, 0);
    }
    if (Read32(ctx->edi + 16) != 0) {
        CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kSlotDataSize), ctx->esi);
        if (ctx->eax <= 39) CallCdecl(ctx, ret, guest_assert_fail, 0x22b2c4u, kClassFile, 1071u);
        ctx->ecx = Read32(ctx->esi + 40);
        if (ctx->ecx != 0 && (Read32(ctx->ecx + 28) & 0x200) != 0)
            CallCdecl(ctx, ret, guest_assert_fail, 0x22b284u, kClassFile, 1072u);
        ClassSizeDefaults(ctx, ctx->esi, ret);
        ClassDefaultsChecked(ctx, ctx->esi, ret);
        CallThiscall(ctx, ret, object_init_class_defaults, ctx->eax, ctx->esi);
        CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kSlotSerializeTagged), ctx->esi, ctx->edi,
                     Read32(ctx->esi + 1240), Read32(ctx->esi + 40));
        ClassDefaultsChecked(ctx, ctx->esi, ret);
        CallThiscall(ctx, ret, object_load_config, ctx->eax, 0u, 0u, 0u);
        ClassDefaultsChecked(ctx, ctx->esi, ret);
        CallThiscall(ctx, ret, object_load_localized, ctx->eax, 0u, 0u);
        Write32(ctx->esi + 1164, 0);
        if (FileVersion(ctx->edi) <= 61) {
            ClassGetInline(ctx, kRootClass, ret);
            Write32(ctx->esi + 1184, ctx->eax);
        }
    } else if (Read32(ctx->edi + 20) != 0) {
        CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kSlotDataSize), ctx->esi);
        if (ctx->eax != Read32(ctx->esi + 1244)) CallCdecl(ctx, ret, guest_assert_fail, kDefaultsExpression, kClassFile, 1085u);
        CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kSlotSerializeTagged), ctx->esi, ctx->edi,
                     Read32(ctx->esi + 1240), Read32(ctx->esi + 40));
    } else {
    neither:
        CallThiscall(ctx, ret_neither, VirtualTarget(ctx->esi, kSlotDataSize), ctx->esi);
        if (ctx->eax != Read32(ctx->esi + 1244))
            CallCdecl(ctx, ret_neither, guest_assert_fail, kDefaultsExpression, kClassFile, 1090u);
        CallThiscall(ctx, ret_neither, VirtualTarget(ctx->edi, kArchiveSlotCounts), ctx->edi, Read32(ctx->esi + 1244),
                     Read32(ctx->esi + 1248));
        CallThiscall(ctx, ret_neither, VirtualTarget(ctx->esi, kSlotSerializeData), ctx->esi, ctx->edi,
                     Read32(ctx->esi + 1240));
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x183b0, class_serialize) { class_serialize_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x18476, class_serialize_18476);
GUEST_UNTRANSLATED_ENTRY(0x184d0, class_serialize_184d0);
GUEST_UNTRANSLATED_ENTRY(0x185a9, class_serialize_185a9);
GUEST_UNTRANSLATED_ENTRY(0x18618, class_serialize_18618);
GUEST_ENTRY(0x18650, class_serialize_18650) { class_serialize_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x186eb, class_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x186ff, class_serialize_unwind_funclet) {
    ClassNameFunclet(ctx, 0x186ff, 0x22b260, -0x1c, 0x1871b, 0x18726, 0x18732);
}

// ---------------------------------------------------------------------------
// Purge of object references: every reference in a block laid out by a structure whose
// object answers yes to "events suspended" (object slot 12) becomes 0; structure values
// are purged through their own structure's slot 31. The mode word chooses a full walk
// over the fields with warnings, or a fast walk over the structure's two chains.

GUEST_EXTERN(0x38c50, object_is_valid);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x36630, object_hash_remove);
GUEST_EXTERN(0x36600, object_hash_insert);

namespace guest {
namespace {
constexpr uint32_t kGlobalWarningDevice = 0x2c2efc;
constexpr uint32_t kOuterPropertyName = 682;
constexpr uint32_t kObjectSlotDiscard = 7, kObjectSlotEventsSuspended = 12, kStructSlotPurge = 31;
constexpr uint32_t kValidExpression = 0x22b19c;

// Slot 31 of the inner structure on each element of a structure-valued property.
void PurgeStructValues(GuestContext* ctx, uint32_t property, uint32_t data, uint32_t ret) {
    for (uint32_t i = 0; S32(i) < S32(Read32(property + 52)); ++i) {
        const uint32_t inner = Read32(property + 92);
        CallThiscall(ctx, ret, VirtualTarget(inner, kStructSlotPurge), inner,
                     data + Read32(property + 72) + i * Read32(property + 56));
        YieldCheck(ctx);
    }
}

// A non-null reference must be a live object (assertion at `line`); eax = its answer to
// "events suspended".
void CheckedSuspended(GuestContext* ctx, uint32_t object, uint32_t line, uint32_t ret) {
    CallThiscall(ctx, ret, object_is_valid, object);
    if (ctx->eax == 0) CallCdecl(ctx, ret, guest_assert_fail, kValidExpression, kClassFile, line);
    CallThiscall(ctx, ret, VirtualTarget(object, kObjectSlotEventsSuspended), object);
}

// The full walk's clearing of one flagged reference R of property P at `slot`; for the
// property named 682 the object's outer is repaired when the data is a game object.
void PurgeWarnAndClear(GuestContext* ctx, uint32_t structure, uint32_t data, uint32_t property, uint32_t r,
                       uint32_t slot, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(r, kObjectSlotDiscard), r);
    HostGuardEnter(ctx, 0x22b10c);
    CallThiscall(ctx, ret, object_full_name, property, 0u);
    CallCdecl(ctx, ret, output_device_logf, Read32(kGlobalWarningDevice), 0x22b184u, ctx->eax);
    HostGuardLeave(ctx);
    if (Read32(property + 32) == kOuterPropertyName) {
        ClassGetInline(ctx, kRootClass, ret);
        const uint32_t root = ctx->eax;
        bool object_class = false;
        for (uint32_t k = structure; k != 0; k = Read32(k + 40)) {
            if (k == root) {
                object_class = true;
                break;
            }
            YieldCheck(ctx);
        }
        if (object_class) {
            CallCdecl(ctx, ret, output_device_logf, Read32(kGlobalWarningDevice), 0x22b120u,
                      NameText(Read32(data + 32)));
            const uint32_t outer = Read32(data + 24);
            CallThiscall(ctx, ret, object_hash_remove, data, outer != 0 ? Read32(outer + 4) : 0u);
            Write32(data + 24, 0);
            CallThiscall(ctx, ret, object_hash_insert, data);
        } else {
            CallThiscall(ctx, ret, output_device_log, Read32(kGlobalWarningDevice), 0x22b150u);
        }
    }
    Write32(slot, 0);
}
}  // namespace
}  // namespace guest

// this-call (data), ret 4. esi = the structure, edi = the data, ebx = the property;
// [esp] the field iterator {structure, field}, [esp+8] the fast walk's element index (for
// the history line of its guard).
GUEST_FUNCTION(0x175f0, struct_purge_object_references) {
    constexpr uint32_t ret = 0x175f0, ret_fast = 0x178c0;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, 0x22b060, 0x22a69c, ctx->esi);
    ctx->esp -= 12;
    const uint32_t element_index = ctx->esp + 8;
    if (Read32(kModeWord) != 0) {
        SetStack(ctx, 0, ctx->esi);
        SetStack(ctx, 4, ctx->esi != 0 ? Read32(ctx->esi + 56) : 0);
        CallThiscall(ctx, ret, field_iterator_next, ctx->esp);
        while ((ctx->ebx = Stack(ctx, 4)) != 0) {
            HostGuardLineEnter(ctx, 0x22b0ec, 0x22b0d4, {kLineNameTextAt, ctx->ebx + 32});
            ClassGetInline(ctx, kPropertyClass100A, ret);
            if (ClassChainHolds(ctx, Read32(ctx->ebx + 36), ctx->eax)) {
                const uint32_t a = ctx->edi + Read32(ctx->ebx + 72);
                for (uint32_t i = 0; S32(i) < S32(Read32(ctx->ebx + 52)); ++i) {
                    const uint32_t r = Read32(a + 4 * i);
                    if (r != 0) {
                        CheckedSuspended(ctx, r, 723, ret);
                        if (ctx->eax != 0) PurgeWarnAndClear(ctx, ctx->esi, ctx->edi, ctx->ebx, r, a + 4 * i, ret);
                    }
                    YieldCheck(ctx);
                }
            } else {
                ClassGetInline(ctx, kStructPropertyClass, ret);
                if (Read32(ctx->ebx + 36) == ctx->eax) PurgeStructValues(ctx, ctx->ebx, ctx->edi, ret);
            }
            HostGuardLineLeave(ctx);
            SetStack(ctx, 4, Read32(ctx->ebx + 44));
            CallThiscall(ctx, ret, field_iterator_next, ctx->esp);
            YieldCheck(ctx);
        }
    } else {
        for (ctx->ebx = Read32(ctx->esi + 92); ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx + 96)) {
            Write32(element_index, 0);
            HostGuardLineEnter(ctx, 0x22b0b4, 0x22b094, {kLineNameTextAt, ctx->ebx + 32}, {kLineWordAt, element_index});
            const uint32_t a = ctx->edi + Read32(ctx->ebx + 72);
            for (uint32_t i = 0; S32(i) < S32(Read32(ctx->ebx + 52)); ++i) {
                Write32(element_index, i);
                const uint32_t r = Read32(a + 4 * i);
                if (r != 0) {
                    CheckedSuspended(ctx, r, 770, ret_fast);
                    if (ctx->eax != 0) Write32(a + 4 * i, 0);
                }
                YieldCheck(ctx);
            }
            HostGuardLineLeave(ctx);
            YieldCheck(ctx);
        }
        for (ctx->ebx = Read32(ctx->esi + 96); ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx + 96)) {
            PurgeStructValues(ctx, ctx->ebx, ctx->edi, ret_fast);
            YieldCheck(ctx);
        }
    }
    ctx->esp += 12;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x176e7, struct_purge_object_references_176e7);
GUEST_UNTRANSLATED_ENTRY(0x1778a, struct_purge_object_references_1778a);
GUEST_UNTRANSLATED_ENTRY(0x178b2, struct_purge_object_references_178b2);
GUEST_UNTRANSLATED_ENTRY(0x178b4, struct_purge_object_references_178b4);
GUEST_RETHROW_FUNCLET(0x177d7, struct_purge_object_references_warning_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNTRANSLATED_ENTRY(0x177da, struct_purge_object_references_warning_rethrow_funclet_177da);
GUEST_UNWIND_FUNCLET(0x177eb, struct_purge_object_references_warning_unwind_funclet, 0x22b10c);
GUEST_RETHROW_FUNCLET(0x17851, struct_purge_object_references_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The name entry, then the current property's name ([ebp-0x20] the property).
GUEST_FUNCTION(0x17865, struct_purge_object_references_fields_unwind_funclet) {
    SecondEntryFunclet(ctx, 0x17865, 0x22b0ec, 0x22b0d4, NameText(Read32(Read32(ctx->ebp - 0x20) + 32)), 0x17882,
                       0x1788e);
}
GUEST_RETHROW_FUNCLET(0x17913, struct_purge_object_references_fast_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNTRANSLATED_ENTRY(0x17922, struct_purge_object_references_fast_rethrow_funclet_17922);
// The name entry, then the current property's name and element index ([ebp-0x20] the
// property, [ebp-0x24] the index).
GUEST_FUNCTION(0x17927, struct_purge_object_references_fast_unwind_funclet) {
    GuardAppendName(ctx, 0x17927, 0x22b0b4, error_history_append_unwind);
    PushArgs(ctx, 0x22b094u, NameText(Read32(Read32(ctx->ebp - 0x20) + 32)), Read32(ctx->ebp - 0x24));
    Call(ctx, 0x17950, error_history_append_unwind);
    ctx->esp += 12;
    GuardRethrowInFlight(ctx, 0x1795c, guest_cxx_throw);
}
// Inside that funclet, not an instruction boundary (as 0x177da and 0x17922 in theirs).
GUEST_UNTRANSLATED_ENTRY(0x17946, struct_purge_object_references_fast_unwind_funclet_17946);
GUEST_RETHROW_FUNCLET(0x179ac, struct_purge_object_references_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x179c0, struct_purge_object_references_unwind_funclet) {
    ClassNameFunclet(ctx, 0x179c0, 0x22b060, -0x1c, 0x179dc, 0x179e7, 0x179f3);
}

// ---------------------------------------------------------------------------
// An instance's property data through an archive: the tagged stream (a tag and a value
// per element that differs from the defaults, ended by name 0; loading finds properties
// by name and skips what it cannot place) and the plain form (every element in order).

GUEST_EXTERN(0x2f8b0, output_device_logf_event);

namespace guest {
namespace {
constexpr uint32_t kLogDeviceGlobal = 0x296190;
constexpr uint32_t kTaggedEvent = 767;
constexpr uint32_t kQuietName = 0x22ae4c;   // a name whose skips go unreported
constexpr uint32_t kSlotIdentical = 28, kSlotSerializeElement = 31;
constexpr uint32_t kTypeText8 = 7, kTypeStruct = 10, kTypeWideString = 13;
constexpr uint32_t kFlagNeverSerialised = 0x1000, kFlagOptional = 0x2000;
constexpr uint32_t kTextBufferChars = 256;

// The tagged routine's locals (from ebp): the tag, the field iterator, a scratch byte, the
// terminating zero word, the guards' current name and element index and the outer guard's
// word (0, the defaults address while saving), the text buffer.
constexpr uint32_t kTag = 0, kIterator = 20, kScratch = 28, kZero = 32, kGuardName = 36, kGuardIndex = 40,
                   kGuardDefaults = 44, kTextBuffer = 48, kTaggedLocals = kTextBuffer + 2 * kTextBufferChars;

// The element block's guard: its text, then the current name's text and element index.
void EnterElementGuard(GuestContext* ctx, uint32_t base) {
    HostGuardLineEnter(ctx, 0x22ad30, 0x22ad18, {kLineNameTextAt, base + kGuardName}, {kLineWordAt, base + kGuardIndex});
}

bool PropertyLeftOut(uint32_t property, uint32_t archive) {
    const uint32_t flags = Read32(property + 60);
    return (flags & kFlagNeverSerialised) != 0 || ((flags & kFlagOptional) != 0 && Read32(archive + 28) != 0);
}
uint32_t ElementAddress(uint32_t data, uint32_t property, uint32_t index) {
    return data + Read32(property + 72) + index * Read32(property + 56);
}
// Is the text the quiet name (compared without regard to case)?
bool IsQuietName(GuestContext* ctx, uint32_t text, uint32_t ret) {
    CallCdecl(ctx, ret, wcs_compare_nocase, text, kQuietName);
    return ctx->eax == 0;
}
void TaggedLog(GuestContext* ctx, uint32_t ret, uint32_t format, uint32_t a, uint32_t b, uint32_t c = 0, uint32_t d = 0) {
    CallCdecl(ctx, ret, output_device_logf_event, Read32(kLogDeviceGlobal), kTaggedEvent, format, a, b, c, d);
}

// Saving: each element that differs from its default gets a tag and its value; then 0.
void SaveTagged(GuestContext* ctx, uint32_t defaults, uint32_t defaults_size, uint32_t ret) {
    const uint32_t archive = ctx->edi, data = ctx->ebx, base = ctx->ebp;
    Write32(base + kIterator, ctx->esi);
    Write32(base + kIterator + 4, ctx->esi != 0 ? Read32(ctx->esi + 56) : 0);
    CallThiscall(ctx, ret, field_iterator_next, base + kIterator);
    for (uint32_t p; (p = Read32(base + kIterator + 4)) != 0;) {
        if (!PropertyLeftOut(p, archive)) {
            Write32(base + kGuardName, Read32(p + 32));
            Write32(base + kGuardIndex, 0);
            for (uint32_t k = 0; S32(k) < S32(Read32(p + 52)); ++k) {
                Write32(base + kGuardIndex, k);
                const uint32_t e = Read32(p + 72) + k * Read32(p + 56);
                const uint32_t end = e + Read32(p + 56);
                const uint32_t def = defaults != 0 && S32(end) <= S32(defaults_size) ? defaults + e : 0;
                CallThiscall(ctx, ret, VirtualTarget(p, kSlotIdentical), p, data + e, def);
                if (ctx->eax == 0) {
                    EnterElementGuard(ctx, base);
                    CallThiscall(ctx, ret, property_tag_construct, base + kTag, archive, p, k, data + e);
                    CallCdecl(ctx, ret, property_tag_serialize, archive, base + kTag);
                    CallThiscall(ctx, ret, property_tag_serialize_value, base + kTag, archive, p, data + e);
                    HostGuardLineLeave(ctx);
                }
                YieldCheck(ctx);
            }
        }
        Write32(base + kIterator + 4, Read32(p + 44));
        CallThiscall(ctx, ret, field_iterator_next, base + kIterator);
        YieldCheck(ctx);
    }
    Write32(base + kZero, 0);
    CallThiscall(ctx, ret, VirtualTarget(archive, kSlotNameRef), archive, base + kZero);
}

// The skip of a value that cannot be placed: reported unless the name is the quiet one,
// then its bytes read and dropped.
void SkipTaggedValue(GuestContext* ctx, uint32_t name_text, uint32_t ret) {
    const uint32_t archive = ctx->edi, base = ctx->ebp;
    const uint32_t size = Read32(base + kTag + 12);
    if (!IsQuietName(ctx, name_text, ret)) TaggedLog(ctx, ret, 0x22adc0, size, Read8(base + kTag));
    for (uint32_t i = 0; S32(i) < S32(size); ++i) {
        CallThiscall(ctx, ret, VirtualTarget(archive, kSlotBytes), archive, base + kScratch, 1u);
        YieldCheck(ctx);
    }
}

// An 8-bit text tag into a wide-string property: at most the tag's size (254 when 0)
// bytes, up to and with a zero byte, widened; at most 255 characters are kept, the rest
// of a longer value is read and dropped.
void LoadText8(GuestContext* ctx, uint32_t element, uint32_t ret) {
    const uint32_t archive = ctx->edi, base = ctx->ebp;
    const uint32_t size = Read32(base + kTag + 12);
    const uint32_t limit = size != 0 ? size : 254;
    uint32_t n = 0;
    for (uint32_t i = 0; i < limit; ++i) {
        CallThiscall(ctx, ret, VirtualTarget(archive, kSlotBytes), archive, base + kScratch, 1u);
        const uint32_t byte = Read8(base + kScratch);
        if (n < kTextBufferChars - 1) Write16(base + kTextBuffer + 2 * n++, byte);
        if (byte == 0) break;
        YieldCheck(ctx);
    }
    Write16(base + kTextBuffer + 2 * n, 0);
    CallThiscall(ctx, ret, wide_string_assign_text, element, base + kTextBuffer);
}

// Loading: tag after tag until name 0, each placed by name or skipped.
void LoadTagged(GuestContext* ctx, uint32_t ret) {
    const uint32_t archive = ctx->edi, data = ctx->ebx, base = ctx->ebp, tag = base + kTag;
    for (;;) {
        CallCdecl(ctx, ret, property_tag_serialize, archive, tag);
        const uint32_t name = Read32(tag + 4);
        if (name == 0) break;
        Write32(base + kGuardName, name);
        EnterElementGuard(ctx, base);
        uint32_t p = Read32(ctx->esi + 100);
        while (p != 0 && Read32(p + 32) != name) {
            p = Read32(p + 76);
            YieldCheck(ctx);
        }
        const uint32_t name_text = NameText(name), struct_text = NameText(Read32(ctx->esi + 32));
        const uint32_t type = Read8(tag), index = Read32(tag + 16);
        bool skip = true;
        if (p == 0) {
            CallThiscall(ctx, ret, object_full_name, ctx->esi, 0u);
            TaggedLog(ctx, ret, 0x22af5c, name_text, ctx->eax);
        } else {
            CallThiscall(ctx, ret, VirtualTarget(p, kSlotTypeId), p);
            const uint32_t property_type = ctx->eax & 0xFF;
            if (type == kTypeText8 && property_type == kTypeWideString) {
                if (S32(index) < S32(Read32(p + 52))) {
                    LoadText8(ctx, ElementAddress(data, p, index), ret);
                    skip = false;
                } else {
                    TaggedLog(ctx, ret, 0x22aec0, name_text, struct_text, index, Read32(p + 52));
                }
            } else if (property_type != type) {
                TaggedLog(ctx, ret, 0x22af00, name_text, struct_text, type, property_type);
            } else if (!(S32(index) < S32(Read32(p + 52)))) {
                TaggedLog(ctx, ret, 0x22aec0, name_text, struct_text, index, Read32(p + 52));
            } else if (type == kTypeStruct &&
                       (CallCdecl(ctx, ret, object_cast_checked_object100_d, p),
                        Read32(tag + 8) != Read32(Read32(ctx->eax + 92) + 32))) {
                TaggedLog(ctx, ret, 0x22ae60, name_text, struct_text, NameText(Read32(tag + 8)),
                          NameText(Read32(Read32(ctx->eax + 92) + 32)));
            } else if (PropertyLeftOut(p, archive)) {
                if (!IsQuietName(ctx, name_text, ret)) TaggedLog(ctx, ret, 0x22ae00, name_text, struct_text);
            } else {
                CallThiscall(ctx, ret, property_tag_serialize_value, tag, archive, p, ElementAddress(data, p, index));
                skip = false;
            }
        }
        if (skip) SkipTaggedValue(ctx, name_text, ret);
        HostGuardLineLeave(ctx);
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// this-call (archive, data, class supplying defaults or 0), ret 12. esi = the structure,
// edi = the archive, ebx = the data, ebp = the locals. Three guards: the routine's (its
// line gives the frame word that holds 0, or the defaults address once saving begins),
// the body's, and the element block's (its line gives the current name and element index,
// -1 before the first element and throughout loading).
GUEST_FUNCTION(0x16f30, struct_serialize_tagged_properties) {
    constexpr uint32_t ret = 0x16f30;
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x14);
    ctx->ebx = Stack(ctx, 0x18);
    const uint32_t cls = Stack(ctx, 0x1C);
    ctx->esp -= kTaggedLocals;
    ctx->ebp = ctx->esp;
    Write32(ctx->ebp + kGuardName, 0);
    Write32(ctx->ebp + kGuardIndex, 0xFFFFFFFFu);
    Write32(ctx->ebp + kGuardDefaults, 0);
    HostGuardLineEnter(ctx, 0x22ada8, 0x22ad90, {kLineWordAt, ctx->ebp + kGuardDefaults});
    if (Read32(ctx->edi + 16) == 0 && Read32(ctx->edi + 20) == 0)
        CallCdecl(ctx, ret, guest_assert_fail, 0x22af94u, kClassFile, 525u);
    const uint32_t defaults = cls != 0 ? Read32(cls + 1240) : 0, defaults_size = cls != 0 ? Read32(cls + 1244) : 0;
    HostGuardEnter(ctx, 0x22ad78);
    if (Read32(ctx->edi + 16) != 0) {
        LoadTagged(ctx, ret);
    } else {
        Write32(ctx->ebp + kGuardDefaults, defaults);
        SaveTagged(ctx, defaults, defaults_size, ret);
    }
    HostGuardLeave(ctx);
    HostGuardLineLeave(ctx);
    ctx->esp += kTaggedLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0x16f63, struct_serialize_tagged_properties_16f63);
GUEST_UNTRANSLATED_ENTRY(0x16f80, struct_serialize_tagged_properties_16f80);
GUEST_UNTRANSLATED_ENTRY(0x16f88, struct_serialize_tagged_properties_16f88);
GUEST_UNTRANSLATED_ENTRY(0x16fb4, struct_serialize_tagged_properties_16fb4);
GUEST_UNTRANSLATED_ENTRY(0x16fcc, struct_serialize_tagged_properties_16fcc);
GUEST_UNTRANSLATED_ENTRY(0x17000, struct_serialize_tagged_properties_17000);
GUEST_UNTRANSLATED_ENTRY(0x17122, struct_serialize_tagged_properties_17122);
GUEST_UNTRANSLATED_ENTRY(0x17123, struct_serialize_tagged_properties_17123);
GUEST_UNTRANSLATED_ENTRY(0x1718d, struct_serialize_tagged_properties_1718d);
GUEST_UNTRANSLATED_ENTRY(0x1724e, struct_serialize_tagged_properties_1724e);
GUEST_UNTRANSLATED_ENTRY(0x1726f, struct_serialize_tagged_properties_1726f);
GUEST_UNTRANSLATED_ENTRY(0x1727e, struct_serialize_tagged_properties_1727e);
GUEST_UNTRANSLATED_ENTRY(0x1727f, struct_serialize_tagged_properties_1727f);
GUEST_RETHROW_FUNCLET(0x1728e, struct_serialize_tagged_properties_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The outer block's entries: the routine's text, then the frame's word ([ebp-0x20]).
GUEST_FUNCTION(0x172a2, struct_serialize_tagged_properties_unwind_funclet) {
    SecondEntryFunclet(ctx, 0x172a2, 0x22ada8, 0x22ad90, Read32(ctx->ebp - 0x20), 0x172bf, 0x172cb);
}
GUEST_RETHROW_FUNCLET(0x173d7, struct_serialize_tagged_properties_body_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x173eb, struct_serialize_tagged_properties_body_unwind_funclet, 0x22ad78);
GUEST_RETHROW_FUNCLET(0x17406, struct_serialize_tagged_properties_element_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNTRANSLATED_ENTRY(0x1740e, struct_serialize_tagged_properties_element_rethrow_funclet_1740e);
// The element block's entries: its text, then the current name's text and element index
// ([ebp-0x24] the name index, [ebp-0x28] the element index).
GUEST_FUNCTION(0x1741a, struct_serialize_tagged_properties_element_unwind_funclet) {
    GuardAppendName(ctx, 0x1741a, 0x22ad30, error_history_append_unwind);
    PushArgs(ctx, 0x22ad18u, NameText(Read32(ctx->ebp - 0x24)), Read32(ctx->ebp - 0x28));
    Call(ctx, 0x1743e, error_history_append_unwind);
    ctx->esp += 12;
    GuardRethrowInFlight(ctx, 0x1744f, guest_cxx_throw);
}
GUEST_UNTRANSLATED_ENTRY(0x1744a, struct_serialize_tagged_properties_element_unwind_funclet_1744a);

// this-call (archive, data), ret 8: every element of every property that travels, in
// field order, through the property's slot 31. esi = the structure, edi = the archive,
// ebx = the data; [esp] the field iterator, below the guard the current property's name
// index and element index that its history line gives with the structure's full name.
GUEST_FUNCTION(0x16e10, struct_serialize_data) {
    constexpr uint32_t ret = 0x16e10;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    ctx->ebx = Stack(ctx, 0x14);
    ctx->esp -= 8;
    const uint32_t current = ctx->esp;
    Write32(current, 0);
    Write32(current + 4, 0);
    HostGuardLineEnter(ctx, 0x22acec, 0x22acd4, {kLineFullNameOf, ctx->esi}, {kLineNameTextAt, current},
                       {kLineWordAt, current + 4});
    ctx->esp -= 8;
    SetStack(ctx, 0, ctx->esi);
    SetStack(ctx, 4, ctx->esi != 0 ? Read32(ctx->esi + 56) : 0);
    CallThiscall(ctx, ret, field_iterator_next, ctx->esp);
    for (uint32_t p; (p = Stack(ctx, 4)) != 0;) {
        Write32(current, Read32(p + 32));
        if (!PropertyLeftOut(p, ctx->edi)) {
            for (uint32_t k = 0; S32(k) < S32(Read32(p + 52)); ++k) {
                Write32(current + 4, k);
                CallThiscall(ctx, ret, VirtualTarget(p, kSlotSerializeElement), p, ctx->edi, ElementAddress(ctx->ebx, p, k));
                YieldCheck(ctx);
            }
        }
        SetStack(ctx, 4, Read32(p + 44));
        CallThiscall(ctx, ret, field_iterator_next, ctx->esp);
        YieldCheck(ctx);
    }
    ctx->esp += 8;
    HostGuardLineLeave(ctx);
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x16e8e, struct_serialize_data_16e8e);
GUEST_RETHROW_FUNCLET(0x16eb7, struct_serialize_data_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The routine's text, then the structure's full name ([ebp-0x1c]), the property's name
// ([ebp-0x20]) and the element index ([ebp-0x24]).
GUEST_FUNCTION(0x16ecb, struct_serialize_data_unwind_funclet) {
    GuardAppendName(ctx, 0x16ecb, 0x22acec, error_history_append_unwind);
    ctx->esp += 8;
    CallThiscall(ctx, 0x16ee8, object_full_name, Read32(ctx->ebp - 0x1c), 0u);
    PushArgs(ctx, 0x22acd4u, ctx->eax, NameText(Read32(ctx->ebp - 0x20)), Read32(ctx->ebp - 0x24));
    Call(ctx, 0x16f05, error_history_append_unwind);
    ctx->esp += 8;
    GuardRethrowInFlight(ctx, 0x16f11, guest_cxx_throw);
}
