// The link steps of structures, states and classes: a structure lays out its properties
// and builds its property lists and the grouping of identical condition expressions; a
// state hashes its member structures by name; a class builds its member list and the
// table of its flagged properties' elements. And the two field walks they use.
//
// The link steps' descriptions give no return addresses for their calls; the ones below
// are chosen inside each routine, in call order.
#include "guest/engine/classes_and_fields/field_walk.h"
#include "guest/engine/containers/common_sequences.h"

GUEST_EXTERN(0x15710, field_class_check);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x15550, field_iterator_next_object100_a);
GUEST_EXTERN(0x155d0, field_iterator_next_object100_d);
GUEST_EXTERN(0x167a0, hash_map_rehash);
GUEST_EXTERN(0x1ac50, object_map_set);
GUEST_EXTERN(0x13560, mem_compare);
GUEST_EXTERN(0x18130, dyn_array_free_12);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x18000, dyn_array_assign_8);
GUEST_EXTERN(0x17f50, dyn_array_free_8_b);
GUEST_EXTERN(0x28c10, dyn_array_add_item_4);
GUEST_EXTERN(0x19ba0, object_cast_object132_base);
GUEST_EXTERN(0x168e0, object_array_sort_by_loader_index);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kModeWord = 0x2c512c;
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kBaseArchiveVtable = 0x2295c0;
constexpr uint32_t kSlotPreload = 4;   // archive slot 4
constexpr uint32_t kSlotOwner = 25;    // a field's owner structure
constexpr uint32_t kSlotSuper = 27;    // a structure's parent; a property's own link step
constexpr uint32_t kSlotExpression = 32;
constexpr uint32_t kHasCondition = 0x20;

uint32_t At(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }

// Frame of struct_link (locals chosen within its 0x8c bytes).
constexpr int32_t kIterator = -0x20, kIterator2 = -0x28, kMap = -0x3c, kLocalArchive = -0x6c, kSavedOffset = -0x70,
                  kTail4000 = -0x74, kTail400000 = -0x78, kOwner = -0x7c;
constexpr uint32_t kArgArchive = 8, kArgLayout = 12;  // later: the position and the tail C

// Chosen return addresses of struct_link, in call order.
enum : uint32_t {
    kRetParent = 0x18fce, kRetParent2 = 0x18fda, kRetPreloadParent = 0x18fe2, kRetParent3 = 0x18feb,
    kRetParent4 = 0x18ff8, kRetPreloadField = 0x1900e, kRetCheck = 0x19020, kRetPropLink = 0x19035,
    kRetRelinkCheck = 0x19073, kRetRelinkLink = 0x1908d, kRetList100A = 0x19114, kRetList100ANext = 0x1913a,
    kRetList100D = 0x19172, kRetList100DNext = 0x19198, kRetRehash = 0x191ba, kRetWalk = 0x191c9,
    kRetOwner = 0x191f7, kRetExpression = 0x19208, kRetMapSet = 0x1921b, kRetWalk2 = 0x19232,
    kRetAssert = 0x19262, kRetOwnerQ = 0x19280, kRetCompare = 0x192a0, kRetWalk2Next = 0x192c4,
    kRetWalkNext = 0x193d8, kRetFree = 0x19404, kRetFreePairs = 0x19414,
};

// Inline find of the key (never 0) in the map at `map`: the address of its value word, or 0.
// The bucket is the key's object index AND 7, as the guest's inline lookup takes it, not the
// map's own count - 1: once the map has grown past 8 buckets a key rehashed into bucket 8 or
// more is not found.
uint32_t MapValueWord(GuestContext* ctx, uint32_t map, uint32_t key) {
    uint32_t index = Read32(Read32(map + 12) + 4 * (Read32(key + 4) & 7));
    while (index != 0xFFFFFFFFu) {
        uint32_t pair = Read32(map) + 12 * index;
        if (Read32(pair + 4) == key) return pair + 8;
        index = Read32(pair);
        YieldCheck(ctx);
    }
    return 0;
}

