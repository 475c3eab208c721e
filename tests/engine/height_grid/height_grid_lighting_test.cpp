// The grid section's vertex lighting: the six-sector hue conversion against Python's
// colorsys (with a unit of 1.0) and bit for bit against its formula with distinctive image
// values, white outside the six sectors and a target outside the jump table; the colour one
// light adds (directional and point lights on seeded random inputs, the falloff floor,
// saturation to 255, a negative dot); the section's pass (force 0 with and without a light
// of flag 0x10, the ambient fill, the saturating sums, the bit order of the masks).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <iomanip>
#include <sstream>
#include <string>

#include "height_grid_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace height_grid_test;

constexpr uint32_t kProcess = 0x1029e0, kLightColour = 0x102740, kConvert = 0x109c30, kRotatorDirection = 0x1cce0;
constexpr uint32_t kTable = 0x109da8;
constexpr uint32_t kTargets[6] = {0x109ce2, 0x109cfb, 0x109d11, 0x109d27, 0x109d3d, 0x109d53};

struct Rgb {
    float r, g, b;
};

// The runtime's truncating conversion: the low word of the 64-bit integer toward zero (0 for
// NaN and past the 64-bit range).
uint32_t Trunc(double v) {
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(std::trunc(v))));
}

class HeightGridLightingTest : public HeightGridFixture {
protected:
    // Image values of this unit beyond the fixture's (each its own).
    float hue_scale = 5.9876543f;          // 0x2455a4
    float facing_scale = 254.87654f;       // 0x23db40
    double falloff_bias = 0;                // 0x22f438: the fixture's no_hit_yet
    double falloff_offset = 0.0312345678;  // 0x23ed98
    double falloff_floor = 0.0012345678;   // 0x2311d0
    V3 direction{0.3125437f, -0.8123456f, 0.4917263f};
    std::mt19937 rng{217};
    float U(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

    void SetUp() override {
        HeightGridFixture::SetUp();
        falloff_bias = k.no_hit_yet;
        WriteFloat(0x2455a4, hue_scale);
        WriteFloat(0x23db40, facing_scale);
        WriteDouble(0x23ed98, falloff_offset);
        WriteDouble(0x2311d0, falloff_floor);
        WriteWords(kTable, {kTargets[0], kTargets[1], kTargets[2], kTargets[3], kTargets[4], kTargets[5]});
        Fake(kRotatorDirection, Thiscall(kRotatorDirection, 1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 rotators.push_back(c->ecx);
                 SetV3(a[0], direction);
                 return a[0];
             }));
    }
    std::vector<uint32_t> rotators;

    // ---- the conversion as its description states it ----
    Rgb ModelConvert(uint32_t hue, uint32_t saturation, uint32_t value) {
        const double h = (static_cast<double>(hue & 0xFF) * hue_scale) * gk.k3;
        const uint32_t i = Trunc(h);
        const double fr = h - static_cast<int32_t>(i);
        const double sat = double{gk.alpha_weight} * (255 - (saturation & 0xFF)), val = double{gk.alpha_weight} * (value & 0xFF);
        const double one = k.unit;
        const double p = (one - sat) * val, q = (one - fr * sat) * val, t = (one - sat * (one - fr)) * val;
        switch (i) {
            case 0: return {R(val), R(t), R(p)};
            case 1: return {R(q), R(val), R(p)};
            case 2: return {R(p), R(val), R(t)};
            case 3: return {R(p), R(q), R(val)};
            case 4: return {R(t), R(p), R(val)};
            case 5: return {R(val), R(p), R(q)};
            default: return {1.0f, 1.0f, 1.0f};
        }
    }
    Rgb Convert(uint32_t hue, uint32_t saturation, uint32_t value) {
        const uint32_t out = AllocData(16);
        WriteWords(out, {0xDEAD0001, 0xDEAD0002, 0xDEAD0003, 0xDEAD0004});
        EXPECT_EQ(CallCdecl(kConvert, {out, hue, saturation, value}), out);
        EXPECT_EQ(ReadGuestU32(out + 12), 0u);
        return {F(ReadGuestU32(out)), F(ReadGuestU32(out + 4)), F(ReadGuestU32(out + 8))};
    }

