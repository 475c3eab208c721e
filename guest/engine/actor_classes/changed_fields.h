// The changed-field lists of the actor classes: one per-field step over a table of checks,
// shared by the base actor's list and every subclass list. A list compares the actor
// (esi) with its saved copy (edi) field by field and, for each field that differs, appends
// the 16-bit index (+70) of the field object that describes it at the cursor (ebx). The
// field object is found by name once per process and kept in a static slot whose guard bit
// says it is filled; the lookup runs with the frame state set to the check's number, so an
// exception raised by it clears the guard bit again as it unwinds.
//
// The output list has no bound: the base list appends at most 65 entries, actor1176_a's
// chain 87, actor3428_b's chain 95 (65 + 19 + 11); the caller provides the room.
//
// A lookup that returns 0 (its error report returned) leaves 0 in the slot with the guard
// bit set: the step then appends nothing for that check, now and on later calls, rather
// than read an index through address 0.
#pragma once
#include "runtime/kit/class_boilerplate.h"

namespace guest {
void find_object92_a(GuestContext* ctx);
void compare_dwords_not_equal(GuestContext* ctx);
void object_call_vslot22_compare(GuestContext* ctx);
void wide_string_copy_construct(GuestContext* ctx);
void wide_string_differs_nocase(GuestContext* ctx);

namespace changed_fields {

enum class Kind : uint8_t {
    kByte,             // the two bytes differ
    kWord,             // the two 32-bit words differ
    kBit,              // (actor ^ saved) & mask
    kBitOneWay,        // set in the actor, clear in the copy
    kVector,           // three words, compared in line, first to last
    kVectorByCall,     // compare_dwords_not_equal(actor + offset, saved + offset, map)
    kFourBytes,        // +2, +1, +0, +3: any differs
    kReference,        // (map's +88 on the reference ? reference : 0) != saved word
    kReferenceByCall,  // object_call_vslot22_compare(reference, saved word, map)
    kWideString,       // wide_string_differs_nocase on copies of both strings
};

using Gate = bool (*)(uint32_t actor);
inline bool Always(uint32_t) { return true; }

// One check: field offset, kind, bit mask, gate, the class's getter (0: the class global
// is read in line), the field's name text and its static slot; where the getter's call is
// known by its place (an entry lies at it), the address behind it (0: the list's own).
struct Check {
    uint32_t offset;
    Kind kind;
    uint32_t mask;
    Gate gate;
    GuestFunction getter;
    uint32_t name_text;
    uint32_t slot;
    uint32_t getter_return = 0;
};

// What a list keeps beside its table: the guard words (bit n-1 of the first for checks 1
// to 32, bit n-33 of the second for checks 33 to 64), the frame state of check n (n +
// state_bias), the class read in line where a row has no getter, and the first of the
// return addresses of the step's calls (all in the list's own code, behind its entries):
// +0 the class getter, +8 the lookup, +16 a comparison call, +24 the map's +88, +32 the
// log line, +40 and +48 the string copies, +56 the string comparison, +64 the class read
// in line. A list under the host guard (its frame's unwind table has no address) has
// `host_unwind` set: its string copies are destroyed by a host unwind action instead.
struct List {
    uint32_t guard_low, guard_high;
    int32_t state_bias;
    ClassRef inline_class;
    uint32_t returns;
    bool host_unwind = false;
};

constexpr uint32_t kFieldIndex = 70;  // u16 of the field object
// tree-check slot kMapTestSlot: changed-field checker slot 22, this-call (object reference), ret 4, eax =
// non-zero when the reference counts
constexpr uint32_t kMapTestSlot = 22;  // the map's +88
constexpr uint32_t kStringBytes = 12;

// Where a check's step begins: the comparison; the first string copy (the map pushed);
// the second string copy (the map and the saved copy's string pushed); the guard test;
// the setting of the guard bit; the lookup at the frame state's store; the class getter's
// call (state set); the end of the lookup (the slot just stored); the append (the index
// load); the advance of the cursor after the index is stored.
enum class Phase : uint8_t {
    kCompare, kFirstCopy, kSecondCopy, kGuardTest, kGuardSet, kLookup, kGetter, kLookupEnd, kAppend, kAdvance };

// The map's +88 test of a reference: eax = the answer. The map is the fourth argument.
inline uint32_t MapValue(GuestContext* ctx, uint32_t reference, const List& list) {
    const uint32_t map = Read32(ctx->ebp + 20);
    CallThiscall(ctx, list.returns + 24, VirtualTarget(map, kMapTestSlot), map, reference);
    return ctx->eax != 0 ? reference : 0;
}

constexpr uint32_t kWideStringDestroy = 0x12000;

// The string comparison: push map, saved's copy, then the actor's copy (frame state
// `copy_state` while it is made when non-zero, so that an exception destroys saved's copy;
// under the host guard a host unwind action on saved's copy does that), then the
// comparison, which releases both.
inline bool WideStringsDiffer(GuestContext* ctx, uint32_t offset, const List& list, int32_t copy_state,
                              Phase from = Phase::kCompare) {
    if (from == Phase::kCompare) Push(ctx, Read32(ctx->ebp + 20));
    if (from != Phase::kSecondCopy) {
        ctx->esp -= kStringBytes;
        CallThiscall(ctx, list.returns + 40, wide_string_copy_construct, ctx->esp, ctx->edi + offset);
    }
    ctx->esp -= kStringBytes;
    const uint32_t second_copy = ctx->esp;
    if (copy_state != 0) SetTryState(ctx, copy_state);
    const bool host_action = list.host_unwind && copy_state != 0;
    if (host_action) HostUnwindActionEnter(ctx, kWideStringDestroy, second_copy + kStringBytes);
    CallThiscall(ctx, list.returns + 48, wide_string_copy_construct, second_copy, ctx->esi + offset);
    if (host_action) HostUnwindActionLeave(ctx);
    if (copy_state != 0) SetTryState(ctx, 0);
    Call(ctx, list.returns + 56, wide_string_differs_nocase);
    ctx->esp += 2 * kStringBytes + 4;
    return ctx->eax != 0;
}

inline bool Differs(GuestContext* ctx, const Check& c, const List& list, int32_t copy_state) {
    const uint32_t a = ctx->esi + c.offset, s = ctx->edi + c.offset;
    switch (c.kind) {
    case Kind::kByte: return Read8(a) != Read8(s);
    case Kind::kWord: return Read32(a) != Read32(s);
    case Kind::kBit: return ((Read32(a) ^ Read32(s)) & c.mask) != 0;
    case Kind::kBitOneWay: return (Read32(a) & c.mask) != 0 && (Read32(s) & c.mask) == 0;
    case Kind::kVector:
        return Read32(a) != Read32(s) || Read32(a + 4) != Read32(s + 4) || Read32(a + 8) != Read32(s + 8);
    case Kind::kVectorByCall:
        CallCdecl(ctx, list.returns + 16, compare_dwords_not_equal, a, s, Read32(ctx->ebp + 20));
        return ctx->eax != 0;
    case Kind::kFourBytes:
        return Read8(a + 2) != Read8(s + 2) || Read8(a + 1) != Read8(s + 1) || Read8(a) != Read8(s) ||
               Read8(a + 3) != Read8(s + 3);
    case Kind::kReference: {
        const uint32_t saved = Read32(s);
        return MapValue(ctx, Read32(a), list) != saved;
    }
    case Kind::kReferenceByCall:
        CallCdecl(ctx, list.returns + 16, object_call_vslot22_compare, Read32(a), Read32(s), Read32(ctx->ebp + 20));
        return ctx->eax != 0;
    case Kind::kWideString: return WideStringsDiffer(ctx, c.offset, list, copy_state);
    }
    return false;
}

inline uint32_t GuardWord(const List& list, uint32_t n) { return n <= 32 ? list.guard_low : list.guard_high; }
inline uint32_t GuardBit(uint32_t n) { return 1u << ((n - 1) % 32); }

// The lookup of check n from the frame state's store: the class, the field object by
// name, the slot, state 0.
inline void LookUp(GuestContext* ctx, const Check& c, const List& list, uint32_t n, bool state_set = false) {
    if (!state_set) SetTryState(ctx, static_cast<int32_t>(n) + list.state_bias);
    if (c.getter != nullptr) {
        Call(ctx, c.getter_return != 0 ? c.getter_return : list.returns, c.getter);
    } else {
        ClassGetInline(ctx, list.inline_class, list.returns + 64);
    }
    CallCdecl(ctx, list.returns + 8, find_object92_a, ctx->eax, c.name_text, 0u);
    Write32(c.slot, ctx->eax);
    SetTryState(ctx, 0);
}

// Sets check n's guard bit and looks its field object up, unless the bit is set already.
inline void SetGuardAndLookUp(GuestContext* ctx, const Check& c, const List& list, uint32_t n) {
    const uint32_t guard = GuardWord(list, n);
    Write32(guard, Read32(guard) | GuardBit(n));
    LookUp(ctx, c, list, n);
}
inline void LookUpOnce(GuestContext* ctx, const Check& c, const List& list, uint32_t n) {
    if ((Read32(GuardWord(list, n)) & GuardBit(n)) != 0) return;
    SetGuardAndLookUp(ctx, c, list, n);
}

// The index of the field object in `slot` plus `element` at the cursor; nothing for a
// slot holding 0.
inline void Append(GuestContext* ctx, uint32_t slot, uint32_t element = 0) {
    const uint32_t field = Read32(slot);
    if (field == 0) return;
    Write32(ctx->ebx, Read16(field + kFieldIndex) + element);
    ctx->ebx += 4;
}

// Check n (1-based, the row's number) from `phase`: gate, compare, lookup, append. A check
// reached past its group's test (an entry inside the group) runs ungated.
inline void Step(GuestContext* ctx, const Check& c, const List& list, uint32_t n, Phase phase, int32_t copy_state = 0,
                 bool gated = true) {
    switch (phase) {
    case Phase::kCompare:
        if ((gated && !c.gate(ctx->esi)) || !Differs(ctx, c, list, copy_state)) return;
        LookUpOnce(ctx, c, list, n);
        break;
    case Phase::kFirstCopy:
    case Phase::kSecondCopy:
        if (!WideStringsDiffer(ctx, c.offset, list, copy_state, phase)) return;
        LookUpOnce(ctx, c, list, n);
        break;
    case Phase::kGuardTest: LookUpOnce(ctx, c, list, n); break;
    case Phase::kGuardSet: SetGuardAndLookUp(ctx, c, list, n); break;
    case Phase::kLookup: LookUp(ctx, c, list, n); break;
    case Phase::kGetter: LookUp(ctx, c, list, n, true); break;
    case Phase::kLookupEnd: SetTryState(ctx, 0); break;
    case Phase::kAppend: break;
    case Phase::kAdvance: ctx->ebx += 4; return;
    }
    Append(ctx, c.slot);
}

// Runs checks from `first` (0-based) with the first one entered at `phase`.
template <size_t N>
void Steps(GuestContext* ctx, const Check (&checks)[N], const List& list, size_t first, Phase phase,
           size_t end = N, int32_t copy_state = 0, bool gated = true) {
    for (size_t i = first; i < end; ++i) {
        Step(ctx, checks[i], list, static_cast<uint32_t>(i + 1), i == first ? phase : Phase::kCompare, copy_state,
             gated);
    }
}

// The list's frame: push ebp; guard registration (8 bytes of catch slots); ebx, esi, edi;
// esi = this, edi = saved, ebx = cursor.
constexpr uint32_t kFrameLocals = 8;
// After the store of the frame's stack pointer (an entry may begin there).
inline void Registers(GuestContext* ctx) {
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->ebx = Read32(ctx->ebp + 16);
    SetTryState(ctx, 0);
}
inline void Open(GuestContext* ctx, uint32_t handler) {
    GuardFrameEnter(ctx, handler, kFrameLocals);
    Registers(ctx);
}
// eax = the cursor; the frame closed; ret 16.
inline void Close(GuestContext* ctx) {
    ctx->eax = ctx->ebx;
    GuardFrameLeave(ctx);
    Ret(ctx, 16);
}
// The parent list with the same four arguments; ebx = the cursor it returns.
inline void CallParent(GuestContext* ctx, GuestFunction parent, uint32_t return_address) {
    CallThiscall(ctx, return_address, parent, ctx->esi, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12), ctx->ebx,
                 Read32(ctx->ebp + 20));
    ctx->ebx = ctx->eax;
}
// The list's own class read in line: does it list changed fields (class flag 0x800), and
// is the actor's byte +453 4?
constexpr uint32_t kClassFlags = 1160, kListsFields = 0x800, kByte453 = 453, kListed453 = 4;
inline bool ClassAndActorList(GuestContext* ctx, const ClassRef& c, uint32_t return_address) {
    ClassGetInline(ctx, c, return_address);
    return (Read32(ctx->eax + kClassFlags) & kListsFields) != 0 && Read8(ctx->esi + kByte453) == kListed453;
}

}  // namespace changed_fields
}  // namespace guest
