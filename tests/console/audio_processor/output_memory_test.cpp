// Output-unit memory over the real allocator, distinctive fixed blocks and program pieces,
// and a main-table allocator that records the three reserved pages.
#include "hardware_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kPiece = 0x1ec603, kConstruct = 0x1ec6a1, kParams = 0x1ec6ae, kSetPairA = 0x1ec729,
                   kSetPairB = 0x1ec751, kInit = 0x1ec796, kDestruct = 0x1ec8e4;
constexpr uint32_t kSources[6] = {0x498900, 0x4993D0, 0x49B4E0, 0x49CE28, 0x49E978, 0x49EB70};
constexpr uint32_t kWords[6] = {691, 2116, 1618, 1747, 125, 138};

class OutputMemoryTest : public DsoundHardwareFixture {
protected:
    uint32_t self = 0, processor_memory = 0, main_table = 0;

    void SetUp() override {
        DsoundHardwareFixture::SetUp();
        KernelSlot(0x229568, 3);
        // Fixed blocks, pieces and the parameter block: one distinct byte pattern per address.
        for (uint32_t a = 0x498060; a < 0x49EDF8; a += 4) WriteGuestU32(a, a * 2654435761u);
        // A processor memory whose kind-1 allocator has 8 entries, 4 of them free.
        main_table = AllocData(64);
        WriteWords(0x1ee8ac, {main_table, 0x7000000, 64});
        const uint32_t allocator = AllocData(36);
        WriteWords(allocator, {8, 4, 1, 0x1ee8ac, 0x1ee8a0});
        processor_memory = AllocData(64);
        WriteGuestU32(processor_memory + 8, allocator);
        self = AllocData(12);
        WriteWords(self, {0xCCCC, 0xCCCC, 0xCCCC});
        CallThiscall(kConstruct, self);
    }
    uint32_t X() { return Descriptor(14)[0]; }
};

TEST_F(OutputMemoryTest, InitLaysOutBlocksPiecesParametersAndDirectory) {
    EXPECT_EQ(ReadWords(self, 3), (std::vector<uint32_t>{0, 0, 0}));
    CallThiscall(kInit, self, {processor_memory});
    const uint32_t x = X();
    EXPECT_EQ(Descriptor(14)[2], 0x13000u);
    EXPECT_EQ(Descriptor(15)[2], 0x13u * 8);
    EXPECT_EQ(ReadGuestU32(self + 4), processor_memory);
    EXPECT_EQ(ReadGuestU32(self + 8), x + 4 * 7203);
    EXPECT_EQ(CallThiscall(kParams, self), x + 4 * 7203);
    // The allocator of kind 0 maps all 19 pages of the memory into its own table.
    const uint32_t allocator = ReadGuestU32(self);
    ASSERT_TRUE(block_sizes.count(allocator));  // the 36-byte pool block
    EXPECT_EQ(ReadWords(allocator, 5), (std::vector<uint32_t>{19, 0, 0, 0x1ee8c4, 0x1ee8b8}));
    EXPECT_EQ(ReadGuestU32(Descriptor(15)[0] + 8 * 18), Physical(x + 18 * 4096));

    EXPECT_EQ(ReadGuestBytes(x, 800), ReadGuestBytes(0x498060, 800));
    EXPECT_EQ(ReadGuestBytes(x + 0x600, 0x580), ReadGuestBytes(0x498380, 0x580));
    uint32_t w = 0x300;
    std::vector<uint32_t> directory{30, 6};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ReadGuestBytes(x + 4 * w, 4 * kWords[i]), ReadGuestBytes(kSources[i], 4 * kWords[i])) << i;
        directory.insert(directory.end(), {w, kWords[i]});
        w += kWords[i];
    }
    EXPECT_EQ(w, 7203u);
    EXPECT_EQ(ReadGuestBytes(x + 4 * w, 96), ReadGuestBytes(0x49ED98, 96));
    // Words 14 and 15 come from the page mapping; 16-19, 24 and 26 stay as the copy left them.
    directory.insert(directory.end(), {0x4000, 1536, 0, 0, 0, 0, 7203, 24, 0, 0, 0, 0, 0, 0, 7227, 0x2000});
    EXPECT_EQ(ReadWords(x + 0x400, 30), directory);
    // The three pages at 0x10000 took the main table's four free entries' first three.
    EXPECT_EQ(ReadWords(main_table + 32, 6),
              (std::vector<uint32_t>{Physical(x + 0x10000), 0, Physical(x + 0x11000), 0, Physical(x + 0x12000), 0}));
    EXPECT_EQ(ReadGuestU32(processor_memory), 4u << 12);

    CallThiscall(kSetPairA, self, {0, 0x2000});
    CallThiscall(kSetPairB, self, {1, 0x4000});
    EXPECT_EQ(ReadWords(x + 0x400 + 4 * 16, 11),
              (std::vector<uint32_t>{0, 0x800, 1, 0x1000, 7203, 24, 0, 0, 1, 0, 1}));

    CallThiscall(kDestruct, self);
    EXPECT_EQ(ReadGuestU32(self), 0u);
    EXPECT_FALSE(block_sizes.count(allocator));
}

TEST_F(OutputMemoryTest, WithoutTheAllocatorObjectNothingIsWritten) {
    fail_pool = true;
    const uint32_t before = ReadGuestU32(processor_memory);
    CallThiscall(kInit, self, {processor_memory});
    EXPECT_EQ(ReadWords(self, 3), (std::vector<uint32_t>{0, processor_memory, 0}));
    EXPECT_EQ(Descriptor(14)[2], 0x13000u);
    EXPECT_EQ(ReadWords(X() + 0x400, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(processor_memory), before);
}

TEST_F(OutputMemoryTest, WithoutTheMemoryInitStopsBeforeWritingThroughZero) {
    contiguous_fail_at = 0;  // the 0x13000-byte block
    EXPECT_DEATH(CallThiscall(kInit, self, {processor_memory}), "the output-unit memory could not be allocated");
}

TEST_F(OutputMemoryTest, ProgramPieceIndexPastTheTable) {
    const uint32_t out = AllocData(8);
    for (uint32_t index : {5u, 6u, 0xFFFFFFFFu}) {
        WriteWords(out, {0xDEAD, 0xBEEF});
        CallThiscall(kPiece, self, {index, out, out + 4});
        EXPECT_EQ(ReadWords(out, 2), index == 5 ? (std::vector<uint32_t>{0x49EB70, 138}) : (std::vector<uint32_t>{0, 0}));
    }
}

}  // namespace TW_TEST_FILE_ID
