// The boolean property over the real token reader, a host case-insensitive compare
// (wcscasecmp), a recorded formatter and the fixture's archive.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <tuple>

#include "property_catch_check.h"
#include "support/engine_fakes.h"

namespace {

// Runs the guest's boolean property routines by address on hand-built property objects and checks
// the words, archive bytes and pointers they leave. A boolean is one bit of a 32-bit word, chosen
// by the mask at +92, so most tests fill the neighbouring bits and check that they survive. SetUp
// plants the six value texts, the faked callees and an owner whose vtable answers from test
// fields; MakeBool then builds properties on that owner. The last two tests check the names given
// by the guard and catch paths.
constexpr uint32_t kFormat = 0x138d0, kCompareNocase = 0x13660, kCast = 0x156b0, kLog = 0x2f880, kSerialize = 0x44650;

struct BoolPropertyTest : PropertyGuardFixture {
    std::vector<std::vector<uint32_t>> formats;
    // owner_packs and owner_size are read at the moment the guest calls the owner's slots 23 and
    // 26, so a test can change them between two link calls.
    uint32_t owner = 0, owner_packs = 1, owner_size = 13, item = 0, text = 0;

    // Widens 16-bit guest units to wchar_t, which wcscasecmp needs. It stops at the zero alone, so
    // the text must be terminated.
    std::wstring Wide(uint32_t at) {
        std::wstring s;
        for (uint32_t c; (c = ReadGuestU16(at)) != 0; at += 2) s += static_cast<wchar_t>(c);
        return s;
    }
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(0x22f9a0, u"On");
        WriteWideText(0x22f994, u"Off");
        WriteWideText(0x2962a8, u"Wahr");
        WriteWideText(0x296328, u"Falsch");
        WriteWideText(0x231444, u"Yes");
        WriteWideText(0x2365c8, u"No");
        WriteGuestU32(0x296190, 0x1D0001);
        WriteGuestU32(0x2c2efc, 0x1D0002);
        Fake(0x2f8b0, [](GuestContext* c) { c->esp += 4; });  // the reader's error lines
        // Records destination, format and chosen text but writes nothing, so export tests check
        // formats and not the text buffer.
        Fake(kFormat, [this](GuestContext* c) {
            formats.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)});
            c->esp += 4;
        });
        Fake(kCompareNocase, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(wcscasecmp(Wide(a[0]).c_str(), Wide(a[1]).c_str()));
        }));
        // Accepts an object by its first word, the one MakeBool writes. A null previous property
        // or one of another class gives 0.
        Fake(kCast, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
            return a[0] != 0 && ReadGuestU32(a[0]) == 0x236ce0 ? a[0] : 0u;
        }));
        owner = AllocData(16);
        uint32_t vtable = AllocData(4 * 27);
        WriteGuestU32(owner, vtable);
        WriteGuestU32(vtable + 4 * 23, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return owner_packs; })));
        WriteGuestU32(vtable + 4 * 26, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return owner_size; })));
        item = AllocData(16);
        text = AllocData(256);
    }
    uint32_t MakeBool(uint32_t mask) {
        uint32_t p = AllocData(96);
        WriteGuestU32(p, 0x236ce0);
        WriteGuestU32(p + 24, owner);
        WriteGuestU32(p + 92, mask);
        return p;
    }
};

// The offset at +72 is the owner's size rounded up to a multiple of 4: 13 gives 16, 20 stays 20
// and 21 gives 24. A member that shares a word takes the previous member's offset and the next
// higher mask bit.
TEST_F(BoolPropertyTest, ConsecutiveMembersShareAWordWhenTheOwnerPacks) {
    uint32_t a = MakeBool(0), b = MakeBool(0), c = MakeBool(0);
    CallThiscall(0x4a540, a, {0x5555, 0});
    EXPECT_EQ(ReadGuestU32(a + 72), 16u);
    WriteGuestU32(a + 72, 0x2A4);  // the word the next members share: the previous one's offset
    CallThiscall(0x4a540, b, {0x5555, a});
    CallThiscall(0x4a543, c, {0x5555, b});
    // Puts the masks 1, 2 and 4 into one nibble each: 1 | 2 << 4 | 4 << 8 = 0x421.
    EXPECT_EQ(ReadWords(a + 92, 1)[0] | ReadWords(b + 92, 1)[0] << 4 | ReadWords(c + 92, 1)[0] << 8, 0x421u);
    for (uint32_t p : {a, b, c}) {
        EXPECT_EQ(ReadGuestU32(p + 72), 0x2A4u);
        EXPECT_EQ(ReadGuestU32(p + 56), 4u);
    }
    // After the top bit, a new word; a previous property of another class, none.
    WriteGuestU32(c + 92, 0x80000000);
    // The mask 0x80000000 leaves no higher bit to shift to, so d starts again at mask 1 and at the
    // owner's size.
    uint32_t d = MakeBool(0);
    owner_size = 20;
    CallThiscall(0x4a540, d, {0x5555, c});
    EXPECT_EQ(ReadGuestU32(d + 92), 1u);
    EXPECT_EQ(ReadGuestU32(d + 72), 20u);
    uint32_t other = AllocData(96);
    // A mask of 1 would lead to 2 if this object counted as a boolean; the expected 1 shows that
    // its mask is not used.
    WriteGuestU32(other + 92, 1);
    CallThiscall(0x4a540, d, {0x5555, other});
    EXPECT_EQ(ReadGuestU32(d + 92), 1u);
    // An owner that does not pack: a word each.
    owner_packs = 0;
    owner_size = 21;
    // The previous member a has mask 1, so packing would give b mask 2 at a's offset.
    CallThiscall(0x4a540, b, {0x5555, a});
    EXPECT_EQ(ReadGuestU32(b + 92), 1u);
    EXPECT_EQ(ReadGuestU32(b + 72), 24u);
}

