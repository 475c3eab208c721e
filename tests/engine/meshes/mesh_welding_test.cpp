// The vertex weld of an indexed triangle against a model of its rules on seeded random
// triangles (positions and normals through the real tolerance comparisons, texture
// coordinates within the material's tolerances), its edge rows, its secondary entries from
// prepared frames and its catch funclets; and the hard-edge list against a Python model of
// its rules over a table of meshes, with the unwind steps of its frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kConstruct = 0xffe80, kHardEdges = 0x100100;
constexpr uint32_t kWeldHandler = 0x1a3730, kHardEdgesHandler = 0x1a375f;
// The image's constants, full mantissas, each its own: the sign reference, the unit
// constant, VectorNearlyEqual's and VectorNearlyEqual_b's tolerances.
constexpr uint32_t kSignWord = 0x39C3A5B7, kUnitWord = 0x3F81A7C5, kToleranceWord = 0x3C23D70B,
                   kToleranceBWord = 0x3CF1A9FB;
constexpr int32_t kSizeU = 303, kSizeV = 157, kNoMaterialSize = 256;
constexpr uint32_t kQuietNan = 0x7FC01234;

inline float F(uint32_t w) { return std::bit_cast<float>(w); }
inline uint32_t W(float f) { return std::bit_cast<uint32_t>(f); }
inline uint32_t W(double d) { return std::bit_cast<uint32_t>(static_cast<float>(d)); }

using Corner = std::array<uint32_t, 8>;    // position, normal, U, V
using Vertex = std::array<uint32_t, 11>;   // position, normal, colour, U, V, second U and V
using Indexed = std::array<uint32_t, 8>;   // three indices, face vector, material, flags
struct Source {
    std::array<Corner, 3> corners{};
    std::array<uint32_t, 3> face{};
    uint32_t material = 0, flags = 0;
};

// The weld's rules as stated, over host copies of the container's vertices.
struct WeldModel {
    double sign = F(kSignWord), tolerance = F(kToleranceWord), tolerance_b = F(kToleranceBWord), unit = F(kUnitWord);
    std::vector<Vertex> vertices;
    int32_t max = 0;

    bool Near(const uint32_t* a, const uint32_t* b, double t) const {
        for (int c = 0; c < 3; ++c) {
            double d = double{F(a[c])} - F(b[c]);
            if (!(d >= sign)) d = -d;
            if (d > t) return false;
        }
        return true;
    }
    bool TextureNear(uint32_t a, uint32_t b, float t) const {
        double d = double{F(a)} - F(b);
        if (!(d >= sign)) d = -d;
        return !(d > t);
    }
    Indexed Construct(const Source& s, int32_t size_u, int32_t size_v, uint32_t flip) {
        Indexed out{0, 0, 0, s.face[0], s.face[1], s.face[2], s.material, s.flags & ~0x100u};
        const float tu = static_cast<float>(unit / size_u), tv = static_cast<float>(unit / size_v);
        for (uint32_t k = 0; k < 3; ++k) {
            const Corner& c = s.corners[k];
            Vertex v{c[0], c[1], c[2], c[3], c[4], c[5], 0xFF000000, c[6], c[7], 0, 0};
            if (flip)
                for (int i = 3; i < 6; ++i) v[i] = W(-double{F(c[i])});
            int32_t found = -1;
            for (size_t i = 0; i < vertices.size() && found < 0; ++i) {
                const Vertex& e = vertices[i];
                if (Near(&e[0], &v[0], tolerance_b) && Near(&e[3], &v[3], tolerance) && TextureNear(e[7], v[7], tu) &&
                    TextureNear(e[8], v[8], tv))
                    found = static_cast<int32_t>(i);
            }
            if (found < 0) {
                found = static_cast<int32_t>(vertices.size());
                vertices.push_back(v);
                const int32_t n = found + 1;
                if (n > max) max = n + 3 * n / 8 + 32;
            }
            out[flip ? 2 - k : k] = static_cast<uint32_t>(found);
        }
        return out;
    }
};

