// The Object492 mesh drawer's set-up: the level-of-detail count against the model of its
// formula on seeded random scenes and its edge rows, the vertex morph, the cleared normal
// groups and the outcodes, the wire flag and the frame handed to the mesh, the Object716
// class, the sprite colour, and the memory stack's mark on every road.
#include "object492_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace object492_fixture;
using drawing_fixture::Vertex;

class SetUpTest : public Object492Fixture {
protected:
    // A mesh of n vertices in front of the view, no triangles, the distance level of detail on.
    MeshSpec PlainMesh(std::mt19937& rng, uint32_t count, uint32_t extra = 0) {
        MeshSpec s;
        s.extra = extra;
        for (uint32_t i = 0; i < extra + count; ++i) s.positions.push_back(Inside(rng, 40.0f + 3.0f * i));
        s.vertex_collapse.assign(count, 0);
        s.distance_lod = 1;
        s.divisor_bits = Bits(0.0123f);
        s.numerator = 1.5f;
        s.depth_bias = 7.25f;
        return s;
    }
    // The mesh written with one triangle of its first three vertices (each wedge with its own
    // texture coordinates), one material of texture 0, at full detail.
    void WriteOneTriangle(MeshSpec& s) {
        s.wedges = {Wedge(0, 1, 2), Wedge(1, 3, 4), Wedge(2, 5, 6)};
        s.triangles = {{0, 1, 2, 0}};
        s.levels = {0};
        s.materials = {{0x100, 0}};
        s.distance_lod = 0;
        WriteMesh(s);
    }
};

TEST_F(SetUpTest, TheLevelOfDetailCountFollowsTheModelOnRandomScenes) {
    std::mt19937 rng(0x150f30);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    int reduced_counts = 0;
    for (int run = 0; run < 1500; ++run) {
        MeshSpec s = PlainMesh(rng, 4 + rng() % 60);
        s.numerator = 0.2f + 4 * u(rng);
        s.divisor_bits = Bits(0.001f + 0.05f * u(rng));
        s.depth_bias = 40 * u(rng);
        s.minimum = rng() % 30;
        WriteMesh(s);
        WriteGuestU32(self + 84, 2 * (rng() % 3));   // modes 0, 2, 4: no morph
        WriteFloat(self + 76, 0.3f + u(rng));
        WriteFloat(self + 80, 0.3f + u(rng));
        WriteFloat(self + 88, run % 4 == 0 ? kZero : 0.25f + u(rng));
        WriteFloat(viewer + 1400, 40 + 80 * u(rng));
        WriteFloat(view + 184, 300 + 500 * u(rng));
        WriteFloat(actor + 620 + 8, 10 + 600 * u(rng));
        WriteFloat(actor + 824, 0.25f + 2 * u(rng));
        const Detail want = ModelDetail(s);
        RunAndCompare();
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].n_at_call, want.n) << "run " << run;
        // The array holds the extra vertices and n others.
        EXPECT_EQ(ReadGuestU32(kStack) - fills[0].array, 0u) << "released to the mark";
        if (want.n < s.N()) ++reduced_counts;
    }
    EXPECT_GT(reduced_counts, 300);
}

