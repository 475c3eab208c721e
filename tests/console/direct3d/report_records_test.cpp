/*
 * Runs two guest routines, one that hands out a 16-byte report record for an index and one that
 * reads its result back, against a fake kernel allocator in slot 38. An index splits into a page
 * number (index >> 8) and a record within that page (low byte times 16), with page addresses kept
 * in a 16-word table at device + 0x514. The last word of a record tells whether its report has
 * arrived: all ones means still waiting.
 */
#include "d3d_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kGetRecord = 0x1AF150, kGetResult = 0x1AF1C0;

class ReportRecordsTest : public D3dFixture {
protected:
    std::vector<std::vector<uint32_t>> allocations;
    // Consumed from the front, one entry per allocator call; once empty, further calls get 0, the
    // same as a failed allocation.
    std::vector<uint32_t> pages;  // what the kernel hands out, in order (0: no room)
    void SetUp() override {
        D3dFixture::SetUp();
        // No pages yet and not in count mode, as the device starts; the device's words
        // outlive a test of the process.
        for (uint32_t p = 0; p < 16; ++p) WriteGuestU32(kDevice + 0x514 + 4 * p, 0);
        WriteWords(kDevice + 8, {0});
        Slot(38, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 allocations.push_back(a);
                 uint32_t page = pages.empty() ? 0 : pages.front();
                 if (!pages.empty()) pages.erase(pages.begin());
                 return page;
             }));
    }
    uint32_t PageWord(uint32_t p) { return ReadGuestU32(kDevice + 0x514 + 4 * p); }
};

TEST_F(ReportRecordsTest, IndexOnPageOneAllocatesThatPageOnceAndArmsTheRecord) {
    uint32_t page = AllocData(0x1000);
    pages = {page};
    // 0x105 is page 1, record 5, so the address is page + 5 * 16 = page + 0x50, and its last word
    // lies at page + 0x5C.
    EXPECT_EQ(CallStdcall(kGetRecord, {0x105}), page + 0x50);
    EXPECT_EQ(allocations, (std::vector<std::vector<uint32_t>>{{0x1000, 0, 0xFFFFFF, 0, 4}}));
    EXPECT_EQ(PageWord(1), page);
    EXPECT_EQ(PageWord(0), 0u);
    EXPECT_EQ(ReadGuestU32(page + 0x5C), 0xFFFFFFFFu);
    // Record 255 is the last on page 1. The queue is empty by now, so a second allocation would
    // also spoil the returned address.
    EXPECT_EQ(CallStdcall(kGetRecord, {0x1FF}), page + 0xFF0);
    EXPECT_EQ(allocations.size(), 1u);

    uint32_t result = AllocData(4), pair = AllocData(8);
    WriteWords(pair, {0xAAAA0001, 0xAAAA0002});
    // The record is still armed, so the call returns an error code and must leave the caller's
    // pair untouched.
    EXPECT_EQ(CallStdcall(kGetResult, {0x105, result, pair}), 0x88760828u);
    EXPECT_EQ(ReadGuestU32(pair), 0xAAAA0001u);

    WriteWords(page + 0x50, {0x11C0FFEE, 0x22C0FFEE, 0x33C0FFEE, 0x00000007});  // the GPU's write
    EXPECT_EQ(CallStdcall(kGetResult, {0x105, result, pair}), 0u);
    EXPECT_EQ(ReadGuestU32(result), 0x33C0FFEEu);
    EXPECT_EQ(ReadGuestU32(pair), 0x11C0FFEEu);
    EXPECT_EQ(ReadGuestU32(pair + 4), 0x22C0FFEEu);

    WriteWords(result, {0});
    WriteWords(pair, {0xBBBB0001, 0xBBBB0002});
    EXPECT_EQ(CallStdcall(kGetResult, {0x105, result, 0}), 0u);  // no pair: the result alone
    EXPECT_EQ(ReadGuestU32(result), 0x33C0FFEEu);
    EXPECT_EQ(ReadGuestU32(pair), 0xBBBB0001u);
}

TEST_F(ReportRecordsTest, CountModeKeepsTheLastReportReadable) {
    uint32_t page = AllocData(0x1000);
    WriteWords(kDevice + 0x514, {page});
    WriteWords(page + 0x30, {1, 2, 0x5A5A0003, 0x00000011});
    // With bit 0x4 set at device + 8, fetching the record must not overwrite its last word, so the
    // earlier report stays readable.
    WriteWords(kDevice + 8, {0x4});
    EXPECT_EQ(CallStdcall(kGetRecord, {3}), page + 0x30);
    EXPECT_EQ(ReadGuestU32(page + 0x3C), 0x11u);
    uint32_t result = AllocData(4);
    EXPECT_EQ(CallStdcall(kGetResult, {3, result, 0}), 0u);
    EXPECT_EQ(ReadGuestU32(result), 0x5A5A0003u);
    WriteWords(kDevice + 8, {0x4 ^ 0xFFFFFFFF});  // every other flag: the record is re-armed
    CallStdcall(kGetRecord, {3});
    EXPECT_EQ(ReadGuestU32(page + 0x3C), 0xFFFFFFFFu);
}

TEST_F(ReportRecordsTest, NoRoomGivesANullRecordAndLeavesThePageUnallocated) {
    // 0xF20 is page 15, record 0x20. The failed allocation must leave the table word 0, so that
    // the next call tries again.
    EXPECT_EQ(CallStdcall(kGetRecord, {0xF20}), 0u);
    EXPECT_EQ(PageWord(15), 0u);
    uint32_t page = AllocData(0x1000);
    pages = {page};
    EXPECT_EQ(CallStdcall(kGetRecord, {0xF20}), page + 0x200);
    EXPECT_EQ(PageWord(15), page);
}

// The page table ends with page 15 (index 4095); a larger index would store its page in
// the device words past the table.
TEST_F(ReportRecordsTest, IndicesPastTheLastPageStopTheProgram) {
    pages = {AllocData(0x1000)};
    // 0x1000 >> 8 is 16, the first page number outside the table. Death tests run the call in a
    // child process, so the queued page remains for the next one.
    EXPECT_DEATH(CallStdcall(kGetRecord, {0x1000}), "report index beyond the 16 pages of records");
    EXPECT_DEATH(CallStdcall(kGetRecord, {0xFFFFFFFF}), "report index beyond the 16 pages of records");
    EXPECT_DEATH(CallStdcall(kGetResult, {0x1000, AllocData(4), 0}), "report index beyond the 16 pages of records");
}

}  // namespace TW_TEST_FILE_ID
