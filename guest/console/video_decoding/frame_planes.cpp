// The picture step of a frame: up to four planes (alpha, luma, two half-size chroma planes)
// handed one by one to the plane decoder, sizes rounded up to whole 8x8 blocks. Only the size
// words of the coded data are read here; every write is the plane decoder's.
//
// The plane calls return to addresses chosen inside this routine's own range.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20F8B0, video_decode_plane);

namespace guest {
namespace {
constexpr uint32_t kDecodeAlpha = 0x00100000, kNoSizeWords = 0x00008000, kNoChroma = 0x00020000;

uint32_t RoundUp8(uint32_t v) { return (v + 7) & ~7u; }
}  // namespace
}  // namespace guest

// [esp+4].. 14 arguments: luma dest/ref, alpha dest/ref, change map, width, height, pitch,
// rows, video data, key bit, bundle table, flags, second flags. Pops 56 bytes; eax = the
// position where the last decoded plane stopped.
GUEST_FUNCTION(0x211670, video_frame_decode_planes) {
    const uint32_t luma_dest = Arg(ctx, 0), luma_ref = Arg(ctx, 1), alpha_dest = Arg(ctx, 2),
                   alpha_ref = Arg(ctx, 3), change_map = Arg(ctx, 4), width = Arg(ctx, 5), height = Arg(ctx, 6),
                   pitch = Arg(ctx, 7), rows = Arg(ctx, 8), key = Arg(ctx, 10), bundles = Arg(ctx, 11),
                   flags = Arg(ctx, 12), flags2 = Arg(ctx, 13);
    uint32_t p = Arg(ctx, 9);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t w8 = RoundUp8(width), h8 = RoundUp8(height);
    const uint32_t wc8 = RoundUp8((width + 1) >> 1), hc8 = RoundUp8((height + 1) >> 1);
    auto plane = [&](uint32_t ret, uint32_t dest, uint32_t ref, uint32_t w, uint32_t h, uint32_t plane_pitch,
                     uint32_t scale, uint32_t data) {
        ctx->ecx = data;
        CallCdecl(ctx, ret, video_decode_plane, dest, ref, w, h, plane_pitch, key, change_map, scale, bundles,
                  flags);
        return ctx->eax;
    };
    if (flags2 & kDecodeAlpha) {
        if (flags & kDecodeAlpha) plane(0x2116C6, alpha_dest, alpha_ref, w8, h8, pitch, 1, p + 4);
        p += Read32(p);
    }
    if (!(flags & kNoSizeWords)) p += 4;
    const uint32_t r = plane(0x2116F9, luma_dest, luma_ref, w8, h8, pitch, 1, p);
    const uint32_t q = (flags & kNoSizeWords) ? r : (p - 4) + Read32(p - 4);
    uint32_t result = q;
    if (!(flags & kNoChroma)) {
        const uint32_t chroma1 = pitch * rows, chroma2 = chroma1 + (pitch >> 1) * (rows >> 1);
        const uint32_t r1 = plane(0x211753, luma_dest + chroma1, luma_ref + chroma1, wc8, hc8, pitch >> 1, 2, q);
        result = plane(0x211792, luma_dest + chroma2, luma_ref + chroma2, wc8, hc8, pitch >> 1, 2, r1);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->eax = result;
    Ret(ctx, 56);
}
