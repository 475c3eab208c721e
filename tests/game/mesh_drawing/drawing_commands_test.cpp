// The drawing object's text commands over the game's own text routines (the command-word
// parser, the wide-text conversions and copies, the runtime's formatter behind the
// logging routines) and the statistics bytes' setters; the two render-device setters are
// recording fakes. Each command runs on a fresh object and fresh globals, and everything
// it leaves is compared word for word with what the command should change; the lines on
// the caller's device and on the log device are compared as text, formatted by the host's
// printf. The float commands are also compared with the model of their description, on
// the rows' texts and on values at the f32 neighbours of each bound, with every word of the
// object, the globals and the call's arguments checked.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "drawing_object_model.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCommands = 0x159580, kSetOption392 = 0x11b350, kSetOption396 = 0x11b370;
constexpr uint32_t kLogDevice = 0x296190;
constexpr float kK = 0.078125f;     // 0x22a038
constexpr double kD = 0.3125;       // 0x23d610
constexpr double kE = 2.5;          // 0x2311d0
constexpr float kUnit = 1.00123417f;  // 0x22f1d4

// The words and formats, each within its room in the image (the next text's address).
const std::vector<std::pair<uint32_t, std::u16string>> kTexts = {
    {0x2298a8, u""},
    {0x22f984, u"%d"},
    {0x22f98c, u"=%.10f"},
    // command words
    {0x25d924, u"c1"}, {0x25d744, u"c2"}, {0x25d6d8, u"c3"}, {0x25d684, u"c4"}, {0x25d62c, u"c5"},
    {0x25d5f0, u"c6"}, {0x25d5a4, u"c7"}, {0x25d590, u"c8"}, {0x25d580, u"c9"}, {0x25d570, u"c10"},
    {0x25d270, u"c11"}, {0x25d260, u"c12"}, {0x25d208, u"c13"}, {0x25d1a8, u"c14"}, {0x25d15c, u"c15"},
    {0x25d140, u"c16"}, {0x25d0e8, u"c17"}, {0x25d0a4, u"c18"}, {0x25d08c, u"c19"}, {0x25d078, u"c20"},
    {0x25d008, u"c21"}, {0x25cf94, u"c22"}, {0x25cf58, u"c23"}, {0x25cf20, u"c24"}, {0x25cee8, u"c25"},
    {0x25cea8, u"c26"}, {0x25ce64, u"c27"}, {0x25ce24, u"c28"}, {0x25cdac, u"c29"}, {0x25cd20, u"c30"},
    {0x25ccc4, u"c31"}, {0x25cc38, u"c32"},
    // group A (order 16 is order 6's text) and group B
    {0x25cb08, u"a1"}, {0x25d91c, u"a2"}, {0x232844, u"a3"}, {0x2300fc, u"a4"}, {0x22b38c, u"a5"},
    {0x25d908, u"a6"}, {0x25d8fc, u"a7"}, {0x25d8f0, u"a8"}, {0x25d8dc, u"a9"}, {0x25d8d0, u"a10"},
    {0x24fc90, u"a11"}, {0x25d8c8, u"a12"}, {0x25d8b8, u"a13"}, {0x25d8a4, u"a14"}, {0x25d898, u"a15"},
    {0x25d880, u"a17"}, {0x25d874, u"a18"}, {0x25d864, u"a19"}, {0x25d84c, u"a20"}, {0x25d840, u"a21"},
    {0x25d834, u"a22"}, {0x25d824, u"a23"}, {0x25d77c, u"a24"}, {0x25d770, u"a25"},
    {0x25d790, u"forced"}, {0x25d7f0, u"enabled %d"}, {0x25d750, u"reset"},
    {0x25d738, u"b1"}, {0x25d72c, u"b2"}, {0x25d720, u"b3"}, {0x25d6e4, u"z"}, {0x25d6e8, u"debug switched"},
    // formats of the settings
    {0x25d690, u"factor72 %.10f"}, {0x25d640, u"factorA %.10f"}, {0x25d5fc, u"lod492 %d"},
    {0x25d5b4, u"fixed %.10f"}, {0x25d218, u"upper %d"}, {0x25d1c0, u"lower %d"}, {0x25d180, u"scale %.10f"},
    {0x25d108, u"divisor %d"}, {0x25d0b4, u"w184 %d"},
    // the mode line
    {0x25d55c, u" ok"}, {0x25d544, u" bad"}, {0x25d514, u"m0%s %d"}, {0x25d4d0, u"m1%s %d"},
    {0x25d488, u"m2%s %d"}, {0x25d444, u"m3%s %d"}, {0x25d404, u"m4%s %d"}, {0x25d3c0, u"m5%s %d"},
    {0x25d378, u"m6%s %d"}, {0x25d330, u"m7%s %d"}, {0x25d2e8, u"m8%s %d"}, {0x25d2b4, u"m9%s %d"},
    {0x25d28c, u"mode?%s %d"},
    // the log device's lines
    {0x25d048, u"s328 on"}, {0x25d024, u"s328 off"}, {0x25cfd8, u"s3cc on"}, {0x25cfa4, u"s3cc off"},
    {0x25cf68, u"gf74 %.10f"}, {0x25cf2c, u"gf70 %.10f"}, {0x25cef4, u"gc0 %.10f"}, {0x25cebc, u"gc4 %.10f"},
    {0x25ce74, u"gf78 %.10f"}, {0x25ce38, u"trace %d"}, {0x25cdf0, u"se4 on"}, {0x25cdbc, u"se4 off"},
    {0x25cd70, u"se8 on"}, {0x25cd34, u"se8 off"}, {0x25ccfc, u"bit %d set"}, {0x25ccd8, u"bit %d clear"},
    {0x25cc50, u"s7c on"}, {0x25cc88, u"s7c off"}, {0x25cc10, u"text [%s]"},
};
// Where the next text of the image begins, for the texts not followed by one of these.
constexpr uint32_t kImageEnds[] = {0x22f9a0, 0x25cb10, 0x25cbf4};

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::u16string Line(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return Wide(buffer);
}

