// The tangent-space builder against the gradient formula evaluated here on random quads
// (bit for bit, through a normaliser that computes in doubles), the named triangle, constant
// texture coordinates, the weld of close vertices, and the cross product.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the tangent-space builder, its vertex weld and the cross product on guest memory and
// compares the results bit for bit with the same arithmetic done here. The fixture replaces the
// buffer lock, the normaliser and the allocators with fakes that record calls, fill blocks with
// garbage and guard their ends. Vertices travel as raw 80-byte records: Put copies them in, a call
// changes them, Get or ReadInto copies them out. Reference recomputes the builder's results
// without the weld, so it holds only for positions that are far apart. The weld is also called
// directly, with its own expected sums.
constexpr uint32_t kBuild = 0x11a950, kWeld = 0x11a490, kCross = 0x11a430;
constexpr uint32_t kBound = 0x2557f0, kScale = 0x22f1d4, kOrientation = 0x22a038, kShare = 0x2311c4;
// Texture determinants whose size is not above this bound are skipped. It is a double in guest
// memory, while the other three constants are floats.
constexpr double kBoundValue = 1.0000000123e-7;
// In order: the numerator of the gradient's reciprocal, the dot product below which S x T is
// turned round, and the limit on the squared distance between welded vertices.
constexpr float kScaleValue = 1.01234567f, kOrientationValue = -0.0123457f, kShareValue = 0.000123457f;

using Vec = std::array<float, 3>;
// Mirrors the guest record byte for byte: pos at 0, normal at 12, other at 24, u and v at 36 and
// 40, s at 44, t at 56, st at 68.
struct Vertex {
    Vec pos, normal, other;
    float u, v;
    Vec s, t, st;
};
// Twenty floats without padding. This guards the size alone; swapping two fields would still pass
// and would shift what the guest code reads.
static_assert(sizeof(Vertex) == 80);

// The normaliser the fake stands in for: in doubles, each component rounded to f32.
Vec Normalised(Vec a) {
    const double s = double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2];
    // A zero vector stays zero instead of becoming NaN from 0/0. The constant-coordinate test
    // depends on it, as its S and T reach this point as zeros.
    if (s == 0) return {0, 0, 0};
    const double r = std::sqrt(s);
    return {float(a[0] / r), float(a[1] / r), float(a[2] / r)};
}

