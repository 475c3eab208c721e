// The height-grid actor and grid section classes: the actor's internal constructor,
// destruction and registration; the section's construction with its vertex and colour
// stream objects, internal constructor, destruction, registration, the serialiser with its
// version gates, and the section's mask entry array (serialiser and destructor).
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). Return addresses are chosen inside each routine.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/height_grid/height_grid.h"
#include "guest/engine/serialisation/record_array_serialiser.h"

GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x4f090, actor1080_f_destroy);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x102cf0, height_grid_update_view_frames);
GUEST_EXTERN(0x105e40, dyn_array_free_4_b_105e40);
GUEST_EXTERN(0x105ef0, dyn_array_free_24);
GUEST_EXTERN(0x105fa0, dyn_array_free_20);
GUEST_EXTERN(0x18fc22, crt_vector_destructor_iterator);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x5f6c0, object84_c_destroy);
GUEST_EXTERN(0x610a0, object84_c_construct);
GUEST_EXTERN(0x64030, archive_serialize_dyn_array_a);
GUEST_EXTERN(0xe2e80, object84_c_serialize);
GUEST_EXTERN(0x105590, dyn_array_serialize_32);
GUEST_EXTERN(0x105d90, dyn_array_free_32);
GUEST_EXTERN(0x108350, dyn_array_empty_destroy_16);
GUEST_EXTERN(0x108aa0, height_grid_destroy);
GUEST_EXTERN(0x108c10, grid_mask_array_serialize);
GUEST_EXTERN(0x108d80, grid_mask_array_destroy);
GUEST_EXTERN(0x1083a0, dyn_array_remove_checked_destroy_16);

namespace guest {
namespace {
constexpr uint32_t kActorVtable = 0x2539a8, kActorBytes = 2944, kActorConstructName = 0x253970;
constexpr uint32_t kBaseArray = 928, kSections = 2120, kVertices = 2132, kCellNormals = 2160, kRecords20 = 2272,
                   kLegacyHeights = 2292, kLegacyRecords = 2304;
constexpr uint32_t kLegacyRecordBytes = 40, kLegacyRecordCount = 16;
constexpr uint32_t kReturnsThis = 0x13b430, kLegacyRecordDestroy = 0x105d80;
constexpr uint32_t kSectionVtable = 0x253af0;
constexpr uint32_t kVertexStream = 84, kColourStream = 88, kOldReference = 92, kLayers = 96, kMasks = 108,
                   kOwner = 120, kCorners = 124, kQuadsAcross = 220, kQuadsDown = 224, kFirstColumn = 228,
                   kFirstRow = 232;
constexpr uint32_t kMaskEntryBytes = 16;
constexpr uint32_t kArchiveTransfer = 1, kArchiveCountBytes = 5, kArchiveReference = 6;
constexpr uint32_t kArchiveVersion = 4, kArchiveLoading = 16, kArchiveSaving = 20;
constexpr int32_t kFirstVersionWithMasks = 70, kFirstVersionWithStoredStreams = 76;

constexpr uint32_t kConstructName = 0x253aac, kSerializeName = 0x253b64, kMaskSerializeName = 0x253a98;

void ClearSectionArrays(uint32_t section) {
    for (uint32_t offset = kLayers; offset < kMasks + 12; offset += 4) Write32(section + offset, 0);
}

// Archive in edi.
void Transfer(GuestContext* ctx, uint32_t ret, uint32_t address) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, address, 4);
}
void Reference(GuestContext* ctx, uint32_t ret, uint32_t address) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveReference), ctx->edi, address);
}
}  // namespace
}  // namespace guest

using namespace guest;

