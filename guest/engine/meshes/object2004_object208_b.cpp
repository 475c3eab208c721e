// The classes object2004 and object208_b (registration, links, construction, destruction,
// serialisation and object2004's two word accessors), object208_b's track lookups with the
// packed rotation keys and its release of the key tables, and object2004's array holders
// with their element records: the 176- and 16-byte record containers (serialiser, load,
// unload, destructor, and their element arrays' serialiser, emptying and destruction), the
// two 12-byte holders (serialisers, load, unloads, destructors), the weighted vertex's and
// the 16-byte element's destructors and removers, the vertex serialiser and the arrays of
// three u16 or three u32 words; and object2004 for one actor: the companion object3224
// that marks the listed triangles' vertices, the marked points taken into the actor's
// frame, the points blended from the actor's frames and offset sets, the two point
// routines with their memory-cache records, the bounds, a vertex position and a
// triangle's vertex indices.
// The container routines whose frame handlers and catch slots are not known here run under
// a host guard that appends their name text when an exception passes, and their funclet
// entries stay untranslated (nothing reaches them); the holders, array serialisers and
// element destructors have their engine guard frames, whose funclets are translated.
// Return addresses are chosen inside each routine.
#include "guest/engine/serialisation/lazy_array_container.h"
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/maths/frame_words.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/containers/record_array_removal.h"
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
// The name-index operation; eax = the archive it returns.
void TransferName(GuestContext* ctx, uint32_t ret, uint32_t address) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveName), ctx->edi, address);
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

// this-call (archive), ret 4. esi = the object, edi = the archive throughout (only +76 goes
// through the archive that the name operation of +72 returns, as one chained transfer); a
// placeholder word below the saved registers, the host guard below it.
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
    const uint32_t named = ctx->eax;
    CallThiscall(ctx, 0xb9f20, VirtualTarget(named, lazy_array::kArchiveTransfer), named, o + kSizeN, 4u);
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
    // tree-check f32-rounding-unstored: the first five results are rounded to f32
    for (uint32_t i = 0; i < 3; ++i) c[i] = static_cast<float>(AngleFunction(ctx, 0xb6cc9 + 17 * i, math_cos, h[i]));
    // tree-check f32-rounding-unstored: the first five results are rounded to f32
    for (uint32_t i = 0; i < 2; ++i) s[i] = static_cast<float>(AngleFunction(ctx, 0xb6cfc + 17 * i, math_sin, h[i]));
    s[2] = AngleFunction(ctx, 0xb6d1e, math_sin, h[2]);
    // tree-check f32-rounding-unstored: P = c0 x c2 and Q = s0 x s2, each rounded to f32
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

// ---- object2004 for one actor: its companion, its points and its bounds ----
// The blended points, the frame-cache points and the computed points run under their
// engine guard frames, whose funclets are translated. The marked points' frame handler is
// not known here: that routine runs under a host guard that appends the two lines its name
// funclet appends (its name text, the object's full name); its two funclets are translated
// as they are described, though nothing in this translation reaches them. The name
// funclets find the object at [ebp-20], where each routine keeps it (chosen: no slot for it
// is known). Return addresses are chosen inside each routine.

GUEST_EXTERN(0x13490, math_atan2);
GUEST_EXTERN(0x14080, mem_cache_flush);
GUEST_EXTERN(0x14680, mem_cache_create_item);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x51f50, coords48_subtract_vector);
GUEST_EXTERN(0x51fa0, coords48_apply_axis);
GUEST_EXTERN(0x536b0, named_object_lookup_log);
GUEST_EXTERN(0x55e80, float_state_update_huge);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x57d00, box_expanded_by);
GUEST_EXTERN(0x60f10, box_to_frame_local);
GUEST_EXTERN(0x619d0, object3224_construct_b);
GUEST_EXTERN(0x62c90, mem_cache_get);
GUEST_EXTERN(0x694e0, coords48_transform_vector);
GUEST_EXTERN(0x6b3e0, coords_frame_combine_checked);
GUEST_EXTERN(0x6dd30, actor_step_record_to_target);
GUEST_EXTERN(0xb7020, object2004_create_object3224);
GUEST_EXTERN(0xb7140, object2004_blend_points);
GUEST_EXTERN(0xb7fb0, object2004_transform_marked_points);
GUEST_EXTERN(0xb87e0, actor_attach_frame_update);

