// The viewport's command group: image sizes, the command file and view-mode test, the texture
// list's routines and the command handler, over fakes of the object system, the output devices
// and the file manager; every computing routine against its formula evaluated here.
#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>

#include "runtime/guest_resume.h"
#include "runtime/kit/kit.h"

#include "scene_fixture.h"

namespace TW_TEST_FILE_ID {

// Checks the viewport's command routines by running them on objects laid out in guest memory and
// comparing the results with host models or with recorded calls. CommandsTest holds the shared
// fakes for logging, path names and strings, and the other fixtures build on it: one for command
// files, one for the texture list, and HandlerTest for the command handler. HandlerTest is in turn
// the base of the report, screenshot and statistics fixtures. A derived SetUp runs its base first
// and then replaces some fakes, so the later Fake for an address is the one in force. Tests that
// run a command repeatedly clear the recorded vectors in between.
constexpr uint32_t kImageSize = 0x82a70;
// The first two are tables of eleven floats indexed by a format byte; bit 0x100 of the image's
// flags selects kT1. The third is a single float used for an object240b, and the last is the
// format text of the size warning.
constexpr uint32_t kT1 = 0x297abc, kT2 = 0x297ae8, kFixedFactor = 0x2455a4, kLargeFormat = 0x2454e8;
constexpr uint32_t kObject240bGlobal = 0x448fc8, kRegister240b = 0x10c1a0, kLink240b = 0x10c260;
constexpr uint32_t kLogf = 0x2f910, kPathName = 0x36b10;

// Reads the factor back from guest memory, so the expected value follows whatever a test stored
// there.
float F(uint32_t address) { return BitsFloat(ReadGuestU32(address)); }

struct CommandsTest : SceneFixture {
    struct LogCall {
        std::vector<uint32_t> args;  // device, format, then the values
    };
    std::vector<LogCall> logs;
    std::vector<uint32_t> log_returns;  // where each line's call returns
    // A class record unrelated to object240b's. MakeImage stores it at +36, which lets the size
    // routine walk a real class and still measure the image itself.
    uint32_t plain_class = 0;

    void SetUp() override {
        SceneFixture::SetUp();
        // Distinctive factors: every table entry its own value.
        for (uint32_t i = 0; i < 11; ++i) WriteFloat(kT1 + 4 * i, 1.25f + 0.375f * i);
        // Entry 5 is 4.5625 here and 3.125 in the first table, and 2.6875 occurs in neither. A
        // wrong table, index or fixed factor thus changes the size and cannot pass by chance.
        for (uint32_t i = 0; i < 11; ++i) WriteFloat(kT2 + 4 * i, 0.5f + 0.8125f * i);
        WriteFloat(kFixedFactor, 2.6875f);
        WriteWords(kObject240bGlobal, {0});
        FakeClass(kObject240bGlobal, kRegister240b, kLink240b);
        plain_class = NewObject(64);
        // A counted wide string of the text: {data, count, max}, count with the terminator.
        Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::u16string text = ReadWideText(a[0]);
                 uint32_t data = AllocData(2 * uint32_t(text.size()) + 2);
                 WriteWideText(data, text);
                 uint32_t n = text.empty() ? 0 : uint32_t(text.size()) + 1;
                 WriteWords(c->ecx, {data, n, n});
                 return c->ecx;
             }));
        // The result is a token and not a text: the object's address with some high bits flipped.
        // A test can tell from it which object was named, but must not read a string through it.
        Fake(kPathName, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x7A000000u; }));
        Fake(kLogf, [this](GuestContext* c) {
            // The callee takes a variable number of arguments, so a fixed 18 words above the
            // return address are copied. Words past the real arguments are whatever lies on the
            // stack; compare the leading ones alone. The caller removes the arguments, so just the
            // return address is popped below.
            logs.push_back({ReadWords(c->esp + 4, 18)});
            log_returns.push_back(ReadGuestU32(c->esp));
            c->esp += 4;
        });
    }

    // An image with one chain of the given levels; the other chain has `other` levels.
    uint32_t MakeImage(uint8_t format, uint32_t flags, const std::vector<std::pair<int32_t, int32_t>>& levels,
                       bool second = false, uint8_t second_format = 0) {
        // The fields set here are the class at +36, the format byte at +40, the flags at +144, the
        // chains at +176 and +188 as {data, count, max}, and the second chain's format byte at
        // +200.
        uint32_t image = NewObject(256);
        WriteWords(image + 36, {plain_class});
        WriteBytes(image + 40, &format, 1);
        WriteBytes(image + 200, &second_format, 1);
        // The bytes after each format are the image's other byte fields, not zero.
        WriteBytes(image + 41, "\x5A\xA5\x3C", 3);
        WriteBytes(image + 201, "\xC3\x69\x96", 3);
        WriteWords(image + 144, {flags});
        // A level record takes 48 bytes with its width at +4 and its height at +8. An empty list
        // gets a null data address.
        uint32_t data = levels.empty() ? 0 : AllocData(48 * uint32_t(levels.size()));
        for (size_t i = 0; i < levels.size(); ++i)
            WriteWords(data + 48 * uint32_t(i) + 4, {uint32_t(levels[i].first), uint32_t(levels[i].second)});
        uint32_t chain = image + (second ? 188 : 176);
        WriteWords(chain, {data, uint32_t(levels.size()), uint32_t(levels.size())});
        return image;
    }
};

// The size's formula: each level's texel count as an i32, times the factor in double
// precision, truncated; halving until n levels or a zero side.
uint32_t ModelSize(const std::vector<std::pair<int32_t, int32_t>>& levels, int32_t first, bool only_first,
                   float factor) {
    // A first level past the end falls back to the last one: with 9 levels and first 12, first
    // becomes 8 and n becomes 1. The list must not be empty, since the index would then be -1; the
    // empty chain has its own test.
    int32_t count = int32_t(levels.size());
    if (first > count - 1) first = count - 1;
    int32_t n = only_first ? 1 : count - first;
    // The single-level flag drops the requested level as well: first 3 is measured as level 0.
    if (only_first) first = 0;
    int32_t w = levels[first].first, h = levels[first].second;
    uint32_t total = 0;
    // The body runs before the sides are tested, so the first level counts even when a side is
    // zero or negative. Later levels come from halving, not from the stored records.
    do {
        // The product wraps in 32 bits and is then read as signed, and the fraction is dropped
        // level by level. Summing first and truncating once would give a larger total whenever the
        // fractions add up to one or more.
        total += uint32_t(int32_t(std::trunc(double(int32_t(uint32_t(w) * uint32_t(h))) * double(factor))));
        w >>= 1, h >>= 1, --n;
    } while (w > 0 && h > 0 && n > 0);
    return total;
}

// Stored sides stop at 1, while the size formula halves down to 0. A 256 by 64 chain of 9 levels
// therefore holds two records that the formula does not count, and a routine that read the side of
// each record would return too much.
std::vector<std::pair<int32_t, int32_t>> Chain(int32_t w, int32_t h, int levels) {
    std::vector<std::pair<int32_t, int32_t>> r;
    for (int i = 0; i < levels; ++i) r.push_back({std::max(w >> i, 1), std::max(h >> i, 1)});
    return r;
}

TEST_F(CommandsTest, ImageSizeFollowsTheLevelChainFormula) {
    struct Case {
        int32_t w, h;
        int levels;
        int32_t first;
        uint32_t flags;
    } cases[] = {
        {256, 256, 9, 0, 0},  {256, 256, 9, 1, 0},       // all levels; from level 1, its stored size
        {256, 64, 9, 0, 0},                              // the height reaches 0 after 7 levels
        {256, 256, 9, 12, 0},                            // past the last index: one level
        {256, 256, 9, 3, 0x80},                          // single-level flag: level 0 only
        {2, 2, 3, 0, 0},      {300, 7, 5, -1, 0},         // a negative first level counts one more
    };
    for (const Case& k : cases) {
        // Entries 0 and 10 are the ends of the factor table and 4 is one in between.
        for (uint8_t format : {0, 4, 10}) {
            auto levels = Chain(k.w, k.h, k.levels);
            uint32_t image = MakeImage(format, k.flags, levels);
            std::vector<std::pair<int32_t, int32_t>> model = levels;
            int32_t first = k.first;
            if (first < 0) {  // the record before the chain: put one there to read
                model.insert(model.begin(), {k.w * 2, k.h * 2});
                uint32_t data = AllocData(48 * uint32_t(model.size()));
                for (size_t i = 0; i < model.size(); ++i)
                    WriteWords(data + 48 * uint32_t(i) + 4, {uint32_t(model[i].first), uint32_t(model[i].second)});
                // The count stays 5, so starting at -1 gives 5 - (-1) = 6 levels, and the record
                // read first is the 600 by 14 one placed before the chain. The heights 14, 7, 3
                // and 1 are counted, and the next halving reaches 0.
                WriteWords(image + 176, {data + 48});
                const uint32_t size = CallCdecl(kImageSize, {image, uint32_t(first)});
                EXPECT_EQ(size, ModelSize(model, 0, false, F(kT2 + 4 * format)));
                continue;
            }
            const uint32_t size = CallCdecl(kImageSize, {image, uint32_t(first)});
            EXPECT_EQ(size, ModelSize(levels, first, k.flags & 0x80, F(kT2 + 4 * format)))
                << k.w << "x" << k.h << " first " << k.first << " format " << int(format);
        }
    }
    EXPECT_TRUE(logs.empty());
}

// The rows show that the second chain is used when flag 0x20 is set, its format byte is 3, 7 or 8,
// and it is not empty; bytes 2 and 9 fall back to the first chain. Flag 0x100 changes the factor
// independently: it takes kT1 indexed by the first format even when the second chain is measured.
TEST_F(CommandsTest, ImageSizeChoosesItsChainAndFactor) {
    auto first_levels = Chain(128, 32, 6), second_levels = Chain(64, 64, 4);
    struct Case {
        uint32_t flags;
        uint8_t second_format;
        bool second_empty;
        bool use_second;
        uint32_t table;  // the factor's table and index byte: 1 the format, 2 the second format
        int index_from;
    } cases[] = {
        {0x20, 3, false, true, kT2, 2},   {0x20, 7, false, true, kT2, 2},  {0x20, 8, false, true, kT2, 2},
        {0x20, 9, false, false, kT2, 1},  {0x20, 2, false, false, kT2, 1}, {0x20, 3, true, false, kT2, 1},
        {0x00, 3, false, false, kT2, 1},  {0x120, 7, false, true, kT1, 1}, {0x100, 3, false, false, kT1, 1},
    };
    for (const Case& k : cases) {
        uint32_t image = MakeImage(5, k.flags, first_levels, false, k.second_format);
        auto second = k.second_empty ? std::vector<std::pair<int32_t, int32_t>>{} : second_levels;
        uint32_t data = AllocData(48 * 4);
        for (size_t i = 0; i < second.size(); ++i)
            WriteWords(data + 48 * uint32_t(i) + 4, {uint32_t(second[i].first), uint32_t(second[i].second)});
        // Storage for four levels exists even when the count is 0, so the empty case is decided by
        // the count and not by a null address.
        WriteWords(image + 188, {data, uint32_t(second.size()), 4});
        float factor = F(k.table + 4 * (k.index_from == 2 ? k.second_format : 5));
        EXPECT_EQ(CallCdecl(kImageSize, {image, 1}), ModelSize(k.use_second ? second : first_levels, 1, false, factor))
            << std::hex << k.flags << " " << int(k.second_format);
    }
}

// The class is found one step up through +40, which proves that the walk goes past the object's
// own class. Level 2 of the 256 by 128 image is 64 by 32, so one level gives 2048 * 2.6875 = 5504.
TEST_F(CommandsTest, ImageSizeOfAnObject240bIsOneLevelOfItsImageAtTheFixedFactor) {
    uint32_t image = MakeImage(2, 0, Chain(256, 128, 9));
    uint32_t record = NewObject(64), subclass = NewObject(64);
    WriteWords(subclass + 40, {record});
    WriteWords(kObject240bGlobal, {record});
    uint32_t object = NewObject(256);
    WriteWords(object + 36, {subclass});
    WriteWords(object + 204, {image});
    const uint32_t object_size = CallCdecl(kImageSize, {object, 2});
    EXPECT_EQ(object_size, ModelSize(Chain(64, 32, 1), 0, false, F(kFixedFactor)));
    EXPECT_TRUE(calls.empty());  // registered already
    // Not registered yet: the registration with the package text, then the link; a plain
    // image (and an object of class word 0) is measured itself.
    WriteWords(kObject240bGlobal, {0});
    // A zero class word ends the walk at once, so the image is measured with entry 2 of the second
    // table. The class must still be registered first, since the walk compares against its record.
    WriteWords(image + 36, {0});
    const uint32_t image_size = CallCdecl(kImageSize, {image, 0});
    EXPECT_EQ(image_size, ModelSize(Chain(256, 128, 9), 0, false, F(kT2 + 8)));
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, kRegister240b);
    EXPECT_EQ(calls[0].second, 0x230498u);
    EXPECT_EQ(calls[1].first, kLink240b);
    EXPECT_NE(ReadGuestU32(kObject240bGlobal), 0u);
}

// The count is zero, and limiting the first level to the last index would give -1. ModelSize
// cannot serve here because it would index its list with that value, so the expected 0 is written
// out.
TEST_F(CommandsTest, ImageSizeOfAnEmptyChainIsZeroWithoutReadingALevel) {
    uint32_t image = MakeImage(1, 0, {});
    WriteWords(image + 176, {0xFFFFFFF0});  // data that would be read at index -1
    EXPECT_EQ(CallCdecl(kImageSize, {image, 0}), 0u);
}

