// The Object492 mesh drawer's other roads and its frame: the vertex sprites (depth limit,
// order, colour, the per-sprite textures and their frames), the debug lines (bone lines and
// their colour counter, triangle and extra-triangle edges, vertex crosses), the statistics
// line against the C library's formatting of the same format, the secondary entry inside the
// bone-line loop, the guard's funclets and try states; the eight-byte array destructor.
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "object492_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace object492_fixture;
using drawing_fixture::Vertex;

class RoadsTest : public Object492Fixture {
protected:
    void SetUp() override {
        Object492Fixture::SetUp();
        WriteGuestU32(self + 84, 2);
    }
    uint32_t Flags() const { return flags_argument | 0x4000; }
    // n kept vertices at the given positions, no triangles, full detail.
    MeshSpec Points(const std::vector<std::array<float, 3>>& p, uint32_t extra = 0) {
        MeshSpec s;
        s.extra = extra;
        s.positions = p;
        s.vertex_collapse.assign(p.size() - extra, 0);
        return s;
    }
    // One triangle of three kept vertices at depth 50, its wedges without texture
    // coordinates, one material of texture 0 and an 8 x 8 texture for it.
    void WriteOneTriangle() {
        MeshSpec s = Points({{0, 0, 50}, {1, 0, 50}, {0, 1, 50}});
        s.wedges = {Wedge(0, 0, 0), Wedge(1, 0, 0), Wedge(2, 0, 0)};
        s.wedge_collapse = {0, 0, 0};
        s.triangles = {{0, 1, 2, 0}};
        s.levels = {0};
        s.materials = {{0x100, 0}};
        s.texture_count = 1;
        WriteMesh(s);
        mesh_textures = {MakeTexture(8, 8, 0)};
    }
    // The two strokes of the cross at P: q = (P - O) . axes and z' = u / q.z at x87 precision
    // (stored nowhere), x and y stored as f32 and rounded to integers, the ends f32.
    using CrossEnds = std::array<std::array<std::array<float, 3>, 2>, 2>;
    CrossEnds Cross(const std::array<float, 3>& at) const {
        double q[3];
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t axis = view + 64 + 12 * k;
            double sum = 0;
            for (uint32_t c = 0; c < 3; ++c)
                sum += (static_cast<double>(at[c]) - FromBits(ReadGuestU32(view + 52 + 4 * c))) *
                       FromBits(ReadGuestU32(axis + 4 * c));
            q[k] = sum;
        }
        const double z = kUnit / q[2], factor = FromBits(ReadGuestU32(view + 220));
        const double x = std::nearbyint(F32(q[0] * factor * z + FromBits(ReadGuestU32(view + 200))));
        const double y = std::nearbyint(F32(q[1] * factor * z + FromBits(ReadGuestU32(view + 204))));
        return {{{{{F32(x + kUnit), F32(y + kUnit), F32(z)}, {F32(x - kUnit), F32(y - kUnit), F32(z)}}},
                 {{{F32(x + kUnit), F32(y - kUnit), F32(z)}, {F32(x - kUnit), F32(y + kUnit), F32(z)}}}}};
    }
    std::array<float, 3> SpriteColour() const {
        return {FromBits(ReadGuestU32(kSpriteColour)), FromBits(ReadGuestU32(kSpriteColour + 4)),
                FromBits(ReadGuestU32(kSpriteColour + 8))};
    }
};

// ---- sprites ----

// A sprite per kept vertex inside the side planes and beyond the depth limit (z > the unit),
// in vertex order or deepest first; centred by half its width on both axes, its depth the
// vertex's own, the flags with the texture's and 0x100.
TEST_F(RoadsTest, SpritesOfTheVisibleVertices) {
    std::vector<std::array<float, 3>> p = {{1, 2, 50},       {0, 0, kUnit},    {3, -1, 300}, {-500, 0, 40},
                                           {0.1f, 0.2f, 1.0f}, {2, 2, 120},      {0, 0, 1.0013f}, {5, 1, 80},
                                           {0, 0, std::numeric_limits<float>::quiet_NaN()}};   // a NaN depth fails
    WriteMesh(Points(p));
    const uint32_t texture = MakeTexture(24, 40, 0x00090000), frame = MakeTexture(30, 12, 0x00600000);
    WriteGuestU32(actor + 764, texture);
    WriteGuestU8(actor + 916, 0x10);
    for (uint32_t sort : {0u, 1u}) {
        for (bool stand_in : {false, true}) {
            WriteGuestU32(render + 80, sort);
            WriteGuestU32(texture + 156, stand_in ? frame : 0);
            RunAndCompare();
            ASSERT_EQ(update_calls.size(), 1u);
            EXPECT_EQ(update_calls[0].self, texture);
            EXPECT_EQ(update_calls[0].return_address, 0x151f74u);
            std::vector<uint32_t> want = {0, 2, 5, 6, 7};
            if (sort) want = {2, 5, 7, 0, 6};
            ASSERT_EQ(sprites.size(), want.size()) << sort;
            const uint32_t s = stand_in ? frame : texture;
            const std::array<float, 3> c = SpriteColour();
            for (size_t q = 0; q < want.size(); ++q) {
                const SpriteCall& got = sprites[q];
                const auto& at = p[want[q]];
                const Projected pr = ProjectionOf(at);
                // w and h are stored only where they are pushed: half takes w at x87 precision.
                const double w = static_cast<double>(F32(static_cast<int32_t>(ReadGuestU32(s + 52)))) *
                                 FromBits(ReadGuestU32(actor + 824)) * pr.factor;
                const double h = static_cast<double>(F32(static_cast<int32_t>(ReadGuestU32(s + 56)))) *
                                 FromBits(ReadGuestU32(actor + 824)) * pr.factor;
                const double half = w * kHalf;
                EXPECT_EQ(got.texture, s);
                EXPECT_EQ(got.x, F32(pr.x - half)) << q;
                EXPECT_EQ(got.y, F32(pr.y - half)) << q;
                EXPECT_EQ(got.w, F32(w)) << q;
                EXPECT_EQ(got.h, F32(h)) << q;
                EXPECT_EQ(got.depth, Bits(at[2])) << q;
                EXPECT_EQ(got.tag, kTag);
                EXPECT_EQ(got.flags, Flags() | ReadGuestU32(s + 140) | 0x100) << q;
                EXPECT_EQ(got.zeros, (std::array<uint32_t, 4>{0, 0, 0, 0}));
                // +852 is 0.5625: the colour scaled, the alpha the zero constant scaled.
                const double scale = 0.5625;
                for (uint32_t k = 0; k < 3; ++k) {
                    double v = c[k] * scale;
                    if (v > kUnit) v = kUnit;
                    EXPECT_EQ(got.colour[k], F32(v)) << q << " " << k;
                }
                EXPECT_EQ(got.colour[3], F32(kZero * scale));
                EXPECT_EQ(got.return_address, 0x152336u);
            }
            // The projection written into the vertices drawn.
            const Vertex v0 = ReadVertex(Kept(0));
            EXPECT_EQ(v0.w[6], ProjectionOf(p[0]).row);
            EXPECT_TRUE(tessellations.empty());
            EXPECT_EQ(ReadGuestU32(kStack), stack_before[0]);
        }
    }
}

