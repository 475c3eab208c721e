// The classes object2004 and object208_b (registration, links, construction, destruction,
// serialisation and object2004's two word accessors), object208_b's track lookups with the
// packed rotation keys and its release of the key tables, and object2004's array holders
// with their element records: the 176- and 16-byte record containers (serialiser, load,
// unload, destructor, and their element arrays' serialiser, emptying and destruction), the
// two 12-byte holders (serialisers, load, unloads, destructors), the weighted vertex's and
// the 16-byte element's destructors and removers, the vertex serialiser and the arrays of
// three u16 or three u32 words.
// The container routines whose frame handlers and catch slots are not known here run under
// a host guard that appends their name text when an exception passes, and their funclet
// entries stay untranslated (nothing reaches them); the holders, array serialisers and
// element destructors have their engine guard frames, whose funclets are translated.
// Return addresses are chosen inside each routine.
#include "guest/engine_objects/lazy_array_container.h"
#include "guest/foundation/dyn_array_destructor.h"
#include "guest/foundation/object_destructors.h"
#include "guest/foundation/record_array_removal.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x64930, archive_serialize_dyn_array_c);
GUEST_EXTERN(0xb8500, weighted_vertex_destroy);
GUEST_EXTERN(0xb8560, element16_destroy);
GUEST_EXTERN(0xb9220, weighted_vertex_serialize);
GUEST_EXTERN(0xb94b0, dyn_array_destroy_elem12_b_b94b0);
GUEST_EXTERN(0xb9560, dyn_array_u32x3_serialize);
GUEST_EXTERN(0xb9700, weighted_vertex_array_remove);
GUEST_EXTERN(0xb97a0, element16_array_remove);
GUEST_EXTERN(0xb9dc0, elem176_array_empty);
GUEST_EXTERN(0xb9e80, elem16_array_empty);
GUEST_EXTERN(0xb9d50, elem176_array_destruct);
GUEST_EXTERN(0xb9e10, elem16_array_destruct);
GUEST_EXTERN(0xba590, elem176_array_serialize);
GUEST_EXTERN(0xba710, elem16_array_serialize);

namespace guest {
namespace {
using namespace lazy_array;
constexpr uint32_t kAllocator = 0x2961a0, kFreeSlot = 2;
constexpr uint32_t kVertexBytes = 176, kVertexArrays[] = {152, 164};
constexpr uint32_t kElement16Bytes = 16, kElement16Items = 4;

void ZeroArray(uint32_t array) {
    Write32(array, 0);
    Write32(array + 4, 0);
    Write32(array + 8, 0);
}

// ---- element arrays ----

void VertexConstruct(uint32_t element) {
    for (uint32_t array : kVertexArrays) ZeroArray(element + array);
}
void VertexStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, weighted_vertex_serialize, ctx->edi, element);
}
void Element16Construct(uint32_t element) { ZeroArray(element + kElement16Items); }
void Element16Step(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, element, 2u);
    CallThiscall(ctx, ret + 4, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, element + 2, 2u);
    CallCdecl(ctx, ret + 8, archive_serialize_dyn_array_c, ctx->edi, element + kElement16Items);
}

constexpr RecordArrayRow kVertexArray{0xba590, 0x24e1a8, kVertexBytes, "elem176_array_serialize", VertexConstruct,
                                      VertexStep, elem176_array_empty};
constexpr RecordArrayRow kElement16Records{0xba710, 0x24e1bc, kElement16Bytes, "elem16_array_serialize",
                                         Element16Construct, Element16Step, elem16_array_empty};

// this-call on the element array (slack), ret 4: every element destroyed, count 0,
// max = slack. edi = the index.
struct ElementArrayType {
    uint32_t element_size;
    GuestFunction destroy_element, remove_range;
    uint32_t ret_destroy, ret_realloc;  // the emptying's return addresses
    uint32_t ret_remove, ret_free;      // the destruction's
};
constexpr ElementArrayType kVertices{kVertexBytes, weighted_vertex_destroy, weighted_vertex_array_remove,
                                     0xb9de4, 0xb9e04, 0xb9d6c, 0xb9d88};
constexpr ElementArrayType kElements16{kElement16Bytes, element16_destroy, element16_array_remove,
                                       0xb9ea4, 0xb9ec4, 0xb9e2c, 0xb9e48};

void ElementArrayEmpty(GuestContext* ctx, const ElementArrayType& t) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4));) {
        CallThiscall(ctx, t.ret_destroy, t.destroy_element, Read32(ctx->esi) + ctx->edi * t.element_size);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, Stack(ctx, 0xc));
    CallThiscall(ctx, t.ret_realloc, dyn_array_realloc, ctx->esi, t.element_size);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the element array: the elements [0, count) destroyed by the range remover,
