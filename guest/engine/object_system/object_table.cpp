// The object table and its name hash: handing out and recycling table indices, linking
// objects into and out of their hash chains, and finding an object by class, outer and
// name, by the hash and, for any outer, by a walk over the whole table.
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x28c60, dyn_array_remove_4);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x3fe30, object_resolve_name);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x120f0, object_iterator_begin);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

GUEST_FUNCTION(0x365e0, objects_initialised_get) {
    ctx->eax = Read32(kInitialised);
    return Ret(ctx);
}

GUEST_FUNCTION(0x365f0, object_transient_package_get) {
    ctx->eax = Read32(kTransientPackage);
    return Ret(ctx);
}

// this-call: the object goes to the head of its bucket, so the newest is found first.
GUEST_FUNCTION(0x36600, object_hash_insert) {
    ctx->eax = HashBucket(Read32(ctx->ecx + kName), Read32(ctx->ecx + kOuter));
    Write32(ctx->ecx + kHashNext, Read32(ctx->eax));
    Write32(ctx->eax, ctx->ecx);
    return Ret(ctx);
}

// this-call (outer key), ret 4: unlinks every link to the object in its bucket and
// asserts that there was exactly one. An object linked twice makes its chain a cycle;
// the walk ends after as many steps as the table has slots (every chain member is a
// table object), so such a chain is reported rather than walked for ever.
GUEST_FUNCTION(0x36630, object_hash_remove) {
    GuardFrameEnter(ctx, 0x19ab90, 16);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->ebx = 0;  // removals
    ctx->edi = kHash + 4 * ((Read32(ctx->esi + kName) ^ Read32(ctx->ebp + 8)) & kHashMask);
    uint32_t steps = 0;
    while (Read32(ctx->edi) != 0) {
        if (Read32(ctx->edi) == ctx->esi) {
            Write32(ctx->edi, Read32(ctx->esi + kHashNext));
            ctx->ebx += 1;
        } else {
            ctx->edi = Read32(ctx->edi) + kHashNext;
        }
        if (++steps > Read32(kTableCount) + 1) break;
        YieldCheck(ctx);
    }
    if (ctx->ebx == 0) CallCdecl(ctx, 0x3669b, guest_assert_fail, 0x233408u, kSourceFile, 3753u);
    if (ctx->ebx != 1) CallCdecl(ctx, 0x366b6, guest_assert_fail, 0x2333fcu, kSourceFile, 3754u);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x366d1, object_hash_remove_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x366e5, object_hash_remove_unwind_funclet, 0x2333d0);

// this-call on a DynArray of 4-byte values: eax = its last value, which is removed.
GUEST_FUNCTION(0x38370, dyn_array_pop_4) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (S32(Read32(ctx->esi + 4)) <= 0) CallCdecl(ctx, 0x38386, guest_assert_fail, 0x22fb30u, 0x2298e0u, 388u);
    Push(ctx, Read32(Read32(ctx->esi) + 4 * (Read32(ctx->esi + 4) - 1)));  // the value, kept across the removal
    CallThiscall(ctx, 0x383a0, dyn_array_remove_4, ctx->esi, Read32(ctx->esi + 4) - 1, 1u);
    ctx->eax = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

namespace guest {
// object_table_add with esi = the object and edi = the index; entry 1 is the test of the
// recycled slot, with edi just popped from the free-index list.
static void object_table_add_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto check_slot;
    GuardFrameEnter(ctx, 0x19ae10, 16);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    if (ctx->edi == 0xFFFFFFFFu) {
        if (Read32(kFreeCount) != 0) {
            CallThiscall(ctx, 0x3a72e, dyn_array_pop_4, kFreeIndices);
            ctx->edi = ctx->eax;
        check_slot:                                             // 0x3a730
            if (Read32(TableSlot(ctx->edi)) != 0)
                CallCdecl(ctx, 0x3a74a, guest_assert_fail, 0x234334u, kSourceFile, 3775u);
        } else {
            ctx->edi = Read32(kTableCount);
            AppendWord(ctx, kTable, 0, 0x3a77a, dyn_array_realloc);
        }
    }
    Write32(TableSlot(ctx->edi), ctx->esi);
    Write32(ctx->esi + kIndex, ctx->edi);
    CallThiscall(ctx, 0x3a795, object_hash_insert, ctx->esi);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 4);
}
}  // namespace guest

// this-call (index, -1 = choose one), ret 4: the object takes the slot and enters the hash.
GUEST_FUNCTION(0x3a6e0, object_table_add) { object_table_add_body(ctx, 0); }
GUEST_ENTRY(0x3a730, object_table_add_3a730) { object_table_add_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x3a7ab, object_table_add_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3a7bf, object_table_add_unwind_funclet, 0x23430c);

