// Graphics library: texture-stage state. Most stage states are recorded for the flush
// before the next draw; the bump-environment words, the texture-coordinate source with its
// generation mode, the border colour and the colour key go out at once.
#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);  // the opening step of state_writer.h calls it

GUEST_EXTERN(0x1b1910, d3d_set_texcoord_index);
GUEST_EXTERN(0x1b1aa0, d3d_set_border_color);
GUEST_EXTERN(0x1b1ae0, d3d_set_color_key_color);

namespace guest {
namespace {
constexpr uint32_t kTextureStateFlags = 0x22FB88;
constexpr uint32_t kAttributeSource = 0x2BEA8C;  // one byte per attribute register
constexpr uint32_t kDevPixelShader = 0x4E8;
constexpr uint32_t kDevEyeNormalStages = 0x5C8;

// One word to `method` with `value`, after the space test; the value is stored as `state`.
void WriteStageWord(GuestContext* ctx, uint32_t ret, uint32_t method, uint32_t value, uint32_t stage, uint32_t state) {
    const uint32_t p = D3dSetterWritePointer(ctx, ret);
    Write32(p, 0x40000 | method);
    Write32(p + 4, value);
    D3dSetterDone(p, 2);
    Write32(D3dStageStateAddress(stage, state), value);
}
}  // namespace
}  // namespace guest

// (stage, state, value), ret 12. State numbers are compared signed.
GUEST_FUNCTION(0x1b1b20, d3d_set_texture_stage_state) {
    const uint32_t stage = Arg(ctx, 0), state = Arg(ctx, 1), value = Arg(ctx, 2);
    const int32_t s = S32(state);
    if (s < 12) {
        D3dMarkDirty(Shl<uint32_t>(1, stage));
        Write32(D3dStageStateAddress(stage, state), value);
    } else if (s == 12) {
        D3dMarkDirty(value < 25 ? 0x800 : 0x480F);
        Write32(D3dStageStateAddress(stage, state), value);
    } else if (s < 22) {
        D3dMarkDirty(Read32(kTextureStateFlags + 4 * state));
        Write32(D3dStageStateAddress(stage, state), value);
    } else if (s == 30) {
        PushArgs(ctx, stage, value);
        Call(ctx, 0x1b1b8f, d3d_set_color_key_color);
    } else if (s == 29) {
        PushArgs(ctx, stage, value);
        Call(ctx, 0x1b1ba1, d3d_set_border_color);
    } else if (s == 28) {
        PushArgs(ctx, stage, value);
        Call(ctx, 0x1b1bb3, d3d_set_texcoord_index);
    } else if (s <= 27) {
        // Fixed-function combiners perturb the next unit's lookup; a pixel shader its own.
        const uint32_t unit = Read32(D3dDevicePointer() + kDevPixelShader) == 0 ? stage + 1 : stage;
        if ((unit & 3) != 0) {
            const uint32_t p = D3dSetterWritePointer(ctx, 0x1b1bdd);
            Write32(p, 0x40000 | (0x1AD0 + 64 * unit + 4 * state));
            Write32(p + 4, value);
            D3dSetterDone(p, 2);
        }
        Write32(D3dStageStateAddress(stage, state), value);
    }
    return Ret(ctx, 12);
}

// (stage, value), ret 8: low 16 bits the coordinate index, high 16 bits the generation mode.
GUEST_FUNCTION(0x1b1910, d3d_set_texcoord_index) {
    const uint32_t stage = Arg(ctx, 0), value = Arg(ctx, 1);
    const uint32_t mode = value >> 16;
    Write32(D3dStageStateAddress(stage, 28), value);
    uint32_t p = D3dSetterWritePointer(ctx, 0x1b1935);
    uint32_t generation = 0, needs_normals = 0, source = 9 + (value & 0xFF);
    if (mode != 0) {
        Write32(p, 0x40000 | (0x1964 + 4 * stage));
        Write32(p + 4, 0xFF000000);  // (0, 0, 0, 1)
        p += 8;
        switch (mode) {
        case 1: generation = 0x8511, needs_normals = 1; break;  // normal map
        case 2: generation = 0x2400; break;                     // eye linear
        case 3: generation = 0x8512, needs_normals = 1; break;  // reflection map
        case 4: generation = 0x2401; break;                     // object linear
        default: generation = 0x2402, needs_normals = 1; break; // sphere map
        }
        source = 9 + stage;
    }
    Write8(kAttributeSource + 9 + stage, static_cast<uint8_t>(source));
    Write32(p, 0xC0000 | (0x3C0 + 16 * stage));
    Write32(p + 4, generation);
    Write32(p + 8, generation);
    Write32(p + 12, generation);
    D3dSetterDone(p, 4);
    const uint32_t device = D3dDevicePointer();
    const uint32_t bit = Shl<uint32_t>(1, stage);
    const uint32_t stages = Read32(device + kDevEyeNormalStages);
    Write32(device + kDevEyeNormalStages, needs_normals != 0 ? stages | bit : stages & ~bit);
    D3dMarkDirty(0x47F);
    return Ret(ctx, 8);
}

// (stage, colour), ret 8.
GUEST_FUNCTION(0x1b1aa0, d3d_set_border_color) {
    WriteStageWord(ctx, 0x1b1ab9, 0x1B24 + 64 * Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 0), 29);
    return Ret(ctx, 8);
}

// (stage, colour), ret 8.
GUEST_FUNCTION(0x1b1ae0, d3d_set_color_key_color) {
    WriteStageWord(ctx, 0x1b1af9, 0xAE0 + 4 * Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 0), 30);
    return Ret(ctx, 8);
}

// ecx = device, edx = write position: eax = the position after 21 words. Units 1-3 take
// the bump-environment states of the stage that feeds them; the caller has made room.
GUEST_FUNCTION(0x1b1c10, d3d_write_bump_env_methods) {
    const uint32_t first = Read32(ctx->ecx + kDevPixelShader) != 0 ? 1 : 0;
    uint32_t p = ctx->edx;
    for (uint32_t k = 1; k <= 3; ++k) {
        Write32(p, 0x181B68 + 64 * (k - 1));
        for (uint32_t i = 0; i < 6; ++i) Write32(p + 4 + 4 * i, Read32(D3dStageStateAddress(k - 1 + first, 22 + i)));
        p += 28;
    }
    ctx->eax = p;
    return Ret(ctx);
}
