// Format tests of the swizzle path: whether a texture format is stored swizzled and
// how many bytes one of its texels takes.
#include "runtime/kit/kit.h"

// stdcall (format), ret 4: eax = 1 for the swizzled codes (signed ranges, so every
// negative code gives 0).
GUEST_FUNCTION(0x1DE494, swizzle_format_is_swizzled) {
    const int32_t code = S32(Arg(ctx, 0));
    const bool swizzled = (code >= 0 && code <= 7) || code == 11 || code == 25 || code == 26 ||
                          (code >= 39 && code <= 45) || code == 50 || code == 51 || (code >= 56 && code <= 60);
    ctx->eax = swizzled ? 1 : 0;
    return Ret(ctx, 4);
}

// stdcall (format), ret 4: eax = 4, 2, 1 or 0 through the game's byte table (one case
// index per code 0 to 65) and its four-entry case table.
GUEST_FUNCTION(0x1DE4D8, swizzle_format_bytes_per_texel) {
    const uint32_t code = Arg(ctx, 0);
    ctx->eax = 0;
    if (code <= 65) {
        switch (const uint32_t target = JumpTableTarget(0x1DE502, Read8(0x1DE512 + code))) {
            case 0x1DE4EF: ctx->eax = 4; break;
            case 0x1DE4F3: ctx->eax = 2; break;
            case 0x1DE4F8: ctx->eax = 1; break;
            case 0x1DE4FD: ctx->eax = 0; break;
            default: FailJumpTable(ctx, 0x1DE4E8, target);
        }
    }
    return Ret(ctx, 4);
}
