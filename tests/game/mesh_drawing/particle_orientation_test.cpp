// The particles' orientation, size, spin and position through the quad style: random modes,
// spins and placements against the model, bit for bit; the order of the normalisations and
// crosses each mode makes, the normal each mode turns about, the spin angles (timed over
// fixed, a negative spin one unit short), the line placement over the actor offset, and the
// drawn size written for every style.
#include "particles_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace particles_fixture;

struct ParticleOrientationTest : ParticlesFixture {
    std::mt19937 rng{0x156800};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

    void SetUp() override {
        ParticlesFixture::SetUp();
        WriteByte(1080, 0);
        WriteF(1748, kZero);
        WriteF(1452, 2.0f);
        WriteWord(1464, 1);   // a size curve without keys: s stays the unit
        Store3(actor + 1400, {-3.0f, 1.5f, 0.25f});
        Store3(actor + 1564, {4.5f, -2.0f, 6.0f});
        WriteF(1412, 0.375f);   // the words after the line's ends are not part of them
        WriteF(1576, -0.625f);
        SetCounts(4, 4, 6, 2);
        for (uint32_t i = 0; i < 4; ++i) RandomParticle(rng, i, 2.0f);
    }
    std::vector<uint32_t> Selves(const std::string& what) const {
        std::vector<uint32_t> out;
        for (const Seen& s : Calls(what)) out.push_back(s.self);
        return out;
    }
    V3 Vertex(uint32_t i, uint32_t k) const { return Load3(vertex_storage + 128 * i + 32 * k); }
};

TEST_F(ParticleOrientationTest, RandomModesMatchTheModel) {
    const uint32_t modes[] = {0, 0x2, 0x4, 0x8, 0x10, 0x6, 0x14, 0x18, 0x20, 0x22, 0x30, 0x3e};
    for (int n = 0; n < 600; ++n) {
        SCOPED_TRACE(testing::Message() << "emitter " << n);
        const uint32_t mode = modes[rng() % std::size(modes)];
        WriteWord(1088, mode | (rng() & 0xFFFF0000));
        WriteWord(1344, rng() & 0x7);
        WriteWord(448, (rng() & 1) ? 0x1000 : 0);
        WriteWord(1464, 1 | (rng() & 2));
        WriteF(1748, (rng() & 1) ? kZero : Uniform(-1.5f, 1.5f));   // the offset along the normal shows N
        for (uint32_t i = 0; i < 4; ++i) RandomParticle(rng, i, 2.0f);
        if (n % 10 == 0) Store3(Particle(1) + 12, Load3(Particle(1)));   // a particle that has not moved
        RunAndCompare();
        if (HasFailure()) break;
    }
}

// The default axes: the view's Y axis negated, X and Z, each normalised once before the loop;
// then each motion mode's normalisations and crosses in its order.
TEST_F(ParticleOrientationTest, EachModeNormalisesAndCrossesInItsOrder) {
    SetCounts(1, 4, 6, 2);
    struct Row {
        uint32_t modes, spin;
        std::vector<std::string> calls;
    };
    const std::vector<Row> rows = {
        {0x2, 0, {"normal", "normal"}},
        {0x2, 0x2, {"normal", "normal", "cross"}},
        {0x6, 0, {"normal", "normal"}},   // 0x2 over 0x4: its cross is in line
        {0x4, 0, {"cross", "normal", "normal"}},
        {0x14, 0x2, {"cross", "normal", "normal", "cross"}},   // motion over world axes
        {0x8, 0x2, {"cross", "normal", "normal", "cross"}},    // +1344 not consulted
        {0x18, 0, {"cross", "normal", "normal", "cross"}},
        {0x10, 0, {}},
        {0, 0, {}},
    };
    const uint32_t p = Particle(0);
    const V3 motion = Minus(Load3(p), Load3(p + 12)), toward = Minus(Load3(p), Load3(view + 52));
    const auto words = [](const V3& v) { return std::vector<uint32_t>{Bits(v[0]), Bits(v[1]), Bits(v[2])}; };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.modes);
        WriteWord(1088, row.modes);
        WriteWord(1344, row.spin);
        RunAndCompare();
        // What each mode normalises first: the side vector (0x2), the motion (0x4, 0x8).
        const std::vector<Seen> normals = Calls("normal");
        if ((row.modes & 0x2) != 0) {
            ASSERT_EQ(normals.size(), 5u);
            EXPECT_EQ(normals[3].words, words(CrossOf(motion, toward)));
            EXPECT_EQ(normals[4].words, words(motion));
        } else if ((row.modes & 0xC) != 0) {
            ASSERT_EQ(normals.size(), 5u);
            EXPECT_EQ(normals[3].words, words(motion));
            EXPECT_EQ(normals[4].words, words(CrossOf(motion, toward)));
        }
        std::vector<std::string> got;
        for (const Seen& s : seen)
            if (s.what == "normal" || s.what == "cross") got.push_back(s.what);
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()), row.calls);
        const V3 y = Load3(view + 76);
        EXPECT_EQ(normals[0].words, (std::vector<uint32_t>{Bits(-y[0]), Bits(-y[1]), Bits(-y[2])}));
        EXPECT_EQ(normals[1].words, ReadWords(view + 64, 3));
        EXPECT_EQ(normals[2].words, ReadWords(view + 88, 3));
    }
}

