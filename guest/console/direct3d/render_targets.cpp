// Graphics library: the render target and the depth surface. Binding programs the GPU's
// surface registers (pitches, addresses, clip size, the format word with its
// anti-aliasing field, the control word, the depth and stencil enables), keeps the scales
// from viewport units to surface pixels and resets the viewport to the whole surface.
// Here too are the pitch, format-word and depth-maximum routines other code shares, and
// the getters of the bound surfaces and the frame-buffer slots.
#include <bit>

#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b6cc0, d3d_float_to_int);
GUEST_EXTERN(0x1b0b00, d3d_resource_add_gpu_use);
GUEST_EXTERN(0x1b0c90, d3d_resource_release_gpu_use);
GUEST_EXTERN(0x1b0b40, d3d_resource_add_ref);
GUEST_EXTERN(0x1b1e40, d3d_write_control_word);
GUEST_EXTERN(0x1b1210, d3d_set_render_state);
GUEST_EXTERN(0x1b42f0, d3d_refresh_passthrough_program);
GUEST_EXTERN(0x1afd30, d3d_set_viewport);
GUEST_EXTERN(0x1b1640, d3d_set_target32_flag);
GUEST_EXTERN(0x1b6eb0, d3d_surface_format_word);
GUEST_EXTERN(0x1b6fd0, d3d_depth_format_maximum);
GUEST_EXTERN(0x1af290, d3d_surface_pitch);
GUEST_EXTERN(0x1af4c0, d3d_set_render_target);

namespace guest {
namespace {
constexpr uint32_t kDevDepthMaximum = 0x5C4, kDevScaleX = 0x5CC, kDevScaleY = 0x5D0, kDevLineScale = 0x5D4,
                   kDevLineEntry = 0x5D8, kDevSlotScaleX = 0x5DC, kDevSlotScaleY = 0x5E0;
constexpr uint32_t kDevColourTarget = 0x21F0, kDevDepthSurface = 0x21F4, kDevSlot0 = 0x21FC, kDevSlot1 = 0x2200,
                   kDevSlot2 = 0x2204;
constexpr uint32_t kFlagFlipStallOwed = 0x100, kFlagAntialiased = 0x8000;
constexpr uint32_t kFormatBytes = 0x1BC278, kLineEntries = 0x1BC348, kHalf = 0x22F334;
constexpr uint32_t kColourCases = 0x1B6F95, kColourJumps = 0x1B6F6C, kDepthCases = 0x1B6F92, kDepthJumps = 0x1B6FB4;
constexpr uint32_t kMaximumJumps = 0x1B6F70;
constexpr uint32_t kNoDepthSurface = 0x88760866;
constexpr uint32_t kOne = 0x3F800000, kWhole = 0x7FFFFFFF;  // immediates of the full-surface viewport

uint32_t State(uint32_t state) { return Read32(kD3dRenderState + 4 * state); }
uint32_t Put1(uint32_t p, uint32_t method, uint32_t value) {
    Write32(p, 0x40000 | method);
    Write32(p + 4, value);
    return p + 8;
}

// d3d_float_to_int of a float; `ret` is the call's return address.
uint32_t Truncate(GuestContext* ctx, uint32_t ret, float v) {
    CallStdcall(ctx, ret, d3d_float_to_int, std::bit_cast<uint32_t>(v));
    return ctx->eax;
}
// The size limited by the reference buffer scaled: trunc(reference x scale + K) when that
// is below the surface's own size.
uint32_t ScaledSize(GuestContext* ctx, uint32_t ret, uint32_t reference, double scale, uint32_t own) {
    const uint32_t v = Truncate(ctx, ret, static_cast<float>(static_cast<double>(reference) * scale + ReadF32(kHalf)));
    return v < own ? v : own;
}

// The bound surface in `slot` is replaced: its (or its parent's) fence word takes the
// reference counter and its GPU use goes.
void Unbind(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t slot) {
    const uint32_t old = Read32(device + slot);
    if (old == 0) return;
    D3dStampFence(old);
    CallStdcall(ctx, ret, d3d_resource_release_gpu_use, old);
}

void SetTargetMode(GuestContext* ctx, uint32_t state, bool slot0, uint32_t ret) {
    Write32(kD3dRenderState + 4 * state, Arg(ctx, 0));
    const uint32_t device = D3dDevicePointer();
    const uint32_t colour = Read32(device + kDevColourTarget);
    if ((colour == Read32(device + kDevSlot0)) == slot0)
        CallStdcall(ctx, ret, d3d_set_render_target, colour, Read32(device + kDevDepthSurface));
}

uint32_t GetBound(GuestContext* ctx, uint32_t ret, uint32_t slot) {
    const uint32_t surface = Read32(D3dDevicePointer() + slot);
    Write32(Arg(ctx, 0), surface);
    if (surface != 0) CallStdcall(ctx, ret, d3d_resource_add_ref, surface);
    return surface;
}
}  // namespace
}  // namespace guest

