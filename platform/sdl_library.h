#pragma once
// SDL (window, events, sound device, game controllers, message boxes) is loaded the
// first time the program needs it, not when it starts: SDL brings some forty shared
// libraries with it, and most of the test programs, each test case a process of its
// own, never open a window or a sound device. SDL's headers still give the types.
#include <SDL.h>
#include <SDL_vulkan.h>

#define TW_SDL_FUNCTIONS(X)                                                                        \
    X(CloseAudioDevice) X(CreateWindow) X(Delay) X(GameControllerClose) X(GameControllerGetAxis)  \
    X(GameControllerGetButton) X(GameControllerName) X(GameControllerOpen) X(GameControllerRumble) \
    X(GameControllerUpdate) X(GetAudioDeviceStatus) X(GetDisplayBounds) X(GetError)                \
    X(GetGlobalMouseState) X(GetNumVideoDisplays) X(GetQueuedAudioSize) X(GetTicks)                \
    X(GetWindowBordersSize) X(GetWindowPosition) X(GetWindowSize) X(HideWindow) X(Init)            \
    X(InitSubSystem) X(JoystickGetDeviceInstanceID) X(OpenAudioDevice) X(PauseAudioDevice)         \
    X(PollEvent) X(PushEvent) X(QueueAudio) X(QuitSubSystem) X(RegisterEvents) X(SetHint)          \
    X(SetRelativeMouseMode) X(SetWindowFullscreen) X(SetWindowPosition) X(SetWindowSize)           \
    X(ShowCursor) X(ShowSimpleMessageBox) X(Vulkan_CreateSurface) X(Vulkan_GetDrawableSize)        \
    X(Vulkan_GetInstanceExtensions) X(WaitEventTimeout)

// The SDL functions the runtime calls: Sdl().Init(...) calls SDL_Init.
struct SdlLibrary {
#define TW_SDL_POINTER(name) decltype(&::SDL_##name) name;
    TW_SDL_FUNCTIONS(TW_SDL_POINTER)
#undef TW_SDL_POINTER
};

// Loads SDL on the first call (from any thread); a fatal error names what is missing.
const SdlLibrary& Sdl();
// The same, but null where SDL cannot be loaded, for callers that must not end the run
// (a message box shown while reporting a fatal error).
const SdlLibrary* SdlIfLoadable();