TEST_F(CommandsTest, ImageSizeAboveTenMillionIsReported) {
    WriteFloat(kT1 + 4 * 7, 0.5f);
    // Flag 0x80 measures level 0 alone and flag 0x100 takes kT1, whose entry 7 was just set to
    // 0.5. The size is then 2 * h * 0.5 = h, which puts the two cases exactly on the limit and one
    // above it: 10000000 must pass in silence.
    for (int32_t h : {10000000, 10000001}) {
        logs.clear();
        uint32_t image = MakeImage(7, 0x180, {{2, h}, {1, h / 2}});
        EXPECT_EQ(CallCdecl(kImageSize, {image, 1}), uint32_t(h));
        if (h == 10000000) {
            EXPECT_TRUE(logs.empty());
            continue;
        }
        ASSERT_EQ(logs.size(), 1u);
        // The warning's call returns inside the routine, before the static constructor at 0x82c50.
        EXPECT_GT(log_returns.back(), kImageSize);
        EXPECT_LT(log_returns.back(), 0x82c50u);
        double half = 0.5;
        uint64_t bits;
        std::memcpy(&bits, &half, 8);
        // The sides in the report are the halved ones, 1 and 5000000, with a remaining level count
        // of 0, as the loop leaves them after its single pass. The float factor travels as a
        // double, so it fills two words, low half first.
        EXPECT_EQ(std::vector<uint32_t>(logs[0].args.begin(), logs[0].args.begin() + 11), (std::vector<uint32_t>{0x0DE71CE5, kLargeFormat, image ^ 0x7A000000u, 1, uint32_t(h >> 1), 0,
                                                       uint32_t(bits), uint32_t(bits >> 32), 0, 2, uint32_t(h)}));
    }
}

TEST_F(CommandsTest, ImageSizeMatchesTheFormulaOnRandomImages) {
    std::mt19937 rng(1520);
    // One image with room for 12 levels is rewritten in each round instead of allocating 2000 of
    // them. The count may shrink but must not go above 12.
    const uint32_t image = MakeImage(0, 0, Chain(1, 1, 12)), data = ReadGuestU32(image + 176);
    for (int i = 0; i < 2000; ++i) {
        std::vector<std::pair<int32_t, int32_t>> levels;
        int count = 1 + int(rng() % 12);
        // Sides run from -20 to 4979, so zero and negative ones occur and test the rule that the
        // first level counts regardless. The braces fix the order of the two draws, which keeps
        // the sequence the same for a given seed.
        for (int l = 0; l < count; ++l) levels.push_back({int32_t(rng() % 5000) - 20, int32_t(rng() % 5000) - 20});
        for (int l = 0; l < count; ++l)
            WriteWords(data + 48 * l + 4, {uint32_t(levels[l].first), uint32_t(levels[l].second)});
        WriteWords(image + 180, {uint32_t(count)});
        uint8_t format = uint8_t(rng() % 11);
        uint32_t flags = rng() % 3 == 0 ? 0x80 : 0;  // before the other bit
        flags |= rng() % 3 == 0 ? 0x100 : 0;
        // Up to 15 while there are at most 12 levels, so the fallback to the last level is met
        // often.
        int32_t first = int32_t(rng() % 16);
        WriteBytes(image + 40, &format, 1);
        WriteWords(image + 144, {flags});
        float factor = F((flags & 0x100 ? kT1 : kT2) + 4 * format);
        uint32_t got = CallCdecl(kImageSize, {image, uint32_t(first)});
        ASSERT_EQ(got, ModelSize(levels, first, flags & 0x80, factor)) << i;
    }
}


// The command file: a fake importer over texts the test gives by file name, the real line
// parser, and a command interface that records each line (and may run a file itself).
struct CommandFileTest : CommandsTest {
    static constexpr uint32_t kRun = 0x84310, kTextGlobal = 0x3850c0, kRegisterText = 0x3c2f0, kLinkText = 0x3c3b0;
    static constexpr uint32_t kOuter = 0x0A11CE00, kWarning = 0x2c2efc, kLocalized = 0x0C0FFEE0;
    // A name that is not in the map makes the importer return 0, which is how a test asks for a
    // failed import.
    std::map<std::u16string, std::u16string> files;
    std::vector<std::pair<std::u16string, uint32_t>> lines;   // (command, out)
    std::vector<std::string> events;                          // root, unroot, delete, import
    std::vector<std::vector<uint32_t>> imports, missing;
    uint32_t viewport = 0, text_vtable = 0, unread_text = 0;
    // Runs while the command interface is being called, so it can start another command file
    // inside the one still running. Left empty, the lines are just recorded.
    std::function<void(GuestContext*, uint32_t line, uint32_t out)> on_line;

    void SetUp() override {
        CommandsTest::SetUp();
        WriteWords(kWarning, {0x3A7E0EFC});
        WriteWords(0x296190, {0x10C0DE90});
        WriteWideText(0x2298a8, u"");
        unread_text = AllocData(32);
        WriteWideText(unread_text, u"not this");  // the data of an empty text is not read
        WriteWords(kTextGlobal, {0});
        // The global starts at zero, so the first command file has to register and link the text
        // class before it can import.
        FakeClass(kTextGlobal, kRegisterText, kLinkText);
        Fake(0x365f0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return kOuter; }));
        text_vtable = AllocData(16);
        // The slot at +12 takes one flag argument, and the event text keeps its value. The tests
        // look for "delete 1", so a call with flag 0 would be noticed.
        WriteWords(text_vtable + 12, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       events.push_back("delete " + std::to_string(a[0]));
                       return c->ecx;
                   }))});
        // The file name is the fifth of nine arguments. The text object carries its characters at
        // +52 and their number at +56 without the terminator, so the routine has to work by the
        // count.
        Fake(0x12cc0, Cdecl(9, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 imports.push_back(a);
                 auto f = files.find(ReadWideText(a[4]));
                 if (f == files.end()) return 0u;
                 uint32_t object = NewObject(64), text = AllocData(2 * uint32_t(f->second.size()) + 2);
                 WriteWords(object, {text_vtable});
                 WriteWideText(text, f->second);
                 // An empty file points at a readable text with count 0. A routine that ignored
                 // the count would send that text as a command.
                 WriteWords(object + 52, {f->second.empty() ? unread_text : text, uint32_t(f->second.size())});
                 return object;
             }));
        // The result is the unchanged eax, so these two fakes leave no return value that the
        // routine could mistake for something useful.
        Fake(0x3a5b0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 events.push_back("root");
                 return c->eax;
             }));
        Fake(0x3a660, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 events.push_back("unroot");
                 return c->eax;
             }));
        Fake(0x318d0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 missing.push_back(a);
                 return kLocalized;
             }));
        // Shares its vector with the fake before it, so missing[0] is the lookup of the localised
        // text and missing[1] the message built from it. It pops the return address alone because
        // the caller removes the arguments.
        Fake(0x2f8b0, [this](GuestContext* c) {
            missing.push_back(ReadWords(c->esp + 4, 4));
            c->esp += 4;
        });
        viewport = NewObject(296);
        uint32_t commands_vtable = AllocData(16);
        WriteWords(viewport + 44, {commands_vtable});
        // The interface lies inside the viewport at +44, so that address and not the viewport's
        // own must arrive in ecx. The line is recorded before the hook runs, which keeps nested
        // commands in the order they were issued.
        WriteWords(commands_vtable, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, viewport + 44);
                       lines.push_back({ReadWideText(a[0]), a[1]});
                       if (on_line) on_line(c, a[0], a[1]);
                       return 1u;
                   }))});
    }
    uint32_t Name(std::u16string_view name) {
        uint32_t a = AllocData(2 * uint32_t(name.size()) + 2);
        WriteWideText(a, name);
        return a;
    }
};

TEST_F(CommandFileTest, RunsEachLineAsACommandAndDeletesTheText) {
    constexpr uint32_t kOut = 0x0D0E0F00;
    // Two line ends give two commands: the last one must not add an empty third, and the carriage
    // return must not stay in the text.
    files[u"two.txt"] = u"stat fps\r\nshot\r\n";
    files[u"empty.txt"] = u"";
    for (auto [file, expected] : {std::pair{u"two.txt", std::vector<std::u16string>{u"stat fps", u"shot"}},
                                  std::pair{u"empty.txt", std::vector<std::u16string>{}}}) {
        lines.clear(), events.clear(), logs.clear(), imports.clear();
        uint32_t name = Name(file);
        CallThiscall(kRun, viewport, {name, kOut});
        ASSERT_EQ(lines.size(), expected.size()) << std::string(file, file + 3);
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(lines[i].first, expected[i]);
            EXPECT_EQ(lines[i].second, kOut);
        }
        ASSERT_EQ(imports.size(), 1u);
        EXPECT_EQ(imports[0], (std::vector<uint32_t>{ReadGuestU32(kTextGlobal), kOuter, 0, 0, name, 0, 0, 0, 0x3A7E0EFC}));
        // The text object is protected while its lines run and released before it is deleted. The
        // empty file goes through the same steps, so deletion does not depend on a line having
        // been found.
        EXPECT_EQ(events, (std::vector<std::string>{"root", "unroot", "delete 1"}));
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].args[0], 0x10C0DE90u);
        EXPECT_EQ(logs[0].args[1], 0x245878u);
        EXPECT_EQ(logs[0].args[2], name);
        EXPECT_TRUE(missing.empty());
    }
    // The text class was registered once, with the core package, and linked.
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{kRegisterText, 0x229908}));
    EXPECT_EQ(calls[1].first, kLinkText);
}

// A zero from the importer ends the run before the text is rooted, logged or deleted. The message
// goes to the caller's out device and carries the file name.
TEST_F(CommandFileTest, AFileThatCannotBeImportedIsReportedOnOut) {
    constexpr uint32_t kOut = 0x0D0E0F04;
    uint32_t name = Name(u"nothere.txt");
    CallThiscall(kRun, viewport, {name, kOut});
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(logs.empty());
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0], (std::vector<uint32_t>{0x236034, 0x229908, 0}));
    EXPECT_EQ(missing[1], (std::vector<uint32_t>{kOut, 768, kLocalized, name}));
}

// The single line of the file runs the file again. Sixteen nested runs import it; the seventeenth
// call must return before importing, which is why the imports and the deepest level both stop at
// 16.
TEST_F(CommandFileTest, AFileThatRunsItselfStopsSixteenRunsDeep) {
    files[u"self.txt"] = u"exec self.txt";
    uint32_t name = Name(u"self.txt");
    int depth = 0, deepest = 0;
    on_line = [&](GuestContext* c, uint32_t, uint32_t out) {
        ++depth;
        deepest = std::max(deepest, depth);
        // The nested run uses the guest context of the command being handled, so it goes on from
        // the current guest stack as a real nested call would.
        guest::CallThiscall(c, 0x8000, kRun, viewport, name, out);
        --depth;
    };
    CallThiscall(kRun, viewport, {name, 7});
    EXPECT_EQ(imports.size(), 16u);
    EXPECT_EQ(deepest, 16);
    EXPECT_EQ(std::count(events.begin(), events.end(), "delete 1"), 16);
    // The depth came back: a new run goes as deep again.
    imports.clear();
    CallThiscall(kRun, viewport, {name, 7});
    EXPECT_EQ(imports.size(), 16u);
}

// A host exception leaves five runs halfway, so their normal exits are skipped. If the depth were
// lowered at those exits alone, the second part would find five levels taken and import 11 times
// instead of 16.
TEST_F(CommandFileTest, ARunLeftByAnUnwindingResumeGivesItsDepthBack) {
    files[u"self.txt"] = u"exec self.txt";
    uint32_t name = Name(u"self.txt");
    int depth = 0;
    bool cut = true;
    on_line = [&](GuestContext* c, uint32_t, uint32_t out) {
        if (cut && ++depth == 5) throw GuestResume{0x0001E5E7};
        guest::CallThiscall(c, 0x8000, kRun, viewport, name, out);
    };
    // The exception skips the code that restores the guest stack and the frame list, so both are
    // saved here and put back before the next call. Without that the new run would start with
    // frames of the abandoned ones still linked.
    const uint32_t esp = ctx.esp, head = ReadGuestU32(guest::Fs(&ctx, 0));
    EXPECT_THROW(CallThiscall(kRun, viewport, {name, 7}), GuestResume);
    ctx.esp = esp;
    WriteGuestU32(guest::Fs(&ctx, 0), head);
    // The five runs the resume cut short count no more: a new run goes sixteen deep.
    cut = false;
    imports.clear();
    CallThiscall(kRun, viewport, {name, 7});
    EXPECT_EQ(imports.size(), 16u);
}

// Follows viewport+48 to the actor, actor+508 to the level and level+140 to the model. Without an
// actor the answer is 0 before any of these is followed.
TEST_F(CommandsTest, ViewModeTest) {
    constexpr uint32_t kViewModeTest = 0x84160;
    uint32_t viewport = NewObject(296), actor = NewObject(2528), level = NewObject(144), model = NewObject(96);
    WriteWords(actor + 508, {level});
    WriteWords(level + 140, {model});
    EXPECT_EQ(CallThiscall(kViewModeTest, viewport), 0u);  // no viewed actor
    WriteWords(viewport + 48, {actor});
    for (uint32_t data : {0u, 0x5EED0092u})
        for (uint32_t mode : {0u, 1u, 2u, 12u, 13u, 14u, 15u, 16u, 0xFFFFFFFFu}) {
            WriteWords(model + 92, {data});
            WriteWords(actor + 2524, {mode});
            // A zero word at model+92 is enough by itself. With a non-zero word the mode decides:
            // 1 and 13 to 15 give 1, while 0, 2, 12, 16 and -1 give 0.
            bool expected = data == 0 || mode == 1 || (mode >= 13 && mode <= 15);
            EXPECT_EQ(CallThiscall(kViewModeTest, viewport), expected ? 1u : 0u) << data << " " << mode;
        }
}


// The texture list: records over textures with names in the name table, the real
// case-insensitive compare, and a path-name fake giving each texture its own path.
struct TextureListTest : CommandsTest {
    static constexpr uint32_t kSort = 0x84be0, kCompare = 0x84580, kFormatName = 0x84ec0, kIndexOf = 0x844a0,
                              kDestroy16 = 0x84ad0, kIteratorBegin = 0x84b80;
    // The sort takes its order from the word at kMode. That word indexes a table of five code
    // addresses, which lies in guest memory and can be rewritten by a test.
    static constexpr uint32_t kMode = 0x4483a8, kCompareTable = 0x8464c, kNames = 0x381030;
    // The three places inside the comparison routine that the table can point to: by number, by
    // name and by path.
    static constexpr uint32_t kByValue = 0x8459f, kByName = 0x845e8, kByPath = 0x84612;
    std::map<uint32_t, uint32_t> paths;  // texture -> its path text
    uint32_t name_entries = 0;