namespace guest {
namespace {
namespace points {
// Image data.
constexpr uint32_t kLogDevice = 0x296190, kNameTable = 0x381030, kMemCache = 0x3855d0;
constexpr uint32_t kUnitScale = 0x22f438;      // f64: the fixed scale, and c of the blends
constexpr uint32_t kBoundsScale = 0x23ed98;    // f64: the bounds' fixed scale
constexpr uint32_t kCornerXScale = 0x23120c;   // f32: k, the corners' x factor
constexpr uint32_t kSignReference = 0x22a038;  // f32
constexpr uint32_t kStampTolerance = 0x237e68, kRollFactor = 0x24def8;  // f64
constexpr uint32_t kSourceFile = 0x24de14, kCornerFailFormat = 0x24dda8;
constexpr uint32_t kOneBits = 0x3F800000;  // 1.0, an immediate of the code (the weights, the margin)

constexpr ClassRef kObject3224{0x417f18, 0x61cf0, 0x5fbd0, 0, kGamePackage};
constexpr ClassRef kActor1304{0x447fbc, 0x72900, 0x74960, 0, kGamePackage};
constexpr ClassRef kActor2480{0x448bbc, 0xc9e50, 0xca870, 0, kGamePackage};

// object2004.
constexpr uint32_t kOwnBox = 40, kAxisScales = 296, kOrigin = 308, kRotation = 320, kTriangles = 380,
                   kVertexRecords = 412, kVertexCount = 416, kTriangleList = 456, kTriangleListCount = 460,
                   kKeyTriangles = 520;
constexpr uint32_t kOffsetTable = 1868, kOffsetCount = 1872, kIndexList = 1900, kIndexCount = 1904,
                   kAffectedList = 1932, kSetLength = 1968, kFrameHolder = 1972;
constexpr uint32_t kOffsetHolders[] = {1848, 1880, 1912};
constexpr uint32_t kTriangleVerticesSlot = 0x88 / 4, kHolderLoadSlot = 0;
constexpr uint32_t kTriangleBytes = 36, kInfluenceCount = 12, kInfluences = 16, kInfluenceBytes = 32;
// A group of offset sets: its set starts and their count.
struct SetGroup {
    uint32_t starts, count;
};
constexpr SetGroup kFirstGroup{1944, 1948}, kSecondGroup{1956, 1960};

// object3224.
constexpr uint32_t kCompanionKept = 40, kFrames = 44, kMarkers = 3164, kListCopy = 3176, kListCopyMax = 3184,
                   kInverseMap = 3188, kListedCount = 3200, kMarkedCount = 3204, kMadeFor = 3220;
constexpr uint32_t kCompanionReleaseSlot = 3;  // vtable offset 12
constexpr uint32_t kFrameBytes = 48;

// Actor.
constexpr uint32_t kName = 32, kClass = 36, kActorFlags = 40, kStampValue = 72, kNameIndex = 132, kSlotWords = 136,
                   kFlags394 = 394, kFlags395 = 395, kOwner = 460, kLocation = 620, kActorRotation = 632,
                   kKind = 756, kFrameSource = 784, kCompanion = 788, kScale = 824, kAxisScale = 828, kOffset = 840,
                   kDrawFlags = 916, kNodes = 1936, kFlags1952 = 1952, kWeightSource = 2288, kSecondB = 2296,
                   kFirstB = 2297, kFirstA = 2298, kSecondA = 2299, kSecondWeight = 2476;
constexpr uint32_t kOwnerSlot = 0x40, kOwnerTime = 0x80, kFixedScaleBit = 0x10;
constexpr uint32_t kNodeNext = 48, kNodeFlagged = 60;
constexpr uint32_t kFrameSourceCount = 44, kFrameSourceBox = 104;
constexpr uint32_t kOwnBoxKind = 10;
// A selection record: its second-group and first-group set indices.
constexpr uint32_t kSelectSecond = 84, kSelectFirst = 88;

// Memory-cache items and the records in them.
constexpr uint32_t kItemLockWord = 16, kCacheLock = 0x1000000;
constexpr uint32_t kRecordObject = 0, kRecordStamp = 4, kRecordName = 8;
constexpr uint32_t kRecordBlocks[] = {36, 60, 12};  // three six-word blocks, zeroed in that order

// The slot owner: the owner when bit 0x40 of the actor's +40 is set and it has one.
uint32_t SlotOwner(uint32_t actor) {
    const uint32_t owner = Read32(actor + kOwner);
    return (Read8(actor + kActorFlags) & kOwnerSlot) != 0 && owner != 0 ? owner : actor;
}
// Is the actor an actor1304 (its class or a parent of it)? The class is registered and
// linked on first use.
bool IsActor1304(GuestContext* ctx, uint32_t actor, uint32_t reg_return, uint32_t link_return) {
    ClassGetInline(ctx, kActor1304, reg_return, link_return);
    return ClassChainHolds(ctx, Read32(actor + kClass), ctx->eax);
}
uint32_t Marker(uint32_t actor, uint32_t vertex) {
    return Read32(Read32(Read32(actor + kCompanion) + kMarkers) + 4 * vertex);
}
uint32_t NameText(uint32_t name_index) { return Read32(Read32(kNameTable) + 4 * name_index) + 12; }
void Assert(GuestContext* ctx, uint32_t ret, uint32_t expression, uint32_t line) {
    CallCdecl(ctx, ret, guest_assert_fail, expression, kSourceFile, line);
}
void WriteScaleRecord(uint32_t record, float x, float y, float z) {
    WriteF32(record, x);
    WriteF32(record + 4, y);
    WriteF32(record + 8, z);
    Write32(record + 12, 0);  // no shear
    Write8(record + 16, 0);
}

// ---- the memory cache ----

// The id of a record kept for the actor and a second address: their XOR with its low byte
// cleared, sign-extended to 64 bits, plus 29.
struct CacheId {
    uint32_t low, high;
};
CacheId CacheIdOf(uint32_t actor, uint32_t other) {
    const uint32_t x = (actor ^ other) & 0xFFFFFF00u;
    return {x + 29, S32(x) < 0 ? 0xFFFFFFFFu : 0u};
}
// The item that mem_cache_get wrote to the handle loses its lock.
void Unlock(uint32_t handle) {
    const uint32_t item = Read32(handle);
    Write32(item + kItemLockWord, Read32(item + kItemLockWord) - kCacheLock);
}
// The record under the id when it was made for `object2004`; one made for another is
// unlocked and flushed, and 0 comes back as for none.
uint32_t CacheGetOwn(GuestContext* ctx, CacheId id, uint32_t handle, uint32_t object2004, uint32_t ret_get,
                     uint32_t ret_flush) {
    CallThiscall(ctx, ret_get, mem_cache_get, kMemCache, id.low, id.high, handle, 8u);
    if (ctx->eax == 0 || Read32(ctx->eax + kRecordObject) == object2004) return ctx->eax;
    Unlock(handle);
    CallThiscall(ctx, ret_flush, mem_cache_flush, kMemCache, id.low, id.high, 0xFFFFFFFFu, 0u);
    return 0;
}
// A new locked record of `size` bytes; its creation asserts on its own inputs.
uint32_t CacheCreate(GuestContext* ctx, CacheId id, uint32_t handle, uint32_t size, uint32_t ret) {
    CallThiscall(ctx, ret, mem_cache_create_item, kMemCache, id.low, id.high, handle, size, 8u, 0u);
    return ctx->eax;
}

// The companion of the actor (esi = the object2004, edi = the actor) made for another
// object2004 is told to release itself (its virtual at offset 12 with 1) and the actor's
// slot cleared; with `kept_stays`, one whose +40 is set stays.
void ReleaseForeignCompanion(GuestContext* ctx, bool kept_stays, uint32_t ret) {
    const uint32_t s = Read32(ctx->edi + kCompanion);
    if (s == 0 || Read32(s + kMadeFor) == ctx->esi) return;
    if (kept_stays && Read32(s + kCompanionKept) != 0) return;
    CallThiscall(ctx, ret, VirtualTarget(s, kCompanionReleaseSlot), s, 1u);
    Write32(ctx->edi + kCompanion, 0);
}
// The actor's companion, made for this object2004 when its slot is empty (esi = the
// object2004, edi = the actor).
void CreateCompanionWhenNone(GuestContext* ctx, uint32_t ret) {
    if (Read32(ctx->edi + kCompanion) == 0)
        CallThiscall(ctx, ret, object2004_create_object3224, ctx->esi, ctx->edi + kCompanion,
                     Read32(ctx->edi + kFrameSource));
}

// ---- the marked points ----

// From the host guard's top: sx, sy, sz, L, the working frame F1, the scale record and a
// transformed point.
constexpr uint32_t kMarkedLocals = 104;
constexpr uint32_t kMarkedScales = 0, kMarkedPlace = 12, kMarkedWork = 24, kMarkedRecord = 72, kMarkedMoved = 92;
constexpr uint32_t kMarkedName = 0x24de44;
}  // namespace points
}  // namespace

// this-call (points, stride, frame F by value (12 words), fallback, actor), ret 64: every
// point whose vertex the actor's companion marks taken into the frame F' built from F and
// the actor's placement; F' is left in F's place. esi = the object2004, edi = the actor,
// ebx = the point address, ebp = the vertex index. Saved ebp, ebx, esi, edi, then the
// locals, then the host guard. 0xb8000 decodes from inside the f64 load of the fixed
// scale; what those bytes decode to is not known here, so it is taken to run from that
// load on (the three scales fixed): the slot owner's flag found set, esi and edi loaded.
static void transform_marked_points_body(GuestContext* ctx, bool at_fixed_scale) {
    using namespace points;
    uint32_t locals = ctx->esp + kHostGuardBytes, args = locals + kMarkedLocals + 20;
    if (at_fixed_scale) goto fixed_scale;
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kMarkedLocals;
    HostGuardEnter(ctx, kMarkedName, kGuardFullNameFormat, ctx->esi);
    locals = ctx->esp + kHostGuardBytes;
    args = locals + kMarkedLocals + 20;
    ctx->edi = Read32(args + 60);
    if ((Read32(SlotOwner(ctx->edi) + kDrawFlags) & kFixedScaleBit) != 0) {
    fixed_scale:
        for (uint32_t c = 0; c < 12; c += 4) WriteF32(locals + kMarkedScales + c, static_cast<float>(ReadF64(kUnitScale)));
    } else {
        // The actor's own scales, whoever the slot owner is.
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(locals + kMarkedScales + c, ReadF32(ctx->edi + kAxisScale + c) * ReadF32(ctx->edi + kScale));
    }
    {
        const uint32_t actor = ctx->edi, frame = args + 8, place = locals + kMarkedPlace, work = locals + kMarkedWork,
                       record = locals + kMarkedRecord, moved = locals + kMarkedMoved;
        const bool actor1304 = IsActor1304(ctx, actor, 0xb8019, 0xb8023);
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(place + c, ReadF32(actor + kLocation + c) + ReadF32(actor + kOffset + c));
        const float sx = ReadF32(locals + kMarkedScales), sy = ReadF32(locals + kMarkedScales + 4),
                    sz = ReadF32(locals + kMarkedScales + 8);
        if (actor1304 && Read32(args + 56) != 0) {
            // Turned by the actor's and the object's rotation, not scaled.
            CallThiscall(ctx, 0xb803c, coords48_subtract_vector, frame, work, place);
            CallThiscall(ctx, 0xb8048, coords48_rotate_yaw_pitch_roll, work, actor + kActorRotation);
            CallThiscall(ctx, 0xb8054, coords48_rotate_yaw_pitch_roll, work, ctx->esi + kRotation);
        } else if ((Read8(actor + kFlags394) & 0x01) != 0 && (Read8(actor + kFlags1952) & 0x02) != 0) {
            // Scaled, x mirrored, not turned.
            CallThiscall(ctx, 0xb8062, coords48_subtract_vector, frame, work, place);
            WriteScaleRecord(record, -sx, sy, sz);
            CallThiscall(ctx, 0xb806e, coords48_apply_axis, work, record);
        } else {
            for (uint32_t c = 0; c < 12; c += 4) WriteF32(work + c, ReadF32(frame + c) - ReadF32(place + c));
            CopyWords(work + 12, frame + 12, 9);
            CallThiscall(ctx, 0xb8079, coords48_rotate_yaw_pitch_roll, work, actor + kActorRotation);
            CallThiscall(ctx, 0xb8080, coords48_rotate_yaw_pitch_roll, work, ctx->esi + kRotation);
            WriteScaleRecord(record, -sx, sy, sz);
            CallThiscall(ctx, 0xb8087, coords48_apply_axis, work, record);
        }
        CopyWords(frame, work, 12);
        ctx->ebx = Read32(args);
        for (ctx->ebp = 0; S32(ctx->ebp) < S32(Read32(ctx->esi + kVertexCount));) {
            if (Marker(actor, ctx->ebp) != 0) {
                CallCdecl(ctx, 0xb808a, vector3_transform_point_by_coords48, frame, ctx->ebx, moved);
                CopyWords(ctx->ebx, moved, 3);
            }
            ctx->ebx += Read32(args + 4);
            ctx->ebp += 1;
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->esp += kMarkedLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 64);
}
}  // namespace guest

// ---- the companion ----

namespace guest {
// this-call (slot, value), ret 8: a new object3224 (the constructor given this object2004
// and the value) in the slot, its listed-triangle count and marked count set, each listed
// triangle's index copied and mapped back to its position, and each vertex of the listed
// triangles marked once. esi = the object2004, edi = the companion, ebx = the position,
// saved ebx, esi, edi. At the inverse-map store (0xb70c4): eax = the triangle index.
// Two faults of the file are mended here: with no object made (0 in the slot) nothing is
// marked; and the constructor sizes the copy of the list from +468, not from the list's
// count, so only as many indices as the copy holds are copied (the map and the markers
// take the rest).
static void create_object3224_body(GuestContext* ctx, bool at_inverse_store) {
    using namespace points;
    if (at_inverse_store) goto inverse_store;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0xb702a, object_transient_package_get);
    ctx->edi = ctx->eax;  // the package
    ClassGetInline(ctx, kObject3224, 0xb7041, 0xb704d);
    CallCdecl(ctx, 0xb706a, object_allocate, ctx->eax, ctx->edi, 0u, 0u, 0u, Read32(kErrorDevice), 0u);
    if (ctx->eax != 0) CallThiscall(ctx, 0xb707f, object3224_construct_b, ctx->eax, ctx->esi, Stack(ctx, 0x14));
    ctx->edi = ctx->eax;
    Write32(Stack(ctx, 0x10), ctx->edi);
    if (ctx->edi == 0) goto done;
    Write32(ctx->edi + kListedCount, Read32(ctx->esi + kTriangleListCount));
    Write32(ctx->edi + kMarkedCount, 0);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + kListedCount));) {
        ctx->eax = Read32(Read32(ctx->esi + kTriangleList) + 4 * ctx->ebx);
        if (S32(ctx->ebx) < S32(Read32(ctx->edi + kListCopyMax)))
            Write32(Read32(ctx->edi + kListCopy) + 4 * ctx->ebx, ctx->eax);
    inverse_store:
        Write32(Read32(ctx->edi + kInverseMap) + 4 * ctx->eax, ctx->ebx);
        for (ctx->ecx = 0; ctx->ecx < 3;) {
            ctx->edx = Read16(Read32(ctx->esi + kTriangles) + kTriangleBytes * ctx->eax + 2 * ctx->ecx);
            const uint32_t marker = Read32(ctx->edi + kMarkers) + 4 * ctx->edx;
            if (Read32(marker) == 0) {
                Write32(marker, 1);
                Write32(ctx->edi + kMarkedCount, Read32(ctx->edi + kMarkedCount) + 1);
            }
            ctx->ecx += 1;
            YieldCheck(ctx);
        }
        ctx->ebx += 1;
        YieldCheck(ctx);
    }
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest

