// The changed-field lists of eight actor classes of the package: each runs its parent's
// list (or, in the short form, only the +40 bit), then its own checks behind the cursor
// the parent returned, with the per-field step of the base list.
#include "guest/engine/actor_classes/changed_fields.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x4ff90, class_get_actor_base);
GUEST_EXTERN(0x50020, class_get_actor1484_a);
GUEST_EXTERN(0x50050, class_get_actor1848);
GUEST_EXTERN(0x78760, class_get_actor1304);
GUEST_EXTERN(0x7b900, class_get_actor1332);
GUEST_EXTERN(0x7b930, class_get_actor1572);
GUEST_EXTERN(0x7d420, class_get_actor1376);
GUEST_EXTERN(0x7d450, class_get_actor1176_a);
GUEST_EXTERN(0x7d480, class_get_actor1360);
GUEST_EXTERN(0x75620, actor_collect_changed_fields);
GUEST_EXTERN(0x69b10, find_object92_a);
GUEST_EXTERN(0x690e0, compare_dwords_not_equal);
GUEST_EXTERN(0x69110, object_call_vslot22_compare);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x6c590, wide_string_differs_nocase);
GUEST_EXTERN(0x7a3d0, actor1304_collect_changed_fields);
GUEST_EXTERN(0x7c190, actor1484_a_collect_changed_fields);
GUEST_EXTERN(0x7c940, actor1332_collect_changed_fields);

