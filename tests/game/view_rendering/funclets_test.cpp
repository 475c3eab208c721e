// The guard funclets of the renderer's three files, entered by hand with ebp at a guarded
// routine's frame: each rethrow throws the text caught in its slot again from its copy slot,
// each name funclet adds its routine's name and rethrows what is in flight, each at the
// return addresses of its own code or of the tail it shares; the two name funclets that add
// a second entry; and the files' name routines and empty routines.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCompareNoCase = 0x13660, kPathName = 0x36b10;

// One guard: its rethrow funclet with its caught-text and copy slots, its name funclet (0
// for the two with a second entry, tested apart) and name text, and the entry of the name
// funclet whose code ends the pair (its own, or the last pair's of its routine): the
// rethrow's throw returns there, the name entry at + 0xf and the rethrow at + 0x1b.
struct Guard {
    uint32_t rethrow;
    int32_t caught, copy;
    uint32_t unwind, name, tail;
};
constexpr Guard kGuards[] = {
    {0x15a90a, -24, -20, 0x15a91e, 0x25d930, 0x15a91e},
    {0x15ae09, -24, -20, 0x15ae1d, 0x25d9a4, 0x15ae1d},
    {0x15afcd, -32, -24, 0x15afe1, 0x25d9d8, 0x15afe1},
    {0x15b5e9, -24, -20, 0x15b5fd, 0x25d9f0, 0x15b5fd},
    {0x15b795, -24, -20, 0x15b7a9, 0x25da38, 0x15b7a9},
    {0x15bb64, -40, -36, 0x15bb78, 0x25da60, 0x15bb78},
    {0x15be0f, -24, -20, 0x15be23, 0x25dadc, 0x15be23},
    {0x15bf74, -112, -96, 0x15bf88, 0x25db14, 0x15bf88},
    {0x15cce3, -160, -216, 0x15cd00, 0x25dc90, 0x15e426},
    {0x15d883, -368, -236, 0x15d8a0, 0x25dbb4, 0x15e426},
    {0x15db1d, -376, -260, 0x15db3a, 0x25db90, 0x15e426},
    {0x15dd99, -380, -212, 0x15ddb6, 0x25db6c, 0x15e426},
    {0x15e409, -372, -224, 0x15e426, 0x25db44, 0x15e426},
    {0x15e773, -36, -32, 0x15e787, 0x25dd08, 0x15e787},
    {0x15f263, -176, -172, 0x15f280, 0x25dd64, 0x15f280},
    {0x15f3d0, -20, -44, 0, 0x25dde4, 0x15f3e4},
    {0x15f4eb, -56, -40, 0x15f4ff, 0x25dd8c, 0x15f4ff},
    {0x15f799, -40, -36, 0x15f7ad, 0x25de00, 0x15f7ad},
    {0x15f9d6, -40, -36, 0x15f9ea, 0x25de3c, 0x15f9ea},
    {0x160849, -376, -224, 0x160866, 0x25dea8, 0x161276},
    {0x160952, -72, -228, 0x16096c, 0x25de98, 0x161276},
    {0x161259, -368, -220, 0x161276, 0x25de70, 0x161276},
    {0x1615d3, -24, -20, 0x1615e7, 0x25dec0, 0x1615e7},
    {0x1616fd, -28, -20, 0x161711, 0x25df00, 0x161711},
    {0x161c5c, -32, -28, 0x161c70, 0x25e034, 0x161c70},
    {0x161fc4, -44, -40, 0x161fd8, 0x25e05c, 0x161fd8},
    {0x1624e0, -40, -36, 0x1624f4, 0x25e084, 0x1624f4},
    {0x1625e4, -24, -20, 0x1625f8, 0x25e0a8, 0x1625f8},
    {0x162698, -24, -20, 0, 0x25e0e4, 0x1626ac},
    {0x1627d4, -24, -20, 0x1627e8, 0x25e118, 0x1627e8},
    {0x162b32, -44, -40, 0x162b46, 0x25e160, 0x162b46},
    {0x162d9e, -36, -28, 0x162db2, 0x25e1f0, 0x162db2},
    {0x1630d4, -52, -48, 0x1630e8, 0x25e228, 0x1630e8},
    {0x163766, -36, -32, 0x16377a, 0x25e294, 0x16377a},
    {0x163cc3, -36, -32, 0x163cd7, 0x25e318, 0x163cd7},
    {0x165a51, -72, -56, 0x165a65, 0x25e3e8, 0x166204},
    {0x165d71, -72, -60, 0x165d85, 0x25e3d4, 0x166204},
    {0x1661d8, -72, -64, 0x1661e9, 0x25e3b4, 0x166204},
    {0x1661f0, -76, -68, 0x166204, 0x25e380, 0x166204},
    {0x1662e9, -24, -20, 0x1662fd, 0x25e400, 0x1662fd},
    {0x166e2e, -48, -44, 0x166e42, 0x25e430, 0x166e42},
    {0x16776d, -64, -44, 0x167781, 0x25e460, 0x167781},
    {0x167da4, -84, -64, 0x167db8, 0x25e478, 0x167db8},
    {0x168b07, -272, -136, 0x168b24, 0x25e49c, 0x168b24},
    {0x1690e1, -192, -100, 0x1690f8, 0x25e4f0, 0x1690f8},
    {0x169277, -40, -32, 0x16928b, 0x25e51c, 0x16928b},
    {0x16b3ff, -512, -444, 0x16b41c, 0x25e554, 0x16b41c},
};