    // ---- a light ----
    struct Light {
        uint32_t flags = 0;
        float scale = 0.7654321f, radius = 123.456789f;
        V3 location{};
        uint8_t kind = 0, brightness = 0, hue = 0, saturation = 0;
    };
    std::map<uint32_t, float> radii;  // what each light's slot 28 gives
    uint32_t radius_fake = 0;
    uint32_t MakeLight(const Light& l) {
        const uint32_t a = AllocData(1100), holder = AllocData(1700), vtable = AllocData(4 * 32);
        for (uint32_t w = 0; w < 1100; w += 4) WriteGuestU32(a + w, 0x6B6B6B6B);
        WriteWords(a, {vtable});
        WriteWords(a + 504, {holder});
        if (radius_fake == 0)
            radius_fake = FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                guest::FpuPush(c, radii.at(c->ecx));
                return 0u;
            }));
        WriteWords(vtable + 4 * 28, {radius_fake});
        SetLight(a, l);
        return a;
    }
    void SetLight(uint32_t a, const Light& l) {
        WriteWords(a + 392, {l.flags});
        WriteFloat(ReadGuestU32(a + 504) + 1644, l.scale);
        SetV3(a + 620, l.location);
        WriteWords(a + 632, {0x0ABC0001, 0x0ABC0002, 0x0ABC0003});
        WriteWords(a + 1000, {0xE7u | uint32_t{l.kind} << 8 | uint32_t{l.brightness} << 16 | uint32_t{l.hue} << 24,
                              uint32_t{l.saturation} | 0x9C9C9C00u});
        radii[a] = l.radius;
    }

    // ---- the colour of one light as its description states it ----
    uint32_t ModelLight(const Light& l, const V3& p, const V3& n) {
        const float b = R(double{gk.alpha_weight} * l.brightness);
        const Rgb c = ModelConvert(l.hue, l.saturation, 255);
        const double ks = l.scale;
        const float cr = R(ks * (double{c.r} * b)), cg = R(ks * (double{c.g} * b)), cb = R(ks * (double{c.b} * b));
        double f;
        if (l.kind == 19) {
            double s = Dot(direction, n);
            if (s < k.sign) s = -s;
            f = facing_scale * s;
        } else {
            const V3 d = Sub(l.location, p);
            const float dist = R(std::sqrt(double{R(Dot(d, d))}));
            const double a = Dot(n, d) / dist;
            const double q = R((a + falloff_bias) * (a + falloff_bias) - falloff_offset);
            double r = l.radius;
            if (!(r > k.unit)) r = k.unit;
            f = q < falloff_floor ? double{k.sign} : facing_scale * (q * (falloff_bias - dist * (falloff_bias / r)));
            if (!(f > falloff_floor)) return 0;
        }
        auto byte = [](double v) {
            const uint32_t t = Trunc(v);
            return (static_cast<int32_t>(t) > 255 ? 255u : t) & 0xFF;
        };
        return byte(cb * f) | byte(cg * f) << 8 | byte(cr * f) << 16 | 0xFF000000u;
    }
    uint32_t colour_local = 0;
    uint32_t LightAt(uint32_t light, const V3& p, const V3& n) {
        if (colour_local == 0) colour_local = AllocData(4);
        WriteGuestU32(colour_local, 0x5A5A5A5A);
        std::vector<uint32_t> args = Words(p);
        for (uint32_t w : Words(n)) args.push_back(w);
        EXPECT_EQ(CallWithRegisters(kLightColour, 0xC0C0C0C0, args, colour_local, light, true), colour_local);
        return ReadGuestU32(colour_local);
    }
};