// An object field is named by its offset (below 0x1000), a global by its address.
using Words = std::map<uint32_t, uint32_t>;
// The globals the commands write, by word: the statistics bytes, the view renderer's
// switches and floats, the mask and the start of the text buffer.
constexpr uint32_t kGlobalRuns[][2] = {{0x2f524c, 1}, {0x4753c0, 12}, {0x29b070, 11}, {0x29b498, 1}};

struct CommandsTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        for (const auto& [address, text] : kTexts) {
            uint32_t room = 0xFFFFFFFF;
            for (const auto& [other, unused] : kTexts)
                if (other > address) room = std::min(room, other - address);
            for (uint32_t end : kImageEnds)
                if (end > address) room = std::min(room, end - address);
            ASSERT_LE(2 * (text.size() + 1), room) << std::hex << address;
            WriteWideText(address, text);
        }
        WriteFloat(0x22a038, kK);
        WriteDouble(0x23d610, kD);
        WriteDouble(0x2311d0, kE);
        WriteFloat(0x22f1d4, kUnit);
        WriteWords(0x381020, {0});   // the name table is not up: no event is suppressed
        device = InstallOutputDevice();
        log = InstallOutputDevice(kLogDevice);
        Fake(kSetOption392, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 options.push_back({392, a[0]});
                 return a[0];
             }));
        Fake(kSetOption396, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 options.push_back({396, a[0]});
                 return a[0];
             }));
        object = AllocData(524);
    }

    // The object's fields and the globals as every command finds them.
    void Reset() {
        for (uint32_t i = 0; i < 131; ++i) WriteWords(object + 4 * i, {0x0B000000 + i});
        for (uint32_t offset = 212; offset <= 316; offset += 4)
            WriteWords(object + offset, {offset % 8 == 0 ? 1u : 0u});
        WriteWords(object + 52, {0, 1, 0, 0x77, 1});   // +52 .. +68
        WriteFloat(object + 72, 1.5f);
        WriteFloat(object + 76, 2.25f);
        WriteWords(object + 84, {7});
        WriteFloat(object + 88, 3.5f);
        WriteWords(object + 168, {4, 120, 1400, 500, 9});
        WriteFloat(object + 188, 18.5f);
        WriteFloat(object + 192, 1.25f);
        WriteFloat(object + 196, 0.75f);
        WriteWords(object + 320, {0, 0, 1, 5});
        WriteWords(0x2f524c, {0x44000000});
        for (uint32_t i = 0; i < 12; ++i) WriteWords(0x4753c0 + 4 * i, {i % 3 == 0 ? 0u : 1u});
        WriteFloat(0x4753c0, 6.5f);
        WriteFloat(0x4753c4, -6.5f);
        for (uint32_t i = 0; i < 11; ++i) WriteWords(0x29b070 + 4 * i, {0x29000000 + i});
        WriteWords(0x29b07c, {0});
        WriteWords(0x29b088, {0x00000100, 0x00010000});   // the mask: bit 8 and bit 48
        WriteWords(0x29b498, {0x5A5A5A5A});
        device_lines.clear();
        options.clear();
    }
    Words Snapshot() {
        Words w;
        for (uint32_t i = 0; i < 131; ++i) w[4 * i] = ReadGuestU32(object + 4 * i);
        for (const auto& run : kGlobalRuns)
            for (uint32_t i = 0; i < run[1]; ++i) w[run[0] + 4 * i] = ReadGuestU32(run[0] + 4 * i);
        return w;
    }
    uint32_t Run(const std::u16string& text) {
        const uint32_t t = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(t, text);
        return CallThiscall(kCommands, object + 40, {t, device});
    }
    std::vector<std::u16string> Lines(uint32_t d) {
        std::vector<std::u16string> out;
        for (const auto& [text, event] : device_lines[d]) {
            EXPECT_EQ(event, 760u);
            out.push_back(text);
        }
        return out;
    }

    uint32_t object = 0, device = 0, log = 0;
    std::vector<std::pair<uint32_t, uint32_t>> options;
};