    void SetUp() override {
        CommandsTest::SetUp();
        WriteWords(kCompareTable, {kByName, kByPath, kByValue, kByValue, kByValue});
        // Room for 64 names; Texture writes at the index it is given, so indexes must stay below
        // that.
        name_entries = AllocData(4 * 64);
        WriteWords(kNames, {name_entries});
        // A counted wide string of the text: {data, count, max}, count with the terminator.
        Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::u16string text = ReadWideText(a[0]);
                 uint32_t data = AllocData(2 * uint32_t(text.size()) + 2);
                 WriteWideText(data, text);
                 uint32_t n = text.empty() ? 0 : uint32_t(text.size()) + 1;
                 WriteWords(c->ecx, {data, n, n});
                 return c->ecx;
             }));
        Fake(kPathName, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 EXPECT_EQ(a[1], 0u);
                 return paths.at(c->ecx);  // each texture's own buffer: the first path survives the second call
             }));
    }
    // A texture named name (name index `index`), with path `path`.
    uint32_t Texture(uint32_t index, std::u16string name, std::u16string path, int32_t w, int32_t h) {
        // The characters of a name start at +12 of its entry, and the texture stores the index of
        // the entry at +32. Width and height are the two words at +52. A path has to be entered
        // for the texture, because the path-name fake looks it up with at() and throws for an
        // unknown one.
        uint32_t entry = AllocData(16 + 2 * uint32_t(name.size()) + 2), texture = NewObject(208);
        WriteWideText(entry + 12, name);
        WriteWords(name_entries + 4 * index, {entry});
        WriteWords(texture + 32, {index});
        WriteWords(texture + 52, {uint32_t(w), uint32_t(h)});
        paths[texture] = AllocData(2 * uint32_t(path.size()) + 2);
        WriteWideText(paths[texture], path);
        return texture;
    }
};

// Bytes of a one-level texture of format 0 at the table's factor.
uint32_t SseSize(int32_t w, int32_t h) {
    // The texels are multiplied as plain int, so the sides must stay small. 64 by 32 gives 2048
    // texels and, with the 0.5 that the fixture stores in entry 0, 1024 bytes.
    return uint32_t(int32_t(std::trunc(double(w * h) * double(F(kT2)))));
}

// Folds the letters A to Z alone, which covers the names and paths used by the sort test.
std::u16string Folded(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}

// The comparison and the quicksort by their description, over host records.
struct SortModel {
    int32_t mode;
    bool swap_names;  // the table sends mode 0 to the paths and mode 1 to the names
    // Width first, then height, by the texture's guest address. The model reads these host copies,
    // so they must match what Texture wrote.
    std::map<uint32_t, std::array<int32_t, 2>> size;
    std::map<uint32_t, std::u16string> name, path;

    static int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }
    static int Text(const std::u16string& a, const std::u16string& b) {
        auto fa = Folded(a), fb = Folded(b);
        return fa < fb ? -1 : fa > fb ? 1 : 0;
    }
    int Compare(const std::array<uint32_t, 4>& ra, const std::array<uint32_t, 4>& rb) const {
        uint32_t a = ra[0], b = rb[0];
        // The conversion to unsigned makes -1 a large number, so negative modes and those above 4
        // share one test and compare as equal.
        if (uint32_t(mode) > 4) return 0;
        if (mode >= 2) {
            auto value = [&](uint32_t t) {
                auto s = size.at(t);
                // Mode 2 compares widths, mode 3 heights and mode 4 their product. The product is
                // taken unsigned and read back as signed, so it wraps instead of overflowing:
                // 0x10000 by 0x10000 gives 0.
                return mode == 2 ? s[0] : mode == 3 ? s[1] : int32_t(uint32_t(s[1]) * uint32_t(s[0]));
            };
            if (value(a) != value(b)) return value(a) < value(b) ? -1 : 1;
            return Text(name.at(a), name.at(b));
        }
        // With the usual table mode 0 goes to the names and mode 1 to the paths; the swapped table
        // turns both round. For mode 0 swapped, false != true selects the paths.
        return (mode == 1) != swap_names ? Text(path.at(a), path.at(b)) : Text(name.at(a), name.at(b));
    }
    // Equal records do not keep their order, so the model has to repeat the same choices and
    // swaps, not merely produce a sorted list. Fewer than two records return at once, which also
    // keeps size() - 1 from wrapping on an empty list.
    void Sort(std::vector<std::array<uint32_t, 4>>& r) const {
        if (r.size() < 2) return;
        std::vector<std::pair<size_t, size_t>> stack{{0, r.size() - 1}};
        while (!stack.empty()) {
            auto [lo, hi] = stack.back();
            stack.pop_back();
            for (;;) {
                size_t n = hi - lo + 1;
                // Up to eight records are sorted by moving the largest to the end. The strict
                // comparison keeps the first of equal ones, so two equal records change places: m
                // stays at lo and is swapped with hi.
                if (n <= 8) {
                    while (hi > lo) {
                        size_t m = lo;
                        for (size_t k = lo + 1; k <= hi; ++k)
                            if (Compare(r[k], r[m]) > 0) m = k;
                        std::swap(r[m], r[hi]);
                        --hi;
                    }
                    break;
                }
                // The middle record becomes the pivot and waits at the front while the others are
                // divided. For nine records starting at 0 it is the one at index 4.
                std::swap(r[lo + n / 2], r[lo]);
                // Signed, and one step outside at both ends, because the loops below move before
                // they compare. j can come down to lo, and the step back from it may be -1.
                long i = long(lo), j = long(hi) + 1;
                for (;;) {
                    // Records equal to the pivot are passed over from both sides and not
                    // exchanged. Changing either comparison to a strict one would still sort but
                    // would leave ties in another order.
                    do ++i; while (i <= long(hi) && Compare(r[i], r[lo]) <= 0);
                    do --j; while (j > long(lo) && Compare(r[j], r[lo]) >= 0);
                    if (j < i) break;
                    std::swap(r[i], r[j]);
                }
                // j now stands on the last record that belongs before the pivot, so this swap puts
                // the pivot in its final place. The parts left are lo to j - 1 and i to hi.
                std::swap(r[lo], r[j]);
                // The smaller part is handled at once and the larger one waits on the stack, which
                // keeps the stack short. The two parts do not overlap, so this order has no effect
                // on the result.
                if (j - 1 - long(lo) < long(hi) - i) {
                    if (i < long(hi)) stack.push_back({size_t(i), hi});
                    if (long(lo) + 1 < j) {
                        hi = size_t(j - 1);
                        continue;
                    }
                } else {
                    if (long(lo) + 1 < j) stack.push_back({lo, size_t(j - 1)});
                    if (i < long(hi)) {
                        lo = size_t(i);
                        continue;
                    }
                }
                break;
            }
        }
    }
};

TEST_F(TextureListTest, SortMatchesTheQuicksortModelInEveryMode) {
    std::mt19937 rng(1521);
    const char16_t* stems[] = {u"Rock", u"rock", u"Grass", u"WATER", u"water", u"Sky", u"lava", u"Lava"};
    // A small pool of textures, so that values and names tie.
    SortModel model{};
    std::vector<uint32_t> pool;
    for (uint32_t t = 0; t < 12; ++t) {
        std::u16string name = stems[rng() % 8], path = std::u16string(u"Pkg") + stems[rng() % 8] + name;
        // 0x10000 and -8 bring wrapped and negative products into mode 4, while the ordinary sides
        // repeat often enough to cause ties.
        int32_t dims[] = {32, 64, 128, 0x10000, -8};
        int32_t w = dims[rng() % 5], h = dims[rng() % 5];
        uint32_t texture = Texture(t, name, path, w, h);
        model.size[texture] = {w, h};
        model.name[texture] = name;
        model.path[texture] = path;
        pool.push_back(texture);
    }
    const uint32_t data = AllocData(16 * 201);
    // Swapping the first two table entries shows that the routine looks its branch up in guest
    // memory. A fixed choice by mode would fail in the second round.
    for (bool swap_names : {false, true}) {
        WriteWords(kCompareTable, {swap_names ? kByPath : kByName, swap_names ? kByName : kByPath, kByValue, kByValue, kByValue});
        for (int32_t mode : {0, 1, 2, 3, 4, 5, -1}) {
            // 8 and 9 lie on either side of the switch from the simple sort to dividing the range.
            // 0 and 1 must leave the records as they are.
            for (uint32_t count : {0u, 1u, 2u, 8u, 9u, 17u, 40u, 200u}) {
                model.mode = mode, model.swap_names = swap_names;
                std::vector<std::array<uint32_t, 4>> records;
                // Only the first word of a record takes part in the comparison. The running number
                // and two random words show that the whole 16 bytes move together, and the number
                // tells records of the same texture apart.
                for (uint32_t k = 0; k < count; ++k) records.push_back({pool[rng() % pool.size()], k, static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())});
                for (uint32_t k = 0; k < count; ++k)
                    WriteWords(data + 16 * k, {records[k][0], records[k][1], records[k][2], records[k][3]});
                WriteWords(data + 16 * count, {0x5E471E1});  // past the end: untouched
                WriteWords(kMode, {uint32_t(mode)});
                CallCdecl(kSort, {data, count});
                model.Sort(records);
                for (uint32_t k = 0; k < count; ++k)
                    ASSERT_EQ(ReadWords(data + 16 * k, 4), (std::vector<uint32_t>{records[k].begin(), records[k].end()}))
                        << "mode " << mode << " count " << count << " record " << k << " swapped " << swap_names;
                EXPECT_EQ(ReadGuestU32(data + 16 * count), 0x5E471E1u);
            }
        }
    }
}

TEST_F(TextureListTest, CompareCases) {
    uint32_t a = Texture(1, u"Alpha", u"Z.alpha", 64, 32), b = Texture(2, u"beta", u"A.beta", 32, 64),
             c = Texture(3, u"ALPHA", u"z.ALPHA", 64, 32);
    uint32_t ra = AllocData(16), rb = AllocData(16), rc = AllocData(16);
    // A record's first word is the texture, and the comparison takes the addresses of two records.
    // The third texture differs from the first in letter case alone, so the two must compare as
    // equal in modes 0, 1 and 4.
    WriteWords(ra, {a}), WriteWords(rb, {b}), WriteWords(rc, {c});
    struct Case {
        int32_t mode;
        uint32_t x, y, expected;
    } cases[] = {
        {0, ra, rb, 0xFFFFFFFF}, {0, rb, ra, 1}, {0, ra, rc, 0},   // names, ignoring case
        {1, ra, rb, 1},          {1, rb, ra, 0xFFFFFFFF}, {1, ra, rc, 0},   // paths
        {2, ra, rb, 1},          {3, ra, rb, 0xFFFFFFFF},           // width, height
        {4, ra, rb, 0xFFFFFFFF}, {4, rb, ra, 1}, {4, ra, rc, 0},    // equal products: by name
        {5, ra, rb, 0},          {-1, rb, ra, 0},
    };
    for (const Case& k : cases) {
        WriteWords(kMode, {uint32_t(k.mode)});
        EXPECT_EQ(CallCdecl(kCompare, {k.x, k.y}), k.expected) << k.mode;
    }
    // Mode 4's product wraps as a 32-bit signed multiplication.
    WriteWords(a + 52, {0x10000, 0x8000}), WriteWords(b + 52, {1, 1});
    // 0x10000 * 0x8000 is 0x80000000, the lowest signed number, so the first texture comes before
    // the second with its product of 1. An unsigned comparison would give 1 here.
    WriteWords(kMode, {4});
    EXPECT_EQ(CallCdecl(kCompare, {ra, rb}), 0xFFFFFFFFu);
}

TEST_F(TextureListTest, FormatNamesComeFromTheTwoJumpTables) {
    // The label at an index loads the text at the same index in the list below. 0x84eda, which is
    // not among them, is the step that goes on to the second table.
    const uint32_t cases[] = {0x84ef1, 0x84f08, 0x84f1f, 0x84f36, 0x84f4d, 0x84f64,
                              0x84f7b, 0x84f92, 0x84fa9, 0x84fc0, 0x84fd7};
    const uint32_t texts[] = {0x2459b0, 0x2459a4, 0x245998, 0x24598c, 0x245980, 0x245974,
                              0x245968, 0x24595c, 0x245954, 0x24594c, 0x245948};
    for (uint32_t i = 0; i < 11; ++i) WriteWideText(texts[i], u"F" + std::u16string(1, char16_t(u'a' + i)));
    // Distinct orders: the first table turned by 3 with 0x84eda at 4 and 9; the second by 5.
    for (uint32_t i = 0; i < 11; ++i) {
        WriteWords(0x84ff0 + 4 * i, {(i == 4 || i == 9) ? 0x84edau : cases[(i + 3) % 10]});
        // The second table starts right behind the first: eleven words from 0x84ff0 end at
        // 0x8501c.
        WriteWords(0x8501c + 4 * i, {cases[(i + 5) % 11]});
    }
    uint32_t texture = NewObject(208), out = AllocData(12);
    // The bytes after each format are the texture's other byte fields, not zero.
    WriteBytes(texture + 41, "\x5A\xA5\x3C", 3);
    WriteBytes(texture + 201, "\xC3\x69\x96", 3);
    auto name_of = [&](uint8_t first, uint8_t second) {
        WriteBytes(texture + 40, &first, 1);
        WriteBytes(texture + 200, &second, 1);
        EXPECT_EQ(CallThiscall(kFormatName, texture, {out}), out);
        return ReadWideText(ReadGuestU32(out));
    };
    for (uint8_t f = 0; f <= 10; ++f) {
        // A second byte that changes with the first shows which of the two was used. For format 4
        // it is 28 % 11 = 6, and the second table sends that to text (6 + 5) % 11 = 0.
        uint8_t second = uint8_t((f * 7) % 11);
        std::u16string expected = (f == 4 || f == 9) ? ReadWideText(texts[(second + 5) % 11])
                                                     : ReadWideText(texts[(f + 3) % 10]);
        EXPECT_EQ(name_of(f, second), expected) << int(f);
    }
    const std::u16string text7 = ReadWideText(texts[7]), text4 = ReadWideText(texts[4]),
                         unknown = ReadWideText(0x245948);
    // Byte 2 leads to text (2 + 5) % 11 = 7, and byte 10 in the next check to text (10 + 5) % 11 =
    // 4. When both bytes are out of range, the text at 0x245948 is the last resort.
    EXPECT_EQ(name_of(11, 2), text7);  // above 10: the second byte decides
    EXPECT_EQ(name_of(200, 10), text4);
    EXPECT_EQ(name_of(4, 11), unknown);  // second byte above 10
    EXPECT_EQ(name_of(255, 255), unknown);
}

