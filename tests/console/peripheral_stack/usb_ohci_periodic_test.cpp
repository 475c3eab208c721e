// The periodic schedule tree: node choice by interval and load, the bandwidth check, the
// loads kept above and below, the hardware chains and HCCA entries, and removal.
#include <random>

#include "usb_ohci_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kBitReverse = 0x227c87, kLink = 0x227c9d, kInsert = 0x227d14, kRemove = 0x227ef0,
                   kRemoveWalk = 0x22801b;

class PeriodicTest : public OhciFixture {
protected:
    void SetUp() override {
        OhciFixture::SetUp();
        WriteGuestU16(hc + 1044, 9076);
        for (uint32_t i = 0; i < 64; ++i) WriteGuestU16(NodeAt(i), 0xA500 + i);  // unused word
    }
    uint32_t Interrupt(uint32_t interval, uint32_t bandwidth) {
        const uint32_t e = Endpoint(3);
        WriteGuestU8(e + 19, interval);
        WriteGuestU16(e + 34, bandwidth);
        return e;
    }
    std::vector<uint32_t> Loads() {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < 64; ++i)
            for (uint32_t field = 0; field < 8; field += 2) out.push_back(ReadGuestU16(NodeAt(i) + field));
        return out;
    }
    static uint32_t Reverse5(uint32_t k) {
        uint32_t r = 0;
        for (int b = 0; b < 5; ++b) r |= ((k >> b) & 1) << (4 - b);
        return r;
    }
    uint32_t Hcca(uint32_t leaf) { return ReadGuestU32(hcca + 4 * Reverse5(leaf - 32)); }
};

TEST_F(PeriodicTest, BitReverseAgainstAModel) {
    std::mt19937 rng(5);
    for (int i = 0; i < 500; ++i) {
        const uint32_t c = rng() % 9, value = rng();
        uint32_t expect = 0;
        for (uint32_t b = 0; b < c; ++b) expect |= ((value >> b) & 1) << (c - 1 - b);
        ASSERT_EQ(Fast(kBitReverse, c, value), expect) << c << " " << value;
    }
}

TEST_F(PeriodicTest, SameIntervalTakesTheLeastLoadedNode) {
    const uint32_t a = Interrupt(8, 100), b = Interrupt(8, 100);
    EXPECT_EQ(Fast(kInsert, hc, a), 0u);
    EXPECT_EQ(ReadGuestU8(a + 18), 8u);
    EXPECT_EQ(ReadGuestU16(NodeAt(8) + 2), 100u);
    for (uint32_t i : {16u, 17u, 32u, 33u, 34u, 35u}) EXPECT_EQ(ReadGuestU16(NodeAt(i) + 6), 100u) << i;
    for (uint32_t i : {9u, 18u, 36u}) EXPECT_EQ(ReadGuestU16(NodeAt(i) + 6), 0u) << i;
    for (uint32_t i : {0u, 1u, 2u, 4u}) EXPECT_EQ(ReadGuestU16(NodeAt(i) + 4), 100u) << i;
    EXPECT_EQ(Fast(kInsert, hc, b), 0u);
    EXPECT_EQ(ReadGuestU8(b + 18), 9u);
    for (uint32_t leaf : {32u, 35u}) EXPECT_EQ(Hcca(leaf), Phys(a));
    for (uint32_t leaf : {36u, 39u}) EXPECT_EQ(Hcca(leaf), Phys(b));
    EXPECT_EQ(Hcca(40), 0u);
}

TEST_F(PeriodicTest, IntervalChoosesTheLevel) {
    for (auto [interval, level] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 1}, {1, 1}, {3, 2}, {4, 4}, {10, 8}, {16, 16}, {31, 16}, {32, 32}, {255, 32}}) {
        const uint32_t e = Interrupt(interval, 0x21);
        ASSERT_EQ(Fast(kInsert, hc, e), 0u);
        EXPECT_EQ(ReadGuestU8(e + 18), level) << interval;
        Fast(kRemove, hc, e);
    }
}

TEST_F(PeriodicTest, BandwidthLimitIsReadFromTheState) {
    WriteGuestU16(hc + 1044, 0x0777);
    const uint32_t loaded = Interrupt(1, 0x300);
    ASSERT_EQ(Fast(kInsert, hc, loaded), 0u);
    const std::vector<uint32_t> before = Loads();
    const uint32_t over = Interrupt(2, 0x0777 - 0x300 + 1);
    EXPECT_EQ(Fast(kInsert, hc, over), 0x80000800u);
    EXPECT_EQ(Loads(), before);
    EXPECT_EQ(ReadGuestU8(over + 18), 0u);
    const uint32_t fits = Interrupt(2, 0x0777 - 0x300);
    EXPECT_EQ(Fast(kInsert, hc, fits), 0u);
    // An isochronous endpoint counts node 0's load and the worst interrupt path.
    const uint32_t iso = Endpoint(1);
    WriteGuestU16(iso + 34, 1);
    EXPECT_EQ(Fast(kInsert, hc, iso), 0x80000800u);
    WriteGuestU16(hc + 1044, 0x0778);
    EXPECT_EQ(Fast(kInsert, hc, iso), 0u);
    EXPECT_EQ(ReadGuestU8(iso + 18), 0u);
    EXPECT_EQ(ReadGuestU16(NodeAt(1) + 6), 1u);
    EXPECT_EQ(ReadGuestU16(NodeAt(3) + 6), 0x301u);
    EXPECT_EQ(ReadGuestU16(NodeAt(63) + 6), 0x301u);
    EXPECT_EQ(ReadGuestU16(NodeAt(4) + 6), 0x301u + 0x477u);
}

