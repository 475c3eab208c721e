// The configuration class object4016: its natively created fields.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x16da0, struct_construct);
GUEST_EXTERN(0x18d60, class_register_object112_base);
GUEST_EXTERN(0x19740, class_link_object112_base);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36710, class_link_object64_c);
GUEST_EXTERN(0x3b950, object_find_checked);
GUEST_EXTERN(0x3d6f0, class_register_object64_c);
GUEST_EXTERN(0x3dc70, object_load_config);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x445d0, name_holder_construct);
GUEST_EXTERN(0x47e40, class_link_object92_d);
GUEST_EXTERN(0x48230, class_link_object92_e);
GUEST_EXTERN(0x48a60, class_link_object100_d);
GUEST_EXTERN(0x491f0, class_register_object92_d);
GUEST_EXTERN(0x492d0, class_register_object92_e);
GUEST_EXTERN(0x495d0, class_register_object100_d);
GUEST_EXTERN(0x69c80, class_link_actor_base);
GUEST_EXTERN(0x71940, class_register_actor_base);
GUEST_EXTERN(0x9f730, class_link_object4016);
GUEST_EXTERN(0xa0d80, class_register_object4016);

namespace guest {
namespace {
constexpr uint32_t kEmptyText = 0x2298a8, kErrorDevice = 0x296194, kEnginePackage = 0x230498,
                   kCorePackage = 0x229908, kNameEntries = 0x381030;
constexpr uint32_t kFieldFlags = 0x4000, kFieldObjectFlags = 4, kBindingCategory = 0x24baf0;
struct FieldClass {
    uint32_t global;
    GuestFunction registration, link;
    uint32_t vtable;
};
const FieldClass kObject92D{0x385180, class_register_object92_d, class_link_object92_d, 0x236ed8};
const FieldClass kObject92E{0x385184, class_register_object92_e, class_link_object92_e, 0x229a78};
const FieldClass kObject100D{0x385194, class_register_object100_d, class_link_object100_d, 0x2370d0};
// The named fields after the key bindings, in creation order: value offset, name text.
struct NamedField {
    uint32_t offset, name_text;
};
constexpr NamedField kNamedFields[] = {
    {0xc0c, 0x232384}, {0xc0c, 0x24bae0}, {0xc18, 0x232358}, {0xc18, 0x24bad0}, {0xc24, 0x2323b0},
    {0xc30, 0x232390}, {0xc30, 0x24bac0}, {0xc3c, 0x23239c}, {0xc3c, 0x24bab0}, {0xc48, 0x2323a4},
    {0xc6c, 0x24ba98}, {0xc78, 0x24ba7c}, {0xc84, 0x24ba70}, {0xc90, 0x24ba64}, {0xc9c, 0x24ba50},
    {0xca8, 0x24ba38}};
// Each named field's calls return from a 0x6a-byte stretch of its own from 0xa1524 on: a chosen
// layout that puts the first fields of 0xc30 and 0xc3c just after their entries.
constexpr int kFirstFieldOfC30 = 5, kFirstFieldOfC3C = 7;
// Locals above the host guard: the link's archive record (12 words) and a name holder.
constexpr uint32_t kArchive = kHostGuardBytes, kNameHolder = kArchive + 48, kLocalsEnd = kNameHolder + 4;
constexpr uint32_t kLocalBytes = kLocalsEnd - kHostGuardBytes;

uint32_t Local(GuestContext* ctx, uint32_t at) { return ctx->esp + at; }
uint32_t ClassOnDemand(GuestContext* ctx, uint32_t global, GuestFunction registration, GuestFunction link,
                       uint32_t package, uint32_t return_address) {
    if (Read32(global) == 0) {
        CallCdecl(ctx, return_address, registration, package);
        Write32(global, ctx->eax);
        CallCdecl(ctx, return_address + 0xd, link);
    }
    return Read32(global);
}
uint32_t NameIndex(GuestContext* ctx, uint32_t text, uint32_t return_address) {
    CallThiscall(ctx, return_address, name_find_or_add, Local(ctx, kNameHolder), text, 1u);
    return Read32(Local(ctx, kNameHolder));
}
// A field object of the class in the owner, named by the text: eax = it, or 0 when the
// allocation failed (then nothing is constructed).
uint32_t MakeField(GuestContext* ctx, const FieldClass& field_class, uint32_t owner, uint32_t name_text,
                   uint32_t offset, uint32_t category, uint32_t return_address) {
    const uint32_t class_record =
        ClassOnDemand(ctx, field_class.global, field_class.registration, field_class.link, kCorePackage, return_address);
    const uint32_t name = NameIndex(ctx, name_text, return_address + 0x20);
    CallCdecl(ctx, return_address + 0x40, object_allocate, class_record, owner, name, kFieldObjectFlags, 0u,
              Read32(kErrorDevice), 0u);
    const uint32_t field = ctx->eax;
    if (field == 0) return 0;
    CallThiscall(ctx, return_address + 0x58, name_holder_construct, field, 0u, offset, category, kFieldFlags);
    Write32(field, field_class.vtable);
    return field;
}
}  // namespace

// The named fields from `first` on, the class's link, its size check and its configuration
// load; esi = the class, the routine's frame in place.
static void object4016_fields_tail(GuestContext* ctx, int first) {
    for (int i = first; i < static_cast<int>(sizeof kNamedFields / sizeof kNamedFields[0]); ++i)
        MakeField(ctx, kObject92E, ctx->esi, kNamedFields[i].name_text, kNamedFields[i].offset, kBindingCategory,
                  0xa1524 + 0x6a * static_cast<uint32_t>(i - kFirstFieldOfC30));
    CallThiscall(ctx, 0xa1a3a, VirtualTarget(ctx->esi, 112 / 4), ctx->esi, Local(ctx, kArchive), 0u);
    CallThiscall(ctx, 0xa1a44, VirtualTarget(ctx->esi, 104 / 4), ctx->esi);
    // A returning assertion goes on as the guest does.
    if (Read32(ctx->esi + 1244) != ctx->eax)
        CallCdecl(ctx, 0xa1a62, guest_assert_fail, 0x229bfcu, 0x229c20u, 491u);
    CallThiscall(ctx, 0xa1a78, object_load_config, Read32(ctx->esi + 1240), 1u, 0u, 0u);
    HostGuardLeave(ctx);
    ctx->esp += kLocalBytes;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx);
}
}  // namespace guest

