// Class records and the reflection layer's own classes: the class record constructor,
// the field, structure, function, 64-byte field and state classes, and the metaclass
// (whose instances are the class records) with its registration, link and internal
// constructor; the function cast and the search for an object's enclosing class.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x16d40, struct_construct_static);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x365e0, objects_initialised_get);

namespace guest {
namespace {
constexpr uint32_t kClassRecordVtable = 0x22b2f0;
constexpr uint32_t kReflectionHandler = 0x1999db;
constexpr uint32_t kReflectionFile = 0x22a650;

constexpr ClassRef kObject52Base{0x2f5a60, 0x18c90, 0x19630};
constexpr ClassRef kObject112Base{0x2f5a64, 0x18d60, 0x19740, 0x198d0};
constexpr ClassRef kObject132Base{0x2f5a70, 0x18a90, 0x19900};
constexpr ClassRef kObject64Base{0x2f5a74, 0x18b50, 0x19a10};
constexpr ClassRef kObject1160Base{0x2f5a68, 0x18e20, 0x15010};
constexpr ClassRef kObject52B{0x3850dc, 0x3ca00, 0x3cac0, 0x14b60};

constexpr ClassRow kObject132BaseRow{kObject132Base, kObject112Base, kObject1160Base, 132, 0, 0x22b39a, 0x18380,
                                     kNoStaticConstructor, kReflectionHandler, kReflectionFile, 1599};
constexpr ClassRow kObject64BaseRow{kObject64Base, kObject52Base, kObject112Base, 64, 0, 0x22b3ae, 0x183a0,
                                    kNoStaticConstructor, kReflectionHandler, kReflectionFile, 1616};
constexpr ClassRow kObject52BaseRow{kObject52Base, kRootClass, kRootClass, 52, 1, 0x22b3be, 0x119a0,
                                    kNoStaticConstructor, kReflectionHandler, kReflectionFile, 278};
constexpr ClassRow kObject112BaseRow{kObject112Base, kObject52Base, kRootClass, 112, 0, 0x22b3ce, 0x18370,
                                     kNoStaticConstructor, kReflectionHandler, kReflectionFile, 810};
constexpr ClassRow kObject1160BaseRow{kObject1160Base, kObject112Base, kRootClass, 1160, 0, 0x22b3de, 0x18390,
                                      kNoStaticConstructor, kReflectionHandler, kReflectionFile, 875};
constexpr ClassRow kMetaclassRow{kMetaclass, kObject1160Base, kObject52B, 1280, 0, 0x22b3ee, 0x18c80,
                                 kNoStaticConstructor, kReflectionHandler, kReflectionFile, 1189};
}  // namespace
}  // namespace guest

// this-call with thirteen stack arguments (see the class record's layout), ret 0x34;
// eax = this. Argument i is at [esp + 8 + 4i] after the two pushes.
GUEST_FUNCTION(0x18980, class_record_construct) {
    auto arg = [ctx](uint32_t i) { return Stack(ctx, 8 + 4 * i); };
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x189a2, struct_construct_static, ctx->esi, 0u, arg(2), arg(8), arg(9), arg(11));
    for (uint32_t off = 112; off <= 128; off += 4) Write32(ctx->esi + off, 0);
    Write16(ctx->esi + 132, 0);
    Write32(ctx->esi + 1164, 0);
    Write32(ctx->esi, kClassRecordVtable);
    Write32(ctx->esi + 1160, arg(3) | 0x12);
    for (uint32_t i = 0; i < 4; ++i) Write32(ctx->esi + 1168 + 4 * i, arg(4 + i));
    for (uint32_t off = 1192; off <= 1248; off += 4) Write32(ctx->esi + off, 0);
    Write32(ctx->esi + 1256, arg(13));
    Write32(ctx->esi + 1252, arg(12));
    for (uint32_t off = 1260; off <= 1268; off += 4) Write32(ctx->esi + off, 0);
    ctx->edi = Pop(ctx);
    Write32(ctx->esi + 1188, Stack(ctx, 4 + 4 * 10));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 0x34);
}
// An entry inside the zeroing of +1192..+1248, whose place among those stores the image's
// bytes alone tell.
GUEST_UNTRANSLATED_ENTRY(0x18a33, class_record_construct_18a33);

GUEST_FUNCTION(0x18a90, class_register_object132_base) { ClassRegisterInline(ctx, kObject132BaseRow); }
GUEST_FUNCTION(0x18b50, class_register_object64_base) { ClassRegisterInline(ctx, kObject64BaseRow); }
GUEST_FUNCTION(0x18c90, class_register_object52_base) { ClassRegisterInline(ctx, kObject52BaseRow); }
GUEST_FUNCTION(0x18d60, class_register_object112_base) { ClassRegisterInline(ctx, kObject112BaseRow); }
GUEST_FUNCTION(0x18e20, class_register_object1160_base) { ClassRegisterInline(ctx, kObject1160BaseRow); }
GUEST_FUNCTION(0x18ee0, metaclass_register) { ClassRegisterInline(ctx, kMetaclassRow); }
// The bytes before these two registrations run into them.
GUEST_ENTRY(0x18e16, class_register_object1160_base_18e16) { return TailCall(ctx, class_register_object1160_base); }
GUEST_ENTRY(0x18edd, metaclass_register_18edd) { return TailCall(ctx, metaclass_register); }

