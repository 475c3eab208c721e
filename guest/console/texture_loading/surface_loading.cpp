// Surface loading: pixels into one surface (a texture level or a stand-alone surface)
// from a rectangle of memory in any format the codecs know, from an image file held in
// memory or read by name, and from a rectangle of another surface. Every variant ends in
// the memory loader, which converts through the conversion driver; a swizzled surface is
// converted into a linear scratch copy first and swizzled in only after success.
#include "guest/console/pixel_conversion/codec_record.h"
#include "guest/console/image_decoders/image_record.h"
#include "guest/console/image_decoders/loader_frame.h"

GUEST_EXTERN(0x1c217a, gfx_converter_init);
GUEST_EXTERN(0x1c2184, gfx_converter_destroy);
GUEST_EXTERN(0x1c4df9, gfx_converter_run);
GUEST_EXTERN(0x1c11d7, gfx_format_is_signed);
GUEST_EXTERN(0x1c14c4, gfx_load_surface_from_memory);
GUEST_EXTERN(0x1c1751, gfx_load_surface_from_file_in_memory);
GUEST_EXTERN(0x1c6885, gfx_image_decode);
GUEST_EXTERN(0x1c69df, gfx_file_buffer_init);
GUEST_EXTERN(0x1c69e9, gfx_file_buffer_load);
GUEST_EXTERN(0x1c6ac9, gfx_file_buffer_free);
GUEST_EXTERN(0x1b0ec0, d3d_surface_get_desc);
GUEST_EXTERN(0x1b0ee0, d3d_surface_lock_rect);
GUEST_EXTERN(0x1DE494, swizzle_format_is_swizzled);
GUEST_EXTERN(0x1DE4D8, swizzle_format_bytes_per_texel);
GUEST_EXTERN(0x1DED4A, swizzle_rect_copy);
GUEST_EXTERN(0x1DF49B, swizzle_rect_unswizzle);
GUEST_EXTERN(0x182b8f, local_alloc);
GUEST_EXTERN(0x182bac, local_free);

namespace guest {
namespace {

constexpr uint32_t kInvalidCall = 0x8876086C, kOutOfMemory = 0x8007000E;
constexpr uint32_t kFilterPointDither = 0x80002, kFilterTriangleDither = 0x80004;
constexpr uint32_t kLockDestination = 0x40, kLockSource = 0xC0;

// The surface description: +0 format, +12 size in bytes, +20 width, +24 height.
constexpr uint32_t kDescFormat = 0, kDescSize = 12, kDescWidth = 20, kDescHeight = 24;

// The memory loader's frame: the converter, the two pixel buffers, the description, the
// locked rectangle {pitch, bits}, the destination rectangle and the swizzle point.
constexpr uint32_t kMemConverter = 0x0C, kMemDest = 0x58, kMemSource = 0xA4, kMemDesc = 0xC0, kMemLocked = 0xC8,
                   kMemRect = 0xD8, kMemPoint = 0xE0, kMemFrame = 0xE0;

// The whole of a width x height surface.
void WholeRect(uint32_t rect, uint32_t width, uint32_t height) {
    Write32(rect, 0);
    Write32(rect + 4, 0);
    Write32(rect + 8, width);
    Write32(rect + 12, height);
}

void CopyRect(uint32_t to, uint32_t from) {
    for (uint32_t i = 0; i < 16; i += 4) Write32(to + i, Read32(from + i));
}
// A rectangle inside a surface of width x height: right and bottom compared unsigned,
// the others signed. An empty rectangle passes.
bool RectInside(uint32_t rect, uint32_t width, uint32_t height) {
    const uint32_t left = Read32(rect), top = Read32(rect + 4), right = Read32(rect + 8), bottom = Read32(rect + 12);
    return S32(left) >= 0 && right <= width && S32(left) <= S32(right) && S32(top) >= 0 && bottom <= height &&
           S32(top) <= S32(bottom);
}
void FillBuffer(uint32_t buffer, uint32_t bits, uint32_t format, uint32_t pitch, const uint32_t extent[4],
                uint32_t region, uint32_t key, uint32_t palette) {
    Write32(buffer + kPixBits, bits);
    Write32(buffer + kPixFormat, format);
    Write32(buffer + kPixRowPitch, pitch);
    Write32(buffer + kPixSlicePitch, 0);
    for (uint32_t i = 0; i < 4; ++i) Write32(buffer + kPixExtent + 4 * i, extent[i]);
    Write32(buffer + kPixExtent + 16, 0);
    Write32(buffer + kPixExtent + 20, 1);
    for (uint32_t i = 0; i < 16; i += 4) Write32(buffer + kPixRegion + i, Read32(region + i));
    Write32(buffer + kPixRegion + 16, 0);
    Write32(buffer + kPixRegion + 20, 1);
    Write32(buffer + kPixDither, 0);
    Write32(buffer + kPixColorKey, key);
    Write32(buffer + kPixPalette, palette);
}

}  // namespace
}  // namespace guest