TEST_F(TextureListTest, IndexOfAWord) {
    uint32_t array = AllocData(12), data = AllocData(16), value = AllocData(4);
    WriteWords(data, {7, 0x5A5A0001, 9, 0x5A5A0001});
    WriteWords(value, {0x5A5A0001});
    // The value occurs at 1 and 3, and the first place must be returned. A count of 1 ends before
    // it, and a count of 0xFFFFFFFF must act as negative and find nothing, though the data holds
    // the value.
    for (auto [count, expected] : {std::pair{4u, 1u}, {1u, 0xFFFFFFFFu}, {2u, 1u}, {0u, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        WriteWords(array, {data, count, 4});
        EXPECT_EQ(CallThiscall(kIndexOf, array, {value}), expected) << count;
    }
    WriteWords(array, {0, 0, 0});  // empty: the data is not read
    EXPECT_EQ(CallThiscall(kIndexOf, array, {value}), 0xFFFFFFFFu);
}

TEST_F(TextureListTest, DestroyingTheRecordListFreesItsStorage) {
    InstallAllocator();
    uint32_t array = AllocData(12);
    // Calls the allocator's first slot: the word at 0x2961a0 gives the allocator, its first word
    // the table, and the table's first word the routine. 64 bytes are four records of 16, matching
    // the maximum of 4 stored below.
    uint32_t block = CallThiscall(ReadGuestU32(ReadGuestU32(ReadGuestU32(0x2961a0))), ReadGuestU32(0x2961a0), {64, 0});
    WriteWords(array, {block, 3, 4});
    CallThiscall(kDestroy16, array);
    EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(heap_blocks.count(block), 0u);
}

// The image gives no frame handler for the destructor's frame: it registers the host one.
TEST_F(TextureListTest, DestroyingTheRecordListRegistersTheHostFrameHandler) {
    std::vector<uint32_t> open;
    const uint32_t allocator = AllocData(4), vtable = AllocData(12);
    WriteWords(allocator, {vtable});
    // The slot at +8 is the one that frees storage, so the frame list is captured in the middle of
    // the destructor, while its frame must be registered. No other slot is filled, because the
    // list is empty and needs nothing else.
    WriteWords(vtable + 8, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   open = OpenFrames(c);
                   return 0u;
               }))});
    WriteWords(0x2961a0, {allocator});
    const uint32_t array = AllocData(12);
    WriteWords(array, {0xDA7A, 0, 0});
    CallThiscall(kDestroy16, array);
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(open[0], kHostFrameHandler);
}

TEST_F(TextureListTest, DestroyingARecordListWithANegativeCountStopsOnItsAssertion) {
    InstallAllocator();
    std::vector<uint32_t> assertion;
    Fake(0x31720, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
             assertion = a;
             // Throwing stands in for a report that does not come back. The saved stack pointer
             // and frame list are restored afterwards, because the destructor's own exit is
             // skipped.
             throw GuestResume{0x0001A55E};  // the assertion does not return
         }));
    uint32_t array = AllocData(12);
    WriteWords(array, {0, 0xFFFFFFFF, 4});
    const uint32_t esp = ctx.esp, head = ReadGuestU32(guest::Fs(&ctx, 0));
    EXPECT_THROW(CallThiscall(kDestroy16, array), GuestResume);
    ctx.esp = esp;
    WriteGuestU32(guest::Fs(&ctx, 0), head);
    EXPECT_EQ(assertion, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
    // Line 503 checks the removal's range against the count read again, not against max:
    // a count above max is removed without a report.
    assertion.clear();
    WriteWords(array, {0, 5, 4});
    CallThiscall(kDestroy16, array);
    EXPECT_TRUE(assertion.empty());
    EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(TextureListTest, IteratorBeginsOnTheObject204Class) {
    constexpr uint32_t kGlobal = 0x448fc0, kRegister = 0x10bf70, kLink = 0x10a600;
    WriteWords(kGlobal, {0});
    FakeClass(kGlobal, kRegister, kLink);
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // (class, index) at the first step
    // Records what the iterator holds when the step routine is entered. The index must already be
    // 0xFFFFFFFF, so that advancing by one lands on object 0, and the class must already be
    // registered.
    Fake(0x11e10, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             seen.push_back({ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 4)});
             WriteWords(c->ecx + 4, {5});
             // A result unlike the iterator's address shows that the routine returns its own
             // object and does not pass this value on.
             return 0xFACEu;
         }));
    uint32_t iterator = AllocData(8);
    EXPECT_EQ(CallThiscall(kIteratorBegin, iterator), iterator);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, ReadGuestU32(kGlobal));
    EXPECT_NE(seen[0].first, 0u);
    EXPECT_EQ(seen[0].second, 0xFFFFFFFFu);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{kRegister, 0x230498}));
    EXPECT_EQ(ReadGuestU32(iterator + 4), 5u);
}


// The command handler over a viewport with a client, an actor in a level, subsystem objects
// and an input object that record what they are given; the real word parser.
struct HandlerTest : CommandsTest {
    static constexpr uint32_t kHandler = 0x85600, kParent = 0xe2a50, kMarker = 0x246560, kMask = 0x2c512c;
    // Addresses of the command words in the order of the handler's rows. SetUp writes WordA to
    // WordR there, so the letter gives the row: WordD is row 4, WordH row 8 and WordO row 15.
    static constexpr uint32_t kWords[] = {0x246544, 0x24652c, 0x246500, 0x2464f0, 0x2464e0, 0x2464cc,
                                          0x2464b8, 0x2464a8, 0x246498, 0x24634c, 0x246318, 0x2462f0,
                                          0x2462d8, 0x2462cc, 0x2462c0, 0x2462ac, 0x2460e8, 0x245c0c};
    uint32_t viewport = 0, second = 0, client = 0, actor = 0, level = 0, object88 = 0, input = 0;
    // What the fakes answer. They start at 0, which means the command was declined, so a test has
    // to set the one that should accept.
    uint32_t object88_result = 0, input_result = 0, parent_result = 0, second_result = 0;
    std::vector<std::string> seen;  // who was asked, in order
    uint32_t second_cmd = 0;

    // Builds a table with a single filled slot and returns its address, to be stored as the first
    // word of an interface. The slot number must stay below 32, as the table has 128 bytes.
    uint32_t Interface(std::function<uint32_t(GuestContext*, const std::vector<uint32_t>&)> f, int args, int slot = 0) {
        uint32_t vtable = AllocData(128);
        WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(args, f))});
        return vtable;
    }
    void SetUp() override {
        CommandsTest::SetUp();
        WriteWords(0x296190, {0x10C0DE90});
        WriteWideText(kMarker, u"SECONDVP");
        // The C library's character classes that the word parser asks: space (8), digit (4),
        // and digit values.
        Fake(0x194262, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t c = a[0] & 0xFFFF;
                 uint32_t r = 0;
                 if (c == ' ' || (c >= 9 && c <= 13)) r |= 8;
                 if (c >= '0' && c <= '9') r |= 4;
                 return r & a[1];
             }));
        Fake(0x1940ec, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t c = a[0] & 0xFFFF;
                 return c >= '0' && c <= '9' ? c - '0' : 0xFFFFFFFFu;
             }));
        // The words have the same length and differ in the last letter, so none is the beginning
        // of another and a match cannot depend on the order of the rows.
        for (uint32_t i = 0; i < 18; ++i) WriteWideText(kWords[i], u"Word" + std::u16string(1, char16_t(u'A' + i)));
        WriteWords(kMask, {0});
        viewport = NewObject(296), second = NewObject(296), client = NewObject(64);
        actor = NewObject(2528), level = NewObject(160), object88 = NewObject(64), input = NewObject(16);
        uint32_t list = AllocData(8);
        WriteWords(list, {viewport, second});
        // The list holds both viewports from the start, but the count says 1. A test turns
        // redirection on by raising the count at client+48 to 2.
        WriteWords(client + 44, {list, 1});
        WriteWords(viewport + 24, {client});
        // Writes two neighbours at once, the actor at +48 and the input object at +52.
        WriteWords(viewport + 48, {actor, input});
        WriteWords(actor + 508, {level});
        WriteWords(second + 44, {Interface([this](GuestContext*, const std::vector<uint32_t>& a) {
                       seen.push_back("second");
                       second_cmd = a[0];
                       return second_result;
                   }, 2)});
        WriteWords(object88 + 40, {Interface([this](GuestContext*, const std::vector<uint32_t>&) {
                       seen.push_back("object88");
                       return object88_result;
                   }, 2)});
        WriteWords(viewport + 88, {object88});
        WriteWords(input, {Interface([this](GuestContext*, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[2], actor);
                       seen.push_back("input");
                       return input_result;
                   }, 3, 76 / 4)});
        Fake(kParent, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, viewport + 44);
                 seen.push_back("parent");
                 return parent_result;
             }));
    }
    // Calls the handler with the address of the interface inside the viewport, as the object
    // system would. The text's address is kept so that a test can work out where a pointer into
    // the command should lie.
    uint32_t Run(std::u16string command, uint32_t out = 0x0D0E0F08) {
        uint32_t text = AllocData(2 * uint32_t(command.size()) + 2);
        WriteWideText(text, command);
        cmd_text = text;
        return CallThiscall(kHandler, viewport + 44, {text, out});
    }
    uint32_t cmd_text = 0;
};

TEST_F(HandlerTest, RedirectGoesToTheSecondViewportOnlyWhenThereIsOne) {
    second_result = 0;
    object88_result = 3;
    // The 3 answered by the object at +88 becomes 1 here, unlike the redirected answer further
    // down, which is passed on as it is.
    EXPECT_EQ(Run(u"WordA SECONDVPWordB"), 1u);  // one viewport: not redirected, +88 takes it
    EXPECT_EQ(seen, (std::vector<std::string>{"object88"}));
    seen.clear();
    WriteWords(client + 48, {2});
    EXPECT_EQ(Run(u"xx SECONDVPWordB"), 0u);  // the second's 0 is returned, nothing else asked
    EXPECT_EQ(seen, (std::vector<std::string>{"second"}));
    // Three characters before the marker take 6 bytes and the eight of the marker 16, so the
    // second viewport is given the text that starts at WordB.
    EXPECT_EQ(second_cmd, cmd_text + 2 * 3 + 16);
    second_result = 7;  // returned as it is, not reduced to 1
    EXPECT_EQ(Run(u"SECONDVP"), 7u);
    seen.clear();
    EXPECT_EQ(Run(u"WordA"), 1u);  // two viewports, no marker: not redirected
    EXPECT_EQ(seen, (std::vector<std::string>{"object88"}));
}

TEST_F(HandlerTest, WordsRunTheirRows) {
    // With the object at +88 gone, the handler comes to its own words. That no one else was asked
    // is checked at the end through the empty list.
    WriteWords(viewport + 88, {0});
    WriteWords(viewport + 168, {0, 1});
    EXPECT_EQ(Run(u"WordA"), 1u);
    EXPECT_EQ(ReadWords(viewport + 168, 2), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(Run(u"WordB"), 1u);
    EXPECT_EQ(ReadWords(viewport + 168, 2), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(Run(u"WordC"), 1u);
    EXPECT_EQ(ReadWords(viewport + 168, 2), (std::vector<uint32_t>{1, 1}));
    WriteWords(actor + 2520, {0x70, 7});
    // Adds bit 3 to the actor's flags, 0x70 to 0x78, and the next word removes it again. The other
    // bits must survive both steps.
    EXPECT_EQ(Run(u"WordL"), 1u);
    EXPECT_EQ(ReadGuestU32(actor + 2520), 0x78u);
    EXPECT_EQ(Run(u"WordM"), 1u);
    EXPECT_EQ(ReadGuestU32(actor + 2520), 0x70u);
    // Accepted modes are 1 to 20. 0, 21 and -3 leave the 7 in place but still count as handled,
    // and the order matters: the refused numbers come first, while the old value can still be
    // seen.
    for (auto [number, expected] : {std::pair{u"0", 7u}, {u"21", 7u}, {u"-3", 7u}, {u"20", 20u}, {u"1", 1u}}) {
        EXPECT_EQ(Run(u"WordN " + std::u16string(number)), 1u);
        EXPECT_EQ(ReadGuestU32(actor + 2524), expected);
    }
    // Row 8: every actor of the level loses bit 1 (adjacent entries, so that a wrong
    // stride skips one; an empty entry between them is passed over).
    uint32_t a1 = NewObject(48), a2 = NewObject(48), a3 = NewObject(48), actors = AllocData(16);
    WriteWords(a1 + 40, {0xFF}), WriteWords(a2 + 40, {0x2}), WriteWords(a3 + 40, {0x6});
    WriteWords(actors, {a1, a2, 0, a3});
    // The count covers the empty entry too, so the loop has to run over four places to reach the
    // last actor.
    WriteWords(level + 40, {actors, 4});
    EXPECT_EQ(Run(u"WordH"), 1u);
    EXPECT_EQ(ReadGuestU32(a1 + 40), 0xFDu);
    EXPECT_EQ(ReadGuestU32(a2 + 40), 0u);
    EXPECT_EQ(ReadGuestU32(a3 + 40), 4u);
    EXPECT_TRUE(seen.empty());
}

TEST_F(HandlerTest, RenderDeviceAndRowsFourAndFifteen) {
    // +88 declines, the render device's interface (+92, at its +40) takes the command.
    object88_result = 0;
    uint32_t drawer = NewObject(64);
    WriteWords(drawer + 40, {Interface([this](GuestContext*, const std::vector<uint32_t>& a) {
                   seen.push_back("drawer");
                   EXPECT_EQ(ReadWideText(a[0]), u"WordD x");
                   EXPECT_EQ(a[1], 0x0D0E0F18u);
                   return 0x40u;  // any non-zero answer counts as 1
               }, 2)});
    WriteWords(viewport + 92, {drawer});
    EXPECT_EQ(Run(u"WordD x", 0x0D0E0F18), 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"object88", "drawer"}));
    WriteWords(viewport + 88, {0, 0});
    // Row 4: the fixed text on out.
    EXPECT_EQ(Run(u"WordD", 0x0D0E0F1C), 1u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(logs[0].args.begin(), logs[0].args.begin() + 2),
              (std::vector<uint32_t>{0x0D0E0F1C, 0x2365c8}));
    // Row 15: the token names a command file run on this viewport (not its interface); its
    // lines go to slot 0 of the viewport's command interface with out. No token: no file.
    WriteWords(0x3850c0, {0x7E7C1A55});
    WriteWideText(0x2298a8, u"");
    std::vector<std::u16string> imported;
    std::vector<std::pair<std::u16string, uint32_t>> lines;
    Fake(0x365f0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x0B7E0001u; }));
    uint32_t text = AllocData(32), text_object = NewObject(64), text_vtable = AllocData(16);
    WriteWideText(text, u"WordA");
    WriteWords(text_object, {text_vtable});
    WriteWords(text_object + 52, {text, 5});
    WriteWords(text_vtable + 12, {FakeAt(Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }))});
    Fake(0x12cc0, Cdecl(9, [&](GuestContext*, const std::vector<uint32_t>& a) {
             imported.push_back(ReadWideText(a[4]));
             return text_object;
         }));
    for (uint32_t root : {0x3a5b0u, 0x3a660u})
        Fake(root, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->eax; }));
    // Installed for the lines of the command file. Run enters the handler by its address and does
    // not go through this table, so the outer command is not caught by it.
    WriteWords(viewport + 44, {Interface([&](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(c->ecx, viewport + 44);
                   lines.push_back({ReadWideText(a[0]), a[1]});
                   return 1u;
               }, 2)});
    EXPECT_EQ(Run(u"WordO cmds.txt", 0x0D0E0F20), 1u);
    EXPECT_EQ(imported, (std::vector<std::u16string>{u"cmds.txt"}));
    EXPECT_EQ(lines, (std::vector<std::pair<std::u16string, uint32_t>>{{u"WordA", 0x0D0E0F20}}));
    EXPECT_EQ(Run(u"WordO"), 1u);
    EXPECT_EQ(imported.size(), 1u);
}