// +852 exactly 1.0: the colour as it is, unclamped, alpha 0.0; any other value scales and
// clamps each channel above the unit.
TEST_F(RoadsTest, TheSpriteColourScale) {
    WriteMesh(Points({{1, 2, 50}}));
    const uint32_t texture = MakeTexture(8, 8, 0);
    WriteGuestU32(actor + 764, texture);
    WriteGuestU8(actor + 916, 0x10);
    struct Row {
        float scale;
        uint8_t byte;
    } rows[] = {{1.0f, 255}, {1.0f, 10}, {1.75f, 250}, {0.25f, 255}, {1.0000001f, 255}};
    for (const Row& r : rows) {
        WriteFloat(actor + 852, r.scale);
        WriteGuestU8(actor + 900, r.byte);
        RunAndCompare();
        ASSERT_EQ(sprites.size(), 1u);
        const std::array<float, 3> c = SpriteColour();
        for (uint32_t k = 0; k < 3; ++k) {
            double v = c[k];
            if (r.scale != 1.0f) {
                v *= r.scale;
                if (v > kUnit) v = kUnit;
            }
            EXPECT_EQ(sprites[0].colour[k], F32(v)) << r.scale << " " << int(r.byte);
        }
        EXPECT_EQ(sprites[0].colour[3], r.scale == 1.0f ? 0.0f : F32(static_cast<double>(kZero) * r.scale));
    }
}

// Flag 0x20: the slot from the vertex's byte offset over 52 through the runtime's rounding
// (ceiling, truncated); the frame from the actor's progress against its class default;
// the frame detached for its draw and its links given back; an empty slot skips the vertex.
TEST_F(RoadsTest, PerSpriteTexturesAndTheirFrames) {
    std::vector<std::array<float, 3>> p;
    for (uint32_t i = 0; i < 12; ++i) p.push_back({0.5f * i, 0.25f, 40.0f + 10 * i});
    WriteMesh(Points(p));
    WriteGuestU32(actor + 764, MakeTexture(8, 8, 0));
    WriteGuestU8(actor + 916, 0x30);
    // Slot k: a ring of k + 1 frames (slot 3 empty); each frame keeps its own stand-in word.
    std::vector<std::vector<uint32_t>> rings(8);
    for (uint32_t k = 0; k < 8; ++k) {
        if (k == 3) continue;
        for (uint32_t f = 0; f <= k; ++f) rings[k].push_back(MakeTexture(10 + k, 20 + f, 0x100000 * f));
        for (uint32_t f = 0; f <= k; ++f) {
            WriteGuestU32(rings[k][f] + 152, rings[k][(f + 1) % (k + 1)]);
            WriteGuestU32(rings[k][f] + 156, 0x57A40000 + 16 * k + f);
        }
        if (k == 6) WriteGuestU32(rings[k].back() + 152, 0);   // a chain that ends
        WriteGuestU32(actor + 944 + 4 * k, rings[k][0]);
    }
    for (float progress : {2.5f, 0.0f, 1.1f, 7.5f, std::numeric_limits<float>::quiet_NaN()}) {
        WriteFloat(actor + 480, progress);
        RunAndCompare();
        size_t q = 0;
        for (uint32_t i = 0; i < p.size(); ++i) {
            const uint32_t f = (120 * i) / 52;
            const uint32_t slot = static_cast<uint32_t>(std::ceil(F32(f * static_cast<double>(kSlotFactor)))) & 7;
            if (rings[slot].empty()) continue;
            const uint32_t frames = static_cast<uint32_t>(rings[slot].size());
            double pr = kUnit - static_cast<double>(progress) / 2.5f;
            if (pr < kZero) {
                pr = kZero;
            } else if (!(pr < kUnit)) {
                pr = kUnit;
            }
            const int32_t idx = static_cast<int32_t>(std::nearbyint(F32(frames * pr) - static_cast<double>(kRowBias)));
            const uint32_t steps = idx < 0 ? 0 : std::min<uint32_t>(idx, frames - 1);
            ASSERT_LT(q, sprites.size());
            const uint32_t want = rings[slot][steps];
            EXPECT_EQ(sprites[q].texture, want) << progress << " vertex " << i;
            EXPECT_EQ(sprites[q].next_at_call, 0u);
            EXPECT_EQ(sprites[q].stand_in_at_call, 0u);
            EXPECT_EQ(sprites[q].flags, Flags() | ReadGuestU32(want + 140) | 0x100);
            ++q;
        }
        EXPECT_EQ(q, sprites.size());
        for (uint32_t k = 0; k < 8; ++k)
            for (uint32_t f = 0; f < rings[k].size(); ++f)
                EXPECT_EQ(ReadGuestU32(rings[k][f] + 156), 0x57A40000 + 16 * k + f) << "given back";
        EXPECT_TRUE(asserts.empty());
    }
    // A class without default values: the assertion (which returns here) and the sprites go on.
    WriteGuestU32(actor_class + 1244, 0);
    Run();   // the model stops at the assertion
    ASSERT_FALSE(asserts.empty());
    EXPECT_EQ(asserts[0].return_address, 0x1521cbu);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24be04, 0x229c20, 498}));
    EXPECT_FALSE(sprites.empty());
}