// The six sectors through colorsys.hsv_to_rgb, with a unit of 1.0 and scales that make the
// hue run over [0, 6): each channel within rounding to f32 of the reference.
TEST_F(HeightGridLightingTest, ConversionFollowsColorsys) {
    k.unit = 1.0f;
    WriteFloat(0x22f1d4, 1.0f);
    std::ostringstream cmd;
    cmd << "python3 -c 'import colorsys,sys\nfor w in sys.argv[1:]:\n h,s,v=map(float,w.split(\",\"));"
           " print(\"%.17g %.17g %.17g\" % colorsys.hsv_to_rgb(h,s,v))'";
    struct Case {
        uint32_t h, s, v;
    };
    std::vector<Case> cases;
    for (uint32_t h = 0; h < 256; h += 3)
        for (auto [s, v] : {std::pair{0u, 255u}, {77u, 200u}, {201u, 13u}, {255u, 128u}}) cases.push_back({h, s, v});
    std::vector<int> sectors(6);
    for (const Case& c : cases) {
        const double h = (static_cast<double>(c.h) * hue_scale) * gk.k3;
        if (h >= 6.0) continue;
        ++sectors[static_cast<int>(h)];
        cmd << ' ' << std::setprecision(17) << h / 6.0 << ',' << double{gk.alpha_weight} * (255 - c.s) << ','
            << double{gk.alpha_weight} * c.v;
    }
    for (int n : sectors) EXPECT_GT(n, 0);
    FILE* p = ::popen(cmd.str().c_str(), "r");
    ASSERT_NE(p, nullptr);
    size_t row = 0;
    for (const Case& c : cases) {
        const double h = (static_cast<double>(c.h) * hue_scale) * gk.k3;
        if (h >= 6.0) continue;
        double want[3];
        ASSERT_EQ(std::fscanf(p, "%lf %lf %lf", &want[0], &want[1], &want[2]), 3) << row;
        const Rgb got = Convert(c.h | 0xABCDEF00u, c.s | 0x12345600u, c.v | 0x77777700u);
        const float g[3] = {got.r, got.g, got.b};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(g[i], want[i], 1e-6 + 1e-6 * std::fabs(want[i])) << c.h << " " << c.s << " " << c.v << " ch " << i;
        ++row;
    }
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_GT(row, 300u);
}

// Every byte triple's low bytes (garbage above them) against the formula, bit for bit, with
// distinctive image values; hues past sector 5 and a negative hue scale give white.
TEST_F(HeightGridLightingTest, ConversionMatchesItsFormula) {
    for (float scale : {hue_scale, 7.3456789f, -2.3456789f}) {
        hue_scale = scale;
        WriteFloat(0x2455a4, scale);
        bool white = false;
        for (uint32_t h = 0; h < 256; h += 5)
            for (uint32_t s : {0u, 1u, 128u, 254u, 255u})
                for (uint32_t v : {0u, 3u, 200u, 255u}) {
                    const Rgb want = ModelConvert(h, s, v), got = Convert(h | 0xFFFFFF00u, s | 0x100u, v | 0xFF00u);
                    ASSERT_EQ(Bits(got.r), Bits(want.r)) << h << " " << s << " " << v;
                    ASSERT_EQ(Bits(got.g), Bits(want.g)) << h << " " << s << " " << v;
                    ASSERT_EQ(Bits(got.b), Bits(want.b)) << h << " " << s << " " << v;
                    white = white || (want.r == 1.0f && want.g == 1.0f && want.b == 1.0f);
                }
        EXPECT_EQ(white, scale != 5.9876543f) << scale;
    }
    // Saturation byte 255: p = q = t = unit x val, and the hue only moves val.
    const Rgb c = Convert(0, 255, 100);
    EXPECT_EQ(Bits(c.r), Bits(R(double{gk.alpha_weight} * 100)));
    EXPECT_EQ(Bits(c.g), Bits(R(double{k.unit} * (double{gk.alpha_weight} * 100))));
    EXPECT_EQ(Bits(c.b), Bits(c.g));
}

TEST_F(HeightGridLightingTest, ConversionStopsOnATargetOutsideItsTable) {
    WriteWords(kTable + 8, {0x109d12});
    EXPECT_DEATH(Convert(90, 10, 10), "109CDB");
}

