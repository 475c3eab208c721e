// The mesh object's post-load (source triangles dropped, or rebuilt from the built strips
// and lists, and an old build redone), its serialiser in the package's field order with
// the serialisers of its mask entries and tree nodes, and the classes of the file: the
// mesh object and actor1172_d, with their construction, destruction and registration.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes (the destructors under
// host unwind actions for the members still to go), and the funclet entries stay
// untranslated (nothing reaches them). A stored count that is negative or whose array
// would reach 2^31 bytes ends the load naming the routine (the shared serialiser body's
// check). Return addresses are chosen inside each routine.
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/meshes/mesh_object.h"
#include "guest/engine/serialisation/record_array_serialiser.h"

GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x38e70, object_post_load_base);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x5f6c0, object84_c_destroy);
GUEST_EXTERN(0x610a0, object84_c_construct);
GUEST_EXTERN(0x62a70, archive_serialize_box);
GUEST_EXTERN(0x64030, archive_serialize_dyn_array_a);
GUEST_EXTERN(0x6df40, actor1172_b_destroy);
GUEST_EXTERN(0x97790, elem96_array_empty);
GUEST_EXTERN(0xf8450, virtual_sequence_serialize);
GUEST_EXTERN(0xfc550, plane_from_three_points);
GUEST_EXTERN(0xff7d0, dyn_array_serialize_elem20);
GUEST_EXTERN(0xff930, dyn_array_serialize_elem120);
GUEST_EXTERN(0xffbf0, collision_tree_node_serialize);
GUEST_EXTERN(0xffd20, dyn_array_destroy_elem20_ffd20);
GUEST_EXTERN(0xffdd0, dyn_array_destroy_elem120);
GUEST_EXTERN(0x100250, vertex_mask_array_empty);
GUEST_EXTERN(0x101010, vertex_mask_array_serialize);
GUEST_EXTERN(0x1011a0, tree_node_array_serialize);
GUEST_EXTERN(0x101310, vertex_mask_array_destroy);
GUEST_EXTERN(0x101380, tree_node_array_destroy);
GUEST_EXTERN(0x1014b0, object236_construct);
GUEST_EXTERN(0x101650, object236_build);
GUEST_EXTERN(0x102060, object236_destroy);
GUEST_EXTERN(0x100300, actor1172_d_destroy);

using namespace guest::mesh;

// ---- the actor1172_d class ----

namespace guest {
namespace {
constexpr uint32_t kActorVtable = 0x253140, kActorBytes = 1172, kActorArray = 928;
constexpr ClassRef kActor1172B{0x448554, 0x8fc20, 0x8fab0, 0, 0x230498};
constexpr ClassRef kActor1172D{0x448fa8, 0x1013f0, 0xfcbe0, 0, 0x230498};
constexpr ClassRef kObject236{0x448fa4, 0x102100, 0xfcad0, 0, 0x230498};
// The registrations' frame handler is not known here (row frame handler 0).
constexpr ClassRow kActor1172DRow{kActor1172D, kActor1172B, kRootClass, kActorBytes, 0, 0x25336e, 0x101300,
                                  kNoStaticConstructor, 0, kMeshFileText, 17};
constexpr ClassRow kObject236Row{kObject236, kRootClass, kRootClass, kMeshBytes, 0, 0x25358a, 0x102020,
                                 kNoStaticConstructor, 0, kMeshFileText, 16};
// The destructor's frame handler is not known: the host frame handler passes everything on.
constexpr DestructorRow kActorDestructor{kActorVtable, kHostFrameHandler, 0x10031f, 0x100332, actor1172_b_destroy};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1002d0, actor1172_d_delete) {
    ObjectDeleteBody(ctx, {0x1002d8, 0x1002e7, kActorBytes, actor1172_d_destroy});
}
GUEST_FUNCTION(0x100300, actor1172_d_destroy) { ObjectDestroyBody(ctx, kActorDestructor, 0); }

// cdecl (memory): the loader's constructor; eax = the memory, or as it was for 0.
GUEST_FUNCTION(0x101300, actor1172_d_internal_construct) {
    const uint32_t actor = Stack(ctx, 4);
    if (actor == 0) return Ret(ctx);
    CallThiscall(ctx, 0x10130a, object_base_construct, actor);
    for (uint32_t i = 0; i < 12; i += 4) Write32(actor + kActorArray + i, 0);
    Write32(actor, kActorVtable);
    ctx->eax = actor;
    return Ret(ctx);
}

GUEST_FUNCTION(0x1013f0, class_register_actor1172_d) { ClassRegisterInline(ctx, kActor1172DRow); }

// ---- the array serialisers ----

namespace guest {
namespace {
constexpr uint32_t kArchiveTransfer = 1, kArchiveReference = 6;
constexpr uint32_t kArchiveVersion = 12, kArchiveLoading = 16;
constexpr int32_t kLastVersionWithoutSection = 22;

void Reference(GuestContext* ctx, uint32_t ret, uint32_t archive, uint32_t address) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveReference), archive, address);
}
void Transfer(GuestContext* ctx, uint32_t ret, uint32_t archive, uint32_t address, uint32_t length) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveTransfer), archive, address, length);
}