namespace guest {
namespace {
using namespace changed_fields;

constexpr uint32_t kPackageText = 0x230498;
constexpr ClassRef kActor1304{0x447fbc, 0x72900, 0x74960, 0x78760, kPackageText};
constexpr ClassRef kActor1484A{0x447f88, 0x71f40, 0x78c70, 0x50020, kPackageText};
constexpr ClassRef kActor1572{0x447f78, 0x71c40, 0x78a50, 0x7b930, kPackageText};
constexpr ClassRef kActor1332{0x448024, 0x73bc0, 0x7a0a0, 0x7b900, kPackageText};
constexpr ClassRef kActor1360{0x448020, 0x73b00, 0x7bfd0, 0x7d480, kPackageText};
constexpr ClassRef kActor1848{0x447f7c, 0x71d00, 0x7b970, 0x50050, kPackageText};
constexpr ClassRef kActor1176A{0x447ff8, 0x73440, 0x7bca0, 0x7d450, kPackageText};
constexpr ClassRef kActor1376{0x448008, 0x73740, 0x7bec0, 0x7d420, kPackageText};

// The step's return addresses begin at `returns`; the parent call returns 16 bytes before
// it and the class read in line 8 bytes before it (behind the list's entries, but for
// actor1376's 0x7e885, which lies past these two).
constexpr List kList1304{0x448274, 0, 0, kActor1304, 0x7aa60};
constexpr List kList1484A{0x4482a4, 0, 0, kActor1484A, 0x7c650};
constexpr List kList1572{0x4482b8, 0, 0, kActor1572, 0x7c8c0};
constexpr List kList1332{0x4482c4, 0, 0, kActor1332, 0x7ca70};
constexpr List kList1360{0x448388, 0, 0, kActor1360, 0x7ea30};
constexpr List kList1848{0x4482d8, 0, 1, kActor1848, 0x7d670};  // state 1 covers a string copy
// actor1176_a's and actor1376's frame states are chosen here, for want of their own
// numbering: row n's lookup runs under state n, as in the base list, and the string copies
// under state 0 (no state covers the first copy while the second is made).
constexpr List kList1176A{0x448334, 0, 0, kActor1176A, 0x7dfc0};
constexpr List kList1376{0x44837c, 0, 0, kActor1376, 0x7e888};

uint32_t Word(uint32_t a, uint32_t offset) { return Read32(a + offset); }
bool Flag1068(uint32_t a, uint32_t mask) { return (Word(a, 1068) & mask) != 0; }
// Group A of actor1304 and the +1068 bit 0x2 groups of actor1572 and actor1332.
bool Bit1068x2(uint32_t a) { return Flag1068(a, 0x2); }
bool Bit1068x1(uint32_t a) { return Flag1068(a, 0x1); }
// actor1304's group B: +1068 bit 0x2 clear, +454 is 2 and +528 non-zero.
bool GroupB(uint32_t a) { return !Flag1068(a, 0x2) && Read8(a + 454) == 2 && Word(a, 528) != 0; }
// actor1484_a's end: +1068 bit 0x2 and +392 bit 0x400000 both set.
bool NotEnded(uint32_t a) { return !(Flag1068(a, 0x2) && (Word(a, 392) & 0x400000) != 0); }
bool NotEndedWith528(uint32_t a) { return NotEnded(a) && Word(a, 528) != 0; }

constexpr Kind kB = Kind::kByte, kW = Kind::kWord, kBit = Kind::kBit, kVec = Kind::kVector,
               kVecCall = Kind::kVectorByCall, kRef = Kind::kReference, kStr = Kind::kWideString;

// Field 1 of the short forms: +40 bit 0x2 of actor_base.
constexpr Check ShortFormCheck(uint32_t slot) { return {40, kBit, 0x2, Always, class_get_actor_base, 0x243d74, slot}; }

constexpr Check kChecks1304[] = {
    ShortFormCheck(0x448270),
    {1184, kBit, 0x1, Bit1068x2, class_get_actor1304, 0x244570, 0x44826c},
    {1176, kW, 0, Bit1068x2, class_get_actor1304, 0x244560, 0x448268},
    {1084, kBit, 0x1, Bit1068x2, class_get_actor1304, 0x244544, 0x448264},
    {1084, kBit, 0x4, Bit1068x2, class_get_actor1304, 0x244534, 0x448260},
    {1132, kVecCall, 0, Bit1068x2, class_get_actor1304, 0x244510, 0x44825c},
    {1144, kRef, 0, Bit1068x2, class_get_actor1304, 0x2444f0, 0x448258},
    {1148, kW, 0, Bit1068x2, class_get_actor1304, 0x2444d0, 0x448254},
    {620, kVecCall, 0, GroupB, class_get_actor_base, 0x243b4c, 0x448250},
    {1204, kB, 0, Always, class_get_actor1304, 0x2444b8, 0x44824c},
    {1200, kBit, 0x1, Always, class_get_actor1304, 0x244498, 0x448248},
    {1160, kW, 0, Always, class_get_actor1304, 0x244474, 0x448244},
    {408, kB, 0, Always, class_get_actor1304, 0x24445c, 0x448240},
    {409, kB, 0, Always, class_get_actor1304, 0x244444, 0x44823c},
    {1300, kB, 0, Always, class_get_actor1304, 0x24442c, 0x448238},
    {1301, kB, 0, Always, class_get_actor1304, 0x244410, 0x448234},
    {1302, kB, 0, Always, class_get_actor1304, 0x244400, 0x448230},
};
constexpr Check kChecks1484A[] = {
    {1084, kVec, 0, Always, class_get_actor1484_a, 0x2446a0, 0x4482a0},
    {1096, kVec, 0, Always, class_get_actor1484_a, 0x244684, 0x44829c},
    {1232, kW, 0, Always, class_get_actor1484_a, 0x244668, 0x448298},
    {1236, kW, 0, Always, class_get_actor1484_a, 0x24464c, 0x448294},
    {1292, kBit, 0x1, Always, class_get_actor1484_a, 0x244634, 0x448290},
    {1220, Kind::kFourBytes, 0, Always, class_get_actor1484_a, 0x244620, 0x44828c},
    {453, kB, 0, Always, class_get_actor_base, 0x2326bc, 0x448288},
    {454, kB, 0, Always, class_get_actor_base, 0x2326a4, 0x448284},
    {528, kRef, 0, NotEnded, class_get_actor_base, 0x243c20, 0x448280},
    {984, kB, 0, NotEndedWith528, class_get_actor_base, 0x243c08, 0x44827c},
    {985, kB, 0, NotEndedWith528, class_get_actor_base, 0x243bf0, 0x448278},
};
constexpr Check kChecks1572[] = {
    ShortFormCheck(0x4482b4),
    {1336, kRef, 0, Bit1068x2, class_get_actor1572, 0x244720, 0x4482b0},
    {1340, kBit, 0x80, Bit1068x2, class_get_actor1572, 0x24470c, 0x4482ac},
    {1340, kBit, 0x4000, Bit1068x2, class_get_actor1572, 0x2446f4, 0x4482a8},
};
constexpr Check kChecks1332[] = {
    ShortFormCheck(0x4482c0),
    {1308, kW, 0, Bit1068x2, class_get_actor1332, 0x244770, 0x4482bc},
};
constexpr Check kChecks1360[] = {
    ShortFormCheck(0x448384),
    {1332, kW, 0, Bit1068x2, class_get_actor1360, 0x244c74, 0x448380},
};
constexpr Check kChecks1848[] = {
    {1600, kStr, 0, Always, class_get_actor1848, 0x244838, 0x4482d4},
    {1484, kW, 0, Always, class_get_actor1848, 0x24481c, 0x4482d0},
    {1616, kBit, 0x200, Always, class_get_actor1848, 0x244804, 0x4482cc},
    {1616, kBit, 0x400, Always, class_get_actor1848, 0x2447f0, 0x4482c8},
};
constexpr GuestFunction k1176 = class_get_actor1176_a;
constexpr Check kChecks1176A[] = {
    {1080, kStr, 0, Always, k1176, 0x244a4c, 0x448330},     {1092, kStr, 0, Always, k1176, 0x244a3c, 0x44832c},
    {1104, kW, 0, Always, k1176, 0x244a28, 0x448328},       {1108, kStr, 0, Always, k1176, 0x244a14, 0x448324},
    {1120, kB, 0, Always, k1176, 0x244a08, 0x448320},       {1124, kW, 0, Always, k1176, 0x2449f8, 0x44831c},
    {1128, kW, 0, Always, k1176, 0x2449ec, 0x448318},       {1132, kW, 0, Always, k1176, 0x2449dc, 0x448314},
    {1136, kRef, 0, Always, k1176, 0x2449c8, 0x448310},     {1140, kRef, 0, Always, k1176, 0x2449b8, 0x44830c},
    {1144, kW, 0, Always, k1176, 0x2449ac, 0x448308},       {1148, kB, 0, Always, k1176, 0x244994, 0x448304},
    {1152, kBit, 0x1, Always, k1176, 0x244980, 0x448300},   {1152, kBit, 0x2, Always, k1176, 0x244970, 0x4482fc},
    {1152, kBit, 0x4, Always, k1176, 0x244950, 0x4482f8},   {1152, kBit, 0x8, Always, k1176, 0x244934, 0x4482f4},
    {1152, kBit, 0x10, Always, k1176, 0x244914, 0x4482f0},  {1152, kBit, 0x20, Always, k1176, 0x244904, 0x4482ec},
    {1156, kRef, 0, Always, k1176, 0x2448ec, 0x4482e8},     {1160, kRef, 0, Always, k1176, 0x2448d4, 0x4482e4},
    {1164, kRef, 0, Always, k1176, 0x2448b4, 0x4482e0},     {1168, kW, 0, Always, k1176, 0x2448a0, 0x4482dc},
};
constexpr GuestFunction k1376 = class_get_actor1376;
constexpr Check kChecks1376[] = {
    {1116, kW, 0, Always, k1376, 0x244c1c, 0x448378},          {1104, kBit, 0x4, Always, k1376, 0x244bfc, 0x448374},
    {1236, kStr, 0, Always, k1376, 0x244bd8, 0x448370},        {1124, kW, 0, Always, k1376, 0x244bc0, 0x44836c},
    {1080, kStr, 0, Bit1068x1, k1376, 0x244bac, 0x448368},     {1092, kStr, 0, Bit1068x1, k1376, 0x238f98, 0x448364},
    {1104, kBit, 0x1, Bit1068x1, k1376, 0x244b98, 0x448360},   {1108, kW, 0, Bit1068x1, k1376, 0x244b7c, 0x44835c},
    {1112, kW, 0, Bit1068x1, k1376, 0x244b64, 0x448358},       {1136, kStr, 0, Bit1068x1, k1376, 0x244b4c, 0x448354},
    {1148, kStr, 0, Bit1068x1, k1376, 0x244b38, 0x448350},     {1160, kStr, 0, Bit1068x1, k1376, 0x244b24, 0x44834c},
    {1172, kStr, 0, Bit1068x1, k1376, 0x244b0c, 0x448348},     {1188, kStr, 0, Bit1068x1, k1376, 0x244af8, 0x448344},
    {1200, kStr, 0, Bit1068x1, k1376, 0x244ae4, 0x448340},     {1212, kStr, 0, Bit1068x1, k1376, 0x244ad0, 0x44833c},
    {1224, kStr, 0, Bit1068x1, k1376, 0x244abc, 0x448338, 0x7e88a},  // its getter's call is the entry 0x7e885
};

// Where a list is entered: the whole routine, after the prologue's store of the frame's
// stack pointer, at the parent call's branch, or at check `first` in `phase`. An entry
// inside a group of checks has passed the group's test: the walk goes on at check
// `resume` (0: the next one), past the groups the routine jumps over from there, and with
// `gated` false the checks of the entry's group run without their test.
enum class From : uint8_t { kEntry, kFrameStored, kParentBranch, kCheck };
struct Start {
    From from = From::kEntry;
    size_t first = 0;
    Phase phase = Phase::kCompare;
    size_t resume = 0;
    bool gated = true;
};
// From check `first` in its phase, then on from `resume`.
template <size_t N>
void StepsFrom(GuestContext* ctx, const Check (&checks)[N], const List& list, const Start& start, int32_t copy_state) {
    Steps(ctx, checks, list, start.first, start.phase, start.first + 1, copy_state);
    Steps(ctx, checks, list, start.resume != 0 ? start.resume : start.first + 1, Phase::kCompare, N, copy_state,
          start.gated);
}

// The short-form lists (actor1304, actor1572, actor1332, actor1360): with +392 bit 0x800
// set and +1068 bit 0x1 clear only field 1; otherwise the parent list, the class and +453
// gates and fields 2 on.
template <size_t N>
void ShortFormListBody(GuestContext* ctx, uint32_t handler, const Check (&checks)[N], const List& list,
                       GuestFunction parent, Start start = {}) {
    if (start.from == From::kCheck) {
        StepsFrom(ctx, checks, list, start, 0);
        return Close(ctx);
    }
    if (start.from == From::kEntry) {
        GuardFrameEnter(ctx, handler, kFrameLocals);
    } else {
        Write32(ctx->ebp - 0x10, ctx->esp);  // the prologue's last store
    }
    Registers(ctx);
    if ((Read32(ctx->esi + 392) & 0x800) != 0 && (Read32(ctx->esi + 1068) & 0x1) == 0) {
        Steps(ctx, checks, list, 0, Phase::kCompare, 1);
        return Close(ctx);
    }
    CallParent(ctx, parent, list.returns - 16);
    if (ClassAndActorList(ctx, list.inline_class, list.returns - 8)) Steps(ctx, checks, list, 1, Phase::kCompare);
    Close(ctx);
}

// The lists whose parent runs only with +1068 bit 0x1 set (actor1484_a, actor1176_a,
// actor1376), or always (actor1848). actor1484_a also stores the parent's cursor back into
// its cursor argument.
template <size_t N>
void ListBody(GuestContext* ctx, uint32_t handler, const Check (&checks)[N], const List& list, GuestFunction parent,
              bool parent_always, Start start = {}, bool cursor_to_argument = false) {
    const int32_t copy_state = list.state_bias;  // actor1848's string copy: state 1
    if (start.from == From::kCheck) {
        StepsFrom(ctx, checks, list, start, copy_state);
        return Close(ctx);
    }
    if (start.from == From::kEntry) {
        GuardFrameEnter(ctx, handler, kFrameLocals);
        Registers(ctx);
    }
    if (parent_always || (Read32(ctx->esi + 1068) & 0x1) != 0) {
        CallParent(ctx, parent, list.returns - 16);
        if (cursor_to_argument) Write32(ctx->ebp + 16, ctx->ebx);
    }
    if (ClassAndActorList(ctx, list.inline_class, list.returns - 8))
        Steps(ctx, checks, list, 0, Phase::kCompare, N, copy_state);
    Close(ctx);
}

constexpr uint32_t kHandler1304 = 0x19e6f2, kHandler1484A = 0x19e7b2, kHandler1572 = 0x19e7f8,
                   kHandler1332 = 0x19e82c, kHandler1360 = 0x19ebac, kHandler1848 = 0x19e890,
                   kHandler1176A = 0x19ea0a, kHandler1376 = 0x19eb7a;
constexpr Start AtCheck(size_t n, Phase phase) { return {From::kCheck, n - 1, phase}; }
// Check n, then check `next` (the groups between are not run from there).
constexpr Start AtCheckThen(size_t n, Phase phase, size_t next) { return {From::kCheck, n - 1, phase, next - 1}; }
// Check n inside a group whose test lies behind: the rest of the group runs untested.
constexpr Start AtCheckInGroup(size_t n, Phase phase) { return {From::kCheck, n - 1, phase, 0, false}; }

void List1304(GuestContext* ctx, Start start = {}) {
    ShortFormListBody(ctx, kHandler1304, kChecks1304, kList1304, actor_collect_changed_fields, start);
}
void List1176A(GuestContext* ctx, Start start = {}) {
    ListBody(ctx, kHandler1176A, kChecks1176A, kList1176A, actor_collect_changed_fields, false, start);
}
void List1376(GuestContext* ctx, Start start = {}) {
    ListBody(ctx, kHandler1376, kChecks1376, kList1376, actor_collect_changed_fields, false, start);
}
}  // namespace
}  // namespace guest