// ---- the blended points ----

namespace guest {
namespace {
namespace points {
// The frame, below ebp: the point address, the vertex record, the influence position, the
// sum, a placed offset, the triangle's three vertex indices, the corners P0, P1, P2, the
// edges D and E and the normal N, the path (1 = the actor's bytes), the selections A1, B1,
// A2, B2, the weights w1, w2, the set offsets a and b, the starts SA and SB, and the
// fallback's g1, g2 and found; the object at 248, the throw slot at 244 and the caught
// text at 360 are the funclets'.
constexpr uint32_t kBlendHandler = 0x1a1470, kBlendLocals = 348;
constexpr uint32_t kCursor = 0x14, kRecordAt = 0x18, kInfluenceAt = 0x1c, kSum = 0x28, kPlaced = 0x34,
                   kCorners = 0x40, kP0 = 0x4c, kD = 0x70, kE = 0x7c, kN = 0x88, kBytesPath = 0x8c, kA1 = 0x90,
                   kB1 = 0x94, kA2 = 0x98, kB2 = 0x9c, kW1 = 0xa0, kW2 = 0xa4, kSetA = 0xb0, kSetB = 0xbc,
                   kStartA = 0xc0, kStartB = 0xc4, kG1 = 0xc8, kG2 = 0xcc, kFound = 0xd0, kBlendObject = 0xf8;
constexpr uint32_t kCornerBytes = 12;
constexpr uint32_t kInfluenceCountText = 0x24de08, kListedVertexText = 0x24dd88, kOffsetUpperText = 0x24dd4c,
                   kOffsetLowerText = 0x24dd40;

uint32_t Local(const GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t LocalWord(const GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp - offset); }
uint32_t BlendArg(const GuestContext* ctx, uint32_t i) { return Read32(ctx->ebp + 8 + 4 * i); }

// Is the selection in the local a set of the group (0 <= s < its count)?
bool Selects(const GuestContext* ctx, uint32_t local, SetGroup g) {
    const int32_t s = S32(LocalWord(ctx, local));
    return s >= 0 && s < S32(Read32(ctx->esi + g.count));
}
uint32_t SetStart(const GuestContext* ctx, SetGroup g, uint32_t set) {
    return Read32(Read32(ctx->esi + g.starts) + 4 * set);
}
uint32_t OffsetIndexEntry(const GuestContext* ctx, uint32_t e) { return Read32(Read32(ctx->esi + kIndexList) + 4 * e); }

// A record qualifies when it selects a set of either group; it then gives both indices.
void QualifySelection(GuestContext* ctx, uint32_t record) {
    const int32_t second = S32(Read32(record + kSelectSecond)), first = S32(Read32(record + kSelectFirst));
    if ((second >= 0 && second < S32(Read32(ctx->esi + kSecondGroup.count))) ||
        (first >= 0 && first < S32(Read32(ctx->esi + kFirstGroup.count)))) {
        Write32(Local(ctx, kFound), 1);
        Write32(Local(ctx, kG1), static_cast<uint32_t>(first));
        Write32(Local(ctx, kG2), static_cast<uint32_t>(second));
    }
}
// The selection source: the actor's bytes when one of them selects a set, else the last
// qualifying record of the fifth argument's and the consulted pointers'. False when nothing
// selects.
bool ChooseSelection(GuestContext* ctx) {
    const uint32_t a = ctx->edi;
    const int32_t first = S32(Read32(ctx->esi + kFirstGroup.count)), second = S32(Read32(ctx->esi + kSecondGroup.count));
    const bool bytes = Read8(a + kSecondB) < second || Read8(a + kFirstB) < first || Read8(a + kSecondA) < second ||
                       Read8(a + kFirstA) < first;
    Write32(Local(ctx, kBytesPath), bytes ? 1 : 0);
    if (bytes) return true;
    if (BlendArg(ctx, 4) == 0) return false;
    Write32(Local(ctx, kFound), 0);
    QualifySelection(ctx, BlendArg(ctx, 4));
    for (uint32_t j = 0; j < 6; ++j) {
        if (Read32(BlendArg(ctx, 5) + kSlotWords + 4 * j) != 0) QualifySelection(ctx, Read32(BlendArg(ctx, 6) + 4 * j));
        YieldCheck(ctx);
    }
    return LocalWord(ctx, kFound) != 0;
}

// Component c of a vector of the frame, widened.
double At(const GuestContext* ctx, uint32_t local, uint32_t c) { return ReadF32(Local(ctx, local) + 4 * c); }

// The corners' x components times k, the edges D = P0 - P1 and E = P2 - P0 normalised, and
// N = E x D; from corner `first` on.
void CornerFrame(GuestContext* ctx, uint32_t first) {
    const double k = ReadF32(kCornerXScale);
    for (uint32_t m = first; m < 3; ++m) {
        const uint32_t x = Local(ctx, kP0) - kCornerBytes * m;
        WriteF32(x, static_cast<float>(ReadF32(x) * k));
    }
    const uint32_t p0 = Local(ctx, kP0), p1 = p0 - kCornerBytes, p2 = p1 - kCornerBytes;
    for (uint32_t c = 0; c < 12; c += 4) {
        WriteF32(Local(ctx, kD) + c, static_cast<float>(double(ReadF32(p0 + c)) - ReadF32(p1 + c)));
        WriteF32(Local(ctx, kE) + c, static_cast<float>(double(ReadF32(p2 + c)) - ReadF32(p0 + c)));
    }
    CallThiscall(ctx, 0xb7560, vector3_safe_normal, Local(ctx, kD));
    CallThiscall(ctx, 0xb756a, vector3_safe_normal, Local(ctx, kE));
    const double dx = At(ctx, kD, 0), dy = At(ctx, kD, 1), dz = At(ctx, kD, 2);
    const double ex = At(ctx, kE, 0), ey = At(ctx, kE, 1), ez = At(ctx, kE, 2);
    WriteF32(Local(ctx, kN), static_cast<float>(ey * dz - ez * dy));
    WriteF32(Local(ctx, kN) + 4, static_cast<float>(ez * dx - ex * dz));
    WriteF32(Local(ctx, kN) + 8, static_cast<float>(ex * dy - ey * dx));
}

// One set's assertions, their lines and the return addresses of their calls.
struct OffsetSet {
    uint32_t start_line, start_text, ret;
};
// The set offset at position i of the set starting at `start` into the local `out`: the
// offset d of its entry as d.x N - d.y D + d.z E, each component in double, rounded at its
// store. A failed assertion that comes back goes on as the code after its call does.
void SetOffset(GuestContext* ctx, const OffsetSet& set, uint32_t start, uint32_t i, uint32_t out) {
    const uint32_t e = start + i;
    if (!(S32(e) < S32(Read32(ctx->esi + kIndexCount)))) Assert(ctx, set.ret, set.start_text, set.start_line);
    const uint32_t q = OffsetIndexEntry(ctx, e);
    if (!(S32(q) < S32(Read32(ctx->esi + kOffsetCount)))) Assert(ctx, set.ret + 0x1b, kOffsetUpperText, set.start_line + 2);
    if (S32(q) < 0) Assert(ctx, set.ret + 0x36, kOffsetLowerText, set.start_line + 3);
    const uint32_t d = Read32(ctx->esi + kOffsetTable) + 12 * q;
    const double x = ReadF32(d), y = ReadF32(d + 4), z = ReadF32(d + 8);
    for (uint32_t c = 0; c < 3; ++c)
        WriteF32(Local(ctx, out) + 4 * c, static_cast<float>((x * At(ctx, kN, c) - y * At(ctx, kD, c)) + z * At(ctx, kE, c)));
}

// A pass of one group over the affected-vertex list: its selections A and B (locals), its
// weight, the vertex assertion and the two sets' assertions; the second group leaves alone
// the vertices that the first group's selected sets move.
struct OffsetPass {
    SetGroup group;
    uint32_t a_local, b_local, weight_local;
    uint32_t vertex_line, ret_vertex;
    OffsetSet set_a, set_b;
    bool spares_first_group;
};
constexpr OffsetPass kFirstPass{kFirstGroup, kA1, kB1, kW1, 1108, 0xb7640, {1113, 0x24dd64, 0xb76a0},
                                {1124, 0x24dd20, 0xb7800}, false};
constexpr OffsetPass kSecondPass{kSecondGroup, kA2, kB2, kW2, 1154, 0xb7b4e, {1168, 0x24dcfc, 0xb7c40},
                                 {1179, 0x24dcdc, 0xb7da0}, true};

// Does a selected first-group set hold a nonzero entry at position i?
bool FirstGroupMoves(const GuestContext* ctx, uint32_t i) {
    if (Selects(ctx, kB1, kFirstGroup) && OffsetIndexEntry(ctx, SetStart(ctx, kFirstGroup, LocalWord(ctx, kB1)) + i) != 0)
        return true;
    return Selects(ctx, kA1, kFirstGroup) &&
           OffsetIndexEntry(ctx, SetStart(ctx, kFirstGroup, LocalWord(ctx, kA1)) + i) != 0;
}
// Position i (ebx) of the pass: its vertex v moved by (c - w) a + w b when marked. A v
// outside the vertex records is left alone: one at or above their count fails the
// assertion, and should it come back, going on would read past the markers and write a
// point past the caller's array, which holds one point per vertex; a negative one would
// read the markers below their start.
void OffsetPosition(GuestContext* ctx, const OffsetPass& p) {
    const uint32_t i = ctx->ebx, v = Read32(Read32(ctx->esi + kAffectedList) + 4 * i);
    if (!(S32(v) < S32(Read32(ctx->esi + kVertexCount)))) {
        Assert(ctx, p.ret_vertex, kListedVertexText, p.vertex_line);
        return;
    }
    if (S32(v) < 0 || Marker(ctx->edi, v) == 0) return;
    if (p.spares_first_group && FirstGroupMoves(ctx, i)) return;
    // a, then b: (0, 0, 0) for a selection that is no set of the group.
    const auto offset = [&](uint32_t selection, const OffsetSet& set, uint32_t start, uint32_t out) {
        if (Selects(ctx, selection, p.group))
            SetOffset(ctx, set, LocalWord(ctx, start), i, out);
        else
            for (uint32_t c = 0; c < 12; c += 4) Write32(Local(ctx, out) + c, 0);
    };
    offset(p.a_local, p.set_a, kStartA, kSetA);
    offset(p.b_local, p.set_b, kStartB, kSetB);
    const double c = ReadF64(kUnitScale), w = ReadF32(Local(ctx, p.weight_local));
    const uint32_t point = BlendArg(ctx, 0) + v * BlendArg(ctx, 1);
    for (uint32_t k = 0; k < 3; ++k)
        WriteF32(point + 4 * k, static_cast<float>(double(ReadF32(point + 4 * k)) +
                                                    ((c - w) * At(ctx, kSetA, k) + w * At(ctx, kSetB, k))));
}
// The pass; from its loop head (ebx = the position, the starts in their locals) when
// `at_loop_head`. Nothing when neither selection is a set of the group.
void OffsetPassBody(GuestContext* ctx, const OffsetPass& p, bool at_loop_head) {
    if (!at_loop_head) {
        const bool a = Selects(ctx, p.a_local, p.group), b = Selects(ctx, p.b_local, p.group);
        if (!a && !b) return;
        Write32(Local(ctx, kStartB), b ? SetStart(ctx, p.group, LocalWord(ctx, p.b_local)) : 0);
        Write32(Local(ctx, kStartA), a ? SetStart(ctx, p.group, LocalWord(ctx, p.a_local)) : 0);
        ctx->ebx = 0;
    }
    for (; S32(ctx->ebx) < S32(Read32(ctx->esi + kSetLength)); ctx->ebx += 1) {
        OffsetPosition(ctx, p);
        YieldCheck(ctx);
    }
}
}  // namespace points
}  // namespace

// this-call (points, stride, actor, requested count, selection record, slot owner, six
// selection pointers, a word not read), ret 32: the actor's companion stepped to the count,
// each marked vertex's point the weighted sum of its influences' offsets placed by the
// actor's frames, then, for an actor2480 whose object has offset sets, the two groups'
// blends of set offsets in a frame of three of the actor's own points added to the listed
// vertices' points. Engine guard frame (frame pointer, try level 0 inside). esi = the
// object2004, edi = the actor, ebx = the vertex index (points), the AND of the corner
// lookups (triangle frame), the position (offset passes).
// Entries: 1 (0xb71c4) at a marked vertex's record (ebx = v, the point address in its
// local); 2 (0xb72c4) at the store of its point's third component (eax = the component's
// word); 3 (0xb72ce), a decode whose first instruction, an ENTER, is reported and not run,
// then the point address's advance; 4 (0xb72d9), a decode that exchanges eax and ebx and
// adds al to the byte at eax (the addition's operands are not known: these are chosen)
// before the holders' first virtual calls; 5 (0xb74c7) at the scaling of the second
// corner's x (P0's done, ebx = the AND); 6 (0xb75c4), a decode that adds al to the byte at
// eax (chosen as in 4) and pops all eight registers before the failure line's name text
// is formed from edi; 7 (0xb7b20) at the second group's loop head (ebx = the position,
// the selections, weights, starts, D, E and N in their locals).
static void blend_points_body(GuestContext* ctx, int entry) {
    using namespace points;
    switch (entry) {
        case 1: goto vertex_record;
        case 2: goto third_component;
        case 3: goto enter_decode;
        case 4: goto swapped_decode;
        case 5: goto second_corner_x;
        case 6: goto popped_decode;
        case 7: goto second_group_head;
        default: break;
    }
    GuardFrameEnter(ctx, kBlendHandler, kBlendLocals);
    Write32(Local(ctx, kBlendObject), ctx->ecx);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->edi = BlendArg(ctx, 2);
    CallThiscall(ctx, 0xb719e, actor_step_record_to_target, ctx->edi, BlendArg(ctx, 3), Read32(ctx->edi + kCompanion));

    Write32(Local(ctx, kCursor), BlendArg(ctx, 0));
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kVertexCount));) {
        if (Marker(ctx->edi, ctx->ebx) == 0) goto advance;
    vertex_record:
        Write32(Local(ctx, kRecordAt), Read32(ctx->esi + kVertexRecords) + kVertexBytes * ctx->ebx);
        if (S32(Read32(LocalWord(ctx, kRecordAt) + kInfluenceCount)) > 4)
            Assert(ctx, 0xb71f3, kInfluenceCountText, 946);
        for (uint32_t c = 0; c < 12; c += 4) Write32(Local(ctx, kSum) + c, 0);
        for (Write32(Local(ctx, kInfluenceAt), 0);
             S32(LocalWord(ctx, kInfluenceAt)) < S32(Read32(LocalWord(ctx, kRecordAt) + kInfluenceCount));
             Write32(Local(ctx, kInfluenceAt), LocalWord(ctx, kInfluenceAt) + 1)) {
            const uint32_t influence = LocalWord(ctx, kRecordAt) + kInfluences + kInfluenceBytes * LocalWord(ctx, kInfluenceAt);
            const uint32_t frame = Read32(Read32(ctx->edi + kCompanion) + kFrames) + kFrameBytes * Read8(influence);
            CallThiscall(ctx, 0xb7262, coords48_transform_vector, influence + 8, Local(ctx, kPlaced), frame);
            const double weight = ReadF32(influence + 4);
            for (uint32_t c = 0; c < 3; ++c)
                WriteF32(Local(ctx, kSum) + 4 * c, static_cast<float>(At(ctx, kSum, c) + weight * At(ctx, kPlaced, c)));
            YieldCheck(ctx);
        }
        CopyWords(LocalWord(ctx, kCursor), Local(ctx, kSum), 2);
        ctx->eax = Read32(Local(ctx, kSum) + 8);
    third_component:
        Write32(LocalWord(ctx, kCursor) + 8, ctx->eax);
        goto advance;
    enter_decode:
        LogUnimplementedInstruction(ctx, 0xb72ce, "enter");
    advance:
        Write32(Local(ctx, kCursor), LocalWord(ctx, kCursor) + BlendArg(ctx, 1));
        ctx->ebx += 1;
        YieldCheck(ctx);
    }
    goto holders;
