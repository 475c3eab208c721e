// The float colour of the conversion rows: its element constructor and the one that
// unpacks an ARGB word (guest 0x1c2122-0x1c2179).
#include "guest/console/pixel_conversion/codec_record.h"

namespace guest {
namespace {
constexpr uint32_t kByteToUnit = 0x246a80;  // f32 scale of an 8-bit channel
}  // namespace
}  // namespace guest

// this-call, plain ret: eax = this; the four floats stay as they are.
GUEST_FUNCTION(0x1c2122, gfx_color_construct) {
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// this-call (ARGB word), ret 4: red, green, blue, alpha = the bytes at 16, 8, 0, 24 times
// the byte scale, each product formed in double and stored as f32. eax = this.
GUEST_FUNCTION(0x1c2125, gfx_color_from_argb) {
    const uint32_t self = ctx->ecx, argb = Arg(ctx, 0);
    const double k = ReadF32(kByteToUnit);
    WriteF32(self, static_cast<float>(((argb >> 16) & 255) * k));
    WriteF32(self + 4, static_cast<float>(((argb >> 8) & 255) * k));
    WriteF32(self + 8, static_cast<float>((argb & 255) * k));
    WriteF32(self + 12, static_cast<float>((argb >> 24) * k));
    ctx->eax = self;
    return Ret(ctx, 4);
}