// A mask entry (archive in edi): the item reference, the bits, the word.
void MaskEntryStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    Reference(ctx, ret, ctx->edi, element);
    CallCdecl(ctx, ret + 4, archive_serialize_dyn_array_a, ctx->edi, element + kMaskBits);
    Transfer(ctx, ret + 8, ctx->edi, element + kMaskWord, 4);
}
// A new entry's bits and a new node's children start empty.
void EmptyMaskBits(uint32_t element) { ZeroArray(element + kMaskBits); }
void EmptyChildren(uint32_t element) { ZeroArray(element); }
void TreeNodeStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, collision_tree_node_serialize, ctx->edi, element);
}
constexpr RecordArrayRow kMaskArray{0x101010, 0x253314, kMaskEntryBytes, "vertex_mask_array_serialize", EmptyMaskBits,
                                    MaskEntryStep, vertex_mask_array_empty};
constexpr RecordArrayRow kNodeArray{0x1011a0, 0x253328, kNodeBytes, "tree_node_array_serialize", EmptyChildren,
                                    TreeNodeStep, elem96_array_empty};
}  // namespace
}  // namespace guest

// cdecl (archive, array) each, eax = the archive.
GUEST_FUNCTION(0x101010, vertex_mask_array_serialize) { RecordArraySerializeBody(ctx, kMaskArray); }
GUEST_UNTRANSLATED_ENTRY(0x101169, vertex_mask_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10117d, vertex_mask_array_serialize_unwind_funclet);

GUEST_FUNCTION(0x1011a0, tree_node_array_serialize) { RecordArraySerializeBody(ctx, kNodeArray); }
GUEST_UNTRANSLATED_ENTRY(0x1012cc, tree_node_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x1012e0, tree_node_array_serialize_unwind_funclet);

// ---- the mesh object class ----

// this-call, eax = this: the bounded-object base, the vtable, the five arrays empty.
GUEST_FUNCTION(0x1014b0, object236_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x1014b8, object84_c_construct, ctx->esi);
    Write32(ctx->esi, kMeshVtable);
    for (uint32_t array : {kMeshSections, kMeshMasks, kMeshNodes, kMeshSources, kMeshWords}) ZeroArray(ctx->esi + array);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (archive), ret 4. Each step goes to the archive the step before returned, where
// it returns one (the references and the array, box and frame serialisers do; the base and
// the byte transfers do not). esi = the mesh, edi = the current archive.
GUEST_FUNCTION(0x101510, object236_serialize) {
    constexpr uint32_t at = 0x101510;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xc);
    HostGuardEnter(ctx, 0x253404);
    CallThiscall(ctx, at + 0x20, object_serialize_base, ctx->esi, ctx->edi);
    Reference(ctx, at + 0x2c, ctx->edi, ctx->esi + kMeshVertexBuffer);
    Reference(ctx, at + 0x38, ctx->eax, ctx->esi + kMeshIndexBuffer);
    CallCdecl(ctx, at + 0x44, dyn_array_serialize_elem20, ctx->eax, ctx->esi + kMeshSections);
    CallCdecl(ctx, at + 0x50, archive_serialize_box, ctx->eax, ctx->esi + kMeshBox);
    CallCdecl(ctx, at + 0x5c, vertex_mask_array_serialize, ctx->eax, ctx->esi + kMeshMasks);
    CallCdecl(ctx, at + 0x68, virtual_sequence_serialize, ctx->eax, ctx->esi + kMeshFrame);
    CallCdecl(ctx, at + 0x74, tree_node_array_serialize, ctx->eax, ctx->esi + kMeshNodes);
    ctx->edi = ctx->eax;
    // Nodes stored before version 23 carry no section byte.
    if (Read32(ctx->edi + kArchiveLoading) != 0 && S32(Read32(ctx->edi + kArchiveVersion)) <= kLastVersionWithoutSection)
        for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + kMeshNodes + 4)); ++i)
            Write8(Element(ctx->esi + kMeshNodes, kNodeBytes, i) + kNodeSection, 0);
    // The byte transfer returns no archive: the edge buffer's reference goes to the same one.
    Transfer(ctx, at + 0xb0, ctx->edi, ctx->esi + kMeshMasksBuilt, 4);
    Reference(ctx, at + 0xbc, ctx->edi, ctx->esi + kMeshEdgeBuffer);
    CallCdecl(ctx, at + 0xc8, dyn_array_serialize_elem120, ctx->eax, ctx->esi + kMeshSources);
    Transfer(ctx, at + 0xd4, ctx->eax, ctx->esi + kMeshVersion, 4);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x101616, object236_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10162a, object236_serialize_unwind_funclet);