TEST_F(SetUpTest, TheLevelOfDetailEdgeRows) {
    std::mt19937 rng(1);
    const uint32_t kN = 24;
    struct Row {
        const char* what;
        uint32_t mode, divisor_bits, distance_lod, minimum;
        float fixed, actor_z, factor_a;
        uint32_t want;   // 0xFFFFFFFF: the model's
    } rows[] = {
        {"+456 zero", 2, 0, 1, 0, 0.5f, 300, 0.731f, kN},
        {"+456 negative zero counts as set", 2, 0x80000000, 1, 0, 0.5f, 300, 0.731f, 0xFFFFFFFF},
        {"+364 zero", 2, Bits(0.0123f), 0, 0, 0.5f, 300, 0.731f, kN},
        {"mode 0, +88 unset: the unit", 0, Bits(0.0123f), 1, 0, kZero, 300, 0.731f, kN},
        {"mode 0, +88 set", 0, Bits(0.0123f), 1, 0, 0.5f, 300, 0.731f, 12},
        {"mode 0, +88 set, minimum above", 0, Bits(0.0123f), 1, 20, 0.5f, 300, 0.731f, 20},
        {"a minimum above N", 2, Bits(0.0123f), 1, 40, 0.5f, 300, 0.731f, kN},
        {"an actor nearer than the bias", 2, Bits(0.0123f), 1, 0, 0.5f, 3, 0.731f, 0xFFFFFFFF},
        {"mode 3 drops the field of view", 3, Bits(0.0123f), 1, 0, 0.5f, 300, 0.731f, 0xFFFFFFFF},
        {"a negative mode keeps it (a signed compare)", 0xFFFFFFFE, Bits(0.0123f), 1, 0, 0.5f, 3000, 0.731f,
         0xFFFFFFFF},
        {"a zero divisor: n from an infinite target", 2, Bits(0.0123f), 1, 0, 0.5f, 300, 0.0f, 0x80000000},
    };
    for (const Row& r : rows) {
        MeshSpec s = PlainMesh(rng, kN);
        s.divisor_bits = r.divisor_bits;
        s.distance_lod = r.distance_lod;
        s.minimum = r.minimum;
        WriteMesh(s);
        WriteGuestU32(self + 84, r.mode);
        WriteFloat(self + 88, r.fixed);
        WriteFloat(self + 76, r.factor_a);
        WriteFloat(actor + 628, r.actor_z);
        const uint32_t want = r.want == 0xFFFFFFFF ? ModelDetail(s).n : r.want;
        RunAndCompare();
        ASSERT_EQ(fills.size(), 1u) << r.what;
        EXPECT_EQ(fills[0].n_at_call, want) << r.what;
        if (r.want == 0x80000000) EXPECT_EQ(ModelDetail(s).n, want) << r.what;
    }
    // The near actor's depth is the unit: a bias of 1,000 gives the same count.
    MeshSpec s = PlainMesh(rng, kN);
    WriteMesh(s);
    WriteGuestU32(self + 84, 2);
    WriteFloat(actor + 628, 3);
    RunAndCompare();
    const uint32_t near = fills[0].n_at_call;
    s.depth_bias = 1000;
    WriteMesh(s);
    RunAndCompare();
    EXPECT_EQ(fills[0].n_at_call, near);
}

// The vertices m + 1 .. n - 1 move towards their collapse targets by t = min((i - m) g, 1);
// a target of 0 leaves the vertex and sets its amount to the zero constant.
TEST_F(SetUpTest, TheMorphMovesTheVerticesAboutToBeDropped) {
    std::mt19937 rng(0x1510ad);
    for (int run = 0; run < 60; ++run) {
        MeshSpec s = PlainMesh(rng, 30 + rng() % 30, 2);
        for (uint32_t i = 0; i < s.N(); ++i) s.vertex_collapse[i] = i == 0 || rng() % 5 == 0 ? 0 : rng() % i;
        s.morph_share = 0.1f + 0.5f * std::uniform_real_distribution<float>(0, 1)(rng);
        s.minimum = 20;
        WriteMesh(s);
        WriteGuestU32(self + 84, 1);
        WriteFloat(actor + 628, 200 + 10 * run);
        const Detail d = ModelDetail(s);
        RunAndCompare();
        ASSERT_EQ(fills[0].n_at_call, d.n);
        const uint32_t n = d.n;
        const double r = std::nearbyint((static_cast<double>(kUnit) - s.morph_share) * d.target);
        const int32_t first = static_cast<int32_t>(r);
        const double g = kUnit / (static_cast<double>(d.target) * s.morph_share);
        std::vector<std::array<float, 3>> p(s.positions.begin() + s.extra, s.positions.end());
        for (int32_t i = static_cast<int32_t>(n) - 1; i > first; --i) {
            double t = (i - first) * g;
            if (t > kUnit) t = kUnit;
            const Vertex got = ReadVertex(Kept(i));
            const uint32_t q = s.vertex_collapse[i];
            if (q == 0) {
                EXPECT_EQ(got.w[26], Bits(kZero)) << i;
                for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(got.F(4 * k), p[i][k]) << i;
                continue;
            }
            EXPECT_EQ(got.F(104), F32(t)) << i;
            for (uint32_t k = 0; k < 3; ++k)
                EXPECT_EQ(got.F(4 * k), F32(p[i][k] + (static_cast<double>(p[q][k]) - p[i][k]) * t)) << i;
        }
        for (int32_t i = 0; i <= first && i < static_cast<int32_t>(n); ++i) {
            const Vertex got = ReadVertex(Kept(i));
            EXPECT_EQ(got.w[26], 0x41000000u + ((s.extra + i) << 8) + 26) << "not morphed " << i;
        }
    }
}

