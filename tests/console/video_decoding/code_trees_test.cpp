// Code-tree descriptions against a model of the three orders on random streams, with
// distinctive shape tables; the merge on its own; the colour tree set.
#include <algorithm>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"
#include "plane_stream.h"

namespace {

// Runs guest routines on bit streams laid out in guest memory and compares what they write with
// results worked out on the host. The random test gives the same bits to the routine and to
// ModelOrder, so the order and the number of bits used must both agree. The fixture fills the two
// shape tables with values that differ per shape, so the output tells which entry was looked up.
// Place must run before a call, and Consumed after it with the same held count.
constexpr uint32_t kMerge = 0x20e170, kReadTree = 0x20e210, kColorTrees = 0x20e620;
constexpr uint32_t kShapeTables = 0x4a2c58, kShapeLengths = 0x264480;

// Hands out bits least significant first, so 1, 0, 1, 0 reads as 5. It refers to the caller's
// vector, which must outlive it, and at() throws if a read passes the end.
struct BitSource {
    const std::vector<int>& bits;
    size_t at = 0;
    uint32_t Read(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) v |= uint32_t(bits.at(at++)) << i;
        return v;
    }
};

// The order the description gives; `previous` stands for bytes not written.
std::vector<uint8_t> ModelOrder(BitSource& s, uint32_t& shape, std::vector<uint8_t> previous) {
    shape = s.Read(4);
    std::vector<uint8_t> order(16);
    for (int i = 0; i < 16; ++i) order[i] = uint8_t(i);
    if (shape == 0) return order;
    if (s.Read(1)) {
        order = previous;
        const uint32_t k = s.Read(3);
        uint32_t mask = 0xFFFF, w = 0;
        for (; w <= k; ++w) {
            const uint32_t sym = s.Read(4);
            order[w] = uint8_t(sym);
            mask &= ~(1u << sym);
        }
        // The k + 1 explicit symbols clear at most k + 1 mask bits, so enough symbols remain to
        // reach 16 places. Repeated symbols leave more candidates than places, hence the test on
        // w.
        for (uint32_t sym = 0; sym < 16 && w < 16; ++sym)
            if (mask & (1u << sym)) order[w++] = uint8_t(sym);
        return order;
    }
    // k is the number of merge passes, 0 to 3. The pair swaps cost eight bits and leave runs of
    // two; the passes then merge runs of 2, 4 and 8, so only k = 3 can mix symbols across the
    // whole order.
    const uint32_t k = s.Read(2);
    for (int j = 0; j < 8; ++j)
        if (s.Read(1)) std::swap(order[2 * j], order[2 * j + 1]);
    for (uint32_t p = 1; p <= k; ++p) {
        const size_t run = size_t(1) << p;
        std::vector<uint8_t> next;
        for (size_t b = 0; b < 16; b += 2 * run) {
            // i walks the first run and j the second, and a set bit takes from the second. Once
            // either run is used up the rest is copied without reading, so a pair costs between
            // run and 2 * run - 1 bits.
            size_t i = b, j = b + run;
            while (i < b + run && j < b + 2 * run) next.push_back(s.Read(1) ? order[j++] : order[i++]);
            while (i < b + run) next.push_back(order[i++]);
            while (j < b + 2 * run) next.push_back(order[j++]);
        }
        order = next;
    }
    return order;
}

struct CodeTreesTest : GuestFixture {
    std::mt19937 rng{0x20e2};
    uint32_t reader = 0, stream = 0;
    void SetUp() override {
        GuestFixture::SetUp();
        for (uint32_t t = 0; t < 16; ++t) {
            // Shape 3, for example, gives table 0x00C13333 and length 0x2A.
            WriteGuestU32(kShapeTables + 4 * t, 0x00C10000 + 0x1111 * t);
            WriteGuestU8(kShapeLengths + t, uint8_t(0x21 + 3 * t));
        }
        reader = AllocData(16);
        stream = AllocData(1024);
    }
    void Place(const std::vector<int>& bits, uint32_t held) {
        video_test::PlacePlaneBits(bits, held, reader, stream, 1024, 0x5EED0002);
    }
    uint32_t Consumed(uint32_t held) { return video_test::ConsumedPlaneBits(reader, stream, held); }
    std::vector<uint8_t> Bytes(uint32_t a, uint32_t n) { return video_test::GuestBytes(a, n); }
    std::vector<int> RandomBits(size_t n) { return video_test::RandomPlaneBits(rng, n); }
};

TEST_F(CodeTreesTest, RandomDescriptionsMatchTheModel) {
    const uint32_t tree = AllocData(24);
    for (int n = 0; n < 3000; ++n) {
        // The longest description is a merge with k = 3: 4 + 1 + 2 + 8 bits and at most 12 + 14 +
        // 15 for the passes, 56 in all.
        std::vector<int> bits = RandomBits(200);
        // Steer the form: shape 0, explicit (with k = 7 now and then), merge with each k.
        const int form = n % 4;
        if (form == 0) bits[0] = bits[1] = bits[2] = bits[3] = 0;
        else if (bits[0] + bits[1] + bits[2] + bits[3] == 0) bits[2] = 1;
        if (form == 1) bits[4] = 1;
        if (form >= 2) bits[4] = 0;
        if (form == 1 && n % 8 == 1) bits[5] = bits[6] = bits[7] = 1;
        const uint32_t held = rng() % 32;
        Place(bits, held);
        // The old bytes lie in 0xE0 to 0xEF, outside the symbols 0 to 15, so a byte the routine
        // failed to write shows up.
        std::vector<uint8_t> previous(16);
        for (auto& b : previous) b = uint8_t(0xE0 + rng() % 16);
        WriteBytes(tree, previous.data(), 16);
        CallCdecl(kReadTree, {reader, tree + 20, tree + 16, tree});
        BitSource s{bits};
        uint32_t shape = 0;
        const auto order = ModelOrder(s, shape, previous);
        ASSERT_EQ(Consumed(held), s.at) << n;
        ASSERT_EQ(Bytes(tree, 16), order) << n;
        ASSERT_EQ(ReadGuestU32(tree + 20), 0x00C10000 + 0x1111 * shape);
        ASSERT_EQ(ReadGuestU32(tree + 16), 0x21 + 3 * shape);
        EXPECT_EQ(ReadWords(reader, 2)[1], 0x5EED0002u);
    }
}

