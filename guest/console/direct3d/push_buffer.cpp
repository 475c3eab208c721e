// Graphics library: the push-buffer writer that every appender of command words uses.
#include "guest/console/direct3d/device.h"

GUEST_EXTERN(0x1b5070, d3d_kick_off_and_wait);

// No arguments: eax = the write pointer after a service of kick-off size.
GUEST_FUNCTION(0x1b5230, d3d_push_buffer_make_space) {
    Push(ctx, Read32(kD3dKickOffSize));
    Call(ctx, 0x1b523b, d3d_kick_off_and_wait);
    return Ret(ctx);
}

// ecx, edx: the two words to append; eax = the advanced write pointer, ecx and edx kept.
// The test is on the pointer after the pair, so a pair ending at the limit services first.
GUEST_FUNCTION(0x1b11e0, d3d_push_buffer_put2) {
    uint32_t device = D3dDevicePointer();
    uint32_t p = Read32(device + kDevWritePointer) + 8;
    while (p >= Read32(device + kDevLimit)) {
        Push(ctx, ctx->ecx);
        Push(ctx, ctx->edx);
        Call(ctx, 0x1b11fd, d3d_push_buffer_make_space);
        ctx->edx = Pop(ctx);
        ctx->ecx = Pop(ctx);
        YieldCheck(ctx);
        device = D3dDevicePointer();
        p = Read32(device + kDevWritePointer) + 8;
    }
    Write32(device + kDevWritePointer, p);
    Write32(p - 8, ctx->ecx);
    Write32(p - 4, ctx->edx);
    ctx->eax = p;
    return Ret(ctx);
}

// (record, word count n), ret 8: eax = a write pointer with room for n words. Room
// within the slack above the limit is taken as it is; otherwise the service is asked
// for the kick-off size, or for the whole request when that is larger.
GUEST_FUNCTION(0x1b5240, d3d_push_buffer_reserve) {
    uint32_t record = Arg(ctx, 0);
    uint32_t need = 4 * Arg(ctx, 1);
    uint32_t w = Read32(record + kDevWritePointer);
    if (w + need < Read32(record + kDevLimit) + kPushBufferSlack) {
        ctx->eax = w;
        return Ret(ctx, 8);
    }
    uint32_t k = Read32(kD3dKickOffSize);
    Push(ctx, need > k ? need : k);
    Call(ctx, 0x1b526f, d3d_kick_off_and_wait);
    return Ret(ctx, 8);
}
