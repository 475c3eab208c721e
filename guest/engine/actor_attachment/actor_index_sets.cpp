// Index sets fed from an actor's object2004 record: the numbers of one entry's lists added
// to or taken out of a holder's set, the expansion of one entry into the two it names and
// its inverse, the stepping of a holder's expansion level toward a target, and the native
// that finds a frame by name. Return addresses are chosen inside each routine, in the
// order of its steps.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x6aca0, actor_index_set_add_list152);
GUEST_EXTERN(0x6ae60, actor_index_set_add_list164);
GUEST_EXTERN(0x6b020, actor_index_set_remove_list152);
GUEST_EXTERN(0x6b200, actor_index_set_remove_list164);
GUEST_EXTERN(0x6d190, actor_index_set_expand_entry);
GUEST_EXTERN(0x6d340, actor_index_set_collapse_entry);
GUEST_EXTERN(0x6d6b0, actor_frame_index_by_name);

namespace guest {
namespace {
constexpr uint32_t kActorPackage = 0x230498;
constexpr ClassRef kObject2004{0x448bac, 0xbb3b0, 0xb8360, 0, kActorPackage};

constexpr uint32_t kActorSourceFile = 0x23ff18;
constexpr uint32_t kHolderExpression = 0x240110;
// The expression texts of the set routines' assertions are not known here: 0 is pushed.
constexpr uint32_t kUnknownExpression = 0;

constexpr uint32_t kObjectClass = 36;
constexpr uint32_t kActorAttached = 772;
constexpr uint32_t kEntries = 412, kEntryCount = 416, kExpansionBound = 472;
constexpr uint32_t kEntryBytes = 176, kFirstNamed = 144, kSecondNamed = 148;
// The holder's index set, entry flags, expansion level and cursors.
constexpr uint32_t kHolderFlags = 3164, kSetValues = 3176, kSetCapacity = 3180, kSetPositions = 3188,
                   kSetCount = 3200, kExpansionLevel = 3204, kExpandCursor = 3208, kCollapseCursor = 3212;
constexpr uint32_t kNone = 0xFFFFFFFFu;

constexpr uint32_t kGuardLocals = 8;

uint32_t EntryOf(uint32_t object2004, uint32_t index) { return Read32(object2004 + kEntries) + index * kEntryBytes; }
uint32_t PositionSlot(uint32_t holder, uint32_t v) { return Read32(holder + kSetPositions) + 4 * v; }
uint32_t ValueSlot(uint32_t holder, uint32_t k) { return Read32(holder + kSetValues) + 4 * k; }
void AddToCounter(uint32_t at, uint32_t delta) { Write32(at, Read32(at) + delta); }

// One of the four set routines: which list of the entry, adding or removing, the guard's
// frame handler and the lines of its assertions (holder 0, index < 0, index >= entries, set).
struct SetRoutine {
    uint32_t entry, frame_handler, list;
    bool adds;
    uint32_t lines[4];
};
constexpr SetRoutine kAdd152{0x6aca0, 0x19d1b0, 152, true, {1609, 1616, 1617, 1651}};
constexpr SetRoutine kAdd164{0x6ae60, 0x19d1c0, 164, true, {1664, 1671, 1672, 1706}};
constexpr SetRoutine kRemove152{0x6b020, 0x19d1d0, 152, false, {1719, 1726, 1727, 1753}};
constexpr SetRoutine kRemove164{0x6b200, 0x19d1e0, 164, false, {1766, 1773, 1774, 1800}};

void AssertLine(GuestContext* ctx, uint32_t return_address, uint32_t expression, uint32_t line) {
    CallCdecl(ctx, return_address, guest_assert_fail, expression, kActorSourceFile, line);
}

void AddNumber(GuestContext* ctx, const SetRoutine& r, uint32_t holder, uint32_t v) {
    if (Read32(PositionSlot(holder, v)) != kNone) return;
    const uint32_t count = Read32(holder + kSetCount);
    if (S32(count) >= S32(Read32(holder + kSetCapacity))) {
        // Should the assertion return, the value is left out: it would be written past
        // the value array.
        AssertLine(ctx, r.entry + 0x130, kUnknownExpression, r.lines[3]);
        return;
    }
    Write32(ValueSlot(holder, count), v);
    Write32(PositionSlot(holder, v), count);
    Write32(holder + kSetCount, count + 1);
}

// The last value fills the hole, so the values stay dense but not in order.
void RemoveNumber(GuestContext* ctx, const SetRoutine& r, uint32_t holder, uint32_t v) {
    const uint32_t p = Read32(PositionSlot(holder, v));
    if (p == kNone) return;
    Write32(PositionSlot(holder, Read32(ValueSlot(holder, p))), kNone);
    const uint32_t n = Read32(holder + kSetCount);
    if (p != n - 1 && S32(n) > 0) {
        Write32(ValueSlot(holder, p), Read32(ValueSlot(holder, n - 1)));
        Write32(PositionSlot(holder, Read32(ValueSlot(holder, p))), p);
    }
    if (S32(Read32(holder + kSetCount)) > 0) AddToCounter(holder + kSetCount, 0xFFFFFFFFu);
    if (S32(Read32(holder + kSetCount)) < 0) AssertLine(ctx, r.entry + 0x130, kUnknownExpression, r.lines[3]);
}
}  // namespace

// this-call (entry index, holder), ret 8: every number of the entry's list added to or
// taken out of the holder's set, for an actor whose attached object is an object2004
// record. esi = the actor, edi = the object2004 record, ebx = the list position k.
// Entries: 1 at the class-global test (esi, edi set), 2 at the class-chain walk (eax =
// the object2004 class record too), 3 at the list loop (ebx = k as well).
// Should an assertion on the holder or the index return, the routine goes no further than
// the list loop (which would write near address 0) for a holder of 0, and ends at once for
// a bad index (which would take an entry from outside the array).
static void actor_index_set_update_body(GuestContext* ctx, const SetRoutine& r, int entry) {
    switch (entry) {
        case 1: goto class_test;
        case 2: goto chain_walk;
        case 3: goto list_loop;
        default: break;
    }
    GuardFrameEnter(ctx, r.frame_handler, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (Read32(ctx->ebp + 0xC) == 0) AssertLine(ctx, r.entry + 0x2c, kUnknownExpression, r.lines[0]);
    ctx->edi = Read32(ctx->esi + kActorAttached);
    if (ctx->edi == 0) goto leave;
class_test:
    ClassGetInline(ctx, kObject2004, r.entry + 0x6a, r.entry + 0x74);
chain_walk:
    if (!ClassChainHolds(ctx, Read32(ctx->edi + kObjectClass), ctx->eax)) goto leave;
    if (S32(Read32(ctx->ebp + 8)) < 0) {
        AssertLine(ctx, r.entry + 0xa0, kUnknownExpression, r.lines[1]);
        goto leave;
    }
    if (S32(Read32(ctx->ebp + 8)) >= S32(Read32(ctx->edi + kEntryCount))) {
        AssertLine(ctx, r.entry + 0xbe, kUnknownExpression, r.lines[2]);
        goto leave;
    }
    if (Read32(ctx->ebp + 0xC) == 0) goto leave;
    ctx->ebx = 0;
list_loop:
    // The entry, the list's length and its address are read afresh for every number.
    while (S32(ctx->ebx) < S32(Read32(EntryOf(ctx->edi, Read32(ctx->ebp + 8)) + r.list + 4))) {
        const uint32_t v = Read32(Read32(EntryOf(ctx->edi, Read32(ctx->ebp + 8)) + r.list) + 4 * ctx->ebx);
        if (r.adds) {
            AddNumber(ctx, r, Read32(ctx->ebp + 0xC), v);
        } else {
            RemoveNumber(ctx, r, Read32(ctx->ebp + 0xC), v);
        }
        ++ctx->ebx;
        YieldCheck(ctx);
    }
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest

GUEST_FUNCTION(0x6aca0, actor_index_set_add_list152) { actor_index_set_update_body(ctx, kAdd152, 0); }
// Inside an instruction (a byte addition and an indirect call); no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x6acd5, actor_index_set_add_list152_6acd5);
// Its decoded byte addition is left out; then the list loop (ebx = k).
GUEST_ENTRY(0x6adac, actor_index_set_add_list152_6adac) { actor_index_set_update_body(ctx, kAdd152, 3); }
GUEST_RETHROW_FUNCLET(0x6ae17, actor_index_set_add_list152_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6ae2b, actor_index_set_add_list152_unwind_funclet, 0x240074);

GUEST_FUNCTION(0x6ae60, actor_index_set_add_list164) { actor_index_set_update_body(ctx, kAdd164, 0); }
GUEST_RETHROW_FUNCLET(0x6afd7, actor_index_set_add_list164_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6afeb, actor_index_set_add_list164_unwind_funclet, 0x240128);

GUEST_FUNCTION(0x6b020, actor_index_set_remove_list152) { actor_index_set_update_body(ctx, kRemove152, 0); }
GUEST_ENTRY(0x6b07e, actor_index_set_remove_list152_6b07e) { actor_index_set_update_body(ctx, kRemove152, 1); }
GUEST_RETHROW_FUNCLET(0x6b1bd, actor_index_set_remove_list152_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6b1d1, actor_index_set_remove_list152_unwind_funclet, 0x24015c);

GUEST_FUNCTION(0x6b200, actor_index_set_remove_list164) { actor_index_set_update_body(ctx, kRemove164, 0); }
GUEST_ENTRY(0x6b27d, actor_index_set_remove_list164_6b27d) { actor_index_set_update_body(ctx, kRemove164, 2); }
GUEST_RETHROW_FUNCLET(0x6b39d, actor_index_set_remove_list164_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6b3b1, actor_index_set_remove_list164_unwind_funclet, 0x2401b0);

// ---- expanding and collapsing one entry ----

namespace guest {
namespace {
// Frame: [ebp-0x1c] and [ebp-0x20] the two entries that entry c names.
constexpr uint32_t kStepLocals = 20;
constexpr uint32_t kFirstNamedLocal = 0x1c, kSecondNamedLocal = 0x20;

void SetFlag(uint32_t holder, uint32_t index, uint32_t value) { Write32(Read32(holder + kHolderFlags) + 4 * index, value); }

// The shared start: esi = the holder, edi = the actor; false when the actor has no
// object2004 record. Entered at the walk with ecx = the class record.
// A holder of 0 is asserted; should the assertion return the routine ends there, as it
// would write near address 0.
bool ExpandCollapseStart(GuestContext* ctx, uint32_t line, uint32_t assert_return, uint32_t reg_return,
                         uint32_t link_return) {
    ctx->edi = ctx->ecx;
    SetTryState(ctx, 0);
    if (Read32(ctx->ebp + 8) == 0) {
        AssertLine(ctx, assert_return, kHolderExpression, line);
        return false;
    }
    if (Read32(ctx->edi + kActorAttached) == 0) return false;
    ClassGetInline(ctx, kObject2004, reg_return, link_return);
    ctx->ecx = ctx->eax;
    return true;
}
// The class walk: true when the attached object is an object2004 record; then esi = the
// holder, ebx = the cursor's entry c and the frame holds the two entries c names, or
// false when the cursor is -1.
bool ExpandCollapseEntry(GuestContext* ctx, uint32_t cursor) {
    if (!ClassChainHolds(ctx, Read32(Read32(ctx->edi + kActorAttached) + kObjectClass), ctx->ecx)) return false;
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->ebx = Read32(ctx->esi + cursor);
    if (ctx->ebx == kNone) return false;
    const uint32_t e = EntryOf(Read32(ctx->edi + kActorAttached), ctx->ebx);
    Write32(ctx->ebp - kFirstNamedLocal, Read32(e + kFirstNamed));
    Write32(ctx->ebp - kSecondNamedLocal, Read32(e + kSecondNamed));
    return true;
}
}  // namespace

// this-call (holder), ret 4: the entry at the expand cursor gives way to the two it names
// (its first-list numbers leave the set, their second-list numbers join), the level goes
// up, the flags follow, and the collapse cursor takes the entry. edi = the actor, esi =
// the holder, ebx = the entry c. Entry 1 at the class walk: the frame open, edi = the
// actor, ecx = the object2004 class record.
static void actor_index_set_expand_entry_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto walk;
    GuardFrameEnter(ctx, 0x19d290, kStepLocals);
    if (!ExpandCollapseStart(ctx, 1522, 0x6d1cf, 0x6d1f6, 0x6d200)) goto leave;
walk:
    // tree-check registers-after-call: ecx is the object2004 class record ExpandCollapseStart leaves
    // (or entry 1 receives); its failed assertion on the holder returns false and leaves before the walk.
    if (!ExpandCollapseEntry(ctx, kExpandCursor)) goto leave;
    CallThiscall(ctx, 0x6d25e, actor_index_set_remove_list152, ctx->edi, ctx->ebx, ctx->esi);
    CallThiscall(ctx, 0x6d26d, actor_index_set_add_list164, ctx->edi, Read32(ctx->ebp - kFirstNamedLocal), ctx->esi);
    CallThiscall(ctx, 0x6d27c, actor_index_set_add_list164, ctx->edi, Read32(ctx->ebp - kSecondNamedLocal), ctx->esi);
    AddToCounter(ctx->esi + kExpansionLevel, 1);
    SetFlag(ctx->esi, ctx->ebx, 0);
    SetFlag(ctx->esi, Read32(ctx->ebp - kFirstNamedLocal), 1);
    SetFlag(ctx->esi, Read32(ctx->ebp - kSecondNamedLocal), 1);
    Write32(ctx->esi + kCollapseCursor, Read32(ctx->esi + kExpandCursor));
    if (S32(Read32(ctx->esi + kExpandCursor)) > S32(Read32(Read32(ctx->edi + kActorAttached) + kExpansionBound) + 1))
        AddToCounter(ctx->esi + kExpandCursor, 0xFFFFFFFFu);
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// this-call (holder), ret 4: the inverse for the entry at the collapse cursor; the expand
// cursor takes the entry. Entry 1 at step 5: the frame open, edi = the actor, esi = the
// holder, ebx = c, the two named entries in the frame.
static void actor_index_set_collapse_entry_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto step5;
    GuardFrameEnter(ctx, 0x19d2a0, kStepLocals);
    if (!ExpandCollapseStart(ctx, 1565, 0x6d37f, 0x6d3a6, 0x6d3b0)) goto leave;
    // tree-check registers-after-call: ecx is the object2004 class record ExpandCollapseStart leaves;
    // its failed assertion on the holder returns false and leaves the routine before the walk.
    if (!ExpandCollapseEntry(ctx, kCollapseCursor)) goto leave;
step5:
    CallThiscall(ctx, 0x6d42a, actor_index_set_remove_list164, ctx->edi, Read32(ctx->ebp - kFirstNamedLocal), ctx->esi);
    CallThiscall(ctx, 0x6d439, actor_index_set_remove_list164, ctx->edi, Read32(ctx->ebp - kSecondNamedLocal), ctx->esi);
    CallThiscall(ctx, 0x6d445, actor_index_set_add_list152, ctx->edi, ctx->ebx, ctx->esi);
    AddToCounter(ctx->esi + kExpansionLevel, 0xFFFFFFFFu);
    SetFlag(ctx->esi, Read32(ctx->ebp - kFirstNamedLocal), 0);
    SetFlag(ctx->esi, Read32(ctx->ebp - kSecondNamedLocal), 0);
    SetFlag(ctx->esi, ctx->ebx, 1);
    Write32(ctx->esi + kExpandCursor, Read32(ctx->esi + kCollapseCursor));
    if (S32(Read32(ctx->esi + kCollapseCursor)) < S32(Read32(Read32(ctx->edi + kActorAttached) + kEntryCount) - 2))
        AddToCounter(ctx->esi + kCollapseCursor, 1);
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest

GUEST_FUNCTION(0x6d190, actor_index_set_expand_entry) { actor_index_set_expand_entry_body(ctx, 0); }
GUEST_ENTRY(0x6d210, actor_index_set_expand_entry_6d210) { actor_index_set_expand_entry_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x6d301, actor_index_set_expand_entry_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6d315, actor_index_set_expand_entry_unwind_funclet, 0x2403b0);

GUEST_FUNCTION(0x6d340, actor_index_set_collapse_entry) { actor_index_set_collapse_entry_body(ctx, 0); }
// Both begin inside instructions of step 4 and join at step 5; their decoded bytes are
// left out.
GUEST_ENTRY(0x6d400, actor_index_set_collapse_entry_6d400) { actor_index_set_collapse_entry_body(ctx, 1); }
GUEST_ENTRY(0x6d414, actor_index_set_collapse_entry_6d414) { actor_index_set_collapse_entry_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x6d4b3, actor_index_set_collapse_entry_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6d4c7, actor_index_set_collapse_entry_unwind_funclet, 0x2403d4);

// ---- stepping toward a target, and the find-by-name native ----

// this-call (target, holder), ret 8: expansions or collapses one at a time until the
// holder's level reaches the target, capped by the object2004 record's bound. The
// expansion loop also ends when an expansion leaves the level unchanged (the expand cursor
// at -1), as the collapse loop ends on a collapse cursor of -1: the level could never
// reach the target then. A holder of 0 is asserted; should the assertion return, the
// routine ends there. esi = the actor, edi = the holder, ebx = the capped target.
GUEST_FUNCTION(0x6dd30, actor_step_record_to_target) {
    GuardFrameEnter(ctx, 0x19d3b0, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 0xC);
    if (ctx->edi == 0) {
        AssertLine(ctx, 0x6dd6c, kHolderExpression, 1483);
    } else if (Read32(ctx->esi + kActorAttached) != 0) {
        ClassGetInline(ctx, kObject2004, 0x6dd93, 0x6dd9d);
        const uint32_t object2004 = Read32(ctx->esi + kActorAttached);
        if (ClassChainHolds(ctx, Read32(object2004 + kObjectClass), ctx->eax)) {
            ctx->ebx = Read32(ctx->ebp + 8);
            if (S32(Read32(object2004 + kExpansionBound)) <= S32(ctx->ebx)) ctx->ebx = Read32(object2004 + kExpansionBound);
            while (S32(Read32(ctx->edi + kExpansionLevel)) < S32(ctx->ebx)) {
                const uint32_t level = Read32(ctx->edi + kExpansionLevel);
                CallThiscall(ctx, 0x6ddd9, actor_index_set_expand_entry, ctx->esi, ctx->edi);
                if (Read32(ctx->edi + kExpansionLevel) == level) break;
                YieldCheck(ctx);
            }
            while (S32(Read32(ctx->edi + kExpansionLevel)) > S32(ctx->ebx)) {
                CallThiscall(ctx, 0x6de05, actor_index_set_collapse_entry, ctx->esi, ctx->edi);
                if (Read32(ctx->edi + kCollapseCursor) == kNone) break;
                YieldCheck(ctx);
            }
        }
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x6de2e, actor_step_record_to_target_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6de42, actor_step_record_to_target_unwind_funclet, 0x240518);

// Script native, this-call (frame, result), ret 8: one string parameter into the local
// string S ([ebp-0x24]), a copy of it by value to actor_frame_index_by_name, its index
// stored at the result, then S emptied and destroyed. esi = the actor, edi = the frame.
namespace guest {
namespace {
constexpr uint32_t kNativeLocals = 24;
constexpr uint32_t kStringLocal = 0x24;
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x6de60, actor_native_find_by_name) {
    GuardFrameEnter(ctx, 0x19d3d0, kNativeLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    const uint32_t s = ctx->ebp - kStringLocal;
    Write32(s, 0);
    Write32(s + 4, 0);
    Write32(s + 8, 0);
    ScriptFrameStep(ctx, ctx->edi, s, Read32(ctx->edi + 8), 0x6deaa);
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);
    ctx->esp -= 12;
    CallThiscall(ctx, 0x6dec1, wide_string_copy_construct, ctx->esp, s);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x6dec8, actor_frame_index_by_name);
    Write32(Read32(ctx->ebp + 0xC), ctx->eax);
    Write32(s + 4, 0);
    Write32(s + 8, 0);
    CallThiscall(ctx, 0x6dee3, dyn_array_realloc, s, 2u);
    CallThiscall(ctx, 0x6deec, dyn_array_destroy_elem2, s);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x6df07, actor_native_find_by_name_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6df1b, actor_native_find_by_name_unwind_funclet, 0x240544);
