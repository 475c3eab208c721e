// The x87 maths wrappers and the three-float vectors, bit for bit against the
// formulas evaluated here in double with float stores where the guest stores.
#include <limits>

#include "maths_fixture.h"

namespace TW_TEST_FILE_ID {

using MathWrappersTest = MathsFixture;
using VectorTest = MathsFixture;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST_F(MathWrappersTest, ResultsAndStackDepth) {
    struct Case { uint32_t routine; std::vector<float> args; double expected; };
    const Case cases[] = {
        {0x133f0, {0.0f}, 1.0},                                  // exp(0) exactly 1
        {0x133f0, {1.5f}, std::exp(1.5)},
        {0x13410, {0.0f}, -std::numeric_limits<double>::infinity()},
        {0x13410, {8.0f}, std::log(8.0)},
        {0x13430, {0.5f}, std::sin(0.5)},
        {0x13440, {0.5f}, std::cos(0.5)},
        {0x13470, {0.5f}, std::tan(0.5)},
        {0x1346a, {0.75f}, std::tan(0.75)},                      // the alignment bytes run into tan
        {0x13480, {2.0f}, std::atan2(2.0, 1.0)},
        {0x13490, {1.0f, 0.0f}, std::numbers::pi / 2},          // (y, x): the first argument is y
        {0x134a0, {2.0f}, std::sqrt(2.0)},
    };
    for (const Case& c : cases) {
        uint32_t top = ctx.top;
        ctx.fpu_status = 0x4700;  // C3, C2, C1, C0 set
        std::vector<uint32_t> words;
        for (float f : c.args) words.push_back(Bits(f));
        if (words.size() == 1) CallCdecl(c.routine, {words[0]});
        else CallCdecl(c.routine, {words[0], words[1]});
        EXPECT_EQ(ctx.top, (top - 1) & 7) << std::hex << c.routine;  // exactly one register pushed
        const bool trig = c.routine == 0x13430 || c.routine == 0x13440 || c.routine == 0x13470 || c.routine == 0x1346a;
        if (trig) EXPECT_EQ(ctx.fpu_status, 0x4300) << std::hex << c.routine;  // fsin, fcos, fptan clear C2 alone
        double v = PopSt0();
        if (std::isinf(c.expected)) EXPECT_EQ(v, c.expected);
        else EXPECT_NEAR(v, c.expected, std::fabs(c.expected) * 1e-15) << std::hex << c.routine;
    }
    CallCdecl(0x13410, {Bits(-1.0f)});
    EXPECT_TRUE(std::isnan(PopSt0()));
}

// The in-line routines against the host's maths library over seeded inputs of both
// signs and many magnitudes. exp goes through x * log2 e rounded to a double (an error
// that grows with |x|) and the 2^n split, log through ln 2 * log2 x; the others give
// what the library gives.
TEST_F(MathWrappersTest, StandardFunctionsAgreeWithTheHostLibrary) {
    struct Routine { uint32_t address; double (*reference)(double); double lo, hi, tolerance; };
    const Routine routines[] = {
        {0x133f0, [](double x) { return std::exp(x); }, -80, 80, 2e-14},
        {0x13410, [](double x) { return std::log(x); }, 1e-30, 1e30, 4e-16},
        {0x13430, [](double x) { return std::sin(x); }, -100, 100, 0},
        {0x13440, [](double x) { return std::cos(x); }, -100, 100, 0},
        {0x13470, [](double x) { return std::tan(x); }, -100, 100, 0},
        {0x13480, [](double x) { return std::atan(x); }, -1e6, 1e6, 2.3e-16},
        {0x134a0, [](double x) { return std::sqrt(x); }, 1e-30, 1e30, 0},
    };
    for (const Routine& r : routines) {
        for (int i = 0; i < 2000; ++i) {
            float x;
            if (r.lo < 0) {
                const float mantissa = Uniform(-1, 1);  // before the exponent
                x = static_cast<float>(std::ldexp(mantissa, static_cast<int>(random() % 7)));
            } else {
                x = static_cast<float>(std::exp(Uniform(std::log(r.lo), std::log(r.hi))));
            }
            if (r.lo < 0) x = std::fmin(std::fmax(x * static_cast<float>(r.hi / 64), r.lo), r.hi);
            CallCdecl(r.address, {Bits(x)});
            double expected = r.reference(x), v = PopSt0();
            ASSERT_NEAR(v, expected, std::fabs(expected) * r.tolerance) << std::hex << r.address << " " << x;
        }
    }
    for (int i = 0; i < 2000; ++i) {
        float y = Uniform(-1000, 1000), x = Uniform(-1000, 1000);
        CallCdecl(0x13490, {Bits(y), Bits(x)});
        ASSERT_EQ(PopSt0(), std::atan2(double(y), double(x))) << y << " " << x;
    }
}

// acos and asin run the runtime's front end: x stays in st0 while a double copy of it
// sits at [esp] for the classifier, then the core replaces st0.
TEST_F(MathWrappersTest, InverseTrigRunTheRuntimesFrontEnd) {
    struct Route { uint32_t routine, classify_return, core, core_return; };
    for (const Route& r : {Route{0x13450, 0x18e41f, 0x18e431, 0x18e424}, Route{0x13460, 0x18e4eb, 0x18e4fd, 0x18e4f0}}) {
        std::vector<std::string> seen;
        Fake(0x192a74, [&](GuestContext* c) {
            EXPECT_EQ(ReadGuestU32(c->esp), r.classify_return);
            EXPECT_EQ(ReadGuest<double>(c->esp + 4), double(0.3f));
            EXPECT_EQ(c->st[c->top], double(0.3f));  // fst: x stays on the x87 stack
            seen.push_back("classify");
            c->eax = 0x3FD00000;
            c->esp += 4;
        });
        Fake(r.core, [&](GuestContext* c) {
            EXPECT_EQ(ReadGuestU32(c->esp), r.core_return);
            seen.push_back("core");
            c->st[c->top] = c->st[c->top] * 7.0 + 0.125;  // stands for the core's result
            c->esp += 4;
        });
        uint32_t top = ctx.top;
        CallCdecl(r.routine, {Bits(0.3f)});
        EXPECT_EQ(seen, (std::vector<std::string>{"classify", "core"}));
        EXPECT_EQ(ctx.top, (top - 1) & 7);
        EXPECT_EQ(PopSt0(), double(0.3f) * 7.0 + 0.125);
    }
}

// pow builds the runtime's frame: the control word and both operands saved below ebp
// unless the fast flag is set, the selector in edx, bits 0 and 1 of [ebp-0x2c8] set
// before the result check. fmod hands st1 = x and st0 = y to the runtime's entry.
TEST_F(MathWrappersTest, PowAndFmodHandTheOperandsToTheRuntime) {
    for (uint32_t fast : {0u, 1u}) {
        WriteWords(0x2c2be4, {fast});
        uint32_t frame = 0;
        Fake(0x192833, [&](GuestContext* c) {
            EXPECT_EQ(ReadGuestU32(c->esp), 0x19256cu);
            EXPECT_EQ(c->edx, 0x2c20a0u);
            frame = c->ebp;
            EXPECT_EQ(ReadGuestU32(frame), kSentinelEbp);  // the caller's ebp saved at [ebp]
            EXPECT_EQ(c->esp, frame - 0x2d0 - 4 - 4);      // the locals, ebx, the return address
            EXPECT_EQ(ReadGuestU32(frame - 0x2d4), kSentinelEbx);
            EXPECT_EQ(ReadGuest<uint16_t>(frame - 0xa4), c->fpu_control);
            double x = ReadGuest<double>(frame - 0x86), y = ReadGuest<double>(frame - 0x7e);
            if (fast) {  // not saved: the frame holds what the stack held before
                EXPECT_NE(x, double(1.7f));
                EXPECT_NE(y, double(-2.3f));
            } else {
                EXPECT_EQ(x, double(1.7f));
                EXPECT_EQ(y, double(-2.3f));
            }
            EXPECT_EQ(c->st[(c->top + 1) & 7], double(1.7f));  // st1 = x, st0 = y
            EXPECT_EQ(c->st[c->top], double(-2.3f));
            double y0 = c->st[c->top];
            c->top = (c->top + 1) & 7;
            c->st[c->top] = std::pow(c->st[c->top], y0);
            WriteGuestU8(frame - 0x2c8, 0x40);
            c->ebx = 0x1234;  // the runtime's own use of ebx
            c->esp += 4;
        });
        Fake(0x192616, [&](GuestContext* c) {
            EXPECT_EQ(ReadGuestU32(c->esp), 0x192578u);
            EXPECT_EQ(ReadGuestU8(frame - 0x2c8), 0x43);
            c->esp += 4;
        });
        // Clear the operands' slots below the stack so a skipped save shows.
        for (uint32_t a = kStackTop - 0x400; a < kStackTop - 0x40; a += 4) WriteGuestU32(a, 0);
        uint32_t top = ctx.top;
        CallCdecl(0x13420, {Bits(1.7f), Bits(-2.3f)});
        EXPECT_EQ(ctx.top, (top - 1) & 7);
        EXPECT_EQ(PopSt0(), std::pow(double(1.7f), double(-2.3f)));
    }
    Fake(0x18e5b0, [](GuestContext* c) {
        EXPECT_EQ(ReadGuestU32(c->esp), kHostCallReturnMarker);  // reached as a tail call
        double y = c->st[c->top], x = c->st[(c->top + 1) & 7];
        c->top = (c->top + 1) & 7;
        c->st[c->top] = std::fmod(x, y);
        c->esp += 4;
    });
    uint32_t top = ctx.top;
    CallCdecl(0x134b0, {Bits(7.75f), Bits(2.5f)});
    EXPECT_EQ(ctx.top, (top - 1) & 7);
    EXPECT_EQ(PopSt0(), 0.25);
}

TEST_F(MathWrappersTest, RandomValuesConsumeOneRandEach) {
    // A scale other than 1/32767, so that the usual literal compiled in fails.
    constexpr float kScale = 2.9137e-5f;
    WriteFloat(0x229fc4, kScale);
    CallCdecl(0x134f0);
    EXPECT_EQ(ctx.eax, 41u);  // the first value after seed 1
    EXPECT_EQ(ctx.ecx, 41u);
    EXPECT_EQ(PopSt0(), 41.0 * kScale);
    CallCdecl(0x13510, {Bits(2.0f), Bits(6.0f)});
    EXPECT_EQ(PopSt0(), (18467.0 * (6.0 - 2.0)) * double(kScale) + 2.0);
    EXPECT_EQ(rand_calls, 2);
    EXPECT_EQ(CallCdecl(0x134e0), 6334u);
    // a + ((r (b - a)) K), in that association, over random bounds.
    uint32_t expect_seed = seed;
    for (int i = 0; i < 2000; ++i) {
        const float mantissa = Uniform(-1, 1);  // before the exponent
        float a = std::ldexp(mantissa, static_cast<int>(random() % 40) - 20), b = Uniform(-1000, 1000);
        CallCdecl(0x13510, {Bits(a), Bits(b)});
        expect_seed = expect_seed * 214013u + 2531011u;
        double r = (expect_seed >> 16) & 0x7FFF;
        ASSERT_EQ(PopSt0(), (r * (double(b) - a)) * double(kScale) + a) << a << " " << b;
    }
}

TEST_F(MathWrappersTest, NanTestAndCeilingConversionGoThroughTheRuntime) {
    Fake(0x18e7f7, [](GuestContext* c) {  // the runtime's NaN test of a double on the stack
        EXPECT_EQ(ReadGuestU32(c->esp), 0x134cfu);
        double v = ReadGuest<double>(c->esp + 4);
        c->eax = std::isnan(v) ? 1 : 0;
        c->esp += 4;
    });
    Fake(0x18e8ee, [](GuestContext* c) {  // ceil of a double on the stack, into st0
        EXPECT_EQ(ReadGuestU32(c->esp), 0x1354fu);
        c->top = (c->top - 1) & 7;
        c->st[c->top] = std::ceil(ReadGuest<double>(c->esp + 4));
        c->esp += 4;
    });
    const uint32_t top = ctx.top;  // both leave the x87 stack as they found it
    EXPECT_EQ(CallCdecl(0x134c0, {Bits(kNaN)}), 1u);
    EXPECT_EQ(CallCdecl(0x134c0, {Bits(kInf)}), 0u);
    EXPECT_EQ(CallCdecl(0x134c0, {Bits(-kInf)}), 0u);
    EXPECT_EQ(ctx.top, top);
    EXPECT_EQ(CallCdecl(0x13540, {Bits(1.25f)}), 2u);
    EXPECT_EQ(CallCdecl(0x13540, {Bits(-1.25f)}), 0xFFFFFFFFu);
    EXPECT_EQ(ctx.edx, 0xFFFFFFFFu);
    EXPECT_EQ(ctx.top, top);
}

class VectorRandomTest : public MathsFixture {
protected:
    // Components over many magnitudes, so that sums and products round differently.
    float Component() {
        float v = Uniform(-1.0f, 1.0f);
        return std::ldexp(v, static_cast<int>(random() % 40) - 20);
    }
    std::vector<float> Vector() { return {Component(), Component(), Component()}; }
};

// Each routine against its formula on a few thousand random vectors.
TEST_F(VectorRandomTest, ArithmeticRoundsOnlyAtStores) {
    uint32_t a = AllocData(12), b = AllocData(12), r = AllocData(12);
    for (int i = 0; i < 3000; ++i) {
        std::vector<float> t = Vector(), o = Vector();
        Store(a, t);
        Store(b, o);
        double tx = t[0], ty = t[1], tz = t[2], ox = o[0], oy = o[1], oz = o[2], s = o[1];
        auto check = [&](uint32_t routine, std::vector<float> expected, std::initializer_list<uint32_t> args) {
            ASSERT_EQ(CallThiscall(routine, a, args), r);
            ASSERT_EQ(ReadWords(r, 3), BitsOf({expected[0], expected[1], expected[2]})) << std::hex << routine << " " << i;
        };
        check(0x1bd60, {Flt(ty * oz - tz * oy), Flt(tz * ox - tx * oz), Flt(tx * oy - ty * ox)}, {r, b});
        check(0x1bdd0, {Flt(tx + ox), Flt(ty + oy), Flt(tz + oz)}, {r, b});
        check(0x1be00, {Flt(tx - ox), Flt(ty - oy), Flt(tz - oz)}, {r, b});
        check(0x1bdf9, {Flt(tx - ox), Flt(ty - oy), Flt(tz - oz)}, {r, b});  // the filler before vector3_sub
        check(0x1be30, {Flt(tx * s), Flt(ty * s), Flt(tz * s)}, {r, Bits(o[1])});
        check(0x1be60, {-t[0], -t[1], -t[2]}, {r});
        ASSERT_EQ(CallCdecl(0x1bda0, {r, Bits(o[1]), b}), r);
        ASSERT_EQ(ReadWords(r, 3), BitsOf({Flt(ox * s), Flt(oy * s), Flt(oz * s)}));
        CallThiscall(0x1bfb0, a);
        ASSERT_EQ(PopSt0(), (tx * tx + ty * ty) + tz * tz);
        CallThiscall(0x1bf80, a);
        ASSERT_EQ(PopSt0(), std::sqrt(double(Flt((tx * tx + ty * ty) + tz * tz))));
        // The normal: c1 / L, rounded to a float for x and y only.
        CallThiscall(0x1c010, a, {r});
        double rec = double(kOne) / std::sqrt(double(Flt((tx * tx + ty * ty) + tz * tz)));
        ASSERT_EQ(ReadWords(r, 3), BitsOf({Flt(tx * double(Flt(rec))), Flt(ty * double(Flt(rec))), Flt(tz * rec)})) << i;
        // The assign forms: this updated and copied to result.
        struct Assign { uint32_t routine; double (*op)(double, double); bool scalar; };
        for (const Assign& f : {Assign{0x1be80, [](double x, double y) { return x + y; }, false},
                                Assign{0x1bec0, [](double x, double y) { return x - y; }, false},
                                Assign{0x1bf40, [](double x, double y) { return x * y; }, false},
                                Assign{0x1bf00, [](double x, double y) { return x * y; }, true}}) {
            Store(a, t);
            ASSERT_EQ(CallThiscall(f.routine, a, {r, f.scalar ? Bits(o[1]) : b}), r);
            std::vector<uint32_t> expected;
            for (int c = 0; c < 3; ++c) expected.push_back(Bits(Flt(f.op(t[c], f.scalar ? s : double(o[c])))));
            ASSERT_EQ(ReadWords(a, 3), expected) << std::hex << f.routine;
            ASSERT_EQ(ReadWords(r, 3), expected);
        }
    }
}

TEST_F(VectorTest, SpecialValuesAndAliasing) {
    // Cross product into other itself: all six inputs are read before the stores.
    uint32_t t = Floats({1.0f / 3, 2.0f / 7, 5.5f}), o = Floats({3.0f / 11, 5.0f, -1.25f});
    std::vector<float> tv = FloatsAt(t, 3), ov = FloatsAt(o, 3);
    CallThiscall(0x1bd60, t, {o, o});
    EXPECT_EQ(ReadWords(o, 3), BitsOf({Flt(double(tv[1]) * ov[2] - double(tv[2]) * ov[1]),
                                       Flt(double(tv[2]) * ov[0] - double(tv[0]) * ov[2]),
                                       Flt(double(tv[0]) * ov[1] - double(tv[1]) * ov[0])}));
    // Add-assign with other = this doubles each component in turn.
    uint32_t v = Floats({1.0f / 3, 2.5f, -7.0f}), r = AllocData(12);
    CallThiscall(0x1be80, v, {r, v});
    EXPECT_EQ(FloatsAt(v, 3), (std::vector<float>{2.0f / 3, 5.0f, -14.0f}));
    // The assign forms touch three words of this and of the result, not the word after them.
    for (uint32_t routine : {0x1be80u, 0x1bec0u, 0x1bf40u, 0x1bf00u}) {
        SCOPED_TRACE(routine);
        uint32_t w = Words({Bits(1.5f), Bits(2.5f), Bits(3.5f), Bits(4.5f)});
        uint32_t res = Words({0, 0, 0, 0x5E471E00u}), other = Words({Bits(2.0f), Bits(2.0f), Bits(2.0f), Bits(8.0f)});
        CallThiscall(routine, w, {res, routine == 0x1bf00u ? Bits(2.0f) : other});
        EXPECT_EQ(ReadGuestU32(w + 12), Bits(4.5f));
        EXPECT_EQ(ReadGuestU32(res + 12), 0x5E471E00u);
    }
    // Overflow and NaN pass through the double arithmetic.
    uint32_t big = Floats({3e38f, 3e38f, kNaN});
    CallThiscall(0x1bdd0, big, {r, big});
    EXPECT_EQ(FloatsAt(r, 2), (std::vector<float>{kInf, kInf}));
    EXPECT_TRUE(std::isnan(F(r + 8)));
    // Negation flips the sign bit of each component and nothing else: signalling NaNs
    // stay signalling in all three.
    uint32_t odd = Words({0x7F800001u, 0xFF812345u, 0x7FA00007u});
    EXPECT_EQ(CallThiscall(0x1be60, odd, {r}), r);
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0xFF800001u, 0x7F812345u, 0xFFA00007u}));
}

