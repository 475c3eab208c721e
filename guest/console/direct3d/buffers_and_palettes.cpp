// Graphics library: vertex buffers and palettes in contiguous memory that the GPU reads,
// index buffers in the heap right after their header, and the locks that hand the game
// a CPU pointer once the GPU no longer reads the data.
#include "guest/console/direct3d/device.h"
#include "guest/console/direct3d/resource_header.h"
#include "guest/console/system_library/kernel_calls.h"

GUEST_EXTERN(0x182b8f, local_alloc);
GUEST_EXTERN(0x182bac, local_free);
GUEST_EXTERN(0x1b0a10, d3d_resource_cpu_address);
GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b5320, d3d_resource_wait_idle);

namespace guest {
namespace {
constexpr uint32_t kPaletteSizeTable = 0x1BC250;  // d3d_palette_size_table: bytes per size code
constexpr uint32_t kOutOfMemory = 0x8007000E;
constexpr uint32_t kZeroFill = 0x40;
constexpr uint32_t kNoInvalidate = 0x10, kNoWait = 0x20 | 0x80;

// A 12-byte header whose data is a contiguous block of `bytes`; the header is freed again
// when the block cannot be had. eax = the header or 0.
uint32_t CreateContiguousResource(GuestContext* ctx, const uint32_t returns[3], uint32_t bytes, uint32_t common) {
    CallStdcall(ctx, returns[0], local_alloc, kZeroFill, 12u);
    const uint32_t header = ctx->eax;
    if (header == 0) return 0;
    const uint32_t block = kernel_calls::Kernel(ctx, returns[1], 38, bytes, 0u, kContiguousHighest, 0u,
                                                kContiguousProtection);
    if (block == 0) {
        CallStdcall(ctx, returns[2], local_free, header);
        return 0;
    }
    Write32(header + kResData, block & kPhysicalMask);
    Write32(header + kResCommon, common);
    return header;
}

void WaitUnlessAsked(GuestContext* ctx, uint32_t ret, uint32_t resource, uint32_t flags) {
    if ((flags & kNoWait) == 0) CallStdcall(ctx, ret, d3d_resource_wait_idle, resource);
}
}  // namespace
}  // namespace guest

// (length, usage, vertex format, pool, out header), ret 20: eax = 0 or E_OUTOFMEMORY.
GUEST_FUNCTION(0x1aee10, d3d_create_vertex_buffer) {
    static constexpr uint32_t kReturns[3] = {0x1aee1a, 0x1aee3b, 0x1aee4a};
    const uint32_t header = CreateContiguousResource(ctx, kReturns, Arg(ctx, 0), 0x01000001);
    if (header != 0) Write32(Arg(ctx, 4), header);
    ctx->eax = header != 0 ? 0 : kOutOfMemory;
    return Ret(ctx, 20);
}

// (length, usage, index format, pool, out header), ret 20: one heap block holds the
// header and, after it, the indices.
GUEST_FUNCTION(0x1aeda0, d3d_create_index_buffer) {
    CallStdcall(ctx, 0x1aedaf, local_alloc, 0u, Arg(ctx, 0) + 12);
    const uint32_t block = ctx->eax;
    if (block == 0) {
        ctx->eax = kOutOfMemory;
        return Ret(ctx, 20);
    }
    Write32(block + kResCommon, 0);
    Write32(block + kResData, 0);
    Write32(block + kResFence, 0);
    Write32(block + kResCommon, 0x01010001);
    Write32(block + kResData, block + 12);
    Write32(Arg(ctx, 4), block);
    ctx->eax = 0;
    return Ret(ctx, 20);
}

// (size code, out header), ret 8: the code indexes the image's size table unchecked and
// stays in bits 30-31 of the common word.
GUEST_FUNCTION(0x1aeed0, d3d_create_palette) {
    static constexpr uint32_t kReturns[3] = {0x1aeeda, 0x1aeefd, 0x1aef0c};
    const uint32_t code = Arg(ctx, 0);
    const uint32_t header = CreateContiguousResource(ctx, kReturns, Read32(kPaletteSizeTable + 4 * code),
                                                     Shl(code, 30) | 0x01030001);
    if (header != 0) Write32(Arg(ctx, 1), header);
    ctx->eax = header != 0 ? 0 : kOutOfMemory;
    return Ret(ctx, 8);
}

// (vertex buffer, offset, size, out pointer, flags), ret 20. Unless asked not to, the
// vertex cache is invalidated and the GPU's reads of the buffer are waited for.
GUEST_FUNCTION(0x1aee70, d3d_vertex_buffer_lock) {
    const uint32_t buffer = Arg(ctx, 0), flags = Arg(ctx, 4) & 0xFF;
    if ((flags & kNoInvalidate) == 0) {
        const uint32_t device = D3dDevicePointer();
        uint32_t p = Read32(device + kDevWritePointer);
        if (p >= Read32(device + kDevLimit)) {
            Call(ctx, 0x1aee8e, d3d_push_buffer_make_space);
            p = ctx->eax;
        }
        Write32(p, 0x00041710);
        Write32(p + 4, 0);
        Write32(device + kDevWritePointer, p + 8);
    }
    WaitUnlessAsked(ctx, 0x1aeeb0, buffer, flags);
    CallStdcall(ctx, 0x1aeeb9, d3d_resource_cpu_address, buffer);
    Write32(Arg(ctx, 3), ctx->eax + Arg(ctx, 1));
    return Ret(ctx, 20);
}

// (palette, out pointer, flags), ret 12: no push-buffer command.
GUEST_FUNCTION(0x1aede0, d3d_palette_lock) {
    const uint32_t palette = Arg(ctx, 0);
    WaitUnlessAsked(ctx, 0x1aedf5, palette, Arg(ctx, 2) & 0xFF);
    Write32(Arg(ctx, 1), Read32(palette + kResData) | 0x80000000u);
    return Ret(ctx, 12);
}
