/*
 * Keeps focus and mouse-capture state in atomics that one thread sets and others poll, and works
 * out from them whether mouse-button bindings may act.
 */
#include "render/window_state.h"

#include <atomic>

#include "platform/key_state.h"
#include "settings/settings.h"

namespace {
std::atomic<bool> captured{false};
std::atomic<bool> held_at_capture{false};
std::atomic<bool> foreground{false};
}  // namespace

bool IsMouseCaptured() { return captured.load(); }
bool IsGameWindowForeground() { return foreground.load(); }

bool AnyMouseButtonDown() {
    for (uint32_t vk : {kVkLButton, kVkRButton, kVkMButton, kVkXButton1, kVkXButton2})
        if (HostKeyDown(vk)) return true;
    return false;
}

bool MouseButtonsLive() {
    if (!GetSettings().mouse_enabled) return IsGameWindowForeground();
    if (!captured.load()) return false;
    // The first poll that finds every button up ends the hold; later presses then count.
    if (held_at_capture.load() && !AnyMouseButtonDown()) held_at_capture.store(false);
    return !held_at_capture.load();
}

void SetGameWindowForeground(bool exists_and_focused) { foreground.store(exists_and_focused); }

void MarkMouseCaptured(bool on) {
    if (on) {
        if (captured.load()) return;
        // Stored before captured, so a reader that sees the capture also sees the held button.
        held_at_capture.store(AnyMouseButtonDown());
        captured.store(true);
    } else {
        captured.store(false);
    }
}
