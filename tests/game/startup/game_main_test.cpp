// The game's main function over fakes of everything it calls: launch data to command
// line, mode and names; the record file's utility-drive copy; the housekeeping of a
// temporary folder standing in for the utility drive; the class registration table and
// its entries; the engine steps up to the main loop; the catch block and its continuation.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>

#include "main_loop_fakes.h"
#include "runtime/dispatch.h"

namespace {

namespace fs = std::filesystem;

// The fake at 0x17d3a2 throws this to leave main, whose sleep would otherwise go on. The throw
// unwinds the host stack but not the guest's, so ctx still holds the registers of main's frame
// afterwards, and tests go back in through ctx.ebp.
struct MainAsleep {};
// Carries the three stack arguments of the assertion routine. They are guest addresses and a
// number, not texts, so a test compares them as plain words.
struct AssertionStopped {
    uint32_t expression, file, line;
};

// One row describes one class: global holds the pointer to its record, registration returns that
// record in eax and takes package as its argument, and link runs after the pointer is stored. A
// row whose global is already non-zero is skipped by main.
struct ClassRowAddresses {
    uint32_t global, registration, link, package;
};
// The registration table as the game's start-up order gives it.
constexpr ClassRowAddresses kRows[171] = {
    {0x447f68, 0x71940, 0x69c80, 0x230498}, {0x448554, 0x8fc20, 0x8fab0, 0x230498}, {0x448ba4, 0xb6a50, 0xb68b0, 0x230498},
    {0x4483cc, 0x8d590, 0x8cf00, 0x230498}, {0x448fa8, 0x1013f0, 0xfcbe0, 0x230498}, {0x448040, 0x74040, 0x69fb0, 0x230498},
    {0x448044, 0x74100, 0x75510, 0x230498}, {0x44802c, 0x73d40, 0x751e0, 0x230498}, {0x448550, 0x8f790, 0x8f1a0, 0x230498},
    {0x448544, 0x8e810, 0x8e5e0, 0x230498}, {0x448548, 0x8f6d0, 0x8ef80, 0x230498}, {0x448014, 0x738c0, 0x74eb0, 0x230498},
    {0x447fa4, 0x72480, 0x74630, 0x230498}, {0x447fe4, 0x73080, 0x79930, 0x230498}, {0x3956b4, 0x5a6c0, 0x595e0, 0x230498},
    {0x449044, 0x111c50, 0x111500, 0x230498}, {0x448bb0, 0xc1e90, 0xbb5f0, 0x230498}, {0x3956b0, 0x592f0, 0x57e20, 0x230498},
    {0x447fd8, 0x72e40, 0x74b80, 0x230498}, {0x447ff0, 0x732c0, 0x74da0, 0x230498}, {0x448028, 0x73c80, 0x7a1b0, 0x230498},
    {0x447f80, 0x71dc0, 0x78b60, 0x230498}, {0x447ffc, 0x73500, 0x79d70, 0x230498}, {0x3855b4, 0x4fea0, 0x4c5e0, 0x230498},
    {0x447ff4, 0x73380, 0x79c60, 0x230498}, {0x448008, 0x73740, 0x7bec0, 0x230498}, {0x447ff8, 0x73440, 0x7bca0, 0x230498},
    {0x447fe0, 0x72fc0, 0x79820, 0x230498}, {0x448000, 0x735c0, 0x79e80, 0x230498}, {0x448004, 0x73680, 0x7bdb0, 0x230498},
    {0x448fb4, 0x109130, 0x104b60, 0x230498}, {0x447f88, 0x71f40, 0x78c70, 0x230498}, {0x447f7c, 0x71d00, 0x7b970, 0x230498},
    {0x447f8c, 0x72000, 0x7ba80, 0x230498}, {0x447fac, 0x72600, 0x7bb90, 0x230498}, {0x447fbc, 0x72900, 0x74960, 0x230498},
    {0x448024, 0x73bc0, 0x7a0a0, 0x230498}, {0x448020, 0x73b00, 0x7bfd0, 0x230498}, {0x447f78, 0x71c40, 0x78a50, 0x230498},
    {0x447fb8, 0x72840, 0x74850, 0x230498}, {0x447f70, 0x71ac0, 0x78830, 0x230498}, {0x447fa0, 0x723c0, 0x78fa0, 0x230498},
    {0x448010, 0x73800, 0x79f90, 0x230498}, {0x447f6c, 0x71a00, 0x74410, 0x230498}, {0x447f74, 0x71b80, 0x78940, 0x230498},
    {0x447fdc, 0x72f00, 0x74c90, 0x230498}, {0x447f94, 0x72180, 0x74520, 0x230498}, {0x447fd0, 0x72cc0, 0x79600, 0x230498},
    {0x448bd0, 0xd4ee0, 0xd2700, 0x230498}, {0x447f98, 0x72240, 0x78e90, 0x230498}, {0x447fc0, 0x729c0, 0x792d0, 0x230498},
    {0x447fe8, 0x73140, 0x79a40, 0x230498}, {0x447fec, 0x73200, 0x79b50, 0x230498}, {0x447f90, 0x720c0, 0x78d80, 0x230498},
    {0x447fb4, 0x72780, 0x791c0, 0x230498}, {0x447fb0, 0x726c0, 0x790b0, 0x230498}, {0x447fcc, 0x72c00, 0x794f0, 0x230498},
    {0x447fd4, 0x72d80, 0x79710, 0x230498}, {0x44803c, 0x73f80, 0x75400, 0x230498}, {0x448bb8, 0xc9d90, 0xc2870, 0x230498},
    {0x447f9c, 0x72300, 0x69ea0, 0x230498}, {0x448bbc, 0xc9e50, 0xca870, 0x230498}, {0x448bc0, 0xc9f10, 0xcbff0, 0x230498},
    {0x447f84, 0x71e80, 0x69d90, 0x230498}, {0x448c24, 0xe4a30, 0xe4330, 0x230498}, {0x447fa8, 0x72540, 0x74740, 0x230498},
    {0x448030, 0x73e00, 0x752f0, 0x230498}, {0x448034, 0x73ec0, 0x7a2c0, 0x230498}, {0x448c28, 0xe5670, 0xe52a0, 0x230498},
    {0x448c74, 0xeb370, 0xeb0c0, 0x230498}, {0x448018, 0x73980, 0x74fc0, 0x230498}, {0x44801c, 0x73a40, 0x750d0, 0x230498},
    {0x447fc4, 0x72a80, 0x74a70, 0x230498}, {0x447fc8, 0x72b40, 0x793e0, 0x230498}, {0x448ba8, 0xba890, 0xb6e20, 0x230498},
    {0x448f9c, 0xfc4a0, 0xf8850, 0x230498}, {0x448fbc, 0x109a60, 0x109b20, 0x230498}, {0x448fc0, 0x10bf70, 0x10a600, 0x230498},
    {0x448fc8, 0x10c1a0, 0x10c260, 0x230498}, {0x417f30, 0x64400, 0x63d60, 0x230498}, {0x448f90, 0xf8390, 0xf6cf0, 0x230498},
    {0x448b90, 0xb4610, 0xb0ef0, 0x230498}, {0x448b94, 0xb5390, 0xb1000, 0x230498}, {0x4483b4, 0x8c4c0, 0x88380, 0x230498},
    {0x4483b0, 0x87b10, 0x86c50, 0x230498}, {0x448570, 0x923e0, 0x90050, 0x230498}, {0x4483d0, 0x8e160, 0x8d6a0, 0x230498},
    {0x44854c, 0x8f600, 0x8f090, 0x230498}, {0x448038, 0x7c0e0, 0x68fd0, 0x230498}, {0x3956a8, 0x56c50, 0x56ad0, 0x230498},
    {0x395698, 0x540a0, 0x52220, 0x230498}, {0x3956a4, 0x55cb0, 0x55d70, 0x230498}, {0x39569c, 0x55920, 0x559d0, 0x230498},
    {0x3956a0, 0x55ae0, 0x55ba0, 0x230498}, {0x448828, 0x939d0, 0x92db0, 0x230498}, {0x417f1c, 0x63c30, 0x62b80, 0x230498},
    {0x417f18, 0x61cf0, 0x5fbd0, 0x230498}, {0x417f10, 0x5f900, 0x5f9b0, 0x230498}, {0x417f0c, 0x5f850, 0x612d0, 0x230498},
    {0x448b84, 0xa9940, 0xa9a00, 0x230498}, {0x448b88, 0xab6e0, 0xa9e50, 0x230498}, {0x44800c, 0x71430, 0x68ec0, 0x230498},
    {0x44839c, 0x82490, 0x7fbb0, 0x230498}, {0x448398, 0x81d30, 0x7fb20, 0x230498}, {0x448fc4, 0x10b180, 0x10a0c0, 0x230498},
    {0x448c1c, 0xe2ba0, 0xe2c60, 0x230498}, {0x4483ac, 0x838e0, 0x839a0, 0x230498}, {0x44882c, 0x94330, 0x93c10, 0x230498},
    {0x448c20, 0xe4280, 0xe2d70, 0x230498}, {0x417f14, 0x61c30, 0x5fac0, 0x230498}, {0x448b8c, 0xb02d0, 0xae330, 0x230498},
    {0x417f34, 0x66dc0, 0x64500, 0x230498}, {0x448fa0, 0xfbf10, 0xf8960, 0x230498}, {0x448bac, 0xbb3b0, 0xb8360, 0x230498},
    {0x448ba0, 0xb59f0, 0xb1330, 0x230498}, {0x448048, 0x6dc70, 0x6a6e0, 0x230498}, {0x448fb0, 0x1092d0, 0x102be0, 0x230498},
    {0x448564, 0x907f0, 0x908a0, 0x230498}, {0x3956b8, 0x596f0, 0x597b0, 0x230498}, {0x3956c4, 0x5a600, 0x59bc0, 0x230498},
    {0x3956c8, 0x59cd0, 0x59d80, 0x230498}, {0x3956bc, 0x598c0, 0x59ab0, 0x230498}, {0x3956c0, 0x5a550, 0x5a370, 0x230498},
    {0x449048, 0x111610, 0x1116d0, 0x230498}, {0x449050, 0x1119c0, 0x111a80, 0x230498}, {0x44904c, 0x1117e0, 0x1118b0, 0x230498},
    {0x448c30, 0xe5a30, 0xe5af0, 0x230498}, {0x448c4c, 0xe8da0, 0xe5dd0, 0x230498}, {0x448c34, 0xe5c00, 0xe5cc0, 0x230498},
    {0x448c48, 0xe91f0, 0xe6740, 0x230498}, {0x448c50, 0xe92a0, 0xe6850, 0x230498}, {0x448c3c, 0xe8fe0, 0xe6410, 0x230498},
    {0x448c58, 0xe9400, 0xe6a70, 0x230498}, {0x448c5c, 0xe94b0, 0xe6b80, 0x230498}, {0x448c60, 0xe9560, 0xe6c90, 0x230498},
    {0x448c44, 0xe9140, 0xe6630, 0x230498}, {0x448c68, 0xe96c0, 0xe6eb0, 0x230498}, {0x448c70, 0xe9820, 0xe70d0, 0x230498},
    {0x448c6c, 0xe9770, 0xe6fc0, 0x230498}, {0x448c54, 0xe9350, 0xe6960, 0x230498}, {0x448c64, 0xe9610, 0xe6da0, 0x230498},
    {0x448c40, 0xe9090, 0xe6520, 0x230498}, {0x448c38, 0xe8f30, 0xe6300, 0x230498}, {0x448394, 0x823b0, 0x7f5d0, 0x230498},
    {0x4483a0, 0x82570, 0x82680, 0x230498}, {0x448fa4, 0x102100, 0xfcad0, 0x230498}, {0x4483a4, 0x7fca0, 0x7fd80, 0x230498},
    {0x448558, 0x91170, 0x90340, 0x230498}, {0x448b34, 0x9b7c0, 0x94980, 0x230498}, {0x448b74, 0xa0d80, 0x9f730, 0x230498},
    {0x44855c, 0x90450, 0x90510, 0x230498}, {0x448560, 0x90620, 0x906e0, 0x230498}, {0x448b98, 0xb3fe0, 0xb1110, 0x230498},
    {0x448b9c, 0xb40a0, 0xb1220, 0x230498}, {0x477724, 0x16dab0, 0x16b440, 0x25e608}, {0x477778, 0x16f050, 0x16dcb0, 0x25e608},
    {0x4495b8, 0x113720, 0x1137e0, 0x254c48}, {0x4495bc, 0x1195f0, 0x117120, 0x254c48}, {0x4495c0, 0x113bd0, 0x117460, 0x254c48},
    {0x4495c4, 0x1196b0, 0x1182d0, 0x254c48}, {0x4495c8, 0x119770, 0x118710, 0x254c48}, {0x4495cc, 0x119830, 0x117cb0, 0x254c48},
    {0x4753ec, 0x161810, 0x158cd0, 0x260968}, {0x449af8, 0x13d520, 0x13d330, 0x25abbc}, {0x449a8c, 0x138e00, 0x134c40, 0x258f74},
    {0x449a7c, 0x132a10, 0x1325b0, 0x258f74}, {0x449a84, 0x133130, 0x132d40, 0x258f74}, {0x449a88, 0x133820, 0x133000, 0x258f74},
    {0x449a98, 0x139fb0, 0x139390, 0x258f74}, {0x449a9c, 0x13b060, 0x13a8e0, 0x258f74}, {0x449aa0, 0x13b110, 0x13b320, 0x258f74},
};
constexpr uint32_t kGetter928 = 0x12bd90, kGetterSound = 0x131be0;

// kPlayback and kRecord are neighbouring words, so ReadWords(kPlayback, 2) reads both flags in
// that order. Apart from kLogDevice and the other words that SetUp fills, these start at zero in
// each test.
constexpr uint32_t kMode = 0x477d80, kLaunchType = 0x477d84, kPlayback = 0x477d70, kRecord = 0x477d74,
                   kLogDevice = 0x296190, kErrorDevice = 0x296194, kExitRequest = 0x2c514c, kLowestKb = 0x29b600,
                   kStartKb = 0x477d78, kObjectData = 0x38511c, kObjectCount = 0x385120, kActorGlobal = 0x447f7c;
// Two marker values that main passes on to the log fake as the device of a line. They must differ,
// because Formats tells the log from the error output by them.
constexpr uint32_t kLogDeviceValue = 0x10C0DE10, kErrorDeviceValue = 0xE4404DE5;

// Widens byte by byte without decoding, which is right for plain ASCII. A test text with other
// characters would not match what the guest code produces.
std::u16string U16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Replaces what main calls with fakes that note their arguments, then lets the tests compare the
// notes. The notes pile up over several runs within one test, so a test that loops over cases has
// to clear calls, lines, opened or destroyed itself wherever it counts them. Guest memory likewise
// keeps its contents between runs: the class globals stay filled after the first one.
class GameMainTest : public MainLoopFixture {
protected:
    void SetUp() override {
        MainLoopFixture::SetUp();
        // Has to come before the words and texts below, which lie inside this range. It also sets
        // the global of each class row to null, and that is the condition for main to register the
        // class.
        std::memset(GuestPtr(0x229000), 0, 0x480000 - 0x229000);
        WriteWords(kLogDevice, {kLogDeviceValue});
        WriteWords(kErrorDevice, {kErrorDeviceValue});
        // The largest non-negative signed value, so the first memory measurement of a run is lower
        // and replaces it.
        WriteWords(kLowestKb, {0x7FFFFFFF});
        // What earlier code left on the stack: main's frame starts out as garbage.
        std::memset(GuestPtr(kStackTop - 0x10000), 0xEE, 0x10000);
        // The lookup table's slots hold stale routines until main clears them.
        for (uint32_t i = 0; i < 32; ++i) WriteWords(0x2f5af8 + 4 * i, {0x5A5A0000 + i});
        WriteTexts();
        FakeText();
        FakeFiles();
        FakeEngine();
        std::vector<std::pair<uint32_t, FakeFunction>> class_fakes;
        for (int i = 0; i < 171; ++i) FakeClassRow(i, class_fakes);
        FakeMany(std::move(class_fakes));
        for (uint32_t getter : {kGetter928, kGetterSound})
            Fake(getter, [this, getter](GuestContext* c) {
                calls.push_back(getter == kGetter928 ? "getter 928" : "getter sound");
                c->esp += 4;
            });
        // At a fake's entry esp points at the return address, so the arguments begin at esp + 4.
        // Throwing stops main on the spot; returning would let it run on with the null pointer it
        // has just complained about.
        Fake(0x31720, [](GuestContext* c) {
            throw AssertionStopped{ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)};
        });
        Fake(0x17d3a2, [this](GuestContext* c) {
            sleep_arg = ReadGuestU32(c->esp + 4);
            // The stack is back at the frame's saved registers: the argument and the return address.
            sleep_balanced = c->esp == ReadGuestU32(c->ebp - 0x10) - 8;
            // The word at ebp - 4 is main's exception state, the number that tells the handler
            // which local objects exist. Several fakes sample it to check that main changes it at
            // the right moments.
            state_asleep = ReadGuestU32(c->ebp - 4);
            // Main's registration heads the exception chain: the previous head, then the handler.
            frame_registration = {ReadGuestU32(kpcr) - c->ebp, ReadGuestU32(c->ebp - 0xC), ReadGuestU32(c->ebp - 8)};
            throw MainAsleep{};
        });
        Fake(0x18fb80, [](GuestContext* c) {  // the stack probe
            // The caller passes the wanted frame size in eax, and the probe returns with esp
            // lowered by it. The return address is moved down first so that the usual pop of four
            // bytes ends the call: with esp 0x1000 and eax 0x100, it is rewritten at 0xF00 and esp
            // ends at 0xF04, which is 0x100 below the caller's 0x1004.
            const uint32_t ret = ReadGuestU32(c->esp);
            c->esp -= c->eax;
            WriteGuestU32(c->esp, ret);
            c->esp += 4;
        });
    }

