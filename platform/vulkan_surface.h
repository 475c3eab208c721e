// The Vulkan surface of an SDL window: SDL names the instance extensions the
// window system needs and creates the surface (in place of VK_KHR_win32_surface).
#pragma once
#include <vulkan/vulkan.h>

#include <vector>

struct SDL_Window;

// The instance extensions for a surface on this window; fatal when SDL cannot say.
std::vector<const char*> WindowSurfaceExtensions(SDL_Window* window);
// Fatal "SDL_Vulkan_CreateSurface failed: <SDL error>" on failure.
VkSurfaceKHR CreateWindowSurface(SDL_Window* window, VkInstance instance);
// The window's drawable size in pixels.
void WindowDrawableSize(SDL_Window* window, uint32_t* width, uint32_t* height);