struct WeldTest : EngineFixture {
    uint32_t material_a = 0, material_b = 0;
    std::vector<uint32_t> reallocation_sizes;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteWords(0x22a038, {kSignWord});
        WriteWords(0x22f1d4, {kUnitWord});
        WriteWords(0x2311c4, {kToleranceWord});
        WriteWords(0x252e88, {kToleranceBWord});
        material_a = Material(kSizeU, kSizeV);
        material_b = Material(1021, 64);
    }
    // A material object whose U and V sizes lie beside words of their own.
    uint32_t Material(int32_t u, int32_t v) {
        const uint32_t m = AllocData(72);
        for (uint32_t i = 0; i < 18; ++i) WriteGuestU32(m + 4 * i, 0x3A700000 + i);
        WriteWords(m + 60, {static_cast<uint32_t>(u), static_cast<uint32_t>(v)});
        return m;
    }
    std::pair<int32_t, int32_t> Sizes(uint32_t material) const {
        if (material == 0) return {kNoMaterialSize, kNoMaterialSize};
        return {static_cast<int32_t>(ReadGuestU32(material + 60)), static_cast<int32_t>(ReadGuestU32(material + 64))};
    }
    uint32_t PutSource(const Source& s, uint32_t a = 0) {
        if (a == 0) a = AllocData(120);
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t i = 0; i < 8; ++i) WriteGuestU32(a + 32 * k + 4 * i, s.corners[k][i]);
        WriteWords(a + 96, {s.face[0], s.face[1], s.face[2], s.material, s.flags, 0x0DDBA11});
        return a;
    }
    // A container (its vertex array at +60, the words around it its own) holding `vertices`
    // in a heap block of `max` elements.
    uint32_t Container(const std::vector<Vertex>& vertices, uint32_t max) {
        const uint32_t c = AllocData(80);
        for (uint32_t i = 0; i < 20; ++i) WriteGuestU32(c + 4 * i, 0xC0C00000 + i);
        uint32_t data = 0;
        if (max) {
            const uint32_t allocator = ReadGuestU32(0x2961a0);
            data = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {max * 44, 0});
        }
        for (size_t i = 0; i < vertices.size(); ++i)
            for (uint32_t w = 0; w < 11; ++w) WriteGuestU32(data + 44 * static_cast<uint32_t>(i) + 4 * w, vertices[i][w]);
        WriteWords(c + 60, {data, static_cast<uint32_t>(vertices.size()), max});
        return c;
    }
    std::vector<Vertex> Vertices(uint32_t container) {
        std::vector<Vertex> out(ReadGuestU32(container + 64));
        const uint32_t data = ReadGuestU32(container + 60);
        for (size_t i = 0; i < out.size(); ++i)
            for (uint32_t w = 0; w < 11; ++w) out[i][w] = ReadGuestU32(data + 44 * static_cast<uint32_t>(i) + 4 * w);
        return out;
    }
    Indexed Triangle(uint32_t at) {
        Indexed t;
        for (uint32_t w = 0; w < 8; ++w) t[w] = ReadGuestU32(at + 4 * w);
        return t;
    }
    // The stack below the arguments holds garbage, so a local the weld does not write shows.
    void GarbleStack() {
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop; a += 4) WriteGuestU32(a, 0xA5A50000 | (a & 0xFFFF));
    }
    uint32_t GarbledTriangle(uint32_t t = 0) {
        if (t == 0) t = AllocData(32);
        for (uint32_t w = 0; w < 8; ++w) WriteGuestU32(t + 4 * w, 0x7A7A0000 + w);
        return t;
    }
    Indexed Construct(uint32_t self, uint32_t source, uint32_t container, uint32_t flip) {
        GarbleStack();
        EXPECT_EQ(CallThiscall(kConstruct, self, {source, container, flip}), self);
        return Triangle(self);
    }
    // The weld of `s` into a fresh garbled triangle.
    Indexed Construct(const Source& s, uint32_t container, uint32_t flip) {
        const uint32_t self = GarbledTriangle(), source = PutSource(s);
        return Construct(self, source, container, flip);
    }

    // A frame as the weld's prologue builds it, entered at a secondary entry: the guard
    // registered (state 0), the locals (found index, k, this, the tolerances, the candidate)
    // and the saved registers. Returns the esp of the entry.
    struct WeldLocals {
        uint32_t source, container, flip, self, k, found;
        float tolerance_u, tolerance_v;
        Vertex candidate;
    };
    uint32_t chain_before = 0;
    uint32_t EnterFrame(const WeldLocals& l) {
        PrepareCall({l.source, l.container, l.flip});
        const uint32_t entry_esp = ctx.esp;
        chain_before = ReadGuestU32(kpcr);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        const uint32_t ebp = ctx.esp;
        WriteWords(ebp - 0xc, {chain_before, kWeldHandler, 0});
        WriteGuestU32(kpcr, ebp - 0xc);
        for (uint32_t a = ebp - 0x58; a < ebp - 0x10; a += 4) WriteGuestU32(a, 0xA5A50000 | (a & 0xFFFF));
        WriteWords(ebp - 0x2c, {W(l.tolerance_v), W(l.tolerance_u), l.self, l.k, l.found});
        for (uint32_t w = 0; w < 11; ++w) WriteGuestU32(ebp - 0x58 + 4 * w, l.candidate[w]);
        ctx.esp = ebp - 0x58;
        for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, r);
        }
        WriteGuestU32(ebp - 0x10, ctx.esp);
        ctx.ebp = ebp;
        ctx.ebx = 0xB0000EB0;
        ctx.esi = 0xE5100E51;
        ctx.edi = 0xED100ED1;
        ctx.eax = 0xEA100EA1;
        ctx.ecx = 0xEC100EC1;
        ctx.edx = 0xED200ED2;
        return entry_esp;
    }
    // The entry ran to the weld's end: ret 12 with eax = this, the frame and the chain gone.
    void Run(uint32_t entry, uint32_t entry_esp, uint32_t self) {
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, entry_esp + 16) << std::hex << entry;
        EXPECT_EQ(ctx.eax, self);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), chain_before);
    }
};

// Distinct corners with values of their own.
Source Distinct() {
    Source s;
    for (uint32_t k = 0; k < 3; ++k)
        s.corners[k] = {W(1.7f + 3.1f * k), W(-2.3f * k + 0.4f), W(9.9f - k), W(0.3f + 0.01f * k), W(-0.6f), W(0.7f),
                        W(0.125f * k + 0.0371f), W(0.9f - 0.2f * k)};
    s.face = {W(0.1234f), W(-0.5678f), W(0.8122f)};
    s.flags = 0x2468ACE1;
    return s;
}

