// Float colour packing, size reciprocals and the world actor's timer queue.
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kColourScale = 0x23e8a4;          // f32 K1
constexpr uint32_t kColourOffset = 0x297a4c;         // f32 K2
constexpr uint32_t kReciprocalNumerator = 0x22f438;  // f64 D

// One component: the scaled value is stored to a float local and loaded again, the
// offset is taken off unrounded, and the integer store rounds by the control word.
uint8_t ColourByte(const GuestContext* ctx, uint32_t component) {
    const float p = static_cast<float>(static_cast<double>(ReadF32(component)) * ReadF32(kColourScale));
    const int32_t n = S32(FpuToInt32(ctx, static_cast<double>(p) - ReadF32(kColourOffset)));
    if (n < 0) return 0;
    if (n >= 255) return 255;
    return static_cast<uint8_t>(n);
}
}  // namespace
}  // namespace guest

// this-call on the packed colour (float colour r, g, b, a), ret 4: bytes blue, green,
// red, alpha in that order; eax = this.
GUEST_FUNCTION(0x5d5b0, float_color_to_bytes) {
    const uint32_t source = Arg(ctx, 0);
    Write8(ctx->ecx, ColourByte(ctx, source + 8));
    Write8(ctx->ecx + 1, ColourByte(ctx, source + 4));
    Write8(ctx->ecx + 2, ColourByte(ctx, source));
    Write8(ctx->ecx + 3, ColourByte(ctx, source + 12));
    ctx->eax = ctx->ecx;
    return Ret(ctx, 4);
}

// (object, &a, &b, &ra, &rb), ret 20: a = object+48, b = object+52, then ra = D / a and
// rb = D / b read back through the pointers (a zero dimension gives an infinity or NaN).
GUEST_FUNCTION(0x5d570, get_size_and_reciprocals) {
    const uint32_t object = Arg(ctx, 0), a = Arg(ctx, 1), b = Arg(ctx, 2);
    Write32(a, Read32(object + 48));
    Write32(b, Read32(object + 52));
    const double d = ReadF64(kReciprocalNumerator);
    WriteF32(Arg(ctx, 3), static_cast<float>(d / S32(Read32(a))));
    WriteF32(Arg(ctx, 4), static_cast<float>(d / S32(Read32(b))));
    return Ret(ctx, 20);
}
