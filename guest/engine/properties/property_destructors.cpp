// The property classes' destructor pairs, and the constant type id that lies among them.
#include "guest/engine/properties/property_destructors.h"

// Tears property objects down, with a deleting destructor and a plain one for each class handled
// here, both built on the helpers in property_destructors.h. The deleting one calls the plain one,
// frees the memory if bit 0 of its flags is set and returns the object's address. The plain one
// stores its class's vtable, runs the conditional destroy step and tail-calls the parent
// destructor named in its row, so a chain runs from the derived class to the base.
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x11a40, mem_free_guarded);

GUEST_EXTERN(0x11af0, object_destroy_level2);
// Defined further down, but needed here already because the class reference's row takes it as its
// parent.
GUEST_EXTERN(0x442e0, object100_a_destroy);
GUEST_EXTERN(0x46c00, byte_property_destruct);
GUEST_EXTERN(0x46c90, int_property_destruct);
GUEST_EXTERN(0x46d20, bool_property_destruct);
GUEST_EXTERN(0x46db0, float_property_destruct);
GUEST_EXTERN(0x46e70, class_ref_property_destruct);
GUEST_EXTERN(0x46f00, name_property_destruct);
GUEST_EXTERN(0x46f90, inline_array_property_destruct);
GUEST_EXTERN(0x47040, key_value_property_destruct);
GUEST_EXTERN(0x470d0, struct_property_destruct);

namespace guest {
namespace {
constexpr uint32_t kHandler = 0x19b7b8;
// Row order: the destructor's own address, the class's vtable, the frame handler, the parent
// destructor. The first must equal the address in the matching GUEST_FUNCTION line, since the
// destroy step is called under it.
constexpr PropertyDestructorRow kByte{0x46c00, 0x236b90, kHandler, object_destroy_level2};
constexpr PropertyDestructorRow kInt{0x46c90, 0x236c38, kHandler, object_destroy_level2};
constexpr PropertyDestructorRow kBool{0x46d20, 0x236ce0, kHandler, object_destroy_level2};
constexpr PropertyDestructorRow kFloat{0x46db0, 0x236d88, kHandler, object_destroy_level2};
constexpr PropertyDestructorRow kObjectRef{0x442e0, 0x236198, kHandler, object_destroy_level2};
// Goes through two levels of this file: 0x46e70 stores 0x236e30 and runs the destroy step, then
// object100_a_destroy stores 0x236198 and runs it again before object_destroy_level2.
constexpr PropertyDestructorRow kClassRef{0x46e70, 0x236e30, 0x19b798, object100_a_destroy};
constexpr PropertyDestructorRow kName{0x46f00, 0x236ed8, kHandler, object_destroy_level2};
constexpr PropertyDestructorRow kInlineArray{0x46f90, 0x236f80, kHandler, object_destroy_level2};
constexpr PropertyDestructorRow kKeyValue{0x47040, 0x237028, kHandler, object_destroy_level2};
constexpr PropertyDestructorRow kStruct{0x470d0, 0x2370d0, kHandler, object_destroy_level2};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x46be0, byte_property_delete) { PropertyDelete(ctx, 0x46be0, byte_property_destruct, 96); }
GUEST_FUNCTION(0x46c00, byte_property_destruct) { PropertyDestruct(ctx, kByte); }
GUEST_FUNCTION(0x46c70, int_property_delete) { PropertyDelete(ctx, 0x46c70, int_property_destruct, 92); }
GUEST_FUNCTION(0x46c90, int_property_destruct) { PropertyDestruct(ctx, kInt); }
GUEST_FUNCTION(0x46d00, bool_property_delete) { PropertyDelete(ctx, 0x46d00, bool_property_destruct, 96); }
GUEST_FUNCTION(0x46d20, bool_property_destruct) { PropertyDestruct(ctx, kBool); }
GUEST_FUNCTION(0x46d90, float_property_delete) { PropertyDelete(ctx, 0x46d90, float_property_destruct, 92); }
GUEST_FUNCTION(0x46db0, float_property_destruct) { PropertyDestruct(ctx, kFloat); }
GUEST_FUNCTION(0x44330, object100_a_delete) { PropertyDelete(ctx, 0x44330, object100_a_destroy, 100); }
GUEST_FUNCTION(0x442e0, object100_a_destroy) { PropertyDestruct(ctx, kObjectRef); }
// Frees the full 104 bytes. The chain enters the parent's plain destructor and not
// object100_a_delete, so the memory is released once and with the derived size.
GUEST_FUNCTION(0x46e50, class_ref_property_delete) { PropertyDelete(ctx, 0x46e50, class_ref_property_destruct, 104); }
GUEST_FUNCTION(0x46e70, class_ref_property_destruct) { PropertyDestruct(ctx, kClassRef); }
GUEST_FUNCTION(0x46ee0, name_property_delete) { PropertyDelete(ctx, 0x46ee0, name_property_destruct, 92); }
GUEST_FUNCTION(0x46f00, name_property_destruct) { PropertyDestruct(ctx, kName); }
GUEST_FUNCTION(0x46f70, inline_array_property_delete) {
    PropertyDelete(ctx, 0x46f70, inline_array_property_destruct, 100);
}
GUEST_FUNCTION(0x46f90, inline_array_property_destruct) { PropertyDestruct(ctx, kInlineArray); }
GUEST_FUNCTION(0x47020, key_value_property_delete) { PropertyDelete(ctx, 0x47020, key_value_property_destruct, 100); }
GUEST_FUNCTION(0x47040, key_value_property_destruct) { PropertyDestruct(ctx, kKeyValue); }
GUEST_FUNCTION(0x470b0, struct_property_delete) { PropertyDelete(ctx, 0x470b0, struct_property_destruct, 100); }
GUEST_FUNCTION(0x470d0, struct_property_destruct) { PropertyDestruct(ctx, kStruct); }

// al = 5, the rest of eax as it was.
GUEST_FUNCTION(0x46e40, property_type_id_5) {
    // Replaces the low byte alone: 0x12345678 in eax becomes 0x12345605, so a caller may rely on
    // al but not on the whole register.
    SetLo8(ctx->eax, 5);
    return Ret(ctx);
}

// The exit of the inline array property's destructor and an entry decoded from inside an
// instruction of the key/value property's: their register and frame state is not known.
GUEST_UNTRANSLATED_ENTRY(0x46fd6, inline_array_property_destruct_46fd6);
GUEST_UNTRANSLATED_ENTRY(0x47043, key_value_property_destruct_47043);