TEST_F(WeldTest, MatchesTheRulesOnRandomTriangles) {
    std::mt19937 rng(208);
    const float tol = F(kToleranceWord), tol_b = F(kToleranceBWord);
    const float positions[3][3] = {{12.3456f, -7.891f, 0.4521f}, {-3.21f, 55.5f, 1.0625f}, {0.001f, 0.002f, -9.75f}};
    const float normals[2][3] = {{0.267f, -0.534f, 0.802f}, {-0.96f, 0.12f, 0.252f}};
    const float texture[3] = {0.3125f, 0.72f, 0.0041f};
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    // A value off `base` by a step around the tolerance `t`, or a quiet NaN now and then.
    auto near = [&](float base, double t) {
        if (pick(64) == 0) return (pick(2) ? 0x80000000u : 0u) | kQuietNan;
        const double steps[] = {0, 0.5, 1.0, 1.0 + 1.0 / (1 << 20), 1.5, -0.5, -1.0, -1.0 - 1.0 / (1 << 20), -2.0};
        return W(base + t * steps[pick(9)]);
    };
    const uint32_t materials[] = {0, material_a, material_b};
    const uint32_t flips[] = {0, 1, 0x100, 0x80000000};
    int reused = 0, appended = 0;
    const uint32_t source = AllocData(120), self = AllocData(32);
    for (int round = 0; round < 400; ++round) {
        WeldModel model;
        std::vector<Corner> earlier;
        const uint32_t container = Container({}, 0);
        for (int t = 0; t < 8; ++t) {
            Source s;
            s.material = materials[pick(3)];
            const auto [su, sv] = Sizes(s.material);
            const double tu = double{F(kUnitWord)} / (pick(2) ? su : kNoMaterialSize);
            const double tv = double{F(kUnitWord)} / (pick(2) ? sv : kNoMaterialSize);
            // A corner is new, or an earlier one of the round with one component moved.
            for (Corner& c : s.corners) {
                if (!earlier.empty() && pick(3) != 0) {
                    c = earlier[pick(static_cast<int>(earlier.size()))];
                    const int i = pick(8);
                    c[i] = near(F(c[i]), i < 3 ? tol_b : i < 6 ? tol : i == 6 ? tu : tv);
                } else {
                    const int p = pick(3), n = pick(2);
                    for (int i = 0; i < 3; ++i) c[i] = near(positions[p][i], tol_b);
                    for (int i = 0; i < 3; ++i) c[3 + i] = near(normals[n][i], tol);
                    c[6] = near(texture[pick(3)], tu);
                    c[7] = near(texture[pick(3)], tv);
                }
                earlier.push_back(c);
            }
            s.face = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())};
            s.flags = static_cast<uint32_t>(rng());
            const uint32_t flip = flips[pick(4)];
            const size_t before = model.vertices.size();
            const Indexed want = model.Construct(s, su, sv, flip);
            appended += static_cast<int>(model.vertices.size() - before);
            reused += 3 - static_cast<int>(model.vertices.size() - before);
            GarbledTriangle(self);
            PutSource(s, source);
            const Indexed got = Construct(self, source, container, flip);
            ASSERT_EQ(got, want) << "round " << round << " triangle " << t;
            ASSERT_EQ(Vertices(container), model.vertices) << "round " << round << " triangle " << t;
            ASSERT_EQ(ReadGuestU32(container + 68), static_cast<uint32_t>(model.max));
        }
    }
    // Both outcomes are common, so the boundaries are crossed both ways.
    EXPECT_GT(reused, 2000);
    EXPECT_GT(appended, 2000);
}

TEST_F(WeldTest, AnEmptyArrayTakesTheCornersInOrderUnlessTwoMatch) {
    const Source distinct = Distinct();
    uint32_t container = Container({}, 0);
    EXPECT_EQ(Construct(distinct, container, 0),
              (Indexed{0, 1, 2, distinct.face[0], distinct.face[1], distinct.face[2], 0, 0x2468ACE1 & ~0x100u}));
    EXPECT_EQ(ReadWords(container + 60 + 4, 2), (std::vector<uint32_t>{3, 33}));
    const Corner& c = distinct.corners[1];
    EXPECT_EQ(Vertices(container)[1], (Vertex{c[0], c[1], c[2], c[3], c[4], c[5], 0xFF000000, c[6], c[7], 0, 0}));

    Source twice = distinct;
    twice.corners[2] = twice.corners[0];
    container = Container({}, 0);
    const Indexed t = Construct(twice, container, 0);
    EXPECT_EQ((std::vector<uint32_t>{t[0], t[1], t[2]}), (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(ReadGuestU32(container + 64), 2u);
}

TEST_F(WeldTest, FlagsLoseOnlyBit0x100) {
    for (auto [flags, want] : {std::pair{0xFFFFFFFFu, 0xFFFFFEFFu}, std::pair{0x100u, 0u}, std::pair{0x12345778u, 0x12345678u},
                               std::pair{0xFEu, 0xFEu}}) {
        Source s = Distinct();
        s.flags = flags;
        s.material = material_b;
        const Indexed t = Construct(s, Container({}, 0), 0);
        EXPECT_EQ(t[7], want) << std::hex << flags;
        EXPECT_EQ(t[6], material_b);
    }
}

TEST_F(WeldTest, ANanComponentMatches) {
    // The stored vertex has a NaN in its position's y, its normal's z and its V; the
    // candidate is far off in each of them and equal in the rest.
    const Source s = Distinct();
    const Corner& c = s.corners[0];
    Vertex stored{c[0], kQuietNan, c[2], c[3], c[4], kQuietNan | 0x80000000, 0xFF000000, c[6], kQuietNan, 0, 0};
    Source far = s;
    far.corners[0][1] = W(F(c[1]) + 40.0f);
    far.corners[0][5] = W(F(c[5]) - 3.0f);
    far.corners[0][7] = W(F(c[7]) + 0.5f);
    const uint32_t container = Container({stored}, 4);
    EXPECT_EQ(Construct(far, container, 0)[0], 0u);
    EXPECT_EQ(ReadGuestU32(container + 64), 3u);
}

TEST_F(WeldTest, TextureDifferencesMeetTheF32ToleranceOfTheMaterialsSize) {
    // For each axis and size: q = unit / size in double, its f32 t. A difference exactly t
    // matches and one f32 step above it does not; one strictly between q and t matches
    // exactly when t is the larger (the tolerance is compared as the f32 it is stored as;
    // sizes that are powers of two divide exactly). Each axis has a size whose t is below q
    // (303 and 127) and one whose t is above it, so a difference rounded to f32 shows too.
    struct Row {
        uint32_t material;
        int axis;  // 6 U, 7 V
        int32_t size;
    };
    const uint32_t material_c = Material(419, 127);
    const Row rows[] = {{0, 6, 256},          {0, 7, 256},           {material_a, 6, kSizeU}, {material_a, 7, kSizeV},
                        {material_b, 6, 1021}, {material_b, 7, 64}, {material_c, 7, 127}};
    for (const Row& r : rows) {
        const double q = double{F(kUnitWord)} / r.size;
        const float t = static_cast<float>(q);
        const float tiny = static_cast<float>((double{t} - q) / 2);
        const struct {
            float stored, candidate;
            bool reused;
        } cases[] = {{t, 0.0f, true},
                     {std::nextafter(t, 1.0f), 0.0f, false},
                     {-t, 0.0f, true},  // negated by the sign test
                     {t, tiny, t >= q}};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << r.material << " axis " << r.axis << " " << c.stored);
            Source s = Distinct();
            s.material = r.material;
            s.corners[0][r.axis] = W(c.candidate);
            Vertex stored{s.corners[0][0], s.corners[0][1], s.corners[0][2], s.corners[0][3], s.corners[0][4],
                          s.corners[0][5], 0xFF000000, s.corners[0][6], s.corners[0][7], 0, 0};
            stored[r.axis + 1] = W(c.stored);
            const uint32_t container = Container({stored}, 4);
            EXPECT_EQ(Construct(s, container, 0)[0], c.reused ? 0u : 1u);
        }
    }
}

