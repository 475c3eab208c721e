// The triangle filter: the weight lists bit for bit against the filter's steps evaluated
// here (with the fixture's distinctive constants) and, with constants in their roles,
// summing to one per destination index; the streaming filter bit for bit over stand-in
// codecs, with the order in which destination rows complete.
#include <cmath>
#include <map>

#include "resampling_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kWeights = 0x1c4227, kTriangle2d = 0x1c44e8, kTriangleVolume = 0x1c48e1;
constexpr uint32_t kFail = 0x80004005, kOutOfMemory = 0x8007000E;

struct Constants {
    float h, one, lo, eps;
};
using Pairs = std::vector<std::pair<uint32_t, float>>;

// The filter's steps: records of (destination index, weight) per source index.
std::vector<Pairs> Model(uint32_t ns, uint32_t nd, bool wrap, const Constants& k) {
    const double r = double(nd) / double(ns);
    const float big_r = float(r), q = float(k.h / r), nd_f = float(nd), ns_f = float(ns);
    std::vector<Pairs> records;
    uint32_t pend = 0;
    float acc = 0.0f;
    for (uint32_t i = 0; i < ns; ++i) {
        Pairs pairs;
        for (uint32_t half = 0; half < 2; ++half) {
            const double t = double(half + i) - k.h;
            const float big_t = float(t);
            double s = t * big_r;
            float s_f = float(s), e = float(s + big_r);
            if (!wrap) {
                if (s < k.lo) s = 0.0, s_f = 0.0f;
                if (e > nd_f) e = nd_f;
            }
            for (int32_t j = int32_t(std::floor(s)); double(j) < e; ++j) {
                float next = float(j + double(k.one));
                if (next > e) next = e;
                const uint32_t d = j < 0 ? uint32_t(j) + nd : j < int32_t(nd) ? uint32_t(j) : uint32_t(j) - nd;
                if (d != pend) {
                    if (acc > k.eps) pairs.push_back({pend, acc});
                    acc = 0.0f;
                    pend = d;
                }
                const double a = double(j) < s_f ? double(s_f) : double(j);
                double x;
                if (!wrap && big_t < k.lo) x = 1.0;
                else if (!wrap && big_t + double(k.one) >= ns_f) x = 0.0;
                else x = (next + a) * q - big_t;
                if (half == 1) x = 1.0 - x;
                acc = float(acc + (next - a) * x);
            }
        }
        if (acc > k.eps) pairs.push_back({pend, acc});
        acc = 0.0f;
        records.push_back(pairs);
    }
    return records;
}

// The block size the builder asks for: 16 + the sum of 16 n_i + 12 over the source indices.
uint32_t SizeBound(uint32_t ns, uint32_t nd, bool wrap, const Constants& k) {
    const double r = double(nd) / double(ns);
    uint32_t size = 16;
    for (uint32_t i = 0; i < ns; ++i) {
        const double x = (double(i) - k.h) * r;
        size += 16 * uint32_t(int32_t((((x + r) - x) + (wrap ? 1 : 0)) + double(k.one))) + 12;
    }
    return size;
}

class TriangleTest : public ResamplingFixture {
protected:
    void Roles() {
        WriteFloat(0x22f334, 0.5f);
        WriteFloat(0x22f1d4, 1.0f);
        WriteFloat(0x22a038, 0.0f);
        WriteFloat(0x2311c4, 1e-6f);
    }
    // The records of a weight list; the block is checked for its size words.
    std::vector<Pairs> Parse(uint32_t list) {
        std::vector<Pairs> records;
        const uint32_t end = list + U(list);
        for (uint32_t rec = list + 4; rec < end; rec += U(rec)) {
            EXPECT_EQ((U(rec) - 4) % 8, 0u);
            Pairs pairs;
            for (uint32_t p = rec + 4; p < rec + U(rec); p += 8) pairs.push_back({U(p), F(p + 4)});
            records.push_back(pairs);
        }
        return records;
    }
    std::vector<Pairs> Built(uint32_t ns, uint32_t nd, uint32_t wrap) {
        const uint32_t list = CallCdecl(kWeights, {ns, nd, wrap});
        EXPECT_NE(list, 0u);
        auto records = Parse(list);
        EXPECT_EQ(records.size(), ns);
        const uint32_t size = heap_blocks.at(list);
        EXPECT_LE(U(list), size);  // the bound leaves room
        return records;
    }
};

bool SamePairs(const std::vector<Pairs>& a, const std::vector<Pairs>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (size_t j = 0; j < a[i].size(); ++j)
            if (a[i][j].first != b[i][j].first || Bits(a[i][j].second) != Bits(b[i][j].second)) return false;
    }
    return true;
}

