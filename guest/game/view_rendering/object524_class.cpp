// object524, the renderer's class: its class record, the internal constructor with the
// constructor it jumps to, the destructor and the deleting destructor.
#include "guest/engine/object_system/object_destructors.h"
#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x11830, record44_construct);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x158a80, object48_b_destruct);
GUEST_EXTERN(0x161760, object524_destroy);

namespace guest {
namespace {
using namespace view_render;

constexpr uint32_t kConstructHandler = 0x1a53d0, kDestroyHandler = 0x1a5420;
// The size check: the class's slot 104 gives the instance size it expects; a mismatch is
// logged on the error device with (the compiled size, the class's).
constexpr uint32_t kClassSizeSlot = 104 / 4, kSizeFormat = 0x25df28;
// Try states of the constructor: 0 the base built, 1 to 3 the first three records, 5 the
// guarded size check and clears (4, the fourth record, is never stored: 5 follows at once).
constexpr int32_t kGuardedState = 5;

// this-call, ret: eax = this. Reached only by the internal constructor's jump, so its calls
// return inside its own code (0x161610-0x1616fc), which its guard's funclets follow. Frame:
// this at [ebp-24], the guard's caught and thrown words at [ebp-28] and [ebp-20], all above
// the saved registers; esi = this, edi = 0.
void object524_construct(GuestContext* ctx) {
    constexpr uint32_t kRecordReturns[4] = {0x16165f, 0x16166e, 0x16167d, 0x16168c};
    constexpr uint32_t kLocals = 16;
    GuardFrameEnter(ctx, kConstructHandler, kLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 24, ctx->esi);
    CallThiscall(ctx, 0x16163b, object_base_construct, ctx->esi);
    ctx->edi = 0;
    Write32(ctx->esi + kSecondInterfaceVtable, kBaseStageVtable);
    SetTryState(ctx, 0);
    Write32(ctx->esi, kObject524Vtable);
    Write32(ctx->esi + kSecondInterfaceVtable, kObject524SecondVtable);
    for (uint32_t i = 0; i < 4; ++i) {
        CallThiscall(ctx, kRecordReturns[i], record44_construct, ctx->esi + kObject524Stats + kStatRecordBytes * i);
        SetTryState(ctx, i < 3 ? static_cast<int32_t>(i) + 1 : kGuardedState);
    }
    ctx->ecx = Read32(ctx->esi + kObject524ClassRecord);
    CallThiscall(ctx, 0x161698, VirtualTarget(ctx->ecx, kClassSizeSlot), ctx->ecx);
    if (ctx->eax != kObject524Bytes) {
        ctx->ecx = Read32(ctx->esi + kObject524ClassRecord);
        CallThiscall(ctx, 0x1616a7, VirtualTarget(ctx->ecx, kClassSizeSlot), ctx->ecx);
        CallCdecl(ctx, 0x1616bd, output_device_logf, Read32(kErrorDeviceGlobal), kSizeFormat, kObject524Bytes,
                  ctx->eax);
    }
    Write32(ctx->esi + kObject524NoSurfacePasses, ctx->edi);
    Write32(ctx->esi + kObject524AllDrawn, ctx->edi);
    Write32(ctx->esi + kObject524AllDrawn + 4, ctx->edi);
    for (uint32_t global : kObject524Statics) Write32(global, ctx->edi);
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call (flags), ret 4: destroyed, and freed (524 bytes) when bit 0 is set; eax = this.
GUEST_FUNCTION(0x161730, object524_delete) {
    ObjectDeleteBody(ctx, {0x161738, 0x16174a, kObject524Bytes, object524_destroy});
}

// this-call, plain ret: the vtables, the conditional destroy, the four records last to first,
// then object48_b's destructor. Frame without frame pointer: this kept in the ecx slot
// [esp+4] and in esi, the try state at [esp+16]: 4 while the records live, then one fewer per
// record destroyed, -1 for the parent's destructor.
GUEST_FUNCTION(0x161760, object524_destroy) {
    constexpr uint32_t kState = 0x10;
    constexpr uint32_t kRecordReturns[4] = {0x1617d9, 0x1617c9, 0x1617b9, 0x1617a9};
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, kDestroyHandler);
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 4, ctx->esi);
    Write32(ctx->esi, kObject524Vtable);
    Write32(ctx->esi + kSecondInterfaceVtable, kObject524SecondVtable);
    SetStack(ctx, kState, 4);
    CallThiscall(ctx, 0x161799, object_conditional_destroy, ctx->esi);
    for (uint32_t i = 4; i-- > 0;) {
        SetStack(ctx, kState, i);
        CallThiscall(ctx, kRecordReturns[i], dyn_array_destroy_elem4,
                     ctx->esi + kObject524Stats + kStatRecordBytes * i);
    }
    SetStack(ctx, kState, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x1617e8, object48_b_destruct, ctx->esi);
    ctx->ecx = Stack(ctx, 8);
    GuardFrameLeaveNoFpTail(ctx);
    return Ret(ctx);
}

// cdecl (memory or 0): nothing for 0 (eax as it was); otherwise the constructor; eax = the object.
GUEST_FUNCTION(0x161800, object524_internal_construct) { ClassInternalConstruct(ctx, object524_construct); }
// cdecl (package-name text): eax = the class record; a failed allocation ends in the assertion.
GUEST_FUNCTION(0x161810, class_register_object524) { ClassRegisterInline(ctx, kObject524Row); }
