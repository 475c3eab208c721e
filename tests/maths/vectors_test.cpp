// The x87 maths wrappers and the three-float vectors, bit for bit against the
// formulas evaluated here in double with float stores where the guest stores.
#include <limits>

#include "maths_fixture.h"

namespace {

using MathWrappersTest = MathsFixture;
using VectorTest = MathsFixture;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST_F(MathWrappersTest, ResultsAndStackDepth) {
    // The arguments are floats whose bits are passed as words; the expected value is a double
    // because the result comes back in st0 without a float store.
    struct Case { uint32_t routine; std::vector<float> args; double expected; };
    const Case cases[] = {
        {0x133f0, {0.0f}, 1.0},                                  // exp(0) exactly 1
        {0x133f0, {1.5f}, std::exp(1.5)},
        {0x13410, {0.0f}, -std::numeric_limits<double>::infinity()},
        {0x13410, {8.0f}, std::log(8.0)},
        {0x13430, {0.5f}, std::sin(0.5)},
        {0x13440, {0.5f}, std::cos(0.5)},
        {0x13470, {0.5f}, std::tan(0.5)},
        {0x13480, {2.0f}, std::atan2(2.0, 1.0)},
        {0x13490, {1.0f, 0.0f}, std::numbers::pi / 2},          // (y, x): the first argument is y
        {0x134a0, {2.0f}, std::sqrt(2.0)},
    };
    for (const Case& c : cases) {
        uint32_t top = ctx.top;
        std::vector<uint32_t> words;
        for (float f : c.args) words.push_back(Bits(f));
        // The argument list is a braced list whose length is fixed where it is written, so one and
        // two arguments need separate calls.
        if (words.size() == 1) CallCdecl(c.routine, {words[0]});
        else CallCdecl(c.routine, {words[0], words[1]});
        // A push moves top down by one modulo 8, so a top of 0 becomes 7.
        EXPECT_EQ(ctx.top, (top - 1) & 7) << std::hex << c.routine;  // exactly one register pushed
        double v = PopSt0();
        // Infinities need an exact comparison: infinity minus infinity is NaN, which no tolerance
        // accepts.
        if (std::isinf(c.expected)) EXPECT_EQ(v, c.expected);
        else EXPECT_NEAR(v, c.expected, std::fabs(c.expected) * 1e-15) << std::hex << c.routine;
    }
    CallCdecl(0x13410, {Bits(-1.0f)});
    // The logarithm of a negative number is tested apart from the table, since NaN compares
    // unequal to everything, itself included.
    EXPECT_TRUE(std::isnan(PopSt0()));
}

TEST_F(MathWrappersTest, RandomValuesConsumeOneRandEach) {
    CallCdecl(0x134f0);
    EXPECT_EQ(ctx.eax, 41u);  // the first value after seed 1
    EXPECT_EQ(ctx.ecx, 41u);
    // The seed 1 steps to 1 * 214013 + 2531011 = 2745024, and its bits from 16 up are 41.
    EXPECT_EQ(PopSt0(), 41.0 * kRandScale);
    CallCdecl(0x13510, {Bits(2.0f), Bits(6.0f)});
    // The second value is 18467. It is multiplied by the span 6 - 2 first, then by the scale, and
    // the lower bound is added last; another order could round differently.
    EXPECT_EQ(PopSt0(), (18467.0 * (6.0 - 2.0)) * double(kRandScale) + 2.0);
    EXPECT_EQ(rand_calls, 2);
    // The integer form returns the third value unscaled. It is called after the count is checked,
    // so the 2 covers just the two floating-point routines.
    EXPECT_EQ(CallCdecl(0x134e0), 6334u);
}

TEST_F(MathWrappersTest, NanTestAndCeilingConversionGoThroughTheRuntime) {
    Fake(0x18e7f7, [](GuestContext* c) {  // the runtime's NaN test of a double on the stack
        // At entry esp points at the return address, so the double starts 4 bytes above it. Adding
        // 4 to esp pops that address alone and leaves the argument for the caller to remove.
        double v = ReadGuest<double>(c->esp + 4);
        c->eax = std::isnan(v) ? 1 : 0;
        c->esp += 4;
    });
    Fake(0x18e8ee, [](GuestContext* c) {  // ceil of a double on the stack, into st0
        // An x87 push: top goes down first, then the new st0 is written at the new top.
        c->top = (c->top - 1) & 7;
        c->st[c->top] = std::ceil(ReadGuest<double>(c->esp + 4));
        c->esp += 4;
    });
    EXPECT_EQ(CallCdecl(0x134c0, {Bits(kNaN)}), 1u);
    EXPECT_EQ(CallCdecl(0x134c0, {Bits(kInf)}), 0u);
    EXPECT_EQ(CallCdecl(0x134c0, {Bits(-kInf)}), 0u);
    EXPECT_EQ(CallCdecl(0x13540, {Bits(1.25f)}), 2u);
    // The ceiling of -1.25 is -1. Truncation would agree here, but for 1.25 it would give 1 where
    // 2 is expected.
    EXPECT_EQ(CallCdecl(0x13540, {Bits(-1.25f)}), 0xFFFFFFFFu);
    // The high half of the converted integer is in edx, so a negative result fills it with the
    // sign.
    EXPECT_EQ(ctx.edx, 0xFFFFFFFFu);
}

TEST_F(VectorTest, ArithmeticRoundsOnlyAtStores) {
    // The rows mix thirds and sevenths with large values, signed zeros, NaN and infinity, and sums
    // that a float cannot hold: 16777216 + 1 rounds back to 16777216, and 3.4e38 + 3.4e38 becomes
    // infinity when stored.
    const std::vector<std::pair<std::vector<float>, std::vector<float>>> pairs = {
        {{1.0f / 3, 2.0f / 7, 1e20f}, {3.0f / 11, 5.0f, -1e20f}},
        {{0.0f, -0.0f, kNaN}, {kInf, 1.0f, 2.0f}},
        {{16777216.0f, 1e-30f, 3.4e38f}, {1.0f, 1e-30f, 3.4e38f}},
    };
    for (const auto& [t, o] : pairs) {
        uint32_t a = Floats({t[0], t[1], t[2]}), b = Floats({o[0], o[1], o[2]}), r = AllocData(12);
        // Runs a routine with the first vector as this. It must return the result's address, and
        // the result is compared as bits, so the sign of a zero and the bits of a NaN count too.
        auto check = [&](uint32_t routine, std::vector<float> expected, std::initializer_list<uint32_t> args) {
            EXPECT_EQ(CallThiscall(routine, a, args), r);
            EXPECT_EQ(ReadWords(r, 3), BitsOf({expected[0], expected[1], expected[2]})) << std::hex << routine;
        };
        // Widening before the arithmetic keeps products and differences in double until Flt rounds
        // them at the store. The scalar s is the second vector's y component.
        double tx = t[0], ty = t[1], tz = t[2], ox = o[0], oy = o[1], oz = o[2], s = o[1];
        check(0x1bd60, {Flt(ty * oz - tz * oy), Flt(tz * ox - tx * oz), Flt(tx * oy - ty * ox)}, {r, b});
        check(0x1bdd0, {Flt(tx + ox), Flt(ty + oy), Flt(tz + oz)}, {r, b});
        check(0x1be00, {Flt(tx - ox), Flt(ty - oy), Flt(tz - oz)}, {r, b});
        check(0x1be30, {Flt(tx * s), Flt(ty * s), Flt(tz * s)}, {r, Bits(o[1])});
        // Negation flips the sign bit, so 0 must come back as -0.
        check(0x1be60, {-t[0], -t[1], -t[2]}, {r});
        // The scalar-first form is cdecl and takes the result, the scalar and then the vector.
        EXPECT_EQ(CallCdecl(0x1bda0, {r, Bits(o[1]), a}), r);
        EXPECT_EQ(ReadWords(r, 3), BitsOf({Flt(tx * s), Flt(ty * s), Flt(tz * s)}));
        CallThiscall(0x1bfb0, a);
        // The squared length is read from st0 without a float store: 1e20 squared is 1e40, beyond
        // a float but finite here.
        double sq = PopSt0();
        EXPECT_EQ(std::isnan(sq) ? 0 : sq, std::isnan(sq) ? 0 : (tx * tx + ty * ty) + tz * tz);
    }
}

TEST_F(VectorTest, AssignFormsUpdateThisInPlaceXFirst) {
    uint32_t t = Floats({1.0f / 3, 2.5f, -7.0f}), r = AllocData(12);
    // other = this: each component doubles in turn.
    CallThiscall(0x1be80, t, {r, t});
    // Doubling is exact in binary, so 2/3 rounded to float is twice 1/3 rounded to float.
    EXPECT_EQ(FloatsAt(t, 3), (std::vector<float>{2.0f / 3, 5.0f, -14.0f}));
    EXPECT_EQ(ReadWords(r, 3), ReadWords(t, 3));
    CallThiscall(0x1bf40, t, {r, t});
    // The componentwise product works on the doubled values, 5 * 5 = 25 and -14 * -14 = 196, again
    // with this as the other operand.
    EXPECT_EQ(FloatsAt(r, 3), (std::vector<float>{Flt(double(2.0f / 3) * double(2.0f / 3)), 25.0f, 196.0f}));
    uint32_t o = Floats({0.1f, 0.2f, 0.3f});
    // Taken before the call, because the routine overwrites the vector that the expected values
    // are computed from.
    std::vector<float> before = FloatsAt(t, 3);
    CallThiscall(0x1bec0, t, {r, o});
    EXPECT_EQ(FloatsAt(t, 3), (std::vector<float>{Flt(double(before[0]) - 0.1f), Flt(double(before[1]) - 0.2f),
                                                  Flt(double(before[2]) - 0.3f)}));
    before = FloatsAt(t, 3);
    CallThiscall(0x1bf00, t, {r, Bits(0.7f)});
    EXPECT_EQ(FloatsAt(r, 3), (std::vector<float>{Flt(before[0] * double(0.7f)), Flt(before[1] * double(0.7f)),
                                                  Flt(before[2] * double(0.7f))}));
}

// (3, 4, 12) has length 13 exactly: x and y use f(1/13), z the double 1/13, and for
// this input each choice differs from the other in the last place.
TEST_F(VectorTest, NormalUsesTheRoundedReciprocalForXAndY) {
    uint32_t v = Floats({3, 4, 12}), r = AllocData(12);
    EXPECT_EQ(CallThiscall(0x1c010, v, {r}), r);
    double q = 1.0 / 13.0;
    float qf = Flt(q);
    EXPECT_EQ(ReadWords(r, 3), BitsOf({Flt(3 * double(qf)), Flt(4 * double(qf)), Flt(12 * q)}));
    // One unit in the last place separates the two ways of rounding, so these two checks prove
    // that the input can tell them apart.
    EXPECT_EQ(Bits(F(r)), Bits(Flt(3 * q)) + 1);
    EXPECT_EQ(Bits(F(r + 8)), Bits(Flt(12 * double(qf))) - 1);
    // The result may be this; a zero vector gives NaNs.
    CallThiscall(0x1c010, v, {v});
    // Written over its own input, the routine must still give the same bits, so it may not read a
    // component after storing it.
    EXPECT_EQ(ReadWords(v, 3), ReadWords(r, 3));
    uint32_t zero = Floats({0, 0, 0});
    CallThiscall(0x1c010, zero, {r});
    // The reciprocal of the zero length is infinite, and 0 times infinity is NaN.
    for (float c : FloatsAt(r, 3)) EXPECT_TRUE(std::isnan(c));
}

TEST_F(VectorTest, LengthRoundsTheSumBeforeTheRoot) {
    uint32_t big = Floats({3e38f, 3e38f, 0});
    CallThiscall(0x1bf80, big);
    // The squares add up to about 1.8e77, which overflows when the sum is rounded to float, so the
    // root is infinite too.
    EXPECT_EQ(PopSt0(), std::numeric_limits<double>::infinity());
    CallThiscall(0x1bfb0, big);
    // The squared length has no such rounding and stays finite for the same vector.
    EXPECT_EQ(PopSt0(), double(3e38f) * 3e38f * 2);
    uint32_t v = Floats({0.1f, 0.2f, 0.3f});
    CallThiscall(0x1bf80, v);
    double sum = (double(0.1f) * 0.1f + double(0.2f) * 0.2f) + double(0.3f) * 0.3f;
    EXPECT_EQ(PopSt0(), std::sqrt(double(Flt(sum))));
}

TEST_F(VectorTest, NearlyZeroIsExactEquality) {
    // The smallest denormal, 1e-45f, already counts as nonzero. -0.0 equals zero and NaN equals
    // nothing.
    const std::pair<std::vector<float>, uint32_t> cases[] = {
        {{0, 0, 0}, 1}, {{0, -0.0f, 0}, 1}, {{1e-45f, 0, 0}, 0}, {{0, 0, kNaN}, 0}, {{kNaN, 0, 0}, 0}};
    for (const auto& [v, expected] : cases) EXPECT_EQ(CallThiscall(0x1bfd0, Floats({v[0], v[1], v[2]})), expected);
}

TEST_F(VectorTest, ConstructorsCopyWords) {
    uint32_t v = AllocData(16);
    // The first word is a NaN with a payload bit and the others are tiny denormals, so a copy that
    // altered the bits would show.
    EXPECT_EQ(CallThiscall(0x1bd40, v, {0x7FC00001, 2, 3}), v);
    EXPECT_EQ(ReadWords(v, 3), (std::vector<uint32_t>{0x7FC00001, 2, 3}));
    uint32_t src = Words({5, 6, 7, 8});
    EXPECT_EQ(CallThiscall(0x1c070, v, {src}), v);
    EXPECT_EQ(ReadWords(v, 4), (std::vector<uint32_t>{5, 6, 7, 8}));
}

// The candidates come from rand through math_frand; the loop rejects points outside
// the unit ball and normalises the first one inside.
TEST_F(VectorTest, RandomUnitRejectsOutsideTheBall) {
    uint32_t r = AllocData(12);
    // A copy of the generator's seed, so that working out the expected values leaves the guest's
    // own sequence where it is.
    uint32_t expect_seed = seed;
    auto next = [&] {
        expect_seed = expect_seed * 214013u + 2531011u;
        return double((expect_seed >> 16) & 0x7FFF) * kRandScale;
    };
    float v[3];
    int draws = 0;
    for (;;) {
        double q = next();
        // Maps a value from 0 to 1 onto -1 to 1.
        v[0] = Flt((q + q) - 1.0);
        q = next();
        v[1] = Flt((q + q) - 1.0);
        q = next();
        // The unrounded z is kept beside its float store because the test below multiplies one by
        // the other, which can decide a point near the surface.
        double z = (q + q) - 1.0;
        v[2] = Flt(z);
        draws += 3;
        // The squares are added z, y, x here, but x, y, z for the length below. A sum of exactly 1
        // is accepted.
        if (!((double(v[2]) * z + double(v[1]) * v[1]) + double(v[0]) * v[0] > 1.0)) break;
    }
    EXPECT_EQ(CallCdecl(0x1cb40, {r}), r);
    // Three draws per candidate, rejected ones included.
    EXPECT_EQ(rand_calls, draws);
    double sum = (double(v[0]) * v[0] + double(v[1]) * v[1]) + double(v[2]) * v[2];
    double rec = 1.0 / std::sqrt(double(Flt(sum)));
    // As in the normal routine, x and y use the reciprocal rounded to float and z the double.
    EXPECT_EQ(ReadWords(r, 3), BitsOf({Flt(v[0] * double(Flt(rec))), Flt(v[1] * double(Flt(rec))), Flt(v[2] * rec)}));
}

}  // namespace