    // Fills in the literals main reads, with short words that the launch texts of the tests then
    // use, such as -lows or REC=. A test may overwrite one of them before its run, as some do with
    // the default record name at 0x262f54.
    void WriteTexts() {
        program_name = Wide(u"Tarnwick");
        // This address holds a pointer to the text, whereas most of the others hold the characters
        // themselves. The five list names further down are pointers as well, one word apart from
        // 0x29b604.
        WriteWords(0x29b5fc, {Wide(u"tw.xbe")});
        WriteWideText(0x22fa98, u"%s %s");
        WriteText(0x260a9c, "RELAUNCHED");
        WriteText(0x262fb0, "-pa");
        WriteText(0x262fa8, "-pb");
        WriteWideText(0x262f6c, u"recplay");
        WriteWideText(0x260a48, u"REC=");
        WriteWideText(0x262f54, u"zdefault");
        WriteText(0x262f68, "%S");
        WriteWideText(0x262f48, u".rec");
        WriteWideText(0x260280, u"D:\\%s");
        WriteWideText(0x260274, u"U:\\%s");
        WriteText(0x262eac, "srcA");
        WriteText(0x262eb8, "dstA");
        WriteText(0x262e94, "srcB");
        WriteText(0x262ea0, "dstB");
        WriteWideText(0x262e84, u"nosnd");
        WriteWideText(0x262e78, u"lows");
        WriteWideText(0x262e70, u"wrn");
        WriteText(0x262e38, "U:\\*");
        WriteText(0x262d5c, "U:\\%s");
        WriteWideText(0x262c80, u"first.lst");
        WriteWideText(0x262b90, u"mode0.lst");
        for (uint32_t i = 0; i < 5; ++i) WriteWords(0x29b604 + 4 * i, {Wide(U16("list" + std::to_string(i)))});
        WriteWideText(0x262c6c, u"cmd=");
        WriteWideText(0x262c60, u"exec ");
        WriteWideText(0x262b30, u"S:%s");
        WriteWideText(0x262b18, u"T:%s");
        WriteWideText(0x2298a8, u"");
    }

