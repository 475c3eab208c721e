// The particles' appearance over their lifetime (size and colour curves, fades, sub-images
// and their blend) through the quad style, which writes the colour and both texture
// rectangles: on random emitters and ages against the model, bytes and words bit for bit,
// and the edge rows of the description each with what it shows.
#include <algorithm>

#include "particles_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace particles_fixture;

// Writes an emitter's fields and key tables into guest memory, draws it, and reads the finished
// vertices back through Colour and Rectangle. Each test starts with PlainQuads, so that placement
// and spin stay out of the results, and then writes the appearance fields. The curves run on t,
// the particle's age (+48) over the emitter's lifetime (+1452), while the fades compare the age
// itself with their own times. The fixture is built anew for each test, so rng starts from the
// same seed whichever tests run before.
struct ParticleAppearanceTest : ParticlesFixture {
    std::mt19937 rng{0x156000};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // n must be at least 1: for 0 the bound n - 1 wraps and the result could be any 32-bit value.
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
    uint32_t Word() { return static_cast<uint32_t>(rng()); }

    // Quads with no offset, the camera-facing default axes and no spin.
    void PlainQuads(uint32_t count) {
        WriteByte(1080, 0);
        WriteWord(1088, 0);
        WriteWord(1344, 0);
        WriteWord(448, 0);
        WriteF(1748, kZero);
        SetCounts(count, 4, 6, 2);
    }
    // Keys with rising times from `first`; `value` gives each key's second word.
    void Keys(uint32_t keys, uint32_t count, float first, const std::function<uint32_t()>& value) {
        // The running time is rounded to f32 at each step, so the sum continues from exactly the
        // value that was stored. The smallest step, 0.05, keeps the times strictly rising, and so
        // no two keys are 0 apart.
        float time = first;
        for (uint32_t k = 0; k < count; ++k) {
            WriteWords(keys + 8 * k, {Bits(time), value()});
            time = F32(time + Uniform(0.05f, 0.4f));
        }
    }
    void RandomAppearance() {
        // One emitter in eight gets a lifetime equal to kZero, the case in which the curves over t
        // are left out.
        const float life = Below(8) == 0 ? kZero : Uniform(0.5f, 4.0f);
        WriteF(1452, life);
        WriteWord(1464, Below(4));
        const uint32_t size_count = Below(5), colour_count = Below(5);
        WriteWord(1472, size_count);
        WriteWord(1488, colour_count);
        Keys(size_keys, size_count, Below(4) == 0 ? kZero : Uniform(0.02f, 0.3f), [this] { return Bits(Uniform(0.1f, 4)); });
        Keys(colour_keys, colour_count, Below(4) == 0 ? kZero : Uniform(0.02f, 0.3f), [this] { return Word(); });
        WriteByte(1480, Below(3) != 0);
        // Weights above 1 let 255 minus weight times fade factor fall below zero, so the clamp has
        // work to do.
        for (uint32_t k = 0; k < 4; ++k) WriteF(1496 + 4 * k, Uniform(0, 1.3f)), WriteF(1520 + 4 * k, Uniform(0, 1.3f));
        // T1 equal to the lifetime makes the fade-out's divisor, lifetime - T1, zero. The range
        // also runs 0.1 past the lifetime, which makes that divisor negative.
        WriteF(1512, Below(6) == 0 ? life : Uniform(0, life + 0.1f));
        WriteF(1536, Below(6) == 0 ? kZero : Uniform(0, life + 0.1f));
        // Bits above bit 0 are set here and in the byte at 1540, so code that tests the whole
        // value for nonzero would see the fade as on even when bit 0 is clear.
        WriteWord(1516, Below(2) | 0x5A5A5A00);
        WriteByte(1540, Below(2) | 0x40);
        // Mode 2, which has its own grey form of the fades, is drawn more often than the others:
        // 1/3 + 2/3 x 1/5 = 7/15 of the emitters.
        WriteByte(1092, Below(3) == 0 ? 2 : Below(5));
        // Counts stay at 4 or below, so two nonzero counts multiply to at most 16 and cannot wrap
        // to 0. The random test relies on this when it asserts that the emitter is drawable.
        WriteWord(1100, Below(4) == 0 ? 0 : 1 + Below(4));
        WriteWord(1104, Below(4) == 0 ? 0 : 1 + Below(4));
        WriteByte(1108, Below(2));
        WriteByte(1148, Below(2));
        const uint32_t entries = Below(kMaxKeys);
        WriteWord(1156, entries);
        float time = Uniform(0, 0.2f);
        // The whole table is filled, not just the counted entries. A t past the counted entries
        // gives the count itself as index, and since the count is at most kMaxKeys - 1, that slot
        // holds a written value too.
        for (uint32_t k = 0; k < kMaxKeys; ++k) WriteFloat(image_table + 4 * k, time), time = F32(time + Uniform(0.02f, 0.2f));
        for (uint32_t i = 0; i < 6; ++i) RandomParticle(rng, i, life == kZero ? 3.0f : F32(life * 1.3));
    }
    // The colour and rectangles of particle i's first vertex.
    uint32_t Colour(uint32_t i) { return RU(vertex_storage + 128 * i + 12); }
    // Returns {ua, ub, va, vb}, so the full texture reads {0, 1, 0, 1}. Two opposite corners are
    // enough to recover it. Offset 16 selects the first texture rectangle and 24 the one it is
    // blended with.
    std::array<float, 4> Rectangle(uint32_t i, uint32_t offset) {
        // vertex 0 has (ua, vb), vertex 3 (ub, va)
        const uint32_t v0 = vertex_storage + 128 * i, v3 = v0 + 96;
        return {RF(v0 + offset), RF(v3 + offset), RF(v3 + offset + 4), RF(v0 + offset + 4)};
    }
};