// A chain that neither ends nor returns to its first frame is counted for 65,536 steps.
TEST_F(RoadsTest, AFrameChainThatLoopsElsewhereIsCountedAndStopped) {
    WriteMesh(Points({{0, 0, 50}}));
    WriteGuestU32(actor + 764, MakeTexture(8, 8, 0));
    WriteGuestU8(actor + 916, 0x30);
    const uint32_t first = MakeTexture(4, 4, 0), a = MakeTexture(5, 5, 0), b = MakeTexture(6, 6, 0);
    WriteGuestU32(first + 152, a);
    WriteGuestU32(a + 152, b);
    WriteGuestU32(b + 152, a);
    for (uint32_t k = 0; k < 8; ++k) WriteGuestU32(actor + 944 + 4 * k, first);
    WriteFloat(actor + 480, 0.0f);   // progress 1: the last frame counted, 65,536 links on
    Run();   // the count of the description would not end: no model speaks for it
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].texture, b);   // 65,536 is even: a, b, a, ... ends on b
}

TEST_F(RoadsTest, ASpriteRoadWithoutItsTextureStopsTheProgram) {
    WriteMesh(Points({{0, 0, 50}}));
    WriteGuestU8(actor + 916, 0x10);
    WriteGuestU32(actor + 764, 0);
    EXPECT_DEATH(Run(), "cannot go on: no default sprite texture");
    // The assertion (line 399, its texts, from its call site) comes first.
    EXPECT_DEATH(
        {
            Fake(kAssertFail, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[1], a[2]);
                     return 0u;
                 }));
            RunAndCompare();
        },
        "assertion from 0x151f45: 0x25c4f8 0x25c508 399\n.*cannot go on: no default sprite texture");
}

// ---- the debug lines ----

