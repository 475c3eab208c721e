/*
 * Runs the guest's array, indexed, inline and immediate-mode draws against a push buffer in guest
 * memory and checks the exact words they write. Each test sets the write pointer, calls a draw and
 * has Groups split what lies up to the new write pointer into commands with their data. The faked
 * services record the space reserved, the state flushes and the fences. The device word at +8 ties
 * these together: 0x800 is set while a primitive is open, 0x1000 when a fence was deferred
 * meanwhile, and a finished draw must leave both clear.
 */
#include "d3d_fixture.h"
#include "fake_gpu.h"

namespace {

constexpr uint32_t kDrawVertices = 0x1B2530, kDrawIndexed = 0x1B25D0, kDrawInline = 0x1B23D0;
constexpr uint32_t kBegin = 0x1B2920, kVertex2f = 0x1B2830, kVertex4f = 0x1B2870, kVertexColor = 0x1B28D0, kEnd = 0x1B2960;
constexpr uint32_t kReserve = 0x1B5240, kFenceInsert = 0x1B4ED0;
constexpr uint32_t kFlushDirty = 0x1BA1D0, kFlushArrays = 0x1BA250, kFlushInline = 0x1BA3F0;

struct Group {
    uint32_t command;
    std::vector<uint32_t> data;
    uint32_t at;  // guest address of the command word
    // The address stays out of the comparison, so expected lists can omit it; the alignment check
    // reads it directly.
    bool operator==(const Group& o) const { return command == o.command && data == o.data; }
};

// The push buffer and its flushes faked: each reservation is logged and answered with the
// write pointer (a test may move it or defer a fence there, as the kick-off would).
class DrawTest : public D3dFixture {
protected:
    uint32_t buffer = 0;
    std::vector<uint32_t> reserved, fences;
    std::vector<std::string> flushes;
    // Runs after a reservation is logged but before the write pointer is read for the answer, so a
    // pointer moved here is the one the draw receives.
    std::function<void()> on_reserve = [] {};

    void SetUp() override {
        D3dFixture::SetUp();
        // Rounding up to 64 bytes makes an offset into the buffer also an offset from a 32-byte
        // boundary, on which the alignment cases depend. The allocation exceeds the 0x10000 bytes
        // in use, which leaves room for the rounding.
        buffer = (AllocData(0x12000) + 63) & ~63u;
        SetPointers(buffer, buffer + 0x10000);
        WriteWords(kDevice + 8, {0x00400001});
        Fake(kReserve, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], kDevice);
                 reserved.push_back(a[1]);
                 on_reserve();
                 return ReadGuestU32(kDevice);
             }));
        Fake(0x1B5230, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 reserved.push_back(0);  // the short sequences' make-space
                 return ReadGuestU32(kDevice);
             }));
        Fake(kFenceInsert, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 fences.push_back(a[0]);
                 return 0u;
             }));
        Fake(kFlushArrays, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, kDevice);
                 flushes.push_back("arrays " + std::to_string(a[0]));
                 return 0u;
             }));
        Fake(kFlushInline, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, kDevice);
                 flushes.push_back("inline");
                 return 0u;
             }));
        Fake(kFlushDirty, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 flushes.push_back("dirty");
                 return 0u;
             }));
    }
    std::vector<Group> Groups(uint32_t from) {
        std::vector<Group> list;
        for (uint32_t p = from; p < ReadGuestU32(kDevice);) {
            // Bits 18 to 28 count the data words: 0x40081810 carries 2 for method 0x1810. A count
            // of 0 still moves p on by 4. Jump words are not recognised here, so the range must be
            // one straight run.
            const uint32_t word = ReadGuestU32(p), count = (word >> 18) & 0x7FF;
            Group g{word, {}, p};
            for (uint32_t i = 0; i < count; ++i) g.data.push_back(ReadGuestU32(p + 4 + 4 * i));
            list.push_back(g);
            p += 4 + 4 * count;
        }
        return list;
    }
    uint32_t Indices(uint32_t count) {
        uint32_t at = AllocData(2 * count + 4);
        // Steps of 7 make the indices of a draw distinct, so a lost or swapped one shows. Even the
        // longest draw, 2100 indices, ends at 0xC965 and stays within 16 bits.
        for (uint32_t i = 0; i < count; ++i) WriteGuestU16(at + 2 * i, static_cast<uint16_t>(0x9000 + 7 * i));
        return at;
    }
};

