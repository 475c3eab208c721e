// Against the system library's own kernel-call routines, with fakes in the kernel's
// contiguous allocate and free slots.
#include "d3d_fixture.h"

namespace TW_TEST_FILE_ID {

// Records the arguments of each kernel call. The allocate fake reads answer when it is called, so
// a test can switch to failure midway.
class ContiguousMemoryTest : public D3dFixture {
protected:
    std::vector<std::vector<uint32_t>> allocations, frees;
    uint32_t answer = 0x80C3A000;
    void SetUp() override {
        D3dFixture::SetUp();
        Slot(38, (Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       allocations.push_back(a);
                       return answer;
                   })));
        Slot(41, (Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       frees.push_back(a);
                       return 0u;
                   })));
    }
};

TEST_F(ContiguousMemoryTest, AllocationAsksForAnyPlaceWithTheCallersAlignment) {
    const uint32_t last_error = LastError();
    EXPECT_EQ(CallStdcall(0x1B1020, {0x3344, 0x80}), 0x80C3A000u);
    ASSERT_EQ(allocations.size(), 1u);
    // The size and alignment come from the caller; the bounds 0 and 0xFFFFFFFF leave the placement
    // open.
    EXPECT_EQ(allocations[0], (std::vector<uint32_t>{0x3344, 0, 0xFFFFFFFF, 0x80, 0x404}));
    EXPECT_EQ(LastError(), last_error);  // a success sets no error
    answer = 0;
    EXPECT_EQ(CallStdcall(0x1B1020, {0x10, 0}), 0u);
    // A zero from the kernel is returned as zero and also sets last error 8, the Win32 code for
    // not enough memory.
    EXPECT_EQ(LastError(), 8u);
}

TEST_F(ContiguousMemoryTest, FreeOfZeroDoesNotReachTheKernel) {
    CallStdcall(0x1B1040, {0});
    EXPECT_TRUE(frees.empty());
    CallStdcall(0x1B1040, {0x80C3A000});
    EXPECT_EQ(frees, (std::vector<std::vector<uint32_t>>{{0x80C3A000}}));
}

TEST_F(ContiguousMemoryTest, CpuAddressIsTheDataWordInTheFirstView) {
    uint32_t header = AllocData(20);
    WriteWords(header, {0x00010001, 0x0123A5C0});
    EXPECT_EQ(CallStdcall(0x1B0A10, {header}), 0x8123A5C0u);
    // The top bit is already set here and must stay set. Adding 0x80000000 would wrap to
    // 0x0123A5C4, so the bit has to be ORed in.
    WriteWords(header + 4, {0x8123A5C4});
    EXPECT_EQ(CallStdcall(0x1B0A10, {header}), 0x8123A5C4u);
}

}  // namespace TW_TEST_FILE_ID
