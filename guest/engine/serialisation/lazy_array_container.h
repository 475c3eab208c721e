// The container serialiser of the lazily loaded arrays, one body over a row per container
// type: from file version 62 on the element data is preceded by its end position, so that
// a load may leave the data in the file (the deferred-load switch) and skip past it; older
// files carry no end position and the reader takes every element to occupy its size.
#pragma once
#include "guest/engine/serialisation/record_array_serialiser.h"

GUEST_EXTERN(0x37fc0, archive_compact_index);

namespace guest {

// Return addresses of the body's calls, as offsets from the routine's entry: loading with
// the end position (its read, the attach, the load, the seek past), loading without it (the
// attach, the count, the position query, the load, the seek past), saving without it (the
// elements) and with it (the position query, the placeholder, the elements, the second
// query, the seek back, the end position, the seek past).
struct LazyArrayReturns {
    uint32_t read_end, attach, load_now, seek_end;
    uint32_t attach_61, count_61, tell_61, load_now_61, seek_end_61;
    uint32_t plain_elements;
    uint32_t tell, placeholder, elements, tell_end, seek_back, end_word, seek_past;
};

struct LazyArrayRow {
    uint32_t entry;         // the routine's guest entry; return addresses are chosen from it
    uint32_t name_text;     // the guard's name text
    uint32_t element_size;
    const char* name;       // names the routine when a stored count is refused
    GuestFunction elements; // cdecl (archive, element array) -> archive
    // The handler of the routine's engine guard frame (frame-pointer form: the end position
    // or stored count at [ebp-20], the placeholder position at [ebp-32], the throw and
    // catch slots [ebp-24] and [ebp-28]; try level 0 inside), whose funclets its tables
    // reach; 0: a host guard that names the routine.
    uint32_t frame_handler = 0;
    // The routine's own return offsets; null: the body's fixed ones.
    const LazyArrayReturns* returns = nullptr;
};

// Where a secondary entry of a row with a guard frame joins the body: the seek back to the
// placeholder of a save with the end position, both positions in their locals, edi = the
// archive, esi = the container.
enum class LazyArrayFrom { kStart, kSeekBack };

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
// the end position P and the placeholder position Q are locals below the saved registers,
// or in the guard frame's.
inline void LazyArraySerializeBody(GuestContext* ctx, const LazyArrayRow& row,
                                   LazyArrayFrom from = LazyArrayFrom::kStart) {
    using namespace lazy_array;
    constexpr LazyArrayReturns kFixedReturns{0x30, 0x3c, 0x48, 0x54, 0x68, 0x74, 0x80, 0x8c, 0x98,
                                             0xa8, 0xb8, 0xc4, 0xd0, 0xdc, 0xe8, 0xf4, 0x100};
    constexpr uint32_t kFrameLocals = 20, kFrameP = 20, kFrameQ = 32;
    const uint32_t at = row.entry;
    const LazyArrayReturns& r = row.returns ? *row.returns : kFixedReturns;
    const bool framed = row.frame_handler != 0;
    auto archive_call = [&](uint32_t ret, uint32_t slot, auto... args) {
        CallThiscall(ctx, at + ret, VirtualTarget(ctx->edi, slot), ctx->edi, args...);
    };
    auto load_now = [&](uint32_t ret) {
        if (Read32(kDeferredLoadSwitch) == 0)
            CallThiscall(ctx, at + ret, VirtualTarget(ctx->esi, kLoadSlot), ctx->esi);
    };
    uint32_t p = ctx->ebp - kFrameP, q = ctx->ebp - kFrameQ;
    if (from == LazyArrayFrom::kSeekBack) goto seek_back;
    if (framed) {
        GuardFrameEnter(ctx, row.frame_handler, kFrameLocals);
        ctx->edi = Read32(ctx->ebp + 8);
        ctx->esi = Read32(ctx->ebp + 12);
        SetTryState(ctx, 0);
        p = ctx->ebp - kFrameP;
        q = ctx->ebp - kFrameQ;
    } else {
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->edi = Stack(ctx, 0xc);
        ctx->esi = Stack(ctx, 0x10);
        Push(ctx, 0);  // P
        Push(ctx, 0);  // Q
        HostGuardEnter(ctx, row.name_text);
        q = ctx->esp + kHostGuardBytes;
        p = q + 4;
    }
    {
        const bool loading = Read32(ctx->edi + kArchiveLoading) != 0;
        const bool has_end = S32(Read32(ctx->edi + kArchiveVersion)) > kLastVersionWithoutEnd;
        if (loading) Write32(p, 0);
        if (loading && has_end) {
            archive_call(r.read_end, kArchiveTransfer, p, 4u);
            archive_call(r.attach, kArchiveRegister, ctx->esi);
            load_now(r.load_now);
            archive_call(r.seek_end, kArchiveSeek, Read32(p));
        } else if (loading) {
            archive_call(r.attach_61, kArchiveRegister, ctx->esi);
            CallCdecl(ctx, at + r.count_61, archive_compact_index, ctx->edi, p);
            // The guest only seeks by the count here. A count that the element serialiser
            // refuses (negative, or 2^31 bytes and more) is refused here already: with the
            // load deferred, the seek would land before the count or past 2 GB and the
            // owner's next fields would be read from there.
            CheckStoredArrayCount(ctx, at, row.name, S32(Read32(p)), row.element_size);
            const uint32_t skip = Read32(p) * row.element_size;
            archive_call(r.tell_61, kArchiveTell);
            Write32(p, skip + ctx->eax);
            load_now(r.load_now_61);
            archive_call(r.seek_end_61, kArchiveSeek, Read32(p));
        } else if (Read32(ctx->edi + kArchiveSaving) == 0 || !has_end) {
            CallCdecl(ctx, at + r.plain_elements, row.elements, ctx->edi, ctx->esi + kElements);
        } else {
            archive_call(r.tell, kArchiveTell);
            Write32(q, ctx->eax);
            archive_call(r.placeholder, kArchiveTransfer, q, 4u);
            CallCdecl(ctx, at + r.elements, row.elements, ctx->edi, ctx->esi + kElements);
            archive_call(r.tell_end, kArchiveTell);
            Write32(p, ctx->eax);
            goto seek_back;
        }
        goto done;
    }
seek_back:
    archive_call(r.seek_back, kArchiveSeek, Read32(q));
    archive_call(r.end_word, kArchiveTransfer, p, 4u);
    archive_call(r.seek_past, kArchiveSeek, Read32(p));
done:
    ctx->eax = ctx->edi;
    if (framed) {
        SetTryState(ctx, -1);
        GuardFrameLeave(ctx);
    } else {
        HostGuardLeave(ctx);
        ctx->esp += 8;
        ctx->edi = Pop(ctx);
        ctx->esi = Pop(ctx);
    }
    return Ret(ctx);
}

}  // namespace guest
