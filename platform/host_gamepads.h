// Host controllers (SDL game controllers) on the console's four ports, in place
// of XInput. The window thread owns SDL: it assigns ports as controllers come and
// go, copies each controller's state into its port, and applies rumble. Guest
// threads only read the copies and leave rumble requests.
#pragma once
#include <cstdint>

union SDL_Event;

// XInput's gamepad record.
struct HostGamepad {
    uint16_t buttons;
    uint8_t left_trigger;
    uint8_t right_trigger;
    int16_t left_x, left_y, right_x, right_y;
};
static_assert(sizeof(HostGamepad) == 12);

struct HostGamepadState {
    uint32_t packet;
    HostGamepad gamepad;
};
static_assert(sizeof(HostGamepadState) == 16);

enum : uint16_t {
    kPadDPadUp = 0x0001, kPadDPadDown = 0x0002, kPadDPadLeft = 0x0004, kPadDPadRight = 0x0008,
    kPadStart = 0x0010, kPadBack = 0x0020, kPadLeftThumb = 0x0040, kPadRightThumb = 0x0080,
    kPadLeftShoulder = 0x0100, kPadRightShoulder = 0x0200, kPadA = 0x1000, kPadB = 0x2000,
    kPadX = 0x4000, kPadY = 0x8000,
};

// Guest side: the state of the controller on the port; false when the port has none.
bool HostGamepadGetState(uint32_t port, HostGamepadState* state);
// Guest side: the motor speeds for the port (0-65535); applied by the window thread.
void HostGamepadSetRumble(uint32_t port, uint16_t left, uint16_t right);

// Window thread: a controller added or removed; false when the event is neither.
bool HostGamepadsHandleEvent(const SDL_Event& event);
// Window thread: copies every open controller's state into its port and resends rumble.
void HostGamepadsPoll();
// Window thread, at the end: closes every controller.
void HostGamepadsCloseAll();
