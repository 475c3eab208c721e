// The object system's core classes: internal constructors, constructors, destructors and
// deleting destructors of the root, package, object476_a, object64_a, object64_c and
// object104_a classes; the binding of a new top-level package's code module, after which
// the registrations its module queued are run; and the guarded root destroy. The image
// gives no frame handler for their frames: each registers the host frame handler, and a
// guarded routine (its catch funclets name it) keeps a host guard with that name in its
// frame.
#include "guest/engine/object_system/object_table.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13360, converter_destruct);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x119d0, object_destroy_level1);
GUEST_EXTERN(0x14d20, field_construct);
GUEST_EXTERN(0x18080, dyn_array_free_4);
GUEST_EXTERN(0x18fc22, crt_vector_destructor_iterator);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x39f00, objects_register_pending);
GUEST_EXTERN(0x3a870, object64_a_construct);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x4b020, platform_fixed_handle_get);
GUEST_EXTERN(0x4b220, platform_text_get_b);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kPackageVtable = 0x2344a8, kObject476Vtable = 0x234420, kObject64AVtable = 0x234358,
                   kObject64ASecondVtable = 0x234350, kObject64CVtable = 0x234518, kObject104AVtable = 0x234e88;
constexpr uint32_t kStringElementConstruct = 0x13b430, kStringElementDestroy = 0x1af90, kEmptyText = 0x2298a8;
constexpr uint32_t kStringBytes = 12, kStringArrayCount = 16;
// A destructor's frame (no frame pointer): this kept in esi and the frame's ecx slot,
// the class's vtable stored, then the conditional destroy at try level 0.
void DestructorEnter(GuestContext* ctx, uint32_t vtable, uint32_t destroy_return) {
    GuardFrameEnterNoFp(ctx, kHostFrameHandler);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 8, ctx->esi);
    Write32(ctx->esi, vtable);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, destroy_return, object_conditional_destroy, ctx->esi);
}
// The base class's destructor as the last step, then the frame's end.
void DestructorLeave(GuestContext* ctx, uint32_t base_return, GuestFunction base) {
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, base_return, base, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
}

// this-call (flags), ret 4: the destructor, then the memory freed when flags bit 0 is set.
void DeleteBody(GuestContext* ctx, GuestFunction destructor, uint32_t size, uint32_t destroy_return,
                uint32_t free_return) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, destroy_return, destructor, ctx->esi);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, free_return, mem_free_guarded, ctx->esi, size);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

// A guarded this-call of one object step: the object kept in esi; eax = the object.
void GuardedObjectStep(GuestContext* ctx, uint32_t name_text, uint32_t step_return, GuestFunction step) {
    HostNamedFrameEnter(ctx, name_text, 16);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, step_return, step, ctx->esi);
    ctx->eax = ctx->esi;
    SetTryState(ctx, -1);
    HostNamedFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

GUEST_EXTERN(0x3ac10, object52_b_construct);
GUEST_EXTERN(0x3a040, package_bind_module);
GUEST_EXTERN(0x3aad0, object476_a_construct);
GUEST_EXTERN(0x3b2e0, object52_b_destruct);
GUEST_EXTERN(0x3b420, object476_a_destruct);
GUEST_EXTERN(0x3b520, object64_a_destruct);
GUEST_EXTERN(0x3b5d0, object64_c_destruct);
GUEST_EXTERN(0x3f5a0, object104_a_destruct);

// ---------------------------------------------------------------------------
// Internal constructors: cdecl (memory); memory 0 does nothing.