TEST_F(TriangleTest, WeightListsBitForBit) {
    const Constants fixture{0.4375f, 1.03125f, 0.0078125f, 0.000375f};
    for (auto [ns, nd] : {std::pair{4u, 4u}, {8u, 4u}, {1u, 3u}, {1u, 2u}, {4u, 1u}, {5u, 3u}, {3u, 7u}, {16u, 5u}})
        for (uint32_t wrap : {0u, 1u}) {
            EXPECT_TRUE(SamePairs(Built(ns, nd, wrap), Model(ns, nd, wrap, fixture))) << ns << " " << nd << " " << wrap;
            const uint32_t list = CallCdecl(kWeights, {ns, nd, wrap});
            EXPECT_EQ(heap_blocks.at(list), SizeBound(ns, nd, wrap, fixture)) << ns << " " << nd << " " << wrap;
        }
    EXPECT_EQ(CallCdecl(kWeights, {0, 4, 1}), 0u);
    EXPECT_EQ(CallCdecl(kWeights, {4, 0, 0}), 0u);
    FailAllocations({0});
    EXPECT_EQ(CallCdecl(kWeights, {4, 4, 0}), 0u);
}

// With h = 1/2, one = 1, lo = 0: the weights reaching each destination index add up to one.
TEST_F(TriangleTest, WeightsSumToOnePerDestination) {
    Roles();
    struct Case { uint32_t ns, nd, wrap; };
    for (const Case& k : {Case{4, 4, 0}, Case{8, 4, 0}, Case{1, 3, 0}, Case{1, 2, 1}, Case{4, 1, 1}, Case{5, 7, 1}, Case{9, 4, 0}}) {
        const auto records = Built(k.ns, k.nd, k.wrap);
        std::map<uint32_t, double> sums;
        for (const auto& pairs : records)
            for (auto [d, w] : pairs) sums[d] += w;
        EXPECT_EQ(sums.size(), k.nd);
        for (auto [d, sum] : sums) EXPECT_NEAR(sum, 1.0, 1e-5) << k.ns << " " << k.nd << " " << d;
        if (k.ns == 8 && k.nd == 4)
            for (const auto& pairs : records) {
                double per_source = 0;
                for (auto [d, w] : pairs) per_source += w;
                EXPECT_NEAR(per_source, 0.5, 1e-6);
            }
    }
    // One source pixel: mirror gives 1, 1, 1; wrap alternates 1, 0, 1, 0.
    const auto mirror = Built(1, 3, 0);
    ASSERT_EQ(mirror[0].size(), 3u);
    for (uint32_t d = 0; d < 3; ++d) EXPECT_EQ(mirror[0][d], (std::pair<uint32_t, float>{d, 1.0f}));
    Pairs wrapped = Built(1, 2, 1)[0];
    std::vector<uint32_t> order;
    for (auto [d, w] : wrapped) order.push_back(d);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 0, 1, 0}));
}