// the storage freed, the record zeroed.
void ElementArrayDestruct(GuestContext* ctx, const ElementArrayType& t) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, t.ret_remove, t.remove_range, ctx->esi, 0u, Read32(ctx->esi + 4));
    if (Read32(ctx->esi) != 0) {
        const uint32_t allocator = Read32(kAllocator);
        CallThiscall(ctx, t.ret_free, VirtualTarget(allocator, kFreeSlot), allocator, Read32(ctx->esi));
    }
    ZeroArray(ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- containers ----

// A routine's guard: a host guard naming it (its frame handler and catch slots not known
// here), or, with a handler, its engine guard frame (frame-pointer form, the catch and throw
// slots within its 16 bytes of locals; try level 0 inside), whose funclets its tables reach.
struct RoutineGuard {
    uint32_t name_text;
    uint32_t frame_handler = 0;
};
constexpr uint32_t kHolderLocals = 16;
// Opens the guard with esi (and edi) saved, and esi = this.
void GuardOpen(GuestContext* ctx, const RoutineGuard& g, bool saves_edi) {
    if (g.frame_handler != 0) {
        GuardFrameEnter(ctx, g.frame_handler, kHolderLocals);
        SetTryState(ctx, 0);
    } else {
        Push(ctx, ctx->esi);
        if (saves_edi) Push(ctx, ctx->edi);
        HostGuardEnter(ctx, g.name_text);
    }
    ctx->esi = ctx->ecx;
}
void GuardClose(GuestContext* ctx, const RoutineGuard& g, bool saves_edi) {
    if (g.frame_handler != 0) {
        SetTryState(ctx, -1);
        GuardFrameLeave(ctx);
        return;
    }
    HostGuardLeave(ctx);
    if (saves_edi) ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
}

// this-call on the container: the deferred data read at its saved position, the archive
// put back where it was. esi = the container, edi = its archive.
struct LoadRow {
    RoutineGuard guard;
    GuestFunction elements;
    uint32_t ret_tell, ret_seek, ret_elements, ret_back;
};
void ContainerLoad(GuestContext* ctx, const LoadRow& row) {
    GuardOpen(ctx, row.guard, true);
    if (S32(Read32(ctx->esi + kPosition)) > 0) {
        ctx->edi = Read32(ctx->esi + kArchive);
        CallThiscall(ctx, row.ret_tell, VirtualTarget(ctx->edi, kArchiveTell), ctx->edi);
        Push(ctx, ctx->eax);  // Q
        CallThiscall(ctx, row.ret_seek, VirtualTarget(ctx->edi, kArchiveSeek), ctx->edi,
                     Read32(ctx->esi + kPosition));
        CallCdecl(ctx, row.ret_elements, row.elements, ctx->edi, ctx->esi + kElements);
        Write32(ctx->esi + kPosition, 0u - Read32(ctx->esi + kPosition));
        Write32(ctx->esi + kLoadedWord, 0);
        const uint32_t back = Pop(ctx);
        CallThiscall(ctx, row.ret_back, VirtualTarget(ctx->edi, kArchiveSeek), ctx->edi, back);
    }
    GuardClose(ctx, row.guard, true);
    return Ret(ctx);
}

// this-call on the container: a loaded array emptied, its position made positive again.
// `empty` (this-call (slack) on the element array) destroys its elements; without one (the
// holders of 12-byte elements) the elements need no destruction: the pass over them only
// yields, and the storage is released.
void ContainerUnload(GuestContext* ctx, const RoutineGuard& g, GuestFunction empty, uint32_t ret) {
    GuardOpen(ctx, g, false);
    if (S32(Read32(ctx->esi + kPosition)) < 0) {
        if (empty != nullptr) {
            CallThiscall(ctx, ret, empty, ctx->esi + kElements, 0u);
        } else {
            for (int32_t i = 0; i < S32(Read32(ctx->esi + kElements + 4)); ++i) YieldCheck(ctx);
            Write32(ctx->esi + kElements + 4, 0);
            Write32(ctx->esi + kElements + 8, 0);
            CallThiscall(ctx, ret, dyn_array_realloc, ctx->esi + kElements, 12u);
        }
        Write32(ctx->esi + kPosition, 0u - Read32(ctx->esi + kPosition));
    }
    GuardClose(ctx, g, false);
    return Ret(ctx);
}

// this-call on the container: its own vtable stored, detached from its archive, the element
// array destroyed. A guard frame has try level 1 while the archive is told.
void ContainerDestruct(GuestContext* ctx, const RoutineGuard& g, uint32_t vtable, GuestFunction destroy_array,
                       uint32_t ret_unregister, uint32_t ret_destroy) {
    const bool framed = g.frame_handler != 0;
    GuardOpen(ctx, g, false);
    Write32(ctx->esi, vtable);
    if (framed) SetTryState(ctx, 1);
    const uint32_t archive = Read32(ctx->esi + kArchive);
    if (archive != 0)
        CallThiscall(ctx, ret_unregister, VirtualTarget(archive, kArchiveUnregister), archive, ctx->esi);
    if (framed) SetTryState(ctx, -1);
    CallThiscall(ctx, ret_destroy, destroy_array, ctx->esi + kElements);
    GuardClose(ctx, g, false);
    return Ret(ctx);
}

constexpr LazyArrayRow kLazyArray176{0xba950, 0x24e1e4, kVertexBytes, "lazy_array176_serialize",
                                     elem176_array_serialize};
constexpr LazyArrayRow kLazyArray16{0xbaae0, 0x24e200, kElement16Bytes, "lazy_array16_serialize",
                                    elem16_array_serialize};
}  // namespace
}  // namespace guest

// ---- 12-byte container ----

GUEST_FUNCTION(0xb9c00, lazy_array12_destruct) {
    ContainerDestruct(ctx, {0x24e014}, 0x24dfc8, dyn_array_destroy_elem12_b_b94b0, 0xb9c30, 0xb9c44);
}
GUEST_UNTRANSLATED_ENTRY(0xb9c64, lazy_array12_destruct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb9c78, lazy_array12_destruct_unwind_funclet);

GUEST_FUNCTION(0xb9ca0, lazy_array12_load) {
    ContainerLoad(ctx, {{0x24e044}, dyn_array_u32x3_serialize, 0xb9cd4, 0xb9ce4, 0xb9cf4, 0xb9d10});
}
GUEST_UNTRANSLATED_ENTRY(0xb9d20, lazy_array12_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb9d34, lazy_array12_load_unwind_funclet);

// ---- element arrays ----

GUEST_FUNCTION(0xb9d50, elem176_array_destruct) { ElementArrayDestruct(ctx, kVertices); }
GUEST_FUNCTION(0xb9dc0, elem176_array_empty) { ElementArrayEmpty(ctx, kVertices); }
GUEST_FUNCTION(0xb9e10, elem16_array_destruct) { ElementArrayDestruct(ctx, kElements16); }
GUEST_FUNCTION(0xb9e80, elem16_array_empty) { ElementArrayEmpty(ctx, kElements16); }

// ---- 176-byte and 16-byte containers ----

GUEST_FUNCTION(0xba330, lazy_array176_destruct) {
    ContainerDestruct(ctx, {0x24e0f8}, 0x24e0e8, elem176_array_destruct, 0xba360, 0xba374);
}
GUEST_UNTRANSLATED_ENTRY(0xba394, lazy_array176_destruct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xba3a8, lazy_array176_destruct_unwind_funclet);

GUEST_FUNCTION(0xba3d0, lazy_array176_unload) { ContainerUnload(ctx, {0x24e128}, elem176_array_empty, 0xba404); }
GUEST_UNTRANSLATED_ENTRY(0xba424, lazy_array176_unload_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xba438, lazy_array176_unload_unwind_funclet);