TEST_F(ParticleAppearanceTest, RandomEmittersMatchTheModel) {
    PlainQuads(6);
    for (int n = 0; n < 500; ++n) {
        SCOPED_TRACE(testing::Message() << "emitter " << n);
        RandomAppearance();
        const Expected want = RunAndCompare();
        ASSERT_FALSE(want.undrawable);
        // Stops at the first emitter that differs, as mismatches reported without a fatal failure
        // would otherwise repeat for up to 500 emitters.
        if (HasFailure()) break;
    }
}

// The edge rows of the description, each against the model and with what it shows.
TEST_F(ParticleAppearanceTest, EdgeRows) {
    PlainQuads(1);
    const uint32_t p = Particle(0);
    struct Row {
        const char* name;
        std::function<void()> set;
        std::function<void()> check;
    };
    // Gives every row the same start, with t = 1 / 2 and the fades, sub-images and keys off.
    // Values behind a cleared flag or count, such as the fade times and the table's count, keep
    // what an earlier row left, so a row that turns a feature on must also write the values its
    // check depends on. The age comes after RandomParticle so that it stands whatever that call
    // wrote.
    const auto base = [&] {
        WriteF(1452, 2.0f);
        WriteWord(1464, 1);
        WriteWord(1472, 0);
        WriteByte(1480, 1);
        WriteWord(1488, 0);
        WriteWord(1516, 0);
        WriteByte(1540, 0);
        WriteByte(1092, 0);
        WriteWord(1100, 0);
        WriteWord(1104, 0);
        WriteByte(1108, 0);
        WriteByte(1148, 0);
        RandomParticle(rng, 0, 2.0f);
        WriteGuestU32(p + 48, Bits(1.0f));
    };
    const std::vector<Row> rows = {
        {"a lifetime equal to the zero: white, the full texture, the reciprocal size form still",
         [&] {
             WriteF(1452, kZero);
             WriteWord(1464, 3);
             WriteWord(1472, 1);
             WriteWords(size_keys, {Bits(0.1f), Bits(2.5f)});
             WriteWord(1488, 1);
             WriteWords(colour_keys, {Bits(0.1f), 0x11223344});
             WriteWord(1100, 2), WriteWord(1104, 3);
         },
         [&] {
             EXPECT_EQ(Colour(0), 0xFFFFFFFFu);
             EXPECT_EQ(Rectangle(0, 16), (std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}));   // plain start values
             // Size form 3 divides by the unit plus the age itself, not by anything derived from
             // the lifetime, which is why it still applies here. The factor is rounded to f32
             // before it multiplies the particle's own size.
             EXPECT_EQ(RF(p + 80), F32(double(F32(double(kUnit) / (double(kUnit) + 1.0f))) * RF(p + 36)));
         }},
        {"the size before the first key rises from the unit at time zero",
         [&] {
             WriteWord(1472, 2);
             WriteWords(size_keys, {Bits(0.75f), Bits(3.0f), Bits(0.9f), Bits(0.5f)});
         },
         [&] {
             // Before the first key the curve starts at the point (kZero, kUnit). The second key,
             // at 0.9, plays no part at t = 0.5.
             const double r = (0.5 - kZero) / (0.75 - kZero);
             const float s = F32((3.0 - kUnit) * r + kUnit);
             EXPECT_EQ(RF(p + 84), F32(double(s) * RF(p + 40)));
         }},
        {"the size past the last key holds its value",
         [&] {
             WriteWord(1472, 2);
             WriteWords(size_keys, {Bits(0.1f), Bits(3.0f), Bits(0.3f), Bits(0.625f)});
         },
         [&] { EXPECT_EQ(RF(p + 88), F32(0.625 * RF(p + 44))); }},
        {"an interpolated colour has alpha 255; past the last key the key's own alpha",
         [&] {
             WriteWord(1488, 2);
             // The keys' alphas, 0x10 and 0x01, differ from 255, so an alpha carried over from
             // either key or blended between them would show.
             WriteWords(colour_keys, {Bits(0.25f), 0x10203040, Bits(0.75f), 0x01808080});
         },
         [&] { EXPECT_EQ(Colour(0) >> 24, 255u); }},
        {"a last key at exactly t is found: interpolated, alpha 255",
         [&] {
             // With the key at t itself the ratio is (0.5 - kZero) / (0.5 - kZero) = 1, so white
             // moves all the way to the key's red, green and blue. The next row moves the key to
             // 0.25, and the result then takes the key's alpha 0x10 as well.
             WriteWord(1488, 1);
             WriteWords(colour_keys, {Bits(0.5f), 0x10203040});
         },
         [&] { EXPECT_EQ(Colour(0), 0xFF203040u); }},
        {"past the last colour key",
         [&] {
             WriteWord(1488, 1);
             WriteWords(colour_keys, {Bits(0.25f), 0x10203040});
         },
         [&] { EXPECT_EQ(Colour(0), 0x10203040u); }},
        {"both fades on: the fade-out wins past T1",
         [&] {
             WriteWord(1516, 1), WriteByte(1540, 1);
             // At age 1 both fades would have the ratio 1/3: (1 - 0.5) / (2 - 0.5) going out and
             // (1.5 - 1) / 1.5 coming in. The weights 0.5 and 0.125 are therefore what tells the
             // two apart.
             WriteF(1512, 0.5f), WriteF(1536, 1.5f);
             for (uint32_t k = 0; k < 4; ++k) WriteF(1496 + 4 * k, 0.5f), WriteF(1520 + 4 * k, 0.125f);
         },
         [&] {
             const double f = (1.0 - 0.5) / (2.0 - 0.5) * kColourScale;
             EXPECT_EQ(Colour(0) >> 24, TruncByte(Clamp(F32(255 - 0.5 * f), kZero, 255.0f)));
         }},
        {"blend mode 2 turns a faded particle grey with the computed alpha, unclamped",
         [&] {
             WriteByte(1092, 2);
             WriteByte(1540, 1);
             WriteF(1536, 1.5f);
             WriteF(1532, 3.0f);   // fade-in alpha: KC - 3 f is below zero
         },
         [&] {
             const double f = (1.5 - 1.0) / 1.5 * kColourScale;
             EXPECT_EQ(Colour(0), 0x7F7F7Fu | TruncByte(double(kColourScale) - 3.0 * f) << 24);
         }},
        {"blending: the last sub-image's partner is the single point (1, 1)",
         [&] {
             WriteWord(1100, 2), WriteWord(1104, 2);
             WriteByte(1108, 1);
             // t = 0.95, so 0.95 x 4 less the rounding offset 0.4921875 is about 3.31 and gives
             // sub-image 3. There is no sub-image 4 to blend towards, and the second rectangle
             // shrinks to a point.
             WriteGuestU32(p + 48, Bits(1.9f));   // t x 4 rounds to the last of 4
         },
         [&] { EXPECT_EQ(Rectangle(0, 24), (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f})); }},
        {"table mode with t past every entry: the count, reduced modulo the sub-images",
         [&] {
             WriteWord(1100, 2), WriteWord(1104, 2);
             WriteByte(1148, 1);
             WriteWord(1156, 6);
             for (uint32_t k = 0; k < 6; ++k) WriteFloat(image_table + 4 * k, 0.05f * k);
         },
         [&] {
             // 6 mod 4 = 2: the second column's first row
             const double du = double(kUnit) / 2, dv = du;
             // The far edge is the near edge, already rounded to f32, plus the unrounded step, and
             // is then rounded again. Computing it as 2 x du in one go could differ in the last
             // bit.
             EXPECT_EQ(Rectangle(0, 16), (std::array<float, 4>{F32(1.0 * du), F32(double(F32(1.0 * du)) + du), 0.0f,
                                                                F32(0.0 + dv)}));
         }},
        {"table mode with a negative count: j is the count, its signed remainder negative",
         [&] {
             WriteWord(1100, 2), WriteWord(1104, 3);
             WriteByte(1148, 1);
             WriteWord(1156, 0xFFFFFFFF);   // -1 mod 6 = -1: column 0, row -1
         },
         [&] {
             const double du = double(kUnit) / 2, dv = double(kUnit) / 3;
             // Division truncates towards zero: -1 / 3 is column 0 with remainder -1. Flooring
             // would give column -1 and row 2 instead.
             EXPECT_EQ(Rectangle(0, 16), (std::array<float, 4>{0.0f, F32(0.0 + du), F32(-1.0 * dv),
                                                                F32(double(F32(-1.0 * dv)) + dv)}));
         }},
        {"an age equal to T1 is not past it: no fade-out, and the fade-in keeps its own form",
         [&] {
             WriteWord(1516, 1), WriteByte(1540, 1);
             WriteF(1512, 1.0f), WriteF(1536, 1.5f);
             for (uint32_t k = 0; k < 4; ++k) WriteF(1496 + 4 * k, 0.5f), WriteF(1520 + 4 * k, 0.125f);
         },
         [&] {
             // The fade-in measures the time left before T2 as a share of T2, here 0.5 / 1.5, and
             // is not tied to the lifetime.
             const double f = (1.5 - 1.0) / 1.5 * kColourScale;
             EXPECT_EQ(Colour(0) >> 24, TruncByte(Clamp(F32(255 - 0.125 * f), kZero, 255.0f)));
         }},
        {"an age equal to T1 with the fade-out alone: no fade",
         [&] {
             WriteWord(1516, 1);
             WriteF(1512, 1.0f);
             for (uint32_t k = 0; k < 4; ++k) WriteF(1496 + 4 * k, 0.5f);
         },
         [&] { EXPECT_EQ(Colour(0), 0xFFFFFFFFu); }},
        {"an age equal to T2 is not before it: no fade-in, which in mode 2 would turn it grey",
         [&] {
             // In the other modes a fade that has just reached ratio 0 subtracts nothing and looks
             // like no fade. Mode 2 would replace the colour with grey, so white proves that the
             // fade was skipped.
             WriteByte(1092, 2);
             WriteByte(1540, 1);
             WriteF(1536, 1.0f);
         },
         [&] { EXPECT_EQ(Colour(0), 0xFFFFFFFFu); }},
        {"a lifetime equal to T1 with both fades: past T1 the fade-in takes the fade-out form, "
         "whose infinite ratio clamps every byte to 0",
         [&] {
             WriteF(1452, 0.75f);
             WriteWord(1516, 1), WriteByte(1540, 1);
             // Lifetime - T1 is 0 and the age is 0.25 past T1, so the ratio is +infinity and each
             // channel becomes 255 - infinity. The fade-in's own form would give the finite ratio
             // 0.5 / 1.5 and leave the bytes above 0.
             WriteF(1512, 0.75f), WriteF(1536, 1.5f);
             for (uint32_t k = 0; k < 4; ++k) WriteF(1496 + 4 * k, 0.5f), WriteF(1520 + 4 * k, 0.125f);
         },
         [&] { EXPECT_EQ(Colour(0), 0u); }},
        {"the same in mode 2: the infinite alpha converts to the byte 0",
         [&] {
             WriteF(1452, 0.75f);
             WriteByte(1092, 2);
             WriteWord(1516, 1), WriteByte(1540, 1);
             WriteF(1512, 0.75f), WriteF(1536, 1.5f);
             for (uint32_t k = 0; k < 4; ++k) WriteF(1496 + 4 * k, 0.5f), WriteF(1520 + 4 * k, 0.125f);
         },
         [&] { EXPECT_EQ(Colour(0), 0x007F7F7Fu); }},
        {"a first key at the zero's time with t not above it: the ratio is the unit",
         [&] {
             // t = 0 meets a key whose time is kZero, where the usual divisor, key time - kZero,
             // is 0. Taking the unit as the ratio avoids that division.
             WriteGuestU32(p + 48, Bits(0.0f));
             WriteWord(1472, 1);
             WriteWords(size_keys, {Bits(kZero), Bits(2.5f)});
             WriteWord(1488, 1);
             WriteWords(colour_keys, {Bits(kZero), 0x10203040});
         },
         [&] {
             const float s = F32((2.5 - kUnit) * kUnit + kUnit);
             EXPECT_EQ(RF(p + 80), F32(double(s) * RF(p + 36)));
             // The expected bytes keep kUnit in the formula, because truncation makes even a small
             // departure from 1 visible: with 0.99, 255 - 223 x 0.99 = 34.23 would give 34, not
             // 0x20 = 32.
             EXPECT_EQ(Colour(0), 0xFF000000u | TruncByte(255 + (0x20 - 255) * double(kUnit)) << 16 |
                                      TruncByte(255 + (0x30 - 255) * double(kUnit)) << 8 |
                                      TruncByte(255 + (0x40 - 255) * double(kUnit)));
         }},
        {"table mode with t equal to an entry: that entry is the first at or above t",
         [&] {
             WriteWord(1100, 2), WriteWord(1104, 2);
             WriteByte(1148, 1);
             WriteWord(1156, 3);
             // A search for the first entry strictly above t would give j = 2, which is column 1,
             // row 0. The expected j = 1 gives column 0, row 1.
             WriteWords(image_table, {Bits(0.25f), Bits(0.5f), Bits(0.75f)});   // t = 1 / 2
         },
         [&] {
             // j = 1: column 0, row 1
             const double du = double(kUnit) / 2, dv = du;
             const float va = F32(1.0 * dv);
             EXPECT_EQ(Rectangle(0, 16), (std::array<float, 4>{0.0f, F32(0.0 + du), va, F32(double(va) + dv)}));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        base();
        row.set();
        RunAndCompare();
        row.check();
    }
}