// A morph share above the unit makes m negative: every kept vertex moves by its t, and the
// walk stops at kept vertex 0; the extra vertices before it (and the memory below the array)
// keep what the mesh wrote.
TEST_F(SetUpTest, AMorphShareAboveTheUnitMovesNoVertexBeforeTheFirstKeptOne) {
    std::mt19937 rng(0x15142b);
    MeshSpec s = PlainMesh(rng, 20, 3);
    for (uint32_t i = 0; i < s.N(); ++i) s.vertex_collapse[i] = i == 0 ? 0 : 1 + rng() % i;
    s.morph_share = 1.75f;
    s.minimum = 16;
    WriteMesh(s);
    WriteGuestU32(self + 84, 1);
    WriteGuestU32(self + 88, Bits(kZero));
    WriteFloat(actor + 628, 4000.0f);   // far: the minimum count decides
    const Detail d = ModelDetail(s);
    const uint32_t top = ReadGuestU32(kStack);
    const uint32_t below = (top + 7) & ~7u;
    for (uint32_t k = 0; k < 12 * 30; ++k) WriteGuestU32(below - 4 * 12 * 30 + 4 * k, 0x5EED0000u + k);
    // The description's walk would go on below the array (the model follows it there): the
    // routine stops at index 0, so no model speaks for this case.
    Run();
    ASSERT_EQ(fills[0].array, below);
    ASSERT_EQ(fills[0].n_at_call, d.n);
    const int32_t first = static_cast<int32_t>(std::nearbyint((static_cast<double>(kUnit) - s.morph_share) * d.target));
    ASSERT_LT(first, -static_cast<int32_t>(s.extra)) << "the faithful walk would reach below the array";
    const double g = kUnit / (static_cast<double>(d.target) * s.morph_share);
    for (uint32_t i = 0; i < d.n; ++i) {
        const Vertex got = ReadVertex(Kept(i));
        double t = (static_cast<int32_t>(i) - first) * g;
        if (t > kUnit) t = kUnit;
        const uint32_t q = s.vertex_collapse[i];
        if (q == 0) {
            EXPECT_EQ(got.w[26], Bits(kZero)) << i;
            continue;
        }
        EXPECT_EQ(got.F(104), F32(t)) << i;
        EXPECT_EQ(got.F(0), F32(s.positions[s.extra + i][0] +
                                (static_cast<double>(s.positions[s.extra + q][0]) - s.positions[s.extra + i][0]) * t))
            << i;
    }
    for (uint32_t j = 0; j < s.extra; ++j) {
        const Vertex got = ReadVertex(fills[0].array + 120 * j);
        EXPECT_EQ(got.w[26], 0x41000000u + (j << 8) + 26) << "extra " << j;
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(got.F(4 * k), s.positions[j][k]) << "extra " << j;
    }
    for (uint32_t k = 0; k < 12 * 30; ++k)
        EXPECT_EQ(ReadGuestU32(below - 4 * 12 * 30 + 4 * k), 0x5EED0000u + k) << "below the array " << k;
}