swapped_decode:
    {
        const uint32_t exchanged = ctx->eax;
        ctx->eax = ctx->ebx;
        ctx->ebx = exchanged;
    }
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
holders:
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t holder = ctx->esi + kOffsetHolders[k];
        CallThiscall(ctx, 0xb72e8 + 0xe * k, VirtualTarget(holder, kHolderLoadSlot), holder);
    }
    ClassGetInline(ctx, kActor2480, 0xb731c, 0xb7328);
    if (!ClassChainHolds(ctx, Read32(ctx->edi + kClass), ctx->eax)) goto leave;
    if (!ChooseSelection(ctx)) goto leave;
    if (Read32(ctx->esi + kSetLength) == 0) goto leave;

    // The triangle frame.
    CallThiscall(ctx, 0xb7444, VirtualTarget(ctx->esi, kTriangleVerticesSlot), ctx->esi, 6u, Local(ctx, kCorners));
    for (uint32_t m = 0; m < 3; ++m) {
        CallThiscall(ctx, 0xb7462 + 0x1e * m, coords_frame_combine_checked, ctx->edi,
                     Read32(Local(ctx, kCorners) + 4 * m), Local(ctx, kP0) - kCornerBytes * m, 0u);
        ctx->ebx = m == 0 ? ctx->eax : ctx->ebx & ctx->eax;
    }
    CornerFrame(ctx, 0);
    goto corners_looked_up;