// The ratios r of the curves and fades, the fade factor f, the sub-image steps du and dv and
// the blend weight w are stored nowhere: each is used at x87 precision. In every row the
// value rounded to f32 would move the byte or the rectangle word checked by one.
TEST_F(ParticleAppearanceTest, RatiosAndWeightsAtX87Precision) {
    PlainQuads(1);
    const uint32_t p = Particle(0);
    struct Row {
        const char* name;
        float life, age;
        std::function<void()> set;
        std::function<void()> check;
    };
    // The mode 2 form: fixed grey, with the fade visible in the alpha byte alone. r stays a double
    // throughout, since a rounding to f32 is exactly what these rows must expose.
    const auto grey_alpha = [](double r, float alpha) {
        return 0x7F7F7Fu | TruncByte(double(kColourScale) - alpha * (r * kColourScale)) << 24;
    };
    const std::vector<Row> rows = {
        {"the size key's ratio", 2.0f, 1.0f,
         [&] {
             WriteWord(1464, 1), WriteWord(1472, 1);
             WriteWords(size_keys, {Bits(1.83019471f), Bits(2.42262435f)});
             WriteGuestU32(p + 36, Bits(2.5f));
         },
         [&] {
             const double r = (0.5 - kZero) / (1.83019471 - kZero);
             EXPECT_EQ(RF(p + 80), F32(double(F32((2.42262435 - kUnit) * r + kUnit)) * 2.5));
         }},
        {"the colour key's ratio", 2.0f, 1.0f,
         [&] {
             WriteByte(1480, 1), WriteWord(1488, 1);
             WriteWords(colour_keys, {Bits(0.988078415f), 0x5A2A2A2A});
         },
         [&] {
             const double r = (0.5 - kZero) / (double(0.988078415f) - kZero);
             const uint32_t byte = TruncByte(255 + (42 - 255) * r);
             // The literal byte pins the case down apart from the formula, so a changed constant
             // that shifts the result is noticed even if model and formula shift together.
             EXPECT_EQ(byte, 147u);
             EXPECT_EQ(Colour(0), 0xFF000000u | byte * 0x10101);
         }},
        {"the fade-out's ratio", 1.60727489f, 1.81092453f,
         [&] {
             WriteByte(1092, 2), WriteWord(1516, 1);
             // 1508 is the fourth of the weights that start at 1496, the one for alpha, as 1532 is
             // for the fade-in. Mode 2 uses no other, so a single write is enough.
             WriteF(1512, 0.19090797f), WriteF(1508, 0.791556716f);
         },
         [&] {
             const double r = (double(1.81092453f) - 0.19090797f) / (double(1.60727489f) - 0.19090797f);
             EXPECT_EQ(Colour(0), grey_alpha(r, 0.791556716f));
             EXPECT_EQ(Colour(0) >> 24, 23u);
         }},
        {"the fade-in's ratio", 3.0f, 0.488809258f,
         [&] {
             WriteByte(1092, 2), WriteByte(1540, 1);
             WriteF(1536, 2.61457491f), WriteF(1532, 1.75370312f);
         },
         [&] {
             const double r = (double(2.61457491f) - 0.488809258f) / 2.61457491f;
             EXPECT_EQ(Colour(0), grey_alpha(r, 1.75370312f));
             // The ratio, about 0.813, times 1.7537 is above 1, so the alpha is negative before
             // conversion. The byte is its low eight bits: -107 gives 256 - 107 = 149.
             EXPECT_EQ(Colour(0) >> 24, 149u);
         }},
        {"the fade factor", 3.0f, 0.0316323973f,
         [&] {
             WriteByte(1092, 2), WriteByte(1540, 1);
             WriteF(1536, 0.562001824f), WriteF(1532, 1.23094499f);
         },
         [&] {
             const double r = (double(0.562001824f) - 0.0316323973f) / 0.562001824f;
             EXPECT_EQ(Colour(0), grey_alpha(r, 1.23094499f));
             EXPECT_EQ(Colour(0) >> 24, 215u);
         }},
        {"the sub-image steps: sub-image 18 of 5 x 5", 2.0f, 1.48f,
         [&] { WriteWord(1100, 5), WriteWord(1104, 5); },
         [&] {
             // t = 1.48 / 2 = 0.74, and 0.74 x 25 - 0.4921875 is about 18.008, which rounds to 18.
             // 18 / 5 is column 3 with remainder 3, so u and v share the same edges.
             const double step = double(kUnit) / 5;
             const float a = F32(3 * step);
             EXPECT_EQ(Rectangle(0, 16), (std::array<float, 4>{a, F32(a + step), a, F32(a + step)}));
         }},
        {"the table's blend weight", 1.0f, 0.50795579f,
         [&] {
             WriteWord(1100, 1), WriteWord(1104, 4);
             WriteByte(1108, 1), WriteByte(1148, 1);
             WriteWord(1156, 2);
             WriteWords(image_table, {Bits(0.19355388f), Bits(0.829843462f)});
         },
         [&] {
             // The weight is just under 126 / 255, so 255 x w truncates to 125. Rounded up to f32
             // it would reach 126.
             const double w = (double(0.50795579f) - 0.19355388f) / (double(0.829843462f) - 0.19355388f);
             EXPECT_EQ(Colour(0), 0x00FFFFFFu | TruncByte(255 * w) << 24);
             EXPECT_EQ(Colour(0) >> 24, 125u);
         }},
        {"the rounded blend weight of a negative age: x + 1 is no float", 1.0f, FromBits(0xBE800001),
         [&] {
             WriteWord(1100, 1), WriteWord(1104, 1);
             WriteByte(1108, 1);
             WriteByte(1480, 1), WriteWord(1488, 1);
             WriteWords(colour_keys, {Bits(-1.0f), 0x80112233});   // passed: the key's colour
         },
         [&] {
             // The age is -(0.25 + 2^-25), so w = 0.75 - 2^-25, halfway between two neighbouring
             // floats. As a double, 128 x w stays just below 96 and truncates to 95; as an f32, w
             // would round to 0.75 and give 96. The 128 is the passed key's alpha, 0x80.
             const double w = double(FromBits(0xBE800001)) + 1;   // x - round(x - KH), the rounding -1
             EXPECT_EQ(Colour(0), 0x00112233u | TruncByte(128 * w) << 24);
             EXPECT_EQ(Colour(0) >> 24, 95u);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteF(1452, row.life);
        WriteWord(1464, 0), WriteByte(1480, 0);
        WriteWord(1516, 0), WriteByte(1540, 0);
        WriteByte(1092, 0);
        WriteWord(1100, 0), WriteWord(1104, 0);
        WriteByte(1108, 0), WriteByte(1148, 0);
        RandomParticle(rng, 0, 2.0f);
        WriteGuestU32(p + 48, Bits(row.age));
        // Runs after the defaults, RandomParticle and the age, because a row may overwrite any of
        // them, as the first one does with the particle's size at +36.
        row.set();
        RunAndCompare();
        row.check();
    }
}

// The sub-image number round(t x N - KH) rounds in the guest's current x87 rounding mode:
// with N = 4, t = 1 / 2 gives 1.5078125 and t = -1 / 4 gives -1.4921875.
TEST_F(ParticleAppearanceTest, TheSubImageRoundsInTheGuestsMode) {
    PlainQuads(1);
    WriteF(1452, 2.0f);
    WriteWord(1464, 0), WriteByte(1480, 0);
    WriteWord(1516, 0), WriteByte(1540, 0);
    WriteWord(1100, 1), WriteWord(1104, 4);
    WriteByte(1108, 0), WriteByte(1148, 0);
    RandomParticle(rng, 0, 2.0f);
    struct Row {
        uint32_t mode;
        float age;
        int32_t f;
    };
    // Modes are the x87 codes: 0 nearest, 1 down, 2 up, 3 towards zero. 1.5078125 separates down
    // and towards zero (1) from the other two (2), while -1.4921875 separates down (-2) from
    // towards zero (-1), so the two ages together tell those apart.
    const Row rows[] = {{0, 1.0f, 2},   {1, 1.0f, 1},   {2, 1.0f, 2},   {3, 1.0f, 1},
                        {0, -0.5f, -1}, {1, -0.5f, -2}, {2, -0.5f, -1}, {3, -0.5f, -1}};
    const double dv = double(kUnit) / 4;
    const uint16_t control = ctx.fpu_control;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.mode << " " << row.age);
        // Bits 10 and 11 of the control word hold the rounding mode. The rest, precision control
        // included, is kept, so rounding direction is the one thing that varies.
        ctx.fpu_control = static_cast<uint16_t>((control & ~0x0C00) | row.mode << 10);
        WriteGuestU32(Particle(0) + 48, Bits(row.age));
        RunDraw();
        const float va = F32(row.f * dv);   // f mod 4 = f, f div 4 = 0
        EXPECT_EQ(Rectangle(0, 16), (std::array<float, 4>{0.0f, F32(0.0 + double(kUnit)), va, F32(va + dv)}));
    }
    ctx.fpu_control = control;
}