// Guest state shared by the tests. Blocks from the two allocators are kept in separate sets, so a
// block handed to the wrong free routine fails the erase check.
struct TangentTest : GuestFixture {
    void SetUp() override {
        GuestFixture::SetUp();
        WriteDouble(kBound, kBoundValue);
        WriteFloat(kScale, kScaleValue);
        WriteFloat(kOrientation, kOrientationValue);
        WriteFloat(kShare, kShareValue);
        // The fourth argument is where the caller wants the buffer's address; the fake stores
        // `vertices` there and keeps all five arguments for the test to compare.
        Fake(0x1aee70, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 locks.push_back(a);
                 WriteWords(a[3], {vertices});
                 return 0u;
             }));
        // Works in place: both arguments must be the same address, and the vector is read
        // completely before it is written back.
        Fake(0x1c0ec9, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], a[1]);
                 Vec v;
                 ReadInto(a[1], &v, 12);
                 v = Normalised(v);
                 WriteBytes(a[0], &v, 12);
                 return 0u;
             }));
        Fake(0x11000, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // news.size() is the number of earlier calls, so failing_new = 1 makes the second
                 // allocation return 0. The failed request is logged too, which keeps the count
                 // moving.
                 if (news.size() == failing_new) return news.push_back(a[0]), 0u;
                 const uint32_t b = AllocData(a[0] + 16);
                 // Garbage instead of zeros, so a count used before it is cleared gives a wrong
                 // result.
                 std::vector<uint8_t> g(a[0], 0x5A);
                 WriteBytes(b, g.data(), g.size());
                 std::vector<uint8_t> slack(16, 0xA7);   // must survive: nothing written past the block
                 WriteBytes(b + a[0], slack.data(), slack.size());
                 live.insert(b), news.push_back(a[0]), sizes[b] = a[0];
                 return b;
             }));
        Fake(0x11020, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(live.erase(a[0]), 1u);
                 // The 16 guard bytes are looked at when a block is freed. That is why the tests
                 // also expect `live` to be empty: a leaked block would never have its end
                 // checked.
                 for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ReadGuestU8(a[0] + sizes[a[0]] + i), 0xA7u) << "past the block";
                 return 0u;
             }));
        Fake(0x190054, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (calloc_fails) return 0u;
                 const uint32_t b = AllocData(a[0] * a[1] + 16);
                 std::vector<uint8_t> g(a[0] * a[1], 0x3C);   // zeroed by the routine itself
                 WriteBytes(b, g.data(), g.size());
                 calloc_live.insert(b);
                 return b;
             }));
        Fake(0x18fffc, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(calloc_live.erase(a[0]), 1u);
                 return 0u;
             }));
        vertices = AllocData(80 * 16);
        index_buffer = AllocData(12);
        indices = AllocData(64);
        // The builder gets this three-word record, not the indices themselves; the second word
        // points to them.
        WriteWords(index_buffer, {0x01010001, indices, 0});
    }
    void ReadInto(uint32_t address, void* out, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) static_cast<uint8_t*>(out)[i] = ReadGuestU8(address + i);
    }
    void Put(const std::vector<Vertex>& vs) { WriteBytes(vertices, vs.data(), vs.size() * 80); }
    std::vector<Vertex> Get(size_t count) {
        std::vector<Vertex> vs(count);
        ReadInto(vertices, vs.data(), count * 80);
        return vs;
    }
    void PutIndices(const std::vector<uint16_t>& is) { WriteBytes(indices, is.data(), is.size() * 2); }
    // The first argument is an arbitrary handle that reappears in the recorded lock. n is the
    // number of vertices and m the number of indices, so a quad of two triangles is Build(4, 6).
    uint32_t Build(uint32_t n, uint32_t m) { return CallCdecl(kBuild, {0xB0FFE4, n, index_buffer, m}); }

    uint32_t vertices = 0, index_buffer = 0, indices = 0;
    std::vector<std::vector<uint32_t>> locks;
    std::set<uint32_t> live, calloc_live;
    std::vector<uint32_t> news;
    std::map<uint32_t, uint32_t> sizes;
    size_t failing_new = SIZE_MAX;   // the mem_operator_new call, counted from 0, that returns 0
    bool calloc_fails = false;
};

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
// Comparing bits tells -0.0f from 0.0f, which == would not, and accepts no rounding difference.
void ExpectSame(const Vec& got, const Vec& want, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Bits(got[i]), Bits(want[i])) << what << "[" << i << "]";
}

// The builder's formula without the weld (the test's positions are far apart).
void Reference(std::vector<Vertex>& vs, const std::vector<uint16_t>& is) {
    // The triangles below add to s and t, so whatever the vertices held before must go first.
    for (auto& v : vs) v.s = v.t = {0, 0, 0};
    for (size_t t = 0; t + 2 < is.size(); t += 3) {
        Vertex &p0 = vs[is[t]], &p1 = vs[is[t + 1]], &p2 = vs[is[t + 2]];
        for (int k = 0; k < 3; ++k) {
            // The mix of widths is deliberate to the comparison: e2 and du2 are rounded to f32,
            // while e1, du1, dv1 and dv2 stay double. Making them uniform would change the last
            // bits and break the match.
            const double e1 = double(p1.pos[k]) - p0.pos[k], du1 = double(p1.u) - p0.u, dv1 = double(p1.v) - p0.v;
            const double e2 = float(double(p2.pos[k]) - p0.pos[k]), du2 = float(double(p2.u) - p0.u);
            const double dv2 = double(p2.v) - p0.v;
            // cx is the determinant of the texture edges and is the same for all three axes. For
            // the named triangle on axis 0, e1, e2, du1, du2 and dv2 are 1 and dv1 is 0, so cx =
            // 1, cy = -1 and cz = 0. Subtracting cy * r then gives S.x = +kScaleValue.
            const double cx = float(dv2 * du1 - du2 * dv1), cy = float(dv1 * e2 - dv2 * e1), cz = du2 * e1 - du1 * e2;
            // Skips triangles whose texture area collapses, before the division by cx. The negated
            // form also skips a NaN, for which the comparison is false.
            if (!(std::fabs(cx) > kBoundValue)) continue;
            const double r = kScaleValue / cx, s = cy * r, tz = float(cz * r);
            // A vertex shared by several triangles collects a contribution from each, rounded to
            // f32 after every subtraction, so triangle order matters to the last bit.
            for (Vertex* p : {&p0, &p1, &p2}) {
                p->s[k] = float(p->s[k] - s);
                p->t[k] = float(p->t[k] - tz);
            }
        }
    }
    // Runs after all triangles, since a vertex's sums are complete only then. S and T are
    // normalised before their cross product, and the normal before the dot product; S x T itself
    // is not normalised.
    for (auto& v : vs) {
        v.s = Normalised(v.s), v.t = Normalised(v.t);
        v.st = {float(double(v.s[1]) * v.t[2] - double(v.s[2]) * v.t[1]),
                float(double(v.s[2]) * v.t[0] - double(v.s[0]) * v.t[2]),
                float(double(v.s[0]) * v.t[1] - double(v.s[1]) * v.t[0])};
        v.normal = Normalised(v.normal);
        // The y and z products are added first and x last; another grouping could round
        // differently.
        const double d = double(v.st[0]) * v.normal[0] + (double(v.st[1]) * v.normal[1] + double(v.st[2]) * v.normal[2]);
        // A dot product slightly below zero, down to the threshold, leaves the vector alone.
        // Negating each component turns 0 into -0, which the named triangle expects.
        if (d < kOrientationValue) v.st = {-v.st[0], -v.st[1], -v.st[2]};
    }
}

