// object48_a, the base class of an actor's components: its class record, destructor pair
// and constructor, and the destroy that parks an object in a list its owner keeps, with
// the script native that runs it.
#include "guest/engine/animation/component_classes.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/object_system/object_table.h"
#include "guest/engine/script_interpreter/script_location.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x520e0, object48_a_destruct);
GUEST_EXTERN(0x569b0, object48_a_destroy_and_link);
GUEST_EXTERN(0x56be0, cast_to_actor_base);

namespace guest {
namespace {
constexpr uint32_t kObject48AVtable = 0x23d0c0;
// Object48A words: the next object of the owner's list and the flags (bit 0: linked).
constexpr uint32_t kNext = 40, kFlags = 44;
constexpr uint32_t kOwnerHead = 248;   // the owner's list head
constexpr uint32_t kActorLevel = 508;  // an actor's level, the native's owner by default
constexpr uint32_t kLogDevice = 0x2c2efc, kNoOwnerFormat = 0x23d7f8;

constexpr DestructorRow kObject48A{kObject48AVtable, 0x19c158, 0x52112, 0x5211e, object_base_destruct};

constexpr ClassRow kObject48ARow{kObject48AClass, kRootClass, kRootClass, 48, 0, 0x23d872, 0x56c40,
                                 kNoStaticConstructor, 0x19c29b, 0x23d838, 15};

// this-call, ret: eax = this. Reached only from the internal constructor's jump; the
// list words +40 and +44 stay as the allocation left them.
void object48_a_construct(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x52138, object_base_construct);
    Write32(ctx->esi, kObject48AVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// The guard frame of the destroy: this at [ebp-0x14]; the outer guard's caught and thrown
// words at [ebp-0x18] and [ebp-0x1c], the inner guard's at [ebp-0x20] and [ebp-0x24].
constexpr int32_t kThisSlot = -0x14;
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x520e0, object48_a_destruct) { ObjectDestroyBody(ctx, kObject48A, 0, false); }
// this-call: eax = 1 once the object is destroyed and linked, else 0.
GUEST_FUNCTION(0x52150, object48_a_is_linked) {
    ctx->eax = Read32(ctx->ecx + kFlags) & 1;
    return Ret(ctx);
}
GUEST_FUNCTION(0x52160, object48_a_delete) { ObjectDeleteBody(ctx, {0x52168, 0x52177, 48, object48_a_destruct}); }

// this-call (owner or 0), ret 4: eax = 1 when the object is (now or already) destroyed and
// at the head of the owner's list (+248, linked through +40), 0 without an owner, which
// logs the object's path and leaves it as it was. esi = this, edi = the owner, ebx the
// result. Try level
// 0 is the outer guard, 1 the inner one from the destroy call on.
GUEST_FUNCTION(0x569b0, object48_a_destroy_and_link) {
    GuardFrameEnter(ctx, 0x19c280, 20);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp + kThisSlot, ctx->esi);
    SetTryState(ctx, 0);
    ctx->ebx = 1;  // the result
    if ((Read32(ctx->esi + kFlags) & 1) == 0) {
        ctx->edi = Read32(ctx->ebp + 8);
        if (ctx->edi == 0) {
            CallThiscall(ctx, 0x569fb, object_path_name, ctx->esi, 0u, 0u);
            CallCdecl(ctx, 0x56a0c, output_device_logf, Read32(kLogDevice), kNoOwnerFormat, ctx->eax);
            ctx->ebx = 0;
        } else {
            Write32(ctx->esi + kFlags, Read32(ctx->esi + kFlags) | 1);
            SetTryState(ctx, 1);
            CallThiscall(ctx, 0x56a2b, object_conditional_destroy, ctx->esi);
            Write32(ctx->esi + kNext, Read32(ctx->edi + kOwnerHead));
            Write32(ctx->edi + kOwnerHead, ctx->esi);
        }
    }
    SetTryState(ctx, -1);
    ctx->eax = ctx->ebx;
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x56a51, object48_a_destroy_and_link_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x56a65, object48_a_destroy_and_link_unwind_funclet, 0x23d7d0);
GUEST_RETHROW_FUNCLET(0x56a80, object48_a_destroy_and_link_rethrow_funclet_56a80, -0x20, -0x24, eax, ecx);
GUEST_FUNCTION(0x56a94, object48_a_destroy_and_link_unwind_funclet_56a94) {
    objects::GuardUnwindWithFullName(ctx, 0x56a94, 0x23d788, kThisSlot, error_history_append_unwind, object_full_name,
                                     guest_cxx_throw);
}

// cdecl (): parent and within-class the root object class.
GUEST_FUNCTION(0x56ad0, class_link_object48_a) { ClassLinkInline(ctx, kObject48ARow); }
// cdecl (memory or 0): eax = the new object.
GUEST_FUNCTION(0x56c40, object48_a_internal_construct) { ClassInternalConstruct(ctx, object48_a_construct); }
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x56c50, class_register_object48_a) { ClassRegisterInline(ctx, kObject48ARow); }

// Script native, this-call (frame, result), ret 8: one parameter, the owner; when it is 0,
// the level of the actor that holds this object (none when the outer is no actor). The
// result is the destroy's. Guard frame with the parameter at [ebp-0x14] and the guard's
// caught and thrown words at [ebp-0x18] and [ebp-0x1c]; esi = this, edi = the frame.
GUEST_FUNCTION(0x56d00, object48_a_exec_destroy_and_link) {
    GuardFrameEnter(ctx, 0x19c2b0, 12);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    Write32(ctx->ebp - 0x14, 0);
    SetTryState(ctx, 0);
    ScriptFrameStep(ctx, ctx->edi, ctx->ebp - 0x14, Read32(ctx->edi + 8), 0x56d3a);
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);
    ctx->eax = Read32(ctx->ebp - 0x14);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x56d54, cast_to_actor_base, Read32(ctx->esi + 24));
        if (ctx->eax != 0) ctx->eax = Read32(ctx->eax + kActorLevel);
    }
    CallThiscall(ctx, 0x56d69, object48_a_destroy_and_link, ctx->esi, ctx->eax);
    Write32(Read32(ctx->ebp + 12), ctx->eax);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x56d97, object48_a_exec_destroy_and_link_rethrow_funclet, -0x18, -0x1c, eax, ecx);
namespace guest {
static void object48_a_exec_unwind(GuestContext* ctx) {
    ScriptLocationUnwindFunclet(ctx, 0x23d898, {0x56dba, 0x56dc9, 0x56dd5, 0x56de9, 0x56df6}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
}  // namespace guest
GUEST_FUNCTION(0x56dab, object48_a_exec_destroy_and_link_unwind_funclet) { object48_a_exec_unwind(ctx); }
// One byte into the funclet: it runs the same steps.
GUEST_ENTRY(0x56dac, object48_a_exec_destroy_and_link_56dac) { object48_a_exec_unwind(ctx); }
