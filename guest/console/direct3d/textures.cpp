// Graphics library: textures, cube textures and surfaces. A texture is one contiguous
// block holding every level of every face; a level or face surface is a header into it
// that holds its texture; a standalone surface keeps its header at the start of its own
// block and its pixels from byte 64. Rectangle locks and level descriptions read the
// layout of each level.
#include "guest/console/direct3d/device.h"
#include "guest/console/direct3d/resource_header.h"
#include "guest/console/system_library/kernel_calls.h"

GUEST_EXTERN(0x182b8f, local_alloc);
GUEST_EXTERN(0x182bac, local_free);
GUEST_EXTERN(0x1b0b40, d3d_resource_add_ref);
GUEST_EXTERN(0x1b0980, d3d_resource_get_type);
GUEST_EXTERN(0x1b52a0, d3d_resource_block_while_busy);
GUEST_EXTERN(0x1b7520, d3d_compute_texture_layout);
GUEST_EXTERN(0x1b7250, d3d_texture_get_level_layout);
GUEST_EXTERN(0x1b7040, d3d_get_level_dimensions);
GUEST_EXTERN(0x1b0df0, d3d_create_texture_resource);
GUEST_EXTERN(0x1b0f00, d3d_create_surface_header);
GUEST_EXTERN(0x1b7480, d3d_resource_lock_rect);
GUEST_EXTERN(0x1b7190, d3d_get_level_desc);

namespace guest {
namespace {
constexpr uint32_t kFormatTable = 0x1BC278;  // d3d_format_table
constexpr uint32_t kOutOfMemory = 0x8007000E;
constexpr uint32_t kZeroFill = 0x40;
constexpr uint32_t kDevBackBuffer = 0x21FC, kDevMultisample = 0x21DC;
constexpr uint32_t kStandaloneHeaderRoom = 64;

// Room for a callee's output words on the guest stack: lowers esp, returns the address.
uint32_t StackOutputs(GuestContext* ctx, uint32_t words) {
    ctx->esp -= 4 * words;
    return ctx->esp;
}
void DropOutputs(GuestContext* ctx, uint32_t words) { ctx->esp += 4 * words; }

struct Layout {
    uint32_t bytes, format_word, size_word;
};
Layout ComputeLayout(GuestContext* ctx, uint32_t ret, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                     uint32_t code, uint32_t cube, uint32_t volume) {
    const uint32_t outs = StackOutputs(ctx, 2);
    CallStdcall(ctx, ret, d3d_compute_texture_layout, width, height, depth, levels, code, 0u, cube, volume, outs,
                outs + 4);
    const Layout layout{ctx->eax, Read32(outs), Read32(outs + 4)};
    DropOutputs(ctx, 2);
    return layout;
}

struct LevelLayout {
    uint32_t address, pitch, bytes, format_word, size_word;
};
LevelLayout GetLevelLayout(GuestContext* ctx, uint32_t ret, uint32_t resource, uint32_t face, uint32_t level) {
    const uint32_t outs = StackOutputs(ctx, 5);
    CallStdcall(ctx, ret, d3d_texture_get_level_layout, resource, face, level, outs, outs + 4, outs + 8, outs + 12,
                outs + 16);
    const LevelLayout l{Read32(outs), Read32(outs + 4), Read32(outs + 8), Read32(outs + 12), Read32(outs + 16)};
    DropOutputs(ctx, 5);
    return l;
}

void WriteSurfaceHeader(uint32_t h, uint32_t common, uint32_t data, uint32_t format_word, uint32_t size_word,
                        uint32_t parent) {
    Write32(h + kResCommon, common);
    Write32(h + kResData, data & kPhysicalMask);
    Write32(h + kResFence, 0);
    Write32(h + kResFormat, format_word);
    Write32(h + kResSize, size_word);
    Write32(h + kResParent, parent);
}
}  // namespace
}  // namespace guest

// (width, height, levels, usage, format, pool, out), ret 28: eax = HRESULT.
GUEST_FUNCTION(0x1aef70, d3d_create_texture) {
    CallStdcall(ctx, 0x1aef97, d3d_create_texture_resource, Arg(ctx, 0), Arg(ctx, 1), 1u, Arg(ctx, 2), Arg(ctx, 3),
                Arg(ctx, 4), 0u, 0u, Arg(ctx, 6));
    return Ret(ctx, 28);
}

// (edge, levels, usage, format, pool, out), ret 24: eax = HRESULT.
GUEST_FUNCTION(0x1aefa0, d3d_create_cube_texture) {
    CallStdcall(ctx, 0x1aefc7, d3d_create_texture_resource, Arg(ctx, 0), Arg(ctx, 0), 1u, Arg(ctx, 1), Arg(ctx, 2),
                Arg(ctx, 3), 1u, 0u, Arg(ctx, 5));
    return Ret(ctx, 24);
}