// Both kinds of light on seeded random points and normals against the description's
// formula, bit for bit: saturation at 255, the falloff floor (all four bytes 0), a
// negative dot of a directional light taken as its negation.
TEST_F(HeightGridLightingTest, LightColourMatchesItsFormula) {
    int zero = 0, capped = 0, negative_dot = 0;
    const uint32_t light = MakeLight(Light{});
    for (int trial = 0; trial < 3000; ++trial) {
        Light l;
        l.kind = trial % 3 == 0 ? 19 : static_cast<uint8_t>(trial % 40);
        l.brightness = static_cast<uint8_t>(rng());
        l.hue = static_cast<uint8_t>(rng());
        l.saturation = static_cast<uint8_t>(rng());
        l.scale = U(0.1f, 1.9f);
        l.radius = trial % 7 == 0 ? U(-2.0f, 1.0f) : U(1.0f, 300.0f);
        l.location = {U(-50, 50), U(-50, 50), U(-50, 50)};
        direction = {U(-1, 1), U(-1, 1), U(-1, 1)};
        const V3 p{U(-50, 50), U(-50, 50), U(-50, 50)}, n{U(-1, 1), U(-1, 1), U(-1, 1)};
        SetLight(light, l);
        rotators.clear();
        const uint32_t want = ModelLight(l, p, n), got = LightAt(light, p, n);
        ASSERT_EQ(got, want) << std::hex << trial;
        if (l.kind == 19) {
            EXPECT_EQ(rotators, std::vector<uint32_t>{light + 632});
            if (Dot(direction, n) < k.sign) ++negative_dot;
        }
        if (want == 0) ++zero;
        if ((want & 0xFF) == 0xFF || (want & 0xFF00) == 0xFF00 || (want & 0xFF0000) == 0xFF0000) ++capped;
    }
    EXPECT_GT(zero, 50);
    EXPECT_GT(capped, 50);
    EXPECT_GT(negative_dot, 50);
    // A point light at the point itself: the distance 0 makes the falloff not a number, so
    // the light adds nothing (all four bytes 0).
    Light at;
    at.brightness = 200;
    at.location = {3.25f, -1.5f, 7.75f};
    SetLight(light, at);
    EXPECT_EQ(LightAt(light, at.location, {0.0f, 0.0f, 1.0f}), 0u);
    ExpectReturnsInside(kLightColour, kProcess, {kSqrt, kRotatorDirection});
}

// Channels past the 32-bit range keep the low word of the runtime's conversion: with a colour
// scale of tens of millions (and of tens of trillions, and negative) the products pass 2^31,
// and their bytes are those of the low words (a saturating conversion would give 0).
TEST_F(HeightGridLightingTest, HugeChannelsKeepTheLowWord) {
    const uint32_t light = MakeLight(Light{});
    int lit = 0;
    for (float scale : {3.1234567e7f, -2.7654321e7f, 9.8765432e13f}) {
        for (int trial = 0; trial < 200; ++trial) {
            Light l;
            l.kind = trial % 2 == 0 ? 19 : 7;
            l.brightness = static_cast<uint8_t>(rng() | 0x80);
            l.hue = static_cast<uint8_t>(rng());
            l.saturation = static_cast<uint8_t>(rng());
            l.scale = scale;
            l.location = {U(-5, 5), U(-5, 5), U(-5, 5)};
            direction = {U(-1, 1), U(-1, 1), U(-1, 1)};
            const V3 p{U(-5, 5), U(-5, 5), U(-5, 5)}, n{U(-1, 1), U(-1, 1), U(-1, 1)};
            SetLight(light, l);
            const uint32_t want = ModelLight(l, p, n);
            ASSERT_EQ(LightAt(light, p, n), want) << std::hex << trial << " " << scale;
            lit += (want & 0xFFFFFF) != 0;
        }
    }
    EXPECT_GT(lit, 100);
}

// A hue past the 32-bit range of sectors: the sector is the low word of its truncation (a
// hue and a scale found here give h = 2^32 + i with i at most 5), not white.
TEST_F(HeightGridLightingTest, SectorOfAHuePastThe32BitRange) {
    uint32_t hue = 0;
    for (uint32_t c = 1; c < 256 && hue == 0; ++c) {
        float scale = R(4294967296.0 / (double{gk.k3} * c));
        for (int step = 0; step < 16 && hue == 0; ++step, scale = std::nextafter(scale, 1e30f)) {
            const double h = (static_cast<double>(c) * scale) * gk.k3;
            if (h >= 4294967296.0 && Trunc(h) <= 5) {
                hue = c;
                hue_scale = scale;
            }
        }
    }
    ASSERT_NE(hue, 0u);
    WriteFloat(0x2455a4, hue_scale);
    const Rgb want = ModelConvert(hue, 40, 200), got = Convert(hue, 40, 200);
    EXPECT_FALSE(want.r == 1.0f && want.g == 1.0f && want.b == 1.0f);
    EXPECT_EQ(Bits(got.r), Bits(want.r));
    EXPECT_EQ(Bits(got.g), Bits(want.g));
    EXPECT_EQ(Bits(got.b), Bits(want.b));
}