GUEST_FUNCTION(0xba460, lazy_array16_destruct) {
    ContainerDestruct(ctx, {0x24e150}, 0x24e0f0, elem16_array_destruct, 0xba490, 0xba4a4);
}
GUEST_UNTRANSLATED_ENTRY(0xba4c4, lazy_array16_destruct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xba4d8, lazy_array16_destruct_unwind_funclet);

GUEST_FUNCTION(0xba500, lazy_array16_unload) { ContainerUnload(ctx, {0x24e180}, elem16_array_empty, 0xba534); }
GUEST_UNTRANSLATED_ENTRY(0xba554, lazy_array16_unload_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xba568, lazy_array16_unload_unwind_funclet);

// cdecl (archive, element array) each.
GUEST_FUNCTION(0xba590, elem176_array_serialize) { RecordArraySerializeBody(ctx, kVertexArray); }
GUEST_UNTRANSLATED_ENTRY(0xba6dd, elem176_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xba6f1, elem176_array_serialize_unwind_funclet);

GUEST_FUNCTION(0xba710, elem16_array_serialize) { RecordArraySerializeBody(ctx, kElement16Records); }
GUEST_UNTRANSLATED_ENTRY(0xba85e, elem16_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xba872, elem16_array_serialize_unwind_funclet);

// cdecl (archive, container) each.
GUEST_FUNCTION(0xba950, lazy_array176_serialize) { LazyArraySerializeBody(ctx, kLazyArray176); }
GUEST_UNTRANSLATED_ENTRY(0xbaaaf, lazy_array176_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xbaac3, lazy_array176_serialize_unwind_funclet);
// Inside the funclet above, at its rethrow tail.
GUEST_UNTRANSLATED_ENTRY(0xbaad2, lazy_array176_serialize_baad2);

GUEST_FUNCTION(0xbaae0, lazy_array16_serialize) { LazyArraySerializeBody(ctx, kLazyArray16); }
GUEST_UNTRANSLATED_ENTRY(0xbac38, lazy_array16_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xbac4c, lazy_array16_serialize_unwind_funclet);

// this-call on the container each: the container's load operation (its vtable's slot 0).
GUEST_FUNCTION(0xbac70, lazy_array176_load) {
    ContainerLoad(ctx, {{0x24e21c}, elem176_array_serialize, 0xbaca4, 0xbacb4, 0xbacc4, 0xbace0});
}
GUEST_UNTRANSLATED_ENTRY(0xbacf0, lazy_array176_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xbad04, lazy_array176_load_unwind_funclet);

GUEST_FUNCTION(0xbad20, lazy_array16_load) {
    ContainerLoad(ctx, {{0x24e240}, elem16_array_serialize, 0xbad54, 0xbad64, 0xbad74, 0xbad90});
}
GUEST_UNTRANSLATED_ENTRY(0xbada0, lazy_array16_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xbadb4, lazy_array16_load_unwind_funclet);

// ---- object208_b ----
// The class's registration, constructor, destructor pair and serialiser. The blocks at
// +148, +156 and +160 that a load makes are released neither by the destructor nor by a
// second load (object208_b_free_tables releases them). Its serialiser's guard is a host
// guard naming the routine and the object; the funclet pair stays untranslated.

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x63730, dyn_array_destroy_elem6);
GUEST_EXTERN(0x647e0, lazy_array_d_destroy);
GUEST_EXTERN(0x65690, dyn_array_destroy_elem28_65690);
GUEST_EXTERN(0x65740, dyn_array_destroy_elem8_b_65740);
GUEST_EXTERN(0x661e0, lazy_array_b_destroy);
GUEST_EXTERN(0x66a30, object360_destroy);
GUEST_EXTERN(0xaef00, dyn_array_box_serialize);
GUEST_EXTERN(0xaf050, lazy_array4_serialize);
GUEST_EXTERN(0xaf5e0, dyn_array_value_name_serialize);
GUEST_EXTERN(0xaf8e0, lazy_array36_serialize);
GUEST_EXTERN(0xafc00, name_pair_entry_serialize);
GUEST_EXTERN(0xafe20, object360_construct);
GUEST_EXTERN(0xb0020, object360_serialize);
GUEST_EXTERN(0xb2190, dyn_array12_serialize);
GUEST_EXTERN(0xb9080, dyn_array_u16x3_serialize);
GUEST_EXTERN(0xb92c0, array_holder12_destroy);
GUEST_EXTERN(0xb9840, array_holder12_serialize);
GUEST_EXTERN(0xb9a70, array_holder12_serialize_b);
GUEST_EXTERN(0xb9c00, lazy_array12_destruct);
GUEST_EXTERN(0xba290, object208_b_destroy);
GUEST_EXTERN(0xba330, lazy_array176_destruct);
GUEST_EXTERN(0xba460, lazy_array16_destruct);
GUEST_EXTERN(0xba950, lazy_array176_serialize);
GUEST_EXTERN(0xbaae0, lazy_array16_serialize);
GUEST_EXTERN(0xbb2b0, object2004_destruct);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498, kClassSource = 0x24de14;
constexpr ClassRef kObject360{0x448b8c, 0xb02d0, 0xae330, 0, kGamePackage};
constexpr ClassRef kObject208B{0x448ba8, 0xba890, 0xb6e20, 0, kGamePackage};
constexpr ClassRef kObject2004{0x448bac, 0xbb3b0, 0xb8360, 0, kGamePackage};
constexpr ClassRow kObject208BRow{kObject208B, kRootClass, kRootClass, 208, 0, 0x24e1d2, 0xba250,
                                  kNoStaticConstructor, 0, kClassSource, 18};
constexpr ClassRow kObject2004Row{kObject2004, kObject360, kRootClass, 2004, 0, 0x24e326, 0xbb3a0,
                                  kNoStaticConstructor, 0, kClassSource, 1813};
constexpr uint32_t kErrorDevice = 0x296194, kTagText = 0x2295b8;
constexpr uint32_t kArchiveSecondVersion = 12, kArchiveAccount = 5, kArchiveName = 7;
constexpr int32_t kFirstVersionWithNamedFormat = 13;

// object208_b.
constexpr uint32_t kObject208BVtable = 0x24e090;
constexpr uint32_t kEntry = 40, kEntryValues = 60, kSizeN = 76, kBlockM = 148, kSizeM = 152, kBlockN4 = 156,
                   kBlockN = 160, kRecords6 = 124, kRecords12 = 136, kBoxes = 168, kPoints = 180, kLastName = 204;