    // ---- text routines ----
    std::u16string Format(uint32_t format, uint32_t args, bool wide_format) {
        // Here args is the guest address of the first variadic argument, and each conversion takes
        // one four-byte word from it. The wide format "%s %s" with pointers to "tw.xbe" and "Map1"
        // gives "tw.xbe Map1". Numbers and "%%" are not handled: whatever follows a percent sign
        // is taken as a conversion of a text pointer.
        std::u16string f = wide_format ? ReadWideText(format) : U16(ReadText(format)), out;
        for (size_t i = 0; i < f.size(); ++i) {
            if (f[i] == '%' && i + 1 < f.size()) {
                const char16_t k = f[++i];
                const uint32_t a = ReadGuestU32(args);
                args += 4;
                // Wide formats take %s wide; 8-bit ones take %S wide and %s 8-bit.
                if ((k == 's' && wide_format) || k == 'S') out += ReadWideText(a);
                else out += U16(ReadText(a));
            } else {
                out += f[i];
            }
        }
        return out;
    }
    // Hands out four 4096-byte buffers in turn, so a converted text stays intact until the fourth
    // call after it reuses its buffer. The conversions cut at 1023 characters, which fits even
    // when wide: 2048 bytes with the terminator.
    uint32_t Temp() {
        const uint32_t t = temps[temp_next];
        temp_next = (temp_next + 1) % 4;
        return t;
    }
    void FakeText() {
        for (uint32_t& t : temps) t = AllocData(4096);
        // A variadic routine with the destination at esp + 4, the format at esp + 8 and the values
        // from esp + 12. The fake removes the return address alone, since the caller of such a
        // routine clears its own arguments. The cut leaves room for the terminator in a buffer of
        // 1024 characters.
        Fake(0x138d0, [this](GuestContext* c) {
            std::u16string s = Format(ReadGuestU32(c->esp + 8), c->esp + 12, true);
            if (s.size() > 1023) s.resize(1023);
            WriteWideText(ReadGuestU32(c->esp + 4), s);
            c->esp += 4;
        });
        // The 8-bit counterpart formats in wide characters first and then drops the high byte of
        // each, which loses nothing for ASCII. It does not cut, so the destination must be large
        // enough for the whole result.
        Fake(0x190276, [this](GuestContext* c) {
            std::u16string s = Format(ReadGuestU32(c->esp + 8), c->esp + 12, false);
            std::string n;
            for (char16_t ch : s) n += static_cast<char>(ch);
            WriteText(ReadGuestU32(c->esp + 4), n);
            c->esp += 4;
        });
        Fake(0x315a0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string s;
                 for (char16_t ch : ReadWideText(a[0])) s += static_cast<char>(ch);
                 const uint32_t t = Temp();
                 WriteText(t, s.substr(0, 1023));
                 return t;
             }));
        Fake(0x31660, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t t = Temp();
                 WriteWideText(t, U16(ReadText(a[0])).substr(0, 1023));
                 return t;
             }));
        // Returns the guest address inside the first text where the second begins, or 0 when it is
        // absent, so main can use the result both as a yes or no and as a position.
        Fake(0x190170, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const size_t at = ReadText(a[0]).find(ReadText(a[1]));
                 return at == std::string::npos ? 0u : a[0] + static_cast<uint32_t>(at);
             }));
        Fake(0x4b240, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return program_name; }));
        // Returns 2 so that a startup mode of 2 can be traced back to this routine. mode_text
        // stays empty when it is not called, which is how the launch test shows that type 3 is
        // decided without it.
        Fake(0x172c20, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 mode_text = ReadWideText(a[0]);
                 return 2u;
             }));
        // Finds a switch anywhere in the text when a dash or slash stands directly before the
        // word: "Map1 -lows" answers 1 for "lows", "Map1 lows" answers 0. The guest address of the
        // word is noted rather than its text, so a test can count how often one particular switch
        // was asked for.
        Fake(0x309d0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const std::u16string text = ReadWideText(a[0]), word = ReadWideText(a[1]);
                 switch_words.push_back(a[1]);
                 return text.find(u"-" + word) != std::u16string::npos ||
                                text.find(u"/" + word) != std::u16string::npos
                            ? 1u
                            : 0u;
             }));
        // This buffer is empty until the fake at 0x321e0 copies the command line into it. Code
        // that asks through 0x2f830 after that call therefore sees the text main passed there.
        global_command_line = AllocData(4096);
        Fake(0x2f830, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return global_command_line; }));
        Fake(0x31960, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x262c78u);
                 title_program = ReadWideText(a[1]);
                 return 0x7171E;
             }));
        Fake(0x31760, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The string is handed over empty: no data, no count, no room.
                 EXPECT_EQ(ReadWords(a[2], 3), (std::vector<uint32_t>{0, 0, 0}));
                 // The value runs from the end of the key to the next blank. In "tw.xbe Map1
                 // cmd=go" the key is found at 12 and the value starts at 16. With no blank after
                 // it, find returns npos and the computed length is huge, and substr cuts that to
                 // the end of the text, giving "go".
                 const std::u16string text = ReadWideText(a[0]), key = ReadWideText(a[1]);
                 const size_t at = text.find(key);
                 if (at == std::u16string::npos) return 0u;
                 SetString(a[2], text.substr(at + key.size(), text.find(u' ', at) - at - key.size()));
                 return 1u;
             }));
        // Counted wide strings.
        Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The object arrives in ecx and its address is returned in eax, as member
                 // functions of this kind do; the one stack argument is removed by the callee,
                 // hence Stdcall.
                 SetString(c->ecx, ReadWideText(a[0]));
                 return c->ecx;
             }));
        // Joins two counted strings into a third: the left one is in ecx, the destination is the
        // first argument and the right one the second. It also notes the exception state, because
        // at this moment the prefix is the temporary main has to account for.
        Fake(0x23a80, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 states.push_back(ReadGuestU32(c->ebp - 4));
                 SetString(a[0], StringText(c->ecx) + StringText(a[1]));
                 return a[0];
             }));
        Fake(0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 states.push_back(ReadGuestU32(c->ebp - 4));
                 SetString(c->ecx, StringText(a[0]));
                 return c->ecx;
             }));
        Fake(0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadGuestU32(c->ecx + 4), 0u);
                 EXPECT_EQ(a[0], 2u);
                 return 0u;
             }));
        // Notes the address of each string destroyed but leaves its memory alone. Tests count the
        // entries: one for the command string when no command is given, three when the two
        // temporaries of a command are added.
        Fake(0x11e90, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back(c->ecx);
                 return 0u;
             }));
    }
    // A counted string is three words: data, count and capacity, with the terminator included in
    // the count. "go" is stored with a count of 3, and an empty text with a count of 1, which
    // differs from a string that was never set and has 0. The earlier buffer is simply left
    // behind.
    void SetString(uint32_t string, const std::u16string& text) {
        const uint32_t data = AllocData(static_cast<uint32_t>(2 * text.size() + 2));
        WriteWideText(data, text);
        const uint32_t count = static_cast<uint32_t>(text.size() + 1);
        WriteWords(string, {data, count, count});
    }
    // A count of 0 means that there may be no data pointer to follow, so the text is read only
    // when the count says something is there.
    std::u16string StringText(uint32_t string) {
        return ReadGuestU32(string + 4) != 0 ? ReadWideText(ReadGuestU32(string)) : u"";
    }

    // ---- files: the utility drive is a temporary host folder ----
    void FakeFiles() {
        // Any non-zero launch_result is returned as an error code with both output buffers left
        // untouched. Otherwise the type goes to the first and the text to the second, and 0
        // reports success.
        Fake(0x17e5c6, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (launch_result != 0) return launch_result;
                 WriteWords(a[0], {launch_type});
                 WriteText(a[1], launch_text);
                 return 0u;
             }));
        // Keeps the name, access, share mode, disposition and attributes; the fourth and seventh
        // arguments are not recorded. open_result starts as 0xFFFFFFFF, the value of a failed
        // open, so without further setup the record file counts as missing.
        Fake(0x17e017, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 opened.push_back({ReadText(a[0]), a[1], a[2], a[4], a[5]});
                 return open_result;
             }));
        Fake(0x17dae0, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("close " + std::to_string(a[0]));
                 return 1u;
             }));
        // Delivers a recognisable word and reports four bytes read. The write fake prints the word
        // it is given, so the tests can see that exactly what was read is written back: 0xF11E0004
        // appears as 4045275140.
        Fake(0x17dbd0, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("read " + std::to_string(a[0]) + " " + std::to_string(a[2]));
                 WriteWords(a[1], {0xF11E0004});
                 WriteWords(a[3], {4});
                 return 1u;
             }));
        Fake(0x17de17, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("seek " + std::to_string(a[0]) + " " + std::to_string(a[1]) + " " + std::to_string(a[3]));
                 return 0u;
             }));
        Fake(0x17dcbd, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("write " + std::to_string(a[0]) + " " + std::to_string(ReadGuestU32(a[1])) + " " +
                                 std::to_string(a[2]));
                 return 1u;
             }));
        Fake(0x17e484, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("copy " + ReadText(a[0]) + " " + ReadText(a[1]) + " " + std::to_string(a[2]));
                 return 1u;
             }));
        // 0x23 has the lowest bit set, which marks a file as read-only. The record file test
        // expects 0x22, shown as 34, in the following attribute call: that bit is cleared and the
        // others are kept.
        Fake(0x17f15c, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("getattr " + ReadText(a[0]));
                 return 0x23u;
             }));
        Fake(0x17f0b6, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("setattr " + ReadText(a[0]) + " " + std::to_string(a[1]));
                 return 1u;
             }));
        // Takes a snapshot of the folder at the start of a listing, so files deleted later do not
        // disturb it. With no drive, or an empty one, there is no first record and the answer is
        // 0xFFFFFFFF, the invalid handle.
        Fake(0x180315, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadText(a[0]), "U:\\*");
                 listing.clear();
                 if (!drive.empty())
                     for (const auto& e : fs::directory_iterator(drive)) listing.push_back(e.path());
                 // A directory iterator promises no order. Sorting by name makes "the first 50
                 // listed" mean f00 to f49 on any host, which the housekeeping test relies on.
                 std::sort(listing.begin(), listing.end());
                 listed = 0;
                 last_error = 0;
                 if (!NextFile(a[1])) return 0xFFFFFFFFu;
                 return 0x5EA4C4u;
             }));
        Fake(0x180422, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x5EA4C4u);
                 if (NextFile(a[1])) return 1u;
                 // 18 is the system's code for no more files. It is set when the listing runs out,
                 // so code that asks for the last error can tell the normal end from a failure.
                 last_error = 18;
                 return 0u;
             }));
        Fake(0x17dafe, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return last_error; }));
        // Only paths on the utility drive are mapped to the host folder; any other prefix counts
        // as a failed delete and touches nothing. The test of failing deletes makes use of this by
        // changing the drive letter in the format.
        Fake(0x17f23d, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const std::string path = ReadText(a[0]);
                 if (path.rfind("U:\\", 0) != 0) return 0u;
                 return fs::remove(drive / path.substr(3)) ? 1u : 0u;
             }));
        // The caller states the size of the structure, 32 bytes, in its first word. The available
        // physical memory is at offset 12, the one field the fake fills. The default of 0x1234567
        // bytes is 18641 when shifted down to KB.
        Fake(0x17d118, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadGuestU32(a[0]), 32u);
                 WriteWords(a[0] + 12, {available_bytes});
                 return 1u;
             }));
        // The real newest-first sort is the reference's job here: a plain sort by write time.
        Fake(0x174990, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Each listing record is 320 bytes with its 64-bit write time at offset 20. The
                 // records are copied out, sorted and copied back, so whole entries move together
                 // with their names. The times are read with memcpy because a byte vector is not a
                 // place to read a 64-bit number from directly.
                 std::vector<std::vector<uint8_t>> records(a[1], std::vector<uint8_t>(320));
                 for (uint32_t i = 0; i < a[1]; ++i) std::memcpy(records[i].data(), GuestPtr(a[0] + 320 * i), 320);
                 std::stable_sort(records.begin(), records.end(), [](const auto& x, const auto& y) {
                     uint64_t tx, ty;
                     std::memcpy(&tx, x.data() + 20, 8);
                     std::memcpy(&ty, y.data() + 20, 8);
                     return tx > ty;
                 });
                 for (uint32_t i = 0; i < a[1]; ++i) std::memcpy(GuestPtr(a[0] + 320 * i), records[i].data(), 320);
                 sorted_count = a[1];
                 return 0u;
             }));
    }
    // Turns the next host file into a listing record: zeros, the write time at 20 and the name at
    // 44. The host clock has its own epoch and unit, so the time is good for comparing but is no
    // real guest date. The cast to unsigned keeps the order as long as the counts have the same
    // sign.
    bool NextFile(uint32_t record) {
        if (listed >= listing.size()) return false;
        const fs::path& p = listing[listed++];
        const uint64_t time = static_cast<uint64_t>(fs::last_write_time(p).time_since_epoch().count());
        std::memset(GuestPtr(record), 0, 320);
        std::memcpy(GuestPtr(record + 20), &time, 8);
        WriteText(record + 44, p.filename().string());
        return true;
    }
    // Files f00, f01, ... with write times one minute apart, in the order given by `ages`
    // (a larger age is older).
    void MakeDrive(const std::vector<int>& ages) {
        // The process id keeps test processes that run side by side out of each other's folders.
        // The folder is emptied first, so each call starts from exactly the files it makes.
        drive = fs::temp_directory_path() / ("i31_drive_" + std::to_string(::getpid()));
        fs::remove_all(drive);
        fs::create_directories(drive);
        const auto now = fs::file_time_type::clock::now();
        for (size_t i = 0; i < ages.size(); ++i) {
            char name[16];
            snprintf(name, sizeof name, "f%02zu", i);
            // The temporary stream is closed at the end of this statement. That has to happen
            // before the next line, since a later write to the file would replace the age set
            // there with the present time.
            std::ofstream(drive / name) << i;
            fs::last_write_time(drive / name, now - std::chrono::minutes(ages[i]));
        }
    }
    std::set<std::string> DriveFiles() {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(drive)) out.insert(e.path().filename().string());
        return out;
    }
    // Tests that made no drive leave the path empty, and the check keeps remove_all away from it.
    void TearDown() override {
        if (!drive.empty()) fs::remove_all(drive);
        MainLoopFixture::TearDown();
    }

    // ---- engine, classes and the rest ----
    void FakeEngine() {
        Fake(0x321e0, [this](GuestContext* c) {
            // Captures what main hands over at this one moment. The flags, the manager's words and
            // the exception state have to be read now, because main changes them again before it
            // sleeps. The second argument is the command line and the seventh the record manager,
            // whose name starts at offset 12.
            core_args = ReadWords(c->esp + 4, 9);
            core_command_line = ReadWideText(core_args[1]);
            WriteWideText(global_command_line, core_command_line);
            record_flags_at_core = {ReadGuestU32(kPlayback), ReadGuestU32(kRecord)};
            engine_flags_at_core = {ReadGuestU32(0x2c5130), ReadGuestU32(0x2c5140)};
            manager_at_core = ReadWords(core_args[6], 3);
            state_at_core = ReadGuestU32(c->ebp - 4);
            manager_name = ReadWideText(core_args[6] + 12);
            // Stands in for a recording opened during this call: the archive pointer goes into the
            // manager at offset 8, where main later finds, closes and clears it.
            if (record_archive != 0) WriteWords(core_args[6] + 8, {record_archive});  // a recording open
            c->esp += 4;
        });
        Fake(0x171d00, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("copy-if-changed " + ReadText(a[0]) + " " + ReadText(a[1]) + " " + std::to_string(a[2]));
                 return 0u;
             }));
        Fake(0x171f10, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("cache " + Narrow(ReadWideText(a[0])) + " " + std::to_string(a[1]));
                 return 0u;
             }));
        Fake(0x172220, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("preload " + Narrow(ReadWideText(a[0])) + " " + std::to_string(a[1]));
                 return 0u;
             }));
        Fake(0x16fbb0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, 0x477d90u);
                 level_name = ReadText(a[0]);
                 return 0u;
             }));
        Fake(0x16fbe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, 0x477d90u);
                 calls.push_back("screen mode " + std::to_string(a[0]));
                 return 0u;
             }));
        Fake(0x16fc60, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 calls.push_back("screen finish");
                 return 0u;
             }));
        Fake(0x171620, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 calls.push_back("screen wait");
                 return 0u;
             }));
        // Returns engine_result, so a value of 0 sends main past all engine steps to its sleep.
        // The exception state noted here is the first entry of states in a run.
        Fake(0x176c60, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back("engine create");
                 states.push_back(ReadGuestU32(c->ebp - 4));
                 return engine_result;
             }));
        // The result is a floating-point number left on the FPU stack, not in eax. One has to be
        // pushed even when the prepared times have run out, or the caller would pop a value that
        // is not there.
        Fake(0x4b100, [this](GuestContext* c) {
            guest::FpuPush(c, ticks.empty() ? 0.0 : ticks.front());
            if (!ticks.empty()) ticks.pop_front();
            c->esp += 4;
        });
        // Main keeps the engine in edi when it enters the loop, without a stack argument, so the
        // register is what the test has to check.
        Fake(0x174590, [this](GuestContext* c) {
            calls.push_back("main loop");
            loop_edi = c->edi;
            c->esp += 4;
        });
        Fake(0x11e10, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 // The iterator in ecx holds the wanted class and then the index. The index moves
                 // before the first test, so a start value of 0xFFFFFFFF wraps to 0 and the first
                 // object is looked at too. The count is compared before the table is read; an
                 // index equal to the count means there is no further match.
                 uint32_t index = ReadGuestU32(c->ecx + 4);
                 const uint32_t filter = ReadGuestU32(c->ecx), count = ReadGuestU32(kObjectCount);
                 do {
                     ++index;
                 } while (index < count &&
                          ReadGuestU32(ReadGuestU32(ReadGuestU32(kObjectData) + 4 * index) + 36) != filter);
                 WriteGuestU32(c->ecx + 4, index);
                 return 0u;
             }));
        // The engine: client with one viewport, the viewport owner at +68, the render device at +76.
        engine = AllocData(128);
        client = AllocData(64);
        viewport = AllocData(64);
        owner = AllocData(16);
        device = AllocData(128);
        const uint32_t viewports = AllocData(4), owner_vtable = AllocData(0x100), commands_vtable = AllocData(16);
        WriteWords(viewports, {viewport});
        // The client holds its viewports as an array, the data pointer at 44 and the count at 48.
        // The next line sets four words of the engine: client at 64, owner at 68, nothing at 72
        // and the render device at 76.
        WriteWords(client + 44, {viewports, 1});
        WriteWords(engine + 64, {client, owner, 0, device});
        WriteWords(owner, {owner_vtable});
        // The method sits at offset 0x98 of the owner's table. A call on another object or with
        // another viewport is noted with " other" at the end, so a comparison with the exact text
        // fails while a search by prefix still finds it.
        WriteWords(owner_vtable + 0x98, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back(std::string("show viewport") + (c->ecx == owner && a[0] == viewport ? "" : " other"));
                       return 0u;
                   }))});
        // Commands go to a second interface inside the viewport, with a table of its own at offset
        // 44. Its method must therefore get viewport + 44 in ecx, not the start of the viewport.
        WriteWords(viewport + 44, {commands_vtable});
        WriteWords(commands_vtable, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back("run " + Narrow(ReadWideText(a[0])) + (c->ecx == viewport + 44 ? "" : " other") +
                                       (a[1] == kLogDeviceValue ? "" : " device?"));
                       return 1u;
                   }))});
        // This default applies to tests that set launch_text and call RunMain themselves.
        // RunLaunch overwrites it on each call, and with 0 unless it is asked for an engine.
        engine_result = engine;
    }
    static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
    // Both fakes write to one list, 2 * i for a registration and 2 * i + 1 for a link, so a single
    // comparison covers which classes were called and in what order. The link of index 35, for
    // example, appears as 71.
    void FakeClassRow(int i, std::vector<std::pair<uint32_t, FakeFunction>>& fakes) {
        const ClassRowAddresses r = kRows[i];
        fakes.emplace_back(r.registration, [this, i, r](GuestContext* c) {
            EXPECT_EQ(ReadGuestU32(c->esp + 4), r.package) << "row " << i + 1;
            class_calls.push_back(2 * i);
            // Each class gets a record value that contains its index, so a result stored in the
            // wrong global shows up. register_results can replace it for one row, for instance
            // with 0 to imitate a registration that yields nothing.
            c->eax = register_results.count(i) ? register_results[i] : 0xC1A50000 + i;
            c->esp += 4;
        });
        fakes.emplace_back(r.link, [this, i, r](GuestContext* c) {
            class_calls.push_back(2 * i + 1);
            // Reads the class global while the link runs, not afterwards. It would show 0 here if
            // main stored the record too late.
            linked_globals.push_back(ReadGuestU32(r.global));
            c->esp += 4;
        });
    }
    // Objects of the 1,848-byte actor class (and one of another class between them).
    void MakeActors(const std::vector<std::u16string>& packages, const std::vector<std::u16string>& folders) {
        // The two lists must have the same length, one entry per actor. An object of another class
        // comes first in the table, so taking objects without checking their class gives wrong
        // results and the first actor sits at index 1.
        std::vector<uint32_t> objects;
        const uint32_t other = AllocData(2048);
        WriteWords(other + 36, {0x07E4});
        objects.push_back(other);
        for (size_t i = 0; i < packages.size(); ++i) {
            const uint32_t actor = AllocData(2048);
            WriteWords(actor + 36, {0xC1A50000 + 32});  // the record that row 33 registers
            // An empty name leaves the string at three zero words, a count of 0. To get an empty
            // text with a count of 1, a test has to call SetString itself.
            if (!packages[i].empty()) SetString(actor + 1824, packages[i]);
            if (!folders[i].empty()) SetString(actor + 1632, folders[i]);
            objects.push_back(actor);
        }
        const uint32_t table = AllocData(4 * static_cast<uint32_t>(objects.size()));
        for (size_t i = 0; i < objects.size(); ++i) WriteGuestU32(table + 4 * static_cast<uint32_t>(i), objects[i]);
        WriteWords(kObjectData, {table});
        WriteWords(kObjectCount, {static_cast<uint32_t>(objects.size())});
    }

    // Runs main from its start with three zero arguments and takes the sleep as the normal end.
    // ASSERT_NE leaves just this helper, so the calling test goes on after a failed lookup. The
    // stack check made in the sleep fake applies to every run made this way.
    void RunMain() {
        PrepareCall({0, 0, 0});
        const GuestFunction main = LookupGuestFunction(0x178df0);
        ASSERT_NE(main, nullptr);
        EXPECT_THROW(main(&ctx), MainAsleep);
        EXPECT_EQ(sleep_arg, 100u);
        EXPECT_TRUE(sleep_balanced);
    }
    // Sets the launch data and chooses whether an engine is created. Without one, main stops short
    // of everything that follows the creation, which is enough for tests of names, modes and
    // classes.
    void RunLaunch(uint32_t type, std::string text, bool with_engine = false) {
        launch_type = type;
        launch_text = std::move(text);
        engine_result = with_engine ? engine : 0;
        RunMain();
    }
    // The prefix has to be long enough to separate similar notes: "copy " with its blank leaves
    // out the copy-if-changed entries, and "screen f" leaves out the screen mode.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    // Log lines are told apart by the guest address of their format, not by their text, so the
    // tests do not depend on the wording.
    std::vector<uint32_t> Formats(uint32_t device) {
        std::vector<uint32_t> out;
        for (const LoggedLine& l : lines)
            if (l.device == device) out.push_back(l.format);
        return out;
    }

    struct Opened {
        std::string name;
        uint32_t access, share, disposition, attributes;
    };
    // temp_next and the buffers in temps are used by Temp alone. The fields below are either
    // settings, read by the fakes during a run, or notes that the fakes leave behind.
    uint32_t program_name = 0, global_command_line = 0, temps[4] = {}, temp_next = 0;
    uint32_t launch_result = 0, launch_type = 3, open_result = 0xFFFFFFFF, sleep_arg = 0, available_bytes = 0x1234567;
    std::string launch_text, level_name;
    std::u16string mode_text, core_command_line, manager_name, title_program;
    std::vector<uint32_t> core_args, destroyed, class_calls, linked_globals;
    std::vector<uint32_t> record_flags_at_core, manager_at_core;
    uint32_t state_at_core = 0, state_asleep = 0;
    std::vector<uint32_t> frame_registration, engine_flags_at_core, states;
    std::map<int, uint32_t> register_results;
    std::vector<std::string> calls;
    std::vector<uint32_t> switch_words;
    std::vector<Opened> opened;
    // An empty path means that the test has no utility drive: listings find nothing and there is
    // nothing to remove at the end.
    fs::path drive;
    std::vector<fs::path> listing;
    size_t listed = 0;
    uint32_t last_error = 0;
    uint32_t sorted_count = 0;
    bool sleep_balanced = false;
    uint32_t engine = 0, client = 0, viewport = 0, owner = 0, device = 0, engine_result = 0, loop_edi = 0;
    uint32_t record_archive = 0;
    std::deque<double> ticks;
};