// The normal each mode spins about: the view's Z axis, U x V in the motion modes with timed
// spin, the motion in mode 0x8, (0, 0, 1) for world axes.
TEST_F(ParticleOrientationTest, TheNormalPerMode) {
    SetCounts(1, 4, 6, 2);
    const uint32_t p = Particle(0);
    V3 z = Load3(view + 88);
    SafeNormal(z);
    V3 motion = Minus(Load3(p), Load3(p + 12));
    SafeNormal(motion);
    struct Row {
        uint32_t modes, spin;
        std::function<V3()> axis;
    };
    const std::vector<Row> rows = {
        {0, 0x4, [&] { return z; }},
        {0x2, 0x4, [&] { return z; }},
        {0x10, 0x4, [&] { return V3{0.0f, 0.0f, 1.0f}; }},   // plain numbers
        {0x8, 0x4, [&] { return motion; }},
        {0x2, 0x2, [&] {
             const Seen cross = Calls("cross")[0];
             return CrossOf({FromBits(cross.words[0]), FromBits(cross.words[1]), FromBits(cross.words[2])},
                            {FromBits(cross.words[3]), FromBits(cross.words[4]), FromBits(cross.words[5])});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.modes);
        WriteWord(1088, row.modes);
        WriteWord(1344, row.spin);
        RunAndCompare();
        const std::vector<Seen> turns = Calls("turn");
        ASSERT_EQ(turns.size(), 2u);
        const V3 axis = row.axis();
        for (const Seen& t : turns)
            EXPECT_EQ(std::vector<uint32_t>(t.words.begin() + 3, t.words.end()),
                      (std::vector<uint32_t>{Bits(axis[0]), Bits(axis[1]), Bits(axis[2])}));
    }
}

// Spin angles: timed spin (age plus the image's offset, times the rate) over fixed spin (the
// rate itself); a negative spin of magnitude m gives 65,535 - (round(m) mod 65,536).
TEST_F(ParticleOrientationTest, SpinAngles) {
    SetCounts(1, 4, 6, 2);
    const uint32_t p = Particle(0);
    WriteGuestU32(p + 48, Bits(1.25f));
    struct Row {
        uint32_t spin;
        float rate;
        uint32_t angle;
    };
    const Row rows[] = {
        {0x4, 1000.0f, 1000},
        {0x4, -100.0f, 65435},   // one unit short of -100
        {0x4, -70000.4f, 65535 - (70000 - 65536)},
        {0x4, 70000.6f, 70001 - 65536},
        {0x6, 1000.0f, static_cast<uint32_t>(RoundInt((double(kSpinAgeOffset) + 1.25f) * 1000.0f)) & 0xFFFF},
        {0x2, -3.0f, 0xFFFF - (static_cast<uint32_t>(RoundInt(-((double(kSpinAgeOffset) + 1.25f) * -3.0f))) & 0xFFFF)},
        {0x4, kZero, 0},   // a rate equal to the zero is not negative: not 65,535
        {0x4, 2.5f, 2},   // round to nearest even
        {0x4, 3.5e9f, 0},   // out of the i32 range: 0x80000000, low 16 bits 0
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.spin << " " << row.rate);
        WriteWord(1344, row.spin);
        WriteGuestU32(p + 64, Bits(row.rate));
        RunAndCompare();
        const std::vector<Seen> turns = Calls("turn");
        ASSERT_EQ(turns.size(), 2u);
        EXPECT_EQ(turns[0].args[1], row.angle);
        EXPECT_EQ(turns[1].args[1], row.angle);
        EXPECT_EQ(turns[1].self + 12, turns[0].self);   // U, then V, which lies below it
    }
    // The sign test is on the rate, not on the timed angle: a negative age with a positive rate
    // gives a negative angle taken as it rounds.
    WriteGuestU32(p + 48, Bits(-1.5f));
    WriteGuestU32(p + 64, Bits(1000.0f));
    WriteWord(1344, 0x2);
    RunAndCompare();
    ASSERT_EQ(Calls("turn").size(), 2u);
    EXPECT_EQ(Calls("turn")[0].args[1],
              static_cast<uint32_t>(RoundInt((double(kSpinAgeOffset) - 1.5) * 1000.0)) & 0xFFFF);
    WriteWord(1344, 0x1);
    RunAndCompare();
    EXPECT_TRUE(Calls("turn").empty());
}

