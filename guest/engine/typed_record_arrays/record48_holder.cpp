// The holder of 48-byte records: a small class with one virtual method (its deleting
// destructor) and a growable array of records that are objects themselves, each destroyed
// in place through slot 0 of its own vtable with the flags 0. The game keeps one instance,
// constructed at start-up and destroyed at exit.
// No frame handler is known for these routines: they run without a guard.
#include "guest/engine/containers/array_run_bounds.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x109630, record48_array_empty);
GUEST_EXTERN(0x109680, record48_array_remove);
GUEST_EXTERN(0x109720, record48_array_destroy);
GUEST_EXTERN(0x1097b0, record48_holder_destruct);

namespace guest {
namespace {
constexpr uint32_t kHolderVtable = 0x253c74;
constexpr uint32_t kHolderRecords = 72;
constexpr uint32_t kArrayData = 0, kArrayCount = 4, kArrayMax = 8;
constexpr uint32_t kRecordBytes = 48;
constexpr uint32_t kRecordDestructorSlot = 0, kKeepStorage = 0;
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kAllocatorFreeSlot = 2;
constexpr uint32_t kArrayFileText = 0x2298e0;
constexpr uint32_t kExprIndexNegative = 0x2298d4, kExprIndexAboveCount = 0x2298c4, kExprRangeAboveCount = 0x2298ac;

// Record i of array esi destroyed in place, its storage kept.
void DestroyRecord(GuestContext* ctx, uint32_t index, uint32_t ret) {
    ctx->ecx = Read32(ctx->esi + kArrayData) + kRecordBytes * index;
    CallThiscall(ctx, ret, VirtualTarget(ctx->ecx, kRecordDestructorSlot), ctx->ecx, kKeepStorage);
}

// esi = the array. The entry at 0x109782 joins at the restore.
void record48_array_destroy_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto restore;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x109738, record48_array_remove, ctx->esi, 0u, Read32(ctx->esi + kArrayCount));
    ctx->eax = Read32(ctx->esi + kArrayData);
    if (ctx->eax != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x10975a, VirtualTarget(ctx->ecx, kAllocatorFreeSlot), ctx->ecx, ctx->eax);
    }
    Write32(ctx->esi + kArrayData, 0);
    Write32(ctx->esi + kArrayMax, 0);
    Write32(ctx->esi + kArrayCount, 0);
restore:  // 0x109782: the caller's esi on the stack above the return address
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call (slack), ret 4: every record destroyed (the count read again after each), count
// 0, max = slack, storage resized.
GUEST_FUNCTION(0x109630, record48_array_empty) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kArrayCount)); ++ctx->edi) {
        DestroyRecord(ctx, ctx->edi, 0x109652);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kArrayCount, 0);
    Write32(ctx->esi + kArrayMax, Stack(ctx, 0xC));
    CallThiscall(ctx, 0x10966c, dyn_array_realloc, ctx->esi, kRecordBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (index, count), ret 8: the range checked, its records destroyed in order, then
// removed. A report that returns goes on as the guest does where the run writes nothing;
// a run that would destroy or move records outside the array fails the state instead.
GUEST_FUNCTION(0x109680, record48_array_remove) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t index = Stack(ctx, 0xC), count = Stack(ctx, 0x10);
    bool reported = false;
    if (S32(index) < 0) {
        CallCdecl(ctx, 0x10969c, guest_assert_fail, kExprIndexNegative, kArrayFileText, 501u);
        reported = true;
    }
    if (S32(index) > S32(Read32(ctx->esi + kArrayCount))) {
        CallCdecl(ctx, 0x1096b0, guest_assert_fail, kExprIndexAboveCount, kArrayFileText, 502u);
        reported = true;
    }
    if (S32(index + count) > S32(Read32(ctx->esi + kArrayCount))) {
        CallCdecl(ctx, 0x1096c4, guest_assert_fail, kExprRangeAboveCount, kArrayFileText, 503u);
        reported = true;
    }
    if (reported && (RangeLoopWritesOutside(Read32(ctx->esi + kArrayCount), index, count) ||
                     RemovalMoveWritesOutside(Read32(ctx->esi + kArrayCount), index, count, kRecordBytes)))
        FailGuestState(ctx, 0x109680, "record48_array_remove: the run lies outside the array");
    for (ctx->edi = index; S32(ctx->edi) < S32(index + count); ++ctx->edi) {
        DestroyRecord(ctx, ctx->edi, 0x1096e6);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x109708, dyn_array_remove, ctx->esi, index, count, kRecordBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call, plain ret: every record removed, the storage freed, data, max and count cleared.
GUEST_FUNCTION(0x109720, record48_array_destroy) { record48_array_destroy_body(ctx, 0); }
GUEST_ENTRY(0x109782, record48_array_destroy_109782) { record48_array_destroy_body(ctx, 1); }

// this-call, plain ret: eax = this, with the holder's vtable and an empty array.
GUEST_FUNCTION(0x109790, record48_holder_construct) {
    ctx->eax = ctx->ecx;
    Write32(ctx->eax, kHolderVtable);
    Write32(ctx->eax + kHolderRecords + kArrayData, 0);
    Write32(ctx->eax + kHolderRecords + kArrayCount, 0);
    Write32(ctx->eax + kHolderRecords + kArrayMax, 0);
    return Ret(ctx);
}

// this-call, plain ret: the records emptied with no slack, then the array destroyed.
// The start-up code knows this destructor as guarded, but no handler, try state or name
// text is known for it: it runs without a guard, so an exception out of a record's
// destructor leaves the array as it is.
GUEST_FUNCTION(0x1097b0, record48_holder_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kHolderVtable);
    CallThiscall(ctx, 0x1097c5, record48_array_empty, ctx->esi + kHolderRecords, 0u);
    CallThiscall(ctx, 0x1097cd, record48_array_destroy, ctx->esi + kHolderRecords);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: destroyed, freed when bit 0 of the flags is set; eax = this.
GUEST_FUNCTION(0x109810, record48_holder_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x109815, record48_holder_destruct, ctx->esi);
    if ((Stack(ctx, 8) & 1) != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x10982b, VirtualTarget(ctx->ecx, kAllocatorFreeSlot), ctx->ecx, ctx->esi);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