// Every byte conversion goes through the runtime's truncation, and the fades clamp through
// float_clamp with the image's zero and 255.
TEST_F(ParticleAppearanceTest, ConversionsCallTheRuntime) {
    PlainQuads(1);
    WriteF(1452, 2.0f);
    WriteWord(1464, 0);
    WriteByte(1480, 1);
    WriteWord(1488, 1);
    WriteWords(colour_keys, {Bits(1.5f), 0x80604020});
    WriteWord(1516, 1);
    WriteF(1512, 0.25f);
    // Any mode but 2 will do, since mode 2 does not clamp. With the age 1 past T1 = 0.25, the one
    // particle makes one clamp call for each of its four colour bytes.
    WriteByte(1092, 1);
    RandomParticle(rng, 0, 1.0f);
    WriteGuestU32(Particle(0) + 48, Bits(1.0f));
    RunAndCompare();
    const std::vector<Seen> clamps = Calls("clamp");
    // Fatal on purpose, because the lines below index four calls.
    ASSERT_EQ(clamps.size(), 4u);
    for (const Seen& c : clamps) {
        EXPECT_EQ(c.args[1], Bits(kZero));
        EXPECT_EQ(c.args[2], 0x437F0000u);
    }
    const std::vector<uint32_t> returns = {clamps[0].ret, clamps[1].ret, clamps[2].ret, clamps[3].ret};
    // Strictly rising return addresses show four separate call sites, run in code order. It also
    // lets the two bounds below, on the first and the last, cover the ones between.
    for (size_t k = 1; k < returns.size(); ++k) EXPECT_GT(returns[k], returns[k - 1]);
    EXPECT_GT(returns[0], 0x155d20u);
    EXPECT_LT(returns[3], 0x1578e5u);
}

