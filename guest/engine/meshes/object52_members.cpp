// The out-of-line members of object52_c, object72_c and object84_c that the strip
// builder's module emits: the lazy loader's constructor, the internal constructors and
// destructor pairs, the serialiser of the index-and-reference record, four guarded
// object steps, and the box and matrix helpers.
#include <initializer_list>

#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/object_system/object_table.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x5f330, object52_c_destroy);
GUEST_EXTERN(0x5f6c0, object84_c_destroy);
GUEST_EXTERN(0x5f7f0, object72_c_destroy);
GUEST_EXTERN(0xe2e80, object84_c_serialize);

namespace guest {
namespace {
constexpr uint32_t kLazyLoaderVtable = 0x23e8f0, kObject52Vtable = 0x23e8f8, kObject72LoaderVtable = 0x23e950,
                   kObject72Vtable = 0x23e958, kObject84Vtable = 0x23ea78;
constexpr uint32_t kLoader = 52;  // object72_c's LazyLoader
// The archive's raw-bytes slot and its object-reference slot.
constexpr uint32_t kArchiveBytes = 1, kArchiveObjectRef = 6;

// The destructors' calls push the destructor's own entry: the description gives no
// return addresses inside them.
constexpr DestructorRow kObject52Destructor{kObject52Vtable, 0x19c7b8, 0x5f330, 0x5f330, object_base_destruct};
constexpr DestructorRow kObject84Destructor{kObject84Vtable, 0x19c7b8, 0x5f6c0, 0x5f6c0, object_base_destruct};

// The guard frames: [ebp-0x10] the saved esp, [ebp-0x14] this, the caught text at
// [ebp-0x18] and the thrown one at [ebp-0x1c].
constexpr uint32_t kGuardLocals = 0x10;
constexpr int32_t kThisSlot = -0x14;

// this-call: `step` on this (with the archive when `archive_arg`) under a guard frame;
// the step's call pushes the routine's entry + 0x2d: the place after it in the teardowns
// (where 0x5f408's call returns); a chosen address inside the serialiser's longer body.
void GuardedStep(GuestContext* ctx, uint32_t entry, uint32_t handler, GuestFunction step, bool archive_arg) {
    GuardFrameEnter(ctx, handler, kGuardLocals);
    Write32(ctx->ebp + static_cast<uint32_t>(kThisSlot), ctx->ecx);
    SetTryState(ctx, 0);
    if (archive_arg) {
        CallThiscall(ctx, entry + 0x2d, step, ctx->ecx, Read32(ctx->ebp + 8));
    } else {
        Call(ctx, entry + 0x2d, step);
    }
    GuardFrameLeave(ctx);
}

// The row copy of matrix4_assign_copy from its loop head: eax = rows left, edx = the
// source row, ecx = this.
void Matrix4CopyRows(GuestContext* ctx) {
    while (ctx->eax != 0) {
        uint32_t row = ctx->ecx + 16 * (4 - ctx->eax);
        for (uint32_t i = 0; i < 16; i += 4) Write32(row + i, Read32(ctx->edx + i));
        ctx->edx += 16;
        --ctx->eax;
        YieldCheck(ctx);
    }
    const uint32_t result = Stack(ctx, 4);
    for (uint32_t i = 0; i < 64; i += 4) Write32(result + i, Read32(ctx->ecx + i));
    ctx->eax = result;
    Ret(ctx, 0x44);
}

// cdecl (memory or 0): the object52_c part of a new object on the memory.
bool Object52Construct(GuestContext* ctx, uint32_t entry) {
    ctx->ecx = Stack(ctx, 4);
    if (ctx->ecx == 0) return false;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, entry, object_base_construct);
    Write32(ctx->esi + 40, 0);
    Write32(ctx->esi + 44, 0);
    return true;
}
}  // namespace
}  // namespace guest