// (colour surface or 0, depth surface or 0), ret 8. A colour of 0 keeps the bound one.
GUEST_FUNCTION(0x1af4c0, d3d_set_render_target) {
    const uint32_t device = D3dDevicePointer();
    uint32_t colour = Arg(ctx, 0);
    const uint32_t depth = Arg(ctx, 1);
    if (colour == 0) {
        colour = Read32(device + kDevColourTarget);
        SetStack(ctx, 4, colour);
    }
    CallStdcall(ctx, 0x1af4e6, d3d_surface_pitch, colour);
    const uint32_t colour_pitch = ctx->eax;
    uint32_t depth_pitch = colour_pitch;
    if (depth != 0) {
        CallStdcall(ctx, 0x1af4f7, d3d_surface_pitch, depth);
        depth_pitch = ctx->eax;
    }
    uint32_t mode, width, height;
    // The description stores the scales nowhere before +0x5CC and +0x5D0: they stay at x87
    // precision for m, its compare with +0x5D4 and 2m + K (the reading taken where it is silent).
    double xs, ys;
    if (colour == Read32(device + kDevSlot0)) {
        mode = State(135);
        xs = ReadF32(device + kDevSlotScaleX);
        ys = ReadF32(device + kDevSlotScaleY);
        const uint32_t front = Read32(device + kDevSlot1);
        width = ScaledSize(ctx, 0x1af54a, SurfaceWidth(front), xs, SurfaceWidth(colour));
        height = ScaledSize(ctx, 0x1af592, SurfaceHeight(front), ys, SurfaceHeight(colour));
    } else {
        mode = State(136);
        xs = ys = std::bit_cast<float>(kOne);
        width = SurfaceWidth(colour);
        height = SurfaceHeight(colour);
    }
    Write32(device + kDevFlags, Read32(device + kDevFlags) & ~kFlagAntialiased);
    uint32_t aa = 0;
    if (mode != 0) {
        Write32(device + kDevFlags, Read32(device + kDevFlags) | kFlagAntialiased);
        xs *= ReadF32(kHalf);
        width = (width + 1) >> 1;
        aa = 0x1000;
        if (mode == 2) {
            ys *= ReadF32(kHalf);
            height = (height + 1) >> 1;
            aa = 0x2000;
        }
    }
    CallStdcall(ctx, 0x1af63d, d3d_resource_add_gpu_use, colour);
    Unbind(ctx, 0x1af671, device, kDevColourTarget);
    Write32(device + kDevColourTarget, colour);
    Unbind(ctx, 0x1af6a6, device, kDevDepthSurface);
    Write32(device + kDevDepthSurface, depth);
    if (depth != 0) {
        CallStdcall(ctx, 0x1af6c1, d3d_resource_add_gpu_use, depth);
        CallStdcall(ctx, 0x1af6d1, d3d_depth_format_maximum, depth, device + kDevDepthMaximum);
    }
    ctx->eax = Read32(device + kDevWritePointer);
    if (ctx->eax >= Read32(device + kDevLimit)) Call(ctx, 0x1af6f4, d3d_push_buffer_make_space);
    uint32_t p = ctx->eax;
    const uint32_t colour_address = Read32(colour + kResData);
    const uint32_t depth_address = depth != 0 ? Read32(depth + kResData) : 0;
    const uint32_t pitches = (depth_pitch << 16) | (colour_pitch & 0xFFFF);
    for (int pass = 0; pass < 2; ++pass) {
        p = Put1(p, 0x100, 0);
        p = Put1(p, 0x20C, pitches);
        p = Put1(p, 0x100, 0);
        p = Put1(p, 0x110, 0);
        p = Put1(p, 0x100, 0);
        p = Put1(p, 0x210, colour_address);
        p = Put1(p, 0x100, 0);
        p = Put1(p, 0x110, 0);
        p = Put1(p, 0x100, 0);
        p = Put1(p, 0x214, depth_address);
        p = Put1(p, 0x100, 0);
        p = Put1(p, 0x110, 0);
    }
    Write32(p, 0x80200);
    Write32(p + 4, width << 16);
    Write32(p + 8, height << 16);
    ctx->ecx = device;
    ctx->edx = p + 12;
    Call(ctx, 0x1af85a, d3d_write_control_word);
    p = ctx->eax;
    const uint32_t bound = depth != 0 ? 1 : 0;
    p = Put1(p, 0x30C, State(124) != 0 ? bound : 0);
    p = Put1(p, 0x32C, State(125) != 0 ? bound : 0);
    if ((Read32(device + kDevFlags) & kFlagFlipStallOwed) != 0 && colour == Read32(device + kDevSlot0)) {
        Write32(device + kDevFlags, Read32(device + kDevFlags) & ~kFlagFlipStallOwed);
        p = Put1(p, 0x130, 0);
    }
    CallStdcall(ctx, 0x1af8c7, d3d_surface_format_word, colour, depth);
    p = Put1(p, 0x208, ctx->eax | aa);
    WriteF32(device + kDevScaleY, static_cast<float>(ys));
    Write32(device + kDevWritePointer, p);
    WriteF32(device + kDevScaleX, static_cast<float>(xs));
    const double m = xs < ys ? xs : ys;
    const float last = ReadF32(device + kDevLineScale);
    if (!(m == last)) {
        WriteF32(device + kDevLineScale, static_cast<float>(m));
        const uint32_t i = Truncate(ctx, 0x1af91c, static_cast<float>(2.0 * m + ReadF32(kHalf)));
        Write32(device + kDevLineEntry, Read32(kLineEntries + 4 * i));
        D3dMarkDirty(0x100);
        CallStdcall(ctx, 0x1af94a, d3d_set_render_state, 138u, State(138));
    }
    ctx->ecx = device;
    Call(ctx, 0x1af956, d3d_refresh_passthrough_program);
    ctx->esp -= 24;  // the full-surface viewport record on the stack
    const uint32_t record = ctx->esp;
    Write32(record, 0);
    Write32(record + 4, 0);
    Write32(record + 8, kWhole);
    Write32(record + 12, kWhole);
    Write32(record + 16, 0);
    Write32(record + 20, kOne);
    CallStdcall(ctx, 0x1af9a0, d3d_set_viewport, record);
    ctx->esp += 24;
    CallStdcall(ctx, 0x1af9ba, d3d_set_target32_flag, State(139));
    return Ret(ctx, 8);
}

