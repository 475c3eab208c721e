// The per-class symbol lookups, and the actor's playback slots: clearing one slot, and
// turning a sequence name into the actor's sequence entry (the form of the actor operation
// in vtable slot 38).
#include "guest/engine/actor_classes/class_symbol_lookup.h"
#include "guest/engine/animation/component_classes.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x63800, named_object_array_add);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x13650, wcs_compare);

namespace guest {
namespace {
// Slot fields of the actor (i is the slot number; parallel arrays).
constexpr uint32_t kSlotPriority = 0x2d, kSlotRepeat = 0x39, kMainPosition = 0x48, kSlotPosition = 0x4c,
                   kSlotRate = 0x68, kMainSequenceName = 0x84, kSlotSequenceName = 0x88, kMainSequence = 0xa0,
                   kSlotSequence = 0xa8, kSlotChangeRate = 0xc4, kSlotLeadTime = 0xdc;
constexpr uint32_t kNameQueryObject = 0x128, kSecondSource = 0x304, kSequenceSource = 0x310;
constexpr uint32_t kSecondSourceQueryObject = 0x26c;
// The assertion texts of the slot number's test.
constexpr uint32_t kSlotAssertText = 0x23caf0, kSlotsFileText = 0x23cb2c, kSlotAssertLine = 22;
constexpr uint32_t kSequenceFindName = 0x23cb5c;
constexpr ClassRef kObject716{0x448fa0, 0xfbf10, 0xf8960, 0, 0x230498};
}  // namespace
}  // namespace guest

