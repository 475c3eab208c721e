// The vector and rotator tests, a node's index by name, the release of a memory mark,
// the object72_c getter and the collision-result record.
#include <limits>

#include "coords_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines under test. The return addresses expected further down lie
// inside them: 0x51b95 is 0x15 past kReleaseMark, and 0x51b63 and 0x51b70 are 0x13 and 0x20 past
// kGetObject72.
constexpr uint32_t kGetObject72 = 0x51b50, kReleaseMark = 0x51b80, kFloatPairCompare = 0x51c40,
                   kRotatorEquals = 0x51e40, kNodeIndexByName = 0x52180, kCheckResultInit = 0x57150,
                   kActorLevel = 0x57190;

using CoordsSmallRoutinesTest = CoordsFixture;

TEST_F(CoordsSmallRoutinesTest, FloatPairCompareIsZeroOnlyWhenAllThreeAreEqual) {
    // NaN is unequal even to itself, so the rows with the same NaN on both sides expect 1; a
    // comparison of raw bits would give 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a[3], b[3];
        uint32_t result;
    };
    // The three plain unequal rows differ in the third, second and first float in turn, so
    // skipping any one component fails a row.
    const Case cases[] = {
        {{1.5f, -2.25f, 7.0f}, {1.5f, -2.25f, 7.0f}, 0},
        {{0.0f, 3.0f, 4.0f}, {-0.0f, 3.0f, 4.0f}, 0},  // the zeros compare equal
        {{1.5f, -2.25f, 7.0f}, {1.5f, -2.25f, 7.000001f}, 1},
        {{1.5f, -2.25f, 7.0f}, {1.5f, -2.5f, 7.0f}, 1},
        {{1.25f, -2.25f, 7.0f}, {1.5f, -2.25f, 7.0f}, 1},
        {{nan, 2.0f, 3.0f}, {nan, 2.0f, 3.0f}, 1},
        {{1.0f, 2.0f, nan}, {1.0f, 2.0f, nan}, 1},
    };
    uint32_t a = AllocData(12), b = AllocData(12);
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) {
            WriteFloat(a + 4 * i, c.a[i]);
            WriteFloat(b + 4 * i, c.b[i]);
        }
        EXPECT_EQ(CallThiscall(kFloatPairCompare, a, {b}), c.result) << c.a[0] << " " << c.b[2];
    }
    // The last case left {1, 2, NaN} in a. Replacing floats 0 and 2 gives {9.5, 2, -3.5}, which
    // must equal itself when both pointers are the same.
    WriteFloat(a, 9.5f);
    WriteFloat(a + 8, -3.5f);  // with itself, once no NaN is left
    EXPECT_EQ(CallThiscall(kFloatPairCompare, a, {a}), 0u);
}

TEST_F(CoordsSmallRoutinesTest, RotatorEqualsComparesEachWord) {
    uint32_t a = AllocData(12), b = AllocData(12);
    WriteWords(a, {0x12345678, 0xFFFF0001, 0x00008000});
    WriteWords(b, {0x12345678, 0xFFFF0001, 0x00008000});
    EXPECT_EQ(CallThiscall(kRotatorEquals, a, {b}), 1u);
    for (uint32_t word = 0; word < 3; ++word) {
        // Restores b on each pass, so that exactly one word differs from a.
        WriteWords(b, {0x12345678, 0xFFFF0001, 0x00008000});
        // Flips bit 16, just above the low half of the word: a comparison of only the low 16 bits
        // would still report equality.
        WriteGuestU32(b + 4 * word, ReadGuestU32(a + 4 * word) ^ 0x00010000);
        EXPECT_EQ(CallThiscall(kRotatorEquals, a, {b}), 0u) << word;
    }
}

TEST_F(CoordsSmallRoutinesTest, NodeIndexByNameFindsTheFirstRecordOfTheName) {
    uint32_t records = AllocData(20 * 6), set = AllocData(48);
    const uint32_t names[6] = {0x101, 0x2AA, 0x303, 0x2AA, 0x505, 0x606};
    // Records are 20 bytes with the name at +12. None of the filler words equals a name searched
    // for, so reading the wrong offset cannot produce a match.
    for (uint32_t i = 0; i < 6; ++i) WriteWords(records + 20 * i, {0xEEEE0000 + i, 0x22, 0x33, names[i], 0x44});
    // The set holds the array's address at +40 and the record count at +44.
    WriteWords(set + 40, {records, 6});
    // Only the low byte of the result is checked; 0xFF there means not found.
    EXPECT_EQ(CallThiscall(kNodeIndexByName, set, {0x2AA}) & 0xFF, 1u);  // the lower of two
    EXPECT_EQ(CallThiscall(kNodeIndexByName, set, {0x606}) & 0xFF, 5u);
    EXPECT_EQ(CallThiscall(kNodeIndexByName, set, {0x777}) & 0xFF, 0xFFu);
    WriteWords(set + 44, {5});  // the last record lies beyond the count
    EXPECT_EQ(CallThiscall(kNodeIndexByName, set, {0x606}) & 0xFF, 0xFFu);
    // No records: the array's address is not followed.
    for (uint32_t count : {0u, 0xFFFFFFFEu}) {
        // 0xFFFFFFFE is -2 when signed, so a negative count must behave like 0. An unsigned loop
        // bound would start reading at 0xFFFFFFF0.
        WriteWords(set + 40, {0xFFFFFFF0, count});
        EXPECT_EQ(CallThiscall(kNodeIndexByName, set, {0x101}) & 0xFF, 0xFFu) << count;
    }
}

