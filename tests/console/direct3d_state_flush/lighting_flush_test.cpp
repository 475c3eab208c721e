// The lighting flush and its helpers against their formulas evaluated here, over fakes of
// the library's vector routines (real arithmetic) and of the specular curve.
#include <cmath>
#include <random>

#include "low_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the guest lighting flush and its helpers on a known device state and compares the emitted
// words bit for bit with blocks computed here. SetUp plants constants, both materials and the view
// matrix, and replaces the vector routines and the curve with fakes. The fakes use the same static
// functions as the expectations, so rounding agrees on both sides. SpecularBlock, MaterialPass and
// LightPass each predict one block. The tests join them in the flush's order: curve, control
// words, materials, lights and last the light mask.
constexpr uint32_t kLighting = 0x1B9CB0, kColourMaterial = 0x1B8DD0, kSpecularParams = 0x1B9B70,
                   kMaterialColours = 0x1B99D0, kLightColours = 0x1B98D0;
constexpr uint32_t kTransform = 0x1B5490, kNormalize = 0x1B5780, kAdd = 0x1B5460, kScale = 0x1B5430,
                   kCurve = 0x1B55F0;
// These are planted in guest memory and kept off the round values, so a routine using 1/255, 1 or
// 0.5 of its own would produce different words.
constexpr float kColourScale = 1.0f / 255.5f, kOne = 1.125f, kHalf = 0.625f;

class LightingFlushTest : public LowFixture {
protected:
    uint32_t shader = 0;
    // Filled by the curve fake, so a test can also prove that the curve was not evaluated.
    std::vector<float> curve_powers;
    std::mt19937 rng{0x19105};