// A typed list: the fields the walk stops on, chained from `head` through +96.
void BuildTypedList(GuestContext* ctx, uint32_t s, uint32_t head, GuestFunction next, uint32_t first_return,
                    uint32_t next_return) {
    const uint32_t it = At(ctx, kIterator);
    Write32(it, s);
    Write32(it + 4, s != 0 ? Read32(s + 56) : 0);
    CallThiscall(ctx, first_return, next, it);
    uint32_t link = head;
    for (uint32_t f; (f = Read32(it + 4)) != 0;) {
        Write32(link, f);
        link = f + 96;
        Write32(it + 4, Read32(f + 44));
        CallThiscall(ctx, next_return, next, it);
        YieldCheck(ctx);
    }
    Write32(link, 0);
}

// Step 7 for property P: its end position, and every earlier flagged property with the
// same expression bytes takes P's representative.
void GroupCondition(GuestContext* ctx, uint32_t s, uint32_t p) {
    const uint32_t map = At(ctx, kMap), position = ctx->ebp + kArgArchive;
    Write32(p + 88, p);
    const uint32_t archive = At(ctx, kLocalArchive);
    const uint32_t words[12] = {kBaseArchiveVtable, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0};
    for (uint32_t i = 0; i < 12; ++i) Write32(archive + 4 * i, words[i]);
    SetTryState(ctx, 10);
    Write32(position, Read16(p + 68));
    CallThiscall(ctx, kRetOwner, VirtualTarget(p, kSlotOwner), p);
    Write32(At(ctx, kOwner), ctx->eax);
    CallThiscall(ctx, kRetExpression, VirtualTarget(ctx->eax, kSlotExpression), ctx->eax, position, archive);
    CallThiscall(ctx, kRetMapSet, object_map_set, map, At(ctx, kIterator) + 4, position);
    const uint32_t it2 = At(ctx, kIterator2);
    Write32(it2, s);
    Write32(it2 + 4, Read32(s + 56));
    CallThiscall(ctx, kRetWalk2, field_iterator_next, it2);
    // Every property before P was walked from the same start, so P is met; a walk that
    // ran out first ends here rather than turning for ever.
    for (uint32_t q; (q = Read32(it2 + 4)) != p && q != 0;) {
        if (Read32(q + 60) & kHasCondition) {
            uint32_t word = MapValueWord(ctx, map, q);
            // When the assertion returns, a missing entry's end position is read at guest 0
            // (inside the guest space) and the comparison goes on with it.
            if (word == 0) CallCdecl(ctx, kRetAssert, guest_assert_fail, 0x22b45cu, 0x22a650u, 471u);
            uint32_t length = Read32(position) - Read16(p + 68);
            if (Read32(word) - Read16(q + 68) == length) {
                CallThiscall(ctx, kRetOwnerQ, VirtualTarget(q, kSlotOwner), q);
                CallCdecl(ctx, kRetCompare, mem_compare, Read32(Read32(At(ctx, kOwner)) + 72) + Read16(p + 68),
                          Read32(ctx->eax + 72) + Read16(q + 68), length);
                if (ctx->eax == 0) Write32(q + 88, Read32(p + 88));
            }
        }
        Write32(it2 + 4, Read32(q + 44));
        CallThiscall(ctx, kRetWalk2Next, field_iterator_next, it2);
        YieldCheck(ctx);
    }
    Write32(archive, kBaseArchiveVtable);
    SetTryState(ctx, 9);
}

// Appends to the list whose tail (the address of its last link) is kept at `tail_slot`.
void AppendToList(uint32_t tail_slot, uint32_t p, uint32_t link_offset) {
    Write32(Read32(tail_slot), p);
    Write32(tail_slot, p + link_offset);
}
}  // namespace