namespace guest {
namespace {
// The class test of the hash walk: class 0 passes; exact asks for the class itself.
bool PassesClass(GuestContext* ctx, uint32_t object, uint32_t cls, uint32_t exact, uint32_t ret) {
    if (cls == 0) return true;
    if (exact != 0) return Read32(object + kClass) == cls;
    CallThiscall(ctx, ret, class_is_a, object, cls);
    return ctx->eax != 0;
}
}  // namespace
}  // namespace guest

// cdecl (class or 0, outer (0 none, -1 any), name text, exact): eax = the object or 0.
// Frame: [ebp-0x1c] the resolved outer, [ebp-0x20] the name index, [ebp-0x28] an
// object iterator {class, index}.
GUEST_FUNCTION(0x3b760, object_find) {
    GuardFrameEnter(ctx, 0x19b080, 28);
    SetTryState(ctx, 0);
    const uint32_t outer_arg = Read32(ctx->ebp + 0xC);
    Write32(ctx->ebp - 0x1c, outer_arg == 0xFFFFFFFFu ? 0 : outer_arg);
    CallCdecl(ctx, 0x3b79a, object_resolve_name, ctx->ebp - 0x1c, ctx->ebp + 0x10, 0u, 0u);
    ctx->esi = 0;
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x3b7b4, name_find_or_add, ctx->ebp - 0x20, Read32(ctx->ebp + 0x10), 0u);
        ctx->edi = Read32(ctx->ebp - 0x20);
        if (ctx->edi != 0) {
            const uint32_t cls = Read32(ctx->ebp + 8), exact = Read32(ctx->ebp + 0x14);
            const uint32_t outer = Read32(ctx->ebp - 0x1c);
            for (uint32_t o = Read32(HashBucket(ctx->edi, outer)); o != 0; o = Read32(o + kHashNext)) {
                if (Read32(o + kName) == ctx->edi && Read32(o + kOuter) == outer &&
                    PassesClass(ctx, o, cls, exact, 0x3b82d)) {
                    ctx->esi = o;
                    break;
                }
                YieldCheck(ctx);
            }
            if (ctx->esi == 0 && outer_arg == 0xFFFFFFFFu) {
                ClassGetInline(ctx, kRootClass, 0x3b86a, 0x3b875);
                CallThiscall(ctx, 0x3b890, object_iterator_begin, ctx->ebp - 0x28, ctx->eax);
                while (S32(Read32(ctx->ebp - 0x24)) < S32(Read32(kTableCount))) {
                    uint32_t o = Read32(TableSlot(Read32(ctx->ebp - 0x24)));
                    if (Read32(o + kName) == ctx->edi &&
                        (cls == 0 || (exact != 0 ? Read32(o + kClass) == cls
                                                 : ClassChainHolds(ctx, Read32(o + kClass), cls)))) {
                        ctx->esi = o;
                        break;
                    }
                    CallThiscall(ctx, 0x3b8f6, object_iterator_next, ctx->ebp - 0x28);
                    YieldCheck(ctx);
                }
            }
        }
    }
    ctx->eax = ctx->esi;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// Entries in the body's tail whose place alone is known.
GUEST_UNTRANSLATED_ENTRY(0x3b87b, object_find_3b87b);
GUEST_UNTRANSLATED_ENTRY(0x3b881, object_find_3b881);
GUEST_UNTRANSLATED_ENTRY(0x3b8a6, object_find_3b8a6);
GUEST_RETHROW_FUNCLET(0x3b916, object_find_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3b92a, object_find_unwind_funclet, 0x2345c4);
// The name funclet's rethrow: push 0, then the throw of the exception in flight.
GUEST_ENTRY(0x3b93e, object_find_unwind_funclet_3b93e) {
    Push(ctx, 0);
    Call(ctx, 0x3b945, guest_cxx_throw);
    Unreachable(ctx, 0x3b945);
}

// cdecl (class, outer, name text, exact): object_find, reporting a miss on the error
// device with the class's name, the outer named by text, and the name text.
GUEST_FUNCTION(0x3b950, object_find_checked) {
    GuardFrameEnter(ctx, 0x19b090, 16);
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x3b97d, object_find, Read32(ctx->ebp + 8), Read32(ctx->ebp + 0xC), Read32(ctx->ebp + 0x10),
              Read32(ctx->ebp + 0x14));
    if (ctx->eax == 0) {
        const uint32_t outer = Read32(ctx->ebp + 0xC);
        ctx->esi = outer == 0xFFFFFFFFu ? 0x23464c : outer == 0 ? kNoneText : NameText(Read32(outer + kName));
        CallCdecl(ctx, 0x3b9c3, localize_in_section_a, 0x23463cu, kLocalePackage, 0u);
        CallCdecl(ctx, 0x3b9e8, output_device_logf, Read32(kErrorDevice), ctx->eax,
                  NameText(Read32(Read32(ctx->ebp + 8) + kName)), ctx->esi, Read32(ctx->ebp + 0x10));
        ctx->eax = 0;
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3ba07, object_find_checked_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3ba1b, object_find_checked_unwind_funclet, 0x2345f8);