TEST_F(HandlerTest, AViewportWithoutAnActorStopsOnItsAssertion) {
    WriteWords(viewport + 48, {0});
    std::vector<uint32_t> assertion;
    // The throw keeps control from returning into the handler, so the first half of the test sees
    // the report and nothing after it. The empty list of askers proves that the check comes before
    // any forwarding.
    Fake(0x31720, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
             assertion = a;
             throw GuestResume{0x0001A55E};  // the assertion does not return
         }));
    const uint32_t esp = ctx.esp, head = ReadGuestU32(guest::Fs(&ctx, 0));
    EXPECT_THROW(Run(u"WordA"), GuestResume);
    ctx.esp = esp;
    WriteGuestU32(guest::Fs(&ctx, 0), head);
    EXPECT_EQ(assertion, (std::vector<uint32_t>{0x240380, 0x245450, 670}));
    EXPECT_TRUE(seen.empty());
    // A report that returns: the actor's flag word would be written at address 0 + 2520 by
    // the command, so the program stops right after the report.
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     // A death test matches what the child process writes to stderr, so the fake
                     // prints its arguments and the return address there. The fake is installed
                     // inside the tested statement and is thus limited to that child.
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[2]);
                     return 0u;
                 }));
            Run(u"WordM");
        },
        "assertion from 0x8563a: 0x240380 670\n.*cannot go on: object296_a_exec_command: the viewport has no actor");
}

TEST_F(HandlerTest, ActorSearchIsSkippedUnderTheMask) {
    WriteWords(viewport + 88, {0});
    // Bit 0x400 turns the search off, yet the command still counts as handled. The actors are not
    // set up until after this run, so a search could not go unnoticed for lack of a log line
    // alone.
    WriteWords(kMask, {0x400});
    EXPECT_EQ(Run(u"WordR mesh"), 1u);
    EXPECT_TRUE(logs.empty());
    WriteWords(kMask, {0});
    uint32_t a1 = NewObject(800), a2 = NewObject(800), actors = AllocData(8);
    WriteWords(a1 + 776, {0x0E5E0001}), WriteWords(a2 + 776, {0x0E5E0002});
    WriteWords(actors, {a1, a2});
    WriteWords(level + 40, {actors, 2});
    std::map<uint32_t, uint32_t> path_texts;
    // The token "Rock" occurs in the path of the first actor's mesh and in neither actor's own
    // path. A line naming the first actor therefore shows that the search looks at the mesh but
    // prints the actor.
    for (auto [object, text] : {std::pair{0x0E5E0001u, u"Pkg.MeshRock"}, {0x0E5E0002u, u"Pkg.Tree"},
                                {a1, u"Level.ActorOne"}, {a2, u"Level.ActorTwo"}}) {
        path_texts[object] = AllocData(64);
        WriteWideText(path_texts[object], text);
    }
    Fake(kPathName, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>&) { return path_texts.at(c->ecx); }));
    EXPECT_EQ(Run(u"WordR Rock"), 1u);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].args[1], 0x245bd0u);
    EXPECT_EQ(ReadWideText(logs[0].args[2]), u"Rock");
    EXPECT_EQ(logs[1].args[1], 0x229994u);
    EXPECT_EQ(logs[1].args[2], path_texts[a1]);
}

// The command goes to the object at +88, then to the input and last to the parent, and stops at
// the first non-zero answer. Whatever that answer is, the handler returns 1, as for the 9 and the
// 5 here.
TEST_F(HandlerTest, UnmatchedCommandsGoToTheInputAndThenTheParent) {
    object88_result = 0;
    for (auto [input_answer, parent_answer, expected] :
         {std::tuple{0u, 5u, 1u}, {0u, 0u, 0u}, {9u, 0u, 1u}}) {
        seen.clear();
        input_result = input_answer, parent_result = parent_answer;
        EXPECT_EQ(Run(u"Nothing here"), expected);
        std::vector<std::string> asked{"object88", "input"};
        if (input_answer == 0) asked.push_back("parent");
        EXPECT_EQ(seen, asked);
    }
    // No input object: the parent is asked at once.
    WriteWords(viewport + 52, {0});
    seen.clear();
    parent_result = 0x20;
    EXPECT_EQ(Run(u"Nothing here"), 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"object88", "parent"}));
}


// The status report and the view trace over fakes of the string device, the URL text, the
// line check and the direction of a rotator.
struct ReportTest : HandlerTest {
    static constexpr uint32_t kBoxVtable = 0x229c94, kK = 0x22a3ec;
    std::vector<std::pair<uint32_t, std::u16string>> ready_lines;  // (device, text)
    std::vector<uint32_t> destroyed;
    uint32_t url_text = 0, report_text = 0, class_record = 0, holder = 0;
    // The line-check fake copies the first two into the trace result. The default is no actor hit
    // and item -1; the third is the class that marks the level's geometry.
    uint32_t trace_hit = 0, trace_item = 0xFFFFFFFF, actor1848 = 0xC1A51848;
    std::vector<uint32_t> check_args;

    void SetUp() override {
        HandlerTest::SetUp();
        WriteWords(viewport + 88, {0});
        // The class's name is entry 9 of the name table with its characters at +12, so the report
        // has to follow the actor's class at +36 and the index at +32 to print it.
        uint32_t names = AllocData(64), entry = AllocData(64);
        WriteWords(0x381030, {names});
        WriteWords(names + 4 * 9, {entry});
        WriteWideText(entry + 12, u"ActorClassName");
        class_record = NewObject(64);
        WriteWords(class_record + 32, {9});
        WriteWords(actor + 36, {class_record});
        holder = NewObject(1728);
        WriteWords(actor + 504, {holder});
        report_text = AllocData(64);
        WriteWideText(report_text, u"collected");
        url_text = AllocData(64);
        // The percent signs would be taken for directives if the URL were used as a format, so the
        // text reveals whether it was passed as an argument.
        WriteWideText(url_text, u"Map%d?Game=%s");
        Fake(0x12050, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x2298a8u);
                 WriteWords(c->ecx, {kBoxVtable, report_text, 10, 10});
                 return c->ecx;
             }));
        // Returns the key with two bits flipped, which shows in the log that a value was looked up
        // and from which key.
        Fake(0x31660, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0] ^ 0x00A00000u; }));
        Fake(0x110020, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, level + 60);
                 EXPECT_EQ(a[1], 0u);
                 // The temporary string lies in the handler's own frame.
                 EXPECT_TRUE(a[0] >= c->esp && a[0] + 12 <= c->ebp - 12);
                 WriteWords(a[0], {url_text, 14, 14});
                 return a[0];
             }));
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back(c->ecx);
                 return c->ecx;
             }));
        Fake(0x4b140, Cdecl(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->eax; }));
        Fake(0x2f880, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ready_lines.push_back({c->ecx, ReadWideText(a[0])});
                 return 0u;
             }));
        // The trace.
        Fake(0x57150, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t k = 4; k <= 32; k += 4) WriteGuestU32(c->ecx + k, 0);
                 WriteGuestU32(c->ecx, a[1]);
                 WriteGuestU32(c->ecx + 36, a[0]);
                 WriteGuestU32(c->ecx + 40, 0xFFFFFFFF);
                 return c->ecx;
             }));
        // A direction of the rotator's own: its three words scaled, so a swapped axis shows.
        Fake(0x1cce0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t k = 0; k < 3; ++k)
                     WriteGuestU32(a[0] + 4 * k, FloatBits(float(int32_t(ReadGuestU32(c->ecx + 4 * k))) / 7.0f));
                 return a[0];
             }));
        Fake(0x50050, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return actor1848; }));
        // An exact match of the class word replaces the real class walk, so the objects in these
        // tests must carry the very class that is asked for.
        Fake(0x11c60, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 return ReadGuestU32(c->ecx + 36) == a[0] ? 1u : 0u;
             }));
        uint32_t level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        // Slot 48 of the level is the line check. Its first argument is the result record, filled
        // in here; the nine arguments are kept for the test.
        WriteWords(level_vtable + 192, {FakeAt(Stdcall(9, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       check_args = a;
                       WriteGuestU32(a[0] + 4, trace_hit);
                       WriteGuestU32(a[0] + 40, trace_item);
                       return 0u;
                   }))});
        // A factor unlike a round number shows that the trace length is read from this word.
        WriteFloat(kK, 4093.25f);
    }
};

TEST_F(ReportTest, StatusReportRoundsByTheControlWordAndWritesOneReadyLine) {
    const float locations[][3] = {{10.6f, -2.5f, 3.5f}, {-7.5f, 0.5f, 1e9f}, {2.4999f, -1e10f, -0.5f}};
    for (uint32_t mode = 0; mode < 4; ++mode) {
        for (const auto& l : locations) {
            logs.clear(), ready_lines.clear(), destroyed.clear();
            WriteFloat(actor + 620, l[0]), WriteFloat(actor + 624, l[1]), WriteFloat(actor + 628, l[2]);
            // Bits 10 and 11 of the control word choose the rounding: 0 nearest, 1 down, 2 up, 3
            // towards zero. The table of host modes below is in the same order. For -2.5 the four
            // results are -2, -3, -2 and -2.
            ctx.fpu_control = 0x027F | (mode << 10);
            EXPECT_EQ(Run(u"WordI extra", 0x0D0E0F0C), 1u);
            ASSERT_EQ(logs.size(), 6u);
            const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
            std::fesetround(modes[mode]);
            uint32_t expected[3];
            for (int k = 0; k < 3; ++k) {
                double r = std::nearbyint(double(l[k]));
                // A value that does not fit a signed 32-bit integer becomes 0x80000000, as the
                // floating-point unit stores it. 1e9 still fits; -1e10 does not.
                expected[k] = (r >= -2147483648.0 && r < 2147483648.0) ? uint32_t(int32_t(r)) : 0x80000000u;
            }
            // The host goes back to rounding to nearest before anything else runs, because the
            // mode belongs to the whole thread and not to this block.
            std::fesetround(FE_TONEAREST);
            EXPECT_EQ(std::vector<uint32_t>(logs[4].args.begin() + 1, logs[4].args.begin() + 5),
                      (std::vector<uint32_t>{0x2463d0, expected[0], expected[1], expected[2]}));
        }
    }
    // The lines in order; o is 0, so one line stands for it.
    EXPECT_EQ(logs[0].args[1], 0x24647cu);
    EXPECT_EQ(ReadWideText(logs[0].args[2]), u"extra");
    EXPECT_EQ(std::vector<uint32_t>(logs[1].args.begin() + 1, logs[1].args.begin() + 4),
              (std::vector<uint32_t>{0x246448, 0x2318b4 ^ 0x00A00000u, 0x246470 ^ 0x00A00000u}));
    EXPECT_EQ(logs[2].args[1], 0x24641cu);
    EXPECT_EQ(ReadWideText(logs[2].args[2]), u"ActorClassName");
    EXPECT_EQ(logs[3].args[1], 0x246400u);
    EXPECT_EQ(logs[3].args[2], url_text);  // passed as an argument: its '%' stays plain
    EXPECT_EQ(logs[5].args[1], 0x2463a8u);
    for (const LogCall& l : logs) EXPECT_NE(l.args[0], 0x10C0DE90u);  // all into the string device
    ASSERT_EQ(ready_lines.size(), 1u);
    EXPECT_EQ(ready_lines[0], (std::pair<uint32_t, std::u16string>{0x0D0E0F0C, u"collected"}));
    EXPECT_EQ(destroyed.size(), 2u);  // the URL text and the device's string
}

TEST_F(ReportTest, StatusReportNamesTheHeldObject) {
    uint32_t o = NewObject(1100);
    WriteWords(o + 36, {class_record});
    // The top bit is set, so a byte widened with its sign would reach the log as 0xFFFFFFB7
    // instead of 0xB7.
    uint8_t byte = 0xB7;
    WriteBytes(o + 1092, &byte, 1);
    WriteWords(holder + 1724, {o});
    Run(u"WordI");
    // A held object replaces the last of the usual six lines by two: its class name and the byte
    // at +1092.
    ASSERT_EQ(logs.size(), 7u);
    EXPECT_EQ(logs[5].args[1], 0x246380u);
    EXPECT_EQ(ReadWideText(logs[5].args[2]), u"ActorClassName");
    EXPECT_EQ(logs[6].args[1], 0x246358u);
    EXPECT_EQ(logs[6].args[2], 0xB7u);
}