// One command: its text, presets, result, the words it changes, the lines on the caller's
// device and on the log, and the render-device setters called.
struct Row {
    std::u16string text;
    Words preset, changes;
    uint32_t result;
    std::vector<std::u16string> caller, logged;
    std::vector<std::pair<uint32_t, uint32_t>> options;
};

std::u16string Shown(const char* label, float v) { return Line("%s %.10f", label, static_cast<double>(v)); }

TEST_F(CommandsTest, EachCommandChangesWhatItNamesAndWritesItsLine) {
    const std::vector<Row> rows = {
        // No word, a word that is the start of a longer one, and case ignored.
        {u"zzz 5", {}, {}, 0, {}, {}, {}},
        {u"c1x a1", {}, {}, 0, {}, {}, {}},
        {u"C3 0.1", {}, {{72, Bits(0.1f)}}, 1, {Shown("factor72", 0.1f)}, {}, {}},
        // Float settings: above K for 3 and 4, not below K for 6, not below D for 14 and 15;
        // an empty argument (also one of blanks) shows the value in force.
        {u"c3 0.078125", {}, {}, 1, {Shown("factor72", 1.5f)}, {}, {}},
        {u"c3   ", {}, {}, 1, {Line("=%.10f", 1.5)}, {}, {}},
        {u"c4 0.0781251", {}, {{76, Bits(0.0781251f)}}, 1, {Shown("factorA", 0.0781251f)}, {}, {}},
        {u"c4 -7", {}, {}, 1, {Shown("factorA", 2.25f)}, {}, {}},
        {u"c4 0.078125", {}, {}, 1, {Shown("factorA", 2.25f)}, {}, {}},
        {u"c6 0.078125", {}, {{88, Bits(kK)}}, 1, {Shown("fixed", kK)}, {}, {}},
        {u"c6 0.0781249", {}, {}, 1, {Shown("fixed", 3.5f)}, {}, {}},
        {u"c14 0.3125", {}, {{192, Bits(0.3125f)}}, 1, {Shown("scale", 0.3125f)}, {}, {}},
        {u"c14 0.3124", {}, {}, 1, {Shown("scale", 1.25f)}, {}, {}},
        {u"c15 4.2", {}, {{196, Bits(4.2f)}}, 1, {Shown("scale", 4.2f)}, {}, {}},
        {u"c15", {}, {}, 1, {Line("=%.10f", 0.75)}, {}, {}},
        {u"c15 0.3125", {}, {{196, Bits(0.3125f)}}, 1, {Shown("scale", 0.3125f)}, {}, {}},
        {u"c15 0.3124", {}, {}, 1, {Shown("scale", 0.75f)}, {}, {}},
        // Command 16 shows the divisor truncated, command 17 stores it truncated.
        {u"c16 20.75", {}, {{188, Bits(20.75f)}}, 1, {u"divisor 20"}, {}, {}},
        {u"c16 0.078125", {}, {}, 1, {u"divisor 18"}, {}, {}},
        {u"c16", {}, {}, 1, {Line("=%.10f", 18.5)}, {}, {}},
        {u"c17 7.9", {}, {{184, 7}}, 1, {u"w184 7"}, {}, {}},
        {u"c17 -7.9", {}, {}, 1, {u"w184 9"}, {}, {}},
        {u"c17", {}, {}, 1, {Line("=%.10f", 9.0)}, {}, {}},
        {u"c17 0.078125", {}, {}, 1, {u"w184 9"}, {}, {}},
        {u"c17 1.25", {}, {{184, 1}}, 1, {u"w184 1"}, {}, {}},
        // Int settings: a negative value leaves the field and shows it.
        {u"c5 -3", {}, {}, 1, {u"lod492 7"}, {}, {}},
        {u"c5 0", {}, {{84, 0}}, 1, {u"lod492 0"}, {}, {}},
        {u"c5", {}, {}, 1, {u"7"}, {}, {}},
        {u"c12 1600", {}, {{176, 1600}}, 1, {u"upper 1600"}, {}, {}},
        {u"c13 90", {}, {{172, 90}}, 1, {u"lower 90"}, {}, {}},
        {u"c13 -1", {}, {}, 1, {u"lower 120"}, {}, {}},
        // The render device's two options and the 0/1 word.
        {u"c7 3", {}, {}, 1, {}, {}, {{392, 3}}},
        {u"c7", {}, {}, 1, {}, {}, {}},
        {u"c8 2", {}, {}, 1, {}, {}, {}},
        {u"c8 -2", {}, {}, 1, {}, {}, {}},
        {u"c8 -1", {}, {}, 1, {}, {}, {{396, 0xFFFFFFFF}}},
        {u"c8 1", {}, {}, 1, {}, {}, {{396, 1}}},
        {u"c8", {}, {}, 1, {}, {}, {}},
        {u"c9 -4", {}, {{332, 1}}, 1, {}, {}, {}},
        {u"c9 0", {}, {{332, 0}}, 1, {}, {}, {}},
        {u"c9", {}, {}, 1, {}, {}, {}},
        // The mode and its line.
        {u"c10", {}, {}, 1, {u"m4 4"}, {}, {}},
        {u"c10 7", {}, {{168, 7}}, 1, {u"m7 ok 7"}, {}, {}},
        {u"c10 15", {}, {{168, 15}}, 1, {u"mode? bad 15"}, {}, {}},
        {u"c10 12", {}, {{168, 12}}, 1, {u"mode? bad 12"}, {}, {}},
        {u"c10 11", {}, {{168, 11}}, 1, {u"mode? ok 11"}, {}, {}},
        {u"c10 0", {}, {{168, 0}}, 1, {u"m0 ok 0"}, {}, {}},
        {u"c10 -1", {}, {{168, 0xFFFFFFFF}}, 1, {u"mode? bad -1"}, {}, {}},
        {u"c10 1", {}, {{168, 1}}, 1, {u"m1 ok 1"}, {}, {}},
        {u"c10 2", {}, {{168, 2}}, 1, {u"m2 ok 2"}, {}, {}},
        {u"c10 3", {}, {{168, 3}}, 1, {u"m3 ok 3"}, {}, {}},
        {u"c10 5", {}, {{168, 5}}, 1, {u"m5 ok 5"}, {}, {}},
        {u"c10 6", {}, {{168, 6}}, 1, {u"m6 ok 6"}, {}, {}},
        {u"c10 8", {}, {{168, 8}}, 1, {u"m8 ok 8"}, {}, {}},
        {u"c10", {{168, 9}}, {}, 1, {u"m9 9"}, {}, {}},
        {u"c10", {{168, 10}}, {}, 1, {u"mode? 10"}, {}, {}},
        {u"c11 15", {}, {}, 1, {}, {}, {}},
        {u"c11 11", {}, {{168, 11}}, 1, {}, {}, {}},
        {u"c11 12", {}, {}, 1, {}, {}, {}},
        {u"c11 -1", {}, {}, 1, {}, {}, {}},
        {u"c11 0", {}, {{168, 0}}, 1, {}, {}, {}},
        // Switches of the object.
        {u"c18 x", {}, {{320, 1}}, 1, {}, {}, {}},
        {u"c19", {{0x4753c8, 0}}, {{324, 1}, {0x4753c8, 1}}, 1, {}, {}, {}},
        {u"c19", {{324, 5}, {0x4753c8, 7}}, {{324, 0}, {0x4753c8, 0}}, 1, {}, {}, {}},
        {u"c20", {}, {{328, 0}}, 1, {}, {u"s328 off"}, {}},
        {u"c20", {{328, 0}}, {{328, 1}}, 1, {}, {u"s328 on"}, {}},
        // Globals of the view renderer.
        {u"c21", {}, {{0x4753cc, 1}}, 1, {}, {u"s3cc on"}, {}},
        {u"c21", {{0x4753cc, 1}}, {{0x4753cc, 0}}, 1, {}, {u"s3cc off"}, {}},
        {u"c22 3", {}, {{0x29b074, Bits(3.0f)}}, 1, {}, {Shown("gf74", 3.0f)}, {}},
        {u"c22 2.5", {}, {{0x29b074, Bits(1.0f)}}, 1, {}, {Shown("gf74", 1.0f)}, {}},
        {u"c22", {}, {{0x29b074, Bits(1.0f)}}, 1, {}, {Shown("gf74", 1.0f)}, {}},
        {u"c23 2.5000001", {}, {{0x29b070, Bits(2.5000001f)}}, 1, {}, {Shown("gf70", 2.5000001f)}, {}},
        {u"c24 -2.1", {}, {{0x4753c0, Bits(-2.1f)}}, 1, {}, {Shown("gc0", -2.1f)}, {}},
        {u"c24", {}, {{0x4753c0, 0}}, 1, {}, {Shown("gc0", 0.0f)}, {}},
        {u"c25 0.3", {}, {{0x4753c4, Bits(0.3f)}}, 1, {}, {Shown("gc4", 0.3f)}, {}},
        {u"c26 1e3", {}, {{0x29b078, Bits(1000.0f)}}, 1, {}, {Shown("gf78", 1000.0f)}, {}},
        {u"c27", {{0x4753e0, 0}}, {{0x4753e0, 1}}, 1, {}, {}, {}},
        {u"c27 12", {{0x4753e0, 0}}, {{0x4753e0, 1}, {0x29b090, 12}}, 1, {}, {u"trace 12"}, {}},
        {u"c28", {{0x4753e4, 4}}, {{0x4753e4, 0}}, 1, {}, {u"se4 off"}, {}},
        {u"c28", {{0x4753e4, 0}}, {{0x4753e4, 1}}, 1, {}, {u"se4 on"}, {}},
        {u"c29", {{0x4753e8, 0}}, {{0x4753e8, 1}}, 1, {}, {u"se8 on"}, {}},
        {u"c29", {{0x4753e8, 3}}, {{0x4753e8, 0}}, 1, {}, {u"se8 off"}, {}},
        // The mask: the line first (set when mask and bit share one), then the flip; a
        // count of 64 to 255 gives no bit, higher counts wrap to their low 8 bits.
        {u"c30 70", {}, {}, 1, {}, {u"bit 70 clear"}, {}},
        {u"c30 40", {}, {{0x29b08c, 0x00010100}}, 1, {}, {u"bit 40 clear"}, {}},
        {u"c30 48", {}, {{0x29b08c, 0}}, 1, {}, {u"bit 48 set"}, {}},
        {u"c30 264", {}, {{0x29b088, 0}}, 1, {}, {u"bit 264 set"}, {}},
        {u"c30 256", {}, {{0x29b088, 0x101}}, 1, {}, {u"bit 256 clear"}, {}},
        {u"c31", {}, {{0x29b07c, 1}}, 1, {}, {u"s7c on"}, {}},
        {u"c31", {{0x29b07c, 2}}, {{0x29b07c, 0}}, 1, {}, {u"s7c off"}, {}},
        {u"c32", {}, {}, 1, {}, {}, {}},
        // Group A: each word once, in order; order 16 repeats order 6's text.
        {u"c1 a2 a1", {}, {{216, 0}}, 1, {}, {}, {}},
        {u"c1 a1 a3 a22", {}, {{212, 1}, {220, 1}, {316, 1}}, 1, {}, {}, {}},
        {u"c1 a6 a6", {}, {{236, 1}, {288, 0}}, 1, {}, {}, {}},
        {u"c1 a11 a12 a13 a17", {}, {{268, 1}, {280, 0}, {276, 1}, {292, 1}}, 1, {}, {}, {}},
        {u"c1 a4 a5 a7 a8 a9 a10 a14", {}, {{224, 0}, {228, 1}, {248, 0}, {252, 1}, {256, 0}, {260, 1}, {284, 1}},
         1, {}, {}, {}},
        {u"c1 a15 a18 a19 a20 a21", {}, {{288, 0}, {300, 1}, {304, 0}, {308, 1}, {312, 0}}, 1, {}, {}, {}},
        {u"c1", {}, {}, 1, {}, {}, {}},
        // Group A's statistics bytes: the enable byte (unless forced), the force byte, the reset request.
        {u"c1 a23", {}, {{0x2f524c, 0x44010000}}, 1, {u"enabled 1"}, {}, {}},
        {u"c1 a23", {{0x2f524c, 0x44010000}}, {{0x2f524c, 0x44000000}}, 1, {u"enabled 0"}, {}, {}},
        {u"c1 a23", {{0x2f524c, 0x00000100}}, {}, 1, {u"forced"}, {}, {}},
        {u"c1 a24", {}, {{0x2f524c, 0x44010100}}, 1, {}, {}, {}},
        {u"c1 a24", {{0x2f524c, 0x00000100}}, {{0x2f524c, 0}}, 1, {}, {}, {}},
        {u"c1 a25", {}, {{0x2f524c, 0x44000001}}, 1, {u"reset"}, {}, {}},
        // Group B: the two optional words, then one of the last two; without them 0.
        {u"c2 b1 b2 b3", {}, {{56, 0}, {68, 0}, {64, 0x76}}, 1, {u"debug switched"}, {}, {}},
        {u"c2 z", {}, {{52, 1}}, 1, {u"debug switched"}, {}, {}},
        {u"c2 b2 z", {}, {{68, 0}, {52, 1}}, 1, {u"debug switched"}, {}, {}},
        {u"c2 b1", {}, {{56, 0}}, 0, {}, {}, {}},
        {u"c2 b2 b1", {}, {{68, 0}}, 0, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text.begin(), row.text.end()));
        Reset();
        for (const auto& [at, v] : row.preset) WriteWords(at < 0x1000 ? object + at : at, {v});
        const Words before = Snapshot();
        EXPECT_EQ(Run(row.text), row.result);
        Words changed;
        for (const auto& [at, v] : Snapshot())
            if (before.at(at) != v) changed[at] = v;
        EXPECT_EQ(changed, row.changes);
        EXPECT_EQ(Lines(device), row.caller);
        EXPECT_EQ(Lines(log), row.logged);
        EXPECT_EQ(options, row.options);
    }
}

