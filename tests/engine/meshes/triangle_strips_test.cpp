// The triangle-strip builder: adjacency, growth, the cache model, the choice of the next
// strip and the whole build, over the fake allocator and the real stack probe. The whole
// build is checked against an independent decode of the strip it returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kBuild = 0x5f120, kAdjacencyBuild = 0x5dc00, kGrow = 0x5d750, kCacheAdd = 0x5dd20;
constexpr uint32_t kPickNext = 0x5de50, kJoinedLength = 0x5e0c0;
constexpr uint32_t kUnitScore = 0x22f1d4, kTag = 0x2295b8;

using Triangle = std::array<uint16_t, 3>;

// A triangle with its corners rotated so that the smallest comes first (winding kept).
Triangle Rotated(Triangle t) {
    while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
    return t;
}

// The triangles a strip draws: alternate ones reversed, degenerate ones skipped.
std::vector<Triangle> Decode(const std::vector<uint16_t>& s) {
    std::vector<Triangle> out;
    for (size_t j = 0; j + 2 < s.size(); ++j) {
        Triangle t = j % 2 == 0 ? Triangle{s[j], s[j + 1], s[j + 2]} : Triangle{s[j + 1], s[j], s[j + 2]};
        if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) out.push_back(Rotated(t));
    }
    return out;
}

struct StripTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kUnitScore, 0.6875f);
    }

    uint32_t IndexList(const std::vector<Triangle>& triangles) {
        uint32_t list = AllocData(static_cast<uint32_t>(6 * triangles.size() + 16));
        for (size_t t = 0; t < triangles.size(); ++t)
            for (int c = 0; c < 3; ++c) WriteGuestU16(list + static_cast<uint32_t>(6 * t + 2 * c), triangles[t][c]);
        return list;
    }
    // The whole build: the returned indices, with the index count checked against eax and
    // every block but the buffer freed.
    std::vector<uint16_t> Build(const std::vector<Triangle>& triangles) {
        uint32_t list = IndexList(triangles), out = AllocData(8);
        WriteWords(out, {0xAAAA5555, 0xBBBB6666});
        uint32_t n = CallCdecl(kBuild, {static_cast<uint32_t>(triangles.size()), list, out, out + 4});
        EXPECT_EQ(ReadGuestU32(out), n);
        uint32_t buffer = ReadGuestU32(out + 4);
        EXPECT_EQ(heap_blocks.size(), 1u);
        EXPECT_EQ(heap_blocks.count(buffer), 1u);
        std::vector<uint16_t> strip(n);
        for (uint32_t i = 0; i < n; ++i) strip[i] = ReadGuestU16(buffer + 2 * i);
        for (const AllocatorCall& c : allocator_calls)
            if (c.slot == 0) {
                EXPECT_EQ(c.tag, kTag);
            }
        return strip;
    }
    uint32_t Adjacency(const std::vector<Triangle>& triangles) {
        uint32_t adj = AllocData(16);
        CallThiscall(kAdjacencyBuild, adj, {static_cast<uint32_t>(triangles.size()), IndexList(triangles)});
        return adj;
    }
    uint32_t Link(uint32_t adj, uint32_t t, uint32_t e) { return ReadGuestU32(ReadGuestU32(adj + 8) + 24 * t + 4 * e); }
    uint32_t LinkEdge(uint32_t adj, uint32_t t, uint32_t e) {
        return ReadGuestU32(ReadGuestU32(adj + 8) + 24 * t + 12 + 4 * e);
    }
    uint32_t Used(uint32_t adj, uint32_t t) { return ReadGuestU32(ReadGuestU32(adj + 12) + 4 * t); }

    // Strips as the builder keeps them: a list whose nodes hold StripIndices records.
    uint32_t MakeList(const std::vector<std::vector<uint16_t>>& strips) {
        uint32_t list = AllocData(12), sentinel = AllocData(12);
        WriteWords(list, {0, sentinel, static_cast<uint32_t>(strips.size())});
        uint32_t previous = sentinel;
        for (const auto& s : strips) {
            uint32_t data = AllocData(static_cast<uint32_t>(2 * s.size() + 2)), record = AllocData(16), node = AllocData(12);
            for (size_t i = 0; i < s.size(); ++i) WriteGuestU16(data + static_cast<uint32_t>(2 * i), s[i]);
            WriteWords(record, {0, data, data + static_cast<uint32_t>(2 * s.size()), data + static_cast<uint32_t>(2 * s.size())});
            WriteWords(node, {sentinel, previous, record});
            WriteGuestU32(previous, node);
            previous = node;
        }
        WriteWords(sentinel, {strips.empty() ? sentinel : ReadGuestU32(sentinel), previous});
        if (strips.empty()) WriteGuestU32(sentinel, sentinel);
        return list;
    }
    std::vector<std::vector<uint16_t>> ReadList(uint32_t list) {
        std::vector<std::vector<uint16_t>> out;
        uint32_t sentinel = ReadGuestU32(list + 4);
        for (uint32_t node = ReadGuestU32(sentinel); node != sentinel; node = ReadGuestU32(node)) {
            uint32_t record = ReadGuestU32(node + 8);
            std::vector<uint16_t> s;
            for (uint32_t p = ReadGuestU32(record + 4); p != ReadGuestU32(record + 8); p += 2) s.push_back(ReadGuestU16(p));
            out.push_back(s);
        }
        return out;
    }
    uint32_t Cache(std::initializer_list<uint16_t> entries, uint32_t tag, uint32_t reuse = 0) {
        uint32_t model = AllocData(104);
        WriteGuestU32(model, reuse);
        for (uint32_t i = 0; i < 16; ++i) {
            WriteGuestU16(model + 4 + 2 * i, 0xFFFF);
            WriteGuestU32(model + 36 + 4 * i, 0x7777);
        }
        uint32_t i = 0;
        for (uint16_t v : entries) {
            WriteGuestU16(model + 4 + 2 * i, v);
            WriteGuestU32(model + 36 + 4 * i, tag);
            ++i;
        }
        WriteGuestU32(model + 100, i % 16);
        return model;
    }
};