// The flat filter: node(j)[d] += c x (u x v) in the order of the records; a row is written
// once its weight reaches one - eps, the rest after the last record. Any filter kind.
TEST_F(TriangleTest, FlatFilterBitForBitAndRowOrder) {
    Roles();
    struct Case { uint32_t ws, hs, wd, hd, filter; std::vector<uint32_t> rows; };
    for (const Case& k : {Case{4, 6, 3, 6, 0x30005, {0, 1, 2, 3, 4, 5}}, Case{6, 8, 3, 4, 0x20004, {0, 1, 2, 3}},
                          Case{5, 4, 5, 4, 0x3, {1, 2, 3, 0}}, Case{3, 1, 5, 3, 0x20002, {0, 1, 2}}}) {
        FakeImage src = Random(k.ws, k.hs, 1, k.ws * 3 + k.hs), dst = Blank(k.wd, k.hd);
        EXPECT_EQ(CallThiscall(kTriangle2d, Converter(src, dst, k.filter)), 0u);
        const auto u = Built(k.ws, k.wd, !(k.filter & 0x10000)), v = Built(k.hs, k.hd, !(k.filter & 0x20000));
        std::vector<std::vector<Rgba>> want(k.hd, std::vector<Rgba>(k.wd, Rgba{{0, 0, 0, 0}}));
        for (uint32_t y = 0; y < k.hs; ++y)
            for (uint32_t x = 0; x < k.ws; ++x)
                for (auto [j, vw] : v[y])
                    for (auto [d, uw] : u[x])
                        for (int c = 0; c < 4; ++c)
                            want[j][d].c[c] = float(want[j][d].c[c] + src.At(x, y).c[c] * (double(uw) * vw));
        for (uint32_t j = 0; j < k.hd; ++j)
            for (uint32_t d = 0; d < k.wd; ++d) ASSERT_TRUE(SameColor(dst.At(d, j), want[j][d])) << k.ws << " " << d << j;
        std::vector<uint32_t> rows;
        for (auto [kind, row, slice] : dst.calls) rows.push_back(row);
        EXPECT_EQ(rows, k.rows) << k.ws << " " << k.hs;
        // Each source row read once, in order.
        std::vector<std::tuple<char, uint32_t, uint32_t>> reads;
        for (uint32_t y = 0; y < k.hs; ++y) reads.emplace_back('r', y, 0);
        EXPECT_EQ(src.calls, reads);
    }
    // Equal heights in mirror mode: row j is written while source row j + 1 is processed,
    // the last with the last source row; wrap: row 0 stays open to the end.
    for (auto [filter, expected] : {std::pair{0x20000u, "r0 r1 w0 r2 w1 r3 w2 r4 w3 w4"},
                                    std::pair{0x00000u, "r0 r1 r2 w1 r3 w2 r4 w3 w4 w0"}}) {
        std::vector<std::string> log;
        FakeImage src = Random(4, 5, 1, 9), dst = Blank(2, 5);
        src.log = dst.log = &log;
        CallThiscall(kTriangle2d, Converter(src, dst, filter));
        std::string joined;
        for (const auto& e : log) joined += (joined.empty() ? "" : " ") + e;
        EXPECT_EQ(joined, expected);
    }
    // A larger eps completes a row earlier and drops the small weights: rows 1 to 3 never
    // reach one - eps and are written after the last record.
    WriteFloat(0x2311c4, 0.2f);
    std::vector<std::string> log;
    FakeImage src = Random(4, 5, 1, 9), dst = Blank(2, 5);
    src.log = dst.log = &log;
    CallThiscall(kTriangle2d, Converter(src, dst, 0x20000));
    std::string joined;
    for (const auto& e : log) joined += (joined.empty() ? "" : " ") + e;
    EXPECT_EQ(joined, "r0 w0 r1 r2 r3 r4 w4 w1 w2 w3");
}

TEST_F(TriangleTest, VolumeBitForBit) {
    Roles();
    FakeImage src = Random(3, 2, 4, 123), dst = Blank(2, 3, 2);
    EXPECT_EQ(CallThiscall(kTriangleVolume, Converter(src, dst, 0x50000)), 0u);
    const auto u = Built(3, 2, 0), v = Built(2, 3, 1), w = Built(4, 2, 0);
    std::vector<Rgba> want(2 * 3 * 2, Rgba{{0, 0, 0, 0}});
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                for (auto [k, sw] : w[z])
                    for (auto [j, vw] : v[y])
                        for (auto [d, uw] : u[x])
                            for (int c = 0; c < 4; ++c) {
                                float& acc = want[(k * 3 + j) * 2 + d].c[c];
                                acc = float(acc + src.At(x, y, z).c[c] * ((double(sw) * uw) * vw));
                            }
    for (uint32_t i = 0; i < want.size(); ++i) ASSERT_TRUE(SameColor(dst.px[i], want[i])) << i;
    // Depth 1 is the flat routine's.
    FakeImage flat = Random(2, 2, 1, 4), out = Blank(2, 2);
    EXPECT_EQ(CallThiscall(kTriangleVolume, Converter(flat, out, 0)), 0u);
    EXPECT_EQ(CallThiscall(kTriangle2d, Converter(src, dst, 0)), kFail);
}

// The completion rule over the outer weight list as the steps give it: each record takes a
// node for every index it names that has none (from the free list first, else a new one),
// then adds its weights, f32 by f32; a node is written once eps + its weight reaches the
// image's "one", and goes back to the free list; what is open after the last record is
// written in index order. Gives the order of the writes and the number of nodes allocated.
struct Completion {
    std::vector<uint32_t> written;
    uint32_t nodes = 0, on_boundary = 0;
};
Completion CompletionModel(const std::vector<Pairs>& outer, uint32_t count, float eps, float one) {
    Completion c;
    std::vector<bool> open(count, false);
    std::vector<float> total(count, 0.0f);
    uint32_t free = 0;
    for (const Pairs& record : outer) {
        for (auto [j, w] : record)
            if (j < count && !open[j]) {
                open[j] = true, total[j] = 0.0f;
                if (free != 0) --free;
                else ++c.nodes;
            }
        for (auto [j, w] : record) {
            if (j >= count || !open[j]) continue;
            total[j] = float(double(total[j]) + w);
            const double reached = double(eps) + total[j];
            c.on_boundary += reached == double(one);
            if (reached < one) continue;
            c.written.push_back(j);
            open[j] = false;
            ++free;
        }
    }
    for (uint32_t j = 0; j < count; ++j)
        if (open[j]) c.written.push_back(j);
    return c;
}