// (width, height, depth, levels, usage, format, cube, volume, out), ret 36: eax = HRESULT;
// out is 0 until everything is made. Levels 0 asks for the full chain.
GUEST_FUNCTION(0x1b0df0, d3d_create_texture_resource) {
    const uint32_t usage = Arg(ctx, 4), out = Arg(ctx, 8);
    Write32(out, 0);
    Layout layout = ComputeLayout(ctx, 0x1b0e2e, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3), Arg(ctx, 5),
                                  Arg(ctx, 6), Arg(ctx, 7));
    if ((usage & 0x10000) != 0) layout.format_word &= ~8u;
    CallStdcall(ctx, 0x1b0e4a, local_alloc, kZeroFill, 20u);
    const uint32_t header = ctx->eax;
    if (header == 0) {
        ctx->eax = kOutOfMemory;
        return Ret(ctx, 36);
    }
    const uint32_t block = kernel_calls::Kernel(ctx, 0x1b0e6c, 38, layout.bytes, 0u, kContiguousHighest, 0x80u,
                                                kContiguousProtection);
    if (block == 0) {
        CallStdcall(ctx, 0x1b0e7b, local_free, header);
        ctx->eax = kOutOfMemory;
        return Ret(ctx, 36);
    }
    Write32(header + kResData, block & kPhysicalMask);
    Write32(header + kResCommon, 0x01040001);
    Write32(header + kResFormat, layout.format_word);
    Write32(header + kResSize, layout.size_word);
    Write32(header + kResFence, 0);
    Write32(out, header);
    ctx->eax = 0;
    return Ret(ctx, 36);
}

// (width, height, format, out), ret 16: eax = HRESULT. One block: the header, then from
// byte 64 the pixels; the surface owns it (bit 31) and has no parent.
GUEST_FUNCTION(0x1b0f90, d3d_create_standalone_surface) {
    const uint32_t out = Arg(ctx, 3);
    const Layout layout = ComputeLayout(ctx, 0x1b0fb8, Arg(ctx, 0), Arg(ctx, 1), 1u, 1u, Arg(ctx, 2), 0u, 0u);
    const uint32_t block = kernel_calls::Kernel(ctx, 0x1b0fd9, 38, layout.bytes + kStandaloneHeaderRoom, 0u,
                                                kContiguousHighest, 0x40u, kContiguousProtection);
    if (block == 0) {
        ctx->eax = kOutOfMemory;
        return Ret(ctx, 16);
    }
    WriteSurfaceHeader(block, 0x81050001, block + kStandaloneHeaderRoom, layout.format_word, layout.size_word, 0);
    Write32(out, block);
    ctx->eax = 0;
    return Ret(ctx, 16);
}

// (format word, size word, parent, data address, out), ret 20: eax = HRESULT. The new
// header holds a reference on its parent, which must not be 0.
GUEST_FUNCTION(0x1b0f00, d3d_create_surface_header) {
    const uint32_t format_word = Arg(ctx, 0), size_word = Arg(ctx, 1), parent = Arg(ctx, 2), data = Arg(ctx, 3);
    const uint32_t out = Arg(ctx, 4);
    CallStdcall(ctx, 0x1b0f0c, local_alloc, kZeroFill, 24u);
    const uint32_t header = ctx->eax;
    if (header == 0) {
        ctx->eax = kOutOfMemory;
        return Ret(ctx, 20);
    }
    WriteSurfaceHeader(header, 0x01050001, data, format_word, size_word, parent);
    CallStdcall(ctx, 0x1b0f45, d3d_resource_add_ref, parent);
    Write32(out, header);
    ctx->eax = 0;
    return Ret(ctx, 20);
}

// (header, format word, size word, data address), ret 16: a surface header in the
// caller's memory, with no parent and no reference taken.
GUEST_FUNCTION(0x1b0f60, d3d_surface_header_init) {
    WriteSurfaceHeader(Arg(ctx, 0), 0x01050001, Arg(ctx, 3), Arg(ctx, 1), Arg(ctx, 2), 0);
    return Ret(ctx, 16);
}

namespace guest {
namespace {
// A new surface header for one face of one level; eax = HRESULT.
void CreateLevelSurface(GuestContext* ctx, const uint32_t returns[2], uint32_t texture, uint32_t face, uint32_t level,
                        uint32_t out) {
    const LevelLayout l = GetLevelLayout(ctx, returns[0], texture, face, level);
    CallStdcall(ctx, returns[1], d3d_create_surface_header, l.format_word, l.size_word, texture, l.address, out);
}
}  // namespace
}  // namespace guest

// (texture, level, out), ret 12: eax = HRESULT of the header's creation.
GUEST_FUNCTION(0x1b0d10, d3d_texture_get_surface_level) {
    static constexpr uint32_t kReturns[2] = {0x1b0d35, 0x1b0d4f};
    CreateLevelSurface(ctx, kReturns, Arg(ctx, 0), 0, Arg(ctx, 1), Arg(ctx, 2));
    return Ret(ctx, 12);
}

