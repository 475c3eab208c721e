// The glow passes: each frame the bright part of the source is copied, blurred, mixed
// with the last frame's mix and the sparkles, and added into a decaying accumulation
// pair that may be composited into the final target. Every pass draws the effect's quad
// (+200) as a four-vertex fan. Also the texture pick and bind and the mesh-pass set-up
// that the render device calls for its own mesh passes.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/render_device/glow_effect.h"

GUEST_EXTERN(0x1af4c0, d3d_set_render_target);
GUEST_EXTERN(0x1afd30, d3d_set_viewport);
GUEST_EXTERN(0x1b0160, d3d_set_texture);
GUEST_EXTERN(0x1b17a0, d3d_set_fill_mode);
GUEST_EXTERN(0x1b2530, d3d_draw_vertices);
GUEST_EXTERN(0x1b4540, d3d_set_vertex_shader_constant);
GUEST_EXTERN(0x1b4800, d3d_set_pixel_shader_constant);
GUEST_EXTERN(0x1c0998, gfx_matrix_transpose);
GUEST_EXTERN(0x1c0d92, gfx_matrix_scaling);
GUEST_EXTERN(0x1c0dee, gfx_matrix_ortho);
GUEST_EXTERN(0x1c0ffa, gfx_matrix_multiply);
GUEST_EXTERN(0x1c10dd, gfx_matrix_look_at);
GUEST_EXTERN(0x120020, render_set_vertex_shader);
GUEST_EXTERN(0x120050, render_set_pixel_shader);
GUEST_EXTERN(0x120080, render_set_stream_source);
GUEST_EXTERN(0x123130, render_glow_composite);
GUEST_EXTERN(0x123250, render_glow_select_buffers);
GUEST_EXTERN(0x123360, render_glow_save_stage_state);
GUEST_EXTERN(0x1233e0, render_glow_set_base_constants);
GUEST_EXTERN(0x1234c0, render_glow_set_mesh_constants);
GUEST_EXTERN(0x123630, render_glow_pick_texture);
GUEST_EXTERN(0x124090, render_glow_run_passes);

using namespace guest::render;
using namespace guest::glow;

namespace guest {
namespace {
constexpr uint32_t kPickTable = 0x123678, kPickJump = 0x12363f;
constexpr uint32_t kColourMaskMethod = 0x00040358, kBlendEnableMethod = 0x00040304;
constexpr uint32_t kPassColourMask = 0x00010101, kFullColourMask = 0x01010101;
constexpr uint32_t kSolidFill = 0x1B02;
constexpr uint32_t kThree = 0x40400000, kFour = 0x40800000;

// Return addresses handed out in call order from `next`.
struct Returns {
    uint32_t next;
    uint32_t operator()() {
        const uint32_t r = next;
        next += 0x12;
        return r;
    }
};

void BlendingOff(GuestContext* ctx, uint32_t return_address) {
    Put2(ctx, return_address, kBlendEnableMethod, 0);
    Write32(kBlendEnableShadow, 0);
}

void SetTexture(GuestContext* ctx, uint32_t return_address, uint32_t stage, uint32_t texture) {
    CallStdcall(ctx, return_address, d3d_set_texture, stage, texture);
}

void SetTarget(GuestContext* ctx, uint32_t return_address, uint32_t surface) {
    CallStdcall(ctx, return_address, d3d_set_render_target, surface, 0u);
}

void SetPixelShader(GuestContext* ctx, uint32_t return_address, uint32_t effect, uint32_t handle_global) {
    CallThiscall(ctx, return_address, render_set_pixel_shader, Read32(effect + kContext),
                 handle_global ? Read32(handle_global) : 0u);
}

void VertexConstant(GuestContext* ctx, uint32_t return_address, uint32_t reg, uint32_t vector) {
    CallStdcall(ctx, return_address, d3d_set_vertex_shader_constant, reg, vector, 1u);
}

void PixelConstant(GuestContext* ctx, uint32_t return_address, uint32_t reg, uint32_t vector) {
    CallStdcall(ctx, return_address, d3d_set_pixel_shader_constant, reg, vector, 1u);
}

// A pixel constant (v, v, v, 1.0) of the weight at `weight`.
void WeightConstant(GuestContext* ctx, uint32_t return_address, uint32_t slot, uint32_t reg, uint32_t weight) {
    const uint32_t v = Read32(weight);
    WriteVector(slot, v, v, v, kOne);
    PixelConstant(ctx, return_address, reg, slot);
}

void DrawQuad(GuestContext* ctx, uint32_t return_address) {
    CallStdcall(ctx, return_address, d3d_draw_vertices, kTriangleFan, 0u, 4u);
}

void StagesTo(GuestContext* ctx, Returns& r, uint32_t texture) {
    for (uint32_t stage = 0; stage < 4; ++stage) SetTexture(ctx, r(), stage, texture);
}

void SwapWords(uint32_t a, uint32_t b) {
    const uint32_t t = Read32(a);
    Write32(a, Read32(b));
    Write32(b, t);
}
}  // namespace
}  // namespace guest

