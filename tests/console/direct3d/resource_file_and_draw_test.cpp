// The "XPR0" resource writer over fakes of the file, lock and texture-size routines, and
// the indexed-draw command builder against the command layout built word by word.
#include <algorithm>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

// Runs two guest routines through CallStdcall and judges them by what they hand to fakes and leave
// in guest memory. The writer gets a five-word resource header; the fakes log its calls and gather
// the written bytes into one vector, which is then read back as the finished file. The draw
// builder gets an index list and a size word that is both capacity and answer, so its tests call
// it repeatedly on the same word and depend on the order of those calls.
constexpr uint32_t kWriteXpr = 0x183854, kBuildDraw = 0x183aed;

struct XprTest : GuestFixture {
    std::vector<uint8_t> file;
    std::vector<uint32_t> lengths;  // of each write
    std::vector<std::vector<uint32_t>> created, sized, locked;
    uint32_t handle = 0x4C4C, closed = 0, bits = 0, data_size = 5000;
    void SetUp() override {
        GuestFixture::SetUp();
        bits = AllocData(data_size);
        // The i / 251 term keeps the pattern from repeating every 256 bytes. With i * 7 alone,
        // bytes 0 and 2048 would both be 0 and a piece sent twice would still match; here byte
        // 2048 is 8.
        for (uint32_t i = 0; i < data_size; ++i) WriteGuestU8(bits + i, uint8_t(i * 7 + i / 251));
        Fake(0x17e017, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 created.push_back(a);
                 return handle;
             }));
        Fake(0x17dcbd, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], handle);
                 lengths.push_back(a[2]);
                 for (uint32_t i = 0; i < a[2]; ++i) file.push_back(ReadGuest<uint8_t>(a[1] + i));
                 return 1u;
             }));
        Fake(0x17dae0, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 closed = a[0];
                 return 1u;
             }));
        Fake(0x1b0ee0, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 locked.push_back(a);
                 WriteWords(a[1], {0x1234, bits});
                 return 0u;
             }));
        Fake(0x1dfbe1, Stdcall(11, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 sized.push_back(a);
                 // Its two results go to the writer's frame, above these eleven argument
                 // words and apart from each other.
                 EXPECT_GE(a[9], c->esp + 48);
                 // 48 is eleven argument words of 4 bytes plus the return address at esp, so a
                 // lower pointer would not be clear of the call's own arguments.
                 EXPECT_GE(a[10], c->esp + 48);
                 EXPECT_GE(std::max(a[9], a[10]) - std::min(a[9], a[10]), 4u);
                 WriteWords(a[9], {0x51CE0001});
                 WriteWords(a[10], {0x51CE0002});
                 return data_size;
             }));
    }
    uint32_t Word(size_t offset) {
        uint32_t w;
        std::memcpy(&w, file.data() + offset, 4);
        return w;
    }
    uint32_t Write(std::initializer_list<uint32_t> header, uint32_t as_texture) {
        const uint32_t resource = AllocData(20), name = AllocData(16);
        WriteWords(resource, header);
        WriteText(name, "d:\\shot.xpr");
        // Stale bytes where the writer's frame will lie, so unwritten padding shows.
        for (uint32_t a = ctx.esp - 0x1000; a < ctx.esp; ++a) WriteGuestU8(a, 0xCD);
        const uint32_t result = CallStdcall(kWriteXpr, {resource, name, as_texture});
        if (!created.empty()) {
            EXPECT_EQ(created[0][0], name);
        }
        return result;
    }
};