// (3, 4, 12) has length 13 exactly: with a unit constant of 1, x and y use f(1/13), z
// the double 1/13, and for this input each choice differs from the other in the last place.
TEST_F(VectorTest, NormalUsesTheRoundedReciprocalForXAndY) {
    WriteFloat(0x22f1d4, 1.0f);
    uint32_t v = Floats({3, 4, 12}), r = AllocData(12);
    EXPECT_EQ(CallThiscall(0x1c010, v, {r}), r);
    EXPECT_EQ(ReadGuestU32(kStackTop - 16), 0x1c03bu);  // math_sqrt's return, under the local
    double q = 1.0 / 13.0;
    float qf = Flt(q);
    EXPECT_EQ(ReadWords(r, 3), BitsOf({Flt(3 * double(qf)), Flt(4 * double(qf)), Flt(12 * q)}));
    EXPECT_EQ(Bits(F(r)), Bits(Flt(3 * q)) + 1);
    EXPECT_EQ(Bits(F(r + 8)), Bits(Flt(12 * double(qf))) - 1);
    // The result may be this; a zero vector gives NaNs.
    CallThiscall(0x1c010, v, {v});
    EXPECT_EQ(ReadWords(v, 3), ReadWords(r, 3));
    uint32_t zero = Floats({0, 0, 0});
    CallThiscall(0x1c010, zero, {r});
    for (float c : FloatsAt(r, 3)) EXPECT_TRUE(std::isnan(c));
}

