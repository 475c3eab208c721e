// The collision mesh's tree nodes as values: the copy of one node into another and the
// node's serialiser with the stored form's version rules; and the mesh's array instances:
// the serialisers of its sections and source triangles (rows of the engine's shared array
// serialiser) and the destructors of its edge, indexed-triangle, section and triangle
// arrays (rows of the shared array destructor).
// The serialisers' frame handlers and catch slots are not known here: each runs under a
// host guard that appends its name text, and its funclet entries stay untranslated
// (nothing reaches them). The destructors' frame handler is not known either: they register
// the host frame handler, which passes every exception on. The node routines' own frames
// are not known: the serialiser's three dropped records lie in a frame laid out here.
// Return addresses are chosen inside each routine.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/maths/frame_words.h"
#include "guest/engine/serialisation/record_array_serialiser.h"

GUEST_EXTERN(0x62a70, archive_serialize_box);
GUEST_EXTERN(0x64930, archive_serialize_dyn_array_c);
GUEST_EXTERN(0x96430, dyn_array_assign_4);
GUEST_EXTERN(0xae280, archive_serialize_four_words_ae280);
GUEST_EXTERN(0xfc7f0, mesh_section_serialize);
GUEST_EXTERN(0xfc8e0, mesh_triangle_serialize);

namespace guest {
namespace {
constexpr uint32_t kArchiveTransfer = 1, kArchiveVersion = 12;
// Stored data before version 20 carries three 16-byte records after the plane; the
// section byte is stored from version 23 on.
constexpr int32_t kFirstVersionWithoutLegacy = 20, kFirstVersionWithSection = 23;
constexpr uint32_t kLegacyRecords = 3, kLegacyRecordBytes = 16;
// The node: children (a DynArray of i32), box, plane, the three corners, the section byte.
constexpr uint32_t kNodeChildCount = 4, kNodeBox = 12, kNodePlane = 40, kNodeCorners = 56, kNodeSection = 92;
constexpr uint32_t kBoxWords = 7, kPlaneWords = 4, kCornerWords = 9;

// slot 1 with (address, length) on the archive in edi.
void Transfer(GuestContext* ctx, uint32_t ret, uint32_t address, uint32_t length) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, address, length);
}

// The element steps (archive in edi): each element through its record serialiser.
void MeshSectionStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, mesh_section_serialize, ctx->edi, element);
}
void MeshTriangleStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, mesh_triangle_serialize, ctx->edi, element);
}
// The triangle's element constructor is a loop over its three corners that writes nothing,
// so its row has none.
constexpr RecordArrayRow kSectionArray{0xff7d0, 0x253088, 20, "dyn_array_serialize_elem20", nullptr,
                                       MeshSectionStep, nullptr};
constexpr RecordArrayRow kTriangleArray{0xff930, 0x25309c, 120, "dyn_array_serialize_elem120", nullptr,
                                        MeshTriangleStep, nullptr};

constexpr DestructorSite kDestroy16 = ArrayHeaderDestructorSite(16, kHostFrameHandler, 0xffa90),
                         kDestroy32 = ArrayHeaderDestructorSite(32, kHostFrameHandler, 0xffb40),
                         kDestroy20 = ArrayHeaderDestructorSite(20, kHostFrameHandler, 0xffd20),
                         kDestroy120 = ArrayHeaderDestructorSite(120, kHostFrameHandler, 0xffdd0);
}  // namespace
}  // namespace guest

using namespace guest;