TEST_F(XprTest, TextureAndSurfaceFiles) {
    // The written common word keeps its low half and loses bit 24: 0x01040003 becomes 0x00040003.
    // When a surface is written as a texture, type 5 in bits 16 to 18 also becomes type 4, so
    // 0x01050011 gives 0x00040011.
    struct Row {
        uint32_t common, format, size, as_texture;
        uint32_t written_common, extra_word;
        // With a size word of 0 these come from the format: in 0x23541236 the digits 2, 3 and 5
        // are the logs of depth, height and width, then come 4 levels and code 0x12. Bit 2 marks a
        // cube, which separates 0x36 from 0x32. A nonzero size word holds each side less one:
        // 0x001DF27F has 0x27F = 639 in its low 12 bits and 0x1DF = 479 above them.
        std::vector<uint32_t> size_args;  // width, height, depth, levels, format code, 0, 1, cube, volume
    } rows[] = {
        // Power-of-two textures: log2 sizes 5, 3, 2, 4 levels, format 0x12; a cube map
        // with three dimensions is no volume.
        {0x01040003, 0x23541236, 0, 0, 0x00040003, 0, {32, 8, 4, 4, 0x12, 0, 1, 1, 0}},
        {0x01040003, 0x23541232, 0, 1, 0x00040003, 0, {32, 8, 4, 4, 0x12, 0, 1, 0, 1}},
        {0x00040003, 0x23541220, 0, 0, 0x00040003, 0, {32, 8, 4, 4, 0x12, 0, 1, 0, 0}},
        // A surface of 640 x 480: as a surface it keeps type 5 and gains the extra word.
        {0x01050011, 0x00000A20, 0x001DF27F, 0, 0x00050011, 1, {640, 480, 1, 1, 0x0A, 0, 1, 0, 0}},
        {0x01050011, 0x00000A20, 0x001DF27F, 1, 0x00040011, 0, {640, 480, 1, 1, 0x0A, 0, 1, 0, 0}},
    };
    for (const Row& r : rows) {
        file.clear();
        created.clear();
        sized.clear();
        locked.clear();
        lengths.clear();
        // The second and third words, 0xDA7A and 0x10C, must not reach the file: offsets 16 and 20
        // are expected to hold 0 and 1 instead.
        EXPECT_EQ(Write({r.common, 0xDA7A, 0x10C, r.format, r.size}, r.as_texture), 0u);
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0], (std::vector<uint32_t>{created[0][0], 0x40000000, 0, 0, 2, 0, 0}));
        ASSERT_EQ(sized.size(), 1u);
        EXPECT_EQ(std::vector<uint32_t>(sized[0].begin(), sized[0].begin() + 9), r.size_args) << std::hex << r.format;
        ASSERT_EQ(locked.size(), 1u);
        EXPECT_EQ(locked[0][2], 0u);
        EXPECT_EQ(locked[0][3], 0x40u);
        // 2048 bytes of header and 5000 of data make 7048. This has to be an ASSERT, because Word
        // reads below without a bounds check.
        ASSERT_EQ(file.size(), 0x800u + data_size);
        EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 4), (std::vector<uint8_t>{'X', 'P', 'R', '0'}));
        EXPECT_EQ(Word(4), 0x800u + data_size);
        EXPECT_EQ(Word(8), 0x800u);
        EXPECT_EQ(Word(12), r.written_common);
        EXPECT_EQ(Word(16), 0u);
        EXPECT_EQ(Word(20), 1u);
        EXPECT_EQ(Word(24), r.format);
        EXPECT_EQ(Word(28), r.size);
        if (r.extra_word) {
            EXPECT_EQ(Word(32), 0u);
        }
        const size_t end_marker = r.extra_word ? 36 : 32;
        EXPECT_EQ(Word(end_marker), 0xFFFFFFFFu);
        for (size_t i = end_marker + 4; i < 0x800; ++i) ASSERT_EQ(file[i], 0) << "padding byte " << i;
        for (uint32_t i = 0; i < data_size; ++i) ASSERT_EQ(file[0x800 + i], ReadGuest<uint8_t>(bits + i)) << i;
        EXPECT_EQ(closed, handle);
        // The data goes out in pieces of at most 2,048 bytes.
        ASSERT_GE(lengths.size(), 3u);
        EXPECT_EQ(std::vector<uint32_t>(lengths.end() - 3, lengths.end()), (std::vector<uint32_t>{2048, 2048, 904}));
    }
}