// A grid of w x h cells, each split along a random diagonal, wound alike; then vertices
// relabelled, triangles shuffled and their corners rotated, and some triangles dropped.
std::vector<Triangle> RandomGrid(std::mt19937& rng, int w, int h) {
    std::vector<uint16_t> label((w + 1) * (h + 1));
    for (size_t i = 0; i < label.size(); ++i) label[i] = static_cast<uint16_t>(i * 7 + 3);
    std::shuffle(label.begin(), label.end(), rng);
    auto v = [&](int x, int y) { return label[y * (w + 1) + x]; };
    std::vector<Triangle> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t a = v(x, y), b = v(x + 1, y), c = v(x + 1, y + 1), d = v(x, y + 1);
            if (rng() & 1) {
                out.push_back({a, b, c});
                out.push_back({a, c, d});
            } else {
                out.push_back({a, b, d});
                out.push_back({b, c, d});
            }
        }
    std::shuffle(out.begin(), out.end(), rng);
    size_t keep = out.size() - rng() % (out.size() / 4 + 1);
    out.resize(std::max<size_t>(keep, 1));
    for (Triangle& t : out)
        for (unsigned r = rng() % 3; r > 0; --r) t = {t[1], t[2], t[0]};
    return out;
}

TEST_F(StripTest, RandomGridsGiveEachTriangleOnceWithItsWinding) {
    std::mt19937 rng(1181);
    for (int round = 0; round < 40; ++round) {
        const int columns = 1 + static_cast<int>(rng() % 7), rows = 1 + static_cast<int>(rng() % 6);  // in order
        std::vector<Triangle> triangles = RandomGrid(rng, columns, rows);
        std::vector<uint16_t> strip = Build(triangles);
        std::vector<Triangle> drawn = Decode(strip), expected;
        for (const Triangle& t : triangles) expected.push_back(Rotated(t));
        std::sort(drawn.begin(), drawn.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(drawn, expected) << "round " << round;
        heap_blocks.clear();
        allocator_calls.clear();
    }
}

TEST_F(StripTest, NoTrianglesOrNoListWritesNothing) {
    uint32_t list = IndexList({{{1, 2, 3}}}), out = AllocData(8);
    WriteWords(out, {0x1234, 0x5678});
    EXPECT_EQ(CallCdecl(kBuild, {0, list, out, out + 4}), 0u);
    EXPECT_EQ(CallCdecl(kBuild, {1, 0, out, out + 4}), 0u);
    EXPECT_EQ(ReadWords(out, 2), (std::vector<uint32_t>{0x1234, 0x5678}));
    EXPECT_TRUE(allocator_calls.empty());
}

TEST_F(StripTest, OneTriangleAndTwoUnconnectedOnes) {
    EXPECT_EQ(Build({{{40, 50, 60}}}), (std::vector<uint16_t>{40, 50, 60}));
    heap_blocks.clear();
    // Markers 1 then 0; the second strip is the second triangle with its first two
    // corners exchanged. Different seam indices add the pair; the same one adds nothing.
    EXPECT_EQ(Build({{{40, 50, 60}}, {{70, 80, 90}}}), (std::vector<uint16_t>{40, 50, 60, 60, 80, 80, 70, 90}));
    heap_blocks.clear();
    EXPECT_EQ(Build({{{40, 50, 60}}, {{80, 60, 90}}}), (std::vector<uint16_t>{40, 50, 60, 60, 80, 90}));
}

TEST_F(StripTest, TheSingleTriangleScoreIsImageData) {
    // Triangle 0 shares its edge 0 with triangle 1: start edges 0 and 1 give one triangle
    // (the image's score), edge 2 two triangles without a swap (score 0). A negative
    // image score keeps the single triangle, so the two become separate strips.
    const std::vector<Triangle> pair = {{{10, 20, 30}}, {{20, 10, 40}}};
    EXPECT_EQ(Build(pair).size(), 4u);
    heap_blocks.clear();
    WriteFloat(kUnitScore, -0.375f);
    EXPECT_EQ(Build(pair).size(), 8u);
}

TEST_F(StripTest, AdjacencyLinksReversedEdgesFirstMatchFirst) {
    // 0 and 1 both run 5 -> 6, 2 runs 6 -> 5: 0 links 2 first, then 1 links 2 again.
    uint32_t adj = Adjacency({{{5, 6, 100}}, {{5, 6, 101}}, {{6, 5, 102}}, {{6, 5, 103}}});
    EXPECT_EQ(Link(adj, 0, 0), 2u);
    EXPECT_EQ(Link(adj, 2, 0), 1u);
    EXPECT_EQ(Link(adj, 1, 0), 2u);
    EXPECT_EQ(LinkEdge(adj, 1, 0), 0u);
    EXPECT_EQ(Link(adj, 3, 0), 0xFFFFFFFFu);   // same direction as 2: never linked to it
    for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(Used(adj, t), 0u);
    // A shared edge in the same direction is no link; the other edges are -1.
    adj = Adjacency({{{1, 2, 3}}, {{3, 2, 4}}});
    EXPECT_EQ(Link(adj, 0, 1), 1u);
    EXPECT_EQ(LinkEdge(adj, 0, 1), 0u);
    EXPECT_EQ(Link(adj, 1, 0), 0u);
    EXPECT_EQ(LinkEdge(adj, 1, 0), 1u);
    for (uint32_t e : {0u, 2u}) EXPECT_EQ(Link(adj, 0, e), 0xFFFFFFFFu);
    // Triangle 3 is linked on all three edges once triangle 2's first edge is done, so
    // triangle 2's other two edges, which also run the other way of 3's, stay unlinked.
    adj = Adjacency({{{1, 2, 50}}, {{3, 1, 51}}, {{2, 3, 1}}, {{2, 1, 3}}});
    EXPECT_EQ(Link(adj, 2, 0), 3u);
    EXPECT_EQ(Link(adj, 2, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Link(adj, 2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(Link(adj, 3, 0), 0u);
    EXPECT_EQ(Link(adj, 3, 1), 1u);
}

// The words are cleared before the edges are linked: blocks that come dirty from the
// allocator (bits 0 and 2 set in every word) still get every shared edge linked.
TEST_F(StripTest, AdjacencyClearsTheWordsBeforeLinking) {
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    const uint32_t allocate = ReadGuestU32(vtable);
    WriteGuestU32(vtable, FakeAt([&](GuestContext* c) {
        const uint32_t size = ReadGuestU32(c->esp + 4);
        LookupGuestFunction(allocate)(c);
        if (c->eax != 0) std::memset(GuestPtr(c->eax), 0xA5, size);
    }));
    const uint32_t adj = Adjacency({{{1, 2, 3}}, {{3, 2, 4}}, {{1, 3, 5}}});
    EXPECT_EQ(Link(adj, 0, 1), 1u);
    EXPECT_EQ(Link(adj, 0, 2), 2u);
    EXPECT_EQ(Link(adj, 2, 0), 0u);
    for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(Used(adj, t), 0u);
}

// An edge number past 2, given directly: the corners are read where it says, and the
// linked bit is shifted by its low five bits, as the processor shifts.
TEST_F(StripTest, LinkingAnEdgeNumberPastTwo) {
    std::vector<Triangle> tris;
    for (uint16_t j = 0; j < 12; ++j) tris.push_back({uint16_t(100 + 3 * j), uint16_t(101 + 3 * j), uint16_t(102 + 3 * j)});
    tris.push_back({100, 132, 998});   // 12: runs index[0] -> index[32]
    tris.push_back({102, 134, 999});   // 13: runs index[2] -> index[34]
    const uint32_t adj = Adjacency(tris);
    const uint32_t links = ReadGuestU32(adj + 8);
    CallThiscall(0x5dae0, adj, {0, 32});
    EXPECT_EQ(Used(adj, 0), 1u);
    EXPECT_EQ(ReadGuestU32(links + 4 * 32), 12u);
    EXPECT_EQ(ReadGuestU32(links + 12 + 4 * 32), 0u);
    EXPECT_EQ(Link(adj, 12, 0), 0u);
    EXPECT_EQ(LinkEdge(adj, 12, 0), 32u);
    EXPECT_EQ(Used(adj, 12), 1u);
    CallThiscall(0x5dae0, adj, {0, 34});
    EXPECT_EQ(Used(adj, 0), 5u);
    EXPECT_EQ(Link(adj, 13, 0), 0u);
    EXPECT_EQ(LinkEdge(adj, 13, 0), 34u);
}

struct GrowResult {
    uint32_t count, swaps;
    std::vector<uint32_t> a, b;
};

struct StripGrowTest : StripTest {
    GrowResult Grow(uint32_t adj, uint32_t i, uint32_t k, uint32_t max, uint32_t look_ahead, uint32_t toggle) {
        if (a == 0) {
            a = AllocData(4 * 1100);
            b = AllocData(4 * 1100);
            swaps = AllocData(4);
        }
        WriteWords(swaps, {0x5A5A});
        // Only the low bytes of the flags count.
        uint32_t n = CallThiscall(kGrow, adj, {i, k, max, swaps, look_ahead | 0x100, toggle | 0x200, a, b});
        return {n, ReadGuestU32(swaps), ReadWords(a, n), ReadWords(b, n)};
    }
    uint32_t a = 0, b = 0, swaps = 0;
    std::vector<uint32_t> Vertices(const std::vector<Triangle>& tris, const GrowResult& r) {
        std::vector<uint32_t> v;
        for (uint32_t j = 0; j < r.count; ++j) v.push_back(tris[r.a[j]][r.b[j]]);
        return v;
    }
};

// A ribbon: triangle j is drawn by strip positions j .. j + 2.
std::vector<Triangle> Ribbon(int n) {
    std::vector<Triangle> t;
    for (int j = 0; j < n; ++j) {
        uint16_t a = static_cast<uint16_t>(j), b = static_cast<uint16_t>(j + 1), c = static_cast<uint16_t>(j + 2);
        t.push_back(j % 2 == 0 ? Triangle{a, b, c} : Triangle{b, a, c});
    }
    return t;
}

TEST_F(StripGrowTest, StartCornersFollowTheToggleAndMarksAreCleared) {
    auto tris = Ribbon(4);
    uint32_t adj = Adjacency(tris);
    GrowResult r = Grow(adj, 0, 0, 64, 1, 1);
    EXPECT_EQ(Vertices(tris, r), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(r.swaps, 0u);
    for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(Used(adj, t), 0u);
    // Toggle 0 exchanges the first two corners; then the edge 2 -> 0 leads nowhere.
    r = Grow(adj, 0, 0, 64, 1, 0);
    EXPECT_EQ(Vertices(tris, r), (std::vector<uint32_t>{1, 0, 2}));
    // A used start triangle gives 0 and writes only the swap counter.
    WriteGuestU32(ReadGuestU32(adj + 12) + 4, 9);
    r = Grow(adj, 1, 0, 64, 1, 1);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.swaps, 0u);
    EXPECT_EQ(Used(adj, 1), 9u);
    WriteGuestU32(ReadGuestU32(adj + 12) + 4, 0);
    // A budget of 3 or less gives the start triangle alone, unmarked again.
    r = Grow(adj, 0, 0, 3, 1, 1);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(Used(adj, 0), 0u);
}

TEST_F(StripGrowTest, AFanNeedsSwapsAndASwapAtTheLimitEndsOnePast) {
    // A fan around vertex 0: each next triangle hangs on the edge that is not the last two.
    std::vector<Triangle> fan;
    for (uint16_t j = 1; j <= 5; ++j) fan.push_back({0, j, static_cast<uint16_t>(j + 1)});
    uint32_t adj = Adjacency(fan);
    GrowResult r = Grow(adj, 0, 1, 64, 0, 1);
    EXPECT_GT(r.swaps, 0u);
    std::vector<uint16_t> strip;
    for (uint32_t v : Vertices(fan, r)) strip.push_back(static_cast<uint16_t>(v));
    std::vector<Triangle> drawn = Decode(strip), expected;
    for (const Triangle& t : fan) expected.push_back(Rotated(t));
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, expected);
    // With a budget one past the entries before the first swap, the strip ends at budget + 1.
    for (uint32_t max = 4; max < r.count; ++max) {
        GrowResult s = Grow(adj, 0, 1, max, 0, 1);
        EXPECT_GE(s.count, max);
        EXPECT_LE(s.count, max + 1);
        if (s.count == max + 1) {
            EXPECT_EQ(s.a[max - 1], s.a[max - 3]);   // the swap entry repeats two back
        }
    }
    for (uint32_t t = 0; t < fan.size(); ++t) EXPECT_EQ(Used(adj, t), 0u);
}

TEST_F(StripTest, CacheModelHitsRetagsAndWrapsAround) {
    uint32_t model = Cache({7, 8}, 1, 0x40);
    EXPECT_EQ(CallThiscall(kCacheAdd, model, {1, 8}), 0u);   // same tag: nothing changes
    EXPECT_EQ(ReadGuestU32(model), 0x40u);
    EXPECT_EQ(ReadGuestU32(model + 100), 2u);
    EXPECT_EQ(CallThiscall(kCacheAdd, model, {2, 8}), 1u);   // another tag: reuse, retag
    EXPECT_EQ(ReadGuestU32(model), 0x41u);
    EXPECT_EQ(ReadGuestU32(model + 36 + 4), 2u);
    // Seventeen new vertices from slot 0: slots 0..15, then slot 0 again.
    model = Cache({}, 1);
    for (uint32_t v = 100; v < 117; ++v) EXPECT_EQ(CallThiscall(kCacheAdd, model, {3, v}), 1u);
    EXPECT_EQ(ReadGuestU16(model + 4), 116u);
    EXPECT_EQ(ReadGuestU16(model + 6), 101u);
    EXPECT_EQ(ReadGuestU32(model + 100), 1u);
    EXPECT_EQ(ReadGuestU32(model), 0u);
}

TEST_F(StripTest, PickNextPrefersReuseKeepsTiesAndReversesEvenStrips) {
    // The model holds 30 and 31 emitted. Strip B (same marker and parity as A) reuses
    // both; C, before it, too but has the other parity; D reuses as much as B but comes later.
    uint32_t model = Cache({30, 31}, 1, 5);
    uint32_t list = MakeList({{1, 2, 3, 4, 1}, {30, 31, 5, 1}, {31, 9, 8, 30, 1}, {30, 6, 7, 31, 1}});
    uint32_t slot = AllocData(4);
    EXPECT_EQ(CallCdecl(kPickNext, {slot, list, model}), slot);
    auto strips = ReadList(list);
    // B goes to the front, read backwards when that reuses more (here both ways tie, so forward).
    EXPECT_EQ(strips[0], (std::vector<uint16_t>{31, 9, 8, 30, 1}));
    EXPECT_EQ(strips[2], (std::vector<uint16_t>{1, 2, 3, 4, 1}));
    EXPECT_EQ(ReadGuestU32(slot), ReadGuestU32(ReadGuestU32(list + 4)));
    EXPECT_EQ(ReadGuestU32(model), 5u);   // the caller's model is not changed
    // Backwards wins when it reuses more: with 14 slots of other vertices, 40 and 41 are
    // evicted by the forward reading before they are reached.
    model = Cache({40, 41, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63}, 1);
    WriteGuestU32(model + 100, 0);
    list = MakeList({{70, 71, 72, 73, 40, 41, 0}});
    CallCdecl(kPickNext, {slot, list, model});
    EXPECT_EQ(ReadList(list)[0], (std::vector<uint16_t>{41, 40, 73, 72, 71, 70, 0}));
    // Only strips with the first strip's marker (its last element zero or not) compete:
    // of two that reuse as much, the earlier one with the other marker is passed over.
    for (uint16_t first_marker : {uint16_t{1}, uint16_t{0}}) {
        model = Cache({30, 31}, 1, 5);
        list = MakeList({{1, 2, 3, 4, first_marker}, {30, 31, 6, 7, 0}, {31, 9, 8, 30, 1}});
        CallCdecl(kPickNext, {slot, list, model});
        EXPECT_EQ(ReadList(list)[0], first_marker ? (std::vector<uint16_t>{31, 9, 8, 30, 1})
                                                  : (std::vector<uint16_t>{30, 31, 6, 7, 0}));
    }
    // An empty list gives 0.
    list = MakeList({});
    WriteGuestU32(slot, 0x99);
    EXPECT_EQ(CallCdecl(kPickNext, {slot, list, model}), slot);
    EXPECT_EQ(ReadGuestU32(slot), 0u);
}

TEST_F(StripTest, JoinedLength) {
    uint32_t list = MakeList({{1, 2, 3, 4, 5, 0}, {1, 2, 3, 4, 5, 6, 7, 1}, {1, 2, 3, 4, 0}});
    EXPECT_EQ(CallCdecl(kJoinedLength, {list}), 20u);
    EXPECT_EQ(CallCdecl(kJoinedLength, {MakeList({})}), static_cast<uint32_t>(-2));
}

TEST_F(StripTest, PassZeroWinsATie) {
    // One triangle: both passes give a joined length of 3, so the look-ahead pass's
    // strips are kept and the plain pass's are deleted (data, record, node freed first).
    Build({{{1, 2, 3}}});
    // The frees right after the second pass's length: the second pass's strip data.
    std::vector<uint32_t> freed;
    for (const AllocatorCall& c : allocator_calls)
        if (c.slot == 2) freed.push_back(c.block);
    uint32_t first_pass_data = 0, second_pass_data = 0;
    int allocations_of_4 = 0;
    for (const AllocatorCall& c : allocator_calls)
        if (c.slot == 0 && c.size == 8) (allocations_of_4++ == 0 ? first_pass_data : second_pass_data) = c.result;
    ASSERT_NE(second_pass_data, 0u);
    // The plain pass's strip is freed before the look-ahead pass's.
    auto at = [&](uint32_t b) { return std::find(freed.begin(), freed.end(), b) - freed.begin(); };
    EXPECT_LT(at(second_pass_data), at(first_pass_data));
}

TEST_F(StripTest, StripSecondaryEntries) {
    // 0x5da5a: the append with t = 2, m = 1, next pair (-1, 0), count 3 in edi and a
    // budget of 10: entry 3 = (2, corner 0), then the walk ends at the missing triangle.
    auto tris = Ribbon(3);
    uint32_t adj = Adjacency(tris), a = AllocData(64), b = AllocData(64), swaps = AllocData(4);
    PrepareCall({0, 0, 10, swaps, 1, 1, a, b});
    uint32_t frame_esp = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0xEBEB0000);   // the saved ebp
    ctx.ebp = ctx.esp;
    ctx.esp -= 0x14;
    WriteWords(ctx.ebp - 0x14, {3, 0, 0xFFFFFFFF, 1, 2});   // swaps, next m, next t, m, t
    for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    WriteWords(a, {0, 0, 0});
    ctx.esi = adj;
    ctx.edi = 3;
    ctx.ecx = 0xDEAD;
    LookupGuestFunction(0x5da5a)(&ctx);
    EXPECT_EQ(ctx.eax, 4u);
    EXPECT_EQ(ctx.esp, frame_esp + 4 + 32);
    EXPECT_EQ(ReadGuestU32(a + 12), 2u);
    EXPECT_EQ(ReadGuestU32(b + 12), 0u);
    EXPECT_EQ(ReadGuestU32(swaps), 3u);
    EXPECT_EQ(Used(adj, 2), 0u);
}

TEST_F(StripTest, GrowFromTheContinuingEdgeChoice) {
    // 0x5d7f7: A and B hold the first triangle, which is marked used; the toggle slot
    // holds p0 = 1 and the start edge is 0, so the strip goes on across edge 1.
    auto tris = Ribbon(3);
    uint32_t adj = Adjacency(tris), a = AllocData(64), b = AllocData(64), swaps = AllocData(4);
    WriteWords(a, {0, 0, 0});
    WriteWords(b, {0, 1, 2});
    WriteGuestU32(ReadGuestU32(adj + 12), 1);
    PrepareCall({0, 0, 10, swaps, 1, 1, a, b});
    uint32_t frame_esp = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0xEBEB0000);
    ctx.ebp = ctx.esp;
    ctx.esp -= 0x14;
    WriteWords(ctx.ebp - 0x14, {0x77, 0x77, 0x77, 0x77, 0x77});   // locals not read
    for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    ctx.esi = adj;
    ctx.edi = 0x99;
    ctx.ecx = 0xDEAD;
    LookupGuestFunction(0x5d7f7)(&ctx);
    EXPECT_EQ(ctx.eax, 5u);
    EXPECT_EQ(ctx.esp, frame_esp + 4 + 32);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ReadWords(a, 5), (std::vector<uint32_t>{0, 0, 0, 1, 2}));
    EXPECT_EQ(ReadGuestU32(swaps), 0u);
    for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(Used(adj, t), 0u);
}

