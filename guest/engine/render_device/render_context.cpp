// The render context: initial fields, the return to the initial bindings, the release of
// the cached resources, the display mode, the frame bracket, the view and projection,
// and the cache lookup and key binding of stage textures.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x11eb60, render_state_reset);
GUEST_EXTERN(0x11b0d0, render_resource_cache_find);
GUEST_EXTERN(0x11b200, render_resource_cache_clear);
GUEST_EXTERN(0x1b0160, d3d_set_texture);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1af410, d3d_reset);
GUEST_EXTERN(0x1b35f0, d3d_clear);
GUEST_EXTERN(0x1b3530, d3d_present);
GUEST_EXTERN(0x1aefd0, d3d_set_transform);
GUEST_EXTERN(0x1c0ffa, gfx_matrix_multiply);
GUEST_EXTERN(0x1b02e0, d3d_set_palette);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kMultisampleTable = 0x11EF78;  // four targets, one per selector 1-4
constexpr uint32_t kMultisampleJump = 0x11EF0F;
constexpr uint32_t kPresentationBytes = 68;
constexpr uint32_t kClearAll = 0xF3;
constexpr uint32_t kDepthOne = 0x3F800000;        // 1.0f, pushed as an immediate
// A cache value up to this is a marker, not a resource.
constexpr uint32_t kLastMarker = 10;
constexpr uint32_t kCreatedByLibrary = 0x01000000;
}  // namespace
}  // namespace guest

// this-call: eax = this with its initial fields.
GUEST_FUNCTION(0x11eaf0, render_context_init) {
    const uint32_t self = ctx->ecx;
    for (uint32_t offset : {8u, 12u, 16u, kEntryCount, kDevice, kDirect3d}) Write32(self + offset, 0);
    Write8(self + kBindingLock, 0);
    for (uint32_t offset : {kCache, kSharedResource, 604u, 600u, 596u, 592u, kNormalisationCube})
        Write32(self + offset, 0);
    Write32(self + kVariantMode, 3);
    Write32(self + kPassOverride, 0xFFFFFFFFu);
    for (uint32_t offset : {8u, 12u, 16u}) Write32(self + offset, 0);
    ctx->eax = self;
    return Ret(ctx);
}

