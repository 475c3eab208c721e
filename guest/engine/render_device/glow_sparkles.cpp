// Glow sparkles: the passes may queue four sparkles at random places each frame, and every
// queued sparkle is drawn once into the mix target as an additive textured quad, after
// which the queue is emptied. Products and sums are evaluated as the x87 does, rounded to
// f32 where they are stored.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/render_device/glow_effect.h"

GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x18e8cc, crt_rand);
GUEST_EXTERN(0x1af4c0, d3d_set_render_target);
GUEST_EXTERN(0x1afce0, d3d_get_render_target);
GUEST_EXTERN(0x1afd00, d3d_get_depth_stencil_surface);
GUEST_EXTERN(0x1b0160, d3d_set_texture);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1b2530, d3d_draw_vertices);
GUEST_EXTERN(0x1b4540, d3d_set_vertex_shader_constant);
GUEST_EXTERN(0x1c0998, gfx_matrix_transpose);
GUEST_EXTERN(0x1c0d92, gfx_matrix_scaling);
GUEST_EXTERN(0x1c0dee, gfx_matrix_ortho);
GUEST_EXTERN(0x1c0ffa, gfx_matrix_multiply);
GUEST_EXTERN(0x1c10dd, gfx_matrix_look_at);
GUEST_EXTERN(0x120020, render_set_vertex_shader);
GUEST_EXTERN(0x120050, render_set_pixel_shader);
GUEST_EXTERN(0x123950, render_glow_draw_sparkles);

using namespace guest::render;
using namespace guest::glow;

namespace guest {
namespace {
constexpr uint32_t kRandomScale = 0x229FC4, kSizeBase = 0x23D978, kSizeScale = 0x238D9C, kCentre = 0x22F334,
                   kC1 = 0x22F1D4;

uint32_t Random(GuestContext* ctx, uint32_t return_address) {
    CallCdecl(ctx, return_address, crt_rand);
    return ctx->eax;
}
}  // namespace

void glow::SpawnAndDrawSparkles(GuestContext* ctx, uint32_t effect, uint32_t first_return) {
    const double k2 = ReadF32(kRandomScale);
    const double r0 = S32(Random(ctx, first_return));
    // An unordered comparison (a NaN scale or threshold) counts as not less.
    if (Read32(kSparkleRequest) != 0 || k2 * r0 < static_cast<double>(ReadF32(effect + kSpawnThreshold))) {
        Write32(kSparkleRequest, 0);
        for (int n = 0; n < 4; ++n) {
            const float x = static_cast<float>(k2 * S32(Random(ctx, first_return + 0x10)));
            const float y = static_cast<float>(k2 * S32(Random(ctx, first_return + 0x20)));
            const double r = S32(Random(ctx, first_return + 0x30));
            const float size = static_cast<float>(ReadF32(kSizeBase) + ReadF32(kSizeScale) * (k2 * r));
            AppendSparkle(ctx, effect, F32Word(x), F32Word(y), F32Word(size),
                          {0x124090, first_return + 0x40, first_return + 0x50});
            YieldCheck(ctx);
        }
    }
    ctx->ecx = effect;
    Call(ctx, first_return + 0x60, render_glow_draw_sparkles);
}

}  // namespace guest