TEST_F(StripTest, PassFromTheCopyLoopHead) {
    // 0x5f020: the chosen strip's record and count are in their locals and j (ebx) is 1;
    // the copy ends, the marker is the toggle, the node goes on the list, an odd count
    // flips the toggle, and with every triangle used the pass ends.
    auto tris = std::vector<Triangle>{{{40, 50, 60}}};
    uint32_t adj = Adjacency(tris);
    WriteGuestU32(ReadGuestU32(adj + 12), 1);
    uint32_t list = AllocData(12), sentinel = AllocData(12);
    WriteWords(list, {0, sentinel, 0});
    WriteWords(sentinel, {sentinel, sentinel});
    uint32_t data = AllocData(8), record = AllocData(16);
    WriteWords(data, {0x11111111, 0x11111111});
    WriteWords(record, {0, data, data + 8, data + 8});
    PrepareCall({list, 1024, 1});
    uint32_t frame_esp = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0xEBEB0000);
    ctx.ebp = ctx.esp;
    WriteWords(ctx.ebp - 0xC, {ReadGuestU32(kpcr), 0x19c71e, 0xFFFFFFFF});
    WriteGuestU32(kpcr, ctx.ebp - 0xC);
    ctx.esp = ctx.ebp - 0x2070;
    for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
    const uint32_t a = ctx.ebp - 0x2070, b = ctx.ebp - 0x106c;
    WriteWords(a, {0, 0, 0});
    WriteWords(b, {2, 0, 1});
    WriteGuestU8(ctx.ebp - 0x1c, 1);
    WriteGuestU32(ctx.ebp - 0x38, 3);
    WriteGuestU32(ctx.ebp - 0x3c, record);
    ctx.ebx = 1;
    ctx.esi = adj;
    ctx.edi = list;
    LookupGuestFunction(0x5f020)(&ctx);
    EXPECT_EQ(ctx.esp, frame_esp + 4 + 12);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    EXPECT_EQ(ReadList(list), (std::vector<std::vector<uint16_t>>{{0x1111, 40, 50, 1}}));
}