// this-call (): the accumulation T[I(+308)] drawn into the final target S[I(+320)].
GUEST_FUNCTION(0x123130, render_glow_composite) {
    const uint32_t effect = ctx->ecx;
    ctx->esp -= 16;
    const uint32_t slot = ctx->esp;
    Returns r{0x123150};
    StagesTo(ctx, r, TextureAt(effect, IndexAt(effect, kAccumulate)));
    SetTarget(ctx, r(), SurfaceAt(effect, IndexAt(effect, kFinal)));
    SetPixelShader(ctx, r(), effect, kCompositeShader);
    WriteVector(slot, kOne, 0, 0, 0);
    PixelConstant(ctx, r(), 5, slot);
    WriteVector(slot, 0, kOne, 0, 0);
    PixelConstant(ctx, r(), 6, slot);
    WriteVector(slot, kFour, 0, 0, 0);
    VertexConstant(ctx, r(), 50, slot);
    DrawQuad(ctx, r());
    ctx->esp += 16;
    return Ret(ctx);
}

// this-call (): the target indices of this frame by the frame mode +148 (0 from scratch,
// 1 and 2 swapping the mix pair); any other mode changes nothing.
GUEST_FUNCTION(0x123250, render_glow_select_buffers) {
    const uint32_t e = ctx->ecx;
    const uint32_t mode = Read32(e + kFrameMode);
    if (mode == 0) {
        Write32(e + kAccumulate, 0);
        Write32(e + kAccumulateOther, 4);
        Write32(e + kSource, TextureAt(e, 4));
        Write32(e + kMixInput, 1);
        Write32(e + kMixTarget, 2);
        Write32(e + kBrightTarget, 3);
        Write32(e + kBlurTarget, 5);
        Write32(e + kSelected, 4);
        Write32(e + kFinal, 3);
        Write32(e + kModeZeroTexture, TextureAt(e, 3));
    } else if (mode == 1 || mode == 2) {
        SwapWords(e + kAccumulate, e + kAccumulateOther);
        const uint32_t other = Read32(e + kAccumulateOther);
        Write32(e + kSource, TextureAt(e, other));
        Write32(e + kMixInput, mode == 1 ? 2 : 1);
        Write32(e + kMixTarget, mode == 1 ? 1 : 2);
        Write32(e + kBrightTarget, 3);
        Write32(e + kBlurTarget, 5);
        Write32(e + kSelected, other);
        Write32(e + kFinal, 3);
    }
    return Ret(ctx);
}

// this-call (): stage words the passes change, saved or reset; the render-state shadow
// word at 0x1bd780 is kept at +104 and cleared while the passes run.
GUEST_FUNCTION(0x123360, render_glow_save_stage_state) {
    const uint32_t e = ctx->ecx;
    for (uint32_t stage = 0; stage < 3; ++stage) {
        for (uint32_t word = 0; word < 3; ++word) Write32(StageWord(stage, word), 3);
        Write32(kDirtyWord, Read32(kDirtyWord) | 1u << stage);
    }
    Write32(kDirtyWord, Read32(kDirtyWord) | 0x800);
    Write32(StageWord(0, 12), 2);
    const uint32_t saved = Read32(kSavedStateShadow);
    Write32(e + kSavedState, saved);
    if (saved != 0) {
        Write32(kDirtyWord, Read32(kDirtyWord) | 0x2000);
        Write32(kSavedStateShadow, 0);
    }
    return Ret(ctx);
}