// cdecl (memory): the loader's constructor.
GUEST_FUNCTION(0x102020, object236_internal_construct) { ClassInternalConstruct(ctx, object236_construct); }

GUEST_FUNCTION(0x102030, object236_delete) { ObjectDeleteBody(ctx, {0x102038, 0x102047, kMeshBytes, object236_destroy}); }

// this-call. The members go in the reverse of their order, then the base; while an
// exception passes, the ones still to go are destroyed by their unwind actions.
GUEST_FUNCTION(0x102060, object236_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0);
    HostUnwindActionEnter(ctx, 0x5f6c0, ctx->esi);
    HostUnwindActionEnter(ctx, 0xffd20, ctx->esi + kMeshSections);
    HostUnwindActionEnter(ctx, 0x101310, ctx->esi + kMeshMasks);
    HostUnwindActionEnter(ctx, 0x101380, ctx->esi + kMeshNodes);
    HostUnwindActionEnter(ctx, 0xffdd0, ctx->esi + kMeshSources);
    HostUnwindActionEnter(ctx, 0x1a5b0, ctx->esi + kMeshWords);
    Write32(ctx->esi, kMeshVtable);
    CallThiscall(ctx, 0x102080, object_conditional_destroy, ctx->esi);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x102090, dyn_array_destroy_elem4_b, ctx->esi + kMeshWords);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x10209c, dyn_array_destroy_elem120, ctx->esi + kMeshSources);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x1020a8, tree_node_array_destroy, ctx->esi + kMeshNodes);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x1020b4, vertex_mask_array_destroy, ctx->esi + kMeshMasks);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x1020c0, dyn_array_destroy_elem20_ffd20, ctx->esi + kMeshSections);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x1020cc, object84_c_destroy, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x102100, class_register_object236) { ClassRegisterInline(ctx, kObject236Row); }

// ---- the post-load ----

