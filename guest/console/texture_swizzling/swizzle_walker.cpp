// The swizzled texel order: the walker record (size, axis masks, cursors) and the
// routines that build its masks and spread a coordinate into a mask's bits.
//
// Walker (36 bytes): +0 W, +4 H, +8 D, +12 Mu, +16 Mv, +20 Mw, +24 u cursor,
// +28 v cursor, +32 a third cursor word that nothing here reads.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
// spread(coordinate, mask) as the guest loop computes it: a bit of the coordinate is
// kept where the mask is set, and the coordinate moves up one place for every clear
// bit. The loop stops once the probe passes the mask. A mask with bit 31 set never lets
// it stop (the probe shifts out to 0), where the guest would hang: that stops the
// program instead (callers keep masks within bits 0 to 30). The coordinate is shifted
// in its own stack slot, so the slot is left as the loop leaves it.
uint32_t SpreadOnStack(GuestContext* ctx, uint32_t entry, uint32_t mask) {
    uint32_t result = 0;
    if (mask == 0) return 0;
    if (mask & 0x80000000u) FailGuestState(ctx, entry, "swizzle mask has bit 31 set: the spread never ends");
    uint32_t coordinate = Stack(ctx, 4);
    uint32_t probe = 1;
    for (;;) {
        if (mask & probe)
            result |= coordinate & probe;
        else
            coordinate <<= 1;
        probe <<= 1;
        if (probe > mask) break;
        YieldCheck(ctx);
    }
    SetStack(ctx, 4, coordinate);
    return result;
}
}  // namespace
}  // namespace guest

// ecx = walker; no stack arguments: zeroes the nine words, eax = the walker.
GUEST_FUNCTION(0x1DDD60, swizzle_state_clear) {
    for (uint32_t i = 0; i < 9; ++i) Write32(ctx->ecx + 4 * i, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// this-call (width, height, depth), ret 12: stores the sides and builds Mu, Mv, Mw by
// giving each pass's next bit to u, then v, then w while the level is below the side.
// A side above 2^31 keeps gaining bits once the level has shifted out to 0, where the
// guest would never leave the loop: that stops the program instead.
GUEST_FUNCTION(0x1DDD7F, swizzle_state_init) {
    const uint32_t walker = ctx->ecx;
    const uint32_t w = Arg(ctx, 0), h = Arg(ctx, 1), d = Arg(ctx, 2);
    Write32(walker + 0, w);
    Write32(walker + 4, h);
    Write32(walker + 8, d);
    for (uint32_t off = 12; off <= 32; off += 4) Write32(walker + off, 0);
    uint32_t bit = 1, level = 1;
    for (;;) {
        bool gained = false;
        if (level < w) {
            Write32(walker + 12, Read32(walker + 12) | bit);
            bit <<= 1;
            gained = true;
        }
        if (level < h) {
            Write32(walker + 16, Read32(walker + 16) | bit);
            bit <<= 1;
            gained = true;
        }
        if (level < d) {
            Write32(walker + 20, Read32(walker + 20) | bit);
            bit <<= 1;
            gained = true;
        }
        level <<= 1;
        if (!gained) break;
        if (level == 0) FailGuestState(ctx, 0x1DDD7F, "swizzle side above 2^31: the mask loop never ends");
        YieldCheck(ctx);
    }
    return Ret(ctx, 12);
}

// this-call (coordinate), ret 4: eax = spread(coordinate, Mu).
GUEST_FUNCTION(0x1DDDE0, swizzle_spread_bits_u) {
    ctx->eax = SpreadOnStack(ctx, 0x1DDDE0, Read32(ctx->ecx + 12));
    return Ret(ctx, 4);
}

// this-call (coordinate), ret 4: eax = spread(coordinate, Mv).
GUEST_FUNCTION(0x1DDE09, swizzle_spread_bits_v) {
    ctx->eax = SpreadOnStack(ctx, 0x1DDE09, Read32(ctx->ecx + 16));
    return Ret(ctx, 4);
}

// ecx = value: eax = index of its lowest set bit; ecx kept, eax unchanged for 0 (BSF).
GUEST_FUNCTION(0x1DDE32, swizzle_lowest_set_bit) {
    if (ctx->ecx != 0) ctx->eax = static_cast<uint32_t>(__builtin_ctz(ctx->ecx));
    return Ret(ctx);
}

// stdcall (width, height, u-mask address, v-mask address), ret 16: the masks of a
// power-of-two surface from the logarithms of its sides: the low 2m bits alternate
// u and v, the bits above belong to the longer side.
GUEST_FUNCTION(0x1DDE3E, swizzle_masks_pow2) {
    ctx->ecx = Arg(ctx, 0);
    Call(ctx, 0x1DDE47, swizzle_lowest_set_bit);
    const uint32_t f = ctx->eax;
    ctx->ecx = Arg(ctx, 1);
    Call(ctx, 0x1DDE50, swizzle_lowest_set_bit);
    const uint32_t g = ctx->eax;
    const uint32_t m = f < g ? f : g;
    const uint32_t h = Shl<uint32_t>(1, 2 * m);
    uint32_t mu = f > g ? ((0u - h) | 0x55555555u) : ((h - 1) & 0x55555555u);
    uint32_t mv = f < g ? ((0u - h) | 0xAAAAAAAAu) : ((h - 1) & 0xAAAAAAAAu);
    const uint32_t all = Shl<uint32_t>(1, f + g) - 1;
    Write32(Arg(ctx, 2), mu & all);
    Write32(Arg(ctx, 3), mv & all);
    return Ret(ctx, 16);
}
