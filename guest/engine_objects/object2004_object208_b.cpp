// The lazily loaded array containers of object2004 and object208_b: the 176- and 16-byte
// record containers (serialiser, load, unload, destructor, and their element arrays'
// serialiser, emptying and destruction) and the load and destructor of a 12-byte container.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). Return addresses are chosen inside each routine.
#include "guest/engine_objects/lazy_array_container.h"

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
