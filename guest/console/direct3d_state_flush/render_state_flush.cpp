// Graphics library: the flushes of point parameters, the texture-shader program and fog.
// Each reads the shadow words and appends its methods with one space test.
#include "guest/console/direct3d_state_flush/flush_common.h"

// Turns point, texture-shader and fog state into push-buffer words for the device. The three
// flushes share one pattern: take the device's write pointer, append header and data words through
// a local copy, then store the advanced pointer back. Nothing counts as appended until that final
// store, so a path that skipped it would lose its words. In the headers used here, the bits from
// 18 upward equal the number of data words that follow, so a header and its argument list must
// change together.
GUEST_EXTERN(0x1b6cc0, d3d_float_to_int);
GUEST_EXTERN(0x1b42f0, d3d_refresh_passthrough_program);

namespace guest {
namespace {
// Render-state shadow words.
constexpr uint32_t kFogEnable = 0x1BD780, kFogTableMode = 0x1BD784, kFogStart = 0x1BD788, kFogEnd = 0x1BD78C,
                   kFogDensity = 0x1BD790, kRangeFog = 0x1BD794, kSpecularEnable = 0x1BD7AC;
constexpr uint32_t kPointSize = 0x1BD7E0, kPointSizeMin = 0x1BD7E4, kPointSprite = 0x1BD7E8,
                   kPointScale = 0x1BD7EC, kPointScaleA = 0x1BD7F0, kPointScaleB = 0x1BD7F4,
                   kPointScaleC = 0x1BD7F8, kPointSizeMax = 0x1BD7FC;
constexpr uint32_t kUnscaledPointLimit = 0x1BD3F8, kEqualRangeFogScale = 0x1BD3FC;
// Constants of the game image.
constexpr uint32_t kPointSizeScale = 0x23FC60, kHalf = 0x22F334, kOne = 0x22F1D4,
                   kExpDensity = 0x2636B0, kExp2Density = 0x2636AC;

constexpr uint32_t kDevPixelShader = 0x4E8, kDevPixelShader2 = 0x4EC, kDevAdjustShaderModes = 0x4F0,
                   kDevShaderModes = 0x4F4, kDevPointSizeScale = 0x5D4, kDevPointScaleHeight = 0xB5C;

constexpr uint32_t kOneBits = 0x3F800000, kOneAndAHalfBits = 0x3FC00000;

double F(uint32_t address) { return ReadF32(address); }

// The word at offset 12 of a texture holds its format. The helpers below test it for a cube map
// (bit 2) and a volume (bits 4 to 7 equal to 3).
uint32_t TextureFormat(uint32_t texture) { return Read32(texture + 12); }
bool CubeMap(uint32_t format) { return (format & 4) != 0; }
bool Volume(uint32_t format) { return ((format >> 4) & 0xF) == 3; }

// The mode of a stage whose pixel shader wants its modes matched to the bound texture.
uint32_t ShaderStageMode(uint32_t mode, uint32_t texture) {
    // With no texture bound only these four modes survive; the others become 0, which turns a
    // sampling mode off instead of leaving it without a texture.
    if (texture == 0) return (mode == 4 || mode == 5 || mode == 10 || mode == 17) ? mode : 0;
    const uint32_t format = TextureFormat(texture);
    // Modes 1 to 3 are interchangeable here and the bound texture decides among them: mode 1 with
    // a cube map becomes 3, and mode 3 with a plain texture becomes 1.
    if (mode >= 1 && mode <= 3) {
        if (CubeMap(format)) return 3;
        const uint32_t code = (format >> 8) & 0xFF;
        return (Volume(format) || (code >= 0x2A && code <= 0x31)) ? 2 : 1;
    }
    // 13 and 14 are a pair of the same kind, with 14 for cube maps.
    if (mode == 13 || mode == 14) return CubeMap(format) ? 14 : 13;
    return mode;
}

// Derives the mode without a pixel shader. The operation of the stage before takes precedence over
// the shape of this stage's own texture.
uint32_t FixedFunctionStageMode(uint32_t stage, uint32_t texture) {
    if (texture == 0) return 0;
    // Stage 0 has no predecessor, and stage - 1 would wrap to a huge unsigned index.
    if (stage > 0) {
        const uint32_t previous_op = Read32(StageRecord(stage - 1) + 48);
        if (previous_op == 25) return 6;
        if (previous_op == 26) return 7;
    }
    const uint32_t format = TextureFormat(texture);
    return CubeMap(format) ? 3 : Volume(format) ? 2 : 1;
}
}  // namespace
}  // namespace guest