// ---- the section's pass ----
class SectionLightingTest : public HeightGridLightingTest {
protected:
    uint32_t section = 0, colours = 0, vertex_stream = 0, zone = 0;
    static constexpr uint32_t kAmbient = 0x11C80A14;  // alpha 0x11, red 200, green 10, blue 20
    void Build(uint32_t n, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& masks) {
        section = AllocData(252);
        NewActor(4, 4);
        zone = AllocData(1300);
        WriteWords(zone + 1216, {kAmbient});
        WriteWords(actor + 540, {zone});
        WriteWords(section + 120, {actor});
        colours = AllocData(72);
        vertex_stream = AllocData(72);
        const uint32_t cdata = AllocData(4 * n + 4), vdata = AllocData(40 * n + 40);
        for (uint32_t j = 0; j < n; ++j) {
            WriteGuestU32(cdata + 4 * j, 0x0F0F0F0Fu + j);
            SetV3(vdata + 40 * j, {U(-20, 20), U(-20, 20), U(-20, 20)});
            SetV3(vdata + 40 * j + 12, {U(-1, 1), U(-1, 1), U(-1, 1)});
        }
        WriteWords(colours + 40, {0x777});
        WriteWords(colours + 60, {cdata, n, n});
        WriteWords(vertex_stream + 60, {vdata, n, n});
        WriteWords(section + 84, {vertex_stream, colours});
        const uint32_t entries = AllocData(16 * static_cast<uint32_t>(masks.size()) + 16);
        for (size_t i = 0; i < masks.size(); ++i) {
            const uint32_t bytes = AllocData(static_cast<uint32_t>(masks[i].second.size()) + 4);
            WriteBytes(bytes, masks[i].second.data(), masks[i].second.size());
            const uint32_t m = static_cast<uint32_t>(masks[i].second.size());
            WriteWords(entries + 16 * static_cast<uint32_t>(i), {masks[i].first, bytes, m, m});
        }
        WriteWords(section + 108, {entries, static_cast<uint32_t>(masks.size()), static_cast<uint32_t>(masks.size())});
    }
    V3 VertexP(uint32_t j) { return GetV3(ReadGuestU32(vertex_stream + 60) + 40 * j); }
    V3 VertexN(uint32_t j) { return GetV3(ReadGuestU32(vertex_stream + 60) + 40 * j + 12); }
    std::vector<uint32_t> Colours() { return ReadWords(ReadGuestU32(colours + 60), ReadGuestU32(colours + 64)); }
    static uint32_t AddSaturated(uint32_t a, uint32_t c) {
        uint32_t out = a & 0xFF000000u;
        for (int s : {0, 8, 16}) out |= std::min(((a >> s) & 0xFF) + ((c >> s) & 0xFF), 255u) << s;
        return out;
    }
};

TEST_F(SectionLightingTest, ForceZeroWithoutAForcingLightChangesNothing) {
    Light l;
    l.flags = 0xFFFFFFEFu;  // every bit but 0x10
    Build(5, {{0, {0x00}}, {MakeLight(l), {0x1F}}});
    const auto before = Colours();
    CallWith(kProcess, section, {0});
    EXPECT_EQ(Colours(), before);
    EXPECT_EQ(ReadGuestU32(colours + 40), 0x777u);
    // With force 1 the same section is filled and lit.
    CallWith(kProcess, section, {1});
    EXPECT_EQ(ReadGuestU32(colours + 40), 0x778u);
    EXPECT_NE(Colours(), before);
}