// Two bytes into an instruction of the surface methods' loop; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0x1af81b, d3d_set_render_target_1af81b);

// (colour surface, depth surface or 0), ret 8: eax = the method-0x208 word without the
// anti-aliasing field.
GUEST_FUNCTION(0x1b6eb0, d3d_surface_format_word) {
    const uint32_t colour = Arg(ctx, 0), depth = Arg(ctx, 1);
    const uint32_t format = Read32(colour + kResFormat), c = (format >> 8) & 0xFF;
    uint32_t value;
    bool swizzled;
    switch (uint32_t t = JumpTableTarget(kColourJumps, Read8(kColourCases + c))) {
        case 0x1B6EC6: value = 8, swizzled = true; break;
        case 0x1B6EED: value = 8, swizzled = false; break;
        case 0x1B6F19: value = 4, swizzled = true; break;
        case 0x1B6F20: value = 4, swizzled = false; break;
        case 0x1B6F27: value = 3, swizzled = true; break;
        case 0x1B6F2E: value = 3, swizzled = false; break;
        case 0x1B6F35: value = 1, swizzled = true; break;
        case 0x1B6F3C: value = 1, swizzled = false; break;
        case 0x1B6F43: value = 9, swizzled = false; break;
        case 0x1B6F4A: value = 10, swizzled = false; break;
        default: FailJumpTable(ctx, 0x1b6ebf, t);
    }
    uint32_t word = swizzled ? value | 0x200 | (format & 0x0F000000) | ((format >> 4) & 0x000F0000) : value | 0x100;
    if (depth != 0) {
        const uint32_t z = SurfaceFormatCode(depth);
        if (z - 0x2A <= 7) {
            switch (uint32_t t = JumpTableTarget(kDepthJumps, Read8(kDepthCases + z))) {
                case 0x1B6F51: word += 0x20; break;
                case 0x1B6F65: word += 0x10; break;
                default: FailJumpTable(ctx, 0x1b6f03, t);
            }
        }
    } else {
        word += (Read8(kFormatBytes + c) & 0x3C) == 0x20 ? 0x20 : 0x10;
    }
    ctx->eax = word;
    return Ret(ctx, 8);
}

