// Plain values through an archive: a byte range, 1-, 2- and 4-byte values, a record of
// four words, the third version word; the mapped-index methods and the byte counter of
// archive subclasses; and the two name-index comparisons.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kSlotSerialize = 4;   // slot 1: (data, length), pops 8
constexpr uint32_t kMapRef = 32;         // mapping object slot 8
constexpr uint32_t kMapValue = 36;       // mapping object slot 9
constexpr uint32_t kArchiveMapper = 52;  // the mapping object of an archive that has one
constexpr uint32_t kArchiveCounter = 48; // the byte counter of a counting archive

// cdecl (archive, data) -> archive: one slot-1 call of n bytes.
void SerializeFixed(GuestContext* ctx, uint32_t length, uint32_t return_address) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    PushArgs(ctx, Stack(ctx, 0xC), length);
    ctx->eax = Read32(ctx->esi);
    ctx->ecx = ctx->esi;
    Call(ctx, return_address, Read32(ctx->eax + kSlotSerialize));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (address p), ret 4: the mapping object's slot turns p (or the value at p)
// into an index, which goes through the archive as a compact index from this routine's
// own argument slot.
void SerializeMapped(GuestContext* ctx, uint32_t slot, bool pass_value, uint32_t map_return,
                     uint32_t compact_return) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->eax = Stack(ctx, 8);
    if (pass_value) ctx->eax = Read32(ctx->eax);
    ctx->ecx = Read32(ctx->esi + kArchiveMapper);
    Push(ctx, ctx->eax);
    ctx->edx = Read32(ctx->ecx);
    Call(ctx, map_return, Read32(ctx->edx + slot));
    SetStack(ctx, 8, ctx->eax);
    ctx->eax = ctx->esp + 8;
    CallCdecl(ctx, compact_return, archive_compact_index, ctx->esi, ctx->eax);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// ---- value serialisers ----

// this-call (data, length), ret 8 -> the archive.
GUEST_FUNCTION(0x149f0, archive_serialize) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    PushArgs(ctx, Stack(ctx, 8), Stack(ctx, 0xC));
    ctx->eax = Read32(ctx->esi);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x14a04, Read32(ctx->eax + kSlotSerialize));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

GUEST_FUNCTION(0x14a10, archive_get_third_version) {
    ctx->eax = Read32(ctx->ecx + 12);
    return Ret(ctx);
}

GUEST_FUNCTION(0x14a20, archive_serialize_1) { SerializeFixed(ctx, 1, 0x14a33); }
GUEST_FUNCTION(0x14a40, archive_serialize_2) { SerializeFixed(ctx, 2, 0x14a53); }
GUEST_FUNCTION(0x14a60, archive_serialize_4) { SerializeFixed(ctx, 4, 0x14a73); }

// cdecl (archive, data) -> archive: the four words one at a time, under a guard frame.
// esi = the archive, edi = the data. Entry 1 (0x14ab3) is the frame's push of -1 with
// ebp set; entry 2 (0x14b02) the pushes of the fourth call.
namespace guest {
static void archive_serialize_four_words_body(GuestContext* ctx, int entry) {
    static constexpr uint32_t kReturns[4] = {0x14ae8, 0x14af5, 0x14b02, 0x14b0f};
    uint32_t first = 0;
    if (entry == 2) {
        first = 3;
    } else {
        if (entry == 0) {
            Push(ctx, ctx->ebp);
            ctx->ebp = ctx->esp;
        }
        GuardFrameOpen(ctx, 0x1996b0, 12);
        ctx->esi = Read32(ctx->ebp + 8);
        ctx->edi = Read32(ctx->ebp + 12);
        SetTryState(ctx, 0);
    }
    for (uint32_t i = first; i < 4; ++i) {
        PushArgs(ctx, ctx->edi + 4 * i, 4);
        ctx->eax = Read32(ctx->esi);
        ctx->ecx = ctx->esi;
        Call(ctx, kReturns[i], Read32(ctx->eax + kSlotSerialize));
    }
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x14ab0, archive_serialize_four_words) { archive_serialize_four_words_body(ctx, 0); }
GUEST_ENTRY(0x14ab3, archive_serialize_four_words_14ab3) { archive_serialize_four_words_body(ctx, 1); }
GUEST_ENTRY(0x14b02, archive_serialize_four_words_14b02) { archive_serialize_four_words_body(ctx, 2); }
GUEST_RETHROW_FUNCLET(0x14b22, archive_serialize_four_words_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14b36, archive_serialize_four_words_unwind_funclet, 0x22a58c);

// ---- methods of archive subclasses ----

GUEST_FUNCTION(0x14b90, archive_serialize_mapped_value) { SerializeMapped(ctx, kMapValue, true, 0x14ba2, 0x14bb1); }
GUEST_FUNCTION(0x14bc0, archive_serialize_mapped_ref) { SerializeMapped(ctx, kMapRef, false, 0x14bd0, 0x14bdf); }
// Bytes before archive_count_bytes that decode otherwise; their decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x14bde, archive_count_bytes_14bde);

// this-call (data, length), ret 8: counts the bytes instead of moving them.
GUEST_FUNCTION(0x14bf0, archive_count_bytes) {
    ctx->eax = Arg(ctx, 1);
    ctx->edx = Read32(ctx->ecx + kArchiveCounter) + ctx->eax;
    Write32(ctx->ecx + kArchiveCounter, ctx->edx);
    return Ret(ctx, 8);
}

// ---- name-index comparisons ----

// this-call (address of the other index), ret 4: eax = 1 when equal; ecx = the argument.
GUEST_FUNCTION(0x14a80, name_index_equal) {
    ctx->eax = Read32(ctx->ecx);
    ctx->ecx = Arg(ctx, 0);
    ctx->eax = ctx->eax == Read32(ctx->ecx) ? 1 : 0;
    return Ret(ctx, 4);
}
// Inside an instruction; its decode is not known here.
GUEST_UNTRANSLATED_ENTRY(0x14a85, name_index_equal_14a85);

// this-call (address of the other index), ret 4: eax = ecx = 1 when they differ; the
// flags of comparing the two words.
GUEST_FUNCTION(0x14a90, name_index_not_equal) {
    ctx->eax = Read32(ctx->ecx);
    ctx->edx = Arg(ctx, 0);
    Push(ctx, ctx->esi);
    ctx->esi = Read32(ctx->edx);
    FlagsSub<uint32_t>(ctx, ctx->eax, ctx->esi);
    ctx->eax = ctx->eax != ctx->esi ? 1 : 0;
    ctx->ecx = ctx->eax;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// Its final return.
GUEST_ENTRY(0x14aa3, name_index_not_equal_14aa3) { return Ret(ctx, 4); }