// Squared lengths next to a float tie: the double sum rounds to different floats in
// the two orders of addition, (x² + y²) + z² being the routines' own.
TEST_F(VectorTest, SquaredLengthAddsInItsOrderBeforeRounding) {
    const std::vector<float> ties[] = {{1.0000001192092896f, 0.00024414059589616954f, 1.0536702177432744e-08f},
                                       {1.0000004768371582f, 0.0002441401593387127f, 1.0536711059216941e-08f}};
    uint32_t v = AllocData(12), r = AllocData(12);
    for (const std::vector<float>& t : ties) {
        double x = t[0], y = t[1], z = t[2], sum = (x * x + y * y) + z * z;
        ASSERT_NE(Flt(sum), Flt(x * x + (y * y + z * z)));
        Store(v, t);
        CallThiscall(0x1bf80, v);
        EXPECT_EQ(PopSt0(), std::sqrt(double(Flt(sum))));
        CallThiscall(0x1c010, v, {r});
        double rec = double(kOne) / std::sqrt(double(Flt(sum)));
        EXPECT_EQ(ReadWords(r, 3), BitsOf({Flt(x * double(Flt(rec))), Flt(y * double(Flt(rec))), Flt(z * rec)}));
    }
}

TEST_F(VectorTest, LengthRoundsTheSumBeforeTheRoot) {
    uint32_t big = Floats({3e38f, 3e38f, 0});
    CallThiscall(0x1bf80, big);
    EXPECT_EQ(PopSt0(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ReadGuestU32(kStackTop - 12), 0x1bfa7u);  // math_sqrt's return, under the argument
    CallThiscall(0x1bfb0, big);
    EXPECT_EQ(PopSt0(), double(3e38f) * 3e38f * 2);
}

// Equality with the constant, x first: the status word keeps the last comparison.
TEST_F(VectorTest, NearlyZeroIsExactEqualityXFirst) {
    const float t = kNearlyZero, below = std::nextafter(t, 0.0f), above = std::nextafter(t, 1.0f);
    struct Case { std::vector<float> v; uint32_t expected; uint16_t condition; };
    const Case cases[] = {
        {{t, t, t}, 1, 0x4000},          {{0, 0, 0}, 0, 0x0100},         {{t, t, above}, 0, 0x0000},
        {{below, above, kNaN}, 0, 0x0100}, {{t, above, below}, 0, 0x0000}, {{t, t, kNaN}, 0, 0x4500},
        {{kNaN, t, t}, 0, 0x4500},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CallThiscall(0x1bfd0, Floats({c.v[0], c.v[1], c.v[2]})), c.expected) << c.v[0] << " " << c.v[2];
        EXPECT_EQ(ctx.fpu_status & 0x4500, c.condition) << c.v[0] << " " << c.v[2];
    }
}

