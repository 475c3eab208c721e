// The glow filter constants: per-pass texture-coordinate offsets of the four filter
// passes for a source of a given size (registers 8 + 5p .. 12 + 5p, each (x, y, 0, 0)),
// and the fixed constants of the quad passes and of the mesh pass.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/render_device/glow_effect.h"

GUEST_EXTERN(0x1b4540, d3d_set_vertex_shader_constant);
GUEST_EXTERN(0x1c0998, gfx_matrix_transpose);
GUEST_EXTERN(0x122e00, render_glow_set_blend_taps);
GUEST_EXTERN(0x122ee0, render_glow_set_filter_constants);

using namespace guest::render;
using namespace guest::glow;

namespace guest {
namespace {
constexpr uint32_t kC1 = 0x22F1D4, kK = 0x22F334;
constexpr uint32_t kFirstPassRegister = 8, kPassStride = 5;

void LoadVector(GuestContext* ctx, uint32_t return_address, uint32_t slot, uint32_t reg, uint32_t x, uint32_t y,
                uint32_t z, uint32_t w) {
    WriteVector(slot, x, y, z, w);
    CallStdcall(ctx, return_address, d3d_set_vertex_shader_constant, reg, slot, 1u);
}

// Registers 0, 1 and 30: zero, one and (0, 0.5, 1, 2).
void LoadFixedVectors(GuestContext* ctx, uint32_t slot, const uint32_t (&returns)[3]) {
    LoadVector(ctx, returns[0], slot, 0, 0, 0, 0, 0);
    LoadVector(ctx, returns[1], slot, 1, kOne, kOne, kOne, kOne);
    LoadVector(ctx, returns[2], slot, 30, 0, kHalf, kOne, kTwo);
}
}  // namespace
}  // namespace guest

// this-call (): registers 11 + 5p = centre + s (tap - centre), from the texel size at
// +108/+112 and the pull factor at +160, read again for each pass.
GUEST_FUNCTION(0x122e00, render_glow_set_blend_taps) {
    const uint32_t effect = ctx->ecx;
    ctx->esp -= 16;
    const uint32_t slot = ctx->esp;
    const float tw = ReadF32(effect + kTexelWidth), th = ReadF32(effect + kTexelHeight);
    const float k = ReadF32(kK);
    // tree-check f32-rounding-unstored: hw and hh, each converted to f32
    const float hw = k * tw, hh = k * th;
    // The description gives the taps no store: they outlive the loads' calls, so the guest
    // keeps them in memory at a width it does not give, and the reading keeps them unrounded
    // (each lerp is rounded once, where its vector is stored).
    const double dw = hw, dh = hh;
    const double taps[4][2] = {{dw - hw, dh - th}, {tw + dw, dh - hh}, {dw + hw, th + dh}, {dw - tw, dh + hh}};
    for (uint32_t p = 0; p < 4; ++p) {
        const double s = ReadF32(effect + kPull);
        const double x = dw + s * (taps[p][0] - dw), y = dh + s * (taps[p][1] - dh);
        LoadVector(ctx, 0x122ec0, slot, kFirstPassRegister + 3 + kPassStride * p, F32Word(x), F32Word(y), 0, 0);
    }
    ctx->esp += 16;
    return Ret(ctx);
}