    static float Fl(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }
    static void PutF(uint32_t a, float f) { WriteGuestU32(a, std::bit_cast<uint32_t>(f)); }
    // The fakes' arithmetic, shared with the expectations.
    static void Transform(float out[3], const float v[3], float w, uint32_t m) {
        for (int c = 0; c < 3; ++c)
            out[c] = v[0] * Fl(m + 4 * c) + v[1] * Fl(m + 16 + 4 * c) + v[2] * Fl(m + 32 + 4 * c) + w * Fl(m + 48 + 4 * c);
    }
    static void Normalize(float v[3]) {
        float s = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int c = 0; c < 3; ++c) v[c] *= s;
    }
    static float CurveA(float p) { return p * 0.5f + 0.25f; }
    static float CurveB(float p) { return 1.0f / (p + 3.0f); }

    void SetUp() override {
        LowFixture::SetUp();
        Float(0x246A80, kColourScale);
        Float(0x22F1D4, kOne);
        Float(0x22F334, kHalf);
        // The flush adds this vector to a directional light's unit direction before normalising
        // the sum; LightsOfEachTypeUpToEight repeats the same three numbers.
        WriteWords(0x1BD400, {Bits(0.125f), Bits(-0.5f), Bits(2.0f)});
        shader = AllocData(32);
        WriteWords(kDevice + 0x4F8, {shader});
        WriteWords(shader + 4, {0x3C00});
        // The matrix is not symmetric and its fourth column is not zero, so swapping rows and
        // columns would change the results.
        for (uint32_t i = 0; i < 16; ++i) Float(kDevice + 0x8D0 + 4 * i, (i % 5 == 0) ? 1.5f : 0.1f * (i + 1));
        // Each material is 17 words, the front one at 0xB70 and the back one at 0xBB4. The
        // specular power is the last word of each, at 0xBB0 and 0xBF4.
        for (uint32_t i = 0; i < 34; ++i) Float(kDevice + 0xB70 + 4 * i, 0.03125f * (i + 3));  // both materials
        Word(kDevice + 0x510, 0);
        Word(kDevice + 8, 0);
        Word(0x1BD820, 0);
        Fake(kTransform, Stdcall(4, [](GuestContext*, const std::vector<uint32_t>& a) {
                 // The source is read in full before anything is stored, so a call with the same
                 // address as source and destination still works.
                 float v[3] = {Fl(a[1]), Fl(a[1] + 4), Fl(a[1] + 8)}, out[3];
                 Transform(out, v, std::bit_cast<float>(a[2]), a[3]);
                 for (int c = 0; c < 3; ++c) PutF(a[0] + 4 * c, out[c]);
                 return 0u;
             }));
        Fake(kNormalize, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 float v[3] = {Fl(a[0]), Fl(a[0] + 4), Fl(a[0] + 8)};
                 Normalize(v);
                 for (int c = 0; c < 3; ++c) PutF(a[0] + 4 * c, v[c]);
                 return 0u;
             }));
        Fake(kAdd, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 for (int c = 0; c < 3; ++c) PutF(a[0] + 4 * c, Fl(a[1] + 4 * c) + Fl(a[2] + 4 * c));
                 return 0u;
             }));
        Fake(kScale, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 for (int c = 0; c < 3; ++c) PutF(a[0] + 4 * c, Fl(a[1] + 4 * c) * std::bit_cast<float>(a[2]));
                 return 0u;
             }));
        Fake(kCurve, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const float p = std::bit_cast<float>(a[0]);
                 curve_powers.push_back(p);
                 PutF(a[1], CurveA(p));
                 PutF(a[2], CurveB(p));
                 return 0u;
             }));
    }
    std::vector<uint32_t> SpecularBlock(uint32_t header, float power) {
        const float a = CurveA(power), b = CurveB(power);
        // Rounded to float here because the curve receives its power as a float argument; keeping
        // the double would feed the expectation a slightly different number. For power 4 the
        // second evaluation is at 2.5.
        const float q = static_cast<float>(static_cast<double>(power) * kHalf);
        const float c = CurveA(q), e = CurveB(q);
        // The third and sixth words combine the two curve results, with the sum formed in double:
        // for power 4, 1.125 + 2.25 - 1/7.
        return {header, Bits(a), Bits(b), Bits(double{kOne} + a - b), Bits(c), Bits(e), Bits(double{kOne} + c - e)};
    }
    std::vector<uint32_t> MaterialPass(uint32_t m, uint32_t ambient, uint32_t cm, uint32_t h0, uint32_t h1, uint32_t h2) {
        const double k = kColourScale;
        // The ambient colour is packed with red in bits 16-23, and the top byte is ignored.
        const double rgb[3] = {k * ((ambient >> 16) & 0xFF), k * ((ambient >> 8) & 0xFF), k * (ambient & 0xFF)};
        std::vector<uint32_t> scene, emission;
        for (uint32_t c = 0; c < 3; ++c) {
            // The 0xC bits are tested first, so they win when the low two are set as well, as with
            // 0xC3FF. The scene colour is then the material's colour at offset 48 alone and the
            // ambient light goes into the second triple. With only the low bits set, the scene
            // colour is the ambient product and the second triple is 1.0.
            if (cm & 0xC) {
                scene.push_back(ReadGuestU32(m + 48 + 4 * c)), emission.push_back(Bits(rgb[c]));
            } else if (cm & 0x3) {
                scene.push_back(Bits(rgb[c] * Fl(m + 16 + 4 * c))), emission.push_back(0x3F800000);
            } else {
                scene.push_back(Bits(rgb[c] * Fl(m + 16 + 4 * c) + Fl(m + 48 + 4 * c))), emission.push_back(0);
            }
        }
        return {h0, scene[0], scene[1], scene[2], h1, emission[0], emission[1], emission[2], h2, ReadGuestU32(m + 12)};
    }
    std::vector<uint32_t> LightPass(uint32_t light, uint32_t m, uint32_t cm, uint32_t header) {
        std::vector<uint32_t> w{header};
        auto colour = [&](uint32_t lo, uint32_t mo, bool own) {
            for (uint32_t c = 0; c < 3; ++c)
                w.push_back(own ? ReadGuestU32(light + lo + 4 * c)
                                : Bits(static_cast<double>(Fl(light + lo + 4 * c)) * Fl(m + mo + 4 * c)));
        };
        colour(36, 16, cm & 0xC);
        colour(4, 0, cm & 0x30);
        colour(20, 32, cm & 0xC0);
        return w;
    }
    uint32_t Light(uint32_t type, uint32_t next = 0) {
        uint32_t l = AllocData(160);
        std::uniform_real_distribution<float> d(-2.0f, 2.0f);
        // Fills the record from offset 4 to 136; the type at 0 and the link to the next light at
        // 140 are written separately.
        for (uint32_t o = 4; o < 140; o += 4) PutF(l + o, d(rng));
        WriteWords(l, {type});
        WriteWords(l + 140, {next});
        return l;
    }
    static void Append(std::vector<uint32_t>& to, const std::vector<uint32_t>& w) { to.insert(to.end(), w.begin(), w.end()); }
};