constexpr uint32_t kThirty = 0x41F00000;  // 30.0, an immediate of the store

// object2004.
constexpr uint32_t kObject2004Vtable = 0x24e290;
struct Container {
    uint32_t offset, element_size, vtable;
};
constexpr Container kFirstContainers[] = {{360, 36, 0x23f4c8}, {392, 176, 0x24e0e8}, {424, 16, 0x24e0f0}};
constexpr Container kSecondContainers[] = {{1848, 12, 0x24df44}, {1880, 4, 0x23f310}, {1912, 4, 0x23f310}};
constexpr Container kLastContainer{1972, 12, 0x24dfc8};
constexpr uint32_t kWords456 = 456, kWords1944 = 1944, kWords1956 = 1956;

void Transfer(GuestContext* ctx, uint32_t ret, uint32_t address, uint32_t length) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, lazy_array::kArchiveTransfer), ctx->edi, address, length);
}
// The name-index operation; the archive it returns serves the next step.
void TransferName(GuestContext* ctx, uint32_t ret, uint32_t address) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveName), ctx->edi, address);
    ctx->edi = ctx->eax;
}
// A block from the allocator object's slot 0, tagged with the allocation text.
uint32_t AllocateBlock(GuestContext* ctx, uint32_t ret, uint32_t size) {
    const uint32_t allocator = Read32(kAllocator);
    CallThiscall(ctx, ret, VirtualTarget(allocator, 0), allocator, size, kTagText);
    return ctx->eax;
}
void ZeroWords(uint32_t at, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) Write32(at + 4 * k, 0);
}
// An empty container: its array zeroed and reallocated to no elements, the four state
// words zeroed, then its vtable.
void ConstructContainer(GuestContext* ctx, uint32_t ret, uint32_t object, const Container& c) {
    ZeroWords(object + c.offset + kElements, 3);
    CallThiscall(ctx, ret, dyn_array_realloc, object + c.offset + kElements, c.element_size);
    ZeroWords(object + c.offset + 4, 4);
    Write32(object + c.offset, c.vtable);
}
}  // namespace
}  // namespace guest

// this-call (archive), ret 4. esi = the object, edi = the archive (the one each name
// operation returns); a placeholder word below the saved registers, the host guard below it.
GUEST_FUNCTION(0xb9ed0, object208_b_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, 0);  // the placeholder
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, 0x24e068, 0x22a69c, ctx->esi);
    const uint32_t placeholder = ctx->esp + kHostGuardBytes;
    const uint32_t o = ctx->esi;
    CallThiscall(ctx, 0xb9ef0, object_serialize_base, o, ctx->edi);
    CallCdecl(ctx, 0xb9f00, name_pair_entry_serialize, ctx->edi, o + kEntry);
    TransferName(ctx, 0xb9f10, o + 72);
    Transfer(ctx, 0xb9f20, o + kSizeN, 4);
    Transfer(ctx, 0xb9f28, o + 80, 1);
    Write32(placeholder, 0);  // saved as 0; a loaded value is dropped
    Transfer(ctx, 0xb9f30, placeholder, 4);
    Transfer(ctx, 0xb9f38, o + 81, 1);
    uint32_t ret = 0xb9f40;
    for (uint32_t at = 84; at <= 104; at += 4, ret += 8) Transfer(ctx, ret, o + at, 4);
    Transfer(ctx, 0xb9f70, o + 120, 1);
    Transfer(ctx, 0xb9f78, o + 121, 1);
    ret = 0xb9f80;
    for (uint32_t at = 108; at <= 116; at += 4, ret += 8) Transfer(ctx, ret, o + at, 4);
    CallCdecl(ctx, 0xb9fa0, dyn_array_u16x3_serialize, ctx->edi, o + kRecords6);
    CallCdecl(ctx, 0xb9fb0, dyn_array12_serialize, ctx->edi, o + kRecords12);
    Transfer(ctx, 0xb9fc0, o + 164, 1);
    if (Read32(o + kSizeN) != 0) {
        const bool loading = Read32(ctx->edi + lazy_array::kArchiveLoading) != 0;
        // N and M come from package and save files: refused when negative or when a
        // block would reach 2^31 bytes, before any block is sized by them.
        if (loading) {
            CheckStoredArrayCount(ctx, 0xb9ed0, "object208_b_serialize", S32(Read32(o + kSizeN)), 4);
            Write32(o + kBlockN, AllocateBlock(ctx, 0xb9fd0, Read32(o + kSizeN)));
        }
        for (uint32_t i = 0; S32(i) < S32(Read32(o + kSizeN)); ++i) {
            Transfer(ctx, 0xb9fe0, Read32(o + kBlockN) + i, 1);
            YieldCheck(ctx);
        }
        Transfer(ctx, 0xb9ff0, o + kSizeM, 4);
        if (loading) {
            CheckStoredArrayCount(ctx, 0xb9ed0, "object208_b_serialize", S32(Read32(o + kSizeM)), 1);
            Write32(o + kBlockM, AllocateBlock(ctx, 0xba000, Read32(o + kSizeM)));
            Write32(o + kBlockN4, AllocateBlock(ctx, 0xba010, 4 * Read32(o + kSizeN)));
        }
        const uint32_t n = Read32(o + kSizeN), m = Read32(o + kSizeM);
        Transfer(ctx, 0xba020, Read32(o + kBlockM), m);
        Transfer(ctx, 0xba030, Read32(o + kBlockN4), 4 * n);
        CallThiscall(ctx, 0xba040, VirtualTarget(ctx->edi, kArchiveAccount), ctx->edi, m + 5 * n, m + 5 * n + 24);
    }
    CallCdecl(ctx, 0xba050, dyn_array_box_serialize, ctx->edi, o + kBoxes);
    CallCdecl(ctx, 0xba060, dyn_array12_serialize, ctx->edi, o + kPoints);
    Transfer(ctx, 0xba070, o + 192, 4);
    Transfer(ctx, 0xba078, o + 196, 4);
    Transfer(ctx, 0xba080, o + 200, 4);
    TransferName(ctx, 0xba090, o + kLastName);
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xba142, object208_b_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xba156, object208_b_serialize_unwind_funclet);

