// The height-grid actor's serialiser: its own fields after the parent's part, with the
// package-version gates of its file format, the discarded 16-byte array of older packages,
// the sixteen legacy records of versions 75 to 81 and the fields only reference visiting
// sees.
// The guarded routine's frame handler and catch slots are not known here: it runs under a
// host guard that appends its name text when an exception passes, the local array under the
// host unwind form, and the funclet entries stay untranslated (nothing reaches them).
// Return addresses are chosen inside the routine.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x646b0, archive_serialize_dyn_array_b);
GUEST_EXTERN(0x69570, object_serialize_guarded);
GUEST_EXTERN(0xb2190, dyn_array12_serialize);
GUEST_EXTERN(0xf8450, virtual_sequence_serialize);
GUEST_EXTERN(0x1056e0, dyn_array_serialize_object_refs);
GUEST_EXTERN(0x105810, dyn_array_serialize_24);
GUEST_EXTERN(0x105970, dyn_array_serialize_20);
GUEST_EXTERN(0x105be0, dyn_array_serialize_16);
GUEST_EXTERN(0x105b30, dyn_array_free_16);

namespace guest {
namespace {
constexpr uint32_t kSections = 2120, kVertices = 2132, kVerticesPerRow = 2144, kVertexRows = 2148,
                   kSectionColumns = 2152, kSectionRows = 2156, kCellNormals = 2160, kGridToWorld = 2172,
                   kWorldToGrid = 2220, kVisitedReference = 2268, kRecords20 = 2272, kVisitedWord = 2284,
                   kBuiltFromTexture = 2288, kLegacyHeights = 2292, kLegacyRecords = 2304, kHeightTexture = 1080;
constexpr uint32_t kLegacyRecordBytes = 40, kLegacyRecordCount = 16;
constexpr uint32_t kArchiveTransfer = 1, kArchiveReference = 6;
constexpr uint32_t kArchiveVersion = 4, kArchiveLoading = 16, kArchiveSaving = 20;
constexpr int32_t kFirstVersionWithoutDiscardedArray = 83, kFirstVersionWithoutLegacyHeights = 76,
                  kFirstVersionWithLegacyRecords = 75, kFirstVersionWithoutLegacyRecords = 82;
constexpr uint32_t kName = 0x253868;

// The argument archive stays in edi. Each array serialiser returns the archive, and the
// call after it takes that one; a call further on takes the argument again (reading: the
// returned archive serves the next call only), and the version and mode words are always
// the argument's. ebx holds the archive for the next call.
uint32_t NextArchive(GuestContext* ctx) {
    const uint32_t archive = ctx->ebx;
    ctx->ebx = ctx->edi;
    return archive;
}
void ArraySerializer(GuestContext* ctx, uint32_t ret, GuestFunction serializer, uint32_t array) {
    CallCdecl(ctx, ret, serializer, NextArchive(ctx), array);
    ctx->ebx = ctx->eax;
}
void Transfer(GuestContext* ctx, uint32_t ret, uint32_t address) {
    const uint32_t archive = NextArchive(ctx);
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveTransfer), archive, address, 4);
}
void Reference(GuestContext* ctx, uint32_t ret, uint32_t address) {
    const uint32_t archive = NextArchive(ctx);
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveReference), archive, address);
}
}  // namespace
}  // namespace guest

using namespace guest;

// this-call (archive), ret 4.
GUEST_FUNCTION(0x108020, height_grid_serialize) {
    constexpr uint32_t at = 0x108020;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    ctx->ebx = ctx->edi;
    // The discarded array's record, below the guard.
    ctx->esp -= 12;
    const uint32_t discarded = ctx->esp;
    HostGuardEnter(ctx, kName);
    auto version = [&] { return S32(Read32(ctx->edi + kArchiveVersion)); };
    CallThiscall(ctx, at + 0x30, object_serialize_guarded, ctx->esi, ctx->edi);
    ArraySerializer(ctx, at + 0x40, dyn_array_serialize_object_refs, ctx->esi + kSections);
    ArraySerializer(ctx, at + 0x50, dyn_array12_serialize, ctx->esi + kVertices);
    Transfer(ctx, at + 0x60, ctx->esi + kSectionColumns);
    Transfer(ctx, at + 0x70, ctx->esi + kSectionRows);
    ArraySerializer(ctx, at + 0x80, dyn_array_serialize_24, ctx->esi + kCellNormals);
    if (version() < kFirstVersionWithoutDiscardedArray) {
        Write32(discarded, 0);
        Write32(discarded + 4, 0);
        Write32(discarded + 8, 0);
        HostUnwindActionEnter(ctx, 0x105b30, discarded);
        ArraySerializer(ctx, at + 0xa0, dyn_array_serialize_16, discarded);
        HostUnwindActionLeave(ctx);
        NextArchive(ctx);  // the call after it takes no archive
        CallThiscall(ctx, at + 0xb0, dyn_array_free_16, discarded);
    }
    CallCdecl(ctx, at + 0xc0, virtual_sequence_serialize, NextArchive(ctx), ctx->esi + kGridToWorld);
    CallCdecl(ctx, at + 0xd0, virtual_sequence_serialize, NextArchive(ctx), ctx->esi + kWorldToGrid);
    if (version() < kFirstVersionWithoutLegacyHeights)
        ArraySerializer(ctx, at + 0xe0, archive_serialize_dyn_array_b, ctx->esi + kLegacyHeights);
    Transfer(ctx, at + 0xf0, ctx->esi + kVerticesPerRow);
    Transfer(ctx, at + 0x100, ctx->esi + kVertexRows);
    if (Read32(ctx->edi + kArchiveSaving) == 0 && Read32(ctx->edi + kArchiveLoading) == 0) {
        Reference(ctx, at + 0x110, ctx->esi + kVisitedReference);
        ArraySerializer(ctx, at + 0x120, dyn_array_serialize_20, ctx->esi + kRecords20);
        Transfer(ctx, at + 0x130, ctx->esi + kVisitedWord);
        Reference(ctx, at + 0x140, ctx->esi + kBuiltFromTexture);
    }
    if (version() >= kFirstVersionWithLegacyRecords && version() < kFirstVersionWithoutLegacyRecords) {
        for (uint32_t k = 0; k < kLegacyRecordCount; ++k) {
            const uint32_t record = ctx->esi + kLegacyRecords + kLegacyRecordBytes * k;
            Reference(ctx, at + 0x150, record + 8);
            Transfer(ctx, at + 0x160, record + 24);
            Transfer(ctx, at + 0x170, record + 16);
            Transfer(ctx, at + 0x180, record + 12);
            Transfer(ctx, at + 0x190, record + 20);
            CallCdecl(ctx, at + 0x1a0, wide_string_serialize, NextArchive(ctx), record + 28);
            Reference(ctx, at + 0x1b0, record + 4);
            Transfer(ctx, at + 0x1c0, record);
            YieldCheck(ctx);
        }
    }
    if (Read32(ctx->edi + kArchiveLoading) != 0)
        Write32(ctx->esi + kBuiltFromTexture, Read32(ctx->esi + kHeightTexture));
    HostGuardLeave(ctx);
    ctx->esp += 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x10825c, height_grid_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x108270, height_grid_serialize_unwind_funclet);