TEST_F(TangentTest, TheNamedTriangle) {
    std::vector<Vertex> vs(3);
    const float pos[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    for (int i = 0; i < 3; ++i) {
        // Texture coordinates equal the x and y positions, so S should follow x and T follow y.
        // The normal points to -z, against S x T, to force the turn.
        vs[i] = {{pos[i][0], pos[i][1], 0}, {0, 0, -1}, {7.5f, 8.5f, 9.5f}, pos[i][0], pos[i][1], {3, 3, 3}, {4, 4, 4}, {5, 5, 5}};
    }
    Put(vs);
    PutIndices({0, 1, 2});
    EXPECT_EQ(Build(3, 3), 0u);
    // The out address is taken from the record itself because it can't be known beforehand; the
    // comparison still fixes the other arguments and a single lock.
    EXPECT_EQ(locks, (std::vector<std::vector<uint32_t>>{{0xB0FFE4, 0, 0, locks[0][3], 0}}));
    for (const Vertex& v : Get(3)) {
        ExpectSame(v.s, {1, 0, 0}, "S");
        ExpectSame(v.t, {0, 1, 0}, "T");
        ExpectSame(v.st, {-0.0f, -0.0f, -1}, "S x T turned to the normal");
        ExpectSame(v.other, {7.5f, 8.5f, 9.5f}, "untouched");
    }
    // Before normalisation S.x and T.y hold c: seen through a normaliser that records.
    std::vector<Vec> seen;
    // Writes nothing back, so the builder continues with unnormalised vectors and `seen` holds the
    // raw sums.
    Fake(0x1c0ec9, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             Vec v;
             ReadInto(a[1], &v, 12);
             return seen.push_back(v), 0u;
         }));
    // The first build overwrote the vertices, so they are put back before the next one.
    Put(vs);
    Build(3, 3);
    // Three vertices with three vectors each, in the order S, T, normal. S x T is not sent to the
    // normaliser.
    ASSERT_EQ(seen.size(), 9u);
    ExpectSame(seen[0], {kScaleValue, 0, 0}, "S before");
    ExpectSame(seen[1], {0, kScaleValue, 0}, "T before");
    ExpectSame(seen[2], {0, 0, -1}, "normal");
    // A threshold below -1 keeps S x T as it is.
    WriteFloat(kOrientation, -1.5f);
    // Restores a working normaliser. The dot product is -1, which is not below -1.5, so S x T
    // keeps its +z direction.
    Fake(0x1c0ec9, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
             Vec v;
             ReadInto(a[1], &v, 12);
             v = Normalised(v);
             return WriteBytes(a[0], &v, 12), 0u;
         }));
    Put(vs);
    Build(3, 3);
    ExpectSame(Get(1)[0].st, {0, 0, 1}, "kept");
}

