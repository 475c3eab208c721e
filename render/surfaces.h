// The 3D class's colour and depth surfaces as render targets, the surface clip and
// window clip as the scissor, the clear method, and the transfer classes beside
// the 3D class: 2D surfaces (0x62), image blit (0x9F) and memory copy (0x39).
// GPU thread only.
#pragma once
#include <cstdint>

struct SurfaceInfo {
    uint32_t color_address = 0;  // 0 when there is no colour surface
    uint32_t zeta_address = 0;   // 0 when there is no depth/stencil surface
    uint32_t color_format_class = 0;
    uint32_t zeta_format = 0;  // 1: 16-bit depth, 2: 24-bit depth with stencil, else 0
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t color_pitch = 0;
    uint32_t zeta_pitch = 0;
};

void GetSurfaceInfo(SurfaceInfo& info);
// Binds the render targets of a surface setting unless it equals the bound one.
void BindRenderTarget(const SurfaceInfo& info);
// The surface in force and the scissor from the surface clip and window clip.
// Before every draw and clear.
void UpdateRenderTarget();
const SurfaceInfo& CurrentRenderTarget();

// The scissor of a surface clip (0x200, 0x204) and window-clip region 0 (0x2C0,
// 0x2E0, maxima inclusive), as signed values.
struct SurfaceScissor {
    int32_t x, y, width, height;
};
SurfaceScissor ComputeSurfaceScissor(uint32_t surface_clip_x, uint32_t surface_clip_y, uint32_t window_clip_x,
                                     uint32_t window_clip_y);
// The depth (0-1) and stencil of a clear value (method 0x1D8C) for the zeta format.
void ClearDepthStencilValues(uint32_t value, uint32_t zeta_format, float* depth, uint32_t* stencil);

// Method 0x1D94 of the 3D class: bit 0 depth, bit 1 stencil, bits 4-7 colour.
void ClearSurface(uint32_t flags);

// Classes 0x39, 0x62 and 0x9F.
void ExecuteTransferClassMethod(uint32_t object_class, uint32_t method, uint32_t data);
void ExecuteImageBlit(uint32_t size_word);
void ExecuteMemoryCopy();
uint32_t SurfaceBytesPerPixel(uint32_t format);
// Logs "[pgraph] <text>" the first time the text is passed.
void WarnOnce(const char* text);
// The shadow word of a transfer class's method (0 for other classes or methods from 0x400).
uint32_t TransferClassWord(uint32_t object_class, uint32_t method);

// Moves length bytes from source to destination in the 0x80000000 view of physical
// RAM, overlap-safe. A range that does not lie wholly inside the view is clipped to
// it (a start outside it copies nothing) with a once-only warning.
void MovePhysicalBytes(uint32_t destination, uint32_t source, uint32_t length);