// The order in which both routines complete their rows or slices, and how many nodes they
// allocate (a written node is reused), against the rule above: with "one" in its role, with
// another value of it, and with eps 0 so that a weight of exactly one lies on the boundary.
TEST_F(TriangleTest, RowsAndSlicesCompleteAndReuseNodesByTheRule) {
    Roles();
    const struct {
        float one, eps;
    } constants[] = {{1.0f, 1e-6f}, {0.875f, 1e-6f}, {1.0f, 0.0f}, {1.0625f, 0.125f}};
    uint32_t boundary_rows = 0;
    for (const auto& k : constants) {
        WriteFloat(0x22f1d4, k.one);
        WriteFloat(0x2311c4, k.eps);
        struct Case { uint32_t ws, hs, ds, wd, hd, dd, filter; };
        for (const Case& c : {Case{3, 6, 1, 2, 6, 1, 0x20000}, Case{3, 6, 1, 2, 6, 1, 0}, Case{2, 8, 1, 3, 5, 1, 0x20000},
                              Case{2, 4, 1, 2, 7, 1, 0}, Case{2, 2, 6, 2, 2, 6, 0x40000}, Case{2, 2, 6, 2, 3, 6, 0},
                              Case{3, 2, 8, 2, 2, 3, 0x40000}, Case{2, 3, 3, 2, 2, 5, 0}}) {
            const bool volume = c.ds != 1 || c.dd != 1;
            SCOPED_TRACE(testing::Message() << k.one << " " << k.eps << " " << c.hs << " " << c.ds << " " << c.filter);
            const uint32_t axis = volume ? 18 : 17;
            const auto outer = volume ? Built(c.ds, c.dd, !(c.filter & (1u << axis)))
                                      : Built(c.hs, c.hd, !(c.filter & (1u << axis)));
            const Completion want = CompletionModel(outer, volume ? c.dd : c.hd, k.eps, k.one);
            boundary_rows += want.on_boundary;
            FakeImage src = Random(c.ws, c.hs, c.ds, c.hs * 7 + c.ds), dst = Blank(c.wd, c.hd, c.dd);
            allocator_calls.clear();
            EXPECT_EQ(CallThiscall(volume ? kTriangleVolume : kTriangle2d, Converter(src, dst, c.filter)), 0u);
            std::vector<uint32_t> written;
            for (auto [kind, row, slice] : dst.calls) {
                if (!volume) {
                    written.push_back(row);
                } else if (row == 0) {
                    written.push_back(slice);
                }
            }
            EXPECT_EQ(written, want.written);
            if (volume) EXPECT_EQ(dst.calls.size(), c.hd * want.written.size());
            // After the lists, the node table and the source row: nodes and their buffers.
            uint32_t nodes = 0, allocations = 0;
            for (const auto& a : allocator_calls)
                if (a.slot == 0) nodes += allocations++ >= (volume ? 5u : 4u) && a.size == 12;
            EXPECT_EQ(nodes, want.nodes);
        }
    }
    EXPECT_GT(boundary_rows, 0u);  // some weights sum to exactly "one" with eps 0
}

// The buffer of a fresh node cannot be had: the node is destructed before its link was ever
// set from a list, so its link is cleared first. The blocks are handed out filled with the
// address of a decoy node, which a destructor following the stale link would release.
TEST_F(TriangleTest, AFreshNodeWithoutABufferIsDestructedWithItsLinkCleared) {
    Roles();
    const uint32_t decoy = AllocData(12);
    WriteWords(decoy, {0, 0, 0});
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), original = ReadGuestU32(vtable);
    auto count = std::make_shared<int>(0);
    WriteGuestU32(vtable, FakeAt([original, count, decoy](GuestContext* c) {
        const uint32_t size = ReadGuestU32(c->esp + 4);
        if ((*count)++ == 5) {  // U, V, the table, the source row, the node, then its buffer
            c->eax = 0;
            c->esp += 12;
            return;
        }
        CallGuestIndirect(c, original);
        for (uint32_t i = 0; i + 4 <= size; i += 4) WriteGuestU32(c->eax + i, decoy);
    }));
    const size_t live = heap_blocks.size();
    FakeImage src = Random(4, 8, 1, 11), dst = Blank(2, 4);
    EXPECT_EQ(CallThiscall(kTriangle2d, Converter(src, dst, 0)), kOutOfMemory);
    EXPECT_EQ(heap_blocks.size(), live);
    EXPECT_TRUE(dst.calls.empty());
}

