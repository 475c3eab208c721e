// Device start-up and shut-down: the batch entry array, the Direct3D device for a
// 640 x 480 display, the default state, the shader set, a small vertex buffer, the
// resource cache, the normalisation cube and the dynamic vertex pool, and their release.
// The exception frame of the start-up (which frees the entry array if its construction
// throws) has no known handler here, so the start-up runs without it; the element
// constructor cannot throw. Calls push return addresses chosen inside the calling
// routine's range.
#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);
GUEST_EXTERN(0x11eb60, render_state_reset);
GUEST_EXTERN(0x122b20, render_device_create_shader_set);
GUEST_EXTERN(0x11ee20, render_context_release_cached);
GUEST_EXTERN(0x11e220, render_batch_entry_release);
GUEST_EXTERN(0x121ba0, render_release_vertex_shaders);
GUEST_EXTERN(0x11b130, render_resource_cache_construct);
GUEST_EXTERN(0x11b1b0, render_resource_cache_destroy);
GUEST_EXTERN(0x11adc0, render_create_normalization_cube_map);
GUEST_EXTERN(0x1b29a0, d3d_create_library_handle);
GUEST_EXTERN(0x1b29e0, d3d_get_adapter_display_mode);
GUEST_EXTERN(0x1b2aa0, d3d_create_device);
GUEST_EXTERN(0x1aee10, d3d_create_vertex_buffer);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1af110, d3d_device_release);
GUEST_EXTERN(0x120bb0, render_dynamic_pool_create);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kFirstEntries = 5;
constexpr uint32_t kDefaultName = 0x255C6C;   // 16 bytes of text
constexpr uint32_t kDefaultNameBytes = 16;
constexpr uint32_t kNameBytes = 256;         // +44..+299, terminator included
constexpr uint32_t kScreenFormat = 0x144;
constexpr uint32_t kDynamicBufferBytes = 0x3800, kDynamicBufferPages = 0x4000;

// Frame of render_device_init below its saved registers: the adapter's display mode
// (16 bytes), then the presentation parameters (68 bytes).
constexpr uint32_t kMode = 0x00, kParameters = 0x10, kFrameBytes = 0x54;
}  // namespace
}  // namespace guest

// this-call (name text or 0, window, unread word, detail override), ret 16: eax = 0, or
// E_FAIL when the Direct3D object, the display mode, the device or the small vertex
// buffer cannot be had (what was made before stays).
GUEST_FUNCTION(0x120c00, render_device_init) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kFrameBytes;
    const uint32_t frame = ctx->esp;
    const uint32_t name = Stack(ctx, kFrameBytes + 0xC), window = Stack(ctx, kFrameBytes + 0x10);
    const uint32_t detail_override = Stack(ctx, kFrameBytes + 0x18);
    ctx->eax = kEFail;

    Write8(ctx->esi + kFrameOpen, 0);
    Write32(ctx->esi + kEntryCount, 0);
    Write32(ctx->esi + kEntryCapacity, kFirstEntries);
    NewEntryArray(ctx, kFirstEntries, 0x120c35, 0x120c5a);
    Write32(ctx->esi + kEntryArray, ctx->edi);
    Write32(ctx->esi + kWindow, window);
    Write32(ctx->esi + kPassOverride, detail_override != 0 ? 1 : 0);

    CallStdcall(ctx, 0x120c83, d3d_create_library_handle, 0u);
    Write32(ctx->esi + kDirect3d, ctx->eax);
    if (ctx->eax == 0) {
        ctx->eax = kEFail;
        goto done;
    }
    CallStdcall(ctx, 0x120c9f, d3d_get_adapter_display_mode, 0u, frame + kMode);
    if (S32(ctx->eax) < 0) {
        ctx->eax = kEFail;
        goto done;
    }

    // The guest copies the name without a bound. Callers pass names shorter than the 256
    // bytes of the field; a longer one would overwrite the context's resource words behind
    // it, so the program stops there instead.
    if (name == 0) {
        for (uint32_t i = 0; i < kDefaultNameBytes; i += 4) Write32(ctx->esi + kName + i, Read32(kDefaultName + i));
    } else {
        for (uint32_t i = 0;; ++i) {
            if (i == kNameBytes) FailGuestState(ctx, 0x120c00, "the device name does not fit in 256 bytes");
            const uint32_t c = Read8(name + i);
            Write8(ctx->esi + kName + i, c);
            if (c == 0) break;
            YieldCheck(ctx);
        }
    }

    for (uint32_t i = 0; i < 68; i += 4) Write32(frame + kParameters + i, 0);
    Write32(frame + kParameters + 0, 640);
    Write32(frame + kParameters + 4, 480);
    Write32(frame + kParameters + 8, 6);
    Write32(frame + kParameters + 12, 1);
    Write32(frame + kParameters + 20, 1);
    Write32(frame + kParameters + 24, Read32(ctx->esi + kWindow));
    Write32(frame + kParameters + 32, 1);
    Write32(frame + kParameters + 36, 0x2A);
    Write32(ctx->esi + kModeWidth, 640);
    Write32(ctx->esi + kModeHeight, 480);
    Write32(ctx->esi + kModeSelector, 0);
    CallStdcall(ctx, 0x120d3f, d3d_create_device, 0u, 1u, window, 0x40u, frame + kParameters, ctx->esi + kDevice);
    if (S32(ctx->eax) < 0) {
        ctx->eax = kEFail;
        goto done;
    }

    ctx->ecx = ctx->esi;
    Call(ctx, 0x120d55, render_state_reset);
    CallThiscall(ctx, 0x120d5c, render_device_create_shader_set, ctx->esi);
    Write32(ctx->esi + kVertexShader, 0xFFFFFFFFu);
    Write32(ctx->esi + kPixelShader, 0xFFFFFFFFu);
    CallStdcall(ctx, 0x120d80, d3d_create_vertex_buffer, 112u, 8u, kScreenFormat, 0u, ctx->esi + kSmallVertexBuffer);
    if (S32(ctx->eax) < 0) {
        ctx->eax = kEFail;
        goto done;
    }

    CallCdecl(ctx, 0x120d96, mem_operator_new, 8u);
    if (ctx->eax != 0) CallThiscall(ctx, 0x120da8, render_resource_cache_construct, ctx->eax);
    Write32(ctx->esi + kCache, ctx->eax);
    CallThiscall(ctx, 0x120db8, render_create_normalization_cube_map, ctx->esi, 32u);
    for (uint32_t offset = kMemoryStats; offset < kMemoryStatsEnd; offset += 4) Write32(ctx->esi + offset, 0);
    Write32(ctx->esi + kBlendFlags, 0);
    Write32(ctx->esi + kBlendFlags2, 0);
    CallThiscall(ctx, 0x120dfc, render_dynamic_pool_create, kDynamicPool, ctx->esi);
    ctx->eax = 0;

