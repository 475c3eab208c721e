// The source file of the record bases: the accessor of an object's outer, the script native
// that destroys the object it runs on, object44_d's serialise step, and the class
// boilerplate of object44_d and object60.
// No return addresses are given here: each call pushes one chosen inside its routine. The
// guarded routines keep 12 bytes of locals ([ebp-0x10] the saved esp) with the caught text
// at [ebp-0x18] and the text thrown again at [ebp-0x14], chosen above the saved registers;
// the native's name funclet finds its script frame in its argument at [ebp+8].
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);

namespace guest {
namespace {
constexpr uint32_t kGamePackageText = 0x230498;
constexpr uint32_t kSourceFile = 0x250c70, kRegistrationHandler = 0x1a2afb;
constexpr ClassRef kObject44DClass{0x448c30, 0xe5a30, 0xe5af0, 0, kGamePackageText};
constexpr ClassRef kObject60Class{0x448c34, 0xe5c00, 0xe5cc0, 0, kGamePackageText};
constexpr ClassRow kObject44DRow{kObject44DClass, kRootClass, kRootClass, 44, 1, 0x250ca6, 0x119a0,
                                 kNoStaticConstructor, kRegistrationHandler, kSourceFile, 11};
constexpr ClassRow kObject60Row{kObject60Class, kObject44DClass, kRootClass, 60, 1, 0x250cc6, 0x119a0,
                                kNoStaticConstructor, kRegistrationHandler, kSourceFile, 12};

constexpr uint32_t kGuardLocals = 12;
constexpr int32_t kFrameArgument = 8;

constexpr uint32_t kOuter = 24, kObject44Word = 40;
constexpr uint32_t kDeletingDestructorSlot = 3, kArchiveSerializeSlot = 1;
}  // namespace
}  // namespace guest

// this-call: eax = the outer object (+24).
GUEST_FUNCTION(0xe58d0, object_get_outer) {
    ctx->eax = Read32(ctx->ecx + kOuter);
    return Ret(ctx);
}

// Script native without parameters: the object is destroyed, then deleted through its
// deleting destructor unless it is null. No result is written.
GUEST_FUNCTION(0xe58e0, object_exec_destroy_self) {
    GuardFrameEnter(ctx, 0x1a2ad0, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ScriptNativeEndParameters(Read32(ctx->ebp + kFrameArgument));
    CallThiscall(ctx, 0xe5914, object_conditional_destroy, ctx->esi);
    if (ctx->esi != 0) CallThiscall(ctx, 0xe5921, VirtualTarget(ctx->esi, kDeletingDestructorSlot), ctx->esi, 1u);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0xe593b, object_exec_destroy_self_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0xe594f, object_exec_destroy_self_unwind_funclet) {
    GuardUnwindScriptFunclet<0xe594f, 0x250c00, kFrameArgument>(ctx, object_full_name, error_history_append_unwind,
                                                                guest_cxx_throw);
}

// this-call (archive), ret 4: the root object's part, then the word at +40 as 4 raw bytes
// in every archive version.
GUEST_FUNCTION(0xe59a0, object44_serialize) {
    GuardFrameEnter(ctx, 0x1a2ae0, kGuardLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0xe59d3, object_serialize_base, ctx->esi, ctx->edi);
    CallThiscall(ctx, 0xe59e0, VirtualTarget(ctx->edi, kArchiveSerializeSlot), ctx->edi, ctx->esi + kObject44Word,
                 4u);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0xe59f3, object44_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe5a07, object44_serialize_unwind_funclet, 0x250c38);
// Decodes inside the name funclet; its description says only that it repeats that funclet's
// code, not what the bytes from there are.
GUEST_UNTRANSLATED_ENTRY(0xe5a0d, object44_serialize_unwind_funclet_e5a0d);

// ---- class boilerplate ----

GUEST_FUNCTION(0xe5a30, class_register_object44_d) { ClassRegisterInline(ctx, kObject44DRow); }
GUEST_FUNCTION(0xe5af0, class_link_object44_d) { ClassLinkInline(ctx, kObject44DRow); }
GUEST_FUNCTION(0xe5c00, class_register_object60) { ClassRegisterInline(ctx, kObject60Row); }
// Decodes inside the registration's epilogue; it repeats the registration's code.
GUEST_UNTRANSLATED_ENTRY(0xe5ca1, class_register_object60_e5ca1);
GUEST_FUNCTION(0xe5cc0, class_link_object60) { ClassLinkInline(ctx, kObject60Row); }