// Each data word holds the vertex count less one in its top byte and the first vertex below it.
// 256 vertices fit in 0xFF001234; the 257th needs a second word, 0x00001334, for one vertex from
// 0x1234 + 256. That word raises the reservation from 6 to 7: two words for the begin, two for the
// end, a header and the data.
TEST_F(DrawTest, ArrayDrawsBatchTwoHundredFiftySixVertices) {
    CallStdcall(kDrawVertices, {5, 0x1234, 256});
    EXPECT_EQ(Groups(buffer), (std::vector<Group>{{0x000417FC, {5}}, {0x40041810, {0xFF001234}}, {0x000417FC, {0}}}));
    EXPECT_EQ(reserved, std::vector<uint32_t>{6});
    // Only the push-buffer pointers go back; reserved and flushes keep the first draw's entries,
    // so the lists below cover both draws.
    SetPointers(buffer, buffer + 0x10000);
    CallStdcall(kDrawVertices, {6, 0x1234, 257});
    EXPECT_EQ(Groups(buffer), (std::vector<Group>{{0x000417FC, {6}}, {0x40081810, {0xFF001234, 0x00001334}}, {0x000417FC, {0}}}));
    EXPECT_EQ(reserved, (std::vector<uint32_t>{6, 7}));
    EXPECT_EQ(flushes, (std::vector<std::string>{"arrays 0", "arrays 0"}));
    EXPECT_EQ(ReadGuestU32(kDevice + 8), 0x00400001u);
}

