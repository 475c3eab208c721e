/*
 * Runs the SDL window on its own thread and lets other threads reach it. WindowThreadMain sets up
 * SDL, creates the window, publishes the handle under a mutex and then loops over events and
 * gamepad polling; StartGameWindow blocks until the handle is there. HandleEvent turns events into
 * key, mouse, focus and fullscreen changes, and SwapchainRecreateFlag is raised for presentation
 * when the size or mode changes. Other threads hand over work with RunOnWindowThread, which wraps
 * a function in an SDL user event and waits for it with a time limit.
 */
#include "render/game_window.h"

#include "platform/sdl_library.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "input/keyboard_mouse.h"
#include "platform/host_gamepads.h"
#include "platform/key_state.h"
#include "platform/log.h"
#include "platform/process.h"
#include "render/window_state.h"
#include "settings/settings.h"

std::atomic<bool> SwapchainRecreateFlag{false};

namespace {
// The window hand-over to the GPU thread.
std::mutex window_mutex;
std::condition_variable window_ready;
SDL_Window* game_window = nullptr;

std::atomic<bool> fullscreen{false};
int saved_x = 0, saved_y = 0, saved_w = 0, saved_h = 0;  // client rectangle before fullscreen; window thread

// Work that other threads hand to the window thread through an SDL user event.
struct WindowTask {
    std::function<void(SDL_Window*)> fn;
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
};
uint32_t task_event_type = 0;

// The event carries a heap-allocated shared_ptr, which is freed here once copied. The local copy
// keeps the task alive when the waiter has timed out and dropped its own.
void RunTask(SDL_Window* window, const SDL_Event& e) {
    auto* holder = static_cast<std::shared_ptr<WindowTask>*>(e.user.data1);
    std::shared_ptr<WindowTask> task = *holder;
    delete holder;
    // Runs without the lock, so that the waiter can still time out while fn is busy.
    task->fn(window);
    std::lock_guard<std::mutex> lock(task->mutex);
    task->done = true;
    task->done_cv.notify_all();
}

// The captured flag makes both directions repeatable: a second capture or release does nothing.
// The flag stays set even if relative mode fails, and a release clears it.
void SetMouseCapture(SDL_Window* window, bool on) {
    if (on) {
        if (!GetSettings().mouse_enabled || IsMouseCaptured()) return;
        MarkMouseCaptured(true);
        // Relative mode hides the cursor, keeps it in the window and reports raw motion.
        if (Sdl().SetRelativeMouseMode(SDL_TRUE) != 0) LogLine("window: no raw mouse input (%s)", Sdl().GetError());
    } else if (IsMouseCaptured()) {
        MarkMouseCaptured(false);
        Sdl().SetRelativeMouseMode(SDL_FALSE);
    }
}

bool CursorInClient(SDL_Window* window) {
    int mx, my, x, y, w, h;
    Sdl().GetGlobalMouseState(&mx, &my);
    Sdl().GetWindowPosition(window, &x, &y);
    Sdl().GetWindowSize(window, &w, &h);
    return mx >= x && my >= y && mx < x + w && my < y + h;
}

void HideForReboot(SDL_Window* window) {
    int x, y, w, h;
    // In fullscreen the current rectangle is that of the desktop, so the one saved by
    // ToggleFullscreen is stored instead.
    if (fullscreen) {
        x = saved_x, y = saved_y, w = saved_w, h = saved_h;
    } else {
        Sdl().GetWindowPosition(window, &x, &y);
        Sdl().GetWindowSize(window, &w, &h);
    }
    // SDL places by the client area; the relaunch places the window by its outer corner.
    int top = 0, left = 0;
    if (Sdl().GetWindowBordersSize(window, &top, &left, nullptr, nullptr) != 0) top = left = 0;
    // A client corner at (100, 130) with borders of 8 left and 30 top is stored as (92, 100); the
    // size stays that of the client area.
    SetWindowRectSetting(x - left, y - top, w, h);
    SetMouseCapture(window, false);
    Sdl().HideWindow(window);
}

bool IsAltDown(const SDL_Event& e) { return (e.key.keysym.mod & KMOD_ALT) != 0; }

void HandleEvent(SDL_Window* window, const SDL_Event& e) {
    ApplyKeyEvent(e);
    HostGamepadsHandleEvent(e);
    switch (e.type) {
        case SDL_QUIT:
            ExitProcessNow(0);
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    ExitProcessNow(0);
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    SwapchainRecreateFlag.store(true);
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    SetGameWindowForeground(true);
                    // Focus gained through the title bar leaves the cursor free, so the window can
                    // still be dragged; a later click captures it.
                    if (CursorInClient(window)) SetMouseCapture(window, true);
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    SetGameWindowForeground(false);
                    SetMouseCapture(window, false);
                    break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (!IsMouseCaptured() && IsGameWindowForeground()) SetMouseCapture(window, true);
            break;
        case SDL_MOUSEWHEEL:
            if (IsMouseCaptured()) {
                // A flipped wheel reports the opposite sign, so it is turned back. One notch
                // counts 120, two give 240.
                int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                if (notches) AddMouseWheel(notches * 120);
            }
            break;
        case SDL_MOUSEMOTION:
            if (IsMouseCaptured() && e.motion.which != SDL_TOUCH_MOUSEID) AddMouseMotion(e.motion.xrel, e.motion.yrel);
            break;
        case SDL_KEYDOWN: {
            if (e.key.repeat) break;  // holding the key toggles once
            SDL_Keycode key = e.key.keysym.sym;
            bool toggle = (key == SDLK_F11 && !IsAltDown(e)) ||
                          ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && IsAltDown(e));
            if (toggle) ToggleFullscreen(window, !fullscreen);
            break;
        }
        default:
            if (task_event_type != 0 && e.type == task_event_type) RunTask(window, e);
            break;
    }
}
}  // namespace

