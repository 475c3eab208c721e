// The memory stack: chunks of working memory taken from the allocator object, handed
// out by moving a top pointer and given back all at once; released chunks go onto one
// free list shared by every stack.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kFreeChunks = 0x2fa100;
constexpr uint32_t kChunkTag = 0x2312f4;

// MemStack fields and MemChunk fields.
constexpr uint32_t kTop = 0, kEnd = 4, kChunkSize = 8, kTopChunk = 12;
constexpr uint32_t kNext = 0, kDataSize = 4, kData = 8;

// this-call (minimum data size), ret 4, from the guard frame on: esi = the stack.
void AllocChunk(GuestContext* ctx) {
    GuardFrameEnter(ctx, 0x19a880, 12);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);  // n
    SetTryState(ctx, 0);
    // First fit from the head; ecx = the predecessor (0 at the head).
    ctx->ecx = 0;
    ctx->eax = Read32(kFreeChunks);
    while (ctx->eax != 0 && S32(Read32(ctx->eax + kDataSize)) < S32(ctx->edi)) {
        ctx->ecx = ctx->eax;
        ctx->eax = Read32(ctx->eax + kNext);
        YieldCheck(ctx);
    }
    if (ctx->eax != 0) {
        Write32(ctx->ecx != 0 ? ctx->ecx + kNext : kFreeChunks, Read32(ctx->eax + kNext));
    } else {
        ctx->ebx = Read32(ctx->esi + kChunkSize) - 12;
        if (S32(ctx->ebx) < S32(ctx->edi)) ctx->ebx = ctx->edi;
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x2f612, VirtualTarget(ctx->ecx, 0), ctx->ecx, ctx->ebx + 12, kChunkTag);
        // The chain cannot go on without the chunk: stop here rather than write through 0.
        if (ctx->eax == 0) FailGuestState(ctx, 0x2f5b0, "mem_stack_alloc_chunk: the allocator gave no chunk");
        Write32(ctx->eax + kDataSize, ctx->ebx);
    }
    Write32(ctx->eax + kNext, Read32(ctx->esi + kTopChunk));
    Write32(ctx->esi + kTopChunk, ctx->eax);
    ctx->ecx = ctx->eax + kData;
    Write32(ctx->esi + kTop, ctx->ecx);
    Write32(ctx->esi + kEnd, ctx->ecx + Read32(ctx->eax + kDataSize));
    ctx->eax = ctx->ecx;
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

// this-call (chunk size), ret 4: an empty stack; eax = 0.
GUEST_FUNCTION(0x2f420, mem_stack_construct) {
    Write32(ctx->ecx + kChunkSize, Arg(ctx, 0));
    Write32(ctx->ecx + kTopChunk, 0);
    Write32(ctx->ecx + kEnd, 0);
    Write32(ctx->ecx + kTop, 0);
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// this-call: asserts that the stack holds no chunk.
GUEST_FUNCTION(0x2f440, mem_stack_assert_released) {
    GuardFrameEnter(ctx, 0x19a860, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (Read32(ctx->esi + kTopChunk) != 0) CallCdecl(ctx, 0x2f47f, guest_assert_fail, 0x231264, 0x231274, 42);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_RETHROW_FUNCLET(0x2f494, mem_stack_assert_released_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x2f4a8, mem_stack_assert_released_unwind_funclet, 0x231238);

// this-call: asserts that the stack is empty, then frees the whole shared free list.
GUEST_FUNCTION(0x2f4d0, mem_stack_destroy) {
    GuardFrameEnter(ctx, 0x19a870, 12);
    SetTryState(ctx, 0);
    Call(ctx, 0x2f4ee, mem_stack_assert_released);
    while ((ctx->eax = Read32(kFreeChunks)) != 0) {
        Write32(kFreeChunks, Read32(ctx->eax + kNext));
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x2f508, VirtualTarget(ctx->ecx, 2), ctx->ecx, ctx->eax);
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_RETHROW_FUNCLET(0x2f51f, mem_stack_destroy_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x2f533, mem_stack_destroy_unwind_funclet, 0x23129c);

// Inside the name funclet's push of the format: cdq and `and al, [eax]` decoded from
// its bytes, then the funclet from its call on.
GUEST_ENTRY(0x2f53a, mem_stack_destroy_unwind_funclet_2f53a) {
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
    SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
    Call(ctx, 0x2f542, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x2f54e, guest_cxx_throw);
}

// this-call (chunk of the chain or 0), ret 4: moves the chunks above it onto the free
// list, lowest last, and puts the top back to the start of that chunk's data.
GUEST_FUNCTION(0x2f560, mem_stack_release_to) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->edx = Stack(ctx, 8);
    while ((ctx->eax = Read32(ctx->esi + kTopChunk)) != ctx->edx) {
        // A chunk that is not in the chain walks past the bottom: the next step would
        // unlink a chunk at address 0 and walk on through whatever that word holds.
        if (ctx->eax == 0) FailGuestState(ctx, 0x2f560, "mem_stack_release_to: the chunk is not in the stack's chain");
        Write32(ctx->esi + kTopChunk, Read32(ctx->eax + kNext));
        Write32(ctx->eax + kNext, Read32(kFreeChunks));
        Write32(kFreeChunks, ctx->eax);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kTop, 0);
    Write32(ctx->esi + kEnd, 0);
    if (ctx->eax != 0) {
        ctx->ecx = ctx->eax + kData;
        Write32(ctx->esi + kTop, ctx->ecx);
        Write32(ctx->esi + kEnd, ctx->ecx + Read32(ctx->eax + kDataSize));
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (minimum data size), ret 4: a free chunk that fits, else a new one of at
// least the stack's chunk size, becomes the top chunk; eax = the new top.
GUEST_FUNCTION(0x2f5b0, mem_stack_alloc_chunk) {
    AllocChunk(ctx);
    return Ret(ctx, 4);
}

// The tail bytes of mem_stack_release_to decode into flag changes that run into the routine.
GUEST_ENTRY(0x2f5ad, mem_stack_alloc_chunk_2f5ad) {
    AllocChunk(ctx);
    return Ret(ctx, 4);
}

GUEST_RETHROW_FUNCLET(0x2f649, mem_stack_alloc_chunk_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x2f65d, mem_stack_alloc_chunk_unwind_funclet, 0x2312bc);