// The per-class symbol lookups: one member per class, each 0x90 bytes, that differ only
// in their constants (the shape in class_symbol_lookup.h).
namespace guest {
namespace {
constexpr SymbolLookupRow kSymbolLookups[] = {
    {0x50110, 0x23c7dc, {0x447f68, 0x71940, 0x69c80, 0, kGamePackageText}, 0x2971a0, 8},
    {0x501a0, 0x23c7fc, {0x448014, 0x738c0, 0x74eb0, 0, kGamePackageText}, 0x297588, 8},
    {0x50230, 0x23c81c, {0x447f80, 0x71dc0, 0x78b60, 0, kGamePackageText}, 0x2975d0, 8},
    {0x502c0, 0x23c844, {0x448000, 0x735c0, 0x79e80, 0, kGamePackageText}, 0x2975e8, 8},
    {0x50350, 0x23c868, {0x448004, 0x73680, 0x7bdb0, 0, kGamePackageText}, 0x297640, 8},
    {0x503e0, 0x23c894, {0x447f88, 0x71f40, 0x78c70, 0, kGamePackageText}, 0x297678, 8},
    {0x50470, 0x23c8bc, {0x447f7c, 0x71d00, 0x7b970, 0, kGamePackageText}, 0x297688, 8},
    {0x50500, 0x23c8e4, {0x447fac, 0x72600, 0x7bb90, 0, kGamePackageText}, 0x2976b0, 8},
    {0x50590, 0x23c914, {0x447f94, 0x72180, 0x74520, 0, kGamePackageText}, 0x2976c8, 8},
    {0x50620, 0x23c948, {0x448bb8, 0xc9d90, 0xc2870, 0, kGamePackageText}, 0x2976d8, 8},
    {0x506b0, 0x23c968, {0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackageText}, 0x297820, 8},
    {0x50740, 0x23c994, {0x448f90, 0xf8390, 0xf6cf0, 0, kGamePackageText}, 0x2978e8, 8},
    {0x507d0, 0x23c9c8, {0x4483b4, 0x8c4c0, 0x88380, 0, kGamePackageText}, 0x297928, 8},
    {0x50860, 0x23c9ec, {0x4483d0, 0x8e160, 0x8d6a0, 0, kGamePackageText}, 0x297a10, 12},
    {0x508f0, 0x23ca10, {0x448564, 0x907f0, 0x908a0, 0, kGamePackageText}, 0x297a00, 8},
};

void SymbolLookup(GuestContext* ctx, int member, LookupFrom from = LookupFrom::kEntry) {
    SymbolLookupBody(ctx, kSymbolLookups[member], from);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x50110, class_symbol_lookup_actor_base) { SymbolLookup(ctx, 0); }
GUEST_FUNCTION(0x501a0, class_symbol_lookup_actor1124_c) { SymbolLookup(ctx, 1); }
GUEST_FUNCTION(0x50230, class_symbol_lookup_actor1548) { SymbolLookup(ctx, 2); }
GUEST_FUNCTION(0x502c0, class_symbol_lookup_actor1288) { SymbolLookup(ctx, 3); }
GUEST_FUNCTION(0x50350, class_symbol_lookup_actor1320) { SymbolLookup(ctx, 4); }
GUEST_FUNCTION(0x503e0, class_symbol_lookup_actor1484_a) { SymbolLookup(ctx, 5); }
GUEST_FUNCTION(0x50470, class_symbol_lookup_actor1848) { SymbolLookup(ctx, 6); }
GUEST_FUNCTION(0x50500, class_symbol_lookup_actor1664) { SymbolLookup(ctx, 7); }
GUEST_FUNCTION(0x50590, class_symbol_lookup_actor1392_b) { SymbolLookup(ctx, 8); }
GUEST_FUNCTION(0x50620, class_symbol_lookup_actor2148_b) { SymbolLookup(ctx, 9); }
GUEST_FUNCTION(0x506b0, class_symbol_lookup_actor3428_b) { SymbolLookup(ctx, 10); }
GUEST_FUNCTION(0x50740, class_symbol_lookup_object228_a) { SymbolLookup(ctx, 11); }
GUEST_FUNCTION(0x507d0, class_symbol_lookup_object132_b) { SymbolLookup(ctx, 12); }
GUEST_FUNCTION(0x50860, class_symbol_lookup_object2068) { SymbolLookup(ctx, 13); }
GUEST_FUNCTION(0x508f0, class_symbol_lookup_object56_a) { SymbolLookup(ctx, 14); }

// Entries inside the lookups' bytes. Those inside an instruction run their spurious
// operations' effects on nothing the routine keeps, and are left out; the rest of each
// runs as stated. A decode of the fill bytes before a member runs that member whole.
GUEST_ENTRY(0x50150, class_symbol_lookup_actor_base_50150) { SymbolLookup(ctx, 0, LookupFrom::kRestoreEbx); }
GUEST_ENTRY(0x5022d, class_symbol_lookup_actor1548_5022d) { SymbolLookup(ctx, 2); }
GUEST_ENTRY(0x50405, class_symbol_lookup_actor1484_a_50405) { SymbolLookup(ctx, 5, LookupFrom::kAfterRegistration); }
GUEST_ENTRY(0x5072c, class_symbol_lookup_actor3428_b_5072c) { SymbolLookup(ctx, 10, LookupFrom::kTableRestore); }
GUEST_ENTRY(0x50800, class_symbol_lookup_object132_b_50800) { SymbolLookup(ctx, 12, LookupFrom::kStoreClass); }
GUEST_ENTRY(0x5080d, class_symbol_lookup_object132_b_5080d) { SymbolLookup(ctx, 12, LookupFrom::kReturn); }
GUEST_ENTRY(0x50811, class_symbol_lookup_object132_b_50811) { SymbolLookup(ctx, 12, LookupFrom::kReturn); }
GUEST_ENTRY(0x50818, class_symbol_lookup_object132_b_50818) { SymbolLookup(ctx, 12, LookupFrom::kTableSearch); }
GUEST_ENTRY(0x5085c, class_symbol_lookup_object2068_5085c) { SymbolLookup(ctx, 13); }
GUEST_ENTRY(0x50888, class_symbol_lookup_object2068_50888) { SymbolLookup(ctx, 13, LookupFrom::kCallRegistration); }
GUEST_ENTRY(0x50895, class_symbol_lookup_object2068_50895) { SymbolLookup(ctx, 13, LookupFrom::kCallLink); }
GUEST_ENTRY(0x5089b, class_symbol_lookup_object2068_5089b) { SymbolLookup(ctx, 13, LookupFrom::kReturn); }
GUEST_ENTRY(0x50914, class_symbol_lookup_object56_a_50914) { SymbolLookup(ctx, 14, LookupFrom::kAfterRegistration); }
GUEST_ENTRY(0x50952, class_symbol_lookup_object56_a_50952) { SymbolLookup(ctx, 14, LookupFrom::kTableSearch); }
// Their spurious operations lead on values the routine does not state (a memory word's
// increment, stale flags, stack operations): not translated.
GUEST_UNTRANSLATED_ENTRY(0x50121, class_symbol_lookup_actor_base_50121);
GUEST_UNTRANSLATED_ENTRY(0x50748, class_symbol_lookup_object228_a_50748);
GUEST_UNTRANSLATED_ENTRY(0x508d9, class_symbol_lookup_object2068_508d9);
GUEST_UNTRANSLATED_ENTRY(0x508df, class_symbol_lookup_object2068_508df);

// this-call (slot number i, signed), ret 4: forgets slot i's sequence and resets its
// values; slot_position[i] takes the main position. eax = that word. A number outside
// 0 to 7 is asserted; when the assertion returns, the computed offsets are written as
// the guest writes them (6 and 7 lie past the six-slot arrays, in guest memory).
GUEST_FUNCTION(0x50980, actor_slot_clear) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    if (S32(ctx->edi) < 0 || S32(ctx->edi) >= 8)
        CallCdecl(ctx, 0x509a7, guest_assert_fail, kSlotAssertText, kSlotsFileText, kSlotAssertLine);
    const uint32_t i = ctx->edi, word = 4 * i;
    ctx->ebx = 0;
    Write32(ctx->esi + kSlotSequenceName + word, ctx->ebx);
    Write32(ctx->esi + kSlotRate + word, ctx->ebx);
    Write32(ctx->esi + kSlotSequence + word, ctx->ebx);
    ctx->eax = Read32(ctx->esi + kMainPosition);
    Write32(ctx->esi + kSlotPosition + word, ctx->eax);
    Write8(ctx->esi + kSlotRepeat + i, 0);
    Write32(ctx->esi + kSlotChangeRate + word, ctx->ebx);
    Write32(ctx->esi + kSlotLeadTime + word, ctx->ebx);
    Write8(ctx->esi + kSlotPriority + i, 0);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (name, result cell or 0), ret 8: eax = the entry + 40 (past its object
// header) from the sequence source, the cell receiving the entry; or, without a sequence
// source, what the second source's name query returns (the cell keeps 0). Guard frame with
// 12 bytes of locals; esi = the actor, edi = the cell, ebx = the name. Entry 1 (0x50a0f)
// is the branch on the cell's test, with edi and the flags as given; entry 2 (0x50af5)
// the final ret 8.
namespace guest {
static void actor_sequence_find_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto cell_branch;
    if (entry == 2) return Ret(ctx, 8);
    GuardFrameEnter(ctx, 0x19c140, 12);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->ebx = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 0xc);
    FlagsLogic<uint32_t>(ctx, ctx->edi);
cell_branch:  // 0x50a0f
    if (ctx->zf) ctx->edi = ctx->ebp + 0xc;  // the routine's own second argument slot
    Write32(ctx->edi, 0);
    ctx->ecx = Read32(ctx->esi + kSequenceSource);
    if (ctx->ecx != 0) {
        ctx->eax = Read32(ctx->esi + kMainSequence);
        if (ctx->eax == 0 || ctx->ebx != Read32(ctx->esi + kMainSequenceName))
            CallThiscall(ctx, 0x50a3d, named_object_array_add, ctx->ecx, ctx->ebx);
        Write32(ctx->edi, ctx->eax);
        if (ctx->eax != 0) ctx->eax += 40;
    } else {
        ctx->edi = Read32(ctx->esi + kSecondSource);
        ctx->eax = 0;
        if (ctx->edi != 0) {
            ClassGetInline(ctx, kObject716, 0x50a78, 0x50a83);
            CallThiscall(ctx, 0x50a90, class_is_a, ctx->edi, ctx->eax);
            if (ctx->eax != 0) {
                ctx->ecx = Read32(ctx->esi + kNameQueryObject);
                if (ctx->ecx == 0) ctx->ecx = Read32(ctx->edi + kSecondSourceQueryObject);
                CallThiscall(ctx, 0x50ab4, VirtualTarget(ctx->ecx, 22), ctx->ecx, ctx->ebx);
            } else {
                CallThiscall(ctx, 0x50ad0, VirtualTarget(ctx->edi, 29), ctx->edi, ctx->ebx);
            }
        }
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x509e0, actor_sequence_find) { actor_sequence_find_body(ctx, 0); }
GUEST_ENTRY(0x50a0f, actor_sequence_find_50a0f) { actor_sequence_find_body(ctx, 1); }
GUEST_ENTRY(0x50af5, actor_sequence_find_50af5) { actor_sequence_find_body(ctx, 2); }
GUEST_RETHROW_FUNCLET(0x50af8, actor_sequence_find_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x50b0c, actor_sequence_find_unwind_funclet, kSequenceFindName);