TEST_F(PeriodicTest, ChainsAndRemovalRestoreEveryLoad) {
    const std::vector<uint32_t> empty = Loads();
    const uint32_t iso = Endpoint(1), root = Interrupt(1, 40), leaf = Interrupt(32, 7), inner = Interrupt(4, 0),
                   front = Interrupt(4, 3);
    WriteGuestU16(iso + 34, 30);
    ASSERT_EQ(Fast(kInsert, hc, iso), 0u);
    for (uint32_t leaf_node = 32; leaf_node < 64; ++leaf_node) ASSERT_EQ(Hcca(leaf_node), Phys(iso));
    ASSERT_EQ(Fast(kInsert, hc, root), 0u);
    EXPECT_EQ(ReadGuestU32(root + 12), Phys(iso));
    EXPECT_EQ(Hcca(50), Phys(root));
    ASSERT_EQ(Fast(kInsert, hc, leaf), 0u);
    EXPECT_EQ(ReadGuestU8(leaf + 18), 32u);
    EXPECT_EQ(ReadGuestU32(leaf + 12), Phys(root));
    EXPECT_EQ(Hcca(32), Phys(leaf));
    // Node 4 carries the leaf's load below: both level-4 endpoints go to node 5, the
    // second in front of the first.
    ASSERT_EQ(Fast(kInsert, hc, inner), 0u);
    ASSERT_EQ(ReadGuestU8(inner + 18), 5u);
    ASSERT_EQ(Fast(kInsert, hc, front), 0u);
    ASSERT_EQ(ReadGuestU8(front + 18), 5u);
    EXPECT_EQ(ReadGuestU32(NodeAt(5) + 8), front);
    EXPECT_EQ(ReadGuestU32(NodeAt(5) + 12), inner);
    EXPECT_EQ(ReadGuestU32(front + 12), Phys(inner));
    EXPECT_EQ(ReadGuestU32(inner + 12), Phys(root));
    for (uint32_t l : {40u, 41u, 42u, 43u, 44u, 47u}) EXPECT_EQ(Hcca(l), Phys(front)) << l;
    // Removing the first of the two re-points every chain below node 5 at the second.
    Fast(kRemove, hc, front);
    for (uint32_t l : {40u, 44u, 47u}) EXPECT_EQ(Hcca(l), Phys(inner)) << l;
    // The only endpoint of a leaf: its entry falls back to the ancestor chain.
    Fast(kRemove, hc, leaf);
    EXPECT_EQ(Hcca(32), Phys(root));
    EXPECT_EQ(ReadGuestU32(NodeAt(32) + 8), 0u);
    Fast(kRemove, hc, root);
    EXPECT_EQ(Hcca(32), Phys(iso));
    EXPECT_EQ(ReadGuestU32(inner + 12), Phys(iso));
    for (uint32_t e : {inner, iso}) Fast(kRemove, hc, e);
    EXPECT_EQ(Hcca(32), 0u);
    EXPECT_EQ(Loads(), empty);
}

// Three endpoints at node 4 (its siblings kept busy), in front-insertion order c, b, a:
// removing one with a predecessor relinks the predecessor and leaves the HCCA entries.
TEST_F(PeriodicTest, RemovalAfterAPredecessorRelinksIt) {
    for (uint32_t i : {5u, 6u, 7u}) WriteGuestU16(NodeAt(i) + 2, 1000);
    for (uint32_t i : {0u, 1u, 2u, 3u}) WriteGuestU16(NodeAt(i) + 4, 1000);  // the loads below they make
    const std::vector<uint32_t> before = Loads();
    const uint32_t root = Interrupt(1, 40), a = Interrupt(4, 5), b = Interrupt(4, 6), c = Interrupt(4, 7);
    for (uint32_t e : {root, a, b, c}) ASSERT_EQ(Fast(kInsert, hc, e), 0u);
    ASSERT_EQ(ReadGuestU32(NodeAt(4) + 8), c);
    ASSERT_EQ(ReadGuestU32(NodeAt(4) + 12), a);
    // The middle one: c takes b's successor in both chains.
    Fast(kRemove, hc, b);
    EXPECT_EQ(ReadGuestU32(c + 24), a);
    EXPECT_EQ(ReadGuestU32(c + 12), Phys(a));
    EXPECT_EQ(ReadGuestU32(NodeAt(4) + 8), c);
    EXPECT_EQ(ReadGuestU32(NodeAt(4) + 12), a);
    EXPECT_EQ(ReadGuestU16(NodeAt(4) + 2), 12u);
    EXPECT_EQ(ReadGuestU16(NodeAt(32) + 6), 40u + 12u);
    // The last one: c becomes the last and continues at the root's endpoint.
    Fast(kRemove, hc, a);
    EXPECT_EQ(ReadGuestU32(c + 24), 0u);
    EXPECT_EQ(ReadGuestU32(c + 12), Phys(root));
    EXPECT_EQ(ReadGuestU32(NodeAt(4) + 12), c);
    EXPECT_EQ(ReadGuestU16(NodeAt(4) + 2), 7u);
    for (uint32_t leaf : {32u, 39u}) EXPECT_EQ(Hcca(leaf), Phys(c)) << leaf;
    for (uint32_t e : {c, root}) Fast(kRemove, hc, e);
    EXPECT_EQ(Loads(), before);
}

