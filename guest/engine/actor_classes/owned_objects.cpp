// The clean-up of what a destroyed actor owns, the growable array of 88-byte entries that
// it empties, and the actor1196 test of an object's +820 reference.
#include "guest/engine/containers/array_run_bounds.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2ac50, dyn_array_remove_item_4);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x6dab0, dyn_array_destroy_elem24_6dab0);
GUEST_EXTERN(0x6dc10, elem88_destroy);
GUEST_EXTERN(0x718a0, elem88_array_remove);

namespace guest {
namespace {
constexpr uint32_t kEntryBytes = 88;
constexpr uint32_t kArrayData = 0, kArrayCount = 4, kArrayMax = 8;
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kAllocatorFreeSlot = 2;

// The actor's owned objects and the record of entries it fills.
constexpr uint32_t kKindByte = 756, kUnlinkKind = 11, kOwned788 = 788, kEntryRecord = 924, kOwned1076 = 1076;
constexpr uint32_t kClearedWithOwned788[] = {772, 780, 784};
// The record's entry array, and in each entry the listing object and the two arrays.
constexpr uint32_t kRecordEntries = 40, kEntryLister = 48, kEntryItems4 = 52, kEntryItems24 = 76;
constexpr uint32_t kListerActors = 1112;
constexpr uint32_t kDeletingDestructorSlot = 3;  // vtable +12

constexpr uint32_t kReleaseName = 0x243788;
// ebp frame: [ebp-0x10] the saved esp, [ebp-0x14] and [ebp-0x18] the catch slots,
// [ebp-0x1c] the actor for the removals by value.
constexpr uint32_t kReleaseLocals = 16, kActorLocal = 0x1c;

// Destroys the object in the word at `field` when there is one, deletes it through its
// vtable if the destroy step left it there, and clears the word.
void ReleaseOwned(GuestContext* ctx, uint32_t field, uint32_t destroy_return, uint32_t delete_return) {
    CallThiscall(ctx, destroy_return, object_conditional_destroy, Read32(ctx->esi + field));
    ctx->ecx = Read32(ctx->esi + field);
    if (ctx->ecx != 0)
        CallThiscall(ctx, delete_return, VirtualTarget(ctx->ecx, kDeletingDestructorSlot), ctx->ecx, 1u);
    Write32(ctx->esi + field, 0);
}
}  // namespace
}  // namespace guest

// this-call, plain ret: the owned objects at +1076 and +788 destroyed and deleted, the
// entries of the +924 record unlinked (kind 11) and emptied, then the root destroy step.
GUEST_FUNCTION(0x741c0, actor_release_owned_objects) {
    GuardFrameEnter(ctx, 0x19df1b, guest::kReleaseLocals);
    ctx->esi = ctx->ecx;
    guest::SetTryState(ctx, 0);
    if (Read32(ctx->esi + guest::kOwned1076) != 0) guest::ReleaseOwned(ctx, guest::kOwned1076, 0x741f0, 0x74200);
    if (Read32(ctx->esi + guest::kOwned788) != 0) {
        guest::ReleaseOwned(ctx, guest::kOwned788, 0x74220, 0x74230);
        for (uint32_t offset : guest::kClearedWithOwned788) Write32(ctx->esi + offset, 0);
        Write8(ctx->esi + guest::kKindByte, 0);
    }
    if (Read32(ctx->esi + guest::kEntryRecord) != 0) {
        if (Read8(ctx->esi + guest::kKindByte) == guest::kUnlinkKind) {
            Write32(ctx->ebp - guest::kActorLocal, ctx->esi);
            for (ctx->edi = 0;; ++ctx->edi) {
                ctx->ebx = Read32(ctx->esi + guest::kEntryRecord);
                if (S32(ctx->edi) >= S32(Read32(ctx->ebx + guest::kRecordEntries + guest::kArrayCount))) break;
                ctx->eax = Read32(ctx->ebx + guest::kRecordEntries + guest::kArrayData) + guest::kEntryBytes * ctx->edi;
                ctx->ecx = Read32(ctx->eax + guest::kEntryLister);
                if (ctx->ecx != 0)
                    CallThiscall(ctx, 0x74280, dyn_array_remove_item_4, ctx->ecx + guest::kListerActors,
                                 ctx->ebp - guest::kActorLocal);
                YieldCheck(ctx);
            }
        }
        for (ctx->edi = 0;; ++ctx->edi) {
            ctx->ebx = Read32(ctx->esi + guest::kEntryRecord);
            if (S32(ctx->edi) >= S32(Read32(ctx->ebx + guest::kRecordEntries + guest::kArrayCount))) break;
            ctx->ebx = Read32(ctx->ebx + guest::kRecordEntries + guest::kArrayData) + guest::kEntryBytes * ctx->edi;
            guest::SetTryState(ctx, 1);
            CallThiscall(ctx, 0x742a0, dyn_array_destroy_elem24_6dab0, ctx->ebx + guest::kEntryItems24);
            guest::SetTryState(ctx, 0);
            CallThiscall(ctx, 0x742b0, dyn_array_destroy_elem4_b, ctx->ebx + guest::kEntryItems4);
            YieldCheck(ctx);
        }
        ctx->ebx = Read32(ctx->esi + guest::kEntryRecord);
        Write32(ctx->ebx + guest::kRecordEntries + guest::kArrayCount, 0);
        Write32(ctx->ebx + guest::kRecordEntries + guest::kArrayMax, 0);
        CallThiscall(ctx, 0x742d0, dyn_array_realloc, Read32(ctx->esi + guest::kEntryRecord) + guest::kRecordEntries,
                     guest::kEntryBytes);
    }
    CallThiscall(ctx, 0x742e0, object_destroy_base, ctx->esi);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x742fe, actor_release_owned_objects_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x74312, actor_release_owned_objects_unwind_funclet, guest::kReleaseName);

