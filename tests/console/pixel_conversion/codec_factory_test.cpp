// The float colour records, the codec base constructor and destroy, the factory with its
// two tables and the block codec's construction and destruction.
#include "gfx_fixture.h"

namespace TW_TEST_FILE_ID {

using ColorRecordTest = GfxFixture;
using CodecObjectTest = GfxAllocFixture;

TEST_F(ColorRecordTest, ArgbWordUnpacksWithTheByteScale) {
    const double k = 0.00390625f;
    const uint32_t color = AllocData(16);
    EXPECT_EQ(CallThiscall(0x1c2125, color, {0x80FF0000}), color);
    EXPECT_EQ(F(color), static_cast<float>(255 * k));
    EXPECT_EQ(F(color + 4), 0.0f);
    EXPECT_EQ(F(color + 8), 0.0f);
    EXPECT_EQ(F(color + 12), static_cast<float>(128 * k));
    WriteFloat(0x246a80, 0.00392f);  // the scale is read each time
    std::mt19937 rng(116);
    for (int i = 0; i < 200; ++i) {
        const uint32_t argb = rng();
        CallThiscall(0x1c2125, color, {argb});
        const uint32_t bytes[4] = {(argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24};
        for (int c = 0; c < 4; ++c) EXPECT_EQ(F(color + 4 * c), static_cast<float>(bytes[c] * double(0.00392f)));
    }
    WriteWords(color, {1, 2, 3, 4});
    EXPECT_EQ(CallThiscall(0x1c2122, color), color);
    EXPECT_EQ(ReadWords(color, 4), (std::vector<uint32_t>{1, 2, 3, 4}));  // the constructor writes nothing
}

// Byte-addressable codecs move the data pointer to the region's corner and rebase the
// region; the YUV and block codecs keep both as given.
TEST_F(CodecObjectTest, BaseConstructorFields) {
    const uint32_t bits = 0x100000;
    const uint32_t buffer = MakeBuffer(bits, 0x11, 64, 512, {2, 3, 6, 5, 1, 3}, 0x80000, 0x11223344);
    const uint32_t codec = Create(buffer);
    EXPECT_EQ(U(codec), 0x263764u);
    EXPECT_EQ(U(codec + 4), 0x11u);
    EXPECT_EQ(U(codec + 8), 1u);
    EXPECT_EQ(U(codec + 12), 1u);
    EXPECT_EQ(U(codec + 16), 1u);
    EXPECT_EQ(U(codec + 20), 0u);
    EXPECT_EQ(U(codec + 24), bits + 2 * 2 + 3 * 64 + 1 * 512);
    EXPECT_EQ(F(codec + 28), static_cast<float>(0x22 * double(0.00390625f)));
    EXPECT_EQ(F(codec + 40), static_cast<float>(0x11 * double(0.00390625f)));
    EXPECT_EQ(U(codec + 44), 0x2bf808u);
    EXPECT_EQ(ReadWords(codec + 4144, 6), (std::vector<uint32_t>{0, 0, 4, 2, 0, 2}));
    EXPECT_EQ(ReadWords(codec + 4168, 7), (std::vector<uint32_t>{64, 512, 4, 2, 2, 8, 2}));
    const uint32_t plain = Create(MakeBuffer(bits, 0x12, 64, 512, {2, 3, 6, 5, 1, 3}));
    EXPECT_EQ(U(plain + 16), 0u);
    EXPECT_EQ(U(plain + 44), 0x2bf788u);
    EXPECT_EQ(U(plain + 4192), 4u);
    for (uint32_t format : {0x25u, 0x0Cu}) {
        const uint32_t c = Create(MakeBuffer(bits, format, 64, 512, {2, 3, 6, 5, 1, 3}));
        EXPECT_EQ(U(c + 12), 0u);
        EXPECT_EQ(U(c + 24), bits);
        EXPECT_EQ(ReadWords(c + 4144, 6), (std::vector<uint32_t>{2, 3, 6, 5, 1, 3}));
        EXPECT_EQ(U(c + 4188), 0u);
        EXPECT_EQ(U(c + 4192), 0u);
    }
}

// 0x3A and 0x999 before the table; every table block makes its leaf with its object size;
// the unsupported block, a code above 0x33 and a failed allocation give 0.
TEST_F(CodecObjectTest, FactoryFormatsAndBlocks) {
    const uint32_t q = Create(MakeBuffer(0x100000, 0x3A, 64, 0, {0, 0, 1, 1, 0, 1}));
    EXPECT_EQ(U(q), 0x2637dcu);
    EXPECT_EQ(U(q + 8), 3u);
    EXPECT_EQ(heap_blocks.at(q), 4196u);
    const uint32_t rgb = Create(MakeBuffer(0x100000, 0x999, 64, 0, {0, 0, 1, 1, 0, 1}));
    EXPECT_EQ(U(rgb), 0x263740u);
    EXPECT_EQ(U(rgb + 4192), 3u);
    const size_t before = allocator_calls.size();
    EXPECT_EQ(Create(MakeBuffer(0x100000, 0x40, 64, 0, {0, 0, 1, 1, 0, 1})), 0u);
    EXPECT_EQ(Create(MakeBuffer(0x100000, 0x01, 64, 0, {0, 0, 1, 1, 0, 1})), 0u);  // AL8: the unsupported block
    EXPECT_EQ(allocator_calls.size(), before);
    const uint32_t vtables[18] = {0x26374c, 0x263758, 0x263764, 0x263770, 0x26377c, 0x263788, 0x263794, 0x2637a0, 0x2637ac,
                                  0x2637b8, 0x2637c4, 0x2637d0, 0x2637e8, 0x2637f4, 0x263800, 0x26380c, 0x263818, 0x263824};
    // Each leaf's kind (+8), palettised flag (+20) and bytes per pixel (+4192).
    const uint32_t kinds[18] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 1, 1, 1, 1, 1};
    const uint32_t pixel_bytes[18] = {4, 4, 2, 2, 2, 2, 1, 1, 1, 2, 2, 2, 4, 0, 0, 0, 0, 0};
    for (uint32_t block = 0; block < 18; ++block) {
        WriteBytes(kFactoryBytes + 0x33, &block, 1);  // code 0x33, the last tabled one, now names this block
        const uint32_t c = Create(MakeBuffer(0x100000, 0x33, 64, 0, {0, 0, 4, 4, 0, 1}, 0, 0, 0, {0, 0, 4, 4, 0, 1}));
        ASSERT_NE(c, 0u) << block;
        EXPECT_EQ(U(c), vtables[block]) << block;
        EXPECT_EQ(U(c + 8), kinds[block]) << block;
        EXPECT_EQ(U(c + 20), block == 7 ? 1u : 0u) << block;  // only P8 passes kind 2, stored as palettised
        EXPECT_EQ(U(c + 4192), pixel_bytes[block]) << block;
        EXPECT_EQ(heap_blocks.at(c), block < 13 ? 4196u : block < 15 ? 4244u : 4264u) << block;
    }
    FailAllocations({0});
    EXPECT_EQ(Create(MakeBuffer(0x100000, 0x12, 64, 0, {0, 0, 1, 1, 0, 1})), 0u);
}

TEST_F(CodecObjectTest, FactoryTableTargetOutsideItsBlocksIsFatal) {
    WriteWords(kFactoryAddresses + 4 * 3, {0x1c9418});
    EXPECT_DEATH(Create(MakeBuffer(0x100000, 0x03, 64, 0, {0, 0, 1, 1, 0, 1})),
                 "jump table at 001C93B9 went to unknown target 001C9418");
}

// The block codec: masks and the small-surface flag from the extent, block-aligned
// columns, four row buffers (all attempted when one fails); destroy flushes and frees.
TEST_F(CodecObjectTest, BlockCodecConstructionAndDestruction) {
    struct Case { uint32_t right, bottom, column_mask, row_mask, small; };
    // A right edge on the block grid is its own end column.
    {
        const uint32_t c = Create(MakeBuffer(0x100000, 0x0E, 64, 0, {4, 0, 8, 1, 0, 1}, 0, 0, 0, {0, 0, 8, 4, 0, 1}));
        EXPECT_EQ(ReadWords(c + 4212, 1)[0], 4u);
        EXPECT_EQ(ReadWords(c + 4220, 1)[0], 8u);
        EXPECT_EQ(ReadWords(c + 4236, 1)[0], 4u);
    }
    for (const Case& k : {Case{2, 1, 1, 0, 1}, Case{1, 8, 0, 3, 1}, Case{8, 2, 3, 1, 1}, Case{3, 4, 3, 3, 0}}) {
        const uint32_t c = Create(MakeBuffer(0x100000, 0x0E, 64, 0, {1, 0, 6, 1, 0, 1}, 0, 0, 0, {0, 0, k.right, k.bottom, 0, 1}));
        EXPECT_EQ(U(c + 4252), k.column_mask) << k.right;
        EXPECT_EQ(U(c + 4256), k.row_mask) << k.bottom;
        EXPECT_EQ(U(c + 4248), k.small) << k.right << " " << k.bottom;
        EXPECT_EQ(ReadWords(c + 4212, 13),
                  (std::vector<uint32_t>{0, 0, 8, 0, 0, 0, 8, 0, 1, k.small, k.column_mask, k.row_mask, 0}));
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(heap_blocks.at(U(c + 4196 + 4 * i)), 128u);
    }
    FailAllocations({2});  // the object, the first buffer, then the second buffer fails
    const uint32_t c = Create(MakeBuffer(0x100000, 0x0F, 64, 0, {0, 0, 4, 4, 0, 1}, 0, 0, 0, {0, 0, 4, 4, 0, 1}));
    EXPECT_EQ(U(c + 4244), 0u);
    EXPECT_EQ(U(c + 4200), 0u);
    EXPECT_NE(U(c + 4204), 0u);
    EXPECT_NE(U(c + 4208), 0u);
    int flushes = 0;
    Fake(kBlockFlush, [&](GuestContext* g) {
        EXPECT_EQ(g->ecx, c);
        EXPECT_EQ(ReadGuestU32(g->esp), 0x1c92f0u);
        EXPECT_EQ(ReadGuestU32(c), 0x263734u);  // the intermediate table while it flushes
        ++flushes;
        g->eax = 0;
        g->esp += 4;
    });
    const size_t live = heap_blocks.size();
    EXPECT_EQ(CallThiscall(U(U(c)), c, {1}), c);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(heap_blocks.size(), live - 4);  // three buffers and the object
    EXPECT_EQ(heap_blocks.count(c), 0u);
}

// Destroy without bit 0: the block codec keeps its object, frees the row buffers it has
// (never a row that failed to allocate) and is left with the base table.
TEST_F(CodecObjectTest, BlockDestroyWithoutBitZeroKeepsTheObject) {
    FailAllocations({3});  // the object, two buffers, then the third buffer fails
    const uint32_t c = Create(MakeBuffer(0x100000, 0x0C, 64, 0, {0, 0, 4, 4, 0, 1}, 0, 0, 0, {0, 0, 4, 4, 0, 1}));
    const std::vector<uint32_t> rows = ReadWords(c + 4196, 4);
    ASSERT_EQ(rows[2], 0u);
    Fake(kBlockFlush, [](GuestContext* g) {
        g->eax = 0;
        g->esp += 4;
    });
    const size_t before = allocator_calls.size();
    EXPECT_EQ(CallThiscall(0x1c9697, c, {0xFFFFFFFE}), c);
    EXPECT_EQ(U(c), 0x2636d0u);
    EXPECT_EQ(heap_blocks.count(c), 1u);
    std::vector<uint32_t> freed;
    for (size_t i = before; i < allocator_calls.size(); ++i)
        if (allocator_calls[i].slot == 2) freed.push_back(allocator_calls[i].block);
    EXPECT_EQ(freed, (std::vector<uint32_t>{rows[0], rows[1], rows[3]}));
}

TEST_F(CodecObjectTest, PlainDestroyFreesOnlyWithBitZero) {
    const uint32_t c = Create(MakeBuffer(0x100000, 0x12, 64, 0, {0, 0, 1, 1, 0, 1}));
    EXPECT_EQ(CallThiscall(0x1c916c, c, {2}), c);
    EXPECT_EQ(U(c), 0x2636d0u);
    EXPECT_EQ(heap_blocks.count(c), 1u);
    EXPECT_EQ(CallThiscall(0x1c916c, c, {3}), c);
    EXPECT_EQ(heap_blocks.count(c), 0u);
}

}  // namespace TW_TEST_FILE_ID
