/*
 * Builds a controller state out of keys, mouse and test input, and turns mouse motion into look
 * rates. Motion and wheel counts pile up in g_mouse through AddMouseMotion and AddMouseWheel;
 * ReadMouseLook drains the motion, while WheelPulse uses up the wheel one notch at a time as
 * bindings are polled. SyntheticPadState starts from an empty pad, lays random input, timed
 * presses and then bindings over it, and numbers each changed result. Only the counters in g_mouse
 * are atomic, so functions that use the other state must not overlap.
 */
#include "input/keyboard_mouse.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "input/synthetic_input.h"
#include "kernel/run_lock.h"
#include "platform/key_state.h"
#include "render/window_state.h"
#include "settings/settings.h"

MouseAccumulators g_mouse;

namespace {
struct WheelPulseState {
    uint32_t active = 0;  // 0 none, kKeyWheelUp or kKeyWheelDown
    int64_t end = 0;
} wheel_pulse;

int64_t mouse_look_clock = 0;
HostGamepad last_synthetic{};
uint32_t synthetic_packet = 0;

struct SyntheticConfig {
    bool loaded = false;
    std::vector<AutopressEntry> autopress;
    bool monkey = false;
} synthetic;

// Plays queued notches one by one: 70 ms pressed, then at least 50 ms released, so two notches
// read as two presses. With 240 queued and steady polling from 1000, the code is down until 1070,
// up until 1120 and down again until 1190. Polling several bindings does not use up extra notches,
// since a new one starts only when none is active.
bool WheelPulse(uint32_t code) {
    int64_t now = HostMilliseconds();
    if (wheel_pulse.active != 0 && now >= wheel_pulse.end) {
        wheel_pulse.active = 0;
        wheel_pulse.end = now + 50;
    }
    if (wheel_pulse.active == 0 && now >= wheel_pulse.end) {
        int32_t w = g_mouse.wheel.load();
        if (w >= 120) {
            wheel_pulse.active = kKeyWheelUp;
            AtomicAddInt(g_mouse.wheel, -120);
            wheel_pulse.end = now + 70;
        } else if (w <= -120) {
            wheel_pulse.active = kKeyWheelDown;
            AtomicAddInt(g_mouse.wheel, 120);
            wheel_pulse.end = now + 70;
        }
    }
    return code == wheel_pulse.active;
}

bool IsMouseButtonCode(uint32_t code) { return code == 1 || code == 2 || code == 4 || code == 5 || code == 6; }

bool KeyPressed(uint32_t code, bool alt_down, bool mouse_live) {
    if (code == kKeyWheelUp || code == kKeyWheelDown) return WheelPulse(code);
    if (IsMouseButtonCode(code)) return mouse_live && HostKeyDown(code);
    // Alt+Enter switches the display mode; it does not also press a binding.
    if (code == kVkReturn && alt_down) return false;
    return HostKeyDown(code);
}

bool SlotPressed(const Settings& s, int slot, bool alt_down, bool mouse_live) {
    for (uint32_t code : s.bindings[slot])
        if (KeyPressed(code, alt_down, mouse_live)) return true;
    return false;
}

// Opposite keys held together cancel to 0. Using 32767 in both directions keeps every result
// within int16_t.
int16_t AxisValue(const Settings& s, int positive, int negative, bool alt, bool live) {
    int v = (SlotPressed(s, positive, alt, live) ? 32767 : 0) + (SlotPressed(s, negative, alt, live) ? -32767 : 0);
    return static_cast<int16_t>(v);
}

int64_t MicrosecondsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

int32_t AtomicAddInt(std::atomic<int32_t>& counter, int32_t value) { return counter.fetch_add(value) + value; }

void AddMouseMotion(int32_t dx, int32_t dy) {
    AtomicAddInt(g_mouse.motion_x, dx);
    AtomicAddInt(g_mouse.motion_y, dy);
}

void AddMouseWheel(int32_t delta) { AtomicAddInt(g_mouse.wheel, delta); }

void ApplyKeyboardBindings(HostGamepad& pad) {
    const Settings& s = GetSettings();
    if (!s.keyboard_enabled || !IsGameWindowForeground()) return;
    bool alt = HostKeyDown(kVkMenu);
    bool live = MouseButtonsLive();
    // The position in this table is the binding slot number, so the order here and the order of
    // the first 14 slots must change together.
    static const uint16_t slot_bits[14] = {kPadDPadUp, kPadDPadDown, kPadDPadLeft, kPadDPadRight, kPadStart,
                                           kPadBack,   kPadLeftThumb, kPadRightThumb, kPadA, kPadB, kPadX, kPadY,
                                           kPadRightShoulder, kPadLeftShoulder};
    for (int slot = 0; slot < 14; ++slot)
        if (SlotPressed(s, slot, alt, live)) pad.buttons |= slot_bits[slot];
    if (SlotPressed(s, kBindLeftTrigger, alt, live)) pad.left_trigger = 255;
    if (SlotPressed(s, kBindRightTrigger, alt, live)) pad.right_trigger = 255;
    struct Axis {
        int16_t* value;
        int positive, negative;
    } const axes[] = {{&pad.left_x, kBindLeftStickRight, kBindLeftStickLeft},
                      {&pad.left_y, kBindLeftStickUp, kBindLeftStickDown},
                      {&pad.right_x, kBindRightStickRight, kBindRightStickLeft},
                      {&pad.right_y, kBindRightStickUp, kBindRightStickDown}};
    // Only a nonzero key value replaces the stick already in the pad, so idle or cancelling keys
    // leave that stick in charge.
    for (const Axis& a : axes) {
        int16_t v = AxisValue(s, a.positive, a.negative, alt, live);
        if (v != 0) *a.value = v;
    }
}

void SyntheticPadState(HostGamepadState* out) {
    // The environment is read on the first call; ResetKeyboardMouseState clears this flag, which
    // makes the next call read it again.
    if (!synthetic.loaded) {
        synthetic.loaded = true;
        const char* autopress = std::getenv("TW_AUTOPRESS");
        synthetic.autopress = ParseAutopress(autopress ? autopress : "");
        synthetic.monkey = std::getenv("TW_MONKEY") != nullptr;
    }
    HostGamepad pad{};
    int64_t now = HostMilliseconds();
    if (synthetic.monkey) MonkeyInput(pad, now);
    static const uint16_t analog_bits[4] = {kPadA, kPadB, kPadX, kPadY};
    for (const AutopressEntry& e : synthetic.autopress) {
        // The window is half open: an entry at 2000 is pressed from 2000 up to and including 2149.
        if (e.time_ms <= now && now < e.time_ms + 150) {
            pad.buttons |= e.bits;
            if (e.analog >= 0 && e.analog < 4) pad.buttons |= analog_bits[e.analog];
        }
    }
    ApplyKeyboardBindings(pad);
    // The packet number rises only when the pad differs from the previous one, whether or not the
    // caller passed an out pointer.
    if (std::memcmp(&pad, &last_synthetic, sizeof pad) != 0) ++synthetic_packet;
    last_synthetic = pad;
    if (out) *out = HostGamepadState{synthetic_packet, pad};
}

bool ReadMouseLook(float* yaw, float* pitch) {
    int64_t now = MicrosecondsNow();
    bool fake = FakeMouseConfigured();
    if (fake) FakeMouseStep(now);
    int64_t interval = now - mouse_look_clock;
    mouse_look_clock = now;
    // Drained before the checks below, so motion gathered while the mouse is disabled or not
    // captured is dropped instead of turning the view later.
    int32_t dx = g_mouse.motion_x.exchange(0);
    int32_t dy = g_mouse.motion_y.exchange(0);
    const Settings& s = GetSettings();
    if (!s.mouse_enabled || (dx == 0 && dy == 0) || (!fake && !IsMouseCaptured())) return false;
    // The limits, in microseconds, keep a very short or very long gap from giving extreme rates.
    // With sensitivity 2, 10 counts over 10000 microseconds give a scale of 0.1 and a yaw of 1.0;
    // 10 vertical counts give a pitch of 1.25.
    if (interval <= 1000) interval = 1000;
    if (interval > 100000) interval = 100000;
    float scale = s.mouse_sensitivity / 2000.0f * 1000000.0f / static_cast<float>(interval);
    *yaw = static_cast<float>(dx) * scale;
    *pitch = static_cast<float>(s.invert_y ? -dy : dy) * scale * 1.25f;
    return true;
}

void ResetKeyboardMouseState() {
    wheel_pulse = WheelPulseState{};
    mouse_look_clock = 0;
    last_synthetic = HostGamepad{};
    synthetic_packet = 0;
    synthetic = SyntheticConfig{};
    g_mouse.motion_x = 0;
    g_mouse.motion_y = 0;
    g_mouse.wheel = 0;
}