TEST_F(BoolPropertyTest, ItemsTouchOnlyTheirBit) {
    uint32_t p = MakeBool(2), other = AllocData(8);
    // With mask 2 the two words differ in the low four bits, 1 against 0xE. Copying may set bit 2
    // alone, which turns 0xF1 into 0xF3 and leaves the rest.
    WriteGuestU32(item, 0xF0F0F0F1);
    WriteGuestU32(other, 0x0000000E);
    CallThiscall(0x45480, p, {item, other});  // copy
    EXPECT_EQ(ReadGuestU32(item), 0xF0F0F0F3u);
    EXPECT_EQ(CallThiscall(0x453a0, p, {item, other}), 1u);
    // A missing second item counts as a clear bit: the set bit in item is unequal to it, the clear
    // one in 0xFFFFFFFD below is equal.
    EXPECT_EQ(CallThiscall(0x453a0, p, {item, 0}), 0u);
    WriteGuestU32(other, 0xFFFFFFFD);
    EXPECT_EQ(CallThiscall(0x453a0, p, {other, 0}), 1u);
    // Serialising: one byte 0/1 out; any non-zero byte in sets the bit.
    uint32_t saving = MakeArchive(false, true);
    CallThiscall(0x453d0, p, {saving, item});
    CallThiscall(0x453d0, p, {saving, other});
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{1, 0}));
    // 0x80 has a clear low bit, so a load that tested bit 0 would fail here. The 0 that follows
    // must clear the bit again, giving 0x12 and then 0x10.
    archive_bytes = {0x80, 0};
    archive_read_position = 0;
    uint32_t loading = MakeArchive(true, false);
    WriteGuestU32(item, 0x10);
    CallThiscall(0x453d0, p, {loading, item});
    EXPECT_EQ(ReadGuestU32(item), 0x12u);
    CallThiscall(0x453d0, p, {loading, item});
    EXPECT_EQ(ReadGuestU32(item), 0x10u);
}

TEST_F(BoolPropertyTest, NetworkFormIsOneBit) {
    uint32_t p = MakeBool(4), vtable = AllocData(16), archive = AllocData(16);
    std::vector<uint32_t> bit_counts;
    WriteGuestU32(archive, vtable);
    // Slot 2 gets a buffer and a bit count. Writing 0 there makes the routine clear mask 4, so
    // 0xFF becomes 0xFB.
    WriteGuestU32(vtable + 8, FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        bit_counts.push_back(a[1]);
        WriteGuestU8(a[0], 0);  // the archive reads a 0
        return 0u;
    })));
    WriteGuestU32(item, 0xFF);
    EXPECT_EQ(CallThiscall(0x45420, p, {archive, 0x1234, item}), 1u);
    EXPECT_EQ(bit_counts, (std::vector<uint32_t>{1}));
    EXPECT_EQ(ReadGuestU32(item), 0xFBu);
}

TEST_F(BoolPropertyTest, ExportPicksFixedOrLocalisedText) {
    uint32_t p = MakeBool(8);
    // Mask 8 is set in 8 and clear in 7 and 0xFFFFFFF7. Port value 0 picks the fixed text, while 1
    // and 3 both pick the localised one.
    for (auto [word, port, chosen] : {std::tuple{8u, 0u, 0x22f9a0u}, {7u, 0u, 0x22f994u}, {8u, 1u, 0x2962a8u},
                                      {0xFFFFFFF7u, 3u, 0x296328u}}) {
        WriteGuestU32(item, word);
        CallThiscall(0x45140, p, {text, item, 0, port});
        EXPECT_EQ(formats.back(), (std::vector<uint32_t>{text, 0x229994, chosen}));
    }
}