TEST_F(VectorTest, ConstructorsCopyWords) {
    uint32_t v = AllocData(16);
    EXPECT_EQ(CallThiscall(0x1bd40, v, {0x7FC00001, 2, 3}), v);
    EXPECT_EQ(ReadWords(v, 3), (std::vector<uint32_t>{0x7FC00001, 2, 3}));
    uint32_t src = Words({5, 6, 7, 8});
    EXPECT_EQ(CallThiscall(0x1c070, v, {src}), v);
    EXPECT_EQ(ReadWords(v, 4), (std::vector<uint32_t>{5, 6, 7, 8}));
}

// Secondary entries, each with the registers and x87 stack its place in the routine has.
TEST_F(VectorTest, SecondaryEntriesFinishTheirRoutine) {
    // 0x1be77: negate's last store, of st0 into r.z at eax, then ret 4.
    uint32_t r = Words({1, 2, 3});
    PrepareCall({r});
    ctx.eax = r;
    PushSt(0.1);
    LookupGuestFunction(0x1be77)(&ctx);
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{1, 2, Bits(0.1f)}));
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x1bfc0: the two additions of the three squares (st0 = xx, st1 = yy, st2 = zz).
    uint32_t top = ctx.top;
    for (double v : {1.0, 0x1p-53, 0x1p-53}) PushSt(v);
    PrepareCall({});
    LookupGuestFunction(0x1bfc0)(&ctx);
    EXPECT_EQ(ctx.top, (top - 1) & 7);
    EXPECT_EQ(PopSt0(), 1.0 + 0x1p-52);  // (xx + yy) + zz; the other order gives 1
    // 0x1bfca: the sum in st0 with the two squares under it discarded.
    for (double v : {5.0, 6.0, 7.5}) PushSt(v);
    PrepareCall({});
    LookupGuestFunction(0x1bfca)(&ctx);
    EXPECT_EQ(ctx.top, (top - 1) & 7);
    EXPECT_EQ(PopSt0(), 7.5);
    // 0x1c080: the copy of words +4, +8 and +12 from eax; word +0 stays.
    uint32_t plane = Words({9, 9, 9, 9}), src = Words({5, 6, 7, 8});
    PrepareCall({0});
    ctx.ecx = plane;
    ctx.eax = src;
    LookupGuestFunction(0x1c080)(&ctx);
    EXPECT_EQ(ReadWords(plane, 4), (std::vector<uint32_t>{9, 6, 7, 8}));
    EXPECT_EQ(ctx.eax, plane);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// The candidates come from rand through math_frand; the loop rejects points outside