TEST_F(WeldTest, FlippingReversesTheSlotsAndNegatesTheNormals) {
    const Source s = Distinct();
    const uint32_t container = Container({}, 0);
    // A flag with only a high bit set still flips.
    const Indexed flipped = Construct(s, container, 0x80000000);
    EXPECT_EQ((std::vector<uint32_t>{flipped[0], flipped[1], flipped[2]}), (std::vector<uint32_t>{2, 1, 0}));
    const std::vector<Vertex> v = Vertices(container);
    ASSERT_EQ(v.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(v[k][3], s.corners[k][3] ^ 0x80000000) << k;  // the corner's own order
        EXPECT_EQ(v[k][5], s.corners[k][5] ^ 0x80000000) << k;
    }
    // The unflipped copies stay apart.
    const Indexed plain = Construct(s, container, 0);
    EXPECT_EQ((std::vector<uint32_t>{plain[0], plain[1], plain[2]}), (std::vector<uint32_t>{3, 4, 5}));

    // A normal within half the tolerance of zero in every component welds both ways; one
    // f32 step more in one component does not.
    const float half = F(kToleranceWord) / 2;
    for (auto [z, reused] : {std::pair{-half, true}, std::pair{std::nextafter(half, 1.0f), false}}) {
        Source small = s;
        small.corners[1][3] = W(half);
        small.corners[1][4] = W(-half * 0.25f);
        small.corners[1][5] = W(z);
        const uint32_t both = Container({}, 0);
        Construct(small, both, 0);
        const Indexed again = Construct(small, both, 1);
        EXPECT_EQ(again[1], reused ? 1u : 4u) << z;
    }
}

TEST_F(WeldTest, AppendingToAFullArrayGrowsItByTheRule) {
    // count = max = 40, and a triangle of three equal corners far from all of them.
    std::vector<Vertex> stored(40);
    for (uint32_t i = 0; i < 40; ++i) stored[i] = {W(1000.0f + i), 0, 0, 0, 0, 0, 0xFF000000, 0, 0, 0, 0};
    const uint32_t container = Container(stored, 40);
    Source s = Distinct();
    s.corners[1] = s.corners[2] = s.corners[0];
    // The reallocation runs inside the weld's guard frame: its registration names the
    // frame handler, at state 0.
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator);
    const uint32_t reallocate = ReadGuestU32(vtable + 4);
    std::vector<uint32_t> handlers;
    WriteGuestU32(vtable + 4, FakeAt([&, reallocate](GuestContext* c) {
                      for (uint32_t r = ReadGuestU32(kpcr); r != 0xFFFFFFFF; r = ReadGuestU32(r))
                          if (ReadGuestU32(r + 4) == kWeldHandler) handlers.push_back(ReadGuestU32(r + 8));
                      reallocation_sizes.push_back(ReadGuestU32(c->esp + 8));
                      LookupGuestFunction(reallocate)(c);
                  }));
    const Indexed t = Construct(s, container, 0);
    EXPECT_EQ((std::vector<uint32_t>{t[0], t[1], t[2]}), (std::vector<uint32_t>{40, 40, 40}));
    EXPECT_EQ(ReadWords(container + 64, 2), (std::vector<uint32_t>{41, 88}));
    EXPECT_EQ(reallocation_sizes, (std::vector<uint32_t>{88 * 44}));
    EXPECT_EQ(handlers, (std::vector<uint32_t>{0}));
    EXPECT_EQ(Vertices(container)[39], stored[39]);
    EXPECT_EQ(Vertices(container)[40][0], s.corners[0][0]);

    // A new count equal to max does not grow the array.
    stored.pop_back();
    const uint32_t room = Container(stored, 40);
    reallocation_sizes.clear();
    Construct(s, room, 0);
    EXPECT_EQ(ReadWords(room + 64, 2), (std::vector<uint32_t>{40, 40}));
    EXPECT_TRUE(reallocation_sizes.empty());
}

