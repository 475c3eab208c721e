// The container serialisers of the geometry class's four lazily loaded arrays.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). Return addresses are chosen inside each routine.
#include "guest/engine_objects/lazy_array_container.h"

GUEST_EXTERN(0x64930, archive_serialize_dyn_array_c);
GUEST_EXTERN(0x66020, lazy_array_a_items_serialize);
GUEST_EXTERN(0x663d0, lazy_array_b_items_serialize);
GUEST_EXTERN(0x667d0, lazy_array_c_items_serialize);
GUEST_EXTERN(0xafa70, lazy_array8_serialize);

namespace guest {
namespace {
constexpr LazyArrayRow kLazyArray4{0xaf050, 0x24d26c, 4, "lazy_array4_serialize", archive_serialize_dyn_array_c};
constexpr LazyArrayRow kLazyArray12{0xaf750, 0x24d2d8, 12, "lazy_array12_serialize", lazy_array_a_items_serialize};
constexpr LazyArrayRow kLazyArray36{0xaf8e0, 0x24d2f4, 36, "lazy_array36_serialize", lazy_array_b_items_serialize};
constexpr LazyArrayRow kLazyArray8{0xafa70, 0x24d310, 8, "lazy_array8_serialize", lazy_array_c_items_serialize};
}  // namespace
}  // namespace guest

// cdecl (archive, container) each.
GUEST_FUNCTION(0xaf050, lazy_array4_serialize) { LazyArraySerializeBody(ctx, kLazyArray4); }
GUEST_UNTRANSLATED_ENTRY(0xaf1a3, lazy_array4_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaf1b7, lazy_array4_serialize_unwind_funclet);

GUEST_FUNCTION(0xaf750, lazy_array12_serialize) { LazyArraySerializeBody(ctx, kLazyArray12); }
GUEST_UNTRANSLATED_ENTRY(0xaf8a6, lazy_array12_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaf8ba, lazy_array12_serialize_unwind_funclet);

GUEST_FUNCTION(0xaf8e0, lazy_array36_serialize) { LazyArraySerializeBody(ctx, kLazyArray36); }
GUEST_UNTRANSLATED_ENTRY(0xafa36, lazy_array36_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xafa4a, lazy_array36_serialize_unwind_funclet);

// A five-byte entry that runs straight on into the serialiser.
GUEST_ENTRY(0xafa6d, lazy_array8_serialize_afa6d) { return TailCall(ctx, lazy_array8_serialize); }
GUEST_FUNCTION(0xafa70, lazy_array8_serialize) { LazyArraySerializeBody(ctx, kLazyArray8); }
// Begins inside an instruction of the serialiser; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0xafa74, lazy_array8_serialize_afa74);
GUEST_UNTRANSLATED_ENTRY(0xafbc3, lazy_array8_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xafbd7, lazy_array8_serialize_unwind_funclet);