// the ball of radius c1 and normalises the first one inside.
TEST_F(VectorTest, RandomUnitRejectsOutsideTheBall) {
    for (int round = 0; round < 200; ++round) {
        uint32_t r = AllocData(12);
        uint32_t expect_seed = seed;
        int calls_before = rand_calls;
        auto next = [&] {
            expect_seed = expect_seed * 214013u + 2531011u;
            return double((expect_seed >> 16) & 0x7FFF) * kRandScale;
        };
        const double c1 = kOne;
        float v[3];
        int draws = 0;
        for (;;) {
            double q = next();
            v[0] = Flt((q + q) - c1);
            q = next();
            v[1] = Flt((q + q) - c1);
            q = next();
            double z = (q + q) - c1;
            v[2] = Flt(z);
            draws += 3;
            if (!((double(v[2]) * z + double(v[1]) * v[1]) + double(v[0]) * v[0] > c1)) break;
        }
        ASSERT_EQ(CallCdecl(0x1cb40, {r}), r);
        ASSERT_EQ(rand_calls - calls_before, draws);
        double sum = (double(v[0]) * v[0] + double(v[1]) * v[1]) + double(v[2]) * v[2];
        double rec = c1 / std::sqrt(double(Flt(sum)));
        ASSERT_EQ(ReadWords(r, 3), BitsOf({Flt(v[0] * double(Flt(rec))), Flt(v[1] * double(Flt(rec))), Flt(v[2] * rec)}));
    }
}

