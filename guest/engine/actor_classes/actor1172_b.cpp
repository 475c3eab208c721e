// The source file of actor1172_b: the class's construction, link and registration, the
// placement reset, the reference test, a 12-byte record serialiser and the destruction
// and removal of 64-byte records that own two arrays.
#include "guest/engine/containers/array_run_bounds.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x743a0, elem88_array_destroy);
GUEST_EXTERN(0x8fd50, elem64_destroy);

namespace guest {
namespace {
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, 0x230498};
constexpr ClassRef kActor1172B{0x448554, 0x8fc20, 0x8fab0, 0, 0x230498};
constexpr ClassRow kActor1172BRow{kActor1172B, kActorBase, kRootClass, 1172, 0, 0x247c6a, 0x8fc10,
                                  kNoStaticConstructor, 0x19f98b, 0x247c3c, 51};
constexpr uint32_t kActor1172BVtable = 0x240578;
constexpr uint32_t kSourceFile = 0x247c3c, kExprLinkSet = 0x24068c, kPlacementRecord = 0x2c51d8;
constexpr uint32_t kArrayFile = 0x2298e0, kExprIndexNegative = 0x2298d4, kExprIndexAboveCount = 0x2298c4,
                   kExprRangeAboveCount = 0x2298ac;
constexpr uint32_t kFlagByte = 40, kLocation = 620, kRotation = 632, kOwner = 776, kLink = 820;
constexpr uint32_t kArchiveTransfer = 4 / 4;
constexpr uint32_t kElem64Bytes = 64;
}  // namespace
}  // namespace guest

// this-call, ret: asserts +820 is set (and goes on when the report returns), the two
// placement records from the constant at 0x2c51d8, location and rotation 0, and the
// three words +840..+848 cleared. esi = this.
GUEST_FUNCTION(0x8f9a0, actor1172_b_reset_placement) {
    GuardFrameEnter(ctx, 0x19f970, 0xc);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (Read32(ctx->esi + kLink) == 0)
        CallCdecl(ctx, 0x8f9d6, guest_assert_fail, kExprLinkSet, kSourceFile, 22u);
    for (uint32_t w = 0; w < 20; w += 4) {
        Write32(ctx->esi + 1100 + w, Read32(kPlacementRecord + w));
        Write32(ctx->esi + 1120 + w, Read32(kPlacementRecord + w));
    }
    for (uint32_t c = 0; c < 12; c += 4) {
        WriteF32(ctx->esi + kLocation + c, 0.0f);
        Write32(ctx->esi + kRotation + c, 0);
        Write32(ctx->esi + 840 + c, 0);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// The caught text at [ebp-0x14], thrown again from [ebp-0x18] (slots chosen).
GUEST_RETHROW_FUNCLET(0x8fa78, actor1172_b_reset_placement_rethrow_funclet, -0x14, -0x18, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8fa8c, actor1172_b_reset_placement_unwind_funclet, 0x247c0c);

GUEST_FUNCTION(0x8fab0, class_link_actor1172_b) { ClassLinkInline(ctx, kActor1172BRow); }

// cdecl (archive, record): the record's three words through the archive's transfer slot;
// eax = the archive. esi = the archive, edi = the record.
GUEST_FUNCTION(0x8fbd0, archive_serialize_vector_b) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xc);
    ctx->edi = Stack(ctx, 0x10);
    for (uint32_t w = 0; w < 12; w += 4)
        CallThiscall(ctx, 0x8fbe6 + 3 * w, VirtualTarget(ctx->esi, kArchiveTransfer), ctx->esi, ctx->edi + w, 4u);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (memory or 0): eax = the memory, a base object with the actor base's three words
// cleared and the vtable of actor1172_b.
GUEST_FUNCTION(0x8fc10, actor1172_b_internal_construct) {
    ctx->ecx = Stack(ctx, 4);
    if (ctx->ecx != 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        Call(ctx, 0x8fc19, object_base_construct);
        Write32(ctx->esi + 928, 0);
        Write32(ctx->esi + 932, 0);
        Write32(ctx->esi + 936, 0);
        Write32(ctx->esi, kActor1172BVtable);
        ctx->ecx = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
GUEST_FUNCTION(0x8fc20, class_register_actor1172_b) { ClassRegisterInline(ctx, kActor1172BRow); }
// An entry inside the registration, no more than its place given (listed with the class's
// source file too).
GUEST_UNTRANSLATED_ENTRY(0x8fcc9, class_register_actor1172_b_8fcc9);

// this-call, ret: eax = 1 for an actor1172_b (or a class derived from it) with bit 0 of
// byte +40 clear, else 0; an object with neither reference (+820, +776) is 0 without its
// class being asked for. esi = this.
GUEST_FUNCTION(0x8fce0, actor1172_b_has_ref_flag40_clear) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kLink) == 0 && Read32(ctx->esi + kOwner) == 0) {
        ctx->eax = 0;
    } else {
        ClassGetInline(ctx, kActor1172B, 0x8fd05, 0x8fd11);
        const bool derived = ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax);
        ctx->eax = derived && (Read8(ctx->esi + kFlagByte) & 1) == 0 ? 1 : 0;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on a 64-byte record, ret: its 4-byte array (+52), then its 88-byte array (+40).
GUEST_FUNCTION(0x8fd50, elem64_destroy) {
    GuardFrameEnterNoFp(ctx, 0x19f9ab);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 8, ctx->esi);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0x8fd75, dyn_array_destroy_elem4_b, ctx->esi + 52);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x8fd83, elem88_array_destroy, ctx->esi + 40);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// this-call on a DynArray of 64-byte records (index, count), ret 8: the checks of lines
