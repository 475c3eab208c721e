// Allocation wrappers and growable arrays: construction, growth, emptying, checked
// removal and the destructors of arrays of 1-, 2- and 4-byte elements.
#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/containers/dyn_array_destructor.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kArrayFileText = 0x2298e0;
constexpr uint32_t kExprIndexNegative = 0x2298d4;  // line 501
constexpr uint32_t kExprIndexAboveCount = 0x2298c4;  // line 502
constexpr uint32_t kExprRangeAboveCount = 0x2298ac;  // line 503

// The growth rule: count + (3 * count) / 8 + 32, signed, truncating toward zero.
uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }
}  // namespace
}  // namespace guest

// ---- allocation wrappers ----

GUEST_FUNCTION(0x11000, mem_operator_new) {
    ctx->eax = Arg(ctx, 0);
    ctx->ecx = Read32(kAllocatorGlobal);
    Push(ctx, 0x2295b8);
    Push(ctx, ctx->eax);
    ctx->edx = Read32(ctx->ecx);
    Call(ctx, 0x11014, Read32(ctx->edx));
    return Ret(ctx);
}

GUEST_FUNCTION(0x11020, mem_operator_delete) {
    ctx->eax = Arg(ctx, 0);
    ctx->ecx = Read32(kAllocatorGlobal);
    Push(ctx, ctx->eax);
    ctx->edx = Read32(ctx->ecx);
    Call(ctx, 0x11030, Read32(ctx->edx + 8));
    return Ret(ctx);
}

// cdecl (block[, ignored size]): frees through allocator slot 2 inside a guard frame.
// Entry 1 is the epilogue at 0x11a7c, the catch continuation.
namespace guest {
static void mem_free_guarded_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto epilogue;
    GuardFrameEnter(ctx, 0x199480, 12);
    ctx->eax = Read32(ctx->ebp + 8);
    ctx->ecx = Read32(kAllocatorGlobal);
    Push(ctx, ctx->eax);
    ctx->edx = Read32(ctx->ecx);
    SetTryState(ctx, 0);
    Call(ctx, 0x11a77, Read32(ctx->edx + 8));
epilogue:
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x11a40, mem_free_guarded) { mem_free_guarded_body(ctx, 0); }
GUEST_ENTRY(0x11a7c, mem_free_guarded_11a7c) { mem_free_guarded_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x11a88, mem_free_guarded_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x11a9c, mem_free_guarded_unwind_funclet, 0x22999c);

// ---- construction, growth, emptying ----

GUEST_FUNCTION(0x11ff0, dyn_array_construct) {
    ctx->eax = ctx->ecx;
    Write32(ctx->eax, 0);
    Write32(ctx->eax + 4, 0);
    Write32(ctx->eax + 8, 0);
    return Ret(ctx);
}

// this-call (n, element size), ret 8: count = max = n with storage for n elements.
GUEST_FUNCTION(0x11910, dyn_array_construct_count) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->eax = Stack(ctx, 8);
    Push(ctx, Stack(ctx, 0xC));
    Write32(ctx->esi + 4, ctx->eax);
    Write32(ctx->esi + 8, ctx->eax);
    Write32(ctx->esi, 0);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x1192d, dyn_array_realloc);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (n, element size, exact), ret 12: eax = the index of the first new element.
GUEST_FUNCTION(0x11560, dyn_array_add) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + 4);
    ctx->eax = ctx->edi + Stack(ctx, 0xC);
    Write32(ctx->esi + 4, ctx->eax);
    if (S32(ctx->eax) > S32(Read32(ctx->esi + 8))) {
        Write32(ctx->esi + 8, Stack(ctx, 0x14) == 0 ? GrownMax(ctx->eax) : ctx->eax);
        Push(ctx, Stack(ctx, 0x10));
        ctx->ecx = ctx->esi;
        Call(ctx, 0x11599, dyn_array_realloc);
    }
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call (element size, slack), ret 8: count = 0, max = slack, resized.
GUEST_FUNCTION(0x115a0, dyn_array_empty) {
    ctx->eax = Arg(ctx, 1);
    ctx->edx = Arg(ctx, 0);
    Write32(ctx->ecx + 4, 0);
    Write32(ctx->ecx + 8, ctx->eax);
    Push(ctx, ctx->edx);
    Call(ctx, 0x115b8, dyn_array_realloc);
    return Ret(ctx, 8);
}

