// The 1,176-byte actor class actor1176_b: its registration, link, internal constructor,
// destructors and the static constructor that checks the class's size.
//
// The image gives no frame handlers here: the registration and the destructor register the
// host frame handler, and the size check runs under a host guard with its name. Of the size
// check's catch funclets, which nothing reaches, the name funclet is the plain one; the
// text rethrow's frame slots are not known, and it stops the program naming its address.
// Return addresses are chosen inside each routine.
#include "guest/game_actors/game_actor_classes.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x71180, actor1172_a_destroy);

namespace guest {
namespace {
constexpr uint32_t kVtable = 0x258e58, kSourceFile = 0x258f1c;
constexpr uint32_t kInstanceBytes = 1176;
constexpr uint32_t kSizeCheckName = 0x258f80, kSizeCheckText = 0x258fb0, kSizeCheckLine = 101;
constexpr uint32_t kPropertySizeSlot = 26;  // the class record's virtual at +0x68

constexpr ClassRow kActor1176BRow{kActor1176BClass, kActor1172AParent, kRootClass, kInstanceBytes, 0, 0x258f52,
                                  0x132a00, 0x132ad0, 0, kSourceFile, 13};
constexpr DestructorRow kDestructor = GameDestructorRow(0x1329b0, kVtable, actor1172_a_destroy);
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1325b0, class_link_actor1176_b) { ClassLinkInline(ctx, kActor1176BRow); }

// this-call: the vtable, the conditional destroy, then the 1,172-byte actor's destructor.
GUEST_FUNCTION(0x1329b0, actor1176_b_destroy) { ObjectDestroyBody(ctx, kDestructor, 0); }
// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x132980, actor1176_b_delete) {
    ObjectDeleteBody(ctx, GameDeletingRow(0x132980, kInstanceBytes, actor1176_b_destroy));
}

// cdecl (memory or 0): an object with the empty array at +928 and the class's vtable.
GUEST_FUNCTION(0x132a00, actor1176_b_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x132a00, kVtable, object_base_construct, true>);
}
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x132a10, class_register_actor1176_b) { ClassRegisterInline(ctx, kActor1176BRow); }

// The static constructor: the class record's property size (its virtual slot 26) must be
// the instance size; a mismatch is asserted, and the assertion returns.
GUEST_FUNCTION(0x132ad0, actor1176_b_verify_size) {
    HostGuardEnter(ctx, kSizeCheckName);
    ClassGetInline(ctx, kActor1176BClass, 0x132af3, 0x132aff);
    ctx->ecx = ctx->eax;
    Call(ctx, 0x132b0c, VirtualTarget(ctx->ecx, kPropertySizeSlot));
    if (ctx->eax != kInstanceBytes) CallCdecl(ctx, 0x132b25, guest_assert_fail, kSizeCheckText, kSourceFile, kSizeCheckLine);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x132b50, actor1176_b_verify_size_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x132b64, actor1176_b_verify_size_unwind_funclet, kSizeCheckName);
