// The decoded image record: set-up and the recursive release of its owned blocks and of
// every record linked as a further mip level or cube face.
#include "guest/console/image_decoders/image_record.h"

// this-call, plain ret: format none, no pixels, no palette, nothing owned or linked.
// The pitch and the rectangle keep what they held. eax = this.
GUEST_FUNCTION(0x1c4f0b, gfx_image_init) {
    Write32(ctx->ecx + kImageFormat, 0xFFFFFFFF);
    Write32(ctx->ecx + kImagePixels, 0);
    ClearImageLinks(ctx->ecx);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// this-call, plain ret: frees the owned pixels and palette, then destroys and frees the
// next level's record and the next face's. The record's own words are left stale.
GUEST_FUNCTION(0x1c4f25, gfx_image_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    if (Read32(self + kImagePixels) != 0 && Read32(self + kImagePixelsOwned) != 0)
        CallCdecl(ctx, 0x1c4f38, mem_operator_delete, Read32(self + kImagePixels));
    if (Read32(self + kImagePalette) != 0 && Read32(self + kImagePaletteOwned) != 0)
        CallCdecl(ctx, 0x1c4f48, mem_operator_delete, Read32(self + kImagePalette));
    if (const uint32_t next = Read32(self + kImageNextLevel); next != 0) {
        ctx->ecx = next;
        Call(ctx, 0x1c4f54, gfx_image_destroy);
        CallCdecl(ctx, 0x1c4f5d, mem_operator_delete, Read32(self + kImageNextLevel));
    }
    if (const uint32_t next = Read32(self + kImageNextFace); next != 0) {
        ctx->ecx = next;
        Call(ctx, 0x1c4f69, gfx_image_destroy);
        CallCdecl(ctx, 0x1c4f72, mem_operator_delete, Read32(self + kImageNextFace));
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