TEST_F(WeldTest, EachComparisonTakesTheStoredVertexFirst) {
    // With the sign reference above every tolerance, a difference d between the tolerance
    // and the reference counts as equal (it is negated) and -d does not: the difference is
    // the stored vertex's component less the candidate's.
    WriteWords(0x22a038, {W(0.25f)});
    struct Row {
        int word;  // in the vertex
        double tolerance;
    };
    const Row rows[] = {{0, F(kToleranceBWord)}, {4, F(kToleranceWord)}, {7, double{F(kUnitWord)} / kSizeU},
                        {8, double{F(kUnitWord)} / kSizeV}};
    for (const Row& r : rows) {
        for (double sign : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << r.word << " " << sign);
            Source s = Distinct();
            s.material = material_a;
            const Corner& c = s.corners[0];
            Vertex stored{c[0], c[1], c[2], c[3], c[4], c[5], 0xFF000000, c[6], c[7], 0, 0};
            stored[r.word] = W(F(stored[r.word]) + sign * 2 * r.tolerance);
            const uint32_t container = Container({stored}, 4);
            EXPECT_EQ(Construct(s, container, 0)[0], sign > 0 ? 0u : 1u);
        }
    }
}

// ---- secondary entries ----

struct WeldEntriesTest : WeldTest {
    Source s = Distinct();
    uint32_t source = 0;
    Indexed main_result{};
    std::vector<Vertex> main_vertices;
    void SetUp() override {
        WeldTest::SetUp();
        source = PutSource(s);
        const uint32_t container = Container({}, 0);
        main_result = Construct(GarbledTriangle(), source, container, 0);
        main_vertices = Vertices(container);
    }
    // The state of the last corner: two vertices in the array, this with slots 0 and 1.
    uint32_t self = 0;
    uint32_t LastCorner(uint32_t container, uint32_t found) {
        self = GarbledTriangle();
        WriteWords(self, {main_result[0], main_result[1], 0x5107F00D, main_result[3], main_result[4], main_result[5],
                          main_result[6], main_result[7]});
        const float tu = static_cast<float>(double{F(kUnitWord)} / 256);
        return EnterFrame({source, container, 0, self, 2, found, tu, tu, main_vertices[2]});
    }
    // The last corner's append: two vertices stored, the new count 3 stored and in ecx, the
    // array in esi, found = 2, the candidate the third vertex.
    uint32_t container = 0;
    uint32_t Appending(uint32_t max) {
        container = Container({main_vertices[0], main_vertices[1]}, max);
        WriteGuestU32(container + 64, 3);
        const uint32_t esp = LastCorner(container, 2);
        ctx.ecx = 3;
        ctx.esi = container + 60;
        return esp;
    }
    // The entry ran to the end with the main path's triangle and vertices and this max.
    void ExpectAppended(uint32_t max) {
        EXPECT_EQ(Triangle(self), main_result);
        EXPECT_EQ(Vertices(container), main_vertices);
        EXPECT_EQ(ReadGuestU32(container + 68), max);
    }
};

TEST_F(WeldEntriesTest, AtTheFoundIndexLoadTheLastCornerReachesTheMainResult) {
    container = Container(main_vertices, 33);
    const uint32_t esp = LastCorner(container, 2);
    ctx.edx = 2;  // k
    Run(0x1000c8, esp, self);
    EXPECT_EQ(Triangle(self), main_result);
    EXPECT_EQ(Vertices(container), main_vertices);
}

TEST_F(WeldEntriesTest, TheFoundIndexBranchGoesOnOnlyWithTheZeroFlagSet) {
    container = Container(main_vertices, 33);
    uint32_t esp = LastCorner(container, 0x0BAD);
    ctx.edx = 2;
    ctx.esi = 2;  // the found index, already loaded
    ctx.zf = 1;
    Run(0x1000c9, esp, self);
    EXPECT_EQ(Triangle(self), main_result);

    esp = LastCorner(container, 2);
    ctx.edx = 2;
    ctx.zf = 0;
    EXPECT_DEATH(LookupGuestFunction(0x1000c9)(&ctx), "unwind funclet");
}

TEST_F(WeldEntriesTest, TheXorInsideTheIndexStoreRunsTheLoopStep) {
    // Nothing is stored: slot 2 keeps what it held.
    container = Container(main_vertices, 33);
    const uint32_t esp = LastCorner(container, 2);
    ctx.ecx = self;
    Run(0x1000d1, esp, self);
    Indexed want = main_result;
    want[2] = 0x5107F00D;
    EXPECT_EQ(Triangle(self), want);
}

TEST_F(WeldEntriesTest, TheGrowthBranchDecidesOnTheFlagsItIsGiven) {
    for (bool grow : {false, true}) {
        SCOPED_TRACE(grow);
        const uint32_t esp = Appending(3);
        ctx.zf = grow ? 0 : 1;
        ctx.sf = ctx.of = 1;  // "greater" when ZF is clear
        Run(0x100042, esp, self);
        ExpectAppended(grow ? 36 : 3);  // 3 + 9 / 8 + 32
    }
}

