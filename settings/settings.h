// The player's options: "tarnwick.ini" in the working folder over built-in defaults.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum BindingSlot : int {
    kBindDPadUp, kBindDPadDown, kBindDPadLeft, kBindDPadRight, kBindStart, kBindBack,
    kBindLeftThumb, kBindRightThumb, kBindA, kBindB, kBindX, kBindY, kBindBlack, kBindWhite,
    kBindLeftTrigger, kBindRightTrigger, kBindLeftStickUp, kBindLeftStickDown, kBindLeftStickLeft,
    kBindLeftStickRight, kBindRightStickUp, kBindRightStickDown, kBindRightStickLeft, kBindRightStickRight,
    kBindingSlotCount
};

// Key codes are Windows virtual-key codes as the file stores them; these two stand for the wheel.
constexpr uint32_t kKeyWheelUp = 0x1000;
constexpr uint32_t kKeyWheelDown = 0x1001;

struct Settings {
    bool fullscreen = false;
    int32_t window_width = 1280;
    int32_t window_height = 960;
    int32_t window_x = -1;  // outer window position, -1: let the system choose
    int32_t window_y = -1;
    uint32_t aspect = 0;    // 0 Original, 1 Stretch
    bool smooth = true;
    bool keyboard_enabled = true;
    bool invert_aim = false;
    bool mouse_enabled = true;
    float mouse_sensitivity = 1.0f;
    bool invert_y = false;
    std::vector<uint32_t> bindings[kBindingSlotCount];
    // The game's checked log files: the key mixed into their digest and the byte that
    // scrambles their encoded lines.
    uint8_t log_digest_key[16] = {0x5b, 0xe1, 0x07, 0x9c, 0x3a, 0xd4, 0x62, 0x18,
                                  0xf0, 0x8d, 0x2e, 0x71, 0xc6, 0x49, 0xb3, 0x05};
    uint8_t log_line_scramble = 0xa7;
};

// Loads the settings once, on first use, from any thread.
Settings& GetSettings();
void SetFullscreenSetting(bool on);
void SetWindowRectSetting(int32_t x, int32_t y, int32_t width, int32_t height);

// The loading steps, exposed for tests.
void LoadSettingsInto(Settings& settings, const char* file_name);
void ParseIniText(Settings& settings, const std::string& text);
std::string TrimIniText(const std::string& s);
bool ParseIniBool(const std::string& value);
uint32_t KeyCodeFromName(const std::string& name);
extern const char* const kBindingSlotNames[kBindingSlotCount];
extern const char kDefaultSettingsText[];