// The growth as the description gives it, over the links the build made.
GrowResult ReferenceGrow(const std::vector<std::array<int32_t, 6>>& link, std::vector<uint32_t> used, int32_t i,
                         int32_t k, int32_t max, bool look_ahead, bool p0) {
    GrowResult r{0, 0, {}, {}};
    if (used[i]) return r;
    auto is_free = [&](int32_t t) { return t != -1 && used[t] == 0; };
    auto free_count = [&](int32_t t) {
        int32_t n = 0;
        for (int e = 0; e < 3; ++e) n += is_free(link[t][e]) ? 1 : 0;
        return n;
    };
    used[i] = 1;
    r.a = {uint32_t(i), uint32_t(i), uint32_t(i)};
    r.b = {uint32_t(p0 ? k % 3 : (k + 1) % 3), uint32_t(p0 ? (k + 1) % 3 : k % 3), uint32_t((k + 2) % 3)};
    int32_t e = p0 ? (k + 1) % 3 : (k + 2) % 3;
    int32_t t = link[i][e], m = link[i][3 + e];
    bool p = !p0;
    if (max > 3) {
        for (;;) {
            if (!is_free(t)) break;
            p = !p;
            int32_t e1 = p ? (m + 2) % 3 : (m + 1) % 3, e2 = p ? (m + 1) % 3 : (m + 2) % 3;
            int32_t t1 = link[t][e1], m1 = link[t][3 + e1], t2 = link[t][e2], m2 = link[t][3 + e2];
            bool swap;
            if (!is_free(t1)) swap = true;
            else if (!look_ahead || !is_free(t2)) swap = false;
            else if (free_count(t2) != free_count(t1)) swap = free_count(t2) < free_count(t1);
            else {
                int32_t t1n = link[t1][p ? (m1 + 1) % 3 : (m1 + 2) % 3], t2n = link[t2][p ? (m2 + 2) % 3 : (m2 + 1) % 3];
                if (!is_free(t1n)) swap = true;
                else if (!is_free(t2n)) swap = false;
                else swap = free_count(t2n) < free_count(t1n);
            }
            int32_t nt = swap ? t2 : t1, nm = swap ? m2 : m1;
            if (swap && is_free(t2)) {
                r.a.push_back(r.a[r.a.size() - 2]);
                r.b.push_back(r.b[r.b.size() - 2]);
                ++r.swaps;
                p = !p;
            }
            r.a.push_back(uint32_t(t));
            r.b.push_back(uint32_t((m + 2) % 3));
            used[t] = 1;
            if (int32_t(r.a.size()) >= max) break;
            t = nt;
            m = nm;
        }
    }
    r.count = uint32_t(r.a.size());
    return r;
}