// Bone lines of an Object716 (a bone that is its own parent draws none but takes its three
// colour steps), the triangle edges at the level of detail (2-0, 0-1, 1-2 with collapsed
// wedges walked), the extra edges, the crosses coloured by influence count.
TEST_F(RoadsTest, TheDebugLines) {
    std::vector<std::array<float, 3>> p = {{-9, 1, 60}, {4, 4, 70}, {7, -3, 65}, {-2, 5, 90}, {1, -6, 55}, {3, 3, 88}};
    MeshSpec s = Points(p, 2);   // two extra vertices, four kept
    s.wedges = {Wedge(0, 0, 0), Wedge(1, 0, 0), Wedge(2, 0, 0), Wedge(3, 0, 0)};
    s.wedge_collapse = {0, 0, 1, 1};
    s.triangles = {{0, 1, 2, 0}, {1, 2, 3, 0}, {0, 2, 3, 0}};
    s.levels = {2, 3, 4};
    s.extra_triangles = {{0, 1, 0}, {1, 0, 1}};
    s.distance_lod = 1;
    s.divisor_bits = Bits(0.0123f);
    s.minimum = 3;
    WriteGuestU32(self + 84, 0);
    WriteFloat(self + 88, 0.25f);   // n = 3
    WriteMesh(s, true);
    WriteGuestU32(self + 60, 1);
    WriteGuestU32(self + 64, 1);
    WriteGuestU32(self + 68, 1);
    const uint32_t points = AllocData(12 * 4), parents = AllocData(16), counts = AllocData(8);
    for (uint32_t i = 0; i < 12; ++i) WriteFloat(points + 4 * i, 0.5f * i - 2.0f);
    WriteWords(parents, {0, 0, 1, 3});
    WriteWords(mesh + 624, {points, 4});
    WriteWords(mesh + 636, {parents});
    WriteWords(mesh + 648, {counts, 1});
    WriteWords(counts, {0x00050201});
    WriteGuestU32(kColourCounter, 0xFB);
    for (uint32_t green : {0u, 8u}) {
        WriteGuestU8(actor + 748, static_cast<uint8_t>(green | 0x21));
        const uint32_t counter = ReadGuestU32(kColourCounter);
        RunAndCompare();
        ASSERT_EQ(fills[0].n_at_call, 3u);
        EXPECT_EQ(ReadGuestU32(kColourCounter), counter + 12);
        EXPECT_EQ(ReadGuestU32(mesh + 660), 1u);
        size_t l = 0;
        const auto point = [](uint32_t at) {
            return std::array<float, 3>{FromBits(ReadGuestU32(at)), FromBits(ReadGuestU32(at + 4)),
                                        FromBits(ReadGuestU32(at + 8))};
        };
        for (uint32_t i : {1u, 2u}) {
            const uint32_t c = counter + 3 * i;
            ASSERT_LT(l, lines.size());
            const LineCall& got = lines[l++];
            EXPECT_EQ(got.slot, 148u);
            EXPECT_EQ(got.return_address, 0x1516ddu);
            EXPECT_EQ(got.line_flags, 0u);
            for (uint32_t k = 0; k < 3; ++k)
                EXPECT_EQ(got.colour[k], F32(2 * static_cast<double>(fresh[(c + k) & 0xFF]) + kBoneOffset)) << i;
            EXPECT_EQ(got.colour[3], 0.0f);
            EXPECT_EQ(got.first, point(points + 12 * i));
            EXPECT_EQ(got.second, point(points + 12 * ReadGuestU32(parents + 4 * i)));
        }
        const std::array<float, 4> colour = green ? std::array<float, 4>{0.2f, 0.8f, 0.1f, 0.0f}
                                                  : std::array<float, 4>{0.6f, 0.4f, 0.1f, 0.0f};
        // Triangles 0 (level 2) and 1 (level 3; wedge 3 walks to vertex 1); triangle 2 is above n.
        const std::vector<std::array<uint32_t, 3>> triangles = {{0, 1, 2}, {1, 2, 1}};
        for (const auto& t : triangles) {
            const uint32_t order[3][2] = {{t[2], t[0]}, {t[0], t[1]}, {t[1], t[2]}};
            for (const auto& e : order) {
                ASSERT_LT(l, lines.size());
                const LineCall& got = lines[l++];
                EXPECT_EQ(got.return_address, 0x15184bu);
                EXPECT_EQ(got.line_flags, 2u);
                EXPECT_EQ(got.colour, colour);
                EXPECT_EQ(got.first, p[2 + e[0]]);
                EXPECT_EQ(got.second, p[2 + e[1]]);
            }
        }
        for (const auto& t : s.extra_triangles) {
            const uint32_t order[3][2] = {{t[2], t[0]}, {t[0], t[1]}, {t[1], t[2]}};
            for (const auto& e : order) {
                ASSERT_LT(l, lines.size());
                const LineCall& got = lines[l++];
                EXPECT_EQ(got.return_address, 0x151914u);
                EXPECT_EQ(got.first, p[e[0]]);
                EXPECT_EQ(got.second, p[e[1]]);
            }
        }
        // A cross per kept vertex in screen space, the strokes a unit long.
        const float cross_colours[3][4] = {{0.0f, 0.8f, 0.0f, 1.0f}, {0.8f, 0.2f, 0.0f, 1.0f},
                                           {0.9f, 0.9f, 0.9f, 1.0f}};
        for (uint32_t i = 0; i < 3; ++i) {
            const CrossEnds ends = Cross(p[2 + i]);
            for (uint32_t stroke = 0; stroke < 2; ++stroke) {
                ASSERT_LT(l, lines.size());
                const LineCall& got = lines[l++];
                EXPECT_EQ(got.slot, 152u);
                EXPECT_EQ(got.return_address, stroke ? 0x151dfeu : 0x151d4eu);
                EXPECT_EQ(got.line_flags, 0u);
                EXPECT_EQ(got.first, ends[stroke][0]) << i;
                EXPECT_EQ(got.second, ends[stroke][1]) << i;
                for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(got.colour[k], cross_colours[i][k]) << i;
            }
        }
        EXPECT_EQ(l, lines.size());
        EXPECT_EQ(ReadGuestU32(kStack), stack_before[0]);
        EXPECT_TRUE(tessellations.empty());
    }
    // Show modes 13 to 15: the crosses are not drawn; 12 and 16 are not the wire road.
    WriteGuestU32(self + 60, 0);
    for (uint32_t mode : {13u, 14u, 15u}) {
        WriteGuestU32(viewer + 2524, mode);
        RunAndCompare();
        size_t screen = 0;
        for (const LineCall& l : lines) screen += l.slot == 152;
        EXPECT_EQ(screen, 0u) << mode;
        EXPECT_EQ(lines.size(), 2u + 6u + 6u) << mode;
    }
}