// cdecl (pointer): the loader's constructor; eax is left as it is for a pointer of 0. Its
// body is the guarded constructor whose code lies before its funclets (0x108a1e): the body's
// calls return there, between the vertex-mask builder's funclets and 0x108a1e.
GUEST_FUNCTION(0x108d70, height_grid_internal_construct) {
    const uint32_t actor = Stack(ctx, 4);
    if (actor == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = actor;
    HostGuardEnter(ctx, kActorConstructName);
    // tree-check return-address: the constructor body, with no entry of its own, lies between
    // the vertex-mask builder's funclets and its own funclets at 0x108a1e
    CallThiscall(ctx, 0x108958, object_base_construct, ctx->esi);
    for (uint32_t offset : {kBaseArray, kBaseArray + 4, kBaseArray + 8}) Write32(ctx->esi + offset, 0);
    Write32(ctx->esi, kActorVtable);
    for (uint32_t offset = kSections; offset < kVertices + 12; offset += 4) Write32(ctx->esi + offset, 0);
    for (uint32_t array : {kCellNormals, kRecords20, kLegacyHeights})
        for (uint32_t word = 0; word < 12; word += 4) Write32(ctx->esi + array + word, 0);
    // tree-check return-address: the constructor body lies before its funclets at 0x108a1e
    CallStdcall(ctx, 0x1089d8, crt_eh_vector_constructor_iterator, ctx->esi + kLegacyRecords,
                kLegacyRecordBytes, kLegacyRecordCount, kReturnsThis, kLegacyRecordDestroy);
    // tree-check return-address: the constructor body lies before its funclets at 0x108a1e
    CallThiscall(ctx, 0x1089e6, height_grid_update_view_frames, ctx->esi);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x108a1e, height_grid_internal_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x108a32, height_grid_internal_construct_unwind_funclet);

// The sections listed at +2120 are not destroyed: their outer object is the actor.
GUEST_FUNCTION(0x108aa0, height_grid_destroy) {
    constexpr uint32_t at = 0x108aa0;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kActorVtable);
    CallThiscall(ctx, at + 0x14, object_conditional_destroy, ctx->esi);
    CallStdcall(ctx, at + 0x2a, crt_vector_destructor_iterator, ctx->esi + kLegacyRecords, kLegacyRecordBytes,
                kLegacyRecordCount, kLegacyRecordDestroy);
    CallThiscall(ctx, at + 0x36, dyn_array_destroy_elem2, ctx->esi + kLegacyHeights);
    CallThiscall(ctx, at + 0x42, dyn_array_free_20, ctx->esi + kRecords20);
    CallThiscall(ctx, at + 0x4e, dyn_array_free_24, ctx->esi + kCellNormals);
    CallThiscall(ctx, at + 0x5a, dyn_array_destroy_elem12_b_58f60, ctx->esi + kVertices);
    CallThiscall(ctx, at + 0x66, dyn_array_free_4_b_105e40, ctx->esi + kSections);
    CallThiscall(ctx, at + 0x70, actor1080_f_destroy, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x108a70, height_grid_delete) { ObjectDeleteBody(ctx, {0x108a78, 0x108a87, kActorBytes, height_grid_destroy}); }

GUEST_FUNCTION(0x109130, class_register_actor2944) { ClassRegisterInline(ctx, kHeightGridActorRow); }

// this-call (owner, first column, first row, quads across, quads down), ret 20.
GUEST_FUNCTION(0x108df0, grid_section_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kConstructName);
    const uint32_t args = ctx->esp + kHostGuardBytes + 8;
    CallThiscall(ctx, 0x108e10, object84_c_construct, ctx->esi);
    Write32(ctx->esi, kSectionVtable);
    ClearSectionArrays(ctx->esi);
    Write32(ctx->esi + kOwner, Read32(args));
    Write32(ctx->esi + kQuadsAcross, Read32(args + 12));
    Write32(ctx->esi + kQuadsDown, Read32(args + 16));
    Write32(ctx->esi + kFirstColumn, Read32(args + 4));
    Write32(ctx->esi + kFirstRow, Read32(args + 8));
    CreateSectionStream(ctx, kVertexStreamKind, 0x108e60);
    CreateSectionStream(ctx, kColourStreamKind, 0x108ef0);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}
GUEST_UNTRANSLATED_ENTRY(0x108f62, grid_section_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x108f76, grid_section_construct_unwind_funclet);

// cdecl (pointer): the loader's constructor, without stream objects; eax is left as it is
// for a pointer of 0.
GUEST_FUNCTION(0x1092c0, grid_section_internal_construct) {
    const uint32_t section = Stack(ctx, 4);
    if (section == 0) return Ret(ctx);
    CallThiscall(ctx, 0x1092c9, object84_c_construct, section);
    Write32(section, kSectionVtable);
    ClearSectionArrays(section);
    ctx->eax = section;
    return Ret(ctx);
}

GUEST_FUNCTION(0x109250, grid_section_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kSectionVtable);
    CallThiscall(ctx, 0x109264, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0x109270, grid_mask_array_destroy, ctx->esi + kMasks);
    CallThiscall(ctx, 0x10927c, dyn_array_free_32, ctx->esi + kLayers);
    CallThiscall(ctx, 0x109286, object84_c_destroy, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x109220, grid_section_delete) { ObjectDeleteBody(ctx, {0x109228, 0x109237, 252, grid_section_destroy}); }

GUEST_FUNCTION(0x1092d0, class_register_object252) { ClassRegisterInline(ctx, kGridSectionRow); }