TEST_F(GameMainTest, LaunchDataGivesTheCommandLineAndTheStartupMode) {
    struct Case {
        uint32_t type;
        std::string text;
        uint32_t mode;
    };
    const Case cases[] = {
        {3, "Map1 RELAUNCHED -pa -pb", 4},  // the relaunch text wins over the pair
        {3, "", 0},
        {3, "Map1 -pb", 1},        // no first text of the pair
        {3, "Map1 -pa -pb", 0},    // both texts of the pair
        {3, "Map1 -pa", 1},
        {1, "Map2?x", 2},          // other types: the wide routine decides
    };
    for (const Case& c : cases) {
        WriteWords(kMode, {0xBAD});
        mode_text.clear();
        RunLaunch(c.type, c.text);
        EXPECT_EQ(ReadGuestU32(kMode), c.mode) << c.text;
        EXPECT_EQ(core_command_line, u"tw.xbe " + U16(c.text));
        EXPECT_EQ(mode_text, c.type == 3 ? u"" : U16(c.text));
    }
    // The command line and the record manager lie at addresses that depend on the stack, so these
    // two arguments are compared with themselves and just the fixed ones are really tested.
    EXPECT_EQ(core_args, (std::vector<uint32_t>{0x237f20, core_args[1], 0x29be28, 0x29b618, 0x2bc4ac, 0x2bc4bc,
                                                core_args[6], 0x178d90, 1}));
    EXPECT_EQ(ReadWideText(0x29b578), u"Tarnwick");
    // All 32 slots are compared, because SetUp filled them with stale values. The zeros show that
    // main clears the slots it has no routine for.
    EXPECT_EQ(ReadWords(0x2f5af8, 32),
              (std::vector<uint32_t>{0x19f70,  0x1a000,  0x50110,  0x50620,  0x506b0, 0x501a0, 0x502c0, 0x50350,
                                     0x503e0,  0x50500,  0x50470,  0x50230,  0x50590, 0x507d0, 0x50860, 0x50740,
                                     0,        0,        0,        0x508f0,  0x139100, 0x139190, 0x139220, 0x13d5e0,
                                     0,        0,        0,        0,        0,       0,       0,       0}));
    EXPECT_EQ(ReadGuestU32(0x2c513c), 1u);
}