TEST_F(XprTest, OtherTypesAndFailedCreationGiveTheFailure) {
    for (uint32_t common : {0x00030000u, 0x00060000u, 0x00000000u, 0x00070000u}) {
        EXPECT_EQ(Write({common, 0, 0, 0x00541230, 0}, 0), 0x80004005u) << std::hex << common;
        EXPECT_TRUE(created.empty());
    }
    // All bits set is the invalid handle of a failed open. The writer must then neither write nor
    // close; passing this handle on would leave 0xFFFFFFFF in closed.
    handle = 0xFFFFFFFF;
    EXPECT_EQ(Write({0x00040000, 0, 0, 0x00541230, 0}, 0), 0x80004005u);
    EXPECT_EQ(created.size(), 1u);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(closed, 0u);
}

// The command sequence, built in the test from its layout.
std::vector<uint32_t> Commands(uint32_t primitive, const std::vector<uint16_t>& indices) {
    std::vector<uint32_t> w{0x000417FC, primitive};
    size_t i = 0, left = indices.size(), chunks = 0;
    auto pair = [&]() {
        const uint32_t v = indices[i] | uint32_t(indices[i + 1]) << 16;
        i += 2;
        return v;
    };
    // A full packet carries 2047 words of two indices, hence 4094, with the word count placed from
    // bit 18: 2047 << 18 | 0x40001800 is 0x5FFC1800. The limit is 4095, so exactly 4094 indices
    // stay for the final packet, while 4095 give one full packet and one index left over.
    for (; left >= 4095; left -= 4094, ++chunks) {
        w.push_back(0x5FFC1800);
        for (int k = 0; k < 2047; ++k) w.push_back(pair());
    }
    const size_t p = left / 2;
    // Written even when p is 0, as with 0, 1 or 4095 indices; leaving it out would shift every
    // later word.
    w.push_back(uint32_t(p << 18) | 0x40001800);
    for (size_t k = 0; k < p; ++k) w.push_back(pair());
    if (left & 1) {
        w.push_back(0x00041808);
        w.push_back(indices[i]);
    }
    w.push_back(0x000417FC);
    w.push_back(0);
    // Short draws are filled up to 126 data words. Three indices make one pair and one single, so
    // n is 126 - 2 = 124. The sum is signed because 253 indices make 127 words, and n = -1 must
    // mean no filler rather than a huge count.
    const long n = 126 - long(2047 * chunks + p + (left & 1));
    if (n > 0) {
        w.push_back(uint32_t(n << 18) | 0x40000100);
        w.insert(w.end(), size_t(n), 0);
    }
    return w;
}

struct DrawTest : GuestFixture {
    uint32_t size_word = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        size_word = AllocData(4);
    }
    // The marker after the list exposes an odd last index packed as a pair: it would come out as
    // 0xEEEE3333 instead of 0x3333.
    uint32_t Indices(const std::vector<uint16_t>& v) {
        const uint32_t a = AllocData(uint32_t(2 * v.size() + 4));
        WriteBytes(a, v.data(), 2 * v.size());
        const uint16_t after = 0xEEEE;  // past the list: must not be read
        WriteBytes(a + uint32_t(2 * v.size()), &after, 2);
        return a;
    }
};

