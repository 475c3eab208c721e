// Vertex-array formats and addresses, and the inline run table, over a fake dispatcher.
#include "low_fixture.h"

namespace TW_TEST_FILE_ID {

// kArrays and kInline are the routines under test and kDispatcher is faked. kStreams holds 12
// bytes per stream: stride, offset, buffer.
constexpr uint32_t kArrays = 0x1BA250, kInline = 0x1BA3F0, kDispatcher = 0x1BA1D0, kStreams = 0x1C04E8;

// Both routines read the shader's entries through a map and call the dispatcher for other pending
// state. The tests set entries, streams and dirty bits, then check the words written and the
// device fields.
class VertexArraysTest : public LowFixture {
protected:
    uint32_t shader = 0;
    int flushes = 0;
    uint8_t maps[2][16]{};
    void SetUp() override {
        LowFixture::SetUp();
        // The two attribute maps: register i is fed by entry map[i].
        for (uint32_t i = 0; i < 16; ++i) maps[0][i] = static_cast<uint8_t>((i * 7 + 3) % 16);
        // Both maps are permutations, so each entry feeds exactly one register and an entry number
        // taken for a register number shows.
        for (uint32_t i = 0; i < 16; ++i) maps[1][i] = static_cast<uint8_t>(15 - i);
        WriteBytes(0x2BEA8C, maps[0], 16);
        WriteBytes(0x2BEA9C, maps[1], 16);
        const uint8_t counts[16] = {0, 1, 2, 3, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
        const uint8_t bytes[16] = {3, 1, 4, 7, 1, 2, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
        WriteBytes(0x1BC508, counts, 16);
        // The tables are 8 bytes apart, so this write replaces the upper half of the counts and
        // must come second. A format's high digit picks the count and its low digit the bytes:
        // 0x32 is 3 × 4 = 12 bytes, 0x15 is 1 × 2 and takes a whole word.
        WriteBytes(0x1BC510, bytes, 16);
        shader = AllocData(16 + 16 * 16);
        WriteWords(kDevice + 0x4F8, {shader});
        WriteWords(shader + 4, {0x2C00});
        // Format 2 has count 0, which marks an entry as unused.
        for (uint32_t k = 0; k < 16; ++k) Entry(k, 2, 0, 0);
        Fake(kDispatcher, [this](GuestContext* c) {
            ++flushes;
            // Clears all dirty bits except 0x10, 0x20, 0x40 and the top two, so callers must read
            // the word again after the flush.
            WriteWords(kDirtyFlags, {ReadGuestU32(kDirtyFlags) & 0xC0000070});
            // Spoils the scratch registers, so a routine that relied on them across the call would
            // fail.
            c->ecx = c->edx = c->eax = 0x0BAD0BAD;
            // Pops the return address by hand, as this fake is not wrapped in Stdcall.
            c->esp += 4;
        });
    }
    void Entry(uint32_t k, uint32_t format, uint32_t stream, uint32_t offset) {
        // Stream is at +4, offset at +8 and format at +12; the first word is only a marker.
        WriteWords(shader + 16 + 16 * k, {0xEEEE0000 + k, stream, offset, format});
    }
    uint32_t Buffer(uint32_t data) {
        uint32_t b = AllocData(16);
        WriteWords(b, {0x00010001, data});
        return b;
    }
    void Stream(uint32_t s, uint32_t stride, uint32_t offset, uint32_t buffer) {
        WriteWords(kStreams + 12 * s, {stride, offset, buffer});
    }
    uint32_t Arrays(uint32_t base) {
        // The device goes in ecx; only the base index is on the stack.
        ctx.ecx = kDevice;
        return CallStdcall(kArrays, {base});
    }
    void Inline() {
        ctx.ecx = kDevice;
        CallStdcall(kInline);
    }
};

TEST_F(VertexArraysTest, FormatsWithStridesAndAddressesFromBaseIndex) {
    const uint32_t b0 = Buffer(0x03A10000), b1 = Buffer(0x03B20000);
    Stream(0, 32, 0x40, b0);
    Stream(1, 12, 0x100, b1);
    Stream(2, 20, 0x8, 0);  // no vertex buffer: no address
    Entry(4, 0x32, 0, 0);
    Entry(9, 0x44, 0, 12);
    Entry(11, 0x22, 1, 4);
    Entry(13, 0x32, 2, 0);
    for (uint32_t shader_flags : {0x2C00u, 0x2C10u}) {
        // Shader flag 0x10 selects the second map.
        const uint8_t* map = maps[(shader_flags & 0x10) ? 1 : 0];
        for (uint32_t base : {0u, 3u}) {
            SCOPED_TRACE(base + shader_flags);
            Restart();
            flushes = 0;
            WriteWords(shader + 4, {shader_flags});
            // 0x100 is what calls for the dispatcher; 0x50 brings out formats and addresses and is
            // spent by the call.
            WriteWords(kDirtyFlags, {0x50 | 0x20 | 0x100});
            Arrays(base);
            EXPECT_EQ(flushes, 1);
            EXPECT_EQ(ReadGuestU32(kDirtyFlags), 0x20u);  // the fake dispatcher keeps 0x20
            EXPECT_EQ(ReadGuestU32(kDevice + 0x20), base);
            std::vector<uint32_t> expected{0x401760};
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t e = shader + 16 + 16 * map[i];
                // Stride above the low byte, format below: entry 4 gives 0x2032. Entry 13 still
                // gets its format word, 0x1432, though its stream has no buffer.
                expected.push_back((ReadGuestU32(kStreams + 12 * ReadGuestU32(e + 4)) << 8) + ReadGuestU32(e + 12));
            }
            // Addresses follow all 16 formats, in register order and not entry order.
            for (uint32_t i = 0; i < 16; ++i) {
                switch (map[i]) {
                    case 4: expected.insert(expected.end(), {0x41720 + 4 * i, 0x03A10000 + 0 + 0x40 + 32 * base}); break;
                    case 9: expected.insert(expected.end(), {0x41720 + 4 * i, 0x03A10000 + 12 + 0x40 + 32 * base}); break;
                    // Data + entry offset + stream offset + stride × base: for base 3 this is
                    // 0x03B20000 + 4 + 0x100 + 36 = 0x03B20128.
                    case 11: expected.insert(expected.end(), {0x41720 + 4 * i, 0x03B20000 + 4 + 0x100 + 12 * base}); break;
                    default: break;
                }
            }
            EXPECT_EQ(Written(), expected);
        }
    }
}

TEST_F(VertexArraysTest, UnchangedBaseWithoutNewAddressesWritesNothing) {
    Stream(0, 32, 0, Buffer(0x03A10000));
    Entry(maps[0][0], 0x32, 0, 0);
    // Matches the base passed below, so 0x10 is cleared without any address going out.
    WriteWords(kDevice + 0x20, {5});
    WriteWords(kDirtyFlags, {0x10 | 0x20});
    Arrays(5);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(ReadGuestU32(kDirtyFlags), 0x20u);
    EXPECT_EQ(flushes, 0);
    // Only addresses when the formats are clean; a changed base alone is enough.
    WriteWords(kDirtyFlags, {0});
    Arrays(6);
    EXPECT_EQ(Written(), (std::vector<uint32_t>{0x41720, 0x03A10000 + 6 * 32}));
    // The skip bit returns after the flush, leaving the base as it was.
    Restart();
    // 0x1 forces the flush and the fake keeps 0x40000000. Bit 0x40 is spent even though no formats
    // are written.
    WriteWords(kDirtyFlags, {0x40000000 | 0x40 | 0x1});
    Arrays(9);
    EXPECT_EQ(flushes, 1);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(ReadGuestU32(kDevice + 0x20), 6u);
    EXPECT_EQ(ReadGuestU32(kDirtyFlags), 0x40000000u);
}

// The run table: +0x838 words per vertex, +0x83C first offset, +0x840 wrap, +0x844 + 8k
// run lengths, +0x848 + 8k gaps, +0x8C4 run count.
TEST_F(VertexArraysTest, InlineRunsJoinAdjacentAttributesAndRecordGaps) {
    struct Attribute {
        uint32_t reg, format, offset;
    };
    struct Case {
        const char* what;
        std::vector<Attribute> attributes;
        // Total is the sum of the runs in words. Wrap is the first offset minus the end of the
        // last run, in bytes.
        uint32_t total, first, wrap;
        std::vector<uint32_t> runs, gaps;
    };
    // Third case: register 2 covers bytes 8 to 16, register 5 starts at 24 (gap 8) and ends at 28,
    // register 6 goes back to 0 (gap -28) and ends at 4, so wrap is 8 - 4 = 4.
    const Case cases[] = {
        {"adjacent", {{0, 0x32, 0}, {3, 0x44, 12}}, 4, 0, 0xFFFFFFF0, {4}, {}},
        {"with a hole", {{0, 0x32, 0}, {1, 0x32, 16}}, 6, 0, 0xFFFFFFE4, {3, 3}, {4}},
        {"starting late, out of order", {{2, 0x22, 8}, {5, 0x15, 24}, {6, 0x11, 0}}, 4, 8, 4, {2, 1, 1}, {8, 0xFFFFFFE4}},
        {"none in use", {}, 0, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        for (uint32_t k = 0; k < 16; ++k) Entry(k, 2, 0, 0);
        // Stale first offset and wrap, so the case with no attributes proves that zeros are
        // stored.
        WriteWords(kDevice + 0x83C, {0x5E5E5E5E, 0x5E5E5E5E});
        for (const Attribute& a : c.attributes) Entry(maps[0][a.reg], a.format, 0, a.offset);
        WriteWords(kDirtyFlags, {0x20 | 0x80000000});
        Inline();
        EXPECT_EQ(flushes, 0);
        // 0x20 is replaced by 0x50, the bits that the array tests set to have formats and
        // addresses sent again.
        EXPECT_EQ(ReadGuestU32(kDirtyFlags), 0x80000050u);
        std::vector<uint32_t> formats{0x401760};
        // Inline formats carry no stride: the word is the bare format.
        for (uint32_t i = 0; i < 16; ++i) formats.push_back(ReadGuestU32(shader + 16 + 16 * maps[0][i] + 12));
        EXPECT_EQ(Written(), formats);
        EXPECT_EQ(ReadGuestU32(kDevice + 0x838), c.total);
        EXPECT_EQ(ReadGuestU32(kDevice + 0x83C), c.first);
        EXPECT_EQ(ReadGuestU32(kDevice + 0x840), c.wrap);
        EXPECT_EQ(ReadGuestU32(kDevice + 0x8C4), c.runs.size());
        for (size_t k = 0; k < c.runs.size(); ++k) EXPECT_EQ(ReadGuestU32(kDevice + 0x844 + 8 * k), c.runs[k]);
        for (size_t k = 0; k < c.gaps.size(); ++k) EXPECT_EQ(ReadGuestU32(kDevice + 0x848 + 8 * k), c.gaps[k]);
    }
}

TEST_F(VertexArraysTest, SixteenSeparateRunsFillTheTable) {
    for (uint32_t i = 0; i < 16; ++i) Entry(maps[0][i], 0x44, 0, 8 * i);  // one word, then a 4-byte gap
    // Slot of a sixteenth gap (0x848 + 8 × 15), directly before the run count at 0x8C4.
    WriteWords(kDevice + 0x8C0, {0x5E5E5E5E});
    WriteWords(kDirtyFlags, {0x20 | 0x4});
    Inline();
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x8C4), 16u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x838), 16u);
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(ReadGuestU32(kDevice + 0x844 + 8 * k), 1u);
    // Gap k - 1 lies at 0x848 + 8(k - 1), the same address as 0x840 + 8k.
    for (uint32_t k = 1; k < 16; ++k) EXPECT_EQ(ReadGuestU32(kDevice + 0x840 + 8 * k), 4u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x8C0), 0x5E5E5E5Eu);  // no gap after the last run
    // The last run starts at 120 and ends at 124, while the first offset is 0.
    EXPECT_EQ(ReadGuestU32(kDevice + 0x840), 0u - 124);
    // Read again after the flush: the fake dispatcher left 0x20, so the format is rebuilt.
    EXPECT_EQ(ReadGuestU32(kDirtyFlags), 0x50u);
    // A clean inline bit writes nothing.
    Restart();
    Inline();
    EXPECT_TRUE(Written().empty());
}

}  // namespace TW_TEST_FILE_ID
