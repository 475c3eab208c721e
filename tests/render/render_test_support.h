// A renderer brought up for a test: in a fresh working folder (caches and
// settings land there), with the validation layer on, a small window, and
// helpers to submit the frame, read images back and draw a sampled triangle.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/vulkan_device.h"

// Writes a settings file for a 320 x 240 window into a fresh folder, enters it,
// switches validation on and calls InitVulkan.
void StartTestRenderer(const std::string& tag);
// Ends rendering, submits the current frame with its fence, waits for the queue,
// counts a presented frame, moves to the other frame and begins it.
void SubmitFrameAndWait();
// The texels of mip 0 of one layer of a colour image (B8G8R8A8 as 0xAARRGGBB words).
std::vector<uint32_t> ReadBackImage(GpuImage& image, uint32_t layer = 0);
// Draws a triangle over the whole bound colour target whose fragments sample the
// 2D texture at binding 1 at their own pixel position (texture size = target size).
// With `cube`, the texture is a cube at binding 5 and every fragment gets the
// largest colour and the smallest alpha of its six faces.
void DrawSampledTexture(GpuImage& texture, VkSampler sampler, bool cube = false);
// The pipeline of that draw: two shader modules and one pipeline through the caches.
VkPipeline SamplingPipeline(bool cube = false);
