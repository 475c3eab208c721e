// The image-file dispatcher: offers a file held whole in guest memory to the seven
// decoders in a fixed order, releasing what each refusing decoder left in the record,
// and keeps the first one that accepts it.
#include "guest/console/image_decoders/image_record.h"

GUEST_EXTERN(0x1c6855, gfx_decode_bmp);
GUEST_EXTERN(0x1c5d42, gfx_decode_ppm);
GUEST_EXTERN(0x1c6532, gfx_decode_dds);
GUEST_EXTERN(0x1c56ab, gfx_decode_jpeg);
GUEST_EXTERN(0x1c6019, gfx_decode_png);
GUEST_EXTERN(0x1c58fb, gfx_decode_tga);
GUEST_EXTERN(0x1c4f7e, gfx_decode_dib);

namespace guest {
namespace {

struct DecoderTry {
    GuestFunction decoder;
    uint32_t call_return;
    uint32_t release_return;
};
// The bare bitmap comes last: almost any data passes for its header's first checks.
const DecoderTry kTries[] = {
    {gfx_decode_bmp, 0x1c68a4, 0x1c68b3},  {gfx_decode_ppm, 0x1c68c6, 0x1c68d5}, {gfx_decode_dds, 0x1c68e8, 0x1c68f7},
    {gfx_decode_jpeg, 0x1c690a, 0x1c6919}, {gfx_decode_png, 0x1c692c, 0x1c693b}, {gfx_decode_tga, 0x1c694e, 0x1c695d},
    {gfx_decode_dib, 0x1c6970, 0x1c697f},
};
constexpr uint32_t kNoDecoder = 0x88760B59;

}  // namespace
}  // namespace guest

// this-call (data, size, info or 0), ret 12: eax = 0, or 0x88760B59 when every decoder
// refuses the data (their own codes are not passed on).
GUEST_FUNCTION(0x1c6885, gfx_image_decode) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;  // the record
    const uint32_t data = Stack(ctx, 0xC), size = Stack(ctx, 0x10), info = Stack(ctx, 0x14);
    bool accepted = false;
    for (const DecoderTry& attempt : kTries) {
        CallThiscall(ctx, attempt.call_return, attempt.decoder, ctx->esi, data, size);
        if (S32(ctx->eax) >= 0) {
            accepted = true;
            break;
        }
        // What the refusing decoder made goes; format, pitch and rectangle stay.
        ctx->ecx = ctx->esi;
        Call(ctx, attempt.release_return, gfx_image_destroy);
        Write32(ctx->esi + kImagePixels, 0);
        ClearImageLinks(ctx->esi);
    }
    if (!accepted) {
        ctx->eax = kNoDecoder;
    } else {
        if (info != 0) {
            uint32_t levels = 1;
            for (uint32_t next = Read32(ctx->esi + kImageNextLevel); next != 0; next = Read32(next + kImageNextLevel)) {
                ++levels;
                YieldCheck(ctx);
            }
            Write32(info + 0, Read32(ctx->esi + kImageRight));
            Write32(info + 4, Read32(ctx->esi + kImageBottom));
            Write32(info + 8, 1);
            Write32(info + 12, levels);
            Write32(info + 16, Read32(ctx->esi + kImageFormat));
        }
        ctx->eax = 0;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