// Index draws: header word counts, where the headers lie, and that the indices arrive whole.
TEST_F(DrawTest, IndexedDrawsAlignAndBatchAsTheirCountSays) {
    struct Case {
        // The two-word begin comes first, so the first index header lies at misalign + 8. From
        // 0x18 that is a boundary already; from 0x08 it leaves k = 4 words to the next one.
        uint32_t count, misalign;  // write pointer = a 32-byte boundary + misalign
        // Data words under each 0x1800 header, each word holding two indices.
        std::vector<uint32_t> header_counts;
        uint32_t odd_last;  // 1 when the last index goes through 0x1808
        uint32_t reservations;
    };
    // An alignment header with k - 1 data words fills the gap to the boundary. For 200 indices at
    // 0x0C the begin ends at 0x14, so k = 3: a header and 2 words reach 0x20. The next header and
    // its 95 words take 96 words, or 384 bytes, which keeps the last header aligned, and 100 - 2 -
    // 95 = 3 words remain.
    const Case cases[] = {
        {61, 0x08, {30}, 1, 1},                   // too short to align
        {61, 0x18, {30}, 1, 1},
        {62, 0x18, {31, 0}, 0, 2},                // the shortest count that batches (k = 0)
        {69, 0x08, {34}, 1, 1},                   // k = 4: one below 2k + 62
        {70, 0x08, {3, 31, 1}, 0, 2},             // and at it
        {1032, 0x18, {511, 5}, 0, 2},             // p + 8 aligned: no alignment header
        {200, 0x18, {95, 5}, 0, 2},
        {200, 0x0C, {2, 95, 3}, 0, 2},            // k = 3: two words of indices first
        {201, 0x14, {0, 95, 5}, 1, 2},            // k = 1: an empty alignment header
        {2100, 0x18, {511, 511, 28}, 0, 3},
        {1084, 0x18, {31, 511, 0}, 0, 3},         // r = 62: a short first batch
        {1083, 0x18, {511, 30}, 1, 2},            // r = 61: a full one
        {0, 0x18, {0}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << "/" << c.misalign);
        const uint32_t start = buffer + 0x40 + c.misalign;
        SetPointers(start, buffer + 0x10000);
        // The array flush receives this word as its argument; 0x77 appears below as 119.
        WriteWords(kDevice + 0x1C, {0x77});
        reserved.clear();
        flushes.clear();
        const uint32_t indices = Indices(c.count);
        CallStdcall(kDrawIndexed, {4, c.count, indices});
        std::vector<Group> groups = Groups(start);
        ASSERT_EQ(groups.size(), c.header_counts.size() + 2 + c.odd_last);
        EXPECT_EQ(groups.front(), (Group{0x000417FC, {4}}));
        EXPECT_EQ(groups.back(), (Group{0x000417FC, {0}}));
        std::vector<uint32_t> words;
        // The data of all batches is joined first, so the pairs can be compared as one run
        // wherever the splits fall. The earlier index of a pair sits in the low half.
        for (size_t i = 0; i < c.header_counts.size(); ++i) {
            const Group& g = groups[1 + i];
            EXPECT_EQ(g.command, 0x40001800 | (c.header_counts[i] << 18));
            if (i > 0) EXPECT_EQ(g.at % 32, 0u);  // every header after the first is aligned
            words.insert(words.end(), g.data.begin(), g.data.end());
        }
        for (uint32_t i = 0; i < c.count / 2; ++i)
            EXPECT_EQ(words[i], ReadGuestU16(indices + 4 * i) | (ReadGuestU16(indices + 4 * i + 2) << 16));
        if (c.odd_last) EXPECT_EQ(groups[groups.size() - 2], (Group{0x00041808, {0x9000u + 7 * (c.count - 1)}}));
        EXPECT_EQ(reserved.front(), 0x209u);
        EXPECT_EQ(reserved.size(), c.reservations);
        // 0x204 is 516 words: a full batch of 511 with its header, plus four, which is enough for
        // an odd last index and the end.
        for (size_t i = 1; i < reserved.size(); ++i) EXPECT_EQ(reserved[i], 0x204u);
        EXPECT_EQ(flushes, std::vector<std::string>{"arrays 119"});
        EXPECT_EQ(ReadGuestU32(kDevice + 8), 0x00400001u);
    }
    EXPECT_TRUE(fences.empty());
}

// A kick-off between two batches defers its fence; the draw inserts it once at its end.
TEST_F(DrawTest, AKickOffInsideAnIndexedDrawInsertsOneFenceAfterTheEnd) {
    SetPointers(buffer + 0x18, buffer + 0x10000);
    // Plays a kick-off during the second reservation, between the batches of 511 and 5 words. The
    // open-primitive bit must be set by then, as it tells the kick-off to defer its fence.
    on_reserve = [this] {
        EXPECT_NE(ReadGuestU32(kDevice + 8) & 0x800, 0u);
        if (reserved.size() == 2) {
            WriteWords(kDevice + 8, {ReadGuestU32(kDevice + 8) | 0x1000});
            // The draw has to go on at the returned pointer, not at one it kept. The new place is
            // on a 32-byte boundary too, so the batch split stays the same.
            SetPointers(buffer + 0x8000, buffer + 0x10000);
        }
    };
    const uint32_t indices = Indices(1032);
    CallStdcall(kDrawIndexed, {4, 1032, indices});
    EXPECT_EQ(fences, std::vector<uint32_t>{1});
    EXPECT_EQ(ReadGuestU32(kDevice + 8), 0x00400001u);
    // The first batch took 511 words before the move, so the rest starts at byte 4 * 511 = 2044 of
    // the indices.
    EXPECT_EQ(Groups(buffer + 0x8000), (std::vector<Group>{{0x40141800, {ReadGuestU32(indices + 2044), ReadGuestU32(indices + 2048),
                                                                         ReadGuestU32(indices + 2052), ReadGuestU32(indices + 2056),
                                                                         ReadGuestU32(indices + 2060)}},
                                                            {0x000417FC, {0}}}));
}