// With m at or above n (the mesh lowering n) nothing moves; at full detail that is the
// full-detail pass (a triangle above n's level is drawn then). A morph that stays on keeps
// the reduced pass at n = N, and so does an n below N: the triangle is not drawn.
TEST_F(SetUpTest, NoMorphWhenTheFirstMorphedIndexIsNotBelowN) {
    std::mt19937 rng(7);
    MeshSpec s = PlainMesh(rng, 30);
    for (uint32_t i = 0; i < s.N(); ++i) s.vertex_collapse[i] = i / 2;
    s.wedges = {Wedge(0, 1, 2), Wedge(1, 3, 4), Wedge(2, 5, 6)};
    s.wedge_collapse = {0, 0, 0};
    s.triangles = {{0, 1, 2, 0}};
    s.levels = {0xFFFF};   // above every n
    s.materials = {{0x100, 0}};
    s.texture_count = 1;
    mesh_textures = {MakeTexture(16, 16, 0)};
    s.morph_share = 0.0101f;
    s.minimum = 30;   // n = N = 30, m = 30 (0.991 x 30)
    WriteMesh(s);
    WriteGuestU32(self + 84, 1);
    WriteFloat(actor + 628, 4000.0f);   // far: the minimum count is the target
    const auto first_morphed = [&] {
        return std::nearbyint((static_cast<double>(kUnit) - s.morph_share) * ModelDetail(s).target);
    };
    RunAndCompare();
    ASSERT_EQ(fills[0].n_at_call, 30u);
    ASSERT_EQ(first_morphed(), 30.0);
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(ReadVertex(Kept(i)).F(0), s.positions[i][0]) << i;
    EXPECT_EQ(tessellations.size(), 1u) << "the full-detail pass draws the triangle above n's level";
    s.morph_share = 0.5f;   // m = 15 < n = N: the morph runs and the pass stays reduced
    WriteMesh(s);
    RunAndCompare();
    ASSERT_EQ(fills[0].n_at_call, 30u);
    ASSERT_EQ(first_morphed(), 15.0);
    EXPECT_NE(ReadVertex(Kept(29)).F(0), s.positions[29][0]) << "morphed";
    EXPECT_TRUE(tessellations.empty());
    s.lower_n_to = 12;   // m = 15 >= 12, but n < N: reduced
    WriteMesh(s);
    RunAndCompare();
    EXPECT_EQ(CountSeen(), 12u);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ReadVertex(Kept(i)).w[26], 0x41000000u + (i << 8) + 26) << i;
    EXPECT_TRUE(tessellations.empty());
}

// Every vertex's normal group is cleared (and a kept vertex's +68), its outcode set; the
// extra vertices keep their +68.
TEST_F(SetUpTest, NormalGroupsAreClearedAndOutcodesSet) {
    std::mt19937 rng(3);
    MeshSpec s = PlainMesh(rng, 20, 5);
    for (uint32_t i = 0; i < s.positions.size(); i += 3) s.positions[i][0] *= -3.0f;   // some outside
    for (uint32_t i = 1; i < s.positions.size(); i += 4) s.positions[i][1] = s.positions[i][2] * 2.0f;
    WriteMesh(s);
    WriteGuestU32(self + 84, 2);
    s.distance_lod = 0;
    WriteMesh(s);
    RunAndCompare();
    int outside = 0;
    for (uint32_t i = 0; i < s.positions.size(); ++i) {
        const Vertex got = ReadVertex(fills[0].array + 120 * i);
        EXPECT_EQ(got.Outcode(), OutcodeOf(s.positions[i])) << i;
        outside += got.Outcode() != 0;
        for (uint32_t k = 13; k <= 16; ++k) EXPECT_EQ(got.w[k], 0u) << i << " " << k;
        EXPECT_EQ(got.w[17], i < s.extra ? 0x41000000u + (i << 8) + 17 : 0u) << i;
    }
    EXPECT_GT(outside, 5);
}

// The wire flag: the drawing object's +60, or a show mode of 1, 13, 14 or 15. Then the mesh
// gets the identity frame and only the debug road runs.
TEST_F(SetUpTest, TheWireFlagHandsTheMeshTheIdentityFrame) {
    std::mt19937 rng(5);
    MeshSpec s = PlainMesh(rng, 6);
    WriteOneTriangle(s);
    mesh_textures = {MakeTexture(16, 16, 0)};
    WriteGuestU32(mesh + 252, 1);
    struct Row {
        uint32_t always, show;
        bool wire;
    } rows[] = {{1, 0, true}, {0, 1, true}, {0, 13, true}, {0, 14, true}, {0, 15, true},
                {0, 12, false}, {0, 16, false}, {0, 2, false}, {0, 0xFFFFFFFF, false}};
    const std::vector<uint32_t> identity = ReadWords(kIdentity, 12), own = ReadWords(frame_argument, 12);
    for (const Row& r : rows) {
        WriteGuestU32(self + 60, r.always);
        WriteGuestU32(viewer + 2524, r.show);
        RunAndCompare();
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].frame, r.wire ? identity : own) << r.always << " " << r.show;
        EXPECT_EQ(fills[0].stride, 120u);
        EXPECT_EQ(fills[0].actor, actor);
        EXPECT_EQ(fills[0].self, mesh);
        EXPECT_EQ(fills[0].return_address, 0x1512abu);
        EXPECT_EQ(lines.size(), r.wire ? 3u : 0u) << r.show;
        EXPECT_EQ(tessellations.size(), r.wire ? 0u : 1u) << r.show;
    }
}

