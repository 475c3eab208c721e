// The archive base record: its constructor and deleting destructor, those of the static
// saving archive, the end-of-data test, the readers of the word at +44, and the bit and
// pointed-word serialisers that archive vtables share.
#include "guest/engine/containers/common_sequences.h"

GUEST_EXTERN(0x35e40, archive_base_destruct);
GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kArchiveVtable = 0x2295c0;
constexpr uint32_t kSavingArchiveVtable = 0x229620;
constexpr uint32_t kVersion1 = 83, kVersion2 = 400, kVersion3 = 25;

// Virtual slots of an archive (vtable byte offsets).
constexpr uint32_t kSlotSerialize = 4, kSlotPosition = 40, kSlotSize = 44;
}  // namespace
}  // namespace guest

// this-call -> this: the base values (version words 83, 400, 25; flags 0; +32..+40 = 1).
// Entry 1 (0x110d4) stores the flag words from ecx and edx as the caller leaves them.
namespace guest {
static void archive_construct_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        ctx->eax = ctx->ecx;
        ctx->ecx = FlagsLogic<uint32_t>(ctx, 0);
        ctx->edx = 1;
        Write32(ctx->eax, kArchiveVtable);
        Write32(ctx->eax + 4, kVersion1);
        Write32(ctx->eax + 8, kVersion2);
        Write32(ctx->eax + 12, kVersion3);
    }
    Write32(ctx->eax + 16, ctx->ecx);
    Write32(ctx->eax + 20, ctx->ecx);
    Write32(ctx->eax + 24, ctx->ecx);
    Write32(ctx->eax + 28, ctx->ecx);
    Write32(ctx->eax + 32, ctx->edx);
    Write32(ctx->eax + 36, ctx->edx);
    Write32(ctx->eax + 40, ctx->edx);
    Write32(ctx->eax + 44, ctx->ecx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x110b0, archive_construct) { archive_construct_body(ctx, 0); }
GUEST_ENTRY(0x110d4, archive_construct_110d4) { archive_construct_body(ctx, 1); }

// this-call (flags), ret 4 -> this: the base vtable back; bit 0 frees the record.
// The entries decode the free path from inside its instructions.
namespace guest {
enum ArchiveDeleteEntry { kDeleteStart, kDeleteOrEax, kDeletePopad, kDeleteSub, kDeleteAtFree };
static void archive_delete_body(GuestContext* ctx, ArchiveDeleteEntry entry) {
    switch (entry) {
        case kDeleteOrEax: goto or_eax;
        case kDeletePopad: goto popad;
        case kDeleteSub: goto sub_at_eax;
        case kDeleteAtFree: goto free_call;
        case kDeleteStart: break;
    }
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kArchiveVtable);
    if ((Stack(ctx, 8) & 1) == 0) goto done;
    ctx->ecx = Read32(kAllocatorGlobal);
    goto load_vtable;
popad:
    Popad(ctx);
sub_at_eax:
    Write32(ctx->eax, Read32(ctx->eax) - ctx->eax);
    goto load_vtable;
or_eax:
    ctx->eax |= kAllocatorGlobal;
load_vtable:
    ctx->eax = Read32(ctx->ecx);
free_call:
    Push(ctx, ctx->esi);
    Call(ctx, 0x1110c, Read32(ctx->eax + 8));
done:
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x110f0, archive_delete) { archive_delete_body(ctx, kDeleteStart); }
GUEST_ENTRY(0x11101, archive_delete_11101) { archive_delete_body(ctx, kDeleteOrEax); }
GUEST_UNTRANSLATED_ENTRY(0x11102, archive_delete_11102);
GUEST_ENTRY(0x11103, archive_delete_11103) { archive_delete_body(ctx, kDeletePopad); }
GUEST_ENTRY(0x11104, archive_delete_11104) { archive_delete_body(ctx, kDeleteSub); }
GUEST_ENTRY(0x11108, archive_delete_11108) { archive_delete_body(ctx, kDeleteAtFree); }
// After the routine: add [eax+0x90909090], dl; then the fill bytes run into the
// vector constructor loop.
GUEST_ENTRY(0x11111, archive_delete_11111) {
    Write8(ctx->eax + 0x90909090u, Read8(ctx->eax + 0x90909090u) + Lo8(ctx->edx));
    return TailCall(ctx, guest_vector_ctor_iterator);
}

// this-call -> this: the base values with vtable 0x229620 and the saving flag set.
// Entry 1 (0x11235) decodes add [eax], al and then stores from +12 on.
namespace guest {
static void saving_archive_construct_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    } else {
        ctx->eax = ctx->ecx;
        ctx->ecx = 1;
        ctx->edx = 0;
        Write32(ctx->eax + 4, kVersion1);
        Write32(ctx->eax + 8, kVersion2);
    }
    Write32(ctx->eax + 12, kVersion3);
    Write32(ctx->eax + 16, ctx->edx);
    Write32(ctx->eax + 24, ctx->edx);
    Write32(ctx->eax + 28, ctx->edx);
    Write32(ctx->eax + 32, ctx->ecx);
    Write32(ctx->eax + 36, ctx->ecx);
    Write32(ctx->eax + 40, ctx->ecx);
    Write32(ctx->eax + 44, ctx->edx);
    Write32(ctx->eax, kSavingArchiveVtable);
    Write32(ctx->eax + 20, ctx->ecx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x11220, saving_archive_construct) { saving_archive_construct_body(ctx, 0); }