TEST_F(DrawTest, InlineDrawsCopyTheFetchedRunsOfEachVertex) {
    // Vertex of 20 bytes: two words fetched at +4, one at +16.
    WriteWords(kDevice + 0x838, {3, 4, static_cast<uint32_t>(4 - 20)});
    // Runs alternate with the bytes to skip after them. From +4 two words lead to +12, skipping 4
    // gives +16, one word leads to +20, and the last skip must reach the next vertex's +4, at 24.
    // The draw works that skip out as 20 - 16 = 4 and stores it over 0xDEAD.
    WriteWords(kDevice + 0x844, {2, 4, 1, 0xDEAD});
    WriteWords(kDevice + 0x8C4, {2});
    const uint32_t data = AllocData(20 * 17);
    for (uint32_t i = 0; i < 5 * 17; ++i) WriteWords(data + 4 * i, {0xDA000000 + i});
    // The primitive is open across the batch's reservation, so a kick-off there defers its fence.
    on_reserve = [] { EXPECT_NE(ReadGuestU32(kDevice + 8) & 0x800, 0u); };
    CallStdcall(kDrawInline, {7, 17, data, 20});
    // Source words are numbered in order and a vertex has five, so vertex v contributes words 5v +
    // 1, 5v + 2 and 5v + 4.
    std::vector<uint32_t> expected;
    for (uint32_t v = 0; v < 17; ++v)
        for (uint32_t w : {1u, 2u, 4u}) expected.push_back(0xDA000000 + 5 * v + w);
    EXPECT_EQ(Groups(buffer), (std::vector<Group>{{0x000417FC, {7}}, {0x40001818 | (51u << 18), expected}, {0x000417FC, {0}}}));
    // 17 vertices of 3 words make 51, and the header and the two-word end bring it to 54; the
    // begin is not in this sum.
    EXPECT_EQ(reserved, std::vector<uint32_t>{54});
    EXPECT_EQ(ReadGuestU32(kDevice + 0x844 + 12), 4u);  // stride + wrap
    EXPECT_EQ(flushes, std::vector<std::string>{"inline"});
}

TEST_F(DrawTest, InlineDrawsOfLargeContiguousVerticesBatchByTheWordLimit) {
    // Stride 192 and the step of -192 cancel out, so each vertex's 48 words follow the last
    // vertex's without a gap.
    WriteWords(kDevice + 0x838, {48, 0, static_cast<uint32_t>(0 - 192)});
    WriteWords(kDevice + 0x844, {48, 0x5555});
    WriteWords(kDevice + 0x8C4, {1});
    const uint32_t count = 100, data = AllocData(192 * count);
    for (uint32_t i = 0; i < 48 * count; ++i) WriteWords(data + 4 * i, {0xB0000000 + i});
    WriteWords(kDevice + 8, {0x00401001});  // a fence deferred meanwhile
    CallStdcall(kDrawInline, {8, count, data, 192});
    std::vector<Group> groups = Groups(buffer);
    ASSERT_EQ(groups.size(), 5u);
    uint32_t next = 0;
    // A header's 11-bit count reaches 2047: 42 vertices need 2016 words and fit, 43 would need
    // 2064. That splits 100 into 42, 42 and 16.
    const uint32_t sizes[] = {42, 42, 16};
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(groups[1 + b].command, 0x40001818 | ((48 * sizes[b]) << 18));
        for (uint32_t w : groups[1 + b].data) EXPECT_EQ(w, 0xB0000000 + next++);
    }
    EXPECT_EQ(next, 4800u);
    // Each batch reserves three words beyond its data: 2016 + 3 = 2019 and 768 + 3 = 771.
    EXPECT_EQ(reserved, (std::vector<uint32_t>{2019, 2019, 771}));
    EXPECT_EQ(fences, std::vector<uint32_t>{1});
    EXPECT_EQ(ReadGuestU32(kDevice + 8), 0x00400001u);
}