TEST_F(WeldEntriesTest, CapacityEntriesInsideTheComputation) {
    // eax and edx, where the entry takes them as they are: the dividend, its sign word or
    // remainder, the quotient or the capacity; from 0x100056 on the element size is pushed.
    struct Row {
        uint32_t entry, eax, edx, max;
        bool size_pushed = false;
    };
    const Row rows[] = {
        {0x100044, 0xEA100EA1, 0xED200ED2, 36},  // 3 + 9 / 8 + 32
        {0x100043, 0xEA100EA1, 0xED200ED2, 45},  // 3 + (9 + 0x49) / 8 + 32
        {0x100045, 0x1F0, 0xED200ED2, 74},       // low byte 0xF0 + 0x49 wraps: 3 + 0x139 / 8 + 32
        {0x100045, 0xFFFFFFB0, 0xED200ED2, 35},  // 0xB0 + 0x49 = 0xF9: -7 / 8 truncates to 0
        {0x100045, 6, 0xED200ED2, 44},           // 6 + 0x49 = 0x4F, one short of 80: 3 + 9 + 32
        {0x100046, 9, 0xED200ED2, 35},           // the count one less: 2 + 9 / 8 + 32
        {0x100046, 0xFFFFFFF1, 0xED200ED2, 33},  // 2 + (-15) / 8 + 32, truncated toward zero
        {0x100047, 0xFFFFFFF8, 0xED200ED2, 34},  // 3 + (-8) / 8 + 32: a remainder of 7 keeps -8 exact
        {0x100048, 9, 0xFFFFFFFF, 37},           // the sign word held: 3 + (9 + 7) / 8 + 32
        {0x10004b, 9, 0x17, 39},                 // the remainder held, unmasked: 3 + 0x20 / 8 + 32
        {0x10004d, 0x50, 0xED200ED2, 45},        // the rounded dividend held: 3 + 10 + 32
        {0x100050, 7, 0xED200ED2, 42},           // the quotient held: 3 + 7 + 32
        {0x100054, 50, 0xED200ED2, 50},          // the capacity held
        {0x100056, 51, 0xED200ED2, 51, true},
        {0x100058, 52, 0xED200ED2, 52, true},    // ecx = the array
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry << " " << r.eax);
        const uint32_t esp = Appending(2);
        ctx.eax = r.eax;
        ctx.edx = r.edx;
        if (r.size_pushed) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, 44);
        }
        if (r.entry == 0x100056) ctx.ecx = 0xEC100EC1;
        Run(r.entry, esp, self);
        ExpectAppended(r.max);
    }
}

TEST_F(WeldEntriesTest, TextureEntriesDecideOnTheStateTheyAreGiven) {
    // The search at element 2 of three, which equals the candidate: a decision that the
    // element matches stores index 2 (the main result); one that it does not moves on,
    // ends the search and appends index 3. Each entry is given a state that tells its own
    // reading from a recomputed one: the held status word against a contrary eax, the held
    // ah against a contrary status, a held V difference of -2 x the tolerance (the element's
    // own difference is 0) with its sign test's status or its zero flag.
    const float tolerance = static_cast<float>(double{F(kUnitWord)} / 256);
    struct Row {
        uint32_t entry;
        uint16_t status;  // the FPU status word's condition bits
        uint32_t eax;
        bool held_difference, zf, matches;
    };
    constexpr uint16_t kBelow = 0x0100, kGreater = 0x0000;
    const Row rows[] = {
        {0xfffff, kBelow, 0xEA100EA1, false, false, true},  // ah 0x0E alone would be "greater"
        {0xfffff, kGreater, 0xEA104100, false, false, false},
        {0x100001, kGreater, 0xEA100100, false, false, true},
        {0x100001, kBelow, 0xEA100000, false, false, false},
        {0x100010, kGreater, 0xEA100EA1, true, false, true},  // not negated: -2t is below t
        {0x100010, kBelow, 0xEA100EA1, true, false, false},   // negated: 2t is above t
        {0x100014, kBelow, 0xEA100EA1, true, true, true},
        {0x100014, kGreater, 0xEA100EA1, true, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry << " " << r.status);
        container = Container(main_vertices, 33);
        self = GarbledTriangle();
        WriteWords(self, {main_result[0], main_result[1], 0x5107F00D, main_result[3], main_result[4], main_result[5],
                          main_result[6], main_result[7]});
        const uint32_t esp =
            EnterFrame({source, container, 0, self, 2, 0xFFFFFFFF, tolerance, tolerance, main_vertices[2]});
        ctx.esi = container + 60;
        ctx.edi = 2;
        ctx.ebx = ReadGuestU32(container + 60) + 88;
        ctx.eax = r.eax;
        ctx.fpu_status = r.status;
        ctx.zf = r.zf;
        const uint32_t top = ctx.top;
        if (r.held_difference) guest::FpuPush(&ctx, -2.0 * tolerance);
        Run(r.entry, esp, self);
        EXPECT_EQ(ctx.top, top);  // the difference popped by the comparison
        Indexed want = main_result;
        if (!r.matches) want[2] = 3;
        EXPECT_EQ(Triangle(self), want);
        EXPECT_EQ(ReadGuestU32(container + 64), r.matches ? 3u : 4u);
    }
}

TEST_F(WeldEntriesTest, IndexStoreAndExitEntriesTakeTheirRegisters) {
    // The last corner found at index 2: esi holds it where the entry takes it loaded (the
    // frame's found index is then another), ecx = this, eax = the slot, edx = k; the exit
    // entries after the pop of edi take it popped. Slot 2 holds 0x5107F00D until stored.
    struct Row {
        uint32_t entry, k, esi, ecx, eax;
        bool stores, edi_popped = false;
    };
    constexpr uint32_t kThis = 0xFFFF0001, kSource = 0xFFFF0002;  // stand for this and the source
    const Row rows[] = {
        {0x1000cb, 2, 2, 0xEC100EC1, 0xEA100EA1, true},
        {0x1000ce, 2, 2, kThis, 0xEA100EA1, true},
        {0x1000d0, 2, 2, kThis, 2, true},
        {0x1000d3, 2, 0xE5100E51, kThis, 0xEA100EA1, false},
        {0x1000d6, 2, kSource, kThis, 0xEA100EA1, false},
        {0x1000d6, 1, kSource, kThis, 0xEA100EA1, true},  // k = 1: the next corner, 2, is searched
        {0x1000dc, 2, 0xE5100E51, kThis, 0xEA100EA1, false},
        {0x1000dd, 2, 0xE5100E51, kThis, 0xEA100EA1, false, true},
        {0x1000df, 2, 0xE5100E51, 0xEC100EC1, kThis, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry << " k " << r.k);
        container = Container(main_vertices, 33);
        const uint32_t esp = LastCorner(container, r.entry == 0x1000d6 ? 0xFFFFFFFF : 0x0BAD);
        WriteGuestU32(ctx.ebp - 0x20, r.k);
        auto value = [&](uint32_t v) { return v == kThis ? self : v == kSource ? source : v; };
        ctx.esi = value(r.esi);
        ctx.ecx = value(r.ecx);
        ctx.eax = value(r.eax);
        ctx.edx = r.k;
        if (r.edi_popped) {
            ctx.edi = kSentinelEdi;
            ctx.esp += 4;
        }
        Run(r.entry, esp, self);
        Indexed want = main_result;
        if (!r.stores) want[2] = 0x5107F00D;
        EXPECT_EQ(Triangle(self), want);
        EXPECT_EQ(Vertices(container), main_vertices);
    }
}