// With force 0 any entry whose light has flag 0x10 lets the pass run, the first entry's too;
// an entry without a light is passed over.
TEST_F(SectionLightingTest, ForceZeroFindsAForcingLightInAnyEntry) {
    Light forcing, plain;
    forcing.flags = 0x10;
    plain.flags = 0xFFFFFFEFu;
    const uint32_t f = MakeLight(forcing), p = MakeLight(plain);
    struct Row {
        const char* what;
        std::vector<uint32_t> lights;
        bool runs;
    };
    for (const Row& row : {Row{"the first entry", {f, p}, true}, Row{"after an entry without a light", {0, f}, true},
                           Row{"the last of three", {p, p, f}, true}, Row{"none", {p, 0, p}, false}}) {
        SCOPED_TRACE(row.what);
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> masks;
        for (uint32_t light : row.lights) masks.push_back({light, {0x00}});
        Build(3, masks);
        CallWith(kProcess, section, {0});
        const std::vector<uint32_t> kept{0x0F0F0F0F, 0x0F0F0F10, 0x0F0F0F11};
        EXPECT_EQ(Colours(), row.runs ? std::vector<uint32_t>(3, kAmbient) : kept);
        EXPECT_EQ(ReadGuestU32(colours + 40), row.runs ? 0x778u : 0x777u);
    }
}

TEST_F(SectionLightingTest, ForceOneWithoutMasksFillsTheAmbient) {
    Build(6, {});
    const uint32_t after = ReadGuestU32(colours + 60) + 4 * 6;
    WriteGuestU32(after, 0xAF7E0006);
    CallWith(kProcess, section, {0xF00D0001});
    EXPECT_EQ(Colours(), std::vector<uint32_t>(6, kAmbient));
    EXPECT_EQ(ReadGuestU32(after), 0xAF7E0006u);  // nothing past the count
    EXPECT_EQ(ReadGuestU32(colours + 40), 0x778u);
}

// A missing stream (its allocation failed): without colours nothing is written, without
// vertices the colours get the ambient fill and no light.
TEST_F(SectionLightingTest, MissingStreamsAreNotLit) {
    Light l;
    l.kind = 19;
    l.brightness = 200;
    Build(4, {{MakeLight(l), {0x0F}}});
    const auto before = Colours();
    WriteGuestU32(section + 88, 0);
    CallWith(kProcess, section, {1});
    WriteGuestU32(section + 88, colours);
    EXPECT_EQ(Colours(), before);
    EXPECT_EQ(ReadGuestU32(colours + 40), 0x777u);
    WriteGuestU32(section + 84, 0);
    CallWith(kProcess, section, {1});
    EXPECT_EQ(Colours(), std::vector<uint32_t>(4, kAmbient));
    EXPECT_EQ(ReadGuestU32(colours + 40), 0x778u);
    EXPECT_TRUE(rotators.empty());
}

// Two lights over nine vertices (two mask bytes, vertex 8 at bit 0 of byte 1); only the
// second entry's light forces the pass. Sums saturate per channel: the ambient
// red of 200 plus the light's red passes 255, green and blue add.
TEST_F(SectionLightingTest, MaskedLightsAddSaturatingPerChannel) {
    Light a, b;
    a.flags = 0x10;
    a.kind = 19;
    a.brightness = 250;
    a.hue = 0;  // red
    a.saturation = 100;
    a.scale = 1.3456789f;
    b.location = {1.5f, 2.5f, 30.5f};
    b.brightness = 180;
    b.hue = 150;
    b.saturation = 40;
    b.radius = 200.0f;
    const uint32_t la = MakeLight(a), lb = MakeLight(b);
    std::vector<uint32_t> want(9, kAmbient);
    Build(9, {{lb, {0x82, 0x01}}, {la, {0x05, 0x01}}});
    SetV3(ReadGuestU32(vertex_stream + 60) + 12, {0.1234567f, -0.4567891f, 0.2345678f});  // facing a's direction
    CallWith(kProcess, section, {0});
    for (uint32_t j = 0; j < 9; ++j) {
        if (j == 1 || j == 7 || j == 8) want[j] = AddSaturated(want[j], ModelLight(b, VertexP(j), VertexN(j)));
        if (j == 0 || j == 2 || j == 8) want[j] = AddSaturated(want[j], ModelLight(a, VertexP(j), VertexN(j)));
    }
    EXPECT_EQ(Colours(), want);
    EXPECT_EQ((want[0] >> 16) & 0xFF, 255u);  // 200 + more than 55
    EXPECT_EQ(want[3], kAmbient);
    EXPECT_EQ(ReadGuestU32(colours + 40), 0x778u);
}

}  // namespace TW_TEST_FILE_ID