class FuncletsTest : public EngineFixture {
protected:
    static constexpr uint32_t kFrame = kStackTop - 0x400, kBelow = kStackTop - 0xA00;
};

TEST_F(FuncletsTest, EachRethrowThrowsTheCaughtTextFromItsCopySlot) {
    for (const Guard& g : kGuards) {
        SCOPED_TRACE(std::to_string(g.rethrow));
        const uint32_t text = 0x7E000000 + (g.rethrow & 0xFFFFF), slot = kFrame + static_cast<uint32_t>(g.copy);
        WriteGuestU32(kFrame + static_cast<uint32_t>(g.caught), text);
        WriteGuestU32(slot, 0);
        const GuestThrowReachedHost t = EnterUntilThrow(g.rethrow, kFrame, kBelow);
        EXPECT_EQ(t.object, slot);
        EXPECT_EQ(ReadGuestU32(slot), text);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, g.tail);
        EXPECT_EQ(ctx.eax, text);
        EXPECT_EQ(ctx.ecx, slot);
        EXPECT_EQ(ctx.esp, kBelow - 12);  // the throw's two arguments and its return
        WriteGuestU32(kFrame + static_cast<uint32_t>(g.caught), 0);
    }
}

TEST_F(FuncletsTest, EachNameFuncletAddsItsNameAndRethrowsWhatIsInFlight) {
    for (const Guard& g : kGuards) {
        if (g.unwind == 0) continue;
        SCOPED_TRACE(std::to_string(g.unwind));
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(g.unwind, kFrame, kBelow);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], g.name);
        EXPECT_EQ(history[0].return_address, g.tail + 0xF);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.throw_info, 0u);
        EXPECT_EQ(t.return_address, g.tail + 0x1B);
        EXPECT_EQ(ctx.esp, kBelow - 12);  // the name entry's words reused for the throw's
    }
}

// The inner guard of the timed object204 pass also names the object its iterator is at.
TEST_F(FuncletsTest, TheObjectPassGuardAddsThePathOfTheObjectBeingVisited) {
    const uint32_t table = AllocData(32), visited = 0x0B7EC7A3;
    WriteWords(table, {0x0B7EC7A0, 0x0B7EC7A1, 0x0B7EC7A2, visited, 0x0B7EC7A4});
    WriteWords(0x38511c, {table});
    WriteGuestU32(kFrame - 32, 3);
    std::vector<RecordedCall> paths;
    Fake(kPathName, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             paths.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], a[1]}});
             return 0x0D000000u + (c->ecx & 0xFFFF);
         }));
    history.clear();
    const GuestThrowReachedHost t = EnterUntilThrow(0x15f3e4, kFrame, kBelow);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].args, (std::vector<uint32_t>{visited, 0, 0}));
    EXPECT_EQ(paths[0].return_address, 0x15f40au);
    ExpectLines(history, {{0x229994, 0x25dde4}, {0x22a69c, 0x0D000000u + (visited & 0xFFFF)}});
    EXPECT_EQ(history[0].return_address, 0x15f3f3u);
    EXPECT_EQ(history[1].return_address, 0x15f415u);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x15f421u);
    EXPECT_EQ(ctx.esp, kBelow - 12);  // the name entry's words popped, the second entry's reused
}

