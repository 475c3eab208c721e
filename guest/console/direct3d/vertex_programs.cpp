// Graphics library: loading vertex programs into the GPU's program slots (with copies of
// program and constant memory in the device record), selecting the running program, and
// the shader constant mode with its reset of the fixed-function constants.
#include <initializer_list>

#include "guest/console/direct3d/device.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b5240, d3d_push_buffer_reserve);
GUEST_EXTERN(0x1b1c60, d3d_write_viewport_and_clip);

namespace guest {
namespace {
constexpr uint32_t kDirtyFlags = 0x1BD430;
constexpr uint32_t kFixedConstants = 0x1BC518;  // constant registers 60-62 of the fixed-function path
constexpr uint32_t kIdentityTextureMatrix = 0x1BC4C8;
constexpr uint32_t kDevShader = 0x4F8, kDevShaderHandle = 0x4FC, kDevProgramStart = 0x500;
constexpr uint32_t kDevConstantCopy = 0xD18, kDevProgramCopy = 0x1918, kDevConstantMode = 0x2198;
constexpr uint32_t kNoCopies = 0x10, kConstantModeBit = 0x200;
// D3dVertexShader fields.
constexpr uint32_t kShaderFlags = 0x4, kShaderCommandWords = 0xC, kShaderCommands = 276;
constexpr uint32_t kMethodProgramData = 0x0B00;

uint32_t AppendWord(uint32_t p, uint32_t w) {
    Write32(p, w);
    return p + 4;
}
uint32_t WritePointerWithSpace(GuestContext* ctx, uint32_t return_address) {
    uint32_t device = D3dDevicePointer();
    if (Read32(device + kDevWritePointer) >= Read32(device + kDevLimit)) Call(ctx, return_address, d3d_push_buffer_make_space);
    return Read32(D3dDevicePointer() + kDevWritePointer);
}
}  // namespace
}  // namespace guest

// (object, first slot), ret 8: copies the object's program words into the program copy
// from the slot on and its constant words into the constant copy at their load addresses.
// The game keeps slots and registers within the record's arrays.
GUEST_FUNCTION(0x1b3b20, d3d_shadow_vertex_program) {
    uint32_t device = D3dDevicePointer();
    uint32_t program = device + kDevProgramCopy + 16 * Arg(ctx, 1);
    uint32_t constants = device + kDevConstantCopy;
    uint32_t p = Arg(ctx, 0) + kShaderCommands;
    for (uint32_t w = Read32(p); w != 0; w = Read32(p)) {
        uint32_t c = w >> 18;
        if (c == 1) {
            constants = device + kDevConstantCopy + 16 * Read32(p + 4);
        } else if ((w & 0xFFFF) == kMethodProgramData) {
            for (uint32_t i = 0; i < c; ++i) Write32(program + 4 * i, Read32(p + 4 + 4 * i));
            program += 4 * c;
        } else {
            for (uint32_t i = 0; i < c; ++i) Write32(constants + 4 * i, Read32(p + 4 + 4 * i));
            constants += 4 * c;
        }
        p += 4 + 4 * c;
        YieldCheck(ctx);
    }
    return Ret(ctx, 8);
}

// (handle, first slot), ret 8: sends the program load slot and the object's stored
// commands (program data, then declared constants).
GUEST_FUNCTION(0x1b40b0, d3d_load_vertex_shader_program) {
    uint32_t object = Arg(ctx, 0) - 1, slot = Arg(ctx, 1);
    uint32_t device = D3dDevicePointer();
    if ((Read32(device + kDevFlags) & kNoCopies) == 0)
        CallStdcall(ctx, 0x1b40cf, d3d_shadow_vertex_program, object, slot);
    uint32_t n = Read32(object + kShaderCommandWords);
    CallStdcall(ctx, 0x1b40e2, d3d_push_buffer_reserve, D3dDevicePointer(), n + 2);
    uint32_t p = AppendWord(AppendWord(ctx->eax, 0x00041E9C), slot);
    for (uint32_t i = 0; i < n; ++i) Write32(p + 4 * i, Read32(object + kShaderCommands + 4 * i));
    Write32(D3dDevicePointer() + kDevWritePointer, p + 4 * n);
    return Ret(ctx, 8);
}