// cdecl (format): eax = 1 for the codes of the library's signed formats, else 0.
GUEST_FUNCTION(0x1c11d7, gfx_format_is_signed) {
    switch (Arg(ctx, 0)) {
    case 0x07:
    case 0x12:
    case 0x17:
    case 0x1E:
    case 0x27:
    case 0x28:
    case 0x33:
    case 0x36:
    case 0x37:
    case 0x3A: ctx->eax = 1; break;
    default: ctx->eax = 0;
    }
    return Ret(ctx);
}

// stdcall 40 (destination surface, destination palette, destination rectangle or 0,
// source memory, source format, source pitch, source palette, source rectangle, filter,
// colour key): converts the source rectangle into the destination rectangle.
GUEST_FUNCTION(0x1c14c4, gfx_load_surface_from_memory) {
    EnterLoaderFrame(ctx, kMemFrame);
    const uint32_t converter = ctx->ebp - kMemConverter, desc = ctx->ebp - kMemDesc, locked = ctx->ebp - kMemLocked,
                   rect = ctx->ebp - kMemRect;
    const uint32_t surface = FrameParam(ctx, 0), source = FrameParam(ctx, 3), source_format = FrameParam(ctx, 4),
                   source_rect = FrameParam(ctx, 7);
    uint32_t result = 0;
    ctx->edi = 0;  // the scratch block
    ctx->ecx = converter;
    Call(ctx, 0x1c14d6, gfx_converter_init);
    if (surface == 0 || source == 0 || source_rect == 0) {
        result = kInvalidCall;
    } else {
        ctx->ebx = FrameParam(ctx, 8);  // the filter
        if (ctx->ebx == 0xFFFFFFFF) {
            CallCdecl(ctx, 0x1c1509, gfx_format_is_signed, source_format);
            ctx->ebx = ctx->eax != 0 ? kFilterPointDither : kFilterTriangleDither;
        }
        CallStdcall(ctx, 0x1c1520, d3d_surface_get_desc, surface, desc);
        const uint32_t width = Read32(desc + kDescWidth), height = Read32(desc + kDescHeight);
        if (FrameParam(ctx, 2) == 0) {
            WholeRect(rect, width, height);
        } else {
            CopyRect(rect, FrameParam(ctx, 2));
        }
        if (FrameParam(ctx, 2) != 0 && !RectInside(rect, width, height)) {
            result = kInvalidCall;
        } else {
            CallStdcall(ctx, 0x1c15a0, d3d_surface_lock_rect, surface, locked, 0u, kLockDestination);
            const uint32_t format = Read32(desc + kDescFormat);
            CallStdcall(ctx, 0x1c15ab, swizzle_format_is_swizzled, format);
            const bool swizzled = ctx->eax == 1;
            if (swizzled) {
                CallStdcall(ctx, 0x1c15c0, local_alloc, 0u, Read32(desc + kDescSize));
                ctx->edi = ctx->eax;
            }
            if (swizzled && ctx->edi == 0) {
                result = kOutOfMemory;
            } else {
                const uint32_t dest = ctx->ebp - kMemDest, src = ctx->ebp - kMemSource;
                const uint32_t dest_extent[4] = {0, 0, width, height};
                FillBuffer(dest, swizzled ? ctx->edi : Read32(locked + 4), format, Read32(locked), dest_extent, rect, 0,
                           FrameParam(ctx, 1));
                // The source's extent is its rectangle (the codecs read only the region).
                const uint32_t source_extent[4] = {Read32(source_rect), Read32(source_rect + 4),
                                                   Read32(source_rect + 8), Read32(source_rect + 12)};
                FillBuffer(src, source, source_format, FrameParam(ctx, 5), source_extent, source_rect,
                           FrameParam(ctx, 9), FrameParam(ctx, 6));
                CallThiscall(ctx, 0x1c1630, gfx_converter_run, converter, dest, src, ctx->ebx);
                result = ctx->eax;
                if (S32(result) >= 0) {
                    result = 0;
                    if (swizzled) {
                        const uint32_t point = ctx->ebp - kMemPoint;
                        Write32(point, Read32(rect));
                        Write32(point + 4, Read32(rect + 4));
                        CallStdcall(ctx, 0x1c1650, swizzle_format_bytes_per_texel, format);
                        CallStdcall(ctx, 0x1c166a, swizzle_rect_copy, ctx->edi, Read32(locked), rect,
                                    Read32(locked + 4), width, height, point, ctx->eax);
                    }
                }
            }
        }
    }
    if (ctx->edi != 0) CallStdcall(ctx, 0x1c1690, local_free, ctx->edi);
    ctx->ecx = converter;
    Call(ctx, 0x1c169b, gfx_converter_destroy);
    return LeaveLoaderFrame(ctx, result, 40);
}

