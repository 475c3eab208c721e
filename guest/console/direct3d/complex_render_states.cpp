// Graphics library: the complex render states 117-145. Each setter stores its value in the
// render-state shadow and at once writes the methods that depend on it, reading the
// neighbouring states from the shadow, never from the GPU. Here too are the control-word
// writer and the PGRAPH flag updater. The 32-bit target flag and the flag updater leave
// their register writes to the interrupt service through software methods 8 and 9 after
// a wait for idle.
#include <algorithm>
#include <bit>

#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);  // the opening step of state_writer.h calls it

GUEST_EXTERN(0x1b1210, d3d_set_render_state);
GUEST_EXTERN(0x1b6cc0, d3d_float_to_int);
GUEST_EXTERN(0x1b1270, d3d_update_composite_matrix);
GUEST_EXTERN(0x1b1c60, d3d_write_viewport_and_clip);
GUEST_EXTERN(0x1b42f0, d3d_refresh_passthrough_program);
GUEST_EXTERN(0x1b1480, d3d_set_cull_mode);
GUEST_EXTERN(0x1b1e40, d3d_write_control_word);
GUEST_EXTERN(0x1b1ea0, d3d_update_pgraph_flags);

namespace guest {
namespace {
constexpr uint32_t kDevColourTarget = 0x21F0, kDevDepthSurface = 0x21F4;
constexpr uint32_t kDevPixelShader = 0x4E8, kDevTextureModes = 0x4F4, kDevLineWidthScale = 0x5D4;
constexpr uint32_t kDevRegister94 = 0x2C1C, kDevRegisterB80 = 0x2C20;
constexpr uint32_t kDepthBiasFactor = 0x247544, kLineWidthFactor = 0x23FC60, kHalf = 0x22F334;
constexpr uint32_t kFormatBytes = 0x1BC278;
constexpr uint32_t kSurfaceFormatCode = 13;  // byte 1 of the format word
constexpr uint32_t kStencilKeep = 0x1E00;

uint32_t State(uint32_t state) { return Read32(kD3dRenderState + 4 * state); }
void Store(uint32_t state, uint32_t value) { Write32(kD3dRenderState + 4 * state, value); }
uint32_t Command(uint32_t method, uint32_t count) { return (count << 18) | method; }

// One method with one word at `p`; returns the position after it.
uint32_t Put1(uint32_t p, uint32_t method, uint32_t value) {
    Write32(p, Command(method, 1));
    Write32(p + 4, value);
    return p + 8;
}

// A setter's single method: space, the two words, the pointer advanced.
void WriteOne(GuestContext* ctx, uint32_t ret, uint32_t method, uint32_t value) {
    const uint32_t p = D3dSetterWritePointer(ctx, ret);
    Put1(p, method, value);
    D3dSetterDone(p, 2);
}

uint32_t DepthSurfaceBound() { return Read32(D3dDevicePointer() + kDevDepthSurface) != 0 ? 1 : 0; }

// The occlusion word: bit 1 for stencil occlusion culling, bit 0 for z occlusion culling
// unless the stencil test may discard what passes the depth test.
uint32_t PutOcclusionWord(uint32_t p) {
    uint32_t word = State(142) != 0 ? 2 : 0;
    if (State(141) != 0 && (State(125) == 0 || State(126) == kStencilKeep)) word |= 1;
    return Put1(p, 0x1D84, word);
}

// Front and back polygon modes: the back one is state 121 only with two-sided lighting.
void WriteFillModes(GuestContext* ctx, uint32_t ret, uint32_t front, uint32_t back_mode, uint32_t two_sided) {
    const uint32_t p = D3dSetterWritePointer(ctx, ret);
    Write32(p, Command(0x38C, 2));
    Write32(p + 4, front);
    Write32(p + 8, two_sided != 0 ? back_mode : front);
    D3dSetterDone(p, 3);
}

// Stores `value` as `state`, refreshes the pass-through program (returning to ret[0]),
// makes room (returning to ret[1]) and rewrites the viewport and clip range followed by
// the anti-aliasing control.
void WriteMultisample(GuestContext* ctx, uint32_t state, uint32_t value, const uint32_t ret[2]) {
    Store(state, value);
    const uint32_t device = D3dDevicePointer();
    ctx->ecx = device;
    Call(ctx, ret[0], d3d_refresh_passthrough_program);
    const uint32_t p = D3dSetterWritePointer(ctx, ret[1]);
    ctx->ecx = D3dDevicePointer();
    ctx->edx = p;
    Call(ctx, ret[1] + 0xC, d3d_write_viewport_and_clip);
    const uint32_t end = Put1(ctx->eax, 0x1D7C, (State(133) & 0xF) | (State(134) << 16));
    Write32(D3dDevicePointer() + kDevWritePointer, end);
}

// The setters that store their value and rewrite only the occlusion word.
void WriteOcclusionState(GuestContext* ctx, uint32_t ret, uint32_t state) {
    Store(state, Arg(ctx, 0));
    const uint32_t p = D3dSetterWritePointer(ctx, ret);
    PutOcclusionWord(p);
    D3dSetterDone(p, 2);
}

// Stencil test enable; entry 1 is the byte-misaligned dispatch entry, which adds the byte
// at [ebx] to dh and joins the last steps with eax = the write position, ecx = the enable
// word and edx = the value to store.
void stencil_enable_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        const uint32_t dh = ((ctx->edx >> 8) + Read8(ctx->ebx)) & 0xFF;
        ctx->edx = (ctx->edx & 0xFFFF00FFu) | (dh << 8);
        goto tail;
    }
    Store(125, Arg(ctx, 0));
    D3dSetterWritePointer(ctx, 0x1b2030);
    PutOcclusionWord(ctx->eax);
    ctx->edx = Arg(ctx, 0);
    ctx->ecx = ctx->edx != 0 ? DepthSurfaceBound() : 0;
tail:
    Put1(ctx->eax + 8, 0x32C, ctx->ecx);
    Write32(D3dDevicePointer() + kDevWritePointer, ctx->eax + 16);
    Store(125, ctx->edx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// Each setter takes its value and removes it (ret 4).

GUEST_FUNCTION(0x1b11b0, d3d_set_texture_modes) {
    const uint32_t value = Arg(ctx, 0);
    Write32(D3dDevicePointer() + kDevTextureModes, value);
    D3dMarkDirty(0x4000);
    Store(117, value);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b18c0, d3d_set_skinning_mode) {
    const uint32_t value = Arg(ctx, 0);
    WriteOne(ctx, 0x1b18d4, 0x328, value);
    D3dMarkDirty(0x200);
    Store(118, value);
    return Ret(ctx, 4);
}

// 0xAARRGGBB goes out as 0xAABBGGRR.
GUEST_FUNCTION(0x1b1430, d3d_set_fog_color) {
    const uint32_t value = Arg(ctx, 0);
    WriteOne(ctx, 0x1b1444, 0x2A8, (value & 0xFF00FF00u) | ((value >> 16) & 0xFF) | ((value & 0xFF) << 16));
    Store(119, value);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b17a0, d3d_set_fill_mode) {
    const uint32_t value = Arg(ctx, 0);
    WriteFillModes(ctx, 0x1b17b4, value, State(121), State(122));
    Store(120, value);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b17f0, d3d_set_back_fill_mode) {
    const uint32_t value = Arg(ctx, 0);
    Store(121, value);
    WriteFillModes(ctx, 0x1b180c, State(120), value, State(122));
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b1850, d3d_set_two_sided_lighting) {
    const uint32_t value = Arg(ctx, 0);
    D3dMarkDirty(0x1000);
    Store(122, value);
    WriteFillModes(ctx, 0x1b1876, State(120), State(121), value);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b1530, d3d_set_normalize_enable) {
    const uint32_t value = Arg(ctx, 0);
    WriteOne(ctx, 0x1b1544, 0x3A4, value);
    D3dMarkDirty(0x200);
    Store(123, value);
    return Ret(ctx, 4);
}

// Mode 0 off, 1 z-buffering, 2 w-buffering. A change into or out of w-buffering changes
// the control word, the composite matrix and the depth range too.
GUEST_FUNCTION(0x1b1f70, d3d_set_z_enable) {
    const uint32_t mode = Arg(ctx, 0);
    uint32_t p = D3dSetterWritePointer(ctx, 0x1b1f84);
    p = Put1(p, 0x30C, mode != 0 ? DepthSurfaceBound() : 0);
    p = Put1(p, 0x1D78, mode == 2 ? 0 : 1);
    Write32(D3dDevicePointer() + kDevWritePointer, p);
    const uint32_t old = State(124);
    Store(124, mode);
    if (old == 2 || mode == 2) {
        Call(ctx, 0x1b1fc1, d3d_update_composite_matrix);
        ctx->ecx = D3dDevicePointer();
        Call(ctx, 0x1b1fcc, d3d_refresh_passthrough_program);
        p = D3dSetterWritePointer(ctx, 0x1b1fe2);
        ctx->ecx = D3dDevicePointer();
        ctx->edx = p;
        Call(ctx, 0x1b1fef, d3d_write_control_word);
        ctx->ecx = D3dDevicePointer();
        ctx->edx = ctx->eax;
        Call(ctx, 0x1b1ffb, d3d_write_viewport_and_clip);
        Write32(D3dDevicePointer() + kDevWritePointer, ctx->eax);
    }
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b2010, d3d_set_stencil_enable) { stencil_enable_body(ctx, 0); }
GUEST_ENTRY(0x1b2078, d3d_set_stencil_enable_1b2078) { stencil_enable_body(ctx, 1); }

GUEST_FUNCTION(0x1b20a0, d3d_set_stencil_fail_op) {
    const uint32_t value = Arg(ctx, 0);
    Store(126, value);
    uint32_t p = D3dSetterWritePointer(ctx, 0x1b20b8);
    p = Put1(PutOcclusionWord(p), 0x370, value);
    Write32(D3dDevicePointer() + kDevWritePointer, p);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b14f0, d3d_set_front_face) {
    const uint32_t value = Arg(ctx, 0);
    WriteOne(ctx, 0x1b1504, 0x3A0, value);
    Store(127, value);
    CallStdcall(ctx, 0x1b152a, d3d_set_cull_mode, State(128));
    return Ret(ctx, 4);
}

// A non-zero mode is the winding to cull: the front faces when it is the front winding.
GUEST_FUNCTION(0x1b1480, d3d_set_cull_mode) {
    const uint32_t mode = Arg(ctx, 0);
    const uint32_t start = D3dSetterWritePointer(ctx, 0x1b1494);
    uint32_t p = Put1(start, 0x308, mode != 0 ? 1 : 0);
    if (mode != 0) p = Put1(p, 0x39C, mode == State(127) ? 0x404 : 0x405);
    Write32(D3dDevicePointer() + kDevWritePointer, p);
    Store(128, mode);
    return Ret(ctx, 4);
}

// With a pixel shader the shader owns the factors; the stored colour comes back with the
// fixed-function combiners.
GUEST_FUNCTION(0x1b1570, d3d_set_combiner_factor) {
    const uint32_t value = Arg(ctx, 0);
    if (Read32(D3dDevicePointer() + kDevPixelShader) == 0) {
        const uint32_t p = D3dSetterWritePointer(ctx, 0x1b158c);
        Write32(p, Command(0xA60, 16));
        for (uint32_t i = 1; i <= 16; ++i) Write32(p + 4 * i, value);
        D3dSetterDone(p, 17);
    }
    Store(129, value);
    return Ret(ctx, 4);
}

// The bias reaches the GPU as the polygon-offset states 77-81, written at once.
GUEST_FUNCTION(0x1b16c0, d3d_set_depth_bias) {
    const uint32_t bias = Arg(ctx, 0);
    const float f = -static_cast<float>(bias);
    const uint32_t on = bias != 0 ? 1 : 0;
    CallStdcall(ctx, 0x1b16e6, d3d_set_render_state, 77u, std::bit_cast<uint32_t>(f * ReadF32(kDepthBiasFactor)));
    CallStdcall(ctx, 0x1b16f2, d3d_set_render_state, 78u, std::bit_cast<uint32_t>(f));
    CallStdcall(ctx, 0x1b16fe, d3d_set_render_state, 79u, on);
    CallStdcall(ctx, 0x1b170a, d3d_set_render_state, 80u, on);
    CallStdcall(ctx, 0x1b1716, d3d_set_render_state, 81u, on);
    Store(130, bias);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b1740, d3d_set_logic_op) {
    const uint32_t value = Arg(ctx, 0);
    const uint32_t p = D3dSetterWritePointer(ctx, 0x1b1754);
    if (value != 0) {
        Write32(p, Command(0x17BC, 2));
        Write32(p + 4, 1);
        Write32(p + 8, value);
        D3dSetterDone(p, 3);
    } else {
        Put1(p, 0x17BC, 0);
        D3dSetterDone(p, 2);
    }
    Store(131, value);
    return Ret(ctx, 4);
}

// Edge smoothing: the line and polygon smoothing enables together.
GUEST_FUNCTION(0x1b13b0, d3d_set_edge_smoothing) {
    const uint32_t value = Arg(ctx, 0);
    const uint32_t p = D3dSetterWritePointer(ctx, 0x1b13c4);
    Write32(p, Command(0x320, 2));
    Write32(p + 4, value);
    Write32(p + 8, value);
    D3dSetterDone(p, 3);
    Store(132, value);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b2280, d3d_set_multisample_antialias) {
    static constexpr uint32_t kReturns[2] = {0x1b229a, 0x1b22b0};
    WriteMultisample(ctx, 133, Arg(ctx, 0), kReturns);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b22e0, d3d_set_multisample_mask) {
    static constexpr uint32_t kReturns[2] = {0x1b22fa, 0x1b2310};
    WriteMultisample(ctx, 134, Arg(ctx, 0), kReturns);
    return Ret(ctx, 4);
}

// Comparison codes 0x200-0x207 become the GPU's 0-7.
GUEST_FUNCTION(0x1b13f0, d3d_set_shadow_compare) {
    const uint32_t value = Arg(ctx, 0);
    WriteOne(ctx, 0x1b1404, 0x1E6C, value - 0x200);
    Store(137, value);
    return Ret(ctx, 4);
}

// The width in pixels, scaled for the render target, as fixed point of at most 511. The
// product and the sum stay in double (x87) and round to float once, for the conversion.
// A negative result converts to a negative integer and one out of range or NaN to
// 0x80000000: both are above 511 unsigned and so become 511 too.
GUEST_FUNCTION(0x1b15d0, d3d_set_line_width) {
    const uint32_t bits = Arg(ctx, 0);
    const double scaled = double{std::bit_cast<float>(bits)} * ReadF32(D3dDevicePointer() + kDevLineWidthScale) *
                              ReadF32(kLineWidthFactor) +
                          ReadF32(kHalf);
    CallStdcall(ctx, 0x1b15fc, d3d_float_to_int, std::bit_cast<uint32_t>(static_cast<float>(scaled)));
    WriteOne(ctx, 0x1b1612, 0x380, std::min<uint32_t>(ctx->eax, 511));
    Store(138, bits);
    return Ret(ctx, 4);
}

// Flag 0 or 1: a 32-bit colour target asks the interrupt service (software method 8,
// after a wait for idle) to switch the mode; any other target asks for 0.
GUEST_FUNCTION(0x1b1640, d3d_set_target32_flag) {
    const uint32_t flag = Arg(ctx, 0);
    const uint32_t device = D3dDevicePointer();
    const uint32_t code = Read8(Read32(device + kDevColourTarget) + kSurfaceFormatCode);
    const uint32_t request = (Read8(kFormatBytes + code) & 0x3C) == 0x20 ? flag : 0;
    const uint32_t flags = Read32(device + kDevFlags);
    if (request != (flags & 1)) {
        Write32(device + kDevFlags, flags ^ 1);
        uint32_t p = D3dSetterWritePointer(ctx, 0x1b1676);
        p = Put1(p, 0x110, 0);
        p = Put1(p, 0x1D8C, request);
        p = Put1(p, 0x100, 8);
        Write32(D3dDevicePointer() + kDevWritePointer, p);
    }
    Store(139, flag);
    return Ret(ctx, 4);
}

// ecx = device, edx = write position; eax = the position after the two words. The caller
// has made room and stores the position.
GUEST_FUNCTION(0x1b1e40, d3d_write_control_word) {
    const uint32_t device = ctx->ecx, p = ctx->edx;
    uint32_t word = 0x100001;
    if (State(140) != 0) word += 0x10000000;
    if (State(124) == 2) word += 0x10000;
    const uint32_t depth = Read32(device + kDevDepthSurface);
    if (depth != 0) {
        const uint32_t code = Read8(depth + kSurfaceFormatCode);
        if (code == 0x2B || code == 0x2D || code == 0x2F || code == 0x31) word += 0x1000;
    }
    ctx->eax = Put1(p, 0x290, word);
    return Ret(ctx);
}

GUEST_FUNCTION(0x1b2110, d3d_set_control_flag) {
    Store(140, Arg(ctx, 0));
    ctx->edx = D3dSetterWritePointer(ctx, 0x1b2124);
    ctx->ecx = D3dDevicePointer();
    Call(ctx, 0x1b2131, d3d_write_control_word);
    Write32(D3dDevicePointer() + kDevWritePointer, ctx->eax);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b2140, d3d_set_z_occlusion_cull) {
    WriteOcclusionState(ctx, 0x1b2158, 141);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b21b0, d3d_set_stencil_occlusion_cull) {
    WriteOcclusionState(ctx, 0x1b21c8, 142);
    return Ret(ctx, 4);
}

// No arguments: the kept words of registers 0x400094 and 0x400B80 take states 143-145 and
// go to the interrupt service (software method 9) once the GPU is idle.
GUEST_FUNCTION(0x1b1ea0, d3d_update_pgraph_flags) {
    const uint32_t device = D3dDevicePointer();
    uint32_t r94 = Read32(device + kDevRegister94) & ~8u;
    if (State(145) != 0) r94 |= 8;
    uint32_t rb80 = Read32(device + kDevRegisterB80) & 0xE7EFFFFFu;
    if (State(143) != 0) rb80 |= 0x100000;
    if (State(144) != 0) rb80 |= 0x8000000;
    Write32(device + kDevRegister94, r94);
    Write32(device + kDevRegisterB80, rb80);
    const uint32_t p = D3dSetterWritePointer(ctx, 0x1b1f0e);
    const uint32_t words[12] = {Command(0x110, 1), 0, Command(0x1D8C, 2), 0x400094, r94, Command(0x100, 1), 9,
                                Command(0x1D8C, 2), 0x400B80, rb80, Command(0x100, 1), 9};
    for (uint32_t i = 0; i < 12; ++i) Write32(p + 4 * i, words[i]);
    D3dSetterDone(p, 12);
    return Ret(ctx);
}

namespace guest {
namespace {
void SetPgraphFlag(GuestContext* ctx, uint32_t state, uint32_t ret) {
    Store(state, Arg(ctx, 0));
    Call(ctx, ret, d3d_update_pgraph_flags);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1b2220, d3d_set_pgraph_flag_a) {
    SetPgraphFlag(ctx, 143, 0x1b222f);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b2240, d3d_set_pgraph_flag_b) {
    SetPgraphFlag(ctx, 144, 0x1b224f);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1b2260, d3d_set_pgraph_flag_c) {
    SetPgraphFlag(ctx, 145, 0x1b226f);
    return Ret(ctx, 4);
}