TEST_F(StripGrowTest, GrowthMatchesTheDescriptionOnRandomGrids) {
    std::mt19937 rng(1120);
    for (int round = 0; round < 30; ++round) {
        const int columns = 2 + static_cast<int>(rng() % 5), rows = 2 + static_cast<int>(rng() % 5);  // in order
        auto tris = RandomGrid(rng, columns, rows);
        uint32_t adj = Adjacency(tris);
        std::vector<std::array<int32_t, 6>> link(tris.size());
        std::vector<uint32_t> used(tris.size());
        for (uint32_t t = 0; t < tris.size(); ++t) {
            for (uint32_t e = 0; e < 3; ++e) {
                link[t][e] = static_cast<int32_t>(Link(adj, t, e));
                link[t][3 + e] = static_cast<int32_t>(LinkEdge(adj, t, e));
            }
            used[t] = rng() % 4 == 0 ? 1 : 0;   // some triangles already in strips
            WriteGuestU32(ReadGuestU32(adj + 12) + 4 * t, used[t]);
        }
        for (int trial = 0; trial < 8; ++trial) {
            int32_t i = static_cast<int32_t>(rng() % tris.size()), k = static_cast<int32_t>(rng() % 3);
            int32_t max = 3 + static_cast<int32_t>(rng() % 12);
            bool look_ahead = rng() & 1, p0 = rng() & 1;
            GrowResult want = ReferenceGrow(link, used, i, k, max, look_ahead, p0);
            GrowResult got = Grow(adj, uint32_t(i), uint32_t(k), uint32_t(max), look_ahead, p0);
            ASSERT_EQ(got.count, want.count) << round << "/" << trial;
            ASSERT_EQ(got.swaps, want.swaps);
            ASSERT_EQ(got.a, want.a);
            ASSERT_EQ(got.b, want.b);
            for (uint32_t t = 0; t < tris.size(); ++t) ASSERT_EQ(Used(adj, t), used[t]);
        }
        heap_blocks.clear();
    }
}

