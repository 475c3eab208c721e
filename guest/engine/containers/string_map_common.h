// What the string pair map and the configuration maps of the same design share: the text
// of a counted wide string as the maps hash and compare it, the append of one pair slot
// with the arrays' growth rule, and the freeing of a block through the allocator object.
#pragma once
#include "guest/engine/containers/common_sequences.h"
#include "runtime/kit/kit.h"

// A unit that includes this names dyn_array_realloc with GUEST_EXTERN itself too, so that
// the dispatch build sees its calls.
GUEST_EXTERN(0x30330, dyn_array_realloc);

namespace guest {
// The text of a counted wide string, or the empty text (0x2298a8) when its count is 0.
inline uint32_t MapStringText(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : 0x2298a8u; }

// Appends one pair slot to the pair array at `array`: count + 1, and when that passes max,
// max grows by the arrays' rule and the storage is resized for `pair_size`-byte pairs (the
// new index kept on the stack over the call); eax = the new slot's index.
inline void AppendPairSlot(GuestContext* ctx, uint32_t array, uint32_t pair_size, uint32_t realloc_return) {
    ctx->eax = Read32(array + 4);
    const uint32_t count = ctx->eax + 1;
    Write32(array + 4, count);
    if (S32(count) > S32(Read32(array + 8))) {
        Write32(array + 8, DynArrayGrownMax(count));
        Push(ctx, ctx->eax);
        CallThiscall(ctx, realloc_return, dyn_array_realloc, array, pair_size);
        ctx->eax = Pop(ctx);
    }
}

// Frees a block through slot 2 of the allocator object (the guest global 0x2961a0).
inline void FreeMapBlock(GuestContext* ctx, uint32_t return_address, uint32_t block) {
    const uint32_t allocator = Read32(0x2961a0);
    CallThiscall(ctx, return_address, VirtualTarget(allocator, 2), allocator, block);
}
}  // namespace guest
