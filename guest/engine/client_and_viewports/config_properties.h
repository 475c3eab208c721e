// The property rows of a class's static constructor: each row names a property by its
// text, allocates it inside the class record (its outer) with object flags 4, builds its
// property base (value offset, group text, flags 0x4000) and stores its class's vtable and,
// for the flag and bitfield classes, the word at +92. The static constructors of
// object196_b (the viewport's source file) and of the client base (its own source file)
// step over tables of such rows.
#pragma once
#include "runtime/kit/class_boilerplate.h"

namespace guest {
void name_find_or_add(GuestContext* ctx);
void object_allocate(GuestContext* ctx);
void name_holder_construct(GuestContext* ctx);  // the property base constructor

namespace scene_view {
constexpr uint32_t kErrorDeviceGlobal = 0x296194;
constexpr uint32_t kConfigPropertyFlags = 0x4000;
constexpr uint32_t kPropertyObjectFlags = 4;
constexpr uint32_t kPlusWord = 92;

// A property class: its getter's globals, the vtable stored, and the word +92 when stored.
struct PropertyClass {
    ClassRef ref;
    uint32_t vtable;
    bool stores_word92;
    uint32_t word92;
};
constexpr PropertyClass kFlagProperty{{0x385170, 0x48ef0, 0x47550}, 0x236ce0, true, 1};       // object96_b
constexpr PropertyClass kBitfieldProperty{{0x385168, 0x48d70, 0x47290}, 0x236b90, true, 0};   // object96_a
constexpr PropertyClass kIntegerProperty{{0x38516c, 0x48e30, 0x47440}, 0x236c38, false, 0};   // object92_b
constexpr PropertyClass kFloatProperty{{0x385174, 0x48fb0, 0x47700}, 0x236d88, false, 0};     // object92_c
constexpr PropertyClass kNameProperty{{0x385184, 0x492d0, 0x48230}, 0x229a78, false, 0};      // object92_e

struct PropertyRow {
    uint32_t name_text;
    const PropertyClass* cls;
    uint32_t offset;
    uint32_t group_text;
};

// Where a row step begins: its start; the push of the name for the allocation (the last
// four arguments pushed); the load of the class global (name and outer pushed too). The
// class is ensured before the allocation's arguments are pushed, and the class record that
// is pushed is loaded from its global right before its push, so an entry at the name push
// reads the global rather than taking eax as it is.
enum class RowFrom { kStart, kNamePush, kClassLoad };

// One row. esi = the object the static constructor runs on, edi = its class record (the
// outer), [name_slot] the row's name; ebx is free (the new property). `before` is the
// return address of the name and class calls, `after` that of the allocation and the
// construction. Ends with edi read again from this+36.
inline void PropertyRowStep(GuestContext* ctx, const PropertyRow& row, uint32_t name_slot, uint32_t before,
                            uint32_t after, RowFrom from = RowFrom::kStart) {
    if (from == RowFrom::kNamePush) goto push_name;
    if (from == RowFrom::kClassLoad) goto load_class;
    CallThiscall(ctx, before, name_find_or_add, name_slot, row.name_text, 1u);
    ClassGetInline(ctx, row.cls->ref, before);
    PushArgs(ctx, kPropertyObjectFlags, 0u, Read32(kErrorDeviceGlobal), 0u);
push_name:
    Push(ctx, Read32(name_slot));
    Push(ctx, ctx->edi);
load_class:
    ctx->eax = Read32(row.cls->ref.global);
    Push(ctx, ctx->eax);
    Call(ctx, after, object_allocate);
    ctx->esp += 28;
    ctx->ebx = ctx->eax;
    if (ctx->ebx != 0) {
        CallThiscall(ctx, after, name_holder_construct, ctx->ebx, 0u, row.offset, row.group_text,
                     kConfigPropertyFlags);
        Write32(ctx->ebx, row.cls->vtable);
        if (row.cls->stores_word92) Write32(ctx->ebx + kPlusWord, row.cls->word92);
    }
    ctx->edi = Read32(ctx->esi + 36);
}
}  // namespace scene_view
}  // namespace guest
