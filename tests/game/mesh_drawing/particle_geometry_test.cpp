// The particles' geometry by draw style, for one and several particles, against the model
// (the description's vertex and index tables evaluated here, bit for bit, over sentinel-filled
// buffers so that a word written where none should be shows): quads centred or offset, lines
// from the stored positions, trail ribbons with their sheets, ghost quads with the emitter's
// virtual 236, quads along a path with its warning, points.
#include <algorithm>

#include "particles_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace particles_fixture;

struct ParticleGeometryTest : ParticlesFixture {
    std::mt19937 rng{0x157000};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

    void SetUp() override {
        ParticlesFixture::SetUp();
        WriteF(1452, 2.0f);
        WriteWord(1464, 0);
        WriteByte(1480, 1);   // a colour curve of one key: every particle its colour
        WriteWord(1488, 1);
        WriteWords(colour_keys, {Bits(0.0f), 0xC8966432});
        WriteWord(1100, 2), WriteWord(1104, 3);   // sub-images, so that the rectangles show
        for (uint32_t i = 0; i < kMaxParticles; ++i) RandomParticle(rng, i, 2.0f);
    }
    void Style(uint32_t style, uint32_t count, uint32_t vertices) {
        WriteByte(1080, style);
        SetCounts(count, vertices, 6, 2);
    }
    // Trail points (or path points) from `at`, with distances.
    void TrailPoints(uint32_t at, uint32_t count, float spread) {
        V3 p = {Uniform(-5, 5), Uniform(-5, 5), Uniform(-5, 5)};
        float distance = 0;
        for (uint32_t j = 0; j < count; ++j) {
            Store3(trail + 16 * (at + j), p);
            WriteGuestU32(trail + 16 * (at + j) + 12, Bits(distance));
            p = {F32(p[0] + Uniform(-spread, spread)), F32(p[1] + Uniform(-spread, spread)),
                 F32(p[2] + Uniform(-spread, spread))};
            distance = F32(distance + Uniform(0.1f, 2.0f));
        }
    }
    uint32_t Word(uint32_t vertex, uint32_t offset) const { return RU(vertex_storage + 32 * vertex + offset); }
};

TEST_F(ParticleGeometryTest, QuadsCentredOrOffsetAlongTheNormal) {
    Style(0, 5, 4);
    for (float offset : {kZero, 0.75f, -2.5f}) {
        for (uint32_t modes : {0u, 0x8u, 0x22u}) {
            SCOPED_TRACE(testing::Message() << offset << " " << modes);
            WriteF(1748, offset);
            WriteWord(1088, modes);
            RunAndCompare();
        }
    }
    // Centred: the first and last corners straddle the particle.
    WriteF(1748, kZero);
    WriteWord(1088, 0);
    RunAndCompare();
    const V3 p = Load3(Particle(2));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((RF(vertex_storage + 256 + 4 * k) + RF(vertex_storage + 352 + 4 * k)) / 2, p[k], 1e-4);
    EXPECT_EQ(IndexWords()[12], 8u);
    EXPECT_EQ(IndexWords()[17], 11u);
}

// Lines join the stored previous and current positions, whatever the offsets.
TEST_F(ParticleGeometryTest, LinesIgnoreTheOffsets) {
    Style(1, 4, 2);
    WriteWord(1088, 0x20);
    WriteWord(448, 0x1000);
    RunAndCompare();
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ReadWords(vertex_storage + 64 * i, 3), ReadWords(Particle(i) + 12, 3));
        EXPECT_EQ(ReadWords(vertex_storage + 64 * i + 32, 3), ReadWords(Particle(i), 3));
        EXPECT_EQ(Word(2 * i, 16), 0u);              // u = 0
        EXPECT_EQ(Word(2 * i + 1, 16), Bits(1.0f));  // u = 1
        EXPECT_EQ(Word(2 * i + 1, 24), 0xA5A50000u + 8 * (2 * i + 1) + 6);   // rectangle 2 not written
        EXPECT_EQ(IndexWords()[2 * i + 1], 2 * i + 1);
    }
}

TEST_F(ParticleGeometryTest, PointsAtTheirPositions) {
    Style(6, 6, 1);
    WriteWord(1088, 0x20);
    RunAndCompare();
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(Word(i, 16), kPointU);
        EXPECT_EQ(Word(i, 20), 0xA5A50000u + 8 * i + 5);
        EXPECT_EQ(IndexWords()[i], i);
    }
}