// (texture, face, level, out), ret 16: eax = HRESULT of the header's creation.
GUEST_FUNCTION(0x1b0d90, d3d_cube_texture_get_cube_map_surface) {
    static constexpr uint32_t kReturns[2] = {0x1b0db9, 0x1b0dd3};
    CreateLevelSurface(ctx, kReturns, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3));
    return Ret(ctx, 16);
}

// (texture, level, locked rect, rect or 0, flags), ret 20.
GUEST_FUNCTION(0x1b0d60, d3d_texture_lock_rect) {
    CallStdcall(ctx, 0x1b0d81, d3d_resource_lock_rect, Arg(ctx, 0), 0u, Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3),
                Arg(ctx, 4));
    return Ret(ctx, 20);
}

// (surface, locked rect, rect or 0, flags), ret 16: its own image, level 0 of face 0.
GUEST_FUNCTION(0x1b0ee0, d3d_surface_lock_rect) {
    CallStdcall(ctx, 0x1b0efb, d3d_resource_lock_rect, Arg(ctx, 0), 0u, 0u, Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3));
    return Ret(ctx, 16);
}

// (resource, face, level, locked rect, rect or 0, flags), ret 24: pitch and CPU address
// of the level (of the rectangle's left-top texel), in the second view with flag 0x40.
// Unless flag 0x20, waits until the GPU no longer uses the resource (or its texture).
GUEST_FUNCTION(0x1b7480, d3d_resource_lock_rect) {
    const uint32_t resource = Arg(ctx, 0), face = Arg(ctx, 1), level = Arg(ctx, 2), locked = Arg(ctx, 3);
    const uint32_t rect = Arg(ctx, 4), flags = Arg(ctx, 5);
    if ((flags & 0x20) == 0) CallStdcall(ctx, 0x1b749a, d3d_resource_block_while_busy, resource);
    const LevelLayout l = GetLevelLayout(ctx, 0x1b74bf, resource, face, level);
    uint32_t address = l.address;
    if ((flags & 0x40) != 0) address |= 0xF0000000u;
    if (rect != 0) {
        const uint32_t bpp = Read8(kFormatTable + ((Read32(resource + kResFormat) >> 8) & 0xFF)) & 0x3C;
        address += l.pitch * Read32(rect + 4) + (Read32(rect) * bpp) / 8;
    }
    Write32(locked, l.pitch);
    Write32(locked + 4, address);
    return Ret(ctx, 24);
}

// (resource, level, description), ret 12: D3dLevelDesc of the level.
GUEST_FUNCTION(0x1b7190, d3d_get_level_desc) {
    const uint32_t resource = Arg(ctx, 0), level = Arg(ctx, 1), desc = Arg(ctx, 2);
    const uint32_t code = (Read32(resource + kResFormat) >> 8) & 0xFF;
    Write32(desc + 0x00, code);
    CallStdcall(ctx, 0x1b71ad, d3d_resource_get_type, resource);
    Write32(desc + 0x04, ctx->eax);
    uint32_t usage = 0;
    if (level == 0) {
        const uint32_t bits = Read8(kFormatTable + code);
        usage = (bits & 0x80) != 0 ? 1 : (bits & 0x40) != 0 ? 2 : 0;
    }
    Write32(desc + 0x08, usage);
    const uint32_t device = D3dDevicePointer();
    const uint32_t back_buffer = Read32(device + kDevBackBuffer);
    Write32(desc + 0x10, Read32(resource + kResData) == Read32(back_buffer + kResData)
                             ? Read32(device + kDevMultisample)
                             : 0x11u);
    // width, height, depth, pitch, level bytes
    const uint32_t outs = StackOutputs(ctx, 5);
    CallStdcall(ctx, 0x1b722a, d3d_get_level_dimensions, resource, level, outs, outs + 4, outs + 8, outs + 12,
                outs + 16);
    Write32(desc + 0x14, Read32(outs));
    Write32(desc + 0x18, Read32(outs + 4));
    Write32(desc + 0x0C, Read32(outs + 16));
    DropOutputs(ctx, 5);
    return Ret(ctx, 12);
}

// The texture's entry continues into the level description.
GUEST_FUNCTION(0x1b0d00, d3d_texture_get_level_desc) { return TailCall(ctx, d3d_get_level_desc); }

// (surface, description), ret 8: the description of its level 0.
GUEST_FUNCTION(0x1b0ec0, d3d_surface_get_desc) {
    CallStdcall(ctx, 0x1b0ed3, d3d_get_level_desc, Arg(ctx, 0), 0u, Arg(ctx, 1));
    return Ret(ctx, 8);
}

// (resource), ret 4: eax = its level count.
GUEST_FUNCTION(0x1b0eb0, d3d_texture_get_level_count) {
    ctx->eax = (Read32(Arg(ctx, 0) + kResFormat) >> 16) & 0xF;
    return Ret(ctx, 4);
}