TEST_F(StripTest, IsolatedTrianglesCountAsFourFreeNeighbours) {
    // The isolated triangle comes first in the list, but the pair (one free neighbour
    // each) is taken first, so its strip leads the joined list.
    std::vector<uint16_t> strip = Build({{{100, 110, 120}}, {{10, 20, 30}}, {{20, 10, 40}}});
    EXPECT_NE(strip[0], 100);
    EXPECT_EQ(strip.size(), 4u + 2 + 3);
}

TEST_F(StripTest, AStripThatSwapsAtTheLimitEndsAt1025) {
    // A fan of 700 triangles around vertex 0 with one more on its last outer edge: the
    // first strip swaps at 1,023 entries and ends with 1,025 vertices in the pass's arrays.
    std::vector<Triangle> fan;
    for (uint16_t j = 1; j <= 700; ++j) fan.push_back({0, j, static_cast<uint16_t>(j + 1)});
    fan.push_back({701, 700, 900});
    uint32_t adj = Adjacency(fan), list = MakeList({});
    CallThiscall(0x5edb0, adj, {list, 1024, 0});
    auto strips = ReadList(list);
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_EQ(strips[0].size(), 1025u + 1);
    EXPECT_EQ(strips[0].back(), 1u);   // the first strip's marker: the toggle at the start
    EXPECT_EQ(strips[1].back(), 0u);   // 1,025 is odd: the toggle flipped
    // The whole build over the same list draws every triangle once.
    heap_blocks.clear();
    std::vector<Triangle> drawn = Decode(Build(fan)), expected;
    for (const Triangle& t : fan) expected.push_back(Rotated(t));
    std::sort(drawn.begin(), drawn.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(drawn, expected);
}

// A pass as the description gives it: the fewest free neighbours (none counting as four),
// then the lowest score, compared unrounded against the score kept as a float; the chosen
// strip grown again, marked, given the toggle as marker. With `rounded` the score is
// rounded to a float before the comparison: the inputs must tell the two apart.
std::vector<std::vector<uint16_t>> ReferencePass(const std::vector<Triangle>& tris,
                                                 const std::vector<std::array<int32_t, 6>>& link, int32_t max,
                                                 bool look_ahead, float unit_score, bool rounded) {
    std::vector<std::vector<uint16_t>> strips;
    std::vector<uint32_t> used(tris.size(), 0);
    bool toggle = true;
    for (;;) {
        int32_t best_degree = 0x7FFFFFFF, best_i = 0, best_k = 0;
        float best_score = 2.0f;
        for (int32_t i = 0; i < int32_t(tris.size()); ++i) {
            if (used[i]) continue;
            int32_t d = 0;
            for (int e = 0; e < 3; ++e) d += link[i][e] != -1 && used[link[i][e]] == 0 ? 1 : 0;
            if (d == 0) d = 4;
            if (d > best_degree) continue;
            for (int32_t k = 0; k < 3; ++k) {
                GrowResult r = ReferenceGrow(link, used, i, k, max, look_ahead, toggle);
                double score = r.count == 3 ? double(unit_score) : double(int32_t(r.swaps)) / int32_t(r.count);
                if (rounded) score = float(score);
                if (d < best_degree || (d == best_degree && score < double(best_score))) {
                    best_degree = d;
                    best_score = float(score);
                    best_i = i;
                    best_k = k;
                }
            }
        }
        if (best_degree == 0x7FFFFFFF) return strips;
        GrowResult r = ReferenceGrow(link, used, best_i, best_k, max, look_ahead, toggle);
        std::vector<uint16_t> strip;
        for (uint32_t j = 0; j < r.count; ++j) {
            used[r.a[j]] = 1;
            strip.push_back(tris[r.a[j]][r.b[j]]);
        }
        strip.push_back(toggle ? 1 : 0);
        strips.push_back(strip);
        if (r.count & 1) toggle = !toggle;
    }
}

// Whole passes against the description's pass on random grids, with strip budgets that cut
// strips short, both look-ahead settings and single-triangle scores of several sizes. Equal
// swap ratios that a float cannot hold (1/6, 2/7) are common here: the later trial wins
// them because the new score is compared before it is rounded.
TEST_F(StripGrowTest, PassesMatchTheDescriptionOnRandomGrids) {
    std::mt19937 rng(4242);
    const float unit_scores[] = {0.6875f, 1.0f / 6, 0.0f, 1.0f / 3, 0.40625f};
    int rounding_told_apart = 0;
    for (int round = 0; round < 60; ++round) {
        const int columns = 1 + static_cast<int>(rng() % 6), rows = 1 + static_cast<int>(rng() % 6);  // in order
        auto tris = RandomGrid(rng, columns, rows);
        const int32_t max = 4 + static_cast<int32_t>(rng() % 14);
        const bool look_ahead = rng() & 1;
        const float unit = unit_scores[rng() % 5];
        WriteFloat(kUnitScore, unit);
        uint32_t adj = Adjacency(tris);
        std::vector<std::array<int32_t, 6>> link(tris.size());
        for (uint32_t t = 0; t < tris.size(); ++t)
            for (uint32_t e = 0; e < 3; ++e) {
                link[t][e] = static_cast<int32_t>(Link(adj, t, e));
                link[t][3 + e] = static_cast<int32_t>(LinkEdge(adj, t, e));
            }
        for (uint32_t t = 0; t < tris.size(); ++t) WriteGuestU32(ReadGuestU32(adj + 12) + 4 * t, 0x5A);  // cleared first
        const auto want = ReferencePass(tris, link, max, look_ahead, unit, false);
        if (want != ReferencePass(tris, link, max, look_ahead, unit, true)) ++rounding_told_apart;
        const uint32_t list = MakeList({});
        CallThiscall(0x5edb0, adj, {list, static_cast<uint32_t>(max), look_ahead ? 1u : 0u});
        ASSERT_EQ(ReadList(list), want) << "round " << round;
        for (uint32_t t = 0; t < tris.size(); ++t) ASSERT_EQ(Used(adj, t), 1u);
        // Each record's storage is reserved exactly: its end is one past its last element.
        const uint32_t sentinel = ReadGuestU32(list + 4);
        for (uint32_t node = ReadGuestU32(sentinel); node != sentinel; node = ReadGuestU32(node)) {
            const uint32_t record = ReadGuestU32(node + 8);
            ASSERT_EQ(ReadGuestU32(record + 12), ReadGuestU32(record + 8));
        }
        EXPECT_EQ(ReadGuestU32(list + 8), want.size());
        heap_blocks.clear();
    }
    EXPECT_GT(rounding_told_apart, 0);
}

// An isolated triangle counts four free neighbours, one more than a closed tetrahedron's
// faces have: with a negative single-triangle score, which the isolated triangle would win
// on at an equal count, the tetrahedron's strip still comes first.
TEST_F(StripGrowTest, AnIsolatedTriangleLosesToThreeFreeNeighbours) {
    WriteFloat(kUnitScore, -0.375f);
    const std::vector<Triangle> tris = {{{90, 91, 92}}, {{11, 12, 13}}, {{11, 13, 14}}, {{11, 14, 12}}, {{12, 14, 13}}};
    const uint32_t adj = Adjacency(tris), list = MakeList({});
    std::vector<std::array<int32_t, 6>> link(tris.size());
    for (uint32_t t = 0; t < tris.size(); ++t)
        for (uint32_t e = 0; e < 3; ++e) {
            link[t][e] = static_cast<int32_t>(Link(adj, t, e));
            link[t][3 + e] = static_cast<int32_t>(LinkEdge(adj, t, e));
        }
    CallThiscall(0x5edb0, adj, {list, 1024, 1});
    const auto strips = ReadList(list);
    EXPECT_EQ(strips, ReferencePass(tris, link, 1024, true, -0.375f, false));
    ASSERT_FALSE(strips.empty());
    EXPECT_NE(strips[0][0], 90);
}

// Deleting every strip: a node without a record only loses its node, a record without
// storage loses its record; the words of each record deleted are cleared.
TEST_F(StripTest, DeleteAllSkipsMissingRecordsAndStorage) {
    const uint32_t list = MakeList({{1, 2, 3, 1}, {4, 5, 6, 0}, {7, 8, 9, 1}});
    const uint32_t sentinel = ReadGuestU32(list + 4);
    std::vector<uint32_t> nodes, records;
    for (uint32_t node = ReadGuestU32(sentinel); node != sentinel; node = ReadGuestU32(node)) {
        nodes.push_back(node);
        records.push_back(ReadGuestU32(node + 8));
    }
    WriteGuestU32(nodes[1] + 8, 0);
    WriteWords(records[2] + 4, {0, 0, 0x3C3C});
    const uint32_t data0 = ReadGuestU32(records[0] + 4);
    for (uint32_t b : {data0, records[0], records[2], nodes[0], nodes[1], nodes[2]}) heap_blocks[b] = 4;
    CallCdecl(0x5e9d0, {list});
    std::vector<uint32_t> freed;
    for (const AllocatorCall& c : allocator_calls)
        if (c.slot == 2) freed.push_back(c.block);
    EXPECT_EQ(freed, (std::vector<uint32_t>{data0, records[0], nodes[0], nodes[1], records[2], nodes[2]}));
    EXPECT_EQ(ReadWords(records[0] + 4, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(records[2] + 4, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(list + 4, 2), (std::vector<uint32_t>{sentinel, 0}));
    EXPECT_EQ(ReadWords(sentinel, 2), (std::vector<uint32_t>{sentinel, sentinel}));
}

// Stitching a list without strips writes nothing and returns 0; the buffer (room for the
// two seam indices) is still made and handed out.
TEST_F(StripTest, StitchingNoStripsGivesAnEmptyBuffer) {
    const uint32_t list = MakeList({}), out = AllocData(4);
    WriteGuestU32(out, 0x7E7E);
    EXPECT_EQ(CallThiscall(0x5e620, 0xADADu, {list, out}), 0u);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 4u);
    EXPECT_EQ(ReadGuestU32(out), allocator_calls[0].result);
    EXPECT_EQ(ReadGuestU32(list + 8), 0u);
}

// The stitch's order comes from the cache model it feeds: the emitted vertices go in under
// their own tag, so that a candidate's hit counts as reuse, and the entries start empty
// (0xFFFF), so that vertex 0 is no hit. After A, C reuses 12 and 13 and D only 12 (D's 0
// is new): C goes before D, D before B, which reuses nothing. Were every entry 0 at the
// start, D's 0 would hit too and D, earlier in the list, would win the tie; were the emitted
// vertices not added, or added under the candidates' tag, no strip would reuse anything and
// the list's order (B first) would stand.
TEST_F(StripTest, StitchingFollowsTheCacheModelsReuse) {
    const uint32_t list = MakeList({{10, 11, 12, 13, 1}, {20, 21, 22, 23, 1}, {0, 12, 40, 41, 1}, {12, 13, 30, 31, 1}});
    const uint32_t sentinel = ReadGuestU32(list + 4);
    for (uint32_t node = ReadGuestU32(sentinel); node != sentinel; node = ReadGuestU32(node)) {
        const uint32_t record = ReadGuestU32(node + 8);
        for (uint32_t block : {node, record, ReadGuestU32(record + 4)}) heap_blocks[block] = 1;   // freed as it goes
    }
    const uint32_t out = AllocData(4);
    const uint32_t n = CallThiscall(0x5e620, 0xADADu, {list, out});
    std::vector<uint16_t> joined(n);
    for (uint32_t i = 0; i < n; ++i) joined[i] = ReadGuestU16(ReadGuestU32(out) + 2 * i);
    EXPECT_EQ(joined, (std::vector<uint16_t>{10, 11, 12, 13, 13, 12, 12, 13, 30, 31, 31, 0, 0, 12, 40, 41, 41, 20, 20,
                                             21, 22, 23}));
    EXPECT_EQ(ReadGuestU32(list + 8), 0u);
    EXPECT_EQ(heap_blocks.size(), 1u);   // only the joined buffer is left
}

// Each block the build asks for, refused in turn, would be filled at address 0: the build
// of one triangle stops at the routine that asked. The allocations come in the build's
// order: the adjacency's two arrays, the best list, then per pass its list, the strip's
// record, its indices and its node, the best list's copy of the node (first pass), and the
// joined buffer last.
TEST_F(StripTest, ABlockTheAllocatorRefusesStopsTheBuild) {
    struct Case {
        int refused;  // the slot-0 call that gets 0, from 1
        const char* stop;
    };
    const Case cases[] = {
        {1, "0005DC00 cannot go on: the adjacency words could not be allocated"},
        {2, "0005DC00 cannot go on: the adjacency links could not be allocated"},
        {3, "0005F120 cannot go on: a strip list node could not be allocated"},
        {4, "0005F120 cannot go on: a strip list node could not be allocated"},
        {5, "0005EDB0 cannot go on: a strip record could not be allocated"},
        {6, "0005EDB0 cannot go on: a strip's indices could not be allocated"},
        {7, "0005EDB0 cannot go on: a strip list node could not be allocated"},
        {8, "0005F120 cannot go on: a strip list node could not be allocated"},
        {13, "0005E620 cannot go on: the joined strip could not be allocated"},
    };
    const uint32_t list = IndexList({{0x31, 0x72, 0x53}}), out = AllocData(8);
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    int calls = 0, refused = 0;
    WriteGuestU32(vtable, FakeAt(Stdcall(2, [this, &calls, &refused](GuestContext*, const std::vector<uint32_t>& a) {
                      if (++calls == refused) return 0u;
                      const uint32_t block = AllocData(a[0] + 1);
                      heap_blocks[block] = a[0];
                      return block;
                  })));
    for (const Case& c : cases) {
        calls = 0;
        refused = c.refused;
        EXPECT_DEATH(CallCdecl(kBuild, {1, list, out, out + 4}), c.stop) << c.refused;
    }
    // Nothing refused: thirteen blocks, and the build goes through.
    calls = 0;
    refused = 0;
    EXPECT_EQ(CallCdecl(kBuild, {1, list, out, out + 4}), 3u);
    EXPECT_EQ(calls, 13);
}

// The unwind states an exception out of the allocator would meet, read at [ebp-4] of the
// frame each block is asked for in: the adjacency's arrays under state 0, each pass's list
// made under state 1 and filled under state 2, the best list erased under state 1 again;
// in the pass, a strip's indices under state 0 and its node under -1. (The stitch has
// emptied the best list, so only its sentinel is freed at the end.)
TEST_F(StripTest, AllocationsMeetTheBuildsUnwindStates) {
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // return address, state
    for (uint32_t slot : {0u, 8u}) {
        const GuestFunction real = LookupGuestFunction(ReadGuestU32(vtable + slot));
        WriteGuestU32(vtable + slot, FakeAt([real, &seen](GuestContext* c) {
                          seen.emplace_back(ReadGuestU32(c->esp), ReadGuestU32(c->ebp - 4));
                          real(c);
                      }));
    }
    Build({{{0x31, 0x72, 0x53}}});
    std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x5dc3a, 0}, {0x5dc55, 0},                       // the adjacency
        {0x5f1b2, 1}, {0x5efd8, 0}, {0x5f06c, 0xFFFFFFFF},  // first pass: its list, the strip
        {0x5f22a, 2}, {0x5f262, 2}, {0x5f270, 2},          // kept: its node copied, its list erased
        {0x5f1b2, 1}, {0x5efd8, 0}, {0x5f06c, 0xFFFFFFFF},  // second pass, not kept
        {0x5f270, 2}, {0x5f2b6, 1},                        // its list, then the best list's, freed
    };
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& s : seen)
        if (std::find_if(want.begin(), want.end(), [&](const auto& w) { return w.first == s.first; }) != want.end())
            got.push_back(s);
    EXPECT_EQ(got, want);
}

}  // namespace TW_TEST_FILE_ID