// this-call (width, height), ret 8: the texel size into +108/+112, registers b+0, b+1,
// b+2 and b+4 of each pass from tables built on the stack, then the blend taps.
GUEST_FUNCTION(0x122ee0, render_glow_set_filter_constants) {
    const uint32_t effect = ctx->ecx;
    constexpr uint32_t kRoom = 8 * 16 + 16;  // eight 4-entry tables, then the vector
    ctx->esp -= kRoom;
    const uint32_t tables = ctx->esp, slot = tables + 8 * 16;
    const float c1 = ReadF32(kC1);
    // The sizes are loaded as signed integers, exactly; each quotient is rounded where it is stored.
    // tree-check f32-rounding-unstored: tw is an f32 symbol, kept in the record at +108
    const float tw = static_cast<float>(c1 / static_cast<double>(S32(Stack(ctx, kRoom + 4))));
    // tree-check f32-rounding-unstored: th is an f32 symbol, kept in the record at +112
    const float th = static_cast<float>(c1 / static_cast<double>(S32(Stack(ctx, kRoom + 8))));
    WriteF32(effect + kTexelWidth, tw);
    WriteF32(effect + kTexelHeight, th);
    const float k = ReadF32(kK);
    // tree-check f32-rounding-unstored: hw and hh are f32 symbols, the half-texel offsets
    const float hw = k * tw, hh = k * th;
    // The three-term sums are rounded once, where the table keeps them.
    const float x2 = static_cast<float>(static_cast<double>(hw) + hw + tw);  // 2hw + tw
    const float y2 = static_cast<float>(static_cast<double>(hh) + hh + th);  // 2hh + th
    const float yw = static_cast<float>(static_cast<double>(hw) + hw + th);  // 2hw + th
    // Per register b+0, b+1, b+2, b+4: x of passes 0-3, then y of passes 0-3.
    const float values[4][2][4] = {
        {{hw, hw, hw, hw}, {hh, hh, hh, hh}},
        {{hw, -tw, x2, x2}, {hh, -th, -th, yw}},
        {{hw, -tw, hw, hw}, {hh, y2, hh, hh}},
        {{hw - tw, hw + tw, hw, hw}, {hh, hh, hh + th, hh - th}},
    };
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t axis = 0; axis < 2; ++axis)
            for (uint32_t p = 0; p < 4; ++p) WriteF32(tables + 32 * r + 16 * axis + 4 * p, values[r][axis][p]);
    constexpr uint32_t kOffsets[4] = {0, 1, 2, 4};
    for (uint32_t p = 0; p < 4; ++p)
        for (uint32_t r = 0; r < 4; ++r)
            LoadVector(ctx, 0x1230a0 + 0x18 * r, slot, kFirstPassRegister + kPassStride * p + kOffsets[r],
                       Read32(tables + 32 * r + 4 * p), Read32(tables + 32 * r + 16 + 4 * p), 0, 0);
    ctx->ecx = effect;
    Call(ctx, 0x123120, render_glow_set_blend_taps);
    ctx->esp += kRoom;
    return Ret(ctx, 8);
}

// this-call (): registers 0, 1, 30 and 50, then the filter constants of a 128 x 128 source.
GUEST_FUNCTION(0x1233e0, render_glow_set_base_constants) {
    const uint32_t effect = ctx->ecx;
    ctx->esp -= 16;
    const uint32_t slot = ctx->esp;
    LoadFixedVectors(ctx, slot, {0x123404, 0x12342c, 0x123454});
    LoadVector(ctx, 0x12347c, slot, 50, 0, 0, 0, 0);
    CallThiscall(ctx, 0x1234a0, render_glow_set_filter_constants, effect, 128u, 128u);
    ctx->esp += 16;
    return Ret(ctx);
}

// this-call (): the filter constants of a 128 x 128 source, registers 0, 1 and 30, then
// rows 0-2 of the identity (transposed before and after) into registers 37-39.
GUEST_FUNCTION(0x1234c0, render_glow_set_mesh_constants) {
    const uint32_t effect = ctx->ecx;
    constexpr uint32_t kRoom = 16 + 64;
    ctx->esp -= kRoom;
    const uint32_t slot = ctx->esp, matrix = slot + 16;
    CallThiscall(ctx, 0x1234da, render_glow_set_filter_constants, effect, 128u, 128u);
    LoadFixedVectors(ctx, slot, {0x123500, 0x123520, 0x123540});
    for (uint32_t i = 0; i < 16; ++i) Write32(matrix + 4 * i, i % 5 == 0 ? kOne : 0);
    CallStdcall(ctx, 0x123590, gfx_matrix_transpose, matrix, matrix);
    for (uint32_t row = 0; row < 3; ++row)
        CallStdcall(ctx, 0x1235a8 + 0x14 * row, d3d_set_vertex_shader_constant, 37 + row, matrix + 16 * row, 1u);
    CallStdcall(ctx, 0x1235f0, gfx_matrix_transpose, matrix, matrix);
    ctx->esp += kRoom;
    return Ret(ctx);
}
