// What the model's units carry alike: the emptying of an array whose records have a
// destructor, and the default zone table that the model and the old format's node carrier
// start with.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
// this-call on the array (capacity), ret 4: every record destroyed in index order
// (`destroy`, this-call on the record), count 0, max = capacity, storage resized through
// `realloc` (dyn_array_realloc). esi = the array, edi = the index.
inline void RecordArrayEmptyBody(GuestContext* ctx, uint32_t element_size, GuestFunction destroy,
                                 uint32_t destroy_return, GuestFunction realloc, uint32_t realloc_return) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4));) {
        CallThiscall(ctx, destroy_return, destroy, Read32(ctx->esi) + ctx->edi * element_size);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, Stack(ctx, 0xc));
    CallThiscall(ctx, realloc_return, realloc, ctx->esi, element_size);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

// The 64 zone records of 24 bytes at `zones`: record i gets +0 = 0, +8 = 1 << i (64-bit),
// +16 = +20 = -1; its +4 is not written.
inline void ZoneTableDefaults(uint32_t zones) {
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t zone = zones + 24 * i;
        Write32(zone, 0);
        Write64(zone + 8, uint64_t{1} << i);
        Write32(zone + 16, 0xFFFFFFFFu);
        Write32(zone + 20, 0xFFFFFFFFu);
    }
}
}  // namespace guest