TEST_F(DrawTest, SequencesMatchTheLayout) {
    std::vector<uint16_t> indices;
    for (uint32_t i = 0; i < 9000; ++i) indices.push_back(uint16_t(i * 2654435761u >> 16));
    // The counts sit on the edges of the layout: 250 needs one filler word and 251 none, 4094 fits
    // one packet, 4095 needs a second and 8189 a third.
    for (size_t count : {3, 0, 1, 2, 250, 251, 252, 253, 4094, 4095, 4096, 8189, 8190, 9000}) {
        const std::vector<uint16_t> v(indices.begin(), indices.begin() + count);
        const uint32_t list = Indices(v);
        const std::vector<uint32_t> expected = Commands(0x0000000A, v);
        // The size asked for is one word more than the commands: three indices make 133 words, so
        // 133 * 4 + 4 = 536. The marker put in that last word has to survive the successful call.
        const uint32_t needed = uint32_t(4 * expected.size() + 4);
        // Measuring alone.
        WriteWords(size_word, {0});
        EXPECT_EQ(CallStdcall(kBuildDraw, {0, size_word, 0xA, uint32_t(count), list}), 0u);
        EXPECT_EQ(ReadGuest<uint32_t>(size_word), needed) << count;
        // One byte short, then exactly enough.
        const uint32_t buffer = AllocData(needed + 8);
        WriteWords(buffer, {0xB0B00000});
        WriteWords(buffer + needed - 4, {0xB0B0B0B0});
        WriteWords(size_word, {needed - 1});
        EXPECT_EQ(CallStdcall(kBuildDraw, {buffer, size_word, 0xA, uint32_t(count), list}), 0x88760829u);
        EXPECT_EQ(ReadGuest<uint32_t>(size_word), needed);
        EXPECT_EQ(ReadGuest<uint32_t>(buffer), 0xB0B00000u);  // nothing written into a short buffer
        // The size word is not reset, since the refused call has just stored the exact need in it.
        EXPECT_EQ(CallStdcall(kBuildDraw, {buffer, size_word, 0xA, uint32_t(count), list}), 0u);
        EXPECT_EQ(ReadWords(buffer, expected.size()), expected) << count;
        EXPECT_EQ(ReadGuest<uint32_t>(buffer + needed - 4), 0xB0B0B0B0u) << count;
    }
}

TEST_F(DrawTest, ThreeIndicesAndZeroCapacity) {
    const uint32_t list = Indices({0x1111, 0x2222, 0x3333});
    const uint32_t buffer = AllocData(600);
    WriteWords(size_word, {0});
    // A real buffer with capacity 0 is refused, unlike a null buffer, which measures and returns
    // 0.
    EXPECT_EQ(CallStdcall(kBuildDraw, {buffer, size_word, 5, 3, list}), 0x88760829u);
    EXPECT_EQ(ReadGuest<uint32_t>(size_word), 536u);
    EXPECT_EQ(CallStdcall(kBuildDraw, {buffer, size_word, 5, 3, list}), 0u);
    EXPECT_EQ(ReadWords(buffer, 9), (std::vector<uint32_t>{0x000417FC, 5, 0x40041800, 0x22221111, 0x00041808, 0x3333,
                                                            0x000417FC, 0, 0x41F00100}));
}

// A count so large that the sequence passes 4 GB: the bytes needed are stored in 32 bits,
// but a capacity equal to that wrapped value is still too small, and nothing is written.
TEST_F(DrawTest, HugeCountsDoNotWrapIntoASmallNeed) {
    for (uint32_t count : {0xFFFFFFFFu, 0x80000001u}) {
        // The need is counted in 64 bits because the indices alone, at 2 * 0x80000001 = 4294967298
        // bytes, already pass 2^32.
        uint64_t chunks = 0, left = count;
        for (; left >= 4095; left -= 4094) ++chunks;
        const uint64_t p = left / 2, odd = left & 1, d = 2047 * chunks + p + odd;
        const uint64_t words = 2 + 2048 * chunks + 1 + p + 2 * odd + 2 + (d < 126 ? 1 + (126 - d) : 0);
        const uint32_t wrapped = uint32_t(4 * words + 4);
        const uint32_t buffer = AllocData(16);
        WriteWords(buffer, {0x5AFE5AFE});
        WriteWords(size_word, {wrapped});
        // The list holds two indices behind a count of billions, so the refusal has to come before
        // any copying.
        EXPECT_EQ(CallStdcall(kBuildDraw, {buffer, size_word, 5, count, Indices({1, 2})}), 0x88760829u) << count;
        EXPECT_EQ(ReadGuest<uint32_t>(size_word), wrapped) << count;
        EXPECT_EQ(ReadGuest<uint32_t>(buffer), 0x5AFE5AFEu) << count;
    }
}

}  // namespace