// Each line is written from its own command's code: the logging calls return inside the
// handler (0x159580 up to its funclets at 0x15a6a8), in the order of the commands' tests,
// the empty argument's line before the value's, and mode 0's line before mode 9's and the
// other modes'. The return address is the first word of the handler's range above the
// device's frame.
TEST_F(CommandsTest, EachLineReturnsInsideItsCommandInTheOrderOfTheCommands) {
    std::vector<uint32_t> returns;
    const uint32_t writer = FakeAt(Stdcall(2, [&returns](GuestContext* c, const std::vector<uint32_t>&) {
        uint32_t found = 0;
        for (uint32_t at = c->esp; at < c->esp + 0x4000 && found == 0; at += 4) {
            const uint32_t w = ReadGuestU32(at);
            if (w > 0x159580 && w < 0x15a6a8) found = w;
        }
        returns.push_back(found);
        return c->eax;
    }));
    WriteWords(ReadGuestU32(device), {writer});
    WriteWords(ReadGuestU32(log), {writer});
    const char16_t* texts[] = {
        u"c1 a23", u"c1 a25", u"c2 z",   u"c3",    u"c3 1",  u"c4 1",  u"c5",    u"c5 1",  u"c6 1",
        u"c10 0",  u"c10 9",  u"c10 15", u"c12 1", u"c13 1", u"c14",   u"c14 1", u"c15 1", u"c16",
        u"c16 1",  u"c17",    u"c17 1",  u"c20",   u"c21",   u"c22 3", u"c23 3", u"c24 1", u"c25 1",
        u"c26 1",  u"c27 5",  u"c28",    u"c29",   u"c30 1", u"c31",   u"c32 x",
    };
    uint32_t previous = 0x159580;
    for (const char16_t* text : texts) {
        SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
        Reset();
        returns.clear();
        EXPECT_EQ(Run(text), 1u);
        ASSERT_EQ(returns.size(), 1u);
        EXPECT_GT(returns[0], previous) << std::hex << returns[0];
        previous = returns[0];
    }
}