namespace guest {
namespace {
// The file-in-memory loader's frame: the decoded image and the source rectangle.
constexpr uint32_t kFileImage = 0x30, kFileRect = 0x40, kFileFrame = 0x40;
// The surface-to-surface loader's frame: the source's description, its locked rectangle,
// the source rectangle and the unswizzle point.
constexpr uint32_t kSurfDesc = 0x1C, kSurfLocked = 0x24, kSurfRect = 0x34, kSurfPoint = 0x3C, kSurfFrame = 0x40;
// The by-name loader's frame: the file buffer.
constexpr uint32_t kNameBuffer = 8, kNameFrame = 8;
}  // namespace
}  // namespace guest

// stdcall 36 (destination surface, destination palette, destination rectangle, file data,
// file size, source rectangle or 0, filter, colour key, image information or 0).
GUEST_FUNCTION(0x1c1751, gfx_load_surface_from_file_in_memory) {
    EnterLoaderFrame(ctx, kFileFrame);
    const uint32_t image = ctx->ebp - kFileImage, rect = ctx->ebp - kFileRect;
    uint32_t result = 0;
    ctx->ecx = image;
    Call(ctx, 0x1c1760, gfx_image_init);
    if (FrameParam(ctx, 0) == 0 || FrameParam(ctx, 3) == 0 || FrameParam(ctx, 4) == 0) {
        result = kInvalidCall;
    } else {
        CallThiscall(ctx, 0x1c178a, gfx_image_decode, image, FrameParam(ctx, 3), FrameParam(ctx, 4),
                     FrameParam(ctx, 8));
        result = ctx->eax;
        if (S32(result) >= 0) {
            result = 0;
            CopyRect(rect, FrameParam(ctx, 5) != 0 ? FrameParam(ctx, 5) : image + kImageRect);
            const uint32_t left = Read32(rect), top = Read32(rect + 4), right = Read32(rect + 8),
                           bottom = Read32(rect + 12);
            if (FrameParam(ctx, 5) != 0 &&
                !(S32(left) >= 0 && S32(right) <= S32(Read32(image + kImageRight)) && S32(left) <= S32(right) &&
                  S32(top) >= 0 && S32(bottom) <= S32(Read32(image + kImageBottom)) && S32(top) <= S32(bottom))) {
                result = kInvalidCall;
            } else {
                CallStdcall(ctx, 0x1c17e0, gfx_load_surface_from_memory, FrameParam(ctx, 0), FrameParam(ctx, 1),
                            FrameParam(ctx, 2), Read32(image + kImagePixels), Read32(image + kImageFormat),
                            Read32(image + kImagePitch), Read32(image + kImagePalette), rect, FrameParam(ctx, 6),
                            FrameParam(ctx, 7));
                result = S32(ctx->eax) < 0 ? ctx->eax : 0;
            }
        }
    }
    ctx->ecx = image;
    Call(ctx, 0x1c17f4, gfx_image_destroy);
    return LeaveLoaderFrame(ctx, result, 36);
}