// cdecl (address): eax = the address, constructed as the class's fresh object; 0 does nothing.
GUEST_FUNCTION(0xba250, object208_b_construct) {
    ctx->eax = Stack(ctx, 4);
    if (ctx->eax == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    CallThiscall(ctx, 0xba25a, object_base_construct, ctx->esi);
    const uint32_t o = ctx->esi;
    Write32(o, kObject208BVtable);
    ZeroWords(o + kEntry, 4);
    Write32(o + 56, kThirty);
    constexpr uint32_t kArrays[] = {kEntryValues, kRecords6, kRecords12, kBoxes, kPoints};
    for (uint32_t array : kArrays) ZeroWords(o + array, 3);
    Write32(o + kSizeN, 0);
    Write8(o + 81, 0);
    ZeroWords(o + 96, 3);
    Write32(o + 84, 0xFFFFFFFFu);
    Write32(o + 88, 0xFFFFFFFFu);
    ZeroWords(o + 108, 3);
    ctx->eax = o;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0xba260, object208_b_delete) { ObjectDeleteBody(ctx, {0xba268, 0xba27a, 208, object208_b_destroy}); }

// this-call: the vtable, the conditional destroy, the five arrays from +180 down to +60,
// the root destructor.
GUEST_FUNCTION(0xba290, object208_b_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject208BVtable);
    CallThiscall(ctx, 0xba2a0, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0xba2a8, dyn_array_destroy_elem12_b_58f60, ctx->esi + kPoints);
    CallThiscall(ctx, 0xba2b0, dyn_array_destroy_elem28_65690, ctx->esi + kBoxes);
    CallThiscall(ctx, 0xba2b8, dyn_array_destroy_elem12_b_58f60, ctx->esi + kRecords12);
    CallThiscall(ctx, 0xba2c0, dyn_array_destroy_elem6, ctx->esi + kRecords6);
    CallThiscall(ctx, 0xba2c8, dyn_array_destroy_elem8_b_65740, ctx->esi + kEntryValues);
    CallThiscall(ctx, 0xba2d0, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0xba890, class_register_object208_b) { ClassRegisterInline(ctx, kObject208BRow); }

// ---- object2004 ----
// The class's registration, construction, destructor pair, serialiser and two word
// accessors. Its serialiser's guard is a host guard naming the routine and the object;
// the funclet pair stays untranslated.

// this-call (archive), ret 4. esi = the object, edi = the archive.
GUEST_FUNCTION(0xbadd0, object2004_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xc);
    HostGuardEnter(ctx, 0x24e264, 0x22a69c, ctx->esi);
    const uint32_t o = ctx->esi;
    CallThiscall(ctx, 0xbadf0, object360_serialize, o, ctx->edi);
    if (S32(Read32(ctx->edi + kArchiveSecondVersion)) < kFirstVersionWithNamedFormat)
        CallCdecl(ctx, 0xbae00, output_device_logf, Read32(kErrorDevice), 0x24d3b0u);
    CallCdecl(ctx, 0xbae10, lazy_array36_serialize, ctx->edi, o + 360);
    CallCdecl(ctx, 0xbae20, lazy_array176_serialize, ctx->edi, o + 392);
    CallCdecl(ctx, 0xbae30, lazy_array16_serialize, ctx->edi, o + 424);
    CallCdecl(ctx, 0xbae40, array_holder12_serialize, ctx->edi, o + 1848);
    CallCdecl(ctx, 0xbae50, lazy_array4_serialize, ctx->edi, o + 1880);
    CallCdecl(ctx, 0xbae60, lazy_array4_serialize, ctx->edi, o + 1912);
    CallCdecl(ctx, 0xbae70, archive_serialize_dyn_array_c, ctx->edi, o + kWords1944);
    CallCdecl(ctx, 0xbae80, archive_serialize_dyn_array_c, ctx->edi, o + kWords1956);
    Transfer(ctx, 0xbae90, o + 1968, 4);
    CallCdecl(ctx, 0xbaea0, archive_serialize_dyn_array_c, ctx->edi, o + kWords456);
    Transfer(ctx, 0xbaeb0, o + 468, 4);
    for (uint32_t at = 472; at <= 508; at += 4) Transfer(ctx, 0xbaeb8, o + at, 4);
    CallCdecl(ctx, 0xbaec0, array_holder12_serialize_b, ctx->edi, o + 1972);
    for (uint32_t k = 0; k < 45; ++k) Transfer(ctx, 0xbaed0, o + 520 + 4 * k, 4);
    for (uint32_t k = 0; k < 255; ++k) Transfer(ctx, 0xbaee0, o + 700 + 4 * k, 4);
    for (uint32_t k = 0; k < 32; ++k) Transfer(ctx, 0xbaef0, o + 1720 + 4 * k, 4);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xbafd9, object2004_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xbafed, object2004_serialize_unwind_funclet);

// this-call: eax = the word at +484, +480.
GUEST_FUNCTION(0xbb260, object2004_get_word484) {
    ctx->eax = Read32(ctx->ecx + 484);
    return Ret(ctx);
}
GUEST_FUNCTION(0xbb270, object2004_get_word480) {
    ctx->eax = Read32(ctx->ecx + 480);
    return Ret(ctx);
}

GUEST_FUNCTION(0xbb280, object2004_delete) { ObjectDeleteBody(ctx, {0xbb288, 0xbb29a, 2004, object2004_destruct}); }

