// The DDS decoder over ImageMagick's block-compressed files with mip levels and a cube
// map made from one, and over headers laid out here: the format table, level geometry
// and the chain of records that point into the file.
#include <cstring>

#include "image_fixture.h"

namespace TW_TEST_FILE_ID {

// One mip level as read back from a decoded record; offset counts from the first byte of the file,
// so the level after the 128-byte header is at 128. The default comparison lets whole chains be
// matched in one EXPECT_EQ.
struct Level {
    uint32_t offset, pitch, width, height;
    bool operator==(const Level&) const = default;
};

class DdsDecoderTest : public ImageFixture {
protected:
    static constexpr uint32_t kDds = 0x1c6532;

    // Builds a 128-byte header followed by data_bytes of filler. Header fields that are not put
    // here stay 0.
    static std::vector<uint8_t> Header(uint32_t width, uint32_t height, uint32_t levels, uint32_t fourcc,
                                       uint32_t flags = 0, uint32_t bits = 0, uint32_t green = 0, uint32_t alpha = 0,
                                       uint32_t caps2 = 0, uint32_t data_bytes = 0) {
        std::vector<uint8_t> b(128 + data_bytes, 0x5A);
        auto put = [&](uint32_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
        std::memset(b.data(), 0, 128);
        put(0, 0x20534444);
        put(12, height);
        put(16, width);
        put(28, levels);
        put(80, flags);
        put(84, fourcc);
        put(88, bits);
        // This mask and the one at 100 are the same in every header, so only the bit count, flags,
        // green and alpha can tell the uncompressed formats apart.
        put(92, 0xF800);
        put(96, green);
        put(100, 0x1F);
        put(104, alpha);
        put(112, caps2);
        return b;
    }
    // The records of one face's chain from `record`.
    std::vector<Level> Chain(uint32_t record, uint32_t format) {
        std::vector<Level> v;
        // Offset 40 links to the next smaller level and 0 ends the chain; the link to the next
        // face, at 44, is not followed here.
        for (; record != 0; record = U(record + 40)) {
            EXPECT_EQ(U(record), format);
            EXPECT_EQ(ReadWords(record + 12, 2), (std::vector<uint32_t>{0, 0}));
            // The words at 32 and 36 are the owned flags for pixels and palette. They must be 0
            // because the levels point into the file data, which releasing a record must not free.
            EXPECT_EQ(ReadWords(record + 28, 3), (std::vector<uint32_t>{0, 0, 0}));
            v.push_back({U(record + 4) - data, U(record + 8), U(record + 20), U(record + 24)});
        }
        return v;
    }
};

TEST_F(DdsDecoderTest, ImageMagickFilesWithMipLevelsAndACubeMap) {
    // DXT1 16 x 16 with 5 levels: blocks of 8 bytes, at least one block a level.
    const std::vector<Level> dxt1 = {
        {128, 32, 16, 16}, {256, 16, 8, 8}, {288, 8, 4, 4}, {296, 8, 2, 2}, {304, 8, 1, 1}};
    uint32_t r = NewRecord();
    ASSERT_EQ(Run(kDds, r, FileBytes("dxt1.dds")), 0u);
    EXPECT_EQ(Chain(r, 0x0C), dxt1);
    EXPECT_EQ(U(r + 44), 0u);
    CallThiscall(kDestroy, r);
    EXPECT_TRUE(heap_blocks.empty());

    r = NewRecord();
    ASSERT_EQ(Run(kDds, r, FileBytes("dxt5.dds")), 0u);
    // DXT5 blocks take 16 bytes: 16 x 16 is 4 x 4 blocks, so the pitch is 64 and the level 256
    // bytes, which puts the next one at 128 + 256 = 384.
    EXPECT_EQ(Chain(r, 0x0F), (std::vector<Level>{{128, 64, 16, 16}, {384, 32, 8, 8}, {448, 16, 4, 4}}));
    CallThiscall(kDestroy, r);

    // Six faces, each with its own chain from the full size.
    r = NewRecord();
    ASSERT_EQ(Run(kDds, r, FileBytes("cube.dds")), 0u);
    uint32_t face = r;
    for (uint32_t f = 0; f < 6; ++f, face = U(face + 44)) {
        // Stops the test before a missing face would have its fields read through address 0.
        ASSERT_NE(face, 0u);
        std::vector<Level> expected = dxt1;
        // One face's chain is 128 + 32 + 8 + 8 + 8 = 184 bytes, and the faces follow each other
        // without gaps.
        for (Level& l : expected) l.offset += f * 184;
        EXPECT_EQ(Chain(face, 0x0C), expected) << f;
    }
    EXPECT_EQ(face, 0u);
    CallThiscall(kDestroy, r);
    EXPECT_TRUE(heap_blocks.empty());
}

// Format 0 marks a header that must be refused. A block code wins over the flags, as the first
// case shows, and with flags 0x41 the alpha mask decides: 16 bits with green 0x7E0 but alpha 0 is
// refused.
TEST_F(DdsDecoderTest, FormatTable) {
    struct Case {
        uint32_t fourcc, flags, bits, green, alpha, format, pitch;
    } cases[] = {
        {0x31545844, 0x41, 32, 0, 0, 0x0C, 16},
        {12, 0, 0, 0, 0, 0x0C, 16},
        {0x32545844, 0, 0, 0, 0, 0x0E, 32},
        {14, 0, 0, 0, 0, 0x0E, 32},
        {0x33545844, 0, 0, 0, 0, 0x0E, 32},
        {0x34545844, 0, 0, 0, 0, 0x0F, 32},
        {15, 0, 0, 0, 0, 0x0F, 32},
        {0x35545844, 0, 0, 0, 0, 0x0F, 32},
        {0, 0x40, 32, 0, 0, 7, 28},
        {0, 0x41, 32, 0, 0xFF000000, 6, 28},
        {0, 0x40, 16, 0x7E0, 0, 5, 14},
        {0, 0x40, 16, 0x3E0, 0, 3, 14},
        {0, 0x41, 16, 0, 0x8000, 2, 14},
        {0, 0x41, 16, 0, 0xF000, 4, 14},
        {0, 0x40, 24, 0, 0, 0, 0},
        {0, 0x41, 32, 0, 0xFF, 0, 0},
        {0x36545844, 0, 0, 0, 0, 0, 0},
        {0, 0x41, 16, 0x7E0, 0, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.fourcc + c.flags * 0x100 + c.bits * 0x10000);
        const uint32_t r = NewRecord();
        // At 7 x 5, blocks round up to 2 a row (pitch 16 or 32), while plain pixels give 7 x 4 =
        // 28 or 7 x 2 = 14. The largest level needs 28 x 5 = 140 bytes, so with 160 present a
        // refusal comes from the format and not from the size.
        const uint32_t result = Run(kDds, r, Header(7, 5, 1, c.fourcc, c.flags, c.bits, c.green, c.alpha, 0, 160));
        if (c.format == 0) {
            EXPECT_EQ(result, kFail);
            continue;
        }
        ASSERT_EQ(result, 0u);
        EXPECT_EQ(U(r), c.format);
        EXPECT_EQ(U(r + 8), c.pitch);
        EXPECT_EQ(U(r + 4), data + 128);
    }
}

TEST_F(DdsDecoderTest, GeometryAndRefusals) {
    // levels counts the records left linked after the call, on failure too. With one byte short,
    // the third level covers bytes 144 to 152 of a 151-byte file: its record is already linked
    // when the range is refused, hence 3. Headers refused earlier leave 0. In the 2^64 cases, 2^31
    // x 2^31 x 4 and 2^30 x 2^30 x 16 both come to exactly 2^64.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint32_t result, levels;
    } cases[] = {
        {"4 x 4 DXT1, 3 levels in 24 bytes", Header(4, 4, 3, 0x31545844, 0, 0, 0, 0, 0, 24), 0, 3},
        {"one byte short", Header(4, 4, 3, 0x31545844, 0, 0, 0, 0, 0, 23), kFail, 3},
        {"level count 0 is one level", Header(4, 4, 0, 0x31545844, 0, 0, 0, 0, 0, 8), 0, 1},
        {"exactly 128 bytes, width 0", Header(0, 4, 1, 0, 0x40, 32), 0, 1},
        {"exactly 128 bytes, height 0 under a pitch wider than the file", Header(0x80000000, 0, 1, 0, 0x40, 32), 0, 1},
        {"some cube faces", Header(4, 4, 1, 0x31545844, 0, 0, 0, 0, 0x1C00, 48), kFail, 0},
        {"a level too large for 32 bits", Header(0x80000000, 0x10, 1, 0, 0x40, 32, 0, 0, 0, 64), kFail, 1},
        // Sizes whose product is a multiple of 2^64: wrapped, they would need no bytes at all.
        {"a 32-bit level of 2^31 x 2^31", Header(0x80000000, 0x80000000, 1, 0, 0x40, 32, 0, 0, 0, 64), kFail, 1},
        {"a DXT3 level of 2^30 x 2^30 blocks", Header(0xFFFFFFFD, 0xFFFFFFFE, 1, 0x33545844, 0, 0, 0, 0, 0, 64), kFail, 1},
        {"wrong magic",
         [] {
             auto h = Header(4, 4, 1, 12, 0, 0, 0, 0, 0, 8);
             h[3] = 0x21;
             return h;
         }(),
         kFail, 0},
        {"header short",
         [] {
             auto h = Header(4, 4, 1, 12);
             h.resize(127);
             return h;
         }(),
         kFail, 0},
        {"magic short", {'D', 'D', 'S'}, kFail, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t r = NewRecord();
        EXPECT_EQ(Run(kDds, r, c.file), c.result);
        uint32_t levels = 0;
        // The head record exists even when nothing was decoded, so it counts only once its pixel
        // pointer is set.
        for (uint32_t l = U(r + 4) != 0 ? r : 0; l != 0; l = U(l + 40)) ++levels;
        EXPECT_EQ(levels, c.levels);
        CallThiscall(kDestroy, r);
        // A refused file may leave a partial chain, and destroying the head must release that as
        // well.
        EXPECT_TRUE(heap_blocks.empty());
    }
}

// A record that cannot be had: E_OUTOFMEMORY, with the records made so far still linked
// (a later level's, then a later face's level 0).
TEST_F(DdsDecoderTest, RecordAllocationFailures) {
    // failing is the zero-based index of the allocation that fails. The head record is the
    // caller's, so allocation 0 is the second level or, with one level a face, the second face. In
    // the second case allocation 0 is the first face's second level and allocation 1 the next
    // face: a face's chain is finished before the next face begins.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int failing;
        uint32_t levels, faces;
    } cases[] = {
        {"the third level", Header(4, 4, 3, 0x31545844, 0, 0, 0, 0, 0, 24), 1, 2, 1},
        {"the second face", Header(4, 4, 2, 0x31545844, 0, 0, 0, 0, 0xFC00, 96), 1, 2, 1},
        {"the fourth face", Header(4, 4, 1, 0x31545844, 0, 0, 0, 0, 0xFC00, 48), 2, 1, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        FailAllocations({c.failing});
        const uint32_t r = NewRecord();
        EXPECT_EQ(Run(kDds, r, c.file), 0x8007000Eu);
        uint32_t levels = 0, faces = 0;
        for (uint32_t l = r; l != 0; l = U(l + 40)) ++levels;
        // Faces are linked through their level 0 records, so this walk starts at the head and
        // never enters a mip chain.
        for (uint32_t f = r; f != 0; f = U(f + 44)) ++faces;
        EXPECT_EQ(levels, c.levels);
        EXPECT_EQ(faces, c.faces);
        CallThiscall(kDestroy, r);
        EXPECT_TRUE(heap_blocks.empty());
    }
}

// Odd sizes halve downward: 6 x 5 gives 3 x 2, then 1 x 1, each level packed tightly; a
// side that reached 1 stays 1 while the other goes on halving.
TEST_F(DdsDecoderTest, OddSizesHalveDownward) {
    // data_bytes is the exact sum of the levels: 6 x 5 at four bytes a pixel takes 120 + 24 + 4 =
    // 148. Halving 5 up to 3 would make the second level 36 bytes and run past the end.
    struct Case {
        uint32_t width, height, levels, data_bytes;
        std::vector<Level> chain;
    } cases[] = {
        {6, 5, 3, 148, {{128, 24, 6, 5}, {248, 12, 3, 2}, {272, 4, 1, 1}}},
        {8, 2, 4, 92, {{128, 32, 8, 2}, {192, 16, 4, 1}, {208, 8, 2, 1}, {216, 4, 1, 1}}},
        {2, 8, 4, 92, {{128, 8, 2, 8}, {192, 4, 1, 4}, {208, 4, 1, 2}, {216, 4, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width * 100 + c.height);
        const uint32_t r = NewRecord();
        ASSERT_EQ(Run(kDds, r, Header(c.width, c.height, c.levels, 0, 0x40, 32, 0, 0, 0, c.data_bytes)), 0u);
        EXPECT_EQ(Chain(r, 7), c.chain);
        CallThiscall(kDestroy, r);
    }
}

}  // namespace TW_TEST_FILE_ID