// 1168 is the system's code for an element that was not found. In contrast to a successful query
// with no text, the command line is completely empty here, without the program's name, and the
// mode that was set before survives.
TEST_F(GameMainTest, AFailedLaunchQueryLogsAndKeepsTheModeWithAnEmptyCommandLine) {
    launch_result = 1168;
    WriteWords(kMode, {3});
    RunLaunch(3, "ignored");
    EXPECT_EQ(ReadGuestU32(kMode), 3u);
    EXPECT_EQ(core_command_line, u"");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].device, kErrorDeviceValue);
    EXPECT_EQ(lines[0].format, 0x262f74u);
}

TEST_F(GameMainTest, TheCommandLineGivesTheLevelAndRecordNames) {
    struct Case {
        std::string text;
        std::string level;
        std::u16string record;
        uint32_t playback, record_mode;
    };
    // Longer than each buffer involved. The record name is cut to 507 characters so that ".rec"
    // still fits, 511 in all. Putting "U:\" in front would make 514, so the path loses its last
    // three characters and ends in the bare dot: 3 + 507 + 1 = 511.
    const std::string long_word(600, 'w');
    const Case cases[] = {
        // Mode 0 (empty text) keeps the name; in mode 1 with playback it becomes the utility drive's copy.
        {"", "", u"zdefault.rec", 1, 0},                              // only the command's own text
        {"Map1.unr?Game=x", "Map1", u"U:\\Map1.rec", 1, 0},           // name, extension, options
        {"-sw1 -sw2 Map2#spot", "Map2", u"U:\\Map2.rec", 1, 0},       // switches skipped, '#' ends the name
        {"Big Map three", "Big Map three", u"U:\\Big Map three.rec", 1, 0},  // to the end, blanks included
        {"Map3 -recplay", "", u"zdefault.rec", 0, 1},                  // record switch, no name key
        {"Map3 -recplay REC=take.rec more", "take.rec", u"take.rec", 0, 1},  // extension already there
        {"Map3 -recplay REC=take two", "take", u"take.rec", 0, 1},
        {"Map3 -recplay REC= take", "", u"zdefault.rec", 0, 1},  // a blank first: the name ends at once
        // Cut to the buffers: 255 bytes of level name; the record name keeps room for its extension,
        // and its utility-drive path is cut to 511 characters.
        {long_word, std::string(255, 'w'), u"U:\\" + std::u16string(507, 'w') + u".", 1, 0},
        {"Map3 -recplay REC=" + long_word, std::string(255, 'w'), std::u16string(507, 'w') + u".rec", 0, 1},
    };
    for (const Case& c : cases) {
        RunLaunch(3, c.text);
        EXPECT_EQ(level_name, c.level) << c.text;
        EXPECT_EQ(manager_name, c.record) << c.text;
        EXPECT_EQ(record_flags_at_core, (std::vector<uint32_t>{c.playback, c.record_mode})) << c.text;
        // These runs have no engine, and the test resets both flags itself so that a value from
        // one case cannot decide the next.
        for (uint32_t g : {kPlayback, kRecord}) WriteGuestU32(g, 0);
    }
}