// (handle or 0, start slot), ret 8: a handle becomes the current program object with the
// vertex program running instead of the fixed-function transform; the start slot is sent.
GUEST_FUNCTION(0x1b4110, d3d_select_vertex_shader_program) {
    uint32_t handle = Arg(ctx, 0);
    if (handle != 0) {
        uint32_t device = D3dDevicePointer();
        Write32(device + kDevShaderHandle, handle);
        Write32(device + kDevShader, handle - 1);
        Write32(kDirtyFlags, Read32(kDirtyFlags) | 0x1070);
        uint32_t p = WritePointerWithSpace(ctx, 0x1b4143);
        p = AppendWord(AppendWord(p, 0x00081E94), 6);
        p = AppendWord(p, Read32(handle - 1 + kShaderFlags) & 1);
        ctx->ecx = D3dDevicePointer();
        ctx->edx = p;
        Call(ctx, 0x1b416a, d3d_write_viewport_and_clip);
        Write32(D3dDevicePointer() + kDevWritePointer, ctx->eax);
    }
    uint32_t slot = Arg(ctx, 1);
    uint32_t p = WritePointerWithSpace(ctx, 0x1b417d);
    p = AppendWord(AppendWord(p, 0x00041EA0), slot);
    uint32_t device = D3dDevicePointer();
    Write32(device + kDevWritePointer, p);
    Write32(device + kDevProgramStart, slot);
    return Ret(ctx, 8);
}

// (destination, command word, matrix), ret 12: the command word and the matrix's columns
// (17 words); the caller has made room and commits.
GUEST_FUNCTION(0x1b4c50, d3d_push_matrix_transposed) {
    uint32_t d = Arg(ctx, 0), m = Arg(ctx, 2);
    Write32(d, Arg(ctx, 1));
    for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t r = 0; r < 4; ++r) Write32(d + 4 + 4 * (4 * c + r), Read32(m + 4 * (4 * r + c)));
    return Ret(ctx, 12);
}

// (mode), ret 4: records the mode; mode 0 (bit 0x10 aside) also restores the
// fixed-function constants and texture matrices and marks transforms and lighting dirty.
GUEST_FUNCTION(0x1b4190, d3d_set_shader_constant_mode) {
    uint32_t mode = Arg(ctx, 0);
    uint32_t device = D3dDevicePointer();
    uint32_t flags = Read32(device + kDevFlags) & ~kConstantModeBit;
    if (mode & 0x10) flags |= kConstantModeBit;
    Write32(device + kDevFlags, flags);
    Write32(device + kDevConstantMode, mode & ~0x10u);
    if ((mode & ~0x10u) != 0) return Ret(ctx, 4);
    Write32(kDirtyFlags, Read32(kDirtyFlags) | 0x1600);
    // 88 words in one run, within the slack beyond the limit.
    uint32_t p = WritePointerWithSpace(ctx, 0x1b41d6);
    p = AppendWord(AppendWord(AppendWord(p, 0x00041EA4), 60), 0x00300B80);
    for (uint32_t i = 0; i < 12; ++i) p = AppendWord(p, Read32(kFixedConstants + 4 * i));
    const uint32_t texture_matrices[4] = {0x840, 0x880, 0x8C0, 0x900};
    for (uint32_t i = 0; i < 4; ++i) {
        CallStdcall(ctx, 0x1b4220 + 0x10 * i, d3d_push_matrix_transposed, p, 0x00400000u | texture_matrices[i],
                    kIdentityTextureMatrix);
        p += 17 * 4;
    }
    for (uint32_t w : {0x001009D0u, 0u, 0u, 0x3F800000u, 0u}) p = AppendWord(p, w);
    Write32(D3dDevicePointer() + kDevWritePointer, p);
    return Ret(ctx, 4);
}
