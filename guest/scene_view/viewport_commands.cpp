// The viewport's source file, command group: the byte size of an image's level chain,
// the command file and the view-mode test, the texture list's sort, format names and
// array routines, and the console-command handler with its status report, view trace,
// screenshots and texture statistics.
// Calls push return addresses chosen inside the calling routine's range.
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x2f910, output_device_logf);

namespace guest {
namespace {
constexpr uint32_t kErrorDevice = 0x296194;
constexpr ClassRef kObject240bClass{0x448fc8, 0x10c1a0, 0x10c260, 0, 0x230498};

// Levelled image fields and the size tables.
constexpr uint32_t kImageFormat = 40, kImageFlags = 144, kFirstChain = 176, kSecondChain = 188,
                   kSecondFormat = 200, kObject240bImage = 204;
constexpr uint32_t kFactorsT1 = 0x297abc, kFactorsT2 = 0x297ae8, kObject240bFactor = 0x2455a4,
                   kLargeImageFormat = 0x2454e8;
constexpr uint32_t kLargeImageBytes = 10000000;

// One level's bytes: the texel count as a 32-bit integer, scaled in double precision and
// truncated toward zero.
uint32_t LevelBytes(int32_t w, int32_t h, float factor) {
    return SseTruncToInt32(static_cast<double>(S32(static_cast<uint32_t>(w) * static_cast<uint32_t>(h))) *
                           static_cast<double>(factor));
}
}  // namespace
}  // namespace guest

// cdecl (image or object240_b, first level): eax = the bytes of the level chain from that
// level on.
GUEST_FUNCTION(0x82a70, image_levels_byte_size) {
    uint32_t image = Arg(ctx, 0);
    int32_t first = S32(Arg(ctx, 1));
    ClassGetInline(ctx, kObject240bClass, 0x82a8c, 0x82a97);
    const bool single = ClassChainHolds(ctx, Read32(image + 36), ctx->eax);
    if (single) image = Read32(image + kObject240bImage);

    const uint32_t flags = Read32(image + kImageFlags);
    const uint8_t second_format = Read8(image + kSecondFormat);
    const bool use_second = (flags & 0x20) != 0 && Read32(image + kSecondChain + 4) != 0 &&
                            (second_format == 3 || second_format == 7 || second_format == 8);
    float factor = (flags & 0x100) ? ReadF32(kFactorsT1 + 4 * Read8(image + kImageFormat))
                   : use_second   ? ReadF32(kFactorsT2 + 4 * second_format)
                                  : ReadF32(kFactorsT2 + 4 * Read8(image + kImageFormat));
    const uint32_t chain = image + (use_second ? kSecondChain : kFirstChain);
    const int32_t count = S32(Read32(chain + 4));
    // An empty chain has no level to measure: its size is 0 (the game would read the
    // record before the chain's data).
    if (count <= 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    if (first > count - 1) first = count - 1;
    int32_t n;
    if (flags & 0x80) {
        first = 0;
        n = 1;
    } else {
        n = static_cast<int32_t>(static_cast<uint32_t>(count) - static_cast<uint32_t>(first));
    }
    const uint32_t level = Read32(chain) + 48 * static_cast<uint32_t>(first);
    const int32_t w0 = S32(Read32(level + 4)), h0 = S32(Read32(level + 8));
    int32_t w = w0, h = h0;
    if (single) {
        n = 1;
        factor = ReadF32(kObject240bFactor);
    }
    uint32_t total = LevelBytes(w, h, factor);
    w >>= 1;  // arithmetic shifts of signed values
    h >>= 1;
    --n;
    while (w > 0 && h > 0 && n > 0) {
        total += LevelBytes(w, h, factor);
        w >>= 1;
        h >>= 1;
        --n;
        YieldCheck(ctx);
    }
    if (S32(total) > S32(kLargeImageBytes)) {
        CallThiscall(ctx, 0x82c35, object_path_name, image, 0u, 0u);
        const uint32_t path = ctx->eax;
        PushArgs(ctx, static_cast<uint32_t>(first), static_cast<uint32_t>(w0), static_cast<uint32_t>(h0));
        ctx->esp -= 8;  // the factor, as a double
        WriteF64(ctx->esp, static_cast<double>(factor));
        CallCdecl(ctx, 0x82c6e, output_device_logf, Read32(kErrorDevice), kLargeImageFormat, path,
                  static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(n));
        ctx->esp += 20;
    }
    ctx->eax = total;
    return Ret(ctx);
}
