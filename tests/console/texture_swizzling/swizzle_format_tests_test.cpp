// The swizzled-format test by its code lists, and the texel size through test
// tables at the game's addresses.
#include "swizzle_fixture.h"

GUEST_EXTERN(0x1DE494, swizzle_format_is_swizzled);
GUEST_EXTERN(0x1DE4D8, swizzle_format_bytes_per_texel);

namespace TW_TEST_FILE_ID {
using SwizzleFormatTest = GuestFixture;

TEST_F(SwizzleFormatTest, SwizzledCodes) {
    for (uint32_t c : {0u, 3u, 7u, 11u, 25u, 26u, 39u, 42u, 45u, 50u, 51u, 56u, 60u})
        EXPECT_EQ(CallStdcall(guest::swizzle_format_is_swizzled, {c}), 1u) << c;
    for (uint32_t c : {8u, 10u, 12u, 24u, 27u, 38u, 46u, 49u, 52u, 55u, 61u, 0xFFFFFFFFu, 0x80000000u})
        EXPECT_EQ(CallStdcall(guest::swizzle_format_is_swizzled, {c}), 0u) << c;
}

class SwizzleBytesTest : public GuestFixture {
protected:
    std::vector<uint8_t> table;
    void SetUp() override {
        GuestFixture::SetUp();
        // Case table in a shuffled order, so that an index taken as the size fails.
        WriteWords(0x1DE502, {0x1DE4F8, 0x1DE4FD, 0x1DE4EF, 0x1DE4F3});
        table.resize(66);
        for (uint32_t c = 0; c < 66; ++c) table[c] = static_cast<uint8_t>((c * 7 + 3) % 4);
        WriteBytes(0x1DE512, table.data(), table.size());
    }
};

TEST_F(SwizzleBytesTest, SizesComeFromTheGuestTables) {
    const uint32_t size_of_case[4] = {1, 0, 4, 2};
    for (uint32_t c = 0; c < 66; ++c)
        EXPECT_EQ(CallStdcall(guest::swizzle_format_bytes_per_texel, {c}), size_of_case[table[c]]) << c;
}

TEST_F(SwizzleBytesTest, CodesAboveTheTableGiveZeroWithoutReadingIt) {
    // The byte after the table names a bad case: reading it would end the program.
    const uint8_t bad = 9;
    WriteBytes(0x1DE512 + 66, &bad, 1);
    for (uint32_t c : {66u, 0xFFFFFFFFu, 0x80000000u}) {
        ctx.eax = 0x77;
        EXPECT_EQ(CallStdcall(guest::swizzle_format_bytes_per_texel, {c}), 0u) << c;
    }
}

TEST_F(SwizzleBytesTest, UnknownCaseTargetFails) {
    guest::Write32(0x1DE502 + 4 * 3, 0x1DE4F4);
    const uint8_t case3 = 3;
    WriteBytes(0x1DE512 + 10, &case3, 1);
    EXPECT_EXIT(CallStdcall(guest::swizzle_format_bytes_per_texel, {10}), testing::ExitedWithCode(1),
                "jump table at 001DE4E8 went to unknown target 001DE4F4");
}
}  // namespace TW_TEST_FILE_ID
