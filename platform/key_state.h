// The host's key and mouse-button state, by Windows virtual-key code (the codes
// the settings file stores). The window thread fills it from SDL events; guest
// threads read it without ever calling SDL.
#pragma once
#include <cstdint>

union SDL_Event;

// The replacement of GetAsyncKeyState's sign bit: true while the key is down.
bool HostKeyDown(uint32_t virtual_key);
void SetHostKeyDown(uint32_t virtual_key, bool down);
// Releases every key (the window lost the keyboard).
void ReleaseAllHostKeys();
// Window thread: applies a key or mouse-button event; false when the event is neither.
bool ApplyKeyEvent(const SDL_Event& event);

// Windows virtual-key code of an SDL scan code or mouse button, 0 when there is none.
uint32_t VirtualKeyFromScancode(int scancode);
uint32_t VirtualKeyFromMouseButton(int sdl_button);

enum : uint32_t {
    kVkLButton = 0x01, kVkRButton = 0x02, kVkMButton = 0x04, kVkXButton1 = 0x05, kVkXButton2 = 0x06,
    kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12,
};
