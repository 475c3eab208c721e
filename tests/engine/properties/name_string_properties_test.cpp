// The name and string properties over the real token reader, a recording name table
// (name_find_or_add), and recorded string, log and destroy routines.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "property_catch_check.h"
#include "support/engine_fakes.h"

namespace {

// The fakes put their own address first in `calls`, then ecx where they keep it, then the stack
// arguments, so one comparison checks which routine was reached, in what order and with what. The
// name table fake fills `names` instead.
struct NameStringTest : PropertyGuardFixture {
    std::map<std::u16string, uint32_t> names;
    std::vector<std::vector<uint32_t>> calls;
    uint32_t property = 0, item = 0, text = 0;

    void SetUp() override {
        EngineFixture::SetUp();
        // The two devices differ so that the destroy test can tell that its warning went to the
        // second one, 0x1D0002.
        WriteGuestU32(0x296190, 0x1D0001);
        WriteGuestU32(0x2c2efc, 0x1D0002);
        // Pops only the return address, leaving the arguments for the caller to remove.
        Fake(0x2f8b0, [](GuestContext* c) { c->esp += 4; });
        names[u"Existing"] = 40;
        // The size is taken before `names[s]` inserts its entry, so with one seeded name the first
        // missing one gets 101 and the next 102. The index goes where ecx points, and that address
        // is returned.
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[1], 1u);
            std::u16string s = ReadWideText(a[0]);
            if (!names.count(s)) names[s] = 100 + static_cast<uint32_t>(names.size());
            WriteGuestU32(c->ecx, names[s]);
            return c->ecx;
        }));
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            calls.push_back({0x12000, c->ecx});
            return 0u;
        }));
        Fake(0x31a60, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            calls.push_back({0x31a60, a[0], a[1]});
            return 0u;
        }));
        Fake(0x2f880, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            calls.push_back({0x2f880, c->ecx, a[0]});
            return 0u;
        }));
        Fake(0x2f910, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            calls.push_back({0x2f910, a[0], a[1], a[2]});
            return 0u;
        }));
        // The same text address for whatever object is asked; it shows up as the last argument of
        // the unlinked warning.
        Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1E0000u; }));
        Fake(0x44650, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            calls.push_back({0x44650, c->ecx, a[0]});
            return 0u;
        }));
        property = AllocData(96);
        item = AllocData(64);
        text = AllocData(256);
    }
};

TEST_F(NameStringTest, NameImportAddsMissingNames) {
    // `taken` counts characters, quotes included: "New Name" is 8 + 2 = 10. `Other.x` stops at the
    // dot after 5. A `taken` of 0 marks the refused row, which must return 0 and leave the 0xEE in
    // the item.
    for (auto [input, stored, taken] : {std::tuple{u"Existing)", 40u, 8u}, {u"\"New Name\",", 101u, 10u},
                                        {u"Other.x", 102u, 5u}, {u"\"open", 0xEEu, 0u}}) {
        WriteWideText(text, input);
        WriteGuestU32(item, 0xEE);
        EXPECT_EQ(CallThiscall(0x45a80, property, {text, item, 0}), taken ? text + 2 * taken : 0u);
        EXPECT_EQ(ReadGuestU32(item), stored);
    }
    EXPECT_EQ(names.at(u"New Name"), 101u);
}

TEST_F(NameStringTest, NameItemsCompareCopyAndSerialise) {
    uint32_t a = AllocData(32), b = AllocData(32);
    WriteWords(a, {7, 8, 9, 10});
    // A null second item compares like index 0: 7 differs from it, the 0 in `b` matches.
    EXPECT_EQ(CallThiscall(0x459a0, property, {a, a}), 1u);
    EXPECT_EQ(CallThiscall(0x459a0, property, {a, 0}), 0u);
    WriteGuestU32(b, 0);
    EXPECT_EQ(CallThiscall(0x459a0, property, {b, 0}), 1u);
    // The word at +52 is how many items the copy moves, here 4, so the fifth word of `b` must
    // survive.
    WriteGuestU32(property + 52, 4);
    const uint32_t after_b = ReadGuestU32(b + 16);
    CallThiscall(0x45950, property, {b, a});
    EXPECT_EQ(ReadWords(b, 5), (std::vector<uint32_t>{7, 8, 9, 10, after_b}));  // the word after left as it was
    uint32_t c = AllocData(32);
    const uint32_t between = ReadGuestU32(c + 4);
    WriteGuestU32(property + 52, 1);
    CallThiscall(0x45950, property, {c, a + 4});
    // The single item copy takes the fourth word, 10, to `c + 8`; the word at `c + 4` lies between
    // the two copies and shows that neither wrote too far.
    CallThiscall(0x45940, property, {c + 8, a + 12});
    EXPECT_EQ(ReadWords(c, 3), (std::vector<uint32_t>{8, between, 10}));
    for (uint32_t dimension : {0u, 0xFFFFFFFFu}) {  // signed: nothing to copy
        WriteGuestU32(property + 52, dimension);
        CallThiscall(0x45950, property, {c, a});
        EXPECT_EQ(ReadWords(c, 3), (std::vector<uint32_t>{8, between, 10}));
    }
    uint32_t archive = MakeArchive(false, true);
    CallThiscall(0x459c0, property, {archive, a});
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{7, a}}));
}