// (depth surface, out float), ret 8: the largest depth value of its format.
GUEST_FUNCTION(0x1b6fd0, d3d_depth_format_maximum) {
    const uint32_t out = Arg(ctx, 1);
    switch (uint32_t t = JumpTableTarget(kMaximumJumps, SurfaceFormatCode(Arg(ctx, 0)))) {
        case 0x1B6FE2: Write32(out, 0x477FFF00); break;  // 65535.0
        case 0x1B6FEF: Write32(out, 0x4B7FFFFF); break;  // 16777215.0
        case 0x1B6FFC: Write32(out, 0x43FFF800); break;  // 511.9375
        case 0x1B7009: Write32(out, 0x7149F2CA); break;  // 1.0e30
        default: FailJumpTable(ctx, 0x1b6fdb, t);
    }
    return Ret(ctx, 8);
}

// (resource), ret 4: eax = the bytes per row of its top level.
GUEST_FUNCTION(0x1af290, d3d_surface_pitch) {
    const uint32_t r = Arg(ctx, 0);
    const uint32_t size = Read32(r + kResSize);
    if (size != 0) {
        ctx->eax = ((size >> 24) + 1) * 64;
    } else {
        const uint32_t log2w = (Read32(r + kResFormat) >> 20) & 0xF, w = 1u << log2w, c = SurfaceFormatCode(r);
        if (c == 12) {
            ctx->eax = 2 * w;
        } else if (c == 14 || c == 15) {
            ctx->eax = 4 * w;
        } else {
            ctx->eax = ((Read8(kFormatBytes + c) & 0x3Cu) << log2w) >> 3;
        }
    }
    return Ret(ctx, 4);
}

// (value), ret 4: render state 135, applied at once while slot 0 is bound.
GUEST_FUNCTION(0x1b1150, d3d_set_back_buffer_target_mode) {
    SetTargetMode(ctx, 135, true, 0x1b1176);
    return Ret(ctx, 4);
}

// (value), ret 4: render state 136, applied at once while another surface is bound.
GUEST_FUNCTION(0x1b1180, d3d_set_offscreen_target_mode) {
    SetTargetMode(ctx, 136, false, 0x1b11a6);
    return Ret(ctx, 4);
}

// (out), ret 4: eax = 0; out = the bound colour surface, with a reference.
GUEST_FUNCTION(0x1afce0, d3d_get_render_target) {
    GetBound(ctx, 0x1afcf3, kDevColourTarget);
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// (out), ret 4: eax = 0 and out = the bound depth surface with a reference, or
// 0x88760866 and out = 0 when none is bound.
GUEST_FUNCTION(0x1afd00, d3d_get_depth_stencil_surface) {
    ctx->eax = GetBound(ctx, 0x1afd13, kDevDepthSurface) != 0 ? 0 : kNoDepthSurface;
    return Ret(ctx, 4);
}

// (index, kind, out), ret 12: eax = the new reference count of the slot's surface:
// slot 1 for -1, slot 0 for 0, slot 2 for any other index.
GUEST_FUNCTION(0x1af9f0, d3d_get_back_buffer) {
    const uint32_t index = Arg(ctx, 0), device = D3dDevicePointer();
    const uint32_t slot = index == 0xFFFFFFFF ? kDevSlot1 : index == 0 ? kDevSlot0 : kDevSlot2;
    const uint32_t surface = Read32(device + slot);
    Write32(Arg(ctx, 2), surface);
    CallStdcall(ctx, 0x1afa1c, d3d_resource_add_ref, surface);
    return Ret(ctx, 12);
}