using guest::AtCheck;
using guest::AtCheckInGroup;
using guest::AtCheckThen;
using guest::changed_fields::Phase;

// Each list: this-call (saved, passed on, cursor, map), ret 16: eax = the cursor after the
// parent's entries and its own.
GUEST_FUNCTION(0x7a3d0, actor1304_collect_changed_fields) { guest::List1304(ctx); }
// After the prologue's store of the frame's stack pointer, before the short-form test.
GUEST_ENTRY(0x7a3fb, actor1304_collect_changed_fields_7a3fb) { guest::List1304(ctx, {guest::From::kFrameStored}); }
// At the index load of field 8's append (the end of group A); then group C and the return.
GUEST_ENTRY(0x7a76a, actor1304_collect_changed_fields_7a76a) {
    guest::List1304(ctx, AtCheckThen(8, Phase::kAppend, 10));
}
// Inside field 13's step; its bytes end in an indirect jump.
GUEST_UNTRANSLATED_ENTRY(0x7a918, actor1304_collect_changed_fields_7a918);
GUEST_RETHROW_FUNCLET(0x7aaae, actor1304_collect_changed_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7aac2, actor1304_collect_changed_fields_unwind_funclet, 0x2443c0);

// The parent list only with +1068 bit 0x1; the list ends after field 8 when +1068 bit 0x2
// and +392 bit 0x400000 are both set.
GUEST_FUNCTION(0x7c190, actor1484_a_collect_changed_fields) {
    guest::ListBody(ctx, guest::kHandler1484A, guest::kChecks1484A, guest::kList1484A,
                    guest::actor_collect_changed_fields, false, {}, true);
}
GUEST_RETHROW_FUNCLET(0x7c698, actor1484_a_collect_changed_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7c6ac, actor1484_a_collect_changed_fields_unwind_funclet, 0x2445e0);