// The spin angle rounds in the guest's current x87 rounding mode: nearest, down, up, chop.
// A fixed spin of 1000.75 and a timed spin of (KS - 3.25) x 1 = -3.21... tell the four apart.
TEST_F(ParticleOrientationTest, SpinAnglesRoundInTheGuestsMode) {
    SetCounts(1, 4, 6, 2);
    const uint32_t p = Particle(0);
    struct Row {
        uint32_t mode, fixed, timed;
    };
    const Row rows[] = {{0, 1001, 0xFFFD}, {1, 1000, 0xFFFC}, {2, 1001, 0xFFFD}, {3, 1000, 0xFFFD}};
    const uint16_t control = ctx.fpu_control;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        ctx.fpu_control = static_cast<uint16_t>((control & ~0x0C00) | row.mode << 10);
        WriteWord(1344, 0x4);
        WriteGuestU32(p + 64, Bits(1000.75f));
        RunDraw();
        ASSERT_EQ(Calls("turn").size(), 2u);
        EXPECT_EQ(Calls("turn")[0].args[1], row.fixed);
        WriteWord(1344, 0x2);
        WriteGuestU32(p + 48, Bits(-3.25f));
        WriteGuestU32(p + 64, Bits(1.0f));
        RunDraw();
        ASSERT_EQ(Calls("turn").size(), 2u);
        EXPECT_EQ(Calls("turn")[0].args[1], row.timed);
    }
    ctx.fpu_control = control;
}