TEST_F(TangentTest, ConstantTextureCoordinatesContributeNothing) {
    std::vector<Vertex> vs(3);
    // With the same u and v everywhere, all texture edges are 0 and so is cx. Each axis is
    // skipped, and the 9s must be replaced by zeros, not kept.
    for (int i = 0; i < 3; ++i) vs[i] = {{float(i), float(i * i), 2}, {0, 1, 0}, {}, 0.25f, 0.75f, {9, 9, 9}, {9, 9, 9}, {}};
    Put(vs);
    PutIndices({2, 0, 1});
    Build(3, 3);
    for (const Vertex& v : Get(3)) {
        ExpectSame(v.s, {0, 0, 0}, "S");
        ExpectSame(v.t, {0, 0, 0}, "T");
    }
}

TEST_F(TangentTest, RandomQuadsMatchTheFormulaBitForBit) {
    std::mt19937 rng(152);
    std::uniform_real_distribution<float> pos(-3.0f, 3.0f), uv(-1.0f, 2.0f);
    for (int round = 0; round < 300; ++round) {
        std::vector<Vertex> vs(4);
        for (Vertex& v : vs) {
            v.pos = {pos(rng) + 0.1234567f, pos(rng), pos(rng)};
            v.normal = {pos(rng), pos(rng), pos(rng)};
            v.other = {1.25f, 2.25f, 3.25f};
            v.u = uv(rng), v.v = uv(rng);
            v.s = v.t = v.st = {pos(rng), pos(rng), pos(rng)};   // garbage, cleared or overwritten
        }
        // Such rounds are even, so the indices are {3, 1, 0, 2, 3, 1}. In the first triangle,
        // corners 3 and 0 share coordinates, so du2 and dv2 are 0, cx is 0 and only the second
        // triangle contributes.
        if (round % 10 == 0) vs[3].u = vs[0].u, vs[3].v = vs[0].v;   // a degenerate triangle now and then
        const std::vector<uint16_t> is = round % 2 ? std::vector<uint16_t>{0, 1, 2, 0, 2, 3}
                                                   : std::vector<uint16_t>{3, 1, 0, 2, 3, 1};
        Put(vs);
        PutIndices(is);
        ASSERT_EQ(Build(4, 6), 0u);
        // Overwrites vs with the expected results, so it has to come after Put has copied the
        // inputs.
        Reference(vs, is);
        const auto got = Get(4);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " vertex " << i);
            ExpectSame(got[i].s, vs[i].s, "S");
            ExpectSame(got[i].t, vs[i].t, "T");
            ExpectSame(got[i].st, vs[i].st, "S x T");
            ExpectSame(got[i].normal, vs[i].normal, "normal");
            ExpectSame(got[i].pos, vs[i].pos, "position");
            ExpectSame(got[i].other, vs[i].other, "untouched");
        }
        if (HasFailure()) break;
    }
    EXPECT_TRUE(live.empty());
    EXPECT_TRUE(calloc_live.empty());
}