TEST_F(CoordsSmallRoutinesTest, ReleasingAMarkResetsTheTopAndReleasesChunksOnlyWhenOneWasAdded) {
    uint32_t stack = AllocData(16), mark = AllocData(12);
    // The stack keeps its top at +0 and its current chunk at +12; the mark holds the stack, the
    // saved top and the saved chunk. Here the chunks match, so only the top moves back.
    WriteWords(stack, {0x02345678, 0, 0, 0x02340000});
    WriteWords(mark, {stack, 0x02341234, 0x02340000});
    EXPECT_EQ(CallThiscall(kReleaseMark, mark), stack);
    EXPECT_TRUE(releases.empty());
    EXPECT_EQ(ReadGuestU32(stack), 0x02341234u);
    // A chunk was added since the mark: the chunks above the saved one go first.
    WriteWords(stack, {0x02456789, 0, 0, 0x02450000});
    EXPECT_EQ(CallThiscall(kReleaseMark, mark), stack);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].stack, stack);
    EXPECT_EQ(releases[0].chunk, 0x02340000u);
    EXPECT_EQ(releases[0].return_address, 0x51b95u);
    EXPECT_EQ(ReadGuestU32(stack), 0x02341234u);
    // The decode inside the getter runs into the release.
    releases.clear();
    WriteWords(stack, {0x02456789, 0, 0, 0x02450000});
    PrepareCall({});
    // This entry lies inside the getter, past its start, so the mark is put in ecx by hand. The
    // esp and esi checks show that the stack stays balanced and esi is preserved on this path too.
    ctx.ecx = mark;
    LookupGuestFunction(0x51b65)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(releases.size(), 1u);
    EXPECT_EQ(ReadGuestU32(stack), 0x02341234u);
}

TEST_F(CoordsSmallRoutinesTest, TheObject72GetterRegistersAndLinksOnce) {
    constexpr uint32_t kRecord = 0x01E72000;
    std::vector<RecordedCall> registrations, links;
    Fake(kRegisterObject72, [&](GuestContext* c) {
        registrations.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4)}});
        c->eax = kRecord;
        // Drops just the return address, because the caller removes the argument.
        c->esp += 4;
    });
    Fake(kLinkObject72, [&](GuestContext* c) {
        // Reads the global at the moment of the call, which is what lets the test prove the store
        // comes before the link.
        links.push_back({ReadGuestU32(c->esp), {ReadGuestU32(kObject72Global)}});
        c->esp += 4;
    });
    EXPECT_EQ(CallCdecl(kGetObject72), kRecord);
    // The second call must find the global filled and return it, leaving both call counts at 1.
    EXPECT_EQ(CallCdecl(kGetObject72), kRecord);
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].return_address, 0x51b63u);
    EXPECT_EQ(registrations[0].args[0], 0x230498u);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].return_address, 0x51b70u);
    EXPECT_EQ(links[0].args[0], kRecord);  // stored before the link
}

TEST_F(CoordsSmallRoutinesTest, CheckResultInitFillsTheRecord) {
    uint32_t record = AllocData(48);
    // The times are 1.0, 0, -0.5 and a NaN with payload bits, so the value must arrive bit for
    // bit.
    for (uint32_t time : {0x3F800000u, 0u, 0xBF000000u, 0x7FC01234u}) {
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(record + 4 * i, 0xCCCC0000 + i);
        EXPECT_EQ(CallThiscall(kCheckResultInit, record, {time, 0x01E7A000}), record);  // and pops 8
        // The second argument lands at +0 and the time at +36, followed by -1 at +40. The word at
        // +44 keeps its fill value 0xCCCC000B, so the routine must not write past 44 bytes.
        std::vector<uint32_t> expected = {0x01E7A000, 0, 0, 0, 0, 0, 0, 0, 0, time, 0xFFFFFFFF, 0xCCCC000B};
        EXPECT_EQ(ReadWords(record, 12), expected) << std::hex << time;
    }
}

TEST_F(CoordsSmallRoutinesTest, ActorLevelIsTheWordAt508) {
    uint32_t actor = AllocData(512);
    WriteWords(actor + 508, {0x01E7B000});
    EXPECT_EQ(CallThiscall(kActorLevel, actor), 0x01E7B000u);
    // A zero word comes back as 0, with no substitute value.
    WriteWords(actor + 508, {0});
    EXPECT_EQ(CallThiscall(kActorLevel, actor), 0u);
}

}  // namespace TW_TEST_FILE_ID