// this-call (slack), ret 4: as dyn_array_empty for 2-byte elements; the argument slot
// becomes the element size and dyn_array_realloc returns to this routine's caller.
GUEST_FUNCTION(0x11c90, dyn_array_empty_elem2) {
    ctx->eax = Arg(ctx, 0);
    Write32(ctx->ecx + 4, 0);
    Write32(ctx->ecx + 8, ctx->eax);
    Write32(ctx->esp + 4, 2);
    return TailCall(ctx, dyn_array_realloc);
}

GUEST_FUNCTION(0x11cb0, dyn_array_byte_address) {
    ctx->eax = Read32(ctx->ecx) + Arg(ctx, 0);
    return Ret(ctx, 4);
}

// this-call (sink, element size), ret 8: sink slot 5 (count * size, max * size).
GUEST_FUNCTION(0x118e0, dyn_array_count_bytes) {
    uint32_t size = Arg(ctx, 1);
    ctx->eax = Read32(ctx->ecx + 8) * size;
    ctx->edx = Read32(ctx->ecx + 4) * size;
    Push(ctx, ctx->eax);
    Push(ctx, ctx->edx);
    ctx->ecx = Stack(ctx, 0xC);
    ctx->eax = Read32(ctx->ecx);
    Call(ctx, 0x118ff, Read32(ctx->eax + 0x14));
    return Ret(ctx, 8);
}

// cdecl (array): appends one uninitialised 12-byte element and returns its address.
GUEST_FUNCTION(0x11dc0, dyn_array_append_slot_elem12) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    Push(ctx, ctx->edi);
    ctx->edi = Read32(ctx->esi + 4);
    ctx->eax = ctx->edi + 1;
    Write32(ctx->esi + 4, ctx->eax);
    if (S32(ctx->eax) > S32(Read32(ctx->esi + 8))) {
        Write32(ctx->esi + 8, GrownMax(ctx->eax));
        Push(ctx, 12);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x11df2, dyn_array_realloc);
    }
    ctx->eax = Read32(ctx->esi) + ctx->edi * 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// In the fill bytes three bytes before the routine: they execute as no-operations.
GUEST_ENTRY(0x11dbd, dyn_array_append_slot_elem12_11dbd) { return TailCall(ctx, dyn_array_append_slot_elem12); }

// ---- checked removal ----

namespace guest {
namespace {
constexpr CheckedRemoveSite kRemoveElem2{2, 0x11ce1, 0x11cfd, 0x11d22, 0x11d30};
constexpr CheckedRemoveSite kRemoveElem1{1, 0x11d61, 0x11d7d, 0x11da2, 0x11db0};
}  // namespace

// esi = the array, edi = index, ebx = n. kRemoveInside502 is 0x11cf0, which decodes from inside
// the push of the 502 assertion's file text: cwde; and al, [eax]; then the push of the
// expression text and the call. It expects the prologue's frame (ebx, esi, edi saved)
// with two caller words on top, in the places of the skipped pushes: [esp] is taken
// as the file-text argument and [esp+4] as the line; the 12 bytes dropped after the
// call are these two words and the expression text.
void CheckedRemoveBody(GuestContext* ctx, const CheckedRemoveSite& site, CheckedRemoveEntry entry) {
    // The assertions do not return in the game; where one does here, a run whose removal
    // would move bytes before or after the array fails the state instead. A run whose move
    // is empty goes on.
    bool reported = false;
    if (entry == kRemoveInside502) goto inside_502;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    ctx->ebx = Stack(ctx, 0x14);
    if (S32(ctx->edi) < 0) {
        CallCdecl(ctx, site.assert501_return, guest_assert_fail, kExprIndexNegative, kArrayFileText, 501);
        reported = true;
    }
    if (S32(ctx->edi) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, site.assert502_return, guest_assert_fail, kExprIndexAboveCount, kArrayFileText, 502);
        reported = true;
    }
    goto check_503;
inside_502:
    reported = true;
    ctx->eax = Sx16(ctx->eax);
    SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
    Push(ctx, kExprIndexAboveCount);
    Call(ctx, site.assert502_return, guest_assert_fail);
    ctx->esp += 12;
check_503:
    if (S32(ctx->edi + ctx->ebx) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, site.assert503_return, guest_assert_fail, kExprRangeAboveCount, kArrayFileText, 503);
        reported = true;
    }
    if (reported && RemovalMoveWritesOutside(Read32(ctx->esi + 4), ctx->edi, ctx->ebx, site.element_size))
        FailGuestState(ctx, site.remove_return - 5, "checked removal: the run lies outside the array");
    PushArgs(ctx, ctx->edi, ctx->ebx, site.element_size);
    ctx->ecx = ctx->esi;
    Call(ctx, site.remove_return, dyn_array_remove);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest

GUEST_FUNCTION(0x11cc0, dyn_array_remove_checked_elem2) { CheckedRemoveBody(ctx, kRemoveElem2, kRemoveFromStart); }
GUEST_ENTRY(0x11cf0, dyn_array_remove_checked_elem2_11cf0) { CheckedRemoveBody(ctx, kRemoveElem2, kRemoveInside502); }
GUEST_FUNCTION(0x11d40, dyn_array_remove_checked_elem1) { CheckedRemoveBody(ctx, kRemoveElem1, kRemoveFromStart); }

// ---- destructors ----

namespace guest {
namespace {
constexpr DestructorSite kDestroyElem4{4, 0x199428, 0x117c1, 0x117dd, 0x117ec, 0x11806};
constexpr DestructorSite kDestroyElem2{2, 0x1994f8, 0x11ed1, 0x11eed, 0x11efc, 0x11f16};
constexpr DestructorSite kDestroyElem1{1, 0x1994f8, 0x11f81, 0x11f9d, 0x11fac, 0x11fc6};
constexpr DestructorSite kDestroyElem4D{4, 0x199578, 0x12c51, 0x12c6d, 0x12c7c, 0x12c96};

}  // namespace

// The guard frame without a frame pointer; esi = the array, edi = the count read once.
// The state word is at [esp+0x14] once the frame is built.
void DynArrayDestructorBody(GuestContext* ctx, const DestructorSite& site, DestructorEntry entry) {
    // The reports do not return in the game. Where one does here, the removal of all from 0
    // moves nothing while the count is the one read (a negative count too), and goes on; a
    // count that changed since it was read, or an edi at an entry that is not the count,
    // would have it move bytes outside the array, so the state is failed instead. An array
    // of arrays' remover checks its run itself.
    bool reported = false;
    switch (entry) {
        case kFromStart: break;
        case kAtCall503: goto call_503;
        case kStrayBefore502: goto stray_before_502;
        case kEpiloguePopEsi: goto epilogue_pop_esi;
        case kAt502Report: goto push_502;
        case kAfterSizePush: goto after_size_push;
        case kInside502ExpressionPush: goto inside_502_expression_push;
        case kAtZeroing: goto zero_data;
        case kAtZeroMax: goto zero_max;
        case kEpilogueChainHead: goto epilogue_chain_head;
        case kEpilogueDropFrame: goto epilogue_drop_frame;
        case kAt502Branch: goto branch_502;
        case kAt503Test: goto check_503;
        case kInsideFrameLink:
            ctx->eax = 0;  // and eax, 0: the tail of the fs:[0] store
            [[fallthrough]];
        case kAtRegisterSaves:
            Push(ctx, ctx->ecx);
            [[fallthrough]];
        case kAtEsiSave:
            Push(ctx, ctx->esi);
            Push(ctx, ctx->edi);
            goto frame_built;
    }
    GuardFrameEnterNoFp(ctx, FrameHandlerOrHost(site.handler));
frame_built:
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + 4);
    SetStack(ctx, 0x14, 0);
    FlagsLogic<uint32_t>(ctx, ctx->edi);  // test edi, edi
branch_502:
    if (!CondL(ctx)) goto check_503;
    goto push_502;
stray_before_502:
    // Decoded from inside an instruction: add [eax], al; add [ebp+0x17], bh.
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    Write8(ctx->ebp + 0x17, Read8(ctx->ebp + 0x17) + Hi8(ctx->ebx));
push_502:
    CallCdecl(ctx, site.assert502_return, guest_assert_fail, kExprIndexAboveCount, kArrayFileText, 502);
    reported = true;
    goto check_503;
inside_502_expression_push:
    // The tail of the expression text's push decodes as and al, [eax]; the report then
    // takes the three words on the stack as its arguments.
    reported = true;
    SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
    Call(ctx, site.assert502_return, guest_assert_fail);
    ctx->esp += 12;
check_503:
    // Against the count read again this never fires unless the count changed since it was
    // read; a site that checks against max fires for a count above max.
    if (S32(ctx->edi) <= S32(Read32(ctx->esi + (site.checks_max ? 8 : 4)))) goto remove_all;
    PushArgs(ctx, kExprRangeAboveCount, kArrayFileText, 503);
call_503:
    reported = true;
    Call(ctx, site.assert503_return, guest_assert_fail);
    ctx->esp += 12;
remove_all:
    if (reported && site.remove_arrays == nullptr &&
        RemovalMoveWritesOutside(Read32(ctx->esi + 4), 0, ctx->edi, site.element_size))
        FailGuestState(ctx, site.remove_return - 5, "array destructor: the removal lies outside the array");
    if (site.remove_arrays != nullptr) {
        PushArgs(ctx, 0, ctx->edi);
        ctx->ecx = ctx->esi;
        Call(ctx, site.remove_return, site.remove_arrays);
        goto removed;
    }
    Push(ctx, site.element_size);
after_size_push:
    PushArgs(ctx, 0, ctx->edi);
    ctx->ecx = ctx->esi;
    Call(ctx, site.remove_return, dyn_array_remove);
removed:
    SetStack(ctx, 0x14, 0xFFFFFFFF);
    ctx->eax = Read32(ctx->esi);
    if (ctx->eax != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        Push(ctx, ctx->eax);
        ctx->edx = Read32(ctx->ecx);
        Call(ctx, site.free_return, Read32(ctx->edx + 8));
    }
zero_data:
    Write32(ctx->esi, 0);
zero_max:
    Write32(ctx->esi + 8, 0);
    Write32(ctx->esi + 4, 0);
    GuardFrameLeaveNoFpHead(ctx);
epilogue_pop_esi:
    GuardFrameLeaveNoFpTail(ctx);
    return Ret(ctx);
epilogue_chain_head:
    Write32(Fs(ctx, 0), ctx->ecx);
epilogue_drop_frame:
    ctx->esp += 16;
    return Ret(ctx);
}
}  // namespace guest