GUEST_FUNCTION(0x15010, class_link_object1160_base) { ClassLinkInline(ctx, kObject1160BaseRow); }
GUEST_FUNCTION(0x19630, class_link_object52_base) { ClassLinkInline(ctx, kObject52BaseRow); }
GUEST_FUNCTION(0x19740, class_link_object112_base) { ClassLinkInline(ctx, kObject112BaseRow); }
GUEST_FUNCTION(0x19900, class_link_object132_base) { ClassLinkInline(ctx, kObject132BaseRow); }
GUEST_FUNCTION(0x19a10, class_link_object64_base) { ClassLinkInline(ctx, kObject64BaseRow); }

// Entries inside these registrations and links whose place in the routine the
// image's bytes alone tell.
GUEST_UNTRANSLATED_ENTRY(0x18af8, class_register_object132_base_18af8);
GUEST_UNTRANSLATED_ENTRY(0x18be5, class_register_object64_base_18be5);
GUEST_UNTRANSLATED_ENTRY(0x18c6c, class_register_object64_base_18c6c);
GUEST_UNTRANSLATED_ENTRY(0x18cd7, class_register_object52_base_18cd7);
GUEST_UNTRANSLATED_ENTRY(0x18cde, class_register_object52_base_18cde);
GUEST_UNTRANSLATED_ENTRY(0x18d0d, class_register_object52_base_18d0d);
GUEST_UNTRANSLATED_ENTRY(0x18e57, class_register_object1160_base_18e57);
GUEST_UNTRANSLATED_ENTRY(0x18f7e, metaclass_register_18f7e);
GUEST_UNTRANSLATED_ENTRY(0x1965a, class_link_object52_base_1965a);
GUEST_UNTRANSLATED_ENTRY(0x1970e, class_link_object52_base_1970e);
GUEST_UNTRANSLATED_ENTRY(0x1974b, class_link_object112_base_1974b);
GUEST_UNTRANSLATED_ENTRY(0x1993d, class_link_object132_base_1993d);
GUEST_UNTRANSLATED_ENTRY(0x199cf, class_link_object132_base_199cf);
GUEST_UNTRANSLATED_ENTRY(0x1502a, class_link_object1160_base_1502a);
GUEST_UNTRANSLATED_ENTRY(0x15084, class_link_object1160_base_15084);
GUEST_UNTRANSLATED_ENTRY(0x15088, class_link_object1160_base_15088);

// cdecl, no arguments. The metaclass is its own class: +36 is the record itself, and
// the registration virtual runs once the object system is up.
GUEST_FUNCTION(0x194a0, metaclass_link) {
    constexpr uint32_t ret = 0x194a0;
    const uint32_t c_global = kMetaclass.global;
    ClassLinkParentInline(ctx, c_global, kObject1160Base, ret);
    ClassGetInline(ctx, kObject52B, ret);
    Write32(Read32(c_global) + 1184, ctx->eax);
    Write32(Read32(c_global) + 36, Read32(c_global));
    Call(ctx, ret, objects_initialised_get);
    if (ctx->eax == 0) return Ret(ctx);
    ctx->ecx = Read32(c_global);
    if (Read32(ctx->ecx + 36) != ctx->ecx) return Ret(ctx);
    return TailCall(ctx, VirtualTarget(ctx->ecx, kClassRegistrationVirtual));
}

// cdecl (address): a class record read from a package, built in place; the file
// supplies everything but the levels' arrays and the within-class.
GUEST_FUNCTION(0x18c80, metaclass_internal_construct) {
    constexpr uint32_t ret = 0x18c80;
    if (Arg(ctx, 0) == 0) return Ret(ctx);
    ctx->ecx = Arg(ctx, 0);
    GuardFrameEnterNoFp(ctx, 0x199948);
    SetStack(ctx, 8, ctx->ecx);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, ret, object_base_construct, ctx->esi);
    Write32(ctx->esi + 72, 0);
    Write32(ctx->esi + 76, 0);
    Write32(ctx->esi + 80, 0);
    Write32(ctx->esi, kClassRecordVtable);
    SetStack(ctx, 0x14, 0);
    ClassGetInline(ctx, kRootClass, ret);
    Write32(ctx->esi + 1184, ctx->eax);
    for (uint32_t off = 1192; off <= 1248; off += 4) Write32(ctx->esi + off, 0);
    for (uint32_t off = 1260; off <= 1268; off += 4) Write32(ctx->esi + off, 0);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// cdecl, no arguments: the structure class, registered and linked on first use.
GUEST_FUNCTION(0x198d0, class_get_object112_base) {
    ClassGetter(ctx, kObject112Base, 0x198d0, 0x198d0);
}

// cdecl (object): the object when it is a function (or of a function subclass), else 0.
GUEST_FUNCTION(0x19ba0, object_cast_object132_base) { ClassCast(ctx, kObject132Base, 0x19ba0, 0x19ba0); }

// this-call, plain ret: the first object on the outer chain from this (this, +24, ...)
// whose class is the metaclass. A chain that ends in 0 before a class record gives 0
// without reading address 0.
GUEST_FUNCTION(0x195e0, object_find_outer_class) {
    constexpr uint32_t ret = 0x195e0;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    ctx->eax = Read32(kMetaclass.global);
    while (ctx->edi != 0) {
        ctx->esi = Read32(ctx->edi + 36);
        if (ctx->eax == 0) ClassGetInline(ctx, kMetaclass, ret);
        if (ctx->esi == ctx->eax) break;
        ctx->edi = Read32(ctx->edi + 24);
        YieldCheck(ctx);
    }
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// An empty routine without callers.
GUEST_FUNCTION(0x19620, class_records_empty_19620) { return Ret(ctx); }