// The bone lines need an Object716, the drawing object's +68 and a bone count; the crosses an
// Object716, its +64 and the mesh's +652. Each row takes one of them away.
TEST_F(RoadsTest, TheBoneLinesAndCrossesEachNeedTheirThreeConditions) {
    struct Row {
        const char* what;
        bool object716;
        uint32_t bone_switch, bones, mark_switch, has_counts;
        size_t bone_lines, crosses;
    } rows[] = {
        {"all set", true, 1, 2, 1, 1, 1, 2},
        {"not an Object716", false, 1, 2, 1, 1, 0, 0},
        {"+68 clear", true, 0, 2, 1, 1, 0, 2},
        {"no bones", true, 1, 0, 1, 1, 0, 2},
        {"+64 clear", true, 1, 2, 0, 1, 1, 0},
        {"+652 clear", true, 1, 2, 1, 0, 1, 0},
    };
    const uint32_t points = AllocData(24), parents = AllocData(8), counts = AllocData(4);
    for (uint32_t i = 0; i < 6; ++i) WriteFloat(points + 4 * i, 1.5f * i - 2.0f);
    WriteWords(parents, {0, 0});   // bone 0 its own parent: one line, from bone 1
    WriteWords(counts, {0x00000201});
    for (const Row& r : rows) {
        WriteMesh(Points({{1, 2, 50}, {-3, 1, 60}}), r.object716);
        WriteWords(mesh + 624, {points, r.bones});
        WriteWords(mesh + 636, {parents});
        WriteWords(mesh + 648, {counts, r.has_counts});
        WriteGuestU32(self + 60, 1);
        WriteGuestU32(self + 64, r.mark_switch);
        WriteGuestU32(self + 68, r.bone_switch);
        RunAndCompare();
        size_t bone_lines = 0, crosses = 0;
        for (const LineCall& l : lines) {
            bone_lines += l.return_address == 0x1516dd;
            crosses += l.return_address == 0x151d4e;
        }
        EXPECT_EQ(bone_lines, r.bone_lines) << r.what;
        EXPECT_EQ(crosses, r.crosses) << r.what;
        EXPECT_EQ(lines.size(), bone_lines + 2 * crosses) << r.what;
    }
}

// q and z' are stored nowhere: kept at x87 precision, they move x past an integer (the first
// vertex), y (the second) or the stored z' of the ends (the third), where q and z' rounded to
// f32 would not.
TEST_F(RoadsTest, TheVertexCrossesProjectAtX87Precision) {
    const std::vector<std::array<float, 3>> p = {
        {2.09375f, 18.484375f, 51.703125f}, {12.09375f, 9.984375f, 53.515625f}, {-17.265625f, 6.59375f, 49.703125f}};
    WriteMesh(Points(p), true);
    WriteGuestU32(self + 60, 1);
    WriteGuestU32(self + 64, 1);
    const uint32_t counts = AllocData(4);
    WriteWords(counts, {0x05050505});
    WriteWords(mesh + 648, {counts, 1});
    RunAndCompare();
    ASSERT_EQ(lines.size(), 2 * p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        const CrossEnds ends = Cross(p[i]);
        for (uint32_t stroke = 0; stroke < 2; ++stroke) {
            EXPECT_EQ(lines[2 * i + stroke].first, ends[stroke][0]) << i;
            EXPECT_EQ(lines[2 * i + stroke].second, ends[stroke][1]) << i;
        }
    }
}

// ---- the statistics line ----

class StatisticsLineTest : public RoadsTest {
protected:
    void SetUp() override {
        RoadsTest::SetUp();
        WriteOneTriangle();
        WriteGuestU32(self + 300, 1);
        WriteGuestU32(actor + 32, 4);
        WriteGuestU32(actor + 132, 9);
        WriteFloat(actor + 100, 1.75f);
        WriteFloat(actor + 192, -3.125f);
        animation_record = AllocData(16);
        WriteGuestU32(animation_record + 12, 7);
    }
    // The line as the C library formats the format the test wrote.
    static std::u16string Format(const char* format, ...) __attribute__((format(printf, 1, 2))) {
        char buffer[1100];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        std::u16string out;
        for (const char* q = buffer; *q; ++q) out += static_cast<char16_t>(*q);
        return out;
    }
    double G() const {
        return F32(static_cast<double>(F32(static_cast<int32_t>(view))) * kStatsA * kStatsB);
    }
};

// Position not below the zero: frame X of the record's frames (the wrap of the next frame
// decides between cm + frac and frac - 1), the rate, n, g; grey. Negative: the second format;
// a pink colour. Byte 3 of the colour word is 0.
TEST_F(StatisticsLineTest, TheTwoFormats) {
    struct Row {
        float position;
        uint32_t frames;
    } rows[] = {{0.5f, 7}, {0.99f, 7}, {2.3f, 7}, {0.0f, 7}, {kZero, 7}, {0.3f, 10}, {-0.75f, 7}, {-1e-9f, 3}};
    for (const Row& r : rows) {
        WriteFloat(actor + 72, r.position);
        WriteGuestU32(animation_record + 12, r.frames);
        const uint32_t y = ReadGuestU32(self + 336);
        RunAndCompare();
        ASSERT_EQ(printed.size(), 1u) << r.position;
        ASSERT_EQ(animation_calls.size(), 1u);
        EXPECT_EQ(animation_calls[0].self, mesh);
        EXPECT_EQ(animation_calls[0].args, std::vector<uint32_t>{9});
        EXPECT_EQ(animation_calls[0].return_address, 0x1532ecu);
        EXPECT_EQ(ReadGuestU32(self + 336), y + 8);
        EXPECT_EQ(FromBits(ReadGuestU32(canvas + 72)), static_cast<float>(y + 8));
        const int frames = static_cast<int>(r.frames);
        if (!(r.position < kZero)) {
            const double pos = F32(frames * static_cast<double>(r.position));
            const int cur = static_cast<int>(std::nearbyint(pos - kRowBias));
            const double frac = pos - cur;
            const int cm = cur % frames, nx = (cur + 1) % frames;
            const double x = nx <= cm || frac == kZero ? cm + frac : frac - kUnit;
            EXPECT_EQ(printed[0], Format(kFirstFormatText, "nameE", "nameJ", x, frames, 1.75, 3, G())) << r.position;
            EXPECT_EQ(ReadGuestU32(canvas + 88), 0x00E6E6E6u);
        } else {
            EXPECT_EQ(printed[0], Format(kSecondFormatText, "nameE", "nameJ", frames, -3.125, 3, G(),
                                         static_cast<double>(r.position)));
            EXPECT_EQ(ReadGuestU32(canvas + 88), 0x00D7D7FFu);
        }
        ASSERT_EQ(prints.size(), 1u);
        EXPECT_EQ(prints[0].self, canvas);
        EXPECT_EQ(prints[0].return_address, 0x1534e1u);
        EXPECT_EQ(prints[0].args[0], canvas);
        EXPECT_EQ(prints[0].args[1], 0xC104C104u);
        EXPECT_EQ(prints[0].args[2], 0u);
        EXPECT_EQ(prints[0].args[3], kPrintFormat);
        EXPECT_EQ(prints[0].state, 2u);
    }
}