TEST_F(LightingFlushTest, LightingOffIsEightWordsWithTheSpecularState) {
    struct Case {
        uint32_t lighting, shader_flags, specular, device_flags, two_sided, s;
    };
    // Lighting counts as off when the render state is zero, and also when the shader word has bit
    // 0x2 or 0x10. The last case has every low flag bit but 0x40, so its specular word is 0, and
    // its two-sided word 7 must come through unchanged.
    for (const Case& c : {Case{0, 0x3C00, 0, 0, 1, 0}, Case{0, 0x3C00, 5, 0, 0, 1}, Case{1, 0x3C02, 0, 0x40, 0, 1},
                          Case{1, 0x3C10, 0, 0xBF, 7, 0}}) {
        Restart();
        Word(0x1BD7A8, c.lighting), Word(0x1BD7AC, c.specular), Word(kDevice + 8, c.device_flags);
        Word(0x1BD820, c.two_sided), Word(shader + 4, c.shader_flags);
        CallStdcall(kLighting, {kDevice});
        EXPECT_EQ(Written(), (std::vector<uint32_t>{0x40314, 0, 0x403B8, c.s, 0x40294, 0x20001, 0x417C4, c.two_sided}));
    }
}

TEST_F(LightingFlushTest, ColourMaterialWordFollowsTheVertexFormat) {
    const uint32_t sources[8] = {1, 2, 1, 0, 2, 1, 2, 1};  // word 0xD2 ... packed first at bits 14-15
    for (uint32_t i = 0; i < 8; ++i) Word(0x1BD7B8 + 4 * i, sources[i]);
    // Eight two-bit fields, the first source highest: 01 10 01 00 10 01 10 01, or 0x6499. The low
    // byte is the front material, the high byte the back one.
    const uint32_t all = 0b0110010010011001;
    struct Case {
        uint32_t colour_vertex, flags, word;
    };
    const Case cases[] = {
        {0, 0x3C00, 0},
        {1, 0x3C00, all},
        {1, 0x3800, all & ~0x55u},           // no diffuse: sources of 1 in front fields become 0
        {1, 0x3400, all & ~0xAAu},
        {1, 0x2C00, all & ~0x5500u},
        {1, 0x1C00, all & ~0xAA00u},
        {3, 0x0000, 0},
    };
    for (const Case& c : cases) {
        Word(0x1BD7B4, c.colour_vertex), Word(shader + 4, c.flags);
        EXPECT_EQ(CallCdecl(kColourMaterial), c.word) << std::hex << c.flags;
    }
}

TEST_F(LightingFlushTest, MaterialAndLightColoursByColourMaterialBits) {
    std::uniform_int_distribution<uint32_t> any;
    const uint32_t light = Light(1);
    // The values cover no vertex colour, single fields, mixtures, a back-only word (0x4100) and
    // one with every front bit set.
    for (uint32_t cm : {0x0u, 0x1u, 0x4u, 0x30u, 0xC0u, 0x5Cu, 0x4100u, 0xC3FFu}) {
        for (uint32_t two_sided : {0u, 1u, 2u}) {  // any non-zero word adds the back pass
            SCOPED_TRACE(cm * 4 + two_sided);
            Word(0x1BD820, two_sided);
            const uint32_t ambient = any(rng), back_ambient = any(rng);
            Word(0x1BD7DC, ambient), Word(0x1BD7D8, back_ambient);
            // Each pass is ten words, so the returned write pointer advances by 40 bytes, or 80
            // with the back pass.
            EXPECT_EQ(CallStdcall(kMaterialColours, {start, cm}), start + (two_sided ? 80 : 40));
            std::vector<uint32_t> expected = MaterialPass(kDevice + 0xB70, ambient, cm, 0xC0A10, 0xC03A8, 0x403B4);
            if (two_sided) Append(expected, MaterialPass(kDevice + 0xBB4, back_ambient, cm >> 8, 0xC17A0, 0xC17B0, 0x417AC));
            EXPECT_EQ(ReadWords(start, expected.size()), expected);

            EXPECT_EQ(CallStdcall(kLightColours, {start, light, 5, cm}), start + (two_sided ? 80 : 40));
            // Front light blocks are 128 bytes apart and back ones 64: light 5 starts at 0x241280
            // and 0x240D40.
            expected = LightPass(light, kDevice + 0xB70, cm, 0x241000 + 128 * 5);
            if (two_sided) Append(expected, LightPass(light, kDevice + 0xBB4, cm >> 8, 0x240C00 + 64 * 5));
            EXPECT_EQ(ReadWords(start, expected.size()), expected);
        }
    }
}

