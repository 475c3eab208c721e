// Tile and compression regions against the fake GPU, whose registers read back what was
// written unless a test scripts another value; the idle wait and services are the real ones.
#include <algorithm>

#include "gpu_low_fake.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSetTile = 0x1B04D0, kWriteTile = 0x1B896F, kClearTile = 0x1B8B5D, kQuiesce = 0x1B87A2;
constexpr uint32_t kDevicePointer = 0x1C04E0, kTiles = 0x1BD880 + 0x229C;

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

class TileRegionsTest : public GpuLowFixture {
protected:
    uint32_t record = 0;
    void SetUp() override {
        GpuLowFixture::SetUp();
        WriteWords(kDevicePointer, {kDevice});
        registers[0x3214] = 0x10, registers[0x2400] = 0x10, registers[0x3220] = 0x2C1;  // drained, pusher on
        record = AllocData(32);
    }
    static Pairs Ram(uint32_t address, uint32_t value) { return {{0x400750, 0xEA0000 | address}, {0x400754, value}}; }
    // The writes of one region pass, in order.
    static Pairs RegionPass(uint32_t i, uint32_t word, uint32_t limit, uint32_t pitch) {
        Pairs p{{0x100244 + 16 * i, limit}, {0x100248 + 16 * i, pitch}, {0x400904 + 16 * i, limit},
                {0x400908 + 16 * i, pitch}, {0x400900 + 16 * i, word},  {0x100240 + 16 * i, word}};
        for (const Pairs& r : {Ram(0x10 + 4 * i, word), Ram(0x30 + 4 * i, limit), Ram(0x50 + 4 * i, pitch)})
            p.insert(p.end(), r.begin(), r.end());
        return p;
    }
    static Pairs Concat(std::initializer_list<Pairs> parts) {
        Pairs all;
        for (const Pairs& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

TEST_F(TileRegionsTest, CompressedRegionWritesEveryGroupThenRestoresThePusher) {
    WriteWords(record, {0x84000001, 0x87654000, 0x00300000, 0x1400, 0x0001F000, 0x00A00000});
    WriteWords(kTiles + 24 * 3 + 24, {0xEE});  // the next entry stays as it is
    CallStdcall(kSetTile, {3, record});
    const uint32_t word = 0x03654000 | 2 | 1, limit = 0x03654000 + 0x300000 - 1, z = (0x1F000 >> 2) | 0x84000000;
    const uint32_t v = 0x00A00000 | 3 | 0x80000000;
    EXPECT_EQ(Writes(), Concat({{{0x3220, 0}},
                                RegionPass(3, word, limit, 0x1400),
                                {{0x10030C, z}, {0x40098C, z}},
                                Ram(0x9C, z),
                                {{0x100324, v}, {0x4009A0, v}, {0x3220, 0x2C1}}}));
    EXPECT_EQ(ReadWords(kTiles + 24 * 3, 7),
              (std::vector<uint32_t>{0x84000001, 0x87654000, 0x300000, 0x1400, 0x1F000, 0xA00000, 0xEE}));
    // Region 3's internal RAM words.
    EXPECT_EQ(WritesTo(0x400750), (std::vector<uint32_t>{0xEA001C, 0xEA003C, 0xEA005C, 0xEA009C}));
}

TEST_F(TileRegionsTest, WithoutBit31NoCompressionAndZerosKept) {
    WriteWords(record, {0x04000000, 0x00100000, 0x1000, 0x200, 0x3333, 0x4444});
    CallStdcall(kSetTile, {1, record});
    EXPECT_EQ(ReadWords(kTiles + 24, 6), (std::vector<uint32_t>{0x04000000, 0x100000, 0x1000, 0x200, 0, 0}));
    EXPECT_EQ(Writes(), Concat({{{0x3220, 0}}, RegionPass(1, 0x100001, 0x100FFF, 0x200), {{0x3220, 0x2C1}}}));
    EXPECT_TRUE(WritesTo(0x100304).empty());
    EXPECT_TRUE(WritesTo(0x100324).empty());

    // Bit 31 with no depth offset word: compression only.
    accesses.clear();
    WriteWords(record, {0x80000000, 0x00100000, 0x1000, 0x200, 0x3334, 0});
    CallStdcall(kSetTile, {1, record});
    EXPECT_EQ(WritesTo(0x100304), (std::vector<uint32_t>{0x80000CCD}));
    EXPECT_TRUE(WritesTo(0x100324).empty());
}

TEST_F(TileRegionsTest, NullRecordAndAddressZeroClearAlike) {
    std::vector<Pairs> runs;
    for (bool null_record : {true, false}) {
        WriteWords(kTiles + 48, {0x80000000, 0x100000, 0x1000, 0x200, 0x44, 0x00C00000});
        WriteWords(record, {0x80000001, 0, 0x1000, 0x200, 0x55, 0x66});
        accesses.clear();
        CallStdcall(kSetTile, {2, null_record ? 0 : record});
        runs.push_back(Writes());
        EXPECT_EQ(ReadWords(kTiles + 48, 6), (std::vector<uint32_t>(6, 0)));
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], (Pairs{{0x3220, 0}, {0x100260, 0}, {0x400920, 0}, {0x400750, 0xEA0018}, {0x400754, 0},
                              {0x100308, 0}, {0x400988, 0}, {0x400750, 0xEA0098}, {0x400754, 0},
                              {0x100324, 0}, {0x4009A0, 0}, {0x3220, 0x2C1}}));
    // No depth offset kept: the shared pair is left alone.
    accesses.clear();
    CallStdcall(kSetTile, {2, 0});
    EXPECT_TRUE(WritesTo(0x100324).empty());
    // The table has eight entries.
    EXPECT_DEATH(CallStdcall(kSetTile, {8, 0}), "tile region index beyond the eight regions");
}

TEST_F(TileRegionsTest, LimitsMayDifferInTheLow14Bits) {
    // The engine's copy keeps fewer limit bits: equal above bit 13 is agreement.
    scripted[0x400914] = {0x00103FFF ^ 0x3FFF};
    OnBlock(kWriteTile, {1, 0x100000, 0x4000, 0x400, 0, 0, 0});
    EXPECT_EQ(WritesTo(0x100254).size(), 1u);
    // A difference in bit 14 is not: the group is written again.
    accesses.clear();
    scripted[0x400914] = {0x00103FFF ^ 0x4000};
    OnBlock(kWriteTile, {1, 0x100000, 0x4000, 0x400, 0, 0, 0});
    EXPECT_EQ(WritesTo(0x100254).size(), 2u);
    // A region word that reads back otherwise also repeats, and so does the pitch.
    accesses.clear();
    scripted[0x400910] = {0x77};
    scripted[0x400918] = {0};
    EXPECT_EQ(OnBlock(kWriteTile, {1, 0x100000, 0x4000, 0x400, 0, 0, 0}), 1u);
    EXPECT_EQ(WritesTo(0x100250).size(), 3u);
}

TEST_F(TileRegionsTest, CompressionAndDepthOffsetGroupsRepeatUntilTheirCopiesAgree) {
    scripted[0x400984] = {0x1};        // the engine's compression word reads back wrong once
    scripted[0x4009A0] = {0x2, 0x3};   // the depth offset twice
    // Every flag but bits 0 and 26: only bit 26 reaches the compression word.
    EXPECT_EQ(OnBlock(kWriteTile, {1, 0x100000, 0x4000, 0x400, 0xFBFFFFFE, 0x2000, 0x00500000}), 1u);
    EXPECT_EQ(WritesTo(0x100304), (std::vector<uint32_t>(2, 0x80000800)));
    EXPECT_EQ(WritesTo(0x400984), (std::vector<uint32_t>(2, 0x80000800)));
    EXPECT_EQ(WritesTo(0x100324), (std::vector<uint32_t>(3, 0x80500001)));
    EXPECT_EQ(WritesTo(0x4009A0), (std::vector<uint32_t>(3, 0x80500001)));
    EXPECT_EQ(WritesTo(0x100250).size(), 1u);  // the region group agreed at once
}

// Each pass of each group begins with the wait for the graphics engine to go idle (one
// read of 0x400700 while it is idle), and the clear's last groups are written without one.
TEST_F(TileRegionsTest, EveryPassWaitsForTheIdleEngineFirst) {
    struct Row {
        uint32_t routine;
        std::vector<uint32_t> wrong_once;    // registers that read back wrong once
        std::vector<uint32_t> first_writes;  // the first register each pass writes
    };
    const Row rows[] = {
        {kWriteTile, {0x400920, 0x400988}, {0x100264, 0x100308, 0x100324}},
        {kClearTile, {0x400920}, {0x100260}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.routine);
        accesses.clear();
        for (uint32_t offset : row.wrong_once) scripted[offset] = {0x77};
        if (row.routine == kWriteTile)
            OnBlock(kWriteTile, {2, 0x100000, 0x4000, 0x400, 0x80000000, 0x2000, 0x00500000});
        else
            OnBlock(kClearTile, {2, 1});
        size_t passes = 0;
        for (size_t k = 1; k < accesses.size(); ++k) {
            const Access& a = accesses[k];
            if (a.kind != 'w' || std::find(row.first_writes.begin(), row.first_writes.end(), a.offset) ==
                                     row.first_writes.end())
                continue;
            ++passes;
            EXPECT_EQ(accesses[k - 1], (Access{'r', 0x400700, 0, 4})) << std::hex << a.offset;
        }
        EXPECT_EQ(passes, row.routine == kWriteTile ? 5u : 2u);
        EXPECT_EQ(CountReads(0x400700), passes);
    }
}

TEST_F(TileRegionsTest, QuiesceServicesTheFifoUntilDrained) {
    registers[0x3214] = 0;
    scripted[0x3214] = {0, 0, 0x10};  // drained on the third test
    registers[0x400100] = 0x100;      // a graphics-engine interrupt waiting
    const uint32_t saved = AllocData(4);
    OnBlock(kQuiesce, {saved});
    EXPECT_EQ(ReadGuestU32(saved), 0x2C1u);
    EXPECT_EQ(registers[0x400100], 0u);
    EXPECT_GE(CountReads(0x2100), 1u);  // the FIFO service ran
    EXPECT_EQ(WritesTo(0x3220).back(), 0u);
}

// Each of the three drain conditions alone holds the poll for one service pass; the
// graphics and display services run only when their interrupts wait. Then the pusher is
// stopped and waited for.
TEST_F(TileRegionsTest, QuiesceWaitsForEveryDrainConditionAndForThePusherToStop) {
    OnBlock(0x1B8030);  // the FIFO service alone: the status reads of one pass
    const size_t per_pass = CountReads(0x2100);
    ASSERT_GT(per_pass, 0u);
    struct Row {
        uint32_t offset, held_byte, graphics, display;
    };
    const Row rows[] = {{0x3214, 0xEF, 0, 0}, {0x2400, 0xEF, 0x100, 0}, {0x3220, 0xD1, 0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        accesses.clear();
        calls.clear();
        registers[0x400100] = row.graphics;
        registers[0x600100] = row.display;
        registers[0x3220] = 0x2C1;
        scripted[row.offset] = {row.held_byte};
        after_write = [this](uint32_t offset, uint32_t value) {
            if (offset == 0x3220 && value == 0) scripted[0x3220] = {0x10};  // still pushing once
        };
        const uint32_t saved = AllocData(4);
        OnBlock(kQuiesce, {saved});
        after_write = nullptr;
        EXPECT_EQ(ReadGuestU32(saved), 0x2C1u);
        EXPECT_EQ(CountReads(0x2100), per_pass);
        EXPECT_EQ(WritesTo(0x400720).empty(), row.graphics == 0);
        EXPECT_EQ(calls[kKeSetEvent].size(), row.display);
        EXPECT_EQ(WritesTo(0x3220), (std::vector<uint32_t>{0}));
        size_t stop = 0;
        while (!(accesses[stop].kind == 'w' && accesses[stop].offset == 0x3220)) ++stop;
        size_t waits = 0;
        for (size_t i = stop; i < accesses.size(); ++i) waits += accesses[i].kind == 'r' && accesses[i].offset == 0x3220;
        EXPECT_EQ(waits, 2u);  // bit 4 set once, then clear
    }
}

}  // namespace TW_TEST_FILE_ID