// this-call: the vtable, the conditional destroy, the members in reverse order, then the
// object360 part.
GUEST_FUNCTION(0xbb2b0, object2004_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t o = ctx->esi;
    Write32(o, kObject2004Vtable);
    CallThiscall(ctx, 0xbb2c0, object_conditional_destroy, o);
    CallThiscall(ctx, 0xbb2c8, lazy_array12_destruct, o + 1972);
    CallThiscall(ctx, 0xbb2d0, dyn_array_destroy_elem4_b, o + kWords1956);
    CallThiscall(ctx, 0xbb2d8, dyn_array_destroy_elem4_b, o + kWords1944);
    CallThiscall(ctx, 0xbb2e0, lazy_array_d_destroy, o + 1912);
    CallThiscall(ctx, 0xbb2e8, lazy_array_d_destroy, o + 1880);
    CallThiscall(ctx, 0xbb2f0, array_holder12_destroy, o + 1848);
    CallThiscall(ctx, 0xbb2f8, dyn_array_destroy_elem4_b, o + kWords456);
    CallThiscall(ctx, 0xbb300, lazy_array16_destruct, o + 424);
    CallThiscall(ctx, 0xbb308, lazy_array176_destruct, o + 392);
    CallThiscall(ctx, 0xbb310, lazy_array_b_destroy, o + 360);
    CallThiscall(ctx, 0xbb318, object360_destroy, o);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (address): eax = the address, constructed as the class's fresh object (its
// object360 part first); 0 does nothing.
GUEST_FUNCTION(0xbb3a0, object2004_construct) {
    ctx->eax = Stack(ctx, 4);
    if (ctx->eax == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    CallThiscall(ctx, 0xbb3a4, object360_construct, ctx->esi);
    const uint32_t o = ctx->esi;
    Write32(o, kObject2004Vtable);
    uint32_t ret = 0xbb3a5;
    for (const Container& c : kFirstContainers) ConstructContainer(ctx, ret++, o, c);
    ZeroWords(o + kWords456, 3);
    for (const Container& c : kSecondContainers) ConstructContainer(ctx, ret++, o, c);
    ZeroWords(o + kWords1944, 3);
    ZeroWords(o + kWords1956, 3);
    ConstructContainer(ctx, ret, o, kLastContainer);
    ctx->eax = o;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0xbb3b0, class_register_object2004) { ClassRegisterInline(ctx, kObject2004Row); }

// ---- object208_b: links, track lookups and the release of the key tables ----

GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x13440, math_cos);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0xb6c50, quat_from_euler_i16);
GUEST_EXTERN(0xb6da0, vertex_influence_serialize);
GUEST_EXTERN(0xb9400, array_holder12_load);

