// actor2148_b's list guard with the guest runtime's exception glue and the kernel's raise:
// a lookup that throws leaves the list through its frame at the field's state, whose unwind
// step (the image's, a fake here) clears the field's guard bit; the catch blocks append the
// list's name once and pass the exception on, and the next call looks the name up again.
#include "list_guard_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace list_guard;

constexpr uint32_t kList = 0x770a0;
constexpr uint32_t kGuardLow = 0x4481d4;

class Actor2148BGuardTest : public ListGuardFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        for (uint32_t a = 0x448080; a <= kGuardLow; a += 4) WriteGuestU32(a, 0);  // the lists' statics
        // States 0 to 19 (20 the catch blocks'), field n's bit in the one guard word.
        SetUpList({kList, 0x19e462, 19, [](uint32_t n) { return std::pair{kGuardLow, 1u << (n - 1)}; }, 0x77893,
                   0x778a7, 2200});
        ClassRecord(0x448ba4, 0x4ffc0);  // actor2044's (its list runs under the host guard)
        ClassRecord(0x448bb8, 0x500b0);  // actor2148_b's
        WriteGuestU32(actor + 1404, 0x0BEEF000);  // field 4 differs, the base list's fields do not
    }
};

TEST_F(Actor2148BGuardTest, AThrowingLookupClearsItsBitNamesTheListOnceAndPassesOn) {
    const uint32_t before = ReadGuestU32(output);
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 1u);
    EXPECT_EQ(unwound, std::vector<uint32_t>{4});
    EXPECT_EQ(ReadGuestU32(kGuardLow), 0u);
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x243de0}}));
    EXPECT_EQ(ReadGuestU32(output), before);  // nothing written
    // The next call looks the name up again.
    throwing = false;
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 0u);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(result, output + 4);
    EXPECT_EQ(ReadGuestU32(output), 0x2468u);
    EXPECT_EQ(ReadGuestU32(kGuardLow), 1u << 3);
}

TEST_F(Actor2148BGuardTest, AThrownTextPassesUnchanged) {
    EXPECT_EQ(RunCaught(kTextInfo, 0x7E470000), 1u);
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(unwound, std::vector<uint32_t>{4});
    EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x7E470000u);
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(ReadGuestU32(kGuardLow), 0u);
}

// actor2044's list under the host guard: the row's bit cleared by the host unwind step, the
// list named once by the host guard, and the next call looking the name up again.
TEST_F(Actor2148BGuardTest, Actor2044sThrowingLookupClearsItsBitUnderTheHostGuard) {
    list = 0x77f00;
    for (uint32_t a = 0x448210; a <= 0x44822c; a += 4) WriteGuestU32(a, 0);
    WriteGuestU32(actor + 1864, 0x1864);  // row 2
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 1u);
    EXPECT_EQ(ReadGuestU32(0x44822c), 0u);
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x2441ac}}));
    EXPECT_TRUE(unwound.empty());
    throwing = false;
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 0u);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(result, output + 4);
    EXPECT_EQ(ReadGuestU32(output), 0x2468u);
    EXPECT_EQ(ReadGuestU32(0x44822c), 0x2u);
    // A thrown text passes unchanged, the bit cleared all the same.
    WriteGuestU32(0x44822c, 0);
    WriteGuestU32(0x448224, 0);
    throwing = true;
    history.clear();
    EXPECT_EQ(RunCaught(kTextInfo, 0x7E470000), 1u);
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(ReadGuestU32(0x44822c), 0u);
}


// actor3428_b's row 12 under the host guard: an exception while the actor's string is
// copied destroys the saved copy's string copy, made just before, once, and clears the row's
// bit; the list is named once.
TEST_F(Actor2148BGuardTest, Actor3428BsSecondStringCopyThrowingDestroysTheFirst) {
    list = 0x778d0;
    for (uint32_t a = 0x4481d8; a <= 0x44820c; a += 4) WriteGuestU32(a, 0);
    const uint32_t own = AllocData(1300);
    WriteGuestU32(own + 1160, 0x800);
    WriteGuestU32(0x448bc0, own);
    Fake(0x500e0, [own](GuestContext* c) {
        c->eax = own;
        c->esp += 4;
    });
    actor = AllocZeroedData(3500);  // a quiet actor, as the fixture's: only the strings' rows run
    WriteGuestU8(actor + 453, 5);  // rows 12 and 13
    saved = AllocData(3500);
    std::memcpy(GuestPtr(saved), GuestPtr(actor), 3500);
    std::vector<uint32_t> copies, destroyed;
    Fake(0x1a7a0, [&](GuestContext* c) {  // wide_string_copy_construct: the second one throws
        copies.push_back(c->ecx);
        if (copies.size() == 2) return CallGuestIndirect(c, kThrower);
        WriteGuestU32(c->ecx, 0x5A7E0000);
        c->eax = c->ecx;
        c->esp += 8;
    });
    Fake(0x12000, [&](GuestContext* c) {  // wide_string_destroy
        destroyed.push_back(c->ecx);
        c->esp += 4;
    });
    throwing = false;
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 1u);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[1] + 12, copies[0]);  // the second copy lies just below the first
    EXPECT_EQ(destroyed, std::vector<uint32_t>{copies[0]});
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x243fe8}}));
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(ReadGuestU32(0x44820c), 0u);
}

}  // namespace TW_TEST_FILE_ID
