// Cached bindings: the render context remembers the shaders, stream buffers, index
// buffer and per-stage texture keys it last bound and calls the library only on change.
// Stream n's word is +592 + 4n: stream 5 shares +612 with the index buffer.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x1b43e0, d3d_set_vertex_shader);
GUEST_EXTERN(0x1b4630, d3d_set_pixel_shader);
GUEST_EXTERN(0x1b4020, d3d_set_stream_source);
GUEST_EXTERN(0x1b0370, d3d_set_indices);
GUEST_EXTERN(0x1b0160, d3d_set_texture);
GUEST_EXTERN(0x11b0d0, render_resource_cache_find);
GUEST_EXTERN(0x1200f0, render_set_blend_flags);

using namespace guest::render;

namespace guest {
namespace {
// A cache value up to this is a marker, not a texture.
constexpr uint32_t kLastMarker = 10;

// this-call (value), ret 4: the library's setter when the value differs from the word.
void SetCachedWord(GuestContext* ctx, uint32_t offset, uint32_t return_address, GuestFunction setter) {
    const uint32_t value = Arg(ctx, 0);
    if (value != Read32(ctx->ecx + offset)) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        CallStdcall(ctx, return_address, setter, value);
        Write32(ctx->esi + offset, value);
        ctx->esi = Pop(ctx);
    }
    ctx->eax = 0;
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x120020, render_set_vertex_shader) {
    SetCachedWord(ctx, kVertexShader, 0x12003c, d3d_set_vertex_shader);
}

GUEST_FUNCTION(0x120050, render_set_pixel_shader) {
    SetCachedWord(ctx, kPixelShader, 0x12006c, d3d_set_pixel_shader);
}

// this-call (stream, vertex buffer, stride), ret 12: only the buffer is compared.
GUEST_FUNCTION(0x120080, render_set_stream_source) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t stream = Stack(ctx, 8), buffer = Stack(ctx, 12);
    // Streams are not range-checked; the device uses 0-5.
    const uint32_t word = ctx->esi + kStreams + 4 * stream;
    if (Read32(word) != buffer) {
        CallStdcall(ctx, 0x1200a6, d3d_set_stream_source, stream, buffer, Stack(ctx, 16));
        Write32(ctx->esi + kStreamBindings, Read32(ctx->esi + kStreamBindings) + 1);
        Write32(word, buffer);
    }
    ctx->eax = 0;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call (index buffer, base vertex index), ret 8: the base index is not compared.
GUEST_FUNCTION(0x1200c0, render_set_indices) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t buffer = Stack(ctx, 8);
    if (Read32(ctx->esi + kIndices) != buffer) {
        CallStdcall(ctx, 0x1200dc, d3d_set_indices, buffer, Stack(ctx, 12));
        Write32(ctx->esi + kIndices, buffer);
    }
    ctx->eax = 0;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (stage, key lo, key hi, texture or 0), ret 16: binds the keyed texture (from
// the cache when 0) unless the stage has the key already; a marker value gives E_FAIL.
// With the binding lock set the stage is unbound and the recorded key kept.
GUEST_FUNCTION(0x11fd00, render_set_texture_by_key) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t stage = Stack(ctx, 8), lo = Stack(ctx, 12), hi = Stack(ctx, 16);
    const uint32_t key = ctx->esi + kStageKeys + 8 * stage;
    ctx->eax = 0;
    if (Read8(ctx->esi + kBindingLock) != 0) {
        CallStdcall(ctx, 0x11fd1f, d3d_set_texture, stage, 0u);
        ctx->eax = 0;
    } else if (Read32(key) != lo || Read32(key + 4) != hi) {
        uint32_t texture = Stack(ctx, 20);
        if (texture == 0) {
            CallThiscall(ctx, 0x11fd4b, render_resource_cache_find, Read32(ctx->esi + kCache), lo, hi);
            texture = ctx->eax;
        }
        if (texture <= kLastMarker) {
            ctx->eax = kEFail;
        } else {
            CallStdcall(ctx, 0x11fd62, d3d_set_texture, stage, texture);
            Write32(key, lo);
            Write32(key + 4, hi);
            Write32(ctx->esi + kTextureBindings, Read32(ctx->esi + kTextureBindings) + 1);
            ctx->eax = 0;
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// this-call (key lo, key hi), ret 8: eax = 1 when a stage has the key or the cache holds
// any value for it.
GUEST_FUNCTION(0x120970, render_has_texture_key) {
    const uint32_t lo = Arg(ctx, 0), hi = Arg(ctx, 1);
    for (uint32_t stage = 0; stage < 4; ++stage) {
        const uint32_t key = ctx->ecx + kStageKeys + 8 * stage;
        if (Read32(key) == lo && Read32(key + 4) == hi) {
            ctx->eax = 1;
            return Ret(ctx, 8);
        }
    }
    CallThiscall(ctx, 0x1209b4, render_resource_cache_find, Read32(ctx->ecx + kCache), lo, hi);
    ctx->eax = ctx->eax != 0 ? 1 : 0;
    return Ret(ctx, 8);
}

// this-call: applies the empty flag pair and forgets both key sets.
GUEST_FUNCTION(0x1210a0, render_forget_bindings) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x1210ab, render_set_blend_flags, ctx->esi, 0u, 0u);
    ForgetStageKeys(ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