// this-call (case), ret 4: eax = T[index], the index chosen by the game's jump table for
// cases 0-4 and I(+308) otherwise.
GUEST_FUNCTION(0x123630, render_glow_pick_texture) {
    const uint32_t e = ctx->ecx;
    const uint32_t which = Arg(ctx, 0);
    uint32_t index = IndexAt(e, kAccumulate);
    if (which <= 4) {
        switch (const uint32_t target = JumpTableTarget(kPickTable, which)) {
            case 0x123646:
                index = IndexAt(e, kFinal);
                break;
            case 0x123656:
                index = IndexAt(e, kMixTarget);
                break;
            case 0x123666:
                index = IndexAt(e, kAccumulateOther);
                break;
            case 0x12366c:
                break;
            default:
                FailJumpTable(ctx, kPickJump, target);
        }
    }
    ctx->eax = TextureAt(e, index);
    return Ret(ctx, 4);
}

// this-call (case), ret 4: the picked texture on stage 0; case 0 also empties stages 1
// and 2 and binds +4 on stage 3. eax = 0.
GUEST_FUNCTION(0x123690, render_glow_bind_texture) {
    const uint32_t e = ctx->ecx;
    const uint32_t which = Arg(ctx, 0);
    CallThiscall(ctx, 0x12369a, render_glow_pick_texture, e, which);
    SetTexture(ctx, 0x1236a2, 0, ctx->eax);
    if (which == 0) {
        SetTexture(ctx, 0x1236b0, 1, 0);
        SetTexture(ctx, 0x1236b8, 2, 0);
        SetTexture(ctx, 0x1236c4, 3, Read32(e + kStage3Texture));
    }
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// this-call (no-colour flag, colour 0, colour 3, w), ret 16: the mesh pass's shaders and
// constants. eax = 0.
GUEST_FUNCTION(0x1236d0, render_glow_setup_mesh_pass) {
    const uint32_t e = ctx->ecx;
    ctx->esp -= 16;
    const uint32_t slot = ctx->esp;
    const uint32_t no_colour = Stack(ctx, 20), colour0 = Stack(ctx, 24), colour3 = Stack(ctx, 28), w = Stack(ctx, 32);
    ctx->ecx = e;
    Call(ctx, 0x1236e6, render_glow_set_mesh_constants);
    CallThiscall(ctx, 0x1236f8, render_set_vertex_shader, Read32(e + kContext), Read32(kMeshShader));
    WriteVector(slot, 0, 0, 0, w);
    VertexConstant(ctx, 0x123718, 7, slot);
    if (no_colour != 0) {
        SetPixelShader(ctx, 0x123728, e, 0);
    } else {
        SetPixelShader(ctx, 0x12373c, e, kMeshPixelShader);
        PixelConstant(ctx, 0x12374c, 0, colour0);
        PixelConstant(ctx, 0x12375a, 3, colour3);
    }
    WriteVector(slot, kOne, 0, 0, 0);
    VertexConstant(ctx, 0x12377a, 51, slot);
    ctx->esp += 16;
    ctx->eax = 0;
    return Ret(ctx, 16);
}

// this-call (): the passes of one frame, in order: bright, blur, mix, sparkles,
// accumulate A, swap, accumulate B, composite; then the frame mode advances. eax = 0.
GUEST_FUNCTION(0x124090, render_glow_run_passes) {
    const uint32_t e = ctx->ecx;
    ctx->esp -= 32;
    // One slot for constants 31 and 50: only its first word changes between the passes,
    // so y stays 1.0 from constant 31. The other slot takes the pixel constants.
    const uint32_t pass = ctx->esp, colour = ctx->esp + 16;
    Returns r{0x1240a0};

    CallStdcall(ctx, r(), d3d_set_fill_mode, kSolidFill);
    Put2(ctx, r(), kColourMaskMethod, kPassColourMask);
    Write32(kColourMaskShadow, kPassColourMask);
    const uint32_t addressing = Read8(e + kAddressing) == 0 ? 3 : 1;
    for (uint32_t stage = 0; stage < 4; ++stage) {
        Write32(StageWord(stage, 0), addressing);
        Write32(StageWord(stage, 1), addressing);
        Write32(StageWord(stage, 3), 2);
        Write32(StageWord(stage, 4), 2);
    }
    Write32(kDirtyWord, Read32(kDirtyWord) | 0xF);

    // Bright pass.
    SetPixelShader(ctx, r(), e, kBrightShader);
    WriteVector(pass, 0, kOne, 0, 0);
    VertexConstant(ctx, r(), 31, pass);
    WeightConstant(ctx, r(), colour, 2, e + kBrightWeight);
    Write32(e + kPassWeight, kHalf);
    WriteVector(colour, kHalf, kHalf, kHalf, kOne);
    PixelConstant(ctx, r(), 4, colour);
    SetTarget(ctx, r(), SurfaceAt(e, IndexAt(e, kBrightTarget)));
    BlendingOff(ctx, r());
    StagesTo(ctx, r, Read32(e + kSource));
    Write32(pass, kOne);
    VertexConstant(ctx, r(), 50, pass);
    DrawQuad(ctx, r());

    // Blur pass.
    SetPixelShader(ctx, r(), e, kBlurShader);
    SetTexture(ctx, r(), 0, Read32(e + kSource));
    SetTexture(ctx, r(), 1, Read32(e + kSource));
    SetTexture(ctx, r(), 2, TextureAt(e, IndexAt(e, kBrightTarget)));
    SetTarget(ctx, r(), SurfaceAt(e, IndexAt(e, kBlurTarget)));
    Write32(pass, kTwo);
    VertexConstant(ctx, r(), 50, pass);
    DrawQuad(ctx, r());

    // Mix pass.
    SetPixelShader(ctx, r(), e, kMixShader);
    Write32(pass, 0);
    VertexConstant(ctx, r(), 50, pass);
    SetTexture(ctx, r(), 0, TextureAt(e, IndexAt(e, kMixInput)));
    SetTexture(ctx, r(), 1, TextureAt(e, IndexAt(e, kBlurTarget)));
    SetTarget(ctx, r(), SurfaceAt(e, IndexAt(e, kMixTarget)));
    BlendingOff(ctx, r());
    WeightConstant(ctx, r(), colour, 0, e + kMixWeight);
    DrawQuad(ctx, r());
    Write32(pass, 0);
    VertexConstant(ctx, r(), 50, pass);

    SpawnAndDrawSparkles(ctx, e, r.next);
    r.next += 0x80;

    // Accumulate pass A.
    SetTarget(ctx, r(), SurfaceAt(e, IndexAt(e, kAccumulate)));
    SetPixelShader(ctx, r(), e, kAccumulateAShader);
    SetTexture(ctx, r(), 0, Read32(e + kSource));
    SetTexture(ctx, r(), 1, TextureAt(e, IndexAt(e, kMixTarget)));
    SetTexture(ctx, r(), 2, 0);
    SetTexture(ctx, r(), 3, 0);
    BlendingOff(ctx, r());
    WeightConstant(ctx, r(), colour, 0, e + kAccumulateWeight);
    Write32(pass, 0);
    VertexConstant(ctx, r(), 50, pass);
    DrawQuad(ctx, r());

    SwapWords(e + kAccumulate, e + kAccumulateOther);
    Write32(e + kSource, TextureAt(e, IndexAt(e, kAccumulate)));
    StagesTo(ctx, r, Read32(e + kSource));
    BlendingOff(ctx, r());

    // Accumulate pass B: drawn into the texture that stages 0-3 sample.
    SetTarget(ctx, r(), SurfaceAt(e, IndexAt(e, kAccumulate)));
    SetPixelShader(ctx, r(), e, kAccumulateBShader);
    Write32(pass, kThree);
    VertexConstant(ctx, r(), 50, pass);
    DrawQuad(ctx, r());

    if (Read8(e + kCompositeOn) != 0) {
        ctx->ecx = e;
        Call(ctx, r(), render_glow_composite);
    }
    Put2(ctx, 0x1246f2, kColourMaskMethod, kFullColourMask);
    Write32(kColourMaskShadow, kFullColourMask);
    const uint32_t mode = Read32(e + kFrameMode);
    if (mode == 0 || mode == 2)
        Write32(e + kFrameMode, 1);
    else if (mode == 1)
        Write32(e + kFrameMode, 2);
    ctx->esp += 32;
    ctx->eax = 0;
    return Ret(ctx);
}

GUEST_UNTRANSLATED_ENTRY(0x124192, render_glow_run_passes_124192);
GUEST_UNTRANSLATED_ENTRY(0x1246e0, render_glow_run_passes_1246e0);

// this-call (bright weight, mix weight, accumulate weight), ret 12: the passes of one
// frame over a 256 x 256 viewport with the quad's transform in constants 2-5; the
// render target of the effect's creation and the saved render state come back. eax = 0.
GUEST_FUNCTION(0x124730, render_glow_apply) {
    const uint32_t e = ctx->ecx;
    constexpr uint32_t kRoom = 24 + 3 * 12 + 4 * 64;  // viewport, eye/target/up, V, P, VP, K
    ctx->esp -= kRoom;
    const uint32_t viewport = ctx->esp, eye = viewport + 24, target = eye + 12, up = target + 12;
    const uint32_t view = up + 12, projection = view + 64, view_projection = projection + 64,
                   scale = view_projection + 64;
    const uint32_t bright = Stack(ctx, kRoom + 4), mix = Stack(ctx, kRoom + 8), accumulate = Stack(ctx, kRoom + 12);
    const uint32_t context = Read32(e + kContext);

    ctx->ecx = e;
    Call(ctx, 0x124746, render_glow_save_stage_state);
    const uint32_t viewport_words[6] = {0, 0, 256, 256, 0, kOne};
    for (uint32_t i = 0; i < 6; ++i) Write32(viewport + 4 * i, viewport_words[i]);
    CallStdcall(ctx, 0x124786, d3d_set_viewport, viewport);
    ctx->ecx = e;
    Call(ctx, 0x12478e, render_glow_set_base_constants);
    CallThiscall(ctx, 0x1247a2, render_set_vertex_shader, context, Read32(kQuadShader));
    CallThiscall(ctx, 0x1247b8, render_set_stream_source, context, 0u, Read32(e + kQuad), 20u);

    const uint32_t vectors[9] = {0, 0, 0xC0A00000 /* -5 */, 0, 0, 0, 0, kOne, 0};
    for (uint32_t i = 0; i < 9; ++i) Write32(eye + 4 * i, vectors[i]);
    CallStdcall(ctx, 0x124816, gfx_matrix_look_at, view, eye, target, up);
    CallStdcall(ctx, 0x124836, gfx_matrix_ortho, projection, kFour, kFour, 0x3E4CCCCDu /* 0.2 */, 0x41A00000u /* 20 */);
    CallStdcall(ctx, 0x124848, gfx_matrix_multiply, view_projection, view, projection);
    CallStdcall(ctx, 0x124864, gfx_matrix_scaling, scale, kTwo, kTwo, kOne);
    CallStdcall(ctx, 0x124878, gfx_matrix_multiply, e + kMatrix, scale, view_projection);
    CallStdcall(ctx, 0x124886, gfx_matrix_transpose, e + kMatrix, e + kMatrix);
    CallStdcall(ctx, 0x12489a, d3d_set_vertex_shader_constant, 2u, e + kMatrix, 4u);

    ctx->ecx = e;
    Call(ctx, 0x1248a2, render_glow_select_buffers);
    Write32(e + kBrightWeight, bright);
    Write32(e + kMixWeight, mix);
    Write32(e + kAccumulateWeight, accumulate);
    ctx->ecx = e;
    Call(ctx, 0x1248c8, render_glow_run_passes);
    CallStdcall(ctx, 0x1248e0, d3d_set_render_target, Read32(e + kSavedColour), Read32(e + kSavedDepth));

    if (Read32(e + kSavedState) != 0) {
        Write32(kDirtyWord, Read32(kDirtyWord) | 0x2000);
        Write32(kSavedStateShadow, 1);
    }
    Write32(StageWord(0, 14), 2);
    Write32(StageWord(0, 18), 2);
    Write32(StageWord(0, 15), 0);
    Write32(StageWord(0, 19), 0);
    Write32(StageWord(1, 12), 1);
    Write32(StageWord(0, 12), 4);
    Write32(StageWord(0, 16), 4);
    Write32(kDirtyWord, Read32(kDirtyWord) | 0x800);
    ctx->esp += kRoom;
    ctx->eax = 0;
    return Ret(ctx, 12);
}
