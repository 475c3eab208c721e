// The geometry class object360: the container serialisers of its four lazily loaded
// arrays, its construction, class registration and link, and its serialiser.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). Return addresses are chosen inside each routine.
#include "guest/engine/serialisation/lazy_array_container.h"
#include "runtime/kit/class_boilerplate.h"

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

// ---- the geometry class object360 ----
// The class's construction, registration and link, and its serialiser. The constructor's
// unwinding frame (the runtime's, which destroys the members already built when one step
// raises) has no handler address and is left out: nothing is destroyed when a step raises.
// The serialiser's guard runs as a host guard naming the routine and the object.

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x610a0, object84_c_construct);
GUEST_EXTERN(0x62a70, archive_serialize_box);
GUEST_EXTERN(0xae2c0, archive_serialize_sphere);
GUEST_EXTERN(0xaef00, dyn_array_box_serialize);
GUEST_EXTERN(0xaf1e0, dyn_array_object_ref_serialize);
GUEST_EXTERN(0xaf310, dyn_array16_serialize);
GUEST_EXTERN(0xaf4b0, dyn_array_serialize_4_b);
GUEST_EXTERN(0xafcb0, dyn_array_name_pair_entry_serialize);
GUEST_EXTERN(0xafe20, object360_construct);
GUEST_EXTERN(0xe2e80, object84_c_serialize);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kObject84C{0x448c20, 0xe4280, 0xe2d70, 0, kGamePackage};
constexpr ClassRef kObject360{0x448b8c, 0xb02d0, 0xae330, 0, kGamePackage};
constexpr uint32_t kObject360Source = 0x24d384;
constexpr ClassRow kObject360Row{kObject360, kObject84C, kRootClass, 360, 0, 0x24d416, 0xb02c0,
                                 kNoStaticConstructor, 0, kObject360Source, 73};

constexpr uint32_t kObject360Vtable = 0x23f5c8;
constexpr uint32_t kBox = 40, kSphere = 68, kVertices = 84, kRecords36 = 116, kNamePairs = 148, kItems8 = 160,
                   kBoxes = 192, kElements16 = 204, kItems4 = 216, kReferences = 248, kWords260 = 260,
                   kWord284 = 284, kWord288 = 288, kWord292 = 292, kScale = 296, kPivot = 308, kWord340 = 340,
                   kFourValues = 344, kTranslateOnly = 356;
constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kArchiveFileVersion = 4, kArchiveSecondVersion = 12, kArchiveTransferSlot = 1;
constexpr int32_t kFirstVersionWithNamedFormat = 13, kVersionWithDroppedWord = 65, kFirstVersionWith260 = 66;
// The sixteen words of the value block, in stream order.
constexpr uint32_t kValueBlock[] = {272, 276, 280, 288, 292, 296, 300, 304,
                                    308, 312, 316, 320, 324, 328, 332, 336};

void ZeroArray(uint32_t array) {
    Write32(array, 0);
    Write32(array + 4, 0);
    Write32(array + 8, 0);
}
// The vtable, four zero state words, and the empty array sized for its elements.
void ConstructLazyArray(GuestContext* ctx, uint32_t ret, uint32_t container, uint32_t vtable, uint32_t size) {
    Write32(container, vtable);
    for (uint32_t offset = 4; offset < 20; offset += 4) Write32(container + offset, 0);
    ZeroArray(container + 20);
    CallThiscall(ctx, ret, dyn_array_realloc, container + 20, size);
}

