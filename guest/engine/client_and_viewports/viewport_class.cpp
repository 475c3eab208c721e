// The viewport's source file, first group: the plane record and the small scene helpers,
// the static constructor of object196_b and the flag property's constructor, and the
// viewport class object296_a (registration, link, serialisation, the watched word) with
// the destructors of its parent class object84_b.
// Calls push return addresses chosen inside the calling routine's range. The guarded
// routines whose frame handler and funclet slots are not known (the serialisation, the
// watched word) and object84_b's unwind frame use the host guard and its unwind action;
// their funclets are untranslated entries, which nothing reaches.
#include "guest/engine/client_and_viewports/config_properties.h"

GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x445d0, name_holder_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0xe2900, object84_b_serialize);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::scene_view;

namespace guest {
namespace {
constexpr uint32_t kViewportFile = 0x245450;
constexpr ClassRef kObject84BClass{0x448c1c, 0xe2ba0, 0xe2c60, 0, 0x230498};
constexpr ClassRef kClientBaseClass{0x4483b0, 0x87b10, 0x86c50, 0, 0x230498};
constexpr ClassRef kViewportClass{0x4483ac, 0x838e0, 0x839a0, 0, 0x230498};
// The registration's frame handler is not known here (row frame handler 0).
constexpr ClassRow kViewportRow{kViewportClass, kObject84BClass, kClientBaseClass, 296, 9, 0x2457a2, 0x119a0,
                                kNoStaticConstructor, 0, kViewportFile, 390};

// Viewport fields.
constexpr uint32_t kOuter = 24, kViewedActor = 48, kWatched = 144;
constexpr uint32_t kReferences[5] = {52, 96, 84, 92, 88};  // in the order they are serialised
constexpr uint32_t kClientOwner = 40;
constexpr uint32_t kViewMode = 2524;
constexpr uint32_t kOwnerViewSlot = 132 / 4, kArchiveReferenceSlot = 24 / 4;
constexpr uint32_t kRunningFlag = 0x2c5144;
constexpr uint32_t kBecameSet = 8, kBecameClear = 16;

// object84_b.
constexpr uint32_t kObject84BVtable = 0x245488, kObject84BOutputTable = 0x245480, kObject84BCommandTable = 0x24547c;
constexpr uint32_t kObject84BBytes = 84;

// Name texts of the guarded routines.
constexpr uint32_t kSerializeName = 0x245774, kSetField144Name = 0x2457b4, kObject196BStaticName = 0x2455a8;

// object196_b's static constructor: its frame handler, its name slot and its rows. The
// frame's 28 bytes of locals, the name slot at ebp-0x1c and the rethrow funclet's catch
// and throw slots (ebp-0x18, ebp-0x14) are chosen: the handler is the routine's own.
constexpr uint32_t kObject196BHandler = 0x19ef00;
constexpr int32_t kNameSlot = -0x1c;
constexpr uint32_t kObject196BGroup = 0x245670;
constexpr uint32_t kLevelByte = 48;
constexpr PropertyRow kObject196BRows[] = {
    {0x245680, &kFlagProperty, 96, kObject196BGroup},    {0x245654, &kFlagProperty, 100, kObject196BGroup},
    {0x245644, &kFlagProperty, 104, kObject196BGroup},   {0x245620, &kFlagProperty, 108, kObject196BGroup},
    {0x229d44, &kNameProperty, 60, kObject196BGroup},    {0x24560c, &kIntegerProperty, 72, kObject196BGroup},
    {0x2455ec, &kFlagProperty, 128, kObject196BGroup},
};
}  // namespace
}  // namespace guest

// ---- plane record and scene helpers ----

// this-call = Plane (x, y, z as f32, address of the normal), ret 16: the normal and its
// dot product with the point; eax = the plane.
GUEST_FUNCTION(0x82970, plane_from_point_normal) {
    const uint32_t plane = ctx->ecx, normal = Arg(ctx, 3);
    const float x = ReadF32(ctx->esp + 4), y = ReadF32(ctx->esp + 8), z = ReadF32(ctx->esp + 12);
    Write32(plane, Read32(normal));
    Write32(plane + 4, Read32(normal + 4));
    Write32(plane + 8, Read32(normal + 8));
    const double w = static_cast<double>(y) * ReadF32(normal + 4) + static_cast<double>(z) * ReadF32(normal + 8) +
                     static_cast<double>(x) * ReadF32(normal);
    WriteF32(plane + 12, static_cast<float>(w));
    ctx->eax = plane;
    return Ret(ctx, 16);
}

// this-call = a record whose first word is its data (index), ret 4: eax = data + 4 * index.
GUEST_FUNCTION(0x82a60, array4_element_address) {
    ctx->eax = Read32(ctx->ecx) + 4 * Arg(ctx, 0);
    return Ret(ctx, 4);
}

// this-call = a viewport: eax = 1 when its viewed actor is in view mode 13, 14 or 15.
GUEST_FUNCTION(0x82a30, linked48_member_2524_is_13_to_15) {
    const uint32_t mode = Read32(Read32(ctx->ecx + kViewedActor) + kViewMode);
    ctx->eax = (mode - 13 <= 2) ? 1 : 0;
    return Ret(ctx);
}