TEST_F(TriangleTest, OutOfMemoryReleasesWhatTheGuestReleases) {
    Roles();
    const size_t live = heap_blocks.size();
    FakeImage src = Random(4, 8, 1, 11), codec_kind = Blank(2, 4);
    const uint32_t kind3_source = MakeFakeCodec(src, 6, 3), dest = MakeFakeCodec(codec_kind);
    EXPECT_EQ(CallThiscall(kTriangle2d, Converter(kind3_source, dest, 0)), kFail);
    // Allocations: U, V, node table, source row, then nodes and their buffers. Up to the
    // first node's buffer nothing is left behind.
    for (int failing : {0, 1, 2, 3, 4, 5}) {
        FailAllocations({failing});
        FakeImage dst = Blank(2, 4);
        EXPECT_EQ(CallThiscall(kTriangle2d, Converter(src, dst, 0)), kOutOfMemory) << failing;
        EXPECT_EQ(heap_blocks.size(), live) << failing;
        if (failing < 4) {
            EXPECT_TRUE(dst.calls.empty());
        }
    }
    // A node that cannot be had while others are gathering: the nodes in the table stay
    // allocated with their buffers (only the table, the free list, the lists and the source
    // row are released).
    {
        const std::map<uint32_t, uint32_t> before = heap_blocks;
        FailAllocations({8});
        FakeImage dst = Blank(2, 4);
        EXPECT_EQ(CallThiscall(kTriangle2d, Converter(src, dst, 0)), kOutOfMemory);
        std::map<uint32_t, uint32_t> left;
        for (const auto& [at, bytes] : heap_blocks)
            if (!before.count(at)) left[at] = bytes;
        size_t nodes = 0;
        for (const auto& [at, bytes] : left)
            if (bytes == 12) {
                ++nodes;
                EXPECT_TRUE(left.count(U(at))) << "the node's buffer is left with it";
                EXPECT_EQ(U(at + 8), 0u);
            }
        EXPECT_GT(nodes, 0u);
        EXPECT_EQ(left.size(), 2 * nodes);
    }
    const size_t before_volume = heap_blocks.size();
    for (int failing : {2, 5}) {
        FailAllocations({failing});
        FakeImage vsrc = Random(2, 2, 4, 12), vdst = Blank(2, 2, 2);
        EXPECT_EQ(CallThiscall(kTriangleVolume, Converter(vsrc, vdst, 0)), kOutOfMemory);
        EXPECT_EQ(heap_blocks.size(), before_volume);
    }
}

// Through the conversion driver with real codecs: a box job whose sizes are not halves, and
// a linear job that ran out of memory, are resampled here, as a triangle job would be.
TEST_F(TriangleTest, DeclinedBoxJobFinishesHere) {
    Roles();
    WriteFloat(0x23db40, 256.0f);
    const uint32_t source = AllocData(8 * 32);
    std::mt19937 rng(1123);
    for (uint32_t i = 0; i < 8 * 32; i += 4) WriteGuestU32(source + i, rng());
    auto run = [&](uint32_t filter) {
        const uint32_t dest = AllocData(3 * 16), converter = AllocData(12);
        const uint32_t result = CallThiscall(0x1c4df9, converter,
                                             {MakeBuffer(dest, 0x12, 16, 0, {0, 0, 3, 3, 0, 1}),
                                              MakeBuffer(source, 0x12, 32, 0, {0, 0, 8, 8, 0, 1}), filter});
        EXPECT_EQ(result, 0u) << filter;
        // The 3 pixels of each row; the word past them is the pitch's, which no job writes.
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t w : ReadWords(dest + 16 * y, 3)) pixels.push_back(w);
        return pixels;
    };
    const auto triangle = run(4);
    EXPECT_EQ(run(5), triangle);
    const auto triangle_flagged = run(0x80004);
    EXPECT_EQ(run(0x80005), triangle_flagged);
    EXPECT_NE(triangle, std::vector<uint32_t>(9, 0));
    // A linear job whose first tap table cannot be had, in the flat routine and then in the
    // volume routine (which takes depth 1 too), ends here as well.
    FailAllocations({2, 4});
    EXPECT_EQ(run(3), triangle);
}

}  // namespace TW_TEST_FILE_ID