TEST_F(TangentTest, CloseVerticesAreWeldedAndTheNormalOnlyUnderTheFlag) {
    // Just the low byte of the flag counts: 0xFFFFFF00 has a zero low byte and leaves the normals,
    // while 0x101 has 1 there and merges them.
    for (uint32_t flag : {0u, 0xFFFFFF00u, 0x101u}) {
        SCOPED_TRACE(flag);
        std::vector<Vertex> vs(4);
        vs[0] = {{1, 2, 3}, {0.5f, 0.25f, 0.125f}, {}, 0, 0, {1, 0.3f, 0}, {0, 1, 0.2f}, {0.1f, 0.2f, 1}};
        vs[1] = vs[0];
        vs[1].pos = {1.0f, 2.0f, 3.011f};   // 0.011^2 = 0.000121 below the share distance
        vs[1].s = {0.2f, 1, 0.7f}, vs[1].t = {0.9f, 0.1f, 0.3f}, vs[1].st = {0.6f, 0.1f, 0.2f}, vs[1].normal = {0, 2, 0};
        vs[2] = vs[0];
        // From vertex 0 the squared distance is 0.0112^2 = 0.00012544, above the limit of
        // 0.000123457; from vertex 1 it is 0.0002^2, far below it.
        vs[2].pos = {1.0f, 2.0f, 3.0112f};  // within reach of vertex 1 only: partners are not chained
        vs[2].s = {5, 6, 7};
        vs[3] = vs[0];
        vs[3].pos = {4, 2, 3};              // far from all
        vs[3].s = {8, 8, 8};
        Put(vs);
        EXPECT_EQ(CallCdecl(kWeld, {vertices, 4, 0xDEAD0001, 0xDEAD0002, flag}), 0u);
        const auto got = Get(4);
        // The expected group value: vertex 0 plus its partner, rounded to f32 and then normalised.
        // Both members receive the same result.
        auto sum = [&](Vec Vertex::*f) {
            Vec s = vs[0].*f;
            for (int c = 0; c < 3; ++c) s[c] = float(double(s[c]) + (vs[1].*f)[c]);
            return Normalised(s);
        };
        for (int i : {0, 1}) {
            ExpectSame(got[i].s, sum(&Vertex::s), "S");
            ExpectSame(got[i].t, sum(&Vertex::t), "T");
            ExpectSame(got[i].st, sum(&Vertex::st), "S x T");
            ExpectSame(got[i].normal, (flag & 0xFF) ? sum(&Vertex::normal) : vs[i].normal, "normal");
        }
        // Vertex 1 was a partner of 0, so its own group with 2 is not merged.
        ExpectSame(got[2].s, vs[2].s, "third");
        ExpectSame(got[3].s, vs[3].s, "far");
        // One byte of count for each of the 4 vertices, then a list for vertex 0 (partner 1) and
        // one for vertex 1 (partner 2). A list looks at later vertices only, so 2 and 3 need none.
        EXPECT_EQ(news, (std::vector<uint32_t>{4, 100, 100}));
        EXPECT_TRUE(live.empty());
        EXPECT_TRUE(calloc_live.empty());
        news.clear();
    }
}

TEST_F(TangentTest, AVertexKeepsAtMostFiftyPartnersAndTenOrMoreAreNotMerged) {
    // 12 vertices at one place: vertex 0 has 11 partners, 1 has 10 ... 3 has 8 (merged).
    std::vector<Vertex> vs(12);
    for (int i = 0; i < 12; ++i) vs[i] = {{0, 0, 0}, {0, 0, 1}, {}, 0, 0, {float(i + 1), 0, 0}, {0, float(i + 2), 0}, {0, 0, 1}};
    Put(vs);
    CallCdecl(kWeld, {vertices, 12, 0, 0, 0});
    const auto got = Get(12);
    // Vertex 1 is the telling one: its S stays {2, 0, 0}, where a merge would have made it {1, 0,
    // 0}. Being listed by these two unmerged vertices does not stop vertex 2 from leading its own
    // group.
    for (int i : {0, 1}) ExpectSame(got[i].s, vs[i].s, "ten or more keep their own");
    ExpectSame(got[2].s, {1, 0, 0}, "nine partners merged");
    for (int i = 3; i < 12; ++i) ExpectSame(got[i].s, {1, 0, 0}, "merged with vertex 2");
}

// 53 vertices at one place: the first three have 52, 51 and 50 partners, and each list keeps
// 50 (100 bytes, nothing written past it). The first vertex with fewer than ten, 43, merges
// its nine partners: every sum rounded to f32 as it is added.
TEST_F(TangentTest, AListKeepsFiftyPartnersAndTheSumsRoundAtEachAddition) {
    constexpr int kCount = 53;
    // The fixture's buffer has room for 16 vertices, so this test allocates its own.
    const uint32_t many = AllocData(80 * kCount);
    std::vector<Vertex> vs(kCount);
    for (int i = 0; i < kCount; ++i) {
        const float f = 0.1f * float(i + 1) + 1.0f / 3.0f;
        vs[i] = {{0.5f, 0.25f, 0}, {0, f, 1}, {}, 0, 0, {f, 1.0f / 7.0f, 0}, {0.3f, f, 0.7f}, {f, f, 1.0f / 9.0f}};
    }
    WriteBytes(many, vs.data(), sizeof(Vertex) * kCount);
    EXPECT_EQ(CallCdecl(kWeld, {many, kCount, 0, 0, 1}), 0u);
    std::vector<Vertex> got(kCount);
    ReadInto(many, got.data(), sizeof(Vertex) * kCount);
    // 53 requests: one for the counts and 52 lists, the last vertex having no later partner.
    EXPECT_EQ(news.size(), 1u + (kCount - 1));   // the counts and one list per vertex with a partner
    // 50 entries of two bytes. Vertex 0 has 52 partners, which would need 104, so the guard bytes
    // catch a list that ignores the limit.
    EXPECT_EQ(news[1], 100u);
    // Vertex 42 still has ten partners (43 to 52) and keeps its own vectors; vertex 43 has nine
    // and leads the merge.
    for (int i = 0; i < 43; ++i) ExpectSame(got[i].s, vs[i].s, "ten or more partners keep their own");
    // Partners are added in index order with rounding at each step; summing in double and rounding
    // once could give other bits.
    auto sum = [&](Vec Vertex::*f) {
        Vec s = vs[43].*f;
        for (int j = 44; j < kCount; ++j)
            for (int c = 0; c < 3; ++c) s[c] = float(double(s[c]) + (vs[j].*f)[c]);
        return Normalised(s);
    };
    for (int i = 43; i < kCount; ++i) {
        ExpectSame(got[i].s, sum(&Vertex::s), "S");
        ExpectSame(got[i].t, sum(&Vertex::t), "T");
        ExpectSame(got[i].st, sum(&Vertex::st), "S x T");
        ExpectSame(got[i].normal, sum(&Vertex::normal), "normal");
    }
    EXPECT_TRUE(live.empty());
}