// this-call (archive), ret 4. esi = the object, edi = the archive; a scratch word for
// version 65's dropped value sits below the saved registers, the host guard below it.
void object360_serialize_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto epilogue;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, 0);  // the scratch word: 0, so a save at version 65 writes 0 (its content is not given)
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, 0x24d340, 0x22a69c, ctx->esi);
    {
        const uint32_t scratch = ctx->esp + kHostGuardBytes;
        CallThiscall(ctx, 0xb0080, object84_c_serialize, ctx->esi, ctx->edi);
        if (S32(Read32(ctx->edi + kArchiveSecondVersion)) < kFirstVersionWithNamedFormat)
            CallCdecl(ctx, 0xb0090, output_device_logf, Read32(kErrorDevice), 0x24d3b0u);
        CallCdecl(ctx, 0xb00a0, lazy_array12_serialize, ctx->edi, ctx->esi + kVertices);
        CallCdecl(ctx, 0xb00b0, lazy_array36_serialize, ctx->edi, ctx->esi + kRecords36);
        // The first record's first vertex index must lie inside the vertex array (signed).
        if (Read32(ctx->esi + kRecords36 + 24) != 0) {
            const uint32_t first = Read16(Read32(ctx->esi + kRecords36 + 20));
            if (!(S32(first) < S32(Read32(ctx->esi + kVertices + 24))))
                CallCdecl(ctx, 0xb00c0, guest_assert_fail, 0x24d364u, kObject360Source, 49u);
        }
        CallCdecl(ctx, 0xb00d0, dyn_array_name_pair_entry_serialize, ctx->edi, ctx->esi + kNamePairs);
        CallCdecl(ctx, 0xb00e0, lazy_array8_serialize, ctx->edi, ctx->esi + kItems8);
        CallCdecl(ctx, 0xb00f0, archive_serialize_box, ctx->edi, ctx->esi + kBox);
        CallCdecl(ctx, 0xb0100, archive_serialize_sphere, ctx->edi, ctx->esi + kSphere);
        CallCdecl(ctx, 0xb0110, lazy_array4_serialize, ctx->edi, ctx->esi + kItems4);
        CallCdecl(ctx, 0xb0120, dyn_array_object_ref_serialize, ctx->edi, ctx->esi + kReferences);
        CallCdecl(ctx, 0xb0130, dyn_array_box_serialize, ctx->edi, ctx->esi + kBoxes);
        uint32_t ret = 0xb0140;
        for (uint32_t offset : kValueBlock) {
            CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveTransferSlot), ctx->edi, ctx->esi + offset, 4u);
            ret += 8;
        }
        const int32_t version = S32(Read32(ctx->edi + kArchiveFileVersion));
        if (version == kVersionWithDroppedWord)
            CallThiscall(ctx, 0xb01d0, VirtualTarget(ctx->edi, kArchiveTransferSlot), ctx->edi, scratch, 4u);
        if (version >= kFirstVersionWith260)
            CallCdecl(ctx, 0xb01e0, dyn_array_serialize_4_b, ctx->edi, ctx->esi + kWords260);
        CallThiscall(ctx, 0xb01f0, VirtualTarget(ctx->edi, kArchiveTransferSlot), ctx->edi, ctx->esi + kWord340, 4u);
        CallCdecl(ctx, 0xb0200, dyn_array16_serialize, ctx->edi, ctx->esi + kFourValues);
    }
epilogue:  // 0xb0258: the host guard on top of the stack, then the scratch word and esi, edi
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call: eax = this, constructed as the class's fresh state: empty arrays, scale 1.0
// (an immediate of the stores, no image constant), pivot and rotation 0, +288 = -1.
GUEST_FUNCTION(0xafe20, object360_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xafe30, object84_c_construct, ctx->esi);
    Write32(ctx->esi, kObject360Vtable);
    ConstructLazyArray(ctx, 0xafe60, ctx->esi + kVertices, 0x23f430, 12);
    ConstructLazyArray(ctx, 0xafea0, ctx->esi + kRecords36, 0x23f4c8, 36);
    ZeroArray(ctx->esi + kNamePairs);
    ConstructLazyArray(ctx, 0xafee0, ctx->esi + kItems8, 0x23f560, 8);
    ZeroArray(ctx->esi + kBoxes);
    ZeroArray(ctx->esi + kElements16);
    ConstructLazyArray(ctx, 0xaff20, ctx->esi + kItems4, 0x23f310, 4);
    ZeroArray(ctx->esi + kReferences);
    ZeroArray(ctx->esi + kWords260);
    ZeroArray(ctx->esi + kFourValues);
    for (uint32_t k = 0; k < 3; ++k) Write32(ctx->esi + kScale + 4 * k, 0x3F800000u);
    for (uint32_t offset = kPivot; offset < kPivot + 24; offset += 4) Write32(ctx->esi + offset, 0);
    Write32(ctx->esi + kWord292, 0);
    Write8(ctx->esi + kTranslateOnly, 0);
    Write32(ctx->esi + kWord284, 0);
    Write32(ctx->esi + kWord288, 0xFFFFFFFFu);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// Three unstated points of the constructor's epilogue.
GUEST_UNTRANSLATED_ENTRY(0xb000b, object360_construct_b000b);
GUEST_UNTRANSLATED_ENTRY(0xb000f, object360_construct_b000f);
GUEST_UNTRANSLATED_ENTRY(0xb0014, object360_construct_b0014);

GUEST_FUNCTION(0xb0020, object360_serialize) { object360_serialize_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0xb003d, object360_serialize_b003d);
GUEST_UNTRANSLATED_ENTRY(0xb006b, object360_serialize_b006b);
GUEST_ENTRY(0xb0258, object360_serialize_b0258) { object360_serialize_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xb026b, object360_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb027f, object360_serialize_unwind_funclet);

// cdecl (memory): the class record's internal constructor.
GUEST_FUNCTION(0xb02c0, object360_internal_construct) { ClassInternalConstruct(ctx, object360_construct); }
GUEST_FUNCTION(0xb02d0, class_register_object360) { ClassRegisterInline(ctx, kObject360Row); }
// Registers and links object84_c first when its global is still 0.
GUEST_FUNCTION(0xae330, class_link_object360) { ClassLinkInline(ctx, kObject360Row); }