// An endpoint whose node's list does not hold it stops the program where the guest's
// search would read through address 0 past the list's end.
TEST_F(PeriodicTest, RemovalOfAnEndpointNotOnItsNodeStops) {
    const uint32_t placed = Interrupt(4, 5), stray = Interrupt(4, 5);
    ASSERT_EQ(Fast(kInsert, hc, placed), 0u);
    WriteGuestU8(stray + 18, ReadGuestU8(placed + 18));
    EXPECT_DEATH(Fast(kRemove, hc, stray), "the endpoint is not on the list of its schedule node");
}

TEST_F(PeriodicTest, LoadBelowWalkEntryAtTheParentComparison) {
    // Node 9 (path 30) against its sibling 8 (path 50): the parent 4 holds 70 and takes
    // 50, then 4 against 5 (path 20) carries 50 up to 2 and 1, and node 0 follows.
    WriteGuestU16(NodeAt(8) + 2, 50);
    WriteGuestU16(NodeAt(9) + 2, 30);
    WriteGuestU16(NodeAt(4) + 4, 70);
    WriteGuestU16(NodeAt(5) + 2, 20);
    WriteGuestU16(NodeAt(2) + 4, 70);
    WriteGuestU16(NodeAt(3) + 4, 5);
    WriteGuestU16(NodeAt(1) + 4, 70);
    WriteGuestU16(NodeAt(1) + 2, 3);
    PrepareCall({});
    const uint32_t esp = ctx.esp;
    ctx.esp -= 12;
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    ctx.esi = hc;
    ctx.ebx = 9;
    ctx.eax = 0x0E0E0E0E;
    ctx.edx = 50;
    ctx.ecx = 0x0C0C0C0C;
    ctx.edi = 0x0D0D0D0D;
    LookupGuestFunction(kRemoveWalk)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    for (uint32_t i : {4u, 2u, 1u}) EXPECT_EQ(ReadGuestU16(NodeAt(i) + 4), 50u) << i;
    EXPECT_EQ(ReadGuestU16(NodeAt(0) + 4), 53u);
    // Where the parent already holds the sibling's value the walk stops there.
    WriteGuestU16(NodeAt(0) + 4, 0x1234);
    WriteGuestU16(NodeAt(2) + 4, 0x4321);
    PrepareCall({});
    ctx.esp -= 12;
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    ctx.esi = hc;
    ctx.ebx = 9;
    ctx.edx = 50;
    LookupGuestFunction(kRemoveWalk)(&ctx);
    EXPECT_EQ(ReadGuestU16(NodeAt(2) + 4), 0x4321u);
    EXPECT_EQ(ReadGuestU16(NodeAt(0) + 4), 0x1234u);
}

// The node search starts from one frame's 12,000 bit times: a node at 11,999 is taken,
// and a level with every node at 12,000 leaves the sum at 12,000, over the limit.
TEST_F(PeriodicTest, NodeSearchStartsFromAFramesBitTimes) {
    for (uint32_t i = 8; i < 16; ++i) WriteGuestU16(NodeAt(i) + 2, 12000);
    const std::vector<uint32_t> full = Loads();
    const uint32_t refused = Interrupt(8, 1);
    EXPECT_EQ(Fast(kInsert, hc, refused), 0x80000800u);
    EXPECT_EQ(Loads(), full);
    WriteGuestU16(NodeAt(13) + 2, 11999);
    WriteGuestU16(hc + 1044, 0x7FFF);
    const uint32_t taken = Interrupt(8, 1);
    EXPECT_EQ(Fast(kInsert, hc, taken), 0u);
    EXPECT_EQ(ReadGuestU8(taken + 18), 13u);
    EXPECT_EQ(ReadGuestU16(NodeAt(13) + 2), 12000u);
}

}  // namespace TW_TEST_FILE_ID