// No this, no arguments: the class's fields made once (a structure array, one field per
// named key code, the named fields), then linked, checked and configured.
GUEST_FUNCTION(0xa0e40, object4016_create_fields) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= kLocalBytes;
    HostGuardEnter(ctx, 0x24ba08);
    const uint32_t archive_words[] = {0x2295c0, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0};
    for (uint32_t i = 0; i < 12; ++i) Write32(Local(ctx, kArchive) + 4 * i, archive_words[i]);
    ctx->esi = ClassOnDemand(ctx, 0x448b74, class_register_object4016, class_link_object4016, kEnginePackage, 0xa0e80);

    // The alias structure: a name and a text, linked before the array field uses it.
    const uint32_t structure_class =
        ClassOnDemand(ctx, 0x2f5a64, class_register_object112_base, class_link_object112_base, kCorePackage, 0xa0ebc);
    const uint32_t structure_name = NameIndex(ctx, 0x24bb20, 0xa0ed8);
    CallCdecl(ctx, 0xa0ef4, object_allocate, structure_class, ctx->esi, structure_name, 0u, 0u, Read32(kErrorDevice), 0u);
    ctx->edi = ctx->eax;
    // A structure that could not be made gets no size, members or link: the guest would
    // write and call through address 0.
    if (ctx->edi != 0) {
        CallThiscall(ctx, 0xa0f04, struct_construct, ctx->edi, 0u);
        Write32(ctx->edi + 60, 16);
        MakeField(ctx, kObject92D, ctx->edi, 0x24bb20, 0, kEmptyText, 0xa0f20);
        MakeField(ctx, kObject92E, ctx->edi, 0x24bb10, 4, kEmptyText, 0xa0f90);
        CallThiscall(ctx, 0xa1008, VirtualTarget(ctx->edi, 112 / 4), ctx->edi, Local(ctx, kArchive), 0u);
    }
    if (const uint32_t array = MakeField(ctx, kObject100D, ctx->esi, 0x24bb00, 44, 0x24bb00, 0xa1010); array != 0) {
        Write32(array + 92, ctx->edi);
        Write32(array + 52, 40);
    }

    // One binding field per named key code, named without the names' three-character prefix.
    const uint32_t key_class =
        ClassOnDemand(ctx, 0x3850c4, class_register_object64_c, class_link_object64_c, kCorePackage, 0xa1080);
    const uint32_t actor_class =
        ClassOnDemand(ctx, 0x447f68, class_register_actor_base, class_link_actor_base, kEnginePackage, 0xa10b0);
    CallCdecl(ctx, 0xa10d4, object_find_checked, key_class, actor_class, 0x24b918u, 0u);
    ctx->ebx = ctx->eax;
    for (ctx->ebp = 0; ctx->ebp < 255; ++ctx->ebp) {
        const uint32_t name = Read32(Read32(ctx->ebx + 52) + 4 * ctx->ebp);
        if (name != 0) {
            const uint32_t text = Read32(Read32(kNameEntries) + 4 * name) + 12 + 2 * 3;
            MakeField(ctx, kObject92E, ctx->esi, text, 684 + 12 * ctx->ebp, kBindingCategory, 0xa1100);
        }
        YieldCheck(ctx);
    }
    object4016_fields_tail(ctx, 0);
}
// Enter at the first field of offset 0xc30 and of 0xc3c: esi = the class, the routine's frame in place.
GUEST_ENTRY(0xa1514, object4016_create_fields_a1514) { object4016_fields_tail(ctx, kFirstFieldOfC30); }
GUEST_ENTRY(0xa15e9, object4016_create_fields_a15e9) { object4016_fields_tail(ctx, kFirstFieldOfC3C); }
// Nothing reaches the guard's pair: the host guard stands for the routine's frame handler.
GUEST_UNTRANSLATED_ENTRY(0xa1bbf, object4016_create_fields_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa1bd3, object4016_create_fields_unwind_funclet);