// The row span table construction's guard also adds its first two arguments.
TEST_F(FuncletsTest, TheTableConstructGuardAddsTheRowBand) {
    WriteWords(kFrame + 8, {0xFFFFFFF3, 0x1E2, 0x0005DAC0});
    history.clear();
    const GuestThrowReachedHost t = EnterUntilThrow(0x1626ac, kFrame, kBelow);
    ExpectLines(history, {{0x229994, 0x25e0e4}, {0x25e0d4, 0xFFFFFFF3, 0x1E2}});
    EXPECT_EQ(history[0].return_address, 0x1626bbu);
    EXPECT_EQ(history[1].return_address, 0x1626cdu);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x1626d9u);
    EXPECT_EQ(ctx.esp, kBelow - 16);  // the second entry's first two words reused, its last left
}

// ---- name routines ----

class NameRoutinesTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        for (auto [address, text] : {std::pair{0x25da24u, u"ViewFrames.cpp"}, {0x25e264u, u"ActorDraw.cpp"},
                                     {0x25e4dcu, u"GridDraw.cpp"}, {0x25c808u, u"RenderShared"}})
            WriteWideText(address, text);
        Fake(kCompareNoCase, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 compares.push_back({ReadGuestU32(c->esp), a});
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 auto fold = [](std::u16string s) {
                     for (char16_t& ch : s)
                         if (ch < 128) ch = static_cast<char16_t>(std::tolower(ch));
                     return s;
                 };
                 return fold(x) == fold(y) ? 0u : 1u;
             }));
    }
    std::vector<RecordedCall> compares;
};

TEST_F(NameRoutinesTest, EachFileAnswersItsOwnTextAndTheSharedOne) {
    struct File {
        uint32_t text_routine, matches, own;
    };
    const File files[] = {{0x15b680, 0x15b690, 0x25da24}, {0x163130, 0x163140, 0x25e264}, {0x168b40, 0x168b50, 0x25e4dc}};
    for (const File& f : files) {
        SCOPED_TRACE(std::to_string(f.matches));
        EXPECT_EQ(CallCdecl(f.text_routine), f.own);
        struct Case {
            const char16_t* text;
            uint32_t want;
            size_t compares;
        };
        std::u16string own_upper = ReadWideText(f.own);
        for (char16_t& ch : own_upper)
            if (ch < 128) ch = static_cast<char16_t>(std::toupper(ch));
        const Case cases[] = {{own_upper.c_str(), 1, 1}, {u"renderSHARED", 1, 2}, {u"RenderShared2", 0, 2},
                              {f.own == 0x25da24 ? u"actordraw.cpp" : u"viewframes.cpp", 0, 2}, {u"", 0, 2}};
        for (const Case& c : cases) {
            const uint32_t text = AllocData(64);
            WriteWideText(text, c.text);
            compares.clear();
            EXPECT_EQ(CallThiscall(f.matches, 0xEC0EC0EC, {text}), c.want);
            ASSERT_EQ(compares.size(), c.compares);
            EXPECT_EQ(compares[0].args, (std::vector<uint32_t>{f.own, text}));
            EXPECT_EQ(compares[0].return_address, f.matches + 0x10);
            if (c.compares > 1) {
                EXPECT_EQ(compares[1].args, (std::vector<uint32_t>{0x25c808, text}));
                EXPECT_EQ(compares[1].return_address, f.matches + 0x22);
            }
        }
    }
}

TEST_F(NameRoutinesTest, TheEmptyRoutinesRemoveTheirArgumentsOnly) {
    for (auto [entry, words] : {std::pair{0x163180u, 4u}, {0x163190u, 5u}}) {
        PrepareCall({1, 2, 3, 4, 5});
        const uint32_t esp = ctx.esp;
        ctx.eax = 0x0EAEAEA0;
        ctx.ecx = 0x0ECECEC0;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4 + 4 * words);
        EXPECT_EQ(ctx.eax, 0x0EAEAEA0u);
        EXPECT_EQ(ctx.ecx, 0x0ECECEC0u);
    }
}

}  // namespace TW_TEST_FILE_ID