TEST_F(WeldTest, AnArrayLeftWithoutStorageStopsBeforeTheCopy) {
    // The allocator hands back no block for the grown array: the new vertex would go to
    // the bottom of guest memory.
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator);
    WriteGuestU32(vtable + 4, FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    const uint32_t container = Container({}, 0);
    EXPECT_DEATH(Construct(Distinct(), container, 0), "no storage after growing");
}

TEST_F(WeldEntriesTest, ReturnsInsideInstructionsPopTheirOddCounts) {
    for (auto [entry, bytes] : {std::pair{0x10004cu, 0xF8C1u}, std::pair{0x1000cfu, 0x3489u}}) {
        PrepareCall({});
        const uint32_t esp = ctx.esp;
        ctx.eax = 0xEA100EA1;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4 + bytes) << std::hex << entry;
        EXPECT_EQ(ctx.eax, 0xEA100EA1u);
    }
}

TEST_F(WeldEntriesTest, AnUntranslatedEntryStopsNamingItsAddress) {
    PrepareCall({});
    EXPECT_DEATH(LookupGuestFunction(0x100041)(&ctx), "00100041 begins inside an instruction");
}

// ---- catch funclets ----

TEST_F(WeldTest, RethrowFuncletsThrowTheCaughtTextAgain) {
    // The caught text at [ebp-0x18] goes out from [ebp-0x14], returning to the name funclet.
    for (auto [entry, next] : {std::pair{0x100099u, 0x1000adu}, std::pair{0x100214u, 0x100228u}}) {
        constexpr uint32_t kFrame = 0x03E00100;
        WriteWords(kFrame - 0x18, {0x7E47B9C6, 0x5107C0DE});
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(entry, kFrame, kFrame - 0x60);
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(t.object, kFrame - 0x14);
        EXPECT_EQ(ReadGuestU32(kFrame - 0x14), 0x7E47B9C6u);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, next);
    }
}

TEST_F(WeldTest, NameFuncletsAppendTheRoutinesNameAndRethrow) {
    for (auto [entry, name] : {std::pair{0x1000adu, 0x2530b0u}, std::pair{0x100228u, 0x253120u}}) {
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(entry, 0x03E00100, 0x03E00040);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], name);
        EXPECT_EQ(history[0].return_address, entry + 0xF);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, entry + 0x1B);
    }
    // The weld's name funclet entered at its second push of 0 and at its throw call.
    for (uint32_t entry : {0x1000c1u, 0x1000c3u}) {
        history.clear();
        ctx.esp = 0x03E00040;
        WriteWords(ctx.esp, {0x0BADF00D, 0x0BADF11D});
        const GuestThrowReachedHost t = EnterUntilThrow(entry, 0x03E00100, 0x03E00040);
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(t.object, entry == 0x1000c1 ? 0u : 0x0BADF00Du);
        EXPECT_EQ(t.throw_info, entry == 0x1000c1 ? 0x0BADF00Du : 0x0BADF11Du);
        EXPECT_EQ(t.return_address, 0x1000c8u);
    }
}

// ---- the hard-edge list ----

struct Mesh {
    std::string name;
    std::vector<std::array<uint32_t, 6>> triangles;  // three indices, the face vector's words
    std::vector<std::array<uint32_t, 4>> edges;      // what the model gives
};

std::vector<Mesh> ModelMeshes() {
    char words[64];
    std::snprintf(words, sizeof words, "%08x %08x", kSignWord, kToleranceWord);
    FILE* p = ::popen(("python3 '" HARD_EDGES_MODEL "' " + std::string(words)).c_str(), "r");
    std::vector<Mesh> meshes;
    if (!p) return meshes;
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(p), 0);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        Mesh m;
        size_t count = 0;
        in >> m.name >> count;
        m.triangles.resize(count);
        for (auto& t : m.triangles) in >> t[0] >> t[1] >> t[2] >> std::hex >> t[3] >> t[4] >> t[5] >> std::dec;
        in >> count;
        m.edges.resize(count);
        for (auto& e : m.edges) {
            int32_t neighbour = 0;
            in >> e[0] >> e[1] >> e[2] >> neighbour;
            e[3] = static_cast<uint32_t>(neighbour);
        }
        meshes.push_back(m);
    }
    return meshes;
}