// this-call: eax = this, an empty loader.
GUEST_FUNCTION(0x5f310, lazy_loader_construct) {
    Write32(ctx->ecx, kLazyLoaderVtable);
    for (uint32_t offset : {4u, 8u, 12u, 16u}) Write32(ctx->ecx + offset, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
GUEST_FUNCTION(0x5f330, object52_c_destroy) { ObjectDestroyBody(ctx, kObject52Destructor, 0); }

// this-call: the root's destroy step under a guard frame.
GUEST_FUNCTION(0x5f3e0, object52_c_teardown) {
    GuardedStep(ctx, 0x5f3e0, 0x19c760, object_destroy_base, false);
    return Ret(ctx);
}
// Decodes inside the body's instructions, byte arithmetic not given.
GUEST_UNTRANSLATED_ENTRY(0x5f402, object52_c_teardown_5f402);
GUEST_UNTRANSLATED_ENTRY(0x5f405, object52_c_teardown_5f405);
GUEST_UNTRANSLATED_ENTRY(0x5f407, object52_c_teardown_5f407);
// The step's call with ecx = this, then the frame release.
GUEST_ENTRY(0x5f408, object52_c_teardown_5f408) {
    Call(ctx, 0x5f40d, object_destroy_base);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x5f409, object52_c_teardown_5f409);
GUEST_UNTRANSLATED_ENTRY(0x5f40a, object52_c_teardown_5f40a);
GUEST_UNTRANSLATED_ENTRY(0x5f40b, object52_c_teardown_5f40b);
GUEST_UNTRANSLATED_ENTRY(0x5f417, object52_c_teardown_5f417);
// The last release: esp = ebp, pop ebp, return.
GUEST_ENTRY(0x5f41a, object52_c_teardown_5f41a) {
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x5f41e, object52_c_teardown_rethrow_funclet, -0x18, -0x1c, eax, ecx);
// The rethrow from the store of the caught text (eax) into the throw slot (ecx), the
// throw information and the slot's address pushed.
GUEST_ENTRY(0x5f42a, object52_c_teardown_rethrow_funclet_5f42a) {
    Write32(ctx->ecx, ctx->eax);
    Call(ctx, 0x5f432, guest_cxx_throw);
    Unreachable(ctx, 0x5f432);
}
GUEST_UNWIND_FUNCLET(0x5f432, object52_c_teardown_unwind_funclet, 0x23e9b0);
// A spurious decode inside an instruction of the name funclet; its description gives no more.
GUEST_UNTRANSLATED_ENTRY(0x5f440, object52_c_teardown_unwind_funclet_5f440);

// this-call (archive), ret 4: the object84_c part, the index as 4 raw bytes, the reference.
// The calls push the routine's entry: the description gives no return addresses here.
GUEST_FUNCTION(0x5f450, indexed_ref_serialize) {
    GuardFrameEnter(ctx, 0x19c770, kGuardLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    Write32(ctx->ebp + static_cast<uint32_t>(kThisSlot), ctx->esi);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x5f450, object84_c_serialize, ctx->esi, ctx->edi);
    CallThiscall(ctx, 0x5f450, VirtualTarget(ctx->edi, kArchiveBytes), ctx->edi, ctx->esi + 84, 4u);
    CallThiscall(ctx, 0x5f450, VirtualTarget(ctx->edi, kArchiveObjectRef), ctx->edi, ctx->esi + 88);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x5f458, indexed_ref_serialize_5f458);
GUEST_RETHROW_FUNCLET(0x5f4b1, indexed_ref_serialize_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_FUNCTION(0x5f4c5, indexed_ref_serialize_unwind_funclet) {
    objects::GuardUnwindWithFullName(ctx, 0x5f4c5, 0x23e9d8, kThisSlot, error_history_append_unwind,
                                     object_full_name, guest_cxx_throw);
}

GUEST_FUNCTION(0x5f500, guarded_teardown_b) {
    GuardedStep(ctx, 0x5f500, 0x19c780, object_destroy_base, false);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x5f53e, guarded_teardown_b_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5f552, guarded_teardown_b_unwind_funclet, 0x23ea00);

GUEST_FUNCTION(0x5f570, guarded_teardown_c) {
    GuardedStep(ctx, 0x5f570, 0x19c790, object_destroy_base, false);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x5f5ae, guarded_teardown_c_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x5f5c2, guarded_teardown_c_unwind_funclet, 0x23ea24);

// this-call (archive), ret 4.
GUEST_FUNCTION(0x5f5e0, guarded_serialize_base) {
    GuardedStep(ctx, 0x5f5e0, 0x19c7a0, object_serialize_base, true);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x5f627, guarded_serialize_base_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_FUNCTION(0x5f63b, guarded_serialize_base_unwind_funclet) {
    objects::GuardUnwindWithFullName(ctx, 0x5f63b, 0x23ea4c, kThisSlot, error_history_append_unwind,
                                     object_full_name, guest_cxx_throw);
}

// this-call on a Box: eax = 0; max, then min, then the valid byte cleared (+25..+27 kept).
GUEST_FUNCTION(0x5f670, box_clear) {
    for (uint32_t offset : {12u, 16u, 20u, 0u, 4u, 8u}) Write32(ctx->ecx + offset, 0);
    Write8(ctx->ecx + 24, 0);
    ctx->eax = 0;
    return Ret(ctx);
}

GUEST_FUNCTION(0x5f6c0, object84_c_destroy) { ObjectDestroyBody(ctx, kObject84Destructor, 0); }
GUEST_FUNCTION(0x5f710, object84_c_delete) { ObjectDeleteBody(ctx, {0x5f710, 0x5f710, 84, object84_c_destroy}); }

// this-call (result buffer, Matrix4 by value), ret 0x44: this = the value; the buffer a
// copy of this; eax = the buffer.
GUEST_FUNCTION(0x5f730, matrix4_assign_copy) {
    ctx->eax = 4;
    ctx->edx = ctx->esp + 8;
    Matrix4CopyRows(ctx);
}
// The head of the row copy: eax = rows left, edx = the source row, ecx = this.
GUEST_ENTRY(0x5f75a, matrix4_assign_copy_5f75a) { Matrix4CopyRows(ctx); }

// cdecl (memory or 0): eax = the object when there is one.
GUEST_FUNCTION(0x5f790, object52_c_internal_construct) {
    if (Object52Construct(ctx, 0x5f790)) {
        Write32(ctx->esi, kObject52Vtable);
        ctx->eax = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    return Ret(ctx);
}
GUEST_FUNCTION(0x5f7a0, object52_c_delete) { ObjectDeleteBody(ctx, {0x5f7a0, 0x5f7a0, 52, object52_c_destroy}); }
GUEST_FUNCTION(0x5f7c0, object72_c_internal_construct) {
    if (Object52Construct(ctx, 0x5f7c0)) {
        Write32(ctx->esi + kLoader, kLazyLoaderVtable);
        for (uint32_t offset : {4u, 8u, 12u, 16u}) Write32(ctx->esi + kLoader + offset, 0);
        Write32(ctx->esi, kObject72Vtable);
        Write32(ctx->esi + kLoader, kObject72LoaderVtable);
        ctx->eax = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    return Ret(ctx);
}
GUEST_FUNCTION(0x5f7d0, object72_c_delete) { ObjectDeleteBody(ctx, {0x5f7d0, 0x5f7d0, 72, object72_c_destroy}); }

// this-call: both vtables, the conditional destroy at state 0, then object52_c's
// destructor at -1.
GUEST_FUNCTION(0x5f7f0, object72_c_destroy) {
    GuardFrameEnterNoFp(ctx, 0x19c7d8);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 8, ctx->esi);
    Write32(ctx->esi, kObject72Vtable);
    Write32(ctx->esi + kLoader, kObject72LoaderVtable);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0x5f7f0, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x5f7f0, object52_c_destroy, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// this-call: eax = this, the 16 words cleared in ascending order.
GUEST_FUNCTION(0x5f2f0, matrix4_zero) {
    for (uint32_t i = 0; i < 64; i += 4) Write32(ctx->ecx + i, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