// Trail ribbons on random trails: sheets turned by m x (0x8000 / n), the actor offset, the
// height offset of a size factor other than the unit; one sheet and no sheets.
TEST_F(ParticleGeometryTest, TrailRibbons) {
    Style(2, 3, 0);
    for (int n = 0; n < 150; ++n) {
        SCOPED_TRACE(testing::Message() << "emitter " << n);
        const uint32_t points = 2 + rng() % 6, sheets = 1 + rng() % 3;
        WriteWord(1688, points);
        SetCounts(3, 2 * points * sheets, 6 * (points - 1) * sheets, 2 * (points - 1) * sheets, sheets);
        WriteByte(1692, 1 + rng() % 5);
        WriteWord(1088, (rng() & 1) ? 0x20 : 0);
        WriteWord(1464, (rng() & 1) ? 3 : 0);
        WriteF(1628, Uniform(0.01f, 2));
        WriteF(1632, Uniform(0.5f, 1));
        TrailPoints(0, 3 * points, 2.5f);
        RunAndCompare();
        if (HasFailure()) break;
    }
    // The turn of sheet 2 with n = 3: 2 x (0x8000 / 3), about the trail's direction.
    WriteWord(1688, 3);
    SetCounts(1, 18, 24, 8, 3);
    WriteByte(1692, 3);
    RunAndCompare();
    const std::vector<Seen> turns = Calls("turn");
    ASSERT_EQ(turns.size(), 6u);
    EXPECT_EQ(turns[0].args[1], 0x8000u / 3);
    EXPECT_EQ(turns[5].args[1], 2 * (0x8000u / 3));
    // s = 1.0: no height offset (vertex A is T + S exactly as rounded).
    WriteWord(1464, 0);
    SetCounts(1, 6, 12, 4, 1);
    RunAndCompare();
    EXPECT_TRUE(Calls("turn").empty());
    // No sheets: nothing is written for the particle.
    SetCounts(2, 0, 0, 0, 0);
    WriteByte(1692, 0);
    FillSentinels();
    const std::vector<uint32_t> before = VertexWords();
    RunAndCompare();
    EXPECT_EQ(VertexWords(), before);
}