// stdcall 32 (destination surface, destination palette, destination rectangle, source
// surface, source palette, source rectangle or 0, filter, colour key).
GUEST_FUNCTION(0x1c1807, gfx_load_surface_from_surface) {
    EnterLoaderFrame(ctx, kSurfFrame);
    const uint32_t desc = ctx->ebp - kSurfDesc, locked = ctx->ebp - kSurfLocked, rect = ctx->ebp - kSurfRect;
    const uint32_t source = FrameParam(ctx, 3);
    uint32_t result = 0;
    ctx->edi = 0;  // the scratch block
    if (FrameParam(ctx, 0) == 0 || source == 0) return LeaveLoaderFrame(ctx, kInvalidCall, 32);
    CallStdcall(ctx, 0x1c1830, d3d_surface_get_desc, source, desc);
    const uint32_t width = Read32(desc + kDescWidth), height = Read32(desc + kDescHeight);
    const uint32_t format = Read32(desc + kDescFormat);
    if (FrameParam(ctx, 5) == 0) {
        WholeRect(rect, width, height);
    } else {
        CopyRect(rect, FrameParam(ctx, 5));
        if (!RectInside(rect, width, height)) return LeaveLoaderFrame(ctx, kInvalidCall, 32);
    }
    CallStdcall(ctx, 0x1c1880, d3d_surface_lock_rect, source, locked, 0u, kLockSource);
    ctx->esi = Read32(locked + 4);  // the source bits
    CallStdcall(ctx, 0x1c188b, swizzle_format_is_swizzled, format);
    if (ctx->eax != 0) {
        CallStdcall(ctx, 0x1c18a2, local_alloc, 0u, Read32(desc + kDescSize));
        ctx->edi = ctx->eax;
        if (ctx->edi == 0) return LeaveLoaderFrame(ctx, kOutOfMemory, 32);
        const uint32_t point = ctx->ebp - kSurfPoint;
        Write32(point, Read32(rect));
        Write32(point + 4, Read32(rect + 4));
        CallStdcall(ctx, 0x1c18b5, swizzle_format_bytes_per_texel, format);
        CallStdcall(ctx, 0x1c18d0, swizzle_rect_unswizzle, Read32(locked + 4), width, height, rect, ctx->edi,
                    Read32(locked), point, ctx->eax);
        ctx->esi = ctx->edi;
    }
    CallStdcall(ctx, 0x1c18fa, gfx_load_surface_from_memory, FrameParam(ctx, 0), FrameParam(ctx, 1), FrameParam(ctx, 2),
                ctx->esi, format, Read32(locked), FrameParam(ctx, 4), rect, FrameParam(ctx, 6), FrameParam(ctx, 7));
    result = S32(ctx->eax) < 0 ? ctx->eax : 0;
    if (ctx->esi != Read32(locked + 4) && ctx->esi != 0) CallStdcall(ctx, 0x1c1918, local_free, ctx->esi);
    return LeaveLoaderFrame(ctx, result, 32);
}

// stdcall 32 (destination surface, destination palette, destination rectangle, file name,
// source rectangle, filter, colour key, image information): reads the file whole first.
GUEST_FUNCTION(0x1c1a64, gfx_load_surface_from_file) {
    EnterLoaderFrame(ctx, kNameFrame);
    const uint32_t buffer = ctx->ebp - kNameBuffer;
    ctx->ecx = buffer;
    Call(ctx, 0x1c1a70, gfx_file_buffer_init);
    CallThiscall(ctx, 0x1c1a80, gfx_file_buffer_load, buffer, FrameParam(ctx, 3), 0u);
    if (S32(ctx->eax) >= 0)
        CallStdcall(ctx, 0x1c1a9c, gfx_load_surface_from_file_in_memory, FrameParam(ctx, 0), FrameParam(ctx, 1),
                    FrameParam(ctx, 2), Read32(buffer), Read32(buffer + 4), FrameParam(ctx, 4), FrameParam(ctx, 5),
                    FrameParam(ctx, 6), FrameParam(ctx, 7));
    ctx->ebx = ctx->eax;
    ctx->ecx = buffer;
    Call(ctx, 0x1c1aa6, gfx_file_buffer_free);
    return LeaveLoaderFrame(ctx, ctx->ebx, 32);
}
