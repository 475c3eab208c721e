// Graphics library: pixel shader constants, packed to colours and handed to every
// combiner constant that the current pixel shader maps to their registers.
#include <bit>

#include "guest/console/direct3d/device.h"

GUEST_EXTERN(0x1b1210, d3d_set_render_state);
GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b6cc0, d3d_float_to_int);

namespace guest {
namespace {
constexpr uint32_t kUpperBound = 0x22F1D4, kLowerBound = 0x22A038, kColourScale = 0x23DB40, kColourAddend = 0x22F334;
constexpr uint32_t kDevPixelShader = 0x4E8, kDevPixelConstants = 0x564;
constexpr uint32_t kShaderDefinition = 0x8;  // in the pixel shader object
// Mapping words of the definition: 4 bits of constant register per stage.
constexpr uint32_t kDefFirstConstants = 0xE4, kDefSecondConstants = 0xE8, kDefFinalConstants = 0xEC;
constexpr uint32_t kStateFirstConstant = 10, kStateSecondConstant = 18, kStateFinalConstant = 43;
constexpr uint32_t kMethodConstantColour = 0x000C181C;  // method 0x181C, 3 words

// One component: scaled, offset and truncated by the library's conversion; the low byte.
uint32_t ColourByte(GuestContext* ctx, double v, uint32_t return_address) {
    float scaled = static_cast<float>(v * ReadF32(kColourScale) + ReadF32(kColourAddend));
    Push(ctx, std::bit_cast<uint32_t>(scaled));
    Call(ctx, return_address, d3d_float_to_int);
    return ctx->eax & 0xFF;
}

// Sets state base + s for every stage s (of `stages`) whose mapping names the register.
void SetMappedStates(GuestContext* ctx, uint32_t mapping, uint32_t stages, uint32_t base, uint32_t reg,
                     uint32_t colour, uint32_t return_address) {
    for (uint32_t s = 0; s < stages; ++s)
        if ((Shr<uint32_t>(mapping, 4 * s) & 0xF) == reg) CallStdcall(ctx, return_address, d3d_set_render_state, base + s, colour);
}
}  // namespace
}  // namespace guest

// (first register r, floats, count n), ret 12: each of the n constants (x, y, z, w) is
// clamped (alpha to exactly 0 or 1 outside the bounds, colour to the bounds), packed as
// 0xAARRGGBB, kept at device +0x564 + 4 * register and set on the mapped combiner states;
// register 0 also goes out raw as the constant colour. A pixel shader must be current, and
// the game keeps r + n within the 16 registers.
GUEST_FUNCTION(0x1b4800, d3d_set_pixel_shader_constant) {
    uint32_t first = Arg(ctx, 0), data = Arg(ctx, 1), count = Arg(ctx, 2);
    if (count == 0) return Ret(ctx, 12);
    uint32_t definition = Read32(Read32(D3dDevicePointer() + kDevPixelShader) + kShaderDefinition);
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t reg = first + k, at = data + 16 * k;
        double upper = ReadF32(kUpperBound), lower = ReadF32(kLowerBound);
        double w = ReadF32(at + 12);
        double alpha = w > upper ? 1.0 : w < lower ? 0.0 : w;
        double rgb[3];
        for (uint32_t i = 0; i < 3; ++i) {
            double v = ReadF32(at + 4 * i);
            rgb[i] = v > upper ? upper : v < lower ? lower : v;
        }
        uint32_t colour = ColourByte(ctx, alpha, 0x1b48a2) << 24;
        colour |= ColourByte(ctx, rgb[0], 0x1b48c0) << 16;
        colour |= ColourByte(ctx, rgb[1], 0x1b48de) << 8;
        colour |= ColourByte(ctx, rgb[2], 0x1b48fc);
        uint32_t device = D3dDevicePointer();
        Write32(device + kDevPixelConstants + 4 * reg, colour);
        SetMappedStates(ctx, Read32(definition + kDefFirstConstants), 8, kStateFirstConstant, reg, colour, 0x1b4930);
        SetMappedStates(ctx, Read32(definition + kDefSecondConstants), 8, kStateSecondConstant, reg, colour, 0x1b4960);
        SetMappedStates(ctx, Read32(definition + kDefFinalConstants), 2, kStateFinalConstant, reg, colour, 0x1b4990);
        if (reg == 0) {
            device = D3dDevicePointer();
            if (Read32(device + kDevWritePointer) >= Read32(device + kDevLimit)) Call(ctx, 0x1b49b0, d3d_push_buffer_make_space);
            device = D3dDevicePointer();
            uint32_t p = Read32(device + kDevWritePointer);
            Write32(p, kMethodConstantColour);
            for (uint32_t i = 0; i < 3; ++i) Write32(p + 4 + 4 * i, Read32(at + 4 * i));
            Write32(device + kDevWritePointer, p + 16);
        }
        YieldCheck(ctx);
    }
    return Ret(ctx, 12);
}
