// The height-grid file's record serialisers (the cell's two triangle normals, a section's
// layer record with its vertex range from version 71) and the grid section's class link.
#include "guest/engine/height_grid/height_grid.h"

namespace guest {
namespace {
constexpr uint32_t kArchiveTransfer = 1, kArchiveReference = 6;
constexpr uint32_t kArchiveVersion = 4, kArchiveLoading = 16;
constexpr int32_t kFirstVersionWithVertexRange = 71;
constexpr uint32_t kNoVertexIndex = 0x7FFFFFFF;

// cdecl (archive, record): the archive in esi, the record in edi. Return addresses are
// chosen inside each routine, one per call.
void Transfer(GuestContext* ctx, uint32_t ret, uint32_t address) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kArchiveTransfer), ctx->esi, address, 4);
}
}  // namespace
}  // namespace guest

using namespace guest;

// Six floats: the two triangles' unit normals, at every version.
GUEST_FUNCTION(0x102650, archive_serialize_record24) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xc);
    ctx->edi = Stack(ctx, 0x10);
    for (uint32_t i = 0; i < 6; ++i) Transfer(ctx, 0x102650 + 0x12 + 8 * i, ctx->edi + 4 * i);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// The layer record: enabled word, index buffer reference, strip triangle and index counts,
// then the vertex range from version 71. An older load marks the range unknown and clears
// both texture words; an older save writes nothing more.
GUEST_FUNCTION(0x1026b0, archive_serialize_record32) {
    constexpr uint32_t at = 0x1026b0;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xc);
    ctx->edi = Stack(ctx, 0x10);
    Transfer(ctx, at + 0x12, ctx->edi);
    CallThiscall(ctx, at + 0x1d, VirtualTarget(ctx->esi, kArchiveReference), ctx->esi, ctx->edi + 4);
    Transfer(ctx, at + 0x2b, ctx->edi + 8);
    Transfer(ctx, at + 0x39, ctx->edi + 12);
    if (S32(Read32(ctx->esi + kArchiveVersion)) >= kFirstVersionWithVertexRange) {
        Transfer(ctx, at + 0x4c, ctx->edi + 16);
        Transfer(ctx, at + 0x5a, ctx->edi + 20);
    } else if (Read32(ctx->esi + kArchiveLoading) != 0) {
        Write32(ctx->edi + 16, kNoVertexIndex);
        Write32(ctx->edi + 20, kNoVertexIndex);
        Write32(ctx->edi + 24, 0);
        Write32(ctx->edi + 28, 0);
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x102be0, class_link_object252) { ClassLinkInline(ctx, kGridSectionRow); }