// this-call (source node), ret 4: eax = the destination. The child list through the
// 4-byte array assignment (which leaves an array assigned to itself alone), then the box,
// plane and corners word by word and the section byte; +93..+95 are not copied.
// esi = the destination, edi = the source.
GUEST_FUNCTION(0xff740, collision_tree_node_assign) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xc);
    CallThiscall(ctx, 0xff752, dyn_array_assign_4, ctx->esi, ctx->edi);
    CopyWords(ctx->esi + kNodeBox, ctx->edi + kNodeBox, kBoxWords);  // one string move
    CopyWords(ctx->esi + kNodePlane, ctx->edi + kNodePlane, kPlaneWords);
    CopyWords(ctx->esi + kNodeCorners, ctx->edi + kNodeCorners, kCornerWords);
    Write8(ctx->esi + kNodeSection, Read8(ctx->edi + kNodeSection));
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// cdecl (archive, node): eax = the archive passed in. The child list, then the box on the
// archive the list's serialiser returned; an inner node stores nothing more. A leaf goes
// on through the archive passed in: its plane, at versions below 20 three 16-byte records
// read into the frame and dropped (each on the archive the one before returned), its
// corners, and from version 23 on its section byte. The version is the archive's as it
// stands, and the child count the one just transferred. Frame: the three records (48
// bytes) below the saved esi and edi; esi = the node, edi = the archive.
GUEST_FUNCTION(0xffbf0, collision_tree_node_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kLegacyRecords * kLegacyRecordBytes;
    const uint32_t legacy = ctx->esp;
    ctx->edi = Stack(ctx, 0x3c);
    ctx->esi = Stack(ctx, 0x40);
    CallCdecl(ctx, 0xffc0a, archive_serialize_dyn_array_c, ctx->edi, ctx->esi);
    CallCdecl(ctx, 0xffc16, archive_serialize_box, ctx->eax, ctx->esi + kNodeBox);
    if (Read32(ctx->esi + kNodeChildCount) == 0) {
        for (uint32_t i = 0; i < kPlaneWords; ++i) Transfer(ctx, 0xffc30 + 0xc * i, ctx->esi + kNodePlane + 4 * i, 4);
        if (S32(Read32(ctx->edi + kArchiveVersion)) < kFirstVersionWithoutLegacy) {
            ctx->eax = ctx->edi;
            for (uint32_t i = 0; i < kLegacyRecords; ++i)
                CallCdecl(ctx, 0xffc74 + 0xc * i, archive_serialize_four_words_ae280, ctx->eax,
                          legacy + kLegacyRecordBytes * i);
        }
        for (uint32_t i = 0; i < kCornerWords; ++i)
            Transfer(ctx, 0xffca4 + 0xc * i, ctx->esi + kNodeCorners + 4 * i, 4);
        if (S32(Read32(ctx->edi + kArchiveVersion)) >= kFirstVersionWithSection)
            Transfer(ctx, 0xffd0c, ctx->esi + kNodeSection, 1);
    }
    ctx->eax = ctx->edi;
    ctx->esp += kLegacyRecords * kLegacyRecordBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (archive, array) each, eax = the archive: the mesh's sections and source triangles.
GUEST_FUNCTION(0xff7d0, dyn_array_serialize_elem20) { RecordArraySerializeBody(ctx, kSectionArray); }
GUEST_UNTRANSLATED_ENTRY(0xff8f2, dyn_array_serialize_elem20_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xff906, dyn_array_serialize_elem20_unwind_funclet);

GUEST_FUNCTION(0xff930, dyn_array_serialize_elem120) { RecordArraySerializeBody(ctx, kTriangleArray); }
GUEST_UNTRANSLATED_ENTRY(0xffa5b, dyn_array_serialize_elem120_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xffa6f, dyn_array_serialize_elem120_unwind_funclet);

// this-call on the array each: every element removed, the storage freed, the record zeroed.
GUEST_FUNCTION(0xffa90, dyn_array_destroy_elem16_ffa90) { DynArrayDestructorBody(ctx, kDestroy16, kFromStart); }
GUEST_FUNCTION(0xffb40, dyn_array_destroy_elem32_ffb40) { DynArrayDestructorBody(ctx, kDestroy32, kFromStart); }
GUEST_FUNCTION(0xffd20, dyn_array_destroy_elem20_ffd20) { DynArrayDestructorBody(ctx, kDestroy20, kFromStart); }
GUEST_FUNCTION(0xffdd0, dyn_array_destroy_elem120) { DynArrayDestructorBody(ctx, kDestroy120, kFromStart); }