TEST_F(ReportTest, EntryAtTheRoundingOfXFinishesTheReportAndLeavesTheHandler) {
    // The handler's frame as the report lays it out there: ebp, saved esi, edi and ebx, the
    // locals, the host guard; the string device built at ebp - 0x20; z, then y pushed.
    WriteFloat(actor + 620, -6.5f);
    ctx.fpu_control = 0x027F | (1u << 10);  // rounding down: -6.5 gives -7, not -6
    PrepareCall({0x0C0DE000, 0x0D0E0F14});
    // The stack pointer still stands on the return address here, and the frame list is as the
    // caller left it. Both are the reference for the checks after the call.
    const uint32_t top = ctx.esp, guard_head = ReadGuestU32(guest::Fs(&ctx, 0));
    const uint32_t ebp_before = 0xEB0EB0, esi_before = 0x51E51E, edi_before = 0xED1ED1, ebx_before = 0xEB1EB1;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ebp_before);
    ctx.ebp = ctx.esp;
    ctx.esp -= 12;
    // The lowest address holds the register pushed last, so ebx, edi, esi upward is the result of
    // pushing esi, edi and ebx in that order.
    WriteWords(ctx.esp, {ebx_before, edi_before, esi_before});
    // The distance has to match the handler's frame, because it finds its locals and saved
    // registers by fixed offsets from ebp and then leaves through them.
    ctx.esp -= 0x9e4;
    guest::HostGuardEnter(&ctx, 0x245bb0);
    const uint32_t device = ctx.ebp - 0x20;
    WriteWords(device, {kBoxVtable, report_text, 10, 10});
    for (uint32_t w : {0xE3u, 0xE2u}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    ctx.esi = viewport + 44;
    // The handler keeps its interface address in esi at this point. The other registers get junk,
    // so a value expected in one of them would show up as a wrong result.
    ctx.edi = ctx.ebx = ctx.eax = 0x5EED5EED;
    LookupGuestFunction(0x85917)(&ctx);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(logs[0].args.begin(), logs[0].args.begin() + 5),
              (std::vector<uint32_t>{device, 0x2463d0, uint32_t(-7), 0xE2, 0xE3}));
    EXPECT_EQ(std::vector<uint32_t>(logs[1].args.begin(), logs[1].args.begin() + 2),
              (std::vector<uint32_t>{device, 0x2463a8}));
    ASSERT_EQ(ready_lines.size(), 1u);
    EXPECT_EQ(ready_lines[0], (std::pair<uint32_t, std::u16string>{0x0D0E0F14, u"collected"}));
    // Entered after the URL text has gone, the rest of the report has one string left to destroy,
    // the one inside the device at +4.
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{device + 4}));
    EXPECT_EQ(ctx.eax, 1u);
    // The exit removes the return address, 4 bytes, and the two arguments, 8 bytes, as a routine
    // that cleans up its own arguments does.
    EXPECT_EQ(ctx.esp, top + 4 + 8);
    EXPECT_EQ(ReadGuestU32(guest::Fs(&ctx, 0)), guard_head);
    EXPECT_EQ(ctx.ebp, ebp_before);
    EXPECT_EQ(ctx.esi, esi_before);
    EXPECT_EQ(ctx.edi, edi_before);
    EXPECT_EQ(ctx.ebx, ebx_before);
}

TEST_F(ReportTest, ViewTraceEndPointAndHits) {
    std::mt19937 rng(1522);
    for (int i = 0; i < 200; ++i) {
        logs.clear();
        float loc[3];
        for (int k = 0; k < 3; ++k) {
            loc[k] = std::uniform_real_distribution<float>(-40000.f, 40000.f)(rng);
            WriteFloat(actor + 620 + 4 * k, loc[k]);
            WriteWords(actor + 1344 + 4 * k, {uint32_t(int32_t(rng() % 20000) - 10000)});
        }
        EXPECT_EQ(Run(u"WordP", 0x0D0E0F10), 1u);
        ASSERT_EQ(check_args.size(), 9u);
        const double k = F(kK);
        float d[3];
        for (int a = 0; a < 3; ++a) d[a] = float(int32_t(ReadGuestU32(actor + 1344 + 4 * a))) / 7.0f;
        // The products for x and y are rounded to float before the addition, while the one for z
        // stays in double precision. The comparison is on bits, so making the three lines alike
        // would fail on some of the 200 positions.
        const float e[3] = {float(loc[0] + float(d[0] * k)), float(loc[1] + float(d[1] * k)), float(loc[2] + d[2] * k)};
        for (int a = 0; a < 3; ++a) ASSERT_EQ(ReadGuestU32(check_args[2] + 4 * a), FloatBits(e[a])) << i << " " << a;
        EXPECT_EQ(check_args[1], actor);
        EXPECT_EQ(check_args[3], actor + 620);
        // The trace starts at the actor's own position, whose address is passed directly, with 4
        // as the flags word after it and zeros for the rest.
        EXPECT_EQ(std::vector<uint32_t>(check_args.begin() + 4, check_args.end()), (std::vector<uint32_t>{4, 0, 0, 0, 0}));
        ASSERT_EQ(logs.size(), 2u);  // no hit
        EXPECT_EQ(logs[1].args[1], 0x2460fcu);
    }
    // Another actor; the level's geometry without an item; with a node.
    uint32_t other = NewObject(64), geometry = NewObject(64);
    // The second object carries the class that the fake reports for the level's geometry, and the
    // first one another. That difference decides whether the item lines follow the hit line.
    WriteWords(other + 36, {0x0C1A5599}), WriteWords(geometry + 36, {actor1848});
    auto texts = [&] {
        std::vector<uint32_t> r;
        for (const LogCall& l : logs) r.push_back(l.args[1]);
        return r;
    };
    trace_hit = other;
    logs.clear();
    Run(u"WordP");
    EXPECT_EQ(texts(), (std::vector<uint32_t>{0x246294, 0x246120}));
    logs.clear();
    trace_hit = geometry, trace_item = 0xFFFFFFFF;
    Run(u"WordP");
    EXPECT_EQ(texts(), (std::vector<uint32_t>{0x246294, 0x246270, 0x246170}));
    uint32_t model = NewObject(160), nodes = AllocData(72 * 4), surfaces = AllocData(64 * 8);
    WriteWords(level + 140, {model});
    WriteWords(model + 88, {nodes});
    WriteWords(model + 152, {surfaces});
    // Nodes take 72 bytes and surfaces 64. Item 2 names its surface by the index at +28, so the
    // lines must come from surface 5, and mixing up the two sizes would read zeros.
    WriteWords(nodes + 72 * 2 + 28, {5});
    const uint8_t bytes[] = {0x56, 0x57, 0x58};
    WriteBytes(nodes + 72 * 2 + 56, bytes, 3);
    uint8_t b68 = 0x68;
    WriteBytes(nodes + 72 * 2 + 68, &b68, 1);
    WriteWords(surfaces + 64 * 5 + 4, {0x200000});
    WriteWords(surfaces + 64 * 5 + 24, {0x5F24});
    // The first value has the tested bit alone and the second the 21 bits below it, so the text
    // can depend on no lower bit.
    for (uint32_t flags : {0x200000u, 0x1FFFFFu}) {
        WriteWords(surfaces + 64 * 5 + 4, {flags});
        logs.clear();
        trace_item = 2;
        Run(u"WordP");
        ASSERT_EQ(logs.size(), 5u);
        EXPECT_EQ(std::vector<uint32_t>(logs[2].args.begin(), logs[2].args.begin() + 5),
                  (std::vector<uint32_t>{0x10C0DE90, 0x24621c, flags == 0x200000 ? 0x24625cu : 0x2298a8u, 5, 0x5F24}));
        EXPECT_EQ(std::vector<uint32_t>(logs[3].args.begin() + 1, logs[3].args.begin() + 4),
                  (std::vector<uint32_t>{0x2461d0, 0x58, 0x68}));
        EXPECT_EQ(std::vector<uint32_t>(logs[4].args.begin() + 1, logs[4].args.begin() + 4),
                  (std::vector<uint32_t>{0x2461a0, 0x57, 0x56}));
    }
    // A surface at address 0: the value -1 and no flag text; a node at address 0: no more lines.
    WriteWords(model + 152, {0u - 64 * 5});
    logs.clear();
    Run(u"WordP");
    ASSERT_EQ(logs.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(logs[2].args.begin() + 1, logs[2].args.begin() + 5),
              (std::vector<uint32_t>{0x24621c, 0x2298a8, 5, 0xFFFFFFFF}));
    WriteWords(model + 88, {0u - 72 * 2});
    logs.clear();
    Run(u"WordP");
    EXPECT_EQ(texts(), (std::vector<uint32_t>{0x246294, 0x246270}));
    EXPECT_TRUE(ready_lines.empty());  // the trace writes to the log device only
}


// Screenshots: a file manager over a temporary folder, a render device filling the pixels
// with a pattern of their coordinates, and a memory stack of the fixture's data.
struct ScreenshotTest : HandlerTest {
    static constexpr uint32_t kFiles = 0x2961a4, kShotError = 0x296198, kMemStack = 0x2c2eec;
    std::string folder;
    // Keyed by the guest address of the writer. An entry leaves the map when its writer is
    // deleted, so an empty map after a command means that the files are closed and complete.
    std::map<uint32_t, FILE*> writers;
    uint32_t writer_vtable = 0, reserved = 0, restored = 0;
    std::vector<uint32_t> size_queries;

    // Characters are narrowed one by one, so file names have to stay within ASCII.
    std::string HostName(uint32_t name) {
        std::u16string w = ReadWideText(name);
        return folder + "/" + std::string(w.begin(), w.end());
    }
    void SetUp() override {
        HandlerTest::SetUp();
        char pattern[] = "/tmp/tw_shots_XXXXXX";
        folder = mkdtemp(pattern);
        WriteWideText(0x24632c, u"Shot%d.bmp");
        WriteWideText(0x246308, u"N%s.bm");  // it ends before the next word
        WriteWords(kShotError, {0x0E770198});
        // The formatter: %d and %s only, as the two formats hold.
        Fake(0x18edb2, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string f = ReadWideText(a[2]), r;
                 uint32_t arg = a[3];
                 for (size_t i = 0; i < f.size(); ++i) {
                     if (f[i] == u'%' && i + 1 < f.size()) {
                         if (f[i + 1] == u'd') {
                             std::string n = std::to_string(int32_t(ReadGuestU32(arg)));
                             r += std::u16string(n.begin(), n.end());
                         } else {
                             r += ReadWideText(ReadGuestU32(arg));
                         }
                         arg += 4, ++i;
                     } else {
                         r += f[i];
                     }
                 }
                 WriteWideText(a[0], r);
                 return uint32_t(r.size());
             }));
        // The manager's table starts at +4 with the routine that creates a writer and goes on at
        // +8 with the one that asks for a size. The check for an existing file goes through the
        // second.
        uint32_t files = AllocData(16), files_vtable = AllocData(16);
        WriteWords(files, {files_vtable});
        WriteWords(kFiles, {files});
        writer_vtable = AllocData(16);
        WriteWords(writer_vtable, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[0], 1u);
                       fclose(writers.at(c->ecx));
                       writers.erase(c->ecx);
                       return 0u;
                   })),
                                   FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       std::vector<uint8_t> bytes(a[1]);
                       // Takes the low byte of the word at each address. It is slow but works at
                       // unaligned positions, which odd row lengths bring about; the last reads
                       // reach up to three bytes past the data.
                       for (uint32_t k = 0; k < a[1]; ++k) bytes[k] = uint8_t(ReadGuestU32(a[0] + k));
                       fwrite(bytes.data(), 1, bytes.size(), writers.at(c->ecx));
                       return a[1];
                   }))});
        WriteWords(files_vtable + 4, {FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[1], 0u);
                       EXPECT_EQ(a[2], 0x0E770198u);
                       FILE* f = fopen(HostName(a[0]).c_str(), "wb");
                       if (!f) return 0u;
                       uint32_t writer = AllocData(8);
                       WriteWords(writer, {writer_vtable});
                       writers[writer] = f;
                       return writer;
                   })),
                                      FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       size_queries.push_back(a[0]);
                       FILE* f = fopen(HostName(a[0]).c_str(), "rb");
                       // 0xFFFFFFFF stands for a file that does not exist, and the numbering
                       // accepts the first name that gives it.
                       if (!f) return 0xFFFFFFFFu;
                       fseek(f, 0, SEEK_END);
                       long n = ftell(f);
                       fclose(f);
                       return uint32_t(n);
                   }))});
        // Just the alignment, the stack and the element settings are checked, and the requested
        // size is left alone: the fixed area returned must be large enough for the biggest
        // picture, 640 by 480 pixels of 4 bytes.
        Fake(0x66fc0, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 4u);
                 EXPECT_EQ(a[1], kMemStack);
                 EXPECT_EQ(a[3], 8u);
                 ++reserved;
                 return 0x02800000u;  // room in the heap area, which this fixture's allocator leaves alone
             }));
        Fake(0x51b80, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // The mark holds the stack's address and its first and fourth words as they were
                 // before the buffer was taken. SetUp gives these two words values that can be
                 // recognised here.
                 EXPECT_EQ(ReadWords(c->ecx, 3), (std::vector<uint32_t>{kMemStack, 0x5AC0000, 0x5AC0C00}));
                 ++restored;
                 return 0u;
             }));
        WriteWords(kMemStack, {0x5AC0000, 0, 0, 0x5AC0C00});
        // The render device: pixel (x, y) = {x, y, x ^ y, 0xEE}.
        uint32_t drawer = NewObject(16), drawer_vtable = AllocData(256);
        WriteWords(drawer, {drawer_vtable});
        // Writes one word per pixel, row after row from the top. The lowest byte is x and the next
        // y, so a shifted column or a reversed row order changes the picture; the fourth byte must
        // not reach the file.
        WriteWords(drawer_vtable + 200, {FakeAt(Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[0], viewport);
                       for (uint32_t y = 0; y < a[4]; ++y)
                           for (uint32_t x = 0; x < a[3]; ++x)
                               WriteWords(a[1] + 4 * (y * a[3] + x), {(x & 0xFF) | (y & 0xFF) << 8 | ((x ^ y) & 0xFF) << 16 | 0xEEu << 24});
                       return 0u;
                   }))});
        WriteWords(viewport + 92, {drawer});
        WriteWords(drawer + 40, {Interface([](GuestContext*, const std::vector<uint32_t>&) { return 0u; }, 2)});
    }
    void TearDown() override {
        std::string cleanup = "rm -rf " + folder;
        EXPECT_EQ(std::system(cleanup.c_str()), 0);
        HandlerTest::TearDown();
    }
    void Size(uint32_t w, uint32_t h) { WriteWords(viewport + 120, {w, h}); }
    std::string Touch(const std::string& name) {
        std::string path = folder + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        fputs("old", f);
        fclose(f);
        return path;
    }
    // Gives an empty list for a file that does not exist as well as for an empty one, so a test
    // that cares about the difference has to use a file with content.
    std::vector<uint8_t> Bytes(const std::string& name) {
        std::vector<uint8_t> r;
        FILE* f = fopen((folder + "/" + name).c_str(), "rb");
        if (!f) return r;
        int c;
        while ((c = fgetc(f)) != EOF) r.push_back(uint8_t(c));
        fclose(f);
        return r;
    }
    // ImageMagick's reading of the file: each pixel as "r,g,b" in rows from the top.
    std::string Magick(const std::string& name) {
        // Needs the convert and od programs on the host. od prints three bytes to a line, which is
        // the layout that Expected produces.
        std::string command = "convert 'bmp:" + folder + "/" + name + "' -depth 8 rgb:- | od -An -v -tu1 -w3";
        FILE* p = popen(command.c_str(), "r");
        std::string r;
        char line[128];
        while (fgets(line, sizeof line, p)) r += line;
        // The status is that of the last program in the pipe, so a failure of convert shows up in
        // the comparison of the text and not here.
        EXPECT_EQ(pclose(p), 0);
        return r;
    }
    static std::string Expected(uint32_t w, uint32_t h) {
        std::string r;
        char line[64];
        // The file's bytes per pixel are the buffer's first three, b g r in the file's order.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // The buffer's first byte is blue in the file's order and comes last in the
                // printed r, g, b. Red is therefore x ^ y, green y and blue x.
                snprintf(line, sizeof line, " %3u %3u %3u\n", (x ^ y) & 0xFF, y & 0xFF, x & 0xFF);
                r += line;
            }
        return r;
    }
};