TEST_F(CodeTreesTest, EdgeDescriptions) {
    const uint32_t tree = AllocData(32);
    // Shape 0 reads four bits only.
    Place({0, 0, 0, 0, 1, 1}, 0);
    CallCdecl(kReadTree, {reader, tree + 20, tree + 16, tree});
    EXPECT_EQ(Consumed(0), 4u);
    // Merge with k = 0: the pair pass alone, eight bits.
    Place({1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, 0);
    CallCdecl(kReadTree, {reader, tree + 20, tree + 16, tree});
    // 4 shape bits, 1 form bit, 2 bits of k and 8 swap bits. The first and last swap bits are set,
    // which exchanges 0 with 1 and 14 with 15.
    EXPECT_EQ(Consumed(0), 15u);
    EXPECT_EQ(Bytes(tree, 16), (std::vector<uint8_t>{1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14}));
    // Explicit, k = 7, one symbol repeated eight times: the append stops at the 16th byte
    // and the guard after the order stays.
    std::vector<int> bits = {1, 0, 0, 0, 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i) bits.insert(bits.end(), {1, 0, 1, 0});  // symbol 5
    Place(bits, 0);
    WriteGuestU32(tree + 16, 0xABABABAB);
    CallCdecl(kReadTree, {reader, tree + 20, tree + 16, tree});
    EXPECT_EQ(Bytes(tree, 16), (std::vector<uint8_t>{5, 5, 5, 5, 5, 5, 5, 5, 0, 1, 2, 3, 4, 6, 7, 8}));
    EXPECT_EQ(ReadGuestU32(tree + 16), 0x21 + 3u);  // the code length, not the order, follows
}

TEST_F(CodeTreesTest, MergeTakesOneBitPerStepUntilARunEnds) {
    const uint32_t a = AllocData(16), b = AllocData(16), d = AllocData(32);
    WriteBytes(a, "\x10\x11\x12\x13", 4);
    WriteBytes(b, "\x20\x21\x22\x23", 4);
    std::vector<uint8_t> guard(32, 0x77);
    WriteBytes(d, guard.data(), 32);
    Place({1, 1, 1, 1, 0, 0}, 0);  // the second run ends after four bits
    ctx.eax = reader;
    ctx.ecx = d;
    // The reader goes in eax and the destination in ecx; only the two runs and their length are on
    // the stack.
    CallCdecl(kMerge, {a, b, 4});
    EXPECT_EQ(Consumed(0), 4u);
    EXPECT_EQ(Bytes(d, 9), (std::vector<uint8_t>{0x20, 0x21, 0x22, 0x23, 0x10, 0x11, 0x12, 0x13, 0x77}));
}

TEST_F(CodeTreesTest, ColorTreesFillTheSetAndTheBundleTree) {
    const uint32_t set = AllocData(400), bundle = AllocData(64);
    // A nonzero start value makes the clearing checked at the end visible.
    WriteGuestU32(set + 384, 9);
    std::vector<int> bits;
    for (uint32_t t = 0; t < 17; ++t) {
        // Shape 0 would read four bits only and shift every later description by eleven, so it is
        // replaced by 1; this happens at t = 9, where 48 % 16 is 0. Every description is thus 15
        // bits long.
        const uint32_t shape = (t * 5 + 3) % 16 == 0 ? 1 : (t * 5 + 3) % 16;
        for (int i = 0; i < 4; ++i) bits.push_back((shape >> i) & 1);
        bits.insert(bits.end(), {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});  // merge k = 0, swap pair 0
    }
    Place(bits, 5);
    CallCdecl(kColorTrees, {bundle, reader, set});
    EXPECT_EQ(Consumed(5), bits.size());
    for (uint32_t t = 0; t < 17; ++t) {
        const uint32_t shape = (t * 5 + 3) % 16 == 0 ? 1 : (t * 5 + 3) % 16;
        // The first sixteen trees are spread over three arrays in the set, while the seventeenth
        // goes to the bundle with its fields side by side.
        const uint32_t order = t < 16 ? set + 16 * t : bundle + 16;
        const uint32_t length = t < 16 ? set + 256 + 4 * t : bundle + 32;
        const uint32_t table = t < 16 ? set + 320 + 4 * t : bundle + 36;
        EXPECT_EQ(ReadGuestU8(order), 1u) << t;
        EXPECT_EQ(ReadGuestU32(length), 0x21 + 3 * shape) << t;
        EXPECT_EQ(ReadGuestU32(table), 0x00C10000 + 0x1111 * shape) << t;
    }
    EXPECT_EQ(ReadGuestU32(set + 384), 0u);
}

}  // namespace