TEST_F(LightingFlushTest, SpecularCurveOnceAndOnceMoreForEachTwoSidedCount) {
    Float(kDevice + 0xBB0, 12.5f);
    Float(kDevice + 0xBF4, 3.0f);
    for (uint32_t two_sided : {0u, 1u, 2u}) {
        Word(0x1BD820, two_sided);
        // This helper uses the two-sided word as a count, not as a switch: a value of 2 yields one
        // front block and two back blocks, 84 bytes.
        EXPECT_EQ(CallStdcall(kSpecularParams, {start}), start + 28 * (1 + two_sided));
        std::vector<uint32_t> expected = SpecularBlock(0x1809E0, 12.5f);
        for (uint32_t i = 0; i < two_sided; ++i) Append(expected, SpecularBlock(0x181E28, 3.0f));
        EXPECT_EQ(ReadWords(start, expected.size()), expected);
    }
}

TEST_F(LightingFlushTest, LightsOfEachTypeUpToEight) {
    Word(0x1BD7A8, 1), Word(0x1BD7AC, 1), Word(0x1BD7B0, 1), Word(0x1BD7B4, 0), Word(0x1BD820, 0);
    Float(kDevice + 0xBB0, 4.0f);
    // Nine lights: directional, point, spot in turn; the ninth is ignored.
    uint32_t next = 0;
    std::vector<uint32_t> lights;
    // Built from the last light to the first, because each record needs the address of its
    // successor; inserting at the front keeps the vector in list order.
    for (int i = 8; i >= 0; --i) {
        next = Light(i % 3 == 0 ? 3 : i % 3 == 1 ? 1 : 2, next);
        lights.insert(lights.begin(), next);
    }
    Word(kDevice + 0x510, lights[0]);
    CallStdcall(kLighting, {kDevice});

    std::vector<uint32_t> expected = SpecularBlock(0x1809E0, 4.0f);
    Append(expected, {0x40294, 0x10001, 0x40314, 1, 0x417C4, 0, 0x403B8, 1, 0x40298, 0});
    Append(expected, MaterialPass(kDevice + 0xB70, ReadGuestU32(0x1BD7DC), 0, 0xC0A10, 0xC03A8, 0x403B4));
    const uint32_t view = kDevice + 0x8D0;
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t l = lights[i], h = 0x41024 + 128 * i;
        Append(expected, LightPass(l, kDevice + 0xB70, 0, 0x241000 + 128 * i));
        float dir[3] = {Fl(l + 108), Fl(l + 112), Fl(l + 116)}, d[3];
        if (ReadGuestU32(l) == 3) {
            mask |= 1u << (2 * i);
            // A direction has no position, so w is 0. It is normalised again after the transform
            // because the view matrix does not preserve length.
            Transform(d, dir, 0.0f, view);
            Normalize(d);
            float hv[3] = {d[0] + 0.125f, d[1] - 0.5f, d[2] + 2.0f};
            Normalize(hv);
            // A directional light writes a fixed word where the other types send the one at offset
            // 76. The half vector comes before the direction.
            Append(expected, {h, 0x7149F2CA, h + 0x140004, Bits(hv[0]), Bits(hv[1]), Bits(hv[2]), Bits(d[0]), Bits(d[1]),
                              Bits(d[2])});
        } else {
            float pos[3] = {Fl(l + 52), Fl(l + 56), Fl(l + 60)}, tp[3];
            // Positions use w = 1, so the matrix's translation counts. Point and spot lights share
            // this block; a spot then adds eight more words.
            Transform(tp, pos, 1.0f, view);
            Append(expected, {h, ReadGuestU32(l + 76), h + 0x140038, Bits(tp[0]), Bits(tp[1]), Bits(tp[2]),
                              ReadGuestU32(l + 84), ReadGuestU32(l + 88), ReadGuestU32(l + 92)});
            if (ReadGuestU32(l) == 1) {
                mask |= 2u << (2 * i);
            } else {
                mask |= 3u << (2 * i);
                Transform(d, dir, 0.0f, view);
                Normalize(d);
                // Scaling follows normalisation, so the length of the sent direction is the factor
                // at offset 132, not that of the stored vector.
                for (float& x : d) x *= Fl(l + 132);
                Append(expected, {h + 0x18001C, ReadGuestU32(l + 120), ReadGuestU32(l + 124), ReadGuestU32(l + 128),
                                  Bits(d[0]), Bits(d[1]), Bits(d[2]), ReadGuestU32(l + 136)});
            }
        }
    }
    // Sent once, after all lights, two bits for each. The ninth light adds neither words nor bits.
    Append(expected, {0x403BC, mask});
    EXPECT_EQ(mask, 0b10'01'11'10'01'11'10'01u);  // lights 7 to 0: 01 directional, 10 point, 11 spot
    EXPECT_EQ(Written(), expected);
}