// Sheets after the first with a piece count of 0 have no divisor for their turn: they are
// written unturned and the emitter is not drawn, with one log line.
TEST_F(ParticleGeometryTest, ASheetTurnWithoutPiecesSkipsTheDraw) {
    Style(2, 2, 0);
    WriteWord(1688, 3);
    SetCounts(2, 12, 24, 8, 2);
    WriteByte(1692, 0);
    TrailPoints(0, 6, 2.0f);
    testing::internal::CaptureStderr();
    const Expected want = RunAndCompare();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(want.undrawable);
    EXPECT_TRUE(Calls("turn").empty());
    EXPECT_TRUE(Calls("draw").empty());
    EXPECT_EQ(Calls("particle texture release").size(), 1u);
    EXPECT_NE(log.find("piece count of 0"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// Ghost quads: positions from the emitter's virtual 236 at earlier ages (none below the
// zero), weights from 1 down to the floor, colours scaled byte by byte.
TEST_F(ParticleGeometryTest, GhostQuads) {
    Style(4, 3, 0);
    for (int n = 0; n < 150; ++n) {
        SCOPED_TRACE(testing::Message() << "emitter " << n);
        const uint32_t ghosts = rng() % 5;
        SetCounts(3, 4 * ghosts + rng() % 3, 6 * ghosts, 2 * ghosts);
        WriteF(1748, Uniform(0, 0.8f));
        WriteWord(1756, rng() % 3);
        WriteWord(1752, ghosts);
        WriteWord(1088, (rng() & 1) ? 0x20 : 0);
        RunAndCompare();
        if (HasFailure()) break;
    }
    // One ghost: weight 1, at the particle's own age, the colour unchanged.
    SetCounts(2, 4, 6, 2);
    WriteWord(1752, 1);
    RunAndCompare();
    std::vector<Seen> at_age = Calls("position at age");
    ASSERT_EQ(at_age.size(), 2u);
    EXPECT_EQ(at_age[1].self, actor);
    EXPECT_EQ(at_age[1].args[1], RU(Particle(1) + 48));
    EXPECT_EQ(at_age[1].args[2], 1u);
    EXPECT_EQ(Word(4, 12), 0xC8966432u);
    EXPECT_EQ(IndexWords()[6], 4u);
    // Ghosts older than the particle are all placed at the zero age.
    WriteWord(1752, 3);
    WriteF(1748, 50.0f);
    RunAndCompare();
    at_age = Calls("position at age");
    ASSERT_EQ(at_age.size(), 6u);
    EXPECT_EQ(at_age[1].args[1], 0u);   // "a = 0"
    EXPECT_EQ(at_age[2].args[1], 0u);
}

// The trail's height h and the ghosts' weight w are stored nowhere: each is used at x87
// precision. Rounded to f32, h would move the first vertex's z by a bit, and the second
// ghost's w (0.57619047...) would take its bytes 210 to 120 in place of 121.
TEST_F(ParticleGeometryTest, TrailHeightAndGhostWeightAtX87Precision) {
    const uint32_t p = Particle(0);
    WriteGuestU32(p + 48, Bits(1.0f));   // t = 1 / 2, past the keys below
    // A vertical trail: its side vectors have no z, so the vertices' z is T.z + 0 + h.
    Style(2, 1, 0);
    WriteWord(1688, 2);
    SetCounts(1, 4, 6, 2, 1);
    WriteByte(1692, 1);
    WriteWord(1088, 0);
    WriteWord(1464, 1), WriteWord(1472, 1);
    WriteWords(size_keys, {Bits(0.25f), Bits(3.58410406f)});
    WriteGuestU32(p + 44, Bits(2.54581928f));
    Store3(trail, {1.5f, -0.75f, -5.61102486f});
    Store3(trail + 16, {1.5f, -0.75f, -4.25f});
    RunAndCompare();
    const double h = (double(3.58410406f) - kUnit) * 2.54581928f;
    EXPECT_EQ(FromBits(Word(0, 8)), F32((double(-5.61102486f) + 0.0) + h));   // O = (0, 0, 0)

    Style(4, 1, 0);
    WriteWord(1464, 0);
    SetCounts(1, 32, 48, 16);
    WriteWord(1752, 8);
    WriteWord(1756, 0xFFFFFFFE);   // the floor -2
    WriteF(1748, 0.125f);
    WriteWords(colour_keys, {Bits(0.0f), 0xC8D2D2D2});
    RunAndCompare();
    const double w = (double(kUnit) + 2) * (double(kUnit) - 1.0 / 7) - 2;
    EXPECT_EQ(TruncByte(210 * w), 121u);
    EXPECT_EQ(Word(4, 12), 0xC8797979u);
}

// Quads along the emitter's path: one spacing apart from each segment's start, the particle at
// which the path runs out drawn at the last point with colour 0; the warning once per segment
// that takes more particles than the emitter has; a segment too short to have a direction; a
// path of fewer than two points.
TEST_F(ParticleGeometryTest, QuadsAlongThePath) {
    Style(5, 12, 4);
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(testing::Message() << "emitter " << n);
        const uint32_t count = 1 + rng() % 12;
        SetCounts(count, 4, 6, 2);
        WriteWord(1616, rng() % 6);
        WriteF(1796, Uniform(0.3f, 3));
        WriteWord(1088, std::array<uint32_t, 5>{0, 0x2, 0x4, 0x20, 0x26}[rng() % 5]);
        TrailPoints(0, 6, 4.0f);
        RunAndCompare();
        if (HasFailure()) break;
    }
    // Too few particles: the segment that overshoots warns with the actor's name and the count
    // (the particles after it all lie on it).
    SetCounts(3, 4, 6, 2);
    WriteWord(1616, 3);
    WriteF(1796, 0.5f);
    WriteWord(1088, 0);
    Store3(trail, {0, 0, 0});
    Store3(trail + 16, {4, 0, 0});
    Store3(trail + 32, {4, 3, 0});
    const Expected want = RunAndCompare();
    ASSERT_EQ(want.warnings.size(), 1u);
    EXPECT_EQ(want.warnings[0].first, name_entry + 12);
    EXPECT_EQ(want.warnings[0].second, static_cast<uint32_t>(TruncInt((4.0 / 0.5 + 0) + kPathRounding)));
    // A segment shorter than the normalisation's threshold: every particle at its start.
    Store3(trail + 16, {0, 0, 0.0001f});
    WriteWord(1616, 2);
    WriteF(1796, 1e-6f);
    RunAndCompare();
    EXPECT_EQ(Calls("unit").size(), 1u);
    // Fewer than two points: the first particle ends the path at once with colour 0, every
    // particle at the zero words plus the offsets.
    for (uint32_t points : {0u, 1u}) {
        WriteWord(1616, points);
        WriteWord(1088, 0x20);
        RunAndCompare();
        EXPECT_EQ(Word(0, 12), 0u);
        EXPECT_EQ(Word(4, 12), 0xC8966432u);
        EXPECT_TRUE(Calls("length").empty());
        EXPECT_EQ(Calls("add").size(), 3u);
        for (const Seen& add : Calls("add")) EXPECT_EQ(add.args[1], actor + 620);
    }
}

// Style 3 and styles above 6 write nothing; the index of each particle's vertices still
// counts from i x (+1800), whatever the particles before it wrote.
TEST_F(ParticleGeometryTest, StylesThatDrawNothingAndFixedSlots) {
    for (uint32_t style : {3u, 7u, 255u}) {
        Style(style, 4, 4);
        const std::vector<uint32_t> before = VertexWords();
        const std::vector<uint16_t> indices = IndexWords();
        RunAndCompare();
        EXPECT_EQ(VertexWords(), before);
        EXPECT_EQ(IndexWords(), indices);
    }
    // Ghosts with vertices per particle larger than they write: particle 1's base is +1800.
    Style(4, 2, 0x10007);
    WriteWord(1752, 2);
    RunAndCompare();
    EXPECT_EQ(IndexWords()[12], 7u);
    EXPECT_EQ(IndexWords()[18], 11u);
}

}  // namespace TW_TEST_FILE_ID