// The overlap must have an area: with a display at x 0 and 1920 wide, a window at x 1919 touches
// it and one at x 1920 does not. An empty list gives false.
bool RectTouchesAnyDisplay(const WindowRect& r, const WindowRect* displays, int count) {
    for (int i = 0; i < count; ++i) {
        const WindowRect& d = displays[i];
        if (r.x < d.x + d.width && d.x < r.x + r.width && r.y < d.y + d.height && d.y < r.y + r.height) return true;
    }
    return false;
}

SDL_Window* GameWindow() {
    std::lock_guard<std::mutex> lock(window_mutex);
    return game_window;
}

bool WindowIsFullscreen() { return fullscreen; }

SDL_Window* StartGameWindow() {
    std::thread(WindowThreadMain).detach();
    std::unique_lock<std::mutex> lock(window_mutex);
    // The predicate covers both a spurious wake-up and a window published before the wait starts.
    window_ready.wait(lock, [] { return game_window != nullptr; });
    return game_window;
}

void ToggleFullscreen(SDL_Window* window, bool on) {
    if (on == fullscreen) return;
    if (on) {
        // Saved before the mode changes, as afterwards SDL reports the fullscreen rectangle.
        Sdl().GetWindowPosition(window, &saved_x, &saved_y);
        Sdl().GetWindowSize(window, &saved_w, &saved_h);
        Sdl().SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        Sdl().ShowCursor(SDL_DISABLE);
    } else {
        Sdl().SetWindowFullscreen(window, 0);
        Sdl().SetWindowSize(window, saved_w, saved_h);
        Sdl().SetWindowPosition(window, saved_x, saved_y);
        Sdl().ShowCursor(SDL_ENABLE);
    }
    fullscreen = on;
    SetFullscreenSetting(on);
    SwapchainRecreateFlag.store(true);
}

void WindowThreadMain() {
    const Settings& settings = GetSettings();
    // The process's signals belong to the runtime, not to SDL.
    Sdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (Sdl().Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0)
        FatalError("SDL_Init failed: %s", Sdl().GetError());
    task_event_type = Sdl().RegisterEvents(1);
    if (task_event_type == static_cast<uint32_t>(-1)) task_event_type = 0;

    int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
    // Only the pair -1, -1 counts as no stored position, so a window on a display left of the main
    // one may have a negative x. A position off all displays is dropped as well.
    if (settings.window_x != -1 || settings.window_y != -1) {
        std::vector<WindowRect> displays;
        for (int i = 0; i < Sdl().GetNumVideoDisplays(); ++i) {
            SDL_Rect b;
            if (Sdl().GetDisplayBounds(i, &b) == 0) displays.push_back({b.x, b.y, b.w, b.h});
        }
        WindowRect wanted{settings.window_x, settings.window_y, settings.window_width, settings.window_height};
        if (RectTouchesAnyDisplay(wanted, displays.data(), static_cast<int>(displays.size()))) {
            x = settings.window_x;
            y = settings.window_y;
        }
    }
    std::string title = std::string(kProductTitle) + " " + kProductVersion;
    SDL_Window* window = Sdl().CreateWindow(title.c_str(), x, y, settings.window_width, settings.window_height,
                                          SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    if (!window) FatalError("SDL_CreateWindow failed: %s", Sdl().GetError());
    if (settings.fullscreen) ToggleFullscreen(window, true);
    {
        std::lock_guard<std::mutex> lock(window_mutex);
        game_window = window;
    }
    window_ready.notify_all();

    for (;;) {
        SDL_Event e;
        // Waits at most 4 ms, so gamepads are polled even without events; the inner loop empties
        // the queue first.
        if (Sdl().WaitEventTimeout(&e, 4)) {
            HandleEvent(window, e);
            while (Sdl().PollEvent(&e)) HandleEvent(window, e);
        }
        HostGamepadsPoll();
    }
}

// After a timeout the task stays queued and may still run, so fn must not refer to the caller's
// locals. Called on the window thread itself it would wait for the full time, since only that
// thread can run the task.
bool RunOnWindowThread(std::function<void(SDL_Window*)> fn, int timeout_ms) {
    // The lock in GameWindow also makes the earlier write of task_event_type visible here, so the
    // window must be asked for first.
    if (!GameWindow() || task_event_type == 0) return false;
    auto task = std::make_shared<WindowTask>();
    task->fn = std::move(fn);
    SDL_Event e{};
    e.type = task_event_type;
    e.user.data1 = new std::shared_ptr<WindowTask>(task);
    // If the push fails, no event will free the holder, so it is freed here.
    if (Sdl().PushEvent(&e) != 1) {
        delete static_cast<std::shared_ptr<WindowTask>*>(e.user.data1);
        return false;
    }
    std::unique_lock<std::mutex> lock(task->mutex);
    return task->done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return task->done; });
}

// The reboot goes on even if the window thread does not answer in time.
void HideWindowForReboot() { RunOnWindowThread(HideForReboot); }
