// Counted wide strings through archives, and wide_string_printf.
#include <random>

#include "engine/logging_and_errors/core_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSerialize = 0x31a60, kSerializeFromCount = 0x31a97, kPrintf = 0x31d70;
using Bytes = std::vector<uint8_t>;

class StringSerialisationTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        InstallAllocator();
        FakeCompactIndex();
        FakeConstructText();
        WriteWideText(0x2298a8, u"");
        archive = MakeArchive(false, false);
    }
    // The one archive of the test, made a reader or a writer with its bytes reset.
    void Direction(bool loading, const Bytes& bytes = {}) {
        archive_bytes = bytes;
        archive_read_position = 0;
        archive_counts.clear();
        WriteWords(archive + 16, {loading ? 1u : 0u, loading ? 0u : 1u});
        WriteGuestU32(archive + 44, 0);
    }
    // The units of a text with its terminator.
    static std::u16string T(std::u16string text) { return text + u'\0'; }
    // A WideString holding exactly `units`, its storage from the allocator.
    uint32_t MakeString(const std::u16string& units, uint32_t max = 0) {
        uint32_t s = AllocData(12);
        uint32_t count = static_cast<uint32_t>(units.size());
        uint32_t data = 0;
        if (count) {
            uint32_t allocator = Word(0x2961a0);
            data = CallThiscall(guest::VirtualTarget(allocator, 0), allocator, {2 * (max ? max : count), 0x2295b8});
        }
        for (uint32_t i = 0; i < count; ++i) WriteGuestU16(data + 2 * i, units[i]);
        WriteWords(s, {data, count, max ? max : count});
        return s;
    }
    std::u16string Units(uint32_t s) {
        std::u16string u;
        for (uint32_t i = 0; i < Word(s + 4); ++i) u.push_back(ReadGuestU16(Word(s) + 2 * i));
        return u;
    }
    uint32_t Load(const Bytes& bytes, uint32_t string) {
        Direction(true, bytes);
        EXPECT_EQ(CallCdecl(kSerialize, {archive, string}), archive);
        return string;
    }
    uint32_t archive = 0;
};

TEST_F(StringSerialisationTest, SavingPicksTheFormFromTheTextBeforeItsFirstZero) {
    struct Case {
        std::u16string units;
        Bytes stored;
    };
    for (const Case& c : {Case{T(u"abc"), {0x04, 0x61, 0x62, 0x63, 0x00}},
                          Case{T(u"\u0100"), {0x82, 0x00, 0x01, 0x00, 0x00}},
                          Case{u"", {0x00}},
                          Case{T(T(u"\u00e9") + u"\u0100"), {0x04, 0xE9, 0x00, 0x7F, 0x00}},
                          Case{T(u"a\u20acb"), {0x84, 0x61, 0x00, 0xAC, 0x20, 0x62, 0x00, 0x00, 0x00}}}) {
        SCOPED_TRACE(c.units.size());
        Direction(false);
        uint32_t s = MakeString(c.units, static_cast<uint32_t>(c.units.size()) + 3);
        EXPECT_EQ(CallCdecl(kSerialize, {archive, s}), archive);
        EXPECT_EQ(archive_bytes, c.stored);
        EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{
                                      {2 * c.units.size(), 2 * c.units.size() + 6}}));
    }
    // A corrupt count word of 2^31 with a wide character: stored as -2^31 (the guest's
    // negation wraps), and no character follows.
    Direction(false);
    const uint32_t s = AllocData(12), data = AllocData(4);
    WriteWords(data, {0x0100});
    WriteWords(s, {data, 0x80000000u, 0x80000000u});
    EXPECT_EQ(CallCdecl(kSerialize, {archive, s}), archive);
    EXPECT_EQ(archive_bytes, (Bytes{0xC0, 0x80, 0x80, 0x80, 0x10}));
}

TEST_F(StringSerialisationTest, LoadingGivesExactStorageAndEmptiesATerminatorOnlyText) {
    uint32_t s = Load({0x04, 0x61, 0x62, 0x63, 0x00}, MakeString(u"old text"));
    EXPECT_EQ(Units(s), T(u"abc"));
    EXPECT_EQ(Word(s + 8), 4u);
    s = Load({0x82, 0x00, 0x01, 0x00, 0x00}, MakeString(u""));
    EXPECT_EQ(Units(s), T(u"\u0100"));
    for (const Bytes& empty : {Bytes{0x00}, Bytes{0x01, 0x00}, Bytes{0x81, 0x00, 0x00}}) {
        s = Load(empty, MakeString(u"x"));
        EXPECT_EQ(Word(s + 4), 0u);
        EXPECT_EQ(Word(s + 8), 0u);
        EXPECT_EQ(heap_blocks.count(Word(s)), 1u) << "the storage is the allocator's empty block";
    }
}

