// Graphics library: binding textures and palettes to stages and the index buffer to the
// device. A binding holds a GPU use of the resource rather than a reference, so a resource
// the game has released stays alive until its last binding is replaced.
#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);  // the opening step of state_writer.h calls it
GUEST_EXTERN(0x1b0a20, d3d_resource_destroy);  // the binding release of state_writer.h calls it

namespace guest {
namespace {
constexpr uint32_t kDevFormatCache = 0xC;      // + 4 x stage: format AND 0xF4, or ~0 when off
constexpr uint32_t kDevIndexBase = 0x1C;
constexpr uint32_t kDevControl0 = 0x4D8;       // + 4 x stage
constexpr uint32_t kDevIndexBuffer = 0x504;
constexpr uint32_t kDevTexture = 0xBF8;        // + 4 x stage
constexpr uint32_t kDevPalette = 0xC08;        // + 4 x stage
constexpr uint32_t kIndexData = 0x1BD42C;
}  // namespace
}  // namespace guest

// (stage, texture or 0), ret 8.
GUEST_FUNCTION(0x1b0160, d3d_set_texture) {
    const uint32_t stage = Arg(ctx, 0), texture = Arg(ctx, 1);
    uint32_t device = D3dDevicePointer();
    const uint32_t old = Read32(device + kDevTexture + 4 * stage);
    if (texture != 0) Write32(texture + kResCommon, ResCommon(texture) + kResUseUnit);
    if (old != 0) D3dUnbindResource(ctx, 0x1b01a3, old, true);
    device = D3dDevicePointer();
    Write32(device + kDevTexture + 4 * stage, texture);
    uint32_t p = D3dSetterWritePointer(ctx, 0x1b01c2);
    device = D3dDevicePointer();
    const uint32_t unit = 64 * stage;
    if (texture != 0) {
        Write32(p, 0x81B00 + unit);
        Write32(p + 4, Read32(texture + kResData));
        Write32(p + 8, Read32(texture + kResFormat));
        p += 12;
        const uint32_t size = Read32(texture + kResSize);
        if (size != 0) {  // a linear texture: its pitch and rectangle
            const uint32_t width = (size & 0xFFF) + 1, height = ((size >> 12) & 0xFFF) + 1;
            Write32(p, 0x40000 | (0x1B10 + unit));
            Write32(p + 4, (((size >> 24) + 1) * 64) << 16);
            Write32(p + 8, 0x40000 | (0x1B1C + unit));
            Write32(p + 12, (width << 16) | height);
            p += 16;
        }
        const uint32_t f = Read32(texture + kResFormat) & 0xF4;
        if (f != Read32(device + kDevFormatCache + 4 * stage)) {
            Write32(device + kDevFormatCache + 4 * stage, f);
            D3dMarkDirty(0x4000);
            if (old == 0) {  // the unit was switched off: its control word goes out again
                Write32(p, 0x40000 | (0x1B0C + unit));
                Write32(p + 4, Read32(device + kDevControl0 + 4 * stage));
                p += 8;
                D3dMarkDirty(0x800);
            }
        }
        D3dSetterDone(p, 0);
    } else {
        Write32(p, 0x40000 | (0x1B0C + unit));
        Write32(p + 4, 0);
        D3dSetterDone(p, 2);
        Write32(device + kDevFormatCache + 4 * stage, 0xFFFFFFFF);
        D3dMarkDirty(0x4800);
    }
    return Ret(ctx, 8);
}

// (stage, palette or 0), ret 8. Unbinding writes nothing: the unit keeps its last palette.
GUEST_FUNCTION(0x1b02e0, d3d_set_palette) {
    const uint32_t stage = Arg(ctx, 0), palette = Arg(ctx, 1);
    const uint32_t old = Read32(D3dDevicePointer() + kDevPalette + 4 * stage);
    if (palette != 0) Write32(palette + kResCommon, ResCommon(palette) + kResUseUnit);
    if (old != 0) D3dUnbindResource(ctx, 0x1b0320, old, true);
    Write32(D3dDevicePointer() + kDevPalette + 4 * stage, palette);
    if (palette != 0) {
        const uint32_t p = D3dSetterWritePointer(ctx, 0x1b0345);
        Write32(p, 0x40000 | (0x1B20 + 64 * stage));
        Write32(p + 4, Read32(palette + kResData) | (ResCommon(palette) >> 28));  // size code to bits 2-3
        D3dSetterDone(p, 2);
    }
    return Ret(ctx, 8);
}

// (index buffer or 0, base vertex index), ret 8. The GPU never reads index buffers (draws
// copy the indices), so no fence is stamped.
GUEST_FUNCTION(0x1b0370, d3d_set_indices) {
    const uint32_t buffer = Arg(ctx, 0), base = Arg(ctx, 1);
    if (buffer != 0) {
        Write32(buffer + kResCommon, ResCommon(buffer) + kResUseUnit);
        Write32(kIndexData, Read32(buffer + kResData));
    } else {
        Write32(kIndexData, 0);
    }
    const uint32_t old = Read32(D3dDevicePointer() + kDevIndexBuffer);
    if (old != 0) D3dUnbindResource(ctx, 0x1b03b6, old, false);
    const uint32_t device = D3dDevicePointer();
    Write32(device + kDevIndexBuffer, buffer);
    Write32(device + kDevIndexBase, base);
    return Ret(ctx, 8);
}