// (device), ret 4.
GUEST_FUNCTION(0x1b8e70, d3d_flush_point_params) {
    const uint32_t device = Arg(ctx, 0);
    uint32_t p = TakeWritePointer(ctx, device, 0x1b8e86);
    const float size = ReadF32(kPointSize), min = ReadF32(kPointSizeMin), max = ReadF32(kPointSizeMax);
    // With point scaling on, this raw size is sent unclamped, since the limits travel as separate
    // words. The other branch replaces it.
    double point_size = size;
    if (Read32(kPointScale) != 0) {
        // tree-check f32-rounding-unstored: D = max - min, single precision stored back as a float; this stored float is used below
        const float range = static_cast<float>(static_cast<double>(max) - min);
        const double r = range / (size * UnsignedToDouble(Read32(device + kDevPointScaleHeight)));
        // The three factors are multiplied by r squared. With size 1, height 512, min 4 and max
        // 68, range is 64 and r is 0.125, so a factor of 1 is sent as 0.015625 and the min term as
        // -4 / 64 = -0.0625.
        p = PutWords(p, 0x200A30, F32Word(F(kPointScaleA) * r * r), F32Word(F(kPointScaleB) * r * r),
                     F32Word(F(kPointScaleC) * r * r), F32Word(range), F32Word(range), F32Word(range),
                     F32Word(-static_cast<double>(min) / range), Read32(kPointSizeMin));
    } else {
        // Comparisons with a NaN are false and leave the size as it is.
        point_size = size * F(device + kDevPointSizeScale);
        // The maximum is applied after the minimum and so wins if the two cross; the image's own
        // limit comes last and caps both.
        if (point_size < min) point_size = min;
        if (point_size > max) point_size = max;
        if (point_size > F(kUnscaledPointLimit)) point_size = F(kUnscaledPointLimit);
    }
    CallStdcall(ctx, 0x1b8fa9, d3d_float_to_int, F32Word(point_size * F(kPointSizeScale) + F(kHalf)));
    // The comparison is unsigned, so a negative conversion result also becomes 511, the largest
    // value that fits nine bits.
    const uint32_t size_word = ctx->eax >= 512 ? 511 : ctx->eax;
    p = PutWords(p, 0x80318, Read32(kPointScale), Read32(kPointSprite), 0x4043C, size_word);
    Write32(device + kDevWritePointer, p);
    return Ret(ctx, 4);
}

// (device), ret 4: five bits of texture-shader mode per stage, stage 3 highest.
GUEST_FUNCTION(0x1b8fe0, d3d_flush_texture_shader_modes) {
    const uint32_t device = Arg(ctx, 0);
    const uint32_t shader_modes = Read32(device + kDevShaderModes);
    uint32_t modes = 0;
    // A pixel shader that does not ask for adjustment has its packed modes sent unchanged,
    // whatever textures are bound.
    if (Read32(device + kDevPixelShader) != 0 && Read32(device + kDevAdjustShaderModes) == 0) {
        modes = shader_modes;
    } else {
        const bool pixel_shader = Read32(device + kDevPixelShader) != 0;
        // The test comes before the decrement, so i runs 3, 2, 1, 0 without wrapping. Each pass
        // shifts the earlier stages up: stage 1 in mode 2 and stage 0 in mode 1, the rest 0, give
        // 2 << 5 | 1 = 0x41.
        for (uint32_t i = 4; i-- > 0;) {
            const uint32_t texture = Read32(device + kDevStageTextures + 4 * i);
            const uint32_t m = pixel_shader ? ShaderStageMode(Shr<uint32_t>(shader_modes, 5 * i) & 0x1F, texture)
                                            : FixedFunctionStageMode(i, texture);
            modes = (modes << 5) | m;
        }
    }
    const uint32_t p = TakeWritePointer(ctx, device, 0x1b9113);
    Write32(device + kDevWritePointer, PutWords(p, 0x41E70, modes));
    return Ret(ctx, 4);
}

