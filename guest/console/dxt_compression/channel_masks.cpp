// Channel masks of the linear colour formats: how the block compressor takes a pixel
// apart (one bit mask per channel and the bytes per pixel).
#include "runtime/kit/kit.h"

namespace guest {
namespace {
struct ChannelMasks {
    uint32_t code, red, green, blue, alpha, bytes;
};
constexpr ChannelMasks kChannelMasks[] = {
    {0x10, 0x7C00, 0x03E0, 0x001F, 0x8000, 2},
    {0x11, 0xF800, 0x07E0, 0x001F, 0, 2},
    {0x12, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 4},
    {0x1C, 0x7C00, 0x03E0, 0x001F, 0, 2},
    {0x1D, 0x0F00, 0x00F0, 0x000F, 0xF000, 2},
    {0x1E, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 4},
    {0x37, 0xFC00, 0x03E0, 0x001F, 0, 2},
    {0x3D, 0xF800, 0x07C0, 0x003E, 0x0001, 2},
    {0x3E, 0xF000, 0x0F00, 0x00F0, 0x000F, 2},
    {0x3F, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 4},
    {0x40, 0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF, 4},
    {0x41, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF, 4},
};
}  // namespace
}  // namespace guest

// stdcall (format code, record), ret 8: eax = 0, or E_INVALIDARG for a code it does not
// know; the five words of the record are zeroed first either way.
GUEST_FUNCTION(0x1DFE03, gfx_format_channel_masks) {
    const uint32_t code = Arg(ctx, 0), record = Arg(ctx, 1);
    for (uint32_t i = 0; i < 5; ++i) Write32(record + 4 * i, 0);
    ctx->eax = 0x80070057;
    for (const ChannelMasks& m : kChannelMasks) {
        if (m.code != code) continue;
        Write32(record, m.red);
        Write32(record + 4, m.green);
        Write32(record + 8, m.blue);
        Write32(record + 12, m.alpha);
        Write32(record + 16, m.bytes);
        ctx->eax = 0;
        break;
    }
    return Ret(ctx, 8);
}