// The Object716 class is registered (with the package text) and linked once; the mesh is one
// when its class chain reaches it. On the wire road such a mesh takes the two debug switches.
TEST_F(SetUpTest, TheObject716ClassIsRegisteredOnceAndTested) {
    std::mt19937 rng(9);
    MeshSpec s = PlainMesh(rng, 4);
    WriteMesh(s, true);
    WriteGuestU32(self + 60, 1);
    WriteGuestU32(self + 64, 0xCAFE0064);
    WriteGuestU32(self + 68, 0xCAFE0068);
    WriteGuestU32(mesh + 628, 0);
    WriteGuestU32(kClass716Global, 0);
    RunAndCompare();
    ASSERT_EQ(class_calls.size(), 2u);
    EXPECT_EQ(class_calls[0].self, 0u);
    EXPECT_EQ(class_calls[0].return_address, 0x1511b6u);
    EXPECT_EQ(class_calls[0].args, std::vector<uint32_t>{0x230498});
    EXPECT_EQ(class_calls[1].self, 1u);
    EXPECT_EQ(class_calls[1].return_address, 0x1511c3u);
    EXPECT_EQ(ReadGuestU32(kClass716Global), class716);
    EXPECT_EQ(ReadGuestU32(mesh + 660), 0xCAFE0068u);
    EXPECT_EQ(ReadGuestU32(mesh + 664), 0xCAFE0064u);
    RunAndCompare();
    EXPECT_TRUE(class_calls.empty());
    // Not an Object716 (the chain ends without it), or not on the wire road: untouched.
    WriteMesh(s, false);
    RunAndCompare();
    EXPECT_EQ(ReadGuestU32(mesh + 660), 0u);
    WriteMesh(s, true);
    WriteGuestU32(self + 60, 0);
    RunAndCompare();
    EXPECT_EQ(ReadGuestU32(mesh + 660), 0u);
}

// b = byte x K + term x H, below the zero the zero, from the unit up (and NaN) the unit; grey,
// or tinted while the global mask is set and the flags have 0x02000000.
TEST_F(SetUpTest, TheSpriteColour) {
    std::mt19937 rng(11);
    MeshSpec s = PlainMesh(rng, 3);
    WriteMesh(s);
    WriteGuestU32(mesh + 252, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        uint8_t byte;
        float term;
        uint32_t mask, flags;
    } rows[] = {{97, 0.5625f, 0, 0},       {0, -0.25f, 0, 0},           {255, 0.75f, 0, 0},
                {0, 0.0146f, 0, 0},        {0, nan, 0, 0},              {128, 0.125f, 1, 0x02000000},
                {128, 0.125f, 1, 0},       {128, 0.125f, 0, 0x02000000}, {250, 0.9f, 7, 0x02000000},
                {3, -0.5f, 1, 0x02000000}};
    for (const Row& r : rows) {
        WriteGuestU8(actor + 900, r.byte);
        WriteFloat(actor + 852, r.term);
        WriteGuestU32(kGlobalMask, r.mask);
        flags_argument = r.flags;
        RunAndCompare();
        double b = r.byte * static_cast<double>(kByteScale) + static_cast<double>(r.term) * kHalf;
        if (b < kZero) {
            b = kZero;
        } else if (!(b < kUnit)) {
            b = kUnit;
        }
        std::array<float, 3> want = {F32(b), F32(b), F32(b)};
        if (r.mask != 0 && r.flags != 0) {
            const double c = b * kTintScale;
            want = {F32(c), F32(c + kTintOffset), F32(c)};
        }
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(ReadGuestU32(kSpriteColour + 4 * k), Bits(want[k])) << int(r.byte) << " " << r.term << " " << k;
    }
}