namespace guest {
namespace {
// The track tables: +52 the frame count (a remap row's length), bit 0x02 of +96 (position
// keys indexed per track), the rotation keys (+124, 6 bytes each) and position keys (+136,
// 12 bytes each), the remap block (+148) and the track entries (+156: u16 key base, u8
// remap row, u8 remap kind).
constexpr uint32_t kFrameCount = 52, kKeyFlags = 96, kPerTrackPositions = 0x02, kRotationKeys = kRecords6,
                   kPositionKeys = kRecords12, kRemapBlock = kBlockM, kTrackEntries = kBlockN4;
constexpr uint32_t kRotationKeyBytes = 6, kPositionKeyBytes = 12;

// The key of frame `frame` for the track entry at `entry`: the frame itself for remap kind 0,
// else the zero-extended entry (row, frame) of the remap block, a byte for kind 1 and two
// bytes for any other kind.
uint32_t TrackKey(uint32_t object, uint32_t entry, uint32_t frame) {
    const uint32_t kind = Read8(entry + 3);
    if (kind == 0) return frame;
    const uint32_t i = Read8(entry + 2) * Read32(object + kFrameCount) + frame;
    const uint32_t block = Read32(object + kRemapBlock);
    return kind == 1 ? Read8(block + i) : Read16(block + 2 * i);
}
uint32_t TrackEntry(uint32_t object, uint32_t track) { return Read32(object + kTrackEntries) + 4 * track; }

// The rotation key's three angle scales: an f32, then two f64.
constexpr uint32_t kAngleScale = 0x2311e8, kAngleScale2 = 0x2311e0, kAngleScale3 = 0x2311c8;
// math_sin or math_cos of an f32 argument pushed for it; the result taken off the x87 stack.
double AngleFunction(GuestContext* ctx, uint32_t ret, GuestFunction f, float angle) {
    Push(ctx, 0);
    WriteF32(ctx->esp, angle);
    Call(ctx, ret, f);
    ctx->esp += 4;
    return FpuPop(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xb6e20, class_link_object208_b) { ClassLinkInline(ctx, kObject208BRow); }
GUEST_FUNCTION(0xb8360, class_link_object2004) { ClassLinkInline(ctx, kObject2004Row); }

// this-call (out, track, frame), ret 12: eax = out, the quaternion of the track's rotation
// key for the frame (the track's key base always added). Track, frame and the keys they
// reach are the game data's, unchecked as the console had them.
GUEST_FUNCTION(0xb6f30, object208_b_track_rotation) {
    const uint32_t o = ctx->ecx, out = Stack(ctx, 4), entry = TrackEntry(o, Stack(ctx, 8));
    const uint32_t key = TrackKey(o, entry, Stack(ctx, 12)) + Read16(entry);
    CallThiscall(ctx, 0xb6f8d, quat_from_euler_i16, Read32(o + kRotationKeys) + kRotationKeyBytes * key, out);
    ctx->eax = out;
    return Ret(ctx, 12);
}

// this-call (track, frame), ret 8: eax = the address of the track's position key for the
// frame; the key base is added only with bit 0x02 of +96.
GUEST_FUNCTION(0xb6fa0, object208_b_track_position) {
    const uint32_t o = ctx->ecx, entry = TrackEntry(o, Stack(ctx, 4));
    const uint32_t base = (Read8(o + kKeyFlags) & kPerTrackPositions) != 0 ? Read16(entry) : 0;
    ctx->eax = Read32(o + kPositionKeys) + kPositionKeyBytes * (TrackKey(o, entry, Stack(ctx, 8)) + base);
    return Ret(ctx, 8);
}

// this-call on a key of three i16 angles (out), ret 4: eax = out, the quaternion. Each half
// angle is scaled in double precision and rounded to f32 as the argument of math_cos and
// math_sin; their results are rounded to f32 but for the last sine, and the products and
// sums are double until each component is stored.
GUEST_FUNCTION(0xb6c50, quat_from_euler_i16) {
    const uint32_t key = ctx->ecx, out = Stack(ctx, 4);
    float h[3];
    for (uint32_t i = 0; i < 3; ++i)
        h[i] = static_cast<float>(double(ReadF32(kAngleScale)) * double(S32(Sx16(Read16(key + 2 * i)))) *
                                  ReadF64(kAngleScale2) * ReadF64(kAngleScale3));
    double c[3], s[3];
    for (uint32_t i = 0; i < 3; ++i) c[i] = static_cast<float>(AngleFunction(ctx, 0xb6cc9 + 17 * i, math_cos, h[i]));
    for (uint32_t i = 0; i < 2; ++i) s[i] = static_cast<float>(AngleFunction(ctx, 0xb6cfc + 17 * i, math_sin, h[i]));
    s[2] = AngleFunction(ctx, 0xb6d1e, math_sin, h[2]);
    const double p = static_cast<float>(c[0] * c[2]), q = static_cast<float>(s[0] * s[2]);
    WriteF32(out, static_cast<float>(s[1] * (c[0] * s[2]) - c[1] * (c[2] * s[0])));
    WriteF32(out + 4, static_cast<float>(-c[1] * q - s[1] * p));
    WriteF32(out + 8, static_cast<float>(s[1] * (c[2] * s[0]) - c[1] * (c[0] * s[2])));
    WriteF32(out + 12, static_cast<float>(c[1] * p + s[1] * q));
    ctx->eax = out;
    return Ret(ctx, 4);
}
// In the four bytes before it: runs into it.
GUEST_ENTRY(0xb6c4c, quat_from_euler_i16_b6c4c) { return TailCall(ctx, quat_from_euler_i16); }

// this-call: the remap block, the track entries and the track bytes freed (each through the
// allocator object read again; the fields keep their values), then the root object's step
// on the same object. esi = the object.
GUEST_FUNCTION(0xb6b10, object208_b_free_tables) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    uint32_t ret = 0xb6b27;
    for (uint32_t field : {kBlockM, kBlockN4, kBlockN}) {
        const uint32_t allocator = Read32(kAllocator);
        CallThiscall(ctx, ret, VirtualTarget(allocator, kFreeSlot), allocator, Read32(ctx->esi + field));
        ret += 0x11;
    }
    ctx->ecx = ctx->esi;
    ctx->esi = Pop(ctx);
    return TailCall(ctx, object_destroy_base);
}
GUEST_FUNCTION(0xb6b60, object_destroy_base_forward) { return TailCall(ctx, object_destroy_base); }

// ---- object2004's holders of 12-byte elements and its element records ----
// The guarded routines' frames are the engine's guard frames with the handlers and the catch
// and throw slots of their funclets.

namespace guest {
namespace {
// The arrays of three u16 or three u32 words: a new element is zeroed, then its three words
// move in order.
template <uint32_t Word>
void ZeroTriple(uint32_t element) {
    for (uint32_t i = 0; i < 3; ++i) Word == 2 ? Write16(element + 2 * i, 0) : Write32(element + 4 * i, 0);
}
template <uint32_t Word>
void TripleStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    for (uint32_t i = 0; i < 3; ++i) Transfer(ctx, ret + 4 * i, element + Word * i, Word);
}
constexpr RecordArrayReturns kTripleReturns{0x30, 0x50, 0x90, 0xc0, 0xd8, 0x108, 0x130};
constexpr RecordArrayRow kU16x3Array{0xb9080, 0x24df00, 6, "dyn_array_u16x3_serialize", ZeroTriple<2>,
                                     TripleStep<2>, nullptr, &kTripleReturns, 0x1a14d0};
constexpr RecordArrayRow kU32x3Array{0xb9560, 0x24df98, 12, "dyn_array_u32x3_serialize", ZeroTriple<4>,
                                     TripleStep<4>, nullptr, &kTripleReturns, 0x1a1560};

// The holders' serialisers: the seek back of a save with the end position follows the
// entry 0xb9933 (+0xf3).
constexpr LazyArrayReturns kHolderReturns{0x30, 0x3c, 0x48, 0x54, 0x68, 0x74, 0x80, 0x8c,  0x98,
                                          0xa8, 0xb8, 0xc4, 0xd0, 0xdc, 0xfc, 0x108, 0x114};
constexpr LazyArrayRow kHolder12Serialize{0xb9840, 0x24dfac, 12, "array_holder12_serialize",
                                          dyn_array12_serialize, 0x1a1570, &kHolderReturns};
constexpr LazyArrayRow kHolder12SerializeB{0xb9a70, 0x24dff8, 12, "array_holder12_serialize_b",
                                           dyn_array_u32x3_serialize, 0x1a1590, &kHolderReturns};

constexpr RecordRemovalSite kVertexRemoval{176, weighted_vertex_destroy, 0xb9728, 0xb9744, 0xb9760, 0xb9778,
                                           0xb978c};
constexpr RecordRemovalSite kElement16Removal{16, element16_destroy, 0xb97c8, 0xb97e4, 0xb9800, 0xb9818, 0xb982c};
constexpr DestructorSite kElement12Destroy{12, 0x1a1548, 0xb94de, 0xb94f6, 0xb9508, 0xb951e};
constexpr uint32_t kVertexHandler = 0x1a149e, kVertexArrayFirst = 164, kVertexArraySecond = 152;
}  // namespace
}  // namespace guest

// this-call on a vertex: its two u32 arrays destroyed, +164 first (under state 0 of its guard
// frame, which has no frame pointer), then +152. The frame's funclets lie outside this file's
// group of routines and are not known here.
GUEST_FUNCTION(0xb8500, weighted_vertex_destroy) {
    GuardFrameEnterNoFp(ctx, kVertexHandler);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0xb852b, dyn_array_destroy_elem4_b, ctx->esi + kVertexArrayFirst);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0xb853b, dyn_array_destroy_elem4_b, ctx->esi + kVertexArraySecond);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
// this-call on a 16-byte element: its u32 array at +4 destroyed.
GUEST_FUNCTION(0xb8560, element16_destroy) {
    ctx->ecx += kElement16Items;
    return TailCall(ctx, dyn_array_destroy_elem4_b);
}

// cdecl (archive, array of three u16 words), eax = the archive.
GUEST_FUNCTION(0xb9080, dyn_array_u16x3_serialize) { RecordArraySerializeBody(ctx, kU16x3Array); }
GUEST_RETHROW_FUNCLET(0xb91ed, dyn_array_u16x3_serialize_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xb9201, dyn_array_u16x3_serialize_unwind_funclet, 0x24df00);

