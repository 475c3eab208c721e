// The swapchain of the game window's surface: created when the device comes up and
// recreated by presentation after the window changed size or mode.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

extern VkSwapchainKHR g_swapchain;  // null until the first successful creation
extern VkExtent2D g_swapchain_extent;
extern std::vector<VkImage> g_swapchain_images;
extern std::vector<VkSemaphore> g_render_finished;  // one per swapchain image

// (Re)creates the swapchain from the surface's current capabilities. A window with
// a zero size (minimised) keeps the existing swapchain.
void CreateSwapchain();
// Image count for the surface: max(min + 1, 3), capped by max when max is not 0.
uint32_t SwapchainImageCount(const VkSurfaceCapabilitiesKHR& caps);
