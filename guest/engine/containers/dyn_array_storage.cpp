// Storage of the engine's growable arrays: reallocation through the allocator
// object and removal with the shrink rule.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x13580, mem_copy);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kReallocTag = 0x231348;
}  // namespace
}  // namespace guest

// this-call (element size), ret 4: data = allocator slot 1 (data, max * size, tag).
// The allocator is called every time, also for 0 bytes or an unchanged size.
GUEST_FUNCTION(0x30330, dyn_array_realloc) {
    GuardFrameEnter(ctx, 0x19a890, 16);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x18, ctx->esi);  // the frame keeps the array for the name funclet
    ctx->eax = Read32(ctx->esi + 8) * Read32(ctx->ebp + 8);
    ctx->ecx = Read32(kAllocatorGlobal);
    PushArgs(ctx, kReallocTag);
    Push(ctx, ctx->eax);
    ctx->eax = Read32(ctx->esi);
    Push(ctx, ctx->eax);
    ctx->edx = Read32(ctx->ecx);
    SetTryState(ctx, 0);
    Call(ctx, 0x30378, Read32(ctx->edx + 4));
    Write32(ctx->esi, ctx->eax);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

GUEST_RETHROW_FUNCLET(0x3038d, dyn_array_realloc_rethrow_funclet, -28, -20, eax, ecx);

// The name funclet with a second history entry: the array's max and the element size.
GUEST_FUNCTION(0x303a1, dyn_array_realloc_unwind_funclet) {
    GuardAppendName(ctx, 0x303a1, 0x231328, error_history_append_unwind);
    ctx->esp += 8;
    ctx->eax = Read32(ctx->ebp + 8);
    Push(ctx, ctx->eax);
    ctx->ecx = Read32(ctx->ebp - 0x18);
    ctx->edx = Read32(ctx->ecx + 8);
    Push(ctx, ctx->edx);
    Push(ctx, 0x23131c);
    Call(ctx, 0x303c8, error_history_append_unwind);
    // Only the format text is dropped: the rethrow takes the two words left (max and
    // element size) as its argument slots, dropping one and zeroing the other, as the
    // short funclets do with the two words of the name call.
    ctx->esp += 4;
    GuardRethrowInFlight(ctx, 0x303d6, guest_cxx_throw);
}

// this-call (index, n, element size), ret 12: removes n elements at index, closes the
// gap, and gives storage back when the array has become loose.
GUEST_FUNCTION(0x303e0, dyn_array_remove) {
    uint32_t n = Arg(ctx, 1);
    if (n == 0) return Ret(ctx, 12);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x14);  // element size
    uint32_t index = Stack(ctx, 0xC);
    uint32_t count = Read32(ctx->esi + 4);
    uint32_t data = Read32(ctx->esi);
    ctx->eax = data + index * ctx->edi;
    CallCdecl(ctx, 0x3041b, mem_copy, ctx->eax, data + (index + n) * ctx->edi, (count - index - n) * ctx->edi);
    uint32_t c = count - n;
    Write32(ctx->esi + 4, c);
    uint32_t max = Read32(ctx->esi + 8);
    uint32_t slack = max - c;
    bool loose = S32(3 * c) < S32(2 * max) || S32(slack * ctx->edi) >= 16384;
    if (loose && (S32(slack) > 64 || c == 0)) {
        Write32(ctx->esi + 8, c);
        Push(ctx, ctx->edi);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x30452, dyn_array_realloc);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