second_corner_x:
    CornerFrame(ctx, 1);
corners_looked_up:
    if (ctx->ebx != 0) goto weights;
    goto name_pushes;
popped_decode:
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    Popad(ctx);
name_pushes:
    // A corner that could not be given: the line names the actor, the points go on as they are.
    CallCdecl(ctx, 0xb75e0, output_device_logf, Read32(kLogDevice), kCornerFailFormat, NameText(Read32(ctx->edi + kName)));

weights:
    Write32(Local(ctx, kW1), kOneBits);
    Write32(Local(ctx, kW2), kOneBits);
    if (LocalWord(ctx, kBytesPath) != 0) {
        if (const uint32_t source = Read32(ctx->edi + kWeightSource); source != 0)
            Write32(Local(ctx, kW1), Read32(source + 144));
        Write32(Local(ctx, kW2), Read32(ctx->edi + kSecondWeight));
        // Signed: a byte of 0x80 or more selects nothing.
        Write32(Local(ctx, kA1), Sx8(Read8(ctx->edi + kFirstA)));
        Write32(Local(ctx, kB1), Sx8(Read8(ctx->edi + kFirstB)));
        Write32(Local(ctx, kA2), Sx8(Read8(ctx->edi + kSecondA)));
        Write32(Local(ctx, kB2), Sx8(Read8(ctx->edi + kSecondB)));
    } else {
        Write32(Local(ctx, kA1), LocalWord(ctx, kG1));
        Write32(Local(ctx, kB1), LocalWord(ctx, kG1));
        const uint32_t g2 = LocalWord(ctx, kG2) == 0xFFFFFFFFu ? Read8(ctx->edi + kSecondB) : LocalWord(ctx, kG2);
        Write32(Local(ctx, kA2), g2);
        Write32(Local(ctx, kB2), g2);
    }
    OffsetPassBody(ctx, kFirstPass, false);
    OffsetPassBody(ctx, kSecondPass, false);
    goto leave;
