// The game's controller functions, replaced: ports 0-3 are the host controllers,
// and port 0 also carries the keyboard, the mouse buttons and the test input.
#pragma once
#include <cstdint>

#include "platform/host_gamepads.h"

constexpr uint32_t kGamepadDeviceType = 0x221CC0;  // the library's gamepad device-type record
constexpr uint32_t kPortHandleBase = 0xABC000;
constexpr uint32_t kErrorDeviceNotConnected = 1167;

bool ReadControllerPort(uint32_t port, HostGamepadState* out);
uint32_t ConnectedPortMask();
int PortFromHandle(uint32_t handle);
// Tests: every port closed and disconnected, as at start.
void ResetControllerPorts();
