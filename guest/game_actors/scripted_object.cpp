// The scripted objects that attach to a 2,556-byte actor: the class chain object48_a ->
// object72_t -> object88_d -> object316 with its registrations, links, internal
// constructors and destructors. All three lie within actor2148's class.
//
// The image gives no frame handlers here: the registrations and the destructors register
// the host frame handler. Return addresses are chosen inside each routine.
#include "guest/game_actors/game_actor_classes.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x520e0, object48_a_destruct);

namespace guest {
namespace {
constexpr uint32_t kObject72TVtable = 0x25a098, kObject88DVtable = 0x25a0f0, kObject316Vtable = 0x25a258;
constexpr uint32_t kSourceFile = 0x25a1fc;
constexpr uint32_t kStaticConstruct = 0x13a9f0;  // the three classes' static constructor

constexpr ClassRow kObject72TRow{kObject72TClass, kObject48AParent, kActor2148Within, 72, 0, 0x25a2b2, 0x139ee0,
                                 kStaticConstruct, 0, kSourceFile, 31};
constexpr ClassRow kObject88DRow{kObject88DClass, kObject72TClass, kActor2148Within, 88, 0, 0x25a7a2, 0x13a8c0,
                                 kStaticConstruct, 0, kSourceFile, 32};
constexpr ClassRow kObject316Row{kObject316Class, kObject88DClass, kActor2148Within, 316, 0, 0x25a7ba, 0x13a8d0,
                                 kStaticConstruct, 0, kSourceFile, 33};
}  // namespace
}  // namespace guest

// this-call: the vtable, the conditional destroy, then the parent's destructor.
GUEST_FUNCTION(0x1392b0, object72_t_destroy) {
    ObjectDestroyBody(ctx, GameDestructorRow(0x1392b0, kObject72TVtable, object48_a_destruct), 0);
}
// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x139300, object72_t_delete) { ObjectDeleteBody(ctx, GameDeletingRow(0x139300, 72, object72_t_destroy)); }

GUEST_FUNCTION(0x139320, object88_d_destroy) {
    ObjectDestroyBody(ctx, GameDestructorRow(0x139320, kObject88DVtable, object72_t_destroy), 0);
}
GUEST_FUNCTION(0x139370, object88_d_delete) { ObjectDeleteBody(ctx, GameDeletingRow(0x139370, 88, object88_d_destroy)); }

GUEST_FUNCTION(0x139390, class_link_object72_t) { ClassLinkInline(ctx, kObject72TRow); }

// cdecl (memory or 0): an object with the class's vtable.
GUEST_FUNCTION(0x139ee0, object72_t_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x139ee0, kObject72TVtable, object_base_construct, false>);
}

GUEST_FUNCTION(0x139f60, object316_destroy) {
    ObjectDestroyBody(ctx, GameDestructorRow(0x139f60, kObject316Vtable, object88_d_destroy), 0);
}
GUEST_FUNCTION(0x139f30, object316_delete) { ObjectDeleteBody(ctx, GameDeletingRow(0x139f30, 316, object316_destroy)); }

// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x139fb0, class_register_object72_t) { ClassRegisterInline(ctx, kObject72TRow); }

GUEST_FUNCTION(0x13a8c0, object88_d_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x13a8c0, kObject88DVtable, object_base_construct, false>);
}
GUEST_FUNCTION(0x13a8d0, object316_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x13a8d0, kObject316Vtable, object_base_construct, false>);
}

// The links of object88_d and object316 register and link their parent of this file
// first when it is not yet.
GUEST_FUNCTION(0x13a8e0, class_link_object88_d) { ClassLinkInline(ctx, kObject88DRow); }
GUEST_FUNCTION(0x13b060, class_register_object88_d) { ClassRegisterInline(ctx, kObject88DRow); }
GUEST_FUNCTION(0x13b110, class_register_object316) { ClassRegisterInline(ctx, kObject316Row); }
GUEST_FUNCTION(0x13b320, class_link_object316) { ClassLinkInline(ctx, kObject316Row); }