TEST_F(LightingFlushTest, NoLightTwoSidedAndAServiceInTheLoop) {
    Word(0x1BD7A8, 1), Word(0x1BD7AC, 0), Word(kDevice + 8, 0), Word(0x1BD7B4, 0), Word(0x1BD820, 1);
    CallStdcall(kLighting, {kDevice});
    // With the specular term off the curve block is missing and the control words come first. The
    // word after 0x403B8 is still 1, unlike in the lighting-off path, where it follows the
    // specular state.
    std::vector<uint32_t> expected{0x40294, 1, 0x40314, 1, 0x417C4, 1, 0x403B8, 1, 0x40298, 0};
    Append(expected, MaterialPass(kDevice + 0xB70, ReadGuestU32(0x1BD7DC), 0, 0xC0A10, 0xC03A8, 0x403B4));
    Append(expected, MaterialPass(kDevice + 0xBB4, ReadGuestU32(0x1BD7D8), 0, 0xC17A0, 0xC17B0, 0x417AC));
    Append(expected, {0x403BC, 0});
    EXPECT_EQ(Written(), expected);
    EXPECT_TRUE(curve_powers.empty());

    // A light whose space test finds the limit reached: the service sees the words so far.
    Restart();
    Word(0x1BD820, 0);
    const uint32_t light = Light(1);
    Word(kDevice + 0x510, light);
    // The limit leaves room for one word, but the test in the light loop is the one that calls the
    // service. By then ten control words and ten front material words must be stored in the
    // device's write pointer.
    SetPointers(start, start + 4);
    uint32_t seen = 0;
    on_service = [&] { seen = ReadGuestU32(kDevice); };
    CallStdcall(kLighting, {kDevice});
    EXPECT_EQ(service_sizes.size(), 1u);
    EXPECT_EQ(seen, start + 4 * (10 + 10));
    // After the service come ten words of light colours, nine of point light position and two of
    // mask, 41 words in all.
    EXPECT_EQ(ReadGuestU32(kDevice), start + 4 * (10 + 10 + 10 + 9 + 2));
}

// The local viewer needs the specular term (render state or the combiners' use of the
// specular colour) and at least one enabled light; without the specular term no curve.
TEST_F(LightingFlushTest, LocalViewerControlNeedsSpecularAndALight) {
    Word(0x1BD7A8, 1), Word(0x1BD7B4, 0), Word(0x1BD820, 0);
    Float(kDevice + 0xBB0, 6.0f);
    const uint32_t light = Light(1);
    struct Case {
        // The second case has the render state off and only device flag 0x40 set, which must be
        // enough. The last three each remove one condition: local viewer, light, specular term.
        uint32_t specular, device_flags, local_viewer, first_light, control;
    } cases[] = {
        {1, 0, 1, light, 0x10001}, {0, 0x40, 1, light, 0x10001}, {1, 0, 0, light, 1},
        {1, 0, 1, 0, 1},           {0, 0, 1, light, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.specular * 16 + c.device_flags / 0x40 * 4 + c.local_viewer * 2 + (c.first_light != 0));
        Restart();
        Word(0x1BD7AC, c.specular), Word(kDevice + 8, c.device_flags), Word(0x1BD7B0, c.local_viewer);
        Word(kDevice + 0x510, c.first_light);
        CallStdcall(kLighting, {kDevice});
        const std::vector<uint32_t> w = Written();
        const bool curve = c.specular != 0 || c.device_flags != 0;
        // The curve block takes the first seven words when present, which moves the control header
        // from index 0 to 7.
        const size_t at = curve ? 7 : 0;
        ASSERT_GT(w.size(), at + 1);
        if (curve) EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 7), SpecularBlock(0x1809E0, 6.0f));
        EXPECT_EQ(w[at], 0x40294u);
        EXPECT_EQ(w[at + 1], c.control);
    }
}

}  // namespace TW_TEST_FILE_ID
