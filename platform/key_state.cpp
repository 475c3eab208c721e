/*
 * Holds a 256-bit map of the keys that are down, indexed by Windows virtual-key code.
 * ApplyKeyEvent translates SDL key and mouse events to such codes and sets or clears their bits,
 * and HostKeyDown reads them from any thread. Code 0 stands for no key, and its bit is never set.
 */
#include "platform/key_state.h"

#include <SDL.h>

#include <atomic>

namespace {
// Code vk is bit vk % 64 of word vk / 64: 0xA0 (160) is bit 32 of word 2. Relaxed order is enough,
// since no other data is published through these bits.
std::atomic<uint64_t> key_bits[4];  // 256 virtual keys

bool InRange(uint32_t vk) { return vk < 256; }
}  // namespace

bool HostKeyDown(uint32_t vk) {
    if (!InRange(vk)) return false;
    return (key_bits[vk / 64].load(std::memory_order_relaxed) >> (vk % 64)) & 1;
}

void SetHostKeyDown(uint32_t vk, bool down) {
    // The translators return 0 for a key or button without a code, so callers can pass their
    // result on unchecked.
    if (!InRange(vk) || vk == 0) return;
    // The 64-bit one is needed because the shift can reach 63. The atomic or/and below changes
    // this bit and keeps the word's other keys.
    uint64_t bit = uint64_t{1} << (vk % 64);
    if (down)
        key_bits[vk / 64].fetch_or(bit, std::memory_order_relaxed);
    else
        key_bits[vk / 64].fetch_and(~bit, std::memory_order_relaxed);
}

// Each word is cleared atomically, but not all four together, so a reader may briefly see some
// keys released and others still down.
void ReleaseAllHostKeys() {
    for (auto& word : key_bits) word.store(0, std::memory_order_relaxed);
}

uint32_t VirtualKeyFromMouseButton(int sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT: return kVkLButton;
        case SDL_BUTTON_RIGHT: return kVkRButton;
        case SDL_BUTTON_MIDDLE: return kVkMButton;
        case SDL_BUTTON_X1: return kVkXButton1;
        case SDL_BUTTON_X2: return kVkXButton2;
    }
    return 0;
}

// Runs that are consecutive in both numberings are mapped by offset, F5 giving 0x70 + 4 = 0x74;
// the rest go through the switch. The codes follow the key's position, not the character the
// user's layout puts on it.
uint32_t VirtualKeyFromScancode(int scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 'A' + (scancode - SDL_SCANCODE_A);
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return '1' + (scancode - SDL_SCANCODE_1);
    // SDL places 0 after 9, so it cannot join the run above; the same holds for keypad 0.
    if (scancode == SDL_SCANCODE_0) return '0';
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return 0x70 + (scancode - SDL_SCANCODE_F1);
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return 0x7C + (scancode - SDL_SCANCODE_F13);
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9) return 0x61 + (scancode - SDL_SCANCODE_KP_1);
    switch (scancode) {
        case SDL_SCANCODE_KP_0: return 0x60;
        case SDL_SCANCODE_SPACE: return 0x20;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER: return 0x0D;
        case SDL_SCANCODE_TAB: return 0x09;
        case SDL_SCANCODE_BACKSPACE: return 0x08;
        case SDL_SCANCODE_ESCAPE: return 0x1B;
        case SDL_SCANCODE_LSHIFT: return 0xA0;
        case SDL_SCANCODE_RSHIFT: return 0xA1;
        case SDL_SCANCODE_LCTRL: return 0xA2;
        case SDL_SCANCODE_RCTRL: return 0xA3;
        case SDL_SCANCODE_LALT: return 0xA4;
        case SDL_SCANCODE_RALT: return 0xA5;
        case SDL_SCANCODE_UP: return 0x26;
        case SDL_SCANCODE_DOWN: return 0x28;
        case SDL_SCANCODE_LEFT: return 0x25;
        case SDL_SCANCODE_RIGHT: return 0x27;
        case SDL_SCANCODE_INSERT: return 0x2D;
        case SDL_SCANCODE_DELETE: return 0x2E;
        case SDL_SCANCODE_HOME: return 0x24;
        case SDL_SCANCODE_END: return 0x23;
        case SDL_SCANCODE_PAGEUP: return 0x21;
        case SDL_SCANCODE_PAGEDOWN: return 0x22;
        case SDL_SCANCODE_SEMICOLON: return 0xBA;
        case SDL_SCANCODE_EQUALS: return 0xBB;
        case SDL_SCANCODE_COMMA: return 0xBC;
        case SDL_SCANCODE_MINUS: return 0xBD;
        case SDL_SCANCODE_PERIOD: return 0xBE;
        case SDL_SCANCODE_SLASH: return 0xBF;
        case SDL_SCANCODE_GRAVE: return 0xC0;
        case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
        case SDL_SCANCODE_BACKSLASH: return 0xDC;
        case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
        case SDL_SCANCODE_APOSTROPHE: return 0xDE;
    }
    return 0;
}

bool ApplyKeyEvent(const SDL_Event& event) {
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
        bool down = event.type == SDL_KEYDOWN;
        uint32_t vk = VirtualKeyFromScancode(event.key.keysym.scancode);
        // This must come before the generic codes are worked out, as both() reads the bits back.
        // If both Shift keys are down and the left one is released, 0xA1 is still set and kVkShift
        // stays down.
        SetHostKeyDown(vk, down);
        // The generic Shift, Ctrl and Alt codes follow either side's key.
        auto both = [](uint32_t left, uint32_t right) { return HostKeyDown(left) || HostKeyDown(right); };
        if (vk == 0xA0 || vk == 0xA1) SetHostKeyDown(kVkShift, both(0xA0, 0xA1));
        if (vk == 0xA2 || vk == 0xA3) SetHostKeyDown(kVkControl, both(0xA2, 0xA3));
        if (vk == 0xA4 || vk == 0xA5) SetHostKeyDown(kVkMenu, both(0xA4, 0xA5));
        // A key without a virtual code changes nothing but still counts as handled.
        return true;
    }
    if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
        SetHostKeyDown(VirtualKeyFromMouseButton(event.button.button), event.type == SDL_MOUSEBUTTONDOWN);
        return true;
    }
    return false;
}
