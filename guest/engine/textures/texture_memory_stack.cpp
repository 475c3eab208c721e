// The out-of-line aligned push on a memory stack, which the texture code's address range
// holds: the block starts at the top rounded up to the alignment, and a block that would
// pass the end of the current chunk goes into a new chunk of the size plus the alignment.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);

namespace guest {
namespace {
constexpr uint32_t kTop = 0, kEnd = 4;
constexpr uint32_t kRetAllocChunk = 0x10a59d;  // chosen inside the routine

// eax = the top of stack esi rounded up to alignment ecx; the top moves past n bytes (edx).
void Reserve(GuestContext* ctx) {
    ctx->eax = (Read32(ctx->esi + kTop) + ctx->ecx - 1) & (0u - ctx->ecx);
    Write32(ctx->esi + kTop, ctx->eax + ctx->edx);
}
}  // namespace
}  // namespace guest

// cdecl (memory stack, size, alignment as a power of two) -> eax = the reserved block.
GUEST_FUNCTION(0x10a570, mem_stack_push_aligned) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    ctx->edx = Stack(ctx, 0xC);
    ctx->ecx = Stack(ctx, 0x10);
    guest::Reserve(ctx);
    if (ctx->eax + ctx->edx > Read32(ctx->esi + guest::kEnd)) {  // unsigned, as the guest compares
        CallThiscall(ctx, guest::kRetAllocChunk, mem_stack_alloc_chunk, ctx->esi, ctx->edx + ctx->ecx);
        ctx->edx = Stack(ctx, 0xC);
        ctx->ecx = Stack(ctx, 0x10);
        guest::Reserve(ctx);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