second_group_head:
    OffsetPassBody(ctx, kSecondPass, true);
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 32);
}
}  // namespace guest

// ---- the points with the frame cache, the computed points ----

namespace guest {
namespace {
namespace points {
// The two routines' frames, below ebp: the object (their name funclets'), the cache item's
// handle; then the frame cache's fallback flag, new-record word, slot owner and six
// selection pointers; or the computed points' slot owner, point address, vertex
// index, working frame F, scale record, point less the origin and roll rotator. The
// caught text and the throw slot are the rethrow funclets'.
constexpr uint32_t kFrameObject = 0x14, kHandle = 0x18;
constexpr uint32_t kAttachHandler = 0x1a14b0, kAttachLocals = 0x4c;
constexpr uint32_t kFallbackFlag = 0x1c, kExisting = 0x20, kSlotOwnerAt = 0x28, kSelections = 0x58;
constexpr uint32_t kComputeHandler = 0x1a14c0, kComputeLocals = 0x9c;
constexpr uint32_t kComputeOwner = 0x1c, kComputeCursor = 0x20, kComputeIndex = 0x24, kComputeFrame = 0x7c,
                   kComputeRecord = 0x90, kComputeDiff = 0x9c, kRoll = 0xa8;
// The routines' arguments: points, stride, the frame (12 words), the actor, the address of
// the requested count.
constexpr uint32_t kArgPoints = 8, kArgStride = 12, kArgFrame = 16, kArgActor = 64, kArgCount = 68;
constexpr uint32_t kFrameCacheExtra = 141, kFrameCachePerFrame = 28;

// A flagged node on the list from `node` on?
bool FlaggedNode(GuestContext* ctx, uint32_t node) {
    for (; node != 0; node = Read32(node + kNodeNext)) {
        if (Read32(node + kNodeFlagged) != 0) return true;
        YieldCheck(ctx);
    }
    return false;
}
// Is the value at `at` within the tolerance of the record's stamp? The difference is taken
// on the x87 and made positive when below the sign reference; unordered counts as within.
bool WithinStamp(uint32_t at, uint32_t record) {
    double d = double(ReadF32(at)) - ReadF32(record + kRecordStamp);
    if (d < ReadF32(kSignReference)) d = -d;
    return !(d > ReadF64(kStampTolerance));
}

// actor_attach_frame_update from the holder's load on (esi = the object2004, edi = the
// actor, which has a frame source): the frame-cache record found or made, refreshed when
// stale, the points written when the requested count is not negative, the slot owner's
// name index kept in the record, the record unlocked. ebx = the record.
void AttachFrames(GuestContext* ctx) {
    const uint32_t holder = ctx->esi + kFrameHolder;
    CallThiscall(ctx, 0xb8840, VirtualTarget(holder, kHolderLoadSlot), holder);
    CreateCompanionWhenNone(ctx, 0xb885a);
    const uint32_t actor = ctx->edi;
    const uint32_t time_source = (Read8(actor + kActorFlags) & (kOwnerSlot | kOwnerTime)) != 0 && Read32(actor + kOwner) != 0
                                     ? Read32(actor + kOwner)
                                     : actor;
    Write32(Local(ctx, kSlotOwnerAt), SlotOwner(actor));
    const CacheId id = CacheIdOf(actor, Read32(actor + kFrameSource));
    Write32(Local(ctx, kExisting), 1);
    Write32(Local(ctx, kHandle), 0);
    ctx->ebx = CacheGetOwn(ctx, id, Local(ctx, kHandle), ctx->esi, 0xb88a0, 0xb88c8);
    if (ctx->ebx == 0) {
        const uint32_t n = Read32(Read32(actor + kFrameSource) + kFrameSourceCount);
        ctx->ebx = CacheCreate(ctx, id, Local(ctx, kHandle), kFrameCachePerFrame * n + kFrameCacheExtra, 0xb88f5);
        Write32(Local(ctx, kExisting), 0);
    }
    Write32(Local(ctx, kFallbackFlag), 0);
    CallCdecl(ctx, 0xb8906, named_object_lookup_log, actor, Local(ctx, kFallbackFlag));
    const uint32_t r = ctx->eax, record = ctx->ebx;
    if (LocalWord(ctx, kExisting) == 0) {
        Write32(record + kRecordObject, ctx->esi);
        Write32(record + kRecordName, 0);
        Write32(record + kRecordStamp, 0);
        for (uint32_t i = 0; i < 24; i += 4) {
            for (uint32_t block : kRecordBlocks) Write32(record + block + i, 0);
            YieldCheck(ctx);
        }
    }
    for (uint32_t j = 0; j < 24; j += 4) {
        Write32(Local(ctx, kSelections) + j, r);
        YieldCheck(ctx);
    }
    const uint32_t count_at = Read32(ctx->ebp + kArgCount);
    if (r != 0) {
        bool flagged = false;
        if ((Read8(actor + kFlags394) & 0x01) != 0) {
            flagged = FlaggedNode(ctx, Read32(actor + kNodes));
        } else if (IsActor1304(ctx, actor, 0xb89a0, 0xb89aa) && Read32(actor + kOwner) != 0 &&
                   (Read8(Read32(actor + kOwner) + kFlags394) & 0x01) != 0) {
            flagged = FlaggedNode(ctx, Read32(Read32(actor + kOwner) + kNodes));
        }
        bool fresh = Read32(record + kRecordName) == Read32(LocalWord(ctx, kSlotOwnerAt) + kNameIndex) &&
                     WithinStamp(time_source + kStampValue, record) && !flagged;
        if (fresh && IsActor1304(ctx, actor, 0xb8a20, 0xb8a2a) && LocalWord(ctx, kFallbackFlag) != 0 &&
            Read32(actor + kOwner) != 0 && !WithinStamp(Read32(actor + kOwner) + kStampValue, record))
            fresh = false;
        if (!fresh)
            CallCdecl(ctx, 0xb8ae0, float_state_update_huge, actor, r, LocalWord(ctx, kSlotOwnerAt), record, 4u,
                      LocalWord(ctx, kExisting), LocalWord(ctx, kFallbackFlag), Local(ctx, kSelections),
                      Read32(count_at));
    }
    if (S32(Read32(count_at)) >= 0) {
        CallThiscall(ctx, 0xb8b20, object2004_blend_points, ctx->esi, Read32(ctx->ebp + kArgPoints),
                     Read32(ctx->ebp + kArgStride), actor, Read32(count_at), r, LocalWord(ctx, kSlotOwnerAt),
                     Local(ctx, kSelections), record);
        Push(ctx, actor);
        Push(ctx, LocalWord(ctx, kFallbackFlag));
        ctx->esp -= kFrameBytes;
        CopyWords(ctx->esp, ctx->ebp + kArgFrame, 12);
        Push(ctx, Read32(ctx->ebp + kArgStride));
        Push(ctx, Read32(ctx->ebp + kArgPoints));
        ctx->ecx = ctx->esi;
        Call(ctx, 0xb8b60, object2004_transform_marked_points);
    }
    Write32(record + kRecordName, Read32(LocalWord(ctx, kSlotOwnerAt) + kNameIndex));
    Unlock(Local(ctx, kHandle));
}

// object2004_compute_points without a frame source (esi = the object2004, edi = the
// actor): the point-cache record found or made, the working frame built, and each marked
// vertex's position kept in the record and taken through the frame into its point.
// ebx = the record's vertex positions (its +4).
void ComputeOwnPoints(GuestContext* ctx) {
    const uint32_t actor = ctx->edi, object2004 = ctx->esi;
    Write32(Local(ctx, kComputeOwner), SlotOwner(actor));
    ReleaseForeignCompanion(ctx, false, 0xb8cb0);
    CreateCompanionWhenNone(ctx, 0xb8cc6);
    const CacheId id = CacheIdOf(actor, object2004);
    Write32(Local(ctx, kHandle), 0);
    ctx->ebx = CacheGetOwn(ctx, id, Local(ctx, kHandle), object2004, 0xb8d0a, 0xb8d32);
    if (ctx->ebx == 0) {
        ctx->ebx = CacheCreate(ctx, id, Local(ctx, kHandle), 4 + 12 * Read32(object2004 + kVertexCount), 0xb8d5a);
        Write32(ctx->ebx + kRecordObject, object2004);
    }
    ctx->ebx += 4;

    // The scale record: the object's scales times the actor's (or the fixed scale), each
    // product formed in double and rounded at its store.
    const uint32_t record = Local(ctx, kComputeRecord), frame = Local(ctx, kComputeFrame);
    const bool fixed = (Read32(LocalWord(ctx, kComputeOwner) + kDrawFlags) & kFixedScaleBit) != 0;
    float scales[3];
    for (uint32_t c = 0; c < 3; ++c) {
        const double s = fixed ? ReadF64(kUnitScale)
                               : double(ReadF32(actor + kScale)) * ReadF32(actor + kAxisScale + 4 * c);
        scales[c] = static_cast<float>(s * ReadF32(object2004 + kAxisScales + 4 * c));
    }
    WriteScaleRecord(record, scales[0], scales[1], scales[2]);
    CopyWords(frame, ctx->ebp + kArgFrame, 12);
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(frame + c, static_cast<float>(double(ReadF32(frame + c)) -
                                               (double(ReadF32(actor + kLocation + c)) + ReadF32(actor + kOffset + c))));
    CallThiscall(ctx, 0xb8e20, coords48_rotate_yaw_pitch_roll, frame, actor + kActorRotation);
    CallThiscall(ctx, 0xb8e2c, coords48_rotate_yaw_pitch_roll, frame, object2004 + kRotation);
    CallThiscall(ctx, 0xb8e38, coords48_apply_axis, frame, record);
    if ((Read32(actor + kDrawFlags) & 0x01) != 0 && (Read8(actor + kFlags395) & 0x01) != 0) {
        // Rolled so that the origin lies in the x-y plane.
        CallCdecl(ctx, 0xb8e6a, math_atan2, Read32(frame + 8), Read32(frame + 4));
        St(ctx, 0) = -St(ctx, 0) * ReadF64(kRollFactor);
        Call(ctx, 0xb8e78, crt_ftol);
        Write32(Local(ctx, kRoll), 0);
        Write32(Local(ctx, kRoll) + 4, 0);
        Write32(Local(ctx, kRoll) + 8, ctx->eax);
        CallThiscall(ctx, 0xb8e9a, coords48_rotate_yaw_pitch_roll, frame, Local(ctx, kRoll));
    }
    if (const uint32_t companion = Read32(actor + kCompanion); companion != 0) {
        CallThiscall(ctx, 0xb8eb6, actor_step_record_to_target, actor, Read32(Read32(ctx->ebp + kArgCount)), companion);
        Write32(Local(ctx, kComputeCursor), Read32(ctx->ebp + kArgPoints));
        for (Write32(Local(ctx, kComputeIndex), 0);
             S32(LocalWord(ctx, kComputeIndex)) < S32(Read32(object2004 + kVertexCount));
             Write32(Local(ctx, kComputeIndex), LocalWord(ctx, kComputeIndex) + 1)) {
            const uint32_t i = LocalWord(ctx, kComputeIndex);
            if (Marker(actor, i) != 0) {
                const uint32_t position = Read32(object2004 + kVertexRecords) + kVertexBytes * i;
                CopyWords(ctx->ebx + 12 * i, position, 3);
                for (uint32_t c = 0; c < 12; c += 4)
                    WriteF32(Local(ctx, kComputeDiff) + c, ReadF32(position + c) - ReadF32(object2004 + kOrigin + c));
                CallCdecl(ctx, 0xb8fa4, vector3_transform_point_by_coords48, frame, Local(ctx, kComputeDiff),
                          LocalWord(ctx, kComputeCursor));
            }
            Write32(Local(ctx, kComputeCursor), LocalWord(ctx, kComputeCursor) + Read32(ctx->ebp + kArgStride));
            YieldCheck(ctx);
        }
    }
    Unlock(Local(ctx, kHandle));
}
}  // namespace points
}  // namespace
}  // namespace guest

