// Vector normalisation and the box helpers, against a model that carries doubles and
// rounds to float at every store, on seeded random inputs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSafeNormal = 0x57c50, kBoxConstruct = 0x57cc0, kBoxExpanded = 0x57d00, kBoxCentre = 0x57d80;
// Distinctive image constants: a threshold that two small powers of two reach exactly,
// a numerator and a fraction that are neither 1 nor 0.5.
constexpr double kThreshold = 0.0009765625 + 0.000244140625;  // 2^-10 + 2^-12
constexpr float kNumerator = 1.25f, kFraction = 0.375f;

struct Vec {
    float v[3];
};
struct Box {
    float lo[3], hi[3];
};

bool ModelSafeNormal(Vec& a) {
    const double s = (double{a.v[0]} * a.v[0] + double{a.v[1]} * a.v[1]) + double{a.v[2]} * a.v[2];
    if (!(s >= kThreshold)) return false;
    const double k = kNumerator / std::sqrt(double{static_cast<float>(s)});
    for (float& c : a.v) c = static_cast<float>(c * k);
    return true;
}

Vec ModelCentre(const Box& b) {
    Vec d;
    for (int i = 0; i < 3; ++i) d.v[i] = static_cast<float>(double{b.hi[i]} - b.lo[i]);
    const float s = static_cast<float>((double{d.v[2]} * d.v[2] + double{d.v[1]} * d.v[1]) + double{d.v[0]} * d.v[0]);
    const float len = static_cast<float>(std::sqrt(double{s}));
    ModelSafeNormal(d);
    const double f = double{len} * kFraction;
    const float px = static_cast<float>(d.v[0] * f), py = static_cast<float>(d.v[1] * f);
    const double pz = d.v[2] * f;
    return {{static_cast<float>(b.lo[0] + px), static_cast<float>(b.lo[1] + py), static_cast<float>(b.lo[2] + pz)}};
}

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

struct VectorBoxTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteDouble(0x2311d8, kThreshold);
        WriteFloat(0x22f1d4, kNumerator);
        WriteFloat(0x22f334, kFraction);
    }
    uint32_t Put(const Vec& a) {
        uint32_t at = AllocData(12);
        WriteBytes(at, a.v, 12);
        return at;
    }
    uint32_t PutBox(const Box& b, uint8_t valid) {
        uint32_t at = AllocData(28);
        WriteBytes(at, &b, 24);
        WriteGuestU8(at + 24, valid);
        for (uint32_t i = 25; i < 28; ++i) WriteGuestU8(at + i, 0xA0 + i);
        return at;
    }
    void ExpectFloats(uint32_t at, const float* want, int n) {
        for (int i = 0; i < n; ++i) EXPECT_EQ(ReadGuestU32(at + 4 * i), Bits(want[i])) << "component " << i;
    }
    // A float of a random size: mantissa in [-1, 1), exponent 2^-12 .. 2^12.
    float Random(std::mt19937& rng) {
        std::uniform_real_distribution<float> m(-1.0f, 1.0f);
        std::uniform_int_distribution<int> e(-12, 12);
        const float mantissa = m(rng);  // before the exponent: the arguments of a call have no order
        return std::ldexp(mantissa, e(rng));
    }
};

TEST_F(VectorBoxTest, SafeNormalMatchesTheModel) {
    std::mt19937 rng(1151);
    for (int n = 0; n < 3000; ++n) {
        Vec a{{Random(rng), Random(rng), Random(rng)}};
        if (n % 4 == 0) a = {{a.v[0] / 4096, a.v[1] / 4096, a.v[2] / 4096}};  // around the threshold
        uint32_t at = Put(a);
        Vec want = a;
        bool normalised = ModelSafeNormal(want);
        ASSERT_EQ(CallThiscall(kSafeNormal, at), normalised ? 1u : 0u) << n;
        ExpectFloats(at, want.v, 3);
    }
}

