// The OHCI descriptor pools: TD allocation and release, the budgets, the 32-bit frame
// number and the control and bulk endpoint lists.
#include <random>

#include "usb_ohci_fixture.h"

namespace TW_TEST_FILE_ID {

using PoolsTest = OhciFixture;

constexpr uint32_t kTdAlloc = 0x228d94, kTdFree = 0x227bdd, kIsoBlockAlloc = 0x228738, kTakeControl = 0x228db4,
                   kTakeBulk = 0x228dd3, kFrameNumber = 0x2280ff, kAsyncInsert = 0x227bfa, kAsyncRemove = 0x227c37;

TEST_F(PoolsTest, TdAllocAndFree) {
    const std::vector<uint32_t> tds = MakeTds(2);
    WriteGuestU32(tds[0], 0xE2E1FFFF);
    EXPECT_EQ(CallStdcall(kTdAlloc, {0xAB57}), tds[0]);
    EXPECT_EQ(ReadGuestU32(kFreeTds), tds[1]);
    EXPECT_EQ(ReadGuestU32(tds[0]), 0xE2E0FFFFu);  // bit 16 cleared, the rest kept
    EXPECT_EQ(ReadGuestU8(tds[0] + 31), 0x57u);
    CallStdcall(kTdFree, {tds[0]});
    EXPECT_EQ(ReadGuestU32(kFreeTds), tds[0]);
    EXPECT_EQ(ReadGuestU32(tds[0] + 20), tds[1]);
    EXPECT_EQ(ReadGuestU32(tds[0] + 8), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU8(tds[0] + 31), 0xFFu);
}

// Callers reserve TDs first; an empty free list stops the program rather than writing a
// TD's fields at address 0.
TEST_F(PoolsTest, TdAllocOnAnEmptyListStops) {
    WriteGuestU32(kFreeTds, 0);
    EXPECT_DEATH(CallStdcall(kTdAlloc, {0x57}), "the free TD list is empty");
}

TEST_F(PoolsTest, IsoBlockAllocUnlinksOrGivesZero) {
    const uint32_t a = AllocData(16), b = AllocData(16);
    WriteGuestU32(kFreeIso, a);
    WriteGuestU32(a, b);
    EXPECT_EQ(CallStdcall(kIsoBlockAlloc, {}), a);
    EXPECT_EQ(ReadGuestU32(kFreeIso), b);
    WriteGuestU32(kFreeIso, 0);
    EXPECT_EQ(CallStdcall(kIsoBlockAlloc, {}), 0u);
}

TEST_F(PoolsTest, BudgetsTakeExactlyTheAvailableCount) {
    for (auto [routine, word, other] : {std::tuple{kTakeControl, kControlFree, kBulkFree},
                                        std::tuple{kTakeBulk, kBulkFree, kControlFree}}) {
        WriteGuestU16(word, 0x0123);
        WriteGuestU16(other, 0x0456);
        EXPECT_EQ(CallStdcall(routine, {0xFFFF0124}), 0u);  // only the low 16 bits count
        EXPECT_EQ(ReadGuestU16(word), 0x0123u);
        EXPECT_EQ(CallStdcall(routine, {0x0123}), 1u);
        EXPECT_EQ(ReadGuestU16(word), 0u);
        EXPECT_EQ(CallStdcall(routine, {1}), 0u);
        EXPECT_EQ(ReadGuestU16(word), 0u);
        EXPECT_EQ(ReadGuestU16(other), 0x0456u);
    }
}

TEST_F(PoolsTest, FrameNumberFollowsTheFormula) {
    std::mt19937 rng(107);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t f = rng() & 0xFFFF, h = (rng() & 0xFFFF) << 15;
        WriteGuestU16(hcca + 0x80, f);
        WriteGuestU16(hcca + 0x82, 0x5A5A);
        WriteGuestU32(hc + 1048, h);
        ASSERT_EQ(Fast(kFrameNumber, hc, 0), (h | (f & 0x7FFF)) + ((h ^ f) & 0x8000)) << f << " " << h;
    }
    // Just after the 16-bit counter wrapped, before the overflow interrupt moved the high part.
    WriteGuestU32(hc + 1048, 0x18000);
    WriteGuestU16(hcca + 0x80, 0xFFFF);
    EXPECT_EQ(Fast(kFrameNumber, hc, 0), 0x1FFFFu);
    WriteGuestU16(hcca + 0x80, 0x0000);
    EXPECT_EQ(Fast(kFrameNumber, hc, 0), 0x20000u);
}

TEST_F(PoolsTest, AsyncListsInsertAndRemove) {
    const uint32_t c1 = Endpoint(0), c2 = Endpoint(0), b1 = Endpoint(2), b2 = Endpoint(3), b3 = Endpoint(2);
    Fast(kAsyncInsert, hc, c1);
    EXPECT_EQ(ReadGuestU32(hc + 1036), c1);
    EXPECT_EQ(ReadGuestU32(c1 + 12), 0u);
    EXPECT_EQ(Reg(0x20), Phys(c1));
    Fast(kAsyncInsert, hc, c2);
    EXPECT_EQ(ReadGuestU32(c2 + 24), c1);
    EXPECT_EQ(ReadGuestU32(c2 + 12), Phys(c1));
    EXPECT_EQ(Reg(0x20), Phys(c2));
    for (uint32_t e : {b1, b2, b3}) Fast(kAsyncInsert, hc, e);
    EXPECT_EQ(ReadGuestU32(hc + 1040), b3);
    EXPECT_EQ(Reg(0x28), Phys(b3));
    EXPECT_EQ(ReadGuestU32(hc + 1036), c2);
    // Middle of the bulk list: the predecessor takes both links.
    Fast(kAsyncRemove, hc, b2);
    EXPECT_EQ(ReadGuestU32(b3 + 24), b1);
    EXPECT_EQ(ReadGuestU32(b3 + 12), Phys(b1));
    EXPECT_EQ(Reg(0x28), Phys(b3));
    // The head: the register takes its NextED.
    Fast(kAsyncRemove, hc, c2);
    EXPECT_EQ(ReadGuestU32(hc + 1036), c1);
    EXPECT_EQ(Reg(0x20), Phys(c1));
    // The only control endpoint: head 0 and HcControlHeadED 0.
    Fast(kAsyncRemove, hc, c1);
    EXPECT_EQ(ReadGuestU32(hc + 1036), 0u);
    EXPECT_EQ(Reg(0x20), 0u);
    EXPECT_EQ(Reg(0x28), Phys(b3));
}

}  // namespace TW_TEST_FILE_ID
