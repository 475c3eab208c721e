// The 2,556-byte actor's class: its link, registration, internal constructor and
// destructors; and the three name lookups at the end of its source file (its own, and
// those of the scripted objects object72_t and object316).
//
// The image gives no frame handlers here: the registration and the destructor register the
// host frame handler. Return addresses are chosen inside each routine.
#include "guest/engine/actor_classes/class_symbol_lookup.h"
#include "guest/game/actors/actor2556.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x13650, wcs_compare);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x70c00, actor2480_destroy);

namespace guest {
namespace {
constexpr ClassRow kActor2556Row{kActor2556Class, kActor2480Parent, kRootClass, actor2556::kInstanceBytes, 4,
                                 0x25998e, 0x138df0, 0x138bb0, 0, actor2556::kSourceFile, 14};
constexpr DestructorRow kDestructor = GameDestructorRow(0x138da0, actor2556::kVtable, actor2480_destroy);

constexpr SymbolLookupRow kActor2556Lookup{0x139100, 0x25a024, kActor2556Class, 0x29ae78, 8};
constexpr SymbolLookupRow kObject72TLookup{0x139190, 0x25a04c, kObject72TClass, 0x29af28, 8};
constexpr SymbolLookupRow kObject316Lookup{0x139220, 0x25a06c, kObject316Class, 0x29af60, 8};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x134c40, class_link_actor2556) { ClassLinkInline(ctx, kActor2556Row); }

// this-call: the vtable, the conditional destroy, then actor2480's destructor.
GUEST_FUNCTION(0x138da0, actor2556_destroy) { ObjectDestroyBody(ctx, kDestructor, 0); }
// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x138d70, actor2556_delete) {
    ObjectDeleteBody(ctx, GameDeletingRow(0x138d70, actor2556::kInstanceBytes, actor2556_destroy));
}

// cdecl (memory or 0): an object with the empty array at +928 and the class's vtable.
GUEST_FUNCTION(0x138df0, actor2556_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x138df0, actor2556::kVtable, object_base_construct, true>);
}
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x138e00, class_register_actor2556) { ClassRegisterInline(ctx, kActor2556Row); }

// cdecl (wide text), plain ret: the class record for the class's own name, the address
// of the value word of the first table entry with that text, or 0.
GUEST_FUNCTION(0x139100, actor2556_name_lookup) { SymbolLookupBody(ctx, kActor2556Lookup, LookupFrom::kEntry); }
GUEST_FUNCTION(0x139190, object72_t_name_lookup) { SymbolLookupBody(ctx, kObject72TLookup, LookupFrom::kEntry); }
GUEST_FUNCTION(0x139220, object316_name_lookup) { SymbolLookupBody(ctx, kObject316Lookup, LookupFrom::kEntry); }
// At the table scan: ebx = the text, the routine's ebx, edi and esi saved below the
// return address; the scan runs from the table's first entry.
GUEST_ENTRY(0x139264, object316_name_lookup_139264) {
    SymbolLookupBody(ctx, kObject316Lookup, LookupFrom::kTableScan);
}