// A sub-image count that wraps to 0 in table mode has no remainder: the buffers are written
// with the full texture and the emitter is not drawn, with one log line.
TEST_F(ParticleAppearanceTest, ASubImageCountThatWrapsToZeroSkipsTheDraw) {
    PlainQuads(3);
    WriteF(1452, 2.0f);
    WriteWord(1464, 0);
    WriteByte(1480, 0);
    // 0x10000 x 0x10000 is 2^32, which is 0 in 32 bits although neither count is 0, so a test of
    // the counts one by one would not catch it.
    WriteWord(1100, 0x10000), WriteWord(1104, 0x10000);
    WriteByte(1148, 1);
    WriteWord(1156, 2);
    for (uint32_t i = 0; i < 3; ++i) RandomParticle(rng, i, 2.0f);
    testing::internal::CaptureStderr();
    const Expected want = RunAndCompare();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(want.undrawable);
    EXPECT_EQ(Rectangle(1, 16), (std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_TRUE(Calls("draw").empty());
    // The texture work still runs once and is released once, so skipping the draw must not skip
    // the release.
    EXPECT_EQ(Calls("particle texture fill").size(), 1u);
    EXPECT_EQ(Calls("particle texture release").size(), 1u);
    EXPECT_NE(log.find("sub-image count of 0"), std::string::npos) << log;
    // One line for the emitter, not one for each of its three particles.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// A sub-image number out of the i32 range divided by a down count of -1 is INT_MIN, not the
// guest's overflow exception.
TEST_F(ParticleAppearanceTest, IntMinOverMinusOneIsIntMin) {
    PlainQuads(1);
    WriteF(1452, 1e-30f);
    WriteWord(1464, 0);
    WriteByte(1480, 0);
    // t = 3 / 1e-30 is about 3e30, and times -1 it lies far outside the i32 range, so the
    // conversion yields INT_MIN. Dividing that by -1 would need 2^31, which i32 cannot hold; a
    // plain C++ division would be undefined, and the expected column is INT_MIN itself.
    WriteWord(1100, 1), WriteWord(1104, 0xFFFFFFFF);   // images = -1: t x N far below INT_MIN
    WriteByte(1148, 0);
    RandomParticle(rng, 0, 2.0f);
    WriteGuestU32(Particle(0) + 48, Bits(3.0f));
    RunAndCompare();
    EXPECT_EQ(Rectangle(0, 16)[0], F32(-2147483648.0 * double(kUnit)));
}

}  // namespace TW_TEST_FILE_ID
