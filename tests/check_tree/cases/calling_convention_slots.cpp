// Planted faults of the calling-convention and registers-after-call checks at indirect
// calls whose slot a fact describes (each "expect:" line must be reported there, and no
// other line of this file).
#include "runtime/kit/kit.h"

namespace guest {
namespace {
// tree-check slot kSlotSerialize: archive slot 1, this-call (data, length), ret 8, no result
// tree-check slot kSlotPosition: archive slot 10, this-call, ret, eax = the position or -1
constexpr uint32_t kSlotSerialize = 1, kSlotPosition = 10;
// The same slot as a byte offset into the virtual table.
constexpr uint32_t kSerializeOffset = 4;  // tree-check slot kSerializeOffset: archive slot 1, this-call, ret 8, no result
// tree-check slot kImportClose: kernel import NtClose, stdcall (handle), ret 4, eax = the
// status
constexpr uint32_t kImportClose = 0x7af0;
// tree-check slot kPrintSlot: log device slot 2, cdecl (format, ...), ret, no result
constexpr uint32_t kPrintSlot = 2;
constexpr uint32_t kUnknownSlot = 7;  // no fact: not judged
// tree-check slot kExportSlot: property slot 35, this-call (index, buffer, object, object, flags), ret 20,
// result not given
constexpr uint32_t kExportSlot = 35;
// tree-check slot kOddPops: archive slot 1, this-call, ret 6, no result  // expect: mark
constexpr uint32_t kOddPops = 1;

// The archive's (esi) slot 1 through a helper.
void ArchiveBytes(GuestContext* ctx, uint32_t return_address, uint32_t slot, uint32_t data, uint32_t length) {
    CallThiscall(ctx, return_address, VirtualTarget(ctx->esi, slot), ctx->esi, data, length);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x7a00, slot_faults) {
    Push(ctx, 8u);
    Push(ctx, ctx->edi);
    ctx->ecx = ctx->esi;
    ctx->eax = Read32(ctx->esi);
    // the slot pops its 8 bytes itself
    Call(ctx, 0x7a05, Read32(ctx->eax + kSerializeOffset));  // expect: calling-convention
    ctx->esp += 8;
    CallThiscall(ctx, 0x7a0a, VirtualTarget(ctx->esi, kSlotSerialize), ctx->esi, ctx->edi);  // expect: calling-convention
    CallThiscall(ctx, 0x7a0f, VirtualTarget(ctx->esi, kSlotSerialize), ctx->esi, ctx->edi, 4u);
    Write32(ctx->edi, ctx->eax);  // expect: registers-after-call
    CallCdecl(ctx, 0x7a14, Read32(kImportClose), ctx->ebx);  // expect: calling-convention
    CallStdcall(ctx, 0x7a19, Read32(kImportClose), ctx->ebx, 0u);  // expect: calling-convention
    CallThiscall(ctx, 0x7a1e, VirtualTarget(ctx->esi, kPrintSlot), ctx->esi, 0x7af4u);  // expect: calling-convention
    guest::ArchiveBytes(ctx, 0x7a23, kSlotSerialize, ctx->edi, 4u);
    ctx->ebx = ctx->eax;  // expect: registers-after-call
    // a slot index read as a byte offset reaches slot 0's neighbour
    Call(ctx, 0x7a28, Read32(Read32(ctx->esi) + kSlotPosition));  // expect: calling-convention
    return Ret(ctx);
}

GUEST_FUNCTION(0x7a40, slot_clean) {
    CallThiscall(ctx, 0x7a45, VirtualTarget(ctx->esi, kSlotSerialize), ctx->esi, ctx->edi, 4u);
    guest::ArchiveBytes(ctx, 0x7a4a, kSlotSerialize, ctx->edi, 4u);
    CallThiscall(ctx, 0x7a4f, VirtualTarget(ctx->esi, kSlotPosition), ctx->esi);
    ctx->ebx = ctx->eax;
    Push(ctx, 4u);
    Push(ctx, ctx->edi);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x7a54, Read32(Read32(ctx->esi) + 4 * kSlotSerialize));
    Push(ctx, 4u);
    Push(ctx, ctx->edi);
    ctx->ecx = ctx->esi;
    ctx->eax = Read32(ctx->esi);
    Call(ctx, 0x7a59, Read32(ctx->eax + kSerializeOffset));
    CallStdcall(ctx, 0x7a5e, Read32(kImportClose), ctx->ebx);
    ctx->ebx = ctx->eax;
    CallCdecl(ctx, 0x7a63, VirtualTarget(ctx->esi, kPrintSlot), 0x7af4u, ctx->ebx);
    CallThiscall(ctx, 0x7a68, VirtualTarget(ctx->esi, kUnknownSlot), ctx->esi, 1u, 2u, 3u);
    ctx->ebx = ctx->eax;  // not checked: no fact gives the slot
    CallThiscall(ctx, 0x7a6d, VirtualTarget(ctx->esi, kExportSlot), ctx->esi, 0u, ctx->edi, ctx->ebx, ctx->ebx, 0u);
    ctx->ebx = ctx->eax;  // not checked: its fact gives no result
    CallThiscall(ctx, 0x7a72, VirtualTarget(ctx->esi, kExportSlot), ctx->esi, 0u, ctx->edi, ctx->ebx, 0u);  // expect: calling-convention
    return Ret(ctx);
}
