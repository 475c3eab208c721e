// Keyed cube textures: a cube texture created under a resource key of the context's
// cache, one face filled from memory in one of several source kinds, and the release of
// whatever a key holds.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x17da94, sys_kernel_call_pair);
GUEST_EXTERN(0x1aefa0, d3d_create_cube_texture);
GUEST_EXTERN(0x1b0d90, d3d_cube_texture_get_cube_map_surface);
GUEST_EXTERN(0x1b0ee0, d3d_surface_lock_rect);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1c14c4, gfx_load_surface_from_memory);
GUEST_EXTERN(0x11b0d0, render_resource_cache_find);
GUEST_EXTERN(0x11b020, render_resource_cache_insert);
GUEST_EXTERN(0x11b270, render_resource_cache_remove);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kCubeCreateFailedText = 0x255BD8;
constexpr uint32_t kFaceKinds = 0x11FFFC;   // nine behaviour targets
constexpr uint32_t kLastFaceKind = 8;
constexpr uint32_t kCubeFormat = 15, kPoolManaged = 1;
constexpr uint32_t kDefaultFilter = 0xFFFFFFFFu;
constexpr uint32_t kOpaqueRed = 0xFFFF0000u;
constexpr uint32_t kMemoryAll = 456, kMemorySecond = 460;
}  // namespace
}  // namespace guest

// this-call (key lo, key hi), ret 8: releases and forgets the key's value; E_FAIL when the
// cache holds none. The memory counters stay as they are.
GUEST_FUNCTION(0x11fd90, render_release_by_key) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t lo = Stack(ctx, 8), hi = Stack(ctx, 12);
    CallThiscall(ctx, 0x11FDA6, render_resource_cache_find, Read32(ctx->esi + kCache), lo, hi);
    if (ctx->eax == 0) {
        ctx->eax = kEFail;
    } else {
        CallStdcall(ctx, 0x11FDB4, d3d_resource_release, ctx->eax);
        CallThiscall(ctx, 0x11FDC6, render_resource_cache_remove, Read32(ctx->esi + kCache), lo, hi);
        ctx->eax = 0;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (key lo, key hi, edge, unused), ret 16: eax = the new one-level cube texture
// (cached under the key and counted in whole pages), or 0.
GUEST_FUNCTION(0x11fde0, render_create_cube_texture) {
    Push(ctx, ctx->esi);
    Push(ctx, 0);  // the texture
    ctx->esi = ctx->ecx;
    const uint32_t texture = ctx->esp;
    const uint32_t lo = Stack(ctx, 12), hi = Stack(ctx, 16), edge = Stack(ctx, 20);
    CallStdcall(ctx, 0x11FDFE, d3d_create_cube_texture, edge, 1u, 0u, kCubeFormat, kPoolManaged, texture);
    if (S32(ctx->eax) < 0) {
        CallStdcall(ctx, 0x11FE0E, sys_kernel_call_pair, kCubeCreateFailedText);
        ctx->eax = 0;
    } else {
        // One byte per texel over six faces, rounded as the signed division by 4096 rounds.
        uint32_t pages = edge * edge * 6 + 4095;
        if (S32(pages) < 0) pages += 4095;
        pages &= 0xFFFFF000u;
        Write32(ctx->esi + kMemoryAll, Read32(ctx->esi + kMemoryAll) + pages);
        Write32(ctx->esi + kMemorySecond, Read32(ctx->esi + kMemorySecond) + pages);
        if (Read32(texture) != 0)
            CallThiscall(ctx, 0x11FE5E, render_resource_cache_insert, Read32(ctx->esi + kCache), lo, hi,
                         Read32(texture));
        ctx->eax = Read32(texture);
    }
    ctx->esp += 4;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// this-call (key lo, key hi, face, source kind, width, height, data, two unused), ret 36:
// fills level 0 of one face of the keyed cube texture. E_FAIL when the key holds nothing,
// else 0 whatever the library answers. The fill kind writes width x height words from
// the locked address and ignores the pitch, and the face stays locked, as in the game.
GUEST_FUNCTION(0x11fe80, render_upload_cube_face) {
    constexpr uint32_t kLocals = 28;  // rectangle (16), surface (4), locked {pitch, bits} (8)
    Push(ctx, ctx->esi);
    ctx->esp -= kLocals;
    const uint32_t args = ctx->esp + kLocals + 8;
    const uint32_t rect = ctx->esp, surface = ctx->esp + 16, locked = ctx->esp + 20;
    const uint32_t lo = Read32(args), hi = Read32(args + 4), face = Read32(args + 8), kind = Read32(args + 12),
                   width = Read32(args + 16), height = Read32(args + 20), data = Read32(args + 24);
    uint32_t format = 0, pitch = 0;
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x11FE9E, render_resource_cache_find, Read32(ctx->esi + kCache), lo, hi);
    if (ctx->eax == 0) {
        ctx->eax = kEFail;
        goto leave;
    }
    Write32(rect, 0);
    Write32(rect + 4, 0);
    Write32(rect + 8, width);
    Write32(rect + 12, height);
    Write32(surface, 0);
    CallStdcall(ctx, 0x11FED2, d3d_cube_texture_get_cube_map_surface, ctx->eax, face, 0u, surface);
    CallStdcall(ctx, 0x11FEE4, d3d_surface_lock_rect, Read32(surface), locked, 0u, 0u);
    if (data == 0 || kind > kLastFaceKind) goto release;
    switch (uint32_t t = JumpTableTarget(kFaceKinds, kind)) {
        case 0x11FF16: format = 6; pitch = 4 * width; goto convert;
        case 0x11FF44: format = 12; pitch = 2 * width; goto convert;
        case 0x11FF6E: format = 14; pitch = 4 * width; goto convert;
        case 0x11FF9C: format = 15; pitch = 4 * width; goto convert;
        case 0x11FFCA: goto fill;
        case 0x11FFF0: goto release;
        default: FailJumpTable(ctx, 0x11FF0F, t);
    }
convert:
    CallStdcall(ctx, 0x11FF3A, gfx_load_surface_from_memory, Read32(surface), 0u, 0u, data, format, pitch, 0u, rect,
                kDefaultFilter, 0u);
    goto release;
fill:
    for (uint32_t i = 0; S32(i) < S32(width * height); ++i) {
        Write32(Read32(locked + 4) + 4 * i, kOpaqueRed);
        YieldCheck(ctx);
    }
release:
    CallStdcall(ctx, 0x11FFF7, d3d_resource_release, Read32(surface));
    ctx->eax = 0;
leave:
    ctx->esp += kLocals;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 36);
}

// Inside render_upload_cube_face; nothing but its place is known.
GUEST_UNTRANSLATED_ENTRY(0x11fea9, render_upload_cube_face_11fea9);