GUEST_FUNCTION(0x7c6d0, actor1572_collect_changed_fields) {
    guest::ShortFormListBody(ctx, guest::kHandler1572, guest::kChecks1572, guest::kList1572,
                             guest::actor1304_collect_changed_fields);
}
// Inside the short form; its bytes end in an indirect jump.
GUEST_UNTRANSLATED_ENTRY(0x7c736, actor1572_collect_changed_fields_7c736);
GUEST_RETHROW_FUNCLET(0x7c90f, actor1572_collect_changed_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7c923, actor1572_collect_changed_fields_unwind_funclet, 0x2446b8);

GUEST_FUNCTION(0x7c940, actor1332_collect_changed_fields) {
    guest::ShortFormListBody(ctx, guest::kHandler1332, guest::kChecks1332, guest::kList1332,
                             guest::actor1304_collect_changed_fields);
}
GUEST_RETHROW_FUNCLET(0x7caba, actor1332_collect_changed_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7cace, actor1332_collect_changed_fields_unwind_funclet, 0x244734);

// Always the parent list; field 1's string copies under frame state 1, field n's lookup
// under state n + 1.
GUEST_FUNCTION(0x7d4b0, actor1848_collect_changed_fields) {
    guest::ListBody(ctx, guest::kHandler1848, guest::kChecks1848, guest::kList1848,
                    guest::actor1484_a_collect_changed_fields, true);
}
GUEST_RETHROW_FUNCLET(0x7d6be, actor1848_collect_changed_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7d6d2, actor1848_collect_changed_fields_unwind_funclet, 0x2447b0);
// After the name funclet's append: the rethrow.
GUEST_ENTRY(0x7d6e1, actor1848_collect_changed_fields_unwind_funclet_7d6e1) {
    GuardRethrowInFlight(ctx, 0x7d6ed, guest::guest_cxx_throw);
}

