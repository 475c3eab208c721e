/*
 * Keeps Vulkan images for guest colour and depth surfaces in two maps keyed by address, and
 * records rendering, clears and copies on them into the current command buffer. BindSurfaceTargets
 * picks the pair in force; BeginRenderingIfNeeded then opens dynamic rendering on it lazily, and
 * the pass stays open across calls. Layout transitions and transfer commands are not allowed
 * inside it, so copies, rebinding and image recreation call EndRenderingIfActive first. The bound
 * pair, scissor and open-pass flag are plain shared state without locking.
 */
#include "render/render_targets.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/texture_images.h"

RenderTargetMap g_color_targets;
RenderTargetMap g_depth_targets;

namespace {
// Both point at values inside the maps. An unordered_map keeps its elements in place when it
// grows, and GetRenderTarget recreates an image within the same GpuImage, so the pointers hold
// until an entry is erased.
GpuImage* bound_color = nullptr;
GpuImage* bound_depth = nullptr;
uint32_t bound_color_address = 0;
uint32_t bound_width = 0, bound_height = 0;
ScissorRect scissor{0, 0, 0, 0};
bool rendering_active = false;

// Vulkan requires the render area to lie inside every attachment, hence the smaller size on each
// axis: colour 640x480 with depth 512x512 gives 512x480.
VkExtent2D RenderArea() {
    if (bound_color && bound_depth)
        return {std::min(bound_color->width, bound_depth->width), std::min(bound_color->height, bound_depth->height)};
    if (bound_color) return {bound_color->width, bound_color->height};
    if (bound_depth) return {bound_depth->width, bound_depth->height};
    return {0, 0};
}
}  // namespace

GpuImage& GetRenderTarget(RenderTargetMap& map, uint32_t address, VkFormat format, uint32_t width, uint32_t height) {
    // A first use inserts an empty entry here; its null img skips the teardown and goes straight
    // to creation.
    GpuImage& image = map[address];
    if (image.img && image.format == static_cast<uint32_t>(format) && image.width >= width && image.height >= height)
        return image;
    if (image.img) {
        EndRenderingIfActive();
        // Work already submitted may still use the old image, so the device finishes it before the
        // image is destroyed.
        vkDeviceWaitIdle(g_dev);
        // Each axis keeps its maximum, so surfaces of different shapes sharing an address settle
        // on one image: 640x480 followed by 512x512 gives 640x512, and both requests then fit
        // without another recreation.
        width = std::max(width, image.width);
        height = std::max(height, image.height);
        DestroyGpuImage(image);
    }
    VkImageUsageFlags usage = format == VK_FORMAT_D32_SFLOAT_S8_UINT ? kDepthTargetUsage : kColorTargetUsage;
    CreateGpuImage(image, format, width, height, 1, 1, usage, false);
    return image;
}

void BindSurfaceTargets(bool has_color, uint32_t color_address, bool has_depth, uint32_t depth_address,
                        uint32_t width, uint32_t height) {
    // Must come before the pointers change: an open pass still refers to the old attachments, and
    // the calls below may destroy one of them.
    EndRenderingIfActive();
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    bound_color = has_color ? &GetRenderTarget(g_color_targets, color_address, VK_FORMAT_B8G8R8A8_UNORM, width, height)
                            : nullptr;
    bound_color_address = has_color ? color_address : 0;
    bound_depth = has_depth
                      ? &GetRenderTarget(g_depth_targets, depth_address, VK_FORMAT_D32_SFLOAT_S8_UINT, width, height)
                      : nullptr;
    // The size asked for, not the image size, which can be larger because of an earlier binding.
    bound_width = width;
    bound_height = height;
    scissor = {0, 0, width, height};
}

GpuImage* BoundColorTarget() { return bound_color; }
GpuImage* BoundDepthTarget() { return bound_depth; }

// The address is written in either case; the return value tells a missing colour surface from one
// at address 0.
bool BoundColorAddress(uint32_t* address) {
    *address = bound_color_address;
    return bound_color != nullptr;
}

void BoundSurfaceSize(uint32_t* width, uint32_t* height) {
    *width = bound_width;
    *height = bound_height;
}

void SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    // A negative origin is cut off the size so that the far edge stays put: x = -10 with width 100
    // becomes x = 0 with width 90. The sum is 64-bit because two negative values could overflow,
    // and a negative result becomes 0.
    int64_t w = x < 0 ? int64_t{width} + x : width;
    int64_t h = y < 0 ? int64_t{height} + y : height;
    scissor = {static_cast<uint32_t>(std::max(x, 0)), static_cast<uint32_t>(std::max(y, 0)),
               static_cast<uint32_t>(std::max<int64_t>(w, 0)), static_cast<uint32_t>(std::max<int64_t>(h, 0))};
}

ScissorRect CurrentScissorRect() { return scissor; }

bool RenderingActive() { return rendering_active; }

// True means a pass is open on return, whether new or continued; false means nothing is bound and
// no draw or clear may be recorded.
bool BeginRenderingIfNeeded() {
    if (rendering_active) return true;
    if (!bound_color && !bound_depth) return false;
    auto color = VkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    auto depth = VkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    auto ri = VkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    if (bound_color) {
        TransitionImage(*bound_color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        color.imageView = bound_color->view;
        color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // Contents are loaded and stored because a copy can close the pass in mid-frame, and the
        // next draw has to continue on the same picture.
        color.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        ri.colorAttachmentCount = 1;
        ri.pColorAttachments = &color;
    }
    if (bound_depth) {
        TransitionImage(*bound_depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
        depth.imageView = bound_depth->attachment_view;
        depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // Depth and stencil share one combined image, so one attachment description serves both.
        ri.pDepthAttachment = &depth;
        ri.pStencilAttachment = &depth;
    }
    ri.renderArea = {{0, 0}, RenderArea()};
    ri.layerCount = 1;
    vkCmdBeginRendering(CurrentCommandBuffer(), &ri);
    rendering_active = true;
    return true;
}

void EndRenderingIfActive() {
    if (!rendering_active) return;
    vkCmdEndRendering(CurrentCommandBuffer());
    rendering_active = false;
}

// Clears inside the pass because vkCmdClearAttachments takes a rectangle. That command ignores the
// scissor, and the stored scissor is not applied here either.
void ClearAttachmentsRect(uint32_t flags, uint32_t color, float depth, uint32_t stencil, int32_t x0, int32_t y0,
                          int32_t x1, int32_t y1) {
    if (!BeginRenderingIfNeeded()) return;
    VkClearAttachment attachments[2]{};
    uint32_t count = 0;
    if ((flags & 0xF0) && bound_color) {
        VkClearAttachment& a = attachments[count++];
        a.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        a.colorAttachment = 0;
        // Clear values go in R, G, B, A order whatever the image's byte order: 0xFF804020 gives
        // red 128/255, green 64/255, blue 32/255 and alpha 1.
        a.clearValue.color.float32[0] = ((color >> 16) & 0xFF) / 255.0f;
        a.clearValue.color.float32[1] = ((color >> 8) & 0xFF) / 255.0f;
        a.clearValue.color.float32[2] = (color & 0xFF) / 255.0f;
        a.clearValue.color.float32[3] = (color >> 24) / 255.0f;
    }
    if ((flags & 0x03) && bound_depth) {
        VkClearAttachment& a = attachments[count++];
        a.aspectMask = ((flags & 1) ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) | ((flags & 2) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
        a.clearValue.depthStencil = {depth, stencil};
    }
    if (count == 0) return;
    // Clamped to the render area: a clear outside it is not allowed, and a
    // smaller depth surface bound beside the colour surface narrows the area.
    VkExtent2D area = RenderArea();
    // Corners are inclusive, so a 640-wide area ends at 639 and the extent below adds 1 back.
    int64_t right = std::min<int64_t>(x1, int64_t{area.width} - 1), bottom = std::min<int64_t>(y1, int64_t{area.height} - 1);
    int64_t left = std::max(x0, 0), top = std::max(y0, 0);
    if (right < left || bottom < top) return;
    VkClearRect rect{};
    rect.rect.offset = {static_cast<int32_t>(left), static_cast<int32_t>(top)};
    rect.rect.extent = {static_cast<uint32_t>(right - left + 1), static_cast<uint32_t>(bottom - top + 1)};
    rect.baseArrayLayer = 0;
    rect.layerCount = 1;
    vkCmdClearAttachments(CurrentCommandBuffer(), count, attachments, 1, &rect);
}

// With both surfaces held as images the copy runs on the GPU; with only the destination held, the
// pixels are uploaded from guest memory. Other cases return a code that leaves the copy to the
// caller.
int CopySurfaceRect(uint32_t source_address, uint32_t dest_address, uint32_t source_x, uint32_t source_y,
                    uint32_t dest_x, uint32_t dest_y, uint32_t width, uint32_t height, uint32_t source_pitch,
                    uint32_t dest_pitch, uint32_t bytes_per_pixel) {
    auto source_it = g_color_targets.find(source_address);
    auto dest_it = g_color_targets.find(dest_address);
    GpuImage* source = source_it != g_color_targets.end() && source_it->second.img ? &source_it->second : nullptr;
    GpuImage* dest = dest_it != g_color_targets.end() && dest_it->second.img ? &dest_it->second : nullptr;
    if (!source) {
        if (bytes_per_pixel != 4 || !dest) return kCopyNotHandled;
        // Rectangles come from guest registers: clipped to the image, never past it.
        if (dest_x >= dest->width || dest_y >= dest->height) return kCopyDone;
        width = std::min(width, dest->width - dest_x);
        height = std::min(height, dest->height - dest_y);
        if (width == 0 || height == 0) return kCopyDone;
        EndRenderingIfActive();
        TransitionImage(*dest, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        UploadSlice slice;
        AllocateUpload(slice, nullptr, VkDeviceSize{width} * height * 4, 16);
        std::vector<uint8_t> scratch;
        for (uint32_t i = 0; i < height; ++i) {
            // With source_address 0x1000, pitch 2560, source_x 2 and source_y 1, the first row
            // starts at 0x1000 + 2560 + 8 = 0x1A08.
            uint32_t row_address = source_address + (source_y + i) * source_pitch + source_x * 4;
            const uint8_t* row = ReadPhysicalSpan(row_address, width * 4, scratch);
            uint32_t* out = reinterpret_cast<uint32_t*>(slice.ptr) + size_t{i} * width;
            for (uint32_t j = 0; j < width; ++j) {
                uint32_t texel;
                std::memcpy(&texel, row + j * 4, 4);
                out[j] = texel | 0xFF000000u;  // the surface is shown opaque
            }
        }
        // bufferRowLength stays 0, which means tightly packed rows, matching the width * 4 bytes
        // per row written above.
        VkBufferImageCopy r{};
        r.bufferOffset = slice.offset;
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageOffset = {static_cast<int32_t>(dest_x), static_cast<int32_t>(dest_y), 0};
        r.imageExtent = {width, height, 1};
        vkCmdCopyBufferToImage(CurrentCommandBuffer(), slice.buffer, dest->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &r);
        return kCopyDone;
    }
    if (!dest) return kCopySourceOnly;
    if (source == dest) return kCopyDone;
    if (source_x >= source->width || source_y >= source->height || dest_x >= dest->width || dest_y >= dest->height)
        return kCopyDone;
    // The offsets were checked first, so these subtractions cannot wrap: 100 pixels from x = 600
    // of a 640-wide source become 40.
    width = std::min({width, source->width - source_x, dest->width - dest_x});
    height = std::min({height, source->height - source_y, dest->height - dest_y});
    if (width == 0 || height == 0) return kCopyDone;
    EndRenderingIfActive();
    TransitionImage(*source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    TransitionImage(*dest, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy r{};
    r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.srcOffset = {static_cast<int32_t>(source_x), static_cast<int32_t>(source_y), 0};
    r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.dstOffset = {static_cast<int32_t>(dest_x), static_cast<int32_t>(dest_y), 0};
    r.extent = {width, height, 1};
    vkCmdCopyImage(CurrentCommandBuffer(), source->img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dest->img,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    return kCopyDone;
}
