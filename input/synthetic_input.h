// Test input without a player: timed button presses, random controller input
// and synthetic mouse-look motion, switched on by TW_AUTOPRESS, TW_MONKEY and TW_FAKE_MOUSE.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_gamepads.h"

struct AutopressEntry {
    int64_t time_ms;
    uint16_t bits;
    int8_t analog;  // 0-3 for A, B, X, Y; -1 for none
};

std::vector<AutopressEntry> ParseAutopress(const std::string& text);
// Writes the random sticks into the record and ORs the random button while it is pressed.
void MonkeyInput(HostGamepad& pad, int64_t now_ms);
// Resets the generator to the seed as TW_MONKEY gives it (tests and first use).
void ResetMonkey(int32_t seed);
// One step of the fake mouse at the time in microseconds; adds whole counts to the motion counters.
void FakeMouseStep(int64_t now_us);
bool FakeMouseConfigured();
// Tests: configure the fake mouse as TW_FAKE_MOUSE would.
void ConfigureFakeMouse(const std::string& text);