namespace guest {
namespace {
constexpr uint32_t kPostLoadName = 0x2535a0, kRebuildFormat = 0x2535cc, kKeepSourcesGlobal = 0x2c512c;
// The frame: the plane of a rebuilt triangle, then the section index.
constexpr uint32_t kPlane = 0x10, kSection = 0x14, kPostLoadLocals = 0x14;

// Appends a source triangle from vertices (i0, i1, i2) of the vertex buffer, with the key
// and flags of section `s`; its face vector is the normal of the plane through corners 2,
// 1 and 0. esi = the mesh.
void AddSourceTriangle(GuestContext* ctx, uint32_t s, const uint32_t (&corners)[3], uint32_t ret) {
    DynArrayAppendIndex(ctx, ctx->esi + kMeshSources, kSourceBytes, ret, dyn_array_realloc);
    const uint32_t index = ctx->eax;
    uint32_t triangle = Element(ctx->esi + kMeshSources, kSourceBytes, index);
    const uint32_t section = Element(ctx->esi + kMeshSections, kSectionBytes, s);
    Write32(triangle + kSourceKey, Read32(section + kSectionKey));
    Write32(triangle + kSourceFlags, Read32(section + kSectionFlags));
    Write32(triangle + kSourceLast, 0);
    const uint32_t vertices = Read32(ctx->esi + kMeshVertexBuffer) + kVertexArray;
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t w = Element(vertices, kVertexBytes, corners[c]), corner = triangle + kCornerBytes * c;
        for (uint32_t i = 0; i < 24; i += 4) Write32(corner + i, Read32(w + i));
        Write32(corner + kCornerU, Read32(w + kVertexU));
        Write32(corner + kCornerV, Read32(w + kVertexV));
    }
    const uint32_t a = triangle + 2 * kCornerBytes, b = triangle + kCornerBytes, c = triangle;
    CallThiscall(ctx, ret + 4, plane_from_three_points, ctx->ebp - kPlane, Read32(a), Read32(a + 4), Read32(a + 8),
                 Read32(b), Read32(b + 4), Read32(b + 8), Read32(c), Read32(c + 4), Read32(c + 8));
    triangle = Element(ctx->esi + kMeshSources, kSourceBytes, index);
    for (uint32_t i = 0; i < 12; i += 4) Write32(triangle + kSourceFace + i, Read32(ctx->ebp - kPlane + i));
}

// The source list from the sections: strips (odd triangles turned back, degenerate ones
// skipped) and lists.
void RebuildSources(GuestContext* ctx) {
    CallThiscall(ctx, 0x102240, object_path_name, ctx->esi, 0u, 0u);
    CallCdecl(ctx, 0x102250, output_device_logf, Read32(kStatusDeviceGlobal), kRebuildFormat, ctx->eax);
    for (Write32(ctx->ebp - kSection, 0); S32(Read32(ctx->ebp - kSection)) < S32(Read32(ctx->esi + kMeshSections + 4));
         Write32(ctx->ebp - kSection, Read32(ctx->ebp - kSection) + 1)) {
        const uint32_t s = Read32(ctx->ebp - kSection);
        const uint32_t section = Element(ctx->esi + kMeshSections, kSectionBytes, s);
        const uint32_t first = Read16(section + kSectionFirst), triangles = Read16(section + kSectionTriangles);
        const bool strip = Read32(section + kSectionStrip) != 0;
        for (ctx->edi = 0; ctx->edi < triangles; ctx->edi += 1) {
            const uint32_t indices = Read32(Read32(ctx->esi + kMeshIndexBuffer) + kIndexArray);
            if (strip) {
                const uint32_t e = indices + 2 * (first + ctx->edi), odd = ctx->edi & 1;
                const uint32_t i0 = Read16(e + 2 * odd), i1 = Read16(e + 2 * (1 - odd)), i2 = Read16(e + 4);
                if (i0 != i1 && i2 != i1 && i2 != i0) AddSourceTriangle(ctx, s, {i0, i1, i2}, 0x1022c0);
            } else {
                const uint32_t e = indices + 2 * (first + 3 * ctx->edi);
                AddSourceTriangle(ctx, s, {Read16(e), Read16(e + 2), Read16(e + 4)}, 0x102340);
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
}

// this-call, ret. esi = the mesh.
void PostLoadBody(GuestContext* ctx) {
    FramePointerEnter(ctx, kPostLoadLocals);
    HostGuardEnter(ctx, kPostLoadName);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x1021e0, object_post_load_base, ctx->esi);
    const bool keep = Read32(kKeepSourcesGlobal) != 0, empty = Read32(ctx->esi + kMeshSources + 4) == 0;
    if (!keep && !empty) {
        Write32(ctx->esi + kMeshSources + 4, 0);
        Write32(ctx->esi + kMeshSources + 8, 0);
        CallThiscall(ctx, 0x102210, dyn_array_realloc, ctx->esi + kMeshSources, kSourceBytes);
    } else if (keep && empty) {
        RebuildSources(ctx);
    }
    if (S32(Read32(ctx->esi + kMeshVersion)) < S32(kBuiltVersion)) CallThiscall(ctx, 0x102400, object236_build, ctx->esi);
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1021c0, object236_post_load) { PostLoadBody(ctx); }
// Seven bytes before the routine; the same steps.
GUEST_ENTRY(0x1021b9, object236_post_load_1021b9) { PostLoadBody(ctx); }
// Inside an instruction of the strip loop: a run of pushes in the routine's frame.
GUEST_UNTRANSLATED_ENTRY(0x1023de, object236_post_load_1023de);
GUEST_UNTRANSLATED_ENTRY(0x1025cb, object236_post_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x1025df, object236_post_load_unwind_funclet);