done:
    ctx->esp += kFrameBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// this-call on a RenderDynamicVertexPool (context), ret 4: eax = 1 with its vertex buffer
// made and counted in the context's memory statistics, 0 when the library fails.
GUEST_FUNCTION(0x120bb0, render_dynamic_pool_create) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + 12, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    CallStdcall(ctx, 0x120bd2, d3d_create_vertex_buffer, kDynamicBufferBytes, 0x208u, kScreenFormat, 0u, ctx->esi);
    if (S32(ctx->eax) < 0) {
        ctx->eax = 0;
    } else {
        const uint32_t context = Stack(ctx, 8);
        Write32(context + kDynamicPoolStat1, Read32(context + kDynamicPoolStat1) + kDynamicBufferPages);
        Write32(context + kDynamicPoolStat2, Read32(context + kDynamicPoolStat2) + kDynamicBufferPages);
        ctx->eax = 1;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: releases what start-up made; +36, +300, +308 and +512 keep stale values.
GUEST_FUNCTION(0x120e20, render_device_shutdown) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    if (Read32(kCurrentContext) == ctx->esi) Write32(kCurrentContext, 0);
    CallThiscall(ctx, 0x120e38, render_context_release_cached, ctx->esi);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kEntryCount)); ++ctx->edi) {
        CallThiscall(ctx, 0x120e4e, render_batch_entry_release, EntryAt(ctx->esi, ctx->edi));
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x120e5c, render_release_vertex_shaders, ctx->esi);
    if (const uint32_t buffer = Read32(ctx->esi + kSmallVertexBuffer); buffer != 0)
        CallStdcall(ctx, 0x120e6a, d3d_resource_release, buffer);
    if (const uint32_t resource = Read32(ctx->esi + kSharedResource); resource != 0)
        CallStdcall(ctx, 0x120e78, d3d_resource_release, resource);
    // The library's release pops a word it does not read: the device is passed.
    if (const uint32_t device = Read32(ctx->esi + kDevice); device != 0)
        CallStdcall(ctx, 0x120e85, d3d_device_release, device);
    if (const uint32_t cache = Read32(ctx->esi + kCache); cache != 0) {
        CallThiscall(ctx, 0x120e95, render_resource_cache_destroy, cache);
        CallCdecl(ctx, 0x120e9c, mem_operator_delete, cache);
    }
    if (const uint32_t cube = Read32(ctx->esi + kNormalisationCube); cube != 0) {
        CallStdcall(ctx, 0x120eb0, d3d_resource_release, cube);
        Write32(ctx->esi + kNormalisationCube, 0);
    }
    if (const uint32_t buffer = Read32(kDynamicPool); buffer != 0) {
        CallStdcall(ctx, 0x120ed0, d3d_resource_release, buffer);
        Write32(kDynamicPool, 0);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
