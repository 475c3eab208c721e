// The decoded image record's set-up and release, and the dispatcher's order of tries,
// its release of what a refusing decoder made and its result record.
#include <array>

#include "image_fixture.h"

namespace TW_TEST_FILE_ID {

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
    // The blocks handed to the allocator's free since the last call, in order.
    std::vector<uint32_t> TakeFrees() {
        std::vector<uint32_t> freed;
        for (const AllocatorCall& call : allocator_calls)
            if (call.slot == 2) freed.push_back(call.block);
        allocator_calls.clear();
        return freed;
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
    const uint32_t level2 = U(chain + 40), level3 = U(level2 + 40);
    allocator_calls.clear();
    CallThiscall(kDestroy, r);
    EXPECT_TRUE(heap_blocks.empty()) << heap_blocks.size() << " blocks live";
    // Depth first: a linked record's own blocks and links go before the record itself.
    EXPECT_EQ(TakeFrees(), (std::vector<uint32_t>{pixels, palette, U(chain + 4), U(level2 + 4), U(level3 + 4), level3,
                                                  U(face + 4), face, level2, chain}));
    EXPECT_EQ(ReadWords(r, 12)[10], chain);  // the record's own words stay

    // Blocks not owned (the caller's file data) are left alone.
    const uint32_t file = CallCdecl(kNew, {64}), table = CallCdecl(kNew, {1024});
    WriteWords(r, {7, file, 8, 0, 0, 2, 2, table, 0, 0, 0, 0});
    CallThiscall(kDestroy, r);
    EXPECT_EQ(heap_blocks.size(), 2u);
}

TEST_F(ImageDecodeTest, DestroyFreesABlockOnlyWhenItIsThereAndOwned) {
    const uint32_t pixels = CallCdecl(kNew, {64}), palette = CallCdecl(kNew, {1024});
    struct Row {
        uint32_t pixels, pixels_owned, palette, palette_owned;
        std::vector<uint32_t> freed;
    };
    for (const Row& row : std::vector<Row>{{pixels, 1, palette, 0, {pixels}},
                                           {pixels, 0, palette, 1, {palette}},
                                           {0, 1, 0, 1, {}}}) {
        SCOPED_TRACE(testing::Message() << row.pixels_owned << row.palette_owned << (row.pixels != 0));
        const uint32_t r = AllocData(48);
        WriteWords(r, {0x0B, row.pixels, 8, 0, 0, 8, 8, row.palette, row.pixels_owned, row.palette_owned, 0, 0});
        allocator_calls.clear();
        CallThiscall(kDestroy, r);
        EXPECT_EQ(TakeFrees(), row.freed);
    }
}

// The dispatcher over the real decoders, with the JPEG and PNG front layers standing in
// as fakes that record their tries and leave owned blocks and a linked record behind.
class DispatcherTest : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        for (auto [address, name] : {std::pair{0x1c56abu, "jpeg"}, {0x1c6019u, "png"}})
            Fake(address, Stdcall(2, [this, name = name](GuestContext* c, const auto& a) {
                     tries.push_back(name);
                     EXPECT_EQ(a[0], data);
                     EXPECT_EQ(a[1], size);
                     EXPECT_EQ(ReadWords(c->ecx + 4, 1)[0], 0u);  // released before this try
                     if (accept == name) {
                         WriteWords(c->ecx, {0x1A, data, 2 * 37, 0, 0, 37, 23, 0, 0, 0, 0, 0});
                         return 0x7FFFFFFFu;
                     }
                     const uint32_t* blocks = name[0] == 'j' ? left[0] : left[1];
                     WriteWords(c->ecx, {0x100u + name[0], blocks[0], 0x200u + name[0], 1, 2, 30, 40, blocks[1], 1, 1,
                                         blocks[2], 0});
                     return 0x80004005u;
                 }));
        MakeLeftovers();
    }
    void MakeLeftovers() {
        for (auto& l : left) {
            l[0] = CallCdecl(0x11000, {64});
            l[1] = CallCdecl(0x11000, {1024});
            l[2] = CallCdecl(0x11000, {48});
            WriteWords(l[2], {7, CallCdecl(0x11000, {16}), 4, 0, 0, 1, 1, 0, 1, 0, 0, 0});
        }
    }
    uint32_t Decode(const std::vector<uint8_t>& file, uint32_t record, uint32_t info) {
        data = Place(file);
        size = static_cast<uint32_t>(file.size());
        return CallThiscall(kDecode, record, {data, size, info});
    }
    // Frees what the fakes made for tries that never came.
    void FreeUnused() {
        for (auto& l : left)
            if (heap_blocks.count(l[0])) {
                CallThiscall(kDestroy, l[2]);
                for (uint32_t b : l) CallCdecl(0x11020, {b});
            }
    }

    std::string accept;
    std::vector<std::string> tries;
    uint32_t left[2][3] = {};
};