// Scripted values of rand: a candidate of squared length exactly c1 is accepted, so is
// the zero vector (which normalises to NaNs); candidates within 1e-8 of c1 show that
// the z term multiplies the stored float by the unrounded double.
TEST_F(VectorTest, RandomUnitBoundaryCandidates) {
    std::vector<uint32_t> script, frand_returns;
    size_t next = 0;
    Fake(kRand, [&](GuestContext* c) {
        frand_returns.push_back(ReadGuestU32(c->esp + 8));  // above math_frand's return and its push
        c->eax = next < script.size() ? script[next] : 16384;
        ++next;
        c->esp += 4;
    });
    uint32_t r = AllocData(12);
    // With c1 = 1 and K = 2^-15 the candidates are exact: (-1, 0, 0), then zero.
    WriteFloat(0x22f1d4, 1.0f);
    WriteFloat(0x229fc4, 0x1p-15f);
    script = {0, 16384, 16384};
    CallCdecl(0x1cb40, {r});
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(frand_returns, (std::vector<uint32_t>{0x1cb48, 0x1cb59, 0x1cb6a}));
    EXPECT_EQ(ReadGuestU32(kStackTop - 28), 0x1cbaau);  // the normal's return, under V
    EXPECT_EQ(ReadWords(r, 3), BitsOf({-1, 0, 0}));
    script = {16384, 16384, 16384};
    next = 0;
    CallCdecl(0x1cb40, {r});
    EXPECT_EQ(next, 3u);
    for (float c : FloatsAt(r, 3)) EXPECT_TRUE(std::isnan(c));
    // Found for the fixture's c1 and K: the first candidate lies 1.6e-8 outside the ball
    // (inside if z were rounded), the second 3.8e-10 inside (outside if it were).
    WriteFloat(0x22f1d4, kOne);
    WriteFloat(0x229fc4, kRandScale);
    script = {20086, 16095, 32366, 21803, 30139, 9282};
    next = 0;
    CallCdecl(0x1cb40, {r});
    EXPECT_EQ(next, 6u);
    auto v = [](uint32_t n) {
        double q = n * double(kRandScale);
        return (q + q) - double(kOne);
    };
    float x = Flt(v(21803)), y = Flt(v(30139));
    double z = v(9282);
    double rec = double(kOne) / std::sqrt(double(Flt((double(x) * x + double(y) * y) + double(Flt(z)) * Flt(z))));
    EXPECT_EQ(ReadWords(r, 3), BitsOf({Flt(x * double(Flt(rec))), Flt(y * double(Flt(rec))), Flt(Flt(z) * rec)}));
}

}  // namespace TW_TEST_FILE_ID