// (device), ret 4. The vertex-shader constants come first; then the fog generation, mode
// and linear terms, and the final combiner unless a pixel shader owns it.
GUEST_FUNCTION(0x1b9340, d3d_flush_fog) {
    const uint32_t device = Arg(ctx, 0);
    // The callee takes the device in ecx, so the caller's value is put back afterwards. The write
    // pointer is fetched only after this call; one taken earlier would miss any words the callee
    // appends.
    const uint32_t saved_ecx = ctx->ecx;
    ctx->ecx = device;
    Call(ctx, 0x1b934b, d3d_refresh_passthrough_program);
    ctx->ecx = saved_ecx;
    const bool fog = Read32(kFogEnable) != 0;
    uint32_t p;
    if (!fog) {
        p = TakeWritePointer(ctx, device, 0x1b9363);
        p = PutWords(p, 0x402A4, 0);
    } else {
        const uint32_t table_mode = Read32(kFogTableMode);
        // Range fog selects 1 and ordinary depth 2; table mode 0 overrides both with 0 below.
        uint32_t generation = Read32(kRangeFog) == 0 ? 2 : 1;
        uint32_t bias, scale, mode;
        if (table_mode == 3) {
            const float start = ReadF32(kFogStart), end = ReadF32(kFogEnd);
            const double k = F(kOne);
            // Equal start and end would divide by zero, so a constant of the image stands in for
            // the slope.
            const double s = end == start ? F(kEqualRangeFogScale) : k / (static_cast<double>(end) - start);
            // Taking k as 1, start 10 and end 50 give s = 0.025, bias 2.25 and scale -0.025. Then
            // bias + scale * d is 2 at the start and 1 at the end, one more than the usual linear
            // fog factor.
            bias = F32Word(end * s + k);
            scale = F32Word(-s);
            mode = 0x2601;
        } else if (table_mode == 1) {
            bias = kOneAndAHalfBits;
            scale = F32Word(F(kFogDensity) * F(kExpDensity));
            mode = 0x800;
        } else if (table_mode == 0) {
            bias = kOneBits;
            scale = kOneBits;
            mode = 0x2601;
            generation = 0;
        } else {
            // Every table mode other than 0, 1 and 3 lands here.
            bias = kOneAndAHalfBits;
            scale = F32Word(F(kFogDensity) * F(kExp2Density));
            mode = 0x801;
        }
        p = TakeWritePointer(ctx, device, 0x1b94a2);
        p = PutWords(p, 0x802A0, generation, 1, 0x4029C, mode, 0xC09C0, bias, scale, 0);
    }
    // The combiner words are left out only when both device fields are set; if either is zero they
    // are written here.
    if (Read32(device + kDevPixelShader) == 0 || Read32(device + kDevPixelShader2) == 0) {
        const uint32_t specular = Read32(kSpecularEnable) != 0 ? 1 : 0;
        // Specular sets the same bit of the same byte value in both forms, 0x0C becoming 0x0E, but
        // with fog that byte sits 16 bits higher.
        p = PutWords(p, 0x80288, fog ? (0x130C0300 | specular << 17) : 12 + 2 * specular, 0x1C80);
    }
    Write32(device + kDevWritePointer, p);
    return Ret(ctx, 4);
}