TEST_F(NameStringTest, StringRoutinesAndTypeTexts) {
    CallThiscall(0x45b60, property, {0x5000, item});
    CallThiscall(0x45b80, property, {0x5000});
    CallThiscall(0x459e0, property, {0x1C0000});
    CallThiscall(0x45c10, property, {0x1C0000});
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{0x31a60, 0x5000, item}, {0x44650, property, 0x5000},
                                                         {0x2f880, 0x1C0000, 0x236794}, {0x2f880, 0x1C0000, 0x23683c}}));
}

// The name type text's entry after its log call: the guard as the body opened it, the
// saved esi under it; it closes the guard and returns with the device popped, writing
// nothing and keeping eax.
TEST_F(NameStringTest, TheNameTypeTextsEndEntryClosesTheGuard) {
    PrepareCall({0x1C0000});
    // Where esp must end: past the return address and the one device argument.
    const uint32_t top = ctx.esp + 8, head = ReadGuestU32(kpcr);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.esi = property;
    guest::HostGuardEnter(&ctx, 0x236758, 0x22a69c, property);
    // A recognisable eax must come through unchanged, while ecx and edx hold junk as they may
    // after any call.
    ctx.eax = 0x5EED0045;
    ctx.ecx = ctx.edx = 0xBAD0BAD0;
    LookupGuestFunction(0x45a18)(&ctx);
    EXPECT_EQ(ctx.eax, 0x5EED0045u);
    EXPECT_EQ(ctx.esp, top);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    // The guard chain must again start at the record that was first before the guard was entered.
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_TRUE(calls.empty());
}

TEST_F(NameStringTest, DestroyingValuesOfAnUnlinkedPropertyOnlyWarns) {
    // Three elements. The warning needs both +56 (element size) and +72 (offset) to be 0; it then
    // replaces the destroy calls altogether.
    WriteGuestU32(property + 52, 3);
    WriteGuestU32(property + 56, 0);  // unlinked: no element size and no offset yet
    WriteGuestU32(property + 72, 0);
    CallThiscall(0x49af0, property, {item});
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{0x2f910, 0x1D0002, 0x237718, 0x1E0000}}));
    calls.clear();
    // With size 12 the elements lie at item + 0, + 12 and + 24, destroyed in rising order.
    WriteGuestU32(property + 56, 12);
    CallThiscall(0x49af0, property, {item});
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{0x12000, item}, {0x12000, item + 12}, {0x12000, item + 24}}));
    calls.clear();
    WriteGuestU32(property + 56, 0);
    WriteGuestU32(property + 72, 4);  // linked at offset 4 with size 0: not a warning
    CallThiscall(0x49af0, property, {item});
    // The number of calls follows the count at +52, even when the size is 0.
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(NameStringTest, EachGuardedRoutineNamesItselfAndTheProperty) {
    const uint32_t archive = MakeArchive(false, true);
    WriteWideText(text, u"Existing");
    // Each row gives the routine, its arguments, the callee during which the guard is looked at,
    // the bytes of arguments that callee pops (4 per argument, as in the fakes of SetUp) and the
    // routine's name text.
    CheckOwnGuards(property, {
        {0x459e0, {0x1C0000}, 0x2f880, 4, 0x236758},
        {0x45a80, {text, item, 0}, 0x33280, 8, 0x2367a0},
        {0x45b80, {archive}, 0x44650, 4, 0x2367d4},
        {0x45c10, {0x1C0000}, 0x2f880, 4, 0x236804},
    });
}

TEST_F(NameStringTest, CatchRoutinesNameTheRoutineAndTheProperty) {
    // Each pair ends with the same name text as that routine's guard in the test above, so the two
    // tables must change together.
    for (const PropertyCatchPair& p : std::initializer_list<PropertyCatchPair>{PropertyCatchPair{0x45a2bu, 0x45a3fu, 0x236758u}, {0x45b0eu, 0x45b22u, 0x2367a0u},
                                              {0x45bc7u, 0x45bdbu, 0x2367d4u}, {0x45c5bu, 0x45c6fu, 0x236804u}})
        CheckPropertyCatchPair([this](uint32_t e, uint32_t b, uint32_t sp) { return EnterUntilThrow(e, b, sp); }, history, p);
}

}  // namespace
