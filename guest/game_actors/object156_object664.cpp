// The element classes object156 (the aim controller) and object664 (the element chain):
// their registrations, links, internal constructors and destructors. Both derive from
// object64_d and lie within the 2,556-byte actor's class, which their links register
// first when it is not yet.
//
// The image gives no frame handlers here: the registrations and the destructors register
// the host frame handler. Return addresses are chosen inside each routine.
#include "guest/game_actors/game_actor_classes.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x52330, object64_d_construct);
GUEST_EXTERN(0x521b0, object64_d_destroy);

namespace guest {
namespace {
constexpr uint32_t kObject156Vtable = 0x259008, kObject664Vtable = 0x259068;
constexpr uint32_t kSourceFile = 0x2590c8;

constexpr ClassRow kObject156Row{kObject156Class, kObject64DParent, kActor2556Class, 156, 0, 0x2590fe, 0x133110,
                                 kNoStaticConstructor, 0, kSourceFile, 39};
constexpr ClassRow kObject664Row{kObject664Class, kObject64DParent, kActor2556Class, 664, 0, 0x259152, 0x133120,
                                 kNoStaticConstructor, 0, kSourceFile, 318};
constexpr DestructorRow kObject156Destructor = GameDestructorRow(0x132c00, kObject156Vtable, object64_d_destroy);
constexpr DestructorRow kObject664Destructor = GameDestructorRow(0x132ca0, kObject664Vtable, object64_d_destroy);
}  // namespace
}  // namespace guest

// this-call: the vtable, the conditional destroy, then object64_d's destructor.
GUEST_FUNCTION(0x132c00, object156_destroy) { ObjectDestroyBody(ctx, kObject156Destructor, 0); }
GUEST_FUNCTION(0x132ca0, object664_destroy) { ObjectDestroyBody(ctx, kObject664Destructor, 0); }

// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x132bd0, object156_delete) { ObjectDeleteBody(ctx, GameDeletingRow(0x132bd0, 156, object156_destroy)); }
GUEST_FUNCTION(0x132c70, object664_delete) { ObjectDeleteBody(ctx, GameDeletingRow(0x132c70, 664, object664_destroy)); }

GUEST_FUNCTION(0x132d40, class_link_object156) { ClassLinkInline(ctx, kObject156Row); }
GUEST_FUNCTION(0x133000, class_link_object664) { ClassLinkInline(ctx, kObject664Row); }

// cdecl (memory or 0): an object64_d with the class's vtable.
GUEST_FUNCTION(0x133110, object156_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x133110, kObject156Vtable, object64_d_construct, false>);
}
GUEST_FUNCTION(0x133120, object664_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x133120, kObject664Vtable, object64_d_construct, false>);
}

// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x133130, class_register_object156) { ClassRegisterInline(ctx, kObject156Row); }
GUEST_FUNCTION(0x133820, class_register_object664) { ClassRegisterInline(ctx, kObject664Row); }
