// The classes object2004 and object208_b (registration, construction, destruction,
// serialisation and object2004's two word accessors) and their lazily loaded array
// containers: the 176- and 16-byte record containers (serialiser, load, unload, destructor,
// and their element arrays' serialiser, emptying and destruction) and the load and
// destructor of a 12-byte container.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). The one pair translated here is that of
// array_holder12_serialize_b, whose own frame handler reaches it. Return addresses are
// chosen inside each routine.
#include "guest/engine_objects/lazy_array_container.h"
#include "guest/foundation/object_destructors.h"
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

// this-call on the container: the deferred data read at its saved position, the archive
// put back where it was. esi = the container, edi = its archive.
struct LoadRow {
    uint32_t name_text;
    GuestFunction elements;
    uint32_t ret_tell, ret_seek, ret_elements, ret_back;
};
void ContainerLoad(GuestContext* ctx, const LoadRow& row) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, row.name_text);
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
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on the container: a loaded array emptied, its position made positive again.
void ContainerUnload(GuestContext* ctx, uint32_t name_text, GuestFunction empty, uint32_t ret) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text);
    if (S32(Read32(ctx->esi + kPosition)) < 0) {
        CallThiscall(ctx, ret, empty, ctx->esi + kElements, 0u);
        Write32(ctx->esi + kPosition, 0u - Read32(ctx->esi + kPosition));
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on the container: its own vtable stored, unregistered from its archive, the
// element array destroyed.
void ContainerDestruct(GuestContext* ctx, uint32_t name_text, uint32_t vtable, GuestFunction destroy_array,
                       uint32_t ret_unregister, uint32_t ret_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text);
    Write32(ctx->esi, vtable);
    const uint32_t archive = Read32(ctx->esi + kArchive);
    if (archive != 0)
        CallThiscall(ctx, ret_unregister, VirtualTarget(archive, kArchiveUnregister), archive, ctx->esi);
    CallThiscall(ctx, ret_destroy, destroy_array, ctx->esi + kElements);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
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
    ContainerDestruct(ctx, 0x24e014, 0x24dfc8, dyn_array_destroy_elem12_b_b94b0, 0xb9c30, 0xb9c44);
}
GUEST_UNTRANSLATED_ENTRY(0xb9c64, lazy_array12_destruct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb9c78, lazy_array12_destruct_unwind_funclet);

GUEST_FUNCTION(0xb9ca0, lazy_array12_load) {
    ContainerLoad(ctx, {0x24e044, dyn_array_u32x3_serialize, 0xb9cd4, 0xb9ce4, 0xb9cf4, 0xb9d10});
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
    ContainerDestruct(ctx, 0x24e0f8, 0x24e0e8, elem176_array_destruct, 0xba360, 0xba374);
}
GUEST_UNTRANSLATED_ENTRY(0xba394, lazy_array176_destruct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xba3a8, lazy_array176_destruct_unwind_funclet);

GUEST_FUNCTION(0xba3d0, lazy_array176_unload) { ContainerUnload(ctx, 0x24e128, elem176_array_empty, 0xba404); }
GUEST_UNTRANSLATED_ENTRY(0xba424, lazy_array176_unload_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xba438, lazy_array176_unload_unwind_funclet);

GUEST_FUNCTION(0xba460, lazy_array16_destruct) {
    ContainerDestruct(ctx, 0x24e150, 0x24e0f0, elem16_array_destruct, 0xba490, 0xba4a4);
}
GUEST_UNTRANSLATED_ENTRY(0xba4c4, lazy_array16_destruct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xba4d8, lazy_array16_destruct_unwind_funclet);

GUEST_FUNCTION(0xba500, lazy_array16_unload) { ContainerUnload(ctx, 0x24e180, elem16_array_empty, 0xba534); }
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
    ContainerLoad(ctx, {0x24e21c, elem176_array_serialize, 0xbaca4, 0xbacb4, 0xbacc4, 0xbace0});
}
GUEST_UNTRANSLATED_ENTRY(0xbacf0, lazy_array176_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xbad04, lazy_array176_load_unwind_funclet);

GUEST_FUNCTION(0xbad20, lazy_array16_load) {
    ContainerLoad(ctx, {0x24e240, elem16_array_serialize, 0xbad54, 0xbad64, 0xbad74, 0xbad90});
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
GUEST_EXTERN(0xb9080, dyn_array_elem6_serialize);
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

// The funclet pair of array_holder12_serialize_b's own guard frame, whose handler (the
// runtime's) reaches them. The rethrow funclet's catch and throw slots are given nowhere:
// they are chosen, [ebp-0x18] and [ebp-0x14], both near, as its 20 bytes up to the name
// funclet hold; its throw returns to the name funclet's entry.
GUEST_RETHROW_FUNCLET(0xb9bc6, array_holder12_serialize_b_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xb9bda, array_holder12_serialize_b_unwind_funclet, 0x24dff8);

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
    CallCdecl(ctx, 0xb9fa0, dyn_array_elem6_serialize, ctx->edi, o + kRecords6);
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