TEST_F(ScreenshotTest, NumberedTakesTheFirstFreeNumber) {
    for (int i = 0; i < 5; ++i) Touch("Shot" + std::to_string(i) + ".bmp");
    Size(640, 480);
    EXPECT_EQ(Run(u"WordJ"), 1u);
    auto bytes = Bytes("Shot5.bmp");
    // 640 * 480 pixels of 3 bytes are 921600, and the header adds 54. Rows of 1920 bytes need no
    // padding.
    ASSERT_EQ(bytes.size(), 921654u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // The first stored row is the picture's bottom row (y = 479).
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 54, bytes.begin() + 60)),
              (std::vector<uint8_t>{0, 479 & 0xFF, 479 & 0xFF, 1, 479 & 0xFF, (1 ^ 479) & 0xFF}));
    EXPECT_EQ(Magick("Shot5.bmp"), Expected(640, 480));
    EXPECT_EQ(reserved, 1u);
    EXPECT_EQ(restored, 1u);
    EXPECT_TRUE(writers.empty());
}

TEST_F(ScreenshotTest, RowsArePaddedToWholeWords) {
    // The rows are 9, 15 and 12 bytes long and are stored as 12, 16 and 12. The last width shows
    // that a row which already fits gets no extra word.
    for (auto [w, h] : {std::pair{3u, 2u}, {5u, 3u}, {4u, 3u}}) {
        Size(w, h);
        std::u16string name = u"W" + std::u16string(1, char16_t(u'0' + w));
        EXPECT_EQ(Run(u"WordK " + name), 1u);
        std::string file = "NW" + std::to_string(w) + ".bm";
        auto bytes = Bytes(file);
        const uint32_t stride = (3 * w + 3) & ~3u;
        ASSERT_EQ(bytes.size(), 54 + stride * h) << w;
        // The header's numbers are stored low byte first: the file size at 2 and the size of the
        // pixel data at 34. For 3 by 2 they are 78 and 24.
        uint32_t file_size = bytes[2] | bytes[3] << 8 | bytes[4] << 16 | uint32_t(bytes[5]) << 24;
        uint32_t data_size = bytes[34] | bytes[35] << 8 | bytes[36] << 16 | uint32_t(bytes[37]) << 24;
        EXPECT_EQ(file_size, bytes.size());
        EXPECT_EQ(data_size, stride * h);
        EXPECT_EQ(Magick(file), Expected(w, h)) << w;
    }
}

TEST_F(ScreenshotTest, ExistingFilesAreNeverOverwritten) {
    Size(4, 4);
    Touch("NKeep.bm");
    EXPECT_EQ(Run(u"WordK Keep"), 1u);
    EXPECT_EQ(Bytes("NKeep.bm"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // The name is checked before the buffer is taken, so a refused screenshot leaves the memory
    // stack alone. The command itself still counts as handled.
    EXPECT_EQ(reserved, 0u);
}

TEST_F(ScreenshotTest, AWriterThatCannotBeCreatedStillReleasesTheMark) {
    Size(4, 4);
    EXPECT_EQ(Run(u"WordK nofolder/Shot"), 1u);  // a folder that does not exist: no writer
    EXPECT_TRUE(Bytes("Nnofolder/Shot.bm").empty());
    // The buffer is reserved before the writer is created, so a failed creation must still pass
    // through the release of the mark. One reservation and one release show that it does.
    EXPECT_EQ(reserved, 1u);
    EXPECT_EQ(restored, 1u);
    EXPECT_TRUE(writers.empty());
}

TEST_F(ScreenshotTest, AllNumbersTakenWritesNothing) {
    // Every size query answers "present": the loop runs out and the buffer is never reserved.
    uint32_t files_vtable = ReadGuestU32(ReadGuestU32(kFiles));
    WriteWords(files_vtable + 8, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                   size_queries.push_back(a[0]);
                   return 10u;
               }))});
    Size(4, 4);
    EXPECT_EQ(Run(u"WordJ"), 1u);
    // The numbers 0 to 9999 make 10000 queries, and the name left after the loop is asked about
    // once more. That last answer, still "present", is what prevents the writing.
    EXPECT_EQ(size_queries.size(), 10001u);
    EXPECT_EQ(ReadWideText(size_queries.back()), u"Shot9999.bmp");
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(restored, 0u);
}


// The texture statistics over a level of actors with models and meshes, textures measured
// by the real size routine, and a render device that reports some objects.
struct StatisticsTest : HandlerTest {
    // Plain tokens returned by the class getters. They are compared and not read through, unlike
    // kTexClass, which has to be a real record.
    static constexpr uint32_t k1848 = 0x0C1A1848, k1172 = 0x0C1A1172, k2044 = 0x0C1A2044;
    uint32_t kTexClass = 0;  // a class record the size routine's class walk can read
    std::vector<uint32_t> objects;     // the global object table
    // Also holds values that were already in the set, in the order of the calls, so it shows what
    // was offered and not what the sets contain.
    std::vector<std::pair<uint32_t, uint32_t>> added;  // (set, value) given to the unique add
    std::map<uint32_t, uint32_t> reported;  // object -> the render device's answer
    uint32_t model = 0, drawer = 0, tex_vtable = 0;
    void SetUp() override {
        HandlerTest::SetUp();
        WriteWords(viewport + 88, {0});
        // The command's arrays really grow and are really destroyed here, so storage has to come
        // from an allocator that can take it back.
        InstallAllocator();
        Fake(0x50050, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return k1848; }));
        Fake(0x69bb0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return k1172; }));
        Fake(0x4ffc0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return k2044; }));
        Fake(0x11c60, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 return ReadGuestU32(c->ecx + 36) == a[0] ? 1u : 0u;
             }));
        // Array growth through the fixture's allocator (slot 1, reallocate), so the real
        // destructors free what they find.
        auto grow = [](GuestContext* c, uint32_t array, uint32_t size, uint32_t n) {
            uint32_t allocator = ReadGuestU32(0x2961a0);
            guest::CallThiscall(c, 0x8000, ReadGuestU32(ReadGuestU32(allocator) + 4), allocator,
                                ReadGuestU32(array), size * n, 0u);
            WriteGuestU32(array, c->eax);
            WriteGuestU32(array + 8, n);
        };
        Fake(0x3a250, Stdcall(1, [this, grow](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The value is read before the array can grow, and a value already present
                 // returns its index without a second entry.
                 uint32_t array = c->ecx, n = ReadGuestU32(array + 4), v = ReadGuestU32(a[0]);
                 added.push_back({array, v});
                 for (uint32_t i = 0; i < n; ++i)
                     if (ReadGuestU32(ReadGuestU32(array) + 4 * i) == v) return i;
                 grow(c, array, 4, n + 1);
                 WriteGuestU32(ReadGuestU32(array) + 4 * n, v);
                 WriteGuestU32(array + 4, n + 1);
                 return n;
             }));
        // Adds the given number of elements of the given size, cleared to zero, and returns the
        // index of the first. The old count must be read before it is raised, since it gives both
        // the result and the place to clear.
        Fake(0x1bc60, Stdcall(3, [grow](GuestContext* c, const std::vector<uint32_t>& a) {
                 uint32_t array = c->ecx, n = ReadGuestU32(array + 4);
                 grow(c, array, a[0], n + a[1]);
                 for (uint32_t k = 0; k < a[0] * a[1]; k += 4) WriteGuestU32(ReadGuestU32(array) + a[0] * n + k, 0);
                 WriteGuestU32(array + 4, n + a[1]);
                 return n;
             }));
        Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The name strings lie in the handler's own frame.
                 EXPECT_TRUE(c->ecx >= c->esp && c->ecx + 12 <= c->ebp - 12);
                 // The string takes the caller's text as it is, without a copy. The matching
                 // destructor fake frees nothing, so texts that belong to the test survive the
                 // command.
                 WriteWords(c->ecx, {a[0], uint32_t(ReadWideText(a[0]).size()) + 1, 0});
                 return c->ecx;
             }));
        Fake(0x239f0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::u16string t = ReadWideText(ReadGuestU32(c->ecx)) + ReadWideText(a[1]);
                 uint32_t data = AllocData(2 * uint32_t(t.size()) + 2);
                 WriteWideText(data, t);
                 WriteWords(a[0], {data, uint32_t(t.size()) + 1, 0});
                 return a[0];
             }));
        Fake(0x12000, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
        Fake(kPathName, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 uint32_t t = AllocData(32);
                 WriteWideText(t, u"P" + std::u16string(1, char16_t(u'a' + (c->ecx >> 4) % 26)));
                 return t;
             }));
        kTexClass = NewObject(64);
        WriteWords(0x448fc0, {kTexClass});
        Fake(0x11e10, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // The index starts at -1, so the first step looks at object 0. Objects of other
                 // classes are passed over, and an index equal to the table's size marks the end.
                 uint32_t i = ReadGuestU32(c->ecx + 4) + 1;
                 while (i < objects.size() && ReadGuestU32(objects[i] + 36) != kTexClass) ++i;
                 WriteGuestU32(c->ecx + 4, i);
                 return 0u;
             }));
        tex_vtable = AllocData(128);
        WriteWords(tex_vtable + 88, {FakeAt(Stdcall(5, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })),
                                     FakeAt(Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
        drawer = NewObject(64);
        uint32_t drawer_vtable = AllocData(256);
        WriteWords(drawer, {drawer_vtable});
        WriteWords(drawer + 40, {Interface([](GuestContext*, const std::vector<uint32_t>&) { return 0u; }, 2)});
        // The device is asked without a usable key in this fake, so the answer goes by the object
        // whose slot at +88 was called last.
        WriteWords(drawer_vtable + 232, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                       return reported.count(current) ? reported[current] : 0u;
                   }))});
        WriteWords(viewport + 92, {drawer});
        model = NewObject(160);
        WriteWords(level + 140, {model});
        // Sends the formats 0 to 10 to one label, so the lines show "FMT" whatever a texture's
        // format byte is.
        for (uint32_t i = 0; i < 11; ++i) WriteWords(0x84ff0 + 4 * i, {0x84ef1});
        WriteWideText(0x2459b0, u"FMT");
        WriteWideText(0x24607c, u"Sort=");
        WriteWords(0x8464c, {0x845e8, 0x84612, 0x8459f, 0x8459f, 0x8459f});
        uint32_t names = AllocData(16), entry = AllocData(32);
        WriteWideText(entry + 12, u"Tex");
        WriteWords(0x381030, {names});
        WriteWords(names, {entry});
    }
    uint32_t current = 0;
    // Has to be called before the command, after the object list is complete: it copies the list
    // into guest memory and installs the slot that keeps track of the object being asked about.
    void Publish() {
        uint32_t table = AllocData(4 * uint32_t(objects.size()) + 4);
        for (size_t i = 0; i < objects.size(); ++i) WriteWords(table + 4 * uint32_t(i), {objects[i]});
        WriteWords(0x38511c, {table, uint32_t(objects.size())});
        // The object slot at 88 names the object being asked, for the device's answer.
        WriteWords(tex_vtable + 88, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       current = c->ecx;
                       return 0u;
                   }))});
    }
    // Sizes are stored twice: at +52 for the printed line and the sort, and in the single level
    // record for the size routine. A test that changes one has to think of the other.
    uint32_t Texture(int32_t w, int32_t h) {
        uint32_t t = NewObject(208), chain = AllocData(48);
        WriteWords(t, {tex_vtable});
        WriteWords(t + 36, {kTexClass});
        WriteWords(t + 52, {uint32_t(w), uint32_t(h)});
        WriteWords(chain + 4, {uint32_t(w), uint32_t(h)});
        WriteWords(t + 176, {chain, 1, 1});
        return t;
    }
    uint32_t Actor(uint32_t class_record) {
        uint32_t a = NewObject(832);
        WriteWords(a + 36, {class_record});
        WriteWords(a + 508, {level});
        return a;
    }
    // Replaces the whole actor list. Zero entries are allowed and stand for empty places, which
    // the command must skip.
    void Level(std::vector<uint32_t> actors) {
        uint32_t data = AllocData(4 * uint32_t(actors.size()) + 4);
        for (size_t i = 0; i < actors.size(); ++i) WriteWords(data + 4 * uint32_t(i), {actors[i]});
        WriteWords(level + 40, {data, uint32_t(actors.size())});
    }
    std::vector<LogCall> Lines(uint32_t format) {
        std::vector<LogCall> r;
        for (const LogCall& l : logs)
            if (l.args[1] == format) r.push_back(l);
        return r;
    }
};

