// The game window: an SDL window with Vulkan support, created and pumped by its own
// thread. SDL video and events belong to that thread; the GPU thread only takes the
// window handle once and reads the swapchain-recreate flag, guest threads reach it
// through SDL user events.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

struct SDL_Window;

// Set by the window thread after a size or mode change; presentation tests and clears it.
extern std::atomic<bool> SwapchainRecreateFlag;

// Starts the window thread (detached) and waits until the window exists.
SDL_Window* StartGameWindow();
// The window thread's body: creates the window, publishes it and runs the event loop.
void WindowThreadMain();
// The window, null until the window thread has published it.
SDL_Window* GameWindow();

// Window thread: switches between the window and desktop fullscreen; nothing when
// `on` is the current mode.
void ToggleFullscreen(SDL_Window* window, bool on);
bool WindowIsFullscreen();

// Any thread: runs fn on the window thread (SDL's window calls belong there) and
// waits for it; false when the window thread did not run it within the time.
bool RunOnWindowThread(std::function<void(SDL_Window*)> fn, int timeout_ms = 2000);

// Guest thread, before a quick reboot: records the window rectangle (outer
// position, client size) for the relaunched instance and hides the window.
// Waits for the window thread to do it.
void HideWindowForReboot();

// Whether a window rectangle touches any display (else the system places the window).
struct WindowRect {
    int32_t x, y, width, height;
};
bool RectTouchesAnyDisplay(const WindowRect& rect, const WindowRect* displays, int display_count);
