// Graphics library: surface copies with the GPU's 2D engine. Both surfaces are described
// to the 2D surface object, then one image blit per rectangle copies the pixels. Linear
// surfaces are copied rectangle by rectangle; swizzled and block-compressed ones, whose
// memory is not a grid of rows, as one raw block of bytes covering the top level.
#include <algorithm>

#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1af290, d3d_surface_pitch);
GUEST_EXTERN(0x1af2f0, d3d_surface_byte_size);
GUEST_EXTERN(0x1b6e20, d3d_format_is_compressed);
GUEST_EXTERN(0x1b1060, d3d_blit_rects);

namespace guest {
namespace {
constexpr uint32_t kDevFormatOverride = 0x219C;
constexpr uint32_t kFormatBytes = 0x1BC278;
constexpr uint32_t kBatch = 16, kRawRowBytes = 0x1000, kRawSingleRowLimit = 0x1FC0;

bool IsCompressed(uint32_t code) { return code == 12 || code == 14 || code == 15; }
uint32_t FormatByte(uint32_t r) { return Read8(kFormatBytes + SurfaceFormatCode(r)); }
// eax = a write pointer with room; `ret` is the return address of the make-space call.
uint32_t Room(GuestContext* ctx, uint32_t device, uint32_t ret) {
    ctx->eax = Read32(device + kDevWritePointer);
    if (ctx->eax >= Read32(device + kDevLimit)) Call(ctx, ret, d3d_push_buffer_make_space);
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// (source, rectangles or 0, count, destination, points or 0), ret 20. Count 0 is one
// rectangle; without rectangles the whole source, without points each rectangle's own
// corner. Both surfaces' fence words take the reference counter.
GUEST_FUNCTION(0x1afa30, d3d_copy_rects) {
    const uint32_t device = D3dDevicePointer();
    const uint32_t source = Arg(ctx, 0), destination = Arg(ctx, 3);
    uint32_t rects = Arg(ctx, 1), count = Arg(ctx, 2), points = Arg(ctx, 4);
    const uint32_t b = (FormatByte(source) >> 3) & 7;
    CallStdcall(ctx, 0x1afa5d, d3d_surface_pitch, source);
    uint32_t source_pitch = ctx->eax;
    CallStdcall(ctx, 0x1afa69, d3d_surface_pitch, destination);
    uint32_t destination_pitch = ctx->eax;
    bool raw = (FormatByte(source) & 1) != 0;
    if (!raw) {
        CallStdcall(ctx, 0x1afa85, d3d_format_is_compressed, SurfaceFormatCode(source));
        raw = Lo8(ctx->eax) == 1;
    }
    if (count == 0) count = 1;
    uint32_t row_length = 0, rows = 0;
    if (raw) {
        CallStdcall(ctx, 0x1afaa4, d3d_surface_byte_size, source);
        const uint32_t size = ctx->eax;
        uint32_t pitch;
        if (size > kRawSingleRowLimit) {
            row_length = kRawRowBytes;
            rows = size >> 12;
            pitch = kRawRowBytes;
        } else {
            row_length = size;
            rows = 1;
            pitch = (size + 63) & 0x3FC0;
        }
        source_pitch = destination_pitch = pitch;
    }
    uint32_t format;
    if (Read32(device + kDevFormatOverride) != 0) {
        format = Read32(device + kDevFormatOverride);
        if (raw) {
            // The row length in texels: the console's divide fault for a 0-byte texel size.
            ctx->edx = 0;
            ctx->eax = row_length;
            Div32(ctx, 0x1afaf2, b);
            row_length = ctx->eax;
        }
    } else if (raw || b == 1) {
        format = 1;
    } else {
        format = b == 2 ? 4 : 10;
    }
    ctx->esp -= 16 * kBatch + 8 * kBatch;  // local rectangles and points
    const uint32_t local_rects = ctx->esp, local_points = ctx->esp + 16 * kBatch;
    while (count != 0) {
        const uint32_t n = count < kBatch ? count : kBatch;
        uint32_t batch_rects = rects, batch_points = points;
        if (rects == 0) {
            batch_rects = local_rects;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t r = local_rects + 16 * i;
                Write32(r, 0);
                Write32(r + 4, 0);
                Write32(r + 8, SurfaceWidth(source));
                Write32(r + 12, SurfaceHeight(source));
            }
        }
        if (points == 0) {
            batch_points = local_points;
            for (uint32_t i = 0; i < n; ++i) {
                Write32(local_points + 8 * i, Read32(batch_rects + 16 * i));
                Write32(local_points + 8 * i + 4, Read32(batch_rects + 16 * i + 4));
            }
        }
        if (raw) {
            batch_rects = local_rects;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t r = local_rects + 16 * i;
                Write32(r, 0);
                Write32(r + 4, 0);
                Write32(r + 8, row_length);
                Write32(r + 12, rows);
            }
        }
        CallStdcall(ctx, 0x1afc4a, d3d_blit_rects, format, Read32(source + kResData), source_pitch,
                    Read32(destination + kResData), destination_pitch, n, batch_rects, batch_points);
        if (rects != 0) rects += 16 * kBatch;
        if (points != 0) points += 8 * kBatch;
        count -= n;
        YieldCheck(ctx);
    }
    ctx->esp += 16 * kBatch + 8 * kBatch;
    D3dStampFence(source);
    D3dStampFence(destination);
    return Ret(ctx, 20);
}

// (2D format, source address, source pitch, destination address, destination pitch,
// count, rectangles, points), ret 32: the 2D surface methods, then one blit each.
GUEST_FUNCTION(0x1b1060, d3d_blit_rects) {
    const uint32_t device = D3dDevicePointer();
    uint32_t p = Room(ctx, device, 0x1b1072);
    Write32(p, 0x106300);
    Write32(p + 4, Arg(ctx, 0));
    Write32(p + 8, (Arg(ctx, 4) << 16) | (Arg(ctx, 2) & 0xFFFF));
    Write32(p + 12, Arg(ctx, 1));
    Write32(p + 16, Arg(ctx, 3));
    Write32(device + kDevWritePointer, p + 20);
    const uint32_t n = Arg(ctx, 5), rects = Arg(ctx, 6), points = Arg(ctx, 7);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = rects + 16 * i, pt = points + 8 * i;
        const uint32_t left = Read32(r), top = Read32(r + 4), right = Read32(r + 8), bottom = Read32(r + 12);
        p = Room(ctx, device, 0x1b10e0);
        Write32(p, 0xC4300);
        Write32(p + 4, (left & 0xFFFF) | (top << 16));
        Write32(p + 8, (Read32(pt) & 0xFFFF) | (Read32(pt + 4) << 16));
        Write32(p + 12, ((right - left) & 0xFFFF) | ((bottom - top) << 16));
        Write32(device + kDevWritePointer, p + 16);
    }
    return Ret(ctx, 32);
}

// (resource), ret 4: eax = the bytes of its top level.
GUEST_FUNCTION(0x1af2f0, d3d_surface_byte_size) {
    const uint32_t r = Arg(ctx, 0), size = Read32(r + kResSize);
    if (size != 0) {
        ctx->eax = ((size >> 24) + 1) * 64 * (((size >> 12) & 0xFFF) + 1);
    } else {
        const uint32_t format = Read32(r + kResFormat), code = SurfaceFormatCode(r);
        const uint32_t m = IsCompressed(code) ? 2 : 0;
        const uint32_t k = std::max((format >> 20) & 0xF, m) + std::max((format >> 24) & 0xF, m);
        ctx->eax = Shl<uint32_t>(Read8(kFormatBytes + code) & 0x3Cu, k) >> 3;
    }
    return Ret(ctx, 4);
}

// (format code), ret 4: al = 1 for the block-compressed codes 12, 14 and 15, else 0.
GUEST_FUNCTION(0x1b6e20, d3d_format_is_compressed) {
    ctx->eax = IsCompressed(Arg(ctx, 0)) ? 1 : 0;
    return Ret(ctx, 4);
}