// this-call (points, stride, frame by value (12 words), actor, address of the requested
// count), ret 64: for an actor with a frame source, the points of the marked vertices from
// the actor's frames, the object's offset sets and the frame. Engine guard frame (frame
// pointer, try level 0 inside). esi = the object2004, edi = the actor.
GUEST_FUNCTION(0xb87e0, actor_attach_frame_update) {
    using namespace points;
    GuardFrameEnter(ctx, kAttachHandler, kAttachLocals);
    Write32(Local(ctx, kFrameObject), ctx->ecx);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + kArgActor);
    ReleaseForeignCompanion(ctx, true, 0xb8825);
    if (Read32(ctx->edi + kFrameSource) != 0) AttachFrames(ctx);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 64);
}
GUEST_RETHROW_FUNCLET(0xb8bde, actor_attach_frame_update_rethrow_funclet, -60, -56, eax, ecx);
GUEST_FUNCTION(0xb8bf2, actor_attach_frame_update_unwind_funclet) {
    GuardUnwindObjectFunclet<0xb8bf2, 0x24de94, -0x14>(ctx, object_full_name, error_history_append_unwind,
                                                       guest_cxx_throw);
}

// this-call (points, stride, frame by value (12 words), actor, address of the requested
// count), ret 64: an actor with a frame source is handed on to actor_attach_frame_update
// with the same words; for one without, each marked vertex's own position through the
// frame moved to the actor, turned, scaled and (with bit 0x01 of +916 and of +395) rolled.
// Engine guard frame (frame pointer, try level 0 inside). esi = the object2004, edi = the
// actor. 0xb8c6a decodes from inside an instruction before the forwarding call and joins
// at that call; the bytes before the join are not known here and none is run: its sixteen
// words pushed, ecx = the object2004.
namespace guest {
static void compute_points_body(GuestContext* ctx, bool at_forwarding_call) {
    using namespace points;
    if (at_forwarding_call) goto forwarding_call;
    GuardFrameEnter(ctx, kComputeHandler, kComputeLocals);
    Write32(Local(ctx, kFrameObject), ctx->ecx);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + kArgActor);
    if (Read32(ctx->edi + kFrameSource) != 0) {
        ctx->esp -= 64;
        CopyWords(ctx->esp, ctx->ebp + kArgPoints, 16);
        ctx->ecx = ctx->esi;
    forwarding_call:
        Call(ctx, 0xb8c90, actor_attach_frame_update);
    } else {
        ComputeOwnPoints(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 64);
}
}  // namespace guest