GUEST_FUNCTION(0x3b2b0, object52_b_internal_construct) {
    ctx->ecx = Arg(ctx, 0);
    if (ctx->ecx == 0) return Ret(ctx);
    return TailCall(ctx, object52_b_construct);
}
GUEST_FUNCTION(0x3b330, object476_a_internal_construct) {
    ctx->ecx = Arg(ctx, 0);
    if (ctx->ecx == 0) return Ret(ctx);
    return TailCall(ctx, object476_a_construct);
}
GUEST_FUNCTION(0x3b4e0, object64_a_internal_construct) {
    ctx->ecx = Arg(ctx, 0);
    if (ctx->ecx != 0) CallThiscall(ctx, 0x3b4f3, object64_a_construct, ctx->ecx, kEmptyText);
    return Ret(ctx);
}
GUEST_FUNCTION(0x3d230, object64_c_internal_construct) {
    ctx->eax = Arg(ctx, 0);
    if (ctx->eax != 0) {
        Write32(ctx->eax, kObject64CVtable);
        Write32(ctx->eax + 52, 0);
        Write32(ctx->eax + 56, 0);
        Write32(ctx->eax + 60, 0);
    }
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Packages

// this-call: eax = the package, its vtable stored and its module bound.
GUEST_FUNCTION(0x3ac10, object52_b_construct) {
    HostNamedFrameEnter(ctx, 0x23447c, 16);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    Write32(ctx->esi, kPackageVtable);
    CallCdecl(ctx, 0x3ac48, package_bind_module, ctx->esi);
    ctx->eax = ctx->esi;
    SetTryState(ctx, -1);
    HostNamedFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3ac63, object52_b_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3ac77, object52_b_construct_unwind_funclet, 0x23447c);
GUEST_UNTRANSLATED_ENTRY(0x3ac7c, object52_b_construct_3ac7c);

// cdecl (package): a top-level package that never tried binds its code module (module
// file named from the prefix and the package's name); a module handle runs the pending
// registrations. The start-up flag is 0 during the module call and 1 after it.
// Frame: [ebp-0x81c] the module file name (1,024 characters).
GUEST_FUNCTION(0x3a040, package_bind_module) {
    constexpr uint32_t kFileName = 0x81c;
    HostNamedFrameEnter(ctx, 0x2340ec, kFileName - 0xC);
    SetTryState(ctx, 0);
    ctx->esi = Read32(ctx->ebp + 8);
    if (Read32(ctx->esi + 40) == 0 && Read32(ctx->esi + kOuter) == 0 && Read32(ctx->esi + 44) == 0) {
        Call(ctx, 0x3a08b, platform_text_get_b);
        CallCdecl(ctx, 0x3a0aa, wcs_format_1024, ctx->ebp - kFileName, 0x22b37cu, ctx->eax,
                  NameText(Read32(ctx->esi + kName)));
        Write32(ctx->esi + 44, 1);
        Write32(kStartupFlag, 0);
        CallCdecl(ctx, 0x3a0cb, platform_fixed_handle_get, ctx->ebp - kFileName);
        Write32(ctx->esi + 40, ctx->eax);
        Write32(kStartupFlag, 1);
        if (ctx->eax != 0) Call(ctx, 0x3a0e2, objects_register_pending);
    }
    SetTryState(ctx, -1);
    HostNamedFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3a0f4, package_bind_module_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3a108, package_bind_module_unwind_funclet, 0x2340ec);

// this-call: the package's destructor.
GUEST_FUNCTION(0x3b2e0, object52_b_destruct) {
    DestructorEnter(ctx, kPackageVtable, 0x3b30e);
    DestructorLeave(ctx, 0x3b31a, object_base_destruct);
    return Ret(ctx);
}
// Three bytes in: inside the first instruction of the frame's set-up.
GUEST_UNTRANSLATED_ENTRY(0x3b2e3, object52_b_destruct_3b2e3);
GUEST_FUNCTION(0x3b2c0, object52_b_delete) { DeleteBody(ctx, object52_b_destruct, 52, 0x3b2c8, 0x3b2d7); }

// ---------------------------------------------------------------------------
// object476_a: four counted wide strings and two arrays of 16

// this-call: the vtable and the two arrays' elements constructed in place (their
// constructor writes nothing); eax = the object.
GUEST_FUNCTION(0x3aad0, object476_a_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject476Vtable);
    CallStdcall(ctx, 0x3aaf5, crt_eh_vector_constructor_iterator, ctx->esi + 88, kStringBytes, kStringArrayCount,
                kStringElementConstruct, kStringElementDestroy);
    CallStdcall(ctx, 0x3ab0d, crt_eh_vector_constructor_iterator, ctx->esi + 280, kStringBytes, kStringArrayCount,
                kStringElementConstruct, kStringElementDestroy);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: members destroyed in the reverse order of their construction.
GUEST_FUNCTION(0x3b420, object476_a_destruct) {
    DestructorEnter(ctx, kObject476Vtable, 0x3b44e);
    CallStdcall(ctx, 0x3b463, crt_vector_destructor_iterator, ctx->esi + 280, kStringBytes, kStringArrayCount,
                kStringElementDestroy);
    CallStdcall(ctx, 0x3b478, crt_vector_destructor_iterator, ctx->esi + 88, kStringBytes, kStringArrayCount,
                kStringElementDestroy);
    for (uint32_t offset = 76; offset >= 40; offset -= 12)
        CallThiscall(ctx, 0x3b480 + offset / 4, wide_string_destroy, ctx->esi + offset);
    DestructorLeave(ctx, 0x3b4c6, object_base_destruct);
    return Ret(ctx);
}
GUEST_FUNCTION(0x3b3f0, object476_a_delete) { DeleteBody(ctx, object476_a_destruct, 476, 0x3b3f8, 0x3b407); }

// ---------------------------------------------------------------------------
// object64_a, object64_c, object104_a and the root

GUEST_FUNCTION(0x3b520, object64_a_destruct) {
    Write32(ctx->ecx + 40, kObject64ASecondVtable);
    DestructorEnter(ctx, kObject64AVtable, 0x3b555);
    CallThiscall(ctx, 0x3b562, wide_string_destroy, ctx->esi + 52);
    DestructorLeave(ctx, 0x3b56e, object_base_destruct);
    return Ret(ctx);
}
GUEST_FUNCTION(0x3b500, object64_a_delete) { DeleteBody(ctx, object64_a_destruct, 64, 0x3b508, 0x3b517); }

GUEST_FUNCTION(0x3b5d0, object64_c_destruct) {
    DestructorEnter(ctx, kObject64CVtable, 0x3b5fe);
    CallThiscall(ctx, 0x3b60a, dyn_array_free_4, ctx->esi + 52);
    DestructorLeave(ctx, 0x3b616, object_destroy_level1);
    return Ret(ctx);
}
GUEST_FUNCTION(0x3b5b0, object64_c_delete) { DeleteBody(ctx, object64_c_destruct, 64, 0x3b5b8, 0x3b5c7); }

// this-call (value for +40), ret 4: a field object with an empty array; eax = the object.
GUEST_FUNCTION(0x3c4c0, construct_with_empty_array_52) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x3c4cf, field_construct, ctx->esi, Stack(ctx, 8));
    Write32(ctx->esi, kObject64CVtable);
    Write32(ctx->esi + 52, 0);
    Write32(ctx->esi + 56, 0);
    Write32(ctx->esi + 60, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x3f5a0, object104_a_destruct) {
    DestructorEnter(ctx, kObject104AVtable, 0x3f5ce);
    DestructorLeave(ctx, 0x3f5da, converter_destruct);
    return Ret(ctx);
}
GUEST_FUNCTION(0x3f580, object104_a_delete) { DeleteBody(ctx, object104_a_destruct, 104, 0x3f588, 0x3f597); }

// The root class's deleting destructor: the root destructor is object_base_destruct.
GUEST_FUNCTION(0x3b630, object40_delete) { DeleteBody(ctx, object_base_destruct, 40, 0x3b638, 0x3b647); }
// The bytes before it run into it.
GUEST_ENTRY(0x3b625, object40_delete_3b625) { return TailCall(ctx, object40_delete); }

// this-call: the root's destroy part under a guard of its own.
GUEST_FUNCTION(0x3c990, object_destroy_base_guarded) {
    GuardedObjectStep(ctx, 0x2348b4, 0x3c9b8, object_destroy_base);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3c9ce, object_destroy_base_guarded_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3c9e2, object_destroy_base_guarded_unwind_funclet, 0x2348b4);