// A mesh that lowers n to 0 draws nothing (the mask stays 0x3C, no triangle is visited, no
// texture or lighting is touched) but releases the stack, prints its line with n = 0 and
// destroys both arrays.
TEST_F(StatisticsLineTest, AMeshThatLowersNToZeroStillPrintsAndCleansUp) {
    m.lower_n_to = 0;
    WriteMesh(m);
    WriteFloat(actor + 72, 0.5f);
    const size_t blocks = heap_blocks.size();
    RunAndCompare();
    ASSERT_EQ(CountSeen(), 0u);
    EXPECT_TRUE(tessellations.empty());
    EXPECT_TRUE(prepare_calls.empty());
    EXPECT_TRUE(texture_slot_calls.empty());
    EXPECT_EQ(ReadWords(kStack, 4), stack_before);
    ASSERT_EQ(printed.size(), 1u);
    // pos = 3.5, cur = 3, frac = 0.5; the next frame (4) does not wrap: X = frac - 1.
    EXPECT_EQ(printed[0], Format(kFirstFormatText, "nameE", "nameJ", 0.5 - kUnit, 7, 1.75, 0, G()));
    EXPECT_EQ(heap_blocks.size(), blocks) << "the wedge cache's storage freed";
}

// A fraction equal to the zero constant takes cm + frac even when the next frame does not
// wrap (the zero made a power of two here so that a fraction can equal it).
TEST_F(StatisticsLineTest, AFractionEqualToTheZeroConstant) {
    const float zero = 0.0078125f;
    WriteFloat(0x22a038, zero);
    WriteFloat(actor + 72, 0.1439732164144516f);   // 7 x it is 1.0078125 in f32
    RunAndCompare();
    ASSERT_EQ(printed.size(), 1u);
    // cur = 1, frac = 1/128: cm = 1, nx = 2 > cm, so only the zero test gives cm + frac.
    EXPECT_EQ(printed[0], Format(kFirstFormatText, "nameE", "nameJ", 1.0078125, 7, 1.75, 3, G()));
}

// No line when the record has no name, the lookup gives nothing or the line would reach the
// limit; the owner reported when the actor asks for it; an Object716's record from the object
// at actor +296 under try state 3.
TEST_F(StatisticsLineTest, WhichActorAndRecordAndWhetherItFits) {
    WriteFloat(actor + 72, 0.5f);
    WriteGuestU32(self + 336, 392 - 8);
    RunAndCompare();
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(ReadGuestU32(self + 336), 392u);
    RunAndCompare();   // 400 is not below the limit
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(ReadGuestU32(self + 336), 392u);
    WriteGuestU32(self + 336, 40);

    const uint32_t owner = AllocData(256);
    WriteGuestU32(actor + 460, owner);
    WriteGuestU32(owner + 132, 11);
    WriteFloat(owner + 72, -0.5f);
    WriteFloat(owner + 192, 6.5f);
    WriteGuestU8(actor + 40, 0x40);
    RunAndCompare();
    ASSERT_EQ(animation_calls.size(), 1u);
    EXPECT_EQ(animation_calls[0].args, std::vector<uint32_t>{11});
    EXPECT_EQ(printed[0], Format(kSecondFormatText, "nameE", "nameL", 7, 6.5, 3, G(), -0.5));
    WriteGuestU32(owner + 132, 0);
    RunAndCompare();
    EXPECT_TRUE(animation_calls.empty());
    EXPECT_TRUE(printed.empty());
    WriteGuestU8(actor + 40, 0xBF);   // the owner not asked for
    animation_record = 0;
    RunAndCompare();
    EXPECT_EQ(animation_calls.size(), 1u);
    EXPECT_TRUE(printed.empty());

    // An Object716: the record from actor +296's slot 88, under state 3; none without it.
    animation_record = AllocData(16);
    WriteGuestU32(animation_record + 12, 5);
    MeshSpec s = m;
    WriteMesh(s, true);
    const uint32_t holder = AllocData(16), vtable = AllocData(128);
    std::vector<Call> lookups;
    WriteWords(holder, {vtable});
    WriteWords(vtable + 88, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   lookups.push_back({c->ecx, ReadGuestU32(c->esp), a, State(c)});
                   return animation_record;
               }))});
    WriteGuestU32(actor + 296, holder);
    RunAndCompare();
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].self, holder);
    EXPECT_EQ(lookups[0].args, std::vector<uint32_t>{9});
    EXPECT_EQ(lookups[0].return_address, 0x15329au);
    EXPECT_EQ(lookups[0].state, 3u);
    EXPECT_TRUE(animation_calls.empty());
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(prints[0].state, 2u);
    WriteGuestU32(actor + 296, 0);
    RunAndCompare();
    EXPECT_TRUE(printed.empty());
}

