// The flags property (derived from the integer property): its destructor pair.
#include "guest/object_loading/property_destructors.h"

GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x11a40, mem_free_guarded);

GUEST_EXTERN(0x46c90, int_property_destruct);
GUEST_EXTERN(0x4c1f0, flags_property_destruct);

namespace guest {
namespace {
constexpr PropertyDestructorRow kFlags{0x4c1f0, 0x238500, 0x19bb38, int_property_destruct};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x4c1d0, flags_property_delete) { PropertyDelete(ctx, 0x4c1d0, flags_property_destruct, 96); }
// The flags test, reached with esi = this, the caller's esi at [esp] and the flags at [esp+8].
GUEST_ENTRY(0x4c1d6, flags_property_delete_4c1d6) { PropertyDelete(ctx, 0x4c1d0, flags_property_destruct, 96, true); }
GUEST_FUNCTION(0x4c1f0, flags_property_destruct) { PropertyDestruct(ctx, kFlags); }