// cdecl (archive, vertex), eax = the archive: the position, the influence count, the words
// +144 and +148, the two u32 arrays (the second through the archive the first gives back),
// then all four influences whatever the count. esi = the vertex, edi = the archive.
GUEST_FUNCTION(0xb9220, weighted_vertex_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    uint32_t ret = 0xb9236;
    for (uint32_t offset : {0u, 4u, 8u, 12u, 144u, 148u}) {
        Transfer(ctx, ret, ctx->esi + offset, 4);
        ret += 12;
    }
    CallCdecl(ctx, 0xb927c, archive_serialize_dyn_array_c, ctx->edi, ctx->esi + kVertexArrays[0]);
    CallCdecl(ctx, 0xb9288, archive_serialize_dyn_array_c, ctx->eax, ctx->esi + kVertexArrays[1]);
    for (uint32_t j = 0; j < 4; ++j)
        CallCdecl(ctx, 0xb9294 + 12 * j, vertex_influence_serialize, ctx->edi, ctx->esi + 16 + 32 * j);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on the holder of object2004 +1848: its vtable, detached from its archive, its
// array destroyed.
GUEST_FUNCTION(0xb92c0, array_holder12_destroy) {
    ContainerDestruct(ctx, {0x24df14, 0x1a1507}, 0x24df44, dyn_array_destroy_elem12_b_58f60, 0xb92fb, 0xb930f);
}
GUEST_RETHROW_FUNCLET(0xb9324, array_holder12_destroy_rethrow_funclet, -28, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xb9338, array_holder12_destroy_unwind_funclet, 0x24df14);

// this-call on a holder: a loaded array's storage released, its position positive again.
GUEST_FUNCTION(0xb9360, array_holder12_unload) { ContainerUnload(ctx, {0x24df4c, 0x1a1520}, nullptr, 0xb93a1); }
GUEST_RETHROW_FUNCLET(0xb93c2, array_holder12_unload_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xb93d6, array_holder12_unload_unwind_funclet, 0x24df4c);

// this-call on a holder, its vtable's slot 0: the deferred array read through
// dyn_array12_serialize. 0xb93ee, in the bytes before it, runs into it.
GUEST_ENTRY(0xb93ee, array_holder12_load_b93ee) { return TailCall(ctx, array_holder12_load); }
GUEST_FUNCTION(0xb9400, array_holder12_load) {
    ContainerLoad(ctx, {{0x24df74, 0x1a1530}, dyn_array12_serialize, 0xb9434, 0xb9444, 0xb9454, 0xb9470});
}
GUEST_RETHROW_FUNCLET(0xb9480, array_holder12_load_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xb9494, array_holder12_load_unwind_funclet, 0x24df74);

// this-call on an array of 12-byte elements: destroyed (the holder at +1972's). Its guard
// frame's funclets lie outside this file's group of routines and are not known here.
GUEST_FUNCTION(0xb94b0, dyn_array_destroy_elem12_b_b94b0) {
    DynArrayDestructorBody(ctx, kElement12Destroy, kFromStart);
}

// cdecl (archive, array of three u32 words), eax = the archive. The entries at the heads of
// its loops: the loading path's pass over the old elements (0xb95d5) and its element loop
// (0xb95ff), the saving path's element loop (0xb9678).
GUEST_FUNCTION(0xb9560, dyn_array_u32x3_serialize) { RecordArraySerializeBody(ctx, kU32x3Array); }
GUEST_ENTRY(0xb95d5, dyn_array_u32x3_serialize_b95d5) {
    RecordArraySerializeBody(ctx, kU32x3Array, RecordArrayFrom::kOldElementsLoop);
}
GUEST_ENTRY(0xb95ff, dyn_array_u32x3_serialize_b95ff) {
    RecordArraySerializeBody(ctx, kU32x3Array, RecordArrayFrom::kLoadLoop);
}
GUEST_ENTRY(0xb9678, dyn_array_u32x3_serialize_b9678) {
    RecordArraySerializeBody(ctx, kU32x3Array, RecordArrayFrom::kSaveLoop);
}
GUEST_RETHROW_FUNCLET(0xb96c5, dyn_array_u32x3_serialize_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xb96d9, dyn_array_u32x3_serialize_unwind_funclet, 0x24df98);

// this-call (index, count), ret 8, on the vertex array and the 16-byte element array: the
// range checked, each element of it destroyed from the first, then removed.
GUEST_FUNCTION(0xb9700, weighted_vertex_array_remove) { RecordArrayRemoveBody(ctx, kVertexRemoval, kRemovalFromStart); }
GUEST_FUNCTION(0xb97a0, element16_array_remove) { RecordArrayRemoveBody(ctx, kElement16Removal, kRemovalFromStart); }

// cdecl (archive, holder) each, eax = the archive: the holder of object2004 +1848 through
// dyn_array12_serialize, the one of +1972 through dyn_array_u32x3_serialize. 0xb9933 decodes
// from inside an instruction of the saving path after its second position query and joins
// at the seek back to the end position's placeholder: both positions in their locals.
GUEST_FUNCTION(0xb9840, array_holder12_serialize) { LazyArraySerializeBody(ctx, kHolder12Serialize); }
GUEST_ENTRY(0xb9933, array_holder12_serialize_b9933) {
    LazyArraySerializeBody(ctx, kHolder12Serialize, LazyArrayFrom::kSeekBack);
}
GUEST_RETHROW_FUNCLET(0xb9996, array_holder12_serialize_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0xb99aa, array_holder12_serialize_unwind_funclet, 0x24dfac);

GUEST_FUNCTION(0xb99d0, array_holder12_unload_b) { ContainerUnload(ctx, {0x24dfd0, 0x1a1580}, nullptr, 0xb9a11); }
GUEST_RETHROW_FUNCLET(0xb9a32, array_holder12_unload_b_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xb9a46, array_holder12_unload_b_unwind_funclet, 0x24dfd0);

// The same frame as array_holder12_serialize's (the catch slot [ebp-28], the throw slot
// [ebp-24]); its funclets' 20 bytes up to the name funclet hold both near slots.
GUEST_FUNCTION(0xb9a70, array_holder12_serialize_b) { LazyArraySerializeBody(ctx, kHolder12SerializeB); }
GUEST_RETHROW_FUNCLET(0xb9bc6, array_holder12_serialize_b_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0xb9bda, array_holder12_serialize_b_unwind_funclet, 0x24dff8);