// this-call on a structure (archive, layout flag), ret 8. esi = the structure, edi = the
// archive. Entry 1 (0x193f5) is the clean-up of the local map.
static void struct_link_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto map_cleanup;
    GuardFrameEnter(ctx, 0x199a33, 0x8c);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 1);
    ctx->edi = Read32(ctx->ebp + kArgArchive);
    if (Read32(ctx->ebp + kArgLayout) != 0) {
        Write32(ctx->esi + 60, 0);
        Write32(ctx->esi + 64, 4);
        CallThiscall(ctx, kRetParent, VirtualTarget(ctx->esi, kSlotSuper), ctx->esi);
        if (ctx->eax != 0) {
            CallThiscall(ctx, kRetParent2, VirtualTarget(ctx->esi, kSlotSuper), ctx->esi);
            CallThiscall(ctx, kRetPreloadParent, VirtualTarget(ctx->edi, kSlotPreload), ctx->edi, ctx->eax);
            CallThiscall(ctx, kRetParent3, VirtualTarget(ctx->esi, kSlotSuper), ctx->esi);
            Write32(ctx->esi + 60, Read32(ctx->eax + 60));
            CallThiscall(ctx, kRetParent4, VirtualTarget(ctx->esi, kSlotSuper), ctx->esi);
            Write32(ctx->esi + 64, Read32(ctx->eax + 64));
        }
        Write32(ctx->ebp + kArgLayout, 0);
        for (ctx->ebx = Read32(ctx->esi + 56); ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx + 44)) {
            CallThiscall(ctx, kRetPreloadField, VirtualTarget(ctx->edi, kSlotPreload), ctx->edi, ctx->ebx);
            if (Read32(ctx->ebx + 24) != ctx->esi) break;
            CallCdecl(ctx, kRetCheck, field_class_check, ctx->ebx);
            if (ctx->eax != 0) {
                const uint32_t p = ctx->eax;
                // tree-check calling-convention: a property's slot 27 is its link, two words, ret 8
                CallThiscall(ctx, kRetPropLink, VirtualTarget(p, kSlotSuper), p, ctx->edi,
                             Read32(ctx->ebp + kArgLayout));
                Write32(ctx->esi + 60, Read32(p + 56) * Read32(p + 52) + Read32(p + 72));
                Write32(ctx->ebp + kArgLayout, p);
            }
            YieldCheck(ctx);
        }
        const uint32_t align = Read32(ctx->esi + 64);
        Write32(ctx->esi + 60, (Read32(ctx->esi + 60) + align - 1) & (0 - align));
    } else {
        for (ctx->ebx = Read32(ctx->esi + 56); ctx->ebx != 0 && Read32(ctx->ebx + 24) == ctx->esi;
             ctx->ebx = Read32(ctx->ebx + 44)) {
            CallCdecl(ctx, kRetRelinkCheck, field_class_check, ctx->ebx);
            if (ctx->eax != 0) {
                const uint32_t p = ctx->eax;
                Write32(At(ctx, kSavedOffset), Read32(p + 72));
                // tree-check calling-convention: a property's slot 27 is its link, two words, ret 8
                CallThiscall(ctx, kRetRelinkLink, VirtualTarget(p, kSlotSuper), p, ctx->edi,
                             Read32(ctx->ebp + kArgLayout));
                Write32(p + 72, Read32(At(ctx, kSavedOffset)));
                Write32(ctx->ebp + kArgLayout, p);
            }
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, 3);
    BuildTypedList(ctx, ctx->esi, ctx->esi + 92, field_iterator_next_object100_a, kRetList100A, kRetList100ANext);
    SetTryState(ctx, 5);
    BuildTypedList(ctx, ctx->esi, ctx->esi + 96, field_iterator_next_object100_d, kRetList100D, kRetList100DNext);
    {
        const uint32_t map = At(ctx, kMap), it = At(ctx, kIterator);
        const uint32_t map_words[5] = {0, 0, 0, 0, 8};
        for (uint32_t i = 0; i < 5; ++i) Write32(map + 4 * i, map_words[i]);
        SetTryState(ctx, 8);
        CallThiscall(ctx, kRetRehash, hash_map_rehash, map);
        SetTryState(ctx, 9);
        Write32(ctx->ebp + kArgLayout, ctx->esi + 100);
        Write32(At(ctx, kTail4000), ctx->esi + 104);
        Write32(At(ctx, kTail400000), ctx->esi + 108);
        Write32(it, ctx->esi);
        Write32(it + 4, Read32(ctx->esi + 56));
        CallThiscall(ctx, kRetWalk, field_iterator_next, it);
        for (uint32_t p; (p = Read32(it + 4)) != 0;) {
            if ((Read32(p + 60) & kHasCondition) && Read32(kModeWord) == 0) GroupCondition(ctx, ctx->esi, p);
            if (Read32(p + 60) & 0x400000) AppendToList(At(ctx, kTail400000), p, 84);
            if (Read32(p + 60) & 0x4000) AppendToList(At(ctx, kTail4000), p, 80);
            AppendToList(ctx->ebp + kArgLayout, p, 76);
            Write32(it + 4, Read32(p + 44));
            CallThiscall(ctx, kRetWalkNext, field_iterator_next, it);
            YieldCheck(ctx);
        }
        Write32(Read32(ctx->ebp + kArgLayout), 0);
        Write32(Read32(At(ctx, kTail4000)), 0);
        Write32(Read32(At(ctx, kTail400000)), 0);
    }
map_cleanup:
    SetTryState(ctx, 11);
    {
        const uint32_t map = At(ctx, kMap);
        if (Read32(map + 12) != 0) {
            const uint32_t allocator = Read32(kAllocatorGlobal);
            CallThiscall(ctx, kRetFree, VirtualTarget(allocator, 2), allocator, Read32(map + 12));
        }
        Write32(map + 12, 0);
        Write32(map + 16, 0);
        SetTryState(ctx, 7);
        CallThiscall(ctx, kRetFreePairs, dyn_array_free_12, map);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}

namespace {
// struct_link's five catch pairs share one tail: the name entry (return 0x1948e) and the
// throw call (return 0x1949a), which the rethrow funclets reach with their own arguments.
// Their catch and throw slots are chosen: [ebp-0x18] and [ebp-0x14].
[[noreturn]] void StructLinkRethrow(GuestContext* ctx) {
    ctx->eax = Read32(ctx->ebp - 0x18);
    Push(ctx, kThrowInfoTextPointer);
    ctx->ecx = ctx->ebp - 0x14;
    Push(ctx, ctx->ecx);
    Write32(ctx->ecx, ctx->eax);
    Call(ctx, 0x1949a, guest_cxx_throw);
    Unreachable(ctx, 0x1949a);
}
[[noreturn]] void StructLinkAppend(GuestContext* ctx, uint32_t name_text) {
    PushArgs(ctx, kGuardNameFormat, name_text);
    Call(ctx, 0x1948e, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x1949a, guest_cxx_throw);
}
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x18fa0, struct_link) { struct_link_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x1905a, struct_link_1905a);
GUEST_UNTRANSLATED_ENTRY(0x1915c, struct_link_1915c);
GUEST_UNTRANSLATED_ENTRY(0x191cf, struct_link_191cf);
GUEST_UNTRANSLATED_ENTRY(0x19247, struct_link_19247);
GUEST_UNTRANSLATED_ENTRY(0x192b0, struct_link_192b0);
GUEST_ENTRY(0x193f5, struct_link_193f5) { struct_link_body(ctx, 1); }
GUEST_FUNCTION(0x190ed, struct_link_rethrow_funclet) { StructLinkRethrow(ctx); }
GUEST_FUNCTION(0x19101, struct_link_unwind_funclet) { StructLinkAppend(ctx, 0x22b468); }
// A second entry inside the name funclet's push of its name: its description gives no more
// than its place.
GUEST_UNTRANSLATED_ENTRY(0x19104, struct_link_unwind_funclet_19104);
GUEST_FUNCTION(0x19420, struct_link_rethrow_funclet_19420) { StructLinkRethrow(ctx); }
GUEST_FUNCTION(0x19430, struct_link_unwind_funclet_19430) { StructLinkAppend(ctx, 0x22b444); }
// A second entry inside the name funclet's push of its name: its description gives no more
// than its place.
GUEST_UNTRANSLATED_ENTRY(0x19431, struct_link_unwind_funclet_19431);
GUEST_FUNCTION(0x19438, struct_link_rethrow_funclet_19438) { StructLinkRethrow(ctx); }
GUEST_FUNCTION(0x19449, struct_link_unwind_funclet_19449) { StructLinkAppend(ctx, 0x22b42c); }
GUEST_FUNCTION(0x19450, struct_link_rethrow_funclet_19450) { StructLinkRethrow(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x1945a, struct_link_rethrow_funclet_1945a);
GUEST_FUNCTION(0x19461, struct_link_unwind_funclet_19461) { StructLinkAppend(ctx, 0x22b418); }
GUEST_FUNCTION(0x19468, struct_link_rethrow_funclet_19468) { StructLinkRethrow(ctx); }
GUEST_FUNCTION(0x1947f, struct_link_unwind_funclet_1947f) { StructLinkAppend(ctx, 0x22b3fc); }

// this-call (archive, layout flag), ret 8: the structure link and nothing else.
GUEST_FUNCTION(0x19560, struct_subclass_link) {
    GuardFrameEnter(ctx, 0x199a40, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x1958b, struct_link, ctx->esi, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
// The bytes before it run into it.
GUEST_ENTRY(0x19559, struct_subclass_link_19559) { return TailCall(ctx, struct_subclass_link); }
GUEST_RETHROW_FUNCLET(0x195a8, struct_subclass_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x195bc, struct_subclass_link_unwind_funclet, 0x22b488);

// ---------------------------------------------------------------------------
// The walks over every field and over every structure (functions, states, classes).

namespace guest {
namespace {
constexpr ClassRef kObject52Base{0x2f5a60, 0x18c90, 0x19630};
constexpr ClassRef kObject112Base{0x2f5a64, 0x18d60, 0x19740};
const FieldWalkRow kAllFields{kObject52Base, 0x19874, 0x19881, 0x198b8};
const FieldWalkRow kStructures{kObject112Base, 0x19b44, 0x19b51, 0x19b88};
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x19850, field_iterator_next_field) { FieldIteratorNextBody(ctx, kAllFields, 0); }
// After the push of esi: the routine without it (its pop takes the return address).
GUEST_ENTRY(0x19851, field_iterator_next_field_19851) { FieldIteratorNextBody(ctx, kAllFields, 4); }
GUEST_FUNCTION(0x19b20, field_iterator_next_struct) { FieldIteratorNextBody(ctx, kStructures, 0); }

// ---------------------------------------------------------------------------
// The state link: the structure link, then the 256 member buckets, a copy of the parent
// state's with this state's own members pushed in front. ebx = the state; the iterator is
// at [ebp-0x20] (20 bytes of locals, chosen).

namespace guest {
static void state_link_body(GuestContext* ctx) {
    GuardFrameEnter(ctx, 0x199a50, 20);
    ctx->ebx = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x19c2f, struct_link, ctx->ebx, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    ctx->edi = ctx->ebx + 136;
    ctx->ecx = 256;
    if (Read32(ctx->ebx + 40) != 0) {
        ctx->esi = Read32(ctx->ebx + 40) + 136;
        GuestRepMovs(ctx, 4);
        GuestRepMovs(ctx, 1);
    } else {
        ctx->eax = 0;
        GuestRepStos(ctx, 4);
    }
    const uint32_t it = ctx->ebp - 0x20;
    Write32(it, ctx->ebx);
    Write32(it + 4, Read32(ctx->ebx + 56));
    CallThiscall(ctx, 0x19c86, field_iterator_next_struct, it);
    for (uint32_t m; (m = Read32(it + 4)) != 0 && Read32(m + 24) == ctx->ebx;) {
        const uint32_t bucket = ctx->ebx + 136 + 4 * Read8(m + 32);
        Write32(m + 48, Read32(bucket));
        Write32(bucket, m);
        Write32(it + 4, Read32(m + 44));
        CallThiscall(ctx, 0x19cb2, field_iterator_next_struct, it);
        YieldCheck(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x19c00, state_link) { state_link_body(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x19cbc, state_link_19cbc);
GUEST_UNTRANSLATED_ENTRY(0x19cc3, state_link_19cc3);
GUEST_RETHROW_FUNCLET(0x19ce9, state_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNTRANSLATED_ENTRY(0x19cf5, state_link_rethrow_funclet_19cf5);
GUEST_UNWIND_FUNCLET(0x19cfd, state_link_unwind_funclet, 0x22b4a8);

// ---------------------------------------------------------------------------
// The class link: the state link, then the member list (flagged members and new native
// functions of this class, by loader index) and the element table (the parent's, then one
// entry per element of each flagged property of this class). esi = the class. Frame
// (chosen, 36 bytes of locals): [ebp-0x30] the local empty array, [ebp-0x24] the
// iterator, [ebp-0x1c] the flag word.

namespace guest {
static void class_link_body(GuestContext* ctx) {
    GuardFrameEnter(ctx, 0x199a77, 36);
    ctx->esi = ctx->ecx;
    const uint32_t local = ctx->ebp - 0x30, it = ctx->ebp - 0x24, flags = ctx->ebp - 0x1c;
    const uint32_t members = ctx->esi + 1204, elements = ctx->esi + 1192;
    Write32(flags, 0);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x19d64, state_link, ctx->esi, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    if (Read32(kModeWord) != 0) goto leave;
    // The empty walk over the old count (index 1 to count, signed). At a count of INT_MAX
    // the guest's index wraps to negative and the walk never ends; it stops there instead.
    {
        const uint32_t old_count = Read32(members + 4);
        for (uint32_t i = 1; S32(i) <= S32(old_count) && i != 0x80000000u; ++i) YieldCheck(ctx);
    }
    Write32(members + 4, 0);
    Write32(members + 8, 0);
    CallThiscall(ctx, 0x19d93, dyn_array_realloc, members, 4u);
    if (Read32(ctx->esi + 40) == 0) {
        Write32(local, 0);
        Write32(local + 4, 0);
        Write32(local + 8, 0);
        Write32(flags, Read32(flags) | 1);
        SetTryState(ctx, 1);
        CallThiscall(ctx, 0x19dbc, dyn_array_assign_8, elements, local);
        SetTryState(ctx, 0);
        if (Read32(flags) & 1) CallThiscall(ctx, 0x19dd4, dyn_array_free_8_b, local);
    } else {
        CallThiscall(ctx, 0x19de6, dyn_array_assign_8, elements, Read32(ctx->esi + 40) + 1192);
    }
    Write32(it, ctx->esi);
    Write32(it + 4, Read32(ctx->esi + 56));
    CallThiscall(ctx, 0x19dfb, field_iterator_next_field, it);
    for (uint32_t f; (f = Read32(it + 4)) != 0;) {
        CallThiscall(ctx, 0x19e0c, VirtualTarget(f, kSlotOwner), f);
        if (ctx->eax != ctx->esi) break;
        CallCdecl(ctx, 0x19e19, field_class_check, f);
        if (ctx->eax != 0) {
            const uint32_t p = ctx->eax;
            if (Read32(p + 60) & kHasCondition) {
                CallThiscall(ctx, 0x19e3a, dyn_array_add_item_4, members, it + 4);
                if (Read32(p + 24) == ctx->esi) {
                    Write16(p + 70, Read32(elements + 4));
                    for (int32_t i = 0; i < S32(Read32(p + 52)); ++i) {
                        DynArrayAppendIndex(ctx, elements, 8, 0x19e7b, dyn_array_realloc);
                        const uint32_t entry = Read32(elements) + 8 * ctx->eax;
                        if (entry != 0) {
                            Write32(entry, p);
                            Write32(entry + 4, static_cast<uint32_t>(i));
                        }
                        YieldCheck(ctx);
                    }
                }
            }
        } else {
            CallCdecl(ctx, 0x19eb2, object_cast_object132_base, f);
            if (ctx->eax != 0 && (Read32(ctx->eax + 112) & 0x40) != 0 && Read32(ctx->eax + 40) == 0)
                CallThiscall(ctx, 0x19ecc, dyn_array_add_item_4, members, it + 4);
        }
        Write32(it + 4, Read32(f + 44));
        CallThiscall(ctx, 0x19ee8, field_iterator_next_field, it);
        YieldCheck(ctx);
    }
    if (Read32(members + 8) != Read32(members + 4)) {
        Write32(members + 8, Read32(members + 4));
        CallThiscall(ctx, 0x19f0a, dyn_array_realloc, members, 4u);
    }
    CallCdecl(ctx, 0x19f1b, object_array_sort_by_loader_index, Read32(members), Read32(members + 4));
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x19d30, class_link) { class_link_body(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x19e8c, class_link_19e8c);
GUEST_UNTRANSLATED_ENTRY(0x19ed6, class_link_19ed6);
GUEST_RETHROW_FUNCLET(0x19f34, class_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNTRANSLATED_ENTRY(0x19f43, class_link_rethrow_funclet_19f43);
GUEST_UNWIND_FUNCLET(0x19f48, class_link_unwind_funclet, 0x22b4c4);
