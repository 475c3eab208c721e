// The actor's playback slots: clearing one slot, and turning a sequence name into the
// actor's sequence entry (the form of the actor operation in vtable slot 38).
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x63800, named_object_array_add);
GUEST_EXTERN(0x11c60, class_is_a);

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