// ---- the frame: entries, funclets, try states ----

// 0x15168b runs the rest of the routine from the copy of a bone line's second point: the
// primary's frame and registers at its first bone line, eax holding the point's address with
// 106 added to its low byte; the lines from that one on as the primary drew them.
TEST_F(RoadsTest, TheEntryInsideTheBoneLoopRunsTheRestOfTheRoutine) {
    std::vector<std::array<float, 3>> p = {{-9, 1, 60}, {4, 4, 70}, {7, -3, 65}};
    MeshSpec s = Points(p);
    s.wedges = {Wedge(0, 0, 0), Wedge(1, 0, 0), Wedge(2, 0, 0)};
    s.wedge_collapse = {0, 0, 0};
    s.triangles = {{0, 1, 2, 0}};
    s.levels = {0};
    WriteMesh(s, true);
    WriteGuestU32(self + 60, 1);
    WriteGuestU32(self + 68, 1);
    const uint32_t points = AllocData(12 * 4 + 256), parents = AllocData(16);
    const uint32_t aligned = (points + 0xFF) & ~0xFFu;   // the low byte of a point's address small
    for (uint32_t i = 0; i < 12; ++i) WriteFloat(aligned + 4 * i, 0.75f * i - 3.0f);
    WriteWords(parents, {1, 0, 3, 2});
    WriteWords(mesh + 624, {aligned, 4});
    WriteWords(mesh + 636, {parents});
    struct Snapshot {
        uint32_t esp, ebp, ebx, esi, edi, chain, counter;
        std::vector<uint32_t> stack;
    } snap{};
    bool taken = false;
    size_t from = 0;
    const uint32_t line_fake = ReadGuestU32(render_vtable + 148);
    Fake(line_fake + 0, [&, line_fake](GuestContext* c) {
        (void)line_fake;
        if (!taken && lines.size() == 2) {   // the third bone line (bone 2)
            taken = true;
            from = lines.size();
            snap = {c->esp, c->ebp, c->ebx, c->esi, c->edi, ReadGuestU32(c->fs_base), ReadGuestU32(kColourCounter), {}};
            snap.stack = ReadWords(c->esp, (kStackTop - c->esp) / 4);
        }
        LineCall l{148, ReadGuestU32(c->esp), ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 24), {}, {}, {}};
        for (uint32_t k = 0; k < 4; ++k) l.colour[k] = FromBits(ReadGuestU32(c->esp + 8 + 4 * k));
        for (uint32_t k = 0; k < 3; ++k)
            l.first[k] = FromBits(ReadGuestU32(c->esp + 28 + 4 * k)), l.second[k] = FromBits(ReadGuestU32(c->esp + 40 + 4 * k));
        lines.push_back(l);
        c->esp += 4 + 48;
    });
    RunAndCompare();
    ASSERT_TRUE(taken);
    const std::vector<LineCall> primary(lines.begin() + static_cast<long>(from), lines.end());
    ASSERT_GT(primary.size(), 3u);
    lines.clear();
    // The frame as it was, the point's address in eax (with the entry's sub al, 106 undone).
    for (size_t i = 0; i < snap.stack.size(); ++i) WriteGuestU32(snap.esp + 4 * static_cast<uint32_t>(i), snap.stack[i]);
    WriteGuestU32(kColourCounter, snap.counter);
    WriteGuestU32(kpcr, snap.chain);
    ctx.esp = snap.esp + 4 + 48;
    ctx.ebp = snap.ebp;
    ctx.ebx = snap.ebx;
    ctx.esi = 0x0BAD0051;
    ctx.edi = 0x0BAD00D1;
    ctx.ecx = 0x0BAD00C1;
    ctx.edx = 0x0BAD00D0;
    const uint32_t second = aligned + 12 * ReadGuestU32(parents + 4 * 2);
    ctx.eax = (second & ~0xFFu) | ((second + 106) & 0xFF);
    LookupGuestFunction(kBonePointEntry)(&ctx);
    ASSERT_EQ(lines.size(), primary.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].return_address, primary[i].return_address) << i;
        EXPECT_EQ(lines[i].colour, primary[i].colour) << i;
        EXPECT_EQ(lines[i].first, primary[i].first) << i;
        EXPECT_EQ(lines[i].second, primary[i].second) << i;
        EXPECT_EQ(lines[i].line_flags, primary[i].line_flags) << i;
    }
    // The routine's own exit: its saved registers, the caller's chain head, ret 36.
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// The guard's funclets: each rethrow moves the caught text into its copy slot; the name
// funclets append the lookup's or the routine's name (the routine's with its mesh's full name).
TEST_F(RoadsTest, TheGuardFunclets) {
    const uint32_t frame = kStackTop - 0x2000;
    struct Rethrow {
        uint32_t entry;
        int32_t caught, copy;
        uint32_t return_address;
    } rethrows[] = {{0x1532a5, -56, -316, 0x1532bf}, {0x15350f, -368, -336, 0x15352c}};
    for (const Rethrow& r : rethrows) {
        WriteGuestU32(frame + static_cast<uint32_t>(r.caught), 0x7E570000 + r.entry % 0x1000);
        const GuestThrowReachedHost t = EnterUntilThrow(r.entry, frame, frame - 0xa00);
        EXPECT_EQ(t.object, frame + static_cast<uint32_t>(r.copy)) << std::hex << r.entry;
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, r.return_address);
        EXPECT_EQ(ReadGuestU32(frame + static_cast<uint32_t>(r.copy)), 0x7E570000 + r.entry % 0x1000);
    }
    history.clear();
    GuestThrowReachedHost t = EnterUntilThrow(0x1532bf, frame, frame - 0xa00);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], kAnimationName);
    EXPECT_EQ(history[0].return_address, 0x1532ceu);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, 0x1532dau);

    // The routine's: the actor argument at ebp+12, its mesh at +772.
    const uint32_t the_mesh = AllocData(16);
    WriteGuestU32(actor + 772, the_mesh);
    WriteGuestU32(frame + 12, actor);
    uint32_t named = 0, name_return = 0, buffer = 0xFFFFFFFF;
    Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             named = c->ecx;
             name_return = ReadGuestU32(c->esp);
             buffer = a[0];
             return 0x00FA0000u + (c->ecx & 0xFFFF);
         }));
    history.clear();
    t = EnterUntilThrow(0x15352c, frame, frame - 0xa00);
    EXPECT_EQ(named, the_mesh);
    EXPECT_EQ(buffer, 0u);
    EXPECT_EQ(name_return, 0x15354du);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[1], kRoutineName);
    EXPECT_EQ(history[0].return_address, 0x15353bu);
    EXPECT_EQ(history[1].args[0], 0x22a69cu);
    EXPECT_EQ(history[1].args[1], 0x00FA0000u + (the_mesh & 0xFFFF));
    EXPECT_EQ(history[1].return_address, 0x153558u);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x153564u);
}

