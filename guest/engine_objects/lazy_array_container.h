// The container serialiser of the lazily loaded arrays, one body over a row per container
// type: from file version 62 on the element data is preceded by its end position, so that
// a load may leave the data in the file (the deferred-load switch) and skip past it; older
// files carry no end position and the reader takes every element to occupy its size.
#pragma once
#include "guest/level/record_array_serialiser.h"

GUEST_EXTERN(0x37fc0, archive_compact_index);

namespace guest {

struct LazyArrayRow {
    uint32_t entry;         // the routine's guest entry; return addresses are chosen from it
    uint32_t name_text;     // the guard's name text
    uint32_t element_size;
    const char* name;       // names the routine when a stored count is refused
    GuestFunction elements; // cdecl (archive, element array) -> archive
};

namespace lazy_array {
constexpr uint32_t kArchiveVersion = 4, kArchiveLoading = 16, kArchiveSaving = 20;
constexpr uint32_t kArchiveTransfer = 1, kArchiveTell = 10, kArchiveSeek = 13, kArchiveRegister = 14,
                   kArchiveUnregister = 15;
constexpr int32_t kLastVersionWithoutEnd = 61;
constexpr uint32_t kDeferredLoadSwitch = 0x2c5158;
constexpr uint32_t kArchive = 4, kPosition = 8, kLoadedWord = 12, kElements = 20;
constexpr uint32_t kLoadSlot = 0;
}  // namespace lazy_array

// cdecl (archive, container), eax = the archive. edi = the archive, esi = the container;
// the end position P and the placeholder position Q are locals below the saved registers.
inline void LazyArraySerializeBody(GuestContext* ctx, const LazyArrayRow& row) {
    using namespace lazy_array;
    const uint32_t at = row.entry;
    auto archive_call = [&](uint32_t ret, uint32_t slot, auto... args) {
        CallThiscall(ctx, ret, VirtualTarget(ctx->edi, slot), ctx->edi, args...);
    };
    auto load_now = [&](uint32_t ret) {
        if (Read32(kDeferredLoadSwitch) == 0) CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kLoadSlot), ctx->esi);
    };
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    Push(ctx, 0);  // P
    Push(ctx, 0);  // Q
    HostGuardEnter(ctx, row.name_text);
    const uint32_t q = ctx->esp + kHostGuardBytes, p = q + 4;
    const bool loading = Read32(ctx->edi + kArchiveLoading) != 0;
    const bool has_end = S32(Read32(ctx->edi + kArchiveVersion)) > kLastVersionWithoutEnd;
    if (loading && has_end) {
        archive_call(at + 0x30, kArchiveTransfer, p, 4u);
        archive_call(at + 0x3c, kArchiveRegister, ctx->esi);
        load_now(at + 0x48);
        archive_call(at + 0x54, kArchiveSeek, Read32(p));
    } else if (loading) {
        archive_call(at + 0x68, kArchiveRegister, ctx->esi);
        CallCdecl(ctx, at + 0x74, archive_compact_index, ctx->edi, p);
        CheckStoredArrayCount(ctx, at, row.name, S32(Read32(p)), row.element_size);
        const uint32_t skip = Read32(p) * row.element_size;
        archive_call(at + 0x80, kArchiveTell);
        Write32(p, skip + ctx->eax);
        load_now(at + 0x8c);
        archive_call(at + 0x98, kArchiveSeek, Read32(p));
    } else if (Read32(ctx->edi + kArchiveSaving) == 0 || !has_end) {
        CallCdecl(ctx, at + 0xa8, row.elements, ctx->edi, ctx->esi + kElements);
    } else {
        archive_call(at + 0xb8, kArchiveTell);
        Write32(q, ctx->eax);
        archive_call(at + 0xc4, kArchiveTransfer, q, 4u);
        CallCdecl(ctx, at + 0xd0, row.elements, ctx->edi, ctx->esi + kElements);
        archive_call(at + 0xdc, kArchiveTell);
        Write32(p, ctx->eax);
        archive_call(at + 0xe8, kArchiveSeek, Read32(q));
        archive_call(at + 0xf4, kArchiveTransfer, p, 4u);
        archive_call(at + 0x100, kArchiveSeek, Read32(p));
    }
    HostGuardLeave(ctx);
    ctx->esp += 8;
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

}  // namespace guest