// Every road puts the stack back at its mark; a vertex array that does not fit takes a new
// chunk of its size + 8, and the road releases to the mark's chunk.
TEST_F(SetUpTest, EveryRoadReleasesTheStackToItsMark) {
    std::mt19937 rng(13);
    MeshSpec s = PlainMesh(rng, 5, 1);
    WriteOneTriangle(s);
    const uint32_t texture = MakeTexture(8, 8, 0);
    mesh_textures = {texture};
    WriteGuestU32(mesh + 252, 1);
    WriteGuestU32(actor + 764, texture);
    struct Row {
        const char* road;
        uint32_t always, flags916, textures;
        uint32_t release_return;
    } rows[] = {{"wire", 1, 0, 1, 0x151e2c}, {"sprites", 0, 0x10, 1, 0x152378},
                {"mesh", 0, 0, 1, 0x153235}, {"mesh without a texture", 0, 0, 0, 0x153235}};
    for (const Row& r : rows) {
        WriteGuestU32(self + 60, r.always);
        WriteGuestU8(actor + 916, static_cast<uint8_t>(r.flags916));
        mesh_textures = {r.textures ? texture : 0u};
        WriteGuestU32(actor + 764, r.textures ? texture : 0u);
        for (bool fits : {true, false}) {
            const uint32_t top = stack_area + 0x1003;
            WriteWords(kStack, {top, fits ? stack_area + 0x100000 : top + 600, 0x10000, 0x02700000});
            RunAndCompare();
            // The top and the top chunk as they were (a new chunk's end is the release's business).
            EXPECT_EQ(ReadGuestU32(kStack), stack_before[0]) << r.road << " " << fits;
            EXPECT_EQ(ReadGuestU32(kStack + 12), stack_before[3]) << r.road << " " << fits;
            if (fits) {
                EXPECT_TRUE(chunk_calls.empty()) << r.road;
                EXPECT_TRUE(release_calls.empty()) << r.road;
                EXPECT_EQ(fills[0].array, stack_area + 0x1008) << r.road;
                continue;
            }
            ASSERT_EQ(chunk_calls.size(), 1u) << r.road;
            EXPECT_EQ(chunk_calls[0].return_address, 0x151253u);
            EXPECT_EQ(chunk_calls[0].args, (std::vector<uint32_t>{kStack, 6 * 120 + 8}));
            ASSERT_EQ(release_calls.size(), 1u) << r.road;
            EXPECT_EQ(release_calls[0].self, kStack);
            EXPECT_EQ(release_calls[0].return_address, r.release_return) << r.road;
            EXPECT_EQ(release_calls[0].args, std::vector<uint32_t>{0x02700000});
        }
    }
}

// The sprite list that no longer fits after the vertex array takes its own chunk, of 4 n + 8
// bytes, from its own call site; the road still releases to the mark.
TEST_F(SetUpTest, TheSpriteListTakesAChunkOfItsOwn) {
    std::mt19937 rng(0x151fb5);
    MeshSpec s = PlainMesh(rng, 5, 1);
    s.distance_lod = 0;
    WriteMesh(s);
    WriteGuestU32(actor + 764, MakeTexture(8, 8, 0));
    WriteGuestU8(actor + 916, 0x10);
    const uint32_t top = stack_area + 0x1008;
    WriteWords(kStack, {top, top + 6 * 120, 0x10000, 0x02700000});   // the vertex array just fits
    RunAndCompare();
    EXPECT_EQ(fills[0].array, top);
    ASSERT_EQ(chunk_calls.size(), 1u);
    EXPECT_EQ(chunk_calls[0].return_address, 0x151fb5u);
    EXPECT_EQ(chunk_calls[0].args, (std::vector<uint32_t>{kStack, 4 * 5 + 8}));
    EXPECT_EQ(sprites.size(), 5u);
    ASSERT_EQ(release_calls.size(), 1u);
    EXPECT_EQ(release_calls[0].return_address, 0x152378u);
    EXPECT_EQ(ReadGuestU32(kStack), top);
}

}  // namespace TW_TEST_FILE_ID
