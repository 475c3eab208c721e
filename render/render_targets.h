// One Vulkan image per guest surface address: colour surfaces as B8G8R8A8, depth
// surfaces as D32_SFLOAT_S8_UINT. The bound pair, the scissor rectangle, dynamic
// rendering, clears and surface copies. GPU thread only.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>
#include <unordered_map>

#include "render/vulkan_device.h"

using RenderTargetMap = std::unordered_map<uint32_t, GpuImage>;
extern RenderTargetMap g_color_targets;
extern RenderTargetMap g_depth_targets;

constexpr VkImageUsageFlags kColorTargetUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
constexpr VkImageUsageFlags kDepthTargetUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                VK_IMAGE_USAGE_SAMPLED_BIT |
                                                VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;

struct ScissorRect {
    uint32_t x, y, width, height;
};

// The image for a surface address, at least width x height (images only grow; a
// change of format or growth recreates the image and loses its contents).
GpuImage& GetRenderTarget(RenderTargetMap& map, uint32_t address, VkFormat format, uint32_t width, uint32_t height);

// Binds the surfaces of a new surface setting: ends rendering, fetches the colour
// and depth targets at the addresses (each only when present) with the surface
// size (0 counts as 1) and resets the scissor rectangle to the whole surface.
void BindSurfaceTargets(bool has_color, uint32_t color_address, bool has_depth, uint32_t depth_address,
                        uint32_t width, uint32_t height);
GpuImage* BoundColorTarget();
GpuImage* BoundDepthTarget();
// The bound colour surface's address and the bound surface size (for presentation).
bool BoundColorAddress(uint32_t* address);
void BoundSurfaceSize(uint32_t* width, uint32_t* height);

void SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height);
ScissorRect CurrentScissorRect();

bool BeginRenderingIfNeeded();
void EndRenderingIfActive();
bool RenderingActive();

// Kelvin clear flags: bit 0 depth, bit 1 stencil, bits 4-7 colour. Colour is
// A8R8G8B8; the rectangle (x0, y0)-(x1, y1) is inclusive.
void ClearAttachmentsRect(uint32_t flags, uint32_t color, float depth, uint32_t stencil, int32_t x0, int32_t y0,
                          int32_t x1, int32_t y1);

enum : int { kCopyDone = 0, kCopyNotHandled = 1, kCopySourceOnly = 2 };
int CopySurfaceRect(uint32_t source_address, uint32_t dest_address, uint32_t source_x, uint32_t source_y,
                    uint32_t dest_x, uint32_t dest_y, uint32_t width, uint32_t height, uint32_t source_pitch,
                    uint32_t dest_pitch, uint32_t bytes_per_pixel);
