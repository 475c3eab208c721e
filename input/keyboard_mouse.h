// Keyboard and mouse as a controller: bindings merged into port 0, wheel notches
// as short presses, mouse motion turned into look rates once per game frame.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/host_gamepads.h"

struct MouseAccumulators {
    std::atomic<int32_t> motion_x{0};
    std::atomic<int32_t> motion_y{0};
    std::atomic<int32_t> wheel{0};
};
extern MouseAccumulators g_mouse;

int32_t AtomicAddInt(std::atomic<int32_t>& counter, int32_t value);
// Window thread, while the mouse is captured.
void AddMouseMotion(int32_t dx, int32_t dy);
void AddMouseWheel(int32_t delta);

void ApplyKeyboardBindings(HostGamepad& pad);
// The state of port 0 without a real controller.
void SyntheticPadState(HostGamepadState* out);
// The turn rates since the last call; false when there is nothing to apply.
bool ReadMouseLook(float* yaw, float* pitch);
// Tests: forget the wheel pulse, the synthetic packet and the mouse-look clock.
void ResetKeyboardMouseState();