GUEST_ENTRY(0x11235, saving_archive_construct_11235) { saving_archive_construct_body(ctx, 1); }

// this-call (flags), ret 4 -> this. Entry 1 (0x11261) has esi saved already.
namespace guest {
static void saving_archive_delete_body(GuestContext* ctx, int entry) {
    if (entry == 0) Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x11268, archive_base_destruct);
    if (Stack(ctx, 8) & 1) {
        ctx->ecx = Read32(kAllocatorGlobal);
        Push(ctx, ctx->esi);
        ctx->eax = Read32(ctx->ecx);
        Call(ctx, 0x1127b, Read32(ctx->eax + 8));
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x11260, saving_archive_delete) { saving_archive_delete_body(ctx, 0); }
GUEST_ENTRY(0x11261, saving_archive_delete_11261) { saving_archive_delete_body(ctx, 1); }

// this-call -> 1 when the position (slot 10) has reached the size (slot 11); 0 when
// the archive has no position.
GUEST_FUNCTION(0x11060, archive_at_end) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->eax = Read32(ctx->esi);
    Call(ctx, 0x11069, Read32(ctx->eax + kSlotPosition));
    ctx->edi = ctx->eax;
    if (ctx->edi == 0xFFFFFFFFu) {
        ctx->eax = 0;
    } else {
        ctx->ecx = ctx->esi;
        ctx->edx = Read32(ctx->esi);
        Call(ctx, 0x11077, Read32(ctx->edx + kSlotSize));
        ctx->eax = S32(ctx->edi) >= S32(ctx->eax) ? 1 : 0;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x11090, archive_word44_is_zero) {
    ctx->edx = Read32(ctx->ecx + 44);
    FlagsLogic<uint32_t>(ctx, ctx->edx);
    ctx->eax = ctx->edx == 0 ? 1 : 0;
    return Ret(ctx);
}

GUEST_FUNCTION(0x110a0, archive_word44_get) {
    ctx->eax = Read32(ctx->ecx + 44);
    return Ret(ctx);
}
// Fill bytes before the routine that execute as no-operations.
GUEST_ENTRY(0x1109b, archive_word44_get_1109b) { return TailCall(ctx, archive_word44_get); }

// this-call (buffer, bit count), ret 8: slot 1 moves the bytes that hold the bits; a
// loading archive then clears the bits of the last byte beyond the count. Entry 1
// (0x112be) is the mask step with eax = bits, edx = the division's sign adjustment.
namespace guest {
static void archive_serialize_bits_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto mask_byte;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x18);
    ctx->ebx = Stack(ctx, 0x14);
    ctx->eax = ctx->edi + 7;
    Push(ctx, static_cast<uint32_t>(S32(ctx->eax) / 8));
    Push(ctx, ctx->ebx);
    ctx->edx = Read32(ctx->esi);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x112b1, Read32(ctx->edx + kSlotSerialize));
    if (Read32(ctx->esi + 16) == 0) goto epilogue;
    ctx->eax = ctx->edi;
    ctx->edx = S32(ctx->eax) < 0 ? 7 : 0;
mask_byte:
    if (S32(ctx->edi) % 8 != 0) {
        uint32_t at = ctx->ebx + Sar<uint32_t>(ctx->eax + ctx->edx, 3);
        uint32_t mask = Shl<uint32_t>(1, static_cast<uint32_t>(S32(ctx->edi) % 8)) - 1;
        Write8(at, Read8(at) & mask);
    }
epilogue:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x11290, archive_serialize_bits) { archive_serialize_bits_body(ctx, 0); }
GUEST_ENTRY(0x112be, archive_serialize_bits_112be) { archive_serialize_bits_body(ctx, 1); }

// this-call (address of a pointer word, second word), popped by slot 1: the arguments
// become (the pointer, 4) and the routine jumps to slot 1.
GUEST_FUNCTION(0x112e0, archive_serialize_pointed4) {
    ctx->edx = Read32(Arg(ctx, 0));
    ctx->eax = Read32(ctx->ecx);
    SetStack(ctx, 8, 4);
    SetStack(ctx, 4, ctx->edx);
    return TailCall(ctx, Read32(ctx->eax + kSlotSerialize));
}
// Inside the load of the vtable: and eax, 0xffffff08; add [eax], al; then the store of
// the pointer and the jump through the vtable at eax.
GUEST_ENTRY(0x112ea, archive_serialize_pointed4_112ea) {
    ctx->eax &= 0xFFFFFF08u;
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    SetStack(ctx, 4, ctx->edx);
    return TailCall(ctx, Read32(ctx->eax + kSlotSerialize));
}