// ---- the float commands against the model ----

struct FloatCommandsTest : CommandsTest {
    // A call of the game's own routine while the model runs: the command's own arguments,
    // laid out already where each call form puts its arguments, are kept.
    uint32_t Nested(uint32_t routine, std::initializer_list<uint32_t> args) {
        const std::vector<uint32_t> arguments = ReadWords(kStackTop - 64, 16);
        const uint32_t eax = CallCdecl(routine, args);
        for (size_t k = 0; k < arguments.size(); ++k) WriteGuestU32(kStackTop - 64 + 4 * static_cast<uint32_t>(k), arguments[k]);
        return eax;
    }
    // The callees as the model sees them: the game's own text routines, run on the guest's
    // memory before the command (the text slot through a scratch word); the lines kept.
    struct ModelLine {
        uint32_t device, format;
        std::vector<uint32_t> values;
    };
    std::vector<ModelLine> model_lines;
    models::SettingsCallees Callees() {
        models::SettingsCallees c;
        const uint32_t scratch = AllocData(4);
        c.parse_command_word = [this, scratch](models::ModelMemory& m, uint32_t slot, uint32_t word) {
            WriteGuestU32(scratch, m.U32(slot));
            const bool matched = Nested(0x30eb0, {scratch, word}) != 0;
            if (ReadGuestU32(scratch) != m.U32(slot)) m.W32(slot, ReadGuestU32(scratch));
            return matched;
        };
        c.wcs_compare = [this](models::ModelMemory&, uint32_t text, uint32_t other) {
            return static_cast<int32_t>(Nested(0x13650, {text, other}));
        };
        c.wcs_to_float = [this](models::ModelMemory&, uint32_t text) {
            Nested(0x136a0, {text});
            return guest::FpuPop(&ctx);
        };
        c.logf = [this](models::ModelMemory&, uint32_t d, uint32_t format, const std::vector<uint32_t>& values) {
            model_lines.push_back({d, format, values});
        };
        return c;
    }
    // A line as the model gives it, formatted by the host's printf from the image's format.
    std::u16string Text(const ModelLine& l) {
        const std::u16string f = ReadWideText(l.format);
        const std::string format(f.begin(), f.end());
        if (l.values.size() == 2)
            return Line(format.c_str(), std::bit_cast<double>(uint64_t{l.values[1]} << 32 | l.values[0]));
        return Line(format.c_str(), static_cast<int32_t>(l.values.at(0)));
    }
    // One command against the model: its result, every word of the object, the globals and
    // the arguments, the lines on both devices.
    void RunAndCompare(const std::u16string& text) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        const uint32_t t = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(t, text);
        const uint32_t slot = kStackTop - 8;   // the this-call's first argument
        WriteGuestU32(slot, t);
        model_lines.clear();
        std::vector<GuestRange> ranges = {{object, 524}};
        for (const auto& run : kGlobalRuns) ranges.push_back({run[0], 4 * run[1]});
        const GuestSnapshot before = SnapshotGuest(ranges);
        const std::optional<ModelledCall> want = models::ModelSettingsExecCommand(object + 40, slot, device, Callees());
        ASSERT_TRUE(want.has_value());
        device_lines.clear();
        EXPECT_EQ(CallThiscall(kCommands, object + 40, {t, device}), *want->eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want->writes));
        std::vector<std::u16string> caller, logged;
        for (const ModelLine& l : model_lines) (l.device == device ? caller : logged).push_back(Text(l));
        EXPECT_EQ(Lines(device), caller);
        EXPECT_EQ(Lines(log), logged);
    }
    static std::u16string WithValue(const char* word, double v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s %.17g", word, v);
        return Wide(buffer);
    }
};