// Covers the three outcomes in turn: destination missing, destination present, and no look at the
// drive at all. The same fixture is used throughout, so the notes and the playback flag are reset
// between the parts.
TEST_F(GameMainTest, TheRecordFileIsTakenFromTheUtilityDriveAndCopiedThereWhenMissing) {
    WriteWideText(0x262f54, u"replay");
    // Mode 1 with playback: the destination cannot be opened, so the file is copied there.
    RunLaunch(3, "Map1");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].name, "U:\\Map1.rec");
    // Access 0 with disposition 3 opens an existing file without asking to read or write it. The
    // open is a test for presence and creates nothing when the file is missing.
    EXPECT_EQ(std::vector<uint32_t>({opened[0].access, opened[0].share, opened[0].disposition, opened[0].attributes}),
              std::vector<uint32_t>({0, 1, 3, 0}));
    EXPECT_EQ(CallsStartingWith("copy "), std::vector<std::string>{"copy D:\\Map1.rec U:\\Map1.rec 0"});
    EXPECT_EQ(CallsStartingWith("getattr"), std::vector<std::string>{"getattr U:\\Map1.rec"});
    EXPECT_EQ(CallsStartingWith("setattr"), std::vector<std::string>{"setattr U:\\Map1.rec 34"});
    EXPECT_EQ(manager_name, u"U:\\Map1.rec");
    // The destination opens: it is closed, nothing is copied, and it is still the record file.
    calls.clear();
    opened.clear();
    // Any value other than 0xFFFFFFFF counts as a handle. The close fake prints it in decimal, so
    // 0x4A4D comes back as 19021.
    open_result = 0x4A4D;
    WriteWords(kPlayback, {0});
    RunLaunch(3, "Map1");
    EXPECT_EQ(CallsStartingWith("close"), std::vector<std::string>{"close 19021"});
    EXPECT_TRUE(CallsStartingWith("copy ").empty());
    EXPECT_EQ(manager_name, u"U:\\Map1.rec");
    // Mode 4 clears playback and mode 0 skips: the name stays as it is.
    for (const char* text : {"RELAUNCHED Map1", ""}) {
        opened.clear();
        RunLaunch(3, text);
        EXPECT_TRUE(opened.empty()) << text;
        EXPECT_EQ(record_flags_at_core[0], std::string(text).empty() ? 1u : 0u);
        WriteWords(kPlayback, {0});
    }
}

TEST_F(GameMainTest, TheEngineFlagsFollowTheSwitches) {
    struct Case {
        std::string text;
        uint32_t flag_a, flag_f, log_device;
    };
    const Case cases[] = {{"Map1", 1, 0, kLogDeviceValue},
                          {"Map1 -lows", 1, 1, kLogDeviceValue},
                          {"Map1 -nosnd", 0, 1, kLogDeviceValue},
                          {"Map1 -wrn", 1, 0, 0x2bc4bc}};
    for (const Case& c : cases) {
        // The -wrn case redirects the log device to 0x2bc4bc, and that would stay in guest memory
        // for later cases.
        WriteWords(kLogDevice, {kLogDeviceValue});
        switch_words.clear();
        RunLaunch(3, c.text);
        // The second switch is asked only without the first.
        EXPECT_EQ(std::count(switch_words.begin(), switch_words.end(), 0x262e78u), c.flag_a) << c.text;
        // Reads four neighbouring flags at once, of which the third, at 0x2c5130, follows -nosnd.
        // The flag at 0x2c5158 is 1 with either of the first two switches: "Map1 -nosnd" gives 0
        // and 1, "Map1 -lows" gives 1 and 1.
        EXPECT_EQ(ReadWords(0x2c5128, 4), (std::vector<uint32_t>{1, 0, c.flag_a, 1})) << c.text;
        EXPECT_EQ(ReadGuestU32(0x2c5140), 1u);
        EXPECT_EQ(ReadGuestU32(0x2c5158), c.flag_f) << c.text;
        EXPECT_EQ(ReadGuestU32(kLogDevice), c.log_device) << c.text;
    }
}

TEST_F(GameMainTest, EveryClassIsRegisteredAndLinkedInTableOrderUnlessAlreadyThere) {
    // A non-zero global makes main leave out both calls for this row. The unusual value also shows
    // afterwards that it was not overwritten.
    WriteWords(kRows[4].global, {0x0E4A5});  // registered before main
    RunLaunch(3, "Map1");
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 171; ++i) {
        if (i == 4) continue;
        expected.push_back(2 * i);
        expected.push_back(2 * i + 1);
    }
    EXPECT_EQ(class_calls, expected);
    for (uint32_t i = 0; i < 171; ++i)
        EXPECT_EQ(ReadGuestU32(kRows[i].global), i == 4 ? 0x0E4A5u : 0xC1A50000 + i) << "row " << i + 1;
    EXPECT_EQ(linked_globals[0], 0xC1A50000u);  // stored before the link runs
    EXPECT_EQ(CallsStartingWith("getter"), (std::vector<std::string>{"getter 928", "getter sound"}));
}

TEST_F(GameMainTest, TheEntriesInsideTheClassTableGoOnFromTheirRow) {
    RunLaunch(3, "Map1");  // main's frame, with the level name empty
    // The guest frame is still intact after the throw, so its base is kept for jumping back into
    // the middle of main. Each jump needs ebp set to it and esp set to the level that main has at
    // that point, taken from ebp - 0x10.
    const uint32_t frame = ctx.ebp;
    // The link call of row 36.
    class_calls.clear();
    calls.clear();
    ctx.ebp = frame;
    ctx.esp = ReadGuestU32(frame - 0x10);
    EXPECT_THROW(LookupGuestFunction(0x17998c)(&ctx), MainAsleep);
    ASSERT_GE(class_calls.size(), 1u);
    // 2 * 35 + 1 is a link without its registration, as the entry lies after that step. The first
    // run has filled the globals of the later rows, so main passes over them.
    EXPECT_EQ(class_calls[0], 2u * 35 + 1);  // rows 36 onwards are registered already: only the link
    EXPECT_EQ(class_calls.size(), 1u);
    EXPECT_EQ(CallsStartingWith("engine"), std::vector<std::string>{"engine create"});
    // Inside the push of row 91: and eax, [eax], then its registration with the word on the stack.
    class_calls.clear();
    // Clearing index 91 makes main register it again, which shows that the normal order resumes
    // after the odd entry. Index 90 is registered although its global is set, because the entry
    // lies beyond the check: the list is 180, 181, 182, 183.
    WriteWords(kRows[91].global, {0});
    ctx.ebp = frame;
    ctx.esp = ReadGuestU32(frame - 0x10) - 4;
    WriteGuestU32(ctx.esp, 0x230498);                 // the word the registration reads as its argument
    const uint32_t word = AllocData(4);
    WriteWords(word, {0xF0F0FFFF});
    // The first instruction at this entry reads through eax, so it has to point at readable
    // memory. What it leaves in eax does not last: the registration's result takes its place and
    // is what the global receives.
    ctx.eax = word;
    sleep_balanced = false;
    EXPECT_THROW(LookupGuestFunction(0x17a026)(&ctx), MainAsleep);
    EXPECT_TRUE(sleep_balanced);  // the word it took as its argument is removed after the call
    EXPECT_EQ(class_calls, (std::vector<uint32_t>{2 * 90, 2 * 90 + 1, 2 * 91, 2 * 91 + 1}));
    EXPECT_EQ(ReadGuestU32(kRows[90].global), 0xC1A50000u + 90);
}

TEST_F(GameMainTest, TheEntryAfterTheProgramNameRunsTheRestOfTheStartUp) {
    RunLaunch(3, "Map1");
    const uint32_t frame = ctx.ebp;
    calls.clear();
    // Changed after the first run, so the level name can be "Map7" only if the code behind this
    // entry asks for the launch data again.
    launch_text = "Map7";
    ctx.ebp = frame;
    ctx.esp = ReadGuestU32(frame - 0x10) - 8;  // wcs_copy's two arguments are still pushed
    sleep_balanced = false;
    EXPECT_THROW(LookupGuestFunction(0x178f16)(&ctx), MainAsleep);
    EXPECT_TRUE(sleep_balanced);
    EXPECT_EQ(level_name, "Map7");
    EXPECT_EQ(CallsStartingWith("engine"), std::vector<std::string>{"engine create"});
}

TEST_F(GameMainTest, HousekeepingKeepsTheFifteenNewestOfAtMostFiftyListed) {
    struct Case {
        int files;
        size_t deleted;
    };
    for (const Case c : {Case{15, 0}, Case{16, 1}, Case{51, 35}}) {
        // Ages shuffled so that listing order and age order differ.
        std::vector<int> ages;
        // 101 is prime, so these ages are all different for up to 101 files and the age order has
        // no ties. The first four are 1, 38, 75 and 11 minutes.
        for (int i = 0; i < c.files; ++i) ages.push_back((i * 37) % 101 + 1);
        MakeDrive(ages);
        lines.clear();
        calls.clear();
        sorted_count = 0;
        RunLaunch(3, "", true);  // the default record name begins with 'z'
        const std::set<std::string> left = DriveFiles();
        EXPECT_EQ(left.size(), static_cast<size_t>(c.files) - c.deleted) << c.files;
        // Reference: the 15 youngest of the first 50 listed, and any beyond 50.
        std::vector<std::pair<int, std::string>> considered;
        // Builds the expected result independently of main. Only the first 50 names compete; with
        // 51 files f50 is not considered and stays, so 15 + 1 = 16 remain and 35 go.
        for (int i = 0; i < c.files; ++i) {
            char name[16];
            snprintf(name, sizeof name, "f%02d", i);
            if (i < 50) considered.push_back({ages[i], name});
            else EXPECT_TRUE(left.count(name)) << name;
        }
        // Pairs are compared by age first, so the youngest files come to the front and the first
        // 15 are those that must survive.
        std::sort(considered.begin(), considered.end());
        for (size_t i = 0; i < considered.size(); ++i)
            EXPECT_EQ(left.count(considered[i].second), i < 15 ? 1u : 0u) << considered[i].second;
        // With 15 files or fewer there is nothing to delete and the sort is not called. Above that
        // it gets the number of records listed, 16 for the second case and 50 for the third.
        EXPECT_EQ(sorted_count, c.files > 15 ? static_cast<uint32_t>(std::min(c.files, 50)) : 0u);
        // The listing stopped at 50 is reported on the error device.
        const std::vector<uint32_t> errors = Formats(kErrorDeviceValue);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), 0x262df0u), c.files > 50 ? 1 : 0);
        const std::vector<uint32_t> logged = Formats(kLogDeviceValue);
        EXPECT_EQ(std::count(logged.begin(), logged.end(), 0x262db4u), c.files > 15 ? 15 : 0);
        EXPECT_EQ(std::count(logged.begin(), logged.end(), 0x262d68u), static_cast<long>(c.deleted));
        // The record file's write time is renewed first: 4 bytes read and written back at 0.
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.back().name, "zdefault.rec");
        EXPECT_EQ(std::vector<uint32_t>({opened.back().access, opened.back().share, opened.back().disposition,
                                         opened.back().attributes}),
                  std::vector<uint32_t>({0xC0000000, 0, 3, 0x80}));
        // The handle is the default open_result, 0xFFFFFFFF, printed in decimal. The two lines
        // that follow show the same handle, a seek to offset 0 from the start and the same four
        // bytes going back.
        EXPECT_EQ(CallsStartingWith("read"), std::vector<std::string>{"read 4294967295 4"});
        EXPECT_EQ(CallsStartingWith("seek"), std::vector<std::string>{"seek 4294967295 0 0"});
        EXPECT_EQ(CallsStartingWith("write"), std::vector<std::string>{"write 4294967295 4045275140 4"});
        opened.clear();
    }
}