GUEST_FUNCTION(0x11780, dyn_array_destroy_elem4) { DynArrayDestructorBody(ctx, kDestroyElem4, kFromStart); }
GUEST_ENTRY(0x117d8, dyn_array_destroy_elem4_117d8) { DynArrayDestructorBody(ctx, kDestroyElem4, kAtCall503); }
GUEST_FUNCTION(0x11e90, dyn_array_destroy_elem2) { DynArrayDestructorBody(ctx, kDestroyElem2, kFromStart); }
GUEST_ENTRY(0x11eb8, dyn_array_destroy_elem2_11eb8) { DynArrayDestructorBody(ctx, kDestroyElem2, kStrayBefore502); }
GUEST_FUNCTION(0x11f40, dyn_array_destroy_elem1) { DynArrayDestructorBody(ctx, kDestroyElem1, kFromStart); }
GUEST_FUNCTION(0x12c10, dyn_array_destroy_elem4_d) { DynArrayDestructorBody(ctx, kDestroyElem4D, kFromStart); }
GUEST_ENTRY(0x12caf, dyn_array_destroy_elem4_d_12caf) { DynArrayDestructorBody(ctx, kDestroyElem4D, kEpiloguePopEsi); }

// ---- accessors and copies ----

GUEST_FUNCTION(0x11550, member_dword_4_get) {
    ctx->eax = Read32(ctx->ecx + 4);
    return Ret(ctx);
}

GUEST_FUNCTION(0x11940, dword4_construct) {
    ctx->eax = ctx->ecx;
    for (uint32_t i = 0; i < 4; ++i) Write32(ctx->eax + 4 * i, Arg(ctx, i));
    return Ret(ctx, 16);
}

// cdecl (destination, source, byte count): count / 4 dwords, then count % 4 bytes.
GUEST_FUNCTION(0x118a0, mem_copy_bytes) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    ctx->esi = Stack(ctx, 0x14);
    ctx->ecx = Stack(ctx, 0x18);
    ctx->ebx = ctx->ecx & 3;
    ctx->ecx >>= 2;
    GuestRepMovs(ctx, 4);
    ctx->ecx = ctx->ebx;
    GuestRepMovs(ctx, 1);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