TEST_F(DispatcherTest, BitmapAtTryZeroBareBitmapOnlyLast) {
    for (auto [name, expected] : {std::pair{"bmp24.bmp", std::vector<std::string>{}},
                                  {"bare24.dib", std::vector<std::string>{"jpeg", "png"}}}) {
        SCOPED_TRACE(name);
        tries.clear();
        FreeUnused();
        MakeLeftovers();
        const uint32_t r = NewRecord(), info = AllocData(20);
        WriteWords(info, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
        ASSERT_EQ(Decode(FileBytes(name), r, info), 0u);
        EXPECT_EQ(tries, expected);
        EXPECT_EQ(ReadWords(info, 5), (std::vector<uint32_t>{13, 7, 1, 1, 7}));
        EXPECT_EQ(ToRgba(r).rgba, Reference("bmp24.bmp").rgba);
        CallThiscall(kDestroy, r);
        FreeUnused();
        EXPECT_TRUE(heap_blocks.empty()) << heap_blocks.size() << " blocks live";
    }
}

TEST_F(DispatcherTest, LevelCountFollowsTheChain) {
    const uint32_t r = NewRecord(), info = AllocData(20);
    ASSERT_EQ(Decode(FileBytes("dxt1.dds"), r, info), 0u);
    EXPECT_EQ(ReadWords(info, 5), (std::vector<uint32_t>{16, 16, 1, 5, 0x0C}));
    EXPECT_TRUE(tries.empty());
}

TEST_F(DispatcherTest, EveryRefusalGivesNoDecoderAndAnEmptyRecord) {
    std::vector<uint8_t> junk(30, 0xEE);
    junk[0] = 'Q';
    const uint32_t r = NewRecord(), info = AllocData(20);
    const std::vector<uint32_t> info_before = ReadWords(info, 5);
    EXPECT_EQ(Decode(junk, r, info), 0x88760B59u);
    EXPECT_EQ(tries, (std::vector<std::string>{"jpeg", "png"}));
    EXPECT_TRUE(heap_blocks.empty()) << heap_blocks.size() << " blocks live";
    // Format, pitch and rectangle keep the last writer's values; everything else is 0.
    EXPECT_EQ(ReadWords(r, 12), (std::vector<uint32_t>{0x170, 0, 0x270, 1, 2, 30, 40, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadWords(info, 5), info_before);  // no information written
}

TEST_F(DispatcherTest, PositiveResultIsSuccessAndNoInfoRecordIsFine) {
    accept = "jpeg";
    std::vector<uint8_t> junk(30, 0xEE);
    const uint32_t r = NewRecord();
    WriteWords(0, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5});  // no result record is written at address 0
    EXPECT_EQ(Decode(junk, r, 0), 0u);
    EXPECT_EQ(ReadWords(0, 5), (std::vector<uint32_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(tries, (std::vector<std::string>{"jpeg"}));
    EXPECT_EQ(U(r), 0x1Au);
    FreeUnused();
}

}  // namespace TW_TEST_FILE_ID