// this-call (slack), ret 4: every entry destroyed, count 0, max = slack, storage resized.
GUEST_FUNCTION(0x714f0, elem88_array_empty) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + guest::kArrayCount)); ++ctx->edi) {
        CallThiscall(ctx, 0x71510, elem88_destroy, Read32(ctx->esi + guest::kArrayData) + guest::kEntryBytes * ctx->edi);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + guest::kArrayCount, 0);
    Write32(ctx->esi + guest::kArrayMax, Stack(ctx, 0xc));
    CallThiscall(ctx, 0x71530, dyn_array_realloc, ctx->esi, guest::kEntryBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (index, count), ret 8: the range checked, its entries destroyed in order, then
// removed. A report that returns goes on as the guest does where the run writes nothing;
// a run that would destroy or move entries outside the array fails the state instead.
GUEST_FUNCTION(0x718a0, elem88_array_remove) {
    constexpr uint32_t kFile = 0x2298e0;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t index = Stack(ctx, 0xc), count = Stack(ctx, 0x10);
    bool reported = false;
    if (S32(index) < 0) {
        CallCdecl(ctx, 0x718c0, guest_assert_fail, 0x2298d4u, kFile, 501u);
        reported = true;
    }
    if (S32(index) > S32(Read32(ctx->esi + guest::kArrayCount))) {
        CallCdecl(ctx, 0x718d0, guest_assert_fail, 0x2298c4u, kFile, 502u);
        reported = true;
    }
    if (S32(index + count) > S32(Read32(ctx->esi + guest::kArrayCount))) {
        CallCdecl(ctx, 0x718e0, guest_assert_fail, 0x2298acu, kFile, 503u);
        reported = true;
    }
    if (reported && (RangeLoopWritesOutside(Read32(ctx->esi + guest::kArrayCount), index, count) ||
                     RemovalMoveWritesOutside(Read32(ctx->esi + guest::kArrayCount), index, count, guest::kEntryBytes)))
        FailGuestState(ctx, 0x718a0, "elem88_array_remove: the run lies outside the array");
    for (ctx->edi = index; S32(ctx->edi) < S32(index + count); ++ctx->edi) {
        CallThiscall(ctx, 0x71900, elem88_destroy, Read32(ctx->esi + guest::kArrayData) + guest::kEntryBytes * ctx->edi);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x71920, dyn_array_remove, ctx->esi, index, count, guest::kEntryBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call, plain ret: every entry removed, the storage freed, the three words cleared.
GUEST_FUNCTION(0x743a0, elem88_array_destroy) {
    GuardFrameEnterNoFp(ctx, 0x19df38);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0x743c0, elem88_array_remove, ctx->esi, 0u, Read32(ctx->esi + guest::kArrayCount));
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    ctx->eax = Read32(ctx->esi + guest::kArrayData);
    if (ctx->eax != 0) {
        ctx->ecx = Read32(guest::kAllocatorGlobal);
        CallThiscall(ctx, 0x743e0, VirtualTarget(ctx->ecx, guest::kAllocatorFreeSlot), ctx->ecx, ctx->eax);
    }
    Write32(ctx->esi + guest::kArrayData, 0);
    Write32(ctx->esi + guest::kArrayMax, 0);
    Write32(ctx->esi + guest::kArrayCount, 0);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
constexpr ClassRef kActor1196{0x448040, 0x74040, 0x69fb0, 0, 0x230498};
}  // namespace
}  // namespace guest

// this-call, plain ret: eax = 0 when +820 is 0, else 1 when the object's class chain holds
// actor1196 (registered on demand) or, at the chain's end, when the class global is still 0,
// else 0.
GUEST_FUNCTION(0x74330, actor1196_has_ref820) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + 820) == 0) {
        ctx->eax = 0;
    } else {
        ClassGetInline(ctx, guest::kActor1196, 0x74350, 0x74360);
        ctx->eax = ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax) ? 1 : 0;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
