/*
 * Builds the swapchain and keeps its images, extent and one semaphore per image in globals that
 * are replaced together. CreateSwapchain waits for the device, reads the surface's capabilities,
 * creates the new swapchain from the old one and only then destroys the old.
 */
#include "render/swapchain.h"

#include <algorithm>

#include "render/vulkan_device.h"

VkSwapchainKHR g_swapchain = VK_NULL_HANDLE;
VkExtent2D g_swapchain_extent{};
std::vector<VkImage> g_swapchain_images;
std::vector<VkSemaphore> g_render_finished;

uint32_t SwapchainImageCount(const VkSurfaceCapabilitiesKHR& caps) {
    uint32_t count = std::max(caps.minImageCount + 1, 3u);
    // A maximum of 0 means the surface sets no limit, so it must not be used as a cap.
    if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);
    return count;
}

void CreateSwapchain() {
    // The old swapchain and semaphores are destroyed below and must no longer be in use by
    // submitted work.
    vkDeviceWaitIdle(g_dev);
    VkSurfaceCapabilitiesKHR caps;
    VK_CHECK(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g_pdev, g_surface, &caps));
    VkExtent2D extent = caps.currentExtent;
    // This width means the surface takes its size from the swapchain, so a size is chosen here.
    if (extent.width == 0xFFFFFFFF) extent = {1280, 960};
    if (extent.width == 0 || extent.height == 0) return;  // minimised: keep what there is

    auto ci = VkStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    ci.surface = g_surface;
    ci.minImageCount = SwapchainImageCount(caps);
    ci.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    ci.clipped = VK_TRUE;
    // Null on the first call, which Vulkan accepts. Passing the old handle retires it but does not
    // destroy it.
    ci.oldSwapchain = g_swapchain;
    VkSwapchainKHR sc;
    VK_CHECK(vkCreateSwapchainKHR(g_dev, &ci, nullptr, &sc));
    if (g_swapchain) vkDestroySwapchainKHR(g_dev, g_swapchain, nullptr);
    g_swapchain = sc;
    g_swapchain_extent = extent;
    uint32_t count = 0;
    vkGetSwapchainImagesKHR(g_dev, sc, &count, nullptr);
    g_swapchain_images.resize(count);
    vkGetSwapchainImagesKHR(g_dev, sc, &count, g_swapchain_images.data());

    // The image count can change, so the semaphores are rebuilt to match the new image indices.
    for (VkSemaphore s : g_render_finished) vkDestroySemaphore(g_dev, s, nullptr);
    g_render_finished.clear();
    for (uint32_t i = 0; i < count; ++i) {
        auto si = VkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        VkSemaphore s;
        VK_CHECK(vkCreateSemaphore(g_dev, &si, nullptr, &s));
        g_render_finished.push_back(s);
    }
}
