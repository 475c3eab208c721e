// The decoded image record that every image-file decoder fills and the loaders read, the
// dispatcher's optional result record, and the results the decoders share.
#pragma once
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x1c4f0b, gfx_image_init);
GUEST_EXTERN(0x1c4f25, gfx_image_destroy);

namespace guest {

// GfxImage (48 bytes).
constexpr uint32_t kImageBytes = 48;
constexpr uint32_t kImageFormat = 0;  // 0xFFFFFFFF = none
constexpr uint32_t kImagePixels = 4;
constexpr uint32_t kImagePitch = 8;
constexpr uint32_t kImageRect = 12;  // left, top, right, bottom
constexpr uint32_t kImageLeft = 12;
constexpr uint32_t kImageTop = 16;
constexpr uint32_t kImageRight = 20;
constexpr uint32_t kImageBottom = 24;
constexpr uint32_t kImagePalette = 28;
constexpr uint32_t kImagePixelsOwned = 32;
constexpr uint32_t kImagePaletteOwned = 36;
constexpr uint32_t kImageNextLevel = 40;
constexpr uint32_t kImageNextFace = 44;

// GfxImageInfo (20 bytes): width, height, depth, level count, format.
constexpr uint32_t kImageInfoBytes = 20;

// A palette: 256 entries of {red, green, blue, alpha}.
constexpr uint32_t kPaletteBytes = 1024;
constexpr uint32_t kPaletteEntries = 256;

// The format codes the decoders produce beyond the console's own.
constexpr uint32_t kFormatPacked24 = 0x999;  // blue, green, red; no texture has it

constexpr uint32_t kImageOk = 0;
constexpr uint32_t kImageFail = 0x80004005;
constexpr uint32_t kImageNotImplemented = 0x80004001;
constexpr uint32_t kImageOutOfMemory = 0x8007000E;

// The five words after the pixel rectangle: set-up clears them, and so does the dispatcher
// after it has released what a refusing decoder made.
inline void ClearImageLinks(uint32_t image) {
    Write32(image + kImagePalette, 0);
    Write32(image + kImagePixelsOwned, 0);
    Write32(image + kImagePaletteOwned, 0);
    Write32(image + kImageNextLevel, 0);
    Write32(image + kImageNextFace, 0);
}

// The end of a decoder (this-call, data and size, ret 8) with its result in eax.
inline void DecoderResult(GuestContext* ctx, uint32_t result) {
    ctx->eax = result;
    return Ret(ctx, 8);
}

}  // namespace guest
