// The decoded image record's set-up and release, and the dispatcher's order of tries,
// its release of what a refusing decoder made and its result record.
#include <array>

#include "gfx_fixture.h"

namespace {

class ImageDecodeTest : public GfxFixture {
protected:
    static constexpr uint32_t kInit = 0x1c4f0b, kDestroy = 0x1c4f25, kDecode = 0x1c6885;
    static constexpr uint32_t kNew = 0x11000;

    uint32_t NewRecord() {
        const uint32_t r = AllocData(48);
        WriteWords(r, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC});
        CallThiscall(kInit, r);
        return r;
    }
    // A record from the allocator with an owned pixel block, linked through `link`.
    uint32_t HeapRecord(uint32_t next_level = 0, uint32_t next_face = 0) {
        const uint32_t r = CallCdecl(kNew, {48});
        WriteWords(r, {7, CallCdecl(kNew, {16}), 4, 0, 0, 1, 1, 0, 1, 0, next_level, next_face});
        return r;
    }
};

TEST_F(ImageDecodeTest, InitClearsTheLinksAndKeepsPitchAndRectangle) {
    const uint32_t r = NewRecord();
    EXPECT_EQ(ReadWords(r, 12), (std::vector<uint32_t>{0xFFFFFFFF, 0, 0x33, 0x44, 0x55, 0x66, 0x77, 0, 0, 0, 0, 0}));
    EXPECT_EQ(CallThiscall(kInit, r), r);
}

TEST_F(ImageDecodeTest, DestroyFreesOwnedBlocksAndEveryLinkedRecord) {
    // Three further levels, the second of which has a face chain of its own.
    const uint32_t face = HeapRecord();
    const uint32_t chain = HeapRecord(HeapRecord(HeapRecord(), face));
    const uint32_t r = AllocData(48);
    const uint32_t pixels = CallCdecl(kNew, {64}), palette = CallCdecl(kNew, {1024});
    WriteWords(r, {0x0B, pixels, 8, 0, 0, 8, 8, palette, 1, 1, chain, 0});
    CallThiscall(kDestroy, r);
    EXPECT_TRUE(heap_blocks.empty()) << heap_blocks.size() << " blocks live";
    EXPECT_EQ(ReadWords(r, 12)[10], chain);  // the record's own words stay

    // Blocks not owned (the caller's file data) are left alone.
    const uint32_t file = CallCdecl(kNew, {64}), table = CallCdecl(kNew, {1024});
    WriteWords(r, {7, file, 8, 0, 0, 2, 2, table, 0, 0, 0, 0});
    CallThiscall(kDestroy, r);
    EXPECT_EQ(heap_blocks.size(), 2u);
}

// The dispatcher with every decoder faked: each records its try and refuses, leaving
// owned blocks and a linked record behind, until the one that accepts.
class DispatcherTest : public ImageDecodeTest {
protected:
    static constexpr uint32_t kDecoders[7] = {0x1c6855, 0x1c5d42, 0x1c6532, 0x1c56ab, 0x1c6019, 0x1c58fb, 0x1c4f7e};

    void FakeDecoders(int accepting, uint32_t result, uint32_t levels) {
        // Everything the refusing decoders will leave, made up front.
        for (int i = 0; i < 7; ++i) left[i] = {CallCdecl(kNew, {64}), CallCdecl(kNew, {1024}), HeapRecord()};
        for (uint32_t i = 1; i < levels; ++i) accepted_chain = HeapRecord(accepted_chain);
        for (int i = 0; i < 7; ++i)
            Fake(kDecoders[i], Stdcall(2, [this, i, accepting, result](GuestContext* c, const auto& a) {
                tries.push_back(i);
                EXPECT_EQ(a[0], kData);
                EXPECT_EQ(a[1], kSize);
                EXPECT_EQ(ReadWords(c->ecx, 12)[1], 0u);   // released before this try
                if (i == accepting) {
                    WriteWords(c->ecx, {0x1A, 0, 2 * 37, 0, 0, 37, 23, 0, 0, 0, accepted_chain, 0});
                    return result;
                }
                WriteWords(c->ecx, {0x100u + i, left[i][0], 0x200u + i, 1, 2, 30u + i, 40u + i, left[i][1], 1, 1,
                                    left[i][2], 0});
                return 0x80004005u - i;
            }));
    }

    static constexpr uint32_t kData = 0x00C00000, kSize = 0x1234;
    std::array<uint32_t, 3> left[7] = {};
    uint32_t accepted_chain = 0;
    std::vector<int> tries;
};

TEST_F(DispatcherTest, TriesInOrderAndReportsTheLevelChain) {
    for (auto [accepting, levels] : {std::pair{0, 1u}, {6, 5u}, {3, 2u}}) {
        tries.clear();
        accepted_chain = 0;
        FakeDecoders(accepting, accepting == 3 ? 0x7FFFFFFF : 0, levels);
        const uint32_t r = NewRecord(), info = AllocData(20);
        WriteWords(info, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
        EXPECT_EQ(CallThiscall(kDecode, r, {kData, kSize, info}), 0u);
        std::vector<int> expected;
        for (int i = 0; i <= accepting; ++i) expected.push_back(i);
        EXPECT_EQ(tries, expected);
        EXPECT_EQ(ReadWords(info, 5), (std::vector<uint32_t>{37, 23, 1, levels, 0x1A}));
        // The refusing decoders' blocks are gone; the accepted record keeps its chain.
        CallThiscall(kDestroy, r);
        for (int i = accepting; i < 7; ++i) {  // made for tries that never came
            CallThiscall(kDestroy, left[i][2]);
            for (uint32_t b : left[i]) CallCdecl(0x11020, {b});
        }
        EXPECT_TRUE(heap_blocks.empty()) << accepting;
    }
}

TEST_F(DispatcherTest, EveryRefusalGivesNoDecoderAndAnEmptyRecord) {
    FakeDecoders(99, 0, 1);
    const uint32_t r = NewRecord(), info = AllocData(20);
    EXPECT_EQ(CallThiscall(kDecode, r, {kData, kSize, info}), 0x88760B59u);
    EXPECT_EQ(tries.size(), 7u);
    EXPECT_TRUE(heap_blocks.empty()) << heap_blocks.size() << " blocks live";
    // Format, pitch and rectangle keep the last decoder's values; everything else is 0.
    EXPECT_EQ(ReadWords(r, 12), (std::vector<uint32_t>{0x106, 0, 0x206, 1, 2, 36, 46, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadWords(info, 5), (std::vector<uint32_t>(5, 0)));
}

TEST_F(DispatcherTest, NoInfoRecordStillSucceeds) {
    FakeDecoders(1, 0, 1);
    EXPECT_EQ(CallThiscall(kDecode, NewRecord(), {kData, kSize, 0}), 0u);
}

}  // namespace
