/*
 * Builds the program's settings from layers, each overriding the one before: the built-in default
 * text, the settings file, then environment variables that carry the state of the current session.
 * The default text and the file go through the same parser, so a file needs to hold only what
 * differs. Bad lines are logged and leave the earlier value standing where a setting checks its
 * value. The result lives in one object created on first use; the setters change it and pass the
 * new state on through relaunch variables, without writing the file.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/log.h"
#include "platform/regular_files.h"
#include "platform/relaunch_env.h"

// The position in this table is the slot number that indexes Settings::bindings, and the text is
// the key looked up under [Keyboard]. Reordering the names would move bindings to other slots.
const char* const kBindingSlotNames[kBindingSlotCount] = {
    "DPadUp", "DPadDown", "DPadLeft", "DPadRight", "Start", "Back", "LeftThumb", "RightThumb",
    "A", "B", "X", "Y", "Black", "White", "LeftTrigger", "RightTrigger",
    "LeftStickUp", "LeftStickDown", "LeftStickLeft", "LeftStickRight",
    "RightStickUp", "RightStickDown", "RightStickLeft", "RightStickRight"};

// This text is used twice: it is parsed before every settings file to supply the defaults, and
// written out when there is no file. A default changed here therefore changes both, and a key
// added here needs a branch in ApplySetting, or each load logs it as unknown.
const char kDefaultSettingsText[] =
    "; Tarnwick settings. Delete this file to get the defaults back.\n"
    "\n"
    "[Display]\n"
    "; Start in fullscreen (1) or in a window (0). Alt+Enter or F11 switch while playing.\n"
    "Fullscreen=0\n"
    "; Window size in pixels when not in fullscreen.\n"
    "WindowWidth=1280\n"
    "WindowHeight=960\n"
    "; Original keeps the 4:3 picture with black bars at the sides;\n"
    "; Stretch fills the whole window or screen.\n"
    "Aspect=Original\n"
    "; 1 scales the picture smoothly, 0 keeps sharp pixels.\n"
    "Smooth=1\n"
    "\n"
    "[Controller]\n"
    "; 0: push the stick up to look up. 1: push up to look down, as the game does on the Xbox.\n"
    "InvertAim=0\n"
    "\n"
    "[Mouse]\n"
    "; Look around with the mouse. The window keeps the pointer while playing;\n"
    "; Alt+Tab or clicking another window gives it back.\n"
    "Enabled=1\n"
    "; How fast the camera turns for a given mouse movement (1.0 = default).\n"
    "Sensitivity=1.0\n"
    "; 1: move the mouse up to look down.\n"
    "InvertY=0\n"
    "\n"
    "[Keyboard]\n"
    "; Keyboard and mouse buttons work as a controller, together with a real one.\n"
    "; The defaults follow the game's own controller layout: A jump, B right hand attack,\n"
    "; X left hand attack, Y parry, Black next weapon, White use, left trigger aim while held,\n"
    "; right trigger camera behind the player, Back inventory, Start menu, D-pad left and right\n"
    "; change weapon. Jump with left attack is a dash attack, parry with right attack a super attack.\n"
    "Enabled=1\n"
    "; A binding is one or more keys separated by commas; leave it empty for no key.\n"
    "; Key names: A-Z, 0-9, F1-F12, Space, Enter, Tab, Backspace, Escape, Shift, Ctrl, Alt,\n"
    "; Up, Down, Left, Right, Insert, Delete, Home, End, PageUp, PageDown, Numpad0-Numpad9,\n"
    "; MouseLeft, MouseRight, MouseMiddle, MouseBack, MouseForward, WheelUp, WheelDown,\n"
    "; or a virtual-key code in hexadecimal such as 0xBA.\n"
    "A=Space\n"
    "B=MouseRight,Backspace\n"
    "X=MouseLeft\n"
    "Y=Shift\n"
    "Black=Q\n"
    "White=E\n"
    "LeftTrigger=Ctrl,MouseBack\n"
    "RightTrigger=MouseMiddle,R\n"
    "Start=Escape,Enter\n"
    "Back=Tab\n"
    "LeftThumb=\n"
    "RightThumb=\n"
    "DPadUp=Up\n"
    "DPadDown=Down\n"
    "DPadLeft=Left,WheelUp\n"
    "DPadRight=Right,WheelDown\n"
    "LeftStickUp=W\n"
    "LeftStickDown=S\n"
    "LeftStickLeft=A\n"
    "LeftStickRight=D\n"
    "RightStickUp=I\n"
    "RightStickDown=K\n"
    "RightStickLeft=J\n"
    "RightStickRight=L\n"
    "\n"
    "[Logs]\n"
    "; The game's checked log files: the key mixed into their digest (32 hexadecimal digits)\n"
    "; and the byte that scrambles their encoded lines (0-255). A log written with other values\n"
    "; does not check.\n"
    "DigestKey=5BE1079C3AD46218F08D2E71C649B305\n"
    "LineScramble=0xA7\n";

namespace {
constexpr const char* kSettingsFileName = "tarnwick.ini";
// A settings file is a few kilobytes; anything past this is not read.
constexpr size_t kMaxSettingsFileBytes = 1 << 20;

// Section names, keys and key names are all compared this way, without regard to case.
bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Texts from the file go to the log with control bytes replaced, so that a
// damaged file cannot drive the terminal.
std::string Printable(const std::string& s) {
    std::string out = s;
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
    // would be replaced as well, spoiling UTF-8 text.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

struct NamedKey {
    const char* name;
    uint32_t code;
};
// The codes are Windows virtual-key codes, except for the two wheel directions, which have codes
// of the program's own. Letters, digits, function keys and numpad digits are not listed, because
// KeyCodeFromName computes them.
const NamedKey kNamedKeys[] = {
    {"Space", 0x20},      {"Enter", 0x0D},       {"Tab", 0x09},         {"Backspace", 0x08},  {"Escape", 0x1B},
    {"Shift", 0x10},      {"LShift", 0xA0},      {"RShift", 0xA1},      {"Ctrl", 0x11},       {"LCtrl", 0xA2},
    {"RCtrl", 0xA3},      {"Alt", 0x12},         {"Up", 0x26},          {"Down", 0x28},       {"Left", 0x25},
    {"Right", 0x27},      {"Insert", 0x2D},      {"Delete", 0x2E},      {"Home", 0x24},       {"End", 0x23},
    {"PageUp", 0x21},     {"PageDown", 0x22},    {"MouseLeft", 0x01},   {"MouseRight", 0x02}, {"MouseMiddle", 0x04},
    {"MouseBack", 0x05},  {"MouseForward", 0x06}, {"WheelUp", kKeyWheelUp}, {"WheelDown", kKeyWheelDown},
};

// Exactly 2 x count hexadecimal digits into count bytes; the bytes are left alone otherwise.
bool ParseHexBytes(const std::string& text, uint8_t* bytes, size_t count) {
    // Every character is checked before any conversion, because stoul would throw on text that is
    // no number and would accept a sign or a leading blank.
    if (text.size() != 2 * count || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return false;
    // Each pair of digits gives one byte, in text order: "1F20" with count 2 becomes 0x1F, 0x20.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return true;
}

// The result says whether the key matched, not whether the value was sensible, so calls can be
// chained with || until one takes the key.
bool ApplyBool(const std::string& key, const char* name, const std::string& value, bool& field) {
    if (!SameText(key, name)) return false;
    field = ParseIniBool(value);
    return true;
}

// Each recognised key returns from its own branch, even when its value is rejected, so a bad value
// gives one specific message. Only an unknown section or key falls through to the message at the
// end.
void ApplySetting(Settings& s, const std::string& section, const std::string& key, const std::string& value,
                  int line) {
    if (SameText(section, "Display")) {
        if (ApplyBool(key, "Fullscreen", value, s.fullscreen) || ApplyBool(key, "Smooth", value, s.smooth)) return;
        if (SameText(key, "WindowWidth")) {
            // Text that is no number gives 0 here, which LoadSettingsInto later raises to the
            // smallest allowed width.
            s.window_width = std::atoi(value.c_str());
            return;
        }
        if (SameText(key, "WindowHeight")) {
            s.window_height = std::atoi(value.c_str());
            return;
        }
        if (SameText(key, "Aspect")) {
            if (SameText(value, "Stretch"))
                s.aspect = 1;
            else if (SameText(value, "Original"))
                s.aspect = 0;
            else
                LogLine("settings: line %d: Aspect must be Original or Stretch", line);
            return;
        }
    } else if (SameText(section, "Controller")) {
        if (ApplyBool(key, "InvertAim", value, s.invert_aim)) return;
    } else if (SameText(section, "Mouse")) {
        if (ApplyBool(key, "Enabled", value, s.mouse_enabled) || ApplyBool(key, "InvertY", value, s.invert_y)) return;
        if (SameText(key, "Sensitivity")) {
            double v = std::atof(value.c_str());
            // Text that is no number reads as 0 and is refused by the lower bound; a NaN fails
            // both comparisons and is refused as well.
            if (v > 0 && v <= 20)
                s.mouse_sensitivity = static_cast<float>(v);
            else
                LogLine("settings: line %d: Sensitivity must be between 0 and 20", line);
            return;
        }
    } else if (SameText(section, "Keyboard")) {
        if (ApplyBool(key, "Enabled", value, s.keyboard_enabled)) return;
        for (int slot = 0; slot < kBindingSlotCount; ++slot) {
            if (!SameText(key, kBindingSlotNames[slot])) continue;
            std::vector<uint32_t>& list = s.bindings[slot];
            // The new list replaces the earlier one instead of adding to it; otherwise the default
            // keys would stay bound beside those from the file. This also makes an empty value
            // unbind the slot.
            list.clear();
            size_t start = 0;
            // For "Ctrl,MouseBack" (14 characters) the first piece ends at the comma at 4, the
            // second starts at 5 and runs to 14, and start = 15 ends the loop. An empty value
            // makes one pass with an empty piece, which is skipped.
            while (start <= value.size()) {
                size_t comma = value.find(',', start);
                if (comma == std::string::npos) comma = value.size();
                std::string piece = TrimIniText(value.substr(start, comma - start));
                if (!piece.empty()) {
                    uint32_t code = KeyCodeFromName(piece);
                    // Code 0 stands for an unknown name, so it can never be bound. The other keys
                    // of the same line are still taken.
                    if (code != 0)
                        list.push_back(code);
                    else
                        LogLine("settings: line %d: unknown key \"%s\"", line, Printable(piece).c_str());
                }
                start = comma + 1;
            }
            return;
        }
    } else if (SameText(section, "Logs")) {
        if (SameText(key, "DigestKey")) {
            // A refused key leaves the earlier one whole, as ParseHexBytes writes nothing until
            // the full text has passed.
            if (!ParseHexBytes(value, s.log_digest_key, sizeof s.log_digest_key))
                LogLine("settings: line %d: DigestKey must be 32 hexadecimal digits", line);
            return;
        }
        if (SameText(key, "LineScramble")) {
            char* end = nullptr;
            // Base 0 accepts decimal and 0x notation, and reads a leading 0 as octal: "16" and
            // "0x10" both give 16, "010" gives 8.
            const unsigned long v = std::strtoul(value.c_str(), &end, 0);
            // The end pointer rejects trailing text such as "12x". Empty text needs its own test,
            // since it would convert to 0 with nothing left over. A negative number wraps to a
            // huge value and fails the limit.
            if (!value.empty() && *end == '\0' && v <= 255)
                s.log_line_scramble = static_cast<uint8_t>(v);
            else
                LogLine("settings: line %d: LineScramble must be a number from 0 to 255", line);
            return;
        }
    }
    LogLine("settings: line %d: unknown setting [%s] %s", line, Printable(section).c_str(), Printable(key).c_str());
}
}  // namespace

// Carriage returns count as blanks, so files with CRLF line ends parse the same way. Text of
// blanks alone gives an empty string.
std::string TrimIniText(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// Anything else is false without a message, including "on" and an empty value.
bool ParseIniBool(const std::string& value) {
    return value == "1" || SameText(value, "true") || SameText(value, "yes");
}

// Returns 0 for a name it does not know. The forms are tried in order, and the single character
// comes first so that "F" means the letter key and not an incomplete function key.
uint32_t KeyCodeFromName(const std::string& name) {
    if (name.empty()) return 0;
    // The codes of letters and digits equal their upper-case ASCII values: "a" and "A" both give
    // 0x41.
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(name[0])));
    for (const NamedKey& k : kNamedKeys)
        if (SameText(name, k.name)) return k.code;
    if ((name[0] == 'F' || name[0] == 'f') && name.size() >= 2 && name.size() <= 3) {
        int n = std::atoi(name.c_str() + 1);
        // F1 is 112 (0x70) and F12 is 123 (0x7B). Numbers outside 1 to 24 match none of the later
        // forms either and end as unknown.
        if (n >= 1 && n <= 24) return static_cast<uint32_t>(111 + n);
    }
    if (name.size() == 7 && strncasecmp(name.c_str(), "Numpad", 6) == 0 && std::isdigit(static_cast<unsigned char>(name[6])))
        return static_cast<uint32_t>(0x60 + (name[6] - '0'));
    // "0xBA" gives 0xBA; a bare "0x" converts to 0 and so counts as unknown.
    if (name.size() >= 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X'))
        return static_cast<uint32_t>(std::strtol(name.c_str(), nullptr, 16));
    return 0;
}

// Changes only the settings that the text names, which is what lets LoadSettingsInto lay one text
// over another. If a key occurs twice, the later line wins.
void ParseIniText(Settings& settings, const std::string& text) {
    // A NUL byte ends the text.
    size_t end = text.find('\0');
    if (end == std::string::npos) end = text.size();
    // Keys that come before the first section header are looked up under this empty name and
    // logged as unknown.
    std::string section;
    int line_number = 0;
    size_t pos = 0;
    while (pos < end) {
        size_t lf = text.find('\n', pos);
        // The last line may lack a line feed; it then ends with the text, and pos moves past the
        // end to stop the loop.
        if (lf == std::string::npos || lf > end) lf = end;
        std::string line = TrimIniText(text.substr(pos, lf - pos));
        pos = lf + 1;
        // Blank lines and comments are counted too, so that logged numbers match what an editor
        // shows.
        ++line_number;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // In "[Mouse]" the bracket is at 6, so 5 characters are taken from position 1. Without
            // a closing bracket the rest of the line is the name.
            section = TrimIniText(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            continue;
        }
        // Only the first equals sign divides the line; later ones belong to the value.
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            LogLine("settings: line %d is not key=value", line_number);
            continue;
        }
        ApplySetting(settings, section, TrimIniText(line.substr(0, eq)), TrimIniText(line.substr(eq + 1)),
                     line_number);
    }
}

// The order of the steps sets the precedence: the defaults must be parsed before the file, and the
// environment is read last so that it wins over both.
void LoadSettingsInto(Settings& s, const char* file_name) {
    s = Settings{};
    ParseIniText(s, kDefaultSettingsText);
    RegularFile opened = OpenRegularFileForReading(file_name);
    if (FILE* f = opened.file) {
        std::string text;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            text.append(chunk, n);
            if (text.size() >= kMaxSettingsFileBytes) {
                LogLine("settings: %s is larger than %zu bytes; the rest is ignored", file_name, kMaxSettingsFileBytes);
                // The last chunk can run past the limit, so the text is cut back to it. What was
                // read up to there is still applied.
                text.resize(kMaxSettingsFileBytes);
                break;
            }
        }
        std::fclose(f);
        ParseIniText(s, text);
    } else if (opened.state == RegularFileState::kNotRegular) {
        LogLine("settings: %s is not a regular file; using the defaults", file_name);
    } else if (opened.state == RegularFileState::kMissing) {
        // The defaults are written only when the file is missing; one that exists but cannot be
        // read is left untouched.
        if (FILE* out = OpenRegularFileForWriting(file_name)) {
            std::fwrite(kDefaultSettingsText, 1, std::strlen(kDefaultSettingsText), out);
            std::fclose(out);
            LogLine("settings: wrote defaults to %s", file_name);
        }
    } else {
        LogLine("settings: cannot read %s; using the defaults", file_name);
    }
    // Applied after both texts, so this also catches widths and heights that were not numbers.
    if (s.window_width < 320) s.window_width = 320;
    if (s.window_height < 240) s.window_height = 240;
    // Only a value starting with '1' means fullscreen. When the variable is not set, the file's
    // choice stands.
    if (const char* v = std::getenv("TW_SESSION_FULLSCREEN")) s.fullscreen = v[0] == '1';
    if (const char* v = std::getenv("TW_SESSION_WINDOW"))
        std::sscanf(v, "%d,%d,%d,%d", &s.window_x, &s.window_y, &s.window_width, &s.window_height);
    if (std::getenv("TW_NO_KEYBOARD")) {
        s.mouse_enabled = false;
        s.keyboard_enabled = false;
    }
}

// The first call loads the file, and the language makes that initialisation run once even with
// several threads. LoadSettingsInto must not call back into this function while it runs. The
// object is never freed, so the reference stays valid until the process ends.
Settings& GetSettings() {
    static Settings* settings = [] {
        auto* s = new Settings;
        LoadSettingsInto(*s, kSettingsFileName);
        return s;
    }();
    return *settings;
}

void SetFullscreenSetting(bool on) {
    GetSettings().fullscreen = on;
    // The name and the "1" or "0" form must match what LoadSettingsInto reads back.
    SetRelaunchVariable("TW_SESSION_FULLSCREEN", on ? "1" : "0");
}

void SetWindowRectSetting(int32_t x, int32_t y, int32_t width, int32_t height) {
    Settings& s = GetSettings();
    s.window_x = x;
    s.window_y = y;
    s.window_width = width;
    s.window_height = height;
    // Four 32-bit numbers take at most 11 characters each, so with three commas and the terminator
    // 48 bytes are enough.
    char text[64];
    // The order x, y, width, height must stay the same as in the sscanf call of LoadSettingsInto.
    std::snprintf(text, sizeof text, "%d,%d,%d,%d", x, y, width, height);
    SetRelaunchVariable("TW_SESSION_WINDOW", text);
}