// Saved games are player data: a count beyond what the archive holds, or a text with no
// terminator, must not reach past the string.
TEST_F(StringSerialisationTest, HostileStoredCountsAndTextsStayInsideTheString) {
    struct Case {
        Bytes stored;
        bool error;
        std::u16string units;
    };
    for (const Case& c : {Case{{0x44, 0x01, 'a', 'b', 'c'}, true, u""},          // 100 characters, 3 bytes
                          Case{{0x82, 0x61, 0x00, 0x62}, true, u""},             // 2 wide characters, 3 bytes
                          Case{{0xC0, 0x80, 0x80, 0x80, 0x10}, true, u""},       // -2^31
                          Case{{0x7F, 0xFF, 0xFF, 0xFF, 0x0F}, true, u""},       // far beyond any storage
                          Case{{0x03, 'a', 'b', 'c'}, false, T(u"ab")}}) {
        SCOPED_TRACE(c.stored.size());
        uint32_t s = Load(c.stored, MakeString(u"kept?"));
        EXPECT_EQ(Word(archive + 44), c.error ? 1u : 0u);
        EXPECT_EQ(Units(s), c.units);
        EXPECT_EQ(Word(s + 8), static_cast<uint32_t>(c.units.size()));
    }
}

// What the archive reports of itself decides: one with no position (-1) or a size below
// its position cannot tell what it still holds and is trusted with any count that guest
// storage can address; one at its end refuses every character.
TEST_F(StringSerialisationTest, TheStoredCountIsTrustedOnlyWhereTheArchiveCannotTellWhatIsLeft) {
    struct Case {
        uint32_t position, size;
        Bytes stored;
        bool error;
        std::u16string units;
    };
    const Bytes abc = {0x04, 'a', 'b', 'c', 0x00};
    for (const Case& c : {Case{0xFFFFFFFF, 0, abc, false, T(u"abc")},
                          Case{9, 2, abc, false, T(u"abc")},
                          Case{5, 5, abc, true, u""},
                          Case{0xFFFFFFFF, 0, {0x40, 0x80, 0x80, 0x80, 0x08}, true, u""}}) {  // 2^30 characters
        SCOPED_TRACE(c.position);
        const uint32_t vtable = Word(archive);
        WriteGuestU32(vtable + 40, FakeAt(Stdcall(0, [&c](GuestContext*, const std::vector<uint32_t>&) { return c.position; })));
        WriteGuestU32(vtable + 44, FakeAt(Stdcall(0, [&c](GuestContext*, const std::vector<uint32_t>&) { return c.size; })));
        uint32_t s = Load(c.stored, MakeString(u"kept?"));
        EXPECT_EQ(Word(archive + 44), c.error ? 1u : 0u);
        EXPECT_EQ(Units(s), c.units);
    }
}

TEST_F(StringSerialisationTest, RandomStringsComeBackAsTheyWereSaved) {
    std::mt19937 random(4141);
    for (int i = 0; i < 200; ++i) {
        std::u16string text(random() % 40, u'x');
        for (auto& c : text) c = static_cast<char16_t>(1 + (random() % 3 ? random() % 0xFF : random() % 0xFFFE));
        std::u16string units = text.empty() ? u"" : T(text);
        Direction(false);
        CallCdecl(kSerialize, {archive, MakeString(units)});
        bool narrow = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x100; });
        ASSERT_EQ(archive_bytes.size(), (units.size() < 0x40 ? 1 : 2) + units.size() * (narrow ? 1 : 2));
        uint32_t s = Load(Bytes(archive_bytes), MakeString(u"z"));
        ASSERT_EQ(Units(s), units);
        ASSERT_EQ(Word(s + 8), units.size());
    }
}

// The stored count and the byte in transit live in the routine's own frame: the words
// above its arguments (the caller's) stay as they were, in both directions.
TEST_F(StringSerialisationTest, TheCountAndTheByteStayInTheRoutinesOwnFrame) {
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(kStackTop + 4 * i, 0x5A5A0000u + i);
    Direction(false);
    CallCdecl(kSerialize, {archive, MakeString(T(u"abc"))});
    EXPECT_EQ(Units(Load(Bytes(archive_bytes), MakeString(u"z"))), T(u"abc"));
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(Word(kStackTop + 4 * i), 0x5A5A0000u + i) << i;
}

TEST_F(StringSerialisationTest, TheCountBytesEntryRunsTheRestOfTheRoutine) {
    Direction(false);
    uint32_t s = MakeString(T(u"hi"));
    PrepareCall({archive, s});
    guest::GuardFrameEnter(&ctx, 0x19a990, 20);
    guest::SetTryState(&ctx, 0);
    ctx.esi = archive;
    ctx.edi = s;
    LookupGuestFunction(kSerializeFromCount)(&ctx);
    EXPECT_EQ(ctx.eax, archive);
    EXPECT_EQ(ctx.esp, kStackTop - 8);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    EXPECT_EQ(archive_bytes, (Bytes{0x03, 'h', 'i', 0}));
}

TEST_F(StringSerialisationTest, PrintfBuildsAStringOfAtMost4095Characters) {
    uint32_t long_text = AllocData(2 * 5001);
    WriteWideText(long_text, std::u16string(5000, u'w'));
    WriteWideText(0x231f00, u"%s");
    WriteWideText(0x231f10, u"%d-%s");
    WriteWideText(0x231f20, u"");
    uint32_t result = AllocData(12);
    EXPECT_EQ(CallCdecl(kPrintf, {result, 0x231f00, long_text}), result);
    EXPECT_EQ(Word(result + 4), 4096u);
    EXPECT_EQ(ReadWideText(Word(result)), std::u16string(4095, u'w'));
    CallCdecl(kPrintf, {result, 0x231f10, 12, 0x2298a8});
    EXPECT_EQ(ReadWideText(Word(result)), u"12-");
    CallCdecl(kPrintf, {result, 0x231f20});
    EXPECT_EQ(Word(result + 4), 0u);
}

}  // namespace TW_TEST_FILE_ID