GUEST_FUNCTION(0x7d6f0, actor1176_a_collect_changed_fields) { guest::List1176A(ctx); }
// At the branch on +1068 bit 0x1, before the parent call. The entry is named by the bit it
// decides on, not by the flags a jump brings, so the bit is read again.
GUEST_ENTRY(0x7d727, actor1176_a_collect_changed_fields_7d727) {
    guest::List1176A(ctx, {guest::From::kParentBranch});
}
// The entries inside an instruction rejoin after a few stray operations, which are left out.
// At the string copies of row 1 (the map already pushed).
GUEST_ENTRY(0x7d78f, actor1176_a_collect_changed_fields_7d78f) {
    guest::List1176A(ctx, AtCheck(1, Phase::kFirstCopy));
}
// Its bytes never rejoin the routine and end in an indirect jump.
GUEST_UNTRANSLATED_ENTRY(0x7d884, actor1176_a_collect_changed_fields_7d884);
// In row 5's lookup, after the guard test.
GUEST_ENTRY(0x7d960, actor1176_a_collect_changed_fields_7d960) { guest::List1176A(ctx, AtCheck(5, Phase::kGuardSet)); }
// Row 8's lookup, at the setting of its guard bit.
GUEST_ENTRY(0x7da65, actor1176_a_collect_changed_fields_7da65) { guest::List1176A(ctx, AtCheck(8, Phase::kGuardSet)); }
// At the advance of the cursor after row 8 (three entries).
GUEST_ENTRY(0x7da8e, actor1176_a_collect_changed_fields_7da8e) { guest::List1176A(ctx, AtCheck(8, Phase::kAdvance)); }
GUEST_ENTRY(0x7da91, actor1176_a_collect_changed_fields_7da91) { guest::List1176A(ctx, AtCheck(8, Phase::kAdvance)); }
GUEST_ENTRY(0x7da98, actor1176_a_collect_changed_fields_7da98) { guest::List1176A(ctx, AtCheck(8, Phase::kAdvance)); }
// The end of row 10's lookup, before its append.
GUEST_ENTRY(0x7db61, actor1176_a_collect_changed_fields_7db61) {
    guest::List1176A(ctx, AtCheck(10, Phase::kLookupEnd));
}
// The end of row 15's lookup, before its append.
GUEST_ENTRY(0x7dd30, actor1176_a_collect_changed_fields_7dd30) {
    guest::List1176A(ctx, AtCheck(15, Phase::kLookupEnd));
}
GUEST_RETHROW_FUNCLET(0x7e00f, actor1176_a_collect_changed_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7e023, actor1176_a_collect_changed_fields_unwind_funclet, 0x244848);