// The aligned copy writes the same words whatever its split into single words, blocks and
// rest: exactly n of them, and nothing for a count that is not above 0 as a signed number.
TEST_F(DrawTest, AlignedCopyWritesExactlyTheCountedWords) {
    constexpr uint32_t kCopy = 0x1B2340;
    const uint32_t source = AllocData(4 * 80);
    for (uint32_t i = 0; i < 80; ++i) WriteWords(source + 4 * i, {0xC0DE0000 + i});
    struct Case {
        uint32_t misalign, count;  // destination = a 32-byte boundary + misalign
    } cases[] = {{0, 0}, {4, 3}, {4, 7}, {4, 8}, {0x1C, 1}, {0x1C, 2}, {0, 16}, {0x0C, 40}, {0x14, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.misalign << "/" << c.count);
        const uint32_t to = buffer + 0x100 + c.misalign;
        // The marks start one 32-byte block before the boundary and extend beyond the longest
        // copy, so a stray word just before or after the target shows.
        for (uint32_t i = 0; i < 64; ++i) WriteWords(buffer + 0xE0 + 4 * i, {0xF111});
        CallStdcall(kCopy, {to, source, c.count});
        const uint32_t copied = static_cast<int32_t>(c.count) > 0 ? c.count : 0;
        for (uint32_t i = 0; i < copied; ++i) EXPECT_EQ(ReadGuestU32(to + 4 * i), 0xC0DE0000 + i) << i;
        EXPECT_EQ(ReadGuestU32(to + 4 * copied), 0xF111u);
        EXPECT_EQ(ReadGuestU32(to - 4), 0xF111u);
    }
}

// The register picks the method: two floats for 9 go to 0x1880 + 8 * 9 = 0x18C8, four for 3 to
// 0x1A00 + 16 * 3 = 0x1A30, and a colour for 3 to 0x1940 + 4 * 3 = 0x194C. Register 0xFFFFFFFF
// goes to 0x1518 instead. The colour's red and blue bytes trade places: 0x80FF4020 is sent as
// 0x802040FF.
TEST_F(DrawTest, ImmediateModeSendsEachValueAtOnce) {
    CallStdcall(kBegin, {6});
    EXPECT_EQ(ReadGuestU32(kDevice + 8), 0x00400801u);
    CallStdcall(kVertex2f, {9, 0x3F800001, 0x40000002});
    CallStdcall(kVertex4f, {0xFFFFFFFF, 1, 2, 3, 4});
    CallStdcall(kVertex4f, {3, 5, 6, 7, 8});
    CallStdcall(kVertexColor, {3, 0x80FF4020});
    // Marks a fence as deferred while the primitive is still open; the end then has to insert it
    // once and clear both bits.
    WriteWords(kDevice + 8, {0x00401801});
    CallStdcall(kEnd);
    EXPECT_EQ(Groups(buffer), (std::vector<Group>{{0x000417FC, {6}},
                                                  {0x000818C8, {0x3F800001, 0x40000002}},
                                                  {0x00101518, {1, 2, 3, 4}},
                                                  {0x00101A30, {5, 6, 7, 8}},
                                                  {0x0004194C, {0x802040FF}},
                                                  {0x000417FC, {0}}}));
    EXPECT_EQ(flushes, std::vector<std::string>{"dirty"});
    EXPECT_EQ(fences, std::vector<uint32_t>{1});
    EXPECT_EQ(ReadGuestU32(kDevice + 8), 0x00400001u);
}

}  // namespace
