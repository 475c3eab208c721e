/*
 * Wraps SDL's Vulkan calls for a window, ending the run when the extension query or surface
 * creation fails.
 */
#include "platform/vulkan_surface.h"

#include "platform/sdl_library.h"

#include "platform/log.h"

std::vector<const char*> WindowSurfaceExtensions(SDL_Window* window) {
    // The first call, with a null array, only fills in the count; the second writes that many
    // names.
    unsigned int count = 0;
    if (!Sdl().Vulkan_GetInstanceExtensions(window, &count, nullptr))
        FatalError("SDL_Vulkan_GetInstanceExtensions failed: %s", Sdl().GetError());
    std::vector<const char*> names(count);
    if (!Sdl().Vulkan_GetInstanceExtensions(window, &count, names.data()))
        FatalError("SDL_Vulkan_GetInstanceExtensions failed: %s", Sdl().GetError());
    names.resize(count);
    return names;
}

VkSurfaceKHR CreateWindowSurface(SDL_Window* window, VkInstance instance) {
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (!Sdl().Vulkan_CreateSurface(window, instance, &surface))
        FatalError("SDL_Vulkan_CreateSurface failed: %s", Sdl().GetError());
    return surface;
}

void WindowDrawableSize(SDL_Window* window, uint32_t* width, uint32_t* height) {
    // Starting at 0 and clamping negatives keeps the unsigned results from wrapping to huge sizes:
    // -1 becomes 0, not 4294967295.
    int w = 0, h = 0;
    Sdl().Vulkan_GetDrawableSize(window, &w, &h);
    *width = w > 0 ? static_cast<uint32_t>(w) : 0;
    *height = h > 0 ? static_cast<uint32_t>(h) : 0;
}
