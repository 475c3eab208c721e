// The property classes' boilerplate: registration, class link and internal constructor
// of the abstract property base class and its twelve concrete subclasses.
#include "runtime/kit/class_boilerplate.h"

// Registers and links the guest's property classes and builds their objects in place, driven by
// one constant row per property class. A ClassRef holds the address of the class's record global
// and of its registration and link routines; the ClassRow adds super class, object size and
// internal constructor. The registration has to fill the record global before the link for the
// same row runs, because PropertyClassLink stops on a 0 there. The internal constructors are tied
// to the rows by address alone; they run the base construction on raw memory first and store the
// class's vtable last.
GUEST_EXTERN(0x14d20, field_construct);
GUEST_EXTERN(0x445b0, flag52_object_construct);

namespace guest {
namespace {
// Frame handler of the registrations, shared by all thirteen rows. The destructors in
// property_destructors.cpp run under other handlers, so the values are not interchangeable.
constexpr uint32_t kHandler = 0x19b57b;
constexpr uint32_t kFile = 0x23636c;

constexpr ClassRef kObject52Base{0x2f5a60, 0x18c90, 0x19630};
constexpr ClassRef kProperty{0x385164, 0x44930, 0x449f0};
// Order inside a ClassRef: record global, registration address, link address. The last two must
// equal the addresses of the matching definitions below; 0x48d70 and 0x47290 are
// class_register_object96_a and class_link_object96_a.
constexpr ClassRef kByteProperty{0x385168, 0x48d70, 0x47290};
constexpr ClassRef kIntProperty{0x38516c, 0x48e30, 0x47440};
// property_declaration.cpp repeats this triple and the string one for its class tests, and
// property_flags.cpp repeats the integer one as its super class, so a changed address has to
// change there too.
constexpr ClassRef kBoolProperty{0x385170, 0x48ef0, 0x47550};
constexpr ClassRef kFloatProperty{0x385174, 0x48fb0, 0x47700};
constexpr ClassRef kObjectRefProperty{0x385178, 0x49070, 0x47b00};
constexpr ClassRef kClassRefProperty{0x38517c, 0x49130, 0x499e0};
constexpr ClassRef kNameProperty{0x385180, 0x491f0, 0x47e40};
constexpr ClassRef kStringProperty{0x385184, 0x492d0, 0x48230};
constexpr ClassRef kInlineArrayProperty{0x385188, 0x49390, 0x48420};
constexpr ClassRef kDynArrayProperty{0x38518c, 0x49450, 0x48670};
constexpr ClassRef kKeyValueProperty{0x385190, 0x49510, 0x48860};
constexpr ClassRef kStructProperty{0x385194, 0x495d0, 0x48a60};

constexpr uint32_t S = kNoStaticConstructor;
constexpr ClassRow kPropertyRow{kProperty, kObject52Base, kObject52Base, 92, 1, 0x236396, 0x119a0, S, kHandler, kFile, 282};
// The fourth value is the object size in bytes and the seventh the address of the internal
// constructor: 96 and 0x48b70 here, the latter being byte_property_internal_construct. The size
// must agree with the 96 that byte_property_delete hands to the free routine.
constexpr ClassRow kByteRow{kByteProperty, kProperty, kObject52Base, 96, 0, 0x23750a, 0x48b70, S, kHandler, kFile, 386};
constexpr ClassRow kIntRow{kIntProperty, kProperty, kObject52Base, 92, 0, 0x237526, 0x48b80, S, kHandler, kFile, 462};
constexpr ClassRow kBoolRow{kBoolProperty, kProperty, kObject52Base, 96, 0, 0x237542, 0x48b90, S, kHandler, kFile, 566};
constexpr ClassRow kFloatRow{kFloatProperty, kProperty, kObject52Base, 92, 0, 0x23755e, 0x48ba0, S, kHandler, kFile, 636};
constexpr ClassRow kObjectRefRow{kObjectRefProperty, kProperty, kObject52Base, 100, 0, 0x23757e, 0x48bb0, S, kHandler, kFile, 748};
// The one concrete class here whose super class is not kProperty: it extends the object reference
// and adds 4 bytes to its 100. Its destructor goes on to the object reference's destructor in the
// same way.
constexpr ClassRow kClassRefRow{kClassRefProperty, kObjectRefProperty, kObject52Base, 104, 0, 0x23759e, 0x48bc0, S, kHandler, kFile, 776};
constexpr ClassRow kNameRow{kNameProperty, kProperty, kObject52Base, 92, 0, 0x2375be, 0x48bd0, S, kHandler, kFile, 842};
constexpr ClassRow kStringRow{kStringProperty, kProperty, kObject52Base, 92, 0, 0x2375da, 0x48be0, S, kHandler, kFile, 928};
// The last two words of these 100 bytes are the ones the link operation reads: the element
// property at +92 and the element count at +96.
constexpr ClassRow kInlineArrayRow{kInlineArrayProperty, kProperty, kObject52Base, 100, 0, 0x2375f6, 0x48bf0, S, kHandler, kFile, 1050};
constexpr ClassRow kDynArrayRow{kDynArrayProperty, kProperty, kObject52Base, 96, 0, 0x23761e, 0x48c00, S, kHandler, kFile, 1259};
constexpr ClassRow kKeyValueRow{kKeyValueProperty, kProperty, kObject52Base, 100, 0, 0x23763e, 0x48c10, S, kHandler, kFile, 1446};
constexpr ClassRow kStructRow{kStructProperty, kProperty, kObject52Base, 100, 0, 0x23765a, 0x48c20, S, kHandler, kFile, 1742};

// A registration that came back with 0 leaves the global 0; the guest would then link
// through a record address of 0. Stop instead, naming the class.
void PropertyClassLink(GuestContext* ctx, const ClassRow& r) {
    // Tests the global that holds the record address, so a link that runs ahead of its
    // registration is caught like a failed one. The link address passed on tells which class it
    // was.
    if (Read32(r.self.global) == 0)
        FailGuestState(ctx, r.self.link, "property class link with no class record (its registration failed)");
    ClassLinkInline(ctx, r);
}

// cdecl (memory or 0), plain ret: a property object of one class built in place; eax is
// left as the field constructor returned it.
void PropertyInternalConstruct(GuestContext* ctx, uint32_t self, uint32_t vtable) {
    // A 0 argument returns 0 with no memory touched. Otherwise eax carries the memory into the
    // field constructor, and the two writes after the call go through eax again, so they rely on
    // that routine returning the object's address.
    ctx->eax = Stack(ctx, 4);
    if (ctx->eax == 0) return Ret(ctx);
    // self is the guest address of the constructor being run, not of the object; the byte
    // property's call is made under 0x48b70 + 0xC = 0x48b7c.
    CallThiscall(ctx, self + 0xC, field_construct, ctx->eax, 0u);
    // The dimension that property_export_declaration reads: 1 is a single value, and a different
    // number makes it format a dimension suffix.
    Write32(ctx->eax + 52, 1);
    // Comes after the field constructor so that this class's vtable is the one that stays at
    // offset 0.
    Write32(ctx->eax, vtable);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x44930, class_register_object92_a) { ClassRegisterInline(ctx, kPropertyRow); }
GUEST_FUNCTION(0x449f0, class_link_object92_a) { PropertyClassLink(ctx, kPropertyRow); }
// The number in a routine's name is the object size and the letter tells classes of equal size
// apart: 96_a is the byte property, 96_b the boolean and 96_c the dynamic array.
GUEST_FUNCTION(0x48d70, class_register_object96_a) { ClassRegisterInline(ctx, kByteRow); }
GUEST_FUNCTION(0x47290, class_link_object96_a) { PropertyClassLink(ctx, kByteRow); }
GUEST_FUNCTION(0x48e30, class_register_object92_b) { ClassRegisterInline(ctx, kIntRow); }
GUEST_FUNCTION(0x47440, class_link_object92_b) { PropertyClassLink(ctx, kIntRow); }
GUEST_FUNCTION(0x48ef0, class_register_object96_b) { ClassRegisterInline(ctx, kBoolRow); }
GUEST_FUNCTION(0x47550, class_link_object96_b) { PropertyClassLink(ctx, kBoolRow); }
GUEST_FUNCTION(0x48fb0, class_register_object92_c) { ClassRegisterInline(ctx, kFloatRow); }
GUEST_FUNCTION(0x47700, class_link_object92_c) { PropertyClassLink(ctx, kFloatRow); }
GUEST_FUNCTION(0x49070, class_register_object100_a) { ClassRegisterInline(ctx, kObjectRefRow); }
GUEST_FUNCTION(0x47b00, class_link_object100_a) { PropertyClassLink(ctx, kObjectRefRow); }
// The class-reference property's pair: the names object104_a already belong to another
// class's routines at other addresses, so these carry their address.
GUEST_FUNCTION(0x49130, class_register_object104_a_49130) { ClassRegisterInline(ctx, kClassRefRow); }
GUEST_FUNCTION(0x499e0, class_link_object104_a_499e0) { PropertyClassLink(ctx, kClassRefRow); }
GUEST_FUNCTION(0x491f0, class_register_object92_d) { ClassRegisterInline(ctx, kNameRow); }
GUEST_FUNCTION(0x47e40, class_link_object92_d) { PropertyClassLink(ctx, kNameRow); }
GUEST_FUNCTION(0x492d0, class_register_object92_e) { ClassRegisterInline(ctx, kStringRow); }
GUEST_FUNCTION(0x48230, class_link_object92_e) { PropertyClassLink(ctx, kStringRow); }
GUEST_FUNCTION(0x49390, class_register_object100_b) { ClassRegisterInline(ctx, kInlineArrayRow); }
GUEST_FUNCTION(0x48420, class_link_object100_b) { PropertyClassLink(ctx, kInlineArrayRow); }
GUEST_FUNCTION(0x49450, class_register_object96_c) { ClassRegisterInline(ctx, kDynArrayRow); }
GUEST_FUNCTION(0x48670, class_link_object96_c) { PropertyClassLink(ctx, kDynArrayRow); }
GUEST_FUNCTION(0x49510, class_register_object100_c) { ClassRegisterInline(ctx, kKeyValueRow); }
GUEST_FUNCTION(0x48860, class_link_object100_c) { PropertyClassLink(ctx, kKeyValueRow); }
GUEST_FUNCTION(0x495d0, class_register_object100_d) { ClassRegisterInline(ctx, kStructRow); }
GUEST_FUNCTION(0x48a60, class_link_object100_d) { PropertyClassLink(ctx, kStructRow); }

// The vtable address must match the one in the class's PropertyDestructorRow, 0x236b90 both here
// and in kByte, because the destructor stores it again before its destroy step.
GUEST_FUNCTION(0x48b70, byte_property_internal_construct) { PropertyInternalConstruct(ctx, 0x48b70, 0x236b90); }
GUEST_FUNCTION(0x48b80, int_property_internal_construct) { PropertyInternalConstruct(ctx, 0x48b80, 0x236c38); }
GUEST_FUNCTION(0x48b90, bool_property_internal_construct) { PropertyInternalConstruct(ctx, 0x48b90, 0x236ce0); }
GUEST_FUNCTION(0x48ba0, float_property_internal_construct) { PropertyInternalConstruct(ctx, 0x48ba0, 0x236d88); }
GUEST_FUNCTION(0x48bb0, object_ref_property_internal_construct) { PropertyInternalConstruct(ctx, 0x48bb0, 0x236198); }
GUEST_FUNCTION(0x48bc0, class_ref_property_internal_construct) { PropertyInternalConstruct(ctx, 0x48bc0, 0x236e30); }
GUEST_FUNCTION(0x48bd0, name_property_internal_construct) { PropertyInternalConstruct(ctx, 0x48bd0, 0x236ed8); }
// cdecl (memory or 0): the string property's, through the base class's default constructor.
GUEST_FUNCTION(0x48be0, string_property_internal_construct) {
    // The base constructor takes the object in ecx, and the vtable write relies on it returning
    // the object in eax. The dimension at +52 is not written here, unlike in
    // PropertyInternalConstruct.
    ctx->ecx = Stack(ctx, 4);
    if (ctx->ecx == 0) return Ret(ctx);
    Call(ctx, 0x48be9, flag52_object_construct);
    Write32(ctx->eax, 0x229a78);
    return Ret(ctx);
}
GUEST_FUNCTION(0x48bf0, inline_array_property_internal_construct) { PropertyInternalConstruct(ctx, 0x48bf0, 0x236f80); }
GUEST_FUNCTION(0x48c00, dyn_array_property_internal_construct) { PropertyInternalConstruct(ctx, 0x48c00, 0x229b20); }
GUEST_FUNCTION(0x48c10, key_value_property_internal_construct) { PropertyInternalConstruct(ctx, 0x48c10, 0x237028); }
GUEST_FUNCTION(0x48c20, struct_property_internal_construct) { PropertyInternalConstruct(ctx, 0x48c20, 0x2370d0); }

// Entries inside the registrations and links whose place alone is known.
GUEST_UNTRANSLATED_ENTRY(0x44985, class_register_object92_a_44985);
GUEST_UNTRANSLATED_ENTRY(0x491b8, class_register_object104_a_491b8);
GUEST_UNTRANSLATED_ENTRY(0x492d7, class_register_object92_e_492d7);
GUEST_UNTRANSLATED_ENTRY(0x492f0, class_register_object92_e_492f0);
GUEST_UNTRANSLATED_ENTRY(0x4759a, class_link_object96_b_4759a);
GUEST_UNTRANSLATED_ENTRY(0x476fe, class_link_object92_c_476fe);
GUEST_UNTRANSLATED_ENTRY(0x47702, class_link_object92_c_47702);
GUEST_UNTRANSLATED_ENTRY(0x477f9, class_link_object92_c_477f9);
GUEST_UNTRANSLATED_ENTRY(0x47b2d, class_link_object100_a_47b2d);
GUEST_UNTRANSLATED_ENTRY(0x47e65, class_link_object92_d_47e65);
GUEST_UNTRANSLATED_ENTRY(0x4848f, class_link_object100_b_4848f);
GUEST_UNTRANSLATED_ENTRY(0x4867e, class_link_object96_c_4867e);
GUEST_UNTRANSLATED_ENTRY(0x48686, class_link_object96_c_48686);
GUEST_UNTRANSLATED_ENTRY(0x48aa7, class_link_object100_d_48aa7);
GUEST_UNTRANSLATED_ENTRY(0x48abc, class_link_object100_d_48abc);