TEST_F(TangentTest, ZeroCountsDoNothingButTheWeldsArrays) {
    std::vector<Vertex> vs(1);
    vs[0].s = {1, 2, 3};
    Put(vs);
    PutIndices({0, 0, 0});
    EXPECT_EQ(Build(0, 0), 0u);
    ExpectSame(Get(1)[0].s, {1, 2, 3}, "untouched");
    // The weld still runs and asks for a counts block of zero bytes, which must be freed like any
    // other.
    EXPECT_EQ(news, std::vector<uint32_t>{0});
    EXPECT_TRUE(live.empty() && calloc_live.empty());
}

// Each of the weld's blocks that cannot be had stops the program before it is cleared or
// filled; the two vertices share a position, so the first needs a partner list.
TEST_F(TangentTest, AWeldBlockThatCannotBeHadStopsTheProgram) {
    // Allocation 0 is the counts block and allocation 1 the first partner list; the list array
    // between them comes from the other allocator, hence the separate switch.
    struct Case {
        size_t failing_new;
        bool calloc_fails;
        const char* message;
    } cases[] = {
        {0, false, "the partner counts could not be allocated"},
        {SIZE_MAX, true, "the partner list array could not be allocated"},
        {1, false, "a partner list could not be allocated"},
    };
    std::vector<Vertex> vs(2);
    vs[0].pos = vs[1].pos = {1.5f, 2.5f, 3.5f};
    Put(vs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        failing_new = c.failing_new, calloc_fails = c.calloc_fails;
        // The death test runs the call in a child process, so `news` stays empty here and
        // failing_new counts from 0 again in each case.
        EXPECT_DEATH(CallCdecl(kWeld, {vertices, 2, 0, 0, 0}), c.message);
    }
}

TEST_F(TangentTest, TheCrossProductMayWriteOverAnOperand) {
    std::mt19937 rng(430);
    std::uniform_real_distribution<float> d(-5, 5);
    const uint32_t a = AllocData(16), b = AllocData(16), out = AllocData(16);
    for (int round = 0; round < 200; ++round) {
        const Vec x{d(rng), d(rng), d(rng)}, y{d(rng), d(rng), d(rng)};
        // Products and differences are taken in double and rounded to f32 once per component.
        const Vec want{float(double(x[1]) * y[2] - double(x[2]) * y[1]), float(double(x[2]) * y[0] - double(x[0]) * y[2]),
                       float(double(x[0]) * y[1] - double(x[1]) * y[0])};
        WriteBytes(a, &x, 12), WriteBytes(b, &y, 12);
        EXPECT_EQ(CallCdecl(kCross, {out, a, b}), out);
        Vec got;
        ReadInto(out, &got, 12);
        ExpectSame(got, want, "out");
        // Comes second because it destroys operand a. Later components still need x[0] and x[1],
        // so the routine must have read them before it stores over them.
        EXPECT_EQ(CallCdecl(kCross, {a, a, b}), a);
        ReadInto(a, &got, 12);
        ExpectSame(got, want, "over a");
    }
}

}  // namespace TW_TEST_FILE_ID