TEST_F(GameMainTest, AnUpperCaseZOrAnotherNameSkipsHousekeeping) {
    // Twenty files are five more than are kept, so if housekeeping ran for either name the count
    // would drop to 15. The first name differs from the default by case alone: the comparison is
    // with a small z.
    MakeDrive(std::vector<int>(20, 5));
    for (const char16_t* name : {u"Zdefault", u"default"}) {
        WriteWideText(0x262f54, name);
        RunLaunch(3, "", true);
        EXPECT_EQ(DriveFiles().size(), 20u);
        EXPECT_TRUE(CallsStartingWith("read").empty());
    }
}

TEST_F(GameMainTest, AFailedDeleteIsLoggedAndTheNextFileStillGoes) {
    MakeDrive({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    // The delete fake accepts just paths that start with "U:\", so the changed format makes it
    // return 0. Of the 17 files two are beyond the fifteen kept, and the log has both the deletion
    // line and the failure line for each.
    WriteText(0x262d5c, "X:\\%s");  // every delete fails
    RunLaunch(3, "", true);
    const std::vector<uint32_t> logged = Formats(kLogDeviceValue);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), 0x262d40u), 2);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), 0x262d68u), 2);
}

// An engine of 0 must lead straight to the sleep. The empty list of formats shows that not a
// single line goes to the log device in such a run.
TEST_F(GameMainTest, WithoutAnEngineNothingAfterTheCreationRuns) {
    RunLaunch(3, "Map1");
    EXPECT_EQ(CallsStartingWith("engine"), std::vector<std::string>{"engine create"});
    EXPECT_TRUE(CallsStartingWith("preload").empty());
    EXPECT_TRUE(CallsStartingWith("main loop").empty());
    EXPECT_EQ(Formats(kLogDeviceValue), std::vector<uint32_t>{});
}

TEST_F(GameMainTest, TheEngineRunsThroughPreloadsReportsAndTheMainLoop) {
    struct Case {
        std::string text;
        std::vector<std::string> loads, runs, cache_copies;
    };
    const Case cases[] = {
        // Mode 1 with a level name: the first actor is passed over, the second one's packages taken.
        {"Map1 cmd=go",
         {"cache pkgB 0", "preload pkgB 1", "preload first.lst 0", "preload list0 0", "preload list1 0",
          "preload list2 0", "preload list3 0", "preload list4 0"},
         {"run exec go"},
         {"copy-if-changed srcA dstA 0", "copy-if-changed srcB dstB 0", "copy-if-changed S:dir T:dir 0"}},
        // Mode 0 (empty launch text): no level name, so the first actor's, then the mode-0 list.
        {"", {"cache pkgA 0", "preload pkgA 1", "preload mode0.lst 0"}, {}, {"copy-if-changed srcA dstA 0",
                                                                            "copy-if-changed srcB dstB 0"}},
    };
    for (const Case& c : cases) {
        MakeActors({u"pkgA", u"pkgB"}, {u"", u"dir"});
        calls.clear();
        lines.clear();
        destroyed.clear();
        WriteWords(device + 116, {1});
        WriteWords(kLowestKb, {0x7FFFFFFF});
        // Two readings time the start-up, 12.75 - 10.5 = 2.25 seconds, and two more surround the
        // cache copy, 13.25 - 13.0 = 0.25. The empty launch text has no cache copy, so it leaves
        // the last two unused.
        ticks = {10.5, 12.75, 13.0, 13.25};
        launch_type = 3;
        launch_text = c.text;
        engine_result = engine;
        RunMain();
        std::vector<std::string> loads;
        for (const std::string& call : calls)
            if (call.rfind("cache", 0) == 0 || call.rfind("preload", 0) == 0) loads.push_back(call);
        EXPECT_EQ(loads, c.loads) << c.text;
        EXPECT_EQ(CallsStartingWith("run"), c.runs) << c.text;
        EXPECT_EQ(CallsStartingWith("copy-if-changed"), c.cache_copies) << c.text;
        // Counts the finish and the wait of the loading screen, one each when a level is named and
        // none in mode 0.
        EXPECT_EQ(CallsStartingWith("screen f").size() + CallsStartingWith("screen w").size(), c.text.empty() ? 0u : 2u);
        EXPECT_EQ(destroyed.size(), c.runs.empty() ? 1u : 3u);  // the command string, and the two temporaries
        EXPECT_EQ(CallsStartingWith("show viewport"), std::vector<std::string>{"show viewport"});
        EXPECT_EQ(ReadGuestU32(device + 116), 0u);
        EXPECT_EQ(CallsStartingWith("main loop"), std::vector<std::string>{"main loop"});
        EXPECT_EQ(loop_edi, engine);
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(0x2c2f08) + 20), engine + 40);
        EXPECT_EQ(title_program, u"Tarnwick");
        EXPECT_EQ(ReadWords(kPlayback, 2), (std::vector<uint32_t>{0, 0}));
        // Start-up times: now - start, start, now; and the cache copy's seconds.
        int timed = 0;
        for (const LoggedLine& l : lines) {
            // A double takes two 32-bit words of the noted arguments, so 16 bytes hold two of
            // them. In the cache copy's line two other words come first and the seconds begin at
            // the third.
            double d[2];
            std::memcpy(d, l.args.data(), 16);
            if (l.format == 0x262b48) {
                timed += 1;
                EXPECT_EQ(d[0], 12.75 - 10.5);
                EXPECT_EQ(d[1], 10.5);
            } else if (l.format == 0x2601d0) {
                timed += 1;
                std::memcpy(d, l.args.data() + 2, 8);
                EXPECT_EQ(d[0], 0.25);
            }
        }
        EXPECT_EQ(timed, c.text.empty() ? 1 : 2);
        // Memory: the available bytes in KB are the new lowest.
        EXPECT_EQ(ReadGuestU32(kLowestKb), 0x1234567u >> 10);
        EXPECT_EQ(ReadGuestU32(kStartKb), 0x1234567u >> 10);
    }
}

TEST_F(GameMainTest, TheFileRecordManagerAndTheLogHookAreBuiltInTheFrame) {
    launch_text = "Map1";
    RunMain();
    // The manager as core_init receives it, in exception state 1.
    EXPECT_EQ(manager_at_core, (std::vector<uint32_t>{0x260640, 0x2bc4d0, 0}));
    EXPECT_EQ(state_at_core, 1u);
    // The hook lies in main's frame; +4 and the three bytes after the flag are not written.
    const uint32_t hook = ReadGuestU32(0x2c2f08);
    // The hook is a local object of main, so its address must lie between the bottom of the frame
    // and ebp. It can still be read here because nothing has reused the guest stack since the
    // throw.
    EXPECT_LT(hook, ctx.ebp);
    EXPECT_GT(hook, ctx.ebp - 0x10 - 34188);
    // (They hold the fill the call gives the fresh frames.)
    std::vector<uint32_t> words = ReadWords(hook, 14);
    EXPECT_EQ(words[1] & ~0x003F3F3Eu, 0x7D808081u) << std::hex << words[1];
    EXPECT_EQ(words[7] & ~0x003F3F00u, 0x7D808000u) << std::hex << words[7];
    // The words that main leaves unset are replaced by fixed values so that the whole object can
    // be compared at once. In the second one the lowest byte is kept, because that flag is written
    // and must be 0.
    words[1] = 0xEEEEEEEE;
    words[7] = (words[7] & 0xFF) | 0xEEEEEE00;
    EXPECT_EQ(words, (std::vector<uint32_t>{0x262928, 0xEEEEEEEE, 0, 0, 0, engine + 40, 0, 0xEEEEEE00,
                                            5001, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0}));
    // Main sleeps after the command string's end: back in state 2.
    EXPECT_EQ(state_asleep, 2u);
    // The chain head is ebp - 12, seen as 0xFFFFFFF4. The record there holds the previous head,
    // 0xFFFFFFFF for the end of the chain, and then the address of the handler.
    EXPECT_EQ(frame_registration, (std::vector<uint32_t>{0xFFFFFFF4u, 0xFFFFFFFFu, 0x1a5f03u}));
    EXPECT_EQ(engine_flags_at_core, (std::vector<uint32_t>{1, 1}));
}

TEST_F(GameMainTest, TheExceptionStatesFollowTheStringsOfTheStartupCommand) {
    // After the log hook (2) at the engine's creation; the prefix (4), then the joined
    // string too (5), while the command is built.
    launch_text = "Map1 cmd=go";
    engine_result = engine;
    RunMain();
    EXPECT_EQ(states, (std::vector<uint32_t>{2, 4, 5}));
}

TEST_F(GameMainTest, TheRecordingsArchiveIsClosedOnceTheEngineExistsWithBothFlagsAlreadyClear) {
    record_archive = AllocData(8);
    const uint32_t archive_vtable = AllocData(0x50);
    WriteWords(record_archive, {archive_vtable});
    std::vector<std::vector<uint32_t>> closes;  // this, then the two flags at the call
    // Each slot of the table gets a fake that notes its own offset, so a call through a wrong slot
    // is recorded and not a crash. The expected one is 72. The fakes refer to closes, which lives
    // until the end of the test.
    for (uint32_t slot = 0; slot < 0x50; slot += 4)
        WriteWords(archive_vtable + slot, {FakeAt(Stdcall(0, [&, slot](GuestContext* c, const std::vector<uint32_t>&) {
                       closes.push_back({slot, c->ecx, ReadGuestU32(kPlayback), ReadGuestU32(kRecord)});
                       return 0u;
                   }))});
    launch_text = "Map1";
    RunMain();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], (std::vector<uint32_t>{72, record_archive, 0, 0}));
    // Playback was 1 when the manager was handed over and 0 when the archive closed, so main
    // clears the flags between these two points and before the close.
    EXPECT_EQ(record_flags_at_core, (std::vector<uint32_t>{1, 0}));
    // The manager's pointer is cleared: it lies in main's frame, where core_init was handed it.
    EXPECT_EQ(ReadGuestU32(core_args[6] + 8), 0u);
    EXPECT_EQ(ReadWords(kPlayback, 2), (std::vector<uint32_t>{0, 0}));
}