TEST_F(FloatCommandsTest, TheRowsMatchTheModel) {
    const char16_t* texts[] = {u"zzz 5",      u"C3 0.1",     u"c3 0.078125", u"c3   ",   u"c4 0.0781251", u"c4 -7",
                               u"c6 0.078125", u"c6 0.0781249", u"c14 0.3125", u"c14 0.3124", u"c15 4.2",   u"c15",
                               u"c16 20.75",  u"c16 0.078125", u"c16",       u"c17 7.9",  u"c17 -7.9",    u"c17",
                               u"c22 3",      u"c22 2.5",    u"c22",         u"c23 2.5000001", u"c24 -2.1", u"c24",
                               u"c25 0.3",    u"c26 1e3"};
    for (const char16_t* text : texts) {
        Reset();
        RunAndCompare(text);
    }
}

// Values at the bounds and one or two f32 (or f64) units either side: K for 3, 4, 6, 16 and
// 17, D for 14 and 15, E for 22 and 23; the stored f32 of a double argument.
TEST_F(FloatCommandsTest, ValuesAtTheBoundsMatchTheModel) {
    SeparatingInputs in(0x159581);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    const struct {
        const char* word;
        double bound;
    } commands[] = {{"c3", kK}, {"c4", kK}, {"c6", kK}, {"c14", kD}, {"c15", kD}, {"c16", kK},
                    {"c17", kK}, {"c22", kE}, {"c23", kE}, {"c24", 1.0}, {"c25", -3.0}, {"c26", 0.5}};
    for (const auto& c : commands) {
        for (float v : SeparatingInputs::AroundF32(static_cast<float>(c.bound))) {
            Reset();
            RunAndCompare(WithValue(c.word, v));
        }
        for (double v : {std::nextafter(c.bound, -1e9), c.bound, std::nextafter(c.bound, 1e9)}) {
            Reset();
            RunAndCompare(WithValue(c.word, v));
        }
        Reset();
        const auto [a, b] = in.SumNear(static_cast<float>(c.bound), in.Coin());
        RunAndCompare(WithValue(c.word, static_cast<double>(a) + b));
    }
}

// The player's text goes to the buffer of 512 characters: a longer one keeps its first 511
// and the terminator, and the global after the buffer is left alone.
TEST_F(CommandsTest, TheTextCommandCopiesAtMost511Characters) {
    for (size_t n : {1u, 11u, 511u, 512u, 600u}) {
        SCOPED_TRACE(n);
        Reset();
        for (uint32_t i = 0; i < 512; ++i) WriteGuestU16(0x29b098 + 2 * i, 0xEEEE);
        std::u16string text;
        for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(u'A' + i % 26));
        EXPECT_EQ(Run(u"c32 " + text), 1u);
        const std::u16string kept = text.substr(0, 511);
        EXPECT_EQ(ReadWideText(0x29b098), kept);
        EXPECT_EQ(ReadGuestU32(0x29b498), 0x5A5A5A5Au);
        EXPECT_EQ(Lines(log), (std::vector<std::u16string>{u"text [" + kept + u"]"}));
        EXPECT_TRUE(Lines(device).empty());
    }
}

}  // namespace TW_TEST_FILE_ID