// The size products su and sv and the timed angle a are stored nowhere: each is used at x87
// precision. Rounded to f32, the first row's su and sv would move each axis by a bit (seen as
// the turn's input), the second row's a (1140.50000494...) would round to 1140.5 and to 1140.
TEST_F(ParticleOrientationTest, SizeAndSpinAtX87Precision) {
    SetCounts(1, 4, 6, 2);
    const uint32_t p = Particle(0);
    WriteF(1452, 2.0f);
    // The size factor 3.59078431 from a key before t = 1 / 2 .
    WriteWord(1472, 1);
    WriteWords(size_keys, {Bits(0.25f), Bits(3.59078431f)});
    WriteGuestU32(p + 48, Bits(1.0f));
    WriteGuestU32(p + 40, Bits(3.1712451f));
    WriteGuestU32(p + 36, Bits(3.1712451f));
    WriteGuestU32(p + 64, Bits(1000.0f));
    WriteWord(1088, 0x10);
    WriteWord(1344, 0x4);
    RunAndCompare();
    std::vector<Seen> turns = Calls("turn");
    ASSERT_EQ(turns.size(), 2u);
    const double size = double(3.59078431f) * 3.1712451f;
    const V3 u = Times({1.0f, 0.0f, 0.0f}, size), v = Times({0.0f, 1.0f, 0.0f}, size);
    EXPECT_EQ(std::vector<uint32_t>(turns[0].words.begin(), turns[0].words.begin() + 3),
              (std::vector<uint32_t>{Bits(u[0]), Bits(u[1]), Bits(u[2])}));
    EXPECT_EQ(std::vector<uint32_t>(turns[1].words.begin(), turns[1].words.begin() + 3),
              (std::vector<uint32_t>{Bits(v[0]), Bits(v[1]), Bits(v[2])}));

    WriteWord(1472, 0);
    WriteWord(1088, 0);
    WriteWord(1344, 0x2);
    WriteGuestU32(p + 48, Bits(1.3924135f));
    WriteGuestU32(p + 64, Bits(797.818665f));
    RunAndCompare();
    turns = Calls("turn");
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0].args[1], 1141u);
    EXPECT_EQ(turns[0].args[1],
              static_cast<uint32_t>(RoundInt((double(kSpinAgeOffset) + 1.3924135f) * 797.818665f)) & 0xFFFF);
}

// A particle that has not moved has no area in the motion modes; the line placement wins over
// the actor offset, and with neither the particle's own position is the centre.
TEST_F(ParticleOrientationTest, UnmovedParticlesAndPlacement) {
    SetCounts(1, 4, 6, 2);
    const uint32_t p = Particle(0);
    Store3(p + 12, Load3(p));
    for (uint32_t modes : {0x2u, 0x4u, 0x8u}) {
        WriteWord(1088, modes);
        RunAndCompare();
        for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Vertex(0, k), Load3(p)) << modes;
    }
    WriteWord(1088, 0x20);
    WriteWord(448, 0x1000);
    RunAndCompare();
    const V3 from = Load3(actor + 1400), to = Load3(actor + 1564), at = Load3(p);
    const float place = RF(p + 44);
    V3 centre;
    for (int k = 0; k < 3; ++k) centre[k] = F32((double(at[k]) + from[k]) + (double(to[k]) - from[k]) * place);
    WriteWord(1088, 0x10);   // world axes: the quad's corners are the centre +- (su, 0, 0) +- (0, sv, 0)
    RunAndCompare();
    // The axes are plain (1, 0, 0) and (0, 1, 0): z of the corner is the centre's.
    EXPECT_EQ(Vertex(0, 0)[2], centre[2]);
    WriteWord(1088, 0x30);
    WriteWord(448, 0);
    RunAndCompare();
    const V3 location = Load3(actor + 620);
    EXPECT_EQ(Vertex(0, 0)[2], F32(double(at[2]) + location[2]));
}

// The drawn size +80 .. +88 is s times +36, +40 and +44, rewritten for every particle of every
// style, those that draw nothing among them.
TEST_F(ParticleOrientationTest, TheDrawnSizeIsWrittenForEveryStyle) {
    WriteWord(1464, 3);   // the reciprocal form: s = 1 / (1 + age)
    for (uint32_t style : {0u, 1u, 3u, 6u, 7u, 200u}) {
        SCOPED_TRACE(style);
        WriteByte(1080, style);
        SetCounts(3, style == 1 ? 2 : style == 6 ? 1 : 4, 6, 2);
        for (uint32_t i = 0; i < 3; ++i) RandomParticle(rng, i, 2.0f);
        const std::vector<uint32_t> before = VertexWords();
        RunAndCompare();
        if (style == 3 || style > 6) EXPECT_EQ(VertexWords(), before);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(Load3(Particle(i) + 80), (V3{-1, -2, -3}));
    }
}

}  // namespace TW_TEST_FILE_ID
