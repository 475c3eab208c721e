// Planted faults of the check of blocks written through before a test of the allocation
// (each "expect:" line must be reported there, and no other line of this file).
#include "runtime/kit/kit.h"

GUEST_FUNCTION(0x11000, mem_operator_new) {
    ctx->eax = Read32(0xc820);
    return Ret(ctx);
}
GUEST_FUNCTION(0xc200, block_construct) {
    Write32(ctx->ecx, 1);
    return Ret(ctx);
}

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kTag = 0xc800;
void Allocate(GuestContext* ctx, uint32_t return_address, uint32_t size) {
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(allocator, 0), allocator, size, kTag);
}
uint32_t NewBlock(GuestContext* ctx, uint32_t return_address, uint32_t size) {
    CallCdecl(ctx, return_address, mem_operator_new, size);
    return ctx->eax;
}
void Fill(uint32_t block, uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) Write32(block + 4 * i, 0);
}
// A frame word and its setter, as units keep a block in a guest local.
uint32_t Local(GuestContext* ctx, int32_t slot) { return Read32(ctx->ebp + static_cast<uint32_t>(slot)); }
void SetLocal(GuestContext* ctx, int32_t slot, uint32_t v) { Write32(ctx->ebp + static_cast<uint32_t>(slot), v); }
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xc300, allocation_faults) {
    // the engine allocator's block, through a register copy with an offset
    Allocate(ctx, 0xc305, 20);
    ctx->edi = ctx->eax;
    Write32(ctx->edi + 12, 1);  // expect: allocation-unchecked
    // mem_operator_new's block, returned by a helper, filled by another
    const uint32_t block = NewBlock(ctx, 0xc30a, 16);
    Fill(block, 4);  // expect: allocation-unchecked
    // constructed without a test
    CallCdecl(ctx, 0xc306, mem_operator_new, 8u);
    CallThiscall(ctx, 0xc307, block_construct, ctx->eax);  // expect: allocation-unchecked
    // the allocator's slot called in place
    const uint32_t allocator = Read32(0x2961a0);
    CallThiscall(ctx, 0xc308, VirtualTarget(allocator, 0), allocator, 4u, 0xc800u);
    Write32(ctx->eax, 2);  // expect: allocation-unchecked
    // the slot read open-coded through ecx, the guest's mov eax, [ecx]; call [eax]
    ctx->ecx = Read32(guest::kAllocatorGlobal);
    CallThiscall(ctx, 0xc309, Read32(Read32(ctx->ecx)), ctx->ecx, 8u, 0xc800u);
    ctx->edi = ctx->eax;
    Write32(ctx->edi, 3);  // expect: allocation-unchecked
    return Ret(ctx);
}

GUEST_FUNCTION(0xc400, allocation_sound) {
    // tested, as the guest does
    Allocate(ctx, 0xc405, 20);
    if (ctx->eax != 0) Write32(ctx->eax + 4, 1);
    // a stop where the guest would write at address 0
    Allocate(ctx, 0xc406, 24);
    ctx->esi = ctx->eax;
    if (ctx->esi == 0) FailGuestState(ctx, 0xc400, "no memory for the record");
    Write32(ctx->esi, 3);
    // a return on the failed path
    const uint32_t block = guest::NewBlock(ctx, 0xc40b, 8);
    if (!block) return Ret(ctx);
    guest::Fill(block, 2);
    // another allocator's slot 0 (not the engine's), and a new value in the register
    CallThiscall(ctx, 0xc407, VirtualTarget(ctx->ebx, 0), ctx->ebx, 4u);
    Write32(ctx->eax, 4);
    CallCdecl(ctx, 0xc408, mem_operator_new, 8u);
    ctx->eax = Read32(0xc810);
    Write32(ctx->eax, 5);
    // the block stored, not written through
    CallCdecl(ctx, 0xc409, mem_operator_new, 8u);
    Write32(ctx->ebp + 8, ctx->eax);
    // a mark with the reason
    CallCdecl(ctx, 0xc40a, mem_operator_new, 8u);
    // tree-check allocation-unchecked: planted mark (the allocator of this path never fails)
    Write32(ctx->eax, 6);
    return Ret(ctx);
}

// A block kept in memory and read back is the same block.
GUEST_FUNCTION(0xc480, stored_block_faults) {
    // stored in a record word, then written through as read back
    CallCdecl(ctx, 0xc481, mem_operator_new, 8u);
    Write32(ctx->esi + 4, ctx->eax);
    Write32(Read32(ctx->esi + 4) + 8, 1);  // expect: allocation-unchecked
    // kept in a frame local through the unit's setter and read back
    guest::Allocate(ctx, 0xc482, 64);
    guest::SetLocal(ctx, -0x20, ctx->eax);
    guest::Fill(guest::Local(ctx, -0x20), 16);  // expect: allocation-unchecked
    // a test of the value stored tells of the word, and a test of the word of the value
    CallCdecl(ctx, 0xc483, mem_operator_new, 8u);
    Write32(ctx->esi + 12, ctx->eax);
    if (ctx->eax == 0) return Ret(ctx);
    Write32(Read32(ctx->esi + 12), 2);
    CallCdecl(ctx, 0xc484, mem_operator_new, 8u);
    guest::SetLocal(ctx, -0x24, ctx->eax);
    if (guest::Local(ctx, -0x24) == 0) FailGuestState(ctx, 0xc480, "no memory for the local block");
    Write32(ctx->eax, 3);
    // a new value stored over the word
    CallCdecl(ctx, 0xc485, mem_operator_new, 8u);
    Write32(ctx->esi + 16, ctx->eax);
    Write32(ctx->esi + 16, ctx->edi);
    Write32(Read32(ctx->esi + 16), 4);
    return Ret(ctx);
}