// The frame registers 0x1a51a0; try state 0 in the set-up, 2 once the two arrays exist, 1
// while the wedge cache is destroyed and 0 again for the visible list (which the file's own
// eight-byte destructor destroys under its frame handler 0x1a5168).
TEST_F(RoadsTest, TheFrameAndItsTryStates) {
    WriteOneTriangle();
    // The free slot of the allocator: the destructor's own frame and the drawer's state.
    std::vector<std::array<uint32_t, 3>> frees;   // block, destructor's handler, drawer's state
    const uint32_t allocator = ReadGuestU32(0x2961a0), allocator_vtable = ReadGuestU32(allocator);
    WriteGuestU32(allocator_vtable + 8, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      const uint32_t inner = ReadGuestU32(c->fs_base), outer = ReadGuestU32(inner);
                      frees.push_back({a[0], ReadGuestU32(inner + 4), ReadGuestU32(outer + 8)});
                      heap_blocks.erase(a[0]);
                      return 0u;
                  })));
    RunAndCompare();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].handler, 0x1a51a0u);
    EXPECT_EQ(fills[0].state, 0u);
    ASSERT_EQ(tessellations.size(), 1u);
    EXPECT_EQ(tessellations[0].state, 2u);
    EXPECT_EQ(info_calls[0].state, 2u);
    ASSERT_EQ(frees.size(), 2u);
    EXPECT_EQ(frees[0][2], 1u) << "the wedge cache";
    EXPECT_EQ(frees[1][1], 0x1a5168u) << "the eight-byte destructor's frame";
    EXPECT_EQ(frees[1][2], 0u) << "the visible list";
}

// The eight-byte destructor: an empty array frees nothing; count equal to max passes both
// checks, the storage is freed and the record emptied.
TEST_F(RoadsTest, TheEightByteArrayDestructor) {
    // An empty array with no storage: nothing freed, the three words stay 0.
    const uint32_t array = AllocData(12);
    WriteWords(array, {0, 0, 0});
    const size_t allocations = allocator_calls.size();
    CallThiscall(kDestroy8, array);
    EXPECT_EQ(allocator_calls.size(), allocations);
    EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(asserts.empty());
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    const uint32_t block = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {24, 0x2295b8});
    WriteWords(array, {block, 3, 3});
    CallThiscall(kDestroy8, array);
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(heap_blocks.count(block), 0u);
    EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
    // A negative count fails line 502, a count above max line 503, each from its own call
    // site in this copy (the reports return here; what follows is the removal's business).
    struct Row {
        uint32_t count, max, line, expression, return_address;
    } rows[] = {{0xFFFFFFFF, 0, 502, 0x2298c4, 0x1500e1}, {4, 3, 503, 0x2298ac, 0x1500fd}};
    for (const Row& r : rows) {
        WriteWords(array, {0, r.count, r.max});
        asserts.clear();
        CallThiscall(kDestroy8, array);
        ASSERT_FALSE(asserts.empty()) << r.line;
        EXPECT_EQ(asserts[0].return_address, r.return_address) << r.line;
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{r.expression, 0x2298e0, r.line}));
    }
}

}  // namespace TW_TEST_FILE_ID