TEST_F(VectorBoxTest, SafeNormalEdges) {
    const float x = 0.03125f, y = 0.015625f;  // x^2 + y^2 is the threshold exactly
    const float nan = std::nanf("");
    struct Case {
        Vec a;
        uint32_t eax;
    };
    for (const Case& c : {Case{{{0, 0, 0}}, 0}, Case{{{x, y, 0}}, 1}, Case{{{x, std::nextafter(y, 0.0f), 0}}, 0},
                          Case{{{0, y, x}}, 1}, Case{{{nan, 5, 5}}, 0}, Case{{{5, 5, nan}}, 0}}) {
        uint32_t at = Put(c.a);
        EXPECT_EQ(CallThiscall(kSafeNormal, at), c.eax);
        Vec want = c.a;
        if (c.eax) ModelSafeNormal(want);
        ExpectFloats(at, want.v, 3);  // unchanged, bit for bit, when eax is 0
    }
}

TEST_F(VectorBoxTest, SafeNormalSumsInItsOrder) {
    // Here (x^2 + y^2) + z^2 is one unit in the last place above x^2 + (y^2 + z^2); with
    // the threshold at the former, only the routine's order passes.
    WriteDouble(0x2311d8, 0x1.00000000001e8p+0);
    uint32_t at = Put({{1.0f, 0x1.8c8f96p-25f, 0x1.5dbe44p-22f}});
    EXPECT_EQ(CallThiscall(kSafeNormal, at), 1u);
}

TEST_F(VectorBoxTest, ConstructCopiesWordsAndMarksValid) {
    Vec lo{{1.5f, std::nanf("7"), -0.0f}}, hi{{4, 5, 6}};
    uint32_t a = Put(lo), b = Put(hi);
    uint32_t box = PutBox({}, 0);
    EXPECT_EQ(CallThiscall(kBoxConstruct, box, {a, b}), box);
    EXPECT_EQ(ReadWords(box, 6),
              (std::vector<uint32_t>{Bits(1.5f), Bits(std::nanf("7")), Bits(-0.0f), Bits(4), Bits(5), Bits(6)}));
    EXPECT_EQ(ReadGuestU8(box + 24), 1u);
    EXPECT_EQ(ReadGuestU8(box + 25), 0xA0u + 25);
}

TEST_F(VectorBoxTest, ExpandedByMatchesTheModelAndMayOverwriteItsSource) {
    std::mt19937 rng(1152);
    for (int n = 0; n < 2000; ++n) {
        Box b{{Random(rng), Random(rng), Random(rng)}, {Random(rng), Random(rng), Random(rng)}};
        const float w = (n % 50 == 0) ? 0.0f : Random(rng);
        const bool in_place = n % 2 == 1;
        const uint8_t valid = n % 3 == 0 ? 0 : 1;  // the source's valid byte plays no part
        uint32_t source = PutBox(b, valid);
        uint32_t result = in_place ? source : PutBox({}, 0);
        uint32_t w_bits = Bits(w);
        ASSERT_EQ(CallThiscall(kBoxExpanded, source, {result, w_bits}), result);
        float want[6];
        for (int i = 0; i < 3; ++i) {
            want[i] = static_cast<float>(double{b.lo[i]} - w);
            want[3 + i] = static_cast<float>(double{b.hi[i]} + w);
        }
        ExpectFloats(result, want, 6);
        EXPECT_EQ(ReadGuestU8(result + 24), 1u);
        EXPECT_EQ(ReadGuestU8(result + 25), 0xA0u + 25);
        if (!in_place) {
            EXPECT_EQ(ReadGuestU8(source + 24), valid);
        }
        if (w == 0.0f) ExpectFloats(result, b.lo, 6);
    }
}

TEST_F(VectorBoxTest, CentreMatchesTheModel) {
    std::mt19937 rng(1153);
    for (int n = 0; n < 2000; ++n) {
        Box b{{Random(rng), Random(rng), Random(rng)}, {}};
        // Some diagonals are below the threshold (the unnormalised branch).
        const float scale = n % 5 == 0 ? 1.0f / 65536 : 1.0f;
        for (int i = 0; i < 3; ++i) b.hi[i] = b.lo[i] + scale * Random(rng);
        uint32_t box = PutBox(b, 1);
        uint32_t result = Put({});
        ASSERT_EQ(CallThiscall(kBoxCentre, box, {result}), result);
        ExpectFloats(result, ModelCentre(b).v, 3);
    }
    // A point box gives its corner.
    Box point{{3.25f, -7.5f, 1e-3f}, {3.25f, -7.5f, 1e-3f}};
    uint32_t result = Put({});
    CallThiscall(kBoxCentre, PutBox(point, 1), {result});
    ExpectFloats(result, point.lo, 3);
}

}  // namespace TW_TEST_FILE_ID