GUEST_FUNCTION(0xb8c30, object2004_compute_points) { compute_points_body(ctx, false); }
GUEST_ENTRY(0xb8c6a, object2004_compute_points_b8c6a) { compute_points_body(ctx, true); }
GUEST_RETHROW_FUNCLET(0xb9038, object2004_compute_points_rethrow_funclet, -76, -72, eax, ecx);
GUEST_FUNCTION(0xb904c, object2004_compute_points_unwind_funclet) {
    GuardUnwindObjectFunclet<0xb904c, 0x24dec8, -0x14>(ctx, object_full_name, error_history_append_unwind,
                                                       guest_cxx_throw);
}

GUEST_FUNCTION(0xb7020, object2004_create_object3224) { create_object3224_body(ctx, false); }
GUEST_ENTRY(0xb70c4, object2004_create_object3224_b70c4) { create_object3224_body(ctx, true); }

GUEST_FUNCTION(0xb7140, object2004_blend_points) { blend_points_body(ctx, 0); }
GUEST_ENTRY(0xb71c4, object2004_blend_points_b71c4) { blend_points_body(ctx, 1); }
GUEST_ENTRY(0xb72c4, object2004_blend_points_b72c4) { blend_points_body(ctx, 2); }
GUEST_ENTRY(0xb72ce, object2004_blend_points_b72ce) { blend_points_body(ctx, 3); }
GUEST_ENTRY(0xb72d9, object2004_blend_points_b72d9) { blend_points_body(ctx, 4); }
GUEST_ENTRY(0xb74c7, object2004_blend_points_b74c7) { blend_points_body(ctx, 5); }
GUEST_ENTRY(0xb75c4, object2004_blend_points_b75c4) { blend_points_body(ctx, 6); }
GUEST_ENTRY(0xb7b20, object2004_blend_points_b7b20) { blend_points_body(ctx, 7); }

GUEST_FUNCTION(0xb7fb0, object2004_transform_marked_points) { transform_marked_points_body(ctx, false); }
GUEST_ENTRY(0xb8000, object2004_transform_marked_points_b8000) { transform_marked_points_body(ctx, true); }
// The funclets of the routine's engine frame in the image (the caught text at [ebp-68],
// the throw slot [ebp-64]; the object at [ebp-20], chosen, as no slot for it is known).
// The routine's host guard appends their lines itself, so they are not reached from it.
GUEST_RETHROW_FUNCLET(0xb808d, object2004_transform_marked_points_rethrow_funclet, -68, -64, eax, ecx);
GUEST_FUNCTION(0xb80a1, object2004_transform_marked_points_unwind_funclet) {
    GuardUnwindObjectFunclet<0xb80a1, 0x24de44, -0x14>(ctx, object_full_name, error_history_append_unwind,
                                                       guest_cxx_throw);
}

// ---- bounds and the two accessors ----

namespace guest {
namespace {
namespace points {
// From esp: the boxes B, C and D, the frames F and G.
constexpr uint32_t kBoundsLocals = 180;
constexpr uint32_t kBoxB = 0, kBoxC = 28, kBoxD = 56, kFrameF = 84, kFrameG = 132;
constexpr uint32_t kBoxWords = 7;
constexpr uint32_t kTriangleKeyText = 0x24de78;
}  // namespace points
}  // namespace
}  // namespace guest

// this-call (out, actor), ret 8: eax = out, the box around the object as the actor places
// it: for kind 10 the object's own box as it is; otherwise the frame source's box (or the
// object's) about the object's origin, scaled by the actor (a negative scale leaves min
// above max), grown by 1.0 and taken through the object's and the actor's rotation to the
// actor's location and offset. esi = the object2004, edi = the actor; saved esi, edi above
// the locals.
GUEST_FUNCTION(0xb8570, object2004_actor_bounds) {
    using namespace points;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kBoundsLocals;
    ctx->esi = ctx->ecx;
    const uint32_t locals = ctx->esp, out = Stack(ctx, kBoundsLocals + 12);
    ctx->edi = Stack(ctx, kBoundsLocals + 16);
    const uint32_t actor = ctx->edi, object2004 = ctx->esi;
    if (Read8(actor + kKind) == kOwnBoxKind) {
        CopyWords(out, object2004 + kOwnBox, kBoxWords);
    } else {
        const uint32_t b = locals + kBoxB, c = locals + kBoxC, d = locals + kBoxD, f = locals + kFrameF,
                       g = locals + kFrameG;
        const uint32_t source = Read32(actor + kFrameSource);
        CopyWords(b, source != 0 ? source + kFrameSourceBox : object2004 + kOwnBox, kBoxWords);
        const double s = (Read32(actor + kDrawFlags) & kFixedScaleBit) != 0 ? ReadF64(kBoundsScale)
                                                                            : double(ReadF32(actor + kScale));
        for (uint32_t k = 0; k < 3; ++k) {
            const double scale = s * ReadF32(actor + kAxisScale + 4 * k), origin = ReadF32(object2004 + kOrigin + 4 * k);
            for (uint32_t corner : {0u, 12u})
                WriteF32(c + corner + 4 * k, static_cast<float>((ReadF32(b + corner + 4 * k) - origin) * scale));
        }
        Write8(c + 24, 1);
        CallThiscall(ctx, 0xb8692, box_expanded_by, c, d, kOneBits);
        CopyWords(f, kIdentityFrame, 12);
        CallThiscall(ctx, 0xb86b4, coords48_unrotate_roll_pitch_yaw, f, object2004 + kRotation);
        CallThiscall(ctx, 0xb86c2, coords48_unrotate_roll_pitch_yaw, f, actor + kActorRotation);
        for (uint32_t k = 0; k < 12; k += 4)
            WriteF32(f + k, ReadF32(actor + kLocation + k) + ReadF32(actor + kOffset + k));
        CallThiscall(ctx, 0xb870e, coords48_transform_frame, f, g);
        CallThiscall(ctx, 0xb8722, box_to_frame_local, d, out, g);
    }
    ctx->eax = out;
    ctx->esp += kBoundsLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (out, index), ret 8: eax = out, the position of vertex record `index` (not
// checked against the count).
GUEST_FUNCTION(0xb84d0, array176_get_vector) {
    using namespace points;
    const uint32_t out = Arg(ctx, 0);
    CopyWords(out, Read32(ctx->ecx + kVertexRecords) + kVertexBytes * Arg(ctx, 1), 3);
    ctx->eax = out;
    return Ret(ctx, 8);
}

// this-call (key, out), ret 8: the three vertex indices of the triangle record that the
// key's table entry names, zero-extended. The key is the first word's low byte, not tested
// against the table's 45 entries; a negative entry fails the assertion of line 1875 (should
// it come back, the record at that index is read).
GUEST_FUNCTION(0xb8470, object2004_triangle_vertex_indices) {
    using namespace points;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t j = Read32(ctx->esi + kKeyTriangles + 4 * Read8(ctx->esp + 8));
    if (S32(j) < 0) Assert(ctx, 0xb849a, kTriangleKeyText, 1875);
    const uint32_t out = Stack(ctx, 0xc), triangle = Read32(ctx->esi + kTriangles) + kTriangleBytes * j;
    for (uint32_t k = 0; k < 3; ++k) Write32(out + 4 * k, Read16(triangle + 2 * k));
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