// ---- object196_b's static constructor and the flag property ----

// this-call (a word not read, value offset, group text, flags), ret 16: eax = the property.
GUEST_FUNCTION(0x82940, object96_b_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x8295c, name_holder_construct, ctx->esi, 0u, Stack(ctx, 0xC), Stack(ctx, 0x10),
                 Stack(ctx, 0x14));
    Write32(ctx->esi, kFlagProperty.vtable);
    Write32(ctx->esi + kPlusWord, kFlagProperty.word92);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// this-call: the seven properties of object196_b inside its class record (this+36), in
// row order; a property that cannot be allocated is left out. Clears the byte +48.
GUEST_FUNCTION(0x82c50, object196_b_static_construct) {
    constexpr uint32_t kRet = 0x82c70;  // after the stray entry inside the frame set-up
    GuardFrameEnter(ctx, kObject196BHandler, 28);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->esi + 36);
    const uint32_t name_slot = ctx->ebp + static_cast<uint32_t>(kNameSlot);
    for (const PropertyRow& row : kObject196BRows) PropertyRowStep(ctx, row, name_slot, kRet, kRet);
    Write8(ctx->esi + kLevelByte, 0);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x82c66, object196_b_static_construct_82c66);
GUEST_RETHROW_FUNCLET(0x82fc4, object196_b_static_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x82fd8, object196_b_static_construct_unwind_funclet, kObject196BStaticName);

// ---- the viewport class ----

GUEST_FUNCTION(0x838e0, class_register_object296_a) { ClassRegisterInline(ctx, kViewportRow); }
GUEST_FUNCTION(0x839a0, class_link_object296_a) { ClassLinkInline(ctx, kViewportRow); }

// The link's finishing step, the objects found initialised: when the class-of word is the
// metaclass, the record's registration virtual as a tail call.
GUEST_ENTRY(0x83a68, class_link_object296_a_83a68) {
    Push(ctx, ctx->esi);
    ClassGetInline(ctx, kMetaclass, 0x83a68);
    ctx->esi = Pop(ctx);
    ctx->ecx = Read32(kViewportClass.global);
    if (ctx->eax != Read32(ctx->ecx + 36)) return Ret(ctx);
    return TailCall(ctx, VirtualTarget(ctx->ecx, kClassRegistrationVirtual));
}

// this-call (archive), ret 4: the parent's part, then the five object references, each
// on the archive the previous operation returned.
GUEST_FUNCTION(0x83830, object296_a_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    HostGuardEnter(ctx, kSerializeName);
    CallThiscall(ctx, 0x8384a, object84_b_serialize, ctx->esi, ctx->edi);
    ctx->eax = ctx->edi;
    for (uint32_t offset : kReferences)
        CallThiscall(ctx, 0x83860, VirtualTarget(ctx->eax, kArchiveReferenceSlot), ctx->eax, ctx->esi + offset);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x838ad, object296_a_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x838c1, object296_a_serialize_unwind_funclet);

// this-call (value), ret 4: eax = the old +144. While the engine runs, a switch between
// zero and non-zero tells the client's owner (8: became set, 16: became clear).
GUEST_FUNCTION(0x83ab0, object296_a_set_field144) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t value = Stack(ctx, 0xC);
    HostGuardEnter(ctx, kSetField144Name);
    ctx->edi = Read32(ctx->esi + kWatched);
    Write32(ctx->esi + kWatched, value);
    if (Read32(kRunningFlag) != 0) {
        uint32_t code = 0;
        if (value != 0 && ctx->edi == 0) code = kBecameSet;
        if (value == 0 && ctx->edi != 0) code = kBecameClear;
        if (code != 0) {
            const uint32_t owner = Read32(Read32(ctx->esi + kOuter) + kClientOwner);
            CallThiscall(ctx, 0x83b1a, VirtualTarget(owner, kOwnerViewSlot), owner, ctx->esi, code, 0u, 0u);
        }
    }
    ctx->eax = ctx->edi;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x83b37, object296_a_set_field144_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x83b4b, object296_a_set_field144_unwind_funclet);

// ---- object84_b's destructors ----

// this-call: the tables again, the conditional destroy, then the root destructor (which
// still runs when the conditional destroy raises).
GUEST_FUNCTION(0x829b0, object84_b_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject84BVtable);
    Write32(ctx->esi + 40, kObject84BOutputTable);
    Write32(ctx->esi + 44, kObject84BCommandTable);
    HostUnwindActionEnter(ctx, 0x39020, ctx->esi);
    CallThiscall(ctx, 0x829e8, object_conditional_destroy, ctx->esi);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x829f8, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x829bc, object84_b_destruct_829bc);

// this-call (flags), ret 4: eax = this, freed when bit 0 of the flags is set.
GUEST_FUNCTION(0x82a10, object84_b_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x82a18, object84_b_destruct);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, 0x82a25, mem_free_guarded, ctx->esi, kObject84BBytes);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