// this-call (): each queued sparkle drawn into the mix target S[I(+328)] with additive
// blending, its transform in constants 2-5; then the queue is emptied, constants 2-5
// reloaded from +20 and the render target put back.
GUEST_FUNCTION(0x123950, render_glow_draw_sparkles) {
    const uint32_t e = ctx->ecx;
    constexpr uint32_t kRoom = 8 + 36 + 5 * 64;  // saved surfaces, eye/target/up, P, L, LP, Z, M
    ctx->esp -= kRoom;
    const uint32_t saved_colour = ctx->esp, saved_depth = saved_colour + 4;
    const uint32_t eye = saved_colour + 8, target = eye + 12, up = target + 12;
    const uint32_t projection = up + 12, look = projection + 64, look_projection = look + 64,
                   scale = look_projection + 64, transform = scale + 64;
    const uint32_t context = Read32(e + kContext);

    Write32(saved_colour, 0);
    Write32(saved_depth, 0);
    CallStdcall(ctx, 0x123972, d3d_get_render_target, saved_colour);
    CallStdcall(ctx, 0x12397e, d3d_get_depth_stencil_surface, saved_depth);
    CallStdcall(ctx, 0x123998, d3d_set_render_target, SurfaceAt(e, IndexAt(e, kMixTarget)), 0u);
    CallStdcall(ctx, 0x1239c0, gfx_matrix_ortho, projection, kTwo, kTwo, 0x3E4CCCCDu /* 0.2 */, 0x41A00000u /* 20 */);
    CallThiscall(ctx, 0x1239d2, render_set_pixel_shader, context, 0u);
    CallThiscall(ctx, 0x1239e6, render_set_vertex_shader, context, Read32(kQuadShader));
    CallStdcall(ctx, 0x1239f8, d3d_set_texture, 0u, Read32(e + kSparkleTexture));

    Put2(ctx, 0x123a08, 0x00040304, 1);
    Write32(kBlendEnableShadow, 1);
    Put2(ctx, 0x123a1c, 0x00040344, 1);
    Write32(kSourceFactorShadow, 1);
    Put2(ctx, 0x123a30, 0x00040348, 1);
    Write32(kDestFactorShadow, 1);
    Write32(StageWord(0, 12), 2);
    Write32(StageWord(0, 14), 2);
    Write32(StageWord(0, 16), 1);
    Write32(StageWord(1, 12), 1);
    Write32(kDirtyWord, Read32(kDirtyWord) | 0x800);

    // The count is read again before every entry.
    for (uint32_t i = 0; i < (Read32(e + kQueueLast) - Read32(e + kQueueFirst)) / kSparkleBytes; ++i) {
        const uint32_t entry = Read32(e + kQueueFirst) + kSparkleBytes * i;
        const double k = ReadF32(kCentre);
        const double dx = ReadF32(entry) - k, dy = ReadF32(entry + 4) - k;
        const uint32_t vectors[9] = {
            0,    0, 0xC0A00000 /* -5 */, F32Word(static_cast<float>(dx + dx)), F32Word(static_cast<float>(dy + dy)), 0, 0,
            kOne, 0};
        for (uint32_t w = 0; w < 9; ++w) Write32(eye + 4 * w, vectors[w]);
        CallStdcall(ctx, 0x123b2e, gfx_matrix_look_at, look, eye, target, up);
        CallStdcall(ctx, 0x123b44, gfx_matrix_multiply, look_projection, look, projection);
        // A size of 0 gives an infinite scale; the sparkle is drawn all the same.
        const uint32_t s = F32Word(static_cast<float>(static_cast<double>(ReadF32(kC1)) / ReadF32(entry + 8)));
        CallStdcall(ctx, 0x123b76, gfx_matrix_scaling, scale, s, s, kOne);
        CallStdcall(ctx, 0x123b8c, gfx_matrix_multiply, transform, scale, look_projection);
        CallStdcall(ctx, 0x123b9a, gfx_matrix_transpose, transform, transform);
        CallStdcall(ctx, 0x123bae, d3d_set_vertex_shader_constant, 2u, transform, 4u);
        CallStdcall(ctx, 0x123bbc, d3d_draw_vertices, kTriangleFan, 0u, 4u);
        YieldCheck(ctx);
    }

    if (Read32(e + kQueueFirst) != 0) CallCdecl(ctx, 0x123bd8, mem_operator_delete, Read32(e + kQueueFirst));
    Write32(e + kQueueFirst, 0);
    Write32(e + kQueueLast, 0);
    Write32(e + kQueueEnd, 0);
    CallStdcall(ctx, 0x123c00, d3d_set_vertex_shader_constant, 2u, e + kMatrix, 4u);
    CallStdcall(ctx, 0x123c14, d3d_set_render_target, Read32(saved_colour), Read32(saved_depth));
    if (Read32(saved_colour) != 0) CallStdcall(ctx, 0x123c24, d3d_resource_release, Read32(saved_colour));
    if (Read32(saved_depth) != 0) CallStdcall(ctx, 0x123c34, d3d_resource_release, Read32(saved_depth));
    ctx->esp += kRoom;
    return Ret(ctx);
}