TEST_F(BoolPropertyTest, ImportAcceptsTheSixTextsInAnyCase) {
    uint32_t p = MakeBool(0x10);
    struct Row {
        std::u16string_view input;
        bool accepted, value;
        uint32_t taken;
    };
    // taken counts the characters consumed, quotes included: the quoted Falsch is 6 + 2 = 8. A
    // word ends before a bracket, comma or full stop, and an unclosed quote is refused.
    for (Row r : {Row{u"yes", true, true, 3}, Row{u"ON)", true, true, 2}, Row{u"wAHR", true, true, 4},
                  Row{u"NO,", true, false, 2}, Row{u"off", true, false, 3}, Row{u"\"Falsch\"", true, false, 8},
                  Row{u"maybe", false, false, 0}, Row{u"1", false, false, 0}, Row{u"\"on", false, false, 0},
                  Row{u"on.x", true, true, 2}}) {
        WriteWideText(text, r.input);
        // Starts with the opposite of the expected value, so success must flip bit 0x10 and keep
        // the others. Refused rows start at 0xF0 and must stay there.
        WriteGuestU32(item, r.value ? 0xE0 : 0xF0);
        uint32_t before = ReadGuestU32(item);
        uint32_t result = CallThiscall(0x45210, p, {text, item, 0x77});
        std::string s(r.input.begin(), r.input.end());
        if (!r.accepted) {
            EXPECT_EQ(result, 0u) << s;
            EXPECT_EQ(ReadGuestU32(item), before) << s;
        } else {
            EXPECT_EQ(result, text + 2 * r.taken) << s;
            EXPECT_EQ(ReadGuestU32(item), r.value ? 0xF0u : 0xE0u) << s;
        }
    }
}

TEST_F(BoolPropertyTest, SerialisingThePropertyKeepsTheMaskWhenLoading) {
    Fake(kSerialize, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    uint32_t p = MakeBool(0x40);
    uint32_t plain = MakeArchive(false, false);  // +16 and +20 both 0: the mask goes out
    std::vector<std::vector<uint32_t>> moved;
    WriteGuestU32(ReadGuestU32(plain) + 4, FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        moved.push_back(a);
        return 0u;
    })));
    CallThiscall(0x44ff0, p, {plain});
    EXPECT_EQ(moved, (std::vector<std::vector<uint32_t>>{{p + 92, 4}}));
    // Had the property been loaded from these bytes, its mask would change from 0x40 to 1. With
    // either +16 or +20 set, the mask stays and the read position remains 0.
    archive_bytes = {1, 0, 0, 0};
    archive_read_position = 0;
    for (auto [w16, w20] : {std::pair{1u, 0u}, {0u, 1u}}) {
        uint32_t archive = MakeArchive(true, false);
        WriteGuestU32(archive + 16, w16);
        WriteGuestU32(archive + 20, w20);
        CallThiscall(0x44ff0, p, {archive});
        EXPECT_EQ(ReadGuestU32(p + 92), 0x40u);
        EXPECT_EQ(archive_read_position, 0u);
    }
    std::vector<std::vector<uint32_t>> logs;
    Fake(kLog, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        logs.push_back({c->ecx, a[0]});
        return 0u;
    }));
    CallThiscall(0x450a0, p, {0x1C0000});  // the type text
    EXPECT_EQ(logs, (std::vector<std::vector<uint32_t>>{{0x1C0000, 0x236544}}));
}

TEST_F(BoolPropertyTest, EachGuardedRoutineNamesItselfAndTheProperty) {
    const uint32_t p = MakeBool(4), archive = MakeArchive(false, true);
    WriteWideText(text, u"yes");
    // A row gives the routine, its arguments, the callee used for the check, the argument bytes
    // that callee pops and the expected name text. The fourth value is 4 for the one-argument
    // stdcall fakes and 0 for the others.
    CheckOwnGuards(p, {
        {0x4a540, {archive, 0}, kCast, 0, 0x2379d4},
        {0x44ff0, {archive}, kSerialize, 4, 0x2364d4},
        {0x450a0, {0x1C0000}, kLog, 4, 0x236508},
        {0x45140, {text + 64, item, 0, 0}, kFormat, 0, 0x236558},
        {0x45210, {text, item, 0}, kCompareNocase, 0, 0x236594},
    });
}

TEST_F(BoolPropertyTest, CatchRoutinesNameTheRoutineAndTheProperty) {
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1E0000u; }));
    // The third value of each entry is the same name text that the guard test above expects for
    // that routine.
    for (const PropertyCatchPair& p : std::initializer_list<PropertyCatchPair>{PropertyCatchPair{0x4a5d6u, 0x4a5eau, 0x2379d4u}, {0x45054u, 0x45068u, 0x2364d4u}, {0x450ebu, 0x450ffu, 0x236508u},
          {0x451c2u, 0x451d6u, 0x236558u}, {0x45355u, 0x45369u, 0x236594u}})
        CheckPropertyCatchPair([this](uint32_t e, uint32_t b, uint32_t sp) { return EnterUntilThrow(e, b, sp); }, history, p);
}

}  // namespace