TEST_F(GameMainTest, TheStartupCommandAndThePendingFrameNeedTheirObjects) {
    struct Case {
        const char* what;
        uint32_t client, viewport_count, first_viewport, pending;
        bool runs, shows;
    };
    const Case cases[] = {
        {"all there", 1, 1, 1, 0, true, false},  // no pending frame: no viewport is shown
        {"no client", 0, 1, 1, 0, false, false},
        {"no viewports", 1, 0, 1, 1, false, true},
        {"a null first viewport", 1, 1, 0, 1, false, true},
    };
    // The address of the array is read once, before any case changes the client, and each case
    // then writes its first element directly.
    const uint32_t viewports = ReadGuestU32(client + 44);
    for (const Case& c : cases) {
        MakeActors({u"pkgA"}, {u""});
        calls.clear();
        WriteWords(engine + 64, {c.client ? client : 0});
        WriteWords(client + 48, {c.viewport_count});
        WriteWords(viewports, {c.first_viewport ? viewport : 0});
        WriteWords(device + 116, {c.pending ? 0x9E4D : 0u});
        launch_text = "Map1 cmd=go";
        RunMain();
        EXPECT_EQ(CallsStartingWith("run").size(), c.runs ? 1u : 0u) << c.what;
        // The two steps are independent: the command needs a client, a count above 0 and a
        // non-null first viewport, whereas the viewport call follows the pending word alone. The
        // main loop runs in all cases.
        EXPECT_EQ(CallsStartingWith("show viewport").size(), c.shows ? 1u : 0u) << c.what;
        EXPECT_EQ(CallsStartingWith("main loop").size(), 1u) << c.what;
        EXPECT_EQ(ReadGuestU32(device + 116), 0u) << c.what;
        WriteWords(engine + 64, {client});
    }
}

TEST_F(GameMainTest, TheCacheCopyNeedsAFolderLongerThanItsTerminator) {
    for (const bool with_name : {false, true}) {
        MakeActors({u"pkgA", u"pkgB"}, {u"", u""});
        // The table starts with the object of another class, so the second actor is its third
        // entry, at byte offset 8. With a level named, this is the actor whose folder main uses.
        const uint32_t second = ReadGuestU32(ReadGuestU32(kObjectData) + 8);
        if (with_name) SetString(second + 1632, u"d");
        else SetString(second + 1632, u"");  // a count of 1: the terminator alone
        calls.clear();
        launch_text = "Map1";
        RunMain();
        EXPECT_EQ(CallsStartingWith("copy-if-changed S:").size(), with_name ? 1u : 0u) << with_name;
        EXPECT_EQ(CallsStartingWith("screen finish").size(), 1u);
    }
}

TEST_F(GameMainTest, TheLowestMemoryFigureIsLoweredOnlyFromANonNegativeHigherOne) {
    struct Case {
        uint32_t lowest, expected;
    };
    // 0x1234567 bytes are 18641 KB. The comparison is signed: 0xFFFFFFFF and 0x80000000 are
    // negative and stay, an equal figure or 0 stays, and 18642 is lowered to 18641.
    const uint32_t kb = 0x1234567u >> 10;
    for (const Case c : {Case{0xFFFFFFFF, 0xFFFFFFFF}, Case{0x80000000, 0x80000000}, Case{kb, kb}, Case{kb + 1, kb},
                         Case{0, 0}}) {
        WriteWords(kLowestKb, {c.lowest});
        launch_text = "Map1";
        RunMain();
        EXPECT_EQ(ReadGuestU32(kLowestKb), c.expected) << c.lowest;
        EXPECT_EQ(ReadGuestU32(kStartKb), c.expected) << c.lowest;
        // The report: the free figure, then the lowest one.
        std::vector<std::pair<uint32_t, uint32_t>> report;
        // The heading line has no argument worth reading, so 0 is entered for it. The other two
        // contribute their first argument, which makes both the order and the values of the report
        // comparable in one step.
        for (const LoggedLine& l : lines)
            if (l.format == 0x262ac0 || l.format == 0x262a60 || l.format == 0x262a2c)
                report.push_back({l.format, l.format == 0x262ac0 ? 0 : l.args.at(0)});
        EXPECT_EQ(report, (std::vector<std::pair<uint32_t, uint32_t>>{{0x262ac0, 0}, {0x262a60, kb}, {0x262a2c, c.expected}}))
            << c.lowest;
        lines.clear();
    }
}

TEST_F(GameMainTest, ALoneActorIsPassedOverWhenALevelIsNamed) {
    // The lone actor has a package and a folder, so their absence from the notes comes from
    // passing it over and not from empty names. The fixed list is still loaded.
    MakeActors({u"pkgA"}, {u"dir"});
    launch_text = "Map1";
    RunMain();
    EXPECT_TRUE(CallsStartingWith("cache").empty());
    EXPECT_EQ(CallsStartingWith("preload pkgA"), std::vector<std::string>{});
    EXPECT_EQ(CallsStartingWith("copy-if-changed S:"), std::vector<std::string>{});
    EXPECT_EQ(CallsStartingWith("preload first.lst"), std::vector<std::string>{"preload first.lst 0"});
}

TEST_F(GameMainTest, WithTheTimingFlagTheStartTimesComeFromTheCycleCounter) {
    WriteWords(0x2c5180, {1});
    WriteFloat(0x296428, 0.001953125f);          // 2^-9 seconds per cycle
    WriteDouble(0x22fdb8, 4294967296.0);         // 2^32
    // The override below is a lambda without captures, so what it uses has to be static. The index
    // would keep its value if the test ran again in the same process, hence the explicit reset;
    // the modulo keeps it inside the array.
    static const uint64_t kStamps[] = {0x3E8, 0x1388};
    static size_t next_stamp;
    next_stamp = 0;
    GuestTimestampOverride = [] { return kStamps[next_stamp++ % 2]; };
    MakeActors({u"pkgA"}, {u""});
    ticks = {90.0, 91.0};
    launch_text = "";  // mode 0: the start and the end of the engine's start-up are timed
    RunMain();
    // The override is global and has to be removed before the test ends, or later tests would read
    // these stamps as well.
    GuestTimestampOverride = nullptr;
    EXPECT_EQ(ticks.size(), 2u);  // the tick counter is not asked
    EXPECT_EQ(next_stamp, 2u);
    int timed = 0;
    for (const LoggedLine& l : lines) {
        if (l.format != 0x262b48) continue;
        timed += 1;
        double d[2];  // now - start and start (the log fake keeps four words)
        std::memcpy(d, l.args.data(), 16);
        // 0x3E8 is 1000 and 0x1388 is 5000, so the difference is 4000 / 512 = 7.8125 seconds after
        // a start at 1.953125. Powers of two keep these values exact, which is why plain equality
        // works.
        EXPECT_EQ(d[0], (0x1388 - 0x3E8) / 512.0);
        EXPECT_EQ(d[1], 0x3E8 / 512.0);
    }
    EXPECT_EQ(timed, 1);
}

TEST_F(GameMainTest, ALowerFigureStaysAndAnExitRequestSkipsTheMainLoop) {
    // 100 KB is below the measured 18641, so it has to remain, and the start figure takes the
    // lowest value rather than the measured one. The exit request skips the loop, yet the command
    // string is still destroyed.
    WriteWords(kLowestKb, {100});
    WriteWords(kExitRequest, {1});
    launch_text = "Map1";
    RunMain();
    EXPECT_TRUE(CallsStartingWith("main loop").empty());
    EXPECT_EQ(ReadGuestU32(kLowestKb), 100u);
    EXPECT_EQ(ReadGuestU32(kStartKb), 100u);
    EXPECT_EQ(destroyed.size(), 1u);
}

TEST_F(GameMainTest, ANullActorClassStopsAtTheAssertion) {
    // Index 32 is the class main looks for among the objects. Its registration now returns 0, so
    // the global stays null and the assertion is reached.
    register_results[32] = 0;
    launch_text = "Map1";
    // RunMain expects the sleep as its end, so this test calls main directly. If main did reach
    // the sleep, the MainAsleep thrown there would not be caught here and would fail the test.
    PrepareCall({0, 0, 0});
    try {
        LookupGuestFunction(0x178df0)(&ctx);
        ADD_FAILURE() << "main went on";
    } catch (const AssertionStopped& a) {
        EXPECT_EQ(std::vector<uint32_t>({a.expression, a.file, a.line}), std::vector<uint32_t>({0x229c98, 0x229c6c, 1067}));
    }
}

TEST_F(GameMainTest, TheCatchBlockCallsTheErrorDeviceAndTheContinuationReturnsZero) {
    uint32_t handler_this = 0;
    Fake(0x1724d0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             handler_this = c->ecx;
             return 0u;
         }));
    // The catch block is a routine of its own: it returns in eax the address at which main is to
    // go on. The stack must come back level, as there are no arguments to remove.
    PrepareCall({});
    LookupGuestFunction(0x17b309)(&ctx);
    EXPECT_EQ(handler_this, 0x2bc4acu);
    EXPECT_EQ(ctx.eax, 0x17b319u);
    EXPECT_EQ(ctx.esp, kStackTop);
    // Main's frame as the sleep leaves it, esp set back as the exception machinery does.
    RunLaunch(3, "Map1");
    ctx.esp = ReadGuestU32(ctx.ebp - 0x10);
    // A value other than zero, so the 0 checked below must have been set by the continuation.
    ctx.eax = 0x5A5A;
    LookupGuestFunction(0x17b319)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.esp, kStackTop - 12);  // returned, main's three arguments left to its caller
    // The continuation is the real way out of main, which the other tests leave by exception. It
    // must restore the saved registers and put the previous head, 0xFFFFFFFF, back into the
    // exception chain.
    EXPECT_EQ(std::vector<uint32_t>({ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}),
              std::vector<uint32_t>({kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp}));
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

}  // namespace