// this-call (archive), ret 4. From version 76 a persistent archive stores neither the old
// reference, the layer records nor the vertex stream; masks from version 70.
GUEST_FUNCTION(0x108fa0, grid_section_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xc);
    HostGuardEnter(ctx, kSerializeName);
    auto version = [&] { return S32(Read32(ctx->edi + kArchiveVersion)); };
    CallThiscall(ctx, 0x108fc4, object84_c_serialize, ctx->esi, ctx->edi);
    Reference(ctx, 0x108fd4, ctx->esi + kOwner);
    auto persistent = [&] { return Read32(ctx->edi + kArchiveLoading) != 0 || Read32(ctx->edi + kArchiveSaving) != 0; };
    if (version() < kFirstVersionWithStoredStreams || !persistent()) Reference(ctx, 0x108ff0, ctx->esi + kOldReference);
    Transfer(ctx, 0x109000, ctx->esi + kQuadsAcross);
    Transfer(ctx, 0x109010, ctx->esi + kQuadsDown);
    Transfer(ctx, 0x109020, ctx->esi + kFirstColumn);
    Transfer(ctx, 0x109030, ctx->esi + kFirstRow);
    if (version() < kFirstVersionWithStoredStreams || !persistent())
        CallCdecl(ctx, 0x109050, dyn_array_serialize_32, ctx->edi, ctx->esi + kLayers);
    for (uint32_t i = 0; i < 8; ++i) {
        for (uint32_t word = 0; word < 3; ++word) Transfer(ctx, 0x109060 + 4 * word, ctx->esi + kCorners + 12 * i + 4 * word);
        YieldCheck(ctx);
    }
    if (version() >= kFirstVersionWithMasks) CallCdecl(ctx, 0x1090a0, grid_mask_array_serialize, ctx->edi, ctx->esi + kMasks);
    if (version() >= kFirstVersionWithStoredStreams) {
        Reference(ctx, 0x1090c0, ctx->esi + kColourStream);
        if (!persistent()) Reference(ctx, 0x1090d0, ctx->esi + kVertexStream);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x1090f1, grid_section_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x109105, grid_section_serialize_unwind_funclet);

// cdecl (archive, array of mask entries), eax = the archive. A load empties the array to
// exactly the stored count, then appends each entry with an empty byte array and reads its
// light reference and its bits.
GUEST_FUNCTION(0x108c10, grid_mask_array_serialize) {
    constexpr uint32_t at = 0x108c10;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    ctx->esi = Stack(ctx, 0x14);
    Push(ctx, 0);  // the stored count when loading
    HostGuardEnter(ctx, kMaskSerializeName);
    const uint32_t local = ctx->esp + kHostGuardBytes;
    CallThiscall(ctx, at + 0x2c, VirtualTarget(ctx->edi, kArchiveCountBytes), ctx->edi,
                 Read32(ctx->esi + 4) * kMaskEntryBytes, Read32(ctx->esi + 8) * kMaskEntryBytes);
    if (Read32(ctx->edi + kArchiveLoading) != 0) {
        CallCdecl(ctx, at + 0x44, archive_compact_index, ctx->edi, local);
        CheckStoredArrayCount(ctx, at, "grid_mask_array_serialize", S32(Read32(local)), kMaskEntryBytes);
        CallThiscall(ctx, at + 0x58, dyn_array_empty_destroy_16, ctx->esi, Read32(local));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(local));) {
            DynArrayAppendIndex(ctx, ctx->esi, kMaskEntryBytes, at + 0x80, dyn_array_realloc);
            // Storage the allocator could not provide would put the entry at the bottom
            // of guest memory.
            if (Read32(ctx->esi) == 0) FailGuestState(ctx, at, "loaded array has no storage");
            const uint32_t entry = Read32(ctx->esi) + ctx->eax * kMaskEntryBytes;
            Write32(entry + 4, 0);
            Write32(entry + 8, 0);
            Write32(entry + 12, 0);
            Reference(ctx, at + 0xa8, entry);
            CallCdecl(ctx, at + 0xb4, archive_serialize_dyn_array_a, ctx->eax, entry + 4);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, at + 0xd0, archive_compact_index, ctx->edi, ctx->esi + 4);
        // As in the load, the bytes go through the archive that the reference's slot
        // returns (a reading: which archive the save passes is not known here).
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4));) {
            const uint32_t entry = Read32(ctx->esi) + ctx->ebx * kMaskEntryBytes;
            Reference(ctx, at + 0xf0, entry);
            CallCdecl(ctx, at + 0xfc, archive_serialize_dyn_array_a, ctx->eax, entry + 4);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x108d3f, grid_mask_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x108d53, grid_mask_array_serialize_unwind_funclet);

// this-call on the array: every entry removed (their byte arrays destroyed), storage freed.
GUEST_FUNCTION(0x108d80, grid_mask_array_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x108d8f, dyn_array_remove_checked_destroy_16, ctx->esi, 0u, Read32(ctx->esi + 4));
    const uint32_t data = Read32(ctx->esi);
    if (data != 0) {
        const uint32_t allocator = Read32(kAllocatorObjectGlobal);
        CallThiscall(ctx, 0x108da0, VirtualTarget(allocator, 2), allocator, data);
    }
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 8, 0);
    Write32(ctx->esi + 4, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
