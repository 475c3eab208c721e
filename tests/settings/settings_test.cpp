/*
 * Feeds ini text to the settings loader and checks two results of each load: the values it leaves
 * in a fresh Settings and the messages it prints to stderr. The fixture gives every test its own
 * temporary folder, writes the text there, loads it and keeps the captured messages until the next
 * load replaces them. A test therefore has to look at the log before it loads again. The cases
 * cover a missing file, bad values, session variables that outrank the file, damaged input and a
 * folder that cannot be written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "settings/settings.h"
#include "support/child_process.h"

namespace {
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = MakeTempFolder("settings");
        path_ = folder_ + "/tarnwick.ini";
        // Session variables outrank the file, and one set by an earlier test stays in the process,
        // so all three are cleared before each test.
        for (const char* v : {"TW_SESSION_FULLSCREEN", "TW_SESSION_WINDOW", "TW_NO_KEYBOARD"}) unsetenv(v);
    }
    Settings LoadText(const std::string& text) {
        WriteFileBytes(path_, text);
        return Load();
    }
    // Every load starts from a newly built Settings, so nothing carries over from the load before.
    // The capture must end before the function returns, or later output would be swallowed too.
    Settings Load() {
        testing::internal::CaptureStderr();
        Settings s;
        LoadSettingsInto(s, path_.c_str());
        log_ = testing::internal::GetCapturedStderr();
        return s;
    }
    std::string folder_, path_, log_;
};
}  // namespace

TEST_F(SettingsFile, MissingFileIsWrittenFromTheDefaultsAndReadsBackTheSame) {
    Settings first = Load();
    EXPECT_NE(log_.find("settings: wrote defaults to " + path_), std::string::npos) << log_;
    EXPECT_EQ(ReadFileBytes(path_), kDefaultSettingsText);
    EXPECT_EQ(ReadFileBytes(path_).rfind("; Tarnwick settings. Delete this file to get the defaults back.\n", 0), 0u);
    // This time the file exists, so nothing is written and nothing may be reported.
    Settings second = Load();
    EXPECT_TRUE(log_.empty()) << log_;
    EXPECT_EQ(first.window_width, 1280);
    EXPECT_EQ(first.window_height, 960);
    EXPECT_EQ(first.window_x, -1);
    // The first set comes from a start without a file and the second from the file just written. A
    // default changed in only one of the two places shows up here.
    for (int slot = 0; slot < kBindingSlotCount; ++slot) EXPECT_EQ(first.bindings[slot], second.bindings[slot]);
    EXPECT_EQ(first.bindings[kBindB], (std::vector<uint32_t>{0x02, 0x08}));
    EXPECT_EQ(first.bindings[kBindDPadLeft], (std::vector<uint32_t>{0x25, kKeyWheelUp}));
    EXPECT_TRUE(first.bindings[kBindLeftThumb].empty());
}

TEST_F(SettingsFile, ValuesAndTheirErrors) {
    Settings s = LoadText(
        "[display]\r\n"
        "Fullscreen=YES\n"
        "WindowWidth=100\n"
        "WindowHeight=abc\n"
        "Aspect=wide\n"
        "[Mouse\n"
        "Sensitivity=0\n"
        "Sensitivity=25\n"
        "InvertY=on\n"
        "[Keyboard]\n"
        "B=\n"
        "A=Space,,Enter\n"
        "X=MouseLeft,Nope\n"
        "Y=f13,F25,F0,numpad7,0xba,a\n"
        "garbage line\n"
        "[Sound]\n"
        "Volume=3\n");
    EXPECT_TRUE(s.fullscreen);
    // A size that is too small is raised to the minimum, so 100 becomes 320. Text that is no
    // number also ends at the minimum, 240, not at the default of 960.
    EXPECT_EQ(s.window_width, 320);
    EXPECT_EQ(s.window_height, 240);
    EXPECT_EQ(s.aspect, 0u);
    // Both 0 and 25 are refused, which leaves the default of 1. The lower bound is exclusive.
    EXPECT_FLOAT_EQ(s.mouse_sensitivity, 1.0f);
    // YES counts as true for Fullscreen above, but "on" does not switch this setting on.
    EXPECT_FALSE(s.invert_y);
    // A key with nothing after the equals sign unbinds the slot, dropping its two default keys.
    EXPECT_TRUE(s.bindings[kBindB].empty());
    // The gap between the two commas is skipped without ending the list.
    EXPECT_EQ(s.bindings[kBindA], (std::vector<uint32_t>{0x20, 0x0D}));
    // An unknown name costs only itself; the valid key before it stays bound.
    EXPECT_EQ(s.bindings[kBindX], (std::vector<uint32_t>{0x01}));
    // Names are read in either case and become virtual key codes: F1 is 112, so F13 is 124, and
    // numpad 7 is 0x60 + 7. F25 and F0 fall outside the range and are dropped, while 0xba is taken
    // as a raw code.
    EXPECT_EQ(s.bindings[kBindY], (std::vector<uint32_t>{124, 0x67, 0xBA, 0x41}));
    // Line numbers start at 1 and count section headers and rejected lines too, so they match what
    // a text editor shows.
    for (const char* line : {"settings: line 5: Aspect must be Original or Stretch",
                             "settings: line 7: Sensitivity must be between 0 and 20",
                             "settings: line 8: Sensitivity must be between 0 and 20",
                             "settings: line 13: unknown key \"Nope\"", "settings: line 14: unknown key \"F25\"",
                             "settings: line 14: unknown key \"F0\"", "settings: line 15 is not key=value",
                             "settings: line 17: unknown setting [Sound] Volume"})
        EXPECT_NE(log_.find(line), std::string::npos) << line << "\n" << log_;
}

TEST_F(SettingsFile, SensitivityAtTheTopOfItsRangeAndASettingBeforeAnySection) {
    Settings s = LoadText("Orphan=1\n[Mouse]\nSensitivity=20\n");
    // The upper bound is inclusive, unlike the lower one.
    EXPECT_FLOAT_EQ(s.mouse_sensitivity, 20.0f);
    EXPECT_NE(log_.find("settings: line 1: unknown setting [] Orphan"), std::string::npos) << log_;
}

TEST_F(SettingsFile, SessionVariablesOverrideTheFile) {
    // The four numbers are x, y, width and height. The width of 200 also has to beat the 1024 in
    // the file.
    setenv("TW_SESSION_WINDOW", "10,20,200,600", 1);
    setenv("TW_SESSION_FULLSCREEN", "1", 1);
    setenv("TW_NO_KEYBOARD", "", 1);
    Settings s = LoadText("[Display]\nWindowWidth=1024\n[Keyboard]\nEnabled=1\n[Mouse]\nEnabled=1\n");
    EXPECT_EQ(s.window_x, 10);
    EXPECT_EQ(s.window_y, 20);
    EXPECT_EQ(s.window_width, 200);  // not clamped when it comes from the session
    EXPECT_EQ(s.window_height, 600);
    EXPECT_TRUE(s.fullscreen);
    // The one variable TW_NO_KEYBOARD turns off the mouse as well, although the file enables both
    // devices.
    EXPECT_FALSE(s.keyboard_enabled);
    EXPECT_FALSE(s.mouse_enabled);
}

TEST_F(SettingsFile, HostileFilesKeepTheDefaults) {
    // At 3 MiB the file is over the loader's size limit, so it is refused with a message.
    std::string huge_line = "[Display]\nAspect=" + std::string(3 << 20, 'x') + "\n";
    std::string binary;
    // Since 37 is odd, i * 37 runs through all 256 byte values, 16 times over, including zero
    // bytes, line ends and control bytes.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i * 37));
    std::string repeated = "[Display]\nWindowWidth=800\nWindowWidth=640\n";
    // The length is given because the string would otherwise end at the zero byte. The 42 bytes
    // take in everything except the last line end.
    std::string nul_inside = std::string("[Display]\nWindowWidth=800\n\0WindowWidth=640\n", 42);
    Settings s = LoadText(huge_line);
    EXPECT_EQ(s.aspect, 0u);
    EXPECT_NE(log_.find("is larger than"), std::string::npos);
    s = LoadText(binary);
    EXPECT_EQ(s.window_width, 1280);
    // Messages may quote parts of the file, so control bytes must be kept out of them. Bytes from
    // 0x80 up are let through.
    for (unsigned char c : log_) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "control byte in the log";
    // When a key is repeated, the last one wins.
    EXPECT_EQ(LoadText(repeated).window_width, 640);
    // What follows the zero byte does not replace the 800 set before it.
    EXPECT_EQ(LoadText(nul_inside).window_width, 800);
}

TEST_F(SettingsFile, UnwritableFolderLoadsTheDefaultsSilently) {
    if (geteuid() == 0) {
        // root writes anywhere; a path below a missing folder stands in for a read-only one
        path_ = folder_ + "/missing/tarnwick.ini";
    } else {
        // Mode 0500 lets the owner list and enter the folder but create nothing in it.
        chmod(folder_.c_str(), 0500);
    }
    Settings s = Load();
    EXPECT_EQ(s.window_width, 1280);
    EXPECT_EQ(s.bindings[kBindA], (std::vector<uint32_t>{0x20}));
    EXPECT_TRUE(log_.empty()) << log_;
}

// The log files' key and scramble byte: exactly 32 hexadecimal digits and a byte, in any
// base strtoul reads; anything else keeps the value before it and says why.
TEST_F(SettingsFile, LogKeysAndTheirErrors) {
    const Settings defaults;
    // Digits in both cases are mixed on purpose. Each pair makes one byte, the first pair being
    // byte 0.
    Settings s = LoadText("[Logs]\nDigestKey=00112233445566778899aAbBcCdDeEfF\nLineScramble=0x3C\n");
    const uint8_t key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(0, std::memcmp(s.log_digest_key, key, 16));
    EXPECT_EQ(s.log_line_scramble, 0x3C);
    EXPECT_TRUE(log_.empty()) << log_;
    // The first key is one digit short, and the second has 32 characters but ends in a letter that
    // is no hex digit. Among the bytes, 256 is one too high, -1 would wrap round in strtoul, and
    // 7x has text after the number.
    s = LoadText("[logs]\nDigestKey=00112233445566778899AABBCCDDEEF\nDigestKey=00112233445566778899AABBCCDDEEFG\n"
                 "DigestKey=\nLineScramble=256\nLineScramble=-1\nLineScramble=7x\nLineScramble=\n");
    EXPECT_EQ(0, std::memcmp(s.log_digest_key, defaults.log_digest_key, 16));
    EXPECT_EQ(s.log_line_scramble, defaults.log_line_scramble);
    // The file written for a new player holds the same values as the built-in defaults.
    Settings from_text;
    // Both fields are overwritten first, so the comparison is with what the parser stored and not
    // with what the constructor had already put there.
    std::memset(from_text.log_digest_key, 0, 16);
    from_text.log_line_scramble = 0;
    ParseIniText(from_text, kDefaultSettingsText);
    EXPECT_EQ(0, std::memcmp(from_text.log_digest_key, defaults.log_digest_key, 16));
    EXPECT_EQ(from_text.log_line_scramble, defaults.log_line_scramble);
    for (int line : {2, 3, 4})
        EXPECT_NE(log_.find("settings: line " + std::to_string(line) + ": DigestKey must be 32 hexadecimal digits"),
                  std::string::npos) << log_;
    for (int line : {5, 6, 7, 8})
        EXPECT_NE(log_.find("settings: line " + std::to_string(line) + ": LineScramble must be a number from 0 to 255"),
                  std::string::npos) << log_;
}