// this-call: unbinds stages 0-3, forgets every key and stream, resets the render state.
GUEST_FUNCTION(0x11ed50, render_context_reset_state) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallStdcall(ctx, 0x11ed5c, d3d_set_texture, 0u, 0u);
    CallStdcall(ctx, 0x11ed62, d3d_set_texture, 1u, 0u);
    CallStdcall(ctx, 0x11ed6a, d3d_set_texture, 2u, 0u);
    CallStdcall(ctx, 0x11ed72, d3d_set_texture, 3u, 0u);
    ForgetStageKeys(ctx->esi);
    for (uint32_t offset : {604u, 600u, 596u, 592u}) Write32(ctx->esi + offset, 0);
    Write32(ctx->esi + kVertexShader, 0xFFFFFFFFu);
    Write32(ctx->esi + kPixelShader, 0xFFFFFFFFu);
    Call(ctx, 0x11edf5, render_state_reset);
    Write32(ctx->esi + kBlendFlags, 0);
    Write32(ctx->esi + kBlendFlags2, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: releases every cached value that the library created, then empties the
// cache. RenderResourceCache: +0 bucket count, +4 buckets of {lo, hi, next, value}.
GUEST_FUNCTION(0x11ee20, render_context_release_cached) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    for (ctx->ebx = 0; ctx->ebx < Read32(Read32(ctx->edi + kCache)); ++ctx->ebx) {
        for (ctx->esi = Read32(Read32(ctx->edi + kCache) + 4) + 16 * ctx->ebx; ctx->esi != 0;
             ctx->esi = Read32(ctx->esi + 8)) {
            const uint32_t value = Read32(ctx->esi + 12);
            if (value > kLastMarker && (Read32(value) & kCreatedByLibrary) != 0)
                CallStdcall(ctx, 0x11ee63, d3d_resource_release, value);
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x11ee81, render_resource_cache_clear, Read32(ctx->edi + kCache));
    Write32(ctx->edi + kSharedResource, 0);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// this-call (width, height, windowed byte, multisample selector), ret 16: resets the
// device when width, height or selector changed (the windowed byte is not compared).
// Frame: the 68-byte presentation parameters at [esp].
GUEST_FUNCTION(0x11eea0, render_set_display_mode) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kPresentationBytes;
    const uint32_t pp = ctx->esp;
    const uint32_t width = Stack(ctx, kPresentationBytes + 8), height = Stack(ctx, kPresentationBytes + 12);
    const uint32_t windowed = Stack(ctx, kPresentationBytes + 16) & 0xFF;
    const uint32_t selector = Stack(ctx, kPresentationBytes + 20);
    for (uint32_t i = 0; i < kPresentationBytes; i += 4) Write32(pp + i, 0);
    Write32(pp + 28, windowed);
    Write32(pp + 20, 1);
    Write32(pp + 32, 1);
    Write32(pp + 36, 42);
    Write32(pp + 48, 0x80000000u);
    if (windowed == 0) {
        Write32(pp + 0, width);
        Write32(pp + 4, height);
        Write32(pp + 8, 6);
        Write32(pp + 12, 1);
        if (selector - 1 <= 3) {
            switch (const uint32_t t = JumpTableTarget(kMultisampleTable, selector - 1)) {
            case 0x11EF16: Write32(pp + 16, 0x1121); break;
            case 0x11EF20: Write32(pp + 16, 0x1021); break;
            case 0x11EF2A: Write32(pp + 16, 0x2021); break;
            case 0x11EF34: Write32(pp + 16, 0x2012); break;
            default: FailJumpTable(ctx, kMultisampleJump, t);
            }
        }
    }
    if (width != Read32(ctx->esi + kModeWidth) || height != Read32(ctx->esi + kModeHeight) ||
        selector != Read32(ctx->esi + kModeSelector)) {
        Write32(ctx->esi + kModeWidth, width);
        Write32(ctx->esi + kModeHeight, height);
        Write32(ctx->esi + kModeSelector, selector);
        CallStdcall(ctx, 0x11ef6d, d3d_reset, pp);
    }
    ctx->esp += kPresentationBytes;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// this-call: opens the frame and clears colour, depth and stencil.
GUEST_FUNCTION(0x11ef90, render_frame_begin) {
    Write8(ctx->ecx + kFrameOpen, 1);
    CallStdcall(ctx, 0x11efaa, d3d_clear, 0u, 0u, kClearAll, 0u, kDepthOne, 0u);
    return Ret(ctx);
}

// this-call (view, projection), ret 8: the viewer position, both transforms and the
// transposed product at +632. Frame: the product at [esp].
GUEST_FUNCTION(0x11f0d0, render_set_view_projection) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 64;
    const uint32_t product = ctx->esp;
    const uint32_t view = Stack(ctx, 64 + 8), projection = Stack(ctx, 64 + 12);
    Write32(ctx->esi + 8, Read32(view + 48));
    Write32(ctx->esi + 12, Read32(view + 52));
    Write32(ctx->esi + 16, Read32(view + 56));
    CallStdcall(ctx, 0x11f0f5, d3d_set_transform, 0u, view);
    CallStdcall(ctx, 0x11f0ff, d3d_set_transform, 1u, projection);
    CallStdcall(ctx, 0x11f10e, gfx_matrix_multiply, product, view, projection);
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i)
            Write32(ctx->esi + kViewProjection + 16 * j + 4 * i, Read32(product + 16 * i + 4 * j));
    ctx->esp += 64;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x11f0dc, render_set_view_projection_11f0dc);

// this-call (present flag), ret 4: presents when the flag is set; the frame closes either way.
GUEST_FUNCTION(0x11f160, render_frame_end) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Stack(ctx, 8) != 0) CallStdcall(ctx, 0x11f16e, d3d_present, 0u);
    Write8(ctx->esi + kFrameOpen, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (key lo, key hi), ret 8: the context's cache lookup.
GUEST_FUNCTION(0x11fc60, render_cache_lookup) {
    ctx->ecx = Read32(ctx->ecx + kCache);
    return TailCall(ctx, render_resource_cache_find);
}

// this-call (stage, key lo, key hi, texture or 0), ret 16: binds the texture (from the
// cache when 0) counting a GPU use, unless the stage has that key already. The library
// routine that binds this way is the one it also uses to bind a stage's palette.
GUEST_FUNCTION(0x11fc80, render_bind_texture_by_key) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t stage = Stack(ctx, 8), lo = Stack(ctx, 12), hi = Stack(ctx, 16);
    const uint32_t key = ctx->esi + kBoundKeys + 8 * stage;
    ctx->eax = 0;
    if (Read8(ctx->esi + kBindingLock) == 0 && (Read32(key) != lo || Read32(key + 4) != hi)) {
        uint32_t texture = Stack(ctx, 20);
        if (texture == 0) {
            CallThiscall(ctx, 0x11fcc2, render_resource_cache_find, Read32(ctx->esi + kCache), lo, hi);
            texture = ctx->eax;
        }
        if (texture == 0) {
            ctx->eax = kEFail;
        } else {
            CallStdcall(ctx, 0x11fcdc, d3d_set_palette, stage, texture);
            Write32(key, lo);
            Write32(key + 4, hi);
            ctx->eax = 0;
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}