// Rows 5 to 17 only with +1068 bit 0x1. The entries lie behind that test: the rows after
// them run whatever the bit.
GUEST_FUNCTION(0x7e040, actor1376_collect_changed_fields) { guest::List1376(ctx); }
// Row 7's lookup, at its guard test.
GUEST_ENTRY(0x7e388, actor1376_collect_changed_fields_7e388) {
    guest::List1376(ctx, AtCheckInGroup(7, Phase::kGuardTest));
}
// At the append of row 8, then row 9 on.
GUEST_ENTRY(0x7e414, actor1376_collect_changed_fields_7e414) {
    guest::List1376(ctx, AtCheckInGroup(8, Phase::kAppend));
}
// At the first string copy of row 14 (the map already pushed).
GUEST_ENTRY(0x7e69f, actor1376_collect_changed_fields_7e69f) {
    guest::List1376(ctx, AtCheckInGroup(14, Phase::kFirstCopy));
}
// At the second string copy of row 14 (the map and the saved copy's string on the stack).
GUEST_ENTRY(0x7e6a7, actor1376_collect_changed_fields_7e6a7) {
    guest::List1376(ctx, AtCheckInGroup(14, Phase::kSecondCopy));
}
// Row 17's lookup, at the call of the class getter.
GUEST_ENTRY(0x7e885, actor1376_collect_changed_fields_7e885) {
    guest::List1376(ctx, AtCheckInGroup(17, Phase::kGetter));
}
GUEST_RETHROW_FUNCLET(0x7e8c3, actor1376_collect_changed_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7e8d7, actor1376_collect_changed_fields_unwind_funclet, 0x244a68);

GUEST_FUNCTION(0x7e900, actor1360_collect_changed_fields) {
    guest::ShortFormListBody(ctx, guest::kHandler1360, guest::kChecks1360, guest::kList1360,
                             guest::actor1332_collect_changed_fields);
}
GUEST_RETHROW_FUNCLET(0x7ea7a, actor1360_collect_changed_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7ea8e, actor1360_collect_changed_fields_unwind_funclet, 0x244c3c);
