// The base list's guard with the guest runtime's exception glue and the kernel's raise: a
// lookup that throws leaves the list through its frame at the check's state, whose unwind
// step (the image's, a fake here) clears the check's guard bit; the catch blocks append the
// routine's name once and pass the exception on, and the next call looks the name up again.
#include "list_guard_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace list_guard;

constexpr uint32_t kBaseList = 0x75620;
constexpr uint32_t kGuardLow = 0x448184, kGuardHigh = 0x448100;

class ChangedFieldsGuardTest : public ListGuardFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        for (uint32_t a = 0x448080; a <= kGuardLow; a += 4) WriteGuestU32(a, 0);  // the list's statics
        // States 0 to 64 (65 the catch blocks'); checks 1-32 in the low guard word, 33-64 in the high.
        SetUpList({kBaseList, 0x19e334, 64,
                   [](uint32_t n) { return std::pair{n <= 32 ? kGuardLow : kGuardHigh, 1u << ((n - 1) % 32)}; },
                   0x7704f, 0x77063, 1200});
        WriteGuestU32(actor + 764, 0x0BEEF000);  // check 9 differs
    }
};

TEST_F(ChangedFieldsGuardTest, AThrowingLookupClearsItsBitNamesTheListOnceAndPassesOn) {
    const uint32_t before = ReadGuestU32(output);
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 1u);
    EXPECT_EQ(unwound, std::vector<uint32_t>{9});
    EXPECT_EQ(ReadGuestU32(kGuardLow), 0u);
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x2437a8}}));
    EXPECT_EQ(ReadGuestU32(output), before);  // nothing written
    // The next call looks the name up again.
    throwing = false;
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 0u);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(result, output + 4);
    EXPECT_EQ(ReadGuestU32(output), 0x2468u);
    EXPECT_EQ(ReadGuestU32(kGuardLow), 1u << 8);
}

TEST_F(ChangedFieldsGuardTest, AThrownTextPassesUnchanged) {
    EXPECT_EQ(RunCaught(kTextInfo, 0x7E470000), 1u);
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(unwound, std::vector<uint32_t>{9});
    EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x7E470000u);
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(ReadGuestU32(kGuardLow), 0u);
}

}  // namespace TW_TEST_FILE_ID