// 501 to 503 (when a report returns, a run that writes nothing goes on; one that would
// destroy or move records outside the array stops the program instead), each removed record
// destroyed, then the removal. esi = the array, edi = the index, ebx = the record.
GUEST_FUNCTION(0x8fda0, elem64_array_remove) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    const uint32_t count = Stack(ctx, 0x14);
    bool reported = false;
    if (S32(ctx->edi) < 0) {
        CallCdecl(ctx, 0x8fdc3, guest_assert_fail, kExprIndexNegative, kArrayFile, 501u);
        reported = true;
    }
    if (S32(ctx->edi) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, 0x8fddd, guest_assert_fail, kExprIndexAboveCount, kArrayFile, 502u);
        reported = true;
    }
    if (S32(ctx->edi + count) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, 0x8fdf9, guest_assert_fail, kExprRangeAboveCount, kArrayFile, 503u);
        reported = true;
    }
    if (reported && (CountedLoopWritesOutside(Read32(ctx->esi + 4), ctx->edi, count) ||
                     RemovalMoveWritesOutside(Read32(ctx->esi + 4), ctx->edi, count, kElem64Bytes)))
        FailGuestState(ctx, 0x8fda0, "elem64_array_remove: the run lies outside the array");
    ctx->ebx = Read32(ctx->esi) + ctx->edi * kElem64Bytes;
    for (uint32_t k = 0; S32(k) < S32(count); ++k) {
        CallThiscall(ctx, 0x8fe12, elem64_destroy, ctx->ebx);
        ctx->ebx += kElem64Bytes;
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x8fe2b, dyn_array_remove, ctx->esi, ctx->edi, count, kElem64Bytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
// An entry inside the removal, no more than its place given.
GUEST_UNTRANSLATED_ENTRY(0x8fda3, elem64_array_remove_8fda3);

// cdecl (record): elem64_destroy on it.
GUEST_FUNCTION(0x8fe40, elem64_destroy_at) {
    ctx->ecx = Stack(ctx, 4);
    return TailCall(ctx, elem64_destroy);
}
