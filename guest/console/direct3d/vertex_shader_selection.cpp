// Graphics library: making a vertex shader current (an object with its own program, or a
// fixed-function format code), loading vertex constants, and the built-in pass-through
// program that pre-transformed vertices run with the viewport's scale and offset.
#include <bit>
#include <initializer_list>

#include "guest/console/direct3d/device.h"

GUEST_EXTERN(0x182bac, local_free);
GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b5240, d3d_push_buffer_reserve);
GUEST_EXTERN(0x1b1c60, d3d_write_viewport_and_clip);
GUEST_EXTERN(0x1b39e0, d3d_vertex_shader_from_fvf);
GUEST_EXTERN(0x1b3bd0, d3d_build_program_upload);
GUEST_EXTERN(0x1b40b0, d3d_load_vertex_shader_program);
GUEST_EXTERN(0x1b4110, d3d_select_vertex_shader_program);

namespace guest {
namespace {
constexpr uint32_t kDirtyFlags = 0x1BD430, kRenderState = 0x1BD638;
constexpr uint32_t kStatePassthroughMode = 83, kStateDepthBufferMode = 124, kStateMultisample = 133;
constexpr uint32_t kWBuffer = 2;
constexpr uint32_t kFixedFunctionShader = 0x1C05A8;
constexpr uint32_t kPassthrough = 0x1BC6B8, kPassthroughProjective = 0x1BC548, kPassthroughAffine = 0x1BC608;
constexpr uint32_t kOne = 0x22F1D4, kHalf = 0x22F334, kZero = 0x22A038;
constexpr uint32_t kDevShader = 0x4F8, kDevShaderHandle = 0x4FC, kDevProgramStart = 0x500, kDevWScale = 0x5C0,
                   kDevDepthScale = 0x5C4, kDevScaleX = 0x5CC, kDevScaleY = 0x5D0, kDevOffsetX = 0xB68,
                   kDevOffsetY = 0xB6C, kDevConstantCopy = 0xD18;
constexpr uint32_t kAffineProjection = 0x2, kNoCopies = 0x10, kAntialiasedTarget = 0x8000;
// D3dVertexShader fields and flags.
constexpr uint32_t kShaderFlags = 0x4, kShaderSizeMask = 0x10;
constexpr uint32_t kPreTransformed = 0x02, kOwnProgram = 0x10;

uint32_t RenderState(uint32_t s) { return Read32(kRenderState + 4 * s); }
uint32_t Append(uint32_t p, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) p = (Write32(p, w), p + 4);
    return p;
}
uint32_t AppendViewportAndClip(GuestContext* ctx, uint32_t p, uint32_t return_address) {
    ctx->ecx = D3dDevicePointer();
    ctx->edx = p;
    Call(ctx, return_address, d3d_write_viewport_and_clip);
    return ctx->eax;
}
// Program words behind load slot 0, as method 0xB00 runs; returns the end.
uint32_t AppendProgramAtSlot0(GuestContext* ctx, uint32_t p, uint32_t words, uint32_t count, uint32_t return_address) {
    p = Append(p, {0x00041E9C, 0});
    CallStdcall(ctx, return_address, d3d_build_program_upload, p, words, count);
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// ecx = device: for a pre-transformed shader, rewrites the pass-through program's scale and
// offset constants (registers -96, -95) and reloads the program that fits the projection.
GUEST_FUNCTION(0x1b42f0, d3d_refresh_passthrough_program) {
    uint32_t device = ctx->ecx;
    if ((Read32(Read32(device + kDevShader) + kShaderFlags) & kPreTransformed) == 0) return Ret(ctx);
    uint32_t table = kPassthrough, words = 48;
    if (RenderState(kStatePassthroughMode) != 0) {
        if ((Read32(device + kDevFlags) & kAffineProjection) == 0) table = kPassthroughProjective;
        else table = kPassthroughAffine, words = 44;
    }
    Push(ctx, ctx->esi);
    ctx->esi = device;
    CallStdcall(ctx, 0x1b4331, d3d_push_buffer_reserve, device, words + 30);
    device = ctx->esi;
    float w = ReadF32(kOne);
    if (RenderState(kStateDepthBufferMode) == kWBuffer)
        w = static_cast<float>(double{ReadF32(device + kDevWScale)} * ReadF32(device + kDevDepthScale));
    bool half_pixel = (Read32(device + kDevFlags) & kAntialiasedTarget) != 0 && RenderState(kStateMultisample) != 0;
    double c = ReadF32(half_pixel ? kHalf : kZero);
    uint32_t p = Append(ctx->eax, {0x00041EA4, 0, 0x00200B80, Read32(device + kDevScaleX), Read32(device + kDevScaleY),
                                   Read32(device + kDevDepthScale), std::bit_cast<uint32_t>(w)});
    p = Append(p, {std::bit_cast<uint32_t>(static_cast<float>(ReadF32(device + kDevOffsetX) - c)),
                   std::bit_cast<uint32_t>(static_cast<float>(ReadF32(device + kDevOffsetY) - c)), 0, 0});
    p = AppendProgramAtSlot0(ctx, p, table, words, 0x1b43c0);
    Write32(ctx->esi + kDevWritePointer, p);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// (handle or fixed-function format code), ret 4: makes the shader current, marks what
// depends on it dirty and switches the GPU between program and fixed-function transform.
GUEST_FUNCTION(0x1b43e0, d3d_set_vertex_shader) {
    uint32_t h = Arg(ctx, 0);
    uint32_t device = D3dDevicePointer();
    uint32_t previous = Read32(device + kDevShader);
    uint32_t previous_flags = Read32(previous + kShaderFlags), previous_mask = Read32(previous + kShaderSizeMask);
    uint32_t object = h - 1;
    if ((h & 1) == 0) {
        object = kFixedFunctionShader;
        CallStdcall(ctx, 0x1b4412, d3d_vertex_shader_from_fvf, kFixedFunctionShader, h);
        device = D3dDevicePointer();
    }
    uint32_t flags = Read32(object + kShaderFlags);
    uint32_t dirty = Read32(kDirtyFlags) | 0x70;
    if (Read32(object + kShaderSizeMask) != previous_mask) dirty |= 0x400;
    if (flags != previous_flags) dirty |= 0x1200;
    Write32(kDirtyFlags, dirty);
    Write32(device + kDevShader, object);
    Write32(device + kDevShaderHandle, h);
    if (flags & kOwnProgram) {
        CallStdcall(ctx, 0x1b4458, d3d_load_vertex_shader_program, h, 0u);
        CallStdcall(ctx, 0x1b4461, d3d_select_vertex_shader_program, h, 0u);
        return Ret(ctx, 4);
    }
    Write32(device + kDevProgramStart, 0);
    if (Read32(device + kDevWritePointer) >= Read32(device + kDevLimit)) Call(ctx, 0x1b4480, d3d_push_buffer_make_space);
    uint32_t p = Read32(D3dDevicePointer() + kDevWritePointer);
    // Default colours of the registers the shader does not fetch.
    if ((flags & 0x400) == 0) p = Append(p, {0x0004194C, 0xFFFFFFFF});
    if ((flags & 0x800) == 0) p = Append(p, {0x00041950, 0});
    if ((flags & 0x1000) == 0) p = Append(p, {0x0004195C, 0xFFFFFFFF});
    if ((flags & 0x2000) == 0) p = Append(p, {0x00041960, 0});
    if (flags & kPreTransformed) {
        p = Append(p, {0x00041EA0, 0, 0x00081E94, 6, 0});
        p = AppendViewportAndClip(ctx, p, 0x1b44fa);
        Write32(D3dDevicePointer() + kDevWritePointer, p);
        ctx->ecx = D3dDevicePointer();
        Call(ctx, 0x1b4508, d3d_refresh_passthrough_program);
    } else {
        p = Append(p, {0x00041E94, 4});
        p = AppendViewportAndClip(ctx, p, 0x1b4527);
        Write32(D3dDevicePointer() + kDevWritePointer, p);
    }
    return Ret(ctx, 4);
}

// (first register -96..95, data, count), ret 12: loads constant registers, keeping the
// device's copy unless copies are off. The game keeps r + n within the 192 registers.
GUEST_FUNCTION(0x1b4540, d3d_set_vertex_shader_constant) {
    uint32_t address = Arg(ctx, 0) + 96, data = Arg(ctx, 1), n = Arg(ctx, 2);
    uint32_t device = D3dDevicePointer();
    if ((Read32(device + kDevFlags) & kNoCopies) == 0)
        for (uint32_t i = 0; i < 16 * n; i += 4) Write32(device + kDevConstantCopy + 16 * address + i, Read32(data + i));
    CallStdcall(ctx, 0x1b4585, d3d_push_buffer_reserve, device, 4 * n + 26);
    uint32_t p = Append(ctx->eax, {0x00041EA4, address});
    for (uint32_t left = 4 * n; left != 0;) {
        uint32_t k = left < 32 ? left : 32;
        Write32(p, k << 18 | 0x0B80);
        for (uint32_t i = 0; i < k; ++i) Write32(p + 4 + 4 * i, Read32(data + 4 * i));
        p += 4 + 4 * k;
        data += 4 * k;
        left -= k;
        YieldCheck(ctx);
    }
    Write32(D3dDevicePointer() + kDevWritePointer, p);
    return Ret(ctx, 12);
}

// (program words, count), ret 8: loads raw program words at slot 0.
GUEST_FUNCTION(0x1b4290, d3d_load_program_words) {
    uint32_t device = D3dDevicePointer();
    if (Read32(device + kDevWritePointer) >= Read32(device + kDevLimit)) Call(ctx, 0x1b42a0, d3d_push_buffer_make_space);
    uint32_t p = AppendProgramAtSlot0(ctx, Read32(D3dDevicePointer() + kDevWritePointer), Arg(ctx, 0), Arg(ctx, 1), 0x1b42c0);
    Write32(D3dDevicePointer() + kDevWritePointer, p);
    return Ret(ctx, 8);
}

// (handle), ret 4: drops a reference; the last one frees the object. The GPU's program
// and the current selection are left as they are.
GUEST_FUNCTION(0x1b42d0, d3d_delete_vertex_shader) {
    uint32_t object = Arg(ctx, 0) - 1;
    uint32_t refs = Read32(object) - 1;
    Write32(object, refs);
    if (refs == 0) CallStdcall(ctx, 0x1b42e6, local_free, object);
    return Ret(ctx, 4);
}