struct HardEdgesTest : WeldTest {
    // The triangles as IndexedTriangle records (material and flags words of their own).
    // Before the first record lies one with the first triangle's face vector, which an
    // edge without a neighbour must never be compared with.
    uint32_t Triangles(const Mesh& m) {
        const uint32_t n = static_cast<uint32_t>(m.triangles.size());
        const uint32_t data = n ? AllocData(32 * (n + 1)) + 32 : 0;
        if (n) WriteWords(data - 32, {0, 0, 0, m.triangles[0][3], m.triangles[0][4], m.triangles[0][5], 0, 0});
        for (uint32_t i = 0; i < n; ++i) {
            const auto& t = m.triangles[i];
            WriteWords(data + 32 * i, {t[0], t[1], t[2], t[3], t[4], t[5], 0x3A7E0000 + i, 0xF1A90000 + i});
        }
        return MakeArray(data, n, n + 2);
    }
    std::vector<std::array<uint32_t, 4>> Edges(uint32_t array) {
        std::vector<std::array<uint32_t, 4>> out(ReadGuestU32(array + 4));
        for (size_t i = 0; i < out.size(); ++i)
            for (uint32_t w = 0; w < 4; ++w) out[i][w] = ReadGuestU32(ReadGuestU32(array) + 16 * static_cast<uint32_t>(i) + 4 * w);
        return out;
    }
};

TEST_F(HardEdgesTest, MatchTheModelOverTheTableOfMeshes) {
    const std::vector<Mesh> meshes = ModelMeshes();
    ASSERT_GT(meshes.size(), 300u);
    for (const Mesh& m : meshes) {
        SCOPED_TRACE(m.name);
        const uint32_t triangles = Triangles(m), result = MakeArray(0x5EED0, 0x5EED1, 0x5EED2);
        GarbleStack();
        EXPECT_EQ(CallCdecl(kHardEdges, {result, triangles}), result);
        EXPECT_EQ(Edges(result), m.edges);
        EXPECT_EQ(ReadGuestU32(result + 8), m.edges.size());  // the copy's capacity is its count
        // The local list is gone: only the result's storage is left.
        ASSERT_EQ(heap_blocks.size(), 1u);
        EXPECT_EQ(heap_blocks.begin()->first, ReadGuestU32(result));
        heap_blocks.clear();
    }
    // The named rows say what the table checks.
    auto edges_of = [&](const char* name) {
        for (const Mesh& m : meshes)
            if (m.name == name) return m.edges.size();
        return size_t{0};
    };
    EXPECT_EQ(edges_of("empty"), 0u);
    EXPECT_EQ(edges_of("one"), 3u);
    EXPECT_EQ(edges_of("two_equal"), 4u);
    EXPECT_EQ(edges_of("two_nearly_equal"), 4u);
    EXPECT_EQ(edges_of("two_differing"), 5u);
    EXPECT_EQ(edges_of("same_direction"), 6u);
}

TEST_F(HardEdgesTest, AnExceptionDestroysTheLocalListAndOnceBuiltTheResult) {
    // Two triangles with a crease: the local list grows in the first add, the result is
    // built from it, and the local list's removal shrinks it to nothing before its free.
    Mesh m{"crease", {{0, 1, 2, W(0.0f), W(-1.0f), W(0.0f)}, {2, 1, 3, W(1.0f), W(0.0f), W(0.0f)}}, {}};
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator);
    const uint32_t reallocate = ReadGuestU32(vtable + 4);
    for (bool after_copy : {false, true}) {
        SCOPED_TRACE(after_copy);
        const uint32_t triangles = Triangles(m), result = MakeArray(0x5EED0, 0x5EED1, 0x5EED2);
        heap_blocks.clear();
        history.clear();
        std::vector<uint32_t> registrations, frame_states;
        bool fired = false;
        // The first growth of the local list, or the shrink of the local list to nothing:
        // the host registrations above the routine's frame run as the exception passes.
        WriteGuestU32(vtable + 4, FakeAt([&, reallocate, after_copy](GuestContext* c) {
                          const uint32_t size = ReadGuestU32(c->esp + 8);
                          if (fired || (after_copy ? size != 0 : size == 0)) return LookupGuestFunction(reallocate)(c);
                          fired = true;
                          registrations = HostRegistrations(c);
                          const uint32_t record = AllocData(32);
                          WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, AllocData(16)});
                          for (uint32_t r = ReadGuestU32(kpcr); r != 0xFFFFFFFF; r = ReadGuestU32(r)) {
                              const uint32_t handler = ReadGuestU32(r + 4);
                              if (handler == kHardEdgesHandler) {
                                  frame_states.push_back(ReadGuestU32(r + 8));
                                  break;
                              }
                              if (handler == guest::kHostUnwindActionHandler || handler == kHostGuardHandler)
                                  guest::CallCdecl(c, 0xFE00FFF4, handler, record, r, 0u, 0u);
                          }
                          throw GuestThrowReachedHost{0, 0, 0};
                      }));
        const uint32_t head = ReadGuestU32(kpcr);
        PrepareCall({result, triangles});
        EXPECT_THROW(LookupGuestFunction(kHardEdges)(&ctx), GuestThrowReachedHost);
        WriteGuestU32(kpcr, head);
        EXPECT_EQ(frame_states, (std::vector<uint32_t>{0}));
        if (!after_copy) {
            // In the first add: its own guard, then the local list's unwind step.
            ASSERT_EQ(registrations.size(), 3u);
            EXPECT_EQ(registrations[0], 0x252e8cu);
            EXPECT_EQ(registrations[1], 0xffa90u);
            ExpectLines(history, {{0x229994, 0x252e8c}});
            EXPECT_EQ(ReadWords(registrations[2], 3), (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_TRUE(heap_blocks.empty());
            EXPECT_EQ(Array(result), (std::vector<uint32_t>{0x5EED0, 0x5EED1, 0x5EED2}));
        } else {
            // In the local list's destruction: the result's unwind step alone.
            EXPECT_EQ(registrations, (std::vector<uint32_t>{0xffa90, result}));
            EXPECT_EQ(Array(result), (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_EQ(heap_blocks.size(), 1u);  // the local list's block, whose shrink failed
        }
    }
}

}  // namespace TW_TEST_FILE_ID