TEST_F(StatisticsTest, EmptyLevelPrintsHeadersAndZeroTotals) {
    Publish();
    // A mode left from an earlier command. The word without "Sort=" must put it back to 0 and not
    // go on with 3.
    WriteWords(0x4483a8, {3});
    EXPECT_EQ(Run(u"WordQ"), 1u);
    std::vector<uint32_t> formats;
    for (const LogCall& l : logs) formats.push_back(l.args[1]);
    EXPECT_EQ(formats, (std::vector<uint32_t>{0x24605c, 0x245fc8, 0x245f30, 0x2298a8, 0x245df8, 0x2298a8, 0x245db0,
                                              0x245d28, 0x245c98, 0x245c30}));
    for (const LogCall& l : logs) EXPECT_EQ(l.args[0], 0x10C0DE90u);
    for (int i : {4, 7, 8, 9}) EXPECT_EQ(std::vector<uint32_t>(logs[i].args.begin() + 2, logs[i].args.begin() + 4),
                                         (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(0x4483a8), 0u);  // no mode word: mode 0
}

TEST_F(StatisticsTest, CountsSurfacesMeshesAndDeviceTextures) {
    uint32_t shared = Texture(64, 32), device_only = Texture(16, 8);
    uint32_t surfaces = AllocData(64 * 3);
    WriteWords(surfaces, {shared}), WriteWords(surfaces + 64, {0}), WriteWords(surfaces + 128, {shared});
    WriteWords(model + 152, {surfaces, 3});
    uint32_t mesh = NewObject(100), elements = AllocData(20);
    WriteWords(elements + 4, {shared});
    WriteWords(mesh + 92, {elements, 1});
    uint32_t mesh_actor = Actor(k1172);
    WriteWords(mesh_actor + 776, {mesh});
    // Two of the three surfaces have the texture and the two geometry actors each go over them,
    // which makes 2 * 2 = 4 uses. The mesh actor adds one in the second column, and the empty
    // place adds nothing.
    Level({Actor(k1848), 0, mesh_actor, Actor(k1848)});  // two geometry actors count the surfaces twice
    objects = {NewObject(64), shared, device_only};
    reported[device_only] = 1;
    reported[shared] = 1;
    Publish();
    EXPECT_EQ(Run(u"WordQ Sort=2"), 1u);
    EXPECT_EQ(ReadGuestU32(0x4483a8), 2u);
    auto lines = Lines(0x245e70);
    ASSERT_EQ(lines.size(), 2u);
    // Sorted by width: the device-only texture first.
    EXPECT_EQ(std::vector<uint32_t>(lines[0].args.begin() + 2, lines[0].args.begin() + 7),
              (std::vector<uint32_t>{0xFFFFFFFF, 0, 0, 16, 8}));
    EXPECT_EQ(std::vector<uint32_t>(lines[1].args.begin() + 2, lines[1].args.begin() + 7),
              (std::vector<uint32_t>{4, 1, 0, 64, 32}));
    // 64 * 32 * 0.5 = 1024 and 16 * 8 * 0.5 = 64, so the grand total is 1088. The shared texture
    // is added once in spite of its five uses, and it falls under the surfaces, which leaves the
    // mesh total at 0.
    const uint32_t used = SseSize(64, 32), rest = SseSize(16, 8);
    EXPECT_EQ(lines[1].args[12], used);
    auto total = [&](uint32_t format) {
        auto l = Lines(format);
        return std::vector<uint32_t>{l[0].args[2], l[0].args[3]};
    };
    EXPECT_EQ(total(0x245d28)[0], used);
    EXPECT_EQ(total(0x245c30)[0], rest);
    EXPECT_EQ(total(0x245c98)[0], 0u);
    EXPECT_EQ(total(0x245df8)[0], used + rest);
    EXPECT_EQ(ReadWideText(lines[1].args[7]), u"FMT");
}


TEST_F(StatisticsTest, ItsArraysAreRegisteredForDestructionWhileItRuns) {
    // At the first header line the three arrays' destructors are registered, innermost
    // first, inside the handler's guard: an exception leaving the command destroys them.
    Publish();
    std::vector<uint32_t> chain;
    Fake(kLogf, [&](GuestContext* c) {
        if (chain.empty() && ReadGuestU32(c->esp + 8) == 0x24605c) {
            // Follows the frame list from its head. The first word of a record is the link to the
            // next, and the three after it are collected here: the handler, the routine to run and
            // the array it is to destroy.
            uint32_t r = ReadGuestU32(guest::Fs(c, 0));
            for (int k = 0; k < 3; ++k, r = ReadGuestU32(r))
                for (uint32_t w : ReadWords(r + 4, 3)) chain.push_back(w);
            chain.push_back(ReadGuestU32(r + 4));  // the handler's own guard
            chain.push_back(ReadGuestU32(r + 8));
        }
        c->esp += 4;
    });
    EXPECT_EQ(Run(u"WordQ"), 1u);
    ASSERT_EQ(chain.size(), 11u);
    const uint32_t usage = chain[2], unlinked = chain[5], surfaces = chain[8];
    EXPECT_EQ(chain, (std::vector<uint32_t>{0x10fe0, 0x84ad0, usage, 0x10fe0, 0x11780, unlinked, 0x10fe0, 0x11780,
                                            surfaces, 0x10fe8, 0x245bb0}));
    EXPECT_EQ(unlinked, usage + 12);
    EXPECT_EQ(surfaces, usage + 24);
}

TEST_F(StatisticsTest, LineValuesMarksAndNamesByMode) {
    // Path names that say whose they are (the real compare, ignoring case, orders them).
    auto path_of = [](uint32_t object) {
        // Spells the object's address in eight hexadecimal digits, so a path in the log names its
        // object and the order by path is the order of the addresses.
        std::u16string r = u"path";
        for (int k = 28; k >= 0; k -= 4) r += char16_t(u"0123456789abcdef"[(object >> k) & 15]);
        return r;
    };
    Fake(kPathName, Stdcall(2, [this, path_of](GuestContext* c, const std::vector<uint32_t>&) {
             uint32_t t = AllocData(32);
             WriteWideText(t, path_of(c->ecx));
             return t;
         }));
    WriteWideText(0x245ee8, u"(");
    WriteWideText(0x22fae0, u")");
    // A texture of a mesh actor of another class, and one known only to the render device,
    // of format 6 (its count at +192, not +180).
    uint32_t meshed = Texture(32, 16), device = Texture(8, 4), outer = NewObject(64);
    WriteWords(meshed + 24, {outer}), WriteWords(device + 24, {outer});
    // The flags and counts of the two textures are opposites in the four printed marks, so a mark
    // taken from the wrong field or printed in the wrong column fails for at least one of them.
    WriteWords(meshed + 144, {0x40 | 0x80}), WriteWords(meshed + 180, {3});
    const uint8_t b148 = 0x9C, six = 6;
    WriteBytes(meshed + 148, &b148, 1);
    WriteBytes(device + 40, &six, 1);
    WriteWords(device + 144, {0x100}), WriteWords(device + 180, {5}), WriteWords(device + 192, {1, 9});
    uint32_t mesh = NewObject(100), elements = AllocData(40);
    // Elements are 20 bytes apart with the texture at +4, so the zero at +24 belongs to element 1.
    // That one must be reported with its index instead of being counted.
    WriteWords(elements + 4, {meshed}), WriteWords(elements + 24, {0});
    WriteWords(mesh + 92, {elements, 2});
    uint32_t mesh_actor = Actor(0x0C1A0002);
    WriteWords(mesh_actor + 776, {mesh});
    Level({mesh_actor});
    objects = {meshed, device};
    reported[device] = 1;
    Publish();
    for (auto [command, expected_mode] : {std::pair{u"WordQ Sort=3", 3u}, {u"WordQ Sort=1", 1u}}) {
        logs.clear();
        EXPECT_EQ(Run(command), 1u);
        EXPECT_EQ(ReadGuestU32(0x4483a8), expected_mode);
        auto lines = Lines(0x245e70);
        ASSERT_EQ(lines.size(), 2u);
        if (expected_mode == 3) EXPECT_EQ(lines[0].args[5], 8u);  // by height: 4 before 16
        for (const LogCall& l : lines) {
            // The order by path depends on where the textures were allocated, so a line is
            // recognised by its width, 32 or 8, and not by its position.
            const bool is_meshed = l.args[5] == 32;
            const uint32_t t = is_meshed ? meshed : device;
            // +4, +8, +12, width, height, then marks D, C, B, A, then the byte at +148.
            const std::vector<uint32_t> counts = is_meshed ? std::vector<uint32_t>{0, 0, 1, 32, 16}
                                                           : std::vector<uint32_t>{0xFFFFFFFF, 0, 0, 8, 4};
            const std::vector<uint32_t> marks = is_meshed ? std::vector<uint32_t>{0x245ee0, 0x245ee4, 0x245ee0, 0x245ee4}
                                                          : std::vector<uint32_t>{0x245ee4, 0x245ee0, 0x245ee4, 0x245ee0};
            EXPECT_EQ(std::vector<uint32_t>(l.args.begin() + 2, l.args.begin() + 7), counts);
            EXPECT_EQ(std::vector<uint32_t>(l.args.begin() + 8, l.args.begin() + 12), marks);
            EXPECT_EQ(l.args[14], is_meshed ? 0x9Cu : 0u);
            // Sorted by path, the line shows the full path. In the other mode it is put together
            // from the texture's name and its outer's path in brackets, from the three texts
            // written above.
            EXPECT_EQ(ReadWideText(l.args[15]), expected_mode == 1 ? path_of(t) : u"Tex(" + path_of(outer) + u")");
        }
        const LogCall& m = lines[0].args[5] == 32 ? lines[0] : lines[1];
        const LogCall& d = lines[0].args[5] == 32 ? lines[1] : lines[0];
        EXPECT_EQ(Lines(0x245c98)[0].args[2], m.args[12]);  // the mesh totals
        EXPECT_EQ(Lines(0x245c98)[0].args[3], m.args[13]);
        EXPECT_EQ(Lines(0x245c30)[0].args[2], d.args[12]);  // the rest
        EXPECT_EQ(Lines(0x245d28)[0].args[2], 0u);
        // The mesh element without a texture: (mesh's path, actor's path, its index).
        auto missing = Lines(0x246090);
        ASSERT_EQ(missing.size(), 1u);
        EXPECT_EQ(ReadWideText(missing[0].args[2]), path_of(mesh));
        EXPECT_EQ(ReadWideText(missing[0].args[3]), path_of(mesh_actor));
        EXPECT_EQ(missing[0].args[4], 1u);
    }
}

TEST_F(StatisticsTest, UnlinksReferencesToSurfacesNobodyCounted) {
    uint32_t texture = Texture(8, 8), surfaces = AllocData(64);
    WriteWords(surfaces, {texture});
    WriteWords(model + 152, {surfaces, 1});
    auto link_with = [&](std::vector<uint32_t> refs) {
        uint32_t link = NewObject(64), elements = AllocData(912 * uint32_t(refs.size()));
        // Elements are 912 bytes long, and the reference to be examined lies at +824 of each.
        for (size_t i = 0; i < refs.size(); ++i) WriteWords(elements + 912 * uint32_t(i) + 824, {refs[i]});
        WriteWords(link + 40, {elements, uint32_t(refs.size())});
        return link;
    };
    // One reference to a surface of the level, one to an address that was never counted and one
    // empty: just the middle one should be cleared and recorded.
    uint32_t level_link = link_with({surfaces, 0x5E0F0001, 0});
    WriteWords(model + 84, {level_link});
    // An actor2044 with its own model is skipped; a plain actor's own model is not.
    uint32_t skipped = Actor(k2044), plain = Actor(0x0C1A0001), own = NewObject(160), other = NewObject(160);
    uint32_t skipped_link = link_with({0x5E0F0002}), plain_link = link_with({0x5E0F0003, surfaces});
    WriteWords(own + 84, {skipped_link}), WriteWords(other + 84, {plain_link});
    // The actor's own model hangs at +820. Both actors refer to unknown surfaces, so the
    // difference between them comes from the class alone.
    WriteWords(skipped + 820, {own}), WriteWords(plain + 820, {other});
    Level({Actor(k1848), skipped, plain});
    Publish();
    EXPECT_EQ(Run(u"WordQ"), 1u);
    auto refs = [](uint32_t link) {
        std::vector<uint32_t> r;
        for (uint32_t i = 0; i < ReadGuestU32(link + 44); ++i) r.push_back(ReadGuestU32(ReadGuestU32(link + 40) + 912 * i + 824));
        return r;
    };
    // The unlinked references go to the unlinked set (the frame's array after the surface
    // set's), read before they are cleared.
    const uint32_t surface_set = added.at(0).first;
    std::vector<uint32_t> unlinked_values;
    for (auto [set, value] : added)
        if (set != surface_set) {
            EXPECT_EQ(set, surface_set - 12);
            unlinked_values.push_back(value);
        }
    // The level's own model comes before those of the actors. The skipped actor's value is absent,
    // and the empty reference was not added either.
    EXPECT_EQ(unlinked_values, (std::vector<uint32_t>{0x5E0F0001, 0x5E0F0003}));
    EXPECT_EQ(refs(level_link), (std::vector<uint32_t>{surfaces, 0, 0}));
    EXPECT_EQ(refs(skipped_link), (std::vector<uint32_t>{0x5E0F0002}));
    EXPECT_EQ(refs(plain_link), (std::vector<uint32_t>{0, surfaces}));
}

}  // namespace TW_TEST_FILE_ID
